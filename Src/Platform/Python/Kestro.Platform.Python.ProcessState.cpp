// The check around every script (see the header). It runs around every
// script and condition, so it reads the kernel as little as it can: the
// status of the calling thread once (signal mask, ignored and caught
// signals, ids, process group and session in one read), the resource
// limits once, each descriptor of the reference with three calls, the
// handler of each caught signal, and the locks only of descriptors that
// held one.
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include "Platform/Python/Kestro.Platform.Python.Fence.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.SignalStack.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Platform::PythonHost {

namespace {

// --- what /proc tells ----------------------------------------------------------

// The text of a small file of /proc; empty when it cannot be read. The
// kernel makes such a file whole for the first read and hands out as much
// of it as fits: a read that does not fill the buffer got the rest.
std::string ReadProcText(const char* path) {
  TOwnedFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  return text;
}

// The value of the line "<name>:\t<value>" of a status text; empty when
// there is none.
std::string_view StatusField(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
      return line;
    }
    at = end + 1;
  }
  return {};
}

// The whitespace-separated numbers of a field, in `base`.
std::vector<unsigned long long> Numbers(std::string_view field, int base) {
  std::vector<unsigned long long> values;
  std::string text(field);
  const char* p = text.c_str();
  for (;;) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, base);
    if (end == p) break;
    values.push_back(value);
    p = end;
  }
  return values;
}

// What the status of the calling thread says.
struct TStatus {
  bool Read = false;
  uint64_t Blocked = 0;  // the calling thread's mask, bit n-1 for signal n
  uint64_t Ignored = 0;
  uint64_t Caught = 0;
  uid_t Uid[3]{};  // real, effective, saved
  gid_t Gid[3]{};
  std::vector<gid_t> Groups;  // sorted
  pid_t ProcessGroup = 0;     // in the process's own namespace
  pid_t Session = 0;
};

TStatus ReadStatus() {
  TStatus status;
  const std::string text = ReadProcText("/proc/thread-self/status");
  const std::vector<unsigned long long> blocked = Numbers(StatusField(text, "SigBlk"), 16);
  const std::vector<unsigned long long> ignored = Numbers(StatusField(text, "SigIgn"), 16);
  const std::vector<unsigned long long> caught = Numbers(StatusField(text, "SigCgt"), 16);
  const std::vector<unsigned long long> uid = Numbers(StatusField(text, "Uid"), 10);
  const std::vector<unsigned long long> gid = Numbers(StatusField(text, "Gid"), 10);
  // The last value is the one of the process's own namespace.
  const std::vector<unsigned long long> group = Numbers(StatusField(text, "NSpgid"), 10);
  const std::vector<unsigned long long> session = Numbers(StatusField(text, "NSsid"), 10);
  if (blocked.size() != 1 || ignored.size() != 1 || caught.size() != 1 || uid.size() < 3 ||
      gid.size() < 3 || group.empty() || session.empty())
    return status;
  status.Read = true;
  status.Blocked = blocked[0];
  status.Ignored = ignored[0];
  status.Caught = caught[0];
  for (int i = 0; i < 3; ++i) {
    status.Uid[i] = static_cast<uid_t>(uid[static_cast<size_t>(i)]);
    status.Gid[i] = static_cast<gid_t>(gid[static_cast<size_t>(i)]);
  }
  for (unsigned long long g : Numbers(StatusField(text, "Groups"), 10)) status.Groups.push_back(static_cast<gid_t>(g));
  std::sort(status.Groups.begin(), status.Groups.end());
  status.ProcessGroup = static_cast<pid_t>(group.back());
  status.Session = static_cast<pid_t>(session.back());
  return status;
}

// The resource limits, all in one read; false when they cannot be read.
using TLimits = std::array<rlimit, RLIM_NLIMITS>;

bool ReadLimits(TLimits& limits) {
  const std::string text = ReadProcText("/proc/self/limits");
  // A header line, then one line per resource in the order of their
  // numbers: a name of 25 characters and a space, the soft and the hard
  // limit ("unlimited" or a number), the unit.
  size_t at = text.find('\n');
  for (size_t resource = 0; resource < limits.size(); ++resource) {
    if (at == std::string::npos || at + 27 > text.size()) return false;
    const size_t end = text.find('\n', at + 1);
    std::string_view line(text.data() + at + 1 + 26, (end == std::string::npos ? text.size() : end) - at - 1 - 26);
    rlim_t values[2];
    for (rlim_t& value : values) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.compare(0, 9, "unlimited") == 0) {
        value = RLIM_INFINITY;
        line.remove_prefix(9);
      } else {
        size_t digits = 0;
        value = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
          value = value * 10 + static_cast<rlim_t>(line[digits++] - '0');
        if (digits == 0) return false;
        line.remove_prefix(digits);
      }
    }
    limits[resource] = {values[0], values[1]};
    at = end;
  }
  return true;
}

std::string LimitText(rlim_t value) { return value == RLIM_INFINITY ? "unlimited" : std::to_string(value); }

