// The output monitor (match modes, behaviours per line and at the end,
// errors, terminate), the trigger-files iterator through the engine, the
// computer list and the text-field editor hook.
#include <gtest/gtest.h>

#include "Core/Actions/BuiltIn/DirectRun.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListComputers.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.OutputMonitor.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.TriggerFilesIteratorAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.ZoomEdit.Private.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.ZoomEdit.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Variables/ExpressionFakes.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

using B = TMonitorBehaviour;
using MM = TMonitorMatchMode;
// The monitor takes the message tag as a plain number, by reference, so the tests use these values
// instead of TStatusTag.
constexpr uint32_t kInfo = 0, kSuccess = 1, kWarning = 2, kError = 3;

// An action that is running (so its messages reach a recording context) in
// a project with a variable V, and a monitor on it.
struct TMonitorFixture {
  TTestProject p;
  TRef<TProbeAction> Action;
  TRef<Testing::TRecordingActionContext> Ctx = MakeObject<Testing::TRecordingActionContext>();
  TRef<TQXActionOutputMonitor> Monitor = MakeObject<TQXActionOutputMonitor>();

  // The action is started before anything is fed, because the monitor sends its messages through
  // it into Ctx. The variable name is set for every behaviour, though only some of them write to
  // it.
  TMonitorFixture(MM mode, B behaviour, const std::string& match) {
    EnsureFlowEnvironment();
    AddVariable(p, "V");
    Action = AddTo<TProbeAction>(Root(p));
    Action->StartAction(TRef<IQXActionContext>(Ctx));
    Monitor->SetMatchMode(mode);
    Monitor->SetBehaviour(behaviour);
    Monitor->SetMatchString(match);
    Monitor->SetVariableName("V");
  }
  // Ends the action while the project and the context still exist, since the members are destroyed
  // only after this body.
  ~TMonitorFixture() { Action->EndAction(true); }
  // Hands `text` (tagged `tag`) to the monitor.
  std::string Feed(std::string text, uint32_t& tag, bool& suppress) {
    // The monitor changes text, tag and suppress in place. The text came in by value, so the
    // changed copy is returned, while the caller sees the other two directly. The callback lets
    // the monitor expand expressions through the action.
    Monitor->MonitorOutput(TRef<IInterface>(static_cast<IQXAction*>(Action.Get())),
                           [this](const std::string& v, bool raise) { return Action->ExpandExpression(v, raise); },
                           text, tag, suppress);
    return text;
  }
  // Asks the monitor for the final result, given the one the action reached by itself. Behaviours
  // that write to the variable or report at the end do it here.
  bool Result(bool actionResult) {
    return Monitor->GetResult(actionResult, TRef<IInterface>(static_cast<IQXAction*>(Action.Get())));
  }
};

}  // namespace

TEST(OutputMonitor, MatchModes) {
  struct TCase {
    MM mode;
    std::string match;
    bool caseSensitive, wholeWords;
    std::string line;
    int matches;
  };
  // String mode takes the dot and the plus literally, and a wildcard may match in the middle of a
  // line. Whole words fails for "xa+b" because a letter stands right before the match. Occurrences
  // are counted, not lines: "err1 error22" gives 2, for err1 and error2.
  const TCase cases[] = {
      {MM::mmString, "a.b", false, false, "x a.b y", 1},
      {MM::mmString, "a.b", false, false, "axb", 0},
      {MM::mmWildcard, "*.dll", false, false, "copy foo.dll", 1},
      {MM::mmWildcard, "*.dll", false, false, "copy foo.dl", 0},
      {MM::mmString, "a+b", false, true, "x a+b y", 1},
      {MM::mmString, "a+b", false, true, "xa+b y", 0},
      {MM::mmString, "Error", false, false, "an error and an ERROR", 2},
      {MM::mmString, "Error", true, false, "an error", 0},
      {MM::mmRegex, "err(or)?\\d", false, false, "err1 error22", 2},
  };
  for (const TCase& c : cases) {
    // With mbSuppress and a single line, one match hides the whole message, so suppress must agree
    // with the count in each case.
    TMonitorFixture f(c.mode, B::mbSuppress, c.match);
    f.Monitor->SetCaseSensitive(c.caseSensitive);
    f.Monitor->SetWholeWords(c.wholeWords);
    uint32_t tag = kInfo;
    bool suppress = false;
    f.Feed(c.line, tag, suppress);
    EXPECT_EQ(f.Monitor->GetMatchCount(), c.matches) << c.match << " / " << c.line;
    EXPECT_EQ(suppress, c.matches > 0) << c.match << " / " << c.line;
  }
}

