// One run of an action: StartAction, DoExecute with its retries, status,
// pause and failure reports, messages and groups, stop and terminate from
// another thread, EndAction.
#include <gtest/gtest.h>

#include <thread>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Actions/Support/FakeProcess.h"
#include "Core/Actions/TestActionClasses.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {
namespace {

// Each test starts with a new action and a new recording context, and with the fake script
// provider reset. The action has no root object unless a test sets one.
class ActionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Scripts = UseFakeScripting();
    Scripts->Reset();
    Context = MakeObject<TRecordingActionContext>();
    Action = MakeObject<TScriptedTestAction>();
    Action->SetExpandActionLogTitle(false);
  }
  // StartAction, DoExecute, EndAction as the run engine calls them.
  bool Run() {
    // The context must be in place before DoExecute, which raises without one, and EndAction is
    // told the result that DoExecute returned.
    Action->StartAction(TRef<IQXActionContext>(Context));
    bool result = Action->DoExecute();
    Action->EndAction(result);
    return result;
  }
  TRef<TFakeScriptEngineProvider> Scripts;
  TRef<TRecordingActionContext> Context;
  TRef<TScriptedTestAction> Action;
};

TEST_F(ActionRun, StatusFollowsTheResult) {
  Action->Work = [](TScriptedTestAction&) { return true; };
  EXPECT_TRUE(Run());
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsCompleted);
  EXPECT_EQ(Action->GetStatusText(), "Completed");
  // The status text shows the run count only from a repeated run on. After three runs it reads
  // "Completed x 3", and the instance ID is the object ID followed by 3.
  Run();
  Run();
  EXPECT_EQ(Action->GetStatusText(), "Completed x 3");
  EXPECT_EQ(Action->GetInstanceID(), Action->GetObjectID() + "3");

  // An action that marks itself skipped stays skipped on success.
  Action->Work = [](TScriptedTestAction& a) {
    a.SetActionStatus(TQXActionStatus::bsSkipped);
    return true;
  };
  EXPECT_TRUE(Run());
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsSkipped);

  // With no Work set, the scripted action fails, which the other tests here also use as their
  // plain failure.
  Action->Work = nullptr;
  EXPECT_FALSE(Run());
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsError);
  // Ignoring a failure changes only the status. DoExecute still returns false, so a caller must
  // read the status to tell the two cases apart.
  Action->SetIgnoreFailure(true);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsErrorIgnored);
  EXPECT_EQ(Action->GetStatusText(), "Error Ignored");

  // This clears what the runs above built up: the run count and error count go back to zero and
  // the status to ready.
  Action->ResetBuildStatus();
  EXPECT_EQ(Action->GetRunCount(), 0);
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsReady);
  EXPECT_EQ(Action->GetErrorCount(), 0);
}

TEST_F(ActionRun, RetriesWithTheirWarnings) {
  // The limit counts retries, not attempts: 3 allows four executions in all. The warnings are
  // numbered from 1 and come one before each retry.
  Action->SetMaxRetryAttempts(3);
  Action->SetRtryPauseInterval(1);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Action->ExecuteCount, 4);
  EXPECT_EQ(Context->Messages(TStatusTag::Warning),
            (std::vector<std::string>{"Retrying action (1 of 3)...", "Retrying action (2 of 3)...",
                                      "Retrying action (3 of 3)..."}));
  EXPECT_EQ(Action->GetRetryCount(), 3);
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsError);

  // A success on the second attempt ends the retrying.
  Action->ExecuteCount = 0;
  // ExecuteCount is set back to zero by hand, as it runs on across runs. The first attempt then
  // sees 1 and fails, the second sees 2 and succeeds, and two retries stay unused.
  Action->Work = [](TScriptedTestAction& a) { return a.ExecuteCount == 2; };
  EXPECT_TRUE(Run());
  EXPECT_EQ(Action->ExecuteCount, 2);

  // A try action is never retried.
  Action->ExecuteCount = 0;
  Action->Work = nullptr;
  // The limit of 3 is still set, so the single execution is due to the action type alone.
  Action->Type = TQXActionType::atTryAction;
  Run();
  EXPECT_EQ(Action->ExecuteCount, 1);
}

