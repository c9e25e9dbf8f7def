// Metrics registry, Set Metrics, Set Estimated Progress Total and Set Run
// Status Message: names, script constants, metric parsing, host hooks, and
// one run through the real engine.
#include <gtest/gtest.h>

#include <map>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.MetricsActions.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetStatusAndProgressActions.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.Metrics.Constants.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.Metrics.Interfaces.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

using Strings = std::vector<std::string>;

// Records the constants registered with the scripting service.
class TConstantRecorder : public Testing::TFakeScriptingService {
 public:
  // Keyed by constant name. Registering a name again overwrites its value, and values are kept as
  // text whatever their type was.
  std::map<std::string, std::string> Constants;
  void RegisterConstant(const std::string& name, const Variant& value) override { Constants[name] = value.ToString(); }
};

// Runs an action that was never added to the project. Setting Root as its parent is what lets it
// find the project's variables; start, execute and end are then called by hand.
TRef<Testing::TRecordingActionContext> RunDirect(TTestProject& p, const TRef<TQXAction>& a, bool expected) {
  a->SetParent(Root(p));
  auto ctx = MakeObject<Testing::TRecordingActionContext>();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_EQ(a->DoExecute(), expected) << a->GetDescription();
  a->EndAction(expected);
  return ctx;
}

// "SendMetricInt Compiler/Warnings=12 single=0" and the like.
Strings MetricCalls(const Testing::TRecordingActionContext& ctx) {
  // Turns the recorded metric calls into short text, for example "int Compiler/Warnings=12", with
  // " singleton" added when the flag is set. Calls of other kinds are left out.
  Strings result;
  for (const auto& c : ctx.Calls()) {
    // An integer metric keeps its category in Extra and its value in Number. A string metric has
    // both in Extra as "category|value", cut at the first bar, so a value may itself contain bars.
    if (c.Op == "SendMetricInt")
      result.push_back("int " + c.Extra + "/" + c.Text + "=" + std::to_string(c.Number) +
                       (c.Flag ? " singleton" : ""));
    else if (c.Op == "SendMetricString")
      result.push_back("string " + c.Extra.substr(0, c.Extra.find('|')) + "/" + c.Text + "=" +
                       c.Extra.substr(c.Extra.find('|') + 1) + (c.Flag ? " singleton" : ""));
  }
  return result;
}

}  // namespace

TEST(MetricsRegistry, NamesAndBuiltInMetrics) {
  TQXMetricsRegistry local;
  // An underscore goes before each capital but the first, and existing ones stay. The conversion
  // must therefore not be applied twice: "BuildInfo" gives "Build_Info", and that gives
  // "Build__Info".
  EXPECT_EQ(local.InternalName("BuildInfo"), "Build_Info");
  EXPECT_EQ(local.InternalName("Build_Info"), "Build__Info");
  EXPECT_EQ(local.InternalName("CodeCoverage"), "Code_Coverage");
  EXPECT_EQ(local.InternalName(""), "");
  EXPECT_EQ(local.FriendlyName("Ave_Words_Per_Page"), "AveWordsPerPage");

  local.RegisterMetric("Cat", "One", TQXMetricsValueType::vtInteger);
  // Names are compared without case and the first registration wins: the category keeps the
  // spelling "Cat" and the metric stays an integer, although this line asks for a string.
  local.RegisterMetric("cat", "one", TQXMetricsValueType::vtString);
  local.RegisterCategory("CAT");
  TStringList list;
  local.GetCategories(list);
  EXPECT_EQ(list.ToStringArray(), Strings{"Cat"});
  TQXMetricsValueType type;
  ASSERT_TRUE(local.GetMetricType("CAT", "ONE", type));
  EXPECT_EQ(type, TQXMetricsValueType::vtInteger);
  list.Add("kept");
  // An unknown category leaves the caller's list untouched instead of clearing it.
  local.GetMetrics("Unknown", list, false);
  EXPECT_EQ(list.ToStringArray(), (Strings{"Cat", "kept"}));

  // The scripting service of this test program is the recorder.
  static TRef<TConstantRecorder> scripting = [] {
    // Runs once, through the static variable around it. The recorder must be registered before
    // RegisterMetrics, or the constants would not reach it.
    auto r = MakeObject<TConstantRecorder>();
    TCoreIoCRegister::RegisterType<ICoreScriptingService>([r] { return TRef<ICoreScriptingService>(r); }, true);
    return r;
  }();
  Metrics::RegisterMetrics();
  TRef<IQXMetricsRegistry> registry = QXMetricsRegistry();
  registry->GetCategories(list);
  // The list still held "Cat" and "kept", so this shows that GetCategories replaces the contents.
  // The names are the internal ones.
  EXPECT_EQ(list.ToStringArray(), (Strings{"Build_Duration", "Compiler", "Help_Compilers", "Unit_Tests",
                                           "Static_Analysis", "Variables", "Artifacts", "Build_Info"}));
  size_t metrics = 0;
  for (const std::string& category : Strings(list.ToStringArray())) {
    TStringList names;
    registry->GetMetrics(category, names, false);
    metrics += static_cast<size_t>(names.Count());
  }
  // The total over all eight categories; adding or removing a built-in metric means changing this
  // number.
  EXPECT_EQ(metrics, 43u);
  // With true the names come back in their friendly form, without underscores; the category is
  // still given by its internal name.
  registry->GetMetrics("Unit_Tests", list, true);
  EXPECT_EQ(list.ToStringArray(), (Strings{"TestsSuccessful", "TestsFailed", "TestsNotRun", "TestsRunTime"}));
  EXPECT_TRUE(registry->IsMetricRegistered("compiler", "WARNINGS"));
  EXPECT_FALSE(registry->IsMetricRegistered("Compiler", "Topics"));
  // Constants are named by prefix and friendly name, mc for a category and mn for a metric, and
  // hold the internal name. Asking the map for a missing constant adds an empty one, which fails
  // the comparison.
  EXPECT_EQ(scripting->Constants["mcBuildInfo"], "Build_Info");
  EXPECT_EQ(scripting->Constants["mnAveWordsPerPage"], "Ave_Words_Per_Page");
  EXPECT_EQ(scripting->Constants["mnWarnings"], "Warnings");
}

