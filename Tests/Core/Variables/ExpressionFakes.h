// Stand-ins for the project objects the expression language reaches (the
// project, its property sets and file sets, the trigger-file list), until
// the project model and the scripting layer provide the real ones.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Variables/FakeFileSetBase.h"
#include "Core/Variables/FakeProjectBase.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core::ExpressionTesting {

// Runs `f` and returns the message it raised ("(no error)" when it did not).
template <class F>
std::string ErrorOf(F f) {
  // Other exception types, such as the std::out_of_range thrown by at() in the fakes below, pass
  // through to the caller.
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// String list that owns its vector. Lists handed out by the property set below are therefore
// snapshots: adding to or clearing one does not change the set.
class FakeStrings : public TInterfacedObject, public IStringsObject {
 public:
  explicit FakeStrings(std::vector<std::string> items) : FItems(std::move(items)) {}
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  // A negative index turns into a huge size_t, so at() throws std::out_of_range for it as well as
  // for one past the end.
  std::string Get_Item(int32_t index) override { return FItems.at(static_cast<size_t>(index)); }
  // Exact, case-sensitive comparison; the first of several equal entries wins, and -1 means not
  // found.
  int32_t IndexOf(const std::string& value) override {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == value) return static_cast<int32_t>(i);
    return -1;
  }
  void Add(const std::string& value) override { FItems.push_back(value); }
  void Clear() override { FItems.clear(); }

 private:
  std::vector<std::string> FItems;
};

// A property set: properties in order, some excluded.
class FakePropertySet : public TInterfacedObject, public IPropertySet {
 public:
  explicit FakePropertySet(std::string name) : Name(std::move(name)) {}
  std::string Get_Category() override { return "PropertySetObject"; }
  std::string Get_Name() override { return Name; }
  void Set_Name(const std::string& value) override { Name = value; }
  void Reset() override {}
  // Exclusion is checked first, so an excluded name raises even when it also has a value and even
  // when raiseIfMissing is false. That flag only decides between an error and an empty string for
  // an unknown name.
  std::string GetPropertyAsString(const std::string& name, bool raiseIfMissing) override {
    for (const std::string& e : Excluded)
      if (e == name) throw Exception("Property " + name + " is excluded from this property set.");
    for (const auto& p : Properties)
      if (p.first == name) return p.second;
    if (raiseIfMissing) throw Exception("Object does not have a property named : " + name);
    return std::string();
  }
  // Excluded names count as present, so a true result does not promise that GetPropertyAsString
  // will return a value.
  bool HasProperty(const std::string& name) override {
    for (const auto& p : Properties)
      if (p.first == name) return true;
    for (const std::string& e : Excluded)
      if (e == name) return true;
    return false;
  }
  // The Variant refers to this same object, not a copy. The cast selects IPropertySet as the base
  // through which IInterface is reached.
  Variant GetObject() override { return Variant(TRef<IInterface>(static_cast<IPropertySet*>(this))); }
  // Each pair ends with a line break, the last one included: a=1 and b=2 give "a=1\r\nb=2\r\n".
  std::string ToString() override {
    std::string text;
    for (const auto& p : Properties) text += p.first + "=" + p.second + "\r\n";
    return text;
  }
  // Lists the names in Properties without consulting Excluded, so a name held in both still
  // appears.
  TRef<IStringsObject> Get_GetMemberNames() override {
    std::vector<std::string> names;
    for (const auto& p : Properties) names.push_back(p.first);
    return MakeObject<FakeStrings>(names);
  }

