// The stop of a script: a watcher thread that notices a run's signalled
// terminate event, and the trace function through which the stop is raised
// in the run's thread.
//
// A stop comes from outside, at a moment the code that runs did not choose.
// Raised where that code does not expect an exception (after a lock's
// acquire but before the block that releases it, in a `finally` before its
// release) it would leave the lock held for good, and every script beside
// the stopped one that waits for it (an import of the same module, waiting
// for the module's lock; a log line, for logging's lock) would wait for
// ever. Code expects an exception where a call into code it does not own
// fails, and a script's or a module's statements are written one after
// the other by their author. So the stop is raised only:
// - in the script's own frames (its statements, functions, classes,
//   comprehensions: code named `cScriptFileName`), at each line and each
//   call: to library code that called a function of the script, that is a
//   callback that failed, which it cleans up after; but not as the script
//   leaves a `with` block, whose __exit__ runs first;
// - at the statements of a module's top level that an import runs on the
//   run's thread: the import fails, and the import system drops the
//   half-made module and releases its locks;
// - never in frozen code (`<frozen ...>`: the import system's frames);
// - in other code (a function of the standard library or another module)
//   only once the stop has waited for it `cLibraryWait`, and then at the
//   top of one of its loops (a server's `serve_forever`, a long
//   computation), where code seldom holds what it is about to release.
// A thread that runs on in the script's own code without meeting the trace
// (a loop that calls nothing) gets the stop as an asynchronous exception.
// A script that catches the stop meets it again at its next line once its
// handler is over.
//
// What the stop starts runs as after an interrupt in a program of its own:
// its handlers (`except`, `finally`, a `with` block's __exit__, and what
// they call: asyncio's runner cancelling its tasks and running their
// `finally`, a pool's shutdown) are its clean-up, whose code, waits, sleeps
// and programs run undisturbed, for up to `cCleanUpTime` after the stop.
// Then, or at once when the run's clean-up end event is signalled (a
// terminate), the clean-up is over: the stop is raised in it too, wherever
// it runs or waits, again until the script's code has ended.
//
// The stop is never raised in the host's own Python code (its start-up
// code), nor, until the library's while after the clean-up is over, in a
// finalizer (multiprocessing's Finalize, weakref.finalize), which would
// only print that it was ignored and leave the finalizer's work undone, or
// in the start of a thread (threading's Thread.start), whose wait for the
// new thread to note that it runs always ends at once: ended by the stop,
// it would leave a thread that runs but that its starter, and a join of it
// in the clean-up (a pool's shutdown), takes for one never started. It is
// raised in the run's thread only, never in a thread the script started.
//
// A wait of the script's code (a lock's acquire, a read of a pipe, a poll)
// ends at the stop too, raising it where the script waits, as an
// interrupt raises KeyboardInterrupt there in a program of its own: the
// waits of the standard library expect an exception where they block.
// Their guards (Kestro.Platform.Python.WaitGuards.cpp) wait in calls that
// a signal makes fail with EINTR; while the thread so waits, the watcher
// sends it the host's stop signal, whose handler does nothing and restarts
// nothing, and the guard raises the stop. The signal is sent to that thread
// only, and is open on it only inside those waits (the mask the call waits
// with, or an unblock around it): a send that comes late, once the wait is
// over, stays pending, so no other call of the thread (the clean-up's own,
// a C extension's read, write or sleep) ever fails with EINTR from it; the
// next guarded wait takes it, and is made again unless the stop is due
// there (the script's signal.sigpending() takes it too: the signal is the
// host's, not one sent to the script). Other calls of C code (a long
// computation) end the script when they return.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <opcode.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Platform::PythonHost {

