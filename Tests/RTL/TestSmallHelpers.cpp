// The one copy of each small helper: scope guard, owned descriptor, folder
// creation, blank trimming.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Streams.h"

using namespace Kestro::Core;

namespace {

// F_GETFD changes nothing and fails for a closed descriptor. The answer is about the number, so it
// holds only while nothing else has opened a file and been given the same one.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Clears what an earlier run left but does not create the folder, so the tests start with
// CreateFolders having to make it.
std::string FreshDir(const char* name) {
  std::string dir = std::string(KESTRO_TEST_BINARY_DIR "/helpers_").append(name);
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace

using TGuard = TScopeExit<void (*)()>;
static_assert(!std::is_copy_constructible_v<TGuard> && !std::is_move_constructible_v<TGuard>,
              "a scope guard that can be copied or moved can run its action twice");
// Ownership may be handed on, but two owners would close the same number twice.
static_assert(!std::is_copy_constructible_v<TOwnedFd> && std::is_move_constructible_v<TOwnedFd>);

TEST(ScopeExit, RunsOnceOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  {
    TScopeExit guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  try {
    TScopeExit guard([&] { ++runs; });
    // Unwinding destroys the guard before the handler is entered, so the count goes from 1 to 2.
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
  {
    TScopeExit guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 2);
}

TEST(OwnedFd, ClosesExactlyTheDescriptorItOwns) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    TOwnedFd a(fd);
    // The move empties a, so at the end of the block only b closes the descriptor.
    TOwnedFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));

  fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    TOwnedFd a(fd);
    // Release gives the number back and ends ownership; the block's end leaves it open and the
    // test has to close it itself.
    EXPECT_EQ(a.Release(), fd);
  }
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

TEST(CreateFolders, MakesMissingFoldersWithTheModeAndKeepsExistingOnes) {
  // The process mask is taken out of every mode asked for: under 022 a request for 0755 stays
  // 0755, while an inherited 077 would make it 0700. The guard puts the old mask back even when an
  // ASSERT returns early.
  const mode_t oldMask = ::umask(022);
  TScopeExit restoreMask([oldMask] { ::umask(oldMask); });
  const std::string root = FreshDir("folders");
  ASSERT_EQ(CreateFolders(root, 0755), 0);
  // Three levels are missing at once, and the trailing slash must not count as a further, unnamed
  // folder.
  EXPECT_EQ(CreateFolders(root + "/a/b/c/", 0700), 0);
  struct stat st {};
  ASSERT_EQ(::stat((root + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Existing folders keep their mode.
  EXPECT_EQ(CreateFolders(root, 0700), 0);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(CreateFolders, ReportsTheFolderThatCouldNotBeMade) {
  const std::string root = FreshDir("blocked");
  ASSERT_EQ(CreateFolders(root), 0);
  // A regular file stands where a parent folder is needed. The temporary stream closes at the end
  // of the statement, so the file exists before the next call.
  std::ofstream(root + "/file") << "x";
  std::string failed;
  EXPECT_EQ(CreateFolders(root + "/file/sub", 0777, &failed), ENOTDIR);
  EXPECT_EQ(failed, root + "/file/sub");
}

TEST(Blanks, EachRuleTrimsWhatItsNameSays) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the final NUL in the text; as a plain C string it would end before it and
  // that case would go untested.
  EXPECT_EQ(TrimControlsAndSpaces("\t\r\n x y \x01\0"sv), "x y");
  EXPECT_EQ(TrimLeftControlsAndSpaces("  x  "), "x  ");
  EXPECT_EQ(TrimRightControlsAndSpaces("  x  "), "  x");
  EXPECT_EQ(TrimSpacesAndTabs("\t 1.5 \t"), "1.5");
  // Line breaks are not in this rule's set, so they stay, and they also shield the text behind
  // them.
  EXPECT_EQ(TrimSpacesAndTabs("\n1.5\r"), "\n1.5\r");
  EXPECT_EQ(TrimControlsAndSpaces("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is text
  EXPECT_TRUE(IsControlOrSpace('\0'));
  // This rule and the one above part ways only on NUL.
  EXPECT_FALSE(IsControlOrSpaceButNul('\0'));
  EXPECT_TRUE(IsControlOrSpaceButNul('\x1F'));
  EXPECT_FALSE(IsControlOrSpace('!'));
}

TEST(Blanks, EmptinessRulesCountOnlyTheirOwnBlanks) {
  using namespace std::string_view_literals;
  struct TCase {
    std::string_view text;
    bool spacesTabsAndBreaks, spaces;
  };
  // The two rules differ on tabs and line breaks. A vertical tab, a NUL and a no-break space are
  // blank to neither, and the empty text is blank to both.
  const TCase cases[] = {
      {"", true, true},           {"   ", true, true},        {" \t\r\n", true, false}, {"\n", true, false},
      {" \x0B ", false, false},  {" \0"sv, false, false},   {" x ", false, false},   {"\xC2\xA0", false, false},
  };
  for (const TCase& c : cases) {
    // PrintToString makes control bytes visible in a failure message.
    EXPECT_EQ(HasOnlySpacesTabsAndLineBreaks(c.text), c.spacesTabsAndBreaks) << testing::PrintToString(c.text);
    EXPECT_EQ(HasOnlySpaces(c.text), c.spaces) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(IsSpaceTabOrLineBreak('\r'));
  EXPECT_FALSE(IsSpaceTabOrLineBreak('\f'));
}

TEST(MemoryStream, GrowsByWritesAndSizesWithZerosOnlyWhereNothingWasWritten) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  // The size is 3, so the position becomes 5. Writing two bytes there gives size 7, with bytes 3
  // and 4 filled by zeros.
  stream.Seek(2, TSeekOrigin::soEnd);  // two bytes past the end
  stream.WriteBuffer("de", 2);
  EXPECT_EQ(stream.View(), std::string_view("abc\0\0de", 7));
  stream.SetPosition(1);
  stream.WriteBuffer("XYZWVU", 6);  // over the end: grows by what is written
  EXPECT_EQ(stream.View(), std::string_view("aXYZWVU", 7));
  stream.SetSize(3);
  // Shrinking to 3 cut off "ZWVU". Growing again must show zeros, not those old bytes.
  stream.SetSize(6);
  EXPECT_EQ(stream.View(), std::string_view("aXY\0\0\0", 6));
  std::string big(100000, 'q');
  stream.Seek(0, TSeekOrigin::soEnd);
  // A million bytes in ten writes makes the storage grow repeatedly; the checks below show that
  // the first six bytes and all the new ones survive.
  for (int i = 0; i < 10; ++i) stream.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(stream.GetSize(), 6 + 10 * 100000);
  EXPECT_EQ(stream.View().substr(0, 6), std::string_view("aXY\0\0\0", 6));
  EXPECT_EQ(stream.View().find_first_not_of('q', 6), std::string_view::npos);
}
