/*
 * Keeps, saves, loads and checks two kinds of definition: a set of options with its pages, and a
 * property-set type. Both hold a property list handled by PropertyList, and both get a new GUID on
 * construction, which a load replaces when the XML carries one. SaveToXML and LoadFromXML mirror
 * each other, so a change to an element name, an attribute name or the escaping in one needs the
 * same change in the other. Neither of them calls Validate; a caller that wants the checks runs it
 * separately.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Options.h"

#include <optional>
#include <utility>

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Pages.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

using namespace PackageFormat;

// --- options ----------------------------------------------------------------------------

TQXUserOptionsDef::TQXUserOptionsDef() : FOptionGUID(NewGUIDString()) {}

// Matches by object, not by name. A page that is not in the list gives index -1, which the range
// check turns into no action.
void TQXUserOptionsDef::RemoveOptionPage(const TRef<IQXUserPropPageWithScriptDef>& page) {
  RemoveRef(FOptionPages, page);
}
void TQXUserOptionsDef::DeleteOptionPage(int32_t index) { DeleteIfInRange(FOptionPages, index); }
TRef<IQXUserPropPageWithScriptDef> TQXUserOptionsDef::GetOptionPage(int32_t index) {
  return ItemOrNull(FOptionPages, index);
}
TRef<IQXUserPropPageWithScriptDef> TQXUserOptionsDef::FindOptionPage(const std::string& name) {
  return FindByName(FOptionPages, name, NameOf);
}
TRef<IQXUserPropPageWithScriptDef> TQXUserOptionsDef::AddOptionPage(const std::string& name) {
  TRef<IQXUserPropPageWithScriptDef> page = MakeObject<TQXUserActionPropertyPageWithScriptDef>();
  // The lookup ignores A-Z case, so adding "general" beside "General" gives "general1". The name
  // is settled before the page joins the list, so the page cannot clash with itself.
  page->SetName(UniqueName(name, [this](const std::string& n) { return static_cast<bool>(FindOptionPage(n)); }));
  FOptionPages.push_back(page);
  return page;
}
int32_t TQXUserOptionsDef::AddExistingOptionPage(const TRef<IQXUserPropPageWithScriptDef>& page) {
  // Unlike AddOptionPage, this neither renames the page nor looks for duplicates; Validate reports
  // equal names later. With three pages present, the new one gets index 3.
  FOptionPages.push_back(page);
  return GetOptionPageCount() - 1;
}

void TQXUserOptionsDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  // The parent must not be null here, since AddChild appends to it directly; a property set, by
  // contrast, can become the document element.
  TXmlNode element = AddChild(document, parent, "options");
  if (!FIconString.empty()) AddTextElement(document, element, "bitmap", FIconString, /*raw=*/true);
  element.SetAttribute("title", FOptionTitle);
  element.SetAttribute("guid", FOptionGUID);
  element.SetAttribute("category", FCategory);
  element.SetAttribute("optionkeyname", FOptionsKeyName);
  element.SetAttribute("framehelptopic", std::to_string(FOptionsFrameHelpTopic));
  // LoadFromXML compares with "USER" exactly, so any other value in the attribute, "user"
  // included, is read as the machine location.
  element.SetAttribute("optionslocation", FOptionsLocation == TQXOptionsSaveLocation::olUser ? "USER" : "MACHINE");
  SetEscapedAttribute(element, "searchkeywords", FSearchKeyWords);
  if (!FProperties.empty()) PropertyList::Save(FProperties, document, AddChild(document, element, "properties"));
  // An empty list writes no element at all, and loading then finds no pages to add.
  if (!FOptionPages.empty()) {
    TXmlNode pages = AddChild(document, element, "optionpages");
    for (const auto& p : FOptionPages) p->SaveToXML(document, pages);
  }
}

void TQXUserOptionsDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  // Everything is read before anything changes, so a failure leaves the
  // options as they were.
  std::optional<int32_t> helpTopic;
  // StrToInt fails on text that is not a number, where IntAttribute would fall back to a default,
  // so it has to run before any field is touched.
  if (auto v = RawAttribute(element, "framehelptopic")) helpTopic = StrToInt(*v);
  // This copies the list of references, not the properties themselves. Loaded items join the copy,
  // so existing entries are kept and the member list stays unchanged until the final move.
  auto properties = FProperties;
  PropertyList::Load(properties, element);
  auto pages = FOptionPages;
  for (const TXmlNode& e : Select(element, "optionpages/propertypage")) {
    // The container chooses the class of a loaded page, whereas AddOptionPage creates a fixed one.
    // Loaded names do not go through UniqueName.
    TRef<IQXUserPropPageWithScriptDef> page = TCoreIoC::Resolve<IQXUserPropPageWithScriptDef>();
    page->LoadFromXML(e);
    pages.push_back(page);
  }
  // From here on, a missing attribute or element leaves the current value in place, so loading
  // into a used object merges with what it holds.
  if (auto v = TextElement(element, "bitmap", /*raw=*/true)) FIconString = *v;
  if (auto v = RawAttribute(element, "title")) FOptionTitle = *v;
  if (auto v = RawAttribute(element, "guid")) FOptionGUID = *v;
  if (auto v = RawAttribute(element, "category")) FCategory = *v;
  if (auto v = RawAttribute(element, "optionkeyname")) FOptionsKeyName = *v;
  if (helpTopic) FOptionsFrameHelpTopic = *helpTopic;
  if (auto v = RawAttribute(element, "optionslocation"))
    FOptionsLocation = *v == "USER" ? TQXOptionsSaveLocation::olUser : TQXOptionsSaveLocation::olMachine;
  if (auto v = EscapedAttribute(element, "searchkeywords")) FSearchKeyWords = *v;
  FProperties = std::move(properties);
  FOptionPages = std::move(pages);
}

