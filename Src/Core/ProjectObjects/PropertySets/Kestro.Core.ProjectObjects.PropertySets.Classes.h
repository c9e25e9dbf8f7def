// Property sets: named, typed bags of properties of a project (version
// numbers, file version information, types that action packages define).
//
// Built-in types keep a fixed table of typed properties; package types keep
// their properties in a property store built from the package definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStore.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStoreBuilder.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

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

// The private side of every property set: the object itself and, for a
// package type, its property store.
class IPropertySetPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertySetPrivate, "{0460DF9A-2682-474D-BF5E-1A05049482E7}")
  virtual IInterface* GetImplementation() = 0;
  // The store of a package type; null for the built-in types.
  virtual TRef<IPropertyStore> GetPropertyStore() = 0;
  // Makes the current values the ones a reset restores: called when the
  // project that holds the set has been saved.
  virtual void KeepValuesAsStored() = 0;
};

// The base of every property set. A set is serializable: its published
// properties (`Name` and the typed properties of its type) are what project
// files store and what the script bridge shows, next to the methods
// `TypeName`, `GetPropertyAsString`, `HasProperty` and `SetPropertyAsString`.
class TQXPropertySetObject : public TSerializableObject, public IPropertySet, public IPropertySetPrivate {
  KS_REFLECT(TQXPropertySetObject)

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
  // Restores the values the project holds: as read when the set was
  // loaded, or as last saved, else the type's initial values. A run starts
  // with a reset, so the values a project stores (version numbers) reach
  // every run, and what one run changes without saving does not leak into
  // the next.
  void Reset() override { RestoreStoredValues(); }
  // ISerializable: the values just read are the stored ones.
  void Loaded() override;

  // IPropertySet
  std::string TypeName() override { return GetTypeName(); }
  std::string GetPropertyAsString(const std::string& name, bool raiseIfMissing) override;
  bool HasProperty(const std::string& name) override;
  void SetPropertyAsString(const std::string& name, const std::string& value, bool raiseIfMissing) override;
  std::string GetPropertyList() override { return GetPropertyListEx(false); }
  Variant GetObject() override { return GetDispatchObject(); }
  bool CanAcceptValue(const std::string& name, const std::string& value, std::string& typeText) override;
  std::string ToString() override;
  TRef<IStringsObject> Get_ExcludedProperties() override { return FExcluded; }
  TRef<IStringsObject> Get_GetMemberNames() override;
  // The alias that the set's classes declare for the property (c.PropertyAliases,
  // "Name=Alias" lines, the most derived class first); the name when none does.
  std::string GetPropertyAlias(const std::string& name) final;
  std::string GetPropertyListEx(bool excludeOptions) override;

  // IPropertySetPrivate (GetImplementation is the serializable base's).
  IInterface* GetImplementation() override { return TSerializableObject::GetImplementation(); }
  // The store of a package type; null for the built-in types.
  TRef<IPropertyStore> GetPropertyStore() override { return nullptr; }
  void KeepValuesAsStored() override { FStoredValues = FValues; }

  virtual std::string GetTypeName() = 0;
  // The set as a script object: the scripting service's wrapper when one is
  // registered, else the set itself.
  Variant GetDispatchObject();

  // The value of a declared property as its canonical text (a linked value
  // as it reads); empty for an undeclared name.
  std::string ValueText(const std::string& name) { return InternalGetValue(name); }
  // Stores the canonical text of a declared property (links apply).
  void SetValueText(const std::string& name, const std::string& text) { InternalSetValue(name, text); }

 protected:
  // The persisted properties of the type, `Name` excluded.
  virtual const std::vector<TPropDef>& Properties() const;
  // Sets the type's initial values.
  virtual void InternalReset();
  virtual void RestoreStoredValues() { FValues = FStoredValues; }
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
  void Init() {
    InternalReset();
    KeepValuesAsStored();
  }

  std::vector<std::string> FHidden;

