// Fuzzes the expression expander with arbitrary bytes as property text over
// a small fixed namespace chain and project (variables of every type, a
// password, a macro, a reference cycle, a file set, a property set, trigger
// files). Besides the sanitizers' checks it asserts what must hold for every
// input: without raising nothing is raised; with raising only engine errors
// are; what the safe form gives does not depend on the password; a text
// without % or $ comes back unchanged; the nesting budget is balanced after
// every call.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Variables/ExpressionFakes.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"

using namespace Kestro::Core;
using namespace Kestro::Core::ExpressionTesting;

namespace {


void Check(bool condition) {
  if (!condition) std::abort();
}

struct TWorld {
  TRef<FakeProject> Project;
  TRef<IVariableNameSpace> ProjectNS;
  TRef<IVariableNameSpace> Local;
  TRef<IVariable> Password;
};

TWorld& World() {
  static TWorld world = [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    TWorld w;
    w.Project = MakeObject<FakeProject>("C:\\Work\\Build");
    w.Project->AddFileSet("Files", {"a.txt", "b \xC3\xA9.txt"});
    auto set = w.Project->AddPropertySet("Build");
    set->Properties = {{"Version", "1.2.3"}, {"Label", "nightly"}};
    set->Excluded = {"Secret"};
    auto triggers = MakeObject<FakeTriggerFiles>();
    triggers->Add("src/a.c", "ann", "edit", "fix");
    TRootDescriptorFactory::SetTriggerFilesAccessor([triggers] { return TRef<IQXTriggerFiles>(triggers); });

    w.ProjectNS = TCoreIoC::Resolve<IVariableNameSpace>();
    w.ProjectNS->SetName("Project");
    w.ProjectNS->SetNameSpaceScope(TVariableScope::vtProject);
    w.ProjectNS->SetProject(TRef<IInterface>(static_cast<IQXProject*>(w.Project.Get())));
    w.Local = TCoreIoC::Resolve<IVariableNameSpace>();
    w.Local->SetName("Local");
    w.Local->SetParentNamespace(w.ProjectNS);
    auto add = [](const TRef<IVariableNameSpace>& ns, const char* name, const std::string& value,
                  TVariableType type, bool macro = false) {
      ns->AddVariable(name, "", type, "", value, false, macro, false, "", "");
    };
    add(w.ProjectNS, "S", "abc\xF0\x9F\x98\x80", TVariableType::btString);
    add(w.ProjectNS, "N", "42", TVariableType::btInteger);
    add(w.ProjectNS, "D", "2.5", TVariableType::btDouble);
    add(w.ProjectNS, "B", "true", TVariableType::btBoolean);
    add(w.ProjectNS, "T", "2024-03-05 14:07:09", TVariableType::btDateTime);
    add(w.ProjectNS, "P", "s3cr3t-pw", TVariableType::btPassword);
    w.Password = w.ProjectNS->ResolveVariable("P");
    add(w.Local, "R", "x%S%y$(N)", TVariableType::btString);
    add(w.Local, "Loop", "<%Loop2%>", TVariableType::btString);
    add(w.Local, "Loop2", "(%Loop%)", TVariableType::btString);
    add(w.Local, "M", "m%N%", TVariableType::btString, true);
    add(w.Local, "V", "7", TVariableType::btVariant);
    return w;
  }();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TWorld& w = World();
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string plain;
  try {
    plain = TExpressionExpander::ExpandExpression(w.Project, w.Local, text, false);
  } catch (...) {
    std::abort();  // without raising, a bad text is never an exception
  }
  Check(TExpressionNesting::Depth() == 0);
  if (text.find_first_of("%$") == std::string::npos) Check(plain == text);
  try {
    TExpressionExpander::ExpandExpression(w.Project, w.Local, text, true);
  } catch (const Exception&) {
    // the engine's errors
  } catch (...) {
    std::abort();
  }
  Check(TExpressionNesting::Depth() == 0);
  std::string safe[2];
  const char* const passwords[2] = {"s3cr3t-pw", "another, longer password"};
  for (int i = 0; i < 2; ++i) {
    w.Password->SetAsString(passwords[i]);
    try {
      safe[i] = TExpressionExpander::SafeExpandExpression(w.Project, w.Local, text, false);
    } catch (...) {
      std::abort();
    }
  }
  Check(safe[0] == safe[1]);
  return 0;
}