// The lock a descriptor holds on its file through flock(), as its
// information in /proc tells it. Only those count: the program's own locks
// (its project's lock, named mutexes) are flock() locks, while record locks
// (fcntl) are taken and let go by libraries as they work (the run history's
// database changes its own as it writes), which is not the script's doing.
enum class TFlock { None, Shared, Exclusive };

TFlock ReadFlock(int fd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
  const std::string text = ReadProcText(path.c_str());
  // "lock:\t<id>: FLOCK  ADVISORY  <READ|WRITE> <pid> <dev:inode> 0 EOF";
  // a waiter's line has "->" after the id.
  for (size_t at = text.find("lock:\t"); at != std::string::npos; at = text.find("lock:\t", at + 1)) {
    const size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
    if (line.find("->") != std::string_view::npos || line.find(" FLOCK ") == std::string_view::npos) continue;
    return line.find(" WRITE ") != std::string_view::npos ? TFlock::Exclusive : TFlock::Shared;
  }
  return TFlock::None;
}

// --- the reference -------------------------------------------------------------

// A descriptor the program held when the interpreter started.
struct THeldDescriptor {
  int Fd;
  dev_t Device;
  ino_t Inode;
  int StatusFlags;  // F_GETFL
  int FdFlags;      // F_GETFD
  std::string Name;
  bool Locked;  // held a flock() lock
};

// The status flags that F_SETFL changes.
constexpr int cSettableFlags = O_APPEND | O_ASYNC | O_DIRECT | O_NOATIME | O_NONBLOCK;

// The first and last signal numbers; those that the C library keeps for
// itself (from 32 to below SIGRTMIN) cannot be asked for or changed.
constexpr int cLastSignal = 64;
bool CheckedSignal(int sig) { return sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= SIGRTMIN); }

uint64_t Bit(int sig) { return uint64_t{1} << (sig - 1); }

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  if (a.sa_flags != b.sa_flags) return false;
  if ((a.sa_flags & SA_SIGINFO) ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler) return false;
  for (int sig = 1; sig <= cLastSignal; ++sig)
    if (CheckedSignal(sig) && sigismember(&a.sa_mask, sig) != sigismember(&b.sa_mask, sig)) return false;
  return true;
}

