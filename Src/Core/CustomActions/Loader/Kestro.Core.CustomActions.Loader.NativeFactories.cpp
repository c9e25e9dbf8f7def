/*
 * Keeps a process-wide table from lower-cased ProgID to factory and hands out new objects made by
 * those factories. The table is created on first use, and its lock is held for each access.
 * Register stamps an entry with the package name current in the action service, so the loader has
 * to set that name before a plug-in registers; UnregisterPackage later finds the entries by that
 * stamp.
 */
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"

#include <map>
#include <mutex>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

struct TEntry {
  TNativeObjectFactory Factory;
  std::string Package;
};

struct TRegistry {
  std::mutex Lock;  // guards Entries
  std::map<std::string, TEntry> Entries;  // lower-cased ProgID
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

void TNativeObjectFactories::Register(const std::string& progID, TNativeObjectFactory factory) {
  if (progID.empty() || !factory) throw EArgumentException("A native object factory needs a ProgID and a factory");
  // Fetched before the lock is taken, so no call into the action service runs while Lock is held.
  std::string package = ActionServiceInternal()->GetCurrentPackageName();
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  r.Entries[LowerCaseAZ(progID)] = TEntry{std::move(factory), std::move(package)};
}

void TNativeObjectFactories::Unregister(const std::string& progID) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  r.Entries.erase(LowerCaseAZ(progID));
}

void TNativeObjectFactories::UnregisterPackage(const std::string& package) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  std::erase_if(r.Entries, [&](const auto& e) { return SameTextAZ(e.second.Package, package); });
}

bool TNativeObjectFactories::IsRegistered(const std::string& progID) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  return r.Entries.contains(LowerCaseAZ(progID));
}

TRef<IInterface> TNativeObjectFactories::Create(const std::string& progID) {
  TNativeObjectFactory factory;
  {
    TRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    auto it = r.Entries.find(LowerCaseAZ(progID));
    if (it == r.Entries.end()) throw EClassNotRegistered("Class not registered: " + progID);
    // A copy, so another thread that unregisters the ProgID meanwhile does not destroy the
    // function about to be called.
    factory = it->second.Factory;
  }
  // Called outside the lock: a factory may look up other classes.
  TRef<IInterface> object = factory();
  if (!object) throw EClassNotRegistered("Class " + progID + " made no object");
  return object;
}

}  // namespace Kestro::Core
