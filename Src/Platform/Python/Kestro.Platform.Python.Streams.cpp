// The standard streams of scripts: what a script writes to sys.stdout and
// sys.stderr (their text and their binary buffers) and to descriptors 1
// and 2 through os.write, and what reaches the descriptors that
// sys.stdout.fileno() and sys.stderr.fileno() give, which the programs a
// script starts also get as their standard output and error in place of
// the host's.
//
// Every run has its output (TRunOutput), shared with the threads its script
// starts: what they write goes to the run while it lives. Bytes become lines
// as a program's output does (TQXLineSplitter: one rule, one bound, so a
// line without end holds no more than that bound of memory); the script's
// own output lines are the run's output and error lines (an error line fails
// the run), the lines of its programs its output lines and program error
// lines (shown as errors, as a program's, without failing the run).
//
// The descriptors are a pipe for each stream, made when a script first asks
// for one or starts a program, and read by a thread of the run's own, so a
// program that writes more than a pipe holds never waits for the script.
// The script's own writes read the pipes first, so that a line a program
// wrote before it comes before it, and so does a wait that sees a program
// end: the reader takes the two pipes in turn, so what a program wrote to
// its error stream might otherwise come after what the script's next
// program writes to the output. Within each stream the order is the order
// written; across the two, only these points order them. As the script
// ends, what the pipes hold is shown before its end (the error line that
// ended it, then the end of its action); what a program that outlives the
// run writes after that goes to the host's own descriptors 1 and 2, as
// does what a thread of the script writes once the run has ended. The
// callback is never called after the run's end.
//
// Lock order: the interpreter's lock, then a run output's lock (whoever
// holds the latter never waits for the former), then the registry's.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Automation/Kestro.Platform.Automation.h"
#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.ErrorInfo.h"
#include "RTL/Kestro.RTL.LineSplitter.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Platform::PythonHost {

struct TRunOutput {
  // With the interpreter's lock held (not `Lock`): the script's text while
  // the run lives, and its lines for linecache, made when first asked for
  // (owned, dropped as the run ends).
  const std::string* ScriptText = nullptr;
  PyObject* ScriptLines = nullptr;
  // Guards everything below; held across every call of the callback, so
  // that the callback gets one line at a time, in the order they were cut,
  // whichever thread cut them.
  std::mutex Lock;
  IKSScriptCallback* Callback = nullptr;  // null once the run has ended
  TRef<IKSScriptProgramErrorReceiver> ProgramErrors;
  TQXLineSplitter Text[2];   // what the script writes: output, error
  TQXLineSplitter Piped[2];  // what reaches the pipes
  int Write[2] = {-1, -1};   // the pipes' write ends, until the run ends
  int Read[2] = {-1, -1};    // their read ends, which the reader closes
  bool ReadOpen[2] = {false, false};
  bool Ended = false;
};

