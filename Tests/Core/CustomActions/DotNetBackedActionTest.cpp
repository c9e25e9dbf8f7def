// The action information object and the .NET-backed action base, over a
// managed backend written in C++ (the fake assembly cache below): late
// binding by dispatch ID, forwarding to the action, the weak hold on the
// action, the context frame, messages of failures, templates of
// descriptions, validation and terminate requests from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.DotNetBackedAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.EnvironmentBlock.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Wrappers.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Actions/Support/FakeProcess.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace Kestro::Core::Testing;

namespace {

// The managed side of an action: what a test wants its calls to do.
class TFakeManagedAction : public TInterfacedObject,
                           public ICustomAction,
                           public ICustomActionDesignTime,
                           public ICustomActionMailbox {
 public:
  TRef<ICustomActionMailbox> Subscribed;
  void Subscribe(const TRef<ICustomActionMailbox>& mailbox) override { Subscribed = mailbox; }
  void Unsubscribe(const TRef<ICustomActionMailbox>&) override { Subscribed = nullptr; }
  void SendToAll(const TRef<ICustomActionMessage>& message, const TRef<ICustomActionMailboxContext>&) override {
    // The fake is its own mail hub: what is sent to all goes straight back into the subscribed
    // mailbox through its private Deliver. A mailbox without that interface gets nothing, and no
    // error is raised.
    if (auto box = Subscribed.As<IActionMailboxPrivate>()) box->Deliver(message);
  }
  // Hooks that a test fills in as it needs them. An empty OnValidate or OnExecute answers true and
  // an empty OnTerminate does nothing, so a test that sets none sees an action that succeeds.
  std::function<bool(const TRef<ICustomActionValidateContext>&)> OnValidate;
  std::function<bool(const TRef<ICustomActionExecuteContext>&)> OnExecute;
  std::function<void(const TRef<ICustomActionExecuteContext>&)> OnTerminate;
  bool CanTerminate = true;
  int Loads = 0;

  bool Validate(const TRef<ICustomActionValidateContext>& context) override {
    return OnValidate ? OnValidate(context) : true;
  }
  bool Execute(const TRef<ICustomActionExecuteContext>& context) override {
    return OnExecute ? OnExecute(context) : true;
  }
  bool GetCanTerminate() override { return CanTerminate; }
  void Terminate(const TRef<ICustomActionExecuteContext>& context) override {
    if (OnTerminate) OnTerminate(context);
  }
  void OnLoaded(const TRef<ICustomActionDesignTimeContext>&) override { ++Loads; }
  std::function<void()> OnChanged;
  void OnPropertiesChanged(const TRef<ICustomActionDesignTimeContext>&) override {
    if (OnChanged) OnChanged();
  }
};

// An object of the assembly that is no action.
class TNotAnAction : public TInterfacedObject {};

// Makes objects for exactly one type name. Make decides which object comes back and Fail turns the
// request into an exception, both from the next creation on. Created counts a request before Fail
// is looked at, so failed ones count too.
class TFakeAssembly : public TInterfacedObject, public IManagedAssembly {
 public:
  std::function<TRef<IInterface>()> Make;
  int Created = 0;
  bool Fail = false;
  Variant CreateInstance(const std::string& typeName) override {
    // The comparison ignores case: the action asks for "tests.copyaction" and still gets its
    // object. An unknown type name gives an empty Variant, not an exception, and is not counted.
    if (!SameTextAZ(typeName, "Tests.CopyAction")) return Variant();
    ++Created;
    if (Fail) throw ECLRException("no such type", "mscorlib");
    return Variant::FromUnknown(Make());
  }
  TRef<IInterface> GetType(const std::string&) override { return nullptr; }
};

class TFakeAssemblyCache : public AssemblyCacheDetail::TNoManagedRuntime {
 public:
  TRef<TFakeAssembly> Assembly = MakeObject<TFakeAssembly>();
  TRef<IManagedAssembly> LoadAssembly(const std::string& name) override {
    // An exact match. Any other name, such as the "Missing.dll" of the failure tests, gets null,
    // which the action has to report as an assembly it could not load.
    return name == "Tests.dll" ? TRef<IManagedAssembly>(Assembly.Get()) : nullptr;
  }
};

// A .NET-backed action as an action package defines one.
class TCopyAction : public TQXDotNetBackedAction {
  KS_REFLECT(TCopyAction)