// A thread while it runs a script's code (between WatchRun and
// UnwatchRun): what its waits and its trace need of the stop.
struct TWatchedThread {
  pthread_t Self{};
  TEvent* Event = nullptr;  // the run's
  TEvent* CleanUpEnd = nullptr;  // the run's, or null
  // While it waits in a call that the stop signal ends.
  std::atomic<bool> Waiting{false};
  // While that wait is one of its clean-up, which only the clean-up's end
  // ends.
  std::atomic<bool> WaitsInCleanUp{false};
  // Once its clean-up is over.
  std::atomic<bool> CleanUpOver{false};
  // The moment it was found over (NowMs).
  std::atomic<int64_t> OverSince{0};
  // The moment of the stop (NowMs), once stopped.
  std::atomic<int64_t> Since{0};
  // Once the stop has been raised in the thread.
  std::atomic<bool> Raised{false};
  TWatchedThread* Outer = nullptr;  // of a run this one interrupted
};

// Whether a wait of the calling thread, or an exception that reaches its
// script's code, is to raise the stop (defined below).
bool StopDue();

namespace {

// How long a stop waits for a call of library code to return to the script
// before it is raised in that code's loops.
constexpr std::chrono::milliseconds cLibraryWait{500};
// How long a stop waits for the trace to end a thread found in the
// script's own code before it also sends it as an asynchronous exception.
constexpr std::chrono::milliseconds cScriptLoopWait{40};
// How long the clean-up a stop starts may run.
constexpr std::chrono::milliseconds cCleanUpTime{5000};

// The steady clock in milliseconds, signed for the differences taken below.
int64_t NowMs() { return static_cast<int64_t>(Kestro::Core::GetTickCount64()); }

void OnStopSignal(int) {}
// Whether OnStopSignal handles the stop's signal: only then is it sent.
std::atomic<bool> gStopSignalHandled{false};

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, StopSignal());
  return set;
}

// Both are read by every guarded call of a script, several times: in the
// block of thread-local storage that each thread gets at its start (the
// loader keeps room there for a library loaded later), each read is one
// instruction, not a call into the loader.
thread_local TWatchedThread* tWatched [[gnu::tls_model("initial-exec")]] = nullptr;
// Once the host has blocked the stop's signal on the thread: from the start
// of its first run of a script's code on (see WatchRun).
thread_local bool tStopBlocked = false;

// Whether the clean-up of the thread's stop is over (noted once found).
bool CleanUpOver(TWatchedThread& thread) {
  if (thread.CleanUpOver.load()) return true;
  const int64_t since = thread.Since.load();
  if (since == 0) return false;
  const int64_t now = NowMs();
  if ((thread.CleanUpEnd && thread.CleanUpEnd->IsSignaled()) || now - since >= cCleanUpTime.count()) {
    int64_t none = 0;
    thread.OverSince.compare_exchange_strong(none, now);
    thread.CleanUpOver.store(true);
    return true;
  }
  return false;
}

// Whether the stop still spares finalizers and a thread's start: until
// the library's while after the clean-up is over (one that does not end
// then is stopped too).
bool CallsSpared(TWatchedThread& thread) {
  if (!CleanUpOver(thread)) return true;
  return NowMs() - thread.OverSince.load() < cLibraryWait.count();
}

