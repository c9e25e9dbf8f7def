// The execute-program action bases through a small action that runs real
// programs: live and collected output, the exit-code verdict with the
// "OnInterpretResult" script, time-out budget, terminate, start-up checks
// and the log form of the parameters.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/Actions/Execute/Kestro.Core.Actions.ExecuteBaseAction.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Process/Kestro.Core.Process.Impl.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {

// Runs `Program` with `Arguments` (each a name, a value and whether it is a
// password).
class TTestRunAction : public TQXExecuteAbstractAction {
  KS_REFLECT(TTestRunAction)
 public:
  static std::string GetActionName() { return "Test Run"; }
  struct TArg {
    std::string Name;
    std::string Value;
    bool Password = false;
  };
  std::string Program;
  std::vector<TArg> Arguments;
  std::string StartingDir;
  bool UseStartingDir = false;
  // The exit codes passed to OnFailure, in order; it stays empty when the action fails without
  // reporting an exit code.
  std::vector<int32_t> Failures;
  TRef<IProcess> LastProcess;
  using TQXExecuteAbstractAction::FCaptureOutput;
  using TQXExecuteAbstractAction::FLiveOutput;
  using TQXExecuteAbstractAction::FRedirectStdErr;
  using TQXExecuteAbstractAction::FWaitForCompletion;

 protected:
  std::string GetExecutableName() override { return Program; }
  // The flag decides, not an empty StartingDir, so a test that leaves it off gets the base class's
  // own choice of folder.
  std::string GetStartingDir(const std::string& executable) override {
    return UseStartingDir ? StartingDir : TQXExecuteAbstractAction::GetStartingDir(executable);
  }
  // Values are expanded before they are handed to the builder, so a variable whose value holds
  // blanks is quoted as a whole and stays one argument. Passwords take their own builder call,
  // which is what lets the logged parameters show **** in their place.
  bool GetCommandLine(const TRef<ICommandLineBuilder>& builder) override {
    for (const auto& a : Arguments) {
      std::string value = ExpandExpression(a.Value, true);
      if (a.Password)
        builder->AddPasswordArgument(a.Name, value, TQuoted::qtAutoDouble);
      else
        builder->AddArgument(a.Name, value, TQuoted::qtAutoDouble);
    }
    return true;
  }
  void OnFailure(int32_t exitCode) override {
    // Recorded before the base runs, so the code is kept whatever the base does with the failure.
    Failures.push_back(exitCode);
    TQXExecuteAbstractAction::OnFailure(exitCode);
  }
};
KS_BEGIN_CLASS(TTestRunAction, TQXExecuteAbstractAction)
  KS_ACTION_CLASS(TTestRunAction);
KS_END_CLASS