 public:
  static std::string GetActionName() { return "Copy Things"; }
  std::string Assembly = "Tests.dll";
  std::string GetBackingAssemblyName() override { return Assembly; }
  std::string GetBackingTypeName() override { return "tests.copyaction"; }
  // The accessors hold no value themselves; they read and write the store by name. Each name must
  // therefore be a key of GetPropertyDefinitions, spelled as it is published below.
  std::string GetSource() { return GetStoreValue("Source").ToString(); }
  void SetSource(const std::string& v) { SetStoreValue("Source", Variant(v)); }
  std::string GetTarget() { return GetStoreValue("Target").ToString(); }
  void SetTarget(const std::string& v) { SetStoreValue("Target", Variant(v)); }
  bool GetOverwrite() { return GetStoreValue("Overwrite").ToBoolean(); }
  void SetOverwrite(bool v) { SetStoreValue("Overwrite", Variant(v)); }
  void SetTemplate(const std::string& text) { FDescriptionTemplate = text; }
  void EnableTimeouts() { FCanTimeout = true; }
  using TQXDotNetBackedAction::Execute;
  using TQXDotNetBackedAction::GetFormattedDescription;

 protected:
  // The order of the entries becomes the order in the store: Source is item 0, Target 1 and
  // Overwrite 2, and the store test reads them by these indexes. The list is static because a
  // reference to it is returned.
  const std::vector<TPropertyDefinitionEntry>& GetPropertyDefinitions() override {
    static const std::vector<TPropertyDefinitionEntry> defs = {
        {"Source", {TQXUserActionPropertyType::ptString, "", "What to copy", "Files", "From", "*.txt",
                    TQXStringPropertySubtype::stFilePath, false, false}},
        {"Target", {TQXUserActionPropertyType::ptString, "", "", "Files", "", "", TQXStringPropertySubtype::stFolderPath,
                    false, false}},
        {"Overwrite", {TQXUserActionPropertyType::ptBoolean, "False", "", "", "", "", TQXStringPropertySubtype::stDefault,
                       false, true}},
    };
    return defs;
  }
};

KS_BEGIN_CLASS(TCopyAction, TQXDotNetBackedAction)
  KS_ACTION_CLASS(TCopyAction);
  c.Attribute(SerializeAs("action.test.copy"));
  c.Property("Source", &TCopyAction::GetSource, &TCopyAction::SetSource);
  c.Property("Target", &TCopyAction::GetTarget, &TCopyAction::SetTarget);
  c.Property("Overwrite", &TCopyAction::GetOverwrite, &TCopyAction::SetOverwrite);
KS_END_CLASS

// The backend the tests of this program see (one registration per process).
TRef<TFakeAssemblyCache>& CurrentCache() {
  static TRef<TFakeAssemblyCache> cache;
  return cache;
}

class DotNetBackedActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ContextServer::RegisterTypes();
    UseFakeScripting();
    Cache = MakeObject<TFakeAssemblyCache>();
    CurrentCache() = Cache;
    static std::once_flag registered;
    std::call_once(registered, [] {
      // The factory asks CurrentCache when it is called instead of capturing this test's Cache. It
      // is registered once per process while SetUp makes a new cache for each test, so a captured
      // one would leave later tests with the first test's counter and switches.
      TCoreIoCRegister::RegisterType<IAssemblyCache>([] { return TRef<IAssemblyCache>(CurrentCache().Get()); },
                                                     false);
    });
    Managed = MakeObject<TFakeManagedAction>();
    auto managed = Managed;
    // Each creation hands out the same fake, even after the action has dropped it and asked again;
    // only Created tells the requests apart. The cast names one interface base, as the class has
    // several.
    Cache->Assembly->Make = [managed] { return TRef<IInterface>(static_cast<ICustomAction*>(managed.Get())); };
    Action = MakeObject<TCopyAction>();
    Context = MakeObject<TRecordingActionContext>();
    // Gives the action a context before the test body runs, so that the messages it sends land
    // where Errors reads them. EndAction in TearDown is the counterpart.
    Action->StartAction(Context);
  }
  void TearDown() override {
    Action->EndAction(true);
  }
  TRef<IActionInfo> Info() { return MakeInterface<IActionInfo, TQXActionInfo>(Action, Action->PropertyStore()); }
  std::vector<std::string> Errors() { return Context->Messages(TStatusTag::Error); }

  TRef<TFakeAssemblyCache> Cache;
  TRef<TFakeManagedAction> Managed;
  TRef<TCopyAction> Action;
  TRef<TRecordingActionContext> Context;
};

}  // namespace

