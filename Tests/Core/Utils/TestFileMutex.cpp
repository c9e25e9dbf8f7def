#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "RTL/Kestro.RTL.Exceptions.h"

using namespace Kestro::Core;
namespace fs = std::filesystem;

namespace {

class FileMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro-filemutex-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    TFileMutex::SetLockDirectory(FDir + "/locks");
  }
  void TearDown() override {
    TFileMutex::SetLockDirectory("");
    fs::remove_all(FDir);
  }

  // Acquire on another thread with the given time-out: "" when it got the
  // lock (released again at once), else the exception's text.
  static std::string TryOnOtherThread(const std::string& path, int32_t timeout) {
    std::string result;
    std::thread([&] {
      TFileMutex m;
      m.SetTimeOut(timeout);
      try {
        m.Acquire(path);
      } catch (const Exception& e) {
        result = e.Message();
      }
    }).join();
    return result;
  }

  std::string FDir;
};

}  // namespace

TEST_F(FileMutex, NameRule) {
  EXPECT_EQ(TFileMutex::MutexName("C:\\Proj\\p.rvp5"), "Global\\C:Projp.rvp5");
  EXPECT_EQ(TFileMutex::MutexName("/tmp/x/p.rvp5"), "Global\\/tmp/x/p.rvp5");
  // Only the last 253 characters (UTF-16 units) count.
  std::string tail(253, 'b');
  EXPECT_EQ(TFileMutex::MutexName("\xC3\xA9" + tail), "Global\\" + tail);
  EXPECT_EQ(TFileMutex::MutexName("/one/" + tail), TFileMutex::MutexName("/other/place/" + tail));
  std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  EXPECT_EQ(TFileMutex::MutexName("x" + smile + std::string(251, 'c')), "Global\\" + smile + std::string(251, 'c'));
}

TEST_F(FileMutex, SecondThreadWaitsAndTimesOut) {
  const std::string path = "/tmp/x/p.rvp5";
  TFileMutex m;
  EXPECT_EQ(m.TimeOut(), 40000);
  ASSERT_TRUE(m.Acquire(path));
  EXPECT_EQ(TryOnOtherThread(path, 0), "Timed out waiting 0ms for lock on file /tmp/x/p.rvp5");
  EXPECT_EQ(TryOnOtherThread(path, 30), "Timed out waiting 30ms for lock on file /tmp/x/p.rvp5");
  // A path that differs only by backslashes is the same mutex.
  EXPECT_EQ(TryOnOtherThread("\\/tmp/x\\/p.rvp5", 0), "Timed out waiting 0ms for lock on file \\/tmp/x\\/p.rvp5");
  EXPECT_EQ(TryOnOtherThread("/tmp/x/other.rvp5", 0), "");

  // A waiter gets the lock once the owner releases it.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    TFileMutex w;
    w.SetTimeOut(20000);
    got = w.Acquire(path);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  m.Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  m.Release();  // harmless when nothing is held
}

TEST_F(FileMutex, OwnerReentersThroughAnotherObject) {
  const std::string path = "/data/\xC3\xA9t\xC3\xA9.rvp5";
  TFileMutex a, b;
  b.SetTimeOut(0);
  ASSERT_TRUE(a.Acquire(path));
  ASSERT_TRUE(b.Acquire(path));  // at once, though its time-out is 0
  a.Release();
  EXPECT_NE(TryOnOtherThread(path, 0), "");  // still held through b
  b.Release();
  EXPECT_EQ(TryOnOtherThread(path, 0), "");
  {
    TFileMutex scoped;
    scoped.Acquire(path);
  }  // the destructor releases
  EXPECT_EQ(TryOnOtherThread(path, 0), "");
}

TEST_F(FileMutex, ForkedChildProcessContends) {
  const std::string path = "/srv/projects/shared.rvp5";
  TFileMutex m;
  ASSERT_TRUE(m.Acquire(path));

  // A child process cannot take it while this process holds it ...
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFileMutex c;
    c.SetTimeOut(0);
    try {
      c.Acquire(path);
      _exit(2);
    } catch (const Exception& e) {
      _exit(e.Message() == "Timed out waiting 0ms for lock on file " + path ? 0 : 3);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // ... waits for it, and gets it once it is released here.
  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFileMutex c;
    c.SetTimeOut(20000);
    try {
      c.Acquire(path);
      _exit(0);
    } catch (...) {
      _exit(4);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still waiting
  m.Release();
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // While a child holds it, this process waits (and times out). The child
  // holds it until it is told to end, however late this process looks.
  int ready[2], end[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(end), 0);
  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFileMutex c;
    c.Acquire(path);
    char one = 1;
    (void)!write(ready[1], &one, 1);
    (void)!read(end[0], &one, 1);
    _exit(0);  // a dying holder's lock goes with it
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(TryOnOtherThread(path, 20), "Timed out waiting 20ms for lock on file " + path);
  ASSERT_EQ(write(end[1], &byte, 1), 1);
  EXPECT_EQ(TryOnOtherThread(path, 20000), "");
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], end[0], end[1]}) close(fd);
}

