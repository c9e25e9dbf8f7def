#include "Core/Options/Kestro.Core.Options.Interfaces.h"

#include <atomic>
#include <mutex>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Options/Kestro.Core.Options.Custom.Service.h"
#include "Core/Options/Kestro.Core.Options.Def.h"
#include "Core/Options/Kestro.Core.Options.Store.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXOptionsObject, TInterfacedObject)
  c.Interfaces<IQXOptionsObject>();
KS_END_CLASS

KS_BEGIN_CLASS(TOptionsAPIGlobalWrapper, TGlobalWrapper)
  c.Method("GetOptionsObject", &TOptionsAPIGlobalWrapper::GetOptionsObject, {"name"});
KS_END_CLASS

// --- TQXOptionsObject ------------------------------------------------------------------

namespace {
std::atomic<int> gDefaultCryptoAlgorithm{static_cast<int>(TCryptoAlgorithm::Blowfish)};
}

TQXOptionsObject::~TQXOptionsObject() { FModfied = false; }

TCryptoAlgorithm TQXOptionsObject::GetDefaultCryptoAlgorithm() noexcept {
  return static_cast<TCryptoAlgorithm>(gDefaultCryptoAlgorithm.load());
}

void TQXOptionsObject::SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) noexcept {
  gDefaultCryptoAlgorithm.store(static_cast<int>(value));
}

void TQXOptionsObject::SaveOptions(const TRef<IQXOptionsWriter>&) { GuardedSet(FPageLock, FModfied, false); }

void TQXOptionsObject::LoadOptions(const TRef<IQXOptionsReader>&) { GuardedSet(FPageLock, FModfied, false); }

std::string TQXOptionsObject::EncryptString(const std::string& value) {
  return TCryptoUtils::EncryptString(GetDefaultCryptoAlgorithm(), value);
}

std::string TQXOptionsObject::DecryptString(const std::string& value) {
  return TCryptoUtils::DecryptString(GetDefaultCryptoAlgorithm(), value);
}

TRef<TQXOptionsObject> TQXOptionsObjectClass::Create() const {
  TRef<TQXOptionsObject> page = Info->Create().As<TQXOptionsObject>();
  if (!page) throw EInvalidOperation("Class " + Info->Name() + " is not an options class");
  return page;
}

// --- accessors ---------------------------------------------------------------------------

TRef<IOptionsService> OptionsService() { return TCoreIoC::Resolve<IOptionsService>(); }

TRef<IQXOptionsDef> OptionsDef() { return OptionsService().As<IQXOptionsDef>(); }

TRef<ICustomOptionsService> CustomOptionsService() { return OptionsService().As<ICustomOptionsService>(); }

namespace {
// The current options list; read and replaced under the registry lock.
TRef<IQXOptionsList>& CurrentOptionsList() {
  // The holder is never freed (the library's unload code still drops the
  // list through it).
  static TRef<IQXOptionsList>* list = new TRef<IQXOptionsList>;
  return *list;
}
}  // namespace

TRef<IQXOptionsList> OptionsList() {
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  TRef<IQXOptionsList>& current = CurrentOptionsList();
  // Checked inside the lock, so that two threads asking at once share one
  // list.
  if (!current) {
    TRef<IQXOptionsDef> registry = OptionsDef();
    auto list = MakeObject<TQXOptionsList>();
    list->Build(*registry);
    current = TRef<IQXOptionsList>(list.Get());
  }
  return current;
}

void ResetRegisteredOptionsList() {
  TRef<IQXOptionsList> old;
  {
    std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
    // The list is dropped, not emptied: a thread still working with it
    // keeps its pages until it lets the list go.
    old = std::move(CurrentOptionsList());
    CurrentOptionsList() = nullptr;
  }
}

void InitOptionsService() {
  // The options object is published to scripts; a library without a
  // scripting service has no scripts to publish it to, and start-up must not
  // fail for that.
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  CoreScriptingService()->RegisterGlobalWrapper(TOptionsAPIGlobalWrapper::StaticClassInfo());
}

void ShutDownOptionsService() { ResetRegisteredOptionsList(); }

Variant TOptionsAPIGlobalWrapper::GetOptionsObject(const std::string& name) {
  TRef<IQXOptionsObject> page = OptionsService()->FindOptions(name);
  if (!page) return Variant::Null();
  return CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(page.Get()), false);
}

namespace Options {

void RegisterTypes() { TCoreIoCRegister::RegisterType<IOptionsService, TOptionsService>(true); }

void Finalize() {
  ResetRegisteredOptionsList();
  TQXOptionsStore::CloseSharedFiles();
}

}  // namespace Options

}  // namespace Kestro::Core
