// The plumbing of the process runner: an anonymous pipe, the thread that
// reads a program's output from one and cuts it into lines, and the thread
// that writes text to a program's standard input.
//
// Lines are cut as TQXLineSplitter (Kestro.RTL.LineSplitter.h) cuts them.
//
// The reader blocks in poll on the pipe and on a stop descriptor, so it uses
// no processor while the program is quiet and sees a stop at once. Stopping
// (ShutDown) reads what is waiting in the pipe at that moment and no more: a
// process the program left behind may hold the pipe open, so its end is
// never waited for.
//
// The writer never blocks on a program that does not read its input: it
// waits in poll, and ShutDown drops what could not be written. A program
// that closed its input ends the writing (SIGPIPE is blocked in the writer
// thread; the broken pipe drops the rest).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.LineSplitter.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

// An anonymous pipe; both ends close-on-exec, closed when the pipe goes.
class TQXPipe {
 public:
  // A new pipe; raises EOSError with `errorPrefix` + the system message when
  // the system gives none.
  explicit TQXPipe(const std::string& errorPrefix = "Error on STDIN pipe creation : ");
  TQXPipe(const TQXPipe&) = delete;
  TQXPipe& operator=(const TQXPipe&) = delete;

  int ReadHandle() const { return FReadHandle.Get(); }
  int WriteHandle() const { return FWriteHandle.Get(); }
  bool CanRead() const { return static_cast<bool>(FReadHandle); }
  bool CanWrite() const { return static_cast<bool>(FWriteHandle); }
  void CloseRead() { FReadHandle.Reset(); }
  void CloseWrite() { FWriteHandle.Reset(); }
  void CloseHandles() {
    CloseRead();
    CloseWrite();
  }
  // The number of bytes waiting (0 when the read end is closed or the
  // question fails; the error goes to LastError).
  int BytesAvailable();
  // Reads up to `length` bytes: the count, or -1 on failure.
  int ReadBuffer(char* buffer, int length);
  // Writes `length` bytes: the count written, or -1 (closed write end or a
  // failure, kept in LastError).
  int WriteBuffer(const char* buffer, int length);
  // Writes the text as the program reads it: in `encoding` (UTF-8 unless
  // given).
  bool WriteString(const std::string& value, const TEncoding* encoding = TEncoding::UTF8());
  bool WriteLn(const std::string& value, const TEncoding* encoding = TEncoding::UTF8());
  int LastError() const { return FLastError; }

 private:
  TOwnedFd FReadHandle;
  TOwnedFd FWriteHandle;
  int FLastError = 0;
};

// Reads one output stream of a program and hands its lines to a handler,
// either on a thread of its own ("Pipe Reader", once started) or driven by a
// thread that polls its descriptor beside others (never started: the
// process runner reads its program's output on the thread that waits for
// the program, so that a run starts no thread for it).
class TQXPipeReader : public TThread {
 public:
  // `pipe` must outlive the reader; its read end is set non-blocking.
  TQXPipeReader(TQXPipe& pipe, const TEncoding* encoding, TQXLineProc handler);
  ~TQXPipeReader() override;
  // Stops the reader (see the top of this file) and waits for its thread;
  // the unfinished last line has reached the handler when this returns. A
  // reader that was never started reads what the pipe holds at this moment
  // and hands over the unfinished line, once.
  void ShutDown();
  // Driving a reader that was never started; `now` is a millisecond clock.
  // The descriptor to poll for reading (-1 once the stream has ended).
  int PollDescriptor() const { return FEnded || !FPipe.CanRead() ? -1 : FPipe.ReadHandle(); }
  // Reads what the poll found (the end of the stream included).
  void ReadReady(uint64_t now);
  // The milliseconds until the idle flush is due (-1: none is waiting), and
  // the flush when it is due.
  int IdleWait(uint64_t now);
  void FlushWhenIdle(uint64_t now);
  const TEncoding* GetEncoding() const { return FSplitter.GetEncoding(); }
  // Set before the thread starts.
  void SetEncoding(const TEncoding* encoding) { FSplitter.SetEncoding(encoding); }
  bool Done() const { return Finished(); }
  // Set before the thread starts: while `pending` answers true the reader
  // calls `flush` after `milliseconds` without new bytes, so that lines a
  // receiver holds back reach it while the program is quiet.
  void SetIdleFlush(uint32_t milliseconds, std::function<bool()> pending, std::function<void()> flush) {
    FIdleMs = milliseconds;
    FPendingProc = std::move(pending);
    FFlushProc = std::move(flush);
  }

 protected:
  void Execute() override;

 private:
  // Reads at most `limit` bytes (or until the pipe is empty); false at the
  // end of the stream or on a failure.
  bool ReadSome(size_t limit);
  // Reads what the pipe holds now, and no more.
  void ReadWhatIsWaiting();
  TQXPipe& FPipe;
  TQXLineSplitter FSplitter;
  TQXLineProc FReadProc;
  TOwnedFd FStop;  // readable once ShutDown was asked
  std::string FBuffer;
  uint32_t FIdleMs = 0;
  std::function<bool()> FPendingProc;
  std::function<void()> FFlushProc;
  bool FEnded = false;         // the stream ended (a reader driven from outside)
  bool FShutDown = false;      // a reader driven from outside has finished
  uint64_t FLastBytes = 0;     // when a reader driven from outside last read
};

// Writes text to a program's standard input on a thread of its own
// ("Pipe Writer").
class TQXPipeWriter : public TThread {
 public:
  // `pipe` must outlive the writer; its write end is set non-blocking.
  explicit TQXPipeWriter(TQXPipe& pipe, const TEncoding* encoding = TEncoding::UTF8());
  ~TQXPipeWriter() override;
  // Queues text (in the writer's encoding) for the program.
  void Write(const std::string& data);
  // Stops the writer and waits for its thread; text not yet written is
  // dropped.
  void ShutDown();

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  void Wake();
  TQXPipe& FPipe;
  const TEncoding* FEncoding;
  std::mutex FLock;  // guards FBuffer
  std::string FBuffer;
  TOwnedFd FEvent;  // readable when text is queued or a stop was asked
};

}  // namespace Kestro::Core
