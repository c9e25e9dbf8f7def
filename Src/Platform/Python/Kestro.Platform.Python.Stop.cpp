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
// A script that catches the stop meets it again at its next line. The
// stop does not end a call of C code (a wait for a lock): the script
// stops when that call returns; the engine's own waits (time.sleep, a wait
// for a program) end at the stop themselves.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <opcode.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Platform::PythonHost {

namespace {

// How long a stop waits for a call of library code to return to the script
// before it is raised in that code's loops.
constexpr std::chrono::milliseconds cLibraryWait{500};
// How long a stop waits for the trace to end a thread found in the
// script's own code before it also sends it as an asynchronous exception.
constexpr std::chrono::milliseconds cScriptLoopWait{40};

// The steady clock in milliseconds, signed for the differences taken below.
int64_t NowMs() { return static_cast<int64_t>(Kestro::Core::GetTickCount64()); }

// Frozen code is the import system's (importlib._bootstrap and its kin)
// and that of the few modules the interpreter starts with (os, codecs, io).
enum class TFrameKind { Script, ModuleTop, Frozen, Library };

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
  } else if (PyUnicode_CompareWithASCIIString(code->co_name, "<module>") == 0) {
    kind = TFrameKind::ModuleTop;
  }
  Py_DECREF(code);
  return kind;
}

// The instruction of each library frame of the thread at its last line
// event, innermost last, so that the jump back to the top of a loop is
// known (a line event comes at a new line and at such a jump). Kept only
// while the thread's run is stopped (see UnwatchRun).
thread_local std::vector<std::pair<PyFrameObject*, int>> tLastLines;

// Whether this line event of a library frame is a jump back (the top of a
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

// Whether the frame's next instruction begins the exit of a `with` block:
// the call of its __exit__, which the script's line event comes before.
// Raised there, the stop would skip the call and leave what the block
// holds (a lock) held; the next line raises it.
bool AtWithExit(PyFrameObject* frame) {
  PyCodeObject* code = PyFrame_GetCode(frame);  // a new reference
  PyObject* bytes = PyCode_GetCode(code);       // a new reference
  bool exit = false;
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
    // The exit after an exception: the handler that calls __exit__.
    if (i + 3 < size && at[i] == PUSH_EXC_INFO && at[i + 2] == WITH_EXCEPT_START) exit = true;
    // The normal exit: __exit__(None, None, None).
#ifdef PRECALL
    constexpr unsigned char cCall = PRECALL;
#else
    constexpr unsigned char cCall = CALL;
#endif
    if (i + 7 < size && isNone(i) && isNone(i + 2) && isNone(i + 4) && at[i + 6] == cCall && at[i + 7] == 2)
      exit = true;
    Py_DECREF(bytes);
  }
  Py_DECREF(code);
  return exit;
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

int RaiseStop() {
  PyErr_SetNone(StopExceptionType());
  return -1;
}

// The trace function of a stopped run's thread; `since` holds the moment
// the stop came (NowMs).
int StopTrace(PyObject* since, PyFrameObject* frame, int what, PyObject*) {
  if (what == PyTrace_RETURN) {
    ForgetFrame(frame);
    return 0;
  }
  if (what != PyTrace_LINE && what != PyTrace_CALL) return 0;
  switch (KindOf(frame)) {
    case TFrameKind::Script:
    case TFrameKind::ModuleTop:
      return what == PyTrace_LINE && AtWithExit(frame) ? 0 : RaiseStop();
    case TFrameKind::Frozen:
      return 0;
    case TFrameKind::Library:
      break;
  }
  if (what != PyTrace_LINE || !JumpedBack(frame)) return 0;
  const int64_t stoppedAt = PyLong_AsLongLong(since);
  if (stoppedAt == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return NowMs() - stoppedAt >= cLibraryWait.count() ? RaiseStop() : 0;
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
    // Lives until the process ends: it holds no resource a clean exit needs.
    std::thread([this] { Loop(); }).detach();
  }

  // Called with the interpreter's lock held, by the run's thread.
  uint64_t Add(TRunContext& run) {
    std::lock_guard guard(FLock);
    const uint64_t id = ++FLastId;
    FRuns.emplace(id, TWatchedRun{PyThreadState_Get(), run.TerminateEvent, {}});
    if (FIdle) FChanged.notify_one();
    return id;
  }

  // Called with the interpreter's lock held: after it the run gets no stop.
  void Remove(uint64_t id) {
    std::lock_guard guard(FLock);
    FRuns.erase(id);
  }

 private:
  struct TWatchedRun {
    PyThreadState* Thread;  // the run's, alive while the run is registered
    TEvent* Event;          // the run's, alive while the run is registered
    TPyRef Since;           // the moment of its stop (NowMs), once stopped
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
      for (const auto& [id, run] : FRuns)
        if (run.Event->IsSignaled()) due.push_back(id);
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
        if (!run.Since) run.Since.Reset(PyLong_FromLongLong(NowMs()));
        if (!run.Since) {
          PyErr_Clear();
          continue;
        }
        if (run.Thread->c_tracefunc != &StopTrace) {
          // Through the interpreter's own call, which makes the thread look
          // at the trace at its next instruction.
          if (_PyEval_SetTrace(run.Thread, &StopTrace, run.Since.Get()) < 0) PyErr_Clear();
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
        const int64_t waited = NowMs() - PyLong_AsLongLong(run.Since.Get());
        if (waited >= cScriptLoopWait.count() && InScriptCode(run.Thread, waited >= cLibraryWait.count()))
          PyThreadState_SetAsyncExc(run.Thread->thread_id, StopExceptionType());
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

uint64_t WatchRun(TRunContext& run) { return gWatcher->Add(run); }

void UnwatchRun(uint64_t id) {
  gWatcher->Remove(id);
  tLastLines.clear();
}

}  // namespace Kestro::Platform::PythonHost