TEST_F(ActionRun, OnRetryScriptDecidesEachRetry) {
  Action->SetMaxRetryAttempts(3);
  Action->SetRtryPauseInterval(1);
  // The script text is a key here: the fake engine looks up "deny" among its handlers and calls
  // the one found.
  Action->GetScriptByName("OnRetry")->SetScript("deny");
  int seenRetry = 0;
  Scripts->Scripts["deny"] = [&](const TRef<IQXActionScript>& script, Variant&) {
    // CurrentRetry is the number of the retry about to start, so it is 1 after the first failure.
    seenRetry = static_cast<int>(script->GetParams()->GetParamByName("CurrentRetry")->GetParamValue().ToInt64());
    EXPECT_TRUE(script->GetParams()->GetParamByName("Action")->GetParamValue().ToInterface());
    // The script answers through this parameter. The handler's own return value says only whether
    // the script ran, so a refusal still returns true.
    script->GetParams()->GetParamByName("AllowRetry")->SetParamValue(Variant(false));
    return true;
  };
  Run();
  EXPECT_EQ(Action->ExecuteCount, 1);
  EXPECT_EQ(seenRetry, 1);

  // A failing script ends the retrying as an unhandled error of the action.
  Action->ExecuteCount = 0;
  Action->GetScriptByName("OnRetry")->SetScript("fail");
  // Returning false stands for a script that failed, which is not the same as one that refuses the
  // retry: it is reported as an error.
  Scripts->Scripts["fail"] = [](const TRef<IQXActionScript>&, Variant&) { return false; };
  Run();
  EXPECT_EQ(Action->ExecuteCount, 1);
  auto errors = Context->Messages(TStatusTag::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "An Unhandled Exception occured in Action : Scripted Test Action");
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsError);
}

TEST_F(ActionRun, FailuresBecomeErrorMessages) {
  // EFailAction is the expected way to fail: its text becomes the one error message, without the
  // heading that other exceptions get.
  Action->Work = [](TScriptedTestAction&) -> bool { throw EFailAction("bad"); };
  EXPECT_FALSE(Run());
  EXPECT_EQ(Context->Messages(TStatusTag::Error), std::vector<std::string>{"bad"});
  EXPECT_EQ(Action->GetErrors(), "bad");

  Context->ClearCalls();
  Action->Work = [](TScriptedTestAction&) -> bool { throw Exception("boom"); };
  EXPECT_FALSE(Run());
  auto errors = Context->Messages(TStatusTag::Error);
  // Any other exception gives three messages: a heading with the action's title, the exception's
  // text, and a third whose content is not fixed here.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "An Unhandled Exception occured in Action : Scripted Test Action");
  EXPECT_EQ(errors[1], "boom");
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsError);
  // The errors are joined with CRLF, with none after the last. "bad" from the run before is gone,
  // so each run starts its own error list.
  EXPECT_EQ(Action->GetErrors(), "An Unhandled Exception occured in Action : Scripted Test Action\r\nboom\r\n" + errors[2]);

  // Without a context DoExecute itself fails; a stopped action returns at once.
  TRef<TScriptedTestAction> lone = MakeObject<TScriptedTestAction>();
  // The missing context is raised to the caller instead of being turned into a message, as there
  // is nothing to send one to.
  EXPECT_THROW(lone->DoExecute(), EAssertionFailed);
  Action->StartAction(TRef<IQXActionContext>(Context));
  // The stop comes after StartAction and before DoExecute, which then returns false without
  // sending anything. The status is ready, not the error of the last run, because StartAction has
  // set it back.
  Action->StopSignalled();
  Context->ClearCalls();
  EXPECT_FALSE(Action->DoExecute());
  EXPECT_TRUE(Context->Calls().empty());
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsReady);
}

TEST_F(ActionRun, MessagesOutsideARunAreDroppedAndSuppressedOnesStillCount) {
  // No run is open yet, so the message is neither passed on nor counted as an error.
  Action->SendMessage("lost", TStatusTag::Error);
  EXPECT_EQ(Action->GetErrorCount(), 0);

  // Suppressing only keeps messages from the context. Errors are still counted and collected, so
  // the error text stays complete.
  Action->SetSuppressStatusMessages(true);
  Action->Work = [](TScriptedTestAction& a) {
    a.SendMessage("first", TStatusTag::Error);
    a.SendMessage("second", TStatusTag::Error);
    return true;
  };
  Run();
  EXPECT_EQ(Action->GetErrorCount(), 2);
  EXPECT_EQ(Action->GetErrors(), "first\r\nsecond");
  EXPECT_EQ(Context->Count("SendMessage"), 0u);
}

