// The package list over the options files, and the plug-in loader with the
// test plug-ins (a good one and one per fault).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.PackageList.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/CustomActions/Loader/LoaderTestSupport.h"
#include "Core/CustomActions/Loader/TestPluginInterface.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Builds a test plug-in's path from the name of its fault: "NoAbi" gives
// libKestroTestPluginNoAbi.so, and no argument gives the good plug-in, libKestroTestPlugin.so.
std::string Plugin(const std::string& fault = std::string()) {
  return std::string(TEST_PLUGIN_DIR) + "/libKestroTestPlugin" + fault + ".so";
}

// Searches the registered action types of all categories by exact name and stops at the first
// match. The package is written only on a match and only if the caller passed a pointer, so on
// false it keeps its old value.
bool TypeRegistered(const std::string& name, std::string* package = nullptr) {
  std::vector<TRef<IBuildActionCategory>> categories;
  ActionService().As<ICoreActionServiceEx>()->GetCategories(categories);
  for (const auto& c : categories)
    for (const auto& t : c->GetActions())
      if (t->GetName() == name) {
        if (package) *package = t->GetPackage();
        return true;
      }
  return false;
}

// Both fixtures add nothing to the shared one; they only group the tests under two names.
class PackageListTest : public TLoaderFixture {};
class LoaderTest : public TLoaderFixture {};

}  // namespace

// --- the package list -----------------------------------------------------------

TEST_F(PackageListTest, SavesPathsUnderTheApplicationFolderRelativeAndOnlyAsALeadingPrefix) {
  std::string app = Folders().ApplicationFolder();
  auto list = GetPackagesList();
  list->Add(app + "/actiondefs/a.pkg", "A", true);
  // The application folder inside another path is kept whole.
  std::string elsewhere = "/srv/copy" + app + "/b.so";
  list->Add(elsewhere, "B", false);
  list->Save();
  std::string machine = ReadText(Folders().MachineFile());
  EXPECT_NE(machine.find("actiondefs/a.pkg=A"), std::string::npos) << machine;
  EXPECT_NE(machine.find(elsewhere + "=B"), std::string::npos) << machine;

  // A second list, filled from the options files alone, so what it holds has been through Save and
  // Load. The relative entry comes back with the application folder in front again.
  auto loaded = GetPackagesList();
  loaded->Load();
  ASSERT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(loaded->GetPackageFile(0), app + "/actiondefs/a.pkg");
  EXPECT_EQ(loaded->GetPackageFile(1), elsewhere);
  EXPECT_TRUE(loaded->IsEnabled(0));
  EXPECT_FALSE(loaded->IsEnabled(1));
  // Asked by file name alone, the answer is that of the disabled entry stored under the longer
  // path.
  EXPECT_FALSE(loaded->IsPackageEnabled("b.so"));
}

TEST_F(PackageListTest, RemovedPackagesStayRemovedAndAddingOneAgainClearsTheRecord) {
  auto list = GetPackagesList();
  list->Add("/nowhere/tools.pkgx", "Tools", true);
  list->Add("/nowhere/native.so", "Native", true);
  list->Delete(list->KnownPackageIndex("/nowhere/native.so"));  // not an action-definition package
  // The index is looked up anew for each Delete, since removing an entry can shift the ones after
  // it.
  list->Delete(list->KnownPackageIndex("/nowhere/tools.pkgx"));
  // The record goes by file name, so the same name in another folder counts as removed too. The
  // .so deleted just before leaves no such record.
  EXPECT_TRUE(list->IsRemovedActionDefPackage("/other/tools.pkgx"));
  EXPECT_FALSE(list->IsRemovedActionDefPackage("native.so"));
  list->Save();

  // The file does not exist: the record survives a load all the same.
  auto loaded = GetPackagesList();
  loaded->Load();
  EXPECT_TRUE(loaded->IsRemovedActionDefPackage("tools.pkgx"));
  loaded->Add("/elsewhere/tools.pkgx", "Again", true);
  EXPECT_FALSE(loaded->IsRemovedActionDefPackage("tools.pkgx"));
}

