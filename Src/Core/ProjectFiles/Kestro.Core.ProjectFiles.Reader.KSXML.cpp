/*
 * Loads legacy KSXML projects of generations 1 to 4 and writes KSXML on request. Loading parses
 * the bytes into a document, rewrites outdated properties in that document according to the
 * generation, lets the KSXML reader build the objects, and finally reshapes the action lists of
 * the finished project. The document changes must come before the objects are built, since the
 * reader works from the document, while the list upgrade needs live objects. Saving goes through
 * memory, so the file is replaced only after the document was written.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.KSXML.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

namespace Kestro::Core {

TRef<IQXProject> TKSXMLProjectReader::LoadFromFile(const std::string& fileName) {
  TMemoryStream file;
  ReadProjectFile(fileName, file);
  return LoadFromStream(file);
}

namespace {

// Older generations stored a variable's scope under the name "VariableType";
// a "VariableType" of the current type (a file written today under an old
// extension, ".ksxml") is the variable's type and stays as it is.
void ConvertVariableScopes(TXmlDocument& doc) {
  // In XPath a comparison with a missing attribute is false, so a property without any type
  // attribute is not selected either.
  for (TXmlNode node : doc.SelectNodes("//Property[@name=\"VariableType\" and @type!=\"TVariableType\"]")) {
    node.SetAttribute("name", "VariableScope");
    node.SetAttribute("type", "TQXVariableScope");
  }
}

// Moves a script held in a property of a top-level object into a child object of the project, with
// the script and its language as properties. Does nothing when the property does not exist.
void ConvertGlobalScript(TXmlDocument& doc, const char* property, const char* language) {
  TXmlNode project = doc.SelectSingleNode("/KSXML/Object[@Class=\"TQXProject\"]");
  TXmlNode old = doc.SelectSingleNode(std::string("/KSXML/Object/Property[@name = \"") + property + "\"]");
  if (!old) return;
  std::string script;
  // Only the first child is looked at, and only when it is text or CDATA; otherwise the script
  // counts as empty.
  if (TXmlNode first = old.FirstChild()) {
    if (first.NodeType() == Platform::TXmlNodeType::CDataSection || first.NodeType() == Platform::TXmlNodeType::Text)
      script = first.NodeValue();
  }
  if (!script.empty() && project) {
    TXmlNode obj = project.AppendChild(doc.CreateElement("Object"));
    obj.SetAttribute("Class", "TQXProjectGlobalScript");
    TXmlNode text = obj.AppendChild(doc.CreateElement("Property"));
    text.SetAttribute("MultiValue", "1");
    text.SetAttribute("name", "Script");
    text.SetAttribute("type", "string");
    text.AppendChild(doc.CreateCDATASection(script));
    TXmlNode lang = obj.AppendChild(doc.CreateElement("Property"));
    lang.SetAttribute("name", "ScriptLanguage");
    lang.SetAttribute("type", "string");
    lang.SetText(language);
  }
  // The old property is removed for an empty script too, in which case no script object was made.
  old.ParentNode().RemoveChild(old);
}

// A new action of a class named in old project files, as a child of
// `parent` with the project as root object.
TRef<IQXAction> NewAction(const char* className, const TRef<IQXAction>& parent, const TRef<IQXProject>& project) {
  const TClassInfo* cls = TClassInfo::FindByName(className);
  TRef<IQXAction> action = cls && cls->CanCreate() ? cls->Create().As<IQXAction>() : nullptr;
  if (!action) {
    // The hook is told of the missing class, but the exception follows whatever it does with
    // `raise`, so callers can rely on getting an action.
    bool raise = true;
    if (ClassNotFoundProc) ClassNotFoundProc(className, raise);
    throw ESerializableClassNotFound(className, std::string("class : ") + className + " not registered");
  }
  action->SetRootObject(project.As<ISerializable>());
  action->SetParent(parent);
  return action;
}

// Sets the property by its name through the class information of the implementing object, so no
// interface of the concrete action class is needed here.
void SetActionListID(const TRef<IQXAction>& action, const std::string& id) {
  IInterface* impl = action->GetImplementation();
  const TClassInfo* cls = TClassInfo::Of(impl);
  const TPropInfo* prop = cls ? cls->FindProperty("ActionListID") : nullptr;
  if (!prop) throw Exception(cls->Name() + " has no ActionListID");
  SetPropAsString(impl, prop, id);
}

}  // namespace

TRef<IQXProject> TKSXMLProjectReader::LoadFromStream(TStream& stream) {
  // Checked before the stream is touched; generation 5 belongs to the text and XML readers.
  if (FVersion < TProjectFileVersion::rv1 || FVersion > TProjectFileVersion::rv4)
    throw Exception("Cannot load RV5 project using TKSXMLProjectReader");
  // Reads the whole stream whatever its position was, unlike the text format's reader, which
  // starts at the current one.
  stream.SetPosition(0);
  TXmlDocument doc = TXmlDocument::Create();
  if (!doc.LoadBytes(stream.ReadToEnd())) throw Exception("Error loading project file: " + doc.ParseError().Reason);
  // The steps are nested: generation 4 is taken as it is, generation 3 gets its variable scopes
  // converted, and generations 1 and 2 get their global scripts moved as well.
  if (FVersion <= TProjectFileVersion::rv3) {
    ConvertVariableScopes(doc);
    if (FVersion <= TProjectFileVersion::rv2) {
      ConvertGlobalScript(doc, "GlobalJScript", "JavaScript");
      ConvertGlobalScript(doc, "GlobalVBScript", "VBScript");
    }
  }
  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  if (!reader->LoadFromXMLDoc(doc)) throw Exception("Invalid project file");
  TRef<ISerializable> root = reader->ReadRootObject(nullptr, nullptr);
  // An empty result and a root object of another class both end in the same error below.
  TRef<IQXProject> project = root ? root.As<IQXProject>() : nullptr;
  if (!project) throw Exception("Invalid project file");
  return UpgradeTo8(project);
}

// Replaces the old pair of lists "Main" and "OnFailure" by a new first list "Default" that runs
// "Main" inside a try block and, in the except block, runs "OnFailure" and then stops the build.
// The old lists stay and are called by their IDs. The project is changed in place and returned.
TRef<IQXProject> TKSXMLProjectReader::UpgradeTo8(const TRef<IQXProject>& project) {
  TRef<ITargetCollection> lists = project->GetActionLists();
  TRef<ITarget> main = lists->GetListByName("Main");
  // A project without "Main" already has the current shape.
  if (!main) return project;
  // Frees the name, which either the new list or the renamed "Main" takes below.
  if (TRef<ITarget> old = lists->GetListByName("Default")) old->SetListName("Default_");
  main->SetIsMain(false);
  TRef<ITarget> onFailure = lists->GetListByName("OnFailure");
  // An "OnFailure" list without actions needs no try block: it is removed and "Main" simply
  // becomes "Default". Without any such list the full structure is still built.
  if (onFailure && onFailure->GetRootAction()->GetChildActionCount() == 0) {
    lists->RemoveActionList(onFailure);
    main->SetListName("Default");
    return project;
  }
  TRef<ITarget> start = TCoreIoC::Resolve<ITarget>();
  start->SetIsMain(true);
  start->SetListName("Default");
  lists->Insert(start, 0);
  TRef<IQXAction> root = start->GetRootAction();
  // The try, except and end actions are siblings below the root and are created in that order;
  // what each block runs is created as its child.
  TRef<IQXAction> tryAction = NewAction("TQXTryAction", root, project);
  // The call refers to the list by ID, so it does not depend on the list's name.
  SetActionListID(NewAction("TRunActionListAction", tryAction, project), main->GetTargetID());
  TRef<IQXAction> catchAction = NewAction("TQXExceptAction", root, project);
  if (onFailure) {
    TRef<IQXAction> run = NewAction("TRunActionListAction", catchAction, project);
    SetActionListID(run, onFailure->GetTargetID());
    // The call is kept but switched off when "OnFailure" has actions of which none can be
    // executed.
    if (!onFailure->GetRootAction()->GetFirstExcutableChildAction()) run->SetEnabled(false);
  }
  // Created after the call to "OnFailure", and also when there is no such list, so the except
  // block is not left empty.
  NewAction("TQXStopBuildAction", catchAction, project);
  NewAction("TQXEndBlockAction", root, project);
  return project;
}

bool TKSXMLProjectWriter::WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                                        bool prettyFormat) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  if (prettyFormat) writer->SetPrettyFormat(true);
  if (!writer->WriteRootObject(project.As<ISerializable>())) return false;
  std::string bytes = writer->GetXMLDocument().SaveToBytes();
  (void)encoding;  // the document's declaration names its encoding
  stream.WriteBytes(bytes);
  return true;
}

bool TKSXMLProjectWriter::WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                                      const TEncoding* encoding) {
  CheckNothingLostOnSave(project, fileName);
  TMemoryStream memory;
  // Files are written indented; a caller of WriteToStream chooses for itself.
  if (!WriteToStream(project, memory, encoding, true)) return false;
  ReplaceProjectFile(fileName, memory.View());
  return true;
}

}  // namespace Kestro::Core
