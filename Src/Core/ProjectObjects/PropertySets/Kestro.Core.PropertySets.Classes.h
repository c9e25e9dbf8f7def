// Property sets: named, typed bags of properties of a project (version
// numbers, file version information, types that action packages define).
//
// Built-in types keep a fixed table of typed properties; package types keep
// their properties in a property store built from the package definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/Interfaces/Kestro.Core.Actions.PropertyStore.h"
#include "Core/Actions/Interfaces/Kestro.Core.Actions.PropertyStoreBuilder.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.PropertySets.Interfaces.h"

namespace Kestro::Core {

// A local list of strings (index of a name ignoring letter case, add, clear).
class TLocalStringsObject : public TInterfacedObject, public IStringsObject {
 public:
  TLocalStringsObject() = default;
  explicit TLocalStringsObject(std::vector<std::string> items) : FItems(std::move(items)) {}
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  std::string Get_Item(int32_t index) override;
  int32_t IndexOf(const std::string& value) override;
  void Add(const std::string& value) override { FItems.push_back(value); }
  void Clear() override { FItems.clear(); }

 private:
  std::vector<std::string> FItems;
};

// A local property store: properties in order, each with a name, a type code
// and a value kept as text.
class TLocalPropertyStore : public TInterfacedObject, public IPropertyStore, public IPropertyStoreBuilder {
 public:
  // IPropertyStore
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  TRef<IProperty> Get_Item(int32_t index) override;
  TRef<IProperty> Get_ItemByName(const std::string& name) override;
  // Stores `value` converted to the property's type; an unknown name or a
  // value that does not fit raises.
  void SetValue(const std::string& name, const Variant& value) override;
  int32_t IndexOf(const std::string& name) override;
  // IPropertyStoreBuilder
  TRef<IProperty> AddProperty(const std::string& name, int32_t typeCode, const Variant& defaultValue) override;
  void Clear() override { FItems.clear(); }

  // Sets a property from text; raises when the text does not fit its type.
  void SetAsString(int32_t index, const std::string& value);

 private:
  std::vector<TRef<IProperty>> FItems;
};

// Whether `value` fits a property-store type code; `typeText` names the type
// ("String", "Integer", "Boolean", "DateTime", "Float"; empty for an unknown
// code, which is refused).
bool StoreTypeAccepts(int32_t typeCode, const std::string& value, std::string& typeText);

// The base of every property set.
class TQXPropertySetObject : public TInterfacedObject, public IPropertySet {
 public:
  enum class TPropKind { Integer, Cardinal, Boolean, String };
  struct TPropDef {
    const char* Name;
    TPropKind Kind;
    const char* Initial;
  };

  TQXPropertySetObject();

  // IProjectObject
  std::string Get_Category() override { return kPropertySetCategory; }
  std::string Get_Name() override { return FName; }
  void Set_Name(const std::string& value) override { FName = value; }
  void Reset() override { InternalReset(); }

  // IPropertySet
  std::string TypeName() override { return GetTypeName(); }
  std::string GetPropertyAsString(const std::string& name, bool raiseIfMissing) override;
  bool HasProperty(const std::string& name) override;
  void SetPropertyAsString(const std::string& name, const std::string& value, bool raiseIfMissing) override;
  std::string GetPropertyList() override { return GetPropertyListEx(false); }
  bool CanAcceptValue(const std::string& name, const std::string& value, std::string& typeText) override;
  std::string ToString() override;
  TRef<IStringsObject> Get_ExcludedProperties() override { return FExcluded; }
  TRef<IStringsObject> Get_GetMemberNames() override;
  std::string GetPropertyAlias(const std::string& name) override { return name; }
  std::string GetPropertyListEx(bool excludeOptions) override;

  virtual std::string GetTypeName() = 0;
  // The store of a package type; null for the built-in types.
  virtual TRef<IPropertyStore> GetPropertyStore() { return nullptr; }

