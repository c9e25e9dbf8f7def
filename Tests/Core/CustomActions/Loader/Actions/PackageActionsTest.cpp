// Package-defined actions at run time: binding to a definition, the
// description, time-outs, rebinding after a reload, the information object's
// late binding, script-based actions (standard, decision, execute-program,
// iterator, live capture) on a test engine whose scripts are C++ functions,
// and native-object actions made by the test plug-in's factories.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "Core/CustomActions/Kestro.Core.CustomActions.ObjectAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.ScriptBasedAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Wrappers.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/CustomActions/Loader/LoaderTestSupport.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Scripting/Kestro.Core.Scripting.Provider.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Streams.h"

using namespace Kestro::Core;
using namespace KestroTest;

using Testing::TRecordingActionContext;

namespace {

// --- a script language whose scripts are C++ functions, chosen by the code ---

using TTestScript = std::function<bool(const TRef<IQXUserScriptDef>& script, Variant& result)>;

// Maps a script's code to the function that plays it. The code in a package is thus only a key: an
// OnExecute of "standard" runs whatever the test has stored under "standard".
std::map<std::string, TTestScript>& Scripts() {
  static std::map<std::string, TTestScript> scripts;
  return scripts;
}
std::mutex gScriptsLock;  // guards Scripts() while a live capture runs

// A parameter the action did not supply gives an empty Variant, so a test's script fails in its
// own check or conversion instead of following a null pointer.
Variant ParamOf(const TRef<IQXUserScriptDef>& script, const std::string& name) {
  auto param = script->GetParams()->FindParam(name);
  return param ? param->GetValue() : Variant();
}

// Only the ExecuteScript overload for script definitions does any work. The other ways to run or
// check a script answer true at once, and locking and interrupting do nothing.
class TTestEngine : public TInterfacedObject, public virtual IQXActionScriptEngine {
 public:
  bool GetDisableDebugger() override { return FDisableDebugger; }
  void SetDisableDebugger(bool value) override { FDisableDebugger = value; }
  bool GetDisableVariables() override { return FDisableVariables; }
  void SetDisableVariables(bool value) override { FDisableVariables = value; }
  void Lock() override {}
  void UnLock() override {}
  bool GetLocked() override { return false; }
  void SetAction(const TRef<IQXAction>& action) override { FAction = action; }
  TRef<IQXAction> GetAction() override { return FAction; }
  bool IsRunning() override { return false; }
  bool Evaluate(const std::string&) override { return true; }
  bool EvaluateScript(const std::string&, const std::string&, const std::string&) override { return true; }
  bool ExecuteScript(const std::string&, Variant&, const std::string&, std::string&) override { return true; }
  bool ExecuteScript(const TRef<IQXActionScript>&, Variant&, const std::string&, std::string&) override {
    return true;
  }
  bool ExecuteScript(const TRef<IQXUserScriptDef>& script, Variant& result, bool, const std::string&,
                     const std::string&) override {
    TTestScript body;
    {
      // The lock covers the lookup and the copy of the function, not the run. Held over the body,
      // it would make the scripts take turns here and hide the overlap that the live-capture test
      // looks for.
      std::lock_guard guard(gScriptsLock);
      auto it = Scripts().find(script->GetScriptCode());
      // Code with no function behind it succeeds and leaves the result as the caller set it, so a
      // test supplies only the scripts it cares about.
      if (it == Scripts().end()) return true;
      body = it->second;
    }
    return body(script, result);
  }
  bool CheckScriptSyntax(const std::string&, int32_t&, int32_t&, std::string&, bool) override { return true; }
  bool GetCanCache() override { return false; }
  std::string GetLanguage() override { return "TestScript"; }
  void InterruptScript() override {}
  void EngineReleased() override {}
  void EngineAllocated() override {}
  void AddItem(const std::string&, const Variant&, bool) override {}

 private:
  bool FDisableDebugger = false;
  bool FDisableVariables = false;
  TRef<IQXAction> FAction;
};

// Describes the engine to the scripting provider under the language name that the packages carry.
// Headers and footers are empty, so nothing is added around a script's code.
class TTestEngineClass : public TQXScriptEngineClass {
 public:
  std::string EngineLanguage() const override { return "TestScript"; }
  bool CanBeCached() const override { return false; }
  std::string GetScriptFooter() const override { return {}; }
  std::string GetScriptFunctionFooter() const override { return {}; }
  std::string GetScriptHeader(const std::string&, const TRef<IQXActionScriptParams>&, bool) const override {
    return {};
  }
  std::string GetActionDefScriptProcHeader(const std::string&, const std::string&, const TStringList&) const override {
    return {};
  }
  std::string GetActionDefScriptFunctionHeader(const std::string&, const std::string&,
                                               const TStringList&) const override {
    return {};
  }
  std::string GetCommentToken() const override { return "//"; }
  TRef<IQXActionScriptEngine> Create() const override { return MakeInterface<IQXActionScriptEngine, TTestEngine>(); }
};

// --- packages written by the tests ---------------------------------------------------------

std::string Cdata(const std::string& text) { return "<![CDATA[" + text + "]]>"; }

struct TProp {
  std::string Name, Type = "string", Default;
  bool Encrypted = false;
};

struct TScript {
  std::string Name, Code;
};

struct TActionXml {
  std::string Id, Name, Base = "Standard Action", Type = "Script", ProgID, Format;
  std::vector<TProp> Props;
  std::vector<TScript> Scripts;
  std::string Events;  // raw "event" elements
};

// Names, IDs and the description format go into attributes as they are, so they must not hold
// quotes, "<" or "&". Default values and script codes are wrapped by Cdata and may hold them, but
// not "]]>". Events is copied in as ready XML.
std::string ActionXml(const TActionXml& a) {
  std::string xml = "  <action name=\"" + a.Name + "\" category=\"Package Tests\" id=\"" + a.Id +
                    "\" serialize-as=\"action.pkgtest." + a.Name + "\" progid=\"" + a.ProgID +
                    "\" typeenabled=\"-1\" descriptionformat=\"" + a.Format + "\" type=\"" + a.Type + "\" base=\"" +
                    a.Base + "\" language=\"TestScript\">\n    <properties>\n";
  for (const TProp& p : a.Props) {
    xml += "      <property name=\"" + p.Name + "\" type=\"" + p.Type + "\"" +
           (p.Encrypted ? " encrypted=\"true\"" : "") + ">";
    if (!p.Default.empty()) xml += "<defaultvalue>" + Cdata(p.Default) + "</defaultvalue>";
    xml += "</property>\n";
  }
  xml += "    </properties>\n    <events>" + a.Events + "</events>\n    <propertypages/>\n    <scripts>\n";
  for (const TScript& s : a.Scripts)
    xml += "      <script name=\"" + s.Name + "\" scripttype=\"0\"><scriptcode>" + Cdata(s.Code) +
           "</scriptcode></script>\n";
  return xml + "    </scripts>\n  </action>\n";
}

std::string PackageXml(const std::string& name, const std::vector<TActionXml>& actions,
                       const std::string& plugin = std::string()) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qxactionpackage name=\"" + name +
                    "\" author=\"\" copyright=\"\" qxversion=\"80\">\n";
  if (!plugin.empty()) xml += "  <AssociatedBPL>" + Cdata(plugin) + "</AssociatedBPL>\n";
  for (const TActionXml& a : actions) xml += ActionXml(a);
  // Each package gets the same options page, "Deploy" in the category "Package Tests". The options
  // test looks it up by these two names.
  xml += "  <options title=\"Deploy\" guid=\"{B2000000-0000-4000-8000-0000000000B1}\" category=\"Package Tests\" "
         "optionkeyname=\"Deploy\" optionslocation=\"USER\"><properties><property name=\"Folder\" "
         "type=\"string\"/></properties></options>\n";
  return xml + "</qxactionpackage>\n";
}

