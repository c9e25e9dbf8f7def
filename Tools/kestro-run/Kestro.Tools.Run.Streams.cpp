#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.LineSplitter.h"
#include "RTL/Kestro.RTL.Outputs.h"
#include "RTL/Kestro.RTL.Streams.h"  // WriteFully
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"

// The sanitizers' runtime, where the host is built with one: it writes its
// reports to the descriptor named here.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace Kestro::Tools {

namespace {

// The held copies of the user's streams. Set once, before any other thread
// runs, and never changed: signal handlers read them.
std::atomic<int> gHeldOut{1}, gHeldErr{2};
// /dev/null, for SealHostOutput.
std::atomic<int> gNull{-1};
// From when (CLOCK_MONOTONIC, ms) a write to a stalled output is given up;
// cNever until a terminate sets it (GiveUpStalledOutputAfter). A byte in
// the pipe's read end, never read, wakes every write that waits for its
// output with no time set yet, and every later one.
constexpr int64_t cNever = INT64_MAX;
std::atomic<int64_t> gGiveUpAtMs{cNever};
int gGiveUpWake[2] = {-1, -1};
// Whether a write was given up so.
std::atomic<bool> gGivenUp{false};
// How long a held stream's output may take nothing, once writes are to be
// given up, before a write to it is given up (a dying host's last line may
// set a longer time: WriteLastLine).
constexpr int64_t cStalledMs = 1000;
std::atomic<int64_t> gStalledMs{cStalledMs};
// How often a wait looks again at the time set (which a later call may
// bring forward) and, without the wake-up pipe, whether one is set.
constexpr int64_t cLookAgainMs = 100;

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// When an output of the host last took a byte (or the host started): one
// for both streams, which may be one pipe (2>&1), so that a stream that
// was idle is not taken for stalled while the other moves.
std::atomic<int64_t> gLastTaken{NowMs()};
std::atomic<bool> gStreamFailed{false};

// The user's standard output takes the transcript's lines whole: its
// stream hands the descriptor only text that ends with a line end (see
// HeldStreamWrite), and the text being written (the piece in flight) is
// published here, so that the last lines of a dying host (WriteLastLine)
// can take the output over from the writer, finish the line it had begun
// and never write into the middle of one. Busy is set while the writer
// changes what is published or writes: the taker waits until it is clear,
// and the writer, which looks at gOutTaken each time it has set Busy, then
// writes nothing more (it waits for the end of the process).
struct TFlight {
  std::atomic<const char*> Data{nullptr};
  std::atomic<size_t> Size{0};
  std::atomic<size_t> Done{0};
  std::atomic<bool> Busy{false};
  std::atomic<pid_t> Writer{0};
};
TFlight gFlight;
std::atomic<bool> gOutTaken{false};

// The held descriptor of a stream: from 100 up, above the numbers the
// files a run opens take first; anywhere above 2 where the descriptor limit
// is lower.
int Hold(int fd) {
  for (int lowest : {100, 10, 3}) {
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (held >= 0 || errno != EINVAL) return held;
  }
  return -1;
}

// --- the host's own streams ----------------------------------------------------

struct THeldStream {
  bool Out;  // the user's standard output, else its standard error
  // A socket is written with send(MSG_DONTWAIT): a write that would wait
  // returns, as on an open file of the host's own, without the caller's
  // open file being changed. Set before any other thread runs.
  bool Socket = false;
  std::atomic<bool> Failed{false};
  // Writes waiting for the output to take more.
  std::atomic<int> Waiting{0};
  // The standard output's last line begun and not yet ended, held back
  // until its end comes (HeldStreamWrite). Its writers hold the stream's
  // FILE lock as well; the lock of its own is one that a race detector
  // sees.
  std::mutex UnendedLock{};
  std::string Unended{};
  int Fd() const { return Out ? gHeldOut.load() : gHeldErr.load(); }
};
THeldStream gOutStream{true}, gErrStream{false};

// One write to the stream's descriptor, which does not wait on a socket.
ssize_t WriteOnce(const THeldStream& stream, int fd, const char* data, size_t size) {
  if (stream.Socket) {
    const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    // No socket any more (SealHostOutput put /dev/null there).
    if (!(n < 0 && errno == ENOTSOCK)) return n;
  }
  return ::write(fd, data, size);
}

// The writer of the transcript's lines stops for good once the output was
// taken over (the process is about to end): what it holds is the taker's
// to finish.
[[noreturn]] void StopWriting() {
  for (;;) ::pause();
}

// Sets Busy for the writer of the transcript's lines; stops it once the
// output was taken over.
void EnterFlight() {
  gFlight.Busy.store(true);
  if (!gOutTaken.load()) return;
  gFlight.Busy.store(false);
  StopWriting();
}

// The calling thread's id, asked of the system once per thread: every
// write of the transcript's lines names its writer. Async-signal-safe.
pid_t ThisThread() {
  thread_local pid_t id = 0;
  if (id == 0) id = ::gettid();
  return id;
}

// Publishes what the writer of the transcript's lines writes (nothing, once
// it returns).
void Publish(const char* data, size_t size) {
  EnterFlight();
  gFlight.Data.store(data);
  gFlight.Size.store(size);
  gFlight.Done.store(0);
  gFlight.Writer.store(ThisThread());
  gFlight.Busy.store(false);
}

// Writes everything to the stream's descriptor, through partial writes and
// waits for a slow output; from the moment writes are to be given up
// (GiveUpStalledOutputAfter), a write is given up when the host's outputs
// have taken nothing for cStalledMs. With `published`, what it writes is
// the transcript's lines, published as it goes (see TFlight). Answers 0,
// the error, or -1 for a write given up. Async-signal-safe.
int WriteHeld(THeldStream& stream, const char* data, size_t size, bool published = false,
              size_t* written = nullptr) {
  const int fd = stream.Fd();
  if (published) Publish(data, size);
  struct TUnpublish {
    bool On;
    ~TUnpublish() {
      if (On) Publish(nullptr, 0);
    }
  } unpublish{published};
  while (size > 0) {
    if (published) EnterFlight();
    const ssize_t n = WriteOnce(stream, fd, data, size);
    if (published) {
      if (n > 0) gFlight.Done.fetch_add(static_cast<size_t>(n));
      gFlight.Busy.store(false);
    }
    if (n > 0) {
      gLastTaken.store(NowMs());
      if (written) *written += static_cast<size_t>(n);
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (n == 0) return EIO;
    // The output takes nothing now: wait until it does, or until the wait
    // is to end.
    stream.Waiting.fetch_add(1);
    int outcome = 1;
    while (outcome == 1) {
      if (published && gOutTaken.load()) StopWriting();
      // Read once: the time-out and the wake-up below must agree on it.
      const int64_t giveUpAt = gGiveUpAtMs.load();
      const bool set = giveUpAt != cNever;
      // Until a time is set the wake-up pipe ends the wait (without it, a
      // wait looks again now and then).
      int64_t timeout = set || gGiveUpWake[0] < 0 ? cLookAgainMs : -1;
      if (set) {
        const int64_t now = NowMs();
        if (now >= giveUpAt) {
          const int64_t still = now - gLastTaken.load();
          const int64_t stalled = gStalledMs.load();
          if (still >= stalled) {
            outcome = -1;
            break;
          }
          timeout = stalled - still;
        } else {
          timeout = std::min(timeout, giveUpAt - now);
        }
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {set ? -1 : gGiveUpWake[0], POLLIN, 0}};
      const int r = ::poll(fds, 2, static_cast<int>(timeout));
      if (r > 0 && fds[0].revents) outcome = 0;  // writable, or an error the write reports
    }
    stream.Waiting.fetch_sub(1);
    if (outcome < 0) {
      gGivenUp.store(true);
      return -1;
    }
  }
  return 0;
}

// Says once why a stream of the host failed; the error stream cannot say
// it about itself.
void MarkFailed(THeldStream& stream, const std::string& why) {
  if (stream.Failed.exchange(true)) return;
  gStreamFailed.store(true);
  if (!stream.Out || gErrStream.Failed.load()) return;
  const std::string line =
      "kestro-run: cannot write to standard output: " + why + "; the transcript's remaining lines are dropped\n";
  if (WriteHeld(gErrStream, line.data(), line.size()) != 0) gErrStream.Failed.store(true);
}

// Writes to the held stream (see WriteHeld); says why it failed.
void WriteOrFail(THeldStream& stream, const char* data, size_t size) {
  if (const int error = WriteHeld(stream, data, size, /*published=*/stream.Out))
    MarkFailed(stream, error > 0 ? std::system_category().message(error)
                                 : "it took nothing for " + std::to_string(cStalledMs) +
                                       " ms after a terminate's grace period");
}

// A stream whose every write goes through WriteHeld: nothing handed to it
// is lost while the file takes it, however slowly. The standard output
// hands on lines whole: what follows its last line end waits for the rest
// of its line (the FILE's buffer may end anywhere in a line).
ssize_t HeldStreamWrite(void* cookie, const char* data, size_t size) {
  auto& stream = *static_cast<THeldStream*>(cookie);
  if (size == 0 || stream.Failed.load()) return static_cast<ssize_t>(size);
  if (!stream.Out) {
    WriteOrFail(stream, data, size);
    return static_cast<ssize_t>(size);
  }
  std::lock_guard<std::mutex> lock(stream.UnendedLock);
  const std::string_view text(data, size);
  const size_t ended = text.rfind('\n') + 1;  // 0 without a line end
  if (ended > 0 && stream.Unended.empty()) {
    WriteOrFail(stream, data, ended);
  } else if (ended > 0) {
    stream.Unended.append(text.substr(0, ended));
    WriteOrFail(stream, stream.Unended.data(), stream.Unended.size());
    stream.Unended.clear();
  }
  stream.Unended.append(text.substr(ended));
  // Taken either way: a stream that failed drops what follows.
  return static_cast<ssize_t>(size);
}

// A descriptor of the same output as `held` (a pipe, a named pipe or a
// terminal), opened anew (through /proc) and non-blocking: a write that would wait returns
// instead, and the host waits in poll, where a wait can be ended. The new
// open file is the host's alone, so nobody else sharing the output finds
// it non-blocking. `held` itself where the output cannot be opened anew (a
// socket, which WriteOnce writes without waiting; a pipe whose reader is
// gone) or is a file (whose offset is shared with other writers of it).
// `held` stays open either way.
int OwnNonBlocking(int held) {
  struct stat st {};
  const int flags = ::fcntl(held, F_GETFL);
  // Another device is not opened anew: its open may do more than give a
  // descriptor (a tape rewinds).
  if (held < 0 || ::fstat(held, &st) != 0 || !(S_ISFIFO(st.st_mode) || ::isatty(held)) || flags < 0 ||
      (flags & O_ACCMODE) == O_RDONLY)
    return held;
  const std::string path = "/proc/self/fd/" + std::to_string(held);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (flags & O_APPEND));
  if (own < 0) return held;
  struct stat same {};
  const int moved = ::fstat(own, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino ? Hold(own) : -1;
  ::close(own);
  return moved < 0 ? held : moved;
}

// Which of the held descriptors are sockets (see THeldStream::Socket).
void NoteSockets() {
  for (THeldStream* stream : {&gOutStream, &gErrStream}) {
    struct stat st {};
    stream->Socket = stream->Fd() >= 0 && ::fstat(stream->Fd(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
}

std::FILE* OpenHeldStream(THeldStream& stream) {
  cookie_io_functions_t functions{};
  functions.write = &HeldStreamWrite;
  std::FILE* file = ::fopencookie(&stream, "w", functions);
  if (!file) std::abort();  // no memory for a FILE at start-up
  // The transcript is flushed by its writer; an error line goes out whole
  // at once.
  if (stream.Out)
    std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
  else
    std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// --- the records of what arrives on 1 and 2 -----------------------------------------

enum class TShow { Transcript, Run, AfterResult };

// The bytes the reader is woken with (TCapture::Wake).
constexpr char cWakeToEnd = 0;
constexpr char cWakeToSettle = 1;

// During a run the records of what arrives on 1 and 2 wait in the queue of
// the run's records, which holds back every poster of the run once 100
// records wait over all queues: what a thread that a script left running
// prints would keep it full and the run's own records (the end of an
// action, of the run) would never get in. So the reader of the pipes holds
// back while this many of them wait to be written (well below where the
// queues hold posters back), leaving the rest of the pipes to the writers
// (who wait as the pipes fill), and takes at most cReaderTake bytes of
// each pipe at a time, so that it goes only so far beyond.
constexpr int cOutputRoom = 32;
constexpr size_t cReaderTake = 4096;

struct TCapture {
  int Read[2] = {-1, -1};  // the pipes' read ends: standard output, error
  int Wake[2] = {-1, -1};  // a byte here wakes the reader: to end, or to settle
  std::thread Reader;
  // Guards everything below, and the reading of the pipes: one reader at a
  // time keeps the lines in order.
  std::mutex Lock;
  // What arrives becomes lines as a program's output does (a line that
  // never ends holds no more than the splitter's bound of memory).
  Core::TQXLineSplitter Lines[2];
  bool Open[2] = {true, true};
  TShow Show = TShow::Transcript;
  TTranscriptFormat Format = TTranscriptFormat::Text;
  TChannelTranscript* Channels = nullptr;
  // Guards Queued and HoldBack (taken after Lock, never before it).
  std::mutex RoomLock;
  std::condition_variable RoomChanged;
  int Queued = 0;  // records posted to the run and not written yet
  bool HoldBack = false;  // while records go to the run
};
// Kept to the end of the process: the host may end by _exit while the
// reader still runs.
TCapture* gCapture = nullptr;
// The reader's thread id while it reads (0 before and after), and whether
// it has settled the output since a crash asked it to (SettleHostOutput).
std::atomic<pid_t> gReaderThread{0};
std::atomic<bool> gSettled{false};

// On the delivery thread, as a record posted to the run is written.
void OutputRecordWritten() {
  TCapture& c = *gCapture;
  std::lock_guard<std::mutex> lock(c.RoomLock);
  if (--c.Queued < cOutputRoom) c.RoomChanged.notify_all();
}

// Whether the reader holds back for the records posted to the run from now
// on.
void SetHoldBack(TCapture& c, bool holdBack) {
  std::lock_guard<std::mutex> lock(c.RoomLock);
  c.HoldBack = holdBack;
  if (holdBack) c.Queued = 0;
  c.RoomChanged.notify_all();
}

// Waits, without Lock, until the run's queue has room for the reader's
// records (at once when records do not go to the run).
void WaitForRoom(TCapture& c) {
  std::unique_lock<std::mutex> lock(c.RoomLock);
  c.RoomChanged.wait(lock, [&c] { return !c.HoldBack || c.Queued < cOutputRoom; });
}

// Shows one line of descriptor 1 (`stream` 0) or 2 (1) as a program's
// output or error line.
void ShowLine(TCapture& c, int stream, std::string_view text) {
  const Core::TStatusTag tag = stream == 0 ? Core::TStatusTag::Information : Core::TStatusTag::Error;
  switch (c.Show) {
    case TShow::Transcript: {
      std::string line = OutputRecord(tag, text).Format(c.Format);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), HostOut());
      break;
    }
    case TShow::Run: {
      {
        std::lock_guard<std::mutex> lock(c.RoomLock);
        ++c.Queued;
      }
      c.Channels->Post(OutputRecord(tag, text), &OutputRecordWritten);
      break;
    }
    case TShow::AfterResult: {
      std::string line = stream == 0 ? "kestro-run: standard output after the run's RESULT: "
                                     : "kestro-run: standard error after the run's RESULT: ";
      AppendEscaped(line, text, TEscapeStyle::Message);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), HostErr());
      break;
    }
  }
}

// Reads what the pipes hold (at most `take` bytes of each) and shows each
// complete line (and, with `partial`, what is left of a last line). Called
// with the lock held.
void ReadPipes(TCapture& c, bool partial, size_t take = SIZE_MAX) {
  char buffer[64 * 1024];
  for (int stream = 0; stream < 2; ++stream) {
    const Core::TQXLineProc show = [&c, stream](std::string_view line) { ShowLine(c, stream, line); };
    for (size_t taken = 0; c.Open[stream] && taken < take;) {
      const ssize_t n = ::read(c.Read[stream], buffer, std::min(sizeof buffer, take - taken));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Nothing more for now; or no writer is left at all.
        if (n == 0 || errno != EAGAIN) c.Open[stream] = false;
        break;
      }
      taken += static_cast<size_t>(n);
      c.Lines[stream].Add(std::string_view(buffer, static_cast<size_t>(n)), show);
    }
    if (partial) c.Lines[stream].Finish(show);
  }
  if (c.Show == TShow::Transcript) std::fflush(HostOut());
}

// For a crash's report: what reached the pipes, a last partial line too,
// and the run's records queued so far go out before the RESULT line.
void Settle(TCapture& c) {
  {
    std::lock_guard<std::mutex> lock(c.Lock);
    ReadPipes(c, /*partial=*/true);
    if (c.Show == TShow::Run) c.Channels->Flush(cSettleMs / 2);
  }
  std::fflush(HostOut());
  gSettled.store(true);
}

void ReadUntilWoken(TCapture& c) {
  // Signals are the main thread's business.
  sigset_t all;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  gReaderThread.store(ThisThread());
  pollfd fds[3] = {{c.Read[0], POLLIN, 0}, {c.Read[1], POLLIN, 0}, {c.Wake[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) continue;  // EINTR; nothing else fails here
    if (fds[2].revents) {
      char why = cWakeToEnd;
      if (::read(c.Wake[0], &why, 1) == 1 && why == cWakeToSettle) {
        Settle(c);
        continue;
      }
      gReaderThread.store(0);
      return;
    }
    WaitForRoom(c);
    std::lock_guard<std::mutex> lock(c.Lock);
    ReadPipes(c, /*partial=*/false, cReaderTake);
    for (int stream = 0; stream < 2; ++stream)
      if (!c.Open[stream]) fds[stream].fd = -1;
  }
}

// C's own buffers over 1 and 2 (a library's printf) into the pipes, so
// that a read that follows finds them. Never with the lock held: the pipes
// may be full until the reader empties them.
void FlushCStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// What C code of a script wrote to 1 and 2 so far, shown before the
// script's end (the script host calls it as each script ends): one look at
// the pipes when nothing came.
void DrainForScript() {
  TCapture& c = *gCapture;
  FlushCStreams();
  std::lock_guard<std::mutex> lock(c.Lock);
  if (c.Show == TShow::AfterResult) return;
  pollfd fds[2] = {{c.Open[0] ? c.Read[0] : -1, POLLIN, 0}, {c.Open[1] ? c.Read[1] : -1, POLLIN, 0}};
  const bool arrived = ::poll(fds, 2, 0) > 0;
  if (arrived || c.Lines[0].HasUnfinished() || c.Lines[1].HasUnfinished()) ReadPipes(c, /*partial=*/true);
}

}  // namespace


int SettleHostOutput() {
  // Not the reader itself, nor once it has ended: nothing would settle.
  const pid_t reader = gReaderThread.load();
  if (!gCapture || reader == 0 || reader == ThisThread()) return 0;
  if (::write(gCapture->Wake[1], &cWakeToSettle, 1) != 1) return 0;
  const int64_t start = NowMs();
  const timespec pause{0, 1000000};
  for (int64_t now = start; now - start < cSettleMs && !gSettled.load(); now = NowMs()) {
    // An output that takes nothing while the transcript waits for it
    // settles nothing more: the time is left to the RESULT line.
    if (gOutStream.Waiting.load() > 0 && now - gLastTaken.load() >= cStalledMs / 2) break;
    ::nanosleep(&pause, nullptr);
  }
  return static_cast<int>(NowMs() - start);
}

namespace {

// --- what a dying host leaves to a process of its own ------------------------------------

// How long the process that writes a dying host's last lines (LeaveToWriter)
// waits for an output that takes nothing: cLeftWriterStalledMs, or what a
// test sets (TakeStandardStreams).
constexpr int64_t cLeftWriterStalledMs = 60000;
std::atomic<int64_t> gLeftWriterStalledMs{cLeftWriterStalledMs};

// The most such a process hands the output at once: a pipe takes up to
// this much whole or waits, so that a write to an output that waits ends
// once this much found room, and the process counts its bound anew.
constexpr size_t cLeftWriterPiece = 4096;

// The code that runs in that process is built without a sanitizer's checks:
// they call into the sanitizer's runtime (its stack records, its own copy
// of memset, the bounds of the thread's stack that it looks up, through
// the C library, before a call that does not return), which may wait for
// a lock that a thread of the host held as the copy was made, or fail in
// a process that holds none of the host's threads: the process would end
// without a line written.
#define KESTRO_NO_SANITIZER_RUNTIME __attribute__((no_sanitize("address", "undefined", "thread")))

// Sets the process's alarm to `ms` from now (0: none): SIGALRM, at its
// default, ends the process then.
KESTRO_NO_SANITIZER_RUNTIME void RawAlarmIn(int64_t ms) {
  itimerval alarm;  // set member by member: no call to memset
  alarm.it_interval.tv_sec = 0;
  alarm.it_interval.tv_usec = 0;
  alarm.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  alarm.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  ::syscall(SYS_setitimer, ITIMER_REAL, &alarm, nullptr);
}

// In the process LeaveToWriter makes: writes the pieces to `fd`, waiting
// for the output as long as it takes something within `stalledMs`, and
// ends (0 once all is written). The bound is the process's alarm, set anew
// each time the output has taken a part: it ends the process in a write
// that waits (an output held blocking: a file, a terminal or a pipe that
// could not be opened anew) as in a wait for a non-blocking one. System
// calls only: the process is a copy of one thread of the host, made in a
// signal handler, with the host's locks as they were (no wrapper of the C
// library or of a sanitizer that may take one is called).
[[noreturn]] KESTRO_NO_SANITIZER_RUNTIME void WriteLeftPieces(int fd, bool socket, const char* const data[2],
                                                               const size_t sizes[2], int64_t stalledMs) {
  // Only the output stays open: the watcher of programs, which waits for
  // the host's end, sees it as the host ends.
  if (::syscall(SYS_close_range, 0u, static_cast<unsigned>(fd) - 1, 0u) != 0 ||
      ::syscall(SYS_close_range, static_cast<unsigned>(fd) + 1, ~0u, 0u) != 0)
    for (int other = 0; other < 65536; ++other)
      if (other != fd) ::syscall(SYS_close, other);
  // Every signal at its default and none blocked: Ctrl-C ends it, and so
  // do a reader that goes (SIGPIPE) and its alarm. Zeroed, the kernel's
  // record of a disposition reads the same on every machine.
  alignas(8) static const unsigned char none[64] = {};
  for (int sig = 1; sig < 65; ++sig) ::syscall(SYS_rt_sigaction, sig, none, nullptr, 8);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, 8);
  RawAlarmIn(stalledMs);
  for (int piece = 0; piece < 2; ++piece) {
    const char* at = data[piece];
    size_t left = sizes[piece];
    while (left > 0) {
      const size_t part = left < cLeftWriterPiece ? left : cLeftWriterPiece;
      const long n = socket ? ::syscall(SYS_sendto, fd, at, part, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0)
                            : ::syscall(SYS_write, fd, at, part);
      if (n > 0) {
        at += n;
        left -= static_cast<size_t>(n);
        RawAlarmIn(stalledMs);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ::syscall(SYS_exit_group, 1);
      // Until the output takes more, or the alarm ends the process.
      pollfd wait{fd, POLLOUT, 0};
      ::syscall(SYS_ppoll, &wait, 1, nullptr, nullptr, 8);
    }
  }
  for (;;) ::syscall(SYS_exit_group, 0);
}

// Starts a process of its own that writes the pieces to `fd` (see
// WriteLeftPieces); answers its id, or -1 when none was started. A copy of
// the calling thread alone, as fork makes it, but without the C library's
// fork handlers (the host's locks may be held).
KESTRO_NO_SANITIZER_RUNTIME pid_t LeaveToWriter(int fd, bool socket, const char* const data[2],
                                                const size_t sizes[2], int64_t stalledMs) {
  const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) WriteLeftPieces(fd, socket, data, sizes, stalledMs);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// Whether a write to the stream's output may wait in the system: its held
// descriptor is neither written without waiting (a socket) nor an open file
// marked non-blocking (see OwnNonBlocking). Asked as the host dies: the
// mark belongs to an open file that other processes may share and change.
bool WritesWait(const THeldStream& stream) {
  if (stream.Socket) return false;
  const int flags = ::fcntl(stream.Fd(), F_GETFL);
  return flags >= 0 && !(flags & O_NONBLOCK);
}

// How a process of LeaveToWriter's fared, waited for at most `waitMs`.
enum class TWriterEnd { Wrote, Failed, Running };
TWriterEnd AwaitWriter(pid_t pid, int64_t waitMs) {
  const timespec pause{0, 1000000};
  for (const int64_t since = NowMs();;) {
    siginfo_t info{};
    info.si_pid = 0;
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    if (r == 0 && info.si_pid != 0)
      return info.si_code == CLD_EXITED && info.si_status == 0 ? TWriterEnd::Wrote : TWriterEnd::Failed;
    // Reaped by another waiter of the host's: how it ended is not known.
    if (r < 0 && errno != EINTR) return TWriterEnd::Running;
    if (NowMs() - since >= waitMs) return TWriterEnd::Running;
    ::nanosleep(&pause, nullptr);
  }
}

// Writes the pieces to a held stream whose writes may wait in the system
// (WritesWait): through a process of LeaveToWriter's, bound by its alarm,
// so that the host never waits in a write itself; the host waits for it
// at most `waitMs`, the writer itself as long as the output takes
// something within `stalledMs`.
TWriterEnd WriteThroughWriter(const THeldStream& stream, const char* const data[2], const size_t sizes[2],
                              int64_t waitMs, int64_t stalledMs) {
  const pid_t pid = LeaveToWriter(stream.Fd(), stream.Socket, data, sizes, stalledMs);
  return pid < 0 ? TWriterEnd::Failed : AwaitWriter(pid, waitMs);
}

}  // namespace

TLastLineOutcome WriteLastLine(const std::string& line, int stalledMs) {
  // From here on a wait for the output ends once it has taken nothing for
  // that long, counted from now.
  gStalledMs.store(std::max<int64_t>(stalledMs, cStalledMs));
  gLastTaken.store(NowMs());
  GiveUpStalledOutputAfter(0);
  gOutTaken.store(true);
  // The writer of the lines is out of its write call at once (the output
  // is written without waiting), unless that writer is this very thread.
  const pid_t self = ThisThread();
  const timespec pause{0, 1000000};
  for (const int64_t since = NowMs(); gFlight.Busy.load() && gFlight.Writer.load() != self;) {
    if (NowMs() - since >= gStalledMs.load()) return TLastLineOutcome::NotWritten;
    ::nanosleep(&pause, nullptr);
  }
  if (gOutStream.Failed.load()) return TLastLineOutcome::NotWritten;
  // The rest of the line begun (the piece in flight ends with a line end),
  // then `line`.
  const char* data[2] = {gFlight.Data.load(), line.data()};
  size_t sizes[2] = {0, line.size()};
  const size_t size = gFlight.Size.load(), done = gFlight.Done.load();
  if (data[0] && done > 0 && done < size) {
    data[0] += done;
    const void* end = std::memchr(data[0], '\n', size - done);
    sizes[0] = end ? static_cast<size_t>(static_cast<const char*>(end) - data[0]) + 1 : size - done;
  }
  // An output whose writes wait in the system is written by a process of
  // its own from the start: what it has not written within the wait is
  // left to it.
  if (WritesWait(gOutStream)) {
    switch (WriteThroughWriter(gOutStream, data, sizes, gStalledMs.load(), gLeftWriterStalledMs.load())) {
      case TWriterEnd::Wrote: return TLastLineOutcome::Written;
      case TWriterEnd::Running: return TLastLineOutcome::LeftToWriter;
      case TWriterEnd::Failed: return TLastLineOutcome::NotWritten;
    }
  }
  for (int piece = 0; piece < 2; ++piece) {
    size_t written = 0;
    const int error = WriteHeld(gOutStream, data[piece], sizes[piece], /*published=*/false, &written);
    if (written > 0) {
      data[piece] += written;
      sizes[piece] -= written;
    }
    if (error > 0) return TLastLineOutcome::NotWritten;
    // Given up: what is left waits for a reader that comes later, in a
    // process of its own, while the host ends.
    if (error < 0)
      return LeaveToWriter(gOutStream.Fd(), gOutStream.Socket, data, sizes, gLeftWriterStalledMs.load()) > 0
                 ? TLastLineOutcome::LeftToWriter
                 : TLastLineOutcome::NotWritten;
  }
  return TLastLineOutcome::Written;
}

bool WriteLastError(const std::string& line) {
  gStalledMs.store(cStalledMs);
  GiveUpStalledOutputAfter(0);
  if (gErrStream.Failed.load()) return false;
  // As the last line (WriteLastLine), by a process of its own where the
  // writes may wait; the process ends with the wait, by its alarm.
  if (WritesWait(gErrStream)) {
    const char* data[2] = {line.data(), nullptr};
    const size_t sizes[2] = {line.size(), 0};
    return WriteThroughWriter(gErrStream, data, sizes, cStalledMs, cStalledMs) == TWriterEnd::Wrote;
  }
  return WriteHeld(gErrStream, line.data(), line.size()) == 0;
}

void SealHostOutput() {
  const int err = gHeldErr.load();
  if (err >= 0) {
    ::dup2(err, 1);
    ::dup2(err, 2);
  }
  if (gNull.load() >= 0 && gHeldOut.load() > 2) ::dup2(gNull.load(), gHeldOut.load());
}

void GiveUpStalledOutputAfter(long long afterMs) {
  Core::EndOutputWaitsAfter(afterMs);
  const int64_t at = NowMs() + std::max<long long>(afterMs, 0);
  // The earliest time set stands.
  int64_t set = gGiveUpAtMs.load();
  while (at < set && !gGiveUpAtMs.compare_exchange_weak(set, at)) {
  }
  if (gGiveUpWake[1] >= 0) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t n = ::write(gGiveUpWake[1], &wake, 1);
  }
}

