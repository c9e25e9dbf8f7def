// The managed engine's side of the host contract, over a scripted host:
// the text it hands over, the parameters and variables objects it adds, how
// it reads results back, and when a run counts as failed.
#include <gtest/gtest.h>

#include <functional>

#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Scripting/Kestro.Core.Scripting.ManagedEngine.h"
#include "TestSupport.h"

namespace KestroTest {
namespace {

using namespace Kestro::Core;

// A host that records what it was given and runs a test's function.
struct THostRecord {
  int Calls = 0;
  bool StartedInterrupted = false;
  std::string Text;
  std::vector<std::string> Names;
  std::function<bool(IKSScriptParamCollection&, IKSScriptCallback&)> Body;
};

// One object is both the engine and its constant list, so GetConstantList can hand out the host
// itself. It holds the record by reference, so a test can still read what the run saw after the
// host is gone.
class TScriptedHost : public TInterfacedObject, public virtual IKSScriptEngine, public IKSScriptConstantList {
 public:
  explicit TScriptedHost(THostRecord& record) : FRecord(record) {}
  bool Execute(const std::string& text, const TRef<IKSScriptParamCollection>& params,
               const TRef<IKSScriptCallback>& callback, TEvent& terminate) override {
    ++FRecord.Calls;
    // Read before Body runs, so this shows only a signal that was already set when the host was
    // entered, not one raised during the script.
    FRecord.StartedInterrupted = terminate.IsSignaled();
    FRecord.Text = text;
    // Names describes the latest call alone, while Calls adds up until the record is replaced.
    FRecord.Names.clear();
    for (int32_t i = 0; i < params->GetCount(); ++i) FRecord.Names.push_back(params->GetItem(i)->GetName());
    // With no Body the run counts as a success, which is what a test gets by passing nullptr to
    // RunEvent.
    return FRecord.Body ? FRecord.Body(*params, *callback) : true;
  }
  TRef<IKSScriptConstantList> GetConstantList() override { return TRef<IKSScriptConstantList>(this); }
  void SetLibraryPath(const std::string&) override {}
  int32_t GetCount() override { return 0; }
  void Add(const std::string&, const Variant&) override {}

 private:
  THostRecord& FRecord;
};

// CreateScriptEngine takes no arguments, so the record it hands to the host has to be reachable
// from namespace scope. RunEvent replaces its contents, so a test must read it before starting its
// next run.
THostRecord gRecord;

class TTestManagedEngine : public TQXManagedScriptEngine {
 public:
  using TQXManagedScriptEngine::TQXManagedScriptEngine;
  bool Evaluate(const std::string&) override { return false; }
  bool EvaluateScript(const std::string&, const std::string& expression, const std::string&) override {
    return EvaluateText(expression);
  }