namespace {

// Each test gets a new project, recording context and action, while the type registrations are
// shared by the whole process. Tests set up `Action`, call Run and then read the messages that
// `Context` recorded.
class ExecuteRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The container outlives a single test, so the process types are registered only when no
    // earlier test has done it.
    if (!TCoreIoC::IsRegistered<IProcess>()) TQXProcess::RegisterTypes();
    Scripts = UseFakeScripting();
    Scripts->Reset();
    EnsureVariableTypesRegistered();
    ExpressionExpander::RegisterTypes();
    Project = MakeObject<TTestProject>();
    Project->Variables = NewNamespace("Project", TVariableScope::vtProject);
    AddVar(Project->Variables, "Secret", "s3cret word", TVariableType::btString);
    Context = MakeObject<TRecordingActionContext>();
    Action = MakeObject<TTestRunAction>();
    Action->SetRootObject(Project->AsRoot());
    Action->SetExpandActionLogTitle(false);
  }
  // Takes the action through start, execute and end in that order, with the verdict of DoExecute
  // handed to EndAction. It may be called repeatedly in one test; clear the context's calls in
  // between, or messages of the earlier run will still match.
  bool Run() {
    Action->StartAction(TRef<IQXActionContext>(Context));
    bool ok = Action->DoExecute();
    Action->EndAction(ok);
    return ok;
  }
  // Replaces the program and all arguments but leaves the other settings of the action as they
  // are.
  void Shell(const std::string& script) {
    Action->Program = "/bin/sh";
    Action->Arguments = {{"-c", script}};
  }
  std::vector<std::string> Messages(TStatusTag tag) { return Context->Messages(tag); }
  ::testing::AssertionResult Has(TStatusTag tag, const std::string& text) {
    // The whole message must equal `text`; a part of it is not enough. On failure every recorded
    // message is listed, whatever its tag.
    auto m = Messages(tag);
    if (std::find(m.begin(), m.end(), text) != m.end()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "messages:";
    for (const auto& c : Context->AllMessages()) failure << "\n  [" << c << "]";
    return failure;
  }
  // Output lines arrive in batches whose size depends on timing; joined
  // again they read the same whichever way they were cut.
  ::testing::AssertionResult HasLines(TStatusTag tag, const std::string& text) {
    std::string joined;
    for (const auto& m : Messages(tag)) joined += (joined.empty() ? "" : "\r\n") + m;
    if (joined.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "output: [" << joined << "]";
  }
  TRef<TFakeScriptEngineProvider> Scripts;
  TRef<TTestProject> Project;
  TRef<TRecordingActionContext> Context;
  TRef<TTestRunAction> Action;
};

TEST_F(ExecuteRun, LiveOutputInGroupsAndTheExitCodeVerdict) {
  Shell("echo hello; echo oops >&2; exit 3");
  // Needed for the "oops" check below, which expects the line written to stderr under the Error
  // tag.
  Action->FRedirectStdErr = true;
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Has(TStatusTag::Information, "hello"));
  EXPECT_TRUE(Has(TStatusTag::Error, "oops"));
  EXPECT_TRUE(Has(TStatusTag::Error, "Action Failed\r\n/bin/sh returned : 3"));
  EXPECT_TRUE(Has(TStatusTag::Information, "Parameters: -c \"echo hello; echo oops >&2; exit 3\""));
  std::vector<std::string> groups;
  // Cuts five characters after "Send" from the operation name: "SendStartMessageGroup" gives
  // "Start" and "SendEndMessageGroup" gives "EndMe".
  for (const auto& c : Context->Calls())
    if (c.Op == "SendStartMessageGroup" || c.Op == "SendEndMessageGroup")
      groups.push_back(c.Op.substr(4, 5) + " " + c.Text + " " + std::to_string(static_cast<int>(c.Tag)));
  // The output group lies inside the group of the process, so it opens second and closes first.
  // Both open with tag 0 and, after exit code 3, close with tag 3.
  EXPECT_EQ(groups, (std::vector<std::string>{"Start Executing external process: /bin/sh 0", "Start Output from /bin/sh 0",
                                              "EndMe Output from /bin/sh 3",
                                              "EndMe Executing external process: /bin/sh 3"}));
}

TEST_F(ExecuteRun, OnInterpretResultCanTurnAFailureIntoSuccess) {
  Shell("exit 3");
  Action->GetScriptByName("OnInterpretResult")->SetScript("accept");
  // Both start values are ones the script must change: `seen` becomes False and `exitCode` 3 only
  // if it really ran with those parameters.
  bool seen = true;
  int32_t exitCode = -1;
  Scripts->Scripts["accept"] = [&](const TRef<IQXActionScript>& s, Variant&) {
    seen = s->GetParams()->GetParamByName("ActionResult")->GetParamValue().ToBoolean();
    // The script sees the program's exit code, to branch on it.
    if (auto code = s->GetParams()->GetParamByName("ExitCode")) exitCode = code->GetParamValue().ToInteger();
    // The verdict is taken from the parameter after the script has run, so writing True here turns
    // exit code 3 into success.
    s->GetParams()->GetParamByName("ActionResult")->SetParamValue(Variant(true));
    return true;
  };
  EXPECT_TRUE(Run());
  EXPECT_FALSE(seen);
  EXPECT_EQ(exitCode, 3);

  // A script that fails gives False with its error, framed by hyphens.
  Context->ClearCalls();
  Shell("exit 0");
  Action->GetScriptByName("OnInterpretResult")->SetScript("broken");
  // The result is set to True before the throw, to show that the exception counts and not the
  // result. The program itself ends with 0, so only the script can make this run fail.
  Scripts->Scripts["broken"] = [](const TRef<IQXActionScript>&, Variant& result) -> bool {
    result = Variant(true);
    throw Exception("bad script");
  };
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Has(TStatusTag::Error, "Error in OnInterpretResult : bad script"));
  EXPECT_TRUE(Has(TStatusTag::Information, std::string(54, '-')));
  EXPECT_TRUE(Has(TStatusTag::Information,
                  "This Action did execute successfully however an error occurred in the OnInterpretResult script."));

  // Blanks only: not run.
  Context->ClearCalls();
  Action->GetScriptByName("OnInterpretResult")->SetScript("  \r\n ");
  EXPECT_TRUE(Run());
  for (const auto& c : Context->Calls()) EXPECT_FALSE(c.Op == "ExecuteScript" && c.Text == "OnInterpretResult");
}

