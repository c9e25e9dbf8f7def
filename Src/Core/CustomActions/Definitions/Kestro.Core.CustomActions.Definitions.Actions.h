// The action definition: one package-defined action type with its identity
// (name, ID, category, serialize-as name, version), its kind (script events,
// a native object, a .NET class or a runtime script) and base type (standard,
// execute-program, iterator or decision action), its texts and icon, and
// its lists of property definitions, script events, property pages (or
// references to the package's shared pages) and scripts; with its element
// "action".
//
// The scripts follow the kind and base type: a script-kind definition holds
// the standard script events of its base type, every definition a
// "CommonScript"; the native-object and .NET kinds hold no scripts once set.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

// Holds one action definition in memory between its XML form and its callers. Simple texts,
// numbers and flags are stored by inline setters that check nothing, while events, property pages
// and scripts sit in ordered vectors reached by index or by name. The property list is not among
// the fields here, as it comes with the TPropertyListOwner base. The implementation kind and the
// base type decide which scripts exist, so set those two before working with the scripts.
// SaveToXML, LoadFromXML and GetXML carry the state to and from XML, and Validate reports through
// a message list.
class TQXUserActionDef : public TInterfacedObject, public TPropertyListOwner<IQXUserActionDef>, public ISerializeAs {
 public:
  // The file name can be given by a caller only here, as the class declares no setter for it. The
  // constructor is explicit so that a plain string never turns into a definition by accident.
  explicit TQXUserActionDef(const std::string& fileName = std::string());

  std::string GetFileName() override { return FFileName; }
  std::string GetActionName() override { return FActionName; }
  void SetActionName(const std::string& value) override { FActionName = value; }
  std::string GetProgID() override { return FProgID; }
  void SetProgID(const std::string& value) override { FProgID = value; }
  std::string GetAssembly() override { return FAssembly; }
  void SetAssembly(const std::string& value) override { FAssembly = value; }
  std::string GetCategory() override { return FCategory; }
  void SetCategory(const std::string& value) override { FCategory = value; }
  std::string GetSerializeAs() override { return FSerializeAs; }
  void SetSerializeAs(const std::string& value) override { FSerializeAs = value; }
  int32_t GetCodePage() override { return FCodePage; }
  void SetCodePage(int32_t value) override { FCodePage = value; }
  std::string GetIconString() override { return FIconString; }
  void SetIconString(const std::string& value) override { FIconString = value; }
  std::string GetQuickHelpFilename() override { return FQuickHelpFilename; }
  void SetQuickHelpFilename(const std::string& value) override { FQuickHelpFilename = value; }
  int32_t GetHelpTopicID() override { return FHelpTopicID; }
  void SetHelpTopicID(int32_t value) override { FHelpTopicID = value; }
  std::string GetSearchKeywords() override { return FSearchKeyWords; }
  void SetSearchKeywords(const std::string& value) override { FSearchKeyWords = value; }
  std::string GetActionDescription() override { return FActionDescription; }
  void SetActionDescription(const std::string& value) override { FActionDescription = value; }
  std::string GetActionID() override { return FActionID; }
  // Stores whatever it is given, an empty string included; nothing here compares the ID with those
  // of other definitions.
  void SetActionID(const std::string& value) override { FActionID = value; }
  TQXUserActionImplType GetActionImplType() override { return FActionImplType; }
  // More than a field write, because the script list follows the kind. Setting the native-object
  // or .NET kind leaves no scripts, so a count or index taken earlier no longer holds afterwards.
  void SetActionImplType(TQXUserActionImplType value) override;
  TQXUserActionBaseType GetBaseType() override { return FBaseType; }
  // The standard script events differ by base type, so fetch scripts again after this call instead
  // of relying on earlier indexes.
  void SetBaseType(TQXUserActionBaseType value) override;
  int32_t GetActionVersion() override { return FActionVersion; }
  void SetActionVersion(int32_t value) override { FActionVersion = value; }

  // Returns the template as stored, braces included. Use GetFormattedDescription for the text
  // meant for display.
  std::string GetDescriptionFormat() override { return FDescriptionFormat; }
  void SetDescriptionFormat(const std::string& value) override { FDescriptionFormat = value; }
  std::string GetFormattedDescription() override;

  // Valid indexes run from 0 to this count minus 1. The cast matches the signed 32-bit index that
  // the other event methods take.
  int32_t GetEventCount() override { return static_cast<int32_t>(FEvents.size()); }
  void RemoveEvent(const TRef<IQXUserActionEventDef>& event) override;
  void DeleteEvent(int32_t index) override;
  TRef<IQXUserActionEventDef> GetEvent(int32_t index) override;
  TRef<IQXUserActionEventDef> FindEvent(const std::string& name) override;
  // The name may be changed to keep it unique: asking for "Run" when "Run" is taken gives "Run1".
  // Read the name back from the returned event before storing it elsewhere.
  TRef<IQXUserActionEventDef> AddEvent(const std::string& name) override;
  int32_t AddExistingEvent(const TRef<IQXUserActionEventDef>& event) override;
  // The position is given by an event object, not by an index, so it stays meaningful when earlier
  // events are added or removed.
  TRef<IQXUserActionEventDef> InsertEvent(const TRef<IQXUserActionEventDef>& before, const std::string& name) override;
  int32_t IndexOfEvent(const TRef<IQXUserActionEventDef>& event) override;

