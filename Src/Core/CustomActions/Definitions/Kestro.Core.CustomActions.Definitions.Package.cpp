/*
 * Builds a package of action types, property-set types, shared pages, options and common scripts
 * from XML, and writes it back. The loading routes, from a plain file, an enciphered file or a
 * stream, differ in how they get at the document and what they check first, then meet in
 * LoadFromXML, which reads into copies and commits them at the end. Saving goes through SaveToXML,
 * which builds the whole document before anything is written. FFileName ties the routes together:
 * a successful load or file save sets it, and its extension decides whether the package counts as
 * encrypted. RegisterTypes has to run before a package is constructed.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Package.h"

#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Actions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Options.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Pages.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Scripts.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

using namespace PackageFormat;
using Kestro::Platform::TXmlNodeType;

namespace {

// These four pick the text that FindByName compares, so one search routine serves both lists, by
// name and by ID.
std::string ActionName(const TRef<IQXUserActionDef>& a) { return a->GetActionName(); }
std::string ActionID(const TRef<IQXUserActionDef>& a) { return a->GetActionID(); }
std::string TypeName(const TRef<IQXUserPropertySetDef>& p) { return p->GetTypeName(); }
std::string TypeID(const TRef<IQXUserPropertySetDef>& p) { return p->GetID(); }

// Runs `read`; an error raised inside becomes EQXActionPackageError naming
// the element: `what` and its 1-based position among its kind, with its
// name when it has one.
template <class F>
void ReadElement(const TXmlNode& element, const char* what, size_t position, const char* nameAttribute, F read) {
  // The element is named only after a failure. For the second action, called Foo, the text
  // becomes: element "action" 2 (Foo): followed by the original reason. What `read` did before it
  // raised is not undone, so callers must change only copies inside it.
  try {
    read();
  } catch (const std::exception& e) {
    std::string where = std::string("element \"") + what + "\" " + std::to_string(position);
    // The options element passes null here because it has no name to show, so only its kind and
    // position are reported.
    if (nameAttribute)
      if (auto name = element.FindAttribute(nameAttribute)) where += " (" + *name + ")";
    throw EQXActionPackageError(where + ": " + ExceptionMessage(e));
  }
}

// The parser's reason with its place.
std::string ParseErrorText(const std::string& fileName, const Platform::TXmlParseError& error) {
  std::string text = fileName.empty() ? std::string() : fileName + ": ";
  if (error.Line > 0)
    text += "line " + std::to_string(error.Line) + ", position " + std::to_string(error.LinePos) + ": ";
  return text + error.Reason;
}

// Whether an element below `node` holds both non-blank text and elements.
bool HasMixedContent(const TXmlNode& node) {
  // Both flags are kept per level, so text in one element and a child in another do not count as
  // mixed. Only when one node has both directly below it, at whatever depth, is the answer true.
  bool text = false, elements = false;
  for (TXmlNode c = node.FirstChild(); c; c = c.NextSibling()) {
    if (c.NodeType() == TXmlNodeType::Element) {
      elements = true;
      if (HasMixedContent(c)) return true;
    } else if (c.NodeType() == TXmlNodeType::Text && !HasOnlySpacesTabsAndLineBreaks(c.NodeValue())) {
      // Blank text is ignored because indentation between elements is itself text; counting it
      // would make nearly every indented element look mixed. CDATA is another node type and does
      // not count either.
      text = true;
    }
  }
  return text && elements;
}

// The "controls" elements of the package's pages whose content is mixed.
std::vector<TXmlNode> MixedContentControls(const TXmlNode& root) {
  // The three paths cover the shared pages, the pages of actions and the option pages. A new place
  // for pages in the format needs its path here too, or mixed text in its controls is lost when
  // the package is saved.
  std::vector<TXmlNode> found;
  for (const char* path : {"propertypages/propertypage", "action/propertypages/propertypage",
                           "options/optionpages/propertypage"})
    for (const TXmlNode& page : Select(root, path))
      for (const TXmlNode& controls : Select(page, "controls"))
        if (HasMixedContent(controls)) found.push_back(controls);
  return found;
}

}  // namespace

// The options object comes from the container and is kept from then on; loading fills this same
// object and does not replace it.
TQXUserActionPackageDef::TQXUserActionPackageDef() : FOptions(TCoreIoC::Resolve<IQXUserOptionsDef>()) {}

// --- actions --------------------------------------------------------------------------------

TRef<IQXUserActionDef> TQXUserActionPackageDef::GetAction(int32_t index) {
  // An index outside the list raises here, before the cast to size_t, which would turn -1 into a
  // huge position.
  if (!InRange(FActions, index)) RaiseListRange();
  return FActions[static_cast<size_t>(index)];
}
TRef<IQXUserActionDef> TQXUserActionPackageDef::FindAction(const std::string& name) {
  return FindByName(FActions, name, ActionName);
}
TRef<IQXUserActionDef> TQXUserActionPackageDef::FindActionByID(const std::string& id) {
  return FindByName(FActions, id, ActionID);
}
TRef<IQXUserActionDef> TQXUserActionPackageDef::AddAction(const std::string& name) {
  // Made directly and not through the container, because the constructor takes the package's file
  // name.
  TRef<IQXUserActionDef> action = MakeObject<TQXUserActionDef>(FFileName);
  // The lambda tells UniqueName whether a candidate is already taken. The new action joins the
  // list only further down, so it cannot clash with itself.
  action->SetActionName(UniqueName(name, [this](const std::string& n) { return static_cast<bool>(FindAction(n)); }));
  action->SetActionID(NewGUIDString());
  action->SetAuthor(FAuthor);
  action->SetCopyright(FCopyright);
  FActions.push_back(action);
  return action;
}
void TQXUserActionPackageDef::RemoveAction(const TRef<IQXUserActionDef>& action) {
  // An action that is not in the list gives a negative index, so DeleteAction raises the list
  // range error and nothing is removed.
  DeleteAction(IndexOfRef(FActions, action));
}
void TQXUserActionPackageDef::DeleteAction(int32_t index) {
  if (!InRange(FActions, index)) RaiseListRange();
  FActions.erase(FActions.begin() + index);
}
void TQXUserActionPackageDef::SwapActions(const TRef<IQXUserActionDef>& a, const TRef<IQXUserActionDef>& b) {
  Swap(FActions, a, b);
}

// --- property-set types ----------------------------------------------------------------------

TRef<IQXUserPropertySetDef> TQXUserActionPackageDef::GetPropertySet(int32_t index) {
  if (!InRange(FPropertySets, index)) RaiseListRange();
  return FPropertySets[static_cast<size_t>(index)];
}
TRef<IQXUserPropertySetDef> TQXUserActionPackageDef::FindPropertySet(const std::string& typeName) {
  return FindByName(FPropertySets, typeName, TypeName);
}
TRef<IQXUserPropertySetDef> TQXUserActionPackageDef::FindPropertySetByID(const std::string& id) {
  return FindByName(FPropertySets, id, TypeID);
}
TRef<IQXUserPropertySetDef> TQXUserActionPackageDef::AddPropertySet(const std::string& typeName) {
  TRef<IQXUserPropertySetDef> set = MakeObject<TQXUserPropertySetDef>(FFileName);
  // The name is settled before the set joins the list, so the lookup sees only the other types.
  set->SetTypeName(
      UniqueName(typeName, [this](const std::string& n) { return static_cast<bool>(FindPropertySet(n)); }));
  FPropertySets.push_back(set);
  return set;
}
void TQXUserActionPackageDef::RemovePropertySet(const TRef<IQXUserPropertySetDef>& propertySet) {
  RemoveRef(FPropertySets, propertySet);
}
void TQXUserActionPackageDef::DeletePropertySet(int32_t index) {
  if (!InRange(FPropertySets, index)) RaiseListRange();
  FPropertySets.erase(FPropertySets.begin() + index);
}

// --- shared pages -------------------------------------------------------------------------------

void TQXUserActionPackageDef::RemoveSharedPage(const TRef<IQXUserPropPageWithScriptDef>& page) {
  int32_t i = IndexOfRef(FPropertyPages, page);
  // A page that is not in the list is an error, and the check must come before the erase, since
  // begin() - 1 is no valid position.
  if (i < 0) throw Exception("Unable to delete shared property page");
  FPropertyPages.erase(FPropertyPages.begin() + i);
}
void TQXUserActionPackageDef::DeleteSharedPage(int32_t index) { DeleteIfInRange(FPropertyPages, index); }
TRef<IQXUserPropPageWithScriptDef> TQXUserActionPackageDef::GetSharedPage(int32_t index) {
  return ItemOrNull(FPropertyPages, index);
}
TRef<IQXUserPropPageWithScriptDef> TQXUserActionPackageDef::FindSharedPage(const std::string& name) {
  return FindByName(FPropertyPages, name, NameOf);
}
TRef<IQXUserPropPageWithScriptDef> TQXUserActionPackageDef::AddSharedPage(const std::string& name) {
  TRef<IQXUserPropPageWithScriptDef> page = TCoreIoC::Resolve<IQXUserPropPageWithScriptDef>();
  page->SetName(UniqueName(name, [this](const std::string& n) { return static_cast<bool>(FindSharedPage(n)); }));
  FPropertyPages.push_back(page);
  return page;
}
// Takes the page as it is, with its name unchecked; a name that is used twice shows up only in
// Validate. The result is the index of the page just added, the last in the list.
int32_t TQXUserActionPackageDef::AddExistingSharedPage(const TRef<IQXUserPropPageWithScriptDef>& page) {
  FPropertyPages.push_back(page);
  return GetSharedPageCount() - 1;
}

// --- common scripts and validation ----------------------------------------------------------------

std::string TQXUserActionPackageDef::GetCommonScript(const std::string& language) {
  // Languages are keyed in lower case, so "VBScript" and "vbscript" are one entry. An empty result
  // means that the language has no common script.
  auto it = FCommonScripts.find(LowerCaseAZ(language));
  return it == FCommonScripts.end() ? std::string() : it->second;
}

void TQXUserActionPackageDef::SetCommonScript(const std::string& language, const std::string& script) {
  // An empty script removes the entry, so that "no script" has a single form in the map and
  // SaveToXML writes no CommonScript element once the last one is gone.
  if (script.empty())
    FCommonScripts.erase(LowerCaseAZ(language));
  else
    FCommonScripts[LowerCaseAZ(language)] = script;
}

// Only adds messages and never clears the list, so a caller can gather the results of several
// objects in one list. Nothing in the package is changed.
void TQXUserActionPackageDef::Validate(TStringList& messages) {
  if (FName.empty()) messages.Add("Package name is blank");
  FOptions->Validate(messages);
  for (size_t i = 0; i < FPropertyPages.size(); ++i) {
    ReportDuplicates(FPropertyPages, i, NameOf, "Duplicate shared property page name: ", messages);
    FPropertyPages[i]->ValidatePage(messages);
  }
  // Both sets hold lower-case text, so names or IDs that differ only in case count as repeats. The
  // first holder passes and each later one is reported: with "Run", "run" and "Stop", only the
  // second action gets the message.
  std::set<std::string> serializeNames, ids;
  for (const auto& action : FActions) {
    const std::string name = action->GetActionName(), serializeAs = action->GetSerializeAs();
    if (serializeAs.empty())
      messages.Add(name + ": Serialize A cannot be empty");
    else if (!serializeNames.insert(LowerCaseAZ(serializeAs)).second)
      messages.Add(name + ": Serialize as is not unique : " + serializeAs);
    // Action types are found by ID, so two with one ID would shadow each
    // other.
    const std::string id = action->GetActionID();
    // A blank ID is left out of the comparison, so two actions without an ID are not reported as
    // sharing one.
    if (!id.empty() && !ids.insert(LowerCaseAZ(id)).second) messages.Add(name + ": Action ID is not unique : " + id);
    // Collected apart from the shared list, so that each line can be given the action's name in
    // front; without it the reader could not tell which action a message concerns.
    TStringList own;
    action->Validate(own);
    for (const auto& line : own) messages.Add(name + ": " + line);
  }
}

// Runs the full validation and drops the texts; call Validate directly when the messages are
// needed too, to avoid doing the work twice.
bool TQXUserActionPackageDef::IsValid() {
  TStringList messages;
  Validate(messages);
  return messages.Count() == 0;
}

bool TQXUserActionPackageDef::GetIsEncrypted() {
  // Judged by the name alone, without opening the file. "A.PKGX" gives true and "a.xml" gives
  // false, while a package with no file name counts as encrypted.
  return FFileName.empty() || LowerCaseAZ(std::filesystem::path(FFileName).extension().string()) == ".pkgx";
}

// --- writing ---------------------------------------------------------------------------------------

bool TQXUserActionPackageDef::SaveToXML(TXmlDocument& document, bool newIDs) {
  // The XML declaration must come before everything else in a document, so it is appended ahead of
  // the root.
  document.AppendChild(document.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
  TXmlNode root = document.CreateElement("qxactionpackage");
  SetEscapedAttribute(root, "name", FName);
  SetEscapedAttribute(root, "author", FAuthor);
  SetEscapedAttribute(root, "copyright", FCopyright);
  // Writes the format version this code supports, not one taken from a loaded package. LoadFromXML
  // compares this number when it checks the version.
  root.SetAttribute("qxversion", std::to_string(FPackageVersion));
  if (!FDescription.empty()) AddTextElement(document, root, "description", FDescription);
  if (!FCommonScripts.empty()) {
    TXmlNode common = AddChild(document, root, "CommonScript");
    for (const auto& [language, script] : FCommonScripts) {
      if (script.empty()) continue;
      TXmlNode element = AddChild(document, common, "Script");
      element.SetAttribute("Language", language);
      // The loader accepts a script only when the first child of its element is a CDATA section,
      // and unescapes what it finds there, so both the section and the escaping belong to the
      // format.
      element.AppendChild(document.CreateCDATASection(Escaped(script)));
    }
  }
  if (!FAssociatedBPL.empty()) AddTextElement(document, root, "AssociatedBPL", FAssociatedBPL);
  document.AppendChild(root);
  TXmlNode pages = AddChild(document, root, "propertypages");
  for (const auto& page : FPropertyPages) page->SaveToXML(document, pages);
  for (const auto& action : FActions) {
    // Saving changes the live actions, not just the document: an action with automatic versions
    // goes from 4 to 5 on each save, by file or by stream. The version and any new ID must be set
    // before the action writes itself, or the file and the object would disagree.
    if (action->GetAutoIncVer()) action->SetActionVersion(action->GetActionVersion() + 1);
    if (newIDs) action->NewActionID();
    action->SaveToXML(document, root);
  }
  for (const auto& set : FPropertySets) set->SaveToXML(document, root);
  FOptions->SaveToXML(document, root);
  // The indentation drops text beside child elements; a page's controls
  // with such mixed content stand out of it (as they are), so that no text
  // of theirs is lost.
  std::vector<std::pair<TXmlNode, TXmlNode>> keptAsTheyAre;
  // The list is complete before the first replacement, so the tree is not altered while it is
  // being searched.
  for (TXmlNode controls : MixedContentControls(root)) {
    // The shallow copy has no children, so the formatter finds no text in it to drop, yet it marks
    // the exact place where the original goes back.
    TXmlNode stand = controls.CloneNode(/*deep=*/false);
    controls.ParentNode().ReplaceChild(stand, controls);
    keptAsTheyAre.emplace_back(stand, controls);
  }
  int indent = 0;
  PrettyFormatXML(root, 2, indent);
  for (auto& [stand, controls] : keptAsTheyAre) stand.ParentNode().ReplaceChild(controls, stand);
  return true;
}