// Each ID ties one entry of TestPackage to the tests that make an action of that type, so it must
// occur only once in the package.
const char* const cStandard = "{B2000000-0000-4000-8000-000000000001}";
const char* const cDecision = "{B2000000-0000-4000-8000-000000000002}";
const char* const cProgram = "{B2000000-0000-4000-8000-000000000003}";
const char* const cIterator = "{B2000000-0000-4000-8000-000000000004}";
const char* const cNative = "{B2000000-0000-4000-8000-000000000005}";
const char* const cNativeProgram = "{B2000000-0000-4000-8000-000000000006}";
const char* const cNativeItems = "{B2000000-0000-4000-8000-000000000007}";
const char* const cNativeDecision = "{B2000000-0000-4000-8000-000000000008}";
const char* const cNoProgID = "{B2000000-0000-4000-8000-000000000009}";
const char* const cUnknownProgID = "{B2000000-0000-4000-8000-00000000000A}";
const char* const cNotAnAction = "{B2000000-0000-4000-8000-00000000000B}";
// The current ID of the first row of the alias table, and its old ID.
const char* const cAliased = "{C6516A51-70C0-4193-A8D8-6A3BFF720BE5}";
const char* const cOldID = "{297a4ea8-d222-452b-8757-bbc55790fe20}";

TProp Prop(std::string name, std::string type = "string", std::string value = std::string(), bool encrypted = false) {
  TProp p;
  p.Name = std::move(name);
  p.Type = std::move(type);
  p.Default = std::move(value);
  p.Encrypted = encrypted;
  return p;
}

// Fills each field of the struct, so the struct's own defaults do not apply here: an empty ProgID
// or format reaches the XML as empty.
TActionXml Act(std::string id, std::string name, std::string base, std::string type, std::string progID,
               std::string format, std::vector<TProp> props = {}, std::vector<TScript> scripts = {},
               std::string events = std::string()) {
  TActionXml a;
  a.Id = std::move(id);
  a.Name = std::move(name);
  a.Base = std::move(base);
  a.Type = std::move(type);
  a.ProgID = std::move(progID);
  a.Format = std::move(format);
  a.Props = std::move(props);
  a.Scripts = std::move(scripts);
  a.Events = std::move(events);
  return a;
}

std::vector<TProp> LoopProps() { return {Prop("Variable"), Prop("FailIfNoIterations", "boolean", "False")}; }

// Builds one package with a type for each case. The base names the kind of action, and the type
// says whether scripts or an object of the plug-in do the work. The script codes are the keys the
// tests use in Scripts(). NoProgID, UnknownProgID and NotAnAction are wrong on purpose, for the
// test of native faults.
std::string TestPackage() {
  std::vector<TProp> nativeItems = LoopProps();
  // Two items by default, so the native iterator makes two passes and ends its loop in the third.
  nativeItems.push_back(Prop("Items", "string", "x,y"));
  return PackageXml(
      "Package Tests",
      {Act(cStandard, "Standard", "Standard Action", "Script", "", "{?Flag:yes:no?} {Action Name} {Message}{Secret}",
           {Prop("Message", "string", "hi"), Prop("Flag", "boolean", "True"), Prop("Count", "integer", "3"),
            Prop("Secret", "string", "", true)},
           {{"OnExecute", "standard"}, {"OnValidate", "valid"}},
           "<event name=\"OnDone\"><parameter name=\"Value\" type=\"in\"/><parameter name=\"Keep\" "
           "type=\"inout\"/></event>"),
       Act(cDecision, "Decision", "Decision Action", "Script", "", "", {}, {{"OnExecute", "decide"}}),
       Act(cProgram, "Program", "Execute Program Action", "Script", "", "", {Prop("Live", "boolean", "False")},
           {{"GetExecutablePath", "exe"},
            {"GetStartDir", "startdir"},
            {"GetEnvironmentBlock", "env"},
            {"GetCommandLine", "cmdline"},
            {"BeforeExecute", "before"},
            {"OnStdOut", "stdout"},
            {"OnStdErr", "stderr"},
            {"OnInterpretResult", "interpret"},
            {"OnSuccess", "success"},
            {"OnFailure", "failure"}}),
       Act(cIterator, "Items", "Iterator Action", "Script", "", "", LoopProps(),
           {{"OnInitialiseIterator", "init"}, {"OnGetCurrentValue", "value"}, {"IsVariableCompulsory", "compulsory"}}),
       Act(cNative, "Native", "Standard Action", "ComObject", "KestroTest.NativeAction", "",
           {Prop("Message", "string", "hello")}),
       Act(cNativeProgram, "NativeProgram", "Execute Program Action", "ComObject", "KestroTest.NativeProgram", "",
           {Prop("Program", "string", "/bin/echo"), Prop("Argument", "string", "native"),
            Prop("Live", "boolean", "False")}),
       Act(cNativeItems, "NativeItems", "Iterator Action", "ComObject", "KestroTest.NativeItems", "", nativeItems),
       Act(cNativeDecision, "NativeDecision", "Decision Action", "ComObject", "KestroTest.NativeAction", ""),
       Act(cNoProgID, "NoProgID", "Standard Action", "ComObject", "", ""),
       Act(cUnknownProgID, "UnknownProgID", "Standard Action", "ComObject", "Nobody.Registered", ""),
       Act(cNotAnAction, "NotAnAction", "Standard Action", "ComObject", "KestroTest.Greeter", ""),
       Act(cAliased, "Aliased", "Standard Action", "Script", "", "", {Prop("A")})},
      "libKestroTestPlugin.so");  // copied into the package's folder by the fixture
}

class PackageActionsTest : public TLoaderFixture {
 protected:
  static void SetUpTestSuite() {
    TLoaderFolders::Get();
    // Static, because the provider is handed the object itself and uses it for later tests too.
    // The once_flag keeps a repeated set-up of the suite from registering the language twice.
    static TTestEngineClass engineClass;
    static std::once_flag once;
    std::call_once(once, [] { TCoreScripting::Provider()->RegisterScriptEngine(engineClass); });
  }
  void SetUp() override {
    TLoaderFixture::SetUp();
    Actions::Custom::Service::InitCustomActionServices();
    Services = TCoreCustomActions::Services();
    // Collects what goes wrong with a package as "name: text"; a good load leaves the list empty.
    // The callback captures the fixture, so TearDown has to take it back before the fixture is
    // gone.
    Services->SetPackageErrorCallback([this](TPackageErrorReason, const std::string& name, const std::string& text) {
      Reports.push_back(name + ": " + text);
      return true;
    });
    std::filesystem::create_directories(Dir());
    // A package loads only a plug-in kept in its own folder.
    std::filesystem::copy_file(std::string(TEST_PLUGIN_DIR) + "/libKestroTestPlugin.so",
                               Dir() + "/libKestroTestPlugin.so", std::filesystem::copy_options::overwrite_existing);
    File = Dir() + "/tests.pkg";
    WriteText(File, TestPackage());
    // The last argument names the file to load; the test of faulty plug-ins joins several with
    // ";". Being an ASSERT in SetUp, a failure here also keeps the test body from running.
    ASSERT_TRUE(Services->LoadPackages(Dir(), false, false, File));
    ASSERT_TRUE(Reports.empty()) << Reports.front();
    // Functions left by an earlier test refer to locals of that test which no longer exist, so
    // they must go before any script can run.
    Scripts().clear();
  }
  void TearDown() override {
    // The order matters: actions are ended while their types and the plug-in are still loaded,
    // then the package is unloaded, and only after that is the folder holding the plug-in's file
    // deleted.
    for (auto& action : Started) action->EndAction(true);
    Started.clear();
    Services->UnloadPackage(File);
    Services->SetPackageErrorCallback(nullptr);
    std::filesystem::remove_all(Dir());
  }
  std::string Dir() const { return Folders().Root() + "/packageactions"; }

