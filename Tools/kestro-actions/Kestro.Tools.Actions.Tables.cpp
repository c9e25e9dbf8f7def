#include "Tools/kestro-actions/Kestro.Tools.Actions.Tables.h"

#include <algorithm>
#include <map>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

// "Name=Text" lines of a designer list into a map by property name (A-Z
// case ignored); section lines ("[Logging]") and bare names carry nothing.
std::map<std::string, std::string> NamedLines(const TStringList& lines) {
  std::map<std::string, std::string> byName;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    const size_t eq = line.find('=');
    if (line.empty() || line.front() == '[' || eq == std::string::npos) continue;
    byName[LowerCaseAZ(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return byName;
}

// The value a property has in a new object, as a file stores it (empty for
// child objects).
std::string NewValue(IInterface* instance, const TPropInfo* prop) {
  const TTypeKind kind = prop->PropType().Kind();
  if (kind == TTypeKind::tkClass || kind == TTypeKind::tkInterface) return {};
  if (kind == TTypeKind::tkStringList) return prop->GetStrings(instance).Text();
  return GetPropAsString(instance, prop);
}

// The properties a file can set on an object of `cls`: published, readable
// and writable; those of `skip` left out.
std::vector<const TPropInfo*> FileProperties(const TClassInfo& cls, const TClassInfo* skip) {
  std::vector<const TPropInfo*> props;
  for (const TPropInfo* p : cls.SortedProperties()) {
    if (!p->IsPublished() || !p->IsReadable() || !p->IsWritable()) continue;
    if (skip && &p->DeclaringClass() == skip) continue;
    if (skip && skip->FindProperty(p->Name()) == p) continue;
    props.push_back(p);
  }
  return props;
}

// The value of one property in new objects of the `samples` classes: its
// text when all have the same, a note when it differs between them (an ID,
// a description that names the action).
std::string NewValueCell(const std::vector<TRef<IInterface>>& samples, const TPropInfo* prop, const char* what) {
  const std::string first = NewValue(samples.front().Get(), prop);
  for (const TRef<IInterface>& other : samples)
    if (NewValue(other.Get(), prop) != first) return std::string("*differs between ") + what + "*";
  return first.empty() ? std::string() : Code(first);
}

// A rule said beside a property's help: as it stands, or, where a Boolean
// property of the action switches it, for when that property is true, with
// what holds when it is false (where that is said).
std::string SwitchedRule(const std::string& switchProperty, const std::string& rule,
                         const std::string& otherwise = {}) {
  if (switchProperty.empty()) return UpperCaseAZ(rule.substr(0, 1)) + rule.substr(1);
  return "When `" + switchProperty + "` is true, " + rule + (otherwise.empty() ? "" : " " + otherwise);
}

// The help of a property whose text the action expands says how the text
// spells a literal "%" and "$(", so that no such property is left out.
std::string ExpandedTextNote(const TPropInfo* prop) {
  const TExpandedTextAttribute* expanded = prop->Attribute<TExpandedTextAttribute>();
  if (!expanded) return {};
  return SwitchedRule(expanded->SwitchProperty(),
                      "variables are expanded: `%Name%` and `$(Name)` give the variable's value; write `%%` for a "
                      "literal `%` and `$$(` for a literal `$(` (`date +%%F`).");
}

// The help of a property that names a variable the action stores a value
// into says that the value is data, so that a reader of the reference (and a
// test) finds every action that writes a variable.
std::string VariableToWriteNote(const TPropInfo* prop) {
  const TVariableToWriteAttribute* written = prop->Attribute<TVariableToWriteAttribute>();
  if (!written) return {};
  return SwitchedRule(written->DataSwitch(),
                      "the action stores a value into this variable: data, its text as it stands wherever the "
                      "project uses it, never read as a reference.",
                      "When it is false, the variable's value is the project's text as written, read where the "
                      "variable is used.");
}

// What this build does where a property's help, the action's own text as a
// designer shows it, promises more than holds on Linux or in a run of
// kestro-run, or leaves out what a run does: said beside that text, which
// stays as the action gives it.
std::string BuildNote(const TPropInfo* prop) {
  const std::string name = LowerCaseAZ(prop->Name());
  if (name == "ignorefailure")
    return "On this build: an ignored failure still shows its error, counts in `ERRORCOUNT` and "
           "`IGNOREDERRORS` and ends with the status `bsErrorIgnored`, and the run goes on. The actions whose "
           "section says that their failure is never ignored (flow control such as Raise Exception, Comment, Run "
           "Action List) are not changed by it: a Raise Exception with it still fails the run.";
  if (name == "useerrordialogmonitor")
    return "On this build: it only watches whether the program still runs. Linux gives no reliable way to find, "
           "read or close a program's stalled dialog, so it never reports or closes one and never terminates the "
           "program for one.";
  if (name == "terminateontimeout")
    return "On this build: when false, the time-out still ends the action, which fails (\"Execution timed out "
           "after <N> minutes.\"), and the program runs on until it ends or the run ends (kestro-run ends every "
           "program a run started as it ends).";
  if (name == "timeoutlength")
    return "On this build: it counts only when `EnableTimeout` is true and it is not 0, and the program is "
           "terminated then only when `TerminateOnTimeout` is true.";
  if (name == "persistent")
    return "On this build: no run of `kestro-run` saves the value, not even through a Save Project action. A "
           "run starts from the value the project's information file (its name with `.rvpInf`, beside it) holds, where "
           "another program stored one, else from the variable's default value. A project an Include Project action "
           "runs is the exception: when the include ends, the values of its own persistent variables are stored in "
           "its information file, and its next run starts from them.";
  if (name == "suppressstatusmessages")
    return "On this build: the messages still go to the variable `LogToVariable` names.";
  if (name == "logtovariable")
    return "On this build: also when `SuppressStatusMessages` keeps the messages out of the log.";
  if (name == "purgefolders")
    return "On this build: a listed folder is deleted with everything below it. A recursive set lists a folder "
           "before what it holds: a file the purge removed is done, not a failure when its own entry comes (one gone "
           "for another reason still fails). Without it a listed folder is kept and said (\"Not deleted: <folder> "
           "is a folder and PurgeFolders is off\"), the other entries are still deleted, and the action fails "
           "unless `IgnoreDeleteFailures` is true.";
  if (name == "chosenproperties")
    return "On this build: at least one name is needed: with none (or blank lines only) `--validate` refuses the "
           "action and a run fails it, with \"No property is chosen: ChosenProperties is empty\", where the "
           "variable would otherwise get the prefix and suffix alone.";
  return {};
}

}  // namespace

std::string Cell(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\r') continue;
    if (ch == '\n') {
      out += "<br>";
    } else if (ch == '|') {
      out += "\\|";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Code(const std::string& text) {
  // Backticks in the value are given more backticks around them, as
  // Markdown requires.
  std::string fence = "`";
  while (text.find(fence) != std::string::npos) fence += '`';
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  std::string body = Cell(text);
  return fence + (pad ? " " : "") + body + (pad ? " " : "") + fence;
}

std::string TypeText(const TTypeInfo& type) {
  std::string text = Code(type.Name());
  const TTypeInfo* values = type.Kind() == TTypeKind::tkSet ? type.ElementType() : &type;
  if (values && values->Kind() == TTypeKind::tkEnumeration && type.Name() != "Boolean") {
    std::string names;
    for (const std::string& n : values->EnumNames()) names += (names.empty() ? "" : ", ") + n;
    if (!names.empty()) text += ": " + Cell(names);
  }
  return text;
}

std::vector<std::string> OtherStoredNames(const TClassInfo& cls, const std::string& storedName) {
  std::vector<std::string> names;
  for (const SerializeAsAlias* alias : cls.AttributesOf<SerializeAsAlias>()) {
    const std::string other = LowerCaseAZ(alias->Name());
    if (other != storedName && TSerializationRegistry::FindClass(other) == &cls) names.push_back(other);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteTable(std::string& out, const TClassInfo& cls, const TClassInfo* skip,
                const std::vector<const TClassInfo*>& sampleClasses) {
  std::vector<TRef<IInterface>> samples;
  for (const TClassInfo* sample : sampleClasses) samples.push_back(sample->Create());
  TRef<IQXAction> action = samples.front().As<IQXAction>();
  TStringList aliasLines, helpLines;
  if (action) {
    action->GetPropertyAlias(aliasLines);
    action->GetPropertyHelp(helpLines);
  }
  const auto aliases = NamedLines(aliasLines);
  const auto help = NamedLines(helpLines);
  const std::vector<const TPropInfo*> props = FileProperties(cls, skip);
  if (props.empty()) {
    out += "No properties of its own.\n\n";
    return;
  }
  if (!action) {
    out += "| Property | Type | New object |\n|---|---|---|\n";
    for (const TPropInfo* p : props)
      out += "| " + Code(p->Name()) + " | " + TypeText(p->PropType()) + " | " + NewValueCell(samples, p, "objects") +
             " |\n";
    out += "\n";
    return;
  }
  out += "| Property | Type | New action | Shown as | Help |\n|---|---|---|---|---|\n";
  for (const TPropInfo* p : props) {
    const std::string key = LowerCaseAZ(p->Name());
    const auto alias = aliases.find(key);
    const auto text = help.find(key);
    std::string helpText = text == help.end() ? std::string() : text->second;
    for (const std::string& note : {ExpandedTextNote(p), VariableToWriteNote(p), BuildNote(p)})
      if (!note.empty()) helpText += (helpText.empty() ? "" : "\n\n") + note;
    out += "| " + Code(p->Name()) + " | " + TypeText(p->PropType()) + " | " + NewValueCell(samples, p, "actions") +
           " | " + (alias == aliases.end() ? "" : Cell(alias->second)) + " | " + Cell(helpText) + " |\n";
  }
  out += "\n";
}

std::vector<TActionEntry> CollectActions() {
  const TClassInfo& base = TQXAction::StaticClassInfo();
  // Display names and categories of the classes the designer offers.
  std::map<const TClassInfo*, std::pair<std::string, std::string>> offered;
  if (TRef<ICoreActionServiceEx> service = TCoreIoC::Resolve<ICoreActionService>().As<ICoreActionServiceEx>()) {
    std::vector<TRef<IBuildActionCategory>> categories;
    service->GetCategories(categories);
    for (const auto& category : categories)
      for (const auto& info : category->GetActions())
        offered.emplace(info->GetActionClass(), std::make_pair(info->GetName(), category->GetName()));
  }
  std::map<const TClassInfo*, TActionEntry> byClass;
  for (const auto& [name, cls] : TSerializationRegistry::RegisteredClasses()) {
    // The base class's own properties are described once, on their own.
    if (!cls || cls == &base || !cls->InheritsFrom(base) || !cls->CanCreate()) continue;
    TActionEntry& entry = byClass[cls];
    entry.Class = cls;
    entry.StoredName = name;
    entry.OtherNames = OtherStoredNames(*cls, name);
  }
  std::vector<TActionEntry> entries;
  for (auto& [cls, entry] : byClass) {
    if (auto it = offered.find(cls); it != offered.end()) {
      entry.Name = it->second.first;
      entry.Category = it->second.second;
    } else {
      // A class that names no action of its own goes by its class name.
      entry.Name = ActionClassName(cls) == ActionClassName(&base) ? cls->Name() : ActionClassName(cls);
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const TActionEntry& a, const TActionEntry& b) {
    if (a.Category.empty() != b.Category.empty()) return b.Category.empty();
    if (a.Category != b.Category) return a.Category < b.Category;
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.StoredName < b.StoredName;
  });
  return entries;
}

void EndWithOneLineEnd(std::string& out) {
  while (out.size() > 1 && out[out.size() - 2] == '\n') out.pop_back();
}

}  // namespace Kestro::Tools