TEST_F(ExecuteRun, TerminateEndsTheProgramWithoutActionFailed) {
  Shell("echo started; sleep 60");
  std::thread terminator;
  bool once = false;
  // The callback runs while the action is executing, so "started" proves that the shell is up and
  // about to sleep. TerminateAction is called from a second thread, as a user's stop would come,
  // and not from inside the message callback.
  Context->OnMessage = [&](const std::string& text) {
    if (text == "started" && !once) {
      // Assigning to a std::thread that is still joinable ends the whole process, so the thread is
      // started once only.
      once = true;
      terminator = std::thread([this] { Action->TerminateAction(); });
    }
  };
  EXPECT_FALSE(Run());
  // The thread must be joined before `terminator` leaves scope, since destroying a joinable
  // std::thread also ends the process.
  terminator.join();
  EXPECT_TRUE(Has(TStatusTag::Error, "Process was terminated."));
  for (const auto& m : Messages(TStatusTag::Error)) EXPECT_EQ(m.find("Action Failed"), std::string::npos) << m;
  // OnFailure is called exactly once, with the code for a terminated process and not one from the
  // shell.
  EXPECT_EQ(Action->Failures, std::vector<int32_t>{cProcessTerminated});
}

TEST_F(ExecuteRun, TimeOutBudgetIsWhatIsLeftOfTheAction) {
  Action->SetEnableTimeout(true);
  Action->SetTimeoutLength(2);
  Action->SetTerminateOnTimeout(true);
  // The time-out of 2 minutes is 120000 ms; 30000 ms are already used, which leaves 90000. The
  // tolerance of 1000 ms covers the time that passes between this line and the computation.
  Action->SetStartTime(GetTickCount64() - 30000);
  TRef<IProcess> p = Action->NewActionProcess();
  EXPECT_NEAR(static_cast<double>(p->GetTimeout()), 90000.0, 1000.0);
  EXPECT_TRUE(p->GetTerminateOnTimeout());
  // After 600000 ms the budget is overdrawn. The remainder is held at 1 and does not wrap round to
  // a huge unsigned number.
  Action->SetStartTime(GetTickCount64() - 600000);
  EXPECT_EQ(Action->NewActionProcess()->GetTimeout(), 1u);

  // A run that timed out fails with the action's time-out in the text.
  TRef<IProcess> timed = Action->NewActionProcess();
  timed->SetExecutable("sleep");
  timed->SetParams("60");
  // Replaces the budget computed from the action, so the program is stopped after 50 ms.
  // TerminateOnTimeout was taken over from the action, hence the code for a terminated process.
  timed->SetTimeout(50);
  EXPECT_EQ(timed->Execute(), cProcessTerminated);
  std::string message;
  Action->SetTimeoutLength(2);
  EXPECT_FALSE(Action->CheckProcessCleanExit(timed, message));
  EXPECT_EQ(message, "Process was terminated.");
  // Without termination the time-out only ends the waiting: Execute returns while "sleep" goes on,
  // so the test must kill it itself. The negative ID in that call addresses the process group led
  // by the program.
  timed->SetTerminateOnTimeout(false);
  EXPECT_EQ(timed->Execute(), cProcessStillActive);
  EXPECT_FALSE(Action->CheckProcessCleanExit(timed, message));
  // The text names the action's setting of 2 minutes, not the 50 ms the process was really given.
  EXPECT_EQ(message, "Execution timed out after 2 minutes.");
  EXPECT_TRUE(Action->GetTimedOut());
  ::kill(-timed->GetProcessID(), SIGKILL);
}

TEST_F(ExecuteRun, StartUpChecks) {
  Action->Program = "/tmp/no-such-tool";
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Has(TStatusTag::Error, "Exe : /tmp/no-such-tool - does not exist!"));

  // Clearing between the steps matters because Has searches everything recorded since the last
  // clear.
  Context->ClearCalls();
  Action->Program = "";
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Has(TStatusTag::Error, "Target executable not specified."));

  Context->ClearCalls();
  Action->Program = "true";  // a bare name is searched on PATH
  Action->Arguments = {};
  EXPECT_TRUE(Run());

  Context->ClearCalls();
  // "true" has just run successfully, so from here on only the starting directory can make the run
  // fail.
  Action->UseStartingDir = true;
  Action->StartingDir = "/no/such/folder";
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Has(TStatusTag::Error, "Error: The specified starting directory does not exist."));

  Context->ClearCalls();
  // A folder that exists lets the start get as far as the check of the input file.
  Action->StartingDir = "/tmp";
  Action->SetInputFile("/no/such/input");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Has(TStatusTag::Error, "Input file doesn't exist: /no/such/input"));
}