  template <class T>
  TRef<T> Make(const std::string& id) {
    TRef<T> action = MakeObject<T>();
    // Setting the type ID is the step that binds the action to its definition and fills its store
    // and events, so the package has to be loaded before Make is called.
    action->SetActionTypeID(id);
    return action;
  }
  // Starts the action in a recording context (ended in TearDown).
  template <class T>
  TRef<TRecordingActionContext> Start(const TRef<T>& action) {
    auto context = MakeObject<TRecordingActionContext>();
    action->StartAction(context);
    // Kept until TearDown, so a test that leaves early through an ASSERT still has its actions
    // ended.
    Started.push_back(TRef<IQXAction>(action));
    return context;
  }

  TRef<IQXCustomActionServices> Services;
  std::string File;
  std::vector<std::string> Reports;
  std::vector<TRef<IQXAction>> Started;
};

// Reads a value as text whatever its type. The name has to exist in the store, as the result of
// the lookup is used at once.
std::string PropertyText(const TRef<TQXBaseUserAction>& action, const std::string& name) {
  return action->PropertyStore()->Get_ItemByName(name)->Get_AsString();
}

}  // namespace

// --- binding, description, time-outs, reload -----------------------------------------------

TEST_F(PackageActionsTest, BindingBuildsTheStoreAndEventsOnceAndAnUnknownTypeLeavesTheActionInvalid) {
  auto action = Make<TQXScriptBasedAction>(cStandard);
  ASSERT_TRUE(action->GetIsValid());
  TRef<IPropertyStore> store = action->PropertyStore();
  ASSERT_EQ(store->Get_Count(), 4);
  EXPECT_EQ(store->Get_Item(0)->Get_Name(), "Message");
  EXPECT_EQ(PropertyText(action, "Message"), "hi");
  EXPECT_TRUE(store->Get_ItemByName("Flag")->Get_AsBoolean());
  EXPECT_EQ(store->Get_ItemByName("Count")->Get_AsInteger(), 3);
  TRef<IQXActionScript> event = action->GetScriptByName("OnDone");
  ASSERT_TRUE(event);
  // Two parameters are put in front of those the package declares: Action is 0 and
  // ActionProperties 1, then come Value as 2 and Keep as 3. The "inout" of Keep in the XML becomes
  // ptVar.
  ASSERT_EQ(event->GetParams()->GetCount(), 4);
  EXPECT_EQ(event->GetParams()->GetParam(0)->GetName(), "Action");
  EXPECT_EQ(event->GetParams()->GetParam(1)->GetName(), "ActionProperties");
  EXPECT_EQ(event->GetParams()->GetParam(3)->GetParamType(), TScriptParamType::ptVar);
  // The definition has one event of its own, OnDone, so all other scripts of the action are base
  // events.
  EXPECT_EQ(action->GetBaseEventCount(), action->GetScriptCount() - 1);

  // The same type again keeps the values.
  store->SetValue("Message", Variant("changed"));
  action->SetActionTypeID(cStandard);
  EXPECT_EQ(PropertyText(action, "Message"), "changed");

  // An old ID of the alias table binds to the current type.
  auto aliased = Make<TQXScriptBasedAction>(cOldID);
  EXPECT_TRUE(aliased->GetIsValid());
  // The action answers with the current ID and not with the old one it was given.
  EXPECT_EQ(aliased->GetActionTypeID(), cAliased);

  auto unknown = Make<TQXScriptBasedAction>("{00000000-0000-4000-8000-0000000000FF}");
  EXPECT_FALSE(unknown->GetIsValid());
  // An ID without a definition is not kept: it reads back empty, and executing the action fails
  // with an error about the definition.
  EXPECT_EQ(unknown->GetActionTypeID(), "");
  auto context = Start(unknown);
  EXPECT_FALSE(unknown->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Error),
            std::vector<std::string>({"Action Definition Missing for this Action!"}));
}

TEST_F(PackageActionsTest, TheDescriptionFillsConditionalTagsNamesAndPropertiesButNeverAnEncryptedValue) {
  auto action = Make<TQXScriptBasedAction>(cStandard);
  TRef<IPropertyStore> store = action->PropertyStore();
  store->SetValue("Secret", Variant("pw"));
  // The template is "{?Flag:yes:no?} {Action Name} {Message}{Secret}". Flag is True and gives
  // "yes", then come the name and "hi"; the secret gives nothing at all, although it holds "pw",
  // so no trace of it stands at the end.
  EXPECT_EQ(action->GetDescription(), "yes Standard hi");
  store->SetValue("Flag", Variant(false));
  store->SetValue("Message", Variant("line1\r\nline2"));
  // Now Flag picks "no", and the line break inside the message becomes a single space, which keeps
  // the description on one line.
  EXPECT_EQ(action->GetDescription(), "no Standard line1 line2");
  // A template of the name alone is the name.
  EXPECT_EQ(Make<TQXScriptBasedAction>(cDecision)->GetDescription(), "Decision");
}

TEST_F(PackageActionsTest, EncryptedPropertiesAreStoredEncipheredAndReadBackPlain) {
  // Values are enciphered with the project's algorithm.
  auto project = MakeObject<Testing::TTestProject>();
  auto action = Make<TQXScriptBasedAction>(cStandard);
  // The cipher comes from the project, which the action finds through its root object. The copy
  // further down is given the same project before it is handed the stored text, so that it can
  // decipher it.
  action->SetRootObject(project->AsRoot());
  action->PropertyStore()->SetValue("Secret", Variant("pw"));
  struct TWriter : TInterfacedObject, ICustomPropertyWriter {
    std::map<std::string, std::string> Values;
    void WriteProperty(const std::string& name, TCustomPropType, const std::string& value) override {
      Values[name] = value;
    }
  };
  auto writer = MakeObject<TWriter>();
  action->WriteProperties(TRef<ICustomPropertyWriter>(writer));
  // One entry for each of the four properties: the secret is written too, but enciphered, as the
  // next line checks.
  ASSERT_EQ(writer->Values.size(), 4u);
  EXPECT_NE(writer->Values["Secret"], "pw");
  EXPECT_EQ(writer->Values["Message"], "hi");
  auto copy = Make<TQXScriptBasedAction>(cStandard);
  copy->SetRootObject(project->AsRoot());
  copy->UpdateProperty("Secret", writer->Values["Secret"]);
  EXPECT_EQ(PropertyText(copy, "Secret"), "pw");
  copy->UpdateProperty("Count", "not a number");  // never raises
  // The text could not be converted, so the property still has its default of 3.
  EXPECT_EQ(copy->PropertyStore()->Get_ItemByName("Count")->Get_AsInteger(), 3);
}

TEST_F(PackageActionsTest, OnlyExecuteProgramTypesTimeOutAndTheirProcessGetsMinutes) {
  auto program = Make<TQXScriptBasedAction>(cProgram);
  EXPECT_TRUE(program->GetCanTimeout());
  EXPECT_TRUE(program->CanImpersonateUser());
  program->SetEnableTimeout(true);
  program->SetTimeoutLength(2);
  TRef<IProcess> process = program->CreateProcess();
  program->SetTimeoutOptions(process);
  // The length of 2 is in minutes: 2 * 60 * 1000 = 120000 milliseconds. Termination was not asked
  // for by the test, so the true below is the default.
  EXPECT_EQ(process->GetTimeout(), 120000u);
  EXPECT_TRUE(process->GetTerminateOnTimeout());

  auto standard = Make<TQXScriptBasedAction>(cStandard);
  standard->SetEnableTimeout(true);
  // The setter raises no error on a type that cannot time out, but the setting reads back as
  // false.
  EXPECT_FALSE(standard->GetEnableTimeout());
  TStringList hidden;
  standard->GetHiddenProperties(hidden);
  for (const char* name : {"EnableTimeout", "Timeoutlength", "TerminateOnTimeout", "ActionTypeID"})
    EXPECT_GE(hidden.IndexOf(name), 0) << name;
}

