// What a value is travels with it, tested on what the engine itself knows,
// so that a new member, object, list action or action class that drops the
// kind fails here whatever it is named:
//   - every member and object expression the expression language offers
//     (walked from the root's objects and from variables of each kind, with
//     the arguments its functions take), put into a command line inside
//     quotes and unquoted, as a program's parameters put it;
//   - every store entry point of the variables, each giving the variable
//     the kind it was given;
//   - every registered action class (list actions among them), run with
//     each of its own texts naming one thing, a variable, a list, a set and
//     a file, that holds a value from outside the project: no variable it
//     writes holds the password that value names, and a variable that holds
//     the value is still a value from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "Core/Actions/BuiltIn/BuiltInSupport.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListBase.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListDefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.DefineAction.h"
#include "Core/Actions/Execute/Kestro.Core.Actions.ExecuteBaseAction.h"
#include "Core/FileSets/FileSetsTestSupport.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Variables/ExpressionFakes.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Platform/Credentials/MemoryCredentialStore.h"
#include "Platform/FilesTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// A text whose quotes, read as command-line syntax, make `--force` an
// argument of its own.
const std::string cHostile = "x\" \"--force\" \"y";
// A password with a blank and a line break: one argument wherever it stands.
const std::string cKindsPassword = "ab cd\r\nef";

// The words a value from outside gives unquoted: split at its blanks and
// line breaks, each character as it is.
std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The arguments a program gets from `parameters`, written in `action`'s
// project.
std::vector<std::string> Arguments(TQXAction& action, const std::string& parameters) {
  return SplitCommandLine(ExpandedCommandLine(action, parameters));
}

// The argument lists tried on a function member: what the language's
// functions take (an index, a quote, a separator, a part).
const std::vector<std::vector<std::string>> cArgumentLists = {
    {}, {"0"}, {"0", "none"}, {"0", "double"}, {"none"}, {"double"}, {"none", "space"}, {"2", "3"}, {"x"}};

std::string Call(const std::string& name, const std::vector<std::string>& args) {
  if (args.empty()) return name;
  std::string call = name + "(";
  for (size_t i = 0; i < args.size(); ++i) call += (i ? "," : "") + args[i];
  return call + ")";
}

// Every expression reachable from `descriptor` (written `path`), members of
// members up to `depth` levels, with the arguments a function accepts.
void Walk(const TRef<IDescriptor>& descriptor, const std::string& path, int depth, std::vector<std::string>& found) {
  found.push_back(path);
  if (depth == 0 || !descriptor) return;
  TDescriptorNames names;
  try {
    names = descriptor->GetMemberNames();
  } catch (const std::exception&) {
    return;  // an object without members (a namespace has no value)
  }
  for (const std::string& name : names) {
    TRef<IDescriptor> member;
    try {
      if (!descriptor->TryGetMember(name, member) || !member) continue;
    } catch (const std::exception&) {
      continue;
    }
    auto function = member.As<IFunctionDescriptor>();
    if (!function) {
      Walk(member, path + "." + name, depth - 1, found);
      continue;
    }
    // Each argument list the function takes that gives a value of its own
    // (an argument it passes over adds nothing to walk).
    std::set<std::string> values;
    for (const auto& args : cArgumentLists) {
      try {
        function->SetParameters(args);
        if (!values.insert(VarToStr(member->GetValue())).second) continue;
      } catch (const std::exception&) {
        continue;  // arguments it refuses are no expression of it
      }
      Walk(member, path + "." + Call(name, args), depth - 1, found);
    }
  }
}

// A project whose objects and variables hold the hostile text and the
// password: a file set over a folder with one file of that name, a
// property set of every registered class, the build server's trigger
// files, variables from outside, made by the project, a password and a
// value forced to one.
struct TKindsProject {
  TTestProject P;
  TTempFolder Temp;
  TRef<IVariableNameSpace> Ns;
  TRef<TProbeAction> Probe;
  TRef<ExpressionTesting::FakeTriggerFiles> Triggers = MakeObject<ExpressionTesting::FakeTriggerFiles>();
  std::vector<std::string> FileNames;

