// The options registry and list, the general, log and encryption pages,
// script access and the expansion of option texts.
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Core/Options/Kestro.Core.Options.Crypto.h"
#include "Core/Options/Kestro.Core.Options.Def.h"
#include "Core/Options/Kestro.Core.Options.General.h"
#include "Core/Options/Kestro.Core.Options.Logging.h"
#include "Core/Options/OptionsTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

// A page has two sets of defaults: those of a newly constructed object, and those used when it is
// read from a file that lacks the key. The comment position is 0 in the first case and 85 in the
// second.
TEST_F(OptionsTest, VariablesPageReadDefaultsDifferFromANewObject) {
  TQXVariableOptions fresh;
  EXPECT_EQ(fresh.GetVariablesEditDlgCommentPos(), 0);
  EXPECT_FALSE(fresh.GetResetVarsOnRunFromCurrent());
  EXPECT_EQ(fresh.GetOptionType(), ktUser);

  RegisterGeneralOptions();
  TRef<IQXVariableOptions> page = VariableOptions();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->GetVariablesEditDlgCommentPos(), 85);
  EXPECT_TRUE(page->GetResetVarsOnRunFromCurrent());
  EXPECT_TRUE(page->GetVariableSenseListTypes() == TQXVariableOptions::DefaultVariableSenseListTypes());
  EXPECT_FALSE(page->GetVariableSenseListTypes().Contains(vsParameters));

  auto obj = page.As<IQXOptionsObject>();
  // Setting 85 over 85 changes nothing, so the page must not become modified. A caller may
  // therefore write back all its fields without causing a save.
  page->SetVariablesEditDlgCommentPos(85);  // the same value
  EXPECT_FALSE(obj->IsModified());
  page->SetShowCurrentValueInTooltips(true);
  EXPECT_TRUE(obj->IsModified());
  OptionsList()->SaveOptions(false, false);
  EXPECT_FALSE(obj->IsModified());
  // The whole file is compared, so the byte order mark, the order of sections and keys and the
  // blank line after a section are all fixed here. The Validation and Scripting sections are
  // written too, although only the Variables page was changed.
  EXPECT_EQ(ReadBytes(Folders().UserFile()),
            kBom +
                "[Variables]\r\nResetVarsOnRunSelected=1\r\nResetVarsOnRunSelectedAndChild=1\r\n"
                "ResetVarsOnRunFromCurrent=1\r\nShowCurrentValueInToolTips=1\r\nVariablesEditDlgProjectWidth=0\r\n"
                "VariablesEditDlgSystemWidth=0\r\nVariablesEditDlgCommentPos=85\r\nEnableVariableSense=1\r\n"
                "VariableSenseListTypes=[vsLocal,vsProject,vsSystem,vsEnvironment,vsPropertySet,vsFileSet,"
                "vsActionListParameters]\r\n\r\n"
                "[Validation]\r\nAutoValidation=1\r\nValidateOnRun=1\r\nValidateOnRunSel=1\r\n\r\n"
                "[Scripting]\r\nEnableScriptDebugging=1\r\nOptionExplicit=0\r\nPythonLibraryDir=\r\n"
                "AddVariablesToGlobalScope=1\r\n\r\n");
}

TEST_F(OptionsTest, RetiredKindsAndUnknownKinds) {
  // VSUSER is a retired kind: it is recognised whatever its case and skipped, and the kinds around
  // it are kept.
  WriteFile(Folders().UserFile(), "[Variables]\r\nVariableSenseListTypes=[vsLocal,VSUSER,vsProject]\r\n");
  RegisterGeneralOptions();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_TRUE(VariableOptions()->GetVariableSenseListTypes() == (TQXVariableSenseListTypes{vsLocal, vsProject}));

  TQXOptionsStore::CloseSharedFiles();
  // Unlike a retired kind, a name that was never known is an error. Pages are read while the list
  // is built, so the exception comes out of OptionsList() and not out of a getter.
  WriteFile(Folders().UserFile(), "[Variables]\r\nVariableSenseListTypes=[vsLocal,vsNothing]\r\n");
  ResetRegisteredOptionsList();
  EXPECT_THROW(OptionsList(), EConvertError);
}