void TQXUserOptionsDef::Validate(TStringList& messages) {
  for (size_t i = 0; i < FOptionPages.size(); ++i) {
    // Each page is compared with later ones only. Three pages with the same name give two messages
    // for the first and one for the second, three in all.
    ReportDuplicates(FOptionPages, i, NameOf, "Duplicate option page name: ", messages);
    FOptionPages[i]->ValidatePage(messages);
  }
  PropertyList::Validate(FProperties, "Duplicate option property name: ", messages);
  // Title, category and key name are required only once there is a page, so options without pages
  // may leave them blank.
  if (!FOptionPages.empty()) {
    if (HasOnlySpacesTabsAndLineBreaks(FOptionTitle)) messages.Add("Options title is blank");
    if (HasOnlySpacesTabsAndLineBreaks(FCategory)) messages.Add("Options category is blank");
    if (HasOnlySpacesTabsAndLineBreaks(FOptionsKeyName)) messages.Add("Options Key Name is blank");
  }
}

void TQXUserOptionsDef::SwapProperties(const TRef<IQXUserActionPropertyDef>& a,
                                       const TRef<IQXUserActionPropertyDef>& b) {
  // Both positions are looked up before anything moves, so if either item is missing the range
  // error leaves the order as it was.
  Swap(FProperties, a, b);
}
void TQXUserOptionsDef::SwapOptionPages(const TRef<IQXUserPropPageWithScriptDef>& a,
                                        const TRef<IQXUserPropPageWithScriptDef>& b) {
  Swap(FOptionPages, a, b);
}

void TQXUserOptionsDef::NewOptionGUID() { FOptionGUID = NewGUIDString(); }

// --- property-set types -----------------------------------------------------------------

TQXUserPropertySetDef::TQXUserPropertySetDef(const std::string& fileName)
    : FGUID(NewGUIDString()), FFileName(fileName) {}

void TQXUserPropertySetDef::NewID() { FGUID = NewGUIDString(); }

std::string TQXUserPropertySetDef::GetQualifiedTypeName() {
  std::string name;
  // Lowercases A-Z and drops spaces and dots, so "Line.Style Set" becomes
  // "propertyset.linestyleset". Names that differ only in these ways share one qualified name, and
  // an empty type name gives just "propertyset.".
  for (char c : LowerCaseAZ(FTypeName))
    if (c != ' ' && c != '.') name += c;
  return "propertyset." + name;
}

void TQXUserPropertySetDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AppendOrRoot(document, parent, "propertyset");
  SetEscapedAttribute(element, "typename", FTypeName);
  element.SetAttribute("id", FGUID);
  if (!FDescription.empty()) AddTextElement(document, element, "description", FDescription);
  // The "properties" element is written even when the list is empty, unlike in the options.
  PropertyList::Save(FProperties, document, AddChild(document, element, "properties"));
}

void TQXUserPropertySetDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto v = EscapedAttribute(element, "typename")) FTypeName = *v;
  if (auto v = RawAttribute(element, "id")) FGUID = *v;
  // Read without the raw flag because SaveToXML writes the description escaped.
  if (auto v = TextElement(element, "description")) FDescription = *v;
  PropertyList::Load(FProperties, element);
}

std::string TQXUserPropertySetDef::GetXML() {
  // The null parent makes "propertyset" the document element of a new document.
  return XmlOf([this](TXmlDocument& d) { SaveToXML(d, TXmlNode()); });
}

void TQXUserPropertySetDef::Validate(TStringList& messages) {
  // A type name of spaces, tabs or line breaks counts as blank, while the ID below is reported
  // only when it is truly empty.
  if (HasOnlySpacesTabsAndLineBreaks(FTypeName)) messages.Add("PropertySet type name is blank");
  if (FGUID.empty()) messages.Add("PropertySet ID is blank");
  PropertyList::Validate(FProperties, "Duplicate property name: ", messages);
}

}  // namespace Kestro::Core