TEST_F(PackageActionsTest, AReloadKeepsSurvivingValuesAndScriptTextsAndAVanishedTypeMakesTheActionInvalid) {
  auto action = Make<TQXScriptBasedAction>(cStandard);
  action->PropertyStore()->SetValue("Message", Variant("kept"));
  action->PropertyStore()->SetValue("Count", Variant(9));
  action->GetScriptByName("OnDone")->SetScript("user text");
  action->GetCondition()->SetScript("condition text");

  // The new version: Count is gone, Extra is new.
  std::string xml = TestPackage();
  // Only the name in the opening tag changes, so Extra takes over the type and the default of
  // Count. That is where the "3" expected of Extra below comes from.
  xml.replace(xml.find("<property name=\"Count\""), std::string("<property name=\"Count\"").size(),
              "<property name=\"Extra\"");
  WriteText(File, xml);
  // The file is newer than the loaded package, and the reload is a later
  // load than the one the action was bound to (the clock moves on).
  std::filesystem::last_write_time(File, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  // Two loads within one step of the clock would carry the same time, and the action could not
  // tell the reloaded package from the one it was bound to.
  const TDateTime boundTo = Services->GetActionPackage(cStandard)->GetLastLoaded();
  while (Now() <= boundTo) std::this_thread::yield();
  ASSERT_TRUE(Services->ReloadPackage(File));
  // Binds the action anew and matches by name: Message and the script of OnDone are in both
  // versions and keep what the user gave them, Count disappears, and Extra starts with its
  // default.
  action->ReloadFromActionDef();
  EXPECT_TRUE(action->GetIsValid());
  EXPECT_EQ(PropertyText(action, "Message"), "kept");
  EXPECT_EQ(action->PropertyStore()->IndexOf("Count"), -1);
  EXPECT_EQ(PropertyText(action, "Extra"), "3");  // a new property has its default
  EXPECT_EQ(action->GetScriptByName("OnDone")->GetScript(), "user text");
  EXPECT_EQ(action->GetCondition()->GetScript(), "condition text");
  // The standard events come back with their own parameters, each once.
  const auto paramNames = [&](const char* event) {
    TRef<IQXActionScriptParams> params = action->GetScriptByName(event)->GetParams();
    std::vector<std::string> names;
    for (int32_t i = 0; i < params->GetCount(); ++i) names.push_back(params->GetParam(i)->GetName());
    return names;
  };
  EXPECT_EQ(paramNames("BeforeAction"), std::vector<std::string>({"Action", "SkipAction"}));
  EXPECT_EQ(paramNames("AfterAction"), std::vector<std::string>({"Action", "ActionResult", "Continue"}));
  EXPECT_EQ(paramNames("OnRetry"), std::vector<std::string>({"Action", "CurrentRetry", "AllowRetry"}));

  // The package goes while the action exists: it reports the missing type.
  ASSERT_TRUE(Services->UnloadPackage(File));
  auto context = Start(action);
  // The action has not been bound again since the unload, so the loss shows only when executing
  // looks for the definition; the message names the type by its ID. After the ReloadFromActionDef
  // below the action itself is invalid.
  EXPECT_FALSE(action->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Error),
            std::vector<std::string>({std::string("Error executing action : ActionDef not found for type ") + cStandard}));
  action->ReloadFromActionDef();
  EXPECT_FALSE(action->GetIsValid());
  EXPECT_EQ(action->InternalGetActionName(), "Invalid Action (Action Definition Not Found)");
}

// --- the information object ------------------------------------------------------------------

TEST_F(PackageActionsTest, TheInformationObjectBindsSettingsFirstThenStoreProperties) {
  auto action = Make<TQXScriptBasedAction>(cStandard);
  TRef<IDispatch> info = MakeInterface<IDispatch, TQXUserActionInfo>(TRef<IQXAction>(action), action->PropertyStore());
  std::vector<TDispID> ids;
  // The settings have IDs counting down from 999, and a store property has its index as ID:
  // Message is 0 and Count 2. Names are found whatever their case. The settings are looked up
  // first, so a property called Enabled would not be reached by that name.
  ASSERT_EQ(info->GetIDsOfNames({"ENABLED", "IgnoreFailure", "description", "message", "Count"}, ids), S_OK);
  EXPECT_EQ(ids, (std::vector<TDispID>{999, 998, 997, 0, 2}));
  EXPECT_EQ(info->GetIDsOfNames({"Nope"}, ids), DISP_E_UNKNOWNNAME);

  std::vector<Variant> none;
  Variant result;
  EXPECT_EQ(info->Invoke(DISPID_UNKNOWN, DISPATCH_PROPERTYGET, none, &result, nullptr), DISP_E_MEMBERNOTFOUND);
  // 999 is Enabled, a property, so a plain method call is refused. With the flags for reading and
  // calling together it is taken as a read, since late-bound callers often cannot tell the two
  // apart and send both.
  EXPECT_EQ(info->Invoke(999, DISPATCH_METHOD, none, &result, nullptr), E_NOTIMPL);
  ASSERT_EQ(info->Invoke(999, DISPATCH_PROPERTYGET | DISPATCH_METHOD, none, &result, nullptr), S_OK);
  EXPECT_TRUE(result.ToBoolean());
  ASSERT_EQ(info->Invoke(2, DISPATCH_PROPERTYGET, none, &result, nullptr), S_OK);
  EXPECT_EQ(result.ToInteger(), 3);
  std::vector<Variant> value{Variant(7)};
  ASSERT_EQ(info->Invoke(2, DISPATCH_PROPERTYPUT, value, nullptr, nullptr), S_OK);
  EXPECT_EQ(action->PropertyStore()->Get_ItemByName("Count")->Get_AsInteger(), 7);
  std::vector<Variant> off{Variant(false)};
  ASSERT_EQ(info->Invoke(999, DISPATCH_PROPERTYPUT, off, nullptr, nullptr), S_OK);
  EXPECT_FALSE(action->GetEnabled());
  // A value the property cannot hold fails the call with the conversion's
  // code and text.
  TExcepInfo excep;
  std::vector<Variant> bad{Variant("many")};
  // "many" is no integer. The conversion's exception does not leave Invoke: its code becomes the
  // return value and its text goes into the exception record.
  EXPECT_EQ(info->Invoke(2, DISPATCH_PROPERTYPUT, bad, nullptr, &excep), DISP_E_TYPEMISMATCH);
  EXPECT_FALSE(excep.Description.empty());
}

TEST_F(PackageActionsTest, ScriptsReadTheActionsPropertyStore) {
  auto action = Make<TQXScriptBasedAction>(cStandard);
  TRef<IDispatch> wrapped = TDispatchWrapperRegistry::GetDispatchWrapper(TRef<IInterface>(action.Get()), false);
  std::vector<TDispID> ids;
  ASSERT_EQ(wrapped->GetIDsOfNames({"PropertyStore"}, ids), S_OK);
  std::vector<Variant> none;
  Variant store;
  // Two steps, as a script's expression would take them: read PropertyStore from the wrapped
  // action, then ask that object for "Message". The second step works because the store answers to
  // the names of its own properties.
  ASSERT_EQ(wrapped->Invoke(ids[0], DISPATCH_PROPERTYGET, none, &store, nullptr), S_OK);
  ASSERT_TRUE(store.IsInterface());
  TRef<IDispatch> props = store.ToInterface().As<IDispatch>();
  ASSERT_TRUE(props);
  ASSERT_EQ(props->GetIDsOfNames({"Message"}, ids), S_OK);
  Variant value;
  ASSERT_EQ(props->Invoke(ids[0], DISPATCH_PROPERTYGET, none, &value, nullptr), S_OK);
  EXPECT_EQ(value.ToString(), "hi");
  // Never stored as an object of its own: the values are stored one by one.
  const TPropInfo* info = TQXBaseUserAction::StaticClassInfo().FindProperty("PropertyStore");
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->IsStored(action.Get()));
}