 protected:
  TRef<IKSScriptEngine> CreateScriptEngine() override { return MakeInterface<IKSScriptEngine, TScriptedHost>(gRecord); }
};

// The header and footers are empty, so this class adds no text of its own and the tests can
// compare the host's text as a whole, as with "global\r\nbody".
class TTestEngineClass : public TQXScriptEngineClass {
 public:
  std::string EngineLanguage() const override { return "Managed"; }
  bool CanBeCached() const override { return false; }
  std::string GetScriptFooter() const override { return {}; }
  std::string GetScriptFunctionFooter() const override { return {}; }
  std::string GetScriptHeader(const std::string&, const TRef<IQXActionScriptParams>&, bool) const override { return {}; }
  std::string GetActionDefScriptProcHeader(const std::string&, const std::string&, const TStringList&) const override {
    return {};
  }
  std::string GetActionDefScriptFunctionHeader(const std::string&, const std::string&,
                                               const TStringList&) const override {
    return {};
  }
  std::string GetCommentToken() const override { return "#"; }
  // RunEvent builds TTestManagedEngine directly, so its engine does not come from here.
  TRef<IQXActionScriptEngine> Create() const override { return nullptr; }
};

// The three outcomes are kept apart because they vary independently: a run can fail with an empty
// Error, and a failed run still sets Result.
struct TEventRun {
  bool Answer;
  Variant Result;
  std::string Error;
};

// Runs a script with the parameters "Result" and "Count" (by reference,
// starting at 1) and "Name" (by value).
// With `prepare`, that function gets the engine before the script runs.
TEventRun RunEvent(const std::string& text, const std::string& global,
                   std::function<bool(IKSScriptParamCollection&, IKSScriptCallback&)> body,
                   TRef<IQXActionScript>* scriptOut = nullptr,
                   std::function<void(TTestManagedEngine&)> prepare = nullptr) {
  // Static, so that whatever an engine keeps of its class object stays valid after this function
  // returns.
  static TTestEngineClass cls;
  // The reset must come before Body is set, or it would drop the function just stored.
  gRecord = THostRecord();
  gRecord.Body = std::move(body);
  TRef<TTestManagedEngine> engine = MakeObject<TTestManagedEngine>(cls);
  if (prepare) prepare(*engine);
  TRef<IQXActionScript> script = CreateScriptObject();
  script->SetScript(text);
  // "Result" is given no value here, unlike the two parameters below. The failed-run test relies
  // on that: the old value it reads back counts as false.
  script->GetParams()->AddParam("Result", TScriptParamType::ptVar);
  script->GetParams()->AddParam("Count", TScriptParamType::ptVar)->SetParamValue(Variant(int32_t{1}));
  script->GetParams()->AddParam("Name", TScriptParamType::ptConst)->SetParamValue(Variant("n"));
  TEventRun run;
  run.Answer = engine->ExecuteScript(script, run.Result, global, run.Error);
  // Hands the script out so that the caller can check which parameter values were written back.
  if (scriptOut) *scriptOut = script;
  return run;
}

TEST(ManagedEngine, TheTextIsTheGlobalScriptWhenNotBlankThenTheScript) {
  // With an empty script and a blank global script there is nothing to run: the answer is success,
  // and the host is not called at all.
  EXPECT_TRUE(RunEvent("", " \t\r\n ", nullptr).Answer);
  EXPECT_EQ(gRecord.Calls, 0);
  RunEvent("body", " \r\n", nullptr);
  EXPECT_EQ(gRecord.Text, "body");
  RunEvent("body", "global", nullptr);
  EXPECT_EQ(gRecord.Text, "global\r\nbody");
  // The script's own parameters come first, in the order they were added, and the two variables
  // objects follow them.
  EXPECT_EQ(gRecord.Names, (std::vector<std::string>{"Result", "Count", "Name", "RVVariables", "QXVariables"}));
}

TEST(ManagedEngine, ResultsComeBackOnSuccessAndResultIsReadInEveryCase) {
  struct Case {
    Variant Result;
    bool Expected;
  };
  // The rule is not ordinary truth: the integer 0 and the text "False" both give true, while
  // boolean false, an empty value and null give false.
  const Case cases[] = {{Variant(int32_t{0}), true}, {Variant("False"), true},  {Variant(false), false},
                        {Variant(), false},          {Variant::Null(), false},  {Variant(true), true}};
  for (const Case& c : cases) {
    TRef<IQXActionScript> script;
    TEventRun run = RunEvent("x", "", [&](IKSScriptParamCollection& p, IKSScriptCallback&) {
      p.SetValue("Result", c.Result);
      p.SetValue("Count", Variant(int32_t{5}));
      // "Name" is passed by value, so this change must stay in the host's collection; the script's
      // parameter is still "n" afterwards.
      p.SetValue("Name", Variant("changed"));
      return true;
    }, &script);
    EXPECT_TRUE(run.Answer);
    EXPECT_EQ(run.Result.VarType(), varBoolean);
    EXPECT_EQ(run.Result.ToBoolean(), c.Expected) << VarToStr(c.Result);
    EXPECT_EQ(script->GetParams()->GetParamByName("Count")->GetParamValue().ToInteger(), 5);
    EXPECT_EQ(script->GetParams()->GetParamByName("Name")->GetParamValue().ToString(), "n");
  }
  // A failed run writes nothing back; "Result" keeps its old value, which
  // still sets the script result.
  TRef<IQXActionScript> script;
  TEventRun failed = RunEvent("x", "", [](IKSScriptParamCollection& p, IKSScriptCallback&) {
    p.SetValue("Count", Variant(int32_t{9}));
    // Set to true before failing on purpose: if the value were copied back in spite of the
    // failure, the script result would be true instead of the expected false.
    p.SetValue("Result", Variant(true));
    return false;
  }, &script);
  EXPECT_FALSE(failed.Answer);
  EXPECT_EQ(script->GetParams()->GetParamByName("Count")->GetParamValue().ToInteger(), 1);
  EXPECT_EQ(failed.Result.VarType(), varBoolean);
  EXPECT_FALSE(failed.Result.ToBoolean());
}

TEST(ManagedEngine, AnErrorLineFailsTheRunAndAHostFailureBecomesTheErrorMessage) {
  TEventRun run = RunEvent("x", "", [](IKSScriptParamCollection&, IKSScriptCallback& callback) {
    // The body goes on to return true, so the error line alone has to turn the answer into a
    // failure. Its text does not appear in Error.
    callback.WriteErrorLine("went wrong");
    return true;
  });
  EXPECT_FALSE(run.Answer);
  EXPECT_EQ(run.Error, "");
  // The return type must be spelled out: a body that only throws would be deduced as void and
  // would not convert to a function returning bool.
  TEventRun raised = RunEvent("x", "", [](IKSScriptParamCollection&, IKSScriptCallback&) -> bool {
    throw Exception("host broke");
  });
  EXPECT_FALSE(raised.Answer);
  EXPECT_EQ(raised.Error, "host broke");
}

// A terminate that comes while the engine is handed out but its script has
// not started yet (the interpreter still starting) reaches the script when
// it starts; one that came for an earlier script, or before the engine was
// given to an action, does not.
TEST(ManagedEngine, AnInterruptBeforeTheScriptStartsReachesIt) {
  RunEvent("x", "", nullptr, nullptr, [](TTestManagedEngine& engine) { engine.InterruptScript(); });
  EXPECT_TRUE(gRecord.StartedInterrupted);
  RunEvent("x", "", nullptr, nullptr, [](TTestManagedEngine& engine) {
    // The same interrupt as above, but the SetAction call after it discards the pending stop
    // before the script starts.
    engine.InterruptScript();
    engine.SetAction(nullptr);
  });
  EXPECT_FALSE(gRecord.StartedInterrupted);
  RunEvent("x", "", nullptr);
  EXPECT_FALSE(gRecord.StartedInterrupted);
}

TEST(ManagedEngine, BothVariablesObjectsAreTheSameObject) {
  Variant rv, qx;
  RunEvent("x", "", [&](IKSScriptParamCollection& p, IKSScriptCallback&) {
    rv = p.GetValue("RVVariables");
    qx = p.GetValue("QXVariables");
    return true;
  });
  // Stops the test here on a wrong type, before the lines below treat the value as an interface.
  ASSERT_EQ(rv.VarType(), varUnknown);
  EXPECT_TRUE(rv.ToInterface().As<IKSScriptVariablesAccess>());
  // Compares addresses, so two separate objects with equal contents would not pass.
  EXPECT_EQ(rv.ToInterface().Get(), qx.ToInterface().Get());
}

}  // namespace
}  // namespace KestroTest