struct TReference {
  TStatus Status;
  // The handler of each caught signal.
  std::array<struct sigaction, cLastSignal + 1> Actions{};
  bool LimitsRead = false;
  TLimits Limits{};
  std::vector<THeldDescriptor> Descriptors;  // by number
  unsigned long SwitchInterval = 0;
  // Once a script reached past the fence, until the last running script
  // ends: copies of descriptors 0 to 2 with the file each named then.
  struct TCopy {
    TOwnedFd Fd;
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  std::array<TCopy, 3> Copies;
  bool CopiesMade = false;
  // The descriptors of the program that held a flock() lock then, with the
  // kind of lock.
  std::vector<std::pair<int, int>> Locked;
  bool LocksRead = false;
  // The scheduling of the program's threads: their nice value and the CPUs
  // they may run on (a script changes those of its own thread, of the
  // process group, or of any thread by its id).
  int Nice = 0;
  bool AffinityRead = false;
  cpu_set_t Affinity{};
  // The interpreter's limit on the digits of int/str conversions, and its
  // own setter of it (a script cannot replace that one).
  long IntDigits = -1;
  TPyRef SetIntDigits;
};

TReference* gReference = nullptr;

const char* StandardName(int fd) {
  switch (fd) {
    case 0: return "standard input";
    case 1: return "standard output";
    default: return "standard error";
  }
}

// "descriptor 5 (/path)" or "standard output (descriptor 1)".
std::string DescriptorText(const THeldDescriptor& d) {
  if (d.Fd <= 2) return std::string(StandardName(d.Fd)) + " (descriptor " + std::to_string(d.Fd) + ")";
  return "descriptor " + std::to_string(d.Fd) + " (" + d.Name + ")";
}

void CloseCopies() {
  for (TReference::TCopy& copy : gReference->Copies) {
    if (!copy.Fd) continue;
    // A script that closed the copy through a route no guard sees may have
    // left its number to another file, which is not ours to close.
    struct stat st {};
    if (::fstat(copy.Fd.Get(), &st) != 0 || st.st_dev != copy.Device || st.st_ino != copy.Inode) copy.Fd.Release();
    copy.Fd.Reset();
  }
  gReference->CopiesMade = false;
}

// Puts the copy of descriptor `d.Fd` (0 to 2) back in its place; false when
// there is no sound copy of the file it named.
bool PutBackStandard(const THeldDescriptor& d) {
  TReference::TCopy& copy = gReference->Copies[static_cast<size_t>(d.Fd)];
  if (!copy.Fd || copy.Device != d.Device || copy.Inode != d.Inode) return false;
  struct stat st {};
  if (::fstat(copy.Fd.Get(), &st) != 0 || st.st_dev != d.Device || st.st_ino != d.Inode) return false;
  if (::dup2(copy.Fd.Get(), d.Fd) < 0) return false;
  ::fcntl(d.Fd, F_SETFD, d.FdFlags);  // dup2 leaves the new descriptor inheritable
  return true;
}

// --- the checks ------------------------------------------------------------------

// What could not be put back, each a line that names who did it.
struct TFindings {
  const char* Who;  // "The script", ...
  std::vector<std::string>& Lines;
  void Add(const std::string& what) { Lines.push_back(Who + (" " + what)); }
};

void CheckIds(const TStatus& now, TFindings& messages) {
  TStatus& was = gReference->Status;
  const bool sameUid = std::equal(now.Uid, now.Uid + 3, was.Uid);
  const bool sameGid = std::equal(now.Gid, now.Gid + 3, was.Gid) && now.Groups == was.Groups;
  if (sameUid && sameGid) return;
  // The user first: a process that gave up its effective user keeps the
  // right to the others only through it.
  bool back = sameUid || ::setresuid(was.Uid[0], was.Uid[1], was.Uid[2]) == 0;
  if (back && !sameGid) {
    back = ::setresgid(was.Gid[0], was.Gid[1], was.Gid[2]) == 0;
    if (back && now.Groups != was.Groups) back = ::setgroups(was.Groups.size(), was.Groups.data()) == 0;
  }
  if (back) return;
  auto ids = [](const auto* values) {
    return std::to_string(values[0]) + "/" + std::to_string(values[1]) + "/" + std::to_string(values[2]);
  };
  messages.Add("changed the user or group ids of the program that runs it (user " + ids(was.Uid) +
                     " to " + ids(now.Uid) + ", group " + ids(was.Gid) + " to " + ids(now.Gid) +
                     ") and they cannot be put back");
  const TStatus after = ReadStatus();
  if (after.Read) {
    std::copy(after.Uid, after.Uid + 3, was.Uid);
    std::copy(after.Gid, after.Gid + 3, was.Gid);
    was.Groups = after.Groups;
  }
}

void CheckGroupAndSession(const TStatus& now, TFindings& messages) {
  TStatus& was = gReference->Status;
  if (now.Session != was.Session) {
    messages.Add("started a new session: the program that runs it left its session and process "
                       "group " + std::to_string(was.ProcessGroup) + " and cannot return to them");
    was.Session = now.Session;
    was.ProcessGroup = now.ProcessGroup;
    return;
  }
  if (now.ProcessGroup == was.ProcessGroup || ::setpgid(0, was.ProcessGroup) == 0) return;
  messages.Add("moved the program that runs it from process group " +
                     std::to_string(was.ProcessGroup) + " to " + std::to_string(now.ProcessGroup) +
                     " and it cannot be put back");
  was.ProcessGroup = now.ProcessGroup;
}

// How each signal is handled: put back whatever changed (the handlers are
// compared only for the signals caught before and now).
void CheckSignals(const TStatus& now) {
  const TStatus& was = gReference->Status;
  for (int sig = 1; sig <= cLastSignal; ++sig) {
    if (!CheckedSignal(sig)) continue;
    const uint64_t bit = Bit(sig);
    bool changed = (now.Ignored & bit) != (was.Ignored & bit) || (now.Caught & bit) != (was.Caught & bit);
    if (!changed && !(was.Caught & bit)) continue;
    if (!changed) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) != 0) continue;
      changed = !SameAction(current, gReference->Actions[static_cast<size_t>(sig)]);
    }
    if (changed) ::sigaction(sig, &gReference->Actions[static_cast<size_t>(sig)], nullptr);
  }
}

// Why the process cannot go on (see KestroPythonHostWhyProcessEnds): set
// once, with the interpreter's lock held; read by the program's thread that
// watches the run, which holds no lock of the interpreter.
std::mutex gProcessEndsLock;
std::string gWhyProcessEnds;
std::atomic<bool> gProcessEnds{false};

void ProcessCannotGoOn(const std::string& why) {
  std::lock_guard guard(gProcessEndsLock);
  if (gProcessEnds.load()) return;
  gWhyProcessEnds = why;
  gProcessEnds.store(true);
}

void CheckLimits(TFindings& messages) {
  if (!gReference->LimitsRead) return;
  TLimits now{};
  if (!ReadLimits(now)) return;
  for (size_t r = 0; r < now.size(); ++r) {
    rlimit& was = gReference->Limits[r];
    if (now[r].rlim_cur == was.rlim_cur && now[r].rlim_max == was.rlim_max) continue;
    if (::setrlimit(static_cast<int>(r), &was) == 0) continue;
    messages.Add("changed the limit " + LimitName(static_cast<long>(r)) +
                       " of the program that runs it (soft " + LimitText(was.rlim_cur) + " to " +
                       LimitText(now[r].rlim_cur) + ", hard " + LimitText(was.rlim_max) + " to " +
                       LimitText(now[r].rlim_max) + ") and it cannot be put back");
    // Lowered for good, a limit the program needs ends it, or leaves it
    // unable to work, sooner or later.
    if (HostNeedsLimit(static_cast<long>(r)) && (now[r].rlim_cur < was.rlim_cur || now[r].rlim_max < was.rlim_max))
      ProcessCannotGoOn(messages.Lines.back() + ": the program that runs it cannot go on without it");
    was = now[r];
  }
}