// The IDs start at 200 and leave no gaps: with 49 members the last is 200 + 48 = 248, the ID
// expected of PrivateSetLogTitle. A member added in the middle would shift the IDs behind it and
// break callers that keep them.
TEST(ActionInfoNames, DispatchIDsFollowTheOperationOrder) {
  struct Case {
    const char* Name;
    int32_t ID;
  } cases[] = {{"Get_Enabled", 200},        {"Set_TimeoutLength", 227},  {"PrivateSendLogMessage", 228},
               {"PrivateSetLogTitle", 248}, {"GetScriptEvents", 233},    {"get_enabled", -1},
               {"Get_EnvironmentBlock", -1}, {"PrivateSetLogTitle ", -1}};
  // With exact matching "get_enabled" fails on its case alone and "PrivateSetLogTitle " on its
  // trailing space. Both give -1, the answer for an unknown name.
  for (const Case& c : cases) EXPECT_EQ(FindDispatchID(TQXActionInfo::Members(), c.Name, TNameMatch::Exact), c.ID) << c.Name;
  EXPECT_EQ(TQXActionInfo::Members().size(), 49u);
}

TEST_F(DotNetBackedActionTest, InfoForwardsToTheAction) {
  TRef<IActionInfo> info = Info();
  TRef<IDispatch> disp = info.As<IDispatch>();
  Automation::Call(disp, "Set_Description", {Variant("Copy it")});
  EXPECT_EQ(Action->GetDescription(), "Copy it");
  Automation::Call(disp, "Set_Enabled", {Variant(false)});
  EXPECT_FALSE(Action->GetEnabled());
  EXPECT_EQ(Automation::Call(disp, "Get_Enabled").VarType(), varBoolean);
  Automation::Call(disp, "PrivateSetLogTitle", {Variant("Title")});
  EXPECT_EQ(Context->Count("SendSetLogTitleMessage"), 1u);
  // The second argument is the message's status as a number. 2 arrives as a warning; the 99 in the
  // table of wrong calls further down is refused.
  Automation::Call(disp, "PrivateSendLogMessage", {Variant("careful"), Variant(2)});
  EXPECT_EQ(Context->Messages(TStatusTag::Warning), std::vector<std::string>({"careful"}));
  EXPECT_EQ(info->Get_Copyright(), Action->TQXAction::GetCopyRight());

  // Time-outs go to the action's time-out support.
  EXPECT_FALSE(info->Get_EnableTimeout());
  Action->EnableTimeouts();
  Automation::Call(disp, "Set_EnableTimeout", {Variant(true)});
  Automation::Call(disp, "Set_TimeoutLength", {Variant(5)});
  EXPECT_TRUE(info->Get_EnableTimeout());
  uint32_t ms = 0;
  bool terminate = false;
  // Five minutes become 5 * 60 * 1000 = 300000 milliseconds. The terminate option was not set by
  // the test, so the true expected below is its default.
  ASSERT_TRUE(Action->GetProcessTimeoutOptions(ms, terminate));
  EXPECT_EQ(ms, 300000u);
  EXPECT_TRUE(terminate);
  // A process started for the action gets that time-out; its output lines
  // are kept.
  auto process = MakeObject<TFakeProcess>();
  Action->SetTimeoutOptions(TRef<IProcess>(process.Get()));
  EXPECT_EQ(process->Timeout, 300000u);
  EXPECT_TRUE(process->TerminateOnTimeout);
  TRef<IStdIOCallback> output(Action.Get());
  output->OnStdOutData(TRef<IProcess>(process.Get()), "out");
  output->OnStdErrData(TRef<IProcess>(process.Get()), "err");
  EXPECT_EQ(Action->OutputLines().ToStringArray(), (std::vector<std::string>{"out", "err"}));
  Automation::Call(disp, "Set_EnableTimeout", {Variant(false)});
  auto untouched = MakeObject<TFakeProcess>();
  // With the time-out turned off the process is left as it was made: its Timeout stays 0, although
  // the length of five minutes is still set on the action.
  Action->SetTimeoutOptions(TRef<IProcess>(untouched.Get()));
  EXPECT_EQ(untouched->Timeout, 0u);

  // Wrong calls fail with a description, never a crash.
  struct Bad {
    const char* Name;
    std::vector<Variant> Args;
    // The codes tell three stages apart. A setter without its argument fails on the count, a
    // status of 99 passes the count but raises inside the method, and "soon" cannot be converted
    // to the number that the pause interval needs.
    HRESULT Code;
  } bad[] = {{"Set_Enabled", {}, DISP_E_BADPARAMCOUNT},
             {"PrivateSendLogMessage", {Variant("x"), Variant(99)}, DISP_E_EXCEPTION},
             {"Set_PauseInterval", {Variant("soon")}, DISP_E_TYPEMISMATCH}};
  for (Bad& b : bad) {
    try {
      Automation::Call(disp, b.Name, b.Args);
      ADD_FAILURE() << b.Name;
    } catch (const EOleException& e) {
      EXPECT_EQ(e.ErrorCode(), b.Code) << b.Name;
      EXPECT_FALSE(e.Message().empty());
    }
  }
}