TEST_F(PackageActionsTest, TheEventsWrapperCountsOnlyDefinitionEventsAndFindsEveryEventByName) {
  auto action = Make<TQXScriptBasedAction>(cStandard);
  auto events = MakeObject<TQXCustomActionEventsWrapper>(TRef<IQXCustomActionEvents>(action));
  // The action has base events as well, but the count and the index see OnDone alone, so index 1
  // gives null below. The lookup by name does reach the base events, as "condition" shows.
  EXPECT_EQ(events->Get_Count(), 1);
  TRef<ICustomActionEvent> first = events->Get_ActionEvents(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Get_EventName(), "OnDone");
  EXPECT_FALSE(events->Get_ActionEvents(1));
  EXPECT_TRUE(events->Get_ActionEventsByName("condition"));

  // The index counts the two leading parameters too: 0 is Action, 1 ActionProperties and 2 the
  // declared Value. An index past the end gives an empty name and no error.
  EXPECT_EQ(first->Get_ParameterNames(2), "Value");
  EXPECT_EQ(first->Get_ParameterNames(9), "");
  TRef<IDispatch> event = first.As<IDispatch>();
  // Automation passes arguments in reverse order, so the new value stands before the name of the
  // parameter it is for.
  std::vector<Variant> put{Variant(5), Variant("Value")};
  ASSERT_EQ(event->Invoke(103, DISPATCH_PROPERTYPUT, put, nullptr, nullptr), S_OK);
  EXPECT_EQ(first->Get_ParameterValues("value").ToInteger(), 5);
  std::vector<Variant> unknown{Variant(5), Variant("Nope")};
  // Writing to a parameter that does not exist is ignored and still succeeds; reading it gives
  // Null. A Null in place of the name is an invalid argument, though.
  EXPECT_EQ(event->Invoke(103, DISPATCH_PROPERTYPUT, unknown, nullptr, nullptr), S_OK);
  EXPECT_TRUE(first->Get_ParameterValues("Nope").IsNull());
  std::vector<Variant> nullName{Variant::Null()};
  Variant result;
  EXPECT_EQ(event->Invoke(103, DISPATCH_PROPERTYGET, nullName, &result, nullptr), E_INVALIDARG);
  std::vector<Variant> count;
  TRef<IDispatch> list = TRef<ICustomActionEvents>(events).As<IDispatch>();
  EXPECT_EQ(list->Invoke(102, DISPATCH_PROPERTYPUT, put, nullptr, nullptr), E_NOTIMPL);
}

// --- script-based actions ---------------------------------------------------------------------

TEST_F(PackageActionsTest, StandardAndDecisionScriptsDecideTheResult) {
  // The script below reads this variable by reference, so changing it turns the outcome around
  // without installing another function.
  bool answer = true;
  Scripts()["standard"] = [&](const TRef<IQXUserScriptDef>& script, Variant& result) {
    EXPECT_TRUE(ParamOf(script, "Context").IsInterface());
    result = Variant(answer);
    return true;
  };
  auto action = Make<TQXScriptBasedAction>(cStandard);
  auto context = Start(action);
  EXPECT_TRUE(action->DoExecute());
  answer = false;
  EXPECT_FALSE(action->DoExecute());
  // A script that leaves its result alone answers true.
  Scripts()["standard"] = [](const TRef<IQXUserScriptDef>&, Variant&) { return true; };
  EXPECT_TRUE(action->DoExecute());
  // A script the engine reports failed fails the action.
  Scripts()["standard"] = [](const TRef<IQXUserScriptDef>&, Variant&) { return false; };
  EXPECT_FALSE(action->DoExecute());
  EXPECT_TRUE(context->Messages(TStatusTag::Error).empty());

  Scripts()["decide"] = [](const TRef<IQXUserScriptDef>&, Variant& result) {
    result = Variant(false);
    return true;
  };
  auto decision = Make<TQXScriptBasedAction>(cDecision);
  Start(decision);
  // For a decision the execution and the answer are separate: the script's false does not fail the
  // action but shows in TestResult, and the status says that the action completed with its
  // children skipped.
  EXPECT_TRUE(decision->DoExecute());
  EXPECT_FALSE(decision->TestResult());
  EXPECT_EQ(decision->GetActionStatus(), TQXActionStatus::bsCompletedSkipped);
  EXPECT_EQ(decision->GetActionType(), TQXActionType::atIfThenAction);
}

