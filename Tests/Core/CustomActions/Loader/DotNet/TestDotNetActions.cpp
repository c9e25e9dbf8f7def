// Package-defined .NET actions on Mono: managed action classes of a test
// assembly as standard, decision, execute-program and loop types, their
// validation, one instance per action until a reload or a domain unload,
// the script method, and every fault a package author can make.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Core/CustomActions/Kestro.Core.CustomActions.DotNetAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/CustomActions/Loader/LoaderTestSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHostReg.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;
using Testing::TRecordingActionContext;

namespace {

// Rows of the package table that name no assembly of their own take this path, so every managed
// class except the two "X.Y" ones is looked up in this one test assembly.
const std::string cAssembly = std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Actions.dll";

// One row of the table that Package turns into an action element. The strings are pasted into the
// XML unescaped, so they must hold no quotes, ampersands or angle brackets. Assembly comes last
// because it has a default, which lets most rows leave it out.
struct TDef {
  const char* Id;
  const char* Name;
  const char* Base;
  std::string Type;  // the managed class
  std::string Assembly = cAssembly;
};

// These ids tie a test to its row: Package writes them into the definitions and Make hands the
// same constant to SetActionTypeID. Two rows with one id would make it unclear which class a test
// runs.
const char* const cGreet = "{D0000000-0000-4000-8000-000000000001}";
const char* const cDecide = "{D0000000-0000-4000-8000-000000000002}";
const char* const cEcho = "{D0000000-0000-4000-8000-000000000003}";
const char* const cList = "{D0000000-0000-4000-8000-000000000004}";
const char* const cMissingAssembly = "{D0000000-0000-4000-8000-000000000005}";
const char* const cNotDotNet = "{D0000000-0000-4000-8000-000000000006}";
const char* const cThrowingCtor = "{D0000000-0000-4000-8000-000000000007}";
const char* const cThrowingExecute = "{D0000000-0000-4000-8000-000000000008}";
const char* const cMissingType = "{D0000000-0000-4000-8000-000000000009}";
const char* const cNotAnAction = "{D0000000-0000-4000-8000-00000000000A}";
const char* const cLoop = "{D0000000-0000-4000-8000-00000000000B}";

// Builds one package with every action of these tests, the working ones beside the faulty ones, so
// the fault test can show that they don't disturb each other. The argument is the path of a file
// that exists but is no assembly, which gives a different error from the path that does not exist.
std::string Package(const std::string& notDotNet) {
  const TDef defs[] = {
      {cGreet, "Greet", "Standard Action", "Kestro.Tests.Actions.GreetAction"},
      {cDecide, "Decide", "Decision Action", "Kestro.Tests.Actions.DecideAction"},
      {cEcho, "Echo", "Execute Program Action", "Kestro.Tests.Actions.EchoAction"},
      {cList, "List", "Iterator Action", "Kestro.Tests.Actions.ListAction"},
      {cMissingAssembly, "MissingAssembly", "Standard Action", "X.Y", "/no/such/Assembly.dll"},
      {cNotDotNet, "NotDotNet", "Standard Action", "X.Y", notDotNet},
      {cThrowingCtor, "ThrowingCtor", "Standard Action", "Kestro.Tests.Actions.ThrowingConstructor"},
      {cThrowingExecute, "ThrowingExecute", "Standard Action", "Kestro.Tests.Actions.ThrowingExecute"},
      {cMissingType, "MissingType", "Standard Action", "Kestro.Tests.Actions.NoSuchType"},
      {cNotAnAction, "NotAnAction", "Standard Action", "Kestro.Tests.Actions.NotAnAction"},
      {cLoop, "Loop", "Standard Action", "Kestro.Tests.Actions.LoopingAction"},
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<qxactionpackage name=\"DotNet Tests\" author=\"\" copyright=\"\" qxversion=\"80\">\n";
  for (const TDef& d : defs) {
    // Every action gets the same three properties, whether its class uses them or not. Who
    // defaults to "world", which is why a greeting that sets nothing says "Hello world". The
    // serialize-as name ends in the row's name, so the first row is written as
    // action.dotnettest.Greet, the text the project format test searches for.
    xml += std::string("  <action name=\"") + d.Name + "\" category=\"DotNet Tests\" id=\"" + d.Id +
           "\" serialize-as=\"action.dotnettest." + d.Name + "\" progid=\"" + d.Type + "\" assembly=\"" + d.Assembly +
           "\" typeenabled=\"-1\" type=\"DotNet\" base=\"" + d.Base + "\">\n    <properties>"
           "<property name=\"Who\" type=\"string\"><defaultvalue><![CDATA[world]]></defaultvalue></property>"
           "<property name=\"Variable\" type=\"string\"/>"
           "<property name=\"FailIfNoIterations\" type=\"boolean\"/>"
           "</properties>\n    <events/>\n    <propertypages/>\n    <scripts/>\n  </action>\n";
  }
  return xml + "</qxactionpackage>\n";
}

// Loads the package before each test and unloads it afterwards. Tests get their actions from Make,
// run them through Start and read validation texts through Validate.
class DotNetActionsTest : public TLoaderFixture {
 protected:
  void SetUp() override {
    TLoaderFixture::SetUp();
    Actions::Custom::Service::InitCustomActionServices();
    QXRegister();
    Services = TCoreCustomActions::Services();
    // Set before LoadPackages so that a package error during loading is kept as "name: text" and
    // can be shown by the check below it.
    Services->SetPackageErrorCallback([this](TPackageErrorReason, const std::string& name, const std::string& text) {
      Reports.push_back(name + ": " + text);
      return true;
    });
    std::filesystem::create_directories(Dir());
    WriteText(Dir() + "/Garbage.dll", "this is no assembly");
    File = Dir() + "/dotnet.pkg";
    WriteText(File, Package(Dir() + "/Garbage.dll"));
    ASSERT_TRUE(Services->LoadPackages(Dir(), false, false, File));
    // The message is built only when the check fails, so front() is not called on an empty list. A
    // failed ASSERT here skips the test body, but TearDown still runs.
    ASSERT_TRUE(Reports.empty()) << Reports.front();
  }
  // The order matters: actions are ended and their references dropped while their definitions are
  // still loaded, then the package goes, and the folder with its files is removed last.
  void TearDown() override {
    for (auto& action : Started) action->EndAction(true);
    Started.clear();
    Services->UnloadPackage(File);
    std::filesystem::remove_all(Dir());
  }
  std::string Dir() const { return Folders().Root() + "/dotnetactions"; }

  // Gives the action its type id, which is what links it to a definition in the loaded package.
  // Without that step the object exists but has no definition, as the orphan in the script method
  // test shows.
  TRef<TQXDotNetCustomAction> Make(const std::string& id) {
    TRef<TQXAction> made = MakeObject<TQXDotNetCustomAction>();
    TRef<TQXDotNetCustomAction> action(dynamic_cast<TQXDotNetCustomAction*>(made.Get()));
    action->SetActionTypeID(id);
    return action;
  }
  // Starts the action against a recording context and returns that context, where the tests read
  // the messages. The action also goes into Started, so TearDown ends it and a test must not do so
  // itself.
  TRef<TRecordingActionContext> Start(const TRef<TQXDotNetCustomAction>& action) {
    auto context = MakeObject<TRecordingActionContext>();
    action->StartAction(context);
    Started.push_back(TRef<IQXAction>(action));
    return context;
  }
  // Flattens the two levels of the error list, entries and the texts within each, into one vector
  // in their order. A text can carry the property's name in front, as in "Who=Nobody to greet".
  // The action need not have been started.
  static std::vector<std::string> Validate(const TRef<TQXDotNetCustomAction>& action) {
    auto errors = MakeInterface<IQXActionValidateErrorList, TQXActionValidateErrorList>();
    action->InternalValidate(nullptr, errors, false);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < errors->GetErrorCount(); ++i)
      for (int j = 0; j < errors->GetValidationErrors(i)->GetErrors().Count(); ++j)
        texts.push_back(errors->GetValidationErrors(i)->GetErrors()[j]);
    return texts;
  }

  TRef<IQXCustomActionServices> Services;
  // Kept from SetUp because TearDown unloads the package by this same path.
  std::string File;
  std::vector<std::string> Reports;
  std::vector<TRef<IQXAction>> Started;
};

TEST_F(DotNetActionsTest, TheClassIsInTheDotNetSlot) {
  // Compares addresses, so the slot must hold this very class information and not an equal copy.
  EXPECT_EQ(&TQXDotNetCustomAction::StaticClassInfo(),
            GetCustomActionClasses()[static_cast<size_t>(TQXUserActionImplType::atDotNet)]);
}

TEST_F(DotNetActionsTest, AStandardActionKeepsItsInstanceUntilItsDefinitionIsReloaded) {
  auto action = Make(cGreet);
  auto context = Start(action);
  EXPECT_TRUE(action->DoExecute());
  EXPECT_TRUE(action->DoExecute());
  // The run that returns false still counts: the managed object numbers it 3, so a failed run does
  // not cost the action its instance.
  action->PropertyStore()->SetValue("Who", Variant("fail"));
  EXPECT_FALSE(action->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Information),
            std::vector<std::string>({"Hello world (run 1)", "Hello world (run 2)", "Hello fail (run 3)"}));