bool InRun(const THeldDescriptor& d, const std::vector<TOpenDescriptor>& run) {
  auto it = std::lower_bound(run.begin(), run.end(), d.Fd,
                             [](const TOpenDescriptor& o, int fd) { return o.Fd < fd; });
  return it != run.end() && it->Fd == d.Fd && it->Device == d.Device && it->Inode == d.Inode;
}

// A lock that the program held on one of its descriptors as the script
// started and no longer holds: taken again when nobody else took it
// meanwhile, and the script fails either way (while it was let go, another
// process could pass it).
void CheckLocks(const std::vector<std::pair<int, int>>& locked, TFindings& messages) {
  for (const auto& [fd, kind] : locked) {
    if (ReadFlock(fd) != TFlock::None) continue;
    const auto it = std::find_if(gReference->Descriptors.begin(), gReference->Descriptors.end(),
                                 [fd = fd](const THeldDescriptor& d) { return d.Fd == fd; });
    if (it == gReference->Descriptors.end()) continue;  // closed: said so already
    const bool back = ::flock(fd, (kind == static_cast<int>(TFlock::Exclusive) ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    messages.Add("released the lock of " + DescriptorText(*it) +
                       " that the program that runs it holds" +
                       (back ? " (it is taken again)" : ", and another process holds it now"));
  }
}

// `run`: the descriptors open when the script's run started; null at the
// end of a thread, when only descriptors 0 to 2 are checked (no script's
// start tells which of the others the program still holds).
void CheckDescriptors(const std::vector<TOpenDescriptor>* run, TFindings& messages) {
  std::vector<int> gone;
  for (THeldDescriptor& d : gReference->Descriptors) {
    if (d.Fd > 2 && (!run || !InRun(d, *run))) continue;
    struct stat st {};
    const bool open = ::fstat(d.Fd, &st) == 0;
    if (!open || st.st_dev != d.Device || st.st_ino != d.Inode) {
      if (d.Fd > 2 || !PutBackStandard(d)) {
        messages.Add(std::string(open ? "replaced " : "closed ") + DescriptorText(d) +
                     " that the program that runs it holds, and it cannot be put back");
        gone.push_back(d.Fd);
        continue;
      }
    }
    const int flags = ::fcntl(d.Fd, F_GETFL);
    if (flags >= 0 && ((flags ^ d.StatusFlags) & cSettableFlags))
      ::fcntl(d.Fd, F_SETFL, (flags & ~cSettableFlags) | (d.StatusFlags & cSettableFlags));
    const int fdFlags = ::fcntl(d.Fd, F_GETFD);
    if (fdFlags >= 0 && ((fdFlags ^ d.FdFlags) & FD_CLOEXEC)) ::fcntl(d.Fd, F_SETFD, d.FdFlags);
  }
  std::erase_if(gReference->Descriptors, [&](const THeldDescriptor& d) {
    return std::find(gone.begin(), gone.end(), d.Fd) != gone.end();
  });
}

// What a script may change in the whole process, checked against the
// reference and put back; `now` is the status just read.
void CheckProcess(const TStatus& now, const std::vector<TOpenDescriptor>* run, TFindings& messages) {
  if (now.Read && gReference->Status.Read) {
    CheckIds(now, messages);
    CheckSignals(now);
    CheckGroupAndSession(now, messages);
  }
  CheckLimits(messages);
  CheckDescriptors(run, messages);
  if (_PyEval_GetSwitchInterval() != gReference->SwitchInterval)
    _PyEval_SetSwitchInterval(gReference->SwitchInterval);
}

// The ids of the process's threads; empty when they cannot be listed.
std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return ids;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
  ::closedir(dir);
  return ids;
}

// Every thread back at the program's nice value and CPUs.
void CheckScheduling(unsigned touched, TFindings& messages) {
  TReference& ref = *gReference;
  for (pid_t tid : ThreadIds()) {
    if (touched & (cTouchedPriority | cTouchedEverything)) {
      errno = 0;
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      if (errno == 0 && nice != ref.Nice && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), ref.Nice) != 0 &&
          errno != ESRCH) {
        messages.Add("changed the priority of the program that runs it (nice " + std::to_string(ref.Nice) +
                     " to " + std::to_string(nice) + ") and it cannot be put back");
        ref.Nice = nice;
      }
    }
    if ((touched & (cTouchedAffinity | cTouchedEverything)) && ref.AffinityRead) {
      cpu_set_t now;
      CPU_ZERO(&now);
      if (::sched_getaffinity(tid, sizeof now, &now) == 0 && !CPU_EQUAL(&now, &ref.Affinity))
        ::sched_setaffinity(tid, sizeof ref.Affinity, &ref.Affinity);
    }
  }
}

