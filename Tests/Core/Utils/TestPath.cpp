/*
 * Tests the path helpers in two groups. The first works on text alone: joining, reducing,
 * splitting and classifying paths in Windows form, UNC form and native form, mostly through tables
 * of inputs and expected results. The second asks for real folders and files, with environment
 * variables pointed into a temporary folder, and checks which place is chosen, when an error is
 * raised and that no folder is made on the way. Environment and current folder are shared by the
 * whole process, so these tests cannot run in parallel threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Platform/System/Kestro.Platform.PrivateFolders.h"

using namespace Kestro::Core;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;

namespace {

// One table row: Path is applied to Base, and Expected is the whole result. The Windows and native
// tables share it.
struct TCompressCase {
  const char* Base;
  const char* Path;
  const char* Expected;
};

TEST(TPathUtils, CompressRelativePathWindowsForm) {
  // With base C:\a\b, "..\c" removes b and gives C:\a\c. "..\..\c" climbs too far, so the joined
  // text comes back with its ".." parts unreduced instead of an error.
  const TCompressCase cases[] = {
      {"C:\\a\\b", "..\\c", "C:\\a\\c"},
      {"C:\\a\\b", "..\\..\\..\\x", "C:\\a\\b\\..\\..\\..\\x"},  // would leave the base's depth
      {"C:\\a\\b", "..\\..\\c", "C:\\a\\b\\..\\..\\c"},
      {"C:\\a\\b", ".\\x\\.\\y\\", "C:\\a\\b\\x\\y\\"},
      {"", "C:\\a\\..\\b", "C:\\b"},
      {"", "C:\\..", "C:\\"},  // the first part is never popped
      {"C:\\a", "D:\\x", "D:\\x"},
      {"C:\\a", "C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"\\\\srv\\share", "x", "\\\\srv\\share\\x"},
      {"\\\\srv\\share", "\\x\\..\\y", "\\\\srv\\share\\y"},
      {"\\\\srv\\share", "..\\x", "\\\\srv\\share\\..\\x"},  // never leaves the share
      {"C:\\a", "C:\\a\\..\\..\\b", "C:\\a\\..\\..\\b"},  // a rooted path never leaves the base
      // Leaving a UNC base gives the combination with its "\\" kept.
      {"\\\\srv\\share", "..\\..\\..\\x", "\\\\srv\\share\\..\\..\\..\\x"},
      {"", "\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
      // A forward slash is an ordinary character in a Windows-form path.
      {"", "C:\\a/b\\..\\c", "C:\\c"},
      {"", "C:\\é\\😀\\..\\x", "C:\\é\\x"},
      {"", "", ""},
      {"C:\\a", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::CompressRelativePath(c.Base, c.Path), c.Expected) << c.Base << " | " << c.Path;
  // Without a base the path is reduced on its own: "." is dropped and "b\.." cancels out.
  EXPECT_EQ(TPathUtils::CompressRelativePath("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
}

TEST(TPathUtils, CompressRelativePathNativeForm) {
  // The same rules with "/": a trailing slash survives, ".." directly at the root is dropped, and
  // a rooted path outside the base replaces it.
  const TCompressCase cases[] = {
      {"/home/u/proj", "../lib/x", "/home/u/lib/x"},
      {"", "/a/b/../c/./d/", "/a/c/d/"},
      {"", "/..", "/"},
      {"/a/b", "../../../x", "/a/b/../../../x"},
      {"/a", "/b/x", "/b/x"},
      {"/a", "/a/b/../c", "/a/c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::CompressRelativePath(c.Base, c.Path), c.Expected) << c.Base << " | " << c.Path;
}

TEST(TPathUtils, ParentDirRootedAndRelativeTests) {
  EXPECT_EQ(TPathUtils::GetParentDir("C:\\a\\b\\"), "C:\\a\\");
  // A trailing separator makes no difference to the parent, and the result ends in one. A name
  // without a separator comes back unchanged.
  EXPECT_EQ(TPathUtils::GetParentDir("C:\\a\\b"), "C:\\a\\");
  EXPECT_EQ(TPathUtils::GetParentDir("/a/b/"), "/a/");
  EXPECT_EQ(TPathUtils::GetParentDir("abc"), "abc");
  EXPECT_EQ(TPathUtils::GetParentDir(""), "");

  EXPECT_TRUE(TPathUtils::IsPathRooted("C:\\x"));
  // A double backslash counts as rooted even in the middle of the text.
  EXPECT_TRUE(TPathUtils::IsPathRooted("a\\\\b"));
  EXPECT_TRUE(TPathUtils::IsPathRooted("[:\\x"));  // the class A-z admits '['
  EXPECT_TRUE(TPathUtils::IsPathRooted("/x"));
  EXPECT_FALSE(TPathUtils::IsPathRooted("C:x"));
  // "\x" is not rooted here and not relative below either, so the two functions are not opposites;
  // callers cannot replace one by the negation of the other.
  EXPECT_FALSE(TPathUtils::IsPathRooted("\\x"));
  EXPECT_FALSE(TPathUtils::IsPathRooted("x/y"));

  EXPECT_TRUE(TPathUtils::IsRelativePath(".\\x"));
  EXPECT_TRUE(TPathUtils::IsRelativePath("x\\y"));
  EXPECT_TRUE(TPathUtils::IsRelativePath("../y"));
  EXPECT_FALSE(TPathUtils::IsRelativePath("C:\\x"));
  EXPECT_FALSE(TPathUtils::IsRelativePath("\\x"));
  EXPECT_FALSE(TPathUtils::IsRelativePath("\\\\srv\\x"));
  EXPECT_FALSE(TPathUtils::IsRelativePath("/x"));
}

TEST(TPathUtils, ExtractRelativePathFoldsOnlyAToZ) {
  EXPECT_EQ(TPathUtils::ExtractRelativePath("C:\\Dir\\file.txt", "c:\\dir\\"), "file.txt");
  EXPECT_EQ(TPathUtils::ExtractRelativePath("C:\\Dir\\file.txt", "C:\\Other\\"), "C:\\Dir\\file.txt");
  // The base is removed as a plain prefix, so leaving off its last separator leaves that separator
  // at the start of the result.
  EXPECT_EQ(TPathUtils::ExtractRelativePath("C:\\Dir\\file.txt", "C:\\Dir"), "\\file.txt");
  // É and é count as different here, so the base does not match and the full path is returned.
  EXPECT_EQ(TPathUtils::ExtractRelativePath("C:\\É\\f", "c:\\é\\"), "C:\\É\\f");
  EXPECT_EQ(TPathUtils::ExtractRelativePath("/home/u/😀/f", "/home/u/😀/"), "f");
}

TEST(TPathUtils, ExpandRelativePathNeverTouchesTheCurrentFolder) {
  // Read before any call, so the last line can show that expanding paths left the process's
  // current folder as it was.
  const std::string cwd = TPathUtils::GetCurrentDir();
  struct TCase {
    const char* File;
    const char* Base;
    const char* Expected;
  };
  // Unlike CompressRelativePath, surplus ".." parts stop at the root: "../../../../x" on /a/b
  // gives /x, and on a UNC base they stop at the share. "C:sub" continues from the base on the
  // same drive.
  const TCase cases[] = {
      {"..\\lib\\a.txt", "/home/u/proj", "/home/u/lib/a.txt"},  // Windows-form relative on a native folder
      {"sub/x", "/a/b", "/a/b/sub/x"},
      {"/abs/./y/../z", "/a", "/abs/z"},
      {"../../../../x", "/a/b", "/x"},
      {"x/", "/a", "/a/x/"},
      {"😀\\é.txt", "/tmp/ü", "/tmp/ü/😀/é.txt"},
      {"a", "/no/such/folder", "/no/such/folder/a"},  // the folder need not exist
      {"..\\x", "C:\\a\\b", "C:\\a\\x"},
      {"\\x", "C:\\a", "C:\\x"},
      {"D:\\q\\..\\r", "C:\\a", "D:\\r"},
      {"C:sub", "C:\\a", "C:\\a\\sub"},
      {"x", "\\\\srv\\share\\d", "\\\\srv\\share\\d\\x"},
      {"..\\..\\..\\x", "\\\\srv\\share\\d", "\\\\srv\\share\\x"},
      {"", "/a", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::ExpandRelativePath(c.File, c.Base, false), c.Expected) << c.File << " | " << c.Base;
  EXPECT_EQ(TPathUtils::ExpandRelativePath("a", "", false), cwd + "/a");
  // With true as the last argument, the relative base "rel" is itself placed on the current folder
  // first.
  EXPECT_EQ(TPathUtils::ExpandRelativePath("a", "rel", true), cwd + "/rel/a");
  EXPECT_EQ(TPathUtils::ExpandFileName("./b/../c"), cwd + "/c");
  EXPECT_EQ(TPathUtils::GetCurrentDir(), cwd);
}

// A folder below the home folder (or below the folder an XDG variable
// names) is had only when that folder exists: it and its parents are never
// made, and no other place is taken instead; the error names what is
// missing.
TEST(TPathUtils, HomeBasedFoldersNeedAnExistingBase) {
  TTempFolder tmp;
  std::filesystem::create_directories(tmp.File("home"));
  std::filesystem::create_directories(tmp.File("cfg"));
  KestroTest::WriteBytes(tmp.File("file"), "x");
  const std::string missing = tmp.File("missing/x");
  struct TCase {
    std::optional<std::string> Config;  // XDG_CONFIG_HOME
    std::string Home;
    std::string Expected;  // the folder, or a part of the error
    // Chooses how Expected is read: as the returned folder, or as the text that follows the fixed
    // start of the error message.
    bool Fails;
  } cases[] = {
      {std::nullopt, tmp.File("home"), tmp.File("home/.config"), false},
      {std::nullopt, missing, "The home folder ($HOME) cannot be used: No such file or directory (" + missing + ")",
       true},
      {std::nullopt, tmp.File("file"), "The home folder ($HOME) cannot be used: " + tmp.File("file") + " is not a folder",
       true},
      {tmp.File("cfg"), missing, tmp.File("cfg"), false},
      {tmp.File("cfg/"), missing, tmp.File("cfg"), false},
      {tmp.File("missing/cfg"), tmp.File("home"),
       "$XDG_CONFIG_HOME cannot be used: No such file or directory (" + tmp.File("missing/cfg") + ")", true},
      {tmp.File("file"), tmp.File("home"), "$XDG_CONFIG_HOME cannot be used: " + tmp.File("file") + " is not a folder",
       true},
  };
  // The rows also fix the precedence: a usable XDG_CONFIG_HOME hides a missing home, while an
  // unusable one is an error even if the home folder is fine.
  for (const TCase& c : cases) {
    TScopedEnv config("XDG_CONFIG_HOME", c.Config);
    TScopedEnv home("HOME", c.Home);
    const std::string label = c.Config.value_or("(unset)") + " | " + c.Home;
    if (!c.Fails) {
      EXPECT_EQ(TPathUtils::GetUserAppDataFolder(), c.Expected) << label;
      // Successful rows skip the registry write below, which could make home/.config; the last
      // check needs that folder to be absent.
      continue;
    }
    try {
      TPathUtils::GetUserAppDataFolder();
      // Records the failure without leaving the loop, so the remaining rows are still tested.
      ADD_FAILURE() << "no error: " << label;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to get Application Data folder path for user : " + c.Expected) << label;
    }
    // What cannot be had is not made by those who use it either.
    EXPECT_FALSE(RegSetString(HKEY_CURRENT_USER, "Software\\Maker\\Name", "x")) << label;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.File("missing")));
  EXPECT_FALSE(std::filesystem::exists(tmp.File("home/.config")));
}

TEST(TPathUtils, FoldersFollowTheirEnvironmentVariables) {
  TTempFolder tmp;
  std::filesystem::create_directories(tmp.File("cfg"));
  std::filesystem::create_directories(tmp.File("docs"));
  {
    TScopedEnv config("XDG_CONFIG_HOME", tmp.File("cfg"));
    // This folder comes back without a trailing separator, whereas the documents and common
    // folders below end in "/". Code that appends a file name has to allow for both.
    EXPECT_EQ(TPathUtils::GetUserAppDataFolder(), tmp.File("cfg"));
  }
  {
    // A relative value is passed over as if the variable were unset, so the result falls back to
    // .config in the home folder.
    TScopedEnv config("XDG_CONFIG_HOME", std::string("relative/ignored"));
    TScopedEnv home("HOME", tmp.Path());
    EXPECT_EQ(TPathUtils::GetUserAppDataFolder(), tmp.File(".config"));
  }
  {
    TScopedEnv docs("XDG_DOCUMENTS_DIR", tmp.File("docs"));
    EXPECT_EQ(TPathUtils::GetMyDocumentsFolder(), tmp.File("docs") + "/");
  }
  {
    // "machine" is never created, yet it is returned: the common folder's existence is not
    // checked.
    TScopedEnv common("KESTRO_COMMON_APPDATA", tmp.File("machine"));
    EXPECT_EQ(TPathUtils::GetCommonAppDataFolder(), tmp.File("machine") + "/");
  }
  {
    TScopedEnv common("KESTRO_COMMON_APPDATA", std::nullopt);
    EXPECT_EQ(TPathUtils::GetCommonAppDataFolder(), "/etc/xdg/");
  }
  std::string app = TPathUtils::GetAppPath();
  // Stops the test on an empty string, since calling back() on one is undefined.
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), '/');
  EXPECT_TRUE(TPathUtils::DirectoryExists(app));
}

// $TMPDIR is taken only when it names an existing folder; anything else is
// passed over for /tmp, and nothing is ever made. The private folders'
// candidates agree.
TEST(TPathUtils, TemporaryPathIsAnExistingTmpdirElseTmp) {
  TTempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.File("temp").c_str(), 0700), 0);
  KestroTest::WriteBytes(tmp.File("plainfile"), "x");
  const struct {
    const char* Name;
    std::optional<std::string> Value;
    std::string Expected;
  } cases[] = {
      {"an existing folder", tmp.File("temp/"), tmp.File("temp")},
      {"missing", tmp.File("missing/a/b"), "/tmp"},
      {"a file", tmp.File("plainfile"), "/tmp"},
      {"below a file", tmp.File("plainfile/sub"), "/tmp"},
      {"relative", std::string("temp"), "/tmp"},
      {"empty", std::string(), "/tmp"},
      {"unset", std::nullopt, "/tmp"},
  };
  // An unusable TMPDIR is no error here, unlike an unusable XDG_CONFIG_HOME: each such row expects
  // /tmp and no exception.
  for (const auto& c : cases) {
    TScopedEnv t("TMPDIR", c.Value);
    std::string got;
    EXPECT_NO_THROW(got = TPathUtils::GetTemporaryPath()) << c.Name;
    EXPECT_EQ(got, c.Expected) << c.Name;
    // The last candidate lies in the temporary folder, so its base must agree with
    // GetTemporaryPath once a trailing separator is removed.
    EXPECT_EQ(TPathUtils::ExcludeTrailingSeparator(Kestro::Platform::PrivateFolderCandidates("r", "p", "t").back().Base),
              c.Expected)
        << c.Name;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.File("missing")));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.File("plainfile")));
}

TEST(TPathUtils, SearchPathAndDirectoryTests) {
  TTempFolder tmp;
  KestroTest::WriteBytes(tmp.File("tool"), "#!/bin/sh\n");
  std::string found;
  // The list is separated by colons, and a folder that does not exist is skipped without ending
  // the search.
  EXPECT_TRUE(TPathUtils::SearchPath("/nonexistent:" + tmp.Path(), "tool", found));
  EXPECT_EQ(found, tmp.File("tool"));
  EXPECT_FALSE(TPathUtils::SearchPath(tmp.Path(), "missing", found));
  // The variable still held the tool's path from the first search, so a failed search has to clear
  // it.
  EXPECT_EQ(found, "");
  // An empty list still finds "sh", so it does not mean that nowhere is searched.
  EXPECT_TRUE(TPathUtils::SearchPath("", "sh", found));
  EXPECT_FALSE(found.empty());

  EXPECT_TRUE(TPathUtils::DirectoryExists(tmp.Path()));
  EXPECT_FALSE(TPathUtils::DirectoryExists(tmp.File("tool")));
  EXPECT_FALSE(TPathUtils::DirectoryExists(tmp.File("none")));
  // The path comes back as given, without being turned into an 8.3 short form.
  EXPECT_EQ(TPathUtils::GetShortPath("C:\\Program Files\\x"), "C:\\Program Files\\x");
}

TEST(TPathUtils, AppPathForApplicationComesFromTheRegistryStore) {
  TTempFolder tmp;
  TScopedEnv config("XDG_CONFIG_HOME", tmp.Path());
  // The configuration folder is new and empty, so there is no entry yet; the answer is an empty
  // string, not an error.
  EXPECT_EQ(TPathUtils::GetAppPathForApplication("tool.exe"), "");
  // The path ends in a backslash, so the value name after it is empty. That addresses the key's
  // default value, where Windows keeps a program's full path under App Paths.
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe\\", "/opt/tool/tool"));
  EXPECT_EQ(TPathUtils::GetAppPathForApplication("tool.exe"), "/opt/tool/tool");
}

}  // namespace
