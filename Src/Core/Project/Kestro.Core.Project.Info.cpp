/*
 * Holds a project's side data in FData and moves it between memory, an XML file and the variables
 * of a namespace. Storing a value raises FModified, and a successful Load from the file or Save
 * lowers it. Load takes the bytes under the file lock, and ReadDocument parses them into a copy
 * that replaces FData only when the whole document was read. Save runs the other way:
 * WriteDocument turns FData into bytes, which then replace the file under the same lock. The file
 * name must be set first, since with an empty one Load and Save do nothing.
 */
#include "Core/Project/Kestro.Core.Project.Info.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "Core/Utils/Kestro.Core.Utils.KestroIniFile.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

namespace Kestro::Core {

namespace {

// Holds a file mutex for one scope.
class TFileLockScope {
 public:
  // If Acquire throws, the constructor has not finished, so the destructor does not run and a lock
  // that was not obtained is not released.
  TFileLockScope(TFileMutex& mutex, const std::string& fileName) : FMutex(mutex) { FMutex.Acquire(fileName); }
  ~TFileLockScope() { FMutex.Release(); }
  // A copy would release the same mutex a second time when it went out of scope.
  TFileLockScope(const TFileLockScope&) = delete;
  TFileLockScope& operator=(const TFileLockScope&) = delete;

