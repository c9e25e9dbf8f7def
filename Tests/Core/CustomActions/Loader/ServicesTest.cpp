// The services of package-defined actions: loading from the folder, the
// known-package list and an exclusive list; look-ups with the alias table;
// duplicates; associated plug-ins; reload and unload; the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/CustomActions/Loader/LoaderTestSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// The runtime class the tests give script-based package actions.
class TTestUserAction : public TQXAction {
  KS_REFLECT(TTestUserAction)

 public:
  static std::string GetActionName() { return "Test User Action"; }
};

KS_BEGIN_CLASS(TTestUserAction, TQXAction)
  KS_ACTION_CLASS(TTestUserAction);
KS_END_CLASS

struct TActionSpec {
  std::string Id;
  std::string Name;
  // Decides whether the loaded action also reaches the process's registry. SetUp provides a
  // runtime class for the script kind alone, so another kind such as "DotNet" is indexed by the
  // service without being registered.
  std::string Type = "Script";
};

// Builds the package text by plain concatenation with no XML escaping, so names and IDs must not
// contain quotes, ampersands or angle brackets. The action name also forms the serialization name:
// "AlphaAction" becomes "action.test.AlphaAction". An empty plugin or optionsGuid leaves its whole
// element out instead of writing an empty one.
std::string PackageXml(const std::string& name, const std::vector<TActionSpec>& actions,
                       const std::string& plugin = std::string(), const std::string& optionsGuid = std::string()) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qxactionpackage name=\"" + name +
                    "\" author=\"\" copyright=\"\" qxversion=\"80\">\n";
  if (!plugin.empty()) xml += "  <AssociatedBPL><![CDATA[" + plugin + "]]></AssociatedBPL>\n";
  for (const auto& a : actions)
    xml += "  <action name=\"" + a.Name + "\" category=\"Package Tests\" id=\"" + a.Id + "\" serialize-as=\"action.test." +
           a.Name + "\" typeenabled=\"-1\" type=\"" + a.Type +
           "\" base=\"Standard Action\" language=\"JavaScript\"><properties/><events/><propertypages/></action>\n";
  if (!optionsGuid.empty())
    xml += "  <options title=\"" + name + " Options\" guid=\"" + optionsGuid +
           "\" category=\"Packages\" optionkeyname=\"" + name +
           "\" optionslocation=\"USER\"><properties><property name=\"Folder\" type=\"string\"/></properties>"
           "</options>\n";
  return xml + "</qxactionpackage>\n";
}

// Asks the process-wide action registry, while FServices->GetActionDef asks the service's own
// index. The tests check both because an action can be in the index and yet not be registered. An
// empty name counts as not registered.
bool TypeIdRegistered(const std::string& id) { return !ActionServiceInternal()->GetActionNameByID(id).empty(); }

// Gives each test a new service object, but the action registry, the options files and the root
// folder are shared by the whole process. SetUp and TearDown therefore have to bring those back to
// a known state around each test.
class ServicesTest : public TLoaderFixture {
 protected:
  // The base class runs first so that no known or removed packages from an earlier test remain in
  // the options files. The runtime class and both callbacks are in place before any test loads a
  // package, so every registration finds its class and every report is recorded.
  void SetUp() override {
    TLoaderFixture::SetUp();
    SetCustomActionClass(TQXUserActionImplType::atScript, &TTestUserAction::StaticClassInfo());
    FServices = MakeObject<TQXCustomActionServices>();
    FServices->SetPackageErrorCallback([this](TPackageErrorReason reason, const std::string& name,
                                              const std::string& text) {
      Reports.push_back({reason, name, text});
      return true;
    });
    FServices->SetPackageFeedbackCallback([this](const std::string& text) { Progress.push_back(text); });
    // Some tests copy plug-ins straight into this folder before they write a package, so it has to
    // exist already; only WriteText creates missing parents.
    std::filesystem::create_directories(Dir());
  }
  // Unloading comes before the folder is deleted. Written may name files that never loaded or were
  // unloaded by the test itself; UnloadPackage answers false for a file it does not hold, and the
  // result is ignored here.
  void TearDown() override {
    // The action registry is the process's: what a test registered goes.
    for (const auto& f : Written) FServices->UnloadPackage(f);
    std::filesystem::remove_all(Dir());
  }
  std::string Dir() const { return Folders().Root() + "/actiondefs"; }
  // Only writes the file and notes it for TearDown; nothing is loaded until the test asks. The
  // returned path is spelled exactly as the service is expected to report it, so tests compare it
  // with messages directly.
  std::string Write(const std::string& file, const std::string& xml) {
    std::string path = Dir() + "/" + file;
    WriteText(path, xml);
    Written.push_back(path);
    return path;
  }