 private:
  std::string FName;
  TRef<IStringsObject> FExcluded;
  std::vector<std::pair<std::string, std::string>> FValues;  // canonical text per declared property
  std::vector<std::pair<std::string, std::string>> FStoredValues;  // what Reset restores
};

class TQXWin32VersionNumberPropertySetObject : public TQXPropertySetObject {
  KS_REFLECT(TQXWin32VersionNumberPropertySetObject)

 public:
  TQXWin32VersionNumberPropertySetObject() { Init(); }
  std::string GetTypeName() override { return "Win32 Version Numbers"; }
  std::string ToString() override;

 protected:
  const std::vector<TPropDef>& Properties() const override;
  void ExcludeOptions(std::vector<std::string>& names) override;
};

class TQXWin32VersionInfoPropertySet : public TQXWin32VersionNumberPropertySetObject {
  KS_REFLECT(TQXWin32VersionInfoPropertySet)

 public:
  TQXWin32VersionInfoPropertySet();
  std::string GetTypeName() override { return "Win32 Version Info"; }

 protected:
  const std::vector<TPropDef>& Properties() const override;
  std::string InternalGetValue(const std::string& name) override;
};

class TQXDotNetVersionNumberPropertySetObject : public TQXPropertySetObject {
  KS_REFLECT(TQXDotNetVersionNumberPropertySetObject)

 public:
  TQXDotNetVersionNumberPropertySetObject() { Init(); }
  std::string GetTypeName() override { return ".Net Assembly Numbers"; }
  std::string ToString() override;

 protected:
  const std::vector<TPropDef>& Properties() const override;
  void InternalSetValue(const std::string& name, const std::string& text) override;
};

class TQXDotNetVersionInfoPropertySetObject : public TQXDotNetVersionNumberPropertySetObject {
  KS_REFLECT(TQXDotNetVersionInfoPropertySetObject)

 public:
  TQXDotNetVersionInfoPropertySetObject() { Init(); }
  std::string GetTypeName() override { return ".Net Assembly Info"; }

 protected:
  const std::vector<TPropDef>& Properties() const override;
};

// A set of a type that an action package defines. Its script view
// (`IQXDispatchMembers`) compares member names in lower case. Project files
// store its type name (read first, which builds the store from the type's
// definition) and then each store property as a custom property.
class TQXCustomPropertySetObject : public TQXPropertySetObject,
                                   public IQXCustomPropertySet,
                                   public ISerializeAs,
                                   public ICustomPropertyObject,
                                   public TDispatchMembersImpl {
  KS_REFLECT(TQXCustomPropertySetObject)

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
  void Setup(const TRef<IQXUserPropertySetDef>& definition) override;

  // ISerializeAs
  std::string GetSerializeAs() override { return FSerializeName; }
  // ICustomPropertyObject. UpdateProperty sets an existing store property
  // from text and ignores names that the store lacks; while the type's
  // package is not loaded (no definition), the values are kept as text
  // and written back unchanged, so saving such a project loses nothing.
  void UpdateProperty(const std::string& name, const std::string& value) override;
  void WriteProperties(const TRef<ICustomPropertyWriter>& writer) override;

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
  void KeepValuesAsStored() override;

 protected:
  void InternalReset() override {}
  void RestoreStoredValues() override;

 private:
  [[noreturn]] void NotFound(const std::string& name, bool withSetName);
  std::string FTypeName;
  std::string FSerializeName;
  bool FHasDefinition = false;
  TRef<TLocalPropertyStore> FStore = MakeObject<TLocalPropertyStore>();
  std::vector<std::pair<std::string, std::string>> FUnknownValues;  // kept while no definition is known
  std::vector<std::pair<std::string, std::string>> FStoredStoreValues;  // what Reset restores, by name
};

namespace PropertySets {
// Makes the current values of every property set among `objects` the values
// a reset restores; for a project that has just been saved.
void KeepValuesAsStored(const TRef<IProjectObjectList>& objects);

// Registers the five property-set classes with the serialization registry
// under their serialize names (the package class under its lower-cased
// class name).
void RegisterSerializableClasses();
}  // namespace PropertySets

}  // namespace Kestro::Core
