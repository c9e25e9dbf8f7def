// The registry of in-process automation classes: a class is registered with
// its class ID, an optional programmatic name ("Library.Class") and a factory;
// creators make objects by class ID or name and ask them for the interface
// the caller needs.
//
// A class that is not registered raises EOleSysError "Class not registered"
// (REGDB_E_CLASSNOTREG); a programmatic name that is not registered raises
// "Invalid class string" (CO_E_CLASSSTRING); an object that lacks the asked
// interface raises "Interface not supported" (E_NOINTERFACE). Objects are
// only ever made in this process: creating one on another machine raises
// "Creating objects on another machine is not supported".
//
// The registry is process-wide and safe to use from any thread. A later
// registration of the same class ID replaces the earlier one.
//
// A co-class creator binds a class ID to its default interface:
//
//   struct CoFoo : TCoClassCreator<IFoo, TGUID::FromString("{...}")> {};
//   TRef<IFoo> foo = CoFoo::Create();
#pragma once

#include <functional>
#include <string>

#include "Platform/Automation/Kestro.Platform.Automation.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

using TComObjectFactory = std::function<TRef<IInterface>()>;

class TComClassRegistry {
 public:
  // Registers (or replaces) a class; `progID` may be empty.
  static void Register(const TGUID& clsid, const std::string& progID, TComObjectFactory factory);
  static void Unregister(const TGUID& clsid);
  static bool IsRegistered(const TGUID& clsid);
  // The class ID of a programmatic name (A-Z case ignored); false when none.
  static bool ProgIDToClassID(const std::string& progID, TGUID& clsid);
  // A new object of the class; raises as the file comment says.
  static TRef<IInterface> CreateObject(const TGUID& clsid);
  static TRef<IInterface> CreateObject(const std::string& progID);
};

// The object as interface I, or EOleSysError "Interface not supported".
template <class I>
TRef<I> QueryRequired(const TRef<IInterface>& obj) {
  TRef<I> result = obj.As<I>();
  if (!result) throw EOleSysError(AutomationErrorText(E_NOINTERFACE), E_NOINTERFACE);
  return result;
}

// A new object of a registered class, as interface I.
template <class I>
TRef<I> CreateComObject(const TGUID& clsid) {
  return QueryRequired<I>(TComClassRegistry::CreateObject(clsid));
}

// Raises the "not supported" error for an object on another machine.
[[noreturn]] void RaiseRemoteCreationNotSupported(const std::string& machineName);

template <class I, TGUID Clsid>
struct TCoClassCreator {
  static constexpr TGUID CLSID = Clsid;
  using DefaultInterface = I;
  // A new object of the class, asked for its default interface.
  static TRef<I> Create() { return CreateComObject<I>(Clsid); }
  static TRef<I> CreateRemote(const std::string& machineName) { RaiseRemoteCreationNotSupported(machineName); }
};

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::TComObjectFactory;
using Kestro::Platform::TComClassRegistry;
using Kestro::Platform::QueryRequired;
using Kestro::Platform::CreateComObject;
using Kestro::Platform::RaiseRemoteCreationNotSupported;
using Kestro::Platform::TCoClassCreator;
}  // namespace Kestro::Core
