#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "TestSupport.h"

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

namespace {

// The names of the files in `folder`.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A child process that takes the lock of `path` and holds it until told to
// let go (Let) or killed. Held waits until it holds the lock (false when it
// could not take it); Wait returns its exit status.
class THoldingChild {
 public:
  explicit THoldingChild(const std::string& path) {
    if (pipe(FReady) != 0 || pipe(FEnd) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      TFileMutex c;
      char held = 1;
      try {
        c.Acquire(path);
      } catch (...) {
        held = 0;
      }
      (void)!write(FReady[1], &held, 1);
      (void)!read(FEnd[0], &held, 1);
      c.Release();
      _exit(0);
    }
  }
  ~THoldingChild() {
    if (FPid > 0) {
      Let();
      Wait();
    }
    for (int fd : {FReady[0], FReady[1], FEnd[0], FEnd[1]}) close(fd);
  }
  bool Held() {
    char held = 0;
    return FPid > 0 && read(FReady[0], &held, 1) == 1 && held == 1;
  }
  void Let() {
    char one = 1;
    (void)!write(FEnd[1], &one, 1);
  }
  void Kill() { kill(FPid, SIGKILL); }
  int Wait() {
    int status = -1;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }

 private:
  int FReady[2] = {-1, -1}, FEnd[2] = {-1, -1};
  pid_t FPid = -1;
};

// Whether another process, trying without waiting, times out on the lock
// of `path` (it is held elsewhere).
bool HeldForOthers(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    TFileMutex c;
    c.SetTimeOut(0);
    try {
      c.Acquire(path);
      _exit(2);  // took a lock that is held
    } catch (const Exception& e) {
      _exit(e.Message() == "Timed out waiting 0ms for lock on file " + path ? 1 : 3);
    }
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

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
  EXPECT_TRUE(HeldForOthers(path));

  // ... waits for it, and gets it once it is released here.
  {
    THoldingChild waiter(path);
    m.Release();
    EXPECT_TRUE(waiter.Held());
  }

  // While a child holds it, this process waits (and times out). The child
  // holds it until it is told to end, however late this process looks.
  THoldingChild holder(path);
  ASSERT_TRUE(holder.Held());
  EXPECT_EQ(TryOnOtherThread(path, 20), "Timed out waiting 20ms for lock on file " + path);
  holder.Let();
  EXPECT_EQ(TryOnOtherThread(path, 20000), "");
}

// A wait for a lock that another process holds is noticed once per
// Acquire, naming the file and the lock file that stands for it, with the
// wait's bound; a lock of this process's own (another thread's) or one
// free at once is no such wait.
namespace {
std::vector<TFileMutex::TWait> gNoticed;
void NoteWait(const TFileMutex::TWait& wait) { gNoticed.push_back(wait); }
}  // namespace

TEST_F(FileMutex, AWaitForAnotherProcessIsNoticedOnce) {
  const std::string path = "/srv/projects/noticed.rvp5";
  gNoticed.clear();
  TFileMutex::SetWaitNotice(0, NoteWait);
  {
    TFileMutex m;
    ASSERT_TRUE(m.Acquire(path));
    EXPECT_EQ(TryOnOtherThread(path, 20), "Timed out waiting 20ms for lock on file " + path);
  }
  EXPECT_TRUE(gNoticed.empty()) << "a lock of this process's own was noticed";
  {
    THoldingChild holder(path);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(TryOnOtherThread(path, 50), "Timed out waiting 50ms for lock on file " + path);
  }
  TFileMutex::SetWaitNotice(0, nullptr);
  ASSERT_EQ(gNoticed.size(), 1u);
  EXPECT_EQ(gNoticed[0].FileName, path);
  EXPECT_EQ(gNoticed[0].TimeOutMs, 50);
  EXPECT_EQ(fs::path(gNoticed[0].LockFile).parent_path(), fs::path(FDir + "/locks"));
  EXPECT_EQ(fs::path(gNoticed[0].LockFile).extension(), ".lock");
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
    struct stat st {};
    ASSERT_EQ(stat((FDir + "/kestro/locks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (auto& e : fs::directory_iterator(FDir + "/kestro/locks")) {
      ++files;
      EXPECT_EQ(e.path().filename().string().size(), 64u + 5u);  // hash + ".lock"
    }
    EXPECT_EQ(files, 1);
  }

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

  // A relative folder would be taken from each process's current folder, so
  // that processes started from different folders share no lock: refused,
  // and nothing is made.
  const std::string cwd = fs::current_path().string();
  fs::current_path(FDir);
  for (const char* relative : {"rel-locks", "./rel-locks"}) {
    setenv("KESTRO_LOCK_DIR", relative, 1);
    const std::string expected = std::string("Cannot Create Mutex : KESTRO_LOCK_DIR must be an absolute path, and ") +
                                 relative + " is relative (runs started from other folders would not see its locks)";
    EXPECT_EQ(KestroTest::MessageOf([] { (void)TFileMutex::LockDirectory(); }), "Exception: " + expected);
    EXPECT_EQ(KestroTest::MessageOf([] { TFileMutex m; m.Acquire("/p.rvp5"); }), "Exception: " + expected);
  }
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(FDir + "/rel-locks"));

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
  std::string lockFile;
  {
    TFileMutex m;
    ASSERT_TRUE(m.Acquire("/pipe.rvp5"));
    lockFile = OnlyFileIn(FDir + "/locks");
  }
  ASSERT_FALSE(lockFile.empty());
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
    EXPECT_TRUE(HeldForOthers(path));
  });
  holder.Release();
  waiter.join();
  EXPECT_TRUE(got);
}

