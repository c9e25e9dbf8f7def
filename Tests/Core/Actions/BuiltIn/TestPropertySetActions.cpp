// Property-set actions on a project's version sets: define and its naming,
// the common look-up, increment, log, assign, to-variable, and saving and
// loading through INI files, the registry store and the project
// information, with their default values.
#include <gtest/gtest.h>

#include "Core/Actions/BuiltIn/DirectRun.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.DefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.IncAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LoadAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LogAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SaveAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SetValuesAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.ToVariableAction.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

using I = TStatusTag;

// A project with a "Win32 Version Info" set named Ver, defined by an action.
struct TSetFixture {
  // Members are destroyed in reverse order, so the references below are released before the
  // project they belong to.
  TTestProject p;
  TRef<TQXPropertySetDefineAction> Define;
  // The same object that Define holds. Tests change and read values through it, while the actions
  // reach it by its name.
  TRef<IPropertySet> Set;

  // The action gets its name first, and the set takes that name over when it is handed in; nothing
  // here names the set itself. NamesStayUniqueAndFollowTheAction confirms this and also covers the
  // opposite order.
  TSetFixture() {
    EnsureFlowEnvironment();
    Define = Owned<TQXPropertySetDefineAction>();
    Define->SetPropertySetName("Ver");
    Set = TRef<IPropertySet>(MakeObject<TQXWin32VersionInfoPropertySet>().Get());
    Define->SetPropertySet(Set);
  }
  // Puts the new action under the project's root action and then makes the project its root
  // object. Define actions use it directly, since they bring their own set and have none to look
  // up.
  template <class T>
  TRef<T> Owned() {
    auto a = AddTo<T>(Root(p));
    a->SetRootObject(p.Project.As<ISerializable>());
    return a;
  }
  // For actions that work on an existing set: they carry only its name and find the object when
  // they run. The default matches the name given in the constructor; LookUpIncrementAndLog passes
  // a blank or unknown name to reach the look-up errors.
  template <class T>
  TRef<T> On(const std::string& setName = "Ver") {
    auto a = Owned<T>();
    a->PropertySetName = setName;
    return a;
  }
  // Writes to the set without going through an action, either to prepare a value or to spoil one
  // that a load has to bring back.
  void Put(const std::string& name, const std::string& value) { Set->SetPropertyAsString(name, value, true); }
  std::string Get(const std::string& name) { return Set->GetPropertyAsString(name, true); }
};

TStringList Lines(std::initializer_list<std::string> items) { return TStringList(items); }

}  // namespace