bool GiveUpStalledOutput() {
  const bool waiting = gOutStream.Waiting.load() > 0 || gErrStream.Waiting.load() > 0;
  GiveUpStalledOutputAfter(0);
  return waiting || gGivenUp.load();
}

void WriteLastWords(const std::string& err, const std::string& out) {
  WriteLastError(err);
  WriteLastLine(out);
}

std::FILE* HostOut() {
  static std::FILE* const file = OpenHeldStream(gOutStream);
  return file;
}

std::FILE* HostErr() {
  static std::FILE* const file = OpenHeldStream(gErrStream);
  return file;
}

bool HostStreamFailed() { return gStreamFailed.load(); }

namespace {

// The descriptors handed in, one bit each (NoteHandedDescriptors).
constexpr int cHandedLimit = 65536;
unsigned char gHanded[cHandedLimit / 8];
// Set inside TUserStreamsNamed.
thread_local bool tUserStreamsNamed = false;

void NoteHanded(long fd) {
  if (fd >= 0 && fd < cHandedLimit) gHanded[fd / 8] |= static_cast<unsigned char>(1u << (fd % 8));
}

bool Handed(int fd) { return fd >= 0 && fd < cHandedLimit && (gHanded[fd / 8] & (1u << (fd % 8))) != 0; }

// How the output files read a name of a descriptor (see
// NoteHandedDescriptors).
int UserDescriptor(int named) {
  if (!Handed(named)) return -1;
  if (tUserStreamsNamed && (named == 1 || named == 2)) return (named == 1 ? gHeldOut : gHeldErr).load();
  return named;
}

}  // namespace