namespace {

thread_local std::shared_ptr<TRunOutput> tThreadOutput;

// A drain reads at most this much of each pipe: more than a pipe holds (64
// KiB, unless a script made it larger), so that it takes all that was
// written before it started, and yet a program that writes without a pause
// cannot hold the end of a script (or the reader's lock) for ever.
constexpr size_t cDrainLimit = 1024 * 1024;

// --- the registry of the pipes' descriptors ---------------------------------------

// The descriptors of the runs' pipes: the host's, which no script may close
// or replace (the host closes them, and a number a script had closed could
// by then name another file).
std::mutex gStreamFdsLock;
std::vector<int>* gStreamFds = nullptr;
// Numbers of write ends the runs gave up (in gStreamFds): each names a copy
// of descriptor 1 or 2 until a new pipe takes it. A thread that kept such a
// number past its run's end (os.write to a fileno() it noted) then writes
// to the host's stream or to a pipe, never to a file the number was given
// to after a close.
std::vector<int>* gSpareFds = nullptr;

void Register(int fd) {
  std::lock_guard lock(gStreamFdsLock);
  if (!gStreamFds) gStreamFds = new std::vector<int>();
  gStreamFds->push_back(fd);
}

// Closes a descriptor of the registry as it leaves it.
void CloseRegistered(int& fd) {
  if (fd < 0) return;
  std::lock_guard lock(gStreamFdsLock);
  if (gStreamFds) std::erase(*gStreamFds, fd);
  ::close(fd);
  fd = -1;
}

// Gives up the write end of stream `kind` (0, 1): its number becomes a copy
// of descriptor 1 or 2, a spare.
void RetireWriteEnd(int& fd, int kind) {
  if (fd < 0) return;
  {
    std::lock_guard lock(gStreamFdsLock);
    if (::dup3(kind + 1, fd, O_CLOEXEC) >= 0) {
      if (!gSpareFds) gSpareFds = new std::vector<int>();
      gSpareFds->push_back(fd);
      fd = -1;
      return;
    }
  }
  CloseRegistered(fd);
}

// A new write end `fd` under a spare number where there is one (which it
// returns; `fd` is closed), else under its own, registered.
int TakeWriteEnd(int fd) {
  {
    std::lock_guard lock(gStreamFdsLock);
    while (gSpareFds && !gSpareFds->empty()) {
      const int spare = gSpareFds->back();
      gSpareFds->pop_back();
      if (::dup3(fd, spare, O_CLOEXEC) < 0) {
        std::erase(*gStreamFds, spare);
        ::close(spare);
        continue;
      }
      ::close(fd);
      return spare;
    }
  }
  Register(fd);
  return fd;
}

// --- lines ----------------------------------------------------------------------

// The first line of a write that the engine refused.
struct TRefusal {
  HRESULT Code = S_OK;
  std::string Text;
};

// Hands one line to the run (its lock held, the interpreter's not). What
// reaches the error stream, from the script or one of its programs, is an
// error line that does not fail the script, as text on a program's
// standard error fails nothing: an exception that ends the script, or a
// non-zero exit, does.
void Deliver(TRunOutput& out, int kind, std::string_view text, TRefusal* refusal) {
  if (!out.Callback) return;
  const std::string line(text);
  HRESULT code = S_OK;
  if (kind == 0)
    code = out.Callback->WriteLine(line);
  else
    code = out.ProgramErrors ? out.ProgramErrors->WriteProgramErrorLine(line) : out.Callback->WriteLine(line);
  if (Failed(code) && refusal && Succeeded(refusal->Code)) {
    refusal->Code = code;
    TErrorInfo info;
    if (GetErrorInfo(info)) refusal->Text = info.Description;
  }
}

// The writes to the host's descriptors under way (see HostWritesDone).
std::atomic<int> gHostWrites{0};

// Writes all of it to a descriptor of the host; what cannot be written is
// dropped (nobody is left to tell).
void WriteToHost(int fd, std::string_view data) {
  gHostWrites.fetch_add(1);
  WriteFully(fd, data.data(), data.size());
  gHostWrites.fetch_sub(1);
}

// Reads what the pipes hold (up to `limit` bytes each), with the run's
// lock held: lines for the run while it lives, bytes for the host's
// descriptors after.
void ReadPipes(TRunOutput& out, size_t limit) {
  char buffer[64 * 1024];
  for (int kind = 0; kind < 2; ++kind) {
    size_t taken = 0;
    while (out.ReadOpen[kind] && taken < limit) {
      const ssize_t n = ::read(out.Read[kind], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        out.ReadOpen[kind] = false;  // no writer is left
        break;
      }
      taken += static_cast<size_t>(n);
      const std::string_view bytes(buffer, static_cast<size_t>(n));
      if (out.Ended)
        WriteToHost(kind + 1, bytes);
      else
        out.Piped[kind].Add(bytes, [&](std::string_view line) { Deliver(out, kind, line, nullptr); });
    }
  }
}

// Reads what the pipes hold while the reader has them open (the run's lock
// held).
void ReadOpenPipes(TRunOutput& out) {
  if (out.ReadOpen[0] || out.ReadOpen[1]) ReadPipes(out, cDrainLimit);
}

// Hands over the partial last lines of the run (its lock held).
void FinishLines(TRunOutput& out) {
  for (int kind = 0; kind < 2; ++kind) {
    out.Piped[kind].Finish([&](std::string_view line) { Deliver(out, kind, line, nullptr); });
    out.Text[kind].Finish([&](std::string_view line) { Deliver(out, kind, line, nullptr); });
  }
}

// The run's pipes' reader, until no writer of them is left.
void ReadUntilClosed(const std::shared_ptr<TRunOutput>& out) {
  // Signals are the host's business.
  sigset_t all;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pollfd fds[2] = {{out->Read[0], POLLIN, 0}, {out->Read[1], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR; nothing else fails here
    std::lock_guard lock(out->Lock);
    ReadPipes(*out, cDrainLimit);
    for (int kind = 0; kind < 2; ++kind)
      if (!out->ReadOpen[kind]) fds[kind].fd = -1;
    if (!out->ReadOpen[0] && !out->ReadOpen[1]) {
      CloseRegistered(out->Read[0]);
      CloseRegistered(out->Read[1]);
      return;
    }
  }
}

// Makes the run's pipes and their reader (the run's lock held); false with
// the system's error number in `error`.
bool MakePipes(const std::shared_ptr<TRunOutput>& out, int& error) {
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  for (auto& p : pipes)
    if (::pipe2(p, O_CLOEXEC) < 0) {
      error = errno;
      for (auto& q : pipes)
        for (int fd : q)
          if (fd >= 0) ::close(fd);
      return false;
    }
  for (int kind = 0; kind < 2; ++kind) {
    ::fcntl(pipes[kind][0], F_SETFL, O_NONBLOCK);
    out->Read[kind] = pipes[kind][0];
    out->Write[kind] = TakeWriteEnd(pipes[kind][1]);
    out->ReadOpen[kind] = true;
    Register(pipes[kind][0]);
  }
  try {
    std::thread([out] { ReadUntilClosed(out); }).detach();
  } catch (const std::system_error& e) {
    error = e.code().value() ? e.code().value() : EAGAIN;
    for (int kind = 0; kind < 2; ++kind) {
      CloseRegistered(out->Read[kind]);
      RetireWriteEnd(out->Write[kind], kind);
      out->ReadOpen[kind] = false;
    }
    return false;
  }
  return true;
}

// The output of the calling thread: its run's, or that of the run whose
// script started it; null for neither.
std::shared_ptr<TRunOutput> CallingOutput() {
  if (const TRunContext* run = CurrentRun()) return run->Output;
  return tThreadOutput;
}

// The write ends of the calling thread's run's pipes (made now), or -1 for
// a thread without a live run; false with a Python error set.
bool RunPipes(int fds[2]) {
  fds[0] = fds[1] = -1;
  std::shared_ptr<TRunOutput> out = CallingOutput();
  if (!out) return true;
  int error = 0;
  // Without the interpreter's lock: the run's may be held by a line on its
  // way to the engine.
  Py_BEGIN_ALLOW_THREADS
  std::lock_guard lock(out->Lock);
  if (!out->Ended && (out->Write[0] >= 0 || MakePipes(out, error))) {
    fds[0] = out->Write[0];
    fds[1] = out->Write[1];
  }
  Py_END_ALLOW_THREADS
  if (error == 0) return true;
  errno = error;
  PyErr_SetFromErrno(PyExc_OSError);
  return false;
}

// --- threads ----------------------------------------------------------------------

constexpr const char* cHeldOutputName = "_kestro.run_output";

void FreeHeldOutput(PyObject* capsule) {
  delete static_cast<std::shared_ptr<TRunOutput>*>(PyCapsule_GetPointer(capsule, cHeldOutputName));
}

// The function of `self` (its second item) called with the output of
// `self` (in its first) as the thread's.
PyObject* CallWithRunOutput(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto* held = static_cast<std::shared_ptr<TRunOutput>*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(self, 0), cHeldOutputName));
  if (!held) return nullptr;
  std::shared_ptr<TRunOutput> saved = std::exchange(tThreadOutput, *held);
  PyObject* result = PyObject_Call(PyTuple_GET_ITEM(self, 1), args, kwargs);
  tThreadOutput = std::move(saved);
  return result;
}