TEST_F(FileMutex, LockFolder) {
  TFileMutex::SetLockDirectory("");
  const char* oldLock = std::getenv("KESTRO_LOCK_DIR");
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  std::string keepLock = oldLock ? oldLock : "", keepRuntime = oldRuntime ? oldRuntime : "";

  unsetenv("KESTRO_LOCK_DIR");
  setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
  EXPECT_EQ(TFileMutex::LockDirectory(), FDir + "/kestro/locks");
  {
    TFileMutex m;
    m.Acquire("C:\\..\\..\\etc\\passwd");
  }
  struct stat st {};
  ASSERT_EQ(stat((FDir + "/kestro/locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (auto& e : fs::directory_iterator(FDir + "/kestro/locks")) {
    ++files;
    EXPECT_EQ(e.path().filename().string().size(), 64u + 5u);  // hash + ".lock"
  }
  EXPECT_EQ(files, 1);

  // A folder that is not ours (here: a link to elsewhere) is passed over:
  // the locks move to the user's cache folder, and nothing is made behind
  // the link.
  fs::remove_all(FDir + "/kestro");
  fs::create_directory(FDir + "/elsewhere");
  fs::create_directory_symlink(FDir + "/elsewhere", FDir + "/kestro");
  fs::create_directory(FDir + "/cache");
  setenv("XDG_CACHE_HOME", (FDir + "/cache").c_str(), 1);
  EXPECT_EQ(TFileMutex::LockDirectory(), FDir + "/cache/kestro/locks");
  {
    TFileMutex m;
    EXPECT_TRUE(m.Acquire("/p.rvp5"));
  }
  EXPECT_TRUE(fs::is_empty(FDir + "/elsewhere"));
  // No usable place at all: a clear error naming the places refused.
  setenv("XDG_CACHE_HOME", (FDir + "/elsewhere").c_str(), 1);
  fs::create_directory_symlink(FDir + "/elsewhere", FDir + "/elsewhere/kestro");
  setenv("TMPDIR", (FDir + "/elsewhere").c_str(), 1);
  fs::create_directory_symlink(FDir + "/elsewhere", FDir + "/elsewhere/kestro-" + std::to_string(geteuid()));
  try {
    TFileMutex m;
    m.Acquire("/q.rvp5");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Cannot Create Mutex : No private folder for lock files", 0), 0u) << e.Message();
  }
  unsetenv("TMPDIR");
  unsetenv("XDG_CACHE_HOME");

  setenv("KESTRO_LOCK_DIR", (FDir + "/chosen").c_str(), 1);
  EXPECT_EQ(TFileMutex::LockDirectory(), FDir + "/chosen");
  {
    TFileMutex m;
    EXPECT_TRUE(m.Acquire("/p.rvp5"));
  }
  EXPECT_TRUE(fs::is_directory(FDir + "/chosen"));

  if (oldLock) setenv("KESTRO_LOCK_DIR", keepLock.c_str(), 1); else unsetenv("KESTRO_LOCK_DIR");
  if (oldRuntime) setenv("XDG_RUNTIME_DIR", keepRuntime.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

namespace {

// The one lock file in `folder`.
std::string OnlyFileIn(const std::string& folder) {
  std::string found;
  for (auto& e : fs::directory_iterator(folder)) found = e.path().string();
  return found;
}

}  // namespace

TEST_F(FileMutex, ANamedPipeInPlaceOfTheLockFileIsRefusedAtOnce) {
  {
    TFileMutex m;
    ASSERT_TRUE(m.Acquire("/pipe.rvp5"));
  }
  const std::string lockFile = OnlyFileIn(FDir + "/locks");
  ASSERT_FALSE(lockFile.empty());
  ASSERT_EQ(unlink(lockFile.c_str()), 0);
  ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
  try {
    TFileMutex m;
    m.Acquire("/pipe.rvp5");  // used to wait for a writer for ever
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("is not a regular file of this user"), std::string::npos) << e.Message();
  }
  // Other locks of the process are not held up.
  EXPECT_EQ(TryOnOtherThread("/other.rvp5", 0), "");
}

TEST_F(FileMutex, ASharedFolderNeedsTheStickyBit) {
  const std::string shared = FDir + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  TFileMutex::SetLockDirectory(shared);
  try {
    TFileMutex m;
    m.Acquire("/s.rvp5");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("has no sticky bit"), std::string::npos) << e.Message();
  }
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  TFileMutex m;
  EXPECT_TRUE(m.Acquire("/s.rvp5"));
  struct stat st {};
  ASSERT_EQ(stat(OnlyFileIn(shared).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // other users' processes open it too
}

TEST_F(FileMutex, ALockFileDeletedWhileWaitedForIsNotLockedTwice) {
  const std::string path = "/deleted.rvp5";
  TFileMutex holder;
  ASSERT_TRUE(holder.Acquire(path));
  ASSERT_EQ(unlink(OnlyFileIn(FDir + "/locks").c_str()), 0);  // somebody deletes the held file
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    TFileMutex w;
    w.SetTimeOut(20000);
    got = w.Acquire(path);
    // Held here: another process must not get the same lock now.
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_t child = fork();
    if (child == 0) {
      TFileMutex c;
      c.SetTimeOut(0);
      try {
        c.Acquire(path);
        _exit(1);  // took a lock that is held
      } catch (...) {
        _exit(0);
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
  });
  holder.Release();
  waiter.join();
  EXPECT_TRUE(got);
}