TEST_F(OptionsTest, ValidateOnRunFromIsNeverStored) {
  RegisterGeneralOptions();
  // Both values are set to false before the save. After the reload AutoValidation is still false,
  // while ValidateOnRunFrom is back at its default of true.
  ValidateOptions()->SetValidateOnRunFrom(false);
  ValidateOptions()->SetAutoValidation(false);
  OptionsList()->SaveOptions(false, false);
  TQXOptionsStore::CloseSharedFiles();
  ResetRegisteredOptionsList();
  EXPECT_TRUE(ValidateOptions()->GetValidateOnRunFrom());
  EXPECT_FALSE(ValidateOptions()->GetAutoValidation());
}

TEST_F(OptionsTest, ScriptPageUpgradesFromTheOldSection) {
  // The old section holds DebugDisplayScriptError, which the page takes over as
  // EnableScriptDebugging; OptionExplicit keeps its name. The next save writes the new section and
  // removes the old one.
  WriteFile(Folders().UserFile(), "[Runvale_General]\r\nDebugDisplayScriptError=0\r\nOptionExplicit=1\r\n");
  RegisterGeneralOptions();
  TRef<IQXScriptOptions> script = ScriptOptions();
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->GetScriptDebugging());
  EXPECT_TRUE(script->GetOptionExplicit());
  EXPECT_TRUE(script.As<IQXOptionsObject>()->GetWasUpgraded());
  OptionsList()->SaveOptions(false, false);
  std::string text = ReadBytes(Folders().UserFile());
  EXPECT_EQ(text.find("[Runvale_General]"), std::string::npos);
  EXPECT_NE(text.find("[Scripting]\r\nEnableScriptDebugging=0\r\nOptionExplicit=1\r\n"), std::string::npos);
}

TEST_F(OptionsTest, FindOptionsByNameThenByKey) {
  RegisterGeneralOptions();
  RegisterLogOptions();
  RegisterOptionsCrypto();
  TRef<IQXOptionsList> list = OptionsList();
  // Three general pages, the log page and the encryption page make five, so index 5 is one past
  // the end and gives null rather than an error.
  EXPECT_EQ(list->GetCount(), 5);
  EXPECT_FALSE(list->GetItem(5));
  ASSERT_TRUE(list->FindOptions("script options"));
  EXPECT_EQ(list->FindOptions("script options")->GetOptionsName(), "Script Options");
  EXPECT_EQ(list->FindOptions("LOGGING")->GetOptionKey(), "Runvale\\Logging");
  // No page name matches this text, so the search goes on to the keys and finds it inside
  // "Runvale\Encryption". The backslash, like the "." and "(" below, stands for itself, so callers
  // need not escape what they search for.
  EXPECT_EQ(list->FindOptions("vale\\encr")->GetOptionsName(), "Encryption");  // part of a key
  EXPECT_FALSE(list->FindOptions("Script.Options"));  // "." is no wildcard
  EXPECT_FALSE(list->FindOptions("(unbalanced"));
  // Category and title are compared without regard to case, and both must match.
  EXPECT_EQ(OptionsService()->GetOptions("runvale", "validation")->GetOptionsName(), "Validation");
  EXPECT_FALSE(OptionsService()->GetOptions("Runvale", "Nothing"));
}

TEST_F(OptionsTest, RegistrationsAndTheLifeOfTheList) {
  RegisterGeneralOptions();
  TRef<IQXOptionsList> first = OptionsList();
  EXPECT_EQ(OptionsList(), first);  // built once
  RegisterGeneralOptions();         // the same keys again: ignored, but the list is dropped
  EXPECT_EQ(OptionsDef()->GetCount(), 3);
  TRef<IQXOptionsList> second = OptionsList();
  // The test still holds the first list, so its address cannot be reused and the comparison really
  // tells two lists apart.
  EXPECT_NE(second, first);
  EXPECT_EQ(first->GetCount(), 3);  // a dropped list stays whole for whoever holds it

  // Leads from a page object in the list back to its registration, which holds the name, category
  // and image.
  TOptionInfo* info = OptionsDef()->FindInfo(second->GetItem(2));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, "Runvale\\Script Options");
  EXPECT_EQ(info->Category, "Runvale");
  EXPECT_FALSE(info->Bitmap);
  // Page classes can be attached through the options class or through a page object. Both ways
  // lead to the same registration, and the same class given twice counts twice, hence 2.
  OptionsService()->RegisterOptionPages(TQXOptionsObjectClass::Of<TQXScriptDebuggerOptions>(),
                                        {&TQXLogOptions::StaticClassInfo()});
  OptionsService()->RegisterObjectOptionPages(second->GetItem(2), {&TQXLogOptions::StaticClassInfo()});
  EXPECT_EQ(info->GetPageClassCount(), 2);
  EXPECT_EQ(OptionsDef()->GetItem(3), nullptr);

  ShutDownOptionsService();
  // After the shutdown the next call builds a new list; the reference in second keeps the old one
  // alive for the comparison.
  EXPECT_NE(OptionsList(), second);
}

