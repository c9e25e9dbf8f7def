/*
 * Turns the text of a first-generation project into legacy KSXML in two stages. First a table of
 * text replacements renames classes, attributes and script calls and drops the namespace prefix,
 * so that the result can be parsed and searched by plain names. Then a new document is built
 * around the action objects found in the old one: a project, its action lists and its variables.
 * The small helpers create the elements for this second stage, and the finished root is returned
 * as text.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.QX1Conversion.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Platform/XML/Kestro.Platform.XML.h"

namespace Kestro::Core {

using Platform::TXmlDocument;
using Platform::TXmlNode;

namespace {

char LowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Replaces every occurrence of `from` (letters A-Z compared without case) by
// `to`, scanning left to right once.
std::string ReplaceAllNoCase(const std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match at every place without moving the index on, and the loop would
  // not end.
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + from.size() <= text.size();
    for (size_t k = 0; match && k < from.size(); ++k) match = LowerAZ(text[i + k]) == LowerAZ(from[k]);
    // The inserted text is not scanned again, so a replacement may contain its own pattern, as
    // "Action.ExpandExpression" does.
    if (match) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string NewGuid() { return TGUID::NewGuid().ToString(); }

// Builds a detached element that the caller has to append; with `multiValue` false the MultiValue
// attribute is left out altogether rather than set to another value.
TXmlNode Property(TXmlDocument& doc, const char* name, const char* type, const std::string& value,
                  bool multiValue = true) {
  TXmlNode p = doc.CreateElement("Property");
  if (multiValue) p.SetAttribute("MultiValue", "0");
  p.SetAttribute("name", name);
  p.SetAttribute("type", type);
  p.SetText(value);
  return p;
}

TXmlNode Object(TXmlDocument& doc, const char* cls, const std::string& xmlID) {
  TXmlNode o = doc.CreateElement("Object");
  o.SetAttribute("Class", cls);
  o.SetAttribute("XMLID", xmlID);
  return o;
}

// One flag sets both properties: a failure list has IsFailure "True" and IsMain "False", a main
// list the reverse.
TXmlNode ActionList(TXmlDocument& doc, const std::string& xmlID, bool isFailure, const char* name) {
  TXmlNode list = Object(doc, "TTarget", xmlID);
  list.AppendChild(Property(doc, "IsFailure", "Boolean", isFailure ? "True" : "False", /*multiValue=*/false));
  list.AppendChild(Property(doc, "IsMain", "Boolean", isFailure ? "False" : "True", /*multiValue=*/false));
  list.AppendChild(Property(doc, "ListID", "String", NewGuid()));
  list.AppendChild(Property(doc, "Name", "String", name));
  return list;
}

}  // namespace

