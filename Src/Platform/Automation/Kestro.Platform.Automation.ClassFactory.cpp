/*
 * Keeps one process-wide table from class ID to programmatic name and factory, and makes objects
 * from it. Creation by name first resolves the name to a class ID and then takes the same path as
 * creation by ID. Changes to the table hold its lock exclusively; look-ups share it.
 */
#include "Platform/Automation/Kestro.Platform.Automation.ClassFactory.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Platform {

namespace {

struct TClassEntry {
  std::string ProgID;
  TComObjectFactory Factory;
};

struct TClassTable {
  std::shared_mutex Lock;  // guards Classes
  std::map<TGUID, TClassEntry> Classes;
};

// Built on first use, so static initialisers in other units can already register classes.
TClassTable& Table() {
  static TClassTable table;
  return table;
}

}  // namespace

void TComClassRegistry::Register(const TGUID& clsid, const std::string& progID, TComObjectFactory factory) {
  // Refusing an empty factory here lets CreateObject take an empty one to mean that the class is
  // not registered.
  if (!factory) throw EArgumentException("A class needs a factory");
  TClassTable& t = Table();
  std::unique_lock guard(t.Lock);
  t.Classes[clsid] = TClassEntry{progID, std::move(factory)};
}

void TComClassRegistry::Unregister(const TGUID& clsid) {
  TClassTable& t = Table();
  std::unique_lock guard(t.Lock);
  t.Classes.erase(clsid);
}

bool TComClassRegistry::IsRegistered(const TGUID& clsid) {
  TClassTable& t = Table();
  std::shared_lock guard(t.Lock);
  return t.Classes.count(clsid) != 0;
}

bool TComClassRegistry::ProgIDToClassID(const std::string& progID, TGUID& clsid) {
  // Classes may be registered without a name, and an empty name would match the first of them.
  if (progID.empty()) return false;
  TClassTable& t = Table();
  std::shared_lock guard(t.Lock);
  // The map is ordered by class ID, so when two classes share a name the lower ID wins.
  for (const auto& [id, entry] : t.Classes)
    if (SameTextAZ(entry.ProgID, progID)) {
      clsid = id;
      return true;
    }
  return false;
}

TRef<IInterface> TComClassRegistry::CreateObject(const TGUID& clsid) {
  // A copy, so the factory stays valid if the class is unregistered or replaced while it runs.
  TComObjectFactory factory;
  {
    TClassTable& t = Table();
    std::shared_lock guard(t.Lock);
    auto it = t.Classes.find(clsid);
    if (it != t.Classes.end()) factory = it->second.Factory;
  }
  // The factory runs outside the lock: it may create further objects.
  if (!factory)
    throw EOleSysError(AutomationErrorText(REGDB_E_CLASSNOTREG) + " " + clsid.ToString(), REGDB_E_CLASSNOTREG);
  TRef<IInterface> object = factory();
  if (!object) throw EOleSysError(AutomationErrorText(E_NOINTERFACE), E_NOINTERFACE);
  return object;
}

TRef<IInterface> TComClassRegistry::CreateObject(const std::string& progID) {
  TGUID clsid;
  // The look-up and the creation lock separately; a class unregistered in between raises the class
  // ID error instead.
  if (!ProgIDToClassID(progID, clsid))
    throw EOleSysError(AutomationErrorText(CO_E_CLASSSTRING) + " \"" + progID + "\"", CO_E_CLASSSTRING);
  return CreateObject(clsid);
}

void RaiseRemoteCreationNotSupported(const std::string& machineName) {
  throw EOleSysError("Creating objects on another machine (" + machineName + ") is not supported", E_NOTIMPL);
}

}  // namespace Kestro::Platform
