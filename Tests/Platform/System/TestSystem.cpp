// System facts and the per-user private folders: the redirection switches
// that do nothing on Linux, private folders made and checked folder by folder,
// the order of the places tried and the XDG variables that move them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "Platform/FilesTestSupport.h"
#include "Platform/System/Kestro.Platform.PrivateFolders.h"
#include "Platform/System/Kestro.Platform.WoW64Redirect.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "TestSupport.h"

using namespace Kestro::Platform;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. A path that cannot be
// read gives 0, which no expected mode here equals.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

using Places = std::vector<std::pair<std::string, std::string>>;

// Flattens the candidates to plain pairs, so that one EXPECT_EQ compares the bases, the parts
// below them and their order.
Places PlacesOf(const std::vector<TPrivateFolderCandidate>& candidates) {
  Places places;
  for (const TPrivateFolderCandidate& c : candidates) places.emplace_back(c.Base, c.Below);
  return places;
}

TEST(TWow64Redirect, NothingToSwitchOnLinux) {
  using namespace Kestro::Core;
  TRef<IWow64Redirect> r = NewWow64Redirect();
  EXPECT_FALSE(r->Is64Bit());
  r->DisableRedirection();
  // Asked between the disable and the restore, the one point where a real switch would show.
  EXPECT_FALSE(r.As<TWow64Redirect>()->IsRedirected());
  r->RestoreRedirection();
}

TEST(PrivateFolders, MadeFolderByFolderAndNarrowedWhenOthersMayEnter) {
  TTempFolder tmp;
  // An empty result means success; otherwise the text is the reason. The doubled slash adds no
  // level: "a/b//c" ends at a/b/c.
  EXPECT_EQ(MakePrivateFolder(tmp.Path(), "a/b//c"), "");
  for (const char* below : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(tmp.Path() + below), 0700u) << below;
  // A folder of ours that others may enter is closed again; the base itself
  // is only checked to be a folder.
  ASSERT_EQ(::chmod(tmp.File("a/b").c_str(), 0755), 0);
  // The base is opened up as well, so that its unchanged 0755 below shows that only the folders
  // under it are narrowed.
  ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
  EXPECT_EQ(MakePrivateFolder(tmp.Path(), "a/b"), "");
  EXPECT_EQ(ModeOf(tmp.File("a/b")), 0700u);
  EXPECT_EQ(ModeOf(tmp.Path()), 0755u);
  // With nothing below it, the base itself is the folder asked for, and its 0755 is accepted.
  EXPECT_EQ(MakePrivateFolder(tmp.Path(), ""), "");
}

TEST(PrivateFolders, LinksFilesAndUnknownBasesAreRefused) {
  TTempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.File("elsewhere").c_str(), 0700), 0);
  // The target is a private folder of the same user, so the refusals below can only come from the
  // link itself.
  ASSERT_EQ(::symlink(tmp.File("elsewhere").c_str(), tmp.File("link").c_str()), 0);
  KestroTest::WriteBytes(tmp.File("file"), "x");
  EXPECT_EQ(MakePrivateFolder(tmp.Path(), "link"), tmp.File("link") + ": it is a symbolic link");
  // Nothing is made behind the link.
  EXPECT_EQ(MakePrivateFolder(tmp.Path(), "link/inner"), tmp.File("link") + ": it is a symbolic link");
  EXPECT_FALSE(std::filesystem::exists(tmp.File("elsewhere/inner")));
  EXPECT_EQ(MakePrivateFolder(tmp.Path(), "file"), tmp.File("file") + ": it is not a folder");
  EXPECT_EQ(MakePrivateFolder(tmp.File("file"), "x"), tmp.File("file") + " is not a folder");
  EXPECT_EQ(MakePrivateFolder("", "x"), "no such folder is known");
  // A relative base counts as unknown, just like an empty one, so the result never depends on the
  // current directory.
  EXPECT_EQ(MakePrivateFolder("relative", "x"), "no such folder is known");
  EXPECT_NE(MakePrivateFolder(tmp.File("missing"), "x"), "");
  // Giving a folder to another user takes root's rights, so this case runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(tmp.File("theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown(tmp.File("theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(MakePrivateFolder(tmp.Path(), "theirs"), tmp.File("theirs") + ": it belongs to another user");
  }
}

TEST(PrivateFolders, TheFirstUsablePlaceWinsAndNoneIsAnError) {
  TTempFolder tmp;
  ASSERT_EQ(::symlink("/", tmp.File("link").c_str()), 0);
  // The empty base is passed over, the link is refused, "ok" is made and returned, and "later" is
  // never tried.
  EXPECT_EQ(FirstPrivateFolder({{"", "skipped"}, {tmp.Path(), "link"}, {tmp.Path(), "ok"}, {tmp.Path(), "later"}},
                               "the test"),
            tmp.File("ok"));
  EXPECT_FALSE(std::filesystem::exists(tmp.File("later")));
  EXPECT_EQ(FirstPrivateFolder({{tmp.Path(), ""}}, "the test"), tmp.Path());
  // The path appears twice: once for the place tried, and once at the start of the reason
  // MakePrivateFolder returns for it.
  EXPECT_EQ(KestroTest::MessageOf([&] { FirstPrivateFolder({{tmp.Path(), "link"}}, "the test"); }),
            "EOSError: No private folder for the test can be used (" + tmp.File("link") + ": " + tmp.File("link") +
                ": it is a symbolic link)");
  // A place with an empty base adds no reason to the message, which leaves "none is known".
  EXPECT_EQ(KestroTest::MessageOf([&] { FirstPrivateFolder({{"", "x"}}, "the test"); }),
            "EOSError: No private folder for the test can be used (none is known)");
}

