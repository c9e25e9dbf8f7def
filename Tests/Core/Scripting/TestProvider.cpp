// The script engine provider: the language registry and the lending pool.
#include <gtest/gtest.h>

#include <memory>

#include "Core/Scripting/Kestro.Core.Scripting.Provider.h"
#include "TestSupport.h"

namespace KestroTest {
namespace {

using namespace Kestro::Core;

// An engine that records the provider's calls.
class TRecordingEngine : public TQXScriptEngine {
 public:
  using TQXScriptEngine::TQXScriptEngine;
  // The constant answers below mean no script is ever run; the tests look only at engine identity
  // and at what Calls collected.
  bool IsRunning() override { return false; }
  bool Evaluate(const std::string&) override { return true; }
  bool EvaluateScript(const std::string&, const std::string&, const std::string&) override { return true; }
  bool ExecuteScript(const std::string&, Variant&, const std::string&, std::string&) override { return true; }
  bool ExecuteScript(const TRef<IQXActionScript>&, Variant&, const std::string&, std::string&) override {
    return true;
  }
  bool ExecuteScript(const TRef<IQXUserScriptDef>&, Variant&, bool, const std::string&, const std::string&) override {
    return true;
  }
  bool CheckScriptSyntax(const std::string&, int32_t&, int32_t&, std::string&, bool) override { return true; }
  void InterruptScript() override {}
  // Each recorded call ends in a semicolon, so one string comparison checks both which calls came
  // and in what order.
  void EngineReleased() override { Calls += "released;"; }
  void EngineAllocated() override { Calls += "allocated;"; }
  void AddItem(const std::string&, const Variant&, bool) override {}
  // Records only whether the action is set or null, then hands it to the base class so the real
  // engine state still changes.
  void SetAction(const TRef<IQXAction>& action) override {
    Calls += action ? "action;" : "noaction;";
    TQXScriptEngine::SetAction(action);
  }
  // The flag disables the debugger, so true is recorded as "debugoff" and the release of an
  // engine, which restores it, as "debugon".
  void SetDisableDebugger(bool v) override {
    Calls += v ? "debugoff;" : "debugon;";
    TQXScriptEngine::SetDisableDebugger(v);
  }
  std::string Calls;
};

// A language class whose name and cacheability each test chooses; the script texts it returns are
// fixed fillers.
class TFakeClass : public TQXScriptEngineClass {
 public:
  TFakeClass(std::string language, bool cacheable) : FLanguage(std::move(language)), FCacheable(cacheable) {}
  std::string EngineLanguage() const override { return FLanguage; }
  bool CanBeCached() const override { return FCacheable; }
  std::string GetScriptFooter() const override { return "end " + FLanguage; }
  std::string GetScriptFunctionFooter() const override { return "}"; }
  std::string GetScriptHeader(const std::string& procName, const TRef<IQXActionScriptParams>&, bool) const override {
    return "begin " + procName;
  }
  std::string GetActionDefScriptProcHeader(const std::string&, const std::string&, const TStringList&) const override {
    return {};
  }
  std::string GetActionDefScriptFunctionHeader(const std::string&, const std::string&,
                                               const TStringList&) const override {
    return {};
  }
  std::string GetCommentToken() const override { return "#"; }
  // The engine is built from this class object, so the tests declare their classes before the
  // provider and the engines, and these are destroyed first.
  TRef<IQXActionScriptEngine> Create() const override { return MakeInterface<IQXActionScriptEngine, TRecordingEngine>(*this); }