  std::string TypeName() override { return "Fake"; }
  // Changes existing entries only; an unknown name is ignored without an error, and the flag has
  // no effect. Tests add new properties by pushing to Properties directly.
  void SetPropertyAsString(const std::string& name, const std::string& value, bool) override {
    for (auto& p : Properties)
      if (p.first == name) p.second = value;
  }
  std::string GetPropertyList() override {
    std::string text;
    // The comma goes in only once there is text, so there is none at the front: "a,b".
    for (const auto& p : Properties) text += (text.empty() ? "" : ",") + p.first;
    return text;
  }
  // Accepts every value and reports the type as String.
  bool CanAcceptValue(const std::string&, const std::string&, std::string& typeText) override {
    typeText = "String";
    return true;
  }
  TRef<IStringsObject> Get_ExcludedProperties() override { return MakeObject<FakeStrings>(Excluded); }
  std::string GetPropertyAlias(const std::string& name) override { return name; }
  std::string GetPropertyListEx(bool) override { return GetPropertyList(); }

  std::string Name;
  // Pairs in a vector keep the order of insertion, which the lists and texts above follow; a map
  // would sort them by name.
  std::vector<std::pair<std::string, std::string>> Properties;
  // Names here need not appear in Properties.
  std::vector<std::string> Excluded;
};

// One object plays both the service and the list it returns, so every list obtained from it shows
// the current Sets, including sets added later.
class FakePropertySetService : public TInterfacedObject, public IPropertySetService, public IPropertySetList {
 public:
  TRef<IPropertySetList> GetPropertySetList(const std::string& typeNames) override {
    // The requested types are recorded for a test to inspect, not used as a filter: the list holds
    // all sets whatever is asked for.
    LastTypeNames = typeNames;
    return TRef<IPropertySetList>(this);
  }
  int32_t Count() override { return static_cast<int32_t>(Sets.size()); }
  // Throws std::out_of_range on a bad index, whereas GetPropertySetByIndex returns null.
  TRef<IPropertySet> PropertySets(int32_t index) override { return Sets.at(static_cast<size_t>(index)); }
  TRef<IPropertySet> FindPropertySetByName(const std::string& name) override {
    int32_t i = GetPropertySetIndex(name);
    return i < 0 ? nullptr : Sets[static_cast<size_t>(i)];
  }
  // Despite the separate name, a missing set gives null here too, as in FindPropertySetByName.
  TRef<IPropertySet> GetPropertySetByName(const std::string& name) override { return FindPropertySetByName(name); }
  // Asks each set for its present name, so a rename through Set_Name takes effect at once. With
  // duplicate names the earliest set is found.
  int32_t GetPropertySetIndex(const std::string& name) override {
    for (size_t i = 0; i < Sets.size(); ++i)
      if (Sets[i]->Get_Name() == name) return static_cast<int32_t>(i);
    return -1;
  }
  TRef<IPropertySet> GetPropertySetByIndex(int32_t index) override {
    return index >= 0 && static_cast<size_t>(index) < Sets.size() ? Sets[static_cast<size_t>(index)] : nullptr;
  }

  std::vector<TRef<IPropertySet>> Sets;
  // The initial text lets a test tell "never called" from a call with an empty type list.
  std::string LastTypeNames = "(not asked)";
};