  struct TReport {
    TPackageErrorReason Reason;
    std::string Name, Text;
  };
  TRef<TQXCustomActionServices> FServices;
  // Kept in the order of arrival, which tests rely on when they index it.
  std::vector<TReport> Reports;
  std::vector<std::string> Progress;
  std::vector<std::string> Written;
};

// The letter in the ID is upper case on purpose: LowerCaseAZ then yields a different string for
// the same ID, which is how the tests check that IDs are compared without regard to case.
const char* const cIdA = "{A1000000-0000-4000-8000-000000000001}";
const char* const cIdB = "{A1000000-0000-4000-8000-000000000002}";

}  // namespace

TEST_F(ServicesTest, TheFolderScanLoadsInNameOrderDropsADuplicateAndRemembersTheNewPackages) {
  // "b" is written first, yet "a" is loaded first and wins the duplicate.
  std::string b = Write("b.pkg", PackageXml("Beta", {{LowerCaseAZ(cIdA), "BetaCopy"}, {cIdB, "BetaOwn"}}));
  std::string a = Write("a.pkg", PackageXml("Alpha", {{cIdA, "AlphaAction"}}));
  WriteText(Dir() + "/notes.txt", "not a package");
  // A duplicate is a warning and not a load failure, so the result is still true. A package that
  // cannot be read makes it false, as the broken package test shows.
  EXPECT_TRUE(FServices->LoadPackages(Dir(), false, false, ""));

  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Reason, TPackageErrorReason::erCustomErrorMessage);
  EXPECT_EQ(Reports[0].Text, "WARNING : " + b +
                                 " contains actions which are already loaded. The duplicate actions will not be "
                                 "loaded. To rectify, go to Tools -> Package Manager and check for duplicate files.");
  // The progress line for b appears although none of its actions is kept, because a file is
  // announced before its duplicates are found. notes.txt is never announced.
  EXPECT_EQ(Progress, (std::vector<std::string>{"Loading new package from " + a + "...",
                                                "Loading new package from " + b + "..."}));
  // Beta's first action is the duplicate, and loading of that file stops there, so BetaOwn is lost
  // along with BetaCopy and only AlphaAction counts.
  EXPECT_EQ(FServices->GetActionCount(), 1);
  ASSERT_TRUE(FServices->GetActionDef(LowerCaseAZ(cIdA)));
  EXPECT_EQ(FServices->GetActionDef(cIdA)->GetActionName(), "AlphaAction");
  EXPECT_EQ(ActionServiceInternal()->GetPackageByID(cIdA), a);
  EXPECT_FALSE(TypeIdRegistered(cIdB));  // after the duplicate: not loaded

  // Only the package that loaded is added to the known list.
  auto known = GetPackagesList();
  known->Load();
  ASSERT_EQ(known->GetCount(), 1);
  EXPECT_EQ(known->GetPackageFile(0), a);
  EXPECT_EQ(known->GetDescription(0), "Alpha");
}

// The repeat is inside one file and differs only in letter case. Reading stops at the second
// entry: First stays, while Second and After are dropped, even though After has an ID of its own.
TEST_F(ServicesTest, APackageThatRepeatsAnIDKeepsTheTypesBeforeTheRepeat) {
  std::string p = Write("dup.pkg", PackageXml("Dup", {{cIdA, "First"}, {LowerCaseAZ(cIdA), "Second"}, {cIdB, "After"}}));
  EXPECT_TRUE(FServices->LoadPackages(Dir(), false, false, ""));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Reason, TPackageErrorReason::erCustomErrorMessage);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(Reports[0].Text.rfind("WARNING : " + p + " contains actions which are already loaded.", 0), 0u);
  EXPECT_TRUE(TypeIdRegistered(cIdA));
  ASSERT_TRUE(FServices->GetActionDef(cIdA));
  EXPECT_EQ(FServices->GetActionDef(cIdA)->GetActionName(), "First");
  EXPECT_FALSE(TypeIdRegistered(cIdB));
  EXPECT_FALSE(FServices->GetActionDef(cIdB));
  // Unloading takes back what was registered.
  EXPECT_TRUE(FServices->UnloadPackage(p));
  EXPECT_FALSE(TypeIdRegistered(cIdA));
}

