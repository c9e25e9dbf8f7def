#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "RTL/Kestro.RTL.Streams.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Platform/System/Kestro.Platform.PrivateFolders.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.LockFile.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace detail {

// One named mutex of this process: which thread owns it and how often, and
// the lock file whose flock stands for it towards other processes while the
// owner's count is above 0.
struct TNamedMutex {
  std::string Name;
  pid_t Pid = 0;  // the process that opened it (a forked child inherits stale ones)
  int Fd = -1;
  std::string Path;  // of the lock file
  bool SharedFolder = false;
  dev_t Device = 0;  // identity of the file Fd refers to
  ino_t Inode = 0;
  std::thread::id Owner;
  int Count = 0;    // acquisitions by Owner
  int Handles = 0;  // TFileMutex objects that have it open
};

}  // namespace detail

namespace {

using detail::TNamedMutex;
using Clock = std::chrono::steady_clock;

// How often a waiter looks again at a lock held by another process.
constexpr auto PollInterval = std::chrono::milliseconds(10);

struct TMutexTable {
  std::mutex Lock;  // guards Entries, LockDirOverride and the wait notice
  std::condition_variable Changed;
  std::unordered_map<std::string, std::shared_ptr<TNamedMutex>> Entries;
  std::string LockDirOverride;
  TFileMutex::TWaitNotice WaitNotice = nullptr;
  int32_t WaitNoticeAfterMs = 0;
  std::unordered_set<std::string> Swept;  // lock folders cleared of files left behind
};

TMutexTable* g_table = nullptr;
std::once_flag g_tableOnce;

void AtForkPrepare() { g_table->Lock.lock(); }
void AtForkParent() { g_table->Lock.unlock(); }
// The child starts with no named mutex: the parent's owners are not its
// threads. Its copies of the lock files are closed without unlocking (an
// unlock would release the parent's flock, which shares the open file);
// the old table, with its copied lock state, is abandoned.
void AtForkChild() {
  TMutexTable* old = g_table;
  // Locked by this very thread in AtForkPrepare; released so that nothing
  // in the child counts it as held.
  old->Lock.unlock();
  auto* fresh = new TMutexTable();
  fresh->LockDirOverride = old->LockDirOverride;
  fresh->Swept = old->Swept;
  for (auto& [name, entry] : old->Entries) {
    if (entry->Fd >= 0) close(entry->Fd);
    entry->Fd = -1;
  }
  g_table = fresh;
}

TMutexTable& Table() {
  std::call_once(g_tableOnce, [] {
    g_table = new TMutexTable();
    pthread_atfork(AtForkPrepare, AtForkParent, AtForkChild);
  });
  return *g_table;
}

[[noreturn]] void RaiseCannotCreate(const std::string& reason) {
  throw Exception("Cannot Create Mutex : " + reason);
}

std::string SystemMessage(int err) { return std::strerror(err); }

// Makes `path` and its missing parents (mode 0700).
void MakeFolders(const std::string& path) {
  std::string failed;
  if (int err = CreateFolders(path, 0700, &failed)) RaiseCannotCreate(SystemMessage(err) + " (" + failed + ")");
}

std::string EnvOrEmpty(const char* name) { return Kestro::Platform::TProcessEnvironment::Get(name); }

// A folder the user chose: made when missing; one that other users may write
// to must have the sticky bit, or anybody could delete a lock file that is
// held and so let a second process take the same lock.
// Returns whether the folder is shared with other users (they may write to
// it); the lock files there are then taken whoever made them.
bool CheckChosenFolder(const std::string& dir) {
  MakeFolders(dir);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) RaiseCannotCreate(SystemMessage(errno) + " (" + dir + ")");
  if (!S_ISDIR(st.st_mode)) RaiseCannotCreate("the lock folder " + dir + " is not a folder");
  const bool shared = (st.st_mode & 022) != 0;
  if (shared && (st.st_mode & S_ISVTX) == 0)
    RaiseCannotCreate("the lock folder " + dir + " can be written by other users and has no sticky bit");
  return shared;
}

// The folder chosen for the lock files: `chosen` (set by the options), else
// $KESTRO_LOCK_DIR; "" when neither is set. A relative path is refused: it
// would be taken from each run's current folder, and runs started from
// different folders would then share no lock.
std::string ChosenLockDirectory(const std::string& chosen) {
  if (!chosen.empty()) {
    if (chosen[0] != '/') RaiseCannotCreate("the lock folder " + chosen + " is not an absolute path");
    return chosen;
  }
  std::string env = EnvOrEmpty("KESTRO_LOCK_DIR");
  if (!env.empty() && env[0] != '/')
    RaiseCannotCreate("KESTRO_LOCK_DIR must be an absolute path, and " + env +
                      " is relative (runs started from other folders would not see its locks)");
  return env;
}