// FFileName changes only after Save has returned, so an error raised while writing leaves the
// package tied to its former file.
bool TQXUserActionPackageDef::SaveToFile(const std::string& fileName, bool newIDs) {
  TXmlDocument document = NewXMLDocument();
  if (!SaveToXML(document, newIDs)) return false;
  document.Save(fileName);
  FFileName = fileName;
  return true;
}

// IDs are kept as they are on this route, but automatic action versions still go up, as with a
// file. FFileName is left alone.
bool TQXUserActionPackageDef::SaveToStream(TStream& stream, const std::string& password) {
  TXmlDocument document = NewXMLDocument();
  if (!SaveToXML(document, false)) return false;
  // Only a salted hash of the password is written; it lives in the written
  // bytes alone, never in the package object.
  TXmlNode root = document.DocumentElement();
  if (!password.empty()) root.SetAttribute(PackagePassword::HashAttribute, PackagePassword::Hash(password));
  XMLSaveToStream(document, stream);
  if (!password.empty()) root.RemoveAttribute(PackagePassword::HashAttribute);
  return true;
}

// --- reading ----------------------------------------------------------------------------------------

bool TQXUserActionPackageDef::LoadFromXML(const TXmlDocument& document, std::string& errorMessage, bool includeDisabled,
                                          bool checkVersion) {
  // Failures come out in two ways: a problem with the root, name or version returns false with
  // errorMessage set, while an element that cannot be read raises EQXActionPackageError. Callers
  // must handle both.
  TXmlNode root = document.DocumentElement();
  if (!root) {
    errorMessage = "The package holds no root element";
    return false;
  }
  // Only an absent attribute is refused. An empty name is loaded, and Validate reports it later.
  std::optional<std::string> name = EscapedAttribute(root, "name");
  if (!name) {
    errorMessage = "Missing action package name attribute";
    return false;
  }
  std::optional<std::string> versionText = RawAttribute(root, "qxversion");
  // No version attribute counts as 3, and text that is not a number counts as 0. Only a version
  // above FPackageVersion is refused, so older packages are still read.
  const int32_t version = versionText ? StrToIntDef(*versionText, 0) : 3;
  if (checkVersion && version > FPackageVersion) {
    errorMessage = "Invalid Action Package Version: " + std::to_string(version);
    return false;
  }

  // Read into copies; the package changes only when everything was read.
  auto commonScripts = FCommonScripts;
  // Follows the same rules as SetCommonScript, but on the copy: keys in lower case, and an empty
  // script removes the entry.
  auto setCommon = [&](const std::string& language, const std::string& script) {
    if (script.empty())
      commonScripts.erase(LowerCaseAZ(language));
    else
      commonScripts[LowerCaseAZ(language)] = script;
  };
  std::string description = TextElement(root, "description").value_or(FDescription);
  if (auto v = TextElement(root, "CommonVBScript")) setCommon("VBScript", *v);
  if (auto v = TextElement(root, "CommonJScript")) setCommon("JavaScript", *v);
  // Read after the two single-language elements, so where both give a script for one language, the
  // one in CommonScript wins. Only the first CommonScript element is used.
  std::vector<TXmlNode> common = Select(root, "CommonScript");
  if (!common.empty())
    for (TXmlNode e = common.front().FirstChild(); e && e.NodeType() == TXmlNodeType::Element; e = e.NextSibling()) {
      TXmlNode first = e.FirstChild();
      auto language = e.FindAttribute("Language");
      if (language && first && first.NodeType() == TXmlNodeType::CDataSection)
        setCommon(*language, Unescaped(first.NodeValue()));
    }
  std::string associated = TextElement(root, "AssociatedBPL").value_or(FAssociatedBPL);
  std::string author = EscapedAttribute(root, "author").value_or(FAuthor);
  std::string copyright = EscapedAttribute(root, "copyright").value_or(FCopyright);

  // The copy holds references to the pages already present, and those read are added behind them.
  // Loading into a package that has content therefore extends it; the same goes for actions and
  // property sets.
  auto pages = FPropertyPages;
  size_t n = 0;
  for (const TXmlNode& e : Select(root, "propertypages/propertypage"))
    ReadElement(e, "propertypage", ++n, "name", [&] {
      auto page = TCoreIoC::Resolve<IQXUserSharedPropertyPage>().As<IQXUserPropPageWithScriptDef>();
      page->LoadFromXML(e);
      pages.push_back(page);
    });
  // Action types whose ID repeats are read as they are: registering the
  // package keeps the types before the first repeated ID and refuses the
  // rest with a warning, so a project that uses an earlier type keeps it.
  auto actions = FActions;
  n = 0;
  for (const TXmlNode& e : Select(root, "action"))
    ReadElement(e, "action", ++n, "name", [&] {
      TRef<IQXUserActionDef> action = MakeObject<TQXUserActionDef>(FFileName);
      action->LoadFromXML(e);
      // Leaves only this read, not the whole load. The position was already counted, so an error
      // in a later action still gives its true place in the document.
      if (!includeDisabled && !action->GetEnabled()) return;
      actions.push_back(action);
    });
  // Property-set types are found by ID: a package that gives one ID to two
  // of them is refused.
  std::set<std::string> ids;
  // Blank IDs are let through, as several types may have none. Raised inside ReadElement, the
  // error also names the element that repeats the ID.
  auto claim = [&ids](const std::string& id, const char* what) {
    if (!id.empty() && !ids.insert(LowerCaseAZ(id)).second) throw Exception(std::string(what) + id);
  };
  // The IDs already in the package are claimed first, so a document cannot bring in a second type
  // with one of them: "ab" is refused when "AB" is present.
  for (const auto& set : FPropertySets) ids.insert(LowerCaseAZ(set->GetID()));
  auto sets = FPropertySets;
  n = 0;
  for (const TXmlNode& e : Select(root, "propertyset"))
    ReadElement(e, "propertyset", ++n, "typename", [&] {
      TRef<IQXUserPropertySetDef> set = MakeObject<TQXUserPropertySetDef>(FFileName);
      set->LoadFromXML(e);
      claim(set->GetID(), "Duplicate property set ID : ");
      sets.push_back(set);
    });
  std::vector<TXmlNode> options = Select(root, "options");
  // The options read all or nothing themselves, and last: nothing can fail
  // after them.
  if (!options.empty())
    ReadElement(options.front(), "options", 1, nullptr, [&] { FOptions->LoadFromXML(options.front()); });

  // From here on there are only assignments and moves of values already read, so the package never
  // shows a mix of old and new content after an element failed.
  FName = *name;
  FDescription = std::move(description);
  FCommonScripts = std::move(commonScripts);
  FAssociatedBPL = std::move(associated);
  FAuthor = std::move(author);
  FCopyright = std::move(copyright);
  FPropertyPages = std::move(pages);
  FActions = std::move(actions);
  FPropertySets = std::move(sets);
  FLastLoaded = Now();
  return true;
}