 protected:
  // The persisted properties of the type, `Name` excluded.
  virtual const std::vector<TPropDef>& Properties() const;
  virtual void InternalReset();
  // Removes the option properties from `names`.
  virtual void ExcludeOptions(std::vector<std::string>& names) { (void)names; }
  virtual std::string InternalGetValue(const std::string& name);
  virtual void InternalSetValue(const std::string& name, const std::string& text);
  // The declared property of that name (letter case ignored); null when none.
  const TPropDef* FindProp(const std::string& name) const;
  bool IsExcluded(const std::string& name);
  std::string Stored(const std::string& name) const;
  int32_t StoredInt(const std::string& name) const;
  bool StoredBool(const std::string& name) const;
  // Called after the constructor of the most derived class has run.
  void Init() { InternalReset(); }

  std::vector<std::string> FHidden;

 private:
  std::string FName;
  TRef<IStringsObject> FExcluded;
  std::vector<std::pair<std::string, std::string>> FValues;  // canonical text per declared property
};

class TQXWin32VersionNumberPropertySetObject : public TQXPropertySetObject {
 public:
  TQXWin32VersionNumberPropertySetObject() { Init(); }
  std::string GetTypeName() override { return "Win32 Version Numbers"; }
  std::string ToString() override;

 protected:
  const std::vector<TPropDef>& Properties() const override;
  void ExcludeOptions(std::vector<std::string>& names) override;
};

class TQXWin32VersionInfoPropertySet : public TQXWin32VersionNumberPropertySetObject {
 public:
  TQXWin32VersionInfoPropertySet();
  std::string GetTypeName() override { return "Win32 Version Info"; }
  std::string GetPropertyAlias(const std::string& name) override;

 protected:
  const std::vector<TPropDef>& Properties() const override;
  std::string InternalGetValue(const std::string& name) override;
};

class TQXDotNetVersionNumberPropertySetObject : public TQXPropertySetObject {
 public:
  TQXDotNetVersionNumberPropertySetObject() { Init(); }
  std::string GetTypeName() override { return ".Net Assembly Numbers"; }
  std::string ToString() override;

 protected:
  const std::vector<TPropDef>& Properties() const override;
  void InternalSetValue(const std::string& name, const std::string& text) override;
};

class TQXDotNetVersionInfoPropertySetObject : public TQXDotNetVersionNumberPropertySetObject {
 public:
  TQXDotNetVersionInfoPropertySetObject() { Init(); }
  std::string GetTypeName() override { return ".Net Assembly Info"; }

 protected:
  const std::vector<TPropDef>& Properties() const override;
};

// A set of a type that an action package defines. Its script view
// (`IQXDispatchMembers`) compares member names in lower case.
class TQXCustomPropertySetObject : public TQXPropertySetObject, public IQXDispatchMembers {
 public:
  TQXCustomPropertySetObject() { Init(); }
  std::string GetTypeName() override { return FTypeName; }
  TRef<IPropertyStore> GetPropertyStore() override { return FStore; }
  std::string GetSerializeName() const { return FSerializeName; }
  std::string Get_CustomPropertySetTypeName() const { return FTypeName; }
  // Stores the type name and, when the type registry knows the type, builds
  // the store from its definition.
  void Set_CustomPropertySetTypeName(const std::string& value);
  // Builds the store from a package definition.
  void Setup(const TRef<IQXUserPropertySetDef>& definition);
  // Sets an existing store property from text; names the store lacks are
  // ignored.
  void UpdateProperty(const std::string& name, const std::string& value);

  std::string GetPropertyAsString(const std::string& name, bool raiseIfMissing) override;
  bool HasProperty(const std::string& name) override { return FStore->IndexOf(name) >= 0; }
  void SetPropertyAsString(const std::string& name, const std::string& value, bool raiseIfMissing) override;
  bool CanAcceptValue(const std::string& name, const std::string& value, std::string& typeText) override;
  std::string ToString() override { return std::string(); }
  std::string GetPropertyListEx(bool excludeOptions) override;

  // IQXDispatchMembers
  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 protected:
  void InternalReset() override {}

 private:
  [[noreturn]] void NotFound(const std::string& name, bool withSetName);
  std::string FTypeName;
  std::string FSerializeName;
  TRef<TLocalPropertyStore> FStore = MakeObject<TLocalPropertyStore>();
};

}  // namespace Kestro::Core