PyMethodDef gCallWithRunOutput = {"run_with_output",
                                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CallWithRunOutput)),
                                  METH_VARARGS | METH_KEYWORDS, nullptr};

// --- the module's functions ------------------------------------------------------

// _kestro.stream_fd(kind): the descriptor of the calling thread's standard
// output (0) or error (1): its run's pipe, else 1 or 2.
PyObject* ModuleStreamFd(PyObject*, PyObject* arg) {
  const long kind = PyLong_AsLong(arg);
  if (kind == -1 && PyErr_Occurred()) return nullptr;
  if (kind != 0 && kind != 1) {
    PyErr_SetString(PyExc_ValueError, "unknown stream");
    return nullptr;
  }
  int fds[2];
  if (!RunPipes(fds)) return nullptr;
  return PyLong_FromLong(fds[kind] >= 0 ? fds[kind] : kind + 1);
}

}  // namespace

PyMethodDef gStreamMethods[] = {
    {"stream_fd", &ModuleStreamFd, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyObject* WriteOsStream(long fd, PyObject* data, bool& taken) {
  taken = (fd == 1 || fd == 2) && CallingOutput();
  if (!taken) return nullptr;
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
  const bool ok = WriteStream(static_cast<int>(fd - 1),
                              std::string_view(static_cast<const char*>(view.buf), static_cast<size_t>(view.len)));
  const Py_ssize_t length = view.len;
  PyBuffer_Release(&view);
  return ok ? PyLong_FromSsize_t(length) : nullptr;
}

// --- the run's output -----------------------------------------------------------------

TRunOutputScope::TRunOutputScope(TRunContext& run) : FRun(run) {
  run.Output = std::make_shared<TRunOutput>();
  run.Output->Callback = run.Callback;
  run.Output->ProgramErrors = TRef<IKSScriptCallback>(run.Callback).As<IKSScriptProgramErrorReceiver>();
}

TRunOutputScope::~TRunOutputScope() {
  SetScriptText(FRun, nullptr);
  std::shared_ptr<TRunOutput> out = std::move(FRun.Output);
  FRun.Output = nullptr;
  TRef<IKSScriptProgramErrorReceiver> doomed;
  Py_BEGIN_ALLOW_THREADS
  {
    std::lock_guard lock(out->Lock);
    // Once no write end is left but a program's, what the pipes hold now
    // is the run's; the reader sends what comes later to the host.
    for (int kind = 0; kind < 2; ++kind) RetireWriteEnd(out->Write[kind], kind);
    if (out->Read[0] >= 0) ReadPipes(*out, cDrainLimit);
    FinishLines(*out);
    out->Ended = true;
    out->Callback = nullptr;
    doomed = std::move(out->ProgramErrors);
  }
  doomed = nullptr;
  Py_END_ALLOW_THREADS
}

bool WriteStream(int kind, std::string_view bytes) {
  std::shared_ptr<TRunOutput> out = CallingOutput();
  TRefusal refusal;
  bool toHost = !out;
  Py_BEGIN_ALLOW_THREADS
  if (out) {
    std::lock_guard lock(out->Lock);
    if (out->Ended) {
      toHost = true;
    } else {
      ReadOpenPipes(*out);
      out->Text[kind].Add(bytes, [&](std::string_view line) { Deliver(*out, kind, line, &refusal); });
    }
  }
  if (toHost) WriteToHost(kind + 1, bytes);
  Py_END_ALLOW_THREADS
  if (Succeeded(refusal.Code)) return true;
  PyErr_SetString(PyExc_RuntimeError,
                  (refusal.Text.empty() ? AutomationErrorText(refusal.Code) : refusal.Text).c_str());
  return false;
}

void WriteThreadWarning(std::string_view text) {
  std::shared_ptr<TRunOutput> out = CallingOutput();
  Py_BEGIN_ALLOW_THREADS
  bool shown = false;
  if (out) {
    std::lock_guard lock(out->Lock);
    if (out->Callback) {
      out->Callback->WriteWarningLine(std::string(text));
      shown = true;
    }
  }
  if (!shown) WriteToHost(2, std::string(text) + "\n");
  Py_END_ALLOW_THREADS
}

void FlushRun(TRunContext& run) {
  std::shared_ptr<TRunOutput> out = run.Output;
  const TStandardStreamsDrain drain = StandardStreamsDrain();
  Py_BEGIN_ALLOW_THREADS
  // What C code wrote to the host's own descriptors 1 and 2.
  if (drain) drain();
  if (out) {
    std::lock_guard lock(out->Lock);
    ReadOpenPipes(*out);
    FinishLines(*out);
  }
  Py_END_ALLOW_THREADS
}

void ReadRunPipes() {
  std::shared_ptr<TRunOutput> out = CallingOutput();
  if (!out) return;
  Py_BEGIN_ALLOW_THREADS
  {
    std::lock_guard lock(out->Lock);
    ReadOpenPipes(*out);
  }
  Py_END_ALLOW_THREADS
}

bool HostWritesDone(std::chrono::steady_clock::time_point deadline) {
  while (gHostWrites.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::unique_lock<std::mutex> LockOutput(TRunContext& run) {
  return run.Output ? std::unique_lock<std::mutex>(run.Output->Lock) : std::unique_lock<std::mutex>();
}

bool IsRunStreamDescriptor(long fd) {
  std::lock_guard lock(gStreamFdsLock);
  return gStreamFds && std::find(gStreamFds->begin(), gStreamFds->end(), fd) != gStreamFds->end();
}

long FirstRunStreamDescriptorIn(long low, long high) {
  std::lock_guard lock(gStreamFdsLock);
  long first = -1;
  if (gStreamFds)
    for (int fd : *gStreamFds)
      if (fd >= low && fd < high && (first < 0 || fd < first)) first = fd;
  return first;
}

void SetScriptText(TRunContext& run, const std::string* text) {
  if (!run.Output) return;
  run.Output->ScriptText = text;
  Py_CLEAR(run.Output->ScriptLines);
}

PyObject* CallingScriptLines() {
  std::shared_ptr<TRunOutput> out = CallingOutput();
  if (!out || !out->ScriptText) return PyList_New(0);
  if (!out->ScriptLines) {
    const std::string& text = *out->ScriptText;
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r')
        lines += text[i];
      else if (i + 1 == text.size() || text[i + 1] != '\n')
        lines += '\n';
    }
    TPyRef str(StrFromUtf8(lines));
    out->ScriptLines = str ? PyUnicode_Splitlines(str.Get(), 1) : nullptr;
    if (!out->ScriptLines) return nullptr;
  }
  return Py_NewRef(out->ScriptLines);
}

PyObject* BindThreadOutput(PyObject* function) {
  std::shared_ptr<TRunOutput> out = CallingOutput();
  if (!out) return Py_NewRef(function);
  auto* held = new std::shared_ptr<TRunOutput>(std::move(out));
  TPyRef capsule(PyCapsule_New(held, cHeldOutputName, &FreeHeldOutput));
  if (!capsule) {
    delete held;
    return nullptr;
  }
  TPyRef self(PyTuple_Pack(2, capsule.Get(), function));
  return self ? PyCFunction_New(&gCallWithRunOutput, self.Get()) : nullptr;
}

bool GiveProgramRunStreams(PyObject* tuple, Py_ssize_t outIndex, Py_ssize_t errIndex) {
  const Py_ssize_t indexes[2] = {outIndex, errIndex};
  long given[2];
  bool inherits = false;
  for (int kind = 0; kind < 2; ++kind) {
    given[kind] = PyLong_AsLong(PyTuple_GET_ITEM(tuple, indexes[kind]));
    if (given[kind] == -1 && PyErr_Occurred()) return false;
    inherits = inherits || given[kind] == -1 || given[kind] == 1 || given[kind] == 2;
  }
  if (!inherits) return true;
  int fds[2];
  if (!RunPipes(fds)) return false;
  if (fds[0] < 0) return true;
  for (int kind = 0; kind < 2; ++kind) {
    // -1: the stream the child inherits; 1 and 2: the host's streams.
    const long stream = given[kind] == -1 ? kind : given[kind] == 1 ? 0 : given[kind] == 2 ? 1 : -1;
    if (stream < 0) continue;
    PyObject* fd = PyLong_FromLong(fds[stream]);
    if (!fd) return false;
    PyObject* old = PyTuple_GET_ITEM(tuple, indexes[kind]);
    PyTuple_SET_ITEM(tuple, indexes[kind], fd);
    Py_DECREF(old);
  }
  return true;
}

bool GiveSpawnRunStreams(PyObject* keywords) {
  int fds[2];
  if (!RunPipes(fds)) return false;
  if (fds[0] < 0) return true;
  TPyRef posix(PyImport_ImportModule("posix"));
  TPyRef dup2(posix ? PyObject_GetAttrString(posix.Get(), "POSIX_SPAWN_DUP2") : nullptr);
  if (!dup2) return false;
  // The run's streams first: the program's own actions may then use or
  // replace them.
  TPyRef actions(Py_BuildValue("[(Oii)(Oii)]", dup2.Get(), fds[0], 1, dup2.Get(), fds[1], 2));
  if (!actions) return false;
  PyObject* given = PyDict_GetItemString(keywords, "file_actions");  // borrowed
  if (given && given != Py_None) {
    TPyRef extended(PySequence_InPlaceConcat(actions.Get(), given));
    if (!extended) {
      // Let the call say what is wrong with them.
      PyErr_Clear();
      return true;
    }
  }
  return PyDict_SetItemString(keywords, "file_actions", actions.Get()) == 0;
}

}  // namespace Kestro::Platform::PythonHost