TEST_F(ActionRun, GroupsCarryTheirMostSevereTag) {
  Action->Work = [](TScriptedTestAction& a) {
    // The group opens as Information, the warning raises it, and the later Information message
    // does not lower it again. The end message therefore carries Warning, along with the group's
    // title.
    a.StartMessageGroup("Outer", TMessageGroupType::gtMessages, TStatusTag::Information);
    a.SendMessage("careful", TStatusTag::Warning);
    a.SendMessage("fine", TStatusTag::Information);
    a.EndMessageGroup();
    a.EndMessageGroup();  // none open: nothing
    return true;
  };
  Run();
  std::vector<TContextCall> ends;
  for (const auto& c : Context->Calls())
    if (c.Op == "SendEndMessageGroup") ends.push_back(c);
  // Two ends were asked for and one was sent, so the surplus call has no effect on the context.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Tag, TStatusTag::Warning);
  EXPECT_EQ(ends[0].Text, "Outer");
}

TEST_F(ActionRun, ProgressIsSentOncePerChange) {
  // A report is sent when either the text or the percentage differs from the last one. Only the
  // second call repeats both, so three of the four go out.
  Action->Work = [](TScriptedTestAction& a) {
    a.SendProgress("", 40);
    a.SendProgress("", 40);
    a.SendProgress("copying", 40);
    a.SendProgress("", 250);
    return true;
  };
  Run();
  EXPECT_EQ(Context->Count("SendProgress"), 3u);
  // A console process sends no progress at all. The flag is global to the process and must be set
  // back for the tests that follow.
  SetIsConsoleProcess(true);
  Context->ClearCalls();
  Run();
  SetIsConsoleProcess(false);
  EXPECT_EQ(Context->Count("SendProgress"), 0u);
}

TEST_F(ActionRun, StatusMessageScriptSeesEachMessageOnce) {
  Action->GetScriptByName("OnStatusMessage")->SetScript("echo");
  int runs = 0;
  Scripts->Scripts["echo"] = [&](const TRef<IQXActionScript>& script, Variant&) {
    ++runs;
    TRef<IInterface> message = script->GetParams()->GetParamByName("StatusMessage")->GetParamValue().ToInterface();
    // The parameter hands the message over as a plain interface, so the handler must cast to the
    // implementing class to reach its text.
    auto* m = dynamic_cast<TActionStatusMessageScriptImpl*>(message.Get());
    if (!m) return false;
    // The script may rewrite the message: the text it leaves here is what the action sends on.
    m->SetMessageText("[" + m->GetMessageText() + "]");
    // A message sent from inside the script reaches the context but does
    // not run the script again.
    Action->SendMessage("inner", TStatusTag::Information);
    return true;
  };
  Action->Work = [](TScriptedTestAction& a) {
    a.SendMessage("hello", TStatusTag::Information);
    return true;
  };
  Run();
  EXPECT_EQ(runs, 1);
  // "inner" comes first because the script runs before the message it was called for is sent on.
  EXPECT_EQ(Context->AllMessages(), (std::vector<std::string>{"inner", "[hello]"}));

  // A script that fails raises out of SendMessage: the action fails.
  Context->ClearCalls();
  Scripts->Scripts["echo"] = [](const TRef<IQXActionScript>&, Variant&) { return false; };
  // The exception from SendMessage leaves Work and is reported like any other. The reports still
  // reach the context, although the failing script is still set.
  EXPECT_FALSE(Run());
  auto errors = Context->Messages(TStatusTag::Error);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[1], "OnStatusMessage script failed to compile.");
}

