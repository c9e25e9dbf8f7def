// The property-set and credential actions, the trigger-files iterator and
// the output monitor as a project uses them: their
// registration rows, their stored properties through every project format,
// and runs through the real engine.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.OutputMonitor.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.DefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.IncAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LoadAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LogAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SaveAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SetValuesAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.ToVariableAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredDeleteAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredReadAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredWriteAction.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Core/ProjectObjects/PropertySets/PropertySetFakes.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Platform/Credentials/MemoryCredentialStore.h"

using namespace Kestro::Core;
using namespace KestroTest;

TEST(PropertySetAndCredentialActions, RegisteredInOrder) {
  EnsureFlowEnvironment();
  // Three tests in this file call this, and they may share one process, so registration has to
  // bear being repeated.
  Actions::Register::RegisterCoreActions();
  auto names = ActionNamesByCategory();
  // The whole list is compared, so the order of registration counts and a new action in this
  // category must be added here. An unknown category would give an empty list and fail the
  // comparison.
  EXPECT_EQ(names["Property Sets"],
            (std::vector<std::string>{"PropertySet define", "PropertySet load from INI file",
                                      "PropertySet load from registry", "PropertySet load from proj info",
                                      "PropertySet save to INI file", "PropertySet save to Registry",
                                      "PropertySet save to proj info", "PropertySet increment value",
                                      "PropertySet log current values", "PropertySet assign properties",
                                      "PropertySet to Variable"}));
  EXPECT_EQ(names["Windows"], (std::vector<std::string>{"Windows Cred Manager Read", "Windows Cred Manager Write",
                                                        "Windows Cred Manager Delete"}));
  // The trigger-files iterator loads from files but is not offered.
  for (const auto& [category, actions] : names)
    EXPECT_EQ(std::find(actions.begin(), actions.end(), "Trigger Files Iterator"), actions.end()) << category;
  // Project files refer to an action by this name, so the class has to be found here even though
  // no category lists it.
  EXPECT_TRUE(TSerializationRegistry::FindClass("action.qxserver.triggerfiles.iterate"));
}

