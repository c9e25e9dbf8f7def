// Declared below the layer that implements it. Used by the options layer
// (option pages of package-defined actions); implemented above it by the
// package layer.
//
// Interfaces and enumerations of the action-definition packages, as far as
// the core's option pages read them: the services of package-defined
// actions find a package's options definition, whose property definitions
// give each option's name, type, default and encryption. The package layer
// implements these (and completes them with the rest of the definition
// model) and registers `IQXCustomActionServices` as a shared service.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Utils/Kestro.Core.IoC.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// Where a package's options live: the machine-wide or the per-user file.
enum class TQXOptionsSaveLocation : uint8_t { olMachine = 0, olUser = 1 };

// Type codes of package-defined properties (as the property store numbers
// them): 0 string, 1 string list, 2 integer, 3 Boolean, 4 date-time, 5 double.
enum class TQXUserActionPropertyType : uint8_t { ptString, ptStrings, ptInteger, ptBoolean, ptDateTime, ptDouble };

class IQXUserActionPropertyDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionPropertyDef, "{BEA92246-A2FA-42A7-86B8-15D8F89B8D42}")
  virtual std::string GetDefaultValue() = 0;
  virtual std::string GetName() = 0;
  virtual TQXUserActionPropertyType GetPropertyType() = 0;
  virtual bool GetEncrypted() = 0;
};

class IQXUserOptionsDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserOptionsDef, "{F547345A-A2A4-4FB0-854C-8381553F125F}")
  virtual int32_t GetPropertyCount() = 0;
  // Null for an index outside 0 .. count-1.
  virtual TRef<IQXUserActionPropertyDef> GetProperty(int32_t index) = 0;
  // By name, A-Z case ignored; null when absent.
  virtual TRef<IQXUserActionPropertyDef> FindProperty(const std::string& name) = 0;
  virtual std::string GetSearchKeywords() = 0;
  virtual std::string GetOptionGUID() = 0;
  // The page's title, which is also its name and its INI section.
  virtual std::string GetOptionTitle() = 0;
  virtual std::string GetCategory() = 0;
  virtual TQXOptionsSaveLocation GetOptionsLocation() = 0;
};

class IQXCustomActionServices : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomActionServices, "{518C6F9A-1A2E-4EBB-BCE0-E6826B454574}")
  // The options definition of a loaded package by its ID (lower-cased for
  // the look-up), or null when no loaded package defines it.
  virtual TRef<IQXUserOptionsDef> GetOptionsDef(const std::string& optionTypeID) = 0;
};

// Implemented by every package-defined action (the package layer's action
// base class). The run engine reports such an action by its action type ID
// (`IQXAction::GetActionTypeID`) instead of its class name, and the
// application instance drops one whose definition was not found.
class IQXBaseUserAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXBaseUserAction, "{1FDAF642-FE3B-4D97-AF30-E236DB035FF3}")
};

// Implemented by package-defined actions whose work is a script. The run
// engine hands each one its own script-debugger switch before stepping it,
// and does not interrupt such an action's script engine on its own when the
// action is terminated (the action stops its script itself).
class IQXScriptBasedAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXScriptBasedAction, "{AA0F242C-5300-44D6-94E9-D8BF775705F9}")
  virtual void SetScriptDebuggerEnable(bool value) = 0;
};

class TCoreCustomActions {
 public:
  // The shared services of package-defined actions.
  static TRef<IQXCustomActionServices> Services() { return TCoreIoC::Resolve<IQXCustomActionServices>(); }
};

}  // namespace Kestro::Core
