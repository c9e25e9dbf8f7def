#include "Core/Process/Kestro.Core.Process.RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"

namespace Kestro::Core {

namespace {

std::string FailureLine(const std::string& program, const std::string& reason) {
  return "Failed to execute program. Error : " + reason + " (\"" + program + "\")";
}

// Builds the argument vector (see the header for the quote rule).
bool BuildArguments(const std::string& fileName, const std::string& params, std::vector<std::string>& argv,
                    std::string& error) {
  if (fileName.find('"') != std::string::npos || fileName.find('\'') != std::string::npos) {
    if (!TrySplitCommandLine(fileName + " " + params, argv, error)) return false;
    if (argv.empty()) {
      error = "No program named in command line";
      return false;
    }
    return true;
  }
  std::vector<std::string> args;
  if (!TrySplitCommandLine(params, args, error)) return false;
  argv.clear();
  argv.push_back(fileName);
  argv.insert(argv.end(), args.begin(), args.end());
  return true;
}


// What a run hands back beside its result.
enum class TRunOutcome { NotCaptured, Output, Failure, Terminated };

// The program's output as read from its pipe.
struct TCapture {
  size_t Limit = SIZE_MAX;
  std::string Bytes;  // the output, or the failure line
  bool OverLimit = false;
};

// Room for this much output is asked for at once: the system gives pages
// only as they are written, and the output is never copied while it grows.
constexpr size_t cReservedOutput = 64u << 20;

// Reads what the pipe holds now: false once the stream has ended.
bool Drain(int fd, TCapture& capture) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      const size_t room = capture.Limit - std::min(capture.Limit, capture.Bytes.size());
      const size_t kept = std::min(room, static_cast<size_t>(n));
      capture.Bytes.append(chunk, kept);
      if (kept < static_cast<size_t>(n)) capture.OverLimit = true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Runs the program (see RunProcess in the header); with `capture` and
// `wait` its standard output and error are read into `capture` while it
// runs.
int32_t Run(const std::string& fileName, const std::string& params, bool wait, const std::string& startDir,
            TCapture* capture, TEvent* abortEvent, TRunOutcome& outcome) {
  outcome = TRunOutcome::NotCaptured;
  auto fail = [&](const std::string& program, const std::string& reason, int32_t code) {
    if (capture) {
      capture->Bytes = FailureLine(program, reason);
      outcome = TRunOutcome::Failure;
    }
    return code;
  };
  std::vector<std::string> args;
  std::string error;
  if (fileName.empty()) return fail(fileName, "No program given", ENOENT);
  if (!BuildArguments(fileName, params, args, error)) return fail(fileName, error, EINVAL);
  for (const auto& a : args) {
    // The system would cut the argument short at the NUL.
    if (a.find('\0') != std::string::npos) return fail(args[0], "An argument contains a NUL character", EINVAL);
  }
  const bool reading = capture != nullptr && wait;

  TOwnedFd readEnd;
  TOwnedFd writeEnd;
  if (reading) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) {
      const int err = errno;
      return fail(args[0], SysErrorMessage(err), err);
    }
    readEnd = TOwnedFd(fds[0]);
    writeEnd = TOwnedFd(fds[1]);
    ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);
  }

  Kestro::Platform::TSpawnRequest request;
  request.Arguments = args;
  request.StartDir = startDir;
  if (reading) {
    request.StdOut = writeEnd.Get();
    request.StdErr = writeEnd.Get();
  }
  Kestro::Platform::TChildProcess child;
  const int err = child.Start(request);
  if (err != 0) return fail(args[0], SysErrorMessage(err), err);
  // Only the program holds the write end now: the stream ends with it (and
  // whatever it started that kept its output).
  writeEnd.Reset();

  // Without `wait` the child goes to the reaper when `child` goes.
  if (!wait) return 0;
  if (reading) {
    capture->Bytes.clear();
    capture->Bytes.reserve(std::min(capture->Limit, cReservedOutput));
  }

  int32_t result = 0;
  bool aborted = false;
  pollfd fds[3] = {{child.PollDescriptor(), POLLIN, 0},
                   {reading ? readEnd.Get() : -1, POLLIN, 0},
                   {abortEvent ? abortEvent->GetPollDescriptor() : -1, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 3, child.PollDescriptor() < 0 ? 20 : -1);
    if (r < 0 && errno != EINTR) {
      result = child.Reap().ExitCode();
      break;
    }
    if (r < 0) continue;
    if (fds[1].fd >= 0 && fds[1].revents != 0 && !Drain(fds[1].fd, *capture)) fds[1].fd = -1;
    if ((fds[0].revents & POLLIN) || (child.PollDescriptor() < 0 && child.HasEnded())) {
      // What the program wrote is in the pipe now. A process it left
      // behind may hold the pipe open: its end is not waited for.
      if (fds[1].fd >= 0) Drain(fds[1].fd, *capture);
      result = child.Reap().ExitCode();
      break;
    }
    if ((fds[2].revents & POLLIN) && abortEvent->WaitFor(0) == TWaitResult::wrSignaled) {
      child.KillTree();
      child.Reap();
      result = cRunProcessAborted;
      aborted = true;
      break;
    }
  }
  if (reading) outcome = aborted ? TRunOutcome::Terminated : TRunOutcome::Output;
  return result;
}