 private:
  // Only a reference is kept, so the mutex must outlive the scope object.
  TFileMutex& FMutex;
};

// The error_code overload keeps a failing query from throwing: it counts as "no such file", as
// does a directory.
bool FileExists(const std::string& fileName) {
  std::error_code ec;
  return !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
}

// The text of the node's first child (empty without one).
std::string FirstChildText(const TXmlNode& node) {
  TXmlNode first = node.FirstChild();
  return first ? first.NodeValue() : std::string();
}

// The CDATA text of a node whose first child is a CDATA section.
bool FirstChildCData(const TXmlNode& node, std::string& data) {
  // The null test must come before NodeType, because an element without content has no first
  // child. `data` is left untouched when the result is false.
  TXmlNode first = node.FirstChild();
  if (!first || first.NodeType() != Platform::TXmlNodeType::CDataSection) return false;
  data = first.NodeValue();
  return true;
}

// Stored values are elements named after their variable or property. A
// name that is not an XML name ("my var", "a:b") cannot name an element: it
// goes into the attribute "name" of an element named `stand`, and the
// reader takes that attribute, when present, for the name.
TXmlNode AppendNamedElement(TXmlDocument& doc, TXmlNode& parent, const std::string& name, const char* stand) {
  if (name.find(':') == std::string::npos) {
    try {
      return parent.AppendChild(doc.CreateElement(name));
    } catch (const Platform::EXmlError&) {
      // Not an XML name: written below under the stand-in name.
    }
  }
  TXmlNode e = parent.AppendChild(doc.CreateElement(stand));
  e.SetAttribute("name", name);
  return e;
}

// The reading side of AppendNamedElement. An empty "name" attribute counts as absent, so the
// element's own name is used then.
std::string StoredName(const TXmlNode& element) {
  std::optional<std::string> name = element.FindAttribute("name");
  return name && !name->empty() ? *name : element.NodeName();
}

// The fixed format is tried first because WriteDocument writes the run time with a fixed pattern.
// The process's own format is the second choice, and text that fits neither gives 0.
TDateTime ReadTime(const std::string& text) {
  TDateTime value = 0;
  if (TryStrToTime(text, value, TFormatSettings::Invariant())) return value;
  if (TryStrToTime(text, value)) return value;
  return 0;
}

// The order is the reverse of ReadTime's, because WriteDocument writes this value in the process's
// own format. With the invariant format first, "03/04/2024" written on a day-first system would be
// read as 4 March instead of 3 April.
TDateTime ReadDateTime(const std::string& text) {
  TDateTime value = 0;
  if (TryStrToDateTime(text, value)) return value;
  if (TryStrToDateTime(text, value, TFormatSettings::Invariant())) return value;
  return 0;
}

}  // namespace

// A dot counts only behind the last separator. In "/a.b/proj" the dot is at 2 and the separator at
// 4, so the extension is appended to the whole name; "/a/app.x" is cut at its dot, and ".qxv" then
// gives "/a/app.qxv".
std::string ChangeFileExtension(const std::string& fileName, const std::string& extension) {
  if (fileName.empty()) return std::string();
  size_t sep = fileName.find_last_of("/\\");
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

TQXProjectInfo::TQXProjectInfo(const std::string& AProjectFilename) { SetProjectFilename(AProjectFilename); }

// Only the name changes: the values in memory and FModified stay as they are, so a Save after this
// writes the current values under the new name.
void TQXProjectInfo::SetProjectFilename(const std::string& AFilename) {
  FProjectInfoFilename = ChangeFileExtension(AFilename, ".rvpInf");
}

// --- watches and nodes -------------------------------------------------------

void TQXProjectInfo::GetWatchesList(TStringList& AList) const {
  AList.Clear();
  for (const std::string& w : FData.Watches) AList.Add(w);
}

// Replaces the whole list, keeping order and duplicates, and marks the data modified even when the
// new list equals the old.
void TQXProjectInfo::SetWatchesList(const TStringList& AList) {
  FData.Watches.clear();
  for (int i = 0; i < AList.Count(); ++i) FData.Watches.push_back(AList[i]);
  FModified = true;
}

// The states are kept as one comma text rather than a list, so that they fit into a single XML
// element; the conversion happens here and in the setter.
void TQXProjectInfo::GetCollapsedNodeStates(TStringList& AList) const { AList.SetCommaText(FData.CollapsedNodes); }

void TQXProjectInfo::SetCollapsedNodeStates(const TStringList& AList) {
  FData.CollapsedNodes = AList.CommaText();
  FModified = true;
}

// --- persisted values ---------------------------------------------------------

const TQXProjectInfo::TSection* TQXProjectInfo::FindSection(const std::vector<TSection>& sections,
                                                            const std::string& key) {
  // The result points into the vector, so it must not be used after a section has been added or
  // erased.
  for (const TSection& s : sections)
    if (SameTextAZ(s.Key, key)) return &s;
  return nullptr;
}

// An empty result means either that the name is absent or that an empty value is stored. Callers
// that must tell the two apart need a separate test, as PersistentVariableExists has.
std::string TQXProjectInfo::FindValue(const TValues& values, const std::string& name) {
  for (const auto& v : values)
    if (SameTextAZ(v.first, name)) return v.second;
  return std::string();
}

// Keeps names unique without regard to case. Storing "PATH" when "Path" exists changes the value
// of "Path" and keeps its spelling and position; only a new name is appended.
void TQXProjectInfo::SetValue(TValues& values, const std::string& name, const std::string& value) {
  for (auto& v : values)
    if (SameTextAZ(v.first, name)) {
      v.second = value;
      return;
    }
  values.emplace_back(name, value);
}

// A section is created together with its first value, so none exists without at least one. For
// that reason an action or property set element without value elements leaves no trace after
// reading.
void TQXProjectInfo::PersistValue(std::vector<TSection>& sections, const std::string& key, const std::string& name,
                                  const std::string& value) {
  for (TSection& s : sections)
    if (SameTextAZ(s.Key, key)) {
      SetValue(s.Values, name, value);
      return;
    }
  sections.push_back(TSection{key, {{name, value}}});
}

void TQXProjectInfo::ActionPersistValue(const std::string& AActionID, const std::string& AValueName,
                                        const std::string& AValue) {
  PersistValue(FData.ActionPersist, AActionID, AValueName, AValue);
  FModified = true;
}

std::string TQXProjectInfo::ActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) const {
  const TSection* s = FindSection(FData.ActionPersist, AActionID);
  return s ? FindValue(s->Values, AValueName) : std::string();
}

// Marks the data modified even when no section matched the ID.
void TQXProjectInfo::ActionClearPersistValues(const std::string& AActionID) {
  std::erase_if(FData.ActionPersist, [&](const TSection& s) { return SameTextAZ(s.Key, AActionID); });
  FModified = true;
}

// Property sets have their own section list, so a set and an action with the same key do not mix.
void TQXProjectInfo::PropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName,
                                             const std::string& AValue) {
  PersistValue(FData.PropertySets, APropSetName, AValueName, AValue);
  FModified = true;
}