  TKindsProject() {
    EnsureBuiltIns();
    PropertySets::RegisterSerializableClasses();
    Ns = Root(P)->GetVariableNameSpace();
    WriteFile(Temp.File(cHostile + ".txt"), "x");
    auto define = AddTo<TQXFileSetDefineAction>(Root(P));
    define->SetRootObject(P.Project.As<ISerializable>());
    define->SetFileSetObject(TRef<IQXFileSet>(MakeSet(Temp.Path(), {"*.txt"}).Get()));
    define->SetFileSetName("Files");
    define->AddChildObject(define->GetFileSetObject().As<ISerializable>());
    FileNames = {Temp.File(cHostile + ".txt")};
    std::set<const TClassInfo*> sets;
    for (const auto& [name, cls] : TSerializationRegistry::RegisteredClasses()) {
      if (!cls || !cls->InheritsFrom(TQXPropertySetObject::StaticClassInfo()) || !cls->CanCreate()) continue;
      if (!sets.insert(cls).second) continue;  // a class stored under two names
      TRef<IPropertySet> set = cls->Create().As<IPropertySet>();
      if (!set) continue;
      std::string list = set->GetPropertyList();
      std::replace(list.begin(), list.end(), ',', ' ');
      for (const std::string& property : WordsOf(list)) {
        try {
          set->SetPropertyAsString(property, cHostile, false);
        } catch (const std::exception&) {
          // A number refuses the text: it keeps its number.
        }
      }
      auto setDefine = AddTo<TQXPropertySetDefineAction>(Root(P));
      setDefine->SetRootObject(P.Project.As<ISerializable>());
      setDefine->SetPropertySetName("Set" + cls->Name());
      setDefine->SetPropertySet(set);
    }
    Triggers->Add(cHostile, cHostile, cHostile, cHostile, cHostile);
    Triggers->FileName = cHostile;
    TRootDescriptorFactory::SetTriggerFilesAccessor([t = Triggers] { return TRef<IQXTriggerFiles>(t.Get()); });
    for (const char* name : {"Src", "Made", "FP"}) AddVariable(P, name);
    Ns->AddVariable("Pw", "", TVariableType::btPassword, "", "", false, false, false, "", "");
    Probe = P.Add("probe");
  }
  // The values of each kind (after the run's reset of the variables).
  void StoreValues() {
    Ns->SetVariableText("Src", cHostile);
    Ns->SetVariableValue("Made", Variant(cHostile));
    Ns->SetVariableValue("Pw", Variant(cKindsPassword));
    TSecretTexts::Add(cKindsPassword);
    Ns->StoreVariableValue("FP", Variant(cKindsPassword), TTextKind::Secret);
  }
  // Runs the project; `work` runs in the probe's place, where the run's
  // objects (the sets the defines made) are the project's.
  void Run(std::function<void()> work) {
    Probe->Work = [this, work](TProbeAction&) {
      StoreValues();
      work();
      return true;
    };
    bool result = false;
    const std::string lines = RunProject(P, &result);
    EXPECT_TRUE(result) << lines;
  }
  ~TKindsProject() { TRootDescriptorFactory::SetTriggerFilesAccessor(nullptr); }

  std::string Expand(const std::string& text) { return Probe->ExpandExpression(text, true); }
};

}  // namespace