TEST_F(OptionsTest, VersionMarkerAndForcedSave) {
  RegisterLogOptions();
  LogOptions()->SetIncludeSearch(false);
  // The first argument forces the save and the second asks for the version marker, which goes to
  // the machine store.
  OptionsList()->SaveOptions(true, true);
  TQXOptionsStore::CloseSharedFiles();
  TRef<IQXOptionsReader> r = NewOptionsReader(ktMachine);
  r->SetKey("Carrowmark", false);
  // The default is empty, so a marker that was not written would fail the comparison.
  EXPECT_EQ(r->ReadString("QXVersion", ""), "7.0.0.2101");
  ResetRegisteredOptionsList();
  EXPECT_FALSE(LogOptions()->GetIncludeSearch());
}

TEST_F(OptionsTest, LogPageDefaultsStyleAndTheme) {
  RegisterLogOptions();
  TRef<IQXLogOptions> log = LogOptions();
  ASSERT_TRUE(log);
  EXPECT_EQ(log.As<IQXOptionsObject>()->GetOptionType(), ktMachine);
  EXPECT_EQ(log->GetDefExportFormat(), TExportFormat::efHTML);
  EXPECT_EQ(log->GetDefaultHTMLExportTemplate(), "ConvertLogToHTML.xsl");
  EXPECT_EQ(log->GetDefLogExportHtmlStyle(), TLogExportHTMLStyle::Flat);
  EXPECT_EQ(log->GetDefLogExportHtmlTheme(), TLogExportHtmlTheme::Light);  // no host section
  EXPECT_TRUE(log->GetShowMessagesError() && log->GetShowMessagesInfo() && log->GetShowMessagesSuccess() &&
              log->GetShowMessagesWarning());
  EXPECT_EQ(log->GetLogHistoryCount(), 25);
  EXPECT_TRUE(log->GetIncludeActionStartTime());  // read default, unlike a new object
  // A newly constructed page has this value false, while the page read from an empty file has it
  // true.
  EXPECT_FALSE(TQXLogOptions().GetIncludeActionStartTime());

  // Machine holds the lines below the logging section, User the whole user file. Without a stored
  // style, the template decides: "mine.xsl" gives Custom, while an empty name or the default name
  // in any case gives Flat. Without a stored theme, the host's Theme decides, 0 for Dark and 1 for
  // Light. Stored values are used directly, as the last row shows.
  struct {
    const char* Machine;
    const char* User;
    TLogExportHTMLStyle Style;
    TLogExportHtmlTheme Theme;
  } cases[] = {
      {"DefaultHTMLExportTemplate=mine.xsl", "", TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Light},
      {"DefaultHTMLExportTemplate=", "[IDEDesignTime]\r\nTheme=0\r\n", TLogExportHTMLStyle::Flat,
       TLogExportHtmlTheme::Dark},
      {"DefaultHTMLExportTemplate=CONVERTLOGTOHTML.XSL", "[IDEDesignTime]\r\nTheme=1\r\n",
       TLogExportHTMLStyle::Flat, TLogExportHtmlTheme::Light},
      {"DefExportHtmlStyle=1\r\nDefExportHtmlTheme=0", "", TLogExportHTMLStyle::Tree, TLogExportHtmlTheme::Dark},
  };
  for (const auto& c : cases) {
    // Files are closed, then rewritten, then the list is reset. The next LogOptions() call builds
    // the pages anew and so reads this row's text.
    TQXOptionsStore::CloseSharedFiles();
    WriteFile(Folders().MachineFile(), std::string("[Runvale\\Logging]\r\n") + c.Machine + "\r\n");
    WriteFile(Folders().UserFile(), c.User);
    ResetRegisteredOptionsList();
    EXPECT_EQ(LogOptions()->GetDefLogExportHtmlStyle(), c.Style) << c.Machine;
    EXPECT_EQ(LogOptions()->GetDefLogExportHtmlTheme(), c.Theme) << c.Machine;
  }
}