TEST(PrivateFolders, CandidatesFollowTheXdgVariables) {
  TTempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.File("home").c_str(), 0700), 0);
  TScopedEnv home("HOME", tmp.File("home"));
  {
    TScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/test");
    TScopedEnv cache("XDG_CACHE_HOME", "/var/cache/test");
    TScopedEnv temp("TMPDIR", "/var/tmp");
    // The three arguments name the folder below the runtime, cache and temporary place in turn;
    // only the cache one gets "kestro/" in front.
    EXPECT_EQ(PlacesOf(PrivateFolderCandidates("kestro-x", "x", "kestro-x-1")),
              (Places{{"/run/user/test", "kestro-x"}, {"/var/cache/test", "kestro/x"}, {"/var/tmp", "kestro-x-1"}}));
  }
  // Relative values are ignored, as unset ones are: the cache falls back to
  // the home folder (made private below it when ".cache" is missing) and the
  // temporary folder to /tmp.
  for (const char* value : {"relative", static_cast<const char*>(nullptr)}) {
    // A std::string must not be built from a null pointer, so null becomes nullopt, which stands
    // for an unset variable.
    std::optional<std::string> v = value ? std::optional<std::string>(value) : std::nullopt;
    TScopedEnv runtime("XDG_RUNTIME_DIR", v);
    TScopedEnv cache("XDG_CACHE_HOME", v);
    TScopedEnv temp("TMPDIR", v);
    // The runtime folder has no fallback: its entry stays in the list with an empty base, which
    // FirstPrivateFolder passes over.
    EXPECT_EQ(PlacesOf(PrivateFolderCandidates("r", "p", "t")),
              (Places{{"", "r"}, {tmp.File("home"), ".cache/kestro/p"}, {"/tmp", "t"}}))
        << (value ? value : "unset");
    // Once ".cache" exists it becomes the base. A base is only checked, so a 0755 cache folder
    // shared with other programs keeps its mode, while "kestro/p" below it is private.
    ASSERT_EQ(::mkdir(tmp.File("home/.cache").c_str(), 0755), 0);
    EXPECT_EQ(PlacesOf(PrivateFolderCandidates("r", "p", "t"))[1], Places::value_type(tmp.File("home/.cache"), "kestro/p"));
    // The next round needs ".cache" missing again, or its first expectation and its mkdir would
    // fail. As rmdir removes only empty folders, this also shows that listing candidates made
    // nothing inside.
    ASSERT_EQ(::rmdir(tmp.File("home/.cache").c_str()), 0);
  }
}

TEST(PrivateFolders, HomeIsTheVariableWhenAbsoluteElseTheUserDatabase) {
  std::string fromDatabase;
  // getpwuid may return null, and its result may be overwritten by a later call, so the path is
  // checked and copied at once.
  if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') fromDatabase = pw->pw_dir;
  // An account may name a home that does not exist on this machine; the expected answer is then
  // empty, as it is for such a HOME.
  if (!fromDatabase.empty() && !std::filesystem::is_directory(fromDatabase)) fromDatabase.clear();
  TTempFolder tmp;
  KestroTest::WriteBytes(tmp.File("file"), "x");
  // A HOME that is set names the home, and a home that does not exist (or
  // is not a folder) is none: neither made nor replaced by the database's.
  const struct {
    std::optional<std::string> Home;
    std::string Expected;
    std::string Why;
  } cases[] = {
      {tmp.Path(), tmp.Path(), ""},
      {tmp.File("missing/x"), "",
       "The home folder ($HOME) cannot be used: No such file or directory (" + tmp.File("missing/x") + ")"},
      {tmp.File("file"), "", "The home folder ($HOME) cannot be used: " + tmp.File("file") + " is not a folder"},
      {std::string("relative/home"), fromDatabase, ""},
      {std::string(), fromDatabase, ""},
      {std::nullopt, fromDatabase, ""},
  };
  for (const auto& c : cases) {
    TScopedEnv home("HOME", c.Home);
    std::string why;
    EXPECT_EQ(UserHomeFolder(&why), c.Expected) << c.Home.value_or("(unset)");
    // The reason is compared only where the case gives one; an empty Why does not claim that none
    // was set. Those cases all have a Home, so it can be dereferenced.
    if (!c.Why.empty()) {
      EXPECT_EQ(why, c.Why) << *c.Home;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.File("missing")));
}

TEST(PrivateFolders, AMissingHomeIsPassedOverAndNeverMade) {
  TTempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.File("temp").c_str(), 0700), 0);
  TScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  // With a cache variable set, the home would not be needed for the cache place, and the test
  // would miss its point.
  TScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  TScopedEnv temp("TMPDIR", tmp.File("temp"));
  TScopedEnv home("HOME", tmp.File("missing/x"));
  // Without a home the cache entry is left out altogether, unlike the runtime entry, which stays
  // with an empty base. The temporary place is then the first usable one.
  EXPECT_EQ(PlacesOf(PrivateFolderCandidates("r", "p", "t")), (Places{{"", "r"}, {tmp.File("temp"), "t"}}));
  EXPECT_EQ(FirstPrivateFolder(PrivateFolderCandidates("r", "p", "t"), "the test"), tmp.File("temp/t"));
  EXPECT_FALSE(std::filesystem::exists(tmp.File("missing")));
}

}  // namespace