// Each setting that cannot work names its own cause, and an unknown
// variable is an expansion error of the setting, not an unhandled one.
TEST_F(ExecuteRun, ErrorsNameTheirCause) {
  // A plain file in the place of a folder, used by the case where the starting directory exists
  // but is not a directory.
  const std::string file = (std::filesystem::temp_directory_path() / "kestro-execute-not-a-folder").string();
  std::ofstream(file) << "x";
  // One setting is broken per case; an empty string leaves that setting unused. The expected error
  // is only a prefix because some texts go on with details.
  struct Case {
    std::string Program;
    std::string Argument;
    std::string Environment;
    std::string StartingDir;
    std::string Error;  // the start of the Error message
  } cases[] = {
      {"/nonexistent/x", "", "", "", "Exe : /nonexistent/x - does not exist!"},
      {"/tmp", "", "", "", "Exe : /tmp - is a folder, not a program!"},
      {"/bin/sh", "", "", file, "Error: The specified starting directory is not a folder : " + file},
      {"%NoSuchProgramVar%/tool", "", "", "", "Failed to get executable : "},
      {"/bin/sh", "%NoSuchArgumentVar%", "", "", "Failed to get command line : "},
      {"/bin/sh", "", "A=%NoSuchEnvironmentVar%", "", "Error expanding environment variables : "},
  };
  for (const auto& c : cases) {
    Context->ClearCalls();
    Action->Failures.clear();
    Action->Program = c.Program;
    Action->Arguments.clear();
    if (!c.Argument.empty()) Action->Arguments = {{"", c.Argument}};
    // Set on each pass, even when empty, so that the environment of one case cannot leak into the
    // next.
    TStringList environment;
    if (!c.Environment.empty()) environment.Add(c.Environment);
    Action->SetEnvironmentVariables(environment);
    Action->UseStartingDir = !c.StartingDir.empty();
    Action->StartingDir = c.StartingDir;
    EXPECT_FALSE(Run()) << c.Program;
    auto errors = Messages(TStatusTag::Error);
    // Exactly one error is allowed, so a cause is not reported a second time in more general
    // words. ASSERT leaves the test here, which also guards the access to errors[0].
    ASSERT_EQ(errors.size(), 1u) << c.Program << " " << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].substr(0, c.Error.size()), c.Error);
    // These runs fail before there is an exit code to judge, so OnFailure must not be called.
    EXPECT_TRUE(Action->Failures.empty()) << c.Program;
  }
  std::filesystem::remove(file);
}

TEST_F(ExecuteRun, PasswordsNeverReachTheLogAndValuesStayOneArgument) {
  Action->Program = "/bin/sh";
  // The shell takes the argument after the script as $0, so "sh" is missing from "$*". With IFS
  // set to "|", "$*" joins the other arguments with that character, which makes the borders
  // between them visible: `y z` between two bars arrived as one argument.
  Action->Arguments = {{"-c", "IFS='|'; echo \"$*|\"; echo \"$KESTRO_EXEC\""},
                       {"", "sh"},
                       {"", "a \"quoted\" value"},
                       {"--password", "%Secret%", true}};
  TStringList env;
  env.Add("KESTRO_EXEC=set");
  // A line without "=" defines no variable and must not stop the run.
  env.Add("skipped line");
  Action->SetEnvironmentVariables(env);
  // The extra parameters are a piece of command line, not a single value: they arrive as two
  // arguments, `--x` and `y z`, with the quotes removed.
  Action->SetExtraCmdLineParamsAtEnd("--x 'y z'");
  EXPECT_TRUE(Run());
  // The program shows what it received.
  EXPECT_TRUE(HasLines(TStatusTag::Information, "a \"quoted\" value|--password|s3cret word|--x|y z|\r\nset"));
  EXPECT_TRUE(Has(TStatusTag::Information,
                  "Parameters: -c \"IFS='|'; echo \"$*|\"; echo \"$KESTRO_EXEC\"\" sh \"a \"quoted\" value\" --password **** "
                  "--x 'y z'"));
  // The last command line holds the real password, unlike the logged parameters, so it must not be
  // written to a log.
  EXPECT_NE(Action->GetLastCommandLine().find("s3cret"), std::string::npos);

  // With LogProcessParameters off nothing of the start is logged.
  Context->ClearCalls();
  Action->SetLogProcessParameters(false);
  EXPECT_TRUE(Run());
  // A result of 0 from rfind with position 0 means that the message starts with that text.
  for (const auto& m : Context->AllMessages()) {
    EXPECT_NE(m.rfind("Parameters:", 0), 0u);
    EXPECT_NE(m.rfind("Starting Directory:", 0), 0u);
  }
}

TEST_F(ExecuteRun, CollectedOutputIsLoggedAfterTheEnd) {
  Shell("echo one; echo two");
  // With live output off, the lines come as one message joined by CRLF and without the final line
  // break, so the exact match of Has can be used where live output needs HasLines.
  Action->FLiveOutput = false;
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Has(TStatusTag::Information, "one\r\ntwo"));
}

}  // namespace
}  // namespace Kestro::Core::Testing
