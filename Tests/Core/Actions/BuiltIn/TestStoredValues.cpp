// What every action that writes a variable stores is data: found in the
// registry by the property that names the variable it writes, each such
// action runs through the engine with a value holding "%", quotes, "$(" and
// a password's name reaching its variable, and a later use of the variable
// gets the value as it stands (the password never read in). A new action
// class that writes a variable fails here until it has a case.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "Core/Actions/BuiltIn/BuiltInSupport.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.AppendToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.DefineVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListBase.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListDefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListTypeIteratorAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.DefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.ToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ResetVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.TriggerFilesIteratorAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredReadAction.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.TryExceptFinallyActions.h"
#include "Core/FileSets/FileSetsTestSupport.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetToVariableAction.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Core/Variables/ExpressionFakes.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Platform/Credentials/MemoryCredentialStore.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// The value that reaches each variable, and the same as an action's text
// that the action expands writes it.
const std::string cValue = "50% \"a b\" $(x) %DeployPw%";
const std::string cWritten = "50%% \"a b\" $$(x) %%DeployPw%%";
const std::string cPassword = "s3cr3t-pw";

// A project whose variables a case's actions write (V, Log, ...), beside x
// and the password DeployPw, which a value read again would read.
struct TStoreProject {
  TTestProject P;
  TTempFolder Temp;
  TStoreProject() {
    EnsureBuiltIns();
    for (const char* name : {"V", "W", "x"}) AddVariable(P, name, name == std::string("x") ? "X" : "");
    Root(P)->GetVariableNameSpace()->AddVariable("DeployPw", "", TVariableType::btPassword, "", cPassword, false,
                                                 false, false, "", "");
  }
  template <class T>
  TRef<T> Add(const TRef<IQXAction>& parent = nullptr) {
    auto a = AddTo<T>(parent ? parent : Root(P));
    a->SetRootObject(P.Project.As<ISerializable>());
    return a;
  }
  // A queue named Work holding the value, pushed by the run.
  void PushValue() {
    auto define = Add<TQXListDefineAction>();
    define->SetListName("Work");
    auto push = Add<TQXListPushAction>();
    push->ListName = "Work";
    push->Item = cWritten;
  }
};

// What a case does: adds the actions that store the value into a variable
// of the project, and answers the variable's name and the value it must
// hold; a case without a run says why none is needed.
struct TCase {
  std::function<std::pair<std::string, std::string>(TStoreProject&)> Store;
  const char* NoTextReachesIt = nullptr;
};

std::pair<std::string, std::string> InV() { return {"V", cValue}; }

// An action of class T that takes the value from the queue the run fills,
// into the variable `into` names.
template <class T>
TCase FromTheList(void (*into)(T&)) {
  return {[into](TStoreProject& s) {
    s.PushValue();
    auto a = s.Add<T>();
    a->ListName = "Work";
    into(*a);
    return InV();
  }};
}

// An action of class T that stores its new value, the project's text that
// reads to the value, into V.
template <class T>
TCase TheProjectsText() {
  return {[](TStoreProject& s) {
    auto a = s.Add<T>();
    a->VariableName = "V";
    a->NewValue = cWritten;
    return InV();
  }};
}

// A Read Credential action that reads the store's entry, its user name and
// its secret (both the value) into V and W, or W and V.
TCase FromTheCredentialStore(bool secretIntoV) {
  return {[secretIntoV](TStoreProject& s) {
    auto a = s.Add<TWindowsCredentialReadAction>();
    a->Application = "app";
    a->UserNameVariable = secretIntoV ? "W" : "V";
    a->SecretVariable = secretIntoV ? "V" : "W";
    return InV();
  }};
}