TEST(ActionInfoLifetime, FailsClearlyOnceTheActionIsGone) {
  ContextServer::RegisterTypes();
  TRef<IQXAction> action = MakeObject<TQXAction>();
  auto info = MakeObject<TQXActionInfo>(action, nullptr);
  EXPECT_FALSE(info->Get_EnableTimeout());  // no time-out support: false, no error
  // Gives up the only strong reference. The information object holds the action weakly, so the
  // action is destroyed here and later calls have to notice that.
  action = nullptr;
  EXPECT_THROW(info->Get_Enabled(), EQXActionInfoReleased);
  TExcepInfo excep;
  std::vector<Variant> none;
  // The same failure by late binding: ID 200 is Get_Enabled. Invoke does not let the exception out
  // but turns it into a return code and puts its text into the exception record.
  EXPECT_EQ(info->Invoke(200, DISPATCH_METHOD, none, nullptr, &excep), RPC_E_DISCONNECTED);
  EXPECT_EQ(excep.Description, "The object has been released");
}

TEST_F(DotNetBackedActionTest, ScriptEventsGetTheirObjectsOnlyWhileRunning) {
  TRef<IActionInfoPrivate> info = Info().As<IActionInfoPrivate>();
  EXPECT_FALSE(info->PrivateExecuteScriptEvent("Nope"));
  TRef<IQXActionScript> blank = Action->AddScript("Blank");
  // A script of nothing but white space counts as done and answers true, unlike the unknown event
  // above, which answers false.
  blank->SetScript("  \r\n ");
  EXPECT_TRUE(info->PrivateExecuteScriptEvent("Blank"));

  TRef<IQXActionScript> script = Action->AddScript("Custom");
  script->SetScript("report");
  script->SetScriptLanguage("JavaScript");
  script->GetParams()->AddParam("Action", TScriptParamType::ptConst);
  Variant during;
  UseFakeScripting()->Scripts["report"] = [&](const TRef<IQXActionScript>& running, Variant&) {
    // Copied out while the script runs, because the value is there only then: the parameter is
    // filled for the run and set back to Null after it, which leaves the stored script holding no
    // object.
    during = running->GetParams()->GetParamByName("Action")->GetParamValue();
    return true;
  };
  EXPECT_TRUE(info->PrivateExecuteScriptEvent("Custom"));
  EXPECT_TRUE(during.IsInterface());
  EXPECT_TRUE(script->GetParams()->GetParamByName("Action")->GetParamValue().IsNull());
}