std::string TQXProjectInfo::PropertySetRetrieveValue(const std::string& APropSetName,
                                                     const std::string& AValueName) const {
  const TSection* s = FindSection(FData.PropertySets, APropSetName);
  return s ? FindValue(s->Values, AValueName) : std::string();
}

void TQXProjectInfo::PropertySetClearValues(const std::string& APropSetName) {
  std::erase_if(FData.PropertySets, [&](const TSection& s) { return SameTextAZ(s.Key, APropSetName); });
  FModified = true;
}

bool TQXProjectInfo::PropertySetSectionExists(const std::string& APropSetName) const {
  return FindSection(FData.PropertySets, APropSetName) != nullptr;
}

// The list is emptied before the lookup, so an unknown set gives an empty list rather than the
// caller's old content.
void TQXProjectInfo::PropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) const {
  ANamesSL.Clear();
  if (const TSection* s = FindSection(FData.PropertySets, APropSetName))
    for (const auto& v : s->Values) ANamesSL.Add(v.first);
}

// --- persistent variables ------------------------------------------------------

void TQXProjectInfo::SetPersistentVariableValue(const std::string& AVarName, const std::string& AVarValue) {
  SetValue(FData.PersistentVariables, AVarName, AVarValue);
  FModified = true;
}

std::string TQXProjectInfo::GetPersistentVariableValue(const std::string& AVarName) const {
  return FindValue(FData.PersistentVariables, AVarName);
}

// Compares the names itself instead of calling FindValue, whose empty result would make a variable
// stored with an empty value look missing.
bool TQXProjectInfo::PersistentVariableExists(const std::string& AVarName) const {
  for (const auto& v : FData.PersistentVariables)
    if (SameTextAZ(v.first, AVarName)) return true;
  return false;
}

void TQXProjectInfo::ClearPersistentVariables() { FData.PersistentVariables.clear(); }

// Adds or overwrites entries by name but removes none; whether older entries survive is decided by
// the caller, which may empty the list first. A null namespace stores nothing.
void TQXProjectInfo::StoreVariables(TCryptoAlgorithm cryptoAlgorithm,
                                    const TRef<IVariableNameSpace>& variableNameSpace) {
  if (!variableNameSpace) return;
  for (const TRef<IVariable>& v : variableNameSpace->Variables()) {
    // A proxy is another project's variable (the includer's, shared with an
    // included project): that project keeps it.
    if (!v->GetIsPersistent() || v->GetIsProxy() || !v->CanConvertToString()) continue;
    // The current value (the plain read of a password gives its default).
    std::string value = v->GetAsString(TRef<IVariableAntiRecursion>(), /*raiseExceptions=*/false);
    // A password is never stored in clear, whichever routine stores it.
    if (v->GetVariableType() == TVariableType::btPassword)
      value = TCryptoUtils::EncryptString(cryptoAlgorithm, value);
    SetPersistentVariableValue(v->GetName(), value);
  }
}

// Entries whose variable is not in this namespace stay, which allows several namespaces to be
// stored one after another.
void TQXProjectInfo::UpdatePersistentVariables(TCryptoAlgorithm cryptoAlgorithm,
                                               const TRef<IVariableNameSpace>& variableNameSpace) {
  StoreVariables(cryptoAlgorithm, variableNameSpace);
}

// Emptying first drops the entries of variables that have been deleted, renamed or made
// non-persistent since the last store.
void TQXProjectInfo::SavePersistentVariables(TCryptoAlgorithm cryptoAlgorithm,
                                             const TRef<IVariableNameSpace>& variableNameSpace) {
  FData.PersistentVariables.clear();
  StoreVariables(cryptoAlgorithm, variableNameSpace);
}