// The folder of the lock files, made and checked (outside the table lock:
// this touches the disk). `chosen` is the folder set by the options, if any;
// `shared` tells whether other users lock files there too.
std::string ResolveLockDirectory(const std::string& chosen, bool& shared) {
  shared = false;
  if (std::string dir = ChosenLockDirectory(chosen); !dir.empty()) {
    shared = CheckChosenFolder(dir);
    return dir;
  }
  try {
    return Kestro::Platform::FirstPrivateFolder(
        Kestro::Platform::PrivateFolderCandidates("kestro/locks", "locks", "kestro-" + std::to_string(geteuid()) + "/locks"),
        "lock files");
  } catch (const Exception& e) {
    RaiseCannotCreate(e.Message());
  }
}

// The folder's name as it would be used, without touching the disk.
std::string LockDirectoryName(const std::string& chosen) {
  if (std::string dir = ChosenLockDirectory(chosen); !dir.empty()) return dir;
  bool sharedFolder = false;
  return ResolveLockDirectory(std::string(), sharedFolder);
}

// The lock file's name: a hash of the mutex name, so that no name can lead
// out of the folder and equal names share one file.
std::string LockFileName(const std::string& mutexName) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, mutexName.size(), reinterpret_cast<const uint8_t*>(mutexName.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char hex[] = "0123456789abcdef";
  std::string name;
  for (uint8_t b : digest) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return name + ".lock";
}

// Opens the lock file without blocking (a named pipe planted there would
// otherwise hold the open for ever): only a regular file is taken, and only
// this user's own unless the folder is shared with other users (sticky, so
// nobody deletes another's file). Records the file's identity in `st`.
int OpenLockFile(const std::string& path, bool sharedFolder, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, sharedFolder ? 0644 : 0600);
  if (fd < 0) RaiseCannotCreate(SystemMessage(errno) + " (" + path + ")");
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!sharedFolder && st.st_uid != geteuid())) {
    close(fd);
    RaiseCannotCreate("the lock file " + path + (sharedFolder ? " is not a regular file" : " is not a regular file of this user"));
  }
  return fd;
}

// Whether the file `m` holds open is still the one at its path: it is
// removed by the last holder that lets go (or, in a shared folder, replaced
// by another user's).
bool StillAtPath(const TNamedMutex& m) {
  struct stat st {};
  return lstat(m.Path.c_str(), &st) == 0 && st.st_dev == m.Device && st.st_ino == m.Inode;
}

// Whether `name` is a lock file's name (LockFileName).
bool IsLockFileName(std::string_view name) {
  constexpr std::string_view Suffix = ".lock";
  return name.size() == 64 + Suffix.size() && name.substr(64) == Suffix &&
         std::all_of(name.begin(), name.begin() + 64,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the lock files in `dir` that nobody holds: a holder killed with its
// lock leaves its file, and earlier versions kept every file. Each is taken
// and removed as its last holder would have (Kestro.RTL.LockFile.h), so one
// being waited for or held is safe; only this user's regular files are
// touched.
void SweepLockFolder(const std::string& dir) {
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  while (dirent* entry = readdir(folder)) {
    if (!IsLockFileName(entry->d_name)) continue;
    const std::string path = dir + "/" + entry->d_name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      continue;
    }
    CloseLockFile(fd, path);
  }
  closedir(folder);
}

// "Create or open" the named mutex: a handle on the process's entry. The
// lock file is opened outside the table lock, so that a slow or hostile file
// system never holds up the other locks of the process.
std::shared_ptr<TNamedMutex> OpenMutex(const std::string& name) {
  auto& t = Table();
  std::string chosen;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Entries.find(name);
    if (it != t.Entries.end() && it->second) {
      ++it->second->Handles;
      return it->second;
    }
    chosen = t.LockDirOverride;
  }
  bool sharedFolder = false;
  const std::string dir = ResolveLockDirectory(chosen, sharedFolder);
  bool firstUse = false;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    firstUse = t.Swept.insert(dir).second;
  }
  if (firstUse) SweepLockFolder(dir);
  const std::string path = dir + "/" + LockFileName(name);
  struct stat st {};
  int fd = OpenLockFile(path, sharedFolder, st);
  std::lock_guard<std::mutex> g(t.Lock);
  auto& entry = t.Entries[name];
  if (entry) {
    close(fd);  // another thread opened it meanwhile
  } else {
    auto fresh = std::make_shared<TNamedMutex>();
    fresh->Name = name;
    fresh->Pid = getpid();
    fresh->Fd = fd;
    fresh->Path = path;
    fresh->SharedFolder = sharedFolder;
    fresh->Device = st.st_dev;
    fresh->Inode = st.st_ino;
    entry = std::move(fresh);
  }
  ++entry->Handles;
  return entry;
}