bool EndsWith(const char* text, const char* end) {
  const size_t length = std::strlen(text), endLength = std::strlen(end);
  return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// Whether the code is one the stop spares: a finalizer's call
// (multiprocessing's Finalize and weakref.finalize, which the collector or
// the module's exit runs where it finds them), or the start of a thread.
bool IsSparedCall(PyCodeObject* code) {
  const bool call = PyUnicode_CompareWithASCIIString(code->co_name, "__call__") == 0;
  if (!call && PyUnicode_CompareWithASCIIString(code->co_name, "start") != 0) return false;
  const char* file = PyUnicode_AsUTF8(code->co_filename);
  if (!file) {
    PyErr_Clear();
    return false;
  }
  if (!call) return EndsWith(file, "/threading.py");
  return EndsWith(file, "/multiprocessing/util.py") || EndsWith(file, "/weakref.py");
}

bool IsHostCode(PyCodeObject* code) {
  return PyUnicode_CompareWithASCIIString(code->co_filename, cHostCodeFileName) == 0;
}

// Where the stop is not raised: the host's own code, as the thread's
// innermost frame (what it calls of the script's or the library's, a wait
// of subprocess, is the script's), and, with `spared`, a call the stop
// spares (see IsSparedCall), with what it calls.
bool Shielded(PyThreadState* thread, bool spared) {
  PyFrameObject* frame = PyThreadState_GetFrame(thread);  // a new reference
  bool innermost = true, shielded = false;
  while (frame && !shielded) {
    PyCodeObject* code = PyFrame_GetCode(frame);  // a new reference
    shielded = (innermost && IsHostCode(code)) || (spared && IsSparedCall(code));
    Py_DECREF(code);
    innermost = false;
    if (!spared) break;
    PyFrameObject* back = PyFrame_GetBack(frame);  // a new reference
    Py_DECREF(frame);
    frame = back;
  }
  Py_XDECREF(frame);
  return shielded;
}

// Frozen code is the import system's (importlib._bootstrap and its kin)
// and that of the few modules the interpreter starts with (os, codecs, io).
enum class TFrameKind { Script, ModuleTop, Frozen, Host, Library };

TFrameKind KindOf(PyFrameObject* frame) {
  PyCodeObject* code = PyFrame_GetCode(frame);  // a new reference
  TFrameKind kind = TFrameKind::Library;
  const char* file = PyUnicode_AsUTF8(code->co_filename);
  if (!file) {
    PyErr_Clear();
  } else if (std::strcmp(file, cScriptFileName) == 0) {
    kind = TFrameKind::Script;
  } else if (std::strncmp(file, "<frozen ", 8) == 0) {
    kind = TFrameKind::Frozen;
  } else if (std::strcmp(file, cHostCodeFileName) == 0) {
    kind = TFrameKind::Host;
  } else if (PyUnicode_CompareWithASCIIString(code->co_name, "<module>") == 0) {
    kind = TFrameKind::ModuleTop;
  }
  Py_DECREF(code);
  return kind;
}

// The instruction of each library frame (and, once the clean-up is over,
// each frame of a handler) of the thread at its last line event, innermost
// last, so that the jump back to the top of a loop is known (a line event
// comes at a new line and at such a jump). Kept only while the thread's run
// is stopped (see UnwatchRun).
thread_local std::vector<std::pair<PyFrameObject*, int>> tLastLines;

// Whether this line event of a frame is a jump back (the top of a
// loop); notes the frame's instruction.
bool JumpedBack(PyFrameObject* frame) {
  const int at = PyFrame_GetLasti(frame);
  for (auto it = tLastLines.rbegin(); it != tLastLines.rend(); ++it) {
    if (it->first != frame) continue;
    const bool back = at < it->second;
    it->second = at;
    return back;
  }
  tLastLines.emplace_back(frame, at);
  return false;
}

void ForgetFrame(PyFrameObject* frame) {
  for (auto it = tLastLines.rbegin(); it != tLastLines.rend(); ++it)
    if (it->first == frame) {
      tLastLines.erase(std::next(it).base());
      return;
    }
}

// Whether the frame's next instruction, which a line event comes before,
// is one where the stop is not raised; the next line raises it (or, at a
// loop's top in library code, the loop's next line, which the frame's
// unchanged note finds a jump back):
// - a line's mark that does nothing: the line of a `try:` inside another
//   block (a loop's body) is such a mark, which the interpreter mostly
//   leaves out of the ranges of the handlers around it. Raised there, the
//   stop skips every handler of the frame: the script's `finally` or
//   `except KeyboardInterrupt` never runs, as if it had none. A loop that
//   handles its own exceptions meets the mark at each round.
// - the entry of a handler (the exit of a `with` block after an exception
//   begins a line there): what it handles becomes the handled exception
//   only at that instruction; raised there, the stop skips the handler.
// - the call of a `with` block's __exit__ as the block ends normally:
//   raised there, the stop would skip the call and leave what the block
//   holds (a lock) held.
// The interpreter itself raises an interrupt at none of these.
bool NoStopAt(PyFrameObject* frame) {
  PyCodeObject* code = PyFrame_GetCode(frame);  // a new reference
  PyObject* bytes = PyCode_GetCode(code);       // a new reference
  bool none = false;
  if (!bytes) {
    PyErr_Clear();
  } else {
    // Two bytes an instruction: its code, its argument.
    const auto* at = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes));
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes);
    const Py_ssize_t i = PyFrame_GetLasti(frame);
    const auto isNone = [&](Py_ssize_t k) {
      return at[k] == LOAD_CONST && at[k + 1] < PyTuple_GET_SIZE(code->co_consts) &&
             PyTuple_GET_ITEM(code->co_consts, at[k + 1]) == Py_None;
    };
    if (i >= 0 && i + 1 < size && (at[i] == PUSH_EXC_INFO || at[i] == NOP)) none = true;
    // The normal exit: __exit__(None, None, None).
