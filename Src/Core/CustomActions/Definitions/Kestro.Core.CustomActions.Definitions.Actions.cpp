/*
 * Keeps one custom-action definition in memory and moves it to and from an "action" XML element.
 * The implementation type and base type steer the rest: they decide which default scripts are
 * seeded and which member holds the language of the property pages. Loading fills the plain
 * members first, then the lists, then seeds the default scripts and lays the stored code over
 * them. Pages read as shared-page proxies are placeholders until `ResolveSharedPageProxies` swaps
 * in the package's pages. `Validate` changes nothing in the definition itself; it adds its
 * findings to a message list.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Actions.h"

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Scripts.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"
#include "Core/Actions/Kestro.Core.Actions.DefaultActionScripts.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

using namespace PackageFormat;

namespace {

// Replaces every occurrence of `what` (A-Z case ignored) by `with`.
std::string ReplaceAllAZ(const std::string& text, const std::string& what, const std::string& with) {
  // An empty key would be found at every position without moving `pos` forward, so the loop below
  // would not end.
  if (what.empty()) return text;
  // The search runs on lowered copies, but the offsets found are used on `text`. This relies on
  // lowering A-Z keeping each character at its position.
  const std::string lower = LowerCaseAZ(text), key = LowerCaseAZ(what);
  std::string out;
  size_t pos = 0;
  // Only the source text is searched, so inserted text is not matched again within one call.
  // Example: "a{X}b" with key "{x}" and replacement "1" hits at 1, appends "a" and "1", and goes
  // on at 4.
  for (size_t hit; (hit = lower.find(key, pos)) != std::string::npos; pos = hit + key.size())
    out.append(text, pos, hit - pos).append(with);
  // Adds what follows the last hit, or the whole text when there was none.
  out.append(text, pos, std::string::npos);
  return out;
}

// The text a property without a default value shows in a description.
std::string EmptyDefaultText(TQXUserActionPropertyType type) {
  switch (type) {
    case TQXUserActionPropertyType::ptInteger:
      return "0";
    case TQXUserActionPropertyType::ptBoolean:
      return "False";
    case TQXUserActionPropertyType::ptDateTime:
      return DateTimeToStr(0.0);
    case TQXUserActionPropertyType::ptDouble:
      return "0.0";
    default:
      return {};
  }
}

// The two kinds whose code is an outside object: `SetActionImplType` drops their scripts and
// `SaveToXML` gives them a single language.
bool IsObjectKind(TQXUserActionImplType kind) {
  return kind == TQXUserActionImplType::atComObject || kind == TQXUserActionImplType::atDotNet;
}

}  // namespace

TQXUserActionDef::TQXUserActionDef(const std::string& fileName) : FFileName(fileName) {
  // Fills the script list from the start: the list is still empty here, so `SetBaseType` does not
  // return early even if the member already has this value.
  SetBaseType(TQXUserActionBaseType::StandardAction);
}

void TQXUserActionDef::SetActionImplType(TQXUserActionImplType value) {
  if (value == FActionImplType) return;
  FActionImplType = value;
  // A change to an object kind discards the scripts with their code. A change to another kind
  // leaves the list as it is, and no defaults are added here.
  if (IsObjectKind(value)) FScripts.clear();
}

void TQXUserActionDef::SetBaseType(TQXUserActionBaseType value) {
  // Setting the same base type again must not wipe edited scripts, so it does nothing while there
  // are some. With an empty list it goes on and seeds the defaults.
  if (value == FBaseType && !FScripts.empty()) return;
  FBaseType = value;
  // The standard events depend on the base type, so the list is rebuilt; code held in the old
  // scripts is lost.
  ResetDefaultScripts();
}

// --- properties -------------------------------------------------------------------------

std::string TQXUserActionDef::GetFormattedDescription() {
  // Without a format the action name is the description, returned as it stands, line breaks
  // included.
  if (FDescriptionFormat.empty()) return FActionName;
  std::string text = ReplaceAllAZ(FDescriptionFormat, "{Action Name}", FActionName);
  for (const auto& prop : FProperties) {
    // With no brace left no token can match, so the remaining properties need no look.
    size_t brace = text.find('{');
    if (brace == std::string::npos) break;
    const std::string token = "{" + prop->GetName() + "}";
    // A token starts with a brace, so the search can begin at the first one. Properties the format
    // does not mention are skipped before their default is fetched.
    if (LowerCaseAZ(text).find(LowerCaseAZ(token), brace) == std::string::npos) continue;
    std::string value = prop->GetDefaultValue();
    // Example: "Copy {Count} files" with an integer property Count that has no default gives "Copy
    // 0 files".
    if (value.empty()) value = EmptyDefaultText(prop->GetPropertyType());
    text = ReplaceAllAZ(text, token, value);
  }
  // Puts the description on one line; only CR LF pairs are turned into a space.
  return ReplaceAllAZ(text, "\r\n", " ");
}

// --- events ---------------------------------------------------------------------------------

void TQXUserActionDef::RemoveEvent(const TRef<IQXUserActionEventDef>& event) { RemoveRef(FEvents, event); }
void TQXUserActionDef::DeleteEvent(int32_t index) { DeleteIfInRange(FEvents, index); }
TRef<IQXUserActionEventDef> TQXUserActionDef::GetEvent(int32_t index) { return ItemOrNull(FEvents, index); }
TRef<IQXUserActionEventDef> TQXUserActionDef::FindEvent(const std::string& name) {
  return FindByName(FEvents, name, NameOf);
}
TRef<IQXUserActionEventDef> TQXUserActionDef::AddEvent(const std::string& name) {
  TRef<IQXUserActionEventDef> event = TCoreIoC::Resolve<IQXUserActionEventDef>();
  // The name is settled before the event joins the list, so `FindEvent` cannot meet the new event
  // itself and take its name as used.
  event->SetName(UniqueName(name, [this](const std::string& n) { return static_cast<bool>(FindEvent(n)); }));
  FEvents.push_back(event);
  return event;
}
int32_t TQXUserActionDef::AddExistingEvent(const TRef<IQXUserActionEventDef>& event) {
  // The caller's object itself goes into the list, under the name it has. Uniqueness is not
  // checked here; `Validate` looks for duplicates later.
  FEvents.push_back(event);
  return GetEventCount() - 1;
}
TRef<IQXUserActionEventDef> TQXUserActionDef::InsertEvent(const TRef<IQXUserActionEventDef>& before,
                                                          const std::string& name) {
  // Unlike `AddEvent`, which adjusts a name already in use, this treats it as an error. The check
  // comes first, so the list is untouched when it raises.
  if (FindEvent(name)) RaiseAlreadyExists("Event", name);
  TRef<IQXUserActionEventDef> event = TCoreIoC::Resolve<IQXUserActionEventDef>();
  event->SetName(name);
  PackageFormat::InsertBefore(FEvents, before, event);
  return event;
}
int32_t TQXUserActionDef::IndexOfEvent(const TRef<IQXUserActionEventDef>& event) { return IndexOfRef(FEvents, event); }

// --- property pages ---------------------------------------------------------------------------

void TQXUserActionDef::RemovePropertyPage(const TRef<IQXUserActionPropertyPageDef>& page) {
  RemoveRef(FPropertyPages, page);
}
void TQXUserActionDef::DeletePropertyPage(int32_t index) { DeleteIfInRange(FPropertyPages, index); }
TRef<IQXUserActionPropertyPageDef> TQXUserActionDef::GetPropertyPage(int32_t index) {
  return ItemOrNull(FPropertyPages, index);
}
TRef<IQXUserActionPropertyPageDef> TQXUserActionDef::FindPropertyPage(const std::string& name) {
  return FindByName(FPropertyPages, name, NameOf);
}
TRef<IQXUserActionPropertyPageDef> TQXUserActionDef::AddPropertyPage(const std::string& name) {
  TRef<IQXUserActionPropertyPageDef> page = TCoreIoC::Resolve<IQXUserActionPropertyPageDef>();
  page->SetName(UniqueName(name, [this](const std::string& n) { return static_cast<bool>(FindPropertyPage(n)); }));
  FPropertyPages.push_back(page);
  return page;
}
TRef<IQXUserPropPageWithScriptDef> TQXUserActionDef::AddSharedPageProxy(const std::string& name) {
  TRef<IQXUserPropPageWithScriptDef> page =
      TCoreIoC::Resolve<IQXUserActionPropertyPageProxyDef>().As<IQXUserPropPageWithScriptDef>();
  // The name is also the key by which `ResolveSharedPageProxies` finds the shared page. If
  // `UniqueName` has to alter it, the altered name is the one looked up.
  page->SetName(UniqueName(name, [this](const std::string& n) { return static_cast<bool>(FindPropertyPage(n)); }));
  FPropertyPages.push_back(page);
  return page;
}
void TQXUserActionDef::ResolveSharedPageProxies(const TRef<IQXUserActionPackageDef>& package) {
  // `page` is a reference into the list, so a found page takes the proxy's place and the page
  // order stays. A proxy whose name the package does not know remains in the list and can be
  // resolved by a later call.
  for (auto& page : FPropertyPages)
    if (page->IsProxy())
      if (TRef<IQXUserPropPageWithScriptDef> shared = package->FindSharedPage(page->GetName())) page = shared;
}
int32_t TQXUserActionDef::AddExistingPropertyPage(const TRef<IQXUserActionPropertyPageDef>& page) {
  FPropertyPages.push_back(page);
  return GetPropertyPageCount() - 1;
}

// --- scripts -------------------------------------------------------------------------------------

TRef<IQXUserScriptDef> TQXUserActionDef::GetScript(int32_t index) { return ItemOrNull(FScripts, index); }

TRef<IQXUserScriptDef> TQXUserActionDef::FindScript(const std::string& name, bool copy) {
  TRef<IQXUserScriptDef> script = FindByName(FScripts, name, NameOf);
  // With `copy` the caller gets a clone, otherwise the object the definition holds, so edits to it
  // change the definition. A script not found gives null either way, without a call to `Clone`.
  return script && copy ? script->Clone() : script;
}

std::string TQXUserActionDef::GetCommonScriptText() {
  std::string text;
  // Selects by script type, not by name, so further standalone scripts count as well as
  // "CommonScript". The codes are joined in list order with nothing between them; each must end
  // its own last line.
  for (const auto& s : FScripts)
    if (s->GetScriptType() == TQXScriptType::stStandalone) text += s->GetScriptCode();
  return text;
}

void TQXUserActionDef::ResetDefaultScripts() {
  // Starts from nothing: callers that want to keep code must put it back afterwards, as
  // `LoadFromXML` does. Language, base type and implementation type must already be set, as the
  // seeding reads them.
  FScripts.clear();
  const std::string language = FScriptLanguage;
  // Only the two script kinds get the standard events; other kinds end up with the common script
  // alone.
  if (FActionImplType == TQXUserActionImplType::atScript || FActionImplType == TQXUserActionImplType::atRuntimeScript) {
    TRef<IQXDefaultActionScriptProvider> defaults;
    try {
      defaults = QXDefaultActionScriptProvider();
    } catch (const Exception&) {
      // Without the default-scripts file the standard events start empty;
      // the defaults only seed new events and a package's own code replaces
      // them on reading.
    }
    const char* baseName = StandardScripts::BaseTypeName(FBaseType);
    for (const auto& standard : StandardScripts::EventsOf(FBaseType)) {
      TRef<IQXUserScriptDef> script = TCoreIoC::Resolve<IQXUserScriptDef>();
      script->SetName(standard.Name);
      // Only obtaining the provider is guarded above. An exception from fetching a single default
      // script goes on to the caller.
      if (defaults) script->SetScriptCode(defaults->GetDefaultScript(language, baseName, standard.Name));
      script->SetScriptType(standard.ScriptType);
      FScripts.push_back(script);
      StandardScripts::AddStandardParams(*script, FBaseType);
    }
  }
  // Added for every kind and placed last, after the standard events.
  TRef<IQXUserScriptDef> common = TCoreIoC::Resolve<IQXUserScriptDef>();
  common->SetName("CommonScript");
  common->SetScriptType(TQXScriptType::stStandalone);
  common->SetScriptCode(StandardScripts::CommonScriptText(language));
  FScripts.push_back(common);
}

std::string TQXUserActionDef::GetUIScriptLanguage() {
  // A script action has one language for its code and its pages. A run-time script action keeps a
  // separate one, returned even when blank. Other kinds fall back to the script language when no
  // UI language is set.
  switch (FActionImplType) {
    case TQXUserActionImplType::atScript:
      return FScriptLanguage;
    case TQXUserActionImplType::atRuntimeScript:
      return FUIScriptLanguage;
    default:
      return FUIScriptLanguage.empty() ? FScriptLanguage : FUIScriptLanguage;
  }
}

void TQXUserActionDef::SetUIScriptLanguage(const std::string& value) {
  // Mirrors the getter: for a script action this also changes the language of the action's own
  // scripts. Set the implementation type first, since it decides which member is written.
  if (FActionImplType == TQXUserActionImplType::atScript)
    FScriptLanguage = value;
  else
    FUIScriptLanguage = value;
}

void TQXUserActionDef::NewActionID() { FActionID = NewGUIDString(); }

void TQXUserActionDef::SwapProperties(const TRef<IQXUserActionPropertyDef>& a,
                                      const TRef<IQXUserActionPropertyDef>& b) {
  Swap(FProperties, a, b);
}
void TQXUserActionDef::SwapEvents(const TRef<IQXUserActionEventDef>& a, const TRef<IQXUserActionEventDef>& b) {
  Swap(FEvents, a, b);
}
void TQXUserActionDef::SwapPropertyPages(const TRef<IQXUserActionPropertyPageDef>& a,
                                         const TRef<IQXUserActionPropertyPageDef>& b) {
  Swap(FPropertyPages, a, b);
}

// --- the "action" element ---------------------------------------------------------------------

void TQXUserActionDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  // An empty `parent` makes the element the document's root, which is how `GetXML` calls this.
  TXmlNode element = AppendOrRoot(document, parent, "action");
  // Attributes written with `SetEscapedAttribute` are read back with `EscapedAttribute`, so a
  // change to one side needs the same change in `LoadFromXML`.
  SetEscapedAttribute(element, "name", FActionName);
  SetEscapedAttribute(element, "category", FCategory);
  element.SetAttribute("id", FActionID);
  element.SetAttribute("serialize-as", FSerializeAs);
  element.SetAttribute("progid", FProgID);
  element.SetAttribute("typeenabled", BoolToStr(FEnabled));
  SetEscapedAttribute(element, "searchkeywords", FSearchKeyWords);
  // Left out at 1, the value the loader assumes when the attribute is absent.
  if (FCodePage != 1) element.SetAttribute("codepage", std::to_string(FCodePage));
  if (!FPropertyPageFactory.empty()) element.SetAttribute("propertypagefactory", FPropertyPageFactory);
  if (!FAssembly.empty()) element.SetAttribute("assembly", FAssembly);
  element.SetAttribute("descriptionformat", FDescriptionFormat);
  // The enum value is the index into the name table, so the table must keep the enum's order. The
  // same holds for the base type below.
  element.SetAttribute("type", QXUserActionTypeToString[static_cast<size_t>(FActionImplType)]);
  element.SetAttribute("base", QXUserActionBaseTypeToString[static_cast<size_t>(FBaseType)]);
  element.SetAttribute("version", std::to_string(FActionVersion));
  SetEscapedAttribute(element, "author", FAuthor);
  SetEscapedAttribute(element, "copyright", FCopyright);
  element.SetAttribute("autoincver", BoolToStr(FAutoIncVer, /*useBoolStrs=*/true));
  // The native-object and .NET kinds keep one language, the pages'. Without
  // a UI language of its own the definition keeps its script language: a
  // blank language would name no engine once the file is read again.
  if (IsObjectKind(FActionImplType)) FScriptLanguage = GetUIScriptLanguage();
  // Must follow the step above, which changes the member, not just the output. An object-kind
  // action with script language A and UI language B is written with B in both attributes and holds
  // B from then on.
  element.SetAttribute("language", FScriptLanguage);
  element.SetAttribute("uilanguage", FUIScriptLanguage);
  SetEscapedAttribute(element, "quickhelpfilename", FQuickHelpFilename);
  element.SetAttribute("helptopicid", std::to_string(FHelpTopicID));

  if (!FActionDescription.empty()) AddTextElement(document, element, "description", FActionDescription);
  if (!FIconString.empty()) AddTextElement(document, element, "bitmap", FIconString, /*raw=*/true);
  PropertyList::Save(FProperties, document, AddChild(document, element, "properties"));
  TXmlNode events = AddChild(document, element, "events");
  for (const auto& e : FEvents) e->SaveToXML(document, events);
  TXmlNode pages = AddChild(document, element, "propertypages");
  for (const auto& p : FPropertyPages) p->SaveToXML(document, pages);
  // A definition without scripts writes no "scripts" element. Reading it back still yields the
  // default scripts, because the loader seeds them regardless.
  if (!FScripts.empty()) {
    TXmlNode scripts = AddChild(document, element, "scripts");
    for (const auto& s : FScripts) s->SaveToXML(document, scripts);
  }
}

