#include "Core/Logging/Kestro.Core.Logging.Files.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "RTL/Kestro.RTL.LockFile.h"
#include "RTL/Kestro.RTL.OwnedFd.h"

namespace Kestro::Core {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

std::string WhatToDo() {
  return " Remove it (its owner or an administrator can), or keep this project's run history in a folder of your "
         "own.";
}

// Why `st` (found at `name` without following a link) is not a file this
// user may use as part of the log; empty when it is.
std::string Refusal(const std::string& name, const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return "The log file " + name + " is a symbolic link: the run history is never opened through a link.";
  if (!S_ISREG(st.st_mode)) return "The log file " + name + " is not a regular file.";
  if (st.st_uid != ::geteuid())
    return "The log file " + name + " belongs to " + LogUserName(st.st_uid) + ", not to " +
           LogUserName(::geteuid()) + ": the run history is written only to a file of your own.";
  return {};
}

void CheckCompanion(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return;  // none: the engine creates it with the log file's mode
  std::string reason = Refusal(name, st);
  if (!reason.empty()) throw ELogFileRefused(reason + WhatToDo());
}

// The marks of TMadeRunFile: a slot is free (0), being filled or emptied
// (1), or marked (2); a signal handler reads only marked slots.
struct TMadeRunFileSlot {
  std::atomic<int> State{0};
  int LockFd = -1;
  char Path[PATH_MAX];
  char GuardLog[PATH_MAX];
};
constexpr int cMadeRunFileSlots = 16;
TMadeRunFileSlot gMadeRunFiles[cMadeRunFileSlots];

// Whether the write-ahead log at `path` is missing or empty ("" guards
// nothing).
bool LogHoldsNothing(const char* path) noexcept {
  if (!*path) return true;
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

// The calling thread's signals held back while a lock file is made and
// marked, or forgotten and removed: a handler that removes the marked files
// (a host that a signal ends before its run) never finds the lock file made
// and not yet marked, nor no longer marked and still there. A signal that
// comes meanwhile is handled once they are let through. Those a fault
// raises (SIGSEGV and the like) are never held back.
class THeldSignals {
 public:
  THeldSignals() noexcept {
    sigset_t held;
    sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&held, fault);
    ::pthread_sigmask(SIG_BLOCK, &held, &FBefore);
  }
  ~THeldSignals() { ::pthread_sigmask(SIG_SETMASK, &FBefore, nullptr); }
  THeldSignals(const THeldSignals&) = delete;
  THeldSignals& operator=(const THeldSignals&) = delete;

 private:
  sigset_t FBefore;
};

}  // namespace

void TMadeRunFile::Mark(const std::string& path, const std::string& guardLog, int lockFd) noexcept {
  Forget();
  if (path.size() >= PATH_MAX || guardLog.size() >= PATH_MAX) return;
  for (int i = 0; i < cMadeRunFileSlots; ++i) {
    TMadeRunFileSlot& slot = gMadeRunFiles[i];
    int free = 0;
    if (!slot.State.compare_exchange_strong(free, 1)) continue;
    std::memcpy(slot.Path, path.c_str(), path.size() + 1);
    std::memcpy(slot.GuardLog, guardLog.c_str(), guardLog.size() + 1);
    slot.LockFd = lockFd;
    slot.State.store(2);
    FSlot = i;
    return;
  }
}

void TMadeRunFile::Forget() noexcept {
  if (FSlot < 0) return;
  gMadeRunFiles[FSlot].State.store(0);
  FSlot = -1;
}

void RemoveMarkedRunFiles() noexcept {
  // Which may go is decided before anything goes: a history and its
  // companions go together, once their log is seen to hold nothing.
  bool removable[cMadeRunFileSlots] = {};
  for (int i = 0; i < cMadeRunFileSlots; ++i) {
    const TMadeRunFileSlot& slot = gMadeRunFiles[i];
    removable[i] = slot.State.load() == 2 && slot.LockFd < 0 && LogHoldsNothing(slot.GuardLog);
  }
  for (int i = 0; i < cMadeRunFileSlots; ++i)
    if (removable[i]) ::unlink(gMadeRunFiles[i].Path);
  // The lock files last, each while it is still the file locked here.
  for (TMadeRunFileSlot& slot : gMadeRunFiles) {
    if (slot.State.load() != 2 || slot.LockFd < 0) continue;
    struct stat held {}, there {};
    if (::fstat(slot.LockFd, &held) == 0 && ::lstat(slot.Path, &there) == 0 && held.st_dev == there.st_dev &&
        held.st_ino == there.st_ino)
      ::unlink(slot.Path);
  }
}

std::string LogUserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return "user " + std::string(found->pw_name);
  return "uid " + std::to_string(uid);
}