  // An empty value is set explicitly, because leaving Who alone would give the default "world" and
  // pass validation.
  action->PropertyStore()->SetValue("Who", Variant(std::string()));
  EXPECT_EQ(Validate(action), std::vector<std::string>({"Who=Nobody to greet"}));
  action->PropertyStore()->SetValue("Who", Variant("you"));
  EXPECT_TRUE(Validate(action).empty());

  // A reload of the definition unloads the domain: a new instance next.
  action->ReloadFromActionDef();
  // The run number shows which instance answered: the old object had reached 3 and would now say
  // 4, while a new one starts at 1. Who stays "you", since the value lives in the property store
  // and not in the managed object.
  EXPECT_TRUE(action->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Information).back(), "Hello you (run 1)");
  // So does an unload of the domain from elsewhere.
  EXPECT_TRUE(action->DoExecute());
  // The count stands at 2 here, so "run 1" afterwards can only come from a new instance. The
  // action is not told of the unload and has to make its object again on the next run.
  CoreAssemblyCache()->UnloadAppDomain();
  EXPECT_TRUE(action->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Information).back(), "Hello you (run 1)");
  // The run with "fail" returned false without an Error message, so a plain false from the managed
  // class is a result and not an error.
  EXPECT_TRUE(context->Messages(TStatusTag::Error).empty());
}

