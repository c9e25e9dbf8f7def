/*
 * Turns property pages into "propertypage" elements and back, and checks them. The constructors
 * create the three page scripts with their names, types and parameters; loading fills in only the
 * code of those scripts, matched by name. The control layout is kept as XML text, which a save
 * parses and copies under the page's element. Pages with their own language build on the base
 * methods: they add an attribute while the element is written, read it back after the base load,
 * and put their language in place of the caller's when checking. The proxy form stores just a name
 * and a mark.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Pages.h"

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

using namespace PackageFormat;
using Kestro::Platform::TXmlNodeType;

namespace {

std::string ControlEventName(const TRef<IQXUserActionControlEventDef>& e) { return e->GetName(); }

// The first element child of `parent` named `name`, or null.
TXmlNode FirstChildElement(const TXmlNode& parent, std::string_view name) {
  // Only direct children count, so an element of that name nested deeper is not found. The type
  // test passes over text and comments between the elements.
  for (TXmlNode c = parent.FirstChild(); c; c = c.NextSibling())
    if (c.NodeType() == TXmlNodeType::Element && c.NodeName() == name) return c;
  return TXmlNode();
}

}  // namespace

// Derived constructors run after this one and may replace or extend these scripts.
TQXUserActionPropertyPageDef::TQXUserActionPropertyPageDef() { MakePageScripts({"Action", "Page", "Properties"}); }

// Each call assigns three new script objects, so a script fetched from the page earlier no longer
// belongs to it. Parameters are added in the order given. `LoadFromXML` looks for code under the
// names set here, so changing one loses the code stored under the old name.
void TQXUserActionPropertyPageDef::MakePageScripts(std::initializer_list<const char*> params) {
  auto make = [&](const char* name, TQXScriptType type) {
    TRef<IQXUserScriptDef> script = TCoreIoC::Resolve<IQXUserScriptDef>();
    script->SetName(name);
    script->SetScriptType(type);
    for (const char* p : params) script->GetParams()->AddParam(p, TQXEventParamType::ptIn);
    return script;
  };
  FReadDataScript = make("ReadData", TQXScriptType::stProcedure);
  FWriteDataScript = make("WriteData", TQXScriptType::stProcedure);
  FValidateScript = make("Validate", TQXScriptType::stFunction);
}

void TQXUserActionPropertyPageDef::AddPageScriptParam(const char* name) {
  // The braces copy the references, not the scripts, so the parameter reaches the page's own
  // objects.
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript})
    s->GetParams()->AddParam(name, TQXEventParamType::ptIn);
}

// A page of one action has no extra attributes; the scripts' language comes from the action.
void TQXUserActionPropertyPageDef::WritePageAttributes(TXmlNode&) {}

// With a null `parent` the page becomes the root of `document`, which must then have no root yet.
void TQXUserActionPropertyPageDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = document.CreateElement("propertypage");
  SetEscapedAttribute(element, "name", FName);
  WritePageAttributes(element);
  // The layout is parsed in a document of its own and imported, since a node belongs to the
  // document that made it. This happens before the page's element is attached, so text that does
  // not parse raises without leaving half a page in the target.
  TXmlDocument controls = NewXMLDocument();
  if (!controls.LoadXML(FControlsXMLSource) || !controls.DocumentElement())
    throw Exception("The controls of property page " + FName +
                    " are not well-formed XML: " + controls.ParseError().Reason);
  element.AppendChild(document.ImportNode(controls.DocumentElement(), /*deep=*/true));
  if (parent) {
    TXmlNode p = parent;
    p.AppendChild(element);
  } else {
    document.AppendChild(element);
  }
  // A page without events gets no "controlevents" element at all, while "scripts" is written every
  // time.
  if (GetControlEventCount() > 0) {
    TXmlNode events = AddChild(document, element, "controlevents");
    for (const auto& e : *FControlEvents) e->SaveToXML(document, events);
  }
  TXmlNode scripts = AddChild(document, element, "scripts");
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) s->SaveToXML(document, scripts);
}

TXmlDocument TQXUserActionPropertyPageDef::GetXMLDocument() {
  TXmlDocument document = GetEmptyXMLDoc();
  SaveToXML(document, TXmlNode());
  return document;
}

std::string TQXUserActionPropertyPageDef::GetXML() { return GetXMLDocument().Xml(); }

// A missing name leaves the present one in place, but script code is replaced on every load.
void TQXUserActionPropertyPageDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto name = EscapedAttribute(element, "name")) FName = *name;
  // Without a "controls" element the page keeps the controls it has.
  if (TXmlNode controls = FirstChildElement(element, "controls")) FControlsXMLSource = controls.Xml();
  std::vector<TXmlNode> events = Select(element, "controlevents/controlevent");
  // The event list is replaced only when the element brings at least one event.
  if (!events.empty()) {
    if (!FControlEvents) FControlEvents.emplace();
    FControlEvents->clear();
    for (const TXmlNode& e : events) {
      TRef<IQXUserActionControlEventDef> event = TCoreIoC::Resolve<IQXUserActionControlEventDef>();
      event->LoadFromXML(e);
      FControlEvents->push_back(event);
    }
  }
  std::vector<TXmlNode> scripts = Select(element, "scripts/script");
  for (const auto& script : {FReadDataScript, FWriteDataScript, FValidateScript}) {
    // Starting from empty text clears a script that has no matching element. When two elements
    // have the same name, the first one counts.
    std::string code;
    for (const TXmlNode& s : scripts)
      if (s.GetAttribute("name") == script->GetName()) {
        code = TextElement(s, "scriptcode").value_or(std::string());
        break;
      }
    script->SetScriptCode(code);
  }
}

