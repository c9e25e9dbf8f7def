// How an output file is written: a regular file (or none) is replaced
// through a temporary file and a rename; a device, pipe or socket is
// written where it is; a link is followed to what it names and stays a
// link; a folder is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Outputs.h"
#include "RTL/Kestro.RTL.Streams.h"

using namespace Kestro::Core;
namespace fs = std::filesystem;

namespace {

std::string FreshOutputDir(const char* name) {
  std::string dir = std::string(KESTRO_TEST_BINARY_DIR "/outputs_").append(name);
  fs::remove_all(dir);
  fs::create_directories(dir + "/other");
  return dir;
}

std::string ReadOutput(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteOld(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

struct stat LinkStat(const std::string& file) {
  struct stat st {};
  ::lstat(file.c_str(), &st);
  return st;
}

// Everything a descriptor that is not waited on holds now (its writers
// have closed).
std::string DrainReader(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

}  // namespace

// Each row sets a name up, writes "new" to it, and checks what the name and
// what it led to are afterwards.
TEST(OutputFiles, EachKindOfNameIsReplacedWrittenInPlaceOrRefused) {
  const std::string dir = FreshOutputDir("kinds");
  TOwnedFd pipeReader;  // opened first without waiting, so that writing it never waits
  struct TRow {
    const char* Name;
    std::function<std::string()> Setup;  // gives the name to write
    int Error;                           // of the write
    TOutputWay Way;                      // when it succeeds
    std::function<void(const std::string&)> Check;
  };
  const std::vector<TRow> rows = {
      {"a regular file is replaced, keeping its mode",
       [&] {
         WriteOld(dir + "/plain", "old");
         ::chmod((dir + "/plain").c_str(), 0640);
         return dir + "/plain";
       },
       0, TOutputWay::Replace,
       [&](const std::string& name) {
         EXPECT_EQ(ReadOutput(name), "new");
         EXPECT_EQ(LinkStat(name).st_mode & 07777, 0640u);
       }},
      {"a missing file is made", [&] { return dir + "/missing"; }, 0, TOutputWay::Replace,
       [&](const std::string& name) { EXPECT_EQ(ReadOutput(name), "new"); }},
      {"a link to a file stays a link; the file it names is replaced in its own folder",
       [&] {
         WriteOld(dir + "/other/target", "old");
         ::chmod((dir + "/other/target").c_str(), 0600);
         fs::create_symlink("other/target", dir + "/link");
         return dir + "/link";
       },
       0, TOutputWay::Replace,
       [&](const std::string& name) {
         EXPECT_TRUE(S_ISLNK(LinkStat(name).st_mode));
         EXPECT_EQ(fs::read_symlink(name), "other/target");
         EXPECT_EQ(ReadOutput(dir + "/other/target"), "new");
         EXPECT_EQ(LinkStat(dir + "/other/target").st_mode & 07777, 0600u);
       }},
      {"a chain of links is followed to its end",
       [&] {
         WriteOld(dir + "/other/end", "old");
         fs::create_symlink(dir + "/other/end", dir + "/other/middle");
         fs::create_symlink("other/middle", dir + "/chain");
         return dir + "/chain";
       },
       0, TOutputWay::Replace,
       [&](const std::string& name) {
         EXPECT_TRUE(S_ISLNK(LinkStat(name).st_mode));
         EXPECT_TRUE(S_ISLNK(LinkStat(dir + "/other/middle").st_mode));
         EXPECT_EQ(ReadOutput(dir + "/other/end"), "new");
       }},
      {"a dangling link's target is made in the target's folder",
       [&] {
         fs::create_symlink("other/made", dir + "/dangling");
         return dir + "/dangling";
       },
       0, TOutputWay::Replace,
       [&](const std::string& name) {
         EXPECT_TRUE(S_ISLNK(LinkStat(name).st_mode));
         EXPECT_EQ(ReadOutput(dir + "/other/made"), "new");
       }},
      {"a link to a named pipe stays a link and writes the pipe",
       [&] {
         EXPECT_EQ(::mkfifo((dir + "/other/fifo").c_str(), 0600), 0);
         pipeReader.Reset(::open((dir + "/other/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         fs::create_symlink("other/fifo", dir + "/pipelink");
         return dir + "/pipelink";
       },
       0, TOutputWay::InPlace,
       [&](const std::string& name) {
         EXPECT_EQ(fs::read_symlink(name), "other/fifo");
         EXPECT_TRUE(S_ISFIFO(LinkStat(dir + "/other/fifo").st_mode));
         EXPECT_EQ(DrainReader(pipeReader.Get()), "new");
       }},
      {"a folder is refused and stays",
       [&] {
         fs::create_directory(dir + "/folder");
         WriteOld(dir + "/folder/inside", "kept");
         return dir + "/folder";
       },
       EISDIR, TOutputWay::Replace,
       [&](const std::string& name) { EXPECT_EQ(ReadOutput(name + "/inside"), "kept"); }},
      {"a link to a folder is refused and stays a link",
       [&] {
         fs::create_directory_symlink("folder", dir + "/folderlink");
         return dir + "/folderlink";
       },
       EISDIR, TOutputWay::Replace,
       [&](const std::string& name) { EXPECT_TRUE(S_ISLNK(LinkStat(name).st_mode)); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = row.Setup();
    TOutputTarget target;
    ASSERT_EQ(DecideOutputTarget(name, target), row.Error);
    if (row.Error == 0) {
      EXPECT_EQ(target.Way, row.Way);
    }
    EXPECT_EQ(ReplaceFileContents(name, "new"), row.Error);
    row.Check(name);
  }
  // No temporary file is left anywhere.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".~"), std::string::npos) << entry.path();
}

// /dev/null itself is only looked at, never written here: a writer that
// replaced names would take the system's /dev/null away from a root user.
// Writes go through a link of the test's own, which is all such a writer
// could replace.
TEST(OutputFiles, DevNullIsWrittenInPlace) {
  TOutputTarget target;
  ASSERT_EQ(DecideOutputTarget("/dev/null", target), 0);
  EXPECT_EQ(target.Way, TOutputWay::InPlace);
  EXPECT_EQ(target.FileName, "/dev/null");
  const std::string dir = FreshOutputDir("null");
  fs::create_symlink("/dev/null", dir + "/null");
  ASSERT_EQ(DecideOutputTarget(dir + "/null", target), 0);
  EXPECT_EQ(target.Way, TOutputWay::InPlace);
  // A user who may not replace /dev (not root) writes the device through
  // the link; root would lose the device to a writer that replaced it.
  if (::geteuid() != 0) {
    EXPECT_EQ(ReplaceFileContents(dir + "/null", "new"), 0);
    EXPECT_TRUE(S_ISLNK(LinkStat(dir + "/null").st_mode));
  }
}

// A named pipe whose reader is already there gets the bytes and stays a
// pipe; so does a pipe reached through /proc/self/fd, a link that names no
// path, and a socket that listens.
TEST(OutputFiles, PipesAndSocketsGetTheBytesInPlace) {
  const std::string dir = FreshOutputDir("pipes");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first without waiting, the reader lets the write's open go on
  // at once; reading after the write has closed never waits.
  TOwnedFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReplaceFileContents(fifo, "to the pipe"), 0);
  EXPECT_EQ(DrainReader(reader.Get()), "to the pipe");
  EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  TOwnedFd readEnd(ends[0]), writeEnd(ends[1]);
  const std::string procName = "/proc/self/fd/" + std::to_string(writeEnd.Get());
  EXPECT_EQ(ReplaceFileContents(procName, "through proc"), 0);
  writeEnd.Reset();
  EXPECT_EQ(DrainReader(readEnd.Get()), "through proc");

  const std::string socketName = dir + "/socket";
  // Not waited on: a connection that was never made fails the accept.
  TOwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketName.size(), sizeof address.sun_path);
  socketName.copy(address.sun_path, socketName.size());
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  // The connection waits in the backlog; the bytes wait in its buffer.
  EXPECT_EQ(ReplaceFileContents(socketName, "to the socket"), 0);
  TOwnedFd accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(DrainReader(accepted.Get()), "to the socket");
  EXPECT_TRUE(S_ISSOCK(LinkStat(socketName).st_mode));
}

// A replacement written piece by piece says where it writes: a temporary
// file beside the file a link names, or the device itself.
TEST(OutputFiles, ReplacementFileTellsTemporaryFromInPlace) {
  const std::string dir = FreshOutputDir("pieces");
  WriteOld(dir + "/other/target", "old");
  fs::create_symlink(dir + "/other/target", dir + "/link");
  TReplacementFile file;
  ASSERT_EQ(file.Open(dir + "/link"), 0);
  EXPECT_FALSE(file.InPlace());
  EXPECT_EQ(fs::path(file.TemporaryName()).parent_path(), fs::path(dir + "/other"));
  ASSERT_EQ(::write(file.Handle(), "piece", 5), 5);
  EXPECT_EQ(ReadOutput(dir + "/other/target"), "old");  // untouched until the commit
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(ReadOutput(dir + "/other/target"), "piece");
  EXPECT_TRUE(S_ISLNK(LinkStat(dir + "/link").st_mode));

  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  TOwnedFd reader(::open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  TReplacementFile pipe;
  ASSERT_EQ(pipe.Open(dir + "/fifo"), 0);
  EXPECT_TRUE(pipe.InPlace());
  EXPECT_TRUE(pipe.TemporaryName().empty());
  ASSERT_EQ(::write(pipe.Handle(), "piece", 5), 5);
  EXPECT_EQ(pipe.Commit(), 0);
  EXPECT_EQ(DrainReader(reader.Get()), "piece");
  EXPECT_TRUE(S_ISFIFO(LinkStat(dir + "/fifo").st_mode));
}

// In a folder anybody may write (with the sticky bit, as /tmp), a link, a
// pipe or a device another user put there is refused, not followed or
// written: it could send the output into that user's hands or over a file
// of this user. The pipe has a reader from the start, so that a write that
// is not refused ends at once (and shows) rather than waiting for one.
TEST(OutputFiles, NamesAnotherUserPlantedInASharedFolderAreRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "not run: only root can give a link, a pipe or a device to another user, and the refusal "
                    "is of names another user owns";
  const std::string dir = FreshOutputDir("shared") + "/shared";
  fs::create_directory(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  WriteOld(dir + "/victim", "old");
  const uid_t stranger = 4242;
  fs::create_symlink("victim", dir + "/planted");
  ASSERT_EQ(::lchown((dir + "/planted").c_str(), stranger, stranger), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir + "/pipe").c_str(), stranger, stranger), 0);
  TOwnedFd reader(::open((dir + "/pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.Get(), 0);
  std::vector<std::string> names = {"planted", "pipe"};
  // The null device's numbers; a system that lets nobody make devices (a
  // container without the right to) has no such name to plant.
  if (::mknod((dir + "/device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    ASSERT_EQ(::chown((dir + "/device").c_str(), stranger, stranger), 0);
    names.push_back("device");
  } else {
    std::printf("note: no device planted (mknod: %s)\n", std::strerror(errno));
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TOutputTarget target;
    EXPECT_EQ(DecideOutputTarget(dir + "/" + name, target), EACCES);
    EXPECT_EQ(ReplaceFileContents(dir + "/" + name, "new"), EACCES);
  }
  EXPECT_EQ(ReadOutput(dir + "/victim"), "old");
  EXPECT_EQ(DrainReader(reader.Get()), "");
  EXPECT_TRUE(S_ISLNK(LinkStat(dir + "/planted").st_mode));
  // A link of this user's own there is followed.
  fs::create_symlink("victim", dir + "/mine");
  EXPECT_EQ(ReplaceFileContents(dir + "/mine", "new"), 0);
  EXPECT_EQ(ReadOutput(dir + "/victim"), "new");
}

// A wait for a named pipe's reader, or for a reader that takes nothing,
// ends once the waiting thread's work is to end: the write fails with
// ECANCELED and the pipe stays a pipe, with no file made beside it.
TEST(OutputFiles, AWaitForAReaderEndsWithTheWork) {
  const std::string dir = FreshOutputDir("ended");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> ended{true};
  {
    const TOutputWaitScope scope(ended);
    EXPECT_EQ(ReplaceFileContents(fifo, "nobody reads"), ECANCELED);
    TReplacementFile file;
    EXPECT_EQ(file.Open(fifo), ECANCELED);
    // A reader that never reads: the open goes on, the write fills the
    // pipe and then waits.
    TOwnedFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReplaceFileContents(fifo, std::string(4 << 20, 'x')), ECANCELED);
  }
  EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // other/ and the pipe
  EXPECT_FALSE(OutputWaitEnded());  // the scope has gone
}

// A host's map decides what a name of a descriptor writes: the descriptor
// it gives, or a refusal (EBADF) for one that is not the user's to name.
TEST(OutputFiles, NamesOfDescriptorsFollowTheHostsMap) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  TOwnedFd readEnd(ends[0]), writeEnd(ends[1]);
  static int given;
  given = writeEnd.Get();
  SetDescriptorNameMap([](int named) { return named == 1 ? given : -1; });
  TOutputTarget target;
  EXPECT_EQ(DecideOutputTarget("/dev/stdout", target), 0);
  EXPECT_EQ(target.Descriptor, given);
  EXPECT_EQ(ReplaceFileContents("/proc/self/fd/1", "to the map's"), 0);
  const std::string other = "/dev/fd/" + std::to_string(readEnd.Get());
  EXPECT_EQ(DecideOutputTarget(other, target), EBADF);
  EXPECT_EQ(ReplaceFileContents(other, "refused"), EBADF);
  SetDescriptorNameMap(nullptr);
  EXPECT_EQ(DescriptorNamedBy("/proc/thread-self/fd/7"), 7);
  EXPECT_EQ(DescriptorNamedBy("/tmp/fd/7"), -1);
  writeEnd.Reset();
  EXPECT_EQ(DrainReader(readEnd.Get()), "to the map's");
}