#ifdef PRECALL
    constexpr unsigned char cCall = PRECALL;
#else
    constexpr unsigned char cCall = CALL;
#endif
    if (i >= 0 && i + 7 < size && isNone(i) && isNone(i + 2) && isNone(i + 4) && at[i + 6] == cCall && at[i + 7] == 2)
      none = true;
    Py_DECREF(bytes);
  }
  Py_DECREF(code);
  return none;
}

// Whether the thread runs the script's own code (its innermost frame), or,
// with `compiled`, code compiled from a text at run time (exec() or eval()
// of a string: a loop the script runs through exec).
bool InScriptCode(PyThreadState* thread, bool compiled) {
  PyFrameObject* frame = PyThreadState_GetFrame(thread);  // a new reference
  if (!frame) return false;
  bool script = KindOf(frame) == TFrameKind::Script;
  if (!script && compiled) {
    PyCodeObject* code = PyFrame_GetCode(frame);  // a new reference
    script = PyUnicode_CompareWithASCIIString(code->co_filename, "<string>") == 0;
    Py_DECREF(code);
  }
  Py_DECREF(frame);
  return script;
}

// Whether the thread handles the stop: it runs an `except` or `finally`
// that the stop started, or code that such a handler called, however deep.
// A handler of another exception inside it is the clean-up too: that
// exception came while the stop was handled (its context), and a coroutine
// that the handler runs handles its own exceptions below the handler's.
// The stop comes again once that is over.
// Whether the exception is the stop or came while the stop was handled
// (the stop is in its context).
bool LeadsToStop(PyObject* exception) {
  PyObject* stop = StopExceptionType();
  // (A bounded walk: a context may lead back to itself.)
  for (int depth = 0; exception && exception != Py_None && depth < 64; ++depth) {
    if (PyErr_GivenExceptionMatches(exception, stop)) return true;
    if (!PyExceptionInstance_Check(exception)) break;
    exception = reinterpret_cast<PyBaseExceptionObject*>(exception)->context;
  }
  return false;
}

bool HandlingStop(PyThreadState* thread) {
  for (const _PyErr_StackItem* item = thread->exc_info; item; item = item->previous_item)
    if (LeadsToStop(item->exc_value)) return true;
  return false;
}

int RaiseStop() {
  RaiseScriptStop();
  return -1;
}

// An exception that reaches the script's own code while the stop is due
// but not yet raised becomes the stop. It comes from a call the script
// made before the stop, into code the stop waits for (library code), and
// mostly from what the stop did meanwhile: a program that call waited for
// was interrupted, and the call fails. Raised at the next line instead,
// the stop would land on the first line of the handler that exception
// starts, and skip the script's `finally` or `except` it was meant to run;
// in a program of its own the interrupt lands first, in that call. The
// frame's handlers are the same for the stop: each runs as its clean-up.
int ExceptionMeetsStop(PyFrameObject* frame, PyObject* arg) {
  if (!tWatched || tWatched->Raised.load() || !PyTuple_Check(arg) || PyTuple_GET_SIZE(arg) != 3) return 0;
  const TFrameKind kind = KindOf(frame);
  if (kind != TFrameKind::Script && kind != TFrameKind::ModuleTop) return 0;
  // (Named in full: a file-local StopDue of another source shares this
  // scope where sources are compiled together.)
  if (LeadsToStop(PyTuple_GET_ITEM(arg, 1)) || !PythonHost::StopDue()) return 0;
  return RaiseStop();
}