TEST_F(PackageListTest, LooksPackagesUpByPathByFileNameAndByTheirPkgxTwin) {
  auto list = GetPackagesList();
  list->Add("/one/first.pkgx", "", true);
  list->Add("/two/second.pkg", "", true);
  list->Add("/three/second.pkg", "", true);
  // Paths are compared without regard to case, even though the file system may tell them apart.
  EXPECT_EQ(list->KnownPackageIndex("/ONE/FIRST.PKGX"), 0);
  EXPECT_EQ(list->KnownPackageIndex("/one/first.pkg"), 0);  // the .pkgx twin
  // The first entry of the file name wins, whatever its folder.
  EXPECT_EQ(list->KnownPackageIndex("second.pkg"), 1);
  // A full path that matches beats the file name: second.pkg alone finds entry 1, but with its
  // folder it finds entry 2.
  EXPECT_EQ(list->KnownPackageIndex("/three/second.pkg"), 2);
  EXPECT_EQ(list->KnownPackageIndex("/one/missing.pkg"), -1);
  // Disabling needs a known package.
  list->DisablePackage("/unknown/x.pkg");
  EXPECT_FALSE(list->IsKnownPackage("/unknown/x.pkg"));
  // Disabling keeps the entry and its index; only its enabled state changes, and EnablePackage
  // turns it back.
  list->DisablePackage("/one/first.pkgx");
  EXPECT_FALSE(list->IsEnabled(0));
  list->EnablePackage("/one/first.pkgx");
  EXPECT_TRUE(list->IsEnabled(0));
  list->EnablePackage("/four/new.pkg");  // unknown: added with its path as description
  // Three entries were there, 0 to 2, so the new one is entry 3. Enabling adds an unknown package,
  // whereas disabling one above did not.
  EXPECT_EQ(list->GetDescription(3), "/four/new.pkg");
}

// An empty item counts only when a semicolon follows it: "a.so;;b.so;" gives three items, the
// middle one empty, and nothing after the last semicolon. An empty text gives no items at all.
TEST(PackageListSplit, SplitsOnSemicolonsKeepingEmptyItemsButNotAnEmptyTail) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Items;
  } cases[] = {
      {"a.so;b.so", {"a.so", "b.so"}},
      {"a.so;;b.so;", {"a.so", "", "b.so"}},
      {";a.so", {"", "a.so"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TPackageList list;
    list.LoadFromCommaDelimitedList(c.Text);
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    EXPECT_EQ(items, c.Items) << c.Text;
  }
  TPackageList list;
  list.LoadFromCommaDelimitedList("/x/A.so=first;/y/b.so");
  // The lookup ignores case and whatever follows the equals sign, so "/x/a.so=other" finds the
  // entry that was given as "/x/A.so=first".
  EXPECT_EQ(list.PackageIndex("/x/a.so=other"), 0);
  // With true as second argument, being listed is not enough: the entry counts only once it has a
  // module handle, which the next line sets for entry 0.
  EXPECT_FALSE(list.PackageInList("/x/a.so", true));
  list.SetHModules(0, 7);
  EXPECT_TRUE(list.PackageInList("/x/a.so", true));
}

// --- the loader -----------------------------------------------------------------

TEST_F(LoaderTest, LoadsAPluginThatRegistersANativeActionAFactoryAndASystemVariable) {
  TCorePackageLoaderService loader;
  std::vector<std::string> progress;
  std::vector<std::string> errors;
  loader.SetErrorCallback([&](TPackageErrorReason, const std::string& name, const std::string& text) {
    errors.push_back(name + ": " + text);
    return true;
  });
  ASSERT_TRUE(loader.LoadPackages(false, true, Plugin(), [&](const std::string& t) { progress.push_back(t); }));
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Progress is one line for the plug-in and then an empty text once loading is over. A package
  // given directly is shown by its path.
  EXPECT_EQ(progress, (std::vector<std::string>{"Loading  : " + Plugin(), ""}));
  EXPECT_TRUE(loader.IsPackageLoaded(Plugin()));

  std::string package;
  ASSERT_TRUE(TypeRegistered("Test Plug-in Action", &package));
  EXPECT_EQ(package, Plugin());  // attributed to the plug-in's path
  // The name is set only while a plug-in registers. If it stayed, later registrations would be put
  // down to this plug-in.
  EXPECT_EQ(ActionServiceInternal()->GetCurrentPackageName(), "");

  // The factory is registered as "KestroTest.Greeter", so this spelling also checks that class
  // names are found without regard to case.
  TRef<Testing::IGreeter> greeter = TNativeObjectFactories::Create("kestrotest.GREETER").As<Testing::IGreeter>();
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->Greet("Kestro"), "Hello, Kestro");
  auto system = TCoreGlobalVariableNamespaceManager::Service()->GetSystemVariableNamespace();
  EXPECT_EQ(system->GetVariableValue("TestPluginLoaded").ToString(), "runner");

  // Asked again, the loader answers "already loaded" and loads nothing.
  EXPECT_EQ(loader.LoadPackage(Plugin(), MakeObject<TPackageLoadContext>(false)), 1u);

  // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process.
  // The handle also counts as a reference and is not closed here, which keeps the library mapped,
  // so the function can still be called after UnloadAll.
  auto finalizeCount = reinterpret_cast<int (*)()>(dlsym(dlopen(Plugin().c_str(), RTLD_NOW | RTLD_NOLOAD),
                                                         "TestPluginFinalizeCount"));
  ASSERT_NE(finalizeCount, nullptr);
  // Only the difference is checked, because the counter lives in the library and may already have
  // counted for another test in this process.
  int before = finalizeCount();
  loader.UnloadAll();
  // Unloading took the plug-in's registrations away before shutting it down.
  EXPECT_EQ(finalizeCount(), before + 1);
  EXPECT_FALSE(TypeRegistered("Test Plug-in Action"));
  EXPECT_FALSE(TNativeObjectFactories::IsRegistered("KestroTest.Greeter"));
  EXPECT_FALSE(loader.IsPackageLoaded(Plugin()));
  try {
    // Create reports an unknown class by throwing, not by an empty reference, and the message
    // repeats the name as the caller wrote it.
    TNativeObjectFactories::Create("KestroTest.Greeter");
    ADD_FAILURE() << "no error";
  } catch (const EClassNotRegistered& e) {
    EXPECT_STREQ(e.what(), "Class not registered: KestroTest.Greeter");
  }
}

