// Start-up and shut-down of the library. InitCore's done flag lives for
// the process, so every scenario runs in a new process of its own.
#include <gtest/gtest.h>
#include <stdio.h>

#include <utility>
#include <vector>

#include "Core/Options/OptionsTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.AntiRecursionStack.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStoreBuilder.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Core/Options/Kestro.Core.Options.General.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// The numbers of the recorded steps in the order they ran. Each scenario fills its own copy,
// because it runs in its own process.
std::vector<int> gCalls;

// A step's routine is a plain function pointer and cannot carry data. The number is therefore part
// of the function itself, with one function for each N.
template <int N>
void Record() {
  gCalls.push_back(N);
}

// Expands to one assignment per index: step 0 gets Record<0>, step 1 gets Record<1>, and so on.
// The span is not range-checked, so the sequence must not be longer than the table.
template <size_t... I>
void ReplaceWithRecorders(std::span<Init::TInitStep> steps, std::index_sequence<I...>) {
  ((steps[I].Routine = &Record<static_cast<int>(I)>), ...);
}

void FailingStep() { throw Exception("step failed"); }

// Fails the scenario with a message.
#define CHECK_OR_EXIT(cond, code)                                  \
  do {                                                             \
    if (!(cond)) {                                                 \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      return code;                                                 \
    }                                                              \
  } while (0)

// The scripting service is the library's own, registered when it loads.
void RegisterScripting() {}

// Counts by class name, so a wrapper registered twice would show up as 2.
size_t OptionsWrappers() {
  size_t n = 0;
  for (const TClassInfo* c : TDispatchWrapperRegistry::GlobalWrapperClasses())
    if (c->Name() == "TOptionsAPIGlobalWrapper") ++n;
  return n;
}

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child process starts the test program afresh and does not continue from a
    // fork of the parent. It therefore begins with its own clear start-up state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TOptionsFolders::Get().Reset();
  }
};

}  // namespace

TEST_F(InitTest, TablesHoldTheStepsInTheirOrder) {
  // Stops the test if the size differs, because the indexes up to 24 below would otherwise reach
  // outside the table.
  ASSERT_EQ(Init::InitCoreSteps().size(), 25u);
  EXPECT_STREQ(Init::InitCoreSteps()[0].Name, "Kestro.Core.Process.Impl.RegisterTypes");
  EXPECT_STREQ(Init::InitCoreSteps()[7].Name, "Kestro.Core.AntiRecursionStack.RegisterTypes");
  // Comparing the pointer as well ties the name to the routine that really runs; the name alone is
  // only a label.
  EXPECT_EQ(Init::InitCoreSteps()[7].Routine, &AntiRecursionStack::RegisterTypes);
  EXPECT_EQ(Init::InitCoreSteps()[2].Routine, &Variable::RegisterTypes);
  EXPECT_STREQ(Init::InitCoreSteps()[20].Name, "Kestro.Core.Options.Interfaces.InitOptionsService");
  EXPECT_EQ(Init::InitCoreSteps()[20].Routine, &InitOptionsService);
  EXPECT_STREQ(Init::InitCoreSteps()[24].Name, "Kestro.Core.VentrixContext.Register");
  ASSERT_EQ(Init::ShutDownCoreSteps().size(), 2u);
  EXPECT_EQ(Init::ShutDownCoreSteps()[1].Routine, &ShutDownOptionsService);
}

TEST_F(InitTest, LoadingTheLibraryRegistersItsServices) {
  // Nothing in this program registered them by hand.
  EXPECT_TRUE(OptionsService());
  EXPECT_TRUE(TCoreIoC::Resolve<IGlobalNamespaceExpander>());
  EXPECT_EQ(OptionsService()->GetStringExpander()->ExpandString("", true), "");
  // The property stores of package option pages come from the in-process
  // context server.
  EXPECT_TRUE(CoPropertyStoreImpl::Create().As<IPropertyStoreBuilder>());
  // Holds whichever of these tests ran before, because they call InitCore only inside their child
  // processes.
  EXPECT_FALSE(Init::IsCoreInitialised());
}

