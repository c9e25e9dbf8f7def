/*
 * Converts a property definition to and from its "property" element, checks it, and supplies the
 * list operations behind `TPropertyListOwner`. Saving leaves out flags that are off, empty texts
 * and the default string editor, and loading reads a missing flag as off and a missing text as
 * empty, which keeps the stored form short. The list functions hold no state: each works on the
 * list its owner passes in, and new definitions come from the service container.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

using namespace PackageFormat;

void TQXUserActionPropertyDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AppendOrRoot(document, parent, "property");
  SetEscapedAttribute(element, "name", FName);
  // The type's numeric value is the index into the name table, so the table must list its names in
  // the order of the enumeration.
  element.SetAttribute("type", QXUserActionPropertyTypeToString[static_cast<size_t>(FPropertyType)]);
  if (FRequired) element.SetAttribute("required", "true");
  if (FEncrypted) element.SetAttribute("encrypted", "true");
  const bool isString = FPropertyType == TQXUserActionPropertyType::ptString;
  // The editor is stored as its number, so reordering the enumeration would change the meaning of
  // packages already saved.
  if (isString && FStringPropertySubtype != TQXStringPropertySubtype::stDefault)
    element.SetAttribute("stringsubtype", std::to_string(static_cast<int>(FStringPropertySubtype)));
  if (FIsHidden) element.SetAttribute("ishidden", "true");
  if (FIsReadOnly) element.SetAttribute("isdesigntimereadonly", "true");
  // The filter goes with the file path editor alone; for other editors or types a filter that was
  // set is not written.
  if (isString && FStringPropertySubtype == TQXStringPropertySubtype::stFilePath && !FFileFilter.empty())
    AddTextElement(document, element, "filefilter", FFileFilter);
  if (!FPropertyDescription.empty()) AddTextElement(document, element, "description", FPropertyDescription);
  if (!FDefaultValue.empty()) AddTextElement(document, element, "defaultvalue", FDefaultValue);
  if (!FCategory.empty()) AddTextElement(document, element, "category", FCategory);
  if (!FAlias.empty()) AddTextElement(document, element, "alias", FAlias);
}

std::string TQXUserActionPropertyDef::GetXML() {
  return XmlOf([this](TXmlDocument& d) { SaveToXML(d, TXmlNode()); });
}

// A missing name or type leaves the present value, while the flags and most texts are reset.
void TQXUserActionPropertyDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto name = EscapedAttribute(element, "name")) FName = *name;
  FPropertyDescription = TextElement(element, "description").value_or(std::string());
  FDefaultValue = TextElement(element, "defaultvalue").value_or(std::string());
  // The type has to be read before the editor, because only a string property reads
  // "stringsubtype".
  if (auto type = RawAttribute(element, "type")) FPropertyType = QXUserPropertyStringToType(*type);
  if (FPropertyType == TQXUserActionPropertyType::ptString) {
    int32_t subtype = IntAttribute(element, "stringsubtype", 0);
    // `stQXVariable` is the upper bound of the accepted numbers, so an editor added after it needs
    // this test changed too. A stored -1, for example, gives `stDefault`.
    FStringPropertySubtype = subtype >= 0 && subtype <= static_cast<int32_t>(TQXStringPropertySubtype::stQXVariable)
                                 ? static_cast<TQXStringPropertySubtype>(subtype)
                                 : TQXStringPropertySubtype::stDefault;
  }
  FRequired = BoolAttribute(element, "required", false);
  FEncrypted = BoolAttribute(element, "encrypted", false);
  FIsHidden = BoolAttribute(element, "ishidden", false);
  FIsReadOnly = BoolAttribute(element, "isdesigntimereadonly", false);
  FCategory = TextElement(element, "category").value_or(std::string());
  FAlias = TextElement(element, "alias").value_or(std::string());
  // Depends on the editor settled above, so it has to follow that step.
  if (FStringPropertySubtype == TQXStringPropertySubtype::stFilePath)
    FFileFilter = TextElement(element, "filefilter").value_or(std::string());
}

// Gives at most one message: an empty name is blank, and "My Name" is reported for its space.
void TQXUserActionPropertyDef::Validate(TStringList& messages) {
  if (FName.empty())
    messages.Add("Property name is blank");
  else if (FName.find(' ') != std::string::npos)
    messages.Add("Property names cannot contain spaces");
}

namespace PropertyList {

namespace {
std::string NameOf(const TRef<IQXUserActionPropertyDef>& p) { return p->GetName(); }

// Makes a definition that is in no list yet; the caller puts it in one.
TRef<IQXUserActionPropertyDef> New(const std::string& name, TQXUserActionPropertyType propertyType, bool required) {
  TRef<IQXUserActionPropertyDef> prop = TCoreIoC::Resolve<IQXUserActionPropertyDef>();
  prop->SetName(name);
  prop->SetPropertyType(propertyType);
  prop->SetRequired(required);
  return prop;
}
}  // namespace

TRef<IQXUserActionPropertyDef> Find(const TList& list, const std::string& name) {
  return FindByName(list, name, NameOf);
}

// A name already in use does not fail: `UniqueName` tries candidates against the list until one is
// free. The definition returned may therefore have another name than `name`, so callers should
// read it back.
TRef<IQXUserActionPropertyDef> Add(TList& list, const std::string& name, TQXUserActionPropertyType propertyType,
                                   bool required) {
  auto prop = New(UniqueName(name, [&](const std::string& n) { return static_cast<bool>(Find(list, n)); }),
                  propertyType, required);
  list.push_back(prop);
  return prop;
}

TRef<IQXUserActionPropertyDef> Insert(TList& list, const TRef<IQXUserActionPropertyDef>& before,
                                      const std::string& name, TQXUserActionPropertyType propertyType, bool required) {
  // Unlike `Add`, a name in use is refused. The test comes before anything is created, so the list
  // is unchanged when it raises.
  if (Find(list, name)) RaiseAlreadyExists("Property", name);
  auto prop = New(name, propertyType, required);
  PackageFormat::InsertBefore(list, before, prop);
  return prop;
}

// Names are not made unique while reading; duplicates in a file stay in the list, in file order,
// and are left for `Validate` to report.
void Load(TList& list, const TXmlNode& element) {
  for (const TXmlNode& e : Select(element, "properties/property")) {
    TRef<IQXUserActionPropertyDef> prop = TCoreIoC::Resolve<IQXUserActionPropertyDef>();
    prop->LoadFromXML(e);
    list.push_back(prop);
  }
}

void Save(const TList& list, TXmlDocument& document, const TXmlNode& wrapper) {
  for (const auto& p : list) p->SaveToXML(document, wrapper);
}

void Validate(const TList& list, std::string_view duplicatePrefix, TStringList& messages) {
  // Messages follow list order, with an entry's duplicate report ahead of its own messages.
  for (size_t i = 0; i < list.size(); ++i) {
    ReportDuplicates(list, i, NameOf, duplicatePrefix, messages);
    list[i]->Validate(messages);
  }
}

}  // namespace PropertyList

}  // namespace Kestro::Core