// Every member and object the language offers keeps the kind of the value it
// came from: inside quotes one argument, the value as it is; unquoted, a
// value from outside splits at its blanks only (its quotes are characters)
// and a password is one argument. A list of names the engine quoted for a
// command line is the project's syntax: each name one argument.
TEST(ValueKinds, EveryMemberKeepsTheKindOfItsSource) {
  TKindsProject k;
  std::set<std::string> reached;
  std::vector<std::string> faults;
  k.Run([&] {
    TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(k.P.Project);
    struct TSource {
      std::string Path;
      TRef<IDescriptor> Descriptor;
      TTextKind Kind;
    };
    std::vector<TSource> sources;
    for (const std::string& name : root->GetMemberNames()) {
      TRef<IDescriptor> object;
      if (root->TryGetMember(name, object)) sources.push_back({name, object, TTextKind::Outside});
    }
    const TRef<IVariableNameSpace> ns = k.Probe->GetVariableNameSpace();
    const TRef<IVariableAntiRecursion> guard = NewVariableAntiRecursion();
    for (const auto& [name, kind] : {std::pair<std::string, TTextKind>{"Src", TTextKind::Outside},
                                     {"Made", TTextKind::Made},
                                     {"Pw", TTextKind::Secret},
                                     {"FP", TTextKind::Secret}}) {
      sources.push_back({name, MakeObject<TVariableDescriptor>(ns->ResolveVariable(name), guard, false, ns), kind});
    }
    auto fault = [&](const std::string& expression, const std::string& what, const std::vector<std::string>& got) {
      std::string text = expression + ": " + what + " gave";
      for (const std::string& word : got) text += " <" + word + ">";
      faults.push_back(text);
    };
    for (const TSource& source : sources) {
      std::vector<std::string> expressions;
      Walk(source.Descriptor, source.Path, 2, expressions);
      for (const std::string& expression : expressions) {
        if (!reached.insert(expression).second) continue;
        std::string value;
        try {
          value = k.Expand("%" + expression + "%");
        } catch (const std::exception&) {
          continue;  // no value (a namespace, an object of objects)
        }
        // (A text that is no command line fails the action as its error.)
        auto arguments = [&](const std::string& parameters) {
          try {
            return Arguments(*k.Probe, parameters);
          } catch (const std::exception& e) {
            return std::vector<std::string>{std::string("error: ") + e.what()};
          }
        };
        const std::vector<std::string> quoted = arguments("\"%" + expression + "%\"");
        if (quoted != std::vector<std::string>{value}) fault(expression, "quoted", quoted);
        // Unquoted, a value the project made is its command-line text.
        if (source.Kind == TTextKind::Made) continue;
        const std::vector<std::string> unquoted = arguments("%" + expression + "%");
        if (source.Kind == TTextKind::Secret) {
          if (unquoted != (value.empty() ? std::vector<std::string>{} : std::vector<std::string>{value}))
            fault(expression, "a password's member unquoted", unquoted);
        } else if (source.Kind == TTextKind::Outside && unquoted != WordsOf(value) && unquoted != k.FileNames) {
          fault(expression, "a member of a value from outside unquoted", unquoted);
        }
      }
    }
  });
  TSecretTexts::Clear();  // the password's lines, for the tests after this one
  EXPECT_EQ(faults, std::vector<std::string>{});
  // The walk went through the objects that hold the hostile text.
  for (const char* expression : {"Files.File(0)", "SetTQXWin32VersionInfoPropertySet.CompanyName",
                                 "QXTriggerFiles.File(0).Comment", "Src.Trim", "Pw.ToUpper", "FP.SubString(2,3)"})
    EXPECT_TRUE(reached.count(expression)) << expression;
}