// Unlike the storing side, a null namespace is an error here. The stored values must have been
// read by Load before this call, as it takes them from memory and not from the file.
void TQXProjectInfo::LoadPersistentVariables(TCryptoAlgorithm cryptoAlgorithm,
                                             const TRef<IVariableNameSpace>& variableNameSpace) {
  if (!variableNameSpace) throw EAssertionFailed("LoadPersistentVariables needs a variable namespace");
  for (const TRef<IVariable>& v : variableNameSpace->Variables()) {
    if (v->GetVariableScope() != TVariableScope::vtProject || !v->GetIsPersistent() || v->GetIsProxy()) continue;
    // Without this test a variable that was never stored would be overwritten with the empty
    // string; as it is, it keeps the value it has.
    if (!PersistentVariableExists(v->GetName())) continue;
    std::string value = GetPersistentVariableValue(v->GetName());
    // The algorithm must be the one StoreVariables used for this value, since the entry does not
    // record which one that was.
    if (v->GetVariableType() == TVariableType::btPassword) value = TCryptoUtils::DecryptString(cryptoAlgorithm, value);
    // Read from a file beside the project, not from the project's text: a
    // value from outside (never command-line syntax).
    v->SetAsVariantOfKind(Variant(value), TTextKind::Outside);
  }
}

// Start and run have the same type, so swapped arguments would compile. The difference shows in
// the file, where start is written as date and time and run as a time only.
void TQXProjectInfo::ApplyProjectProperties(const std::string& AProjectAuthor, const std::string& AProjectNotes,
                                            TDateTime ALastBuildStart, TDateTime ALastBuildRun, bool ALastBuildState,
                                            const std::string& /*ALastBuildID: not kept*/) {
  FData.ProjectAuthor = AProjectAuthor;
  FData.ProjectNotes = AProjectNotes;
  FData.LastBuildStart = ALastBuildStart;
  FData.LastBuildRun = ALastBuildRun;
  FData.LastBuildState = ALastBuildState;
  FModified = true;
}

// --- reading and writing -------------------------------------------------------

void TQXProjectInfo::ReadDocument(const std::string& xmlFileBytes, TData& data) const {
  TXmlDocument doc = TXmlDocument::Create();
  // A document that does not parse throws before anything in `data` has been changed.
  if (!doc.LoadBytes(xmlFileBytes))
    throw Exception("Error loading project information file (" + FProjectInfoFilename +
                    "): " + doc.ParseError().Reason);
  data.Watches.clear();
  // A watch element without content is skipped, so an empty expression written by WriteDocument
  // does not come back.
  for (const TXmlNode& n : doc.SelectNodes("/project/watches/watch"))
    if (n.HasChildNodes()) data.Watches.push_back(FirstChildText(n));
  data.CollapsedNodes.clear();
  if (TXmlNode n = doc.SelectSingleNode("/project/collapsedNodes")) data.CollapsedNodes = n.Text();
  for (const TXmlNode& a : doc.SelectNodes("/project/actions/action")) {
    std::string id = a.GetAttribute("id");
    // Child nodes also include the whitespace text that the indentation puts between elements,
    // hence the test for elements. If a name occurs twice, the later value wins.
    for (const TXmlNode& child : a.ChildNodes())
      if (child.NodeType() == Platform::TXmlNodeType::Element)
        PersistValue(data.ActionPersist, id, StoredName(child), child.Text());
  }
  for (const TXmlNode& p : doc.SelectNodes("/project/propertysets/propertyset")) {
    std::string name = p.GetAttribute("name");
    for (const TXmlNode& child : p.ChildNodes())
      if (child.NodeType() == Platform::TXmlNodeType::Element)
        PersistValue(data.PropertySets, name, StoredName(child), child.Text());
  }
  if (TXmlNode vars = doc.SelectSingleNode("/project/variables"))
    for (const TXmlNode& child : vars.ChildNodes()) {
      std::string cdata;
      // A parser does not decode entities inside CDATA, so the escaping done on writing has to be
      // undone by hand: "a&lt;b" in the section becomes "a<b". Elements that do not begin with a
      // CDATA section are passed over.
      if (child.NodeType() == Platform::TXmlNodeType::Element && FirstChildCData(child, cdata))
        SetValue(data.PersistentVariables, StoredName(child), UnEscapeForXML(cdata));
    }
  TXmlNode author = doc.SelectSingleNode("/project/properties/Author");
  data.ProjectAuthor = author ? author.Text() : std::string();
  if (TXmlNode notes = doc.SelectSingleNode("/project/properties/Notes")) {
    std::string cdata;
    if (FirstChildCData(notes, cdata)) data.ProjectNotes = UnEscapeForXML(cdata);
  }
  TXmlNode run = doc.SelectSingleNode("/project/properties/LastBuildRun");
  data.LastBuildRun = run ? ReadTime(run.Text()) : 0;
  TXmlNode start = doc.SelectSingleNode("/project/properties/LastBuildStart");
  data.LastBuildStart = start ? ReadDateTime(start.Text()) : 0;
  TXmlNode state = doc.SelectSingleNode("/project/properties/LastBuildState");
  bool flag = true;
  // A missing or unreadable state counts as success, although a new TData starts with false. The
  // flag is set again because the failed conversion may have changed it.
  if (!state || !TryStrToBool(state.Text(), flag)) flag = true;
  data.LastBuildState = flag;
}