bool PrepareLogFile(const std::string& fileName) {
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) != 0) {
    if (errno != ENOENT)
      throw ELogFileRefused("The log file " + fileName + " cannot be opened: " + ErrnoText(errno) + ".");
    CheckCompanion(fileName + "-wal");
    CheckCompanion(fileName + "-shm");
    return true;
  }
  std::string reason = Refusal(fileName, st);
  if (!reason.empty()) throw ELogFileRefused(reason + WhatToDo());
  CheckCompanion(fileName + "-wal");
  CheckCompanion(fileName + "-shm");
  return st.st_size == 0;
}

std::string NewLogFileName(const std::string& fileName) { return fileName + "-new"; }

void RemoveNewLogFile(const std::string& fileName) {
  const std::string name = NewLogFileName(fileName);
  // A link is removed itself, never followed; what cannot be removed (in a
  // shared folder, another user's file) makes the creation fail instead.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((name + suffix).c_str());
}

void CreateNewLogFile(const std::string& fileName) {
  const std::string name = NewLogFileName(fileName);
  // O_EXCL with O_CREAT never follows a link, dangling or not.
  TOwnedFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw ELogFileRefused("The log file " + name + " cannot be created: " + ErrnoText(errno) + ".");
  CheckCompanion(name + "-wal");
  CheckCompanion(name + "-shm");
}

void PutNewLogFileInPlace(const std::string& fileName) {
  const std::string name = NewLogFileName(fileName);
  struct stat st {};
  if (::lstat((name + "-wal").c_str(), &st) == 0 && st.st_size > 0)
    throw ELogFileRefused("The log file " + name + " could not be completed: its write-ahead log is still there.");
  for (const char* suffix : {"-wal", "-shm"}) {
    if (::unlink((fileName + suffix).c_str()) != 0 && errno != ENOENT)
      throw ELogFileRefused("The log file " + fileName + suffix + " cannot be removed: " + ErrnoText(errno) + ".");
  }
  ::unlink((name + "-shm").c_str());
  ::unlink((name + "-wal").c_str());
  if (::rename(name.c_str(), fileName.c_str()) != 0)
    throw ELogFileRefused("The log file " + name + " cannot be renamed to " + fileName + ": " + ErrnoText(errno) +
                          ".");
}

void CheckLogFileUnchanged(const std::string& fileName) {
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) != 0) return;
  std::string reason = Refusal(fileName, st);
  if (!reason.empty()) throw ELogFileRefused(reason + WhatToDo());
}

void TLogLockFile::Acquire(const std::string& lockFileName) {
  Release();
  auto refuse = [&](const std::string& reason) {
    throw ELogFileLocked("Log file is locked by another Runvale instance (the lock file " + lockFileName + " " +
                         reason + ")");
  };
  // A lock file deleted by its holder's close between our open and our
  // lock leaves us holding a lock on a file nobody else can find: open again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const THeldSignals held;
    // Without blocking (a named pipe would hold the open for ever) and
    // without following a link.
    TOwnedFd fd(::open(lockFileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
      const int error = errno;
      struct stat st {};
      // No lock file there, or a file system that takes no writes: nobody
      // holds the log, the folder refuses it (read-only, not this user's to
      // write, full).
      if (error == EROFS || (::lstat(lockFileName.c_str(), &st) != 0 && errno == ENOENT)) {
        const std::string folder = std::filesystem::path(lockFileName).parent_path().string();
        throw ELogFileRefused("The run history cannot be written in the folder " + folder + ": its lock file " +
                              lockFileName + " cannot be created: " + ErrnoText(error) + ".");
      }
      refuse("cannot be opened: " + ErrnoText(error));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) refuse("cannot be read: " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode)) refuse("is not a regular file");
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600) ::fchmod(fd.Get(), 0600);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) throw ELogFileLocked("Log file is locked by another Runvale instance");
      refuse("cannot be locked: " + ErrnoText(errno));
    }
    // The holder before may have removed the file between the open and the
    // lock (Kestro.RTL.LockFile.h).
    if (SameFileAtPath(fd.Get(), lockFileName)) {
      FFileName = lockFileName;
      FFd = fd.Release();
      FMade.Mark(FFileName, {}, FFd);
      return;
    }
  }
  refuse("keeps being replaced");
}

void TLogLockFile::Release() noexcept {
  if (FFd < 0) return;
  const THeldSignals held;
  FMade.Forget();
  // Removed while it is still the file locked here: in a shared folder
  // another process's file may have taken the name.
  CloseLockFile(FFd, FFileName);
  FFd = -1;
}

bool LogLockFileHeld(const std::string& lockFileName) {
  TOwnedFd fd(::open(lockFileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno != ENOENT;  // a lock file that cannot be opened cannot be taken either
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace Kestro::Core
