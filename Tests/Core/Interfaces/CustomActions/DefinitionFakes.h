// Neutral implementations of the package definition interfaces for the
// tests of layers below the package layer (options, property sets): every
// member answers empty, zero or null and changes nothing, unless a test
// double overrides it.
#pragma once

#include <string>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"

namespace KestroTest {

using namespace Kestro::Core;

// Gives test doubles a base to derive from, so that a test writes out just the members it cares
// about. One class stands in for a single property, and a template holds the property-list members
// once for whichever definition interface it is given; the options and property-set classes derive
// from that template and add what their own interface needs. No class here holds a field, so a
// value passed to a setter is dropped and the matching getter still gives its fixed answer.
// Members that return a reference give null, which a caller must be ready for unless the double
// overrides them.
class TNullPropertyDef : public TInterfacedObject, public IQXUserActionPropertyDef {
 public:
  std::string GetDescription() override { return {}; }
  void SetDescription(const std::string&) override {}
  std::string GetDefaultValue() override { return {}; }
  void SetDefaultValue(const std::string&) override {}
  std::string GetName() override { return {}; }
  void SetName(const std::string&) override {}
  // An enum has no empty value, so a fixed one is returned; it stays ptString even after
  // SetPropertyType has been called with another type.
  TQXUserActionPropertyType GetPropertyType() override { return TQXUserActionPropertyType::ptString; }
  void SetPropertyType(TQXUserActionPropertyType) override {}
  TQXUserActionPropertySubType GetSubType() override { return TQXUserActionPropertySubType::stNormal; }
  void SetSubType(TQXUserActionPropertySubType) override {}
  TQXStringPropertySubtype GetStringSubtype() override { return TQXStringPropertySubtype::stDefault; }
  void SetStringSubtype(TQXStringPropertySubtype) override {}
  bool GetIsHidden() override { return false; }
  void SetIsHidden(bool) override {}
  bool GetIsDesignTimeReadOnly() override { return false; }
  void SetIsDesignTimeReadOnly(bool) override {}
  std::string GetAlias() override { return {}; }
  void SetAlias(const std::string&) override {}
  std::string GetCategory() override { return {}; }
  void SetCategory(const std::string&) override {}
  bool GetRequired() override { return false; }
  void SetRequired(bool) override {}
  bool GetEncrypted() override { return false; }
  void SetEncrypted(bool) override {}
  std::string GetFileFilter() override { return {}; }
  void SetFileFilter(const std::string&) override {}
  // Adds no node to the document, so saving and then loading through this class carries nothing
  // across.
  void SaveToXML(TXmlDocument&, const TXmlNode&) override {}
  std::string GetXML() override { return {}; }
  void LoadFromXML(const TXmlNode&) override {}
  // Leaves the list as it was passed in, so a caller that looks for new entries finds no
  // complaint.
  void Validate(TStringList&) override {}
};

// The property-list members of options and property-set types.
template <class TInterface>
class TNullPropertyList : public TInterfacedObject, public TInterface {
 public:
  // The zero agrees with GetProperty returning null and IndexOfProperty returning -1. A double
  // that overrides the count should override GetProperty too, or a loop up to that count gets null
  // references.
  int32_t GetPropertyCount() override { return 0; }
  void RemoveProperty(const TRef<IQXUserActionPropertyDef>&) override {}
  void DeleteProperty(int32_t) override {}
  TRef<IQXUserActionPropertyDef> GetProperty(int32_t) override { return nullptr; }
  TRef<IQXUserActionPropertyDef> FindProperty(const std::string&) override { return nullptr; }
  // Hands back null instead of a new definition, so code under test that uses the result straight
  // away needs a double that overrides this.
  TRef<IQXUserActionPropertyDef> AddProperty(const std::string&, TQXUserActionPropertyType, bool) override {
    return nullptr;
  }
  // The answer is -1 because 0 could be taken for the first position in the list.
  int32_t AddExistingProperty(const TRef<IQXUserActionPropertyDef>&) override { return -1; }
  TRef<IQXUserActionPropertyDef> InsertProperty(const TRef<IQXUserActionPropertyDef>&, const std::string&,
                                                TQXUserActionPropertyType, bool) override {
    return nullptr;
  }
  int32_t IndexOfProperty(const TRef<IQXUserActionPropertyDef>&) override { return -1; }
  void SaveToXML(TXmlDocument&, const TXmlNode&) override {}
  void LoadFromXML(const TXmlNode&) override {}
  void Validate(TStringList&) override {}
};

// Binds the shared property-list members to the options interface and adds the option pages, which
// follow the same pattern: count 0, null for a lookup, -1 for an add.
class TNullOptionsDef : public TNullPropertyList<IQXUserOptionsDef> {
 public:
  std::string GetSearchKeywords() override { return {}; }
  void SetSearchKeywords(const std::string&) override {}
  int32_t GetOptionPageCount() override { return 0; }
  void RemoveOptionPage(const TRef<IQXUserPropPageWithScriptDef>&) override {}
  void DeleteOptionPage(int32_t) override {}
  TRef<IQXUserPropPageWithScriptDef> GetOptionPage(int32_t) override { return nullptr; }
  TRef<IQXUserPropPageWithScriptDef> FindOptionPage(const std::string&) override { return nullptr; }
  TRef<IQXUserPropPageWithScriptDef> AddOptionPage(const std::string&) override { return nullptr; }
  int32_t AddExistingOptionPage(const TRef<IQXUserPropPageWithScriptDef>&) override { return -1; }
  void SwapProperties(const TRef<IQXUserActionPropertyDef>&, const TRef<IQXUserActionPropertyDef>&) override {}
  void SwapOptionPages(const TRef<IQXUserPropPageWithScriptDef>&, const TRef<IQXUserPropPageWithScriptDef>&) override {
  }
  std::string GetOptionGUID() override { return {}; }
  std::string GetOptionTitle() override { return {}; }
  void SetOptionGUID(const std::string&) override {}
  void SetOptionTitle(const std::string&) override {}
  std::string GetCategory() override { return {}; }
  void SetCategory(const std::string&) override {}
  std::string GetOptionsKeyName() override { return {}; }
  void SetOptionsKeyName(const std::string&) override {}
  TQXOptionsSaveLocation GetOptionsLocation() override { return TQXOptionsSaveLocation::olMachine; }
  void SetOptionsLocation(TQXOptionsSaveLocation) override {}
  std::string GetIconString() override { return {}; }
  void SetIconString(const std::string&) override {}
  int32_t GetOptionsFrameHelpTopic() override { return 0; }
  void SetOptionsFrameHelpTopic(int32_t) override {}
  // Makes no identifier, so GetOptionGUID stays empty afterwards and two of these objects cannot
  // be told apart by it.
  void NewOptionGUID() override {}
};

// Takes its property-list members from the template; what is added here is the identity, naming
// and text of a property set.
class TNullPropertySetDef : public TNullPropertyList<IQXUserPropertySetDef> {
 public:
  std::string GetID() override { return {}; }
  void SetID(const std::string&) override {}
  // GetID is still empty after this call, so a test that needs distinct sets must override GetID.
  void NewID() override {}
  std::string GetTypeName() override { return {}; }
  void SetTypeName(const std::string&) override {}
  std::string GetFileName() override { return {}; }
  std::string GetDescription() override { return {}; }
  void SetDescription(const std::string&) override {}
  std::string GetQualifiedTypeName() override { return {}; }
  std::string GetXML() override { return {}; }
  // Nothing to empty, since the inherited count is already 0; a double that keeps properties has
  // to override this along with the count.
  void ClearProperties() override {}
};

}  // namespace KestroTest