TEST_F(DotNetBackedActionTest, ExpansionTriesWriteTheirOutputBack) {
  TRef<IDispatch> disp = Info().As<IDispatch>();
  // Written back when the expansion succeeds ...
  std::vector<Variant> args{Variant("Folder"), Variant(""), Variant(false), Variant("old")};
  // The arguments go in as a vector that the call can write to, since the fourth one is an output.
  // With the third argument false an empty result is allowed, so "old" is replaced by "".
  EXPECT_TRUE(Automation::Invoke(*disp, "PrivateTryExpandExpression", args).ToBoolean());
  EXPECT_EQ(args[3].ToString(), "");
  // ... and left alone when it fails.
  args = {Variant("Folder"), Variant(""), Variant(true), Variant("old")};
  // Only the third argument has changed: true refuses an empty result. The output keeps "old" and
  // an error names the property.
  EXPECT_FALSE(Automation::Invoke(*disp, "PrivateTryExpandExpression", args).ToBoolean());
  EXPECT_EQ(args[3].ToString(), "old");
  EXPECT_EQ(Errors(), std::vector<std::string>({"Folder is empty"}));
}

TEST_F(DotNetBackedActionTest, PropertyStoreIsDefinedFromTheDefinitions) {
  TRef<IPropertyStore> store = Action->PropertyStore();
  ASSERT_EQ(store->Get_Count(), 3);
  auto* source = dynamic_cast<TPropertyImpl*>(store->Get_Item(0).Get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Get_Name(), "Source");
  EXPECT_EQ(source->Description(), "What to copy");
  EXPECT_EQ(source->Alias(), "From");
  EXPECT_EQ(source->FileFilter(), "*.txt");
  // The store gives enumerations out as plain numbers: 1 for the stFilePath that Source was
  // defined with and, on the next line, 3 for the ptBoolean of Overwrite.
  EXPECT_EQ(source->StringSubType(), 1);
  EXPECT_EQ(store->Get_Item(2)->Get_PropertyType(), 3);
  EXPECT_TRUE(dynamic_cast<TPropertyImpl*>(store->Get_Item(2).Get())->DesignTimeReadOnly());

  // The store-backed properties are the action's published properties.
  Action->SetSource("a.txt");
  TSerializationRegistry::RegisterClass(TCopyAction::StaticClassInfo());
  TRef<IQXAction> clone = Action->CloneAction(false, nullptr, true);
  auto* copy = dynamic_cast<TCopyAction*>(clone.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSource(), "a.txt");
  // The clone needs a store of its own; with a shared one, a change to either action would show in
  // both.
  EXPECT_NE(copy->PropertyStore(), Action->PropertyStore());
}

TEST_F(DotNetBackedActionTest, DescriptionTemplates) {
  struct Case {
    // {Name} gives a property's value and {?Name:a:b?} picks a or b by a boolean property. With
    // Overwrite true "{?Overwrite: (overwrite)?}" gives " (overwrite)"; with false it gives
    // nothing, as there is no second text. "{?Overwrite:replace:keep?} {Source}" with false gives
    // "keep a". A tag without a colon gives its own text and an unknown name gives nothing, hence
    // "plain|Copy Things". An empty template falls back to the action's name, and a line break
    // becomes one space.
    const char* Template;
    bool Overwrite;
    const char* Expected;
  } cases[] = {{"Copy {Source} to {Target}{?Overwrite: (overwrite)?}", true, "Copy a to b (overwrite)"},
               {"Copy {Source} to {Target}{?Overwrite: (overwrite)?}", false, "Copy a to b"},
               {"{?Overwrite:replace:keep?} {Source}", false, "keep a"},
               {"{?plain?}{Missing}|{Action Name}", false, "plain|Copy Things"},
               {"{Action Name}", true, "Copy Things"},
               {"", true, "Copy Things"},
               {"Line\r\nbreak", true, "Line break"}};
  Action->SetSource("a");
  Action->SetTarget("b");
  for (const Case& c : cases) {
    Action->SetOverwrite(c.Overwrite);
    Action->SetTemplate(c.Template);
    EXPECT_EQ(Action->GetFormattedDescription(), c.Expected) << c.Template;
  }
}

