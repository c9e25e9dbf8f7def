// Property sets: the type registry (which takes the property-set types that
// action packages define, `IQXUserPropertySetDef`), the error class and the
// type-name filters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EPropertySetException, Exception);

inline constexpr const char* kPropertySetCategory = "PropertySetObject";

// Type filters ready to pass to the list operations.
inline std::string GetWin32PropertySetsStrs() { return "\"Win32 Version Numbers\",\"Win32 Version Info\""; }
inline std::string GetDotNetPropertySetStrs() { return "\".Net Assembly Numbers\",\".Net Assembly Info\""; }

// A property set of a type that an action package defines: its store is
// built from the package's definition.
class IQXCustomPropertySet : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomPropertySet, "{E501A226-D469-499A-887A-B3947F0EDC39}")
  virtual void Setup(const TRef<IQXUserPropertySetDef>& definition) = 0;
};

// How the services fill the property-set lists they hand out (a list's
// users only read it).
class IQXPropertySetListPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXPropertySetListPrivate, "{B486BB71-050F-4590-A7E0-619A0409DBF9}")
  virtual void Add(const TRef<IPropertySet>& set) = 0;
};

// "propertyset." followed by `typeName` lower-cased (A-Z) with every blank
// and every "." removed.
std::string CustomPropertySetSerializeName(const std::string& typeName);

// A property-set class: its type name and its constructor (a new set that
// starts reset).
struct TPropertySetClass {
  std::string (*TypeName)() = nullptr;
  TRef<IPropertySet> (*Create)() = nullptr;
};

class IQXPropertySetTypeRegistry : public virtual IInterface {
 public:
  KS_INTERFACE(IQXPropertySetTypeRegistry, "{9EC3DC95-FD25-41E9-99C9-DBEBD4074D7C}")
  // Registers a built-in type under its class's type name; a name already
  // registered (letter case ignored) keeps its first registration.
  virtual void RegisterPropertySetClass(const TPropertySetClass& propertySetClass) = 0;
  // Registers a package type; a name already registered (letter case
  // ignored) keeps its first registration.
  virtual void RegisterCustomPropertySet(const TRef<IQXUserPropertySetDef>& definition) = 0;
  // Every type name in registration order.
  virtual std::vector<std::string> GetPropertySetTypes() = 0;
  // A new, reset set of that type; null for a name nobody registered.
  virtual TRef<IPropertySet> CreatePropertySet(const std::string& typeName) = 0;
  // The package definition of a type; null for built-in and unknown types.
  virtual TRef<IQXUserPropertySetDef> GetCustomPropertySetDef(const std::string& typeName) = 0;
};

// The project-independent design view of the current project's property
// sets (the project the project-object design service is bound to).
class IPropertySetDesignService : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertySetDesignService, "{D7E4916B-61F4-4AF4-BE42-ACACDDB895F5}")
  // The sets of the current project whose type is in `typeNames` (all for
  // an empty filter); empty without a current project.
  virtual TRef<IPropertySetList> GetPropertySetList(const std::string& typeNames) = 0;
};

}  // namespace Kestro::Core