std::string TQXUserActionDef::GetXML() {
  return XmlOf([this](TXmlDocument& d) { SaveToXML(d, TXmlNode()); });
}

void TQXUserActionDef::LoadFromXML(const TXmlNode& element) {
  // An empty node leaves the definition unchanged. Otherwise some missing attributes keep the
  // member's present value while others reset it to a default. Events and pages are appended to
  // those held, so load into a new definition.
  if (!element) return;
  if (auto v = EscapedAttribute(element, "name")) FActionName = *v;
  if (auto v = RawAttribute(element, "id")) FActionID = *v;
  if (auto v = RawAttribute(element, "serialize-as")) FSerializeAs = *v;
  if (auto v = RawAttribute(element, "progid")) FProgID = *v;
  if (auto v = RawAttribute(element, "assembly")) FAssembly = *v;
  FCategory = EscapedAttribute(element, "category").value_or("Custom");
  // A missing or non-numeric code page becomes 1.
  FCodePage = StrToIntDef(EscapedAttribute(element, "codepage").value_or("1"), 1);
  if (auto v = EscapedAttribute(element, "searchkeywords")) FSearchKeyWords = *v;
  FEnabled = BoolAttribute(element, "typeenabled", true);
  // The languages go straight into their members. `SetUIScriptLanguage` would choose by the
  // implementation type, which is not read until further down.
  if (auto v = RawAttribute(element, "language")) FScriptLanguage = *v;
  if (auto v = RawAttribute(element, "uilanguage")) FUIScriptLanguage = *v;
  if (auto v = RawAttribute(element, "propertypagefactory")) FPropertyPageFactory = *v;
  FAutoIncVer = BoolAttribute(element, "autoincver", false);
  FDescriptionFormat = RawAttribute(element, "descriptionformat").value_or("{Action Name}");
  // Assigned directly, as is the type below: the setters would rebuild or clear the scripts before
  // the other members are in place.
  FBaseType = QXUserActionStringToBaseType(RawAttribute(element, "base").value_or("Standard Action"));
  if (auto v = TextElement(element, "description")) FActionDescription = *v;
  if (auto v = TextElement(element, "bitmap", /*raw=*/true)) FIconString = *v;
  if (auto v = RawAttribute(element, "type")) FActionImplType = QXUserActionStringToType(*v);
  FActionVersion = IntAttribute(element, "version", 0);
  if (auto v = EscapedAttribute(element, "author")) FAuthor = *v;
  if (auto v = EscapedAttribute(element, "copyright")) FCopyright = *v;
  if (auto v = EscapedAttribute(element, "quickhelpfilename")) FQuickHelpFilename = *v;
  FHelpTopicID = IntAttribute(element, "helptopicid", 0);

  PropertyList::Load(FProperties, element);
  for (const TXmlNode& e : Select(element, "events/event")) {
    TRef<IQXUserActionEventDef> event = TCoreIoC::Resolve<IQXUserActionEventDef>();
    event->LoadFromXML(e);
    FEvents.push_back(event);
  }
  for (const TXmlNode& e : Select(element, "propertypages/propertypage")) {
    TRef<IQXUserActionPropertyPageDef> page =
        e.HasAttribute("sharedpageproxy")
            ? TCoreIoC::Resolve<IQXUserActionPropertyPageProxyDef>().As<IQXUserActionPropertyPageDef>()
            : TCoreIoC::Resolve<IQXUserActionPropertyPageDef>();
    page->LoadFromXML(e);
    FPropertyPages.push_back(page);
  }
  // Runs once language, base type and implementation type are known. Events for which the element
  // has no script keep their default code.
  ResetDefaultScripts();
  for (const TXmlNode& e : Select(element, "scripts/script")) {
    TRef<IQXUserScriptDef> script = TCoreIoC::Resolve<IQXUserScriptDef>();
    script->LoadFromXML(e);
    TRef<IQXUserScriptDef> existing;
    // Names must match exactly, case included. Scripts appended by this loop are searched too, so
    // of two with the same new name the later one supplies the code.
    for (const auto& s : FScripts)
      if (s->GetName() == script->GetName()) {
        existing = s;
        break;
      }
    if (existing) {
      // Only the code is taken over; the seeded script keeps its type and parameters.
      existing->SetScriptCode(script->GetScriptCode());
    } else {
      FScripts.push_back(script);
      // A script outside the seeded set keeps the type it was read with and gets its standard
      // parameters from the base type.
      StandardScripts::AddStandardParams(*script, FBaseType);
    }
  }
}

