#include "Tools/kestro-actions/Kestro.Tools.Actions.ProjectFile.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Tools/kestro-actions/Kestro.Tools.Actions.Tables.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

using TClassList = std::vector<const TClassInfo*>;
using TClassSet = std::set<const TClassInfo*>;

// An action the designer places in a list; the root action of a list is an
// object of the list instead.
bool IsActionClass(const TClassInfo& cls) {
  return cls.InheritsFrom(TQXAction::StaticClassInfo()) && !cls.Implements<IRootAction>();
}

std::string StoredName(const TClassInfo& cls) { return TSerializationRegistry::FindSerializeName(cls); }

// Which classes each class takes as children, found out by handing new
// objects to new objects. A child counts as taken when the parent hands it
// (or, for a container that the parent takes apart, what it holds) on to a
// writer. Writers leave out what is empty (a list without items, a script
// without text), so the child is given a value in each of its empty text
// properties and an object of each class it is already known to take; the
// rounds go on until one finds nothing new.
class TChildProbe {
 public:
  explicit TChildProbe(const TClassList& classes) {
    for (int round = 0; round < 5; ++round) {
      bool found = false;
      for (const TClassInfo* parent : classes)
        for (const TClassInfo* child : classes) {
          if (FTakes[parent].count(child) || !Keeps(*parent, *child)) continue;
          FTakes[parent].insert(child);
          found = true;
        }
      if (!found) break;
    }
  }

  const TClassSet& Takes(const TClassInfo* parent) const {
    static const TClassSet none;
    auto it = FTakes.find(parent);
    return it == FTakes.end() ? none : it->second;
  }

 private:
  // A new object of `cls` as a reader would fill it: its empty text
  // properties set, and (to `depth` levels) an object of each class other
  // than an action that it takes.
  TRef<ISerializable> Sample(const TClassInfo& cls, int depth) const {
    TRef<ISerializable> object = cls.Create().As<ISerializable>();
    if (!object) return nullptr;
    object->SetObjectStates(TObjectStates{TObjectState::osReading});
    IInterface* impl = object->GetImplementation();
    for (const TPropInfo* p : cls.SortedProperties()) {
      if (!p->IsPublished() || !p->IsReadable() || !p->IsWritable() || p->PropType().Kind() != TTypeKind::tkString)
        continue;
      try {
        if (GetPropAsString(impl, p).empty()) SetPropAsString(impl, p, "x");
      } catch (const std::exception&) {
        // A value the property refuses: it stays empty.
      }
    }
    if (depth > 0)
      for (const TClassInfo* grandChild : Takes(&cls)) {
        if (IsActionClass(*grandChild)) continue;
        if (TRef<ISerializable> inner = Sample(*grandChild, depth - 1)) object->AddChildObject(inner);
      }
    object->SetObjectStates(TObjectStates());
    return object;
  }

  static bool Reaches(const TRef<ISerializable>& from, const std::set<ISerializable*>& targets, int depth) {
    bool found = false;
    from->GetChildren([&](const TRef<ISerializable>& c) {
      if (found || !c) return;
      found = targets.count(c.Get()) > 0 || (depth > 0 && Reaches(c, targets, depth - 1));
    });
    return found;
  }

  bool Keeps(const TClassInfo& parentClass, const TClassInfo& childClass) const {
    try {
      TRef<ISerializable> parent = parentClass.Create().As<ISerializable>();
      TRef<ISerializable> child = Sample(childClass, 2);
      if (!parent || !child) return false;
      std::set<ISerializable*> kept{child.Get()};
      child->GetChildren([&](const TRef<ISerializable>& c) {
        if (c) kept.insert(c.Get());
      });
      parent->SetObjectStates(TObjectStates{TObjectState::osReading});
      parent->AddChildObject(child);
      parent->SetObjectStates(TObjectStates());
      return Reaches(parent, kept, 3);
    } catch (const std::exception&) {
      return false;  // a parent that refuses the child does not take it
    }
  }

  std::map<const TClassInfo*, TClassSet> FTakes;
};

// Stored names of `classes` as inline code, sorted. When they hold most
// action classes, those are "any action" (with the few it lacks named).
std::string NameList(const TClassSet& classes, const TClassSet& allActions) {
  TClassSet actions, missing;
  for (const TClassInfo* cls : allActions) (classes.count(cls) ? actions : missing).insert(cls);
  const bool anyAction = !allActions.empty() && actions.size() > allActions.size() / 2;
  std::vector<std::string> names;
  for (const TClassInfo* cls : classes)
    if (!anyAction || !actions.count(cls)) names.push_back(Code(StoredName(*cls)));
  std::sort(names.begin(), names.end());
  auto joined = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& n : list) text += (text.empty() ? "" : ", ") + n;
    return text;
  };
  if (!anyAction) return joined(names);
  std::vector<std::string> lacking;
  for (const TClassInfo* cls : missing) lacking.push_back(Code(StoredName(*cls)));
  std::sort(lacking.begin(), lacking.end());
  std::string any = lacking.empty() ? "any action" : "any action but " + joined(lacking);
  return names.empty() ? any : any + "; " + joined(names);
}