TEST(SetMetrics, LinesTable) {
  EnsureFlowEnvironment();
  struct TCase {
    Strings lines;
    std::string warn;  // value of WARN
    bool result;
    Strings metrics, errors;
  };
  // A line reads category, metric, value and one more field, which may be absent. In the second
  // row the error quotes %WARN% unexpanded, then names the bad value. In the fifth, "Build_Info"
  // gains a second underscore. In the last, the Hints line sends nothing and reports nothing, yet
  // the line after it is still sent.
  const TCase cases[] = {
      {{"Compiler|Warnings|%WARN%|0"}, "12", true, {"int Compiler/Warnings=12"}, {}},
      {{"Compiler|Warnings|%WARN%|0"},
       "twelve",
       false,
       {},
       {"Error Sending Metric : Compiler,Warnings,%WARN%", "'twelve' is not a valid integer value"}},
      {{"BuildInfo|CustomMessage|Done"}, "", true, {"string Build_Info/Custom_Message=Done"}, {}},
      {{"BuildInfo|CustomMessage|with blank|x"}, "", true, {"string Build_Info/Custom_Message=with blank"}, {}},
      {{"Build_Info|Website|w|1"}, "", true, {"string Build__Info/Website=w"}, {}},
      {{"Compiler|Hints|3|7", "UnitTests|TestsFailed|%WARN%|0"}, "2", true, {"int Unit_Tests/Tests_Failed=2"}, {}},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    AddVariable(p, "WARN", c.warn);
    auto a = MakeObject<TQXSetMetricsAction>();
    TStringList lines;
    for (const auto& l : c.lines) lines.Add(l);
    a->SetMetricsList(lines);
    auto ctx = RunDirect(p, TRef<TQXAction>(a), c.result);
    EXPECT_EQ(MetricCalls(*ctx), c.metrics) << c.lines[0];
    EXPECT_EQ(ctx->Messages(TStatusTag::Error), c.errors) << c.lines[0];
  }
  TTestProject p;
  auto a = MakeObject<TQXSetMetricsAction>();
  // An empty list only warns; the action still succeeds.
  auto ctx = RunDirect(p, TRef<TQXAction>(a), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Warning), Strings{"No Metrics to set!"});
  TStringList lines;
  lines.Add("Compiler|Warnings|1|0");
  a->SetMetricsList(lines);
  EXPECT_EQ(a->GetDescription(), "Set Metrics [Compiler - Warnings]");
  lines.Add("Build Info|Website|x");
  a->SetMetricsList(lines);
  // One metric is shown bare, several each in brackets. A blank separates fields here as a bar
  // does, so "Build Info|Website|x" is shown as Build and Info.
  EXPECT_EQ(a->GetDescription(), "Set Metrics [(Compiler - Warnings),(Build - Info)]");
}