// Each clash puts one more "Copy_of_" in front until the name is free. The second action asks for
// "Ver", which Define holds, and gets "Copy_of_Ver"; the third asks for "Ver" too, finds both
// names taken and ends up with the prefix twice.
TEST(PropertySetDefine, NamesStayUniqueAndFollowTheAction) {
  TSetFixture f;
  EXPECT_EQ(f.Set->Get_Name(), "Ver");
  auto second = f.Owned<TQXPropertySetDefineAction>();
  second->SetPropertySet(TRef<IPropertySet>(MakeObject<TQXWin32VersionNumberPropertySetObject>().Get()));
  second->SetPropertySetName("Ver");
  EXPECT_EQ(second->GetPropertySetName(), "Copy_of_Ver");
  auto third = f.Owned<TQXPropertySetDefineAction>();
  third->SetPropertySet(TRef<IPropertySet>(MakeObject<TQXWin32VersionNumberPropertySetObject>().Get()));
  third->SetPropertySetName("Ver");
  EXPECT_EQ(third->GetPropertySetName(), "Copy_of_Copy_of_Ver");
  // The set has to bear the name the action ended up with, not the one asked for, because other
  // actions find it by that name.
  EXPECT_EQ(third->GetPropertySet()->Get_Name(), "Copy_of_Copy_of_Ver");
  TRef<IProjectObjectService> service = f.p.Project->GetProjectObjectService();
  EXPECT_TRUE(service->IsDuplicateObject("Copy_of_Copy_of_Ver", kPropertySetObjectCategory));
  second->SetPropertySetName("");  // ignored
  EXPECT_EQ(second->GetPropertySetName(), "Copy_of_Ver");
  EXPECT_EQ(second->GetFormattedDescription(), "PropertySet define [ Copy_of_Ver ]");

  // A copy of a define action (same name, its own set) going away leaves
  // the original's set registered.
  {
    // The copy gets no parent and goes out of scope at the closing brace, before the look-up that
    // follows. Its root object is set last, when it already has a name that is in use and a set of
    // its own.
    auto copy = MakeObject<TQXPropertySetDefineAction>();
    copy->SetPropertySetName("Ver");
    copy->SetPropertySet(TRef<IPropertySet>(MakeObject<TQXWin32VersionNumberPropertySetObject>().Get()));
    copy->SetRootObject(f.p.Project.As<ISerializable>());
  }
  TRef<IProjectObject> registered = service->GetRegisteredObject("Ver", kPropertySetObjectCategory);
  // Compares addresses, so another set that merely has the same name would not pass. The cast
  // brings both pointers to the same base type, since the bases of one object can have different
  // addresses.
  EXPECT_EQ(registered.Get(), static_cast<IProjectObject*>(f.Set.Get()));
  // The define action going away takes its set out of the project.
  third->SetParent(nullptr);
  // Leaving the parent is not enough while this reference still holds the action; dropping it lets
  // the action be destroyed.
  third = nullptr;
  EXPECT_FALSE(service->GetRegisteredObject("Copy_of_Copy_of_Ver", kPropertySetObjectCategory));
}

TEST(PropertySetDefine, ExecuteChecksAndExcludedProperties) {
  TSetFixture f;
  // The exclusion is given to the action, but its effect is looked for in the property list of the
  // set after a successful run.
  f.Define->SetExcludedProperties(Lines({"CompanyName"}));
  RunDirect(TRef<TQXAction>(f.Define), true);
  EXPECT_FALSE(f.Set->GetPropertyList().find("CompanyName") != std::string::npos);

  struct TCase {
    std::string name;
    bool withSet;
    std::string error;
  };
  const TCase cases[] = {
      {"", true, "Property set name is blank"},
      {"NoSet", false, "Property set object is nil - have you set the property set name?"},
      {"Has Space", true, "PropertySet names cannot contain spaces."},
  };
  // Each row gets a new action, so nothing carries over. In the first row the setter ignores the
  // blank name, which leaves the action unnamed, and it is the run that has to catch this.
  for (const TCase& c : cases) {
    auto d = f.Owned<TQXPropertySetDefineAction>();
    d->SetPropertySetName(c.name);
    if (c.withSet) d->SetPropertySet(TRef<IPropertySet>(MakeObject<TQXWin32VersionNumberPropertySetObject>().Get()));
    auto ctx = RunDirect(TRef<TQXAction>(d), false);
    // Comparing the whole list also demands that a failed check gives one message, with no further
    // errors after it.
    EXPECT_EQ(ctx->Messages(I::Error), std::vector<std::string>{c.error}) << c.name;
  }
}

