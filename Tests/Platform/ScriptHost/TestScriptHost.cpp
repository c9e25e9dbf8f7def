// The script backend: global code and functions, named items and late name
// resolution, evaluation, compile-only checks, error positions, the
// cross-thread interrupt and the limits that keep bad scripts harmless.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

// A one-shot event for the interrupt tests (no test waits on time).
class TSignal {
 public:
  void Set() {
    std::lock_guard lock(FMutex);
    FSet = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FSet; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FSet = false;
};

const std::vector<TDispatchMember>& ProbeMembers() {
  static const std::vector<TDispatchMember> table = {{"Value", 1},   {"Add", 2},   {"Fail", 3},
                                                     {"Calls", 4},   {"Started", 5}, {"Loose", 6},
                                                     {"Interrupt", 7}, {"Wait", 8}};
  return table;
}

// An engine object as scripts see one: a property, a method, a method that
// raises, a call counter, a signal a script can raise, and a member whose
// kind it does not tell.
class TProbe : public TInterfacedObject, public TDispatchMembersImpl, public IDispatchMemberInfo {
 public:
  int32_t GetIDOfName(const std::string& name) override { return FindDispatchID(ProbeMembers(), name); }
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override {
    ++Calls;
    switch (dispID) {
      case 1:
      case 6:
        result = Value;
        return true;
      case 2:
        result = Variant(DispatchArg(args, 0, "Add", 2).ToInteger() + DispatchArg(args, 1, "Add", 2).ToInteger());
        return true;
      case 3:
        throw Exception("probe broke");
      case 4:
        result = Variant(Calls);
        return true;
      case 5:
        if (Started) Started->Set();
        return true;
      case 7:
        // A stop that arrives while the script is in this call.
        Stopper->RequestInterrupt();
        return true;
      case 8:
        // A wait inside the call, as a sleep of the engine waits.
        if (Started) Started->Set();
        result = Variant(SleepUnlessScriptStopped(600000));
        return true;
      default:
        return false;
    }
  }
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override {
    if (dispID != 1 && dispID != 6) return false;
    Value = value;
    return true;
  }
  TDispatchMemberKind GetMemberKind(TDispID dispID) override {
    switch (dispID) {
      case 1:
      case 4:
        return TDispatchMemberKind::dmkProperty;
      case 6:
        return TDispatchMemberKind::dmkUnknown;
      default:
        return TDispatchMemberKind::dmkMethod;
    }
  }
  std::string ClassName() const override { return "TProbe"; }

  Variant Value = Variant(7);
  int32_t Calls = 0;
  TSignal* Started = nullptr;
  IScriptBackend* Stopper = nullptr;
};

struct TErrors {
  std::vector<TScriptError> List;
  TScriptErrorHandler Handler() {
    return [this](const TScriptError& e) { List.push_back(e); };
  }
  std::string Last() const {
    if (List.empty()) return "no error";
    const TScriptError& e = List.back();
    return e.Source + ": " + e.Description + " @" + std::to_string(e.Line) + ":" + std::to_string(e.Char);
  }
};

class ScriptHostTest : public ::testing::Test {
 protected:
  TErrors Errors;
  std::unique_ptr<IScriptBackend> Backend = CreateScriptBackend("JavaScript", Errors.Handler());
  TRef<TProbe> Probe = MakeObject<TProbe>();