TEST_F(ServicesTest, OldActionTypeIDsAreResolvedOnLookUpOnly) {
  const std::string current = "{C6516A51-70C0-4193-A8D8-6A3BFF720BE5}";
  const std::string old = "{297A4EA8-D222-452B-8757-BBC55790FE20}";
  // The package declares only the current action ID. The old ID appears solely as the options
  // GUID, so finding the action by the old ID can succeed only through the alias table.
  Write("alias.pkg", PackageXml("Alias", {{current, "Current"}}, "", old));
  FServices->LoadPackages(Dir(), false, false, "");
  EXPECT_EQ(FServices->ResolveActionTypeID(LowerCaseAZ(old)), current);
  // An ID without an alias comes back unchanged.
  EXPECT_EQ(FServices->ResolveActionTypeID(cIdA), cIdA);
  ASSERT_TRUE(FServices->GetActionDef(old));
  EXPECT_EQ(FServices->GetActionDef(old)->GetActionName(), "Current");
  EXPECT_TRUE(FServices->GetActionPackage(old));
  // Option IDs take no alias: the options GUID is the old ID itself here.
  EXPECT_TRUE(FServices->GetOptionsDef(old));
  EXPECT_FALSE(FServices->GetOptionsDef(current));
}

TEST_F(ServicesTest, AMissingKnownPackageIsReportedRemovedAndNotLoadedAgainWhenItReappears) {
  std::string gone = Dir() + "/gone.pkg";
  auto known = GetPackagesList();
  known->Add(gone, "Gone", true);
  known->Add(Dir() + "/other.so", "A plug-in", true);  // not this service's
  // Saved before loading so that the options file names a package that does not exist on disk.
  known->Save();
  EXPECT_TRUE(FServices->LoadPackages(Dir(), false, false, ""));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Text,
            "WARNING : Package file " + gone + " not found. This package has been removed from the Package Manager.");
  auto after = GetPackagesList();
  after->Load();
  EXPECT_EQ(after->KnownPackageIndex(gone), -1);
  EXPECT_TRUE(after->IsRemovedActionDefPackage(gone));

  Write("gone.pkg", PackageXml("Gone", {{cIdA, "Back"}}));
  // A new service starts with an empty index, so the count of 0 comes from the removed mark kept
  // in the options and not from anything FServices remembers.
  auto again = MakeObject<TQXCustomActionServices>();
  again->LoadPackages(Dir(), false, false, "");
  EXPECT_EQ(again->GetActionCount(), 0);
}

TEST_F(ServicesTest, AnExclusiveListLoadsOnlyItsFilesAndLeavesTheKnownListAlone) {
  std::string a = Write("a.pkg", PackageXml("Alpha", {{cIdA, "AlphaAction"}}));
  Write("b.pkg", PackageXml("Beta", {{cIdB, "BetaAction"}}));
  // The list is separated by semicolons. The readme.txt entry is no package and produces no
  // progress line, and b.pkg is skipped although it lies in the scanned folder.
  EXPECT_TRUE(FServices->LoadPackages(Dir(), false, true, a + ";" + Dir() + "/readme.txt"));
  EXPECT_EQ(Progress, (std::vector<std::string>{"Loading : " + a}));
  EXPECT_TRUE(FServices->GetActionDef(cIdA));
  EXPECT_FALSE(FServices->GetActionDef(cIdB));
  // Reset left this file empty, so the section name could be there only if this load had written
  // it.
  EXPECT_EQ(ReadText(Folders().MachineFile()).find("KnownPackages"), std::string::npos);
}

TEST_F(ServicesTest, ABrokenPackageIsReportedByItsFileAndTheOthersLoad) {
  // The text ends inside the root element's start tag, so it is not well-formed XML.
  std::string broken = Write("broken.pkg", "<qxactionpackage name=\"x\"");
  Write("good.pkg", PackageXml("Good", {{cIdA, "GoodAction"}}));
  EXPECT_FALSE(FServices->LoadPackages(Dir(), false, false, ""));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Reason, TPackageErrorReason::erLoadingError);
  EXPECT_EQ(Reports[0].Name, broken);
  EXPECT_EQ(FServices->GetLoadErrorCount(), 1u);
  // Loaded means that the pass was completed, not that it succeeded: LoadPackages returned false
  // above. As broken.pkg sorts before good.pkg, finding GoodAction also shows that the scan went
  // on after the failure.
  EXPECT_TRUE(FServices->GetLoaded());
  EXPECT_TRUE(FServices->GetActionDef(cIdA));
}