// File set with a fixed, in-memory list of names; no method here touches the disk.
class FakeFileSet : public KestroTest::FakeFileSetBase {
 public:
  FakeFileSet(std::string name, std::vector<std::string> files) : Name(std::move(name)), Files(std::move(files)) {}
  std::string Get_Category() override { return "FileSetObject"; }
  std::string Get_Name() override { return Name; }
  void Set_Name(const std::string& value) override { Name = value; }
  void Reset() override {}
  int32_t GetCount() override { return static_cast<int32_t>(Files.size()); }
  std::string GetFileName(int32_t index) override {
    // An index outside the list yields an empty string rather than an error.
    if (index < 0 || index >= GetCount()) return std::string();
    return Files[static_cast<size_t>(index)];
  }
  TRef<IInterfacedStringList> GetFileList() override {
    // A new list is built on each call, so changes to the result do not reach Files.
    TRef<IInterfacedStringList> list = MakeInterface<IInterfacedStringList, TInterfacedStringList>();
    for (const std::string& f : Files) list->Add(f);
    return list;
  }
  TFileSetQuoteType GetOutputQuoting() override { return Quoting; }
  TFileSetSepType GetOutputSeparator() override { return Separator; }
  using KestroTest::FakeFileSetBase::GetFileListAsString;
  // The using line above keeps the base class overloads callable, since declaring this one would
  // otherwise hide them. Quoting and Separator are not consulted here; the caller passes both
  // choices.
  std::string GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) override {
    // Indexed by the numeric value of the separator, so the entries must stay in the enum's order
    // and the value must be 0 to 9.
    static const char* const separators[] = {"\r\n", "\r", "\n", ",", " ", "\t", ":", ";", "", ""};
    std::string q = quote == TFileSetQuoteType::qtDouble ? "\"" : quote == TFileSetQuoteType::qtSingle ? "'" : "";
    std::string text;
    for (size_t i = 0; i < Files.size(); ++i) {
      // Separators go between names only. Files a.txt and b.txt with entry 3 and double quotes
      // give "a.txt","b.txt".
      if (i > 0) text += separators[static_cast<int>(separator)];
      text += q + Files[i] + q;
    }
    return text;
  }

  std::string Name;
  std::vector<std::string> Files;
  // What the set reports as its own output style; tests may overwrite both fields.
  TFileSetQuoteType Quoting = TFileSetQuoteType::qtNone;
  TFileSetSepType Separator = TFileSetSepType::spCRLF;
};

// Service and list in one object, like the property set service, so lists reflect later additions
// to Sets.
class FakeFileSetService : public TInterfacedObject, public IQXFileSetService, public IQXFileSetList {
 public:
  TRef<IQXFileSetList> GetFileSetList() override { return TRef<IQXFileSetList>(this); }
  int32_t GetCount() override { return static_cast<int32_t>(Sets.size()); }
  // Throws std::out_of_range on a bad index; GetFileSetByIndex returns null for the same input.
  TRef<IQXFileSet> GetFileSet(int32_t index) override { return Sets.at(static_cast<size_t>(index)); }
  TRef<IQXFileSet> GetFileSetByName(const std::string& name) override {
    for (const auto& set : Sets)
      if (set->Get_Name() == name) return set;
    return nullptr;
  }
  int32_t GetFileSetIndex(const std::string& name) override {
    for (size_t i = 0; i < Sets.size(); ++i)
      if (Sets[i]->Get_Name() == name) return static_cast<int32_t>(i);
    return -1;
  }
  TRef<IQXFileSet> GetFileSetByIndex(int32_t index) override {
    if (index < 0 || static_cast<size_t>(index) >= Sets.size()) return nullptr;
    return Sets[static_cast<size_t>(index)];
  }

  std::vector<TRef<IQXFileSet>> Sets;
};

// Project whose services start out null. This lets a test run against a project that has no
// property sets or file sets, simply by adding none.
class FakeProject : public KestroTest::FakeProjectBase {
 public:
  explicit FakeProject(std::string name = "Build") : Name(std::move(name)) {}
  std::string GetName() override { return Name; }
  std::string GetFileName() override { return std::string(); }
  // Null until a test assigns Variables.
  TRef<IVariableNameSpace> GetVariables() override { return Variables; }
  TCryptoAlgorithm GetCryptoAlgorithm() override { return TCryptoAlgorithm::Blowfish; }
  TRef<IPropertySetService> GetPropertySetService() override { return PropertySets; }
  TRef<IQXFileSetService> GetFileSetAPI() override { return FileSets; }
  // This service and the next are null whatever the test sets up, so code under test must not
  // depend on them.
  TRef<IProjectObjectService> GetProjectObjectService() override { return nullptr; }
  TRef<IFileSetService> GetFileSetService() override { return nullptr; }
  // Persisted values are dropped, and retrieving one gives an empty string.
  void ProjectInfoActionPersistValue(const std::string&, const std::string&, const std::string&) override {}
  std::string ProjectInfoActionRetrieveValue(const std::string&, const std::string&) override { return {}; }
  void ProjectInfoActionClearPersistValues(const std::string&) override {}