TEST_F(DotNetActionsTest, ADecisionRunsAndItsAnswerDecides) {
  auto action = Make(cDecide);
  Start(action);
  action->PropertyStore()->SetValue("Who", Variant("yes"));
  EXPECT_TRUE(action->DoExecute());
  EXPECT_TRUE(action->TestResult());
  action->PropertyStore()->SetValue("Who", Variant("no"));
  // A "no" is still a successful run: DoExecute returns true both times, and only TestResult
  // carries the answer.
  EXPECT_TRUE(action->DoExecute());
  EXPECT_FALSE(action->TestResult());
}

TEST_F(DotNetActionsTest, AnExecuteProgramActionRunsItsProgramAndReadsItsOutput) {
  auto action = Make(cEcho);
  auto context = Start(action);
  EXPECT_TRUE(action->DoExecute()) << ::testing::PrintToString(context->Messages(TStatusTag::Error));
  // The text comes from the program's output, with the default "world" as Who. Only the last
  // message is compared, so earlier ones may come before it.
  EXPECT_EQ(context->Messages(TStatusTag::Information).back(), "echo said: world");
}

TEST_F(DotNetActionsTest, ALoopTakesItsItemsAndValuesFromTheManagedObject) {
  auto action = Make(cList);
  auto context = Start(action);
  // Each DoExecute is one pass of the loop, and the iteration number counts from 1: three items
  // give 1, 2 and 3.
  for (int pass = 1; pass <= 3; ++pass) {
    EXPECT_TRUE(action->DoExecute()) << pass << ::testing::PrintToString(context->Messages(TStatusTag::Error));
    EXPECT_EQ(action->GetCurrentIteration(), pass);
  }
  // Running out of items is no failure, so this fourth call also returns true. The caller learns
  // of the end from NoMoreIterations.
  EXPECT_TRUE(action->DoExecute());  // the pass that finds no more items
  EXPECT_TRUE(action->NoMoreIterations());
  // One message over four calls shows that the iterator was set up once, on the first pass, and
  // kept for the others.
  EXPECT_EQ(context->Messages(TStatusTag::Information), std::vector<std::string>({"Iterator initialised with 3 items"}));
}