TEST(StatusActions, ProgressTotalAndStatusMessage) {
  EnsureFlowEnvironment();
  struct TCase {
    std::string total;
    bool hook, result;
    Strings info, errors;
    int hooked;
  };
  // A hooked value of -1 means the hook was not called. The third row has a valid total but no
  // hook: the action succeeds and says nothing. The last one expands %N% to 40 before converting
  // it.
  const TCase cases[] = {
      {"0", false, false, {}, {"The new progress total must be greater than zero"}, -1},
      {"ten", false, false, {}, {"Unable to convert new progress to integer: ten"}, -1},
      {"250", false, true, {}, {}, -1},
      {"%N%", true, true, {"Set estimated progress total to 40"}, {}, 40},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    AddVariable(p, "N", "40");
    int hooked = -1;
    if (c.hook) SetEstimatedProgressTotalMethod([&](int32_t total) { hooked = total; });
    // The hook is global and refers to the local variable hooked, so it must be removed before
    // that variable goes, also when a case ends early.
    TScopeExit reset([] { SetEstimatedProgressTotalMethod(nullptr); });
    auto a = MakeObject<TQXSetEstimatedProgressTotalAction>();
    a->EstimatedProgressTotal = c.total;
    auto ctx = RunDirect(p, TRef<TQXAction>(a), c.result);
    EXPECT_EQ(ctx->Messages(TStatusTag::Information), c.info) << c.total;
    EXPECT_EQ(ctx->Messages(TStatusTag::Error), c.errors) << c.total;
    EXPECT_EQ(hooked, c.hooked) << c.total;
  }

  TTestProject p;
  AddVariable(p, "S", "green");
  auto status = MakeObject<TQXSetBuildStatusMessage>();
  status->StatusMessage = "all %S%";
  // The description shows the text as typed; %S% is expanded only when the action runs.
  EXPECT_EQ(status->GetDescription(), "Set Run Status Message to \"all %S%\"");
  auto ctx = RunDirect(p, TRef<TQXAction>(status), true);
  // Without a hook there is no information message, but the status still goes out as a string
  // metric.
  EXPECT_TRUE(ctx->Messages(TStatusTag::Information).empty());
  EXPECT_EQ(MetricCalls(*ctx), Strings{"string Build_Info/Build_Status=all green singleton"});

  std::string seen;
  SetBuildStatusMethodEx([&](const std::string& m, bool setColour, TColor colour, bool setBold, bool isBold) {
    seen = m + " " + std::to_string(setColour) + std::to_string(colour) + std::to_string(setBold) +
           std::to_string(isBold);
  });
  TScopeExit reset([] { SetBuildStatusMethodEx(nullptr); });
  status->SetColour = true;
  status->TheColour = 255;
  status->SetBold = true;
  ctx = RunDirect(p, TRef<TQXAction>(status), true);
  // The digits are the arguments in order: 1 for setColour, 255 for the colour, 1 for setBold and
  // 0 for isBold, which the test never turned on.
  EXPECT_EQ(seen, "all green 125510");
  EXPECT_EQ(ctx->Messages(TStatusTag::Information), Strings{"Set status message to all green"});
}

// The three actions in one run of the real engine.
TEST(StatusActions, ThroughTheEngine) {
  EnsureFlowEnvironment();
  Actions::Register::RegisterCoreActions();
  TTestProject p;
  auto total = AddTo<TQXSetEstimatedProgressTotalAction>(Root(p));
  total->EstimatedProgressTotal = "5";
  auto status = AddTo<TQXSetBuildStatusMessage>(Root(p));
  status->StatusMessage = "nearly there";
  auto metrics = AddTo<TQXSetMetricsAction>(Root(p));
  TStringList lines;
  lines.Add("Compiler|Warnings|3|0");
  metrics->SetMetricsList(lines);
  int32_t hooked = 0;
  SetEstimatedProgressTotalMethod([&](int32_t t) { hooked = t; });
  TScopeExit reset([] { SetEstimatedProgressTotalMethod(nullptr); });
  // Connected before the run starts, so that no line is missed; the lines are read only after the
  // wait below.
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  const std::string text = Join(rec.Lines());
  EXPECT_TRUE(host.Runner.RunResult()) << text;
  EXPECT_EQ(hooked, 5);
  EXPECT_NE(text.find("Set estimated progress total to 5"), std::string::npos) << text;
  size_t metricMessages = 0;
  for (const auto& l : rec.Lines()) metricMessages += l.rfind("143C", 0) == 0;
  // Two lines, because the status action sends its text as a metric in addition to the one from
  // the metrics action.
  EXPECT_EQ(metricMessages, 2u) << text;
}