  int32_t GetPropertyPageCount() override { return static_cast<int32_t>(FPropertyPages.size()); }
  void RemovePropertyPage(const TRef<IQXUserActionPropertyPageDef>& page) override;
  void DeletePropertyPage(int32_t index) override;
  // The result may be a reference to a shared page, since such references stand in the same list
  // as the definition's own pages and share their indexes.
  TRef<IQXUserActionPropertyPageDef> GetPropertyPage(int32_t index) override;
  TRef<IQXUserActionPropertyPageDef> FindPropertyPage(const std::string& name) override;
  std::string GetPropertyPageFactory() override { return FPropertyPageFactory; }
  void SetPropertyPageFactory(const std::string& value) override { FPropertyPageFactory = value; }
  TRef<IQXUserActionPropertyPageDef> AddPropertyPage(const std::string& name) override;
  TRef<IQXUserPropPageWithScriptDef> AddSharedPageProxy(const std::string& name) override;
  // A reference whose page the package lacks stays a reference.
  void ResolveSharedPageProxies(const TRef<IQXUserActionPackageDef>& package) override;
  int32_t AddExistingPropertyPage(const TRef<IQXUserActionPropertyPageDef>& page) override;

  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  void LoadFromXML(const TXmlNode& element) override;
  std::string GetXML() override;
  void Validate(TStringList& messages) override;

  TRef<IQXUserScriptDef> GetScript(int32_t index) override;
  TRef<IQXUserScriptDef> FindScript(const std::string& name, bool copy) override;
  // The interface offers no call to add or delete a single script. The set changes as a whole,
  // through the kind, the base type, a load or ResetDefaultScripts.
  int32_t GetScriptCount() override { return static_cast<int32_t>(FScripts.size()); }
  std::string GetCommonScriptText() override;
  void ResetDefaultScripts() override;

  std::string GetAuthor() override { return FAuthor; }
  std::string GetCopyright() override { return FCopyright; }
  void SetAuthor(const std::string& value) override { FAuthor = value; }
  void SetCopyright(const std::string& value) override { FCopyright = value; }
  std::string GetScriptLanguage() override { return FScriptLanguage; }
  void SetScriptLanguage(const std::string& value) override { FScriptLanguage = value; }
  std::string GetUIScriptLanguage() override;
  void SetUIScriptLanguage(const std::string& value) override;
  // Stores the flag and nothing else: the version does not change at this moment, and
  // SetActionVersion does not look at the flag.
  void SetAutoIncVer(bool value) override { FAutoIncVer = value; }
  bool GetAutoIncVer() override { return FAutoIncVer; }
  void NewActionID() override;
  // Works on the list kept by the base class, unlike the two swaps below, which concern vectors
  // declared here.
  void SwapProperties(const TRef<IQXUserActionPropertyDef>& a, const TRef<IQXUserActionPropertyDef>& b) override;
  void SwapEvents(const TRef<IQXUserActionEventDef>& a, const TRef<IQXUserActionEventDef>& b) override;
  void SwapPropertyPages(const TRef<IQXUserActionPropertyPageDef>& a,
                         const TRef<IQXUserActionPropertyPageDef>& b) override;
  bool GetEnabled() override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }

 private:
  std::string FSerializeAs;
  int32_t FCodePage = 1;
  // The order matters, as callers can insert before an event, swap two events and address them by
  // index. The entries are references, so a caller that holds an event edits the same object as
  // the definition.
  std::vector<TRef<IQXUserActionEventDef>> FEvents;
  // Own pages and shared-page references are held through one common interface, so the count
  // covers both.
  std::vector<TRef<IQXUserActionPropertyPageDef>> FPropertyPages;
  std::vector<TRef<IQXUserScriptDef>> FScripts;
  // This initial value does not pass through SetActionImplType, so whatever that setter does to
  // the scripts is not triggered by it.
  TQXUserActionImplType FActionImplType = TQXUserActionImplType::atDotNet;
  TQXUserActionBaseType FBaseType = TQXUserActionBaseType::StandardAction;
  std::string FActionName;
  std::string FActionID;
  int32_t FActionVersion = 0;
  std::string FActionDescription;
  std::string FFileName;
  std::string FProgID;
  std::string FIconString;
  std::string FAuthor;
  std::string FCopyright;
  std::string FAssembly;
  std::string FCategory;
  bool FAutoIncVer = false;
  std::string FQuickHelpFilename;
  int32_t FHelpTopicID = 0;
  std::string FPropertyPageFactory;
  // A new definition starts with this template, not with an empty one, so clearing it takes an
  // explicit call.
  std::string FDescriptionFormat = "{Action Name}";
  bool FEnabled = true;
  std::string FSearchKeyWords;
  std::string FScriptLanguage = "JavaScript";
  // Starts empty, whereas FScriptLanguage starts as "JavaScript", so code that reads this field
  // directly must cope with an empty value.
  std::string FUIScriptLanguage;
};

}  // namespace Kestro::Core