TEST_F(OptionsTest, LogPageListAndLiveLogging) {
  RegisterLogOptions();
  TRef<IQXLogOptions> log = LogOptions();
  auto obj = log.As<IQXOptionsObject>();
  // The setting for this run changes what GetLiveLogging returns but not the stored value, so the
  // page stays unmodified. SetLiveLogging below changes the stored value and does mark it.
  log->SetLiveLoggingForThisRun(true);
  EXPECT_TRUE(log->GetLiveLogging());
  EXPECT_FALSE(obj->IsModified());
  log->SetLiveLogging(false);
  EXPECT_TRUE(obj->IsModified());

  TStringList items{"a b", "c"};
  log->SetOtherXMLOptions(items);
  EXPECT_EQ(log->GetOtherXMLOptions().ToStringArray(), (std::vector<std::string>{"a b", "c"}));
  OptionsList()->SaveOptions(false, false);
  // Items are joined by a tab, and an item with a space is put in quotes. That is how "a b" and c
  // come back as two items after the reload.
  EXPECT_NE(ReadBytes(Folders().MachineFile()).find("IncludeOtherXMLOptions=\"a b\"\tc\r\n"), std::string::npos);
  TQXOptionsStore::CloseSharedFiles();
  ResetRegisteredOptionsList();
  log = LogOptions();
  EXPECT_EQ(log->GetOtherXMLOptions().ToStringArray(), (std::vector<std::string>{"a b", "c"}));
  log->SetOtherXMLOptions(items);  // the same text
  EXPECT_FALSE(log.As<IQXOptionsObject>()->IsModified());
}

TEST_F(OptionsTest, EncryptionPageSetsTheDefaultAlgorithmOfEveryPage) {
  // The file must be written before the page is registered and built, because building the page is
  // what applies the stored algorithm.
  WriteFile(Folders().UserFile(), "[Runvale\\Encryption]\r\nDefaultCryptoAlgorithm=1\r\n");
  // An unregistered page is returned as null, and until it is loaded the default algorithm is
  // Blowfish.
  EXPECT_FALSE(CryptoOptions());
  EXPECT_EQ(TQXOptionsObject::GetDefaultCryptoAlgorithm(), TCryptoAlgorithm::Blowfish);
  RegisterOptionsCrypto();
  TRef<ICryptoOptions> crypto = CryptoOptions();
  ASSERT_TRUE(crypto);
  EXPECT_EQ(crypto->GetDefaultCryptoAlgorithm(), TCryptoAlgorithm::AES256);
  // This page is not in the list and never saw the encryption page. It still uses AES256, because
  // the default is kept once for all pages and not per object.
  TQXLogOptions page;
  EXPECT_EQ(page.EncryptString("abc"), TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, "abc"));
  EXPECT_EQ(page.DecryptString(page.EncryptString("é😀")), "é😀");
  crypto->SetDefaultCryptoAlgorithm(TCryptoAlgorithm::Blowfish);  // back for the other tests
  EXPECT_TRUE(crypto.As<IQXOptionsObject>()->IsModified());
}