// The interpreter's int/str digits limit back, through its own setter.
void CheckIntDigits() {
  if (!gReference->SetIntDigits) return;
  TPyRef value(PyLong_FromLong(gReference->IntDigits));
  TPyRef done(value ? PyObject_CallOneArg(gReference->SetIntDigits.Get(), value.Get()) : nullptr);
  if (!done) PyErr_Clear();
}

// --- what scripts touched -----------------------------------------------------------

// The TTouched bits since the last running script's end.
unsigned gTouched = 0;
// Counts the times a script reached past the fence: a script that sees it
// change checks its descriptors and locks as it ends.
unsigned long gPastFence = 0;

// The scripts that run now, linked through their runs.
TRunContext* gFirstRunning = nullptr;
int gRunning = 0;

thread_local TScriptProcessCheck* tCheck = nullptr;

// The process put back as far as the fence saw it touched (`touched`),
// once no script runs.
void PutBackProcess(unsigned touched, TFindings& findings) {
  if (touched & cTouchedEverything) {
    CheckProcess(ReadStatus(), nullptr, findings);
  } else {
    if (touched & cTouchedLimits) CheckLimits(findings);
  }
  if (touched & (cTouchedPriority | cTouchedAffinity | cTouchedEverything)) CheckScheduling(touched, findings);
  if (touched & (cTouchedIntDigits | cTouchedEverything)) CheckIntDigits();
  // Kept by the interpreter itself: nothing to read from the system.
  if (_PyEval_GetSwitchInterval() != gReference->SwitchInterval)
    _PyEval_SetSwitchInterval(gReference->SwitchInterval);
}

// Once the last running script ended: what the scripts touched is put back
// and forgotten.
void EndOfRunningScripts(TFindings& findings) {
  const unsigned touched = gTouched;
  gTouched = 0;
  PutBackProcess(touched, findings);
  CloseCopies();
  gReference->Locked.clear();
  gReference->LocksRead = false;
}

// Copies of descriptors 0 to 2, which a script that reached past the fence
// may close or replace: made once while scripts run, and counted among the
// host's descriptors of every running script.
void MakeCopies() {
  if (gReference->CopiesMade || gRunning == 0) return;
  gReference->CopiesMade = true;
  for (int fd = 0; fd <= 2; ++fd) {
    TReference::TCopy& copy = gReference->Copies[static_cast<size_t>(fd)];
    copy.Fd.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    struct stat st {};
    if (!copy.Fd || ::fstat(copy.Fd.Get(), &st) != 0) {
      copy.Fd.Reset();
      continue;
    }
    copy.Device = st.st_dev;
    copy.Inode = st.st_ino;
    for (TRunContext* run = gFirstRunning; run; run = run->NextRunning) {
      if (!run->DescriptorsListed) continue;  // its listing, when made, has it
      const TOpenDescriptor held{copy.Fd.Get(), st.st_dev, st.st_ino};
      auto at = std::lower_bound(run->HostDescriptors.begin(), run->HostDescriptors.end(), held.Fd,
                                 [](const TOpenDescriptor& d, int value) { return d.Fd < value; });
      run->HostDescriptors.insert(at, held);
    }
  }
}

void ReadLocks() {
  if (gReference->LocksRead) return;
  gReference->LocksRead = true;
  for (const THeldDescriptor& d : gReference->Descriptors)
    if (d.Locked)
      if (const TFlock lock = ReadFlock(d.Fd); lock != TFlock::None)
        gReference->Locked.emplace_back(d.Fd, static_cast<int>(lock));
}

// --- the threads a script starts ---------------------------------------------------

// What the end of a thread found that cannot be put back, reported with the
// next script to end (the script that started the thread has ended).
std::vector<std::string>* gThreadFindings = nullptr;
int gScriptThreadsAlive = 0;
// The threads a script started, for the threads they start in turn.
thread_local TScriptThreads* tThreadOwner = nullptr;

void ReleaseThreads(TScriptThreads* threads) {
  if (threads && --threads->References == 0) delete threads;
}