// Every stored property of these actions, given a value other than its
// default, reads back the same from every project format.
TEST(PropertySetAndCredentialActions, StoredPropertiesInEveryFormat) {
  EnsureFlowEnvironment();
  Actions::Register::RegisterCoreActions();
  TTempFolder dir;
  // Names a class as project files do and gives its properties as text, so that one loop can
  // handle every action without knowing its type.
  struct TCase {
    std::string serializeName;
    std::vector<std::pair<std::string, std::string>> values;
  };
  // Values are written in the text form of their type: True or False, the name of an enumeration
  // value, a decimal number, or list lines that each end in a line break. The secret has a
  // character outside ASCII, so its encoding is tested as well.
  const TCase cases[] = {
      {"action.propertyset.define", {{"PropertySetName", "Ver"}, {"ExcludedProperties", "A\r\nB\r\n"}}},
      {"action.propertyset.savetoini", {{"PropertySetName", "Ver"}, {"INIFilename", "v.ini"}, {"Section", "S"}}},
      {"action.propertyset.savetoregistry", {{"PropertySetName", "Ver"}, {"RegRoot", "0"}, {"RegKey", "K\\L"}}},
      {"action.propertyset.savetoqxd", {{"PropertySetName", "Ver"}}},
      {"action.propertyset.loadfromini",
       {{"INIFilename", "v.ini"}, {"Section", "S"}, {"FailIfFileMissing", "False"},
        {"ValuesToSet", "MajorVersion=True\r\n"}, {"SetValuesTo", "7\r\n"}}},
      {"action.propertyset.loadfromreg",
       {{"RegRoot", "2147483650"}, {"RegKey", "K"}, {"FailIfRegKeyMissing", "False"}}},
      {"action.propertyset.loadfromqxd", {{"PropertySetName", "Ver"}, {"FailIfFileMissing", "True"}}},
      {"action.propertyset.incvalue", {{"TheProperty", "BuildVersion"}, {"IncrementBy", "-3"}}},
      {"action.propertyset.logvalues", {{"PropertySetName", "%Name%"}}},
      {"action.propertyset.setvalues", {{"ValuesToSet", "A=True\r\nB=False\r\n"}, {"SetValuesTo", "1\r\n2\r\n"}}},
      {"action.propertyset.tovariable",
       {{"ChosenProperties", "A\r\nB\r\n"}, {"QXVariable", "Out"}, {"Prefix", "V"}, {"Suffix", "!"},
        {"Separator", "."}, {"PadLength", "2"}, {"PadCharacter", "0"}}},
      {"action.windows.cred.write",
       {{"Application", "app"}, {"UserName", "u"}, {"SecretToken", "s3cr\xC3\xA9t"}, {"CredentialType", "DomainPassword"},
        {"Persistence", "Session"}}},
      {"action.windows.cred.read",
       {{"Application", "app"}, {"UserNameVariable", "U"}, {"SecretVariable", "S"},
        {"CredentialType", "DomainPassword"}}},
      {"action.windows.cred.delete", {{"Application", "app"}, {"CredentialType", "DomainPassword"}}},
      {"action.qxserver.triggerfiles.iterate",
       {{"FileNameVariable", "F"}, {"VersionVariable", "V"}, {"UserNameVariable", "U"}, {"CommentVariable", "C"},
        {"ActionVariable", "A"}, {"FailIfNoIterations", "True"}}},
  };
  for (const TCase& c : cases) {
    const TClassInfo* cls = TSerializationRegistry::FindClass(c.serializeName);
    ASSERT_TRUE(cls) << c.serializeName;
    TRef<TQXProject> project = MakeObject<TQXProject>();
    // The action is created through its registered class, from the name alone, and not through its
    // C++ type.
    TRef<IQXAction> action = cls->Create().As<IQXAction>();
    IInterface* impl = action->GetImplementation();
    // Properties are found by their registered names, so a row also fails if one of them is
    // renamed.
    for (const auto& [name, value] : c.values) SetPropAsString(impl, cls->FindProperty(name), value);
    // Only what hangs in the project's action tree is written, so the action goes under the root
    // of the start list. It is the single child there, which is why the read side takes child 0.
    action->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
    // The extension of the file selects both the writer and the reader. The project stays the same
    // throughout, so each format is compared with the same source.
    for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
      const std::string file = dir.File("p" + std::string(ext));
      ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
      if (c.serializeName == "action.windows.cred.write") {
        // The search is for the plain ASCII beginning of the secret, so it does not depend on how
        // the file encodes the accented letter.
        EXPECT_EQ(ReadBytes(file).find("s3cr"), std::string::npos) << "secret in clear in " << ext;
      }
      TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
      TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
      ASSERT_TRUE(read) << c.serializeName << ext;
      // Confirms that the right kind of action came back before its properties are read with the
      // class information of the original.
      ASSERT_EQ(read->InternalGetActionName(), action->InternalGetActionName()) << c.serializeName << ext;
      // Both sides go through the same conversion to text. The comparison is therefore with what
      // the original action holds, not with the spelling in the table.
      for (const auto& [name, value] : c.values)
        EXPECT_EQ(GetPropAsString(read->GetImplementation(), cls->FindProperty(name)),
                  GetPropAsString(impl, cls->FindProperty(name)))
            << c.serializeName << "." << name << " in " << ext;
      if (c.serializeName == "action.qxserver.triggerfiles.iterate") {
        // The table sets FileNameVariable and not QXVariable, yet the latter must read back as
        // "F": both names lead to the same value.
        EXPECT_EQ(GetPropAsString(read->GetImplementation(), cls->FindProperty("QXVariable")), "F") << ext;
      }
    }
  }
}

