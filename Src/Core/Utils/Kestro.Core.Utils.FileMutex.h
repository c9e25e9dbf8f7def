// A cross-process lock on a file name, taken around work on a file that
// other processes may touch at the same time (project loading, side files,
// option files).
//
//   TFileMutex m;
//   m.SetTimeOut(20000);
//   m.Acquire(path);   // raises when the lock cannot be had in time
//   ... work ...
//   m.Release();       // also done by the destructor
//
// The mutex of a file is named "Global\" followed by the last 253 characters
// of the file name with every backslash removed. It is re-entrant for the
// thread that owns it, also through other TFileMutex objects; other threads
// of the process and other processes wait.
//
// Across processes it is an flock on a lock file whose name is a hash of the
// mutex name, in a private per-user folder ($KESTRO_LOCK_DIR, else
// $XDG_RUNTIME_DIR/kestro/locks, else the user's cache folder); a lock held
// by a process that dies is released with it. A lock file lasts only while
// the lock is held or waited for: the last holder that lets go removes it,
// and files left by holders that were killed are removed when the process
// first uses the folder (see Kestro.RTL.LockFile.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Kestro::Core {

namespace detail {
struct TNamedMutex;
}

class TFileMutex {
 public:
  static constexpr int32_t DefaultTimeOut = 40000;

  TFileMutex() = default;
  ~TFileMutex();
  TFileMutex(const TFileMutex&) = delete;
  TFileMutex& operator=(const TFileMutex&) = delete;

  // Takes the mutex of `AFileName`, waiting at most TimeOut() milliseconds.
  // True when held; raises otherwise (it never returns false):
  // "Timed out waiting <n>ms for lock on file <AFileName>" on time-out,
  // "Cannot Create Mutex : <system message>" when the lock cannot be set up.
  bool Acquire(const std::string& AFileName);
  // Releases the mutex if held and closes it; harmless when nothing is open.
  void Release();

  int32_t TimeOut() const noexcept { return FTimeout; }
  void SetTimeOut(int32_t value) noexcept { FTimeout = value; }

  // The mutex name of a file name.
  static std::string MutexName(std::string_view fileName);
  // The folder that holds the lock files: the folder set by
  // SetLockDirectory, else $KESTRO_LOCK_DIR (a folder shared with other
  // users must have the sticky bit), else the user's first private folder of
  // $XDG_RUNTIME_DIR/kestro/locks, <cache>/kestro/locks and
  // <temporary folder>/kestro-<uid>/locks (see
  // Kestro.Platform.PrivateFolders.h). Made on demand. Lock files are
  // regular files of the user's own (mode 0600); anything else found in
  // their place is refused.
  static std::string LockDirectory();
  // Replaces the folder (from the options); empty returns to the default.
  static void SetLockDirectory(const std::string& folder);

  // What a wait for a lock that another process holds is about: the file
  // whose lock it is, the lock file that stands for it, and how long the
  // wait may last at most.
  struct TWait {
    std::string FileName;
    std::string LockFile;
    int32_t TimeOutMs;
  };
  using TWaitNotice = void (*)(const TWait& wait);
  // Has `notice` called once for each Acquire whose wait for a lock held by
  // another process has lasted `afterMs` (a host that says what it waits
  // for); nullptr for none. Called on the waiting thread with no lock of
  // this unit held.
  static void SetWaitNotice(int32_t afterMs, TWaitNotice notice);

 private:
  std::shared_ptr<detail::TNamedMutex> FMutexHandle;
  int32_t FTimeout = DefaultTimeOut;
  bool FMustRelease = false;
};

}  // namespace Kestro::Core