TEST_F(DotNetBackedActionTest, ExecuteSharesTheManagedObjectUntilUnload) {
  int runs = 0;
  Managed->OnExecute = [&](const TRef<ICustomActionExecuteContext>& context) {
    ++runs;
    // The context carries the information object and the store.
    EXPECT_TRUE(context->Get_ActionInfo());
    EXPECT_EQ(context->Get_Properties(), Action->PropertyStore());
    return true;
  };
  EXPECT_TRUE(Action->Execute());
  EXPECT_TRUE(Action->Execute());
  EXPECT_EQ(Cache->Assembly->Created, 1);
  // Two runs have shared one managed object, so Created is 1. The notice makes the action drop it,
  // and the third run asks the assembly again: Created becomes 2, while runs reaches 3 because the
  // fake behind both is the same.
  Action->NotifyUnloadPending();
  EXPECT_TRUE(Action->Execute());
  EXPECT_EQ(Cache->Assembly->Created, 2);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DotNetBackedActionTest, ExecuteFailuresAreErrorMessages) {
  Action->Assembly = "Missing.dll";
  EXPECT_FALSE(Action->Execute());
  EXPECT_EQ(Errors(), std::vector<std::string>({"Failed to load Assembly Missing.dll"}));

  Context->ClearCalls();
  Action->Assembly = "Tests.dll";
  // The return type is spelled out because the body only throws: the lambda would otherwise return
  // void and not fit the hook, which has to return bool.
  Managed->OnExecute = [](const TRef<ICustomActionExecuteContext>&) -> bool {
    throw ECLRException("disk full", "Tests.CopyAction", "at Copy()");
  };
  EXPECT_FALSE(Action->Execute());
  EXPECT_EQ(Errors(), std::vector<std::string>({"Error executing Action : disk full",
                                                "Source     : Tests.CopyAction", "StackTrace : at Copy()"}));

  Context->ClearCalls();
  // Without this the action would go on using the managed object it already holds, and the new
  // Make would not be called.
  Action->NotifyUnloadPending();
  Cache->Assembly->Make = [] { return TRef<IInterface>(MakeObject<TNotAnAction>()); };
  EXPECT_FALSE(Action->Execute());
  EXPECT_EQ(Errors(), std::vector<std::string>(
                          {"Error executing Action : Action does not implement the IQXCustomAction interface"}));
}

namespace {
// Has the interface that managed code sees but not the one through which the action fills a
// context in, so the action cannot prepare a run with it.
class TContextWithoutBuilder : public TInterfacedObject, public ICustomActionExecuteContext {
 public:
  TRef<IActionInfo> Get_ActionInfo() override { return nullptr; }
  TRef<IPropertyStore> Get_Properties() override { return nullptr; }
  TRef<IPropertySetService> Get_PropertySets() override { return nullptr; }
  TRef<IProjectObjectService> Get_ProjectObjects() override { return nullptr; }
  TRef<IFileSetService> Get_FileSets() override { return nullptr; }
};
}  // namespace

TEST_F(DotNetBackedActionTest, ContextWithoutBuilderRunsNothing) {
  TComClassRegistry::Register(CoCustomActionExecuteContext::CLSID, "",
                              [] { return TRef<IInterface>(MakeObject<TContextWithoutBuilder>()); });
  EXPECT_FALSE(Action->Execute());
  // Puts the real class back, since the registry is shared by the whole process. This comes before
  // the other checks, and a failed EXPECT_FALSE above does not leave the test, so it is reached
  // either way.
  ContextServer::RegisterTypes();
  // The context is made before the managed object, so a context that cannot be used ends the run
  // with nothing created and, as the next check shows, without a message.
  EXPECT_EQ(Cache->Assembly->Created, 0);
  EXPECT_TRUE(Context->AllMessages().empty());
}

TEST_F(DotNetBackedActionTest, ValidationReportsToTheErrorList) {
  // Validates with a new error list and flattens the errors of all its entries into "name=text"
  // lines, so the three rounds below do not see each other's errors.
  auto validate = [&] {
    auto list = MakeObject<TQXActionValidateErrorList>();
    bool ok = Action->InternalValidate(nullptr, list, false);
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->GetErrorCount(); ++i) {
      TStringList& errors = list->GetValidationErrors(i)->GetErrors();
      for (int j = 0; j < errors.Count(); ++j) lines.push_back(errors[j]);
    }
    return std::make_pair(ok, lines);
  };
  Managed->OnValidate = [](const TRef<ICustomActionValidateContext>& context) {
    std::string expanded = "unchanged";
    auto info = context->Get_ActionInfo().As<IActionInfoPrivate>();
    EXPECT_FALSE(info->PrivateTryExpandExpressionValidate("Folder", "", true, expanded));
    EXPECT_EQ(expanded, "unchanged");
    return false;
  };
  auto [ok, lines] = validate();
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines, std::vector<std::string>({"Folder=Property Folder cannot be blank!"}));

  Action->Assembly = "Missing.dll";
  // The first round left a managed object in place. It has to be dropped, or the changed assembly
  // name would not be looked at.
  Action->NotifyUnloadPending();
  std::tie(ok, lines) = validate();
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines, std::vector<std::string>({"Unable to create an instance of ="}));

  Action->Assembly = "Tests.dll";
  Action->NotifyUnloadPending();
  Cache->Assembly->Make = [] { return TRef<IInterface>(MakeObject<TNotAnAction>()); };
  std::tie(ok, lines) = validate();
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines,
            std::vector<std::string>({"Error Validating action :=Action does not implement the IQXCustomAction interface"}));
}