TEST_F(ServicesTest, AnAssociatedPluginIsLoadedFromThePackagesOwnFolderOnly) {
  std::filesystem::copy_file(std::string(TEST_PLUGIN_DIR) + "/libKestroTestPlugin.so", Dir() + "/libassoc.so");
  Write("native.pkg", PackageXml("Native", {{cIdA, "NativeAction", "DotNet"}}, "libassoc.so"));
  std::string missing = Write("missing.pkg", PackageXml("Missing", {{cIdB, "NoPlugin"}}, "libnothere.so"));
  FServices->LoadPackages(Dir(), false, false, "");
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Reason, TPackageErrorReason::erLoadingError);
  EXPECT_EQ(Reports[0].Name, missing);
  // The bare file name from the package is resolved against the package's folder, so the message
  // carries the full path.
  EXPECT_EQ(Reports[0].Text, "Package associated BPL could not be loaded: the plug-in " + Dir() +
                                 "/libnothere.so does not exist");
  EXPECT_FALSE(FServices->GetActionDef(cIdB));  // its actions are not registered
  EXPECT_TRUE(FServices->GetActionDef(cIdA));
  // The plug-in registers this object in its QXRegister, so its presence shows that the export was
  // run and not merely that the file was opened.
  EXPECT_TRUE(TNativeObjectFactories::IsRegistered("KestroTest.Greeter"));
  EXPECT_TRUE(CorePackageLoaderService()->IsPackageLoaded(Dir() + "/libassoc.so"));
  // A kind without a runtime class (no managed runtime here) is indexed,
  // not registered.
  EXPECT_FALSE(TypeIdRegistered(cIdA));
  // The plug-in belongs to the package loader service and not to FServices, so it is unloaded
  // here, while its file still exists.
  CorePackageLoaderService()->UnloadAll();
}

// A package can name only a plug-in kept in its own folder, that no one but
// its owner (or root) may write, and that is a plug-in of this engine; any
// other file is refused before its code can run.
TEST_F(ServicesTest, APluginOutsideThePackageFolderWritableByOthersOrForeignIsNeverLoaded) {
  namespace fs = std::filesystem;
  const std::string plugins = std::string(TEST_PLUGIN_DIR);
  const std::string elsewhere = Folders().Root() + "/elsewhere";
  fs::create_directories(elsewhere);
  // This folder lies outside Dir(), so TearDown does not remove it. Overwriting lets the copy
  // succeed even if an earlier run of the test stopped before its last line.
  fs::copy_file(plugins + "/libKestroTestPlugin.so", elsewhere + "/x.so", fs::copy_options::overwrite_existing);
  // The link itself is in the package's folder but its target is not. The expected error is the
  // one for outside files, so the check has to follow links before it compares folders.
  fs::create_symlink(elsewhere + "/x.so", Dir() + "/link.so");
  fs::copy_file(plugins + "/libKestroTestPlugin.so", Dir() + "/open.so");
  ::chmod((Dir() + "/open.so").c_str(), 0777);
  fs::copy_file(plugins + "/libKestroTestPluginNoAbi.so", Dir() + "/noabi.so");
  const std::string outside = "is not inside the package's folder";
  struct {
    std::string Plugin, Error;
  } cases[] = {{"../elsewhere/x.so", outside},
               {elsewhere + "/x.so", outside},
               {"link.so", outside},
               {"open.so", "every user may write it"},
               {"noabi.so", "it does not export QXPackageAbiVersion"}};
  int n = 0;
  for (const auto& c : cases) {
    char id[64];
    // The counter fills the last two digits, so the first case ends in 000000000101. The IDs
    // differ from each other and from cIdA and cIdB, so no package is turned down as a duplicate
    // instead.
    std::snprintf(id, sizeof id, "{A1000000-0000-4000-8000-0000000001%02d}", ++n);
    // The files are loaded in name order and the reports are matched to the cases by position
    // below. That holds for p1 to p5; a tenth case would break it, since p10 sorts before p2.
    Write("p" + std::to_string(n) + ".pkg", PackageXml("P" + std::to_string(n), {{id, "A" + std::to_string(n)}}, c.Plugin));
  }
  // The plug-in's constructor creates this file as soon as the plug-in is loaded, before any
  // export is called. Its absence shows that even the missing export of noabi.so was found without
  // loading the file.
  const std::string marker = Folders().Root() + "/plugin-code-ran";
  ::setenv("KESTRO_TEST_PLUGIN_MARKER", marker.c_str(), 1);
  FServices->LoadPackages(Dir(), false, false, "");
  ::unsetenv("KESTRO_TEST_PLUGIN_MARKER");
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(Reports.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Reports[i].Text.rfind("Package associated BPL could not be loaded: ", 0), 0u) << Reports[i].Text;
    EXPECT_NE(Reports[i].Text.find(cases[i].Error), std::string::npos) << cases[i].Plugin << ": " << Reports[i].Text;
  }
  fs::remove_all(elsewhere);
}