const std::map<std::string, TCase>& Cases() {
  static const std::map<std::string, TCase> cases = {
      {"TSetVariableAction.VariableName", TheProjectsText<TSetVariableAction>()},
      {"TAppendToVariableAction.VariableName", TheProjectsText<TAppendToVariableAction>()},
      {"TQXDefineVariableAction.QXVariable",
       {[](TStoreProject& s) {
          auto a = s.Add<TQXDefineVariableAction>();
          a->QXVariable = "Defined";
          a->DefaultValue = cWritten;
          a->ExpandExpressionBeforeSetting = true;
          return std::make_pair(std::string("Defined"), cValue);
        }}},
      {"TQXResetVariableAction.QXVariable",
       {[](TStoreProject& s) {
          Root(s.P)->GetVariableNameSpace()->ResolveVariable("W")->SetDefaultValue(cWritten);
          auto a = s.Add<TQXResetVariableAction>();
          a->QXVariable = "W";
          return std::make_pair(std::string("W"), cValue);
        }}},
      {"TQXListPopAction.SaveToVariable",
       FromTheList<TQXListPopAction>([](TQXListPopAction& a) { a.SaveToVariable = "V"; })},
      {"TQXListPeekAction.SaveToVariable",
       FromTheList<TQXListPeekAction>([](TQXListPeekAction& a) { a.SaveToVariable = "V"; })},
      {"TStackQueueIteratorAction.QXVariable",
       FromTheList<TStackQueueIteratorAction>([](TStackQueueIteratorAction& a) { a.QXVariable = "V"; })},
      {"TQXListGetCountAction.SaveToVariable", {nullptr, "a count"}},
      {"TQXListIsEmptyAction.SaveToVariable", {nullptr, "a truth"}},
      {"TQXListContainsAction.SaveToVariable", {nullptr, "a truth"}},
      {"TQXForLoop.QXVariable", {nullptr, "a number"}},
      {"TQXFileSetToVariableAction.QXVariable",
       {[](TStoreProject& s) {
          WriteFile(s.Temp.Path(), cValue);
          auto define = s.Add<TQXFileSetDefineAction>();
          define->SetFileSetObject(TRef<IQXFileSet>(MakeSet(s.Temp.Path(), {"*"}).Get()));
          define->SetFileSetName("Tree");
          define->AddChildObject(define->GetFileSetObject().As<ISerializable>());
          auto a = s.Add<TQXFileSetToVariableAction>();
          a->FileSetName = "Tree";
          a->QXVariable = "V";
          a->UseDefaultQuote = false;
          a->QuoteType = TFileSetQuoteType::qtNone;
          return std::make_pair(std::string("V"), s.Temp.File(cValue));
        }}},
      {"TQXPropertySetToVariableAction.QXVariable",
       {[](TStoreProject& s) {
          auto define = s.Add<TQXPropertySetDefineAction>();
          define->SetPropertySetName("Ver");
          TRef<IPropertySet> set(MakeObject<TQXWin32VersionInfoPropertySet>().Get());
          set->SetPropertyAsString("CompanyName", cValue, true);
          define->SetPropertySet(set);
          auto a = s.Add<TQXPropertySetToVariableAction>();
          a->PropertySetName = "Ver";
          a->SetChosenProperties(TStringList({"CompanyName"}));
          a->QXVariable = "V";
          return InV();
        }}},
      {"TWindowsCredentialReadAction.UserNameVariable", FromTheCredentialStore(/*secretIntoV=*/false)},
      {"TWindowsCredentialReadAction.SecretVariable", FromTheCredentialStore(/*secretIntoV=*/true)},
      {"TQXExceptAction.ErrorsVariableName",
       {[](TStoreProject& s) {
          auto tryA = s.Add<TQXTryAction>();
          s.Add<TQXRaiseExceptionAction>(tryA)->ExceptionMessage = cWritten;
          s.Add<TQXExceptAction>()->ErrorsVariableName = "V";
          s.Add<TQXEndBlockAction>();
          return InV();
        }}},
      {"TQXExceptAction.ErrorActionVariableName",
       {[](TStoreProject& s) {
          auto tryA = s.Add<TQXTryAction>();
          auto raise = s.Add<TQXRaiseExceptionAction>(tryA);
          raise->SetDescription(cValue);
          s.Add<TQXExceptAction>()->ErrorActionVariableName = "V";
          s.Add<TQXEndBlockAction>();
          return std::make_pair(std::string("V"), raise->GetDescription());
        }}},
      {"TQXAction.LogToVariable",
       {[](TStoreProject& s) {
          auto a = s.Add<TSetVariableAction>();
          a->VariableName = "W";
          a->NewValue = cWritten;
          a->SetLogToVariable("V");
          return std::make_pair(std::string("V"), std::string());  // the log: checked below
        }}},
  };
  return cases;
}

// The trigger iterator's variables each get the trigger file's value of
// their own.
TCase TriggerCase(const std::string& property) {
  return {[property](TStoreProject& s) {
    auto a = s.Add<TTrigerFilesIteratorAction>();
    const std::string name = "Trig";
    AddVariable(s.P, name);
    a->SetFileNameVariable("W");  // the loop's own variable, always needed
    if (property == "FileNameVariable" || property == "QXVariable") a->SetFileNameVariable(name);
    if (property == "VersionVariable") a->VersionVariable = name;
    if (property == "UserNameVariable") a->UserNameVariable = name;
    if (property == "CommentVariable") a->CommentVariable = name;
    if (property == "ActionVariable") a->ActionVariable = name;
    return std::make_pair(name, cValue);
  }};
}