TEST(PropertySetActions, LookUpIncrementAndLog) {
  TSetFixture f;
  // The log action serves to test the common look-up because it needs nothing but the name of a
  // set.
  auto none = f.On<TQXPropertySetLogAction>("");
  EXPECT_EQ(RunDirect(TRef<TQXAction>(none), false)->Messages(I::Error),
            std::vector<std::string>{"Property set name is not set"});
  auto missing = f.On<TQXPropertySetLogAction>("Nope");
  EXPECT_EQ(RunDirect(TRef<TQXAction>(missing), false)->Messages(I::Error),
            std::vector<std::string>{"Property set object not found: Nope"});

  auto inc = f.On<TQXPropertySetIncAction>();
  inc->TheProperty = "BuildVersion";
  inc->IncrementBy = 5;
  // 37 and the increment of 5 give 42, which must be stored back in the set and not just reported.
  f.Put("BuildVersion", "37");
  auto ctx = RunDirect(TRef<TQXAction>(inc), true);
  EXPECT_EQ(f.Get("BuildVersion"), "42");
  EXPECT_EQ(ctx->Messages(I::Information), std::vector<std::string>{"Property BuildVersion is now 42"});
  EXPECT_EQ(inc->GetFormattedDescription(), "PropertySet [ Ver ] increment [ BuildVersion ]");
  // A property the set does not have is passed over: the run succeeds without a message, unlike an
  // unknown set name, which fails.
  inc->TheProperty = "NoSuchProperty";
  EXPECT_TRUE(RunDirect(TRef<TQXAction>(inc), true)->AllMessages().empty());
  inc->TheProperty = "CompanyName";
  f.Put("CompanyName", "abc");
  ctx = RunDirect(TRef<TQXAction>(inc), false);
  ASSERT_EQ(ctx->Messages(I::Error).size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The wording after the colon comes from the failed conversion and is not pinned down.
  EXPECT_EQ(ctx->Messages(I::Error)[0].rfind("Error converting property value \"abc\" to integer: ", 0), 0u);

  auto log = f.On<TQXPropertySetLogAction>();
  ctx = RunDirect(TRef<TQXAction>(log), true);
  auto info = ctx->Messages(I::Information);
  // This test has not touched MajorVersion, so it still has its initial 0, while BuildVersion
  // shows the 42 left by the increment. The failed increment of CompanyName changed neither.
  EXPECT_NE(std::find(info.begin(), info.end(), "Property MajorVersion is set to 0"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "Property BuildVersion is set to 42"), info.end());
  // The name of the set is left out of the log. The space at the end of the pattern keeps it from
  // matching properties whose names only begin with "Name".
  for (const auto& m : info) EXPECT_EQ(m.find("Property Name "), std::string::npos);
}

TEST(PropertySetActions, AssignAndToVariable) {
  TSetFixture f;
  auto assign = f.On<TQXPropertySetSetValuesAction>();
  // The two lists are paired by position: MajorVersion is paired with "7", MinorVersion with "9"
  // and Name with "Other". A line marked False still needs its place in the value list, or the
  // values after it would shift to the wrong properties.
  assign->SetValuesToSet(Lines({"MajorVersion=True", "MinorVersion=False", "Name=True"}));
  assign->SetSetValuesTo(Lines({"7", "9", "Other"}));
  auto ctx = RunDirect(TRef<TQXAction>(assign), true);
  // The count of 2 covers the lines marked True, MajorVersion and Name. Just one of them is
  // reported as set, because Name is passed over.
  EXPECT_EQ(ctx->Messages(I::Information),
            (std::vector<std::string>{"Setting 2 property values on PropertySet Ver", "Property MajorVersion set to 7"}));
  EXPECT_EQ(f.Get("MajorVersion"), "7");
  EXPECT_EQ(f.Get("MinorVersion"), "0");
  // Had the set been renamed to "Other", the later actions in this test could no longer find it as
  // "Ver".
  EXPECT_EQ(f.Set->Get_Name(), "Ver");

  assign->SetValuesToSet(Lines({"MinorVersion=True"}));
  assign->SetSetValuesTo(Lines({"not a number"}));
  ctx = RunDirect(TRef<TQXAction>(assign), false);
  ASSERT_GE(ctx->Messages(I::Error).size(), 1u);
  EXPECT_EQ(ctx->Messages(I::Error)[0], "Error setting MinorVersion to not a number");

  AddVariable(f.p, "Out");
  f.Put("MajorVersion", "1");
  f.Put("MinorVersion", "5");
  auto tv = f.On<TQXPropertySetToVariableAction>();
  // The order of these lines is the order of the parts in the text.
  tv->SetChosenProperties(Lines({"MajorVersion", "MinorVersion"}));
  tv->QXVariable = "Out";
  tv->Prefix = "V";
  tv->Separator = ".";
  tv->PadLength = "2";
  tv->PadCharacter = "0";
  // Each value is padded on the left to two characters, "1" to "01" and "5" to "05". The separator
  // goes between them and the prefix once in front, which gives "V01.05".
  ctx = RunDirect(TRef<TQXAction>(tv), true);
  EXPECT_EQ(VariableText(f.p, "Out"), "V01.05");
  EXPECT_EQ(ctx->Messages(I::Information), std::vector<std::string>{"Out set to V01.05"});
  tv->PadLength = "x";  // not a number: no padding
  RunDirect(TRef<TQXAction>(tv), true);
  EXPECT_EQ(VariableText(f.p, "Out"), "V1.5");
  tv->QXVariable = "";
  EXPECT_EQ(RunDirect(TRef<TQXAction>(tv), false)->Messages(I::Error),
            std::vector<std::string>{"QX Variable has not been set"});
  // QXVariable is still blank here, but that is reported by the run above; validation is expected
  // to list the pad character alone.
  tv->PadCharacter = "";
  EXPECT_EQ(ValidationErrors(TRef<TQXAction>(tv)),
            std::vector<std::string>{"Pad Character=A Pad Character must be specified"});

  // Nothing chosen (no line, or blank ones) would give the prefix and suffix
  // alone: refused when validated and when run, naming the missing choice.
  tv->PadCharacter = "0";
  // Both settings are made valid again, so that the missing choice is the one error left to
  // report.
  tv->QXVariable = "Out";
  const std::string nothing = "No property is chosen: ChosenProperties is empty";
  for (const TStringList& chosen : {Lines({}), Lines({" ", ""})}) {
    tv->SetChosenProperties(chosen);
    // Validation puts the caption of the property and an equals sign before the text, while the
    // run reports the text alone.
    EXPECT_EQ(ValidationErrors(TRef<TQXAction>(tv)), std::vector<std::string>{"Chosen Properties=" + nothing});
    EXPECT_EQ(RunDirect(TRef<TQXAction>(tv), false)->Messages(I::Error), std::vector<std::string>{nothing});
  }
  // The refused runs must leave the variable as the last successful run set it.
  EXPECT_EQ(VariableText(f.p, "Out"), "V1.5");
}

TEST(PropertySetActions, IniSaveAndLoad) {
  TSetFixture f;
  TTempFolder dir;
  const std::string file = dir.File("ver.ini");
  // Stale shows whether the save clears old keys from its own section, and Keep whether it leaves
  // the other sections alone.
  WriteBytes(file, "[Version]\r\nStale=1\r\n[Other]\r\nKeep=1\r\n");
  f.Put("MajorVersion", "3");
  auto save = f.On<TQXPropertySetSaveToINIAction>();
  save->INIFilename = file;
  save->Section = "Version";
  auto ctx = RunDirect(TRef<TQXAction>(save), true);
  EXPECT_EQ(ctx->Messages(I::Success), std::vector<std::string>{"PropertySet saved."});
  const std::string text = ReadBytes(file);
  EXPECT_EQ(text.find("Stale"), std::string::npos) << text;
  EXPECT_NE(text.find("MajorVersion=3"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("ObjectID"), std::string::npos) << text;

  // Load: defaults first, then only the keys the section has.
  WriteBytes(file, "[Version]\r\nMajorVersion=8\r\nNotAProperty=1\r\n");
  f.Put("MajorVersion", "0");
  auto load = f.On<TQXPropertySetLoadFromINIAction>();
  load->INIFilename = file;
  load->Section = "Version";
  load->SetValuesToSet(Lines({"MinorVersion=True", "MajorVersion=True"}));
  // The defaults are 4 for MinorVersion and 1 for MajorVersion. The file then replaces the 1 with
  // its 8 and says nothing about MinorVersion, so the 4 stays. In the opposite order MajorVersion
  // would end as 1.
  load->SetSetValuesTo(Lines({"4", "1"}));
  ctx = RunDirect(TRef<TQXAction>(load), true);
  EXPECT_EQ(f.Get("MajorVersion"), "8");
  EXPECT_EQ(f.Get("MinorVersion"), "4");
  EXPECT_EQ(ctx->Messages(I::Success), std::vector<std::string>{"PropertySet loaded"});
  auto info = ctx->Messages(I::Information);
  EXPECT_EQ(info.front(), "Loading default values");
  // NotAProperty comes after MajorVersion in the file, so a message about it would be the last
  // one. MajorVersion being last shows that the unknown key is passed over silently.
  EXPECT_EQ(info.back(), "[MajorVersion]");

  // Missing file or section: fail, or apply the defaults.
  struct TCase {
    std::string file, section;
    bool failIfMissing, result;
    std::string error;
  };
  // One flag governs both a missing file and a missing section. The error is reported either way;
  // the flag decides whether the run fails or goes on with the defaults.
  const TCase cases[] = {
      {dir.File("none.ini"), "Version", true, false, "INI file not found: " + dir.File("none.ini")},
      {dir.File("none.ini"), "Version", false, true, "INI file not found: " + dir.File("none.ini")},
      {file, "Nothing", true, false, "Section not found: Nothing"},
      {file, "Nothing", false, true, "Section not found: Nothing"},
  };
  for (const TCase& c : cases) {
    // Set back to 0 for each row, so that a 4 afterwards can come only from the defaults applied
    // in that run.
    f.Put("MinorVersion", "0");
    load->INIFilename = c.file;
    load->Section = c.section;
    load->FailIfFileMissing = c.failIfMissing;
    ctx = RunDirect(TRef<TQXAction>(load), c.result);
    EXPECT_EQ(ctx->Messages(I::Error), std::vector<std::string>{c.error});
    EXPECT_EQ(f.Get("MinorVersion"), c.result ? "4" : "0") << c.file << c.section;
  }

  // A damaged file: a value that does not fit keeps the property's value
  // (with a warning), broken lines are passed over, nothing fails.
  WriteBytes(file, "garbage without a value\r\n\x01\x02=\x03\r\n[Broken\r\n[Version]\r\nMajorVersion=abc\r\n"
                   "MinorVersion=6\r\n=\r\n");
  // The 2 differs from the initial 0 and from the 8 loaded earlier, so finding it after the run
  // shows that the old value was kept.
  f.Put("MajorVersion", "2");
  load->INIFilename = file;
  load->Section = "Version";
  // Without this the earlier defaults would be applied first, and MajorVersion would end as 1 and
  // not as the 2 that must survive.
  load->SetValuesToSet(TStringList());
  ctx = RunDirect(TRef<TQXAction>(load), true);
  EXPECT_EQ(f.Get("MajorVersion"), "2");
  EXPECT_EQ(f.Get("MinorVersion"), "6");
  ASSERT_EQ(ctx->Messages(I::Warning).size(), 1u);
  EXPECT_EQ(ctx->Messages(I::Warning)[0].rfind("Error setting MajorVersion to abc", 0), 0u);

  // A file that cannot be written.
  save->INIFilename = dir.File("no-such-dir/ver.ini");
  // The folder in this path does not exist, and the save has to fail rather than create it.
  ctx = RunDirect(TRef<TQXAction>(save), false);
  EXPECT_EQ(ctx->Messages(I::Error).front(), "An error occured trying to save the property set : ");
}

TEST(PropertySetActions, RegistrySaveAndLoad) {
  TSetFixture f;
  TTempFolder dir;
  // Moves the user's configuration folder into the temporary one before the registry store is
  // used, to keep the test out of real settings. It is declared after the folder, so it is
  // destroyed first.
  TScopedEnv config("XDG_CONFIG_HOME", dir.Path());
  f.Put("MajorVersion", "6");
  f.Put("CompanyName", "Acme");
  auto save = f.On<TQXPropertySetSaveToRegAction>();
  save->RegRoot = HKEY_CURRENT_USER;
  save->RegKey = "Software\\Kestro\\Ver";
  EXPECT_EQ(RunDirect(TRef<TQXAction>(save), true)->Messages(I::Success),
            std::vector<std::string>{"PropertySet saved"});
  std::string stored;
  // The name of the value is the last part of the path, after the key. Reading it here checks what
  // was stored without relying on the load action.
  EXPECT_TRUE(RegGetString(HKEY_CURRENT_USER, "Software\\Kestro\\Ver\\CompanyName", stored));
  EXPECT_EQ(stored, "Acme");

  // Both values are spoiled, so the load has to bring them back from the store.
  f.Put("MajorVersion", "0");
  f.Put("CompanyName", "");
  auto load = f.On<TQXPropertySetLoadFromRegAction>();
  load->RegRoot = HKEY_CURRENT_USER;
  load->RegKey = "Software\\Kestro\\Ver";
  // Here the defaults are a substitute, whereas the INI load applies them first and then reads
  // over them. With the key present, the 9 is not used.
  load->SetValuesToSet(Lines({"MinorVersion=True"}));
  load->SetSetValuesTo(Lines({"9"}));
  RunDirect(TRef<TQXAction>(load), true);
  EXPECT_EQ(f.Get("MajorVersion"), "6");
  EXPECT_EQ(f.Get("CompanyName"), "Acme");
  EXPECT_EQ(f.Get("MinorVersion"), "0");  // defaults only when the key is missing

  // The flag has not been set yet, so this also shows that a missing key is a failure by default.
  load->RegKey = "Software\\Missing";
  auto ctx = RunDirect(TRef<TQXAction>(load), false);
  EXPECT_EQ(ctx->Messages(I::Error), std::vector<std::string>{"Registry key not found: Software\\Missing"});
  load->FailIfRegKeyMissing = false;
  RunDirect(TRef<TQXAction>(load), true);
  EXPECT_EQ(f.Get("MinorVersion"), "9");

  // A root that cannot be opened is a failure, not a silent success.
  save->RegRoot = 0;
  ctx = RunDirect(TRef<TQXAction>(save), false);
  // The message names the key, although it is the root that was changed.
  EXPECT_EQ(ctx->Messages(I::Error), std::vector<std::string>{"Unable to open registry key: Software\\Kestro\\Ver"});
  EXPECT_TRUE(ctx->Messages(I::Success).empty());
}

TEST(PropertySetActions, ProjectInformationSaveAndLoad) {
  TSetFixture f;
  f.Put("ReleaseVersion", "12");
  auto save = f.On<TQXPropertySetSaveToQXDAction>();
  EXPECT_EQ(RunDirect(TRef<TQXAction>(save), true)->Messages(I::Success),
            std::vector<std::string>{"PropertySet saved."});
  // The project keeps the values under the name of the set. Asking it directly checks the save
  // apart from the load action.
  EXPECT_EQ(f.p.Project->ProjectInfoPropertySetRetrieveValue("Ver", "ReleaseVersion"), "12");
  EXPECT_EQ(save->GetFormattedDescription(), "PropertySet  [ Ver ] Save to Proj Info");

  f.Put("ReleaseVersion", "0");
  auto load = f.On<TQXPropertySetLoadFromQXDAction>();
  RunDirect(TRef<TQXAction>(load), true);
  EXPECT_EQ(f.Get("ReleaseVersion"), "12");

  f.p.Project->ProjectInfoPropertySetClearValues("Ver");
  // For this action the flag is off by default, unlike for the INI load, so it has to be switched
  // on to get a failure. The name of the set stands in the message where the INI load gives its
  // section.
  load->FailIfFileMissing = true;
  EXPECT_EQ(RunDirect(TRef<TQXAction>(load), false)->Messages(I::Error),
            std::vector<std::string>{"Section not found: Ver"});
}