// Gives back one handle, and the hold it has when `held`. The last handle of
// the process closes the lock file, and removes it unless another process
// holds it (see Kestro.RTL.LockFile.h): a waiter of this process keeps it,
// and takes it over without a new file.
void CloseMutex(const std::shared_ptr<TNamedMutex>& m, bool held) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  if (m->Pid != getpid()) return;
  bool released = false;
  if (held && m->Count > 0 && m->Owner == std::this_thread::get_id() && --m->Count == 0) {
    m->Owner = std::thread::id();
    released = true;
  }
  if (--m->Handles > 0) {
    if (released && m->Fd >= 0) flock(m->Fd, LOCK_UN);
    if (released) t.Changed.notify_all();
    return;
  }
  // The last handle: whatever it still held goes with the file.
  CloseLockFile(m->Fd, m->Path);
  m->Fd = -1;
  m->Count = 0;
  m->Owner = std::thread::id();
  auto it = t.Entries.find(m->Name);
  if (it != t.Entries.end() && it->second == m) t.Entries.erase(it);
  t.Changed.notify_all();
}

enum class TMutexWait { Signalled, TimedOut, Failed };

TMutexWait WaitForMutex(const std::shared_ptr<TNamedMutex>& m, const std::string& fileName, uint32_t timeoutMs,
                        int& err) {
  auto& t = Table();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  const auto me = std::this_thread::get_id();
  bool noticed = false;
  std::unique_lock<std::mutex> g(t.Lock);
  for (;;) {
    if (m->Pid != getpid() || m->Fd < 0) {
      err = EBADF;
      return TMutexWait::Failed;
    }
    if (m->Count > 0 && m->Owner == me) {
      ++m->Count;
      return TMutexWait::Signalled;
    }
    bool otherProcess = false;
    if (m->Count == 0) {
      if (flock(m->Fd, LOCK_EX | LOCK_NB) == 0) {
        if (!StillAtPath(*m)) {
          // The file was removed by the holder before (or replaced): whoever
          // opens the path now locks another file. Let this one go and take
          // the file at the path (a non-blocking open of a regular file,
          // made anew when there is none).
          flock(m->Fd, LOCK_UN);
          struct stat st {};
          int fd = -1;
          try {
            fd = OpenLockFile(m->Path, m->SharedFolder, st);
          } catch (const std::exception&) {
            err = EBADF;
            return TMutexWait::Failed;
          }
          close(m->Fd);
          m->Fd = fd;
          m->Device = st.st_dev;
          m->Inode = st.st_ino;
          continue;
        }
        m->Owner = me;
        m->Count = 1;
        return TMutexWait::Signalled;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        err = errno;
        return TMutexWait::Failed;
      }
      otherProcess = true;
    }
    auto now = Clock::now();
    if (now >= deadline) return TMutexWait::TimedOut;
    if (otherProcess && !noticed && t.WaitNotice && now - start >= std::chrono::milliseconds(t.WaitNoticeAfterMs)) {
      // Said without the table's lock: the notice may write to an output
      // that blocks.
      noticed = true;
      const TFileMutex::TWaitNotice notice = t.WaitNotice;
      const TFileMutex::TWait wait{fileName, m->Path, static_cast<int32_t>(timeoutMs)};
      g.unlock();
      notice(wait);
      g.lock();
      continue;
    }
    // A thread of this process announces its release; another process does
    // not, so that case is polled.
    t.Changed.wait_until(g, otherProcess ? std::min(deadline, now + PollInterval) : deadline);
  }
}

}  // namespace

TFileMutex::~TFileMutex() {
  try {
    Release();
  } catch (...) {
    // A destructor must not throw; the lock file goes with the process.
  }
}

std::string TFileMutex::MutexName(std::string_view fileName) {
  constexpr size_t Keep = 253;
  size_t len = Utf16Length(fileName);
  std::string tail = len > Keep ? Utf16Copy(fileName, static_cast<ptrdiff_t>(len - Keep + 1), Keep)
                                : std::string(fileName);
  tail.erase(std::remove(tail.begin(), tail.end(), '\\'), tail.end());
  return "Global\\" + tail;
}

std::string TFileMutex::LockDirectory() {
  auto& t = Table();
  std::string chosen;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    chosen = t.LockDirOverride;
  }
  return LockDirectoryName(chosen);
}

void TFileMutex::SetWaitNotice(int32_t afterMs, TWaitNotice notice) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  t.WaitNotice = notice;
  t.WaitNoticeAfterMs = afterMs;
}

void TFileMutex::SetLockDirectory(const std::string& folder) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  t.LockDirOverride = folder;
}

bool TFileMutex::Acquire(const std::string& AFileName) {
  // One object holds at most one acquisition: a second Acquire first gives
  // back what this object holds, which would otherwise never be released.
  Release();
  FMustRelease = false;
  FMutexHandle = OpenMutex(MutexName(AFileName));
  int err = 0;
  switch (WaitForMutex(FMutexHandle, AFileName, static_cast<uint32_t>(FTimeout), err)) {
    case TMutexWait::Signalled:
      FMustRelease = true;
      return true;
    case TMutexWait::TimedOut:
      Release();
      throw Exception("Timed out waiting " + std::to_string(FTimeout) + "ms for lock on file " + AFileName);
    case TMutexWait::Failed:
      break;
  }
  Release();
  throw Exception(SystemMessage(err));
}

void TFileMutex::Release() {
  if (!FMutexHandle) return;
  CloseMutex(FMutexHandle, FMustRelease);
  FMutexHandle.reset();
}

}  // namespace Kestro::Core
