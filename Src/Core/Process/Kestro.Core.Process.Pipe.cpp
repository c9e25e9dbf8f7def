/*
 * Moves bytes between the engine and a started program over pipes: output is read and cut into
 * lines, input is encoded and queued. The reader works in one of two ways: as a started thread
 * running Execute, or never started and driven by the caller's own poll loop through ReadReady,
 * IdleWait and FlushWhenIdle. ShutDown serves both and tells them apart by Started(). The writer
 * works only as a thread: Write queues bytes under a lock, and an event descriptor wakes Execute
 * to send them. Reader and writer use the pipe they were given, so they must be gone before it is.
 */
#include "Core/Process/Kestro.Core.Process.Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

namespace {

// One read takes at most this much.
constexpr size_t cReadChunk = 64 * 1024;
// Reads in a row before the reader looks at its stop descriptor again (a
// program that floods its output cannot keep a stop waiting).
constexpr size_t cReadsPerLook = 16;

// The flag belongs to one end of the pipe only, so the program's end stays blocking.
void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void Signal(int eventFd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

// Reading resets the counter to zero, so several signals sent before it count as one wake-up.
void Drain(int eventFd) {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(eventFd, &count, sizeof count);
}

int NewEventFd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw EOSError("Could not create an event descriptor : " + SysErrorMessage(errno));
  return fd;
}

}  // namespace

// --- TQXPipe ------------------------------------------------------------------------------------

TQXPipe::TQXPipe(const std::string& errorPrefix) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) throw EOSError(errorPrefix + SysErrorMessage(errno));
  FReadHandle.Reset(fds[0]);
  FWriteHandle.Reset(fds[1]);
}

// Zero can also mean a closed handle or a failed query, so it does not mark the end of the output.
int TQXPipe::BytesAvailable() {
  if (!FReadHandle) return 0;
  int count = 0;
  if (::ioctl(FReadHandle.Get(), FIONREAD, &count) < 0) {
    FLastError = errno;
    return 0;
  }
  return count;
}

int TQXPipe::ReadBuffer(char* buffer, int length) {
  if (!FReadHandle) return -1;
  for (;;) {
    ssize_t n = ::read(FReadHandle.Get(), buffer, static_cast<size_t>(std::max(length, 0)));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    FLastError = errno;
    return -1;
  }
}

