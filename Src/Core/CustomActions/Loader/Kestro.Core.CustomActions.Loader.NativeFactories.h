// The registry of native object factories: what a plug-in package offers in
// place of a registered class name (a "ProgID"). Package-defined actions of
// the native-object kind name their implementation by ProgID; the plug-in
// that carries the implementation registers a factory under that name from
// its QXRegister. Each factory is attributed to the package being loaded
// (the action registry's current-package name), so that unloading a
// plug-in removes its factories before its code goes.
//
// Safe to use from any thread.
#pragma once

#include <functional>
#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// Makes a new object; never returns null (raise instead).
using TNativeObjectFactory = std::function<TRef<IInterface>()>;

// "Class not registered: <ProgID>".
KS_DECLARE_EXCEPTION(EClassNotRegistered, Exception);

class TNativeObjectFactories {
 public:
  TNativeObjectFactories() = delete;
  // ProgIDs are matched without regard to A-Z case; a second registration
  // of one ProgID replaces the first.
  static void Register(const std::string& progID, TNativeObjectFactory factory);
  static void Unregister(const std::string& progID);
  // Removes every factory the named package registered.
  static void UnregisterPackage(const std::string& package);
  static bool IsRegistered(const std::string& progID);
  // A new object of the ProgID; raises EClassNotRegistered for an unknown
  // one and "Class <ProgID> made no object" for a factory that yields none.
  static TRef<IInterface> Create(const std::string& progID);
};

}  // namespace Kestro::Core