TEST_F(ActionRun, StatusMessageTextGoesOnAsCrLfLines) {
  // Whatever the line breaks of a message, it reaches the context as its
  // lines joined with CRLF (none after the last), with or without an
  // OnStatusMessage script that leaves it alone.
  const std::pair<std::string, std::string> cases[] = {
      {"one", "one"},
      {"", ""},
      {"a\r\nb", "a\r\nb"},
      {"a\r\n\r\nb", "a\r\n\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"a\r\n", "a"},
      {"a\r\n\r\n", "a\r\n"},
      {"\r\n", ""},
      {"a\r", "a"},
      {"\nb", "\r\nb"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // CRLF counts as one break, while a lone CR or LF is a break of its own. So "a\n\rb" has two
    // breaks with an empty line between them, and "a\r\r\nb" likewise.
    EXPECT_EQ(TActionStatusMessageScriptImpl::InLineForm(c.first), c.second) << c.first;
    expected.push_back(c.second);
  }
  Action->Work = [&cases](TScriptedTestAction& a) {
    for (const auto& c : cases) a.SendMessage(c.first, TStatusTag::Information);
    return true;
  };
  // All cases go out in a single run, so the comparison also covers their order and shows that
  // empty messages are sent too.
  Run();
  EXPECT_EQ(Context->AllMessages(), expected);

  Action->GetScriptByName("OnStatusMessage")->SetScript("leave");
  std::vector<std::string> seen;
  Scripts->Scripts["leave"] = [&seen](const TRef<IQXActionScript>& script, Variant&) {
    TRef<IInterface> message = script->GetParams()->GetParamByName("StatusMessage")->GetParamValue().ToInterface();
    auto* m = dynamic_cast<TActionStatusMessageScriptImpl*>(message.Get());
    if (m) seen.push_back(m->GetMessageText());
    return m != nullptr;
  };
  Context->ClearCalls();
  Run();
  // The script is given the text already in its joined form, not as the action sent it.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Context->AllMessages(), expected);
}

TEST_F(ActionRun, LogToVariableCapturesTheMessages) {
  EnsureVariableTypesRegistered();
  auto project = MakeObject<TTestProject>();
  project->Variables = NewNamespace("Project", TVariableScope::vtProject);
  // The variable must exist before the run, because capturing does not create it.
  AddVar(project->Variables, "Output", "", TVariableType::btString);
  Action->SetRootObject(project->AsRoot());
  Action->SetLogToVariable("Output");
  Action->Work = [](TScriptedTestAction& a) {
    a.SendMessage("line one", TStatusTag::Information);
    a.SendMessage("line two", TStatusTag::Warning);
    return true;
  };
  EXPECT_TRUE(Run());
  // Each captured message ends with CRLF, the last one included, unlike the error text, which has
  // none at its end.
  EXPECT_EQ(project->Variables->GetVariableValue("Output").ToString(), "line one\r\nline two\r\n");

  // Suppressed messages are not shown, and still captured.
  project->Variables->SetVariableValue("Output", Variant(std::string()));
  Action->SetSuppressStatusMessages(true);
  Context->ClearCalls();
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Context->AllMessages().empty());
  // The variable was emptied before this run, so the two lines can only come from the suppressed
  // messages.
  EXPECT_EQ(project->Variables->GetVariableValue("Output").ToString(), "line one\r\nline two\r\n");
  Action->SetSuppressStatusMessages(false);

  // An undefined variable: no capture, nothing set.
  Action->SetLogToVariable("Missing");
  EXPECT_TRUE(Run());
  EXPECT_FALSE(project->Variables->IsVariableDefined("Missing"));
}

TEST_F(ActionRun, PropertyLogMasksEncipheredValues) {
  Action->SetLogActionProperties(true);
  // The value is 60 characters, a line break and more. The log keeps the first 50 and adds three
  // dots, so the break never reaches the message.
  Action->Folder = std::string(60, 'x') + "\r\nend";
  Action->Secret = "hunter2";
  Action->UserPassword = "hunter2";
  Action->Work = [](TScriptedTestAction&) { return true; };
  Run();
  auto messages = Context->AllMessages();
  // Returns the first message with this prefix, or an empty string if there is none; the check on
  // ActionTypeID relies on the latter.
  auto find = [&](const std::string& prefix) {
    for (const auto& m : messages)
      if (m.rfind(prefix, 0) == 0) return m;
    return std::string();
  };
  EXPECT_EQ(find("Folder = "), "Folder = " + std::string(50, 'x') + "...");
  // The mask is five stars whatever the length of the value: "hunter2" has seven characters.
  EXPECT_EQ(find("Secret = "), "Secret = *****");
  EXPECT_EQ(find("UserPassword = "), "UserPassword = *****");
  EXPECT_EQ(find("ActionTypeID"), "");  // hidden
  // Beyond the two masked lines, no other message of the run may contain the plain value either.
  for (const auto& m : messages) EXPECT_EQ(m.find("hunter2"), std::string::npos);
  EXPECT_EQ(Context->Count("SendStartMessageGroup"), 1u);
  // The property group is the first thing the context receives, ahead of anything else the run
  // sends.
  EXPECT_EQ(Context->Calls()[0].Text, "Action Properties");
}

TEST_F(ActionRun, PauseAfterTheRunEndsOnSkipOrStop) {
  Action->SetPauseInterval(600000);
  Action->Work = [](TScriptedTestAction&) { return true; };
  // The pause would last ten minutes: skipping it from another thread ends it.
  Context->OnPausing = [&] {
    EXPECT_TRUE(Action->CanSkipPause());
    EXPECT_TRUE(Action->GetIsPausingAfterRun());
    EXPECT_TRUE(Action->GetCanTerminate());
    // The thread is joined inside the callback, so the skip has been given before the callback
    // returns. It must be remembered if the wait has not begun yet, or the test would hang for ten
    // minutes.
    std::thread([a = Action] { a->SkipPause(); }).join();
  };
  EXPECT_TRUE(Run());
  EXPECT_FALSE(Action->GetIsPausingAfterRun());
  EXPECT_EQ(Context->Count("SendActionContinuingMessage"), 1u);

  // Terminated during the pause: the action fails.
  Context->ClearCalls();
  Context->OnPausing = [&] { std::thread([a = Action] { a->TerminateAction(); }).join(); };
  // Work itself returned true. A terminate during the pause still turns the whole run into a
  // failure.
  EXPECT_FALSE(Run());
  auto errors = Context->Messages(TStatusTag::Error);
  EXPECT_EQ(errors, (std::vector<std::string>{"Terminating...", "Action Terminated."}));
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsError);

  // No pause after a failure.
  Context->ClearCalls();
  Context->OnPausing = nullptr;
  Action->Work = nullptr;
  Run();
  EXPECT_EQ(Context->Count("SendActionPausingMessage"), 0u);
}