  TRef<IDispatch> ProbeDispatch() { return TRef<IDispatch>(Probe.Get()); }
  Variant Eval(const std::string& expression) {
    bool ok = false;
    Variant v = Backend->Eval(expression, ok);
    return ok ? v : Variant(std::string("failed: ") + Errors.Last());
  }
};

TEST_F(ScriptHostTest, GlobalCodeRunsAtOpenAndFunctionsAreCalledByName) {
  ASSERT_TRUE(Backend->Open("var base = 40;\nfunction add(a, b) { return base + a + b; }\n"));
  EXPECT_TRUE(Backend->HasGlobalFunction("add"));
  EXPECT_FALSE(Backend->HasGlobalFunction("base"));
  bool ok = false;
  EXPECT_EQ(Backend->Call("add", {Variant(1), Variant(1)}, ok).ToInteger(), 42);
  EXPECT_TRUE(ok);
  // A name that is no function runs nothing and is no failure.
  EXPECT_TRUE(Backend->Call("nothing", {}, ok).IsEmpty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Errors.List.empty());
  // A global function may even reuse a built-in's name.
  ASSERT_TRUE(Backend->Open("function escape(s) { return 'mine'; }"));
  EXPECT_EQ(Backend->Call("escape", {Variant("x")}, ok).ToString(), "mine");
}

TEST_F(ScriptHostTest, EachOpenStartsWithFreshGlobals) {
  ASSERT_TRUE(Backend->Open("var leftOver = 1; function f() {}"));
  ASSERT_TRUE(Backend->Open(""));
  EXPECT_EQ(Eval("typeof leftOver + typeof f + typeof Math.max").ToString(), "undefinedundefinedfunction");
}

TEST_F(ScriptHostTest, NamedItemsResolveByNameAndGlobalMembersInOrder) {
  TRef<TProbe> second = MakeObject<TProbe>();
  second->Value = Variant("second");
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  Backend->AddNamedItem("@@g1", ProbeDispatch(), true);
  Backend->AddNamedItem("@@g2", TRef<IDispatch>(second.Get()), true);
  ASSERT_TRUE(Backend->Open("function total() { return Add(Value, Probe.Value); }"));
  bool ok = false;
  // `Value` is the first global item's: it shadows the second's.
  EXPECT_EQ(Backend->Call("total", {}, ok).ToInteger(), 14);
  EXPECT_EQ(Eval("Probe.Add(2, 3)").ToInteger(), 5);
  // A property is a value; a member of unknown kind is one as well where a
  // value is asked.
  EXPECT_EQ(Eval("typeof Probe.Value").ToString(), "number");
  EXPECT_EQ(Eval("Probe.Loose > 6 && Probe.Loose == 7").ToBoolean(), true);
  // Assignments reach the object: to a member of a global item, and to a
  // member through its item.
  EXPECT_EQ(Eval("Value = 'set'; Probe.Value").ToString(), "set");
  EXPECT_EQ(Eval("Probe.Value = 5; Value").ToInteger(), 5);
  // The script's own names come first.
  EXPECT_EQ(Eval("var Add = 1; Add").ToInteger(), 1);
  // Unknown names stay undefined.
  EXPECT_EQ(Eval("typeof Nothing").ToString(), "undefined");
  EXPECT_NE(Eval("Nothing + 1").ToString().find("failed: ReferenceError"), std::string::npos);
}

TEST_F(ScriptHostTest, ItemsAddedWhileOpenAreVisibleAtOnceAndCloseForgetsThem) {
  ASSERT_TRUE(Backend->Open("function get() { return Late.Value; }"));
  Backend->AddNamedItem("Late", ProbeDispatch(), false);
  bool ok = false;
  EXPECT_EQ(Backend->Call("get", {}, ok).ToInteger(), 7);
  Backend->Close();
  EXPECT_FALSE(Backend->IsOpen());
  EXPECT_EQ(Eval("typeof Late").ToString(), "undefined");
}

TEST_F(ScriptHostTest, ValuesCrossBothWays) {
  bool ok = false;
  ASSERT_TRUE(Backend->Open("function echo(v) { return v; }\nfunction kind(v) { return typeof v; }"));
  for (const Variant& v : {Variant(5), Variant(2.5), Variant(true), Variant("t\xF0\x9F\x98\x80xt"), Variant::Null()})
    EXPECT_TRUE(Backend->Call("echo", {v}, ok) == v) << v.ToString();
  EXPECT_TRUE(Backend->Call("echo", {Variant()}, ok).IsEmpty());
  EXPECT_EQ(Backend->Call("kind", {Variant::FromDispatch(TRef<IInterface>(Probe.Get()))}, ok).ToString(),
            "function");
  const TDateTime when = EncodeDateTime(2024, 2, 29, 13, 14, 15, 16);
  Variant back = Backend->Call("echo", {Variant::FromDate(when)}, ok);
  EXPECT_EQ(back.VarType(), varDate);
  EXPECT_DOUBLE_EQ(back.ToDateTime(), when);
  EXPECT_EQ(Eval("'\xF0\x9F\x98\x80'.length").ToInteger(), 2);
  // An object handed back is the same object.
  Variant object = Backend->Call("echo", {Variant::FromDispatch(TRef<IInterface>(Probe.Get()))}, ok);
  EXPECT_EQ(DispatchOf(object.ToInterface()).Get(), static_cast<IDispatch*>(Probe.Get()));
}

TEST_F(ScriptHostTest, CompileChecksWithoutRunning) {
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  EXPECT_TRUE(Backend->Compile("Probe.Value = 99;\nfunction f() {}"));
  EXPECT_EQ(Probe->Value.ToInteger(), 7);
  EXPECT_FALSE(Backend->Compile("var a = 1;\nvar b = ;\n"));
  ASSERT_EQ(Errors.List.size(), 1u);
  EXPECT_EQ(Errors.List[0].Source, "SyntaxError");
  EXPECT_EQ(Errors.List[0].Line, 1);
  EXPECT_EQ(Errors.List[0].Char, -1);
  EXPECT_EQ(Errors.List[0].Description.find("(line"), std::string::npos);
}

TEST_F(ScriptHostTest, ErrorsCarryTheirLineAndText) {
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  struct Case {
    const char* Text;
    const char* Expected;
  };
  const Case cases[] = {
      {"var a = 1;\n\nnull.x;", "TypeError: cannot read property 'x' of null @2:-1"},
      {"function f() {\n  throw 'plain text';\n}\nf();", "Error: plain text @1:-1"},
      {"function f() {\n  throw 42;\n}\nf();", "Error: 42 @1:-1"},
      {"var x = 1;\nProbe.Fail();", "Error: probe broke @1:-1"},
      {"Probe.Add(1);", "Error: Add expects 2 arguments @0:-1"},
      {"Probe.Nope = 1;", "Error: Unknown name: Nope @0:-1"},
      {"\n\nfunction f( {", "SyntaxError: expected identifier @2:-1"},
      {"throw new Error('mine');", "Error: mine @0:-1"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Backend->Open(c.Text)) << c.Text;
    EXPECT_EQ(Errors.Last().substr(0, std::string(c.Expected).size()), c.Expected) << c.Text;
  }
}

TEST_F(ScriptHostTest, UnboundedRecursionFailsTheScript) {
  EXPECT_FALSE(Backend->Open("function r(n) {\n  return r(n + 1) + 1;\n}\nr(0);"));
  EXPECT_EQ(Errors.Last().substr(0, 10), "RangeError") << Errors.Last();
  EXPECT_TRUE(Backend->Open("var after = 1;"));
}

TEST_F(ScriptHostTest, AScriptThatKeepsAnObjectReleasesItWhenClosed) {
  const int32_t before = Probe->GetRefCount();
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  ASSERT_TRUE(Backend->Open("var kept = Probe; var member = Probe.Add; function f() { return kept; }"));
  EXPECT_GT(Probe->GetRefCount(), before + 1);
  Backend->Close();
  // Alive while the heap still holds it (a later script runs meanwhile),
  // released at the latest when the backend goes.
  EXPECT_TRUE(Backend->Open("var fine = 1;"));
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  Backend->Close();
  Backend.reset();
  EXPECT_EQ(Probe->GetRefCount(), before);
}

TEST_F(ScriptHostTest, TheHeapLimitFailsTheScriptNotTheProcess) {
  Backend->SetHeapLimit(size_t{16} * 1024 * 1024);
  EXPECT_FALSE(Backend->Open("var s = 'x'; while (true) s = s + s;"));
  EXPECT_EQ(Errors.Last(), "Error: alloc failed @0:-1");
  EXPECT_TRUE(Backend->Open("var after = [1, 2, 3].join('-');"));
  EXPECT_EQ(Eval("after").ToString(), "1-2-3");
}

// The interrupt: asked from another thread while the script runs (the script
// tells when it runs), it ends the script on its own thread, through any
// catch of the script, and stays until cleared.
TEST_F(ScriptHostTest, InterruptFromAnotherThreadEndsEndlessScripts) {
  for (const char* loop : {"while (true) {}", "while (true) { try { while (true) {} } catch (e) {} }",
                           "function f() { try { f(); } catch (e) { f(); } }\nf();",
                           // Few instructions, each a slow built-in call.
                           "var a = []; while (true) a.push(new Array(20000).join('y')), a.length > 50 && (a = []);",
                           // A backtracking blow-up runs no instruction at all.
                           "/^(a+)+$/.test(new Array(60).join('a') + 'b');",
                           // One call of a built-in that loops for minutes: over
                           // four billion indexes of an array that costs nothing.
                           "var a = []; a.length = 4294967295; a.join('');",
                           "var a = []; a.length = 4294967295; a.forEach(function () {});"}) {
    TSignal started;
    Probe->Started = &started;
    Backend->AddNamedItem("Probe", ProbeDispatch(), false);
    bool result = true;
    std::thread script([&] { result = Backend->Open(std::string("Probe.Started();\n") + loop); });
    started.Wait();
    Backend->RequestInterrupt();
    script.join();
    EXPECT_FALSE(result) << loop;
    ASSERT_FALSE(Errors.List.empty());
    EXPECT_TRUE(Errors.List.back().Interrupted) << loop;
    EXPECT_EQ(Errors.List.back().Description, "Script execution interrupted.");
    // Until cleared, nothing runs.
    bool ok = true;
    Backend->Call("Probe", {}, ok);
    EXPECT_FALSE(Backend->Open("var x = 1;"));
    Backend->ClearInterrupt();
    EXPECT_TRUE(Backend->Open("var x = 1;"));
    Backend->Close();
  }
}

TEST_F(ScriptHostTest, BuiltInsAScriptChangedNeverReachTheNextScript) {
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  ASSERT_TRUE(Backend->Open("Math.max = function () { return -1; }; Math.saved = Probe;\n"
                            "Object.prototype.extra = 1; Array.prototype.push = null; Object.freeze(JSON);"));
  EXPECT_EQ(Eval("Math.max(1, 2)").ToInteger(), -1);  // the script itself sees its change
  Backend->Close();
  ASSERT_TRUE(Backend->Open(""));
  EXPECT_EQ(Eval("Math.max(1, 2) + ',' + typeof Math.saved + ',' + typeof ({}).extra + ',' + typeof [].push + ',' + "
                 "Object.isFrozen(JSON)")
                .ToString(),
            "2,undefined,undefined,function,false");
  Backend->Close();
  // However the change is made: by an expression evaluated after an empty
  // open (a condition), by a procedure called later, or by an expression
  // with no open at all.
  struct TWay {
    const char* Open;  // null: no open
    const char* Eval;
    const char* Call;
  };
  for (const TWay& way : {TWay{"", "Math.max = null", nullptr},
                          TWay{"function f() { Math.max = null; }", nullptr, "f"},
                          TWay{nullptr, "Math.max = null", nullptr}}) {
    if (way.Open) {
      ASSERT_TRUE(Backend->Open(way.Open));
    }
    if (way.Eval) Eval(way.Eval);
    bool ok = false;
    if (way.Call) Backend->Call(way.Call, {}, ok);
    Backend->Close();
    ASSERT_TRUE(Backend->Open(""));
    EXPECT_EQ(Eval("typeof Math.max").ToString(), "function") << (way.Open ? way.Open : "(no open)");
    Backend->Close();
  }
  // A script that changes nothing keeps its environment, compiled code
  // included: the same text runs again, each time over fresh globals.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Backend->Open("var runs = typeof runs == 'undefined' ? 1 : runs + 1; function f() { return runs; }"));
    bool ok = false;
    EXPECT_EQ(Backend->Call("f", {}, ok).ToInteger(), 1);
    Backend->Close();
  }
}