// One message of three lines, "two match" the only one matching "match".
TEST(OutputMonitor, BehavioursPerLineAndAtTheEnd) {
  // The text fed below has no line break at its end but this one has: the monitor splits the
  // message and puts it together again with CR LF after every line.
  const std::string all = "one\r\ntwo match\r\nthree\r\n";
  struct TCase {
    B behaviour;
    std::string shown;  // the message passed on
    bool suppressed;
    uint32_t tag;  // the message's tag afterwards (it came as a Warning)
    bool resultIn, resultOut;
    std::string endMessage;
    std::string variable;
  };
  // A match sets the tag even for the two "not found" behaviours, but those then leave the result
  // as it came in and say nothing, since the text was found. The suppressing behaviours keep the
  // Warning tag, and those that write a variable change it to Information.
  const TCase cases[] = {
      {B::mbFailIfFound, all, false, kError, true, false, "Output Monitor : Failing because \"match\" found.", ""},
      {B::mbFailIfNotFound, all, false, kError, true, true, "", ""},
      {B::mbSucceedIfFound, all, false, kSuccess, false, true, "Output Monitor : Succeeding because \"match\" found",
       ""},
      {B::mbSucceedIfNotFound, all, false, kSuccess, false, false, "", ""},
      {B::mbSuppress, "one\r\nthree\r\n", false, kWarning, true, true, "", ""},
      {B::mbSuppressNonMatching, "two match\r\n", false, kWarning, true, true, "", ""},
      {B::mbFirstMatchToVariable, all, false, kInfo, true, true,
       "Output Monitor : Matching string for \"match\" written to variable V", "two match"},
      {B::mbAllMatchesToVariable, all, false, kInfo, true, true,
       "Output Monitor : 1 matches for \"match\" written to variable V", "two match"},
      {B::mbMatchCountToVariable, all, false, kInfo, true, true,
       "Output Monitor : 1 matches for \"match\". Count written to variable V", "1"},
  };
  for (const TCase& c : cases) {
    TMonitorFixture f(MM::mmString, c.behaviour, "match");
    uint32_t tag = kWarning;
    // Starts as true to show that the monitor sets the flag itself and does not just leave it
    // alone.
    bool suppress = true;
    EXPECT_EQ(f.Feed("one\r\ntwo match\r\nthree", tag, suppress), c.shown) << static_cast<int>(c.behaviour);
    EXPECT_EQ(suppress, c.suppressed) << static_cast<int>(c.behaviour);
    EXPECT_EQ(tag, c.tag) << static_cast<int>(c.behaviour);
    // Drops whatever was sent while feeding, so that the check below sees only the messages of
    // GetResult.
    f.Ctx->ClearCalls();
    EXPECT_EQ(f.Result(c.resultIn), c.resultOut) << static_cast<int>(c.behaviour);
    auto messages = f.Ctx->AllMessages();
    // An empty endMessage means that no message at all is sent, not one with empty text.
    EXPECT_EQ(messages, c.endMessage.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.endMessage})
        << static_cast<int>(c.behaviour);
    if (!c.variable.empty()) {
      EXPECT_EQ(VariableText(f.p, "V"), c.variable);
    }
  }
  // Every line hidden: the whole message is suppressed.
  TMonitorFixture f(MM::mmString, B::mbSuppressNonMatching, "zzz");
  uint32_t tag = kInfo;
  bool suppress = false;
  // No line contains "zzz", so both are dropped and the text comes back empty.
  EXPECT_EQ(f.Feed("one\r\ntwo", tag, suppress), "");
  EXPECT_TRUE(suppress);
}

TEST(OutputMonitor, RegexCollectsMatches) {
  struct TCase {
    B behaviour;
    std::string variable;
  };
  // The matches 1, 2 and 3 come from two messages, so the monitor must collect them across calls.
  // Joined, they have CR LF between them but none at the end.
  const TCase cases[] = {{B::mbFirstMatchToVariable, "1"},
                         {B::mbLastMatchToVariable, "3"},
                         {B::mbAllMatchesToVariable, "1\r\n2\r\n3"},
                         {B::mbMatchCountToVariable, "3"}};
  for (const TCase& c : cases) {
    TMonitorFixture f(MM::mmRegex, c.behaviour, "\\d+");
    uint32_t tag = kInfo;
    bool suppress = false;
    f.Feed("a 1 2", tag, suppress);
    f.Feed("b 3", tag, suppress);
    EXPECT_TRUE(f.Result(true));
    EXPECT_EQ(VariableText(f.p, "V"), c.variable) << static_cast<int>(c.behaviour);
  }
  // No match: the count is still written (0); other behaviours say nothing.
  TMonitorFixture none(MM::mmString, B::mbMatchCountToVariable, "x");
  uint32_t tag = kInfo;
  bool suppress = false;
  none.Feed("nothing here", tag, suppress);
  EXPECT_TRUE(none.Result(true));
  EXPECT_EQ(VariableText(none.p, "V"), "0");
  EXPECT_EQ(none.Ctx->AllMessages(),
            std::vector<std::string>{"Output Monitor : 0 matches for \"x\". Count written to variable V"});
  // Without a match the action's own result passes through in both directions, false as well as
  // true.
  TMonitorFixture quiet(MM::mmString, B::mbTerminateIfFound, "x");
  quiet.Feed("nothing here", tag, suppress);
  EXPECT_FALSE(quiet.Result(false));
  EXPECT_TRUE(quiet.Result(true));
  EXPECT_TRUE(quiet.Ctx->AllMessages().empty());
}