// The thread's function (the first item of `self`, called with `args` and
// the keywords in the third), then the check of the process. The thread
// first gets a stack of its own for signal handlers, as the engine's threads
// do: a crash in C that overruns its stack is then reported like any other.
// An exception that ends the function is reported as _thread reports it,
// naming the function the thread was started with (the fourth item).
PyObject* RunThenCheck(PyObject* self, PyObject* args) {
  Core::EnsureSignalStack();
  auto* owner = static_cast<TScriptThreads*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(self, 1), nullptr));
  tThreadOwner = owner;
  PyObject* keywords = PyTuple_GET_ITEM(self, 2);
  PyObject* result = PyObject_Call(PyTuple_GET_ITEM(self, 0), args, keywords == Py_None ? nullptr : keywords);
  if (!result && !PyErr_ExceptionMatches(PyExc_SystemExit)) {
    _PyErr_WriteUnraisableMsg("in thread started by", PyTuple_GET_ITEM(self, 3));
    result = Py_NewRef(Py_None);
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  tThreadOwner = nullptr;
  --gScriptThreadsAlive;
  if (owner && --owner->Alive == 0 && owner->Globals) {
    // The script ended before its last thread: its globals go now.
    PyObject* globals = owner->Globals;
    owner->Globals = nullptr;
    PyDict_Clear(globals);
    Py_DECREF(globals);
  }
  if (gReference && gRunning == 0) {
    if (!gThreadFindings) gThreadFindings = new std::vector<std::string>();
    TFindings findings{"A thread that a script started", *gThreadFindings};
    EndOfRunningScripts(findings);
    if (gScriptThreadsAlive == 0) RestoreSharedState();
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return result;
}
PyMethodDef gRunThenCheck = {"run_then_check", &RunThenCheck, METH_VARARGS, nullptr};

void DestroyOwnerCapsule(PyObject* capsule) {
  ReleaseThreads(static_cast<TScriptThreads*>(PyCapsule_GetPointer(capsule, nullptr)));
}

uint64_t MaskBits(const sigset_t& mask) {
  uint64_t bits = 0;
  for (int sig = 1; sig <= cLastSignal; ++sig)
    if (CheckedSignal(sig) && sigismember(&mask, sig) == 1) bits |= Bit(sig);
  return bits;
}

}  // namespace

void Touched(unsigned what) { gTouched |= what; }

void ReachedPastFence() {
  gTouched |= cTouchedEverything;
  FolderOrUmaskMayChange();
  ++gPastFence;
  if (!gReference) return;
  MakeCopies();
  ReadLocks();
  ThreadMaskMayChange();
  DescriptorsMayOpen();
}

void ThreadMaskMayChange() {
  SignalMaskMayChange(gPastFence > 0);
  if (tCheck) tCheck->SaveMask();
}

void DescriptorsMayOpen() {
  for (TRunContext* run = gFirstRunning; run; run = run->NextRunning) HostDescriptorsOf(*run);
}

PyObject* WrapThreadFunction(PyObject* function, PyObject* keywords) {
  TScriptThreads* owner = tThreadOwner;
  if (TRunContext* run = CurrentRun()) {
    if (!run->Threads) run->Threads = new TScriptThreads();
    owner = run->Threads;
    if (run->CodeThread) owner->Run = run;
  }
  TPyRef capsule;
  if (owner) {
    capsule.Reset(PyCapsule_New(owner, nullptr, &DestroyOwnerCapsule));
    if (!capsule) return nullptr;
    ++owner->References;
  } else {
    capsule.Reset(Py_NewRef(Py_None));
  }
  // The thread writes to the run of the thread that starts it.
  TPyRef bound(BindThreadOutput(function));
  TPyRef self(bound ? PyTuple_Pack(4, bound.Get(), capsule.Get(), keywords ? keywords : Py_None, function) : nullptr);
  TPyRef wrapped(self ? PyCFunction_New(&gRunThenCheck, self.Get()) : nullptr);
  if (!wrapped) return nullptr;
  // It shares the script's folder and umask, and may change them.
  FolderOrUmaskMayChange();
  // Counted from here: the thread may end before its start returns.
  ++gScriptThreadsAlive;
  if (owner) ++owner->Alive;
  return wrapped.Release();
}

void ThreadNotStarted(PyObject* wrapped) {
  PyObject* self = PyCFunction_GET_SELF(wrapped);
  --gScriptThreadsAlive;
  if (PyObject* capsule = PyTuple_GET_ITEM(self, 1); capsule != Py_None)
    --static_cast<TScriptThreads*>(PyCapsule_GetPointer(capsule, nullptr))->Alive;
}

int ScriptThreadsAlive() { return gScriptThreadsAlive; }

bool WhyProcessEnds(std::string& why) {
  if (!gProcessEnds.load()) return false;
  std::lock_guard guard(gProcessEndsLock);
  why = gWhyProcessEnds;
  return true;
}