void NoteHandedDescriptors() {
  // Without the C library's directory reading, which allocates: the
  // libraries have not started yet.
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    for (int fd = 0; fd < 1024; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) NoteHanded(fd);
    return;
  }
  struct TEntry {
    uint64_t Inode;
    int64_t Offset;
    unsigned short Length;
    unsigned char Type;
    char Name[1];
  };
  alignas(8) static char buffer[4096];
  for (long n; (n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const TEntry*>(buffer + at);
      long fd = 0;
      bool number = entry->Name[0] != '\0';
      for (const char* c = entry->Name; *c && number; ++c) {
        number = *c >= '0' && *c <= '9' && fd < cHandedLimit;
        fd = fd * 10 + (*c - '0');
      }
      if (number && fd != dir) NoteHanded(fd);
      at += entry->Length;
    }
  }
  ::close(dir);
}

TUserStreamsNamed::TUserStreamsNamed() { tUserStreamsNamed = true; }
TUserStreamsNamed::~TUserStreamsNamed() { tUserStreamsNamed = false; }

std::string UnhandedDescriptorError(const std::string& file) {
  const int named = Core::DescriptorNamedBy(file);
  if (named < 0 || Handed(named)) return {};
  return file + " names descriptor " + std::to_string(named) +
         ", which kestro-run was not given (it was not open when kestro-run started)";
}