TEST_F(OptionsTest, ScriptAccessThroughTheGlobalWrapper) {
  // Without a scripting service there is nothing to publish to, and
  // start-up goes on.
  EXPECT_NO_THROW(InitOptionsService());
  auto scripting = MakeObject<TFakeScriptingService>();
  TCoreIoCRegister::RegisterType<ICoreScriptingService>([scripting] { return TRef<ICoreScriptingService>(scripting.Get()); },
                                                       true);
  InitOptionsService();
  // Initialising again once the service exists publishes the wrapper exactly once, since the
  // earlier call had nothing to publish to.
  EXPECT_EQ(scripting->GlobalWrappers, (std::vector<std::string>{"TOptionsAPIGlobalWrapper"}));

  RegisterGeneralOptions();
  // The method is looked up by name in the class info and invoked with variants, so the test
  // depends on the published name and not just on the C++ method.
  const TMethodInfo* method = TOptionsAPIGlobalWrapper::StaticClassInfo().FindMethod("GetOptionsObject");
  ASSERT_NE(method, nullptr);
  auto wrapper = MakeObject<TOptionsAPIGlobalWrapper>();
  std::vector<Variant> args{Variant("No such page")};
  // An unknown page gives a null variant rather than an exception, so a script can test the
  // result.
  EXPECT_TRUE(method->Invoke(wrapper.Get(), args).IsNull());
  args = {Variant("validation")};
  Variant found = method->Invoke(wrapper.Get(), args);
  // The scripting side is told that it does not own the page. The object it receives is the very
  // one in the list, so changes made by a script are seen by the engine.
  EXPECT_FALSE(scripting->LastOwns);
  EXPECT_TRUE(SameObject(found.ToInterface(), TRef<IQXOptionsObject>(OptionsService()->GetOptions("Runvale", "Validation"))));
}

TEST_F(OptionsTest, OptionTextsExpandThroughTheVariablesLayer) {
  TRef<IStringExpand> expand = OptionsService()->GetStringExpander();
  EXPECT_EQ(expand->ExpandString("", true), "");  // nothing resolved
  // The variables layer is looked up when a text has to be expanded, not when the expander is
  // obtained. That is why the same expander throws here and works below, once the layer is
  // registered.
  EXPECT_THROW(expand->ExpandString("%X%", true), EIoCResolutionException);

  auto vars = MakeObject<TFakeGlobalExpander>();
  // The fields are name, scope, type, type name, macro flag and value. A appears twice in
  // different scopes, so the lists below show that equal names are not merged.
  vars->Variables = {{"B", TVariableScope::vtSystem, TVariableType::btString, "String", false, "2"},
                     {"A", TVariableScope::vtEnvironment, TVariableType::btString, "String", false, "1"},
                     {"M", TVariableScope::vtEnvironment, TVariableType::btInteger, "Integer", true, "3"},
                     {"A", TVariableScope::vtSystem, TVariableType::btInteger, "Integer", false, "9"}};
  TCoreIoCRegister::RegisterType<IGlobalNamespaceExpander>([vars] { return TRef<IGlobalNamespaceExpander>(vars.Get()); },
                                                          true);
  EXPECT_EQ(expand->ExpandString("%X%", true), "value:%X%!");
  EXPECT_EQ(expand->ExpandStringWithDefaultValues("%X%", false), "default:%X%");

  TStringList list;
  // With no filters set, all four variables come back in the order given. The fourth argument
  // chooses between "name=type" and the bare name.
  expand->GetVariablesList(list, false, {}, true, {});
  EXPECT_EQ(list.ToStringArray(), (std::vector<std::string>{"B=String", "A=String", "M=Integer", "A=Integer"}));
  list.Clear();
  // Asking for updatable variables drops M, the macro, and the default scopes leave out the two
  // system variables, so only the environment A remains.
  expand->GetVariablesList(list, true, {}, false, {});  // default updatable scopes, no macros
  EXPECT_EQ(list.ToStringArray(), (std::vector<std::string>{"A"}));
  list.Clear();
  // M is listed here because the updatable filter is off; the type filter alone selects the two
  // integers.
  expand->GetVariablesList(list, false, {}, false, TVariableTypes{TVariableType::btInteger});
  EXPECT_EQ(list.ToStringArray(), (std::vector<std::string>{"M", "A"}));
  list.Clear();
  // Scopes given explicitly replace the default updatable ones, so system variables are now
  // accepted.
  expand->GetVariablesList(list, true, TVariableScopes{TVariableScope::vtSystem}, false, {});
  EXPECT_EQ(list.ToStringArray(), (std::vector<std::string>{"B", "A"}));
  // The old text shows that this call replaces the contents of the list. Its result is sorted,
  // unlike the lists above.
  list.SetText("old");
  expand->GetVariablesNameDefaultValuePairs(list);
  EXPECT_EQ(list.ToStringArray(), (std::vector<std::string>{"A=1", "A=9", "B=2", "M=3"}));
}