struct TFacts {
  TClassList Objects;   // every class but the actions
  TClassSet Actions;    // every action class
  std::vector<TActionEntry> ActionEntries;
  std::map<const TClassInfo*, TClassSet> Takes;
  std::map<const TClassInfo*, TClassSet> FoundIn;
};

TFacts CollectFacts() {
  TFacts facts;
  // The root action of a list is one of the objects.
  for (TActionEntry& entry : CollectActions())
    if (IsActionClass(*entry.Class)) facts.ActionEntries.push_back(std::move(entry));
  TClassList all;
  for (const TActionEntry& entry : facts.ActionEntries) {
    facts.Actions.insert(entry.Class);
    all.push_back(entry.Class);
  }
  for (const auto& [name, cls] : TSerializationRegistry::RegisteredClasses()) {
    if (!cls || !cls->CanCreate() || !cls->Implements<ISerializable>() || IsActionClass(*cls)) continue;
    if (std::find(facts.Objects.begin(), facts.Objects.end(), cls) != facts.Objects.end()) continue;
    facts.Objects.push_back(cls);
    all.push_back(cls);
  }
  const TChildProbe probe(all);
  for (const TClassInfo* parent : all) {
    // The root action of a list belongs to the list: an action, or another
    // root, that keeps one is of no use to a file.
    const bool inTree = parent->InheritsFrom(TQXAction::StaticClassInfo());
    facts.Takes[parent];
    for (const TClassInfo* child : probe.Takes(parent)) {
      if (inTree && child->Implements<IRootAction>()) continue;
      facts.Takes[parent].insert(child);
      facts.FoundIn[child].insert(parent);
    }
  }
  return facts;
}

// The objects from the project down, each after the first object that takes
// it (the objects that only actions take after those, and the ones nothing
// takes last).
TClassList ObjectOrder(const TFacts& facts) {
  TClassList order;
  TClassSet seen;
  std::deque<const TClassInfo*> queue;
  auto visit = [&](const TClassInfo* cls) {
    if (IsActionClass(*cls) || !seen.insert(cls).second) return;
    order.push_back(cls);
    queue.push_back(cls);
  };
  auto drain = [&] {
    while (!queue.empty()) {
      const TClassInfo* cls = queue.front();
      queue.pop_front();
      TClassList children(facts.Takes.at(cls).begin(), facts.Takes.at(cls).end());
      std::sort(children.begin(), children.end(),
                [](const TClassInfo* a, const TClassInfo* b) { return StoredName(*a) < StoredName(*b); });
      for (const TClassInfo* child : children) visit(child);
    }
  };
  if (const TClassInfo* project = TSerializationRegistry::FindClass("project")) visit(project);
  drain();
  for (const TActionEntry& entry : facts.ActionEntries) {
    TClassList children(facts.Takes.at(entry.Class).begin(), facts.Takes.at(entry.Class).end());
    std::sort(children.begin(), children.end(),
              [](const TClassInfo* a, const TClassInfo* b) { return StoredName(*a) < StoredName(*b); });
    for (const TClassInfo* child : children) visit(child);
    drain();
  }
  TClassList rest;
  for (const TClassInfo* cls : facts.Objects)
    if (!seen.count(cls)) rest.push_back(cls);
  std::sort(rest.begin(), rest.end(),
            [](const TClassInfo* a, const TClassInfo* b) { return StoredName(*a) < StoredName(*b); });
  for (const TClassInfo* cls : rest) visit(cls);
  return order;
}

std::string ObjectsSection(const TFacts& facts) {
  std::string out;
  for (const TClassInfo* cls : ObjectOrder(facts)) {
    const std::string stored = StoredName(*cls);
    out += "### " + Code(stored) + "\n\nClass " + Code(cls->Name());
    const std::vector<std::string> others = OtherStoredNames(*cls, stored);
    if (!others.empty()) {
      out += "; also read as";
      for (size_t i = 0; i < others.size(); ++i) out += (i ? ", " : " ") + Code(others[i]);
    }
    out += ".\n\n";
    auto parents = facts.FoundIn.find(cls);
    if (stored == "project")
      out += "The file itself: its outermost object.\n\n";
    else if (parents == facts.FoundIn.end() || parents->second.empty())
      out += "Taken by no object: a file cannot hold it.\n\n";
    else
      out += "Found inside: " + NameList(parents->second, facts.Actions) + ".\n\n";
    const TClassSet& takes = facts.Takes.at(cls);
    out += "Takes: " + (takes.empty() ? std::string("no child objects") : NameList(takes, facts.Actions)) + ".\n\n";
    // The root action has the properties of every action (Actions.md)
    // besides its own.
    const TClassInfo& action = TQXAction::StaticClassInfo();
    WriteTable(out, *cls, cls->InheritsFrom(action) ? &action : nullptr, {cls, cls});
  }
  return out;
}