// Adds the file name to errors about elements, which know only their place in the document.
// Without a file name the error goes on unchanged. Disabled actions are left out and the version
// is checked.
bool TQXUserActionPackageDef::LoadParsed(const std::string& fileName, TXmlDocument& document,
                                         std::string& errorMessage) {
  try {
    return LoadFromXML(document, errorMessage, /*includeDisabled=*/false, /*checkVersion=*/true);
  } catch (const EQXActionPackageError& e) {
    if (fileName.empty()) throw;
    throw EQXActionPackageError(fileName + ": " + e.Message());
  }
}

bool TQXUserActionPackageDef::LoadFromXMLFile(const std::string& fileName, std::string& errorMessage,
                                              bool includeDisabled, bool checkVersion) {
  errorMessage.clear();
  std::error_code ec;
  // A file that does not exist is no error: the result is true with an empty message, and neither
  // the content nor FFileName changes. The error_code overload keeps a failed check from raising,
  // and such a failure counts as not existing.
  if (!std::filesystem::exists(fileName, ec)) return true;
  TXmlDocument document = NewXMLDocument();
  if (!document.Load(fileName)) {
    errorMessage = ParseErrorText(fileName, document.ParseError());
    return false;
  }
  bool ok;
  try {
    ok = LoadFromXML(document, errorMessage, includeDisabled, checkVersion);
  } catch (const EQXActionPackageError& e) {
    throw EQXActionPackageError(fileName + ": " + e.Message());
  }
  if (ok) FFileName = fileName;
  return ok;
}

