// The run history's files on disk: the log file, its write-ahead companions
// ("-wal", "-shm"), its lock file "<file>.rv5lck" and, while a new history
// is made, "<file>-new" with its own companions.
//
// The log often lies in a folder other users may write to (a project in a
// shared folder, the system's temporary folder). Nothing another user put
// there may redirect, receive, read or hold up this user's runs:
//   - no file is opened through a symbolic link, and only regular files are
//     taken (a named pipe would block the open for ever);
//   - the log file and its companions must be this user's own;
//   - what is created here is created for the user alone (mode 0600), and
//     the database engine gives the companions the log file's mode.
#pragma once

#include <sys/types.h>

#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

// The file is open for writing in another process (its lock file is held),
// or its lock file cannot be taken at all.
KS_DECLARE_EXCEPTION(ELogFileLocked, Exception);
// The log file, or a companion, is not one this user may safely use (a link,
// not a regular file, another user's), or its folder takes no lock file. The file is left as it is: it is not
// broken, and recovery must not move it.
KS_DECLARE_EXCEPTION(ELogFileRefused, Exception);

// The name of the user `uid` ("uid N" when the system knows none).
std::string LogUserName(uid_t uid);

// Makes sure `fileName` may be opened as this user's log: an existing file
// must be a regular file of the user's own (not reached through a link), and
// so must its "-wal" and "-shm" companions where they exist. Nothing is
// created here. Answers True when there is no file or it is empty (the
// caller makes a new history: MakeNewLogFile). Raises ELogFileRefused with
// a message that names the file, the reason and what to do.
bool PrepareLogFile(const std::string& fileName);

// A new history is made under a name of its own, "<file>-new", and renamed
// into place once its tables are there: a run stopped or killed while it
// makes one leaves either no history, or one that holds nothing and is
// made anew by the next run, or a whole one, never a file without tables
// in the history's place.
std::string NewLogFileName(const std::string& fileName);
// Removes what a making of the new file that was cut short left behind:
// the new file and its companions. Called with the history's lock held, so
// nobody else is making it.
void RemoveNewLogFile(const std::string& fileName);
// Creates the new file empty, for the user alone, without following a
// link; raises ELogFileRefused when something is in its way.
void CreateNewLogFile(const std::string& fileName);
// Renames the new file, once whole and without a write-ahead log, into the
// history's place. The companions of the file it replaces (one that holds
// no table, or none at all) go first: left there they would be read as
// part of the new file. Raises ELogFileRefused when the rename fails.
void PutNewLogFileInPlace(const std::string& fileName);

// The log file is still the one PrepareLogFile checked: raises
// ELogFileRefused when another file took its place meanwhile.
void CheckLogFileUnchanged(const std::string& fileName);

// A run-history file this process made that holds no run yet, marked
// before it is made and forgotten once it holds one (or is gone): a
// process that a signal ends before its run starts removes what it made
// (RemoveMarkedRunFiles), so that a run that never started leaves nothing
// in the history's folder. Three kinds:
//   - a file made whole by this process under the history's lock (the new
//     history "-new" and its companions): removed;
//   - a file guarded by a write-ahead log (the history made here, its "-wal"
//     and "-shm" where this process's open made them): removed only while
//     that log is missing or empty, so that nothing committed is ever lost;
//   - the history's lock file: removed only while it is still the file this
//     process holds locked (another run may have the name next).
// Marks live in a table of fixed size (a path too long for it, or a table
// full, is not marked: the file stays, as before).
class TMadeRunFile {
 public:
  TMadeRunFile() = default;
  ~TMadeRunFile() { Forget(); }
  TMadeRunFile(const TMadeRunFile&) = delete;
  TMadeRunFile& operator=(const TMadeRunFile&) = delete;

  // `guardLog`: the write-ahead log that must be missing or empty for the
  // file to be removed ("" for none); `lockFd`: the descriptor holding the
  // lock of a lock file (-1 for other files).
  void Mark(const std::string& path, const std::string& guardLog = {}, int lockFd = -1) noexcept;
  void Forget() noexcept;

 private:
  int FSlot = -1;
};

// Removes the files marked: async-signal-safe (system calls only), for a
// signal handler that ends the process before its run starts. The process
// must not go on using the history afterwards.
void RemoveMarkedRunFiles() noexcept;

// The lock file of one log, held while the log is open for writing.
class TLogLockFile {
 public:
  TLogLockFile() = default;
  ~TLogLockFile() { Release(); }
  TLogLockFile(const TLogLockFile&) = delete;
  TLogLockFile& operator=(const TLogLockFile&) = delete;

  // Opens (or creates, mode 0600) the lock file without blocking and without
  // following a link, takes only a regular file, and locks it. Raises
  // ELogFileLocked when another process holds it or when it cannot be opened
  // or locked (then the reason follows the message); ELogFileRefused, naming
  // the folder and the system's reason, when there is none and it cannot be
  // created, or the file system is read-only.
  void Acquire(const std::string& lockFileName);
  // Unlocks, and deletes the lock file when it is still the one locked.
  void Release() noexcept;
  bool Held() const { return FFd >= 0; }

 private:
  std::string FFileName;
  int FFd = -1;
  TMadeRunFile FMade;
};

// Whether another process holds the lock file of a log (a missing file is
// not held). Never blocks and never follows a link.
bool LogLockFileHeld(const std::string& lockFileName);

}  // namespace Kestro::Core