// Each object some action takes, with the actions that take it; other
// actions first, as one row for the actions that take any.
std::string ActionChildrenSection(const TFacts& facts) {
  TClassSet takeActions;
  std::map<std::string, TClassSet> takenBy;
  for (const TClassInfo* action : facts.Actions) {
    const TClassSet& takes = facts.Takes.at(action);
    if (std::includes(takes.begin(), takes.end(), facts.Actions.begin(), facts.Actions.end()))
      takeActions.insert(action);
    for (const TClassInfo* child : takes)
      if (!facts.Actions.count(child)) takenBy[StoredName(*child)].insert(action);
  }
  std::string out = "| Child object | Taken by |\n|---|---|\n";
  if (!takeActions.empty()) out += "| any action | " + NameList(takeActions, facts.Actions) + " |\n";
  for (const auto& [child, actions] : takenBy) out += "| " + Code(child) + " | " + NameList(actions, facts.Actions) + " |\n";
  return out;
}

// The event scripts a file can give an action of `cls`, each with the
// variables the script sees ("*" after one the script may set): the events
// the action declares, each kept only when the action keeps a script of
// that name read from a file.
std::string EventsOf(const TClassInfo& cls, const TClassInfo& scriptClass) {
  TRef<IQXAction> declared = cls.Create().As<IQXAction>();
  if (!declared) return {};
  std::vector<std::string> names;
  for (int32_t i = 0, n = declared->GetScriptCount(); i < n; ++i)
    if (TRef<IQXActionScript> s = declared->GetScript(i)) names.push_back(s->GetName());
  std::string text;
  for (const std::string& name : names) {
    TRef<IQXAction> action = cls.Create().As<IQXAction>();
    TRef<IQXActionScript> script = scriptClass.Create().As<IQXActionScript>();
    if (!action || !script) continue;
    script->SetName(name);
    script->SetScript("x");
    TRef<ISerializable> asChild = script.As<ISerializable>();
    action.As<ISerializable>()->AddChildObject(asChild);
    TRef<IQXActionScript> kept = action->FindMadeScript(name);
    if (!kept || kept.Get() != script.Get()) continue;
    std::string vars;
    TRef<IQXActionScriptParams> params = kept->GetParams();
    for (int32_t i = 0, n = params ? params->GetCount() : 0; i < n; ++i) {
      TRef<IQXActionScriptParameter> p = params->GetParam(i);
      vars += (vars.empty() ? "" : ", ") + p->GetName() + (p->GetParamType() == TScriptParamType::ptVar ? "*" : "");
    }
    text += (text.empty() ? "" : "<br>") + Code(name) + (vars.empty() ? "" : " (" + vars + ")");
  }
  return text.empty() ? "none: a script on it never runs (`--validate` fails on it, a run warns)" : text;
}

std::string EventsSection(const TFacts& facts) {
  const TClassInfo* scriptClass = TSerializationRegistry::FindClass("action.script");
  if (!scriptClass) throw Exception("no class is stored as action.script");
  // Actions with the same events share a row, in the order of the first.
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  for (const TActionEntry& entry : facts.ActionEntries) {
    const std::string events = EventsOf(*entry.Class, *scriptClass);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == events; });
    if (row == rows.end()) row = rows.insert(rows.end(), {events, {}});
    row->second.push_back(Code(entry.StoredName));
  }
  std::string out = "| Events (variables; * the script may set it) | Actions |\n|---|---|\n";
  for (const auto& [events, actions] : rows) {
    std::string list;
    for (const std::string& a : actions) list += (list.empty() ? "" : ", ") + a;
    out += "| " + events + " | " + list + " |\n";
  }
  return out;
}

}  // namespace

std::string ProjectFileReference(const std::string& templateText) {
  const TFacts facts = CollectFacts();
  const std::map<std::string, std::string (*)(const TFacts&)> sections = {
      {"@OBJECTS@", &ObjectsSection}, {"@ACTION-CHILDREN@", &ActionChildrenSection}, {"@EVENTS@", &EventsSection}};
  std::set<std::string> used;
  std::string out;
  size_t start = 0;
  while (start < templateText.size()) {
    size_t end = templateText.find('\n', start);
    if (end == std::string::npos) end = templateText.size();
    const std::string line = templateText.substr(start, end - start);
    start = end + 1;
    if (line.size() > 2 && line.front() == '@' && line.back() == '@') {
      auto section = sections.find(line);
      if (section == sections.end()) throw Exception("the template names an unknown section " + line);
      if (!used.insert(line).second) throw Exception("the template names the section " + line + " twice");
      // A section ends with one line end; the template's blank lines
      // stand around it.
      std::string text = section->second(facts);
      while (text.size() > 1 && text.back() == '\n' && text[text.size() - 2] == '\n') text.pop_back();
      out += text;
      continue;
    }
    out += line + "\n";
  }
  for (const auto& [marker, write] : sections)
    if (!used.count(marker)) throw Exception("the template lacks the section " + marker);
  EndWithOneLineEnd(out);
  return out;
}

}  // namespace Kestro::Tools