// An output monitor travels with its action through every format.
TEST(PropertySetAndCredentialActions, OutputMonitorInEveryFormat) {
  EnsureFlowEnvironment();
  // The flag is static, so the types are registered once per process even if the test is repeated.
  static std::once_flag once;
  std::call_once(once, [] { Actions::OutputMonitor::RegisterTypes(); });
  TTempFolder dir;
  TRef<TQXProject> project = MakeObject<TQXProject>();
  auto probe = MakeObject<TProbeAction>();
  probe->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  // The monitor is obtained from the container by its interface, which works only after the
  // registration above.
  TRef<IQXActionOutputMonitor> monitor = TCoreIoC::Resolve<IQXActionOutputMonitor>();
  // Each setting gets a recognisable value, so that one lost on the way would show after reading.
  monitor->SetMatchMode(TMonitorMatchMode::mmWildcard);
  monitor->SetBehaviour(TMonitorBehaviour::mbAllMatchesToVariable);
  // The characters after the blank are ones that XML has to escape, so a format based on it must
  // both escape and restore them.
  monitor->SetMatchString("*.dll <&>");
  monitor->SetCaseSensitive(true);
  monitor->SetWholeWords(true);
  monitor->SetVariableName("Found");
  // The monitor is attached as a child object of the action, which is how it gets written along
  // with it.
  probe->AddChildObject(monitor.As<ISerializable>());
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    const std::string file = dir.File("p" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
    ASSERT_TRUE(read) << ext;
    // Stops the test here if the monitor was lost or doubled, since the next line takes the first
    // element.
    ASSERT_EQ(read->GetOutputMonitors().size(), 1u) << ext;
    TRef<IQXActionOutputMonitor> m = read->GetOutputMonitors()[0];
    EXPECT_EQ(m->GetMatchMode(), TMonitorMatchMode::mmWildcard) << ext;
    EXPECT_EQ(m->GetBehaviour(), TMonitorBehaviour::mbAllMatchesToVariable) << ext;
    EXPECT_EQ(m->GetMatchString(), "*.dll <&>") << ext;
    EXPECT_TRUE(m->GetCaseSensitive()) << ext;
    EXPECT_TRUE(m->GetWholeWords()) << ext;
    EXPECT_EQ(m->GetVariableName(), "Found") << ext;
  }
}

// The define action carries its set through every format; once read, the
// set is one of the project's objects again, with its values.
TEST(PropertySetAndCredentialActions, DefinedSetInEveryFormat) {
  EnsureFlowEnvironment();
  Actions::Register::RegisterCoreActions();
  // The reader has to create the set from its stored type, so the types of set must be registered
  // as well as the actions.
  EnsurePropertySetsRegistered();
  TTempFolder dir;
  TRef<TQXProject> project = MakeObject<TQXProject>();
  auto define = MakeObject<TQXPropertySetDefineAction>();
  define->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  define->SetPropertySetName("Ver");
  define->SetExcludedProperties(TStringList({"CompanyName"}));
  auto set = MakeObject<TQXWin32VersionInfoPropertySet>();
  // The action and the local reference share one object, so the values put in afterwards are part
  // of what gets written.
  define->SetPropertySet(TRef<IPropertySet>(set.Get()));
  set->SetPropertyAsString("MajorVersion", "4", true);
  set->SetPropertyAsString("ProductName", "Kestro", true);
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    const std::string file = dir.File("p" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
    // The cast gives null both when no action was read and when it is of another type, and the
    // check after it stops the test in either case.
    auto* readDefine = dynamic_cast<TQXPropertySetDefineAction*>(read ? read->GetImplementation() : nullptr);
    ASSERT_TRUE(readDefine) << ext;
    TRef<IPropertySet> readSet = readDefine->GetPropertySet();
    ASSERT_TRUE(readSet) << ext;
    // The type is stored with the set: the reader has to create the same kind of set before it can
    // put the values in.
    EXPECT_EQ(readSet->TypeName(), "Win32 Version Info") << ext;
    EXPECT_EQ(readSet->Get_Name(), "Ver") << ext;
    EXPECT_EQ(readSet->GetPropertyAsString("MajorVersion", true), "4") << ext;
    EXPECT_EQ(readSet->GetPropertyAsString("ProductName", true), "Kestro") << ext;
    // Nothing has been run here, so the exclusion must take effect from reading the project alone.
    EXPECT_EQ(readSet->GetPropertyList().find("CompanyName"), std::string::npos) << ext;
    // Actions find a set through this service, so a set that was read but not registered would be
    // out of their reach.
    EXPECT_TRUE(back->GetProjectObjectService()->GetRegisteredObject("Ver", kPropertySetObjectCategory)) << ext;
  }
}