// The output's bytes as text, in place when they already are (no mark,
// ASCII or UTF-8); otherwise decoded as a file's text is.
void DecodeInPlace(std::string& bytes) {
  const TEncoding* marked = nullptr;
  const bool plain = TEncoding::GetBufferEncoding(bytes, marked, nullptr) == 0 &&
                     TByteInfo::DetectUTF8Encoding(bytes) <= 1;
  if (plain) return;
  const TEncoding* encoding = nullptr;
  bool mark = false;
  bytes = TFileReader::DecodeBytes(bytes, encoding, mark);
}

// Lines end with CR LF, LF or CR. The text gets CR LF between lines and no
// line end after the last, in place: the growth is known before the bytes
// are moved, back to front.
void JoinLinesWithCRLF(std::string& text) {
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') {
    --end;
    if (end > 0 && text[end - 1] == '\r') --end;
  } else if (end > 0 && text[end - 1] == '\r') {
    --end;
  }
  size_t extra = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n')
      ++i;
    else if (text[i] == '\r' || text[i] == '\n')
      ++extra;
  }
  const size_t size = end + extra;
  if (size > text.size()) text.resize(size);
  size_t w = size;
  // Once the write position meets the read position the rest is in place.
  for (size_t r = end; w > r;) {
    const char c = text[--r];
    if (c == '\n' && r > 0 && text[r - 1] == '\r') {
      --r;
      text[--w] = '\n';
      text[--w] = '\r';
    } else if (c == '\n' || c == '\r') {
      text[--w] = '\n';
      text[--w] = '\r';
    } else {
      text[--w] = c;
    }
  }
  text.resize(size);
}

}  // namespace

int32_t RunProcess(const std::string& fileName, const std::string& params, bool /*hide*/, bool wait,
                   const std::string& startDir, TStringList* output, TEvent* abortEvent) {
  TCapture capture;
  TRunOutcome outcome;
  const int32_t result = Run(fileName, params, wait, startDir, output ? &capture : nullptr, abortEvent, outcome);
  switch (outcome) {
    case TRunOutcome::NotCaptured: break;
    case TRunOutcome::Failure: output->Add(capture.Bytes); break;
    case TRunOutcome::Terminated: output->Add("Process Terminated!"); break;
    case TRunOutcome::Output:
      DecodeInPlace(capture.Bytes);
      output->SetText(capture.Bytes);
      break;
  }
  return result;
}

int32_t RunProcessForText(const std::string& fileName, const std::string& params, bool /*hide*/, bool wait,
                          const std::string& startDir, TProcessOutputText* output, TEvent* abortEvent) {
  TCapture capture;
  if (output) capture.Limit = output->Limit;
  TRunOutcome outcome;
  const int32_t result = Run(fileName, params, wait, startDir, output ? &capture : nullptr, abortEvent, outcome);
  switch (outcome) {
    case TRunOutcome::NotCaptured: break;
    case TRunOutcome::Failure: output->Text = std::move(capture.Bytes); break;
    case TRunOutcome::Terminated: output->Text = "Process Terminated!"; break;
    case TRunOutcome::Output:
      DecodeInPlace(capture.Bytes);
      JoinLinesWithCRLF(capture.Bytes);
      output->Text = std::move(capture.Bytes);
      output->OverLimit = capture.OverLimit;
      break;
  }
  return result;
}

}  // namespace Kestro::Core
