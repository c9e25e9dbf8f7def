// What the tests of the package model share: a fixture that registers the
// definition classes (and, when asked, a script engine provider whose
// engines report a syntax error at the first "@@" of a text), and helpers
// for fixture files and documents.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Package.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.EngineClass.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace KestroPackagesTest {

using namespace Kestro::Core;

// Checks syntax only: the first "@@" is an error at its line and column.
class TCheckingEngine : public TInterfacedObject, public virtual IQXActionScriptEngine {
 public:
  explicit TCheckingEngine(std::string language) : FLanguage(std::move(language)) {}
  bool GetDisableDebugger() override { return FDisableDebugger; }
  void SetDisableDebugger(bool value) override { FDisableDebugger = value; }
  bool GetDisableVariables() override { return false; }
  void SetDisableVariables(bool) override {}
  void Lock() override {}
  void UnLock() override {}
  bool GetLocked() override { return false; }
  void SetAction(const TRef<IQXAction>&) override {}
  TRef<IQXAction> GetAction() override { return nullptr; }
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
  bool CheckScriptSyntax(const std::string& text, int32_t& line, int32_t& column, std::string& message, bool) override {
    Checked.push_back(text);
    size_t at = text.find("@@");
    if (at == std::string::npos) return true;
    line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < at; ++i)
      if (text[i] == '\n') ++line, lineStart = i + 1;
    column = static_cast<int32_t>(at - lineStart + 1);
    message = "unexpected @@";
    return false;
  }
  bool GetCanCache() override { return true; }
  std::string GetLanguage() override { return FLanguage; }
  void InterruptScript() override {}
  void EngineReleased() override {}
  void EngineAllocated() override {}
  void AddItem(const std::string&, const Variant&, bool) override {}

  std::vector<std::string> Checked;
  bool FDisableDebugger = false;

 private:
  std::string FLanguage;
};

// The frames of two languages: "function <prefix><name>(<a, b>) {" ... "}"
// with "//" comments, and "Sub"/"Function" ... "End Sub"/"End Function"
// with "'" comments.
class TFrameClass : public TQXScriptEngineClass {
 public:
  explicit TFrameClass(bool basic) : FBasic(basic) {}
  std::string EngineLanguage() const override { return FBasic ? "VBScript" : "JavaScript"; }
  bool CanBeCached() const override { return true; }
  std::string GetScriptFooter() const override { return FBasic ? "End Sub" : "}"; }
  std::string GetScriptFunctionFooter() const override { return FBasic ? "End Function" : "}"; }
  std::string GetScriptHeader(const std::string&, const TRef<IQXActionScriptParams>&, bool) const override {
    return {};
  }
  std::string GetActionDefScriptProcHeader(const std::string& name, const std::string& prefix,
                                           const TStringList& params) const override {
    return (FBasic ? "Sub " : "function ") + prefix + name + "(" + GenerateParameterString(params, ", ") + ")" +
           (FBasic ? "" : " {");
  }
  std::string GetActionDefScriptFunctionHeader(const std::string& name, const std::string& prefix,
                                               const TStringList& params) const override {
    return FBasic ? "Function " + prefix + name + "(" + GenerateParameterString(params, ", ") + ")"
                  : GetActionDefScriptProcHeader(name, prefix, params);
  }
  std::string GetCommentToken() const override { return FBasic ? "'" : "//"; }
  TRef<IQXActionScriptEngine> Create() const override { return nullptr; }

 private:
  bool FBasic;
};

// Lends checking engines for "JavaScript" and "VBScript" (with the frames
// above); other languages raise as a provider does for a language without
// an engine.
class TCheckingProvider : public TInterfacedObject, public virtual IQXScriptEngineProvider {
 public:
  TRef<IQXActionScriptEngine> GetScriptEngine(const std::string& language, bool) override {
    if (!SameTextAZ(language, "JavaScript") && !SameTextAZ(language, "VBScript"))
      throw Exception("No script engine registered for language : " + language);
    Last = MakeObject<TCheckingEngine>(language);
    ++Lent;
    return TRef<IQXActionScriptEngine>(Last);
  }
  void ReleaseScriptEngine(const TRef<IQXActionScriptEngine>&, bool) override { ++Released; }
  TRef<IQXActionScriptEngine> FindEngineForAction(const TRef<IQXAction>&) override { return nullptr; }
  void RegisterScriptEngine(const TQXScriptEngineClass&) override {}
  const TQXScriptEngineClass* GetEngineClass(const std::string& language) override {
    static const TFrameClass javaScript(false), vbScript(true);
    if (SameTextAZ(language, "JavaScript")) return &javaScript;
    if (SameTextAZ(language, "VBScript")) return &vbScript;
    return nullptr;
  }
  void GetLanguages(TStringList& list) override {
    list.Add("JavaScript");
    list.Add("VBScript");
  }
  TRef<TCheckingEngine> Last;
  int Lent = 0;
  int Released = 0;
};

class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TCoreIoC::ReleaseSingletons();
    Actions::Custom::Types::RegisterTypes();
  }
  void TearDown() override { TCoreIoC::ReleaseSingletons(); }

  // Registers the checking provider; returns it.
  TRef<TCheckingProvider> UseCheckingProvider() {
    auto provider = MakeObject<TCheckingProvider>();
    TCoreIoCRegister::RegisterType<IQXScriptEngineProvider>(
        [provider] { return TRef<IQXScriptEngineProvider>(provider.Get()); }, true);
    return provider;
  }

  // Appended in place: GCC 12, with the standard headers precompiled, takes
  // the move of a joined temporary string for a copy out of its bounds
  // (-Warray-bounds).
  static std::string Fixture(const std::string& name) {
    return std::string(KESTRO_FIXTURES_DIR "/Packages/").append(name);
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // A file of the running test's own (tests may run in parallel).
  static std::string TempPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(KESTRO_TEST_BINARY_DIR) + "/" + info->test_suite_name() + "." + info->name() + "-" + name;
  }
  static TRef<TQXUserActionPackageDef> NewPackage() { return MakeObject<TQXUserActionPackageDef>(); }
  // The first element of a document parsed from `xml`.
  static TXmlNode Element(const std::string& xml) {
    TXmlDocument document = NewXMLDocument();
    EXPECT_TRUE(document.LoadXML(xml)) << document.ParseError().Reason;
    return document.DocumentElement();
  }
};

}  // namespace KestroPackagesTest
