// The property definition of package-defined actions, options and
// property-set types, with its element "property": the name (no spaces), the
// type, the string editor, the flags (required, enciphered in projects,
// hidden, read-only at design time), the texts and the default value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"

namespace Kestro::Core {

class TQXUserActionPropertyDef : public TInterfacedObject, public IQXUserActionPropertyDef {
 public:
  std::string GetDescription() override { return FPropertyDescription; }
  void SetDescription(const std::string& value) override { FPropertyDescription = value; }
  std::string GetDefaultValue() override { return FDefaultValue; }
  void SetDefaultValue(const std::string& value) override { FDefaultValue = value; }
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  TQXUserActionPropertyType GetPropertyType() override { return FPropertyType; }
  void SetPropertyType(TQXUserActionPropertyType value) override { FPropertyType = value; }
  TQXUserActionPropertySubType GetSubType() override { return FSubType; }
  void SetSubType(TQXUserActionPropertySubType value) override { FSubType = value; }
  TQXStringPropertySubtype GetStringSubtype() override { return FStringPropertySubtype; }
  void SetStringSubtype(TQXStringPropertySubtype value) override { FStringPropertySubtype = value; }
  bool GetIsHidden() override { return FIsHidden; }
  void SetIsHidden(bool value) override { FIsHidden = value; }
  bool GetIsDesignTimeReadOnly() override { return FIsReadOnly; }
  void SetIsDesignTimeReadOnly(bool value) override { FIsReadOnly = value; }
  std::string GetAlias() override { return FAlias; }
  void SetAlias(const std::string& value) override { FAlias = value; }
  std::string GetCategory() override { return FCategory; }
  void SetCategory(const std::string& value) override { FCategory = value; }
  bool GetRequired() override { return FRequired; }
  void SetRequired(bool value) override { FRequired = value; }
  bool GetEncrypted() override { return FEncrypted; }
  void SetEncrypted(bool value) override { FEncrypted = value; }
  std::string GetFileFilter() override { return FFileFilter; }
  void SetFileFilter(const std::string& value) override { FFileFilter = value; }
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  std::string GetXML() override;
  // A "stringsubtype" outside the known editors reads as the plain one.
  void LoadFromXML(const TXmlNode& element) override;
  void Validate(TStringList& messages) override;

 private:
  std::string FDefaultValue;
  std::string FName;
  TQXUserActionPropertyType FPropertyType = TQXUserActionPropertyType::ptString;
  TQXUserActionPropertySubType FSubType = TQXUserActionPropertySubType::stNormal;
  TQXStringPropertySubtype FStringPropertySubtype = TQXStringPropertySubtype::stDefault;
  bool FRequired = false;
  bool FEncrypted = false;
  std::string FPropertyDescription;
  std::string FCategory;
  std::string FAlias;
  bool FIsHidden = false;
  bool FIsReadOnly = false;
  std::string FFileFilter;
};

// The property-list operations that action definitions, options and
// property-set types share.
namespace PropertyList {
using TList = std::vector<TRef<IQXUserActionPropertyDef>>;
TRef<IQXUserActionPropertyDef> Find(const TList& list, const std::string& name);
TRef<IQXUserActionPropertyDef> Add(TList& list, const std::string& name, TQXUserActionPropertyType propertyType,
                                   bool required);
TRef<IQXUserActionPropertyDef> Insert(TList& list, const TRef<IQXUserActionPropertyDef>& before,
                                      const std::string& name, TQXUserActionPropertyType propertyType, bool required);
// Appends a property definition read from each "properties/property".
void Load(TList& list, const TXmlNode& element);
// Writes each property into `wrapper`.
void Save(const TList& list, TXmlDocument& document, const TXmlNode& wrapper);
// "<duplicatePrefix><name>" for each later duplicate, then each property's
// own messages.
void Validate(const TList& list, std::string_view duplicatePrefix, TStringList& messages);
}  // namespace PropertyList

// The property-list methods that action definitions, options and
// property-set types share, over the list `FProperties`. `TInterface` is the
// definition's interface, which declares them.
template <class TInterface>
class TPropertyListOwner : public TInterface {
 public:
  int32_t GetPropertyCount() override { return static_cast<int32_t>(FProperties.size()); }
  void RemoveProperty(const TRef<IQXUserActionPropertyDef>& prop) override {
    PackageFormat::RemoveRef(FProperties, prop);
  }
  void DeleteProperty(int32_t index) override { PackageFormat::DeleteIfInRange(FProperties, index); }
  TRef<IQXUserActionPropertyDef> GetProperty(int32_t index) override {
    return PackageFormat::ItemOrNull(FProperties, index);
  }
  TRef<IQXUserActionPropertyDef> FindProperty(const std::string& name) override {
    return PropertyList::Find(FProperties, name);
  }
  TRef<IQXUserActionPropertyDef> AddProperty(const std::string& name, TQXUserActionPropertyType propertyType,
                                             bool required) override {
    return PropertyList::Add(FProperties, name, propertyType, required);
  }
  int32_t AddExistingProperty(const TRef<IQXUserActionPropertyDef>& prop) override {
    FProperties.push_back(prop);
    return GetPropertyCount() - 1;
  }
  TRef<IQXUserActionPropertyDef> InsertProperty(const TRef<IQXUserActionPropertyDef>& before, const std::string& name,
                                                TQXUserActionPropertyType propertyType, bool required) override {
    return PropertyList::Insert(FProperties, before, name, propertyType, required);
  }
  int32_t IndexOfProperty(const TRef<IQXUserActionPropertyDef>& prop) override {
    return PackageFormat::IndexOfRef(FProperties, prop);
  }

 protected:
  PropertyList::TList FProperties;
};

}  // namespace Kestro::Core