// The (class, property) pairs of every registered action class whose
// property names a variable the action writes; a property every action
// has is named once, under the base class.
std::vector<std::pair<const TClassInfo*, const TPropInfo*>> VariableWriters() {
  const TClassInfo& base = TQXAction::StaticClassInfo();
  std::vector<std::pair<const TClassInfo*, const TPropInfo*>> writers;
  for (const TPropInfo* p : base.Properties())
    if (p->Attribute<TVariableToWriteAttribute>()) writers.emplace_back(&base, p);
  for (const auto& [name, cls] : TSerializationRegistry::RegisteredClasses()) {
    if (!cls || cls == &base || !cls->InheritsFrom(base) || !cls->CanCreate()) continue;
    for (const TPropInfo* p : cls->Properties())
      if (p->Attribute<TVariableToWriteAttribute>() && base.FindProperty(p->Name()) != p) writers.emplace_back(cls, p);
  }
  return writers;
}

}  // namespace

TEST(StoredValues, EveryActionThatWritesAVariableStoresData) {
  EnsureBuiltIns();
  const auto writers = VariableWriters();
  std::set<std::string> seen;
  for (const auto& [cls, prop] : writers) {
    const std::string key = cls->Name() + "." + prop->Name();
    if (!seen.insert(key).second) continue;  // a class stored under two names
    SCOPED_TRACE(key);
    TCase c;
    if (cls->Name() == "TTrigerFilesIteratorAction") {
      c = TriggerCase(prop->Name());
    } else {
      const auto found = Cases().find(key);
      if (found == Cases().end()) {
        ADD_FAILURE() << key << " writes a variable and has no case here: add one";
        continue;
      }
      c = found->second;
    }
    if (!c.Store) continue;  // c.NoTextReachesIt says why
    TStoreProject s;
    TScopedMemoryCredentialStore credentials;
    credentials.Store->Write({"app", cValue, cValue, "", /*Type=*/1, /*Persistence=*/2});
    auto files = MakeObject<ExpressionTesting::FakeTriggerFiles>();
    files->Add(cValue, cValue, cValue, cValue, cValue);
    TRootDescriptorFactory::SetTriggerFilesAccessor([files] { return TRef<IQXTriggerFiles>(files.Get()); });
    struct TRestore {
      ~TRestore() { TRootDescriptorFactory::SetTriggerFilesAccessor(nullptr); }
    } restore;
    const auto [variable, expected] = c.Store(s);
    bool result = false;
    const std::string lines = RunProject(s.P, &result);
    EXPECT_TRUE(result) << lines;
    // Used where the project reads it, the value is as it was stored.
    std::string used;
    try {
      used = Root(s.P)->ExpandExpression("%" + variable + "%", true);
    } catch (const std::exception& e) {
      used = std::string("error: ") + e.what();
    }
    if (expected.empty())
      EXPECT_NE(used.find(cValue), std::string::npos) << used;
    else
      EXPECT_EQ(used, expected);
    EXPECT_EQ(used.find(cPassword), std::string::npos) << used;
    EXPECT_EQ(lines.find(cPassword), std::string::npos) << lines;
  }
  // Every case is still a writer of the registry (a case left behind by a
  // renamed property would test nothing).
  for (const auto& [key, c] : Cases()) EXPECT_TRUE(seen.count(key)) << key << " writes no variable";
}

// Every text property named for a variable either names one the action
// writes (marked, and so a case above) or one it reads: a new property that
// writes a variable cannot go unmarked.
TEST(StoredValues, EveryPropertyNamedForAVariableIsMarked) {
  EnsureBuiltIns();
  const std::set<std::string> reads = {
      "TQXIfVariableDefined.QXVariable", "TQXForLoop.FromVariable", "TQXForLoop.ToVariable",
      "TQXForLoop.StepVariable",        "TAppendToVariableAction.TheVariable",
  };
  const TClassInfo& base = TQXAction::StaticClassInfo();
  std::set<std::string> unmarked;
  for (const auto& [name, cls] : TSerializationRegistry::RegisteredClasses()) {
    if (!cls || !cls->InheritsFrom(base) || !cls->CanCreate()) continue;
    for (const TPropInfo* p : cls->Properties()) {
      const std::string lower = LowerCaseAZ(p->Name());
      const bool named = p->PropType().Kind() == TTypeKind::tkString &&
                         (lower.ends_with("variable") || lower.ends_with("variablename"));
      if (!named || p->Attribute<TVariableToWriteAttribute>()) continue;
      if (!reads.count(cls->Name() + "." + p->Name())) unmarked.insert(cls->Name() + "." + p->Name());
    }
  }
  EXPECT_EQ(unmarked, std::set<std::string>{});
}