TEST_F(PackageActionsTest, ABlankOnExecuteFailsWithoutAMessage) {
  std::string xml = TestPackage();
  const std::string code = "<scriptcode><![CDATA[standard]]></scriptcode>";
  // The code of OnExecute becomes three blanks, and the reload brings the changed definition in
  // before the action is made.
  xml.replace(xml.find(code), code.size(), "<scriptcode><![CDATA[   ]]></scriptcode>");
  std::this_thread::yield();
  WriteText(File, xml);
  // Moved an hour ahead so that the file counts as newer than the loaded package even when both
  // were written within the same moment.
  std::filesystem::last_write_time(File, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(Services->ReloadPackage(File));
  auto action = Make<TQXScriptBasedAction>(cStandard);
  auto context = Start(action);
  // A blank script is not the same as one that runs and leaves its result alone: that one answers
  // true, this one fails the action, in both cases without a message.
  EXPECT_FALSE(action->DoExecute());
  EXPECT_TRUE(context->Messages(TStatusTag::Error).empty());
}

namespace {

// The scripts of the execute-program type: the program and its script come
// from the properties; the output scripts record what they get.
struct TProgramScripts {
  std::string Exe = "/bin/sh";
  std::string ShellScript = "echo a; echo b";
  bool Live = false;
  // The answer of the script that judges the exit code. It decides whether OnSuccess or OnFailure
  // runs next, and the answer of that one is the action's result.
  bool Interpret = true;
  std::vector<std::string> StdOut, StdErr;
  // Stays -1 until OnInterpretResult has run, so a test can tell that the script was called at
  // all.
  int32_t ExitCode = -1;
  std::atomic<int> Busy{0};
  std::atomic<bool> Overlapped{false};

  // Stores the scripts under the codes used in TestPackage. They capture this object and read its
  // fields at each run, so a test may change Exe or Interpret between runs, and the object has to
  // live as long as an action may call them.
  void Install() {
    Scripts()["exe"] = [this](const TRef<IQXUserScriptDef>&, Variant& r) { r = Variant(Exe); return true; };
    Scripts()["startdir"] = [](const TRef<IQXUserScriptDef>&, Variant& r) { r = Variant(std::string()); return true; };
    // The block arrives as an object and is changed in place, so the script leaves its result
    // alone. The shell script later prints this variable to prove that it reached the program.
    Scripts()["env"] = [](const TRef<IQXUserScriptDef>& s, Variant&) {
      auto block = ParamOf(s, "EnvironmentBlock").ToInterface().As<ICustomEnvironmentBlock>();
      block->AddOrSet("KESTRO_PACKAGE_TEST", "from the block");
      return true;
    };
    Scripts()["cmdline"] = [this](const TRef<IQXUserScriptDef>& s, Variant&) {
      // Scripts see the builder through the scripting service's wrapper.
      auto builder = CoreScriptingService()->ObjectFromVar(ParamOf(s, "CommandLine")).As<ICommandLineBuilder>();
      if (!builder) return false;
      builder->AddArgument(std::string(), "-c", TQuoted::qtNone);
      // The shell takes the argument after "-c" as its whole script. It holds blanks and has to
      // arrive as one argument, so it is quoted, while "-c" goes in as it is.
      builder->AddArgument(std::string(), ShellScript, TQuoted::qtAutoDouble);
      return true;
    };
    Scripts()["before"] = [this](const TRef<IQXUserScriptDef>& s, Variant&) {
      EXPECT_TRUE(ParamOf(s, "WaitForCompletion").ToBoolean());
      // Written back through the parameters: the action reads them after BeforeExecute to learn
      // how to capture the output.
      s->GetParams()->FindParam("LiveCapture")->SetValue(Variant(Live));
      s->GetParams()->FindParam("RedirectStdErr")->SetValue(Variant(true));
      return true;
    };
    auto record = [this](std::vector<std::string>& lines) {
      return [this, &lines](const TRef<IQXUserScriptDef>& s, Variant&) {
        // fetch_add returns the count before the call. A script that runs alone gets 0; one that
        // starts while another is inside gets 1 and records the overlap. The yield below keeps
        // each script inside a little longer, so an overlap is more likely to be caught.
        if (Busy.fetch_add(1) != 0) Overlapped = true;
        lines.push_back(ParamOf(s, "Data").ToString());
        std::this_thread::yield();
        Busy.fetch_sub(1);
        return true;
      };
    };
    // Both scripts share the Busy counter, so an output line running at the same time as an error
    // line counts as an overlap too.
    Scripts()["stdout"] = record(StdOut);
    Scripts()["stderr"] = record(StdErr);
    Scripts()["interpret"] = [this](const TRef<IQXUserScriptDef>& s, Variant& r) {
      ExitCode = ParamOf(s, "iRes").ToInteger();
      r = Variant(Interpret);
      return true;
    };
    Scripts()["success"] = [](const TRef<IQXUserScriptDef>&, Variant& r) { r = Variant(true); return true; };
    Scripts()["failure"] = [](const TRef<IQXUserScriptDef>&, Variant& r) { r = Variant(false); return true; };
  }
};

}  // namespace

TEST_F(PackageActionsTest, AnExecuteProgramTypeRunsItsScriptsAroundTheProgram) {
  TProgramScripts p;
  p.ShellScript = "echo a; echo b; echo \"$KESTRO_PACKAGE_TEST\"; exit 3";
  p.Interpret = false;
  p.Install();
  auto action = Make<TQXScriptBasedAction>(cProgram);
  auto context = Start(action);
  EXPECT_FALSE(action->DoExecute());  // OnFailure's answer
  EXPECT_EQ(p.ExitCode, 3);
  // Without live capture the script is called once with the whole output: the lines are joined by
  // line breaks and the last one has none. The third line is the variable from the environment
  // block.
  EXPECT_EQ(p.StdOut, std::vector<std::string>({"a\r\nb\r\nfrom the block"}));
  EXPECT_TRUE(context->Messages(TStatusTag::Error).empty());

  // The program still ends with code 3, but the judging script now accepts it, so OnSuccess gives
  // the answer.
  p.Interpret = true;
  EXPECT_TRUE(action->DoExecute());  // OnSuccess's answer
}

TEST_F(PackageActionsTest, AnExecutableThatIsMissingOrNotGivenIsReported) {
  TProgramScripts p;
  p.Install();
  auto action = Make<TQXScriptBasedAction>(cProgram);
  auto context = Start(action);
  // Set after Install, which works because the script reads the field when it runs.
  p.Exe = "/no/such/bin";
  EXPECT_FALSE(action->DoExecute());
  p.Exe = "";
  EXPECT_FALSE(action->DoExecute());
  // One message per run, in the order of the runs: a path that leads nowhere is quoted, and an
  // empty one has a text of its own.
  EXPECT_EQ(context->Messages(TStatusTag::Error),
            std::vector<std::string>({"File not found at the provided executable path (/no/such/bin)",
                                      "No path to the executable has been provided."}));
}

TEST_F(PackageActionsTest, LiveCaptureHandsEachLineToItsScriptOneAtATime) {
  TProgramScripts p;
  p.Live = true;
  // Writes 50 lines to each stream in turn, so that both have data at about the same time and
  // their scripts get the chance to run into each other.
  p.ShellScript = "i=0; while [ $i -lt 50 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done";
  p.Install();
  auto action = Make<TQXScriptBasedAction>(cProgram);
  Start(action);
  EXPECT_TRUE(action->DoExecute());
  EXPECT_FALSE(p.Overlapped.load());
  // The sizes are asserted first, since front and back need lists that are not empty. The order is
  // checked within each stream; how the two streams mix is left open.
  ASSERT_EQ(p.StdOut.size(), 50u);
  ASSERT_EQ(p.StdErr.size(), 50u);
  EXPECT_EQ(p.StdOut.front(), "out0");
  EXPECT_EQ(p.StdOut.back(), "out49");
  EXPECT_EQ(p.StdErr.back(), "err49");
}

TEST_F(PackageActionsTest, AScriptIteratorFillsItsListOnceAndTakesAValuePerPass) {
  std::vector<int32_t> asked;
  Scripts()["init"] = [](const TRef<IQXUserScriptDef>& s, Variant& r) {
    auto list = ParamOf(s, "IteratorList").ToInterface().As<IStringsObject>();
    for (const char* item : {"red", "green", "blue"}) list->Add(item);
    r = Variant(true);
    return true;
  };
  Scripts()["value"] = [&](const TRef<IQXUserScriptDef>& s, Variant& r) {
    // Passes count from 1 and the list from 0, so pass 1 takes item 0, "red", and pass 3 takes
    // item 2, "blue".
    const int32_t i = ParamOf(s, "CurrentIteration").ToInteger();
    asked.push_back(i);
    r = Variant(ParamOf(s, "IteratorList").ToInterface().As<IStringsObject>()->Get_Item(i - 1));
    return true;
  };
  // The type's Variable property is empty here. Answering that no variable is compulsory lets the
  // loop run without one.
  Scripts()["compulsory"] = [](const TRef<IQXUserScriptDef>&, Variant& r) { r = Variant(false); return true; };
  auto action = Make<TQXScriptBasedAction>(cIterator);
  auto context = Start(action);
  EXPECT_EQ(action->GetActionType(), TQXActionType::atIteratorAction);
  // One pass per item, and the pass after the last that ends the loop.
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(action->DoExecute());
    EXPECT_FALSE(action->NoMoreIterations());
  }
  // The fourth pass finds no item left: it still succeeds, but it ends the loop. No value is asked
  // for in it, so asked holds just 1, 2 and 3.
  EXPECT_TRUE(action->DoExecute());
  EXPECT_TRUE(action->NoMoreIterations());
  EXPECT_EQ(asked, (std::vector<int32_t>{1, 2, 3}));
  // A single message for four passes shows that the list was filled only once.
  EXPECT_EQ(context->Messages(TStatusTag::Information),
            std::vector<std::string>({"Iterator initialised with 3 items"}));
}