TEST_F(ActionRun, StopOrTerminateDuringTheRetryPauseEndsTheRetrying) {
  Action->SetMaxRetryAttempts(5);
  Action->SetRtryPauseInterval(600000);
  // The first failure leads to a ten-minute retry pause; the stop arrives
  // from another thread while the action runs its first attempt's end.
  Action->Work = [](TScriptedTestAction& a) {
    // Joining here means the stop is in place before the attempt returns. The action must notice
    // it before or during the retry pause and make no second attempt.
    std::thread([&a] { a.StopSignalled(); }).join();
    return false;
  };
  EXPECT_FALSE(Run());
  EXPECT_EQ(Action->ExecuteCount, 1);
  EXPECT_EQ(Action->GetActionStatus(), TQXActionStatus::bsError);

  Action->ExecuteCount = 0;
  Context->ClearCalls();
  std::atomic<bool> started{false};
  Action->Work = [&](TScriptedTestAction&) {
    started = true;
    return false;
  };
  // The steps are written out instead of calling Run, because DoExecute must block on another
  // thread while this one waits for the warning and terminates it.
  Action->StartAction(TRef<IQXActionContext>(Context));
  std::thread runner([&] { Action->DoExecute(); });
  // Wait for the retry warning: the action is in its pause now.
  while (Context->Messages(TStatusTag::Warning).empty()) std::this_thread::yield();
  Action->TerminateAction();
  // The runner must be finished before EndAction closes the run and before the counts are read.
  runner.join();
  Action->EndAction(false);
  EXPECT_EQ(Action->ExecuteCount, 1);
  // The first retry was announced but never carried out, and no second one was announced.
  EXPECT_EQ(Context->Messages(TStatusTag::Warning).size(), 1u);
}

TEST_F(ActionRun, CanTerminateCallbackRunsOnChangesOnly) {
  // The action starts out as not terminable, so the first true is a change, the repeated true is
  // not, and false is one again: two calls for three settings.
  std::vector<bool> seen;
  Action->SetCanTerminateChanged([&](bool v) { seen.push_back(v); });
  Action->SetCanTerminate(true);
  Action->SetCanTerminate(true);
  Action->SetCanTerminate(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ActionRun, CreateProcessComesFromTheProcessRunnerOrFailsClearly) {
  // Registrations last for the whole process, so the failure can only be tested while none exists.
  // The fake registered afterwards stays in place for later tests.
  if (!TCoreIoC::IsRegistered<IProcess>()) {
    try {
      Action->CreateProcess();
      ADD_FAILURE() << "no process runner is registered";
    } catch (const EIoCResolutionException& e) {
      EXPECT_EQ(e.Message(), "No process runner is registered: a process object (IProcess) cannot be made");
    }
    TCoreIoCRegister::RegisterType<IProcess>([] { return TRef<IProcess>(MakeObject<TFakeProcess>()); }, false);
  }
  TRef<IProcess> first = Action->CreateProcess();
  TRef<IProcess> second = Action->CreateProcess();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());  // a new process object per request
  // During the execution the run event reaches the process, so that a
  // terminate ends the wait for the program.
  Action->Work = [&](TScriptedTestAction& a) {
    // The event is taken from the action while Work is running, and the process still holds it
    // after the run has ended.
    first->SetTerminateEvent(a.GetRunEvent());
    return true;
  };
  Run();
  ASSERT_TRUE(first->GetTerminateEvent());
}

}  // namespace
}  // namespace Kestro::Core::Testing
