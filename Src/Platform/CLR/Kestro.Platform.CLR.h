// The managed runtime of this platform: Mono, embedded in the process.
//
// The runtime library is loaded on demand (`TManagedRuntime::Load`: dlopen of
// "libmonosgen-2.0.so.1", or the library named by KESTRO_MONO_LIBRARY), so a
// process that never runs managed code pays nothing and a system without
// Mono still runs everything else. The runtime starts once per process and
// cannot start again after it stopped (Mono's JIT initialises once).
//
// Managed code runs in application domains (`TManagedDomain`): the default
// domain, or domains made by name that can be unloaded; an unloaded domain
// refuses every further call with "The application domain in which the
// thread was running has been unloaded." (ECLRException, code 0x80131014).
// Assemblies load into a domain by display name, simple name or file path;
// the engine's bridge assembly ("REZuvududOzurodEzav.dll", built from C# in
// this folder) is loaded into every domain first, from the folder given by
// KESTRO_MANAGED_DIR, else the folder of the library that holds this code,
// else the build's output folder.
//
// Managed objects reach the engine as `TManagedObject`s: an automation object
// (`IDispatch`: members by name, methods, property reads and writes) over a
// GC handle. Higher layers register adapters (`RegisterManagedAdapter`) so
// that a managed object whose class implements a managed interface also
// answers `QueryInterface` for the engine interface of the same contract.
// Engine objects reach managed code as Kestro.Managed.EngineObject, which
// calls back through the engine object's automation face.
//
// Values cross as: Empty and Null <-> null, Booleans, 32- and 64-bit
// integers, doubles (and the smaller numbers), texts (UTF-8 <-> UTF-16),
// interfaces <-> engine objects, managed objects <-> `TManagedObject`s.
//
// A managed exception becomes ECLRException: its message is the exception's
// text (ToString), followed by CR LF and the inner exception's text when it
// has one; source and stack trace are the exception's (the inner stack trace
// appended the same way).
//
// Threads: any thread may call; it is attached to the runtime on its first
// call. Calls into one domain from several threads run concurrently, as
// managed code expects. A domain is unloaded only while none of its code
// runs (at the end of a run, or when an action's definition is reloaded):
// Mono cannot be relied on to stop a thread that is inside the domain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Automation/Kestro.Platform.Automation.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

// COR_E_APPDOMAINUNLOADED: a call into a domain that has been unloaded.
inline constexpr HRESULT COR_E_APPDOMAINUNLOADED = static_cast<HRESULT>(0x80131014u);

// A failure of managed code, with the managed exception's details.
class ECLRException : public Exception {
 public:
  ECLRException(std::string message, std::string source, std::string stackTrace = {})
      : Exception(std::move(message)), FSource(std::move(source)), FStackTrace(std::move(stackTrace)) {}
  const std::string& Source() const noexcept { return FSource; }
  const std::string& StackTrace() const noexcept { return FStackTrace; }
  // The managed exception's own text (ToString), without the inner one.
  const std::string& ToString() const noexcept { return FToString; }
  // The text of the inner exception (empty without one).
  const std::string& InnerException() const noexcept { return FInner; }
  // The managed exception's class ("System.IO.FileNotFoundException").
  const std::string& ExceptionType() const noexcept { return FType; }
  // The managed message alone.
  const std::string& ManagedMessage() const noexcept { return FManagedMessage; }
  HRESULT ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "ECLRException"; }

  // The same exception with `text` appended to its message after a blank
  // (the message unchanged when `text` is empty).
  ECLRException Clone(const std::string& text = {}) const;

  // Built from the parts the managed side reports.
  static ECLRException FromManaged(const std::vector<std::string>& parts);
  static ECLRException DomainUnloaded();

 private:
  std::string FSource;
  std::string FStackTrace;
  std::string FToString;
  std::string FInner;
  std::string FType;
  std::string FManagedMessage;
  HRESULT FErrorCode = static_cast<HRESULT>(0x80131500u);  // COR_E_EXCEPTION
};

class TManagedDomain;
class TManagedObject;

// The managed runtime (process-wide).
class TManagedRuntime {
 public:
  static TManagedRuntime& Instance();

  // Loads the runtime library and looks up its entry points once; false when
  // the library or an entry point is missing (`LoadError` says which). A
  // later call answers the first call's result.
  bool Load();
  const std::string& LoadError() const { return FLoadError; }
  // Starts the runtime with the given runtime version ("v4.0.30319"); false
  // when it is started already, was stopped, or cannot load.
  bool Start(const std::string& runtimeVersion);
  bool IsStarted() const { return FStarted; }
  bool CanStart() const { return !FStopped; }
  // Marks the runtime stopped: no further calls are made into it (the JIT
  // stays in memory until the process ends; it cannot start twice).
  void Stop();

  // The default domain (null when not started).
  TRef<TManagedDomain> DefaultDomain();
  // A new domain of that name whose assemblies resolve from `applicationBase`
  // (null when not started).
  TRef<TManagedDomain> CreateDomain(const std::string& friendlyName, const std::string& applicationBase);

  // The folder of the engine's managed assemblies.
  static std::string ManagedFolder();

  // For tests: the runtime library to load in place of Mono's (before the
  // first `Load`).
  void SetLibraryName(const std::string& name) { FLibraryName = name; }

  struct TApi;
  const TApi& Api() const { return *FApi; }

 private:
  TManagedRuntime();
  std::mutex FLock;
  bool FLoadTried = false;
  bool FLoaded = false;
  bool FStarted = false;
  bool FStopped = false;
  std::string FLoadError;
  std::string FLibraryName;
  std::unique_ptr<TApi> FApi;
  TRef<TManagedDomain> FDefault;
};