bool NamesUserOutput(const std::string& file) {
  if (Core::DescriptorNamedBy(file) == 1) return true;
  struct stat named {}, out {}, null {};
  if (gHeldOut.load() < 0 || ::stat(file.c_str(), &named) != 0 || ::fstat(gHeldOut.load(), &out) != 0) return false;
  if (named.st_dev != out.st_dev || named.st_ino != out.st_ino) return false;
  return !(S_ISCHR(named.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == named.st_rdev);
}

void TakeStandardStreams() {
  // A test's bound for the process that writes a dying host's last lines
  // (see WriteLastLine), shorter than a minute only.
  if (const char* ms = std::getenv("KESTRO_RUN_TEST_LEFT_WRITER_MS")) {
    char* end = nullptr;
    const long long value = std::strtoll(ms, &end, 10);
    if (*ms && !*end && value > 0 && value < cLeftWriterStalledMs) gLeftWriterStalledMs.store(value);
  }
  // A closed standard descriptor would be taken by the first file opened
  // (a pipe below, or a file of the run): it is held open on /dev/null
  // instead. A closed output stays closed for the host's writes, which fail
  // and say so.
  for (int fd = 0; fd < 3; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (fd > 0) (fd == 1 ? gHeldOut : gHeldErr).store(-1);
      ::open("/dev/null", O_RDWR);
    }
  Core::SetDescriptorNameMap(&UserDescriptor);
  auto c = std::make_unique<TCapture>();
  int pipes[2][2];
  const int out = gHeldOut.load() < 0 ? -1 : Hold(1), err = gHeldErr.load() < 0 ? -1 : Hold(2);
  const bool made = (gHeldOut.load() < 0 || out >= 0) && (gHeldErr.load() < 0 || err >= 0) &&
                    ::pipe2(pipes[0], O_CLOEXEC) == 0 && ::pipe2(pipes[1], O_CLOEXEC) == 0 &&
                    ::pipe2(c->Wake, O_CLOEXEC) == 0;
  if (!made) {
    const int error = errno;
    NoteSockets();
    std::fprintf(stderr, "kestro-run: warning: cannot take the standard streams (%s): a script can write to them\n",
                 std::system_category().message(error).c_str());
    return;  // a few descriptors stay open; the host goes on without
  }
  if (gHeldOut.load() >= 0) {
    // The transcript keeps the number it was held at (the first from 100
    // up), whatever open file now stands behind it.
    if (const int own = OwnNonBlocking(out); own != out) {
      // Should the move fail, the blocking descriptor stays: its writes
      // then wait in the system.
      [[maybe_unused]] const int moved = ::dup3(own, out, O_CLOEXEC);
      ::close(own);
    }
    gHeldOut.store(out);
  }
  gNull.store(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (gHeldErr.load() >= 0) gHeldErr.store(OwnNonBlocking(err));
  NoteSockets();
  if (::pipe2(gGiveUpWake, O_CLOEXEC | O_NONBLOCK) != 0) gGiveUpWake[0] = gGiveUpWake[1] = -1;
  // A sanitizer's report is the user's to read, not a record of the run
  // (and a report written as the process dies would never be shown). It
  // goes through the blocking descriptor, which the sanitizer's writes
  // expect; without a sanitizer that one is not needed.
  if (__sanitizer_set_report_fd && err >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(err)));
  else if (err >= 0 && gHeldErr.load() != err)
    ::close(err);
  for (int stream = 0; stream < 2; ++stream) {
    // A larger pipe takes a burst without holding its writer up.
    ::fcntl(pipes[stream][1], F_SETPIPE_SZ, 1024 * 1024);
    ::fcntl(pipes[stream][0], F_SETFL, O_NONBLOCK);
    ::dup2(pipes[stream][1], stream + 1);  // open across exec: programs write there too
    ::close(pipes[stream][1]);
    c->Read[stream] = pipes[stream][0];
  }
  // C's streams over 1 and 2 are a library's now: buffered by line, as on
  // a terminal, so that a record shows when its line ends.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  gCapture = c.release();
  gCapture->Reader = std::thread([] { ReadUntilWoken(*gCapture); });
  Platform::SetStandardStreamsDrain(&DrainForScript);
}

void ShowStreamRecords(TTranscriptFormat format) {
  if (!gCapture) return;
  std::lock_guard<std::mutex> lock(gCapture->Lock);
  gCapture->Format = format;
}

void ShowStreamRecordsIn(TChannelTranscript* channels) {
  if (!gCapture) return;
  FlushCStreams();
  std::lock_guard<std::mutex> lock(gCapture->Lock);
  if (gCapture->Show == TShow::AfterResult) return;
  // What came before the switch is shown where it belongs first.
  ReadPipes(*gCapture, /*partial=*/false);
  gCapture->Channels = channels;
  gCapture->Show = channels ? TShow::Run : TShow::Transcript;
  SetHoldBack(*gCapture, channels != nullptr);
}

void DrainStreamRecords() {
  if (!gCapture) return;
  FlushCStreams();
  std::lock_guard<std::mutex> lock(gCapture->Lock);
  ReadPipes(*gCapture, /*partial=*/true);
}

void EndStreamRecords() {
  if (!gCapture) return;
  FlushCStreams();
  std::lock_guard<std::mutex> lock(gCapture->Lock);
  ReadPipes(*gCapture, /*partial=*/true);
  // Records queued behind the run's are shown before the RESULT line.
  if (gCapture->Show == TShow::Run) gCapture->Channels->Flush(1000);
  gCapture->Show = TShow::AfterResult;
  SetHoldBack(*gCapture, false);
}

void ReleaseStandardStreams() {
  std::fflush(HostOut());
  // A last line without its line end (none of the host's own) goes out as
  // it is.
  {
    std::lock_guard<std::mutex> lock(gOutStream.UnendedLock);
    if (!gOutStream.Unended.empty() && !gOutStream.Failed.load())
      WriteOrFail(gOutStream, gOutStream.Unended.data(), gOutStream.Unended.size());
    gOutStream.Unended.clear();
  }
  if (!gCapture) return;
  TCapture& c = *gCapture;
  SetHoldBack(c, false);
  Core::WriteFully(c.Wake[1], &cWakeToEnd, 1);
  c.Reader.join();
  FlushCStreams();
  {
    std::lock_guard<std::mutex> lock(c.Lock);
    c.Show = TShow::AfterResult;
    ReadPipes(c, /*partial=*/true);
  }
  // What the process writes while it exits (a sanitizer's report among
  // it) reaches the user; on standard error, as the transcript has ended.
  if (gHeldErr.load() >= 0) {
    ::dup2(gHeldErr.load(), 1);
    ::dup2(gHeldErr.load(), 2);
  }
}

}  // namespace Kestro::Tools