namespace {

// Leaves root's rights behind, so that file modes hold.
int DropRoot() {
  if (::geteuid() != 0) return 0;
  ::setgroups(0, nullptr);
  // The group is changed before the user, because a process that has given up root may no longer
  // change its groups. The condition covers both calls, so 98 is returned if either fails.
  return ::setgid(65534) == 0 && ::setuid(65534) == 0 ? 0 : 98;
}

}  // namespace

TEST_F(OptionsTest, AnOrdinaryUserSavesUserPagesAndIsToldWhichMachinePagesCannotBeSaved) {
  // A fresh process decides once whether the machine file is writable: the
  // test runs in a child (without root rights) on folders it may use.
  TTempFolder root;
  std::string machine = root.File("m"), user = root.File("u"), locks = root.File("locks");
  std::string machineFile = machine + "/Kestro/Runvale5/Runvale5.ini";
  std::string userFile = user + "/Runvale5/Runvale5.ini";
  WriteFile(machineFile, "[Runvale\\Logging]\r\nLogHistoryCount=7\r\n");
  std::filesystem::create_directories(user + "/Runvale5");
  // All entries are opened up first, because the child may run as another user. The iterator does
  // not visit the root folder itself, hence the separate call. Only then are the machine file and
  // its folder made read-only; the folder matters too, since write access to it would allow the
  // file to be replaced.
  for (const auto& p : std::filesystem::recursive_directory_iterator(root.Path()))
    ::chmod(p.path().c_str(), p.is_directory() ? 0777 : 0666);
  ::chmod(root.Path().c_str(), 0777);
  ::chmod(machineFile.c_str(), 0444);
  ::chmod((machine + "/Kestro/Runvale5").c_str(), 0555);

  // Returns 0 on success or the number of the step that failed, which becomes the exit code of the
  // child. Rights are dropped before the options are touched, because root would get past the file
  // modes.
  auto scenario = [&]() -> int {
    if (int failed = DropRoot()) return failed;
    ::setenv("KESTRO_COMMON_APPDATA", machine.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    ::setenv("KESTRO_LOCK_DIR", locks.c_str(), 1);
    // The process still holds open files, pages and singletons made for the fixture's folders.
    // They are dropped after the environment is changed, so that what is built next uses the new
    // paths.
    TQXOptionsStore::CloseSharedFiles();
    ResetRegisteredOptionsList();
    TCoreIoC::ReleaseSingletons();
    Options::RegisterTypes();
    RegisterGeneralOptions();
    RegisterLogOptions();
    // Reading 7 proves that the page found the prepared machine file; otherwise the later failures
    // could have another cause.
    if (LogOptions()->GetLogHistoryCount() != 7) return 1;
    // Only a user page changed: the save succeeds although the machine file
    // cannot be written, and the user's file is the user's alone.
    ScriptOptions()->SetOptionExplicit(true);
    try {
      OptionsList()->SaveOptions(false, false);
    } catch (const Exception& e) {
      fprintf(stderr, "%s\n", e.what());
      return 2;
    }
    if (ReadBytes(userFile).find("OptionExplicit=1") == std::string::npos) return 3;
    struct stat st {};
    // The file must be readable and writable by its owner and nobody else.
    if (::stat(userFile.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return 4;
    // A machine-wide change cannot be saved: its page is named.
    LogOptions()->SetLogHistoryCount(8);
    try {
      OptionsList()->SaveOptions(false, false);
      return 5;
    } catch (const Exception& e) {
      // The exact text is compared: it lists the log page alone, since the script page was saved
      // before and has no pending change.
      if (e.Message() != "\r\nThe following options could not be saved: \r\nLogging (failed writing to Runvale INI)") {
        fprintf(stderr, "%s\n", e.what());
        return 6;
      }
    }
    // Forced, the save tries the file: the error names it and the reason.
    try {
      OptionsList()->SaveOptions(true, false);
      return 7;
    } catch (const Exception& e) {
      if (e.Message().find(machineFile) == std::string::npos ||
          e.Message().find("Permission denied") == std::string::npos) {
        fprintf(stderr, "%s\n", e.what());
        return 8;
      }
    }
    // Neither failed save may have altered the machine file, so it must still hold the 7 and not
    // the 8.
    if (ReadBytes(machineFile) != "[Runvale\\Logging]\r\nLogHistoryCount=7\r\n") return 9;
    // Loaded again, the user's change is there.
    TQXOptionsStore::CloseSharedFiles();
    ResetRegisteredOptionsList();
    RegisterGeneralOptions();
    if (!ScriptOptions()->GetOptionExplicit()) return 10;
    return 0;
  };
  // A new process of its own, which has not yet asked whether the machine
  // file is writable (the answer is kept for the process's life).
  // The scenario runs in a child of it, and that process cleans up after.
  auto isolated = [&]() -> int {
    pid_t pid = ::fork();
    // _exit ends the child without running exit handlers or destructors inherited from its parent,
    // so it cannot remove folders the parent still uses.
    if (pid == 0) ::_exit(scenario());
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod((machine + "/Kestro/Runvale5").c_str(), 0777);
    std::error_code ec;
    // The caller ends through std::_Exit, which runs no destructors, so the folders are removed by
    // hand. The machine folder was made writable just before, because entries cannot be deleted
    // from a read-only folder by an ordinary user.
    std::filesystem::remove_all(root.Path(), ec);
    std::filesystem::remove_all(Folders().Root(), ec);
    // A child ended by a signal has no exit code of its own and is reported as 90.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 90;
  };
  // In this style the test program is started anew and runs the test body up to EXPECT_EXIT, so
  // that process prepares temporary folders of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(isolated()), ::testing::ExitedWithCode(0), "");
  ::chmod((machine + "/Kestro/Runvale5").c_str(), 0777);
}

TEST_F(OptionsTest, PagesAreReadChangedAndSavedFromSeveralThreads) {
  // A host changes pages while the engine reads them and the options are
  // saved: every value read is one that was set, never a torn one.
  RegisterGeneralOptions();
  RegisterLogOptions();
  TRef<IQXScriptOptions> script = ScriptOptions();
  TRef<IQXLogOptions> log = LogOptions();
  ASSERT_TRUE(script && log);
  // The two values differ in length and in all their letters, so a mixture of both would equal
  // neither.
  const std::string dirs[] = {std::string(100, 'a'), std::string(300, 'b')};
  std::atomic<int> bad{0};
  std::thread host([&] {
    for (int i = 0; i < 300; ++i) {
      script->SetPythonLibraryDir(dirs[i % 2]);
      log->SetDefaultHTMLExportTemplate(dirs[(i + 1) % 2]);
      log->SetLogHistoryCount(i);
      log->SetLiveLoggingForThisRun(i % 2 == 0);
    }
  });
  std::thread engine([&] {
    for (int i = 0; i < 300; ++i) {
      std::string dir = script->GetPythonLibraryDir();
      std::string xsl = log->GetDefaultHTMLExportTemplate();
      // An empty value is accepted because the engine may read before the host's first change. For
      // the template the default name plays that part. Misses are counted in an atomic and checked
      // after the joins.
      if (dir != dirs[0] && dir != dirs[1] && !dir.empty()) ++bad;
      if (xsl != dirs[0] && xsl != dirs[1] && xsl != TQXLogOptions::DefaultHTMLExportTemplate) ++bad;
      log->GetLiveLogging();
      OptionsList()->IsModified();
    }
  });
  std::thread saver([&] {
    for (int i = 0; i < 20; ++i) OptionsList()->SaveOptions(true, false);
  });
  host.join();
  engine.join();
  saver.join();
  EXPECT_EQ(bad.load(), 0);
  // The saver may finish before the host does, so one more save is needed to write the final
  // state. The host's last round is i = 299, and 299 % 2 = 1, so the library folder must be
  // dirs[1].
  OptionsList()->SaveOptions(true, false);
  EXPECT_NE(ReadBytes(Folders().UserFile()).find("PythonLibraryDir=" + dirs[1] + "\r\n"), std::string::npos);
}