// The trace function of a stopped run's thread. Its object is what the
// script had set as its own trace (or null), so that sys.gettrace() gives
// the script what it set; the stop's moment is the thread's.
// Once the clean-up is over, the stop is raised in it at the top of each
// loop, of the script's code and of library code, at once (its waits end
// too: see StopDue); the straight code of a handler (a line that notes
// what was done) still runs.
int StopTrace(PyObject*, PyFrameObject* frame, int what, PyObject* arg) {
  if (what == PyTrace_RETURN) {
    ForgetFrame(frame);
    return 0;
  }
  if (what == PyTrace_EXCEPTION) return ExceptionMeetsStop(frame, arg);
  if (what != PyTrace_LINE && what != PyTrace_CALL) return 0;
  if (what == PyTrace_LINE && NoStopAt(frame)) return 0;
  const bool over = tWatched && CleanUpOver(*tWatched);
  switch (KindOf(frame)) {
    case TFrameKind::Script:
    case TFrameKind::ModuleTop:
      if (!HandlingStop(PyThreadState_Get())) return RaiseStop();
      return over && what == PyTrace_LINE && JumpedBack(frame) ? RaiseStop() : 0;
    case TFrameKind::Frozen:
    case TFrameKind::Host:
      return 0;
    case TFrameKind::Library:
      break;
  }
  if (what != PyTrace_LINE || !JumpedBack(frame) || !tWatched) return 0;
  if (!over && NowMs() - tWatched->Since.load() < cLibraryWait.count()) return 0;
  PyThreadState* thread = PyThreadState_Get();
  if (Shielded(thread, CallsSpared(*tWatched))) return 0;
  return over || !HandlingStop(thread) ? RaiseStop() : 0;
}