class IManagedAssembly : public virtual IInterface {
 public:
  KS_INTERFACE(IManagedAssembly, "{6E1D4B27-9C3A-4F8E-B5D2-47A0C9E31F58}")
  // A new instance of the type (name matched ignoring letter case), as a
  // dispatch value; Empty when the assembly has no such type. A managed
  // error raises ECLRException.
  virtual Variant CreateInstance(const std::string& typeName) = 0;
  // The type object of the type, or null.
  virtual TRef<IInterface> GetType(const std::string& typeName) = 0;
};

// One application domain.
class TManagedDomain : public TInterfacedObject {
 public:
  TManagedDomain(void* domain, bool isDefault, std::string friendlyName);
  ~TManagedDomain() override;

  bool IsDefault() const { return FIsDefault; }
  bool IsUnloaded() const { return FUnloaded; }
  const std::string& FriendlyName() const { return FFriendlyName; }
  void* Handle() const { return FDomain; }

  // The assembly of a name: a full display name, a simple name or a file
  // path. Null when the runtime answers no assembly; ECLRException for a
  // managed error (a missing file is System.IO.FileNotFoundException).
  TRef<IManagedAssembly> Load(const std::string& name);
  void AppendPrivatePath(const std::string& path);
  // Unloads the domain (the default domain never unloads). Objects of the
  // domain refuse calls from then on.
  void Unload();

  // The MonoMethod* of Kestro.Managed.Bridge in this domain (loading the
  // bridge assembly on first use); for this layer's own code.
  void* BridgeMethod(const char* name, int argc);

 private:
  void* FDomain;
  bool FIsDefault;
  std::atomic<bool> FUnloaded{false};
  std::string FFriendlyName;
  std::mutex FLock;
  void* FBridgeClass = nullptr;
  std::vector<std::pair<std::string, void*>> FMethods;
};

// A managed object as the engine sees it.
class TManagedObject : public TInterfacedObject, public virtual IDispatch {
 public:
  TManagedObject(const TRef<TManagedDomain>& domain, void* object);
  ~TManagedObject() override;

  // A member by name: `kind` DISPATCH_METHOD and/or DISPATCH_PROPERTYGET for
  // a call or read, DISPATCH_PROPERTYPUT for a write (the value last).
  // `interfaceName`, when given, finds the member on that interface of the
  // object's class. Output arguments are written back into `args`.
  Variant InvokeMember(const std::string& name, uint16_t kind, std::vector<Variant>& args,
                       const std::string& interfaceName = {});
  Variant Call(const std::string& name, std::vector<Variant> args = {}, const std::string& interfaceName = {});
  // True when the object's class implements the managed interface of that
  // full name.
  bool Implements(const std::string& interfaceName);
  // The full name of the object's class.
  std::string TypeName();
  const TRef<TManagedDomain>& Domain() const { return FDomain; }
  void* Target() const;  // the MonoObject* (valid inside a call scope)

  // IDispatch: names become dispatch IDs in the order first asked.
  HRESULT GetTypeInfoCount(uint32_t& count) override;
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override;
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;

  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;
  std::string ClassName() const override { return "TManagedObject"; }

 private:
  TRef<TManagedDomain> FDomain;
  uint32_t FHandle;
  std::mutex FNamesLock;
  std::vector<std::string> FNames;
};

// How an engine interface is answered for a managed object whose class
// implements the managed interface of the same contract.
using TManagedAdapterFactory = std::function<TRef<IInterface>(const TRef<TManagedObject>& object)>;
// Registers (or replaces) the adapter of engine interface `iid`, answered
// when the managed class implements `managedInterface` (a full name).
void RegisterManagedAdapter(const TGUID& iid, const std::string& managedInterface, TManagedAdapterFactory factory);

// The object seen as interface I: the object's own implementation, else what
// its `QueryInterface` answers (a managed object answers the contract
// interfaces its class implements through adapters; `TRef::As` sees only
// the C++ classes).
template <class I>
TRef<I> InterfaceOf(const TRef<IInterface>& object) {
  if (!object) return nullptr;
  if (TRef<I> own = object.As<I>()) return own;
  void* face = nullptr;
  if (object->QueryInterface(I::IID, &face) != S_OK || !face) return nullptr;
  TRef<I> result(static_cast<I*>(face));
  static_cast<I*>(face)->Release();  // the reference QueryInterface counted
  return result;
}

// Calls of managed code on an engine object go to its automation face by
// member name. For a name the face does not know, the registered binders
// are asked in turn: a binder calls an operation of an engine interface
// the object implements, as a compiled client of that interface would
// (true when it handled the name).
using TEngineBinder = std::function<bool(IInterface* target, const std::string& name, std::vector<Variant>& args,
                                         Variant& result)>;
void RegisterEngineBinder(TEngineBinder binder);

// The managed object behind a value (null when it holds none).
TRef<TManagedObject> ManagedObjectOf(const Variant& value);

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::COR_E_APPDOMAINUNLOADED;
using Kestro::Platform::ECLRException;
using Kestro::Platform::TManagedDomain;
using Kestro::Platform::TManagedObject;
using Kestro::Platform::TManagedRuntime;
using Kestro::Platform::IManagedAssembly;
using Kestro::Platform::TManagedAdapterFactory;
using Kestro::Platform::RegisterManagedAdapter;
using Kestro::Platform::InterfaceOf;
using Kestro::Platform::TEngineBinder;
using Kestro::Platform::RegisterEngineBinder;
using Kestro::Platform::ManagedObjectOf;
}  // namespace Kestro::Core
