// The two further things a package defines besides action types, with their
// elements "options" and "propertyset":
//
// - its one set of options (`TQXUserOptionsDef`): property definitions, the
//   option pages that edit them (pages with their own script language), the
//   title, category and search keywords under which the options are listed,
//   and the key name and store (machine-wide or per user) of their values;
// - property-set types (`TQXUserPropertySetDef`): named groups of property
//   definitions from which users create property sets in projects.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"

namespace Kestro::Core {

class TQXUserOptionsDef : public TInterfacedObject, public TPropertyListOwner<IQXUserOptionsDef> {
 public:
  TQXUserOptionsDef();

  std::string GetSearchKeywords() override { return FSearchKeyWords; }
  void SetSearchKeywords(const std::string& value) override { FSearchKeyWords = value; }
  int32_t GetOptionPageCount() override { return static_cast<int32_t>(FOptionPages.size()); }
  void RemoveOptionPage(const TRef<IQXUserPropPageWithScriptDef>& page) override;
  void DeleteOptionPage(int32_t index) override;
  TRef<IQXUserPropPageWithScriptDef> GetOptionPage(int32_t index) override;
  TRef<IQXUserPropPageWithScriptDef> FindOptionPage(const std::string& name) override;
  TRef<IQXUserPropPageWithScriptDef> AddOptionPage(const std::string& name) override;
  int32_t AddExistingOptionPage(const TRef<IQXUserPropPageWithScriptDef>& page) override;
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  // A "framehelptopic" that is not a number raises the conversion error;
  // a failure leaves the options as they were.
  void LoadFromXML(const TXmlNode& element) override;
  void Validate(TStringList& messages) override;
  void SwapProperties(const TRef<IQXUserActionPropertyDef>& a, const TRef<IQXUserActionPropertyDef>& b) override;
  void SwapOptionPages(const TRef<IQXUserPropPageWithScriptDef>& a,
                       const TRef<IQXUserPropPageWithScriptDef>& b) override;
  std::string GetOptionGUID() override { return FOptionGUID; }
  std::string GetOptionTitle() override { return FOptionTitle; }
  void SetOptionGUID(const std::string& value) override { FOptionGUID = value; }
  void SetOptionTitle(const std::string& value) override { FOptionTitle = value; }
  std::string GetCategory() override { return FCategory; }
  void SetCategory(const std::string& value) override { FCategory = value; }
  std::string GetOptionsKeyName() override { return FOptionsKeyName; }
  void SetOptionsKeyName(const std::string& value) override { FOptionsKeyName = value; }
  TQXOptionsSaveLocation GetOptionsLocation() override { return FOptionsLocation; }
  void SetOptionsLocation(TQXOptionsSaveLocation value) override { FOptionsLocation = value; }
  std::string GetIconString() override { return FIconString; }
  void SetIconString(const std::string& value) override { FIconString = value; }
  int32_t GetOptionsFrameHelpTopic() override { return FOptionsFrameHelpTopic; }
  void SetOptionsFrameHelpTopic(int32_t value) override { FOptionsFrameHelpTopic = value; }
  void NewOptionGUID() override;

 private:
  std::vector<TRef<IQXUserPropPageWithScriptDef>> FOptionPages;
  std::string FOptionGUID;
  std::string FOptionTitle = "Options Title";
  std::string FCategory;
  std::string FIconString;
  std::string FOptionsKeyName;
  TQXOptionsSaveLocation FOptionsLocation = TQXOptionsSaveLocation::olMachine;
  int32_t FOptionsFrameHelpTopic = 0;
  std::string FSearchKeyWords;
};

class TQXUserPropertySetDef : public TInterfacedObject, public TPropertyListOwner<IQXUserPropertySetDef> {
 public:
  explicit TQXUserPropertySetDef(const std::string& fileName = std::string());

  std::string GetID() override { return FGUID; }
  void SetID(const std::string& value) override { FGUID = value; }
  void NewID() override;
  std::string GetTypeName() override { return FTypeName; }
  void SetTypeName(const std::string& value) override { FTypeName = value; }
  std::string GetFileName() override { return FFileName; }
  std::string GetDescription() override { return FDescription; }
  void SetDescription(const std::string& value) override { FDescription = value; }
  std::string GetQualifiedTypeName() override;
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  void LoadFromXML(const TXmlNode& element) override;
  std::string GetXML() override;
  // A blank type name reports "PropertySet type name is blank".
  void Validate(TStringList& messages) override;
  void ClearProperties() override { FProperties.clear(); }

 private:
  std::string FGUID;
  std::string FTypeName = "New Property Set - Rename Me!";
  std::string FDescription;
  std::string FFileName;
};

}  // namespace Kestro::Core