namespace {

// Drops the asynchronous exception of the calling thread (a stop or an
// interrupt that came as the script's code ended), the interpreter's own
// way. Setting one (PyThreadState_SetAsyncExc, also to take one back with
// null) raises a flag for the whole interpreter, which only a thread that
// takes its own exception lowers; left raised, every thread looks for
// pending work at each check, and one that traces (sys.settrace) never gets
// past the first instruction of the function it calls, at 100% CPU. So the
// pending one is taken here, by code that does nothing else. None is set
// for the purpose: one set by the thread's number goes to the first thread
// of that number, which is a thread this one has just started and that has
// not run yet (it has its starter's number until then), and would end it
// before its function runs.
void DropAsyncException() {
  PyThreadState* thread = PyThreadState_Get();
  if (!thread->async_exc) return;
  static PyObject* code = nullptr;  // lives as long as the interpreter
  static PyObject* globals = nullptr;
  if (!code) {
    globals = PyDict_New();
    code = globals ? Py_CompileString("pass", "<drop>", Py_file_input) : nullptr;
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // (The flag may be down already: another thread that took its own
  // exception lowered it for all.)
  if (code) Py_XDECREF(PyEval_EvalCode(code, globals, globals));
  PyErr_Clear();
  // Not taken: a pending exception must never reach the next code this
  // thread runs.
  Py_CLEAR(thread->async_exc);
  PyErr_Restore(type, value, traceback);
}

// The run of the script the calling thread runs, or (unless `own`) whose
// thread started it, while the script's code runs; else null.
TRunContext* CodeRun(bool own) {
  TRunContext* run = CurrentRun();
  if (!run && !own && tThreadOwner) run = tThreadOwner->Run;
  if (!run || !run->CodeThread || (own && run->CodeThread != PyThread_get_thread_ident())) return nullptr;
  return run;
}

// _kestro.script_main_thread(factory, own): the main thread, to threading,
// of the script of the calling thread (see CodeRun): made on first need
// as factory(ident, made_by_that_thread), then entered (its `_enter`);
// None when there is no such script.
PyObject* ModuleScriptMainThread(PyObject*, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_SetString(PyExc_TypeError, "script_main_thread(factory, own)");
    return nullptr;
  }
  const int own = PyObject_IsTrue(args[1]);
  if (own < 0) return nullptr;
  TRunContext* run = CodeRun(own != 0);
  if (!run) Py_RETURN_NONE;
  if (run->MainThread) return Py_NewRef(run->MainThread);
  TPyRef ident(PyLong_FromUnsignedLong(run->CodeThread));
  TPyRef byItself(PyBool_FromLong(run->CodeThread == PyThread_get_thread_ident()));
  PyObject* call[] = {ident.Get(), byItself.Get()};
  TPyRef made(ident && byItself ? PyObject_Vectorcall(args[0], call, 2, nullptr) : nullptr);
  if (!made) return nullptr;
  // Python code ran: the script may have ended, or another thread made one.
  if (!(run = CodeRun(own != 0))) Py_RETURN_NONE;
  if (run->MainThread) return Py_NewRef(run->MainThread);
  run->MainThread = Py_NewRef(made.Get());
  TPyRef entered(PyObject_CallMethod(made.Get(), "_enter", nullptr));
  if (!entered) return nullptr;
  return made.Release();
}

}  // namespace

PyMethodDef gThreadMethods[] = {
    {"script_main_thread", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ModuleScriptMainThread)),
     METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr}};

void InterruptScript() {
  TRunContext* run = CodeRun(false);
  // A stopped script keeps its stop: an interrupt never takes its place.
  if (!run || (run->TerminateEvent && run->TerminateEvent->IsSignaled())) return;
  SetAsyncException(run->CodeState, PyExc_KeyboardInterrupt);
}

bool KeepGlobalsForThreads(TRunContext& run, PyObject* globals) {
  TScriptThreads* threads = run.Threads;
  run.Threads = nullptr;
  if (!threads) return false;
  const bool keep = threads->Alive > 0 && globals;
  if (keep) threads->Globals = Py_NewRef(globals);
  ReleaseThreads(threads);
  return keep;
}

void KeepProcessState() {
  if (gReference) return;
  gReference = new TReference();
  TReference& ref = *gReference;
  ref.Status = ReadStatus();
  if (ref.Status.Read)
    for (int sig = 1; sig <= cLastSignal; ++sig) {
      if (!CheckedSignal(sig)) continue;
      struct sigaction& action = ref.Actions[static_cast<size_t>(sig)];
      action.sa_handler = (ref.Status.Ignored & Bit(sig)) ? SIG_IGN : SIG_DFL;
      if (ref.Status.Caught & Bit(sig)) ::sigaction(sig, nullptr, &action);
    }
  ref.LimitsRead = ReadLimits(ref.Limits);
  std::vector<int> fds = {0, 1, 2};
  for (const TOpenDescriptor& d : StartDescriptors()) fds.push_back(d.Fd);
  for (int fd : fds) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) continue;
    // A device (/dev/null above all) is the same file however often it is
    // opened: a number the program opened it on again later tells nothing.
    if (fd > 2 && S_ISCHR(st.st_mode)) continue;
    THeldDescriptor d{fd, st.st_dev, st.st_ino, ::fcntl(fd, F_GETFL), ::fcntl(fd, F_GETFD), {},
                      ReadFlock(fd) != TFlock::None};
    char name[512];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    d.Name = n > 0 ? std::string(name, static_cast<size_t>(n)) : "unknown file";
    ref.Descriptors.push_back(std::move(d));
  }
  ref.SwitchInterval = _PyEval_GetSwitchInterval();
  errno = 0;
  ref.Nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) ref.Nice = 0;
  ref.AffinityRead = ::sched_getaffinity(0, sizeof ref.Affinity, &ref.Affinity) == 0;
  PyObject* sys = PyImport_AddModule("sys");  // borrowed
  TPyRef get(sys ? PyObject_GetAttrString(sys, "get_int_max_str_digits") : nullptr);
  TPyRef digits(get ? PyObject_CallNoArgs(get.Get()) : nullptr);
  if (digits) {
    ref.IntDigits = PyLong_AsLong(digits.Get());
    ref.SetIntDigits.Reset(PyObject_GetAttrString(sys, "set_int_max_str_digits"));
  }
  PyErr_Clear();
}