TEST_F(ServicesTest, ReloadAndUnloadFollowTheFile) {
  std::string a = Write("a.pkg", PackageXml("Alpha", {{cIdA, "AlphaAction"}}));
  FServices->LoadPackages(Dir(), false, false, "");
  EXPECT_TRUE(TypeIdRegistered(cIdA));
  try {
    FServices->ReloadPackage(Dir() + "/unknown.pkg");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), ("Package file not loaded : " + Dir() + "/unknown.pkg").c_str());
  }
  EXPECT_TRUE(FServices->ReloadPackage(a));  // unchanged

  // Uses WriteText because Write has already noted this path for TearDown.
  WriteText(a, PackageXml("Alpha", {{cIdB, "Renamed"}}));
  // Moves the file's time an hour ahead, so the rewritten file differs in time from the loaded one
  // even when both writes fall within one tick of the file system's clock.
  std::filesystem::last_write_time(a, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(FServices->ReloadPackage(a));
  EXPECT_FALSE(FServices->GetActionDef(cIdA));
  EXPECT_FALSE(TypeIdRegistered(cIdA));
  EXPECT_EQ(FServices->GetActionDef(cIdB)->GetActionName(), "Renamed");

  std::filesystem::remove(a);
  try {
    // A failing package does not end the run at once: failures are gathered into one exception,
    // with a line of file and error for each, ended by a carriage return and line feed.
    FServices->ReloadAllPackages();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), ("The following packages failed to reload:\r\n" + a + ": Package file not found : " + a +
                            "\r\n")
                               .c_str());
  }
  // A package whose file has vanished is dropped by the failed reload, so its action is gone and
  // there is nothing left to unload.
  EXPECT_FALSE(FServices->GetActionDef(cIdB));
  EXPECT_FALSE(FServices->UnloadPackage(a));
}

TEST_F(ServicesTest, LookUpsDuringReloadsSeeAConsistentIndex) {
  std::string a = Write("a.pkg", PackageXml("Alpha", {{cIdA, "AlphaAction"}}));
  FServices->LoadPackages(Dir(), false, false, "");
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  // The reader runs until told to stop and has found the action at least
  // once: the package is loaded when the reloads end, so it will.
  std::thread reader([&] {
    while (!stop.load() || seen.load() == 0) {
      // The reference keeps the definition alive while the main thread unloads its package. A null
      // result is expected between an unload and the next load, so it is not counted as an error.
      if (TRef<IQXUserActionDef> def = FServices->GetActionDef(cIdA)) {
        EXPECT_EQ(def->GetActionName(), "AlphaAction");
        ++seen;
      }
      // The result is not used; the call only adds another reader of the index during the reloads.
      FServices->GetActionCount();
    }
  });
  // Each round ends with a load, so the action is present once the loop is over. The reader
  // depends on this: it does not stop until it has found the action at least once.
  for (int i = 0; i < 50; ++i) {
    FServices->UnloadPackage(a);
    FServices->LoadPackages(Dir(), false, false, a);
  }
  stop = true;
  reader.join();
  EXPECT_GT(seen.load(), 0);
  EXPECT_TRUE(FServices->GetActionDef(cIdA));
}

TEST_F(ServicesTest, AFolderOthersMayWriteIsReported) {
  ::chmod(Dir().c_str(), 0777);
  // The check is called directly, without loading a package, so the single report can come only
  // from the folder's mode.
  EXPECT_FALSE(FServices->CheckFolderSafety(Dir()));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Text.rfind("WARNING : The action-definition folder " + Dir(), 0), 0u) << Reports[0].Text;
  ::chmod(Dir().c_str(), 0755);
  // The same folder passes once group and others have lost the right to write, so the mode alone
  // decided the first answer.
  EXPECT_TRUE(FServices->CheckFolderSafety(Dir()));
}