TEST_F(DotNetActionsTest, FaultsOfThePackageAuthorAreReportedAndLeaveTheDomainUsable) {
  struct TCase {
    const char* Id;
    std::string FirstError;  // the start of the first Error message ("" none)
  } cases[] = {
      {cMissingAssembly, "Error executing Action : System.IO.FileNotFoundException"},
      {cNotDotNet, "Error executing Action : System.BadImageFormatException"},
      {cThrowingCtor, "Error executing Action : System.InvalidOperationException: cannot make this action"},
      {cThrowingExecute, "Error executing Action : System.ApplicationException: the action broke"},
      {cMissingType, ""},
      {cNotAnAction, "Error executing Action : Action does not implement the IQXCustomAction interface"},
  };
  // Every case gets its own action and context, so the messages read below belong to that case
  // alone.
  for (const TCase& c : cases) {
    auto action = Make(c.Id);
    auto context = Start(action);
    EXPECT_FALSE(action->DoExecute()) << c.Id;
    std::vector<std::string> errors = context->Messages(TStatusTag::Error);
    // A missing type makes the run fail without an Error message. Its text comes from validation
    // instead, which is checked further down.
    if (c.FirstError.empty()) {
      EXPECT_TRUE(errors.empty()) << c.Id;
      continue;
    }
    ASSERT_FALSE(errors.empty()) << c.Id;
    // Position 0 makes this a prefix check, since the rest of a managed exception's text is not
    // fixed here.
    EXPECT_EQ(0u, errors[0].find(c.FirstError)) << errors[0];
  }
  // A managed error of the action: its text, source and stack trace.
  auto throwing = Make(cThrowingExecute);
  auto context = Start(throwing);
  throwing->DoExecute();
  std::vector<std::string> errors = context->Messages(TStatusTag::Error);
  // One exception gives three separate messages: the text, already checked in the table, then the
  // source and the stack trace.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1], "Source     : Kestro.Tests.Managed.Actions");
  EXPECT_EQ(0u, errors[2].find("StackTrace : ")) << errors[2];
  EXPECT_EQ(Validate(Make(cMissingType)),
            std::vector<std::string>({"Unable to create an instance of =Kestro.Tests.Actions.NoSuchType"}));
  // The domain still serves.
  auto greet = Make(cGreet);
  // This runs after six failures in the same test, so a domain damaged by one of them would show
  // here.
  Start(greet);
  EXPECT_TRUE(greet->DoExecute());
}

TEST_F(DotNetActionsTest, ALoopingActionStopsWhenTerminated) {
  auto action = Make(cLoop);
  auto context = Start(action);
  // Starts as true so that the false expected at the end must have been stored by the thread.
  std::atomic<bool> result{true};
  std::thread runner([&] { result = action->DoExecute(); });
  while (context->Messages(TStatusTag::Information).empty()) std::this_thread::yield();
  // Reached only after the action's first message, so the managed loop is known to be running and
  // the request does not come before the start. The join below would hang if the action ignored
  // it.
  action->TerminateAction();
  runner.join();
  EXPECT_FALSE(result);
}

TEST_F(DotNetActionsTest, ItsPropertiesLoadAndSaveInEveryProjectFormat) {
  TRef<TQXProject> project = MakeObject<TQXProject>();
  auto action = Make(cGreet);
  // The quotes inside the value make each format prove its own escaping, on writing as well as on
  // reading.
  action->PropertyStore()->SetValue("Who", Variant("two \"quoted\" words"));
  // Hangs the action below the root action of the start list, where the writers reach it and where
  // it is found again as child 0.
  TRef<IQXAction>(action)->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  const std::string text = MakeObject<TDSLWriter>()->WriteText(project.As<ISerializable>(), project->GetCryptoAlgorithm());
  EXPECT_NE(text.find("action.dotnettest.Greet\r\n"), std::string::npos) << text;
  // The file's extension picks the writer and the reader, so each round covers one format from the
  // same project in memory.
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    std::string file = Dir() + "/project" + ext;
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
    auto dotNet = TRef<TQXDotNetCustomAction>(dynamic_cast<TQXDotNetCustomAction*>(read.Get()));
    // The cast gives null if the reader made some other class for the stored type name, so this
    // checks that the name led back to a .NET action.
    ASSERT_TRUE(dotNet) << ext;
    EXPECT_EQ(dotNet->GetActionTypeID(), cGreet) << ext;
    EXPECT_EQ(dotNet->PropertyStore()->Get_ItemByName("Who")->Get_AsString(), "two \"quoted\" words") << ext;
    EXPECT_TRUE(Validate(dotNet).empty()) << ext;
  }
}

TEST_F(DotNetActionsTest, ScriptsCallPublicMethodsOfTheManagedObject) {
  auto action = Make(cGreet);
  Start(action);
  // The first argument names the method and the second is passed on to it; the managed result
  // comes back as a variant.
  EXPECT_EQ("HI!", action->InvokeAssemblyMethod(Variant("Shout"), Variant("hi")).ToString());
  EXPECT_NE(std::string::npos,
            MessageOf([&] { action->InvokeAssemblyMethod(Variant("NoSuchMethod"), Variant(1)); })
                .find("MissingMethodException"));
  // Made without Make, so it has no type id and fails before any managed code is looked for.
  auto orphan = MakeObject<TQXDotNetCustomAction>();
  EXPECT_EQ("Exception: Could not find ActionDef for this action.",
            MessageOf([&] { orphan->InvokeAssemblyMethod(Variant("Shout"), Variant("x")); }));
}

}  // namespace