TEST(OutputMonitor, BadExpressionStopsMonitoringAndFails) {
  // The bracket is never closed, so the expression cannot be compiled. The message must come
  // through with its text, tag and suppress flag unchanged.
  TMonitorFixture f(MM::mmRegex, B::mbSuppress, "([unclosed");
  uint32_t tag = kWarning;
  bool suppress = false;
  EXPECT_EQ(f.Feed("([unclosed", tag, suppress), "([unclosed");
  EXPECT_FALSE(suppress);
  EXPECT_EQ(tag, kWarning);
  // A valid match string is not enough to start monitoring again; only Reset does that.
  f.Monitor->SetMatchString("fine");
  f.Feed("fine", tag, suppress);  // monitoring stopped at the first error
  EXPECT_FALSE(suppress);
  // The error fails an action that succeeded by itself, and it is reported once although two
  // messages were fed.
  EXPECT_FALSE(f.Result(true));
  auto errors = f.Ctx->Messages(TStatusTag::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Output Monitor : An error occurred while monitoring output : ", 0), 0u) << errors[0];
  f.Monitor->Reset();
  // The mode is still regex, and "fine" now matches, so the line is hidden.
  f.Feed("fine", tag, suppress);
  EXPECT_TRUE(suppress);
}

TEST(OutputMonitor, TerminateRefusedIsRemembered) {
  TMonitorFixture f(MM::mmString, B::mbTerminateIfFound, "fatal");
  uint32_t tag = kInfo;
  bool suppress = false;
  f.Feed("a fatal line", tag, suppress);  // a probe action cannot be terminated
  EXPECT_TRUE(suppress);
  // The monitor has already sent the line itself, as an error and ahead of its own message, so the
  // original is suppressed to keep it from appearing twice.
  EXPECT_EQ(f.Ctx->Messages(TStatusTag::Error),
            (std::vector<std::string>{"a fatal line", "Output Monitor Error : Cannot terminate this action."}));
  f.Ctx->ClearCalls();
  // The action could not be stopped when the text was found, so the monitor fails it at the end
  // instead.
  EXPECT_FALSE(f.Result(true));
  EXPECT_EQ(f.Ctx->Messages(TStatusTag::Error),
            std::vector<std::string>{"Output Monitor : Failing because \"fatal\" found. Unable to terminate action."});
  // Reset clears the match but not the refusal: the next match only tags the line as an error,
  // with no second attempt to terminate and no message.
  f.Monitor->Reset();
  f.Ctx->ClearCalls();
  f.Feed("fatal again", tag, suppress);
  EXPECT_EQ(tag, kError);
  EXPECT_FALSE(suppress);
  EXPECT_TRUE(f.Ctx->AllMessages().empty());
}

// A monitor on an action fails it through the real engine.
TEST(OutputMonitor, FailsAnActionThroughTheEngine) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto probe = p.Add("build failed: 3 errors");
  auto monitor = MakeObject<TQXActionOutputMonitor>();
  // The probe writes "failed" in small letters, so this relies on matching without case by
  // default. The behaviour is left at its default too, which here fails the action.
  monitor->SetMatchString("FAILED");
  // As a child object of the action, the monitor sees the output of that action only.
  probe->AddChildObject(monitor.As<ISerializable>());
  p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  const std::string lines = Join(rec.Lines());
  EXPECT_NE(lines.find("Error Output Monitor : Failing because \"FAILED\" found."), std::string::npos) << lines;
  EXPECT_NE(lines.find("Status Error Echo build failed: 3 errors"), std::string::npos) << lines;
  // The failed action ends the run, so the second probe never gets its turn.
  EXPECT_EQ(lines.find("Echo after"), std::string::npos) << lines;
}