// Returns length or -1, and -1 may come after part of the data has gone out. On a non-blocking
// pipe with 65536 bytes free, 100000 bytes go out as 65536 first, and the rest follows as poll
// reports room.
int TQXPipe::WriteBuffer(const char* buffer, int length) {
  if (!FWriteHandle) return -1;
  int written = 0;
  while (written < length) {
    ssize_t n = ::write(FWriteHandle.Get(), buffer + written, static_cast<size_t>(length - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{FWriteHandle.Get(), POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      FLastError = errno;
      return -1;
    }
    written += static_cast<int>(n);
  }
  return written;
}

bool TQXPipe::WriteString(const std::string& value, const TEncoding* encoding) {
  std::string bytes = (encoding ? encoding : TEncoding::UTF8())->GetBytes(value);
  return WriteBuffer(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool TQXPipe::WriteLn(const std::string& value, const TEncoding* encoding) {
  return WriteString(value + "\r\n", encoding);
}

// --- TQXPipeReader ------------------------------------------------------------------------------

TQXPipeReader::TQXPipeReader(TQXPipe& pipe, const TEncoding* encoding, TQXLineProc handler)
    : TThread("Pipe Reader"), FPipe(pipe), FSplitter(encoding ? encoding : TEncoding::UTF8()),
      FReadProc(std::move(handler)), FStop(NewEventFd()) {
  FBuffer.resize(cReadChunk);
  // ReadSome reads until EAGAIN; on a blocking pipe it would hang the thread that also watches for
  // time-out and terminate.
  if (FPipe.CanRead()) SetNonBlocking(FPipe.ReadHandle());
}

TQXPipeReader::~TQXPipeReader() { ShutDown(); }

void TQXPipeReader::ShutDown() {
  if (!Started()) {
    // The destructor calls this again, and the splitter must be finished only once.
    if (FShutDown) return;
    FShutDown = true;
    if (!FEnded && FPipe.CanRead()) ReadWhatIsWaiting();
    FSplitter.Finish(FReadProc);
    return;
  }
  Signal(FStop.Get());
  WaitFor();
}

void TQXPipeReader::ReadWhatIsWaiting() {
  // A pipe holds at most 1 MB, which one ReadSome takes.
  ReadSome(static_cast<size_t>(std::max(FPipe.BytesAvailable(), 0)));
}

void TQXPipeReader::ReadReady(uint64_t now) {
  FLastBytes = now;
  if (!FEnded && FPipe.CanRead() && !ReadSome(SIZE_MAX)) FEnded = true;
}

// Gives the milliseconds until a flush is due, or -1 when nothing is pending. With FIdleMs at 60,
// bytes seen 45 ms ago give 15, and 70 ms ago give 0. `now` must come from the same clock as the
// value passed to ReadReady.
int TQXPipeReader::IdleWait(uint64_t now) {
  if (!FPendingProc || !FPendingProc()) return -1;
  const uint64_t quiet = now - FLastBytes;
  return quiet >= FIdleMs ? 0 : static_cast<int>(FIdleMs - quiet);
}

void TQXPipeReader::FlushWhenIdle(uint64_t now) {
  if (IdleWait(now) == 0) FFlushProc();
}

// True means the pipe is still open, false that it ended or failed. A limit of 100000 is taken as
// reads of at most 65536 and then 34464 bytes. A limit of 0 reads nothing, as a zero-length read
// would look like the end.
bool TQXPipeReader::ReadSome(size_t limit) {
  size_t taken = 0;
  for (size_t reads = 0; reads < cReadsPerLook && taken < limit; ++reads) {
    size_t want = std::min(FBuffer.size(), limit - taken);
    ssize_t n = ::read(FPipe.ReadHandle(), FBuffer.data(), want);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      FSplitter.Add(std::string_view(FBuffer.data(), static_cast<size_t>(n)), FReadProc);
      continue;
    }
    if (n == 0) return false;  // every writer has closed the pipe
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
  return true;
}

void TQXPipeReader::Execute() {
  if (FPipe.CanRead()) {
    for (;;) {
      pollfd fds[2] = {{FPipe.ReadHandle(), POLLIN, 0}, {FStop.Get(), POLLIN, 0}};
      const int wait = FPendingProc && FPendingProc() ? static_cast<int>(FIdleMs) : -1;
      int r = ::poll(fds, 2, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (r == 0) {
        FFlushProc();
        continue;
      }
      // Looked at before the output, so a program that keeps writing cannot put off the stop.
      if (fds[1].revents & POLLIN) {
        ReadWhatIsWaiting();
        break;
      }
      // Closed writers with an empty pipe may show as POLLHUP alone; the read then returns 0 and
      // ends the loop.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        if (!ReadSome(SIZE_MAX)) break;
    }
  }
  FSplitter.Finish(FReadProc);
}

// --- TQXPipeWriter ------------------------------------------------------------------------------

TQXPipeWriter::TQXPipeWriter(TQXPipe& pipe, const TEncoding* encoding)
    : TThread("Pipe Writer"), FPipe(pipe), FEncoding(encoding ? encoding : TEncoding::UTF8()),
      FEvent(NewEventFd()) {
  if (FPipe.CanWrite()) SetNonBlocking(FPipe.WriteHandle());
}

TQXPipeWriter::~TQXPipeWriter() { ShutDown(); }

void TQXPipeWriter::Wake() { Signal(FEvent.Get()); }

void TQXPipeWriter::Write(const std::string& data) {
  std::string bytes = FEncoding->GetBytes(data);
  {
    std::lock_guard guard(FLock);
    FBuffer += bytes;
  }
  // Wakes only after the bytes are queued; otherwise the thread could find the buffer empty and
  // sleep on with data waiting.
  Wake();
}

// Execute polls without a time limit, so it would not notice the termination without a wake-up.
void TQXPipeWriter::TerminatedSet() { Wake(); }

void TQXPipeWriter::ShutDown() {
  if (!Started()) return;
  Terminate();
  WaitFor();
}

void TQXPipeWriter::Execute() {
  // A program that closed its input must not end the engine with SIGPIPE:
  // the write fails with EPIPE instead.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  bool broken = !FPipe.CanWrite();
  std::string pending;
  while (!Terminated()) {
    pollfd fds[2] = {{FEvent.Get(), POLLIN, 0}, {FPipe.WriteHandle(), POLLOUT, 0}};
    // The pipe is polled only while bytes are pending. One with room is always ready, and the loop
    // would spin.
    nfds_t count = pending.empty() || broken ? 1 : 2;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      // Drained before the buffer is taken: a Write that comes in between signals again. The other
      // way round, its wake-up would be lost.
      Drain(FEvent.Get());
      std::lock_guard guard(FLock);
      pending += FBuffer;
      FBuffer.clear();
    }
    // The thread stays alive after a break, so later writes are discarded instead of piling up.
    if (broken) {
      pending.clear();
      continue;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(FPipe.WriteHandle(), pending.data(), pending.size());
      if (n > 0) {
        // A pipe may take only part of the data; the rest stays at the front for the next pass.
        pending.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        broken = true;  // the program closed its input: the rest is dropped
        pending.clear();
      }
    }
  }
}

}  // namespace Kestro::Core