TEST_F(DotNetBackedActionTest, TerminateReachesTheRunningManagedAction) {
  TEvent started(true, false), terminated(true, false);
  std::atomic<bool> sawContext{false};
  Managed->OnExecute = [&](const TRef<ICustomActionExecuteContext>&) {
    started.SetEvent();
    // Holds the managed Execute inside its run until OnTerminate sets the event. If the request
    // did not reach the managed action, the runner would wait here for good and the test would
    // hang.
    terminated.WaitFor();
    return false;
  };
  Managed->OnTerminate = [&](const TRef<ICustomActionExecuteContext>& context) {
    sawContext = static_cast<bool>(context);
    terminated.SetEvent();
  };
  std::thread runner([&] { Action->Execute(); });
  // Without this wait the request could arrive before the managed action runs and take the other
  // path, the one checked at the end of this test.
  started.WaitFor();
  Action->TerminateAction();
  // Joined before the flag is read and before the two events, which the hooks use by reference, go
  // out of scope.
  runner.join();
  EXPECT_TRUE(sawContext);

  // With no managed action running, the terminate event is signalled.
  Action->TerminateAction();
  EXPECT_TRUE(Action->TerminateEvent().WaitFor(0) == TWaitResult::wrSignaled);
}

TEST_F(DotNetBackedActionTest, MailReachesTheHandlerWithTheAction) {
  std::vector<std::string> received;
  Action->SetObjectID("{ACTION}");
  Action->SetOnReceivedActionMail([&](const TRef<ICustomActionMessage>& message, const TRef<IQXAction>& action) {
    received.push_back(message->Get_Name() + "@" + action->GetObjectID());
  });
  // The managed action subscribed the action's mailbox: what it sends to
  // all arrives there.
  ASSERT_TRUE(Managed->Subscribed);
  Action->SendToAll(MakeObject<TQXCustomActionMessageImpl>("Build"));
  EXPECT_EQ(received, std::vector<std::string>({"Build@{ACTION}"}));
  EXPECT_TRUE(Errors().empty());
}

namespace {
// Only the name matters to the test; the other members give neutral answers. The scripting name
// has bars around it, so an error line built from the wrong one of the two names would show.
class TNamedOptionsPage : public TInterfacedObject, public IQXOptionsObject {
 public:
  explicit TNamedOptionsPage(std::string name) : Name(std::move(name)) {}
  TQXOptionsObject* GetImplementation() override { return nullptr; }
  std::string GetOptionsName() override { return Name; }
  std::string GetScriptOptionsName() override { return "|" + Name + "|"; }
  std::string GetOptionsCategory() override { return "Packages"; }
  void SaveOptions(const TRef<IQXOptionsWriter>&) override {}
  void LoadOptions(const TRef<IQXOptionsReader>&) override {}
  bool IsModified() override { return false; }
  bool GetWasUpgraded() override { return false; }
  void SetWasUpgraded(bool) override {}
  TQXOptionType GetOptionType() override { return ktUser; }
  std::string GetOptionKey() override { return Name; }
  std::string GetOldVersionOptionKey() override { return {}; }
  std::string GetSearchKeyWords() override { return {}; }
  std::string Name;
};
}  // namespace