TEST(TriggerFilesIterator, IteratesTheTriggerFilesThroughTheEngine) {
  EnsureFlowEnvironment();
  auto files = MakeObject<ExpressionTesting::FakeTriggerFiles>();
  files->Add("src/a.cpp", "ann", "edit", "fix a");
  files->Add("src/b.cpp", "bob", "add", "new b");
  // Only the second file has a version. The first one shows that a missing value gives an empty
  // variable.
  static_cast<ExpressionTesting::FakeTriggerFileInfo*>(files->Items[1].Get())->Version = "7";
  TRootDescriptorFactory::SetTriggerFilesAccessor([files] { return TRef<IQXTriggerFiles>(files.Get()); });
  // The accessor is global. Resetting it in a destructor also covers the case where the test ends
  // early.
  struct TRestore {
    ~TRestore() { TRootDescriptorFactory::SetTriggerFilesAccessor(nullptr); }
  } restore;

  TTestProject p;
  for (const char* v : {"F", "Ver", "U", "C", "A"}) AddVariable(p, v);
  auto loop = AddTo<TTrigerFilesIteratorAction>(Root(p));
  loop->SetFileNameVariable("F");
  loop->VersionVariable = "Ver";
  loop->UserNameVariable = "U";
  loop->CommentVariable = "C";
  loop->ActionVariable = "A";
  // The file name variable is also the variable the loop reports as its own.
  EXPECT_EQ(loop->GetQXVariable(), "F");
  auto body = AddTo<TProbeAction>(TRef<IQXAction>(loop));
  body->Work = [](TProbeAction& a) {
    // All five variables go into one line with bars between them, so an empty one stays visible:
    // the first file gives "Seen src/a.cpp||ann|fix a|edit".
    a.SendMessage("Seen " + a.ExpandExpression("%F%|%Ver%|%U%|%C%|%A%", true), TStatusTag::Information);
    return true;
  };
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  const std::string lines = Join(rec.Lines());
  EXPECT_NE(lines.find("2 items in Trigger Files"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Seen src/a.cpp||ann|fix a|edit"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Seen src/b.cpp|7|bob|new b|add"), std::string::npos) << lines;

  // No trigger files: no iteration.
  files->Items.clear();
  // A second project with its own recorder, so no line of the first run can satisfy these checks.
  // The accessor still hands out the same files object, now emptied.
  TTestProject empty;
  AddVariable(empty, "F");
  auto loop2 = AddTo<TTrigerFilesIteratorAction>(Root(empty));
  loop2->SetFileNameVariable("F");
  auto body2 = AddTo<TProbeAction>(TRef<IQXAction>(loop2));
  body2->Text = "never";
  TChannelRecorder rec2(empty.App->GetActionMessageChannel());
  TTestHost host2(empty);
  host2.RunToEnd();
  rec2.WaitFor("1402");
  const std::string lines2 = Join(rec2.Lines());
  EXPECT_NE(lines2.find("0 items in Trigger Files"), std::string::npos) << lines2;
  EXPECT_EQ(lines2.find("Echo never"), std::string::npos) << lines2;
  // A loop with nothing to go through counts as a success.
  EXPECT_NE(lines2.find("result=1"), std::string::npos) << lines2;
}

TEST(ComputerList, EmptyOnThisPlatform) {
  TRef<IQXComputerList> list = CreateComputerList();
  EXPECT_EQ(list->GetCount(), 0);
  list->Refresh();
  EXPECT_EQ(list->GetCount(), 0);
  // Index 0 is already out of range in an empty list and must throw, not return a null item.
  EXPECT_THROW(list->GetItem(0), ERangeError);
}

TEST(EditTextField, ForwardsToTheInstalledEditor) {
  std::string text = "old";
  // With no editor installed the call returns false and leaves the text as it was.
  EXPECT_FALSE(DesignSupport::EditTextField(nullptr, text, true, false, nullptr, 3));
  EXPECT_EQ(text, "old");
  int seen = 0;
  DesignSupport::SetEditTextFieldFunc([&](const TRef<IInterface>&, std::string& t, bool a, bool b,
                                          const TRef<IStringExpand>&, int32_t option) {
    // Packs the arguments into one number: 3 for the option, 10 for the first flag and nothing for
    // the second make 13. Swapped flags would give 103.
    seen = option + (a ? 10 : 0) + (b ? 100 : 0);
    t = "new";
    return true;
  });
  EXPECT_TRUE(DesignSupport::EditTextField(nullptr, text, true, false, nullptr, 3));
  EXPECT_EQ(text, "new");
  EXPECT_EQ(seen, 13);
  // The installed function refers to the local variable seen, so it must be removed before the
  // test returns. The last check shows that the call then returns false again.
  DesignSupport::SetEditTextFieldFunc(nullptr);
  EXPECT_FALSE(DesignSupport::EditTextField(nullptr, text, true, false, nullptr, 3));
}