  // The service is created with the first set. The returned reference is the same object the
  // service holds, typed as the fake, so a test can go on filling Properties after adding it.
  TRef<FakePropertySet> AddPropertySet(const std::string& name) {
    if (!PropertySets) PropertySets = MakeObject<FakePropertySetService>();
    auto set = MakeObject<FakePropertySet>(name);
    PropertySets->Sets.push_back(set);
    return set;
  }
  // Works like AddPropertySet, with its own service. Names are not checked for duplicates; a
  // lookup by name then finds the set added first.
  TRef<FakeFileSet> AddFileSet(const std::string& name, std::vector<std::string> files) {
    if (!FileSets) FileSets = MakeObject<FakeFileSetService>();
    auto set = MakeObject<FakeFileSet>(name, std::move(files));
    FileSets->Sets.push_back(set);
    return set;
  }

  std::string Name;
  TRef<IVariableNameSpace> Variables;
  TRef<FakePropertySetService> PropertySets;
  TRef<FakeFileSetService> FileSets;
};

class FakeTriggerFileInfo : public TInterfacedObject, public IQXTriggerFileInfo {
 public:
  // Takes the user before the action, while ToString prints the action before the user:
  // file|action|user|comment.
  FakeTriggerFileInfo(std::string file, std::string user, std::string action, std::string comment)
      : File(std::move(file)), User(std::move(user)), Action(std::move(action)), Comment(std::move(comment)) {}
  std::string GetFileName() override { return File; }
  std::string GetUserName() override { return User; }
  std::string GetComment() override { return Comment; }
  std::string GetAction() override { return Action; }
  std::string GetVersion() override { return Version; }
  std::string ToString() override { return File + "|" + Action + "|" + User + "|" + Comment; }
  std::string ToXMLString() override { return std::string(); }

  // Version is not a constructor argument and stays empty unless it is set afterwards.
  std::string File, User, Action, Comment, Version;
};

// Trigger-file list that is filled only through Add or Items, since both load methods do nothing
// and report failure.
class FakeTriggerFiles : public TInterfacedObject, public IQXTriggerFiles {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(Items.size()); }
  TRef<IQXTriggerFileInfo> GetItem(int32_t index) override {
    // Null marks an index outside the list.
    if (index < 0 || index >= GetCount()) return nullptr;
    return Items[static_cast<size_t>(index)];
  }
  std::string GetFileName() override { return FileName; }
  std::string GetTriggerName() override { return std::string(); }
  bool LoadFromFile(const std::string&) override { return false; }
  bool LoadFromVentrixContext(const TRef<IVentrixContext>&) override { return false; }
  std::string ToString() override { return std::string(); }
  // The version is the second argument here. Swapping in the four-string form below shifts the
  // meaning of every argument after the file name.
  void Add(const std::string& file, const std::string& version, const std::string& user, const std::string& action,
           const std::string& comment) override {
    // Keeps the concrete type, because Version is a field of the fake and must be set before the
    // object is stored as an interface.
    auto info = MakeObject<FakeTriggerFileInfo>(file, user, action, comment);
    info->Version = version;
    Items.push_back(info);
  }
  // Shorthand for tests, available only on the fake itself and not through IQXTriggerFiles. The
  // number of arguments selects it, and the version stays empty.
  void Add(const std::string& file, const std::string& user, const std::string& action,
           const std::string& comment) {
    Items.push_back(MakeObject<FakeTriggerFileInfo>(file, user, action, comment));
  }

  std::vector<TRef<IQXTriggerFileInfo>> Items;
  std::string FileName;
};

}  // namespace Kestro::Core::ExpressionTesting