// Every entry point that stores a value gives the variable the kind it was
// given, and a reference to it is a piece of that kind.
TEST(ValueKinds, EveryStoreEntryPointKeepsTheKind) {
  TKindsProject k;
  using TStore = std::function<void(IVariableNameSpace&, const TRef<IVariable>&)>;
  const struct {
    const char* Road;
    TStore Store;
    TTextKind Kind;
  } roads[] = {
      {"SetVariableValue", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.SetVariableValue(v->GetName(), Variant(cHostile));
       }, TTextKind::Made},
      {"SetVariableText", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.SetVariableText(v->GetName(), cHostile);
       }, TTextKind::Outside},
      {"HandVariableText as written", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.HandVariableText(v->GetName(), cHostile, true);
       }, TTextKind::Outside},
      {"HandVariableText", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.HandVariableText(v->GetName(), cHostile, false);
       }, TTextKind::Made},
      {"StoreVariableValue Secret", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.StoreVariableValue(v->GetName(), Variant(cHostile), TTextKind::Secret);
       }, TTextKind::Secret},
      {"StoreVariableValue Project", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.StoreVariableValue(v->GetName(), Variant(cHostile), TTextKind::Project);
       }, TTextKind::Made},
      {"AppendToVariableOfKind", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.AppendToVariableOfKind(v->GetName(), "", Variant(cHostile), TTextKind::Outside);
       }, TTextKind::Outside},
      {"AppendToVariable from outside", [](IVariableNameSpace& ns, const TRef<IVariable>& v) {
         ns.AppendToVariable(v->GetName(), "", Variant(cHostile), true);
       }, TTextKind::Outside},
      {"SetAsWrittenText", [](IVariableNameSpace&, const TRef<IVariable>& v) {
         v.As<IVariableInternals>()->SetAsWrittenText(cHostile);
       }, TTextKind::Outside},
      {"SetHandedText", [](IVariableNameSpace&, const TRef<IVariable>& v) {
         v.As<IVariableInternals>()->SetHandedText(cHostile, true);
       }, TTextKind::Outside},
      {"SetAsVariantOfKind", [](IVariableNameSpace&, const TRef<IVariable>& v) {
         v->SetAsVariantOfKind(Variant(cHostile), TTextKind::Outside);
       }, TTextKind::Outside},
      {"SetAsVariant", [](IVariableNameSpace&, const TRef<IVariable>& v) { v->SetAsVariant(Variant(cHostile)); },
       TTextKind::Made},
      {"SetAsString", [](IVariableNameSpace&, const TRef<IVariable>& v) { v->SetAsString(cHostile); },
       TTextKind::Made},
  };
  int n = 0;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Road);
    const std::string name = "Stored" + std::to_string(n++);
    AddVariable(k.P, name);
    TRef<IVariable> v = k.Ns->ResolveVariable(name);
    road.Store(*k.Ns, v);
    EXPECT_EQ(VariableValueKind(v), road.Kind);
    const auto pieces = k.Probe->ExpandExpressionPieces("%" + name + "%");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].Kind, road.Kind);
    // A later set ends the kind it had.
    k.Ns->SetVariableValue(name, Variant(std::string("plain")));
    EXPECT_EQ(VariableValueKind(v), TTextKind::Made);
  }
}

namespace {

// What every action class is run on: a variable, a queue, a file set, a
// property set, a file, a credential and the trigger files, each named V
// and each holding a value from outside the project whose text names the
// password (read as the project's text, it would hand the password over).
const std::string cMarker = "see %DeployPw% end";
const std::string cDeployPw = "s3cr3t-pw";

struct TClassRun {
  TTestProject P;
  TTempFolder Temp;
  TRef<IVariableNameSpace> Ns;

  TClassRun() {
    EnsureBuiltIns();
    Ns = Root(P)->GetVariableNameSpace();
    AddVariable(P, "V");
    Ns->AddVariable("DeployPw", "", TVariableType::btPassword, "", cDeployPw, false, false, false, "", "");
    // Handed over as --set hands a value over: what V holds in the run.
    Ns->HandVariableText("V", cMarker, /*asWritten=*/true);
    WriteFile(Temp.File("V"), "[V]\nCompanyName=" + cMarker + "\nV=" + cMarker + "\n");
    WriteFile(Temp.File(cMarker + ".txt"), cMarker);
    Add<TQXListDefineAction>()->SetListName("V");
    // The queue holds V's value twice (a value from outside: what a
    // program's output pushed is).
    for (int i = 0; i < 2; ++i) {
      auto push = Add<TQXListPushAction>();
      push->ListName = "V";
      push->Item = "%V%";
    }
    auto files = Add<TQXFileSetDefineAction>();
    files->SetFileSetObject(TRef<IQXFileSet>(MakeSet(Temp.Path(), {"*.txt"}).Get()));
    files->SetFileSetName("V");
    files->AddChildObject(files->GetFileSetObject().As<ISerializable>());
    auto sets = Add<TQXPropertySetDefineAction>();
    sets->SetPropertySetName("V");
    TRef<IPropertySet> set(MakeObject<TQXWin32VersionInfoPropertySet>().Get());
    set->SetPropertyAsString("CompanyName", cMarker, true);
    sets->SetPropertySet(set);
  }
  template <class T>
  TRef<T> Add() {
    auto a = AddTo<T>(Root(P));
    a->SetRootObject(P.Project.As<ISerializable>());
    return a;
  }
};

// Sets `action`'s own texts (the properties its class adds to every
// action's) to "V" and its own switches on: an expand flag among them.
void AimAtV(const TClassInfo& cls, const TRef<IQXAction>& action) {
  const TClassInfo& base = TQXAction::StaticClassInfo();
  IInterface* instance = action.As<IInterface>().Get();
  for (const TPropInfo* p : cls.Properties()) {
    if (base.FindProperty(p->Name()) == p || !p->IsWritable()) continue;
    try {
      if (p->PropType().Kind() == TTypeKind::tkString)
        p->SetStr(instance, "V");
      else if (p->PropType().Name() == "Boolean")
        p->SetOrd(instance, 1);
    } catch (const std::exception&) {
      // A property that refuses the value keeps its own.
    }
  }
}

}  // namespace