TScriptProcessCheck::TScriptProcessCheck(TRunContext& run)
    : FRun(run),
      FOuter(tCheck),
      FThread(PyThreadState_Get()),
      FProfile(FThread->c_profilefunc),
      FProfileObject(Py_XNewRef(FThread->c_profileobj)),
      FTrace(FThread->c_tracefunc),
      FTraceObject(Py_XNewRef(FThread->c_traceobj)),
      FPastFence(gPastFence) {
  tCheck = this;
  run.CodeThread = PyThread_get_thread_ident();
  run.CodeState = FThread;
  run.NextRunning = gFirstRunning;
  if (gFirstRunning) gFirstRunning->PreviousRunning = &run;
  gFirstRunning = &run;
  ++gRunning;
  // Copies made for the scripts that run already are host's to this one.
  if (gReference && gReference->CopiesMade) DescriptorsMayOpen();
}

TScriptProcessCheck::~TScriptProcessCheck() {
  if (!FLeft) {
    RestoreThread();
    if (FMaskSaved) ::pthread_sigmask(SIG_SETMASK, &FMask, nullptr);
    Leave();
    if (gReference && gRunning == 0) {
      std::vector<std::string> lost;
      TFindings findings{"The script", lost};
      EndOfRunningScripts(findings);
    }
  }
  Py_XDECREF(FProfileObject);
  Py_XDECREF(FTraceObject);
}

TScriptProcessCheck* TScriptProcessCheck::Current() noexcept { return tCheck; }

void TScriptProcessCheck::SaveMask() {
  if (FMaskSaved) return;
  FMaskSaved = ::pthread_sigmask(SIG_BLOCK, nullptr, &FMask) == 0;
}

void TScriptProcessCheck::Leave() {
  FLeft = true;
  tCheck = FOuter;
  if (FRun.PreviousRunning) FRun.PreviousRunning->NextRunning = FRun.NextRunning;
  else gFirstRunning = FRun.NextRunning;
  if (FRun.NextRunning) FRun.NextRunning->PreviousRunning = FRun.PreviousRunning;
  FRun.PreviousRunning = FRun.NextRunning = nullptr;
  --gRunning;
}

void TScriptProcessCheck::RestoreThread() {
  if (FThreadRestored) return;
  FThreadRestored = true;
  // The script's code has ended: no interrupt reaches this thread for it
  // any more (one already raised is dropped with the run's stop).
  FRun.CodeThread = 0;
  FRun.CodeState = nullptr;
  if (FRun.Threads) FRun.Threads->Run = nullptr;
  // Through the interpreter's own calls, which keep its count of traced
  // threads right; they fail only when an audit hook refuses them.
  if (FThread->c_profilefunc != FProfile || FThread->c_profileobj != FProfileObject)
    if (_PyEval_SetProfile(FThread, FProfile, FProfileObject) < 0) PyErr_Clear();
  if (FThread->c_tracefunc != FTrace || FThread->c_traceobj != FTraceObject)
    if (_PyEval_SetTrace(FThread, FTrace, FTraceObject) < 0) PyErr_Clear();
  DropAsyncException();
  // The thread is no longer the script's main thread (once its trace is
  // the thread's own again: a stop's would end this code).
  if (PyObject* main = std::exchange(FRun.MainThread, nullptr)) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    TPyRef ended(PyObject_CallMethod(main, "_script_ended", nullptr));
    Py_DECREF(main);
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
}

bool TScriptProcessCheck::IsLast() const { return gRunning == 1; }

std::vector<std::string> TScriptProcessCheck::Finish() {
  RestoreThread();
  std::vector<std::string> messages;
  if (gThreadFindings) messages.swap(*gThreadFindings);
  if (FMaskSaved) {
    sigset_t now;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &now) == 0 && MaskBits(now) != MaskBits(FMask))
      ::pthread_sigmask(SIG_SETMASK, &FMask, nullptr);
  }
  TFindings findings{"The script", messages};
  if (gReference && FPastFence != gPastFence && FRun.DescriptorsListed) {
    // Past the fence a script may have closed, replaced or unlocked any of
    // the program's descriptors.
    CheckDescriptors(&FRun.HostDescriptors, findings);
    std::vector<std::pair<int, int>> locked;
    for (const auto& lock : gReference->Locked) {
      const auto it = std::find_if(gReference->Descriptors.begin(), gReference->Descriptors.end(),
                                   [fd = lock.first](const THeldDescriptor& d) { return d.Fd == fd; });
      if (it != gReference->Descriptors.end() && InRun(*it, FRun.HostDescriptors)) locked.push_back(lock);
    }
    CheckLocks(locked, findings);
  }
  Leave();
  if (gReference && gRunning == 0) EndOfRunningScripts(findings);
  return messages;
}

}  // namespace Kestro::Platform::PythonHost