// A secret that an older file carries in clear is still read.
TEST(PropertySetAndCredentialActions, PlainSecretOfAnOlderFileIsRead) {
  EnsureFlowEnvironment();
  auto w = MakeObject<TWindowsCredentialWriteAction>();
  // The property is addressed as "Secret", while the stored-property test above uses
  // "SecretToken". Both names must be known to the class, and this one takes its text as it
  // stands.
  SetPropAsString(static_cast<IQXAction*>(w.Get()), TWindowsCredentialWriteAction::StaticClassInfo().FindProperty("Secret"),
                  "old");
  EXPECT_EQ(w->Secret, "old");
}

// Define, assign, to-variable and the credential actions run through the
// engine in one project.
TEST(PropertySetAndCredentialActions, RunThroughTheEngine) {
  EnsureFlowEnvironment();
  // Replaces the credential store for the length of the test, so that write, read and delete work
  // in memory.
  TScopedMemoryCredentialStore credentials;
  TTestProject p;
  AddVariable(p, "Version");
  AddVariable(p, "User");
  AddVariable(p, "Build");
  TTempFolder dir;
  TScopedEnv config("XDG_CONFIG_HOME", dir.Path());
  // The variable that receives the secret is declared as a password, unlike the plain ones above.
  Root(p)->GetVariableNameSpace()->AddVariable("Pwd", "", TVariableType::btPassword, "", "", false, false, false, "",
                                               "");
  // Gives each action the project as its root object and hands it back, so that creating and
  // configuring it can be chained.
  auto own = [&](auto a) {
    a->SetRootObject(p.Project.template As<ISerializable>());
    return a;
  };
  // From here on the actions are only set up, and nothing runs until the host starts. They run in
  // the order they are added, so moving a block changes the outcome.
  auto define = own(AddTo<TQXPropertySetDefineAction>(Root(p)));
  define->SetPropertySetName("Ver");
  define->SetPropertySet(TRef<IPropertySet>(MakeObject<TQXWin32VersionNumberPropertySetObject>().Get()));
  auto assign = own(AddTo<TQXPropertySetSetValuesAction>(Root(p)));
  assign->PropertySetName = "Ver";
  assign->SetValuesToSet(TStringList({"MajorVersion=True", "MinorVersion=True"}));
  // Version is still empty when this runs, so "%Version%9" becomes "9". With MajorVersion at 2,
  // the next action then puts "2.9" into Version.
  assign->SetSetValuesTo(TStringList({"2", "%Version%9"}));
  auto toVar = own(AddTo<TQXPropertySetToVariableAction>(Root(p)));
  toVar->PropertySetName = "Ver";
  toVar->SetChosenProperties(TStringList({"MajorVersion", "MinorVersion"}));
  toVar->QXVariable = "Version";
  toVar->Separator = ".";
  auto write = own(AddTo<TWindowsCredentialWriteAction>(Root(p)));
  // The variable is expanded when the action runs, after Version was filled, so the credential is
  // stored under "svc-2.9". Read and delete use the same text and so reach the same entry.
  write->Application = "svc-%Version%";
  write->UserName = "bot";
  write->Secret = "top-secret";
  auto read = own(AddTo<TWindowsCredentialReadAction>(Root(p)));
  read->Application = "svc-%Version%";
  read->UserNameVariable = "User";
  read->SecretVariable = "Pwd";
  auto del = own(AddTo<TWindowsCredentialDeleteAction>(Root(p)));
  del->Application = "svc-%Version%";
  // Increment, log, then a save and a load through each store; each load
  // follows a change it must undo.
  auto inc = own(AddTo<TQXPropertySetIncAction>(Root(p)));
  inc->PropertySetName = "Ver";
  // The amount is left at its default, which takes BuildVersion from 0 to 1. All three saves below
  // store this 1.
  inc->TheProperty = "BuildVersion";
  // The returned reference is temporary; the action stays because the root action holds it.
  own(AddTo<TQXPropertySetLogAction>(Root(p)))->PropertySetName = "Ver";
  auto saveIni = own(AddTo<TQXPropertySetSaveToINIAction>(Root(p)));
  saveIni->PropertySetName = "Ver";
  saveIni->INIFilename = dir.File("ver.ini");
  saveIni->Section = "Ver";
  auto saveReg = own(AddTo<TQXPropertySetSaveToRegAction>(Root(p)));
  saveReg->PropertySetName = "Ver";
  saveReg->RegRoot = HKEY_CURRENT_USER;
  saveReg->RegKey = "Software\\Kestro";
  own(AddTo<TQXPropertySetSaveToQXDAction>(Root(p)))->PropertySetName = "Ver";
  // Adds an assign action that overwrites BuildVersion during the run; calling it changes no value
  // yet.
  auto change = [&](const std::string& value) {
    auto a = own(AddTo<TQXPropertySetSetValuesAction>(Root(p)));
    a->PropertySetName = "Ver";
    a->SetValuesToSet(TStringList({"BuildVersion=True"}));
    a->SetSetValuesTo(TStringList({value}));
  };
  // The run sets BuildVersion to 100, and the INI load brings back 1. The same follows with 200
  // for the registry and 300 for the project information, so a load that did nothing would leave
  // its own telltale number until the next step.
  change("100");
  auto loadIni = own(AddTo<TQXPropertySetLoadFromINIAction>(Root(p)));
  loadIni->PropertySetName = "Ver";
  loadIni->INIFilename = dir.File("ver.ini");
  loadIni->Section = "Ver";
  change("200");
  auto loadReg = own(AddTo<TQXPropertySetLoadFromRegAction>(Root(p)));
  loadReg->PropertySetName = "Ver";
  loadReg->RegRoot = HKEY_CURRENT_USER;
  loadReg->RegKey = "Software\\Kestro";
  change("300");
  own(AddTo<TQXPropertySetLoadFromQXDAction>(Root(p)))->PropertySetName = "Ver";
  // Copies the final value into a variable, where it can be read after the run.
  auto builds = own(AddTo<TQXPropertySetToVariableAction>(Root(p)));
  builds->PropertySetName = "Ver";
  builds->SetChosenProperties(TStringList({"BuildVersion"}));
  builds->QXVariable = "Build";

  // The recorder has to listen before the run starts, or it would miss the first messages.
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  // Messages can still be on their way when the run is over, so the test waits for this one before
  // it takes the lines.
  rec.WaitFor("1402");
  const std::string lines = Join(rec.Lines());
  EXPECT_NE(lines.find("Version set to 2.9"), std::string::npos) << lines;
  // The text must match the message of the action letter by letter, including its spelling.
  EXPECT_NE(lines.find("Credential retrevied : svc-2.9"), std::string::npos) << lines;
  // The secret reaches its variable, as checked below, but must not appear in any message.
  EXPECT_EQ(lines.find("top-secret"), std::string::npos) << lines;
  EXPECT_NE(lines.find("result=1"), std::string::npos) << lines;
  EXPECT_EQ(VariableText(p, "Version"), "2.9");
  EXPECT_EQ(VariableText(p, "User"), "bot");
  EXPECT_EQ(VariableText(p, "Pwd"), "top-secret");
  EXPECT_NE(lines.find("Deleted credentials for [svc-2.9] from credential manager"), std::string::npos) << lines;
  // One credential was written and the same one deleted, so the store ends up empty.
  EXPECT_EQ(credentials.Store->Count(), 0u);
  EXPECT_NE(lines.find("Property BuildVersion is now 1"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Property BuildVersion is set to 1"), std::string::npos) << lines;
  EXPECT_EQ(VariableText(p, "Build"), "1");  // each load undid the change before it
  // One message for each source: INI file, registry and project information. The value of Build
  // alone would not show that each of them ran.
  EXPECT_EQ(Occurrences(lines, "PropertySet loaded"), 3u) << lines;
}