// A plug-in's system variable holds the plug-in's text: data from outside
// the project wherever a project reads it, and a reset takes it as it
// stands. Read as the project's text, "x%DeployPw%y" would hand the
// project's password to the program that gets the path.
TEST_F(LoaderTest, APluginsSystemVariableIsItsTextAsWritten) {
  const std::string text = "/srv/tools/x%DeployPw%y";
  MakeObject<TPackageLoadContext>(false)->AddSystemVariable("KestroTestTool", text, "a tool");
  auto system = TCoreGlobalVariableNamespaceManager::Service()->GetSystemVariableNamespace();
  // The namespace is a shared service, so the variable is removed when the test leaves its scope,
  // also when an ASSERT returns early.
  TScopeExit remove([&] { system->RemoveVariable("KestroTestTool"); });
  TRef<IVariable> tool = system->GetVariable("KestroTestTool");
  ASSERT_TRUE(tool);
  auto internals = tool.As<IVariableInternals>();
  ASSERT_TRUE(internals);
  // Passed to Reset as the function that evaluates expressions. It fails the test if it is called
  // at all, and otherwise hands the text back unchanged.
  auto neverRead = [](bool, const TRef<IVariableNameSpace>&, const TRef<IVariableAntiRecursion>&,
                      const std::string& read, bool) {
    ADD_FAILURE() << "read as an expression: " << read;
    return read;
  };
  // The Reset at the end of the first round is what the second round checks. The one after the
  // second round can still fail the test through neverRead.
  for (const char* when : {"as added", "after a reset"}) {
    EXPECT_EQ(tool->GetAsString(), text) << when;
    EXPECT_TRUE(internals->GetIsData()) << when;
    EXPECT_TRUE(internals->GetIsWrittenText()) << when;
    tool->Reset(neverRead, nullptr, true);
  }
}