TEST_F(DotNetBackedActionTest, OptionsValidationErrorsNameTheirPage) {
  struct Case {
    // The page's name is trimmed, and " Options" is added unless the name already ends with it: "
    // Deploy " becomes "Deploy Options", while "Build Options" stays as it is. The line is then
    // that name, "=" and the error text.
    const char* Page;
    const char* Line;
  } cases[] = {{"Mail settings", "Mail settings Options=check the server"},
               {"Build Options", "Build Options=check the server"},
               {" Deploy ", "Deploy Options=check the server"}};
  for (const Case& c : cases) {
    TRef<IInterface> page(MakeObject<TNamedOptionsPage>(c.Page));
    Managed->OnValidate = [&](const TRef<ICustomActionValidateContext>&) {
      Action->AddOptionsValidationError("check the server", page);
      return false;
    };
    // Outside a validation nothing is recorded.
    Action->AddOptionsValidationError("too early", page);
    auto list = MakeObject<TQXActionValidateErrorList>();
    EXPECT_FALSE(Action->InternalValidate(nullptr, list, false));
    // One entry also proves that the "too early" error, sent before the validation began, was not
    // kept for it.
    ASSERT_EQ(list->GetErrorCount(), 1);
    TStringList& errors = list->GetValidationErrors(0)->GetErrors();
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors[0], c.Line);
  }
}

namespace {
class TOneEvent : public TInterfacedObject, public IQXCustomActionEvents {
 public:
  explicit TOneEvent(TRef<IQXActionScript> script) : Script(std::move(script)) {}
  TRef<IQXActionScript> GetScript(int32_t index) override { return index == 0 ? Script : nullptr; }
  TRef<IQXActionScript> GetScriptByName(const std::string& name) override {
    return SameTextAZ(name, Script->GetName()) ? Script : nullptr;
  }
  int32_t GetScriptCount() override { return 1; }
  int32_t GetBaseEventCount() override { return 0; }
  TRef<IQXActionScript> Script;
};
}  // namespace

TEST_F(DotNetBackedActionTest, ScriptEventsOfPackageActionsAnswerByName) {
  TRef<IQXActionScript> script = Action->AddScript("OnCopy");
  script->GetParams()->AddParam("Count", TScriptParamType::ptConst)->SetParamValue(Variant(3));
  TRef<IDispatch> events = DispatchOf(
      TRef<IInterface>(MakeInterface<ICustomActionEvents, TQXCustomActionEventsWrapper>(MakeObject<TOneEvent>(script))));
  ASSERT_TRUE(events);
  EXPECT_EQ(Automation::Get(events, "Count").ToInteger(), 1);
  EXPECT_TRUE(Automation::Call(events, "ActionEventsByName", {Variant("Nope")}).IsNull());
  TRef<IDispatch> event = DispatchOf(Automation::Call(events, "ActionEventsByName", {Variant("oncopy")}).ToInterface());
  ASSERT_TRUE(event);
  EXPECT_EQ(Automation::Get(event, "EventName").ToString(), "OnCopy");
  EXPECT_EQ(Automation::Call(event, "ParameterValues", {Variant("count")}).ToInteger(), 3);
  EXPECT_TRUE(Automation::Call(events, "ActionEvents", {Variant(5)}).IsNull());
}

TEST_F(DotNetBackedActionTest, DesignTimeEventsReachTheManagedAction) {
  Action->Loaded();
  EXPECT_EQ(Managed->Loads, 1);

  // A property change the managed action rejects raises; a managed object
  // that cannot be made does not stop editing.
  Managed->OnChanged = [] { throw Exception("boom"); };
  // MessageOf puts the exception's class in front. The rest shows two layers the error passed on
  // its way out, each adding its own prefix to the "boom" of the hook.
  EXPECT_EQ(KestroTest::MessageOf([&] { Action->Updated(); }),
            "Exception: Error calling OnPropertiesChanged : Error calling OnPropertiesChanged of action : boom");
  Action->NotifyUnloadPending();
  Cache->Assembly->Fail = true;
  // OnChanged would still throw, but it is not reached: no managed object can be made, and editing
  // goes on without one.
  EXPECT_NO_THROW(Action->Updated());
  EXPECT_NO_THROW(Action->Loaded());
  // Executing reports the failure of the managed code.
  EXPECT_FALSE(Action->Execute());
  // One line only, although the exception carries a source. An error while the object is being
  // made is reported by its text alone, unlike one raised inside the managed Execute.
  EXPECT_EQ(Errors(), std::vector<std::string>({"Error executing Action : no such type"}));
}
