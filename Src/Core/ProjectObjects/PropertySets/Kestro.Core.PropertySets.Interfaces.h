// Property sets: the type registry, the package property-set definition that
// the action packages supply, the error class and the type-name filters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/ProjectObjects/Interfaces/Kestro.Core.ProjectObjects.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Exceptions.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EPropertySetException, Exception);

inline constexpr const char* kPropertySetCategory = "PropertySetObject";

// Type filters ready to pass to the list operations.
inline std::string GetWin32PropertySetsStrs() { return "\"Win32 Version Numbers\",\"Win32 Version Info\""; }
inline std::string GetDotNetPropertySetStrs() { return "\".Net Assembly Numbers\",\".Net Assembly Info\""; }

// One property of a package property-set type.
class IQXUserPropertyDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserPropertyDef, "{5B2E8C11-7A44-4F0E-9D3A-1C6E2B7F4A90}")
  virtual std::string GetName() = 0;
  // The property-store type code (0 string, 1/2 integer, 3 Boolean,
  // 4 date-time, 5 floating point).
  virtual int32_t GetStoreType() = 0;
  virtual std::string GetDefaultValue() = 0;
};

// A property-set type defined by an action package.
class IQXUserPropertySetDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserPropertySetDef, "{0C7D4E92-3B18-4A6F-8E25-9F1A6D3C7B40}")
  virtual std::string GetTypeName() = 0;
  // "propertyset." + the type name lower-cased without blanks and dots.
  virtual std::string GetSerializeName() = 0;
  virtual int32_t GetPropertyCount() = 0;
  virtual TRef<IQXUserPropertyDef> GetProperty(int32_t index) = 0;
};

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
