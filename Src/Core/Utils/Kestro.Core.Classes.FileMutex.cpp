#include "Core/Utils/Kestro.Core.Classes.FileMutex.h"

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

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Exceptions.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"

namespace Kestro::Core {

namespace detail {

// One named mutex of this process: which thread owns it and how often, and
// the lock file whose flock stands for it towards other processes while the
// owner's count is above 0.
struct TNamedMutex {
  std::string Name;
  pid_t Pid = 0;  // the process that opened it (a forked child inherits stale ones)
  int Fd = -1;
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
  std::mutex Lock;
  std::condition_variable Changed;
  std::unordered_map<std::string, std::shared_ptr<TNamedMutex>> Entries;
  std::string LockDirOverride;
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
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      RaiseCannotCreate(SystemMessage(errno) + " (" + part + ")");
  }
}

// A folder of ours: a real directory (not a link) owned by this user and
// closed to others.
void CheckPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) RaiseCannotCreate(SystemMessage(errno) + " (" + path + ")");
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    RaiseCannotCreate("the lock folder " + path + " is not a private folder of this user");
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
    RaiseCannotCreate(SystemMessage(errno) + " (" + path + ")");
}

std::string EnvOrEmpty(const char* name) { return Kestro::Platform::TProcessEnvironment::Get(name); }

// The default folder and the folder below it that this code creates and so
// checks for privacy ("" when the whole path was chosen by the user).
std::string DefaultLockDirectory(std::string& privateRoot) {
  std::string dir = EnvOrEmpty("KESTRO_LOCK_DIR");
  if (!dir.empty()) return dir;
  std::string base = EnvOrEmpty("XDG_RUNTIME_DIR");
  if (base.empty()) base = EnvOrEmpty("XDG_CACHE_HOME");
  if (base.empty() && !EnvOrEmpty("HOME").empty()) base = EnvOrEmpty("HOME") + "/.cache";
  if (base.empty()) {
    base = "/tmp/kestro-" + std::to_string(geteuid());
    privateRoot = base;
    return base + "/locks";
  }
  privateRoot = base + "/kestro";
  return privateRoot + "/locks";
}

std::string LockDirectoryLocked(TMutexTable& t, std::string& privateRoot) {
  if (!t.LockDirOverride.empty()) return t.LockDirOverride;
  return DefaultLockDirectory(privateRoot);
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

int OpenLockFile(TMutexTable& t, const std::string& mutexName) {
  std::string privateRoot;
  std::string dir = LockDirectoryLocked(t, privateRoot);
  MakeFolders(dir);
  if (!privateRoot.empty()) {
    CheckPrivateFolder(privateRoot);
    CheckPrivateFolder(dir);
  }
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) RaiseCannotCreate(SystemMessage(errno) + " (" + dir + ")");
  int fd = openat(dirFd, LockFileName(mutexName).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  int err = errno;
  close(dirFd);
  if (fd < 0) RaiseCannotCreate(SystemMessage(err));
  return fd;
}

// "Create or open" the named mutex: a handle on the process's entry.
std::shared_ptr<TNamedMutex> OpenMutex(const std::string& name) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto& entry = t.Entries[name];
  if (!entry) {
    auto fresh = std::make_shared<TNamedMutex>();
    fresh->Name = name;
    fresh->Pid = getpid();
    try {
      fresh->Fd = OpenLockFile(t, name);
    } catch (...) {
      t.Entries.erase(name);
      throw;
    }
    entry = std::move(fresh);
  }
  ++entry->Handles;
  return entry;
}

void CloseMutex(const std::shared_ptr<TNamedMutex>& m) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  if (m->Pid != getpid() || --m->Handles > 0) return;
  // The last handle: whatever it still held goes with the file.
  if (m->Fd >= 0) close(m->Fd);
  m->Fd = -1;
  m->Count = 0;
  m->Owner = std::thread::id();
  auto it = t.Entries.find(m->Name);
  if (it != t.Entries.end() && it->second == m) t.Entries.erase(it);
  t.Changed.notify_all();
}

enum class TWaitResult { Signalled, TimedOut, Failed };

TWaitResult WaitForMutex(const std::shared_ptr<TNamedMutex>& m, uint32_t timeoutMs, int& err) {
  auto& t = Table();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(t.Lock);
  for (;;) {
    if (m->Pid != getpid() || m->Fd < 0) {
      err = EBADF;
      return TWaitResult::Failed;
    }
    if (m->Count > 0 && m->Owner == me) {
      ++m->Count;
      return TWaitResult::Signalled;
    }
    bool otherProcess = false;
    if (m->Count == 0) {
      if (flock(m->Fd, LOCK_EX | LOCK_NB) == 0) {
        m->Owner = me;
        m->Count = 1;
        return TWaitResult::Signalled;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        err = errno;
        return TWaitResult::Failed;
      }
      otherProcess = true;
    }
    auto now = Clock::now();
    if (now >= deadline) return TWaitResult::TimedOut;
    // A thread of this process announces its release; another process does
    // not, so that case is polled.
    t.Changed.wait_until(g, otherProcess ? std::min(deadline, now + PollInterval) : deadline);
  }
}

void ReleaseMutex(const std::shared_ptr<TNamedMutex>& m) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  if (m->Pid != getpid() || m->Count == 0 || m->Owner != std::this_thread::get_id()) return;
  if (--m->Count > 0) return;
  m->Owner = std::thread::id();
  if (m->Fd >= 0) flock(m->Fd, LOCK_UN);
  t.Changed.notify_all();
}

}  // namespace

TFileMutex::~TFileMutex() {
  try {
    Release();
  } catch (...) {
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
  std::lock_guard<std::mutex> g(t.Lock);
  std::string privateRoot;
  return LockDirectoryLocked(t, privateRoot);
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
  switch (WaitForMutex(FMutexHandle, static_cast<uint32_t>(FTimeout), err)) {
    case TWaitResult::Signalled:
      FMustRelease = true;
      return true;
    case TWaitResult::TimedOut:
      Release();
      throw Exception("Timed out waiting " + std::to_string(FTimeout) + "ms for lock on file " + AFileName);
    case TWaitResult::Failed:
      break;
  }
  Release();
  throw Exception(SystemMessage(err));
}

void TFileMutex::Release() {
  if (!FMutexHandle) return;
  if (FMustRelease) ReleaseMutex(FMutexHandle);
  CloseMutex(FMutexHandle);
  FMutexHandle.reset();
}

}  // namespace Kestro::Core