bool TQXUserActionPackageDef::LoadFromEncipheredStream(const std::string& fileName, TStream& stream,
                                                       std::string& errorMessage) {
  errorMessage.clear();
  // A package is small: its limit stays far below that of an XML document.
  constexpr int64_t cMaxPackageBytes = int64_t{256} * 1024 * 1024;
  // Counts what is left from the current position, since reading starts there and not at the start
  // of the stream. The limit is 268435456 bytes, and exactly that many still pass.
  if (stream.GetSize() - stream.GetPosition() > cMaxPackageBytes) {
    errorMessage = (fileName.empty() ? std::string() : fileName + ": ") + "The package is larger than the limit of " +
                   std::to_string(cMaxPackageBytes) + " bytes.";
    return false;
  }
  // Deciphered as the reader takes it, so the reader's limits (a text or
  // attribute value past XmlMaxTextBytes) stop the deciphering as they stop
  // the read of a plain package: the whole plain text is never made first.
  std::unique_ptr<TStream> plain = PackageCipher::DecipheringReader(stream);
  // Plain package XML starts with "<" (after an optional byte-order mark);
  // anything else was enciphered with another key or is no package.
  char head[4] = {};
  // Four bytes are enough: three for the byte-order mark and one for the "<". A short or failed
  // read gives a shorter view, and an empty one is refused below.
  const int64_t got = plain->Read(head, sizeof head);
  std::string_view bytes(head, got > 0 ? static_cast<size_t>(got) : 0);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.empty() || bytes.front() != '<') {
    errorMessage = (fileName.empty() ? std::string() : fileName + ": ") +
                   "The file does not decipher to a package (it is damaged, or enciphered with another key).";
    return false;
  }
  // Goes back to the start because the test above consumed the first bytes, and the parser needs
  // the whole text.
  plain->SetPosition(0);
  TXmlDocument document = NewXMLDocument();
  if (!document.LoadStream(*plain, fileName)) {
    errorMessage = ParseErrorText(fileName, document.ParseError());
    return false;
  }
  bool ok = LoadParsed(fileName, document, errorMessage);
  if (ok) FFileName = fileName;
  return ok;
}