// Whatever its properties are named, no registered action class reads a
// value from outside the project as the project's text (which would hand
// the password it names over) or stores it as a value the project made
// (which a command line would read as syntax).
TEST(ValueKinds, EveryActionClassKeepsTheKindOfWhatItTakes) {
  EnsureBuiltIns();
  const std::filesystem::path before = std::filesystem::current_path();
  std::set<std::string> done;
  for (const auto& [name, cls] : TSerializationRegistry::RegisteredClasses()) {
    if (!cls || !cls->InheritsFrom(TQXAction::StaticClassInfo()) || !cls->CanCreate()) continue;
    if (!done.insert(cls->Name()).second) continue;
    SCOPED_TRACE(cls->Name());
    TClassRun r;
    // Relative names (a file V, a project to save) land in the run's folder.
    std::filesystem::current_path(r.Temp.Path());
    TScopedMemoryCredentialStore credentials;
    credentials.Store->Write({"V", cMarker, cMarker, "", /*Type=*/1, /*Persistence=*/2});
    auto triggers = MakeObject<ExpressionTesting::FakeTriggerFiles>();
    triggers->Add(cMarker, cMarker, cMarker, cMarker, cMarker);
    TRootDescriptorFactory::SetTriggerFilesAccessor([triggers] { return TRef<IQXTriggerFiles>(triggers.Get()); });
    TRef<IQXAction> action = cls->Create().As<IQXAction>();
    ASSERT_TRUE(action);
    action->SetParent(Root(r.P));
    AimAtV(*cls, action);
    const std::string lines = RunProject(r.P);
    TRootDescriptorFactory::SetTriggerFilesAccessor(nullptr);
    std::filesystem::current_path(before);
    EXPECT_EQ(lines.find(cDeployPw), std::string::npos) << lines;
    for (const TRef<IVariable>& v : r.Ns->AllVariables(TVariableScopes())) {
      if (v->GetIsPassword() || v->GetIsMacro()) continue;
      std::string text;
      try {
        text = v->GetAsString();
      } catch (const std::exception&) {
        continue;
      }
      EXPECT_EQ(text.find(cDeployPw), std::string::npos) << v->GetName() << " = " << text;
      if (text.find(cMarker) == std::string::npos || IsFromOutsideKind(VariableValueKind(v))) continue;
      // Kept as a value the project made, the text is the project's
      // command line: only where the engine quoted the value from outside
      // (a list of file names) does the value stay whole there.
      std::vector<std::string> words;
      std::string error;
      const bool read = TrySplitCommandLine(text, words, error);
      EXPECT_TRUE(read && std::any_of(words.begin(), words.end(), [](const std::string& w) {
                    return w.find(cMarker) != std::string::npos;
                  }))
          << v->GetName() << " = " << text << " is " << TextKindName(VariableValueKind(v));
    }
    // The secrets of the run ("V", a secret a credential action wrote) are
    // the process's: the tests after this one must not find them.
    TSecretTexts::Clear();
  }
}