TEST_F(InitTest, StepsRunOnceInOrder) {
  // The return value becomes the exit code of the child: 0 for success, and a different number for
  // each check so that a failure can be told apart.
  auto scenario = []() -> int {
    // Every step is replaced, so this run registers nothing real and looks only at order and
    // count. The changed table ends with the child process.
    ReplaceWithRecorders(Init::InitCoreSteps(), std::make_index_sequence<25>());
    InitCore();
    std::vector<int> expected;
    for (int i = 0; i < 25; ++i) expected.push_back(i);
    CHECK_OR_EXIT(gCalls == expected, 1);
    CHECK_OR_EXIT(Init::IsCoreInitialised(), 2);
    InitCore();  // does nothing
    CHECK_OR_EXIT(gCalls.size() == 25, 3);
    return 0;
  };
  // The scenario runs only in the child. _Exit hands over its code at once, without running exit
  // handlers or the destructors of static objects.
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, RealStepsRegisterAndASecondCallDoesNothing) {
  auto scenario = []() -> int {
    RegisterScripting();
    InitCore();
    CHECK_OR_EXIT(Init::IsCoreInitialised(), 1);
    CHECK_OR_EXIT(TAntiRecursionStack::CreateStack(), 2);
    CHECK_OR_EXIT(OptionsWrappers() == 1, 3);
    InitCore();  // would raise on a duplicate registration if it ran again
    CHECK_OR_EXIT(OptionsWrappers() == 1, 4);
    // Option texts expand against the global namespaces.
    ::setenv("KESTRO_INIT_TEST_VALUE", "é😀", 1);
    // The value has a two-byte and a four-byte character, so the expansion must carry UTF-8
    // through unchanged. The environment variable is found by its plain name between percent
    // signs.
    TRef<IStringExpand> expand = OptionsService()->GetStringExpander();
    CHECK_OR_EXIT(expand->ExpandString("<%KESTRO_INIT_TEST_VALUE%>", true) == "<é😀>", 5);
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, NamespacesExpandThroughTheExpressionLanguage) {
  auto scenario = []() -> int {
    InitCore();
    CHECK_OR_EXIT(Init::IsCoreInitialised(), 1);
    TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
    ns->SetName("Local");
    ns->SetNameSpaceScope(TVariableScope::vtLocal);
    ns->AddVariable("A", "", TVariableType::btString, "", "é😀", false, false, false, "", "");
    // M refers to A in both notations, %A% and $(A). Reading M must replace each of them, giving
    // "<é😀|é😀>".
    ns->AddVariable("M", "", TVariableType::btString, "", "<%A%|$(A)>", false, true, false, "", "");
    try {
      std::string m = VarToStr(ns->GetVariableValue("M"));
      CHECK_OR_EXIT(m == "<é😀|é😀>", 2);
    } catch (const std::exception& e) {
      // Caught here so that the reason reaches the error output and the child ends with a code of
      // its own, not as a crash.
      fprintf(stderr, "raised: %s\n", e.what());
      return 3;
    }
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, AFailedStepLeavesTheFlagClearAndARetryFailsOnTheFirstDuplicate) {
  auto scenario = []() -> int {
    RegisterScripting();
    // Index 11 is the twelfth step, so eleven steps have already run when it raises. The reference
    // allows the same entry to be changed again before the retry.
    auto& step12 = Init::InitCoreSteps()[11];
    step12.Routine = &FailingStep;
    try {
      InitCore();
      return 1;
    } catch (const Exception& e) {
      CHECK_OR_EXIT(e.Message() == "step failed", 2);
    }
    CHECK_OR_EXIT(!Init::IsCoreInitialised(), 3);
    // The retry does not get as far as this entry, because an earlier step already raises on its
    // duplicate.
    step12.Routine = nullptr;
    try {
      // The failed start undid nothing: what the first steps registered is still in the container,
      // so running them again raises.
      InitCore();
      return 4;
    } catch (const EIoCException& e) {
      fprintf(stderr, "%s\n", e.what());
      // The first registration of the table that is made (variables).
      CHECK_OR_EXIT(std::string(e.what()).find("already registered") != std::string::npos, 5);
    }
    CHECK_OR_EXIT(!Init::IsCoreInitialised(), 6);
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, ShutDownOnlyAfterInit) {
  auto scenario = []() -> int {
    RegisterScripting();
    RegisterGeneralOptions();
    // Holding this reference keeps the old list alive. A new list can then never have the same
    // address, which makes the comparison after shut-down reliable.
    TRef<IQXOptionsList> list = OptionsList();
    ShutDownCore();  // before InitCore: nothing happens
    CHECK_OR_EXIT(OptionsList() == list, 1);
    Init::ShutDownCoreSteps()[0].Routine = &Record<100>;
    // The wrapper records its turn and still calls the real routine, since dropping the option
    // pages is what is checked below. The first step is only recorded.
    Init::ShutDownCoreSteps()[1].Routine = [] {
      gCalls.push_back(101);
      ShutDownOptionsService();
    };
    InitCore();
    ShutDownCore();
    CHECK_OR_EXIT((gCalls == std::vector<int>{100, 101}), 2);
    CHECK_OR_EXIT(OptionsList() != list, 3);  // the pages were dropped
    // Shutting down does not clear the initialised flag; it keeps saying that InitCore once
    // completed.
    CHECK_OR_EXIT(Init::IsCoreInitialised(), 4);
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, IocContainerCleanUpEmptiesTheContainer) {
  auto scenario = []() -> int {
    RegisterScripting();
    InitCore();
    // Creating a stack works at this point, so the failure below can only come from the shut-down
    // and the clean-up.
    CHECK_OR_EXIT(TAntiRecursionStack::CreateStack(), 1);
    ShutDownCore();
    IocContainerCleanUp();  // the host's call, with C linkage
    try {
      TAntiRecursionStack::CreateStack();
      return 2;
    } catch (const EIoCResolutionException& e) {
      CHECK_OR_EXIT(e.Message() == "No implementation registered for type IQXAntiRecursionStack", 3);
    }
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, TheEngineStartsOncePerProcessAStartAfterShutDownRaises) {
  auto scenario = []() -> int {
    InitCore();
    CHECK_OR_EXIT(!Init::IsCoreShutDown(), 1);
    ShutDownCore();
    IocContainerCleanUp();
    CHECK_OR_EXIT(Init::IsCoreShutDown(), 2);
    try {
      // The initialised flag is still set after a shut-down, so that flag alone would let this
      // call return quietly. The shut-down state has to make it raise.
      InitCore();
      return 3;  // answered as started, with an empty container
    } catch (const Exception& e) {
      CHECK_OR_EXIT(e.Message().find("starts once per process") != std::string::npos, 4);
    }
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

// Python runs on the embedded interpreter and needs no managed start-up: a
// host that only calls InitCore runs Python scripts.
TEST_F(InitTest, StartingTheEngineRegistersPython) {
  auto scenario = []() -> int {
    InitCore();
    TStringList languages;
    TCoreScripting::Provider()->GetLanguages(languages);
    // Only the presence of the name counts, not its position in the list. No script is run here.
    CHECK_OR_EXIT(languages.IndexOf("Python") >= 0, 1);
    return 0;
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}