// Works from FData alone and leaves FModified as it is. Element and attribute names must match the
// paths in ReadDocument, or the values are silently lost on the next Load.
std::string TQXProjectInfo::WriteDocument() const {
  TXmlDocument doc = TXmlDocument::Create();
  TXmlNode root = doc.AppendChild(doc.CreateElement("project"));
  auto addText = [&](TXmlNode parent, const std::string& name, const std::string& text) {
    TXmlNode e = parent.AppendChild(doc.CreateElement(name));
    if (!text.empty()) e.SetText(text);
    return e;
  };
  // Value names come from callers and may not be valid XML names, so they go through
  // AppendNamedElement; addText is used where the element name is fixed here.
  auto addValue = [&](TXmlNode parent, const std::string& name, const std::string& text) {
    TXmlNode e = AppendNamedElement(doc, parent, name, "value");
    if (!text.empty()) e.SetText(text);
  };
  TXmlNode watches = root.AppendChild(doc.CreateElement("watches"));
  for (const std::string& w : FData.Watches) addText(watches, "watch", w);
  addText(root, "collapsedNodes", FData.CollapsedNodes);
  TXmlNode actions = root.AppendChild(doc.CreateElement("actions"));
  for (const TSection& s : FData.ActionPersist) {
    TXmlNode a = actions.AppendChild(doc.CreateElement("action"));
    a.SetAttribute("id", s.Key);
    for (const auto& v : s.Values) addValue(a, v.first, v.second);
  }
  TXmlNode sets = root.AppendChild(doc.CreateElement("propertysets"));
  for (const TSection& s : FData.PropertySets) {
    TXmlNode p = sets.AppendChild(doc.CreateElement("propertyset"));
    p.SetAttribute("name", s.Key);
    for (const auto& v : s.Values) addValue(p, v.first, v.second);
  }
  TXmlNode vars = root.AppendChild(doc.CreateElement("variables"));
  // Reading applies UnEscapeForXML to the section, so the value must be escaped even though CDATA
  // would take it as it is.
  for (const auto& v : FData.PersistentVariables)
    AppendNamedElement(doc, vars, v.first, "variable")
        .AppendChild(doc.CreateCDATASection(EscapeForXML(v.second, /*escapeQuotes=*/true, /*asCData=*/false)));
  TXmlNode props = root.AppendChild(doc.CreateElement("properties"));
  addText(props, "Author", FData.ProjectAuthor);
  props.AppendChild(doc.CreateElement("Notes"))
      .AppendChild(doc.CreateCDATASection(EscapeForXML(FData.ProjectNotes, /*escapeQuotes=*/false, /*asCData=*/false)));
  // A TDateTime counts in days, so a run of 90 minutes is 0.0625 and is written as "01:30:00".
  addText(props, "LastBuildRun", FormatDateTime("hh:nn:ss", FData.LastBuildRun));
  addText(props, "LastBuildStart", DateTimeToStr(FData.LastBuildStart));
  addText(props, "LastBuildState", BooleanText(FData.LastBuildState));
  int depth = 0;
  // Indenting comes last, when all nodes are in the tree, and before the bytes are taken.
  PrettyFormatXML(root, 2, depth);
  return doc.SaveToBytes();
}