// All three scripts and the control events are checked against the one language passed in.
void TQXUserActionPropertyPageDef::Validate(TStringList& messages, const std::string& language) {
  if (HasOnlySpacesTabsAndLineBreaks(FName)) messages.Add("Property Page name is blank");
  for (const auto& s : {FReadDataScript, FWriteDataScript, FValidateScript}) s->Validate(messages, language);
  if (FControlEvents)
    for (const auto& e : *FControlEvents) e->Validate(messages, language);
}

TRef<IQXUserActionControlEventDef> TQXUserActionPropertyPageDef::AddControlEvent(const std::string& controlName,
                                                                                 const std::string& name,
                                                                                 const std::string& parameters) {
  TRef<IQXUserActionControlEventDef> event = TCoreIoC::Resolve<IQXUserActionControlEventDef>();
  event->SetName(name);
  event->SetControlName(controlName);
  // The names arrive as one comma-separated text: "Sender,Key" becomes two entries.
  event->GetParameters().SetCommaText(parameters);
  if (!FControlEvents) FControlEvents.emplace();
  FControlEvents->push_back(event);
  return event;
}

int32_t TQXUserActionPropertyPageDef::GetControlEventCount() {
  return FControlEvents ? static_cast<int32_t>(FControlEvents->size()) : 0;
}

void TQXUserActionPropertyPageDef::RemoveControlEvent(const TRef<IQXUserActionControlEventDef>& event) {
  if (FControlEvents) RemoveRef(*FControlEvents, event);
}

// An index out of range raises here, whereas `GetControlEvent` answers null for it. While no event
// list has been created, the call does nothing.
void TQXUserActionPropertyPageDef::DeleteControlEvent(int32_t index) {
  if (!FControlEvents) return;
  if (!InRange(*FControlEvents, index)) RaiseListRange();
  FControlEvents->erase(FControlEvents->begin() + index);
}

TRef<IQXUserActionControlEventDef> TQXUserActionPropertyPageDef::GetControlEvent(int32_t index) {
  return FControlEvents ? ItemOrNull(*FControlEvents, index) : nullptr;
}

TRef<IQXUserActionControlEventDef> TQXUserActionPropertyPageDef::FindControlEvent(const std::string& name) {
  return FControlEvents ? FindByName(*FControlEvents, name, ControlEventName) : nullptr;
}

// Each entry has the form "old=new", and control names are compared exactly. Only the events are
// updated; the layout text stays as it is, so a changed layout has to be set through
// `SetControlsXML`.
void TQXUserActionPropertyPageDef::RenameControls(const TStringList& renames) {
  if (!FControlEvents || renames.Count() == 0) return;
  for (int i = 0; i < renames.Count(); ++i) {
    const std::string from = renames.Names(i), to = renames.ValueFromIndex(i);
    for (const auto& e : *FControlEvents)
      if (e->GetControlName() == from) e->SetControlName(to);
  }
}

// Expects a document whose root is the page itself, as `GetXMLDocument` builds it; an empty
// document gives a null node.
TXmlNode TQXUserActionPropertyPageDef::GetControlsElement(const TXmlDocument& document) {
  TXmlNode root = document.DocumentElement();
  return root ? FirstChildElement(root, "controls") : TXmlNode();
}

// --- pages with their own language ---------------------------------------------------------

TQXUserActionPropertyPageWithScriptDef::TQXUserActionPropertyPageWithScriptDef() {
  // Replaces the scripts the base constructor has just made, because these pages do not start with
  // an "Action" parameter.
  MakePageScripts({"Page", "Properties"});
}

void TQXUserActionPropertyPageWithScriptDef::WritePageAttributes(TXmlNode& element) {
  element.SetAttribute("language", FScriptLanguage);
}

void TQXUserActionPropertyPageWithScriptDef::LoadFromXML(const TXmlNode& element) {
  TQXUserActionPropertyPageDef::LoadFromXML(element);
  if (!element) return;
  // Without the attribute the page keeps its language, which is "JavaScript" for a new page.
  if (auto language = RawAttribute(element, "language")) FScriptLanguage = *language;
}

void TQXUserActionPropertyPageWithScriptDef::Validate(TStringList& messages, const std::string&) {
  TQXUserActionPropertyPageDef::Validate(messages, FScriptLanguage);
}

// "Action" is added to the scripts that already have "Page" and "Properties", so it comes last
// here but first on a page of one action.
TQXUserSharedPropertyPage::TQXUserSharedPropertyPage() { AddPageScriptParam("Action"); }

// --- references to shared pages -------------------------------------------------------------

void TQXUserActionPropertyPageProxyDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AppendOrRoot(document, parent, "propertypage");
  SetEscapedAttribute(element, "name", FName);
  // The mark tells this element from a full page of the same element name; layout, events and
  // scripts stay with the shared page.
  element.SetAttribute("sharedpageproxy", "True");
}

std::string TQXUserActionPropertyPageProxyDef::GetXML() {
  return XmlOf([this](TXmlDocument& d) { SaveToXML(d, TXmlNode()); });
}

void TQXUserActionPropertyPageProxyDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto name = EscapedAttribute(element, "name")) FName = *name;
}

}  // namespace Kestro::Core