bool TQXUserActionPackageDef::LoadFromFile(const std::string& fileName, std::string& errorMessage) {
  errorMessage.clear();
  // Cleared before anything is tried, so after a failed load the package has no file name and
  // GetIsEncrypted answers true.
  FFileName.clear();
  if (LowerCaseAZ(std::filesystem::path(fileName).extension().string()) != ".pkgx") {
    bool ok = LoadFromXMLFile(fileName, errorMessage, /*includeDisabled=*/false, /*checkVersion=*/true);
    // LoadFromXMLFile also returns true for a file that does not exist, and sets no name then.
    // Setting it here ties the package to that name all the same.
    if (ok) FFileName = fileName;
    return ok;
  }
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromEncipheredStream(fileName, file, errorMessage);
}

bool TQXUserActionPackageDef::LoadFromStream(TStream& stream, const std::string& password, std::string& errorMessage) {
  // With an empty file name, errors carry no file prefix, and a successful load leaves the package
  // without a file name.
  return LoadFromStream(std::string(), stream, password, errorMessage);
}

bool TQXUserActionPackageDef::LoadFromStream(const std::string& fileName, TStream& stream, const std::string& password,
                                             std::string& errorMessage) {
  errorMessage.clear();
  // Reads the stream from its beginning wherever the caller left it, unlike
  // LoadFromEncipheredStream, which starts at the current position.
  stream.SetPosition(0);
  TXmlDocument document = NewXMLDocument();
  if (!XMLLoadFromStream(document, stream)) {
    errorMessage = ParseErrorText(fileName, document.ParseError());
    return false;
  }
  // The password is checked before anything is read, so a refused stream
  // leaves nothing behind. A stream carries the password's salted hash, or
  // (older streams) the password itself.
  if (TXmlNode root = document.DocumentElement()) {
    bool refused = false;
    // The hash is looked for first and, when present, decides alone; the older attribute counts
    // only without it. A document without a root skips this block and is refused by LoadFromXML.
    if (auto hash = root.FindAttribute(PackagePassword::HashAttribute))
      refused = !PackagePassword::Matches(password, *hash);
    else if (auto clear = root.FindAttribute(PackagePassword::LegacyAttribute))
      refused = *clear != password;
    if (refused) {
      errorMessage = "Incorrect password";
      return false;
    }
  }
  bool ok = LoadParsed(fileName, document, errorMessage);
  if (ok) FFileName = fileName;
  return ok;
}

// --- registration --------------------------------------------------------------------------------------

namespace Actions::Custom::Types {

// Ties each interface to the class that Resolve creates for it. The package itself resolves its
// options and its pages this way, so their entries must be in place before a package is made or
// loaded.
void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXUserActionPropertyPageDef, TQXUserActionPropertyPageDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserPropPageWithScriptDef, TQXUserActionPropertyPageWithScriptDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionPropertyPageProxyDef, TQXUserActionPropertyPageProxyDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserSharedPropertyPage, TQXUserSharedPropertyPage>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionControlEventDef, TQXUserActionControlEventDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionPropertyDef, TQXUserActionPropertyDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionEventDef, TQXUserActionEventDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionScriptParamDef, TQXUserActionScriptParamDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionScriptParamsDef, TQXUserActionScriptParamsDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserScriptDef, TQXUserScriptDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionDef, TQXUserActionDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserOptionsDef, TQXUserOptionsDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserPropertySetDef, TQXUserPropertySetDef>(false);
  TCoreIoCRegister::RegisterType<IQXUserActionPackageDef, TQXUserActionPackageDef>(false);
}

}  // namespace Actions::Custom::Types

}  // namespace Kestro::Core