void TQXUserActionDef::Validate(TStringList& messages) {
  // Checks go on after a finding, so one call can report several problems.
  if (HasOnlySpacesTabsAndLineBreaks(FActionName)) messages.Add("Action name is blank");
  if (FActionID.empty()) messages.Add("Action ID is blank");
  PropertyList::Validate(FProperties, "Duplicate property name: ", messages);
  for (size_t i = 0; i < FEvents.size(); ++i) {
    ReportDuplicates(FEvents, i, NameOf, "Duplicate event name: ", messages);
    FEvents[i]->Validate(messages);
  }
  if (FActionImplType == TQXUserActionImplType::atDotNet && !FPropertyPageFactory.empty() && !FPropertyPages.empty())
    messages.Add("Property pages cannot be loaded from both a Property Page Factory Class and also from Dorvex.");
  // The description format: every "{name}" must name a property (or the
  // action name); "{?" starts no reference.
  const std::string& format = FDescriptionFormat;
  // Example: in "Copy {?x} {File}" the brace at 5 is followed by "?", so the scan goes on at 6.
  // The next brace is at 10 and closes at 15, which gives the name "File", and the scan resumes at
  // 16.
  for (size_t pos = 0; pos < format.size();) {
    size_t open = format.find('{', pos);
    if (open == std::string::npos) break;
    // The length test covers a brace that is the last character; it then counts as unterminated,
    // with an empty rest in the message.
    if (open + 1 < format.size() && format[open + 1] == '?') {
      pos = open + 1;
      continue;
    }
    size_t close = format.find('}', open + 1);
    if (close == std::string::npos) {
      messages.Add("Unterminated property name in Format string : " + format.substr(open + 1));
      // With no closing brace after this point, later references could not be complete either.
      break;
    }
    const std::string name = format.substr(open + 1, close - open - 1);
    pos = close + 1;
    // "Action Name" is accepted without a property because `GetFormattedDescription` fills it in
    // from the action itself.
    if (!SameTextAZ(name, "Action Name") && !FindProperty(name))
      messages.Add("Property not found from format string : " + name);
  }
  // Pages are checked against the UI language, the action's scripts against the script language.
  // For a script action the two are the same.
  const std::string uiLanguage = GetUIScriptLanguage();
  for (size_t i = 0; i < FPropertyPages.size(); ++i) {
    ReportDuplicates(FPropertyPages, i, NameOf, "Duplicate property page name: ", messages);
    FPropertyPages[i]->Validate(messages, uiLanguage);
  }
  for (const auto& s : FScripts) s->Validate(messages, FScriptLanguage);
}

}  // namespace Kestro::Core