// Stores through the public setters, so the values merge with those in memory. The result tells
// whether at least one value was taken over; the old files are only read.
bool TQXProjectInfo::MigrateOldFiles() {
  bool stored = false;
  // Both old names derive from the current file name: "app.rvpInf" leads to "app.qxv" and
  // "app.qxd".
  std::string qxv = ChangeFileExtension(FProjectInfoFilename, ".qxv");
  if (FileExists(qxv)) {
    TXmlDocument doc = TXmlDocument::Create();
    // A file that does not parse is skipped.
    if (doc.Load(qxv))
      if (TXmlNode first = doc.DocumentElement())
        for (const TXmlNode& child : first.ChildNodes()) {
          std::string cdata;
          if (child.NodeType() == Platform::TXmlNodeType::Element && FirstChildCData(child, cdata)) {
            // The element name is used directly; a "name" attribute has no meaning in this older
            // layout.
            SetPersistentVariableValue(child.NodeName(), UnEscapeForXML(cdata));
            stored = true;
          }
        }
  }
  std::string qxd = ChangeFileExtension(FProjectInfoFilename, ".qxd");
  if (FileExists(qxd)) {
    try {
      TKestroIniFile ini(qxd);
      TStringList sections;
      ini.ReadSections(sections);
      for (int s = 0; s < sections.Count(); ++s) {
        TStringList lines;
        ini.ReadSectionValues(sections[s], lines);
        for (int i = 0; i < lines.Count(); ++i) {
          std::string name = lines.Names(i), value = lines.ValueFromIndex(i);
          // "{12}" goes to the actions and "Build" to the property sets.
          if (!sections[s].empty() && sections[s][0] == '{')
            ActionPersistValue(sections[s], name, value);
          else
            PropertySetPersistValue(sections[s], name, value);
          // Set for each value, so that when a later line fails, the values already stored stay
          // and are still reported.
          stored = true;
        }
      }
    } catch (const std::exception&) {
      // An old INI side file that cannot be read is left behind: the values
      // it held are a convenience, and the project loads without them.
    }
  }
  return stored;
}

// Without a file, and without old files to migrate, both the values and FModified stay as they
// were.
void TQXProjectInfo::Load(bool AttemptToUpgrade) {
  if (FileExists(FProjectInfoFilename)) {
    std::string bytes;
    {
      // The lock covers only the reading of the bytes; parsing happens after its release, so other
      // processes wait no longer than needed. It is taken outside the try, so an error from taking
      // it is passed on unchanged.
      TFileLockScope lock(FLock, FProjectInfoFilename);
      try {
        // Other readers may open the file at the same time, but no writer may.
        TFileStream file(FProjectInfoFilename, fmOpenRead | fmShareDenyWrite);
        bytes = file.ReadToEnd();
      } catch (const Exception& e) {
        throw Exception("Error loading project information file (" + FProjectInfoFilename + "): " + e.Message());
      }
    }
    // Read into a copy, so that a file that fails leaves the values as they
    // were; the values read are added to or replace those in memory.
    TData data = FData;
    ReadDocument(bytes, data);
    FData = std::move(data);
    FModified = false;
  } else if (AttemptToUpgrade && !FProjectInfoFilename.empty()) {
    // The flag tells the caller that the migrated values are not yet in the new file. Once Save
    // has created it, the first branch is taken and the old files are not consulted again.
    if (MigrateOldFiles()) FModified = true;
  }
}

void TQXProjectInfo::Save() {
  if (FProjectInfoFilename.empty()) return;
  try {
    // Built before the lock is taken: the lock is then held only for the replacement, and a
    // failure while building leaves the file untouched.
    std::string bytes = WriteDocument();
    TFileLockScope lock(FLock, FProjectInfoFilename);
    // A nonzero result is a system error code; it is thrown here so that the handler below can add
    // the file name. The lock is released on the way to the handler.
    if (int error = ReplaceFileContents(FProjectInfoFilename, bytes)) throw EOSError(SysErrorMessage(error));
  } catch (const std::exception& e) {
    throw Exception("Error saving project info file : " + FProjectInfoFilename + "\r\n" + e.what());
  }
  // Reached only after a successful replacement, so a failed save leaves the data marked as
  // modified and can be repeated.
  FModified = false;
}

}  // namespace Kestro::Core