 private:
  std::string FLanguage;
  bool FCacheable;
};

// Valid only for engines made by TFakeClass: for any other the cast gives null, which is then
// dereferenced.
TRecordingEngine& Rec(const TRef<IQXActionScriptEngine>& e) { return *dynamic_cast<TRecordingEngine*>(e.Get()); }

TEST(ProviderTest, TheFirstRegistrationOfALanguageWinsAndUnknownLanguagesRaise) {
  TFakeClass vb("VBScript", true), vb2("vbscript", true);
  TRef<TQXScriptEngineProvider> p = MakeObject<TQXScriptEngineProvider>();
  p->RegisterScriptEngine(vb);
  p->RegisterScriptEngine(vb2);
  // The address matches the test's own object, so the provider keeps a reference to the registered
  // class, not a copy. The lookup ignores case, and vb2, differing only in case, did not replace
  // vb.
  EXPECT_EQ(&vb, p->GetEngineClass("VBSCRIPT"));
  // The list starts with an entry to show that GetLanguages appends: "kept" stays at index 0,
  // VBScript lands at 1, and vb2 adds nothing.
  TStringList languages{"kept"};
  p->GetLanguages(languages);
  EXPECT_EQ(2, languages.Count());
  EXPECT_EQ("VBScript", languages[1]);
  EXPECT_EQ("Exception: No script engine registered for language : Perl",
            MessageOf([&] { p->GetScriptEngine("Perl", false); }));
  // Asking for the class of an unknown language gives null, while asking for an engine raises.
  EXPECT_EQ(nullptr, p->GetEngineClass("Perl"));
}

TEST(ProviderTest, AtMostFourIdleEnginesOfAnyLanguageAreKept) {
  TFakeClass vb("VBScript", true);
  TRef<TQXScriptEngineProvider> p = MakeObject<TQXScriptEngineProvider>();
  p->RegisterScriptEngine(vb);
  std::vector<TRef<IQXActionScriptEngine>> lent;
  // Nothing is released between the calls, so five separate engines are made, one more than the
  // pool keeps.
  for (int i = 0; i < 5; ++i) lent.push_back(p->GetScriptEngine("VBSCRIPT", false));
  // The vector still holds references afterwards, so the engine the pool turns away stays alive
  // and its address cannot be reused by a later one.
  for (auto& e : lent) p->ReleaseScriptEngine(e, true);
  // Idle engines come back in the order they were released, 0 to 3. None is released again, so the
  // pool shrinks by one each turn.
  for (int i = 0; i < 4; ++i) {
    TRef<IQXActionScriptEngine> again = p->GetScriptEngine("vbscript", false);
    EXPECT_EQ(lent[static_cast<size_t>(i)].Get(), again.Get()) << i;
  }
  // The four idle engines are now lent and the fifth never entered the pool, so a new one has to
  // be made.
  TRef<IQXActionScriptEngine> fresh = p->GetScriptEngine("vbscript", false);
  for (auto& e : lent) EXPECT_NE(e.Get(), fresh.Get());
  // Releasing an engine clears its action, restores its debug flag, then releases it.
  EXPECT_EQ("allocated;noaction;debugon;released;allocated;", Rec(lent[0]).Calls);
}

TEST(ProviderTest, PoolingFollowsLanguageNoCacheAndTheClassesWish) {
  TFakeClass js("JavaScript", true), vb("VBScript", true), never("Never", false);
  TRef<TQXScriptEngineProvider> p = MakeObject<TQXScriptEngineProvider>();
  p->RegisterScriptEngine(js);
  p->RegisterScriptEngine(vb);
  p->RegisterScriptEngine(never);
  TRef<IQXActionScriptEngine> j = p->GetScriptEngine("JavaScript", false);
  TRef<IQXActionScriptEngine> v = p->GetScriptEngine("VBScript", false);
  p->ReleaseScriptEngine(j, true);
  p->ReleaseScriptEngine(v, true);
  // The JavaScript engine was released first, yet the VBScript one comes back, so idle engines are
  // matched by language and not just by age.
  EXPECT_EQ(v.Get(), p->GetScriptEngine("VBScript", false).Get());
  // With no-cache a new engine is made even though one is idle.
  TRef<IQXActionScriptEngine> nc = p->GetScriptEngine("JavaScript", true);
  EXPECT_NE(j.Get(), nc.Get());
  p->ReleaseScriptEngine(nc, true);  // may still enter the pool
  // Both engines are idle, j released before nc. The first request takes j and does not return it,
  // so the second gets nc.
  EXPECT_EQ(j.Get(), p->GetScriptEngine("JavaScript", false).Get());
  EXPECT_EQ(nc.Get(), p->GetScriptEngine("JavaScript", false).Get());
  // Its class refuses caching, so the release does not pool it; n keeps it alive, so the next
  // engine cannot have the same address.
  TRef<IQXActionScriptEngine> n = p->GetScriptEngine("Never", false);
  p->ReleaseScriptEngine(n, true);
  EXPECT_NE(n.Get(), p->GetScriptEngine("Never", false).Get());
}

TEST(ProviderTest, FindEngineForActionSeesBusyEnginesOnly) {
  TFakeClass js("JavaScript", true);
  TRef<TQXScriptEngineProvider> p = MakeObject<TQXScriptEngineProvider>();
  p->RegisterScriptEngine(js);
  TRef<IQXActionScriptEngine> e = p->GetScriptEngine("JavaScript", false);
  // The lent engine has no action of its own, yet a null action does not match it. The answer
  // stays the same once the engine is idle.
  EXPECT_FALSE(p->FindEngineForAction(nullptr));
  p->ReleaseScriptEngine(e, true);
  EXPECT_FALSE(p->FindEngineForAction(nullptr));
}

TEST(ProviderTest, ParameterStringsTakeTheNames) {
  // Each name is cut at its equals sign, so "C=" with an empty value still gives C, and no
  // separator follows the last name.
  EXPECT_EQ("A, B, C", GenerateParameterString(TStringList{"A=1", "B", "C="}, ", "));
  EXPECT_EQ("", GenerateParameterString(TStringList{}, ", "));
  // Case is ignored, but spaces count: the trailing one makes the names differ.
  EXPECT_TRUE(IsScriptLanguage("vbscript", "VBScript"));
  EXPECT_FALSE(IsScriptLanguage("VBScript ", "VBScript"));
}

}  // namespace
}  // namespace KestroTest