// A lock file lasts while the lock is held or waited for: the last of its
// holders that lets go removes it, whether the holders are objects of one
// thread, threads, or processes.
TEST_F(FileMutex, TheLastHolderToLetGoRemovesTheLockFile) {
  const std::string path = "/srv/gone.rvp5";
  const std::string folder = FDir + "/locks";
  {
    TFileMutex m;
    ASSERT_TRUE(m.Acquire(path));
    EXPECT_EQ(FilesIn(folder).size(), 1u);
  }
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});

  // Two objects of the owning thread: gone only after both let go.
  TFileMutex a, b;
  ASSERT_TRUE(a.Acquire(path));
  ASSERT_TRUE(b.Acquire(path));
  a.Release();
  EXPECT_EQ(FilesIn(folder).size(), 1u);
  b.Release();
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});

  // A thread that waits takes the lock over when the holder lets go; the
  // file goes when the waiter lets go too.
  ASSERT_TRUE(a.Acquire(path));
  std::atomic<bool> held{false};
  std::atomic<size_t> filesWhileHeld{0};
  std::thread waiter([&] {
    TFileMutex w;
    held = w.Acquire(path);
    filesWhileHeld = FilesIn(folder).size();
  });
  a.Release();
  waiter.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(filesWhileHeld, 1u);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});

  // Another process that waited holds the lock with a file at its path
  // after this one let go (a third cannot take it), and removes the file
  // when it lets go in turn.
  ASSERT_TRUE(a.Acquire(path));
  THoldingChild other(path);
  a.Release();
  ASSERT_TRUE(other.Held());
  EXPECT_EQ(FilesIn(folder).size(), 1u);
  EXPECT_TRUE(HeldForOthers(path));
  other.Let();
  const int status = other.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
}

// A holder killed with the lock leaves its file: the kernel lets go of the
// lock, the next holder takes that very file and removes it when done.
TEST_F(FileMutex, AFileLeftByAKilledHolderIsTakenAndRemoved) {
  const std::string folder = FDir + "/locks";
  {
    TFileMutex first;  // this process has looked through the folder now
    ASSERT_TRUE(first.Acquire("/first.rvp5"));
  }
  const std::string path = "/srv/killed.rvp5";
  THoldingChild holder(path);
  ASSERT_TRUE(holder.Held());
  const std::vector<std::string> left = FilesIn(folder);
  ASSERT_EQ(left.size(), 1u);
  struct stat before {}, taken {};
  ASSERT_EQ(stat((folder + "/" + left[0]).c_str(), &before), 0);
  holder.Kill();
  const int status = holder.Wait();
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(FilesIn(folder), left);
  {
    TFileMutex m;
    m.SetTimeOut(0);
    ASSERT_TRUE(m.Acquire(path));
    ASSERT_EQ(stat((folder + "/" + left[0]).c_str(), &taken), 0);
    EXPECT_EQ(taken.st_ino, before.st_ino);
  }
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
}

// Files nobody holds any more (left by killed holders, or kept by earlier
// versions) are removed by the first use of the folder in a process; a held
// lock's file and files that are no lock files stay.
TEST_F(FileMutex, AProcessClearsTheFolderOfFilesNobodyHolds) {
  const std::string folder = FDir + "/locks";
  THoldingChild holder("/held.rvp5");
  ASSERT_TRUE(holder.Held());
  const std::vector<std::string> held = FilesIn(folder);
  ASSERT_EQ(held.size(), 1u);
  const std::string staleA(64, 'a'), staleB = std::string(63, '0') + "f";
  for (const std::string& name : {staleA + ".lock", staleB + ".lock", std::string("notes.txt")})
    std::ofstream(folder + "/" + name) << "x";
  {
    TFileMutex m;
    ASSERT_TRUE(m.Acquire("/mine.rvp5"));
    const std::vector<std::string> now = FilesIn(folder);
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(std::count(now.begin(), now.end(), held[0]), 1) << ::testing::PrintToString(now);
    EXPECT_EQ(std::count(now.begin(), now.end(), "notes.txt"), 1) << ::testing::PrintToString(now);
  }
  EXPECT_TRUE(HeldForOthers("/held.rvp5"));
  holder.Let();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"notes.txt"});
}

// Many processes and threads taking and letting go of one lock, its file
// removed and made anew all the while: never two holders at once, and no
// file left afterwards.
TEST_F(FileMutex, NoTwoHoldersWhileTheFileComesAndGoes) {
  const std::string path = "/srv/contended.rvp5";
  constexpr int cProcesses = 3, cThreads = 3, cRounds = 150;
  struct TCounts {
    std::atomic<int> Inside, Overlaps, Rounds;
  };
  void* memory = mmap(nullptr, sizeof(TCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* counts = new (memory) TCounts{};
  auto hammer = [&] {
    for (int i = 0; i < cRounds; ++i) {
      TFileMutex m;
      m.SetTimeOut(600000);
      m.Acquire(path);
      if (counts->Inside.fetch_add(1) != 0) counts->Overlaps.fetch_add(1);
      sched_yield();
      counts->Inside.fetch_sub(1);
      counts->Rounds.fetch_add(1);
    }
  };
  // The processes start before any thread: a forked child has only the
  // thread that forked.
  std::vector<pid_t> children;
  for (int p = 0; p < cProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        hammer();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&] {
      try {
        hammer();
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    });
  for (auto& thread : threads) thread.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(counts->Rounds.load(), (cProcesses + cThreads) * cRounds);
  EXPECT_EQ(counts->Overlaps.load(), 0);
  EXPECT_EQ(FilesIn(FDir + "/locks"), std::vector<std::string>{});
  counts->~TCounts();
  munmap(memory, sizeof(TCounts));
}