std::string ConvertQX1Project(const std::string& source) {
  const std::string uri = cQX1SchemaURI;
  const std::string declDouble = std::string("xmlns:kestro=\"") + uri;
  const std::string declSingle = std::string("xmlns:kestro='") + uri;
  if (source.find(declDouble) == std::string::npos && source.find(declSingle) == std::string::npos)
    throw Exception("Not a carrowmark 1 project file");

  // The declaration is removed by exact text below, so the pattern must use the quote character
  // that the file itself uses.
  const std::string quote = source.find(declDouble) != std::string::npos ? "\"" : "'";
  // The order matters, as each replacement works on the result of those before it. The namespace
  // declaration goes before "kestro:" because the URI contains that text too and would no longer
  // match. The two longer "kestro:Property" names also come before the bare prefix. "SetLogTitle"
  // comes before "SetRunTitle", whose result contains it and would otherwise become
  // "Action.Action.SetLogTitle".
  const std::pair<std::string, std::string> replacements[] = {
      {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>"},
      {" xmlns:kestro=" + quote + uri + quote, ""},
      {"\"TExportFormat\">XML<", "\"TExportFormat\">efXML<"},
      {"\"TExportFormat\">HTML<", "\"TExportFormat\">efHTML<"},
      {"\"TExportFormat\">Text<", "\"TExportFormat\">efText<"},
      {"kestro:PropertyType", "type"},
      {"kestro:PropertyName", "name"},
      {"kestro:", ""},
      // The detour keeps the .NET action's class name, which (case ignored)
      // holds the text of the next replacement.
      {"TKSDotNetBuildAction", "TQXXX"},
      {"TBuildAction", "TQXAction"},
      {"TQXXX", "TKSDotNetBuildAction"},
      {"ExpandExpression", "Action.ExpandExpression"},
      {"SetLogTitle", "Action.SetLogTitle"},
      {"SetRunTitle", "Action.SetLogTitle"},
      {"ExportLogFile", "'- ExportLogFile not available in QX2"},
      {"ExportLogRunFile", "'- ExportLogRunFile not available in QX2"},
  };
  std::string text = source;
  for (const auto& [from, to] : replacements) text = ReplaceAllNoCase(text, from, to);

  TXmlDocument old = TXmlDocument::Create();
  if (!old.LoadXML(text)) return {};
  // Each old object gets a fresh ID before any is copied, so the imported subtrees carry the new
  // ones.
  for (TXmlNode& o : old.SelectNodes("//Object")) o.SetAttribute("XMLID", NewGuid());

  std::vector<TXmlNode> actions;
  // Takes objects directly below a KSXML element; nested actions come along with their parent when
  // it is imported.
  for (TXmlNode& o : old.SelectNodes("//KSXML/Object"))
    if (o.GetAttribute("Class") == "TQXAction") actions.push_back(o);
  if (actions.empty()) return {};

  TXmlDocument doc = TXmlDocument::Create();
  TXmlNode root = doc.CreateElement("KSXML");
  doc.AppendChild(root);
  TXmlNode project = Object(doc, "TQXProject", NewGuid());
  root.AppendChild(project);
  project.AppendChild(Property(doc, "Name", "String", "Imported QX1 Project"));
  project.AppendChild(Property(doc, "ProjectID", "String", ""));
  TXmlNode lists = Object(doc, "TTargetCollection", NewGuid());
  project.AppendChild(lists);
  TXmlNode mainList = ActionList(doc, NewGuid(), /*isFailure=*/false, "Main");
  // A node belongs to the document that made it, so it is imported as a deep copy, with its whole
  // subtree, before it is appended.
  mainList.AppendChild(doc.ImportNode(actions[0], true));
  lists.AppendChild(mainList);
  if (actions.size() > 1) {
    TXmlNode failureList = ActionList(doc, "999996", /*isFailure=*/true, "OnFailure");
    failureList.AppendChild(doc.ImportNode(actions[1], true));
    lists.AppendChild(failureList);
  }
  TXmlNode variables = Object(doc, "TQXVariablesCollection", NewGuid());
  project.AppendChild(variables);
  int index = 0;
  for (TXmlNode& v : old.SelectNodes("//KSXML/projectvariable")) {
    // IDs count down from 999994: the first variable gets 999994, the third 999992. They stay
    // below the 999996 of the failure list.
    TXmlNode var = Object(doc, "TQXVariable", std::to_string(999994 - index++));
    var.AppendChild(Property(doc, "DefaultValue", "String", v.GetAttribute("defaultvalue")));
    var.AppendChild(Property(doc, "IsMacro", "Boolean", "False", /*multiValue=*/false));
    // Just the exact text "0" turns this off; other values give "True".
    var.AppendChild(Property(doc, "MakeEnv", "Boolean", v.GetAttribute("makeenv") == "0" ? "False" : "True",
                             /*multiValue=*/false));
    var.AppendChild(Property(doc, "Name", "String", v.GetAttribute("name")));
    // The scope is stored under this older name on purpose: for generations 1 to 3 the KSXML
    // reader renames a "VariableType" of this type to "VariableScope".
    var.AppendChild(Property(doc, "VariableType", "TVariableScope", "vtProject"));
    variables.AppendChild(var);
  }
  // Only the root element is turned into text, so the XML declaration is put in front by hand.
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>" + root.Xml();
}

}  // namespace Kestro::Core