TEST_F(PackageActionsTest, ALanguageWithoutAnEngineIsReportedWhileRunning) {
  std::string xml = TestPackage();
  // Replaces the first match only, which belongs to the Standard type; the other types of the
  // package keep their language.
  xml.replace(xml.find("language=\"TestScript\""), std::string("language=\"TestScript\"").size(),
              "language=\"Klingon\"");
  WriteText(File, xml);
  std::filesystem::last_write_time(File, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(Services->ReloadPackage(File));
  auto action = Make<TQXScriptBasedAction>(cStandard);
  auto context = Start(action);
  EXPECT_FALSE(action->DoExecute());
  ASSERT_EQ(context->Messages(TStatusTag::Error).size(), 1u);
  // A search from the end that is limited to position 0 tests for a prefix. What follows the
  // prefix is left open.
  EXPECT_EQ(context->Messages(TStatusTag::Error)[0].rfind("Error loading Script Engine : ", 0), 0u);
}

// --- native-object actions ----------------------------------------------------------------------

TEST_F(PackageActionsTest, ANativeActionComesFromThePluginFactoryNamedByItsProgID) {
  auto action = Make<TQXComBasedAction>(cNative);
  auto context = Start(action);
  EXPECT_TRUE(action->DoExecute());
  // The plug-in's action fails when its message is "fail", but it still reports the text first, so
  // both messages are in the list below.
  action->PropertyStore()->SetValue("Message", Variant("fail"));
  EXPECT_FALSE(action->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Information),
            std::vector<std::string>({"The native action says hello", "The native action says fail"}));

  // The object validates through the context; its errors reach the list.
  auto errors = MakeInterface<IQXActionValidateErrorList, TQXActionValidateErrorList>();
  EXPECT_TRUE(action->InternalValidate(nullptr, errors, false));
  action->PropertyStore()->SetValue("Message", Variant(std::string()));
  EXPECT_FALSE(action->InternalValidate(nullptr, errors, false));
  // The second validation left exactly one entry. Its error is written as the property's name, "="
  // and the text that the object gave.
  ASSERT_EQ(errors->GetErrorCount(), 1);
  EXPECT_EQ(errors->GetValidationErrors(0)->GetErrors()[0], "Message=The message is empty");
}

TEST_F(PackageActionsTest, NativeActionFaultsAreReportedWithTheirTexts) {
  struct TCase {
    const char* Id;
    std::string Error;
  } cases[] = {
      {cNoProgID, "ProgID not set in Action definition!"},
      {cUnknownProgID, "Error executing action : Class not registered: Nobody.Registered"},
      {cNotAnAction, "Action does not implement IQXCustomAction interface!"},
  };
  // Each fault gives false and exactly one error. The actions can be made and started in all three
  // cases; the fault shows only when they are executed.
  for (const TCase& c : cases) {
    auto action = Make<TQXComBasedAction>(c.Id);
    auto context = Start(action);
    EXPECT_FALSE(action->DoExecute()) << c.Id;
    EXPECT_EQ(context->Messages(TStatusTag::Error), std::vector<std::string>({c.Error})) << c.Id;
  }
  // A native decision is not supported: it answers false and no child runs.
  auto decision = Make<TQXComBasedAction>(cNativeDecision);
  Start(decision);
  // The type names the same ProgID as the Native type, which does run, so it is the decision base
  // and not the object that makes this fail.
  EXPECT_FALSE(decision->DoExecute());
  EXPECT_FALSE(decision->TestResult());
}

TEST_F(PackageActionsTest, ANativeProgramGetsItsCapturedOutputOnceAndJudgesTheExitCode) {
  auto action = Make<TQXComBasedAction>(cNativeProgram);
  auto context = Start(action);
  EXPECT_TRUE(action->DoExecute());
  // The order shows the steps: the object is asked before the start, gets the captured output in
  // one piece, and then judges the exit code.
  EXPECT_EQ(context->Messages(TStatusTag::Information),
            std::vector<std::string>({"hide window: yes", "Output: native", "The program succeeded"}));

  action->PropertyStore()->SetValue("Program", Variant("  "));
  // A path of blanks counts as not set, so nothing is started.
  EXPECT_FALSE(action->DoExecute());
  EXPECT_EQ(context->Messages(TStatusTag::Error), std::vector<std::string>({"Executable Path not set"}));
}

// Every kind of execute-program action starts its program with the same
// settings: the run-as user (a wrong password keeps the program from
// starting at all) and the definition's code page.
TEST_F(PackageActionsTest, EveryProgramKindRunsAsItsUserWithItsCodePage) {
  TProgramScripts p;
  p.Install();
  auto script = Make<TQXScriptBasedAction>(cProgram);
  auto native = Make<TQXComBasedAction>(cNativeProgram);
  // Cast to the common base so that one loop can put the script-based and the native action
  // through the same steps.
  for (TQXBaseUserAction* action : {static_cast<TQXBaseUserAction*>(script.Get()),
                                    static_cast<TQXBaseUserAction*>(native.Get())}) {
    auto context = Start(TRef<TQXBaseUserAction>(action));
    action->SetImpersonateUser(true);
    action->SetImpersonateUserName("nobody");
    action->SetImpersonateUserPassword("not the password");
    // The log-on fails, so the program is not started, and the message has to name the user. This
    // holds for both kinds of action.
    EXPECT_FALSE(action->DoExecute()) << action->GetActionTypeID();
    bool named = false;
    for (const std::string& m : context->Messages(TStatusTag::Error))
      named = named || m.find("as user nobody") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(context->AllMessages());
  }

  // Windows-1252: the byte E9 is "é".
  Services->GetActionDef(cNativeProgram)->SetCodePage(1252);
  // The code page was set on the definition and not on an action, so it applies to this new action
  // of the type as well.
  auto coded = Make<TQXComBasedAction>(cNativeProgram);
  coded->PropertyStore()->SetValue("Program", Variant("/usr/bin/printf"));
  // The argument is typed text: its doubled backslash reaches printf as one.
  coded->PropertyStore()->SetValue("Argument", Variant("caf\\\\351"));
  auto context = Start(coded);
  EXPECT_TRUE(coded->DoExecute());
  // The C++ literal holds two backslashes before 351, and printf receives one. It reads \351 as
  // octal, 3 * 64 + 5 * 8 + 1 = 233 or hex E9, and writes that single byte, which the code page
  // turns into "é". Read as UTF-8 the lone byte would not be a letter.
  EXPECT_EQ(context->Messages(TStatusTag::Information),
            std::vector<std::string>({"hide window: yes", "Output: café", "The program succeeded"}));
  Services->GetActionDef(cNativeProgram)->SetCodePage(1);
}

TEST_F(PackageActionsTest, ANativeIteratorSuppliesItemsAndValues) {
  auto action = Make<TQXComBasedAction>(cNativeItems);
  auto context = Start(action);
  EXPECT_TRUE(action->DoExecute());
  EXPECT_EQ(action->GetCurrentIteration(), 1);
  EXPECT_TRUE(action->DoExecute());
  EXPECT_EQ(action->GetCurrentIteration(), 2);
  // The default "x,y" gives two items, so this third pass succeeds without one and only ends the
  // loop.
  EXPECT_TRUE(action->DoExecute());
  EXPECT_TRUE(action->NoMoreIterations());
  EXPECT_EQ(context->Messages(TStatusTag::Information),
            std::vector<std::string>({"Iterator initialised with 2 items"}));
  // A new run starts the loop again.
  action->Reset();
  EXPECT_FALSE(action->NoMoreIterations());
}

// --- option pages and validation -------------------------------------------------------------

TEST_F(PackageActionsTest, AnOptionsErrorNamesThePackagesPageAsAnOptionsPage) {
  Scripts()["valid"] = [](const TRef<IQXUserScriptDef>& s, Variant& r) {
    auto context = ParamOf(s, "Context").ToInterface().As<ICustomActionContext>();
    // The script passes just the text. The name of the page in the error below comes from the
    // package, which has a single options page.
    context->Get_ActionInfo().As<IActionInfoPrivate>()->PrivateSendOptionsValidationError("The folder is missing");
    TRef<IOptionsObject> page =
        context->Get_ActionInfo().As<IActionInfoPrivate>()->PrivateGetOptionsObject("Package Tests", "Deploy");
    EXPECT_TRUE(page);
    // EXPECT_TRUE does not leave the function, so the pointer is tested again before use. An
    // ASSERT is not possible here, because it returns without a value and the lambda returns bool.
    if (page) {
      EXPECT_EQ(page->Get_Name(), "Deploy");
    }
    r = Variant(false);
    return true;
  };
  auto action = Make<TQXScriptBasedAction>(cStandard);
  auto errors = MakeInterface<IQXActionValidateErrorList, TQXActionValidateErrorList>();
  EXPECT_FALSE(action->InternalValidate(nullptr, errors, false));
  ASSERT_EQ(errors->GetErrorCount(), 1);
  EXPECT_EQ(errors->GetValidationErrors(0)->GetErrors()[0], "Deploy Options=The folder is missing");
  // The error line carries the name with " Options" added, but the name kept beside it is the
  // page's plain one.
  EXPECT_EQ(errors->GetValidationErrors(0)->GetErrorOptionsName(0), "Deploy");
}