// A stop that arrives while the script is inside a call of the engine is
// never lost, even when the script ends right after the call or catches
// what the call raises; and a wait inside the call ends at the stop.
TEST_F(ScriptHostTest, AStopDuringACallStopsTheScript) {
  Probe->Stopper = Backend.get();
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  for (const char* script : {"Probe.Interrupt();", "try { Probe.Interrupt(); } catch (e) {}",
                             "function f() { try { Probe.Interrupt(); } catch (e) {} return 1; }"}) {
    Errors.List.clear();
    Backend->AddNamedItem("Probe", ProbeDispatch(), false);
    bool ok = Backend->Open(script);
    if (ok) Backend->Call("f", {}, ok);
    EXPECT_FALSE(ok) << script;
    ASSERT_FALSE(Errors.List.empty()) << script;
    EXPECT_TRUE(Errors.List.back().Interrupted) << script;
    Backend->ClearInterrupt();
    Backend->Close();
  }
  bool ok = false;
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  ASSERT_TRUE(Backend->Open(""));
  Errors.List.clear();
  Backend->Eval("Probe.Interrupt(), 1", ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(!Errors.List.empty() && Errors.List.back().Interrupted);
  Backend->ClearInterrupt();
  Backend->Close();
  // A wait inside a call.
  TSignal started;
  Probe->Started = &started;
  Backend->AddNamedItem("Probe", ProbeDispatch(), false);
  bool result = true;
  std::thread script([&] { result = Backend->Open("var stopped = Probe.Wait();"); });
  started.Wait();
  Backend->RequestInterrupt();
  script.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(!Errors.List.empty() && Errors.List.back().Interrupted);
  // Outside a script nothing publishes a stop.
  EXPECT_EQ(CurrentScriptStop(), nullptr);
}

TEST(ScriptHost, LanguagesWithoutAnEngineAreRefused) {
  EXPECT_TRUE(IsJavaScriptLanguage("jscript"));
  EXPECT_TRUE(IsJavaScriptLanguage("JAVASCRIPT"));
  EXPECT_EQ(KestroTest::MessageOf([] { CreateScriptBackend("VBScript", nullptr); }),
            "EScriptLanguageUnavailable: VBScript scripts cannot run on this platform: there is no VBScript engine");
}

}  // namespace
