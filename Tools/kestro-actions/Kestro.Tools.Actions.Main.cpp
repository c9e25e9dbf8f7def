// kestro-actions: writes the reference of every action class that
// kestro-run can load (the library's built-in actions, the plug-in packages
// shipped beside it and the test host's own "Run Program") as Markdown on
// standard output:
//
//   kestro-actions > docs/Actions.md
//
// Everything comes from the engine's registries, never from a list kept
// here: the classes and their stored names from the serialization registry,
// the display names and categories from the action service, the properties
// and their types from the reflection model, the value of each property in a
// new action from an instance, and the designer names and help texts from
// what the action itself reports. The output depends on nothing but the
// code (no paths, dates or user names), so a test can compare it with the
// checked-in file.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Packages.h"
#include "Tools/kestro-run/Kestro.Tools.Run.ProgramAction.h"

using namespace Kestro::Core;

namespace {

// One action class with what the reference says of it.
struct TActionEntry {
  const TClassInfo* Class = nullptr;
  std::string Name;        // the display name
  std::string Category;    // empty: not offered in the designer's lists
  std::string StoredName;  // what a project file names it by
  std::vector<std::string> OtherNames;
};

// Text inside a table cell: one line, no cell separator, no stray markup.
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

// Inline code: the value as it stands in a file (backticks in the value are
// given more backticks around them, as Markdown requires).
std::string Code(const std::string& text) {
  std::string fence = "`";
  while (text.find(fence) != std::string::npos) fence += '`';
  const bool pad = text.front() == '`' || text.back() == '`';
  std::string body = Cell(text);
  return fence + (pad ? " " : "") + body + (pad ? " " : "") + fence;
}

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

// The type's name, with the value names of an enumeration or a set.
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

// The value a property has in a new action, as a file stores it (empty for
// child objects).
std::string NewValue(IInterface* instance, const TPropInfo* prop) {
  const TTypeKind kind = prop->PropType().Kind();
  if (kind == TTypeKind::tkClass || kind == TTypeKind::tkInterface) return {};
  if (kind == TTypeKind::tkStringList) return prop->GetStrings(instance).Text();
  return GetPropAsString(instance, prop);
}

// The properties a file can set on an action of `cls`: published, readable
// and writable; those of `skip` (a base every action shares) left out.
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

// The value of one property in new actions of the `samples` classes: its
// text when all have the same, a note when it differs between them (an ID,
// a description that names the action).
std::string NewValueCell(const std::vector<TRef<IInterface>>& samples, const TPropInfo* prop) {
  const std::string first = NewValue(samples.front().Get(), prop);
  for (const TRef<IInterface>& other : samples)
    if (NewValue(other.Get(), prop) != first) return "*differs between actions*";
  return first.empty() ? std::string() : Code(first);
}

// The table of the properties of `cls` (those of `skip` left out), with
// their values in new actions of the `sampleClasses`.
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
  out += "| Property | Type | New action | Shown as | Help |\n|---|---|---|---|---|\n";
  for (const TPropInfo* p : props) {
    const std::string key = LowerCaseAZ(p->Name());
    const auto alias = aliases.find(key);
    const auto text = help.find(key);
    out += "| " + Code(p->Name()) + " | " + TypeText(p->PropType()) + " | " + NewValueCell(samples, p) + " | " +
           (alias == aliases.end() ? "" : Cell(alias->second)) + " | " +
           (text == help.end() ? "" : Cell(text->second)) + " |\n";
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
    // The base class's own properties are the first section.
    if (!cls || cls == &base || !cls->InheritsFrom(base) || !cls->CanCreate()) continue;
    TActionEntry& entry = byClass[cls];
    entry.Class = cls;
    entry.StoredName = name;
    // The further names a file may use: the class's aliases that the
    // registry resolves to it.
    for (const SerializeAsAlias* alias : cls->AttributesOf<SerializeAsAlias>()) {
      const std::string other = LowerCaseAZ(alias->Name());
      if (other != name && TSerializationRegistry::FindClass(other) == cls) entry.OtherNames.push_back(other);
    }
    std::sort(entry.OtherNames.begin(), entry.OtherNames.end());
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
  // Categories by name, the classes the designer does not offer last; within
  // one, by display name, then stored name.
  std::sort(entries.begin(), entries.end(), [](const TActionEntry& a, const TActionEntry& b) {
    if (a.Category.empty() != b.Category.empty()) return b.Category.empty();
    if (a.Category != b.Category) return a.Category < b.Category;
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.StoredName < b.StoredName;
  });
  return entries;
}

std::string Reference() {
  const TClassInfo& base = TQXAction::StaticClassInfo();
  std::string out =
      "# Action classes\n\n"
      "<!-- Written by kestro-actions: do not edit. After a change to an action class, run\n"
      "     build-release/bin/kestro-actions > docs/Actions.md -->\n\n"
      "Every action class that `kestro-run` can load: the library's built-in actions, the PDF plug-in's\n"
      "and the test host's \"Run Program\". A project file names an action by its stored name\n"
      "(`action.variable.set`) and sets its properties by name; the text format writes both in lower\n"
      "case, and readers take any letter case. A property a file leaves out keeps the value shown under\n"
      "\"New action\"; \"Shown as\" and \"Help\" are what the action gives a designer.\n\n"
      "## Properties of every action\n\n";
  const std::vector<TActionEntry> entries = CollectActions();
  std::vector<const TClassInfo*> classes;
  for (const TActionEntry& entry : entries) classes.push_back(entry.Class);
  WriteTable(out, base, nullptr, classes);
  std::string category = "-";
  for (const TActionEntry& entry : entries) {
    const std::string heading = entry.Category.empty() ? "Read from files, not offered" : entry.Category;
    if (heading != category) {
      category = heading;
      out += "## " + heading + "\n\n";
    }
    out += "### " + entry.Name + "\n\n" + "Stored as " + Code(entry.StoredName);
    if (!entry.OtherNames.empty()) {
      out += " (also read as";
      for (size_t i = 0; i < entry.OtherNames.size(); ++i) out += (i ? ", " : " ") + Code(entry.OtherNames[i]);
      out += ")";
    }
    out += "; class " + Code(entry.Class->Name()) + ".\n\n";
    // Two new actions: a value that differs between them is made per action.
    WriteTable(out, *entry.Class, &base, {entry.Class, entry.Class});
  }
  while (out.size() > 1 && out[out.size() - 2] == '\n') out.pop_back();  // one line end at the end
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s > docs/Actions.md\n", argv[0]);
    return 2;
  }
  int code = 0;
  try {
    InitCore();
    Kestro::Tools::TKestroRunProgramAction::Register();
    // A plug-in that does not load would leave its actions out of the
    // reference without a word: that is a failure here.
    for (const std::string& warning : Kestro::Tools::LoadShippedPackages()) {
      std::fprintf(stderr, "kestro-actions: %s\n", warning.c_str());
      code = 1;
    }
    const std::string text = Reference();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) code = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-actions: %s\n", e.what());
    code = 1;
  }
  try {
    ShutDownCore();
    IocContainerCleanUp();
  } catch (const std::exception&) {
    // The reference is written; shut-down problems do not change the code.
  }
  return code;
}