// Installs the stop's trace on the thread of every run whose terminate
// event is signalled, and again every `cPeriod` while that run goes on (in
// case code the script called replaced it). It looks at the events of the
// registered runs every `cPeriod` and sleeps while no run is registered, so
// that a run costs it no wake-up of its own.
// Lock order: the interpreter's lock, then FLock.
class TStopWatcher {
 public:
  TStopWatcher() {
    // Only the thread it is sent to gets the signal, and only while it
    // waits: the other threads this one starts have it blocked.
    const sigset_t stop = StopSignalSet();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &stop, &before);
    // Lives until the process ends: it holds no resource a clean exit needs.
    std::thread([this] { Loop(); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // Called with the interpreter's lock held, by the run's thread.
  uint64_t Add(TRunContext& run) {
    std::lock_guard guard(FLock);
    const uint64_t id = ++FLastId;
    TWatchedRun& watched = FRuns[id];
    watched.Thread = PyThreadState_Get();
    watched.Run = &run;
    watched.Watched.Self = ::pthread_self();
    watched.Watched.Event = run.TerminateEvent;
    watched.Watched.CleanUpEnd = run.CleanUpEndEvent;
    watched.Watched.Outer = tWatched;
    watched.KillsAtStart = Platform::StartedProgramsKilledCount();
    tWatched = &watched.Watched;
    if (FIdle) FChanged.notify_one();
    return id;
  }

  // Called with the interpreter's lock held, by the run's thread: after it
  // the run gets no stop. Whether the run was stopped: the stop was raised,
  // or seen while its code ran, or the run was terminated: a terminate
  // kills the programs the host started at once, while the stop is still
  // on its way to the script, so a program the script waited for may have
  // ended by it, and the script with it, before the stop was raised.
  bool Remove(uint64_t id) {
    std::lock_guard guard(FLock);
    auto it = FRuns.find(id);
    if (it == FRuns.end()) return false;
    const TWatchedThread& watched = it->second.Watched;
    const bool raised = watched.Raised.load() || watched.Since.load() != 0 ||
                        (watched.CleanUpEnd && watched.CleanUpEnd->IsSignaled()) ||
                        Platform::StartedProgramsKilledCount() != it->second.KillsAtStart;
    const bool signalled = it->second.Signalled;
    tWatched = it->second.Watched.Outer;
    FRuns.erase(it);
    if (signalled) TakePendingStopSignal();
    return raised;
  }

 private:
  struct TWatchedRun {
    PyThreadState* Thread = nullptr;  // the run's, alive while the run is registered
    TRunContext* Run = nullptr;       // alive while the run is registered
    TWatchedThread Watched;
    // Once the programs the script started have had the stop's interrupt.
    bool ProgramsInterrupted = false;
    // The host's kills of its programs (terminates) before the run began.
    uint64_t KillsAtStart = 0;
    // Once the stop's signal has been sent to its thread.
    bool Signalled = false;
  };
  static constexpr std::chrono::milliseconds cPeriod{20};

  void Loop() {
    std::vector<uint64_t> due;
    std::unique_lock lock(FLock);
    for (;;) {
      if (FRuns.empty()) {
        FIdle = true;
        FChanged.wait(lock, [this] { return !FRuns.empty(); });
        FIdle = false;
      }
      due.clear();
      for (auto& [id, run] : FRuns) {
        if (!run.Watched.Event->IsSignaled()) continue;
        due.push_back(id);
        if (run.Watched.Since.load() == 0) run.Watched.Since.store(NowMs());
        // Again each round while it waits: a signal that came as the
        // wait began may have found no call to end. A wait of the clean-up
        // only once the clean-up is over; none when the signal's handler
        // could not be set (the signal would end the host).
        if (run.Watched.Waiting.load() && gStopSignalHandled.load() &&
            (!run.Watched.WaitsInCleanUp.load() || CleanUpOver(run.Watched))) {
          run.Signalled = true;
          ::pthread_kill(run.Watched.Self, StopSignal());
        }
      }
      if (!due.empty()) {
        lock.unlock();
        Stop(due);
        lock.lock();
      }
      FChanged.wait_for(lock, cPeriod);
    }
  }

  void Stop(const std::vector<uint64_t>& due) {
    PyGILState_STATE gil = PyGILState_Ensure();
    {
      std::lock_guard guard(FLock);
      for (uint64_t id : due) {
        auto it = FRuns.find(id);
        if (it == FRuns.end()) continue;
        TWatchedRun& run = it->second;
        if (!run.ProgramsInterrupted) {
          run.ProgramsInterrupted = true;
          InterruptRunPrograms(*run.Run);
        }
        if (run.Thread->c_tracefunc != &StopTrace) {
          // Through the interpreter's own call, which makes the thread look
          // at the trace at its next instruction. The trace object stays
          // the script's own (see StopTrace).
          TPyRef own(Py_XNewRef(run.Thread->c_traceobj));
          if (_PyEval_SetTrace(run.Thread, &StopTrace, own.Get()) < 0) PyErr_Clear();
          continue;
        }
        // A loop of the script's own that calls nothing (`while True:
        // pass`, also run through exec()) may never meet the trace: once the trace has had its
        // while, a thread found in the script's own code also gets the
        // stop as an asynchronous exception. That lands at the script's
        // next jump back, or at the first instruction of the next function
        // it calls, before that function holds anything.
        // Code it compiled from a text is taken as its own once the stop
        // has waited for library code.
        // A handler of the stop (that the trace finds in no loop) gets it
        // once its clean-up is over and it has had the library's while.
        // A thread in a stoppable wait is not in such a loop: the stop's
        // signal ends that wait, which raises the stop itself. Sent there
        // too, the exception would wait until the thread runs again and
        // land a second time, in the handler of the first.
        const int64_t waited = NowMs() - run.Watched.Since.load();
        if (waited >= cScriptLoopWait.count() && !run.Watched.Waiting.load() &&
            InScriptCode(run.Thread, waited >= cLibraryWait.count()) &&
            (!HandlingStop(run.Thread) || (CleanUpOver(run.Watched) && waited >= cLibraryWait.count())))
          if (SetAsyncException(run.Thread, StopExceptionType())) run.Watched.Raised.store(true);
      }
    }
    PyGILState_Release(gil);
  }

  std::mutex FLock;  // guards FRuns, FLastId and FIdle
  std::condition_variable FChanged;
  std::map<uint64_t, TWatchedRun> FRuns;
  uint64_t FLastId = 0;
  bool FIdle = false;
};

TStopWatcher* gWatcher = nullptr;

}  // namespace

void StartStopWatcher() { gWatcher = new TStopWatcher(); }

int StopSignal() { return SIGRTMAX - 1; }

void InstallStopSignal() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the call it comes in fails with EINTR.
  action.sa_handler = &OnStopSignal;
  if (::sigaction(StopSignal(), &action, nullptr) == 0) {
    gStopSignalHandled.store(true);
  } else {
    // Unhandled, the signal would end the host: it is never sent, and a
    // stop ends a script's waits only as they return.
    WriteThreadWarning(std::string("A stop cannot end a script's waits: its signal's handler could not be set (") +
                       std::strerror(errno) + ")");
  }
  const sigset_t stop = StopSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

bool StoppableThread() noexcept { return tWatched != nullptr; }

// Whether a wait of the calling thread is to raise the stop: not in a
// handler of the stop, whose waits (to take a lock back in a `finally`)
// are its clean-up, until that is over; never in the host's own code, nor
// in a finalizer or a thread's start until a while after the clean-up is
// over.
bool StopDue() {
  if (!tWatched || tWatched->Since.load() == 0 || !tWatched->Event->IsSignaled()) return false;
  PyThreadState* thread = PyThreadState_Get();
  return (CleanUpOver(*tWatched) || !HandlingStop(thread)) && !Shielded(thread, CallsSpared(*tWatched));
}

bool SetAsyncException(PyThreadState* thread, PyObject* exception) {
  PyFrameObject* frame = PyThreadState_GetFrame(thread);  // a new reference
  if (!frame) return false;
  Py_DECREF(frame);
  // The interpreter's call sets the exception on the first state of the
  // thread's number, and only it raises the flag that makes the thread
  // look for one. A thread being started has its starter's number until it
  // runs, and its state comes first (the newest is put first): the
  // exception, set there, would end the new thread at its first line
  // (silently, for a SystemExit) and never reach this one. The new thread
  // writes its own number without the interpreter's lock, so where the
  // call lands cannot be told beforehand: every state's pending exception
  // is noted first (only a holder of the lock, which the caller is, sets
  // one, and no state comes or goes while it is held), then put back, and
  // this state gets the exception.
  std::vector<std::pair<PyThreadState*, PyObject*>> pending;
  for (PyThreadState* state = PyInterpreterState_ThreadHead(thread->interp); state; state = PyThreadState_Next(state))
    if (state != thread) pending.emplace_back(state, Py_XNewRef(state->async_exc));
  const bool set = PyThreadState_SetAsyncExc(thread->thread_id, exception) > 0;
  for (auto& [state, held] : pending) Py_XSETREF(state->async_exc, held);
  if (!set) return false;
  Py_XSETREF(thread->async_exc, Py_NewRef(exception));
  return true;
}

bool RaisedStop() {
  if (!StopDue()) return false;
  RaiseScriptStop();
  return true;
}

void KeepStopSignalAsHostHasIt(sigset_t& mask) noexcept { sigaddset(&mask, StopSignal()); }

// Taken as a run ends (a send after the thread's last wait), so that the
// thread's next script does not see it pending (signal.sigpending()) and
// its first wait does not wake for nothing; and by the script's own
// signal.sigpending().
void TakePendingStopSignal() {
  const sigset_t stop = StopSignalSet();
  const struct timespec now {};
  while (::sigtimedwait(&stop, nullptr, &now) > 0) {
  }
}

TStoppableWait::TStoppableWait(bool unblock) : FThread(tWatched), FUnblocked(unblock && FThread) {
  if (!FThread) return;
  // Its clean-up's wait (or one the stop does not end) is not signalled
  // until the clean-up is over. (Seen by the watcher with Waiting, stored
  // after it.)
  const bool inCleanUp = FThread->Since.load() != 0 && !StopDue();
  if (FThread->WaitsInCleanUp.load(std::memory_order_relaxed) != inCleanUp)
    FThread->WaitsInCleanUp.store(inCleanUp, std::memory_order_relaxed);
  // No fence after it: the watcher looks again each round while the stop
  // is due (a store it has not seen yet it sees at the next), and its
  // step that raises the stop takes the interpreter's lock, which this
  // thread releases after the store, for the wait.
  FThread->Waiting.store(true, std::memory_order_release);
  if (!FUnblocked) return;
  const sigset_t stop = StopSignalSet();
  sigset_t before;
  // Blocked again after the call only if it was blocked before it.
  if (::pthread_sigmask(SIG_UNBLOCK, &stop, &before) != 0 || sigismember(&before, StopSignal()) != 1)
    FUnblocked = false;
}

TStoppableWait::~TStoppableWait() {
  if (!FThread) return;
  if (FUnblocked) {
    const sigset_t stop = StopSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  }
  // No fence: a signal the watcher sends on a late look finds the call
  // over, and the thread leaves it as it leaves any other.
  FThread->Waiting.store(false, std::memory_order_release);
}

TStopSignalOpen::TStopSignalOpen() {
  const sigset_t stop = StopSignalSet();
  ::pthread_sigmask(SIG_UNBLOCK, &stop, &FBefore);
}

TStopSignalOpen::~TStopSignalOpen() { ::pthread_sigmask(SIG_SETMASK, &FBefore, nullptr); }

bool TStoppableWait::Stopped() const { return FThread && StopDue(); }

PyLockStatus StoppableAcquire(PyThread_type_lock lock, int64_t timeoutUs) {
  using namespace std::chrono;
  // A deadline the clock can hold (beyond 30 years, a wait has none).
  constexpr int64_t cLongest = int64_t{1} << 50;
  if (timeoutUs > cLongest) timeoutUs = -1;
  const auto end = steady_clock::now() + microseconds(std::max<int64_t>(timeoutUs, 0));
  for (;;) {
    // A free lock is taken at once, stopped or not: an acquire that need not
    // wait never fails.
    PyLockStatus status = PyThread_acquire_lock_timed(lock, 0, 0);
    if (status == PY_LOCK_ACQUIRED) return status;
    if (RaisedStop()) return PY_LOCK_INTR;
    const int64_t left =
        timeoutUs < 0 ? -1 : std::max<int64_t>(0, duration_cast<microseconds>(end - steady_clock::now()).count());
    if (left == 0) return PY_LOCK_FAILURE;
    {
      TStoppableWait wait(true);
      // A signal that came before the wait began left nothing to end.
      if (wait.Stopped()) continue;
      Py_BEGIN_ALLOW_THREADS
      status = PyThread_acquire_lock_timed(lock, left, 1);
      Py_END_ALLOW_THREADS
    }
    if (status != PY_LOCK_INTR) return status;
    if (Py_MakePendingCalls() < 0) return PY_LOCK_INTR;
  }
}

uint64_t WatchRun(TRunContext& run) {
  // The stop's signal is blocked on a thread that runs a script's code
  // (only its guarded waits open it), once for the thread's life: a thread
  // that was started before the signal's handler was set may have it open.
  if (!tStopBlocked) {
    const sigset_t stop = StopSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    tStopBlocked = true;
  }
  return gWatcher->Add(run);
}

bool UnwatchRun(uint64_t id) {
  tLastLines.clear();
  return gWatcher->Remove(id);
}

void RaiseScriptStop() {
  PyErr_SetNone(StopExceptionType());
  if (tWatched) tWatched->Raised.store(true);
}

}  // namespace Kestro::Platform::PythonHost