// --- packages whose plug-in is faulty ------------------------------------------------------------

TEST_F(PackageActionsTest, APackageWhosePluginFailsIsReportedByFileAndTheOthersLoad) {
  const std::string dir = Dir() + "/faulty";
  std::filesystem::create_directories(dir);
  struct TCase {
    const char* Plugin;  // copied beside the package
    std::string Text;    // the report's text after "Package associated BPL could not be loaded: "
  } cases[] = {
      {"libKestroTestPluginOtherAbi.so", "it was built for engine interface version"},
      {"libKestroTestPluginNoAbi.so", "QXPackageAbiVersion"},
      {"libKestroTestPluginThrowingInitialize.so", "the test plug-in refuses to start"},
      {"libKestroTestPluginThrowingRegister.so", "the test plug-in cannot register"},
      {"", "does not exist"},
  };
  std::string exclusive;
  int n = 0;
  for (const TCase& c : cases) {
    // Each case copies its plug-in under a name of its own, so no case can find a library that
    // another one brought.
    const std::string plugin = std::string("plugin") + std::to_string(n) + ".so";
    // The last case has no plug-in to copy. Its package still names one, which gives the report
    // about a file that does not exist.
    if (*c.Plugin) std::filesystem::copy_file(std::string(TEST_PLUGIN_DIR) + "/" + c.Plugin, dir + "/" + plugin);
    // The number becomes the last digit of the ID, so the text keeps the length of a GUID only
    // while there are no more than ten cases.
    const std::string id = "{B3000000-0000-4000-8000-00000000000" + std::to_string(n) + "}";
    const std::string file = dir + "/faulty" + std::to_string(n) + ".pkg";
    WriteText(file, PackageXml("Faulty", {Act(id, "Faulty" + std::to_string(n), "Standard Action", "Script", "", "")},
                               plugin));
    exclusive += file + ";";
    ++n;
  }
  const std::string good = dir + "/good.pkg";
  // Names no plug-in and comes last in the list, so it loads only if the failures before it do not
  // stop the others.
  WriteText(good, PackageXml("Good", {Act("{B3000000-0000-4000-8000-0000000000FF}", "Good", "Standard Action",
                                          "Script", "", "")}));
  exclusive += good;
  Reports.clear();
  // One failed package makes the whole call answer false, even though the good one is loaded.
  EXPECT_FALSE(Services->LoadPackages(dir, false, false, exclusive));
  ASSERT_EQ(Reports.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string file = dir + "/faulty" + std::to_string(i) + ".pkg";
    // Each report starts with the full path of the package and not with its name, which is
    // "Faulty" in all of them. They come in the order of the list.
    EXPECT_EQ(Reports[i].rfind(file + ": Package associated BPL could not be loaded: ", 0), 0u) << Reports[i];
    EXPECT_NE(Reports[i].find(cases[i].Text), std::string::npos) << Reports[i];
    // A package whose plug-in fails adds none of its types, so an action of that type finds no
    // definition.
    EXPECT_FALSE(Make<TQXScriptBasedAction>("{B3000000-0000-4000-8000-00000000000" + std::to_string(i) + "}")
                     ->GetIsValid());
    Services->UnloadPackage(file);
  }
  EXPECT_TRUE(Make<TQXScriptBasedAction>("{B3000000-0000-4000-8000-0000000000FF}")->GetIsValid());
  Services->UnloadPackage(good);
}

// --- projects that use package actions ---------------------------------------------------------

TEST_F(PackageActionsTest, AProjectKeepsItsPackageActionsAndLeavesOutOneWhoseTypeIsNotLoaded) {
  const std::string project = Dir() + "/uses.rvp5";
  // The project holds two actions under the same element name, told apart by actiontypeid: the
  // first has a loaded type and a stored value for Message, the second an ID that belongs to no
  // package. The prefix "as." marks the properties that go into the store.
  WriteText(project, std::string("project\nbegin\n  name = Uses\n  target\n  begin\n    name = Default\n") +
                         "    rootaction\n    begin\n" +
                         "      action.pkgtest.Standard\n      begin\n        actiontypeid = " + cStandard +
                         "\n        as.Message = stored\n      end\n" +
                         "      action.pkgtest.Standard\n      begin\n        actiontypeid = "
                         "{00000000-0000-4000-8000-0000000000EE}\n      end\n" +
                         "    end\n  end\nend");
  TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
  std::vector<std::string> missing;
  // Leaves its second parameter alone, so loading goes on without the unknown action. It is given
  // the type's ID, as the next check shows.
  app->SetQXAPDefnNotFoundProc([&](const std::string& name, bool&) { missing.push_back(name); });
  app->LoadProject(project, TProjectLogMode::DontLoad, nullptr, false, nullptr);
  EXPECT_EQ(missing, std::vector<std::string>({"{00000000-0000-4000-8000-0000000000EE}"}));
  TRef<IQXAction> root = app->GetProject()->GetActionLists()->GetListByIndex(0)->GetRootAction();
  // Asserted, since the child at index 0 is used below. The unknown action is left out altogether;
  // nothing is put in its place.
  ASSERT_EQ(root->GetChildActionCount(), 1);
  auto kept = root->GetChildAction(0).As<IHasPropertyStore>();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetPropertyStore().As<IPropertyStore>()->Get_ItemByName("Message")->Get_AsString(), "stored");

  // Saved and read again, in the text and the XML format: the values come
  // back, the secret too (stored enciphered: a plain text would not read
  // back through the decipher).
  kept->GetPropertyStore().As<IPropertyStore>()->SetValue("Secret", Variant("pw"));
  // The extension picks the format, text for the first and XML for the second, so both writers and
  // both readers are covered.
  for (const char* ext : {".rvp5", ".rvx5"}) {
    const std::string copy = Dir() + "/saved" + ext;
    ASSERT_TRUE(app->SaveProject(copy, false)) << ext;
    // A new application instance, so the values can only come from the saved file and not from
    // objects still in memory.
    TRef<IQXApplicationInstance> again = NewApplicationInstance(false);
    again->LoadProject(copy, TProjectLogMode::DontLoad, nullptr, false, nullptr);
    TRef<IQXAction> action = again->GetProject()->GetActionLists()->GetListByIndex(0)->GetRootAction()->GetChildAction(0);
    TRef<IPropertyStore> store = action.As<IHasPropertyStore>()->GetPropertyStore().As<IPropertyStore>();
    EXPECT_EQ(store->Get_ItemByName("Message")->Get_AsString(), "stored") << ext;
    EXPECT_EQ(store->Get_ItemByName("Secret")->Get_AsString(), "pw") << ext;
    EXPECT_EQ(action->GetActionTypeID(), cStandard) << ext;
  }

  // A host may refuse such a project instead.
  TRef<IQXApplicationInstance> strict = NewApplicationInstance(false);
  // Setting the flag is what turns the same unknown type into an exception that stops the load.
  strict->SetQXAPDefnNotFoundProc([](const std::string&, bool& raise) { raise = true; });
  EXPECT_THROW(strict->LoadProject(project, TProjectLogMode::DontLoad, nullptr, false, nullptr),
               EQXProjectLoadException);
}