// Puts one plug-in per fault into a single load with two that must give no error. The good plug-in
// is last in the list, so its registered action shows that the failures before it did not stop the
// load.
TEST_F(LoaderTest, EveryFaultyPluginIsReportedByItsFileAndTheOthersStillLoad) {
  struct TCase {
    std::string File;
    std::string Fragment;  // of the error text; "" for no error
  } cases[] = {
      {Plugin("ThrowingInitialize"), "the test plug-in refuses to start"},
      {Plugin("ThrowingRegister"), "the test plug-in cannot register"},
      {Plugin("NoInitialize"), "does not export Initialize"},
      {Plugin("OtherAbi"), "built for engine interface version 2, this engine has version 1"},
      {Plugin("NoAbi"), "does not export QXPackageAbiVersion"},
      {Plugin("NoRegister"), ""},
      {std::string(TEST_PLUGIN_DIR) + "/libMissingPlugin.so", "Can't load package"},
      {"libKestroTestPluginRelative.so", "only from an absolute path"},
      {Folders().ForeignFile(), "it is not an ELF file"},
      {Plugin(), ""},
  };
  std::string exclusive;
  for (const auto& c : cases) exclusive += c.File + ";";
  TCorePackageLoaderService loader;
  // Keyed by the name given to the callback, which must be the path exactly as it stood in the
  // list, for the lookups below to find it.
  std::map<std::string, std::string> errors;
  loader.SetErrorCallback([&](TPackageErrorReason reason, const std::string& name, const std::string& text) {
    EXPECT_EQ(reason, TPackageErrorReason::erLoadingError);
    errors[name] = text;
    return true;
  });
  // The result is true although eight of the ten entries fail; single failures reach the caller
  // only through the callback.
  EXPECT_TRUE(loader.LoadPackages(false, false, exclusive, nullptr));
  for (const auto& c : cases) {
    if (c.Fragment.empty()) {
      // The bracket lookup would add a missing key and upset the count below, but the message is
      // built only when the check fails.
      EXPECT_FALSE(errors.contains(c.File)) << c.File << ": " << errors[c.File];
    } else {
      ASSERT_TRUE(errors.contains(c.File)) << c.File;
      EXPECT_NE(errors[c.File].find(c.Fragment), std::string::npos) << errors[c.File];
      EXPECT_NE(errors[c.File].find(c.File), std::string::npos) << "the message names the file: " << errors[c.File];
    }
  }
  // Ten entries less the two without an error text. The count also catches a report under a name
  // that is not in the table.
  EXPECT_EQ(errors.size(), 8u);
  EXPECT_TRUE(TypeRegistered("Test Plug-in Action"));
  // A plug-in without QXRegister stays loaded, without a handle.
  EXPECT_FALSE(loader.IsPackageLoaded(Plugin("NoRegister")));
  // With RTLD_NOLOAD a handle comes back only for a library already in the process, so this shows
  // it was loaded although the loader does not list it as such.
  EXPECT_NE(dlopen(Plugin("NoRegister").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  loader.UnloadAll();
}

TEST_F(LoaderTest, ASecondPluginOfTheSameFileNameIsReportedAsAlreadyLoaded) {
  // Same file name in another folder, with the same content: the path alone differs, so the name
  // is what makes the loader refuse it.
  std::string copy = Folders().Root() + "/libKestroTestPlugin.so";
  std::filesystem::copy_file(Plugin(), copy);
  TCorePackageLoaderService loader;
  std::vector<std::string> already;
  loader.SetErrorCallback([&](TPackageErrorReason reason, const std::string& name, const std::string& text) {
    EXPECT_EQ(reason, TPackageErrorReason::erAlreadyLoaded) << text;
    already.push_back(name);
    return true;
  });
  // The entries cover a plug-in with a description, its double without one and a file that is no
  // plug-in. The last gives no report at all, not even an error.
  loader.LoadPackages(false, false, Plugin() + "=Test plug-in;" + copy + ";/x/readme.txt", nullptr);
  // The reported name is the path followed by a description in brackets, here the text used when
  // the list gives none.
  EXPECT_EQ(already, (std::vector<std::string>{copy + " ( - No Description - )"}));
  ASSERT_EQ(loader.GetKnownPackageDescriptions().Count(), 2);
  EXPECT_EQ(loader.GetKnownPackageDescriptions()[0], "Test plug-in");
  loader.UnloadAll();
}

TEST_F(LoaderTest, LoadsTheEnabledPluginsOfThePackageList) {
  auto list = GetPackagesList();
  list->Add(Plugin(), "The test plug-in", true);
  // This plug-in reports an error whenever it is loaded, so an error count of zero below shows
  // that the disabled entry was skipped.
  list->Add(Plugin("ThrowingInitialize"), "Disabled", false);
  // The loader is handed no list object, so the entries reach it only through what is saved here.
  list->Save();
  TCorePackageLoaderService loader;
  std::vector<std::string> progress;
  int errors = 0;
  // The comma operator counts the error and then returns true.
  loader.SetErrorCallback([&](TPackageErrorReason, const std::string&, const std::string&) { return ++errors, true; });
  loader.LoadPackages(true, false, "", [&](const std::string& t) { progress.push_back(t); });
  EXPECT_EQ(errors, 0);
  // A package from the saved list is shown by its description and three dots, not by its path as
  // in a direct load.
  EXPECT_EQ(progress, (std::vector<std::string>{"Loading  : The test plug-in...", ""}));
  EXPECT_TRUE(loader.IsPackageLoaded(Plugin()));
  loader.UnloadAll();
}
