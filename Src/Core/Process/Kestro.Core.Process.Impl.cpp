#include "Core/Process/Kestro.Core.Process.Impl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>

#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
#include "Core/Process/Kestro.Core.Process.ErrorDialogMonitor.h"
#include "Core/Messaging/Kestro.Core.Messaging.Internal.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "Core/Utils/Kestro.Core.Utils.System.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Platform/Process/Kestro.Platform.Process.Logon.h"

namespace Kestro::Core {

namespace {

// Cached lines are handed over at the latest this many milliseconds after
// the last hand-over: when a line arrives, or when the program has been
// quiet this long.
constexpr uint32_t cFlushInterval = 60;

// The nice value of a priority class.
int NiceOf(TQXExecuteThreadPriority priority) {
  switch (priority) {
    case TQXExecuteThreadPriority::tpAboveNormal:
      return -5;
    case TQXExecuteThreadPriority::tpBelowNormal:
      return 10;
    case TQXExecuteThreadPriority::tpIdle:
      return 19;
    case TQXExecuteThreadPriority::tpNormal:
      break;
  }
  return 0;
}

// Milliseconds of a clock that is cheap to read (it is asked for every line
// of output) and fine enough for the hand-over interval.
uint64_t CoarseTicks() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// A failure to start: the system error goes to `lastReturn`, the text is
// raised.
[[noreturn]] void StartFailed(int32_t& lastReturn, int error, const std::string& text) {
  lastReturn = error;
  throw EOSError(text);
}

}  // namespace

TQXProcess::TQXProcess() : FEncoding(TEncoding::UTF8()) {}

TQXProcess::~TQXProcess() {
  if (FRunning && FWaitForCompletion) Terminate();
}

void TQXProcess::RegisterTypes() { TCoreIoCRegister::RegisterType<IProcess, TQXProcess>(/*shared=*/false); }

std::string TQXProcess::GetLastErrorMessage() { return SysErrorMessage(FLastReturn); }

void TQXProcess::SetExecutable(const std::string& value) { FExecutable = StripQuotes(value); }

void TQXProcess::SetImpersonateUserName(const std::string& value) {
  size_t slash = value.find('\\');
  if (slash == std::string::npos)
    FImpersonateUserName = value;
  else
    FImpersonateUserName = value.substr(slash + 1) + "@" + value.substr(0, slash);
}

TRef<IStdIOCallback> TQXProcess::GetCallBack() { return GuardedGet(FOutputLock, FCallBack); }

void TQXProcess::SetCallBack(const TRef<IStdIOCallback>& value) { GuardedSet(FOutputLock, FCallBack, value); }

// --- running ------------------------------------------------------------------------------------

int32_t TQXProcess::Execute() {
  FLastReturn = 0;
  FTimedOut = false;
  if (TrimControlsAndSpaces(FExecutable).empty()) throw Exception("IProcess - Executable property not set");
  bool hasReceiver;
  {
    std::lock_guard guard(FOutputLock);
    hasReceiver = FCallBack || FCallBackIsSelf;
  }
  if (FWaitForCompletion && hasReceiver)
    DoRedirectedExecute();
  else
    DoPlainExecute();
  return FLastReturn;
}

int32_t TQXProcess::Execute(TStringList& output) {
  {
    std::lock_guard guard(FOutputLock);
    FOutput = &output;
    FCallBack = nullptr;
    FCallBackIsSelf = true;
  }
  TScopeExit restore([this] {
    std::lock_guard guard(FOutputLock);
    FCallBackIsSelf = false;
    FOutput = nullptr;
  });
  return Execute();
}

std::vector<std::string> TQXProcess::BuildArguments() {
  std::vector<std::string> words{FExecutable};
  if (!FArguments.empty()) {
    words.insert(words.end(), FArguments.begin(), FArguments.end());
    return words;
  }
  std::vector<std::string> params;
  std::string error;
  if (!TrySplitCommandLine(FParams, params, error))
    StartFailed(FLastReturn, EINVAL, "Failed to execute program. Error : " + error);
  words.insert(words.end(), params.begin(), params.end());
  return words;
}

void TQXProcess::StartProgram(const TStreams& streams) {
  if (FStartDir.empty()) {
    std::error_code ec;
    FStartDir = std::filesystem::current_path(ec).string();
  }
  Platform::TSpawnRequest request;
  request.Arguments = BuildArguments();
  request.StartDir = FStartDir;
  request.StdIn = streams.StdIn;
  request.StdOut = streams.StdOut;
  request.StdErr = streams.StdErr;
  std::vector<std::string> environment;
  if (FEnvironmentVariables.Count() > 0) {
    FEnvironmentBlock = TEnvironmentBlockFactory::Create(&FEnvironmentVariables);
    environment = FEnvironmentBlock->GetEntries();
    request.Environment = &environment;
  }
  // A mask the system cannot honour is refused before the program starts,
  // so that no program is left running behind the error.
  if (FProcessorAffinity != 0 &&
      (FProcessorAffinity & TSystemUtils::GetSystemProcessorAffinity()) != FProcessorAffinity)
    throw Exception("Process affinity mask " + std::to_string(FProcessorAffinity) + " is not valid on this system.");

  Platform::TRunAsUser account;
  if (FImpersonateUser) {
    // The message names the program, never the parameters: they may hold a
    // password.
    const std::string failure = "Failed to execute program %s as user %s. Error : %s";
    if (FImpersonateUserNetCredsOnly)
      StartFailed(FLastReturn, ENOTSUP,
                  Format(failure, {FExecutable, FImpersonateUserName,
                                   std::string("Logging on for network access only is not supported on this "
                                               "platform")}));
    std::string error;
    int code = 0;
    if (!Platform::LogonUser(FImpersonateUserName, FImpersonateUserPassword, account, error, code))
      StartFailed(FLastReturn, code, Format(failure, {FExecutable, FImpersonateUserName, error}));
    // The program gets the account's own home and names, as a log-on gives.
    if (!request.Environment) {
      TStringList none;
      FEnvironmentBlock = TEnvironmentBlockFactory::Create(&none);
    }
    FEnvironmentBlock->AddOrSet("HOME", account.Home);
    FEnvironmentBlock->AddOrSet("USER", account.Name);
    FEnvironmentBlock->AddOrSet("LOGNAME", account.Name);
    if (!account.Shell.empty()) FEnvironmentBlock->AddOrSet("SHELL", account.Shell);
    environment = FEnvironmentBlock->GetEntries();
    request.Environment = &environment;
    request.RunAs = &account;
    int err;
    {
      std::lock_guard guard(FStateLock);
      FKilled = false;
      err = FChild.Start(request);
    }
    if (err != 0) StartFailed(FLastReturn, err, Format(failure, {FExecutable, FImpersonateUserName, SysErrorMessage(err)}));
  } else {
    int err;
    {
      std::lock_guard guard(FStateLock);
      FKilled = false;
      err = FChild.Start(request);
    }
    if (err != 0) StartFailed(FLastReturn, err, "Failed to execute program. Error : " + SysErrorMessage(err));
  }
  const pid_t pid = FChild.Pid();
  FProcessID = static_cast<int32_t>(pid);

  if (FProcessorAffinity != 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; ++cpu)
      if (FProcessorAffinity & (uint32_t{1} << cpu)) CPU_SET(cpu, &set);
    if (::sched_setaffinity(pid, sizeof set, &set) != 0) {
      int err = errno;
      // The program must not run on processors it was not given.
      {
        std::lock_guard guard(FStateLock);
        FChild.KillTree();
        FChild.Reap();
      }
      throw EOSError("Failed to set process affinity mask : " + SysErrorMessage(err));
    }
  }
  // Raising the priority needs a privilege the engine may lack; the program
  // then runs at the engine's own priority.
  if (int nice = NiceOf(FThreadPriority); nice != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);

  FErrorDialogMonitor = FUseDialogMonitor ? CreateDialogMonitor(pid) : nullptr;
  FRunning = true;
}

int32_t TQXProcess::DoPlainExecute() {
  TStreams streams;  // standard input /dev/null, output and error the engine's own
  StartProgram(streams);
  FLastReturn = WaitForProgram();
  if (FWaitForCompletion) {
    FRunning = false;
    std::lock_guard guard(FStateLock);
    FChild.Detach();
  }
  return FLastReturn;
}

int32_t TQXProcess::DoRedirectedExecute() {
  Assert(FWaitForCompletion, "DoRedirectedExecute called w/o Wait For Completion.");
  if (!TrimControlsAndSpaces(FInputFile).empty() && !std::filesystem::exists(FInputFile))
    throw Exception("IProcess - InputFile not found!");
  TOwnedFd inputFile;
  TStreams streams;
  TScopeExit cleanUp([&] { StopRedirection(false); });
  if (!TrimControlsAndSpaces(FInputFile).empty()) {
    inputFile.Reset(::open(FInputFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!inputFile) throw EOSError("IProcess - InputFile not found!");
    streams.StdIn = inputFile.Get();
  } else if (FRedirectStdIn) {
    FStdInPipe = std::make_unique<TQXPipe>("Could not create pipe handles for redirect : ");
    streams.StdIn = FStdInPipe->ReadHandle();
    std::lock_guard guard(FWriterLock);
    FPipeWriterThread = std::make_unique<TQXPipeWriter>(*FStdInPipe, FEncoding);
    FPipeWriterThread->Start();
  }
  for (TLineCache* cache : {&FStdOutCache, &FStdErrCache}) {
    cache->Text.clear();
    cache->Lines = 0;
    cache->LastHandOver = CoarseTicks();
  }
  if (FRedirectStdOut) {
    FStdOutPipe = std::make_unique<TQXPipe>("Could not create pipe handles for redirect : ");
    streams.StdOut = FStdOutPipe->WriteHandle();
    FStdOutReader = std::make_unique<TQXPipeReader>(
        *FStdOutPipe, FEncoding, [this](std::string_view line) { HandleLine(false, line); });
    FStdOutReader->SetIdleFlush(
        cFlushInterval, [this] { return HasCachedLines(false); }, [this] { FlushCache(false); });
  }
  if (FRedirectStdErr) {
    FStdErrPipe = std::make_unique<TQXPipe>("Could not create pipe handles for redirect : ");
    streams.StdErr = FStdErrPipe->WriteHandle();
    FStdErrReader = std::make_unique<TQXPipeReader>(
        *FStdErrPipe, FEncoding, [this](std::string_view line) { HandleLine(true, line); });
    FStdErrReader->SetIdleFlush(
        cFlushInterval, [this] { return HasCachedLines(true); }, [this] { FlushCache(true); });
  }
  StartProgram(streams);
  // The program holds its ends now; the engine's copies go, so that the
  // readers see the end of the output when the program (and whatever it
  // started) is gone.
  if (FStdOutPipe) FStdOutPipe->CloseWrite();
  if (FStdErrPipe) FStdErrPipe->CloseWrite();
  if (FStdInPipe) FStdInPipe->CloseRead();
  inputFile.Reset();

  int32_t result = WaitForProgram();
  cleanUp.Dismiss();
  FRunning = false;
  StopRedirection(true);
  {
    // A program left running after its time ran out goes on alone.
    std::lock_guard guard(FStateLock);
    FChild.Detach();
  }
  FLastReturn = result;
  return result;
}

void TQXProcess::StopRedirection(bool flushLines) {
  FRunning = false;
  if (FStdOutReader) {
    FStdOutReader->ShutDown();
    if (flushLines) FlushCache(false);
    FStdOutReader.reset();
  }
  if (FStdErrReader) {
    FStdErrReader->ShutDown();
    if (flushLines) FlushCache(true);
    FStdErrReader.reset();
  }
  {
    std::lock_guard guard(FWriterLock);
    if (FPipeWriterThread) {
      FPipeWriterThread->ShutDown();
      FPipeWriterThread.reset();
    }
  }
  FStdOutPipe.reset();
  FStdErrPipe.reset();
  FStdInPipe.reset();
  if (!flushLines) {
    // A start that failed: nothing is reported, but a started program must
    // not run on unwatched.
    std::lock_guard guard(FStateLock);
    if (FChild.Started()) {
      FChild.KillTree();
      FChild.Reap();
    }
  }
}

// --- waiting and ending -------------------------------------------------------------------------

int32_t TQXProcess::WaitForProgram() {
  if (!FWaitForCompletion) {
    std::lock_guard guard(FStateLock);
    FChild.Detach();
    return cProcessStillActive;
  }
  const uint64_t start = GetTickCount64();
  const int pidFd = FChild.PollDescriptor();
  const int eventFd = FTerminateEvent ? FTerminateEvent->GetPollDescriptor() : -1;
  // The program's output, posted below, never holds up its terminate: once
  // the event is signalled a post no longer waits at the messages' gate.
  TEvent* const releaseBefore = TMessagingControl::SetGateRelease(FTerminateEvent.get());
  const TScopeExit restoreRelease([releaseBefore] { TMessagingControl::SetGateRelease(releaseBefore); });
  // The program's output is read here, beside its end and the terminate
  // event, rather than on threads of its own.
  TQXPipeReader* const readers[2] = {FStdOutReader.get(), FStdErrReader.get()};
  for (;;) {
    int wait = -1;
    if (FTimeout != 0) {
      uint64_t elapsed = GetTickCount64() - start;
      wait = elapsed >= FTimeout ? 0 : static_cast<int>(std::min<uint64_t>(FTimeout - elapsed, INT_MAX));
    }
    // Without a pidfd the end of the program is looked for every 10 ms.
    if (pidFd < 0) wait = wait < 0 ? 10 : std::min(wait, 10);
    const uint64_t now = CoarseTicks();
    for (TQXPipeReader* reader : readers)
      if (int idle = reader ? reader->IdleWait(now) : -1; idle >= 0) wait = wait < 0 ? idle : std::min(wait, idle);
    pollfd fds[4] = {{pidFd, POLLIN, 0},
                     {eventFd, POLLIN, 0},
                     {readers[0] ? readers[0]->PollDescriptor() : -1, POLLIN, 0},
                     {readers[1] ? readers[1]->PollDescriptor() : -1, POLLIN, 0}};
    int r = ::poll(fds, 4, wait);
    if (r < 0 && errno != EINTR)
      throw Exception("IProcess : Unexpected event wait result " + std::to_string(errno));
    const uint64_t after = CoarseTicks();
    for (int i = 0; i < 2; ++i) {
      if (!readers[i]) continue;
      if (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) readers[i]->ReadReady(after);
      readers[i]->FlushWhenIdle(after);
    }
    if ((pidFd >= 0 && (fds[0].revents & POLLIN)) || (pidFd < 0 && FChild.HasEnded()))
      return FinishProgram(/*endLeftovers=*/true);
    if ((fds[1].revents & POLLIN) && FTerminateEvent->WaitFor(0) == TWaitResult::wrSignaled) {
      {
        std::lock_guard guard(FStateLock);
        KillTreeLocked();
      }
      FTerminateReturnCode = cProcessTerminated;
      FinishProgram(/*endLeftovers=*/false);
      return cProcessTerminated;
    }
    if (FTimeout != 0 && GetTickCount64() - start >= FTimeout) {
      FTimedOut = true;
      if (FChild.HasEnded()) return FinishProgram(/*endLeftovers=*/true);
      if (!FTerminateOnTimeout) return cProcessStillActive;
      Terminate();
      FinishProgram(/*endLeftovers=*/false);
      return FTerminateReturnCode;
    }
  }
}

int32_t TQXProcess::FinishProgram(bool endLeftovers) {
  std::lock_guard guard(FStateLock);
  if (!FChild.Started()) return FKilled ? cProcessTerminated : 0;
  if (endLeftovers) FChild.KillGroup();
  Platform::TExitStatus status = FChild.Reap();
  // Killed with every program the host started (its run was terminated),
  // perhaps before the terminate reached the action: terminated too.
  if (!status.Exited && status.Code == SIGKILL && Platform::StartedProgramsKilled()) FKilled = true;
  return FKilled ? cProcessTerminated : status.ExitCode();
}

void TQXProcess::KillTreeLocked() {
  if (!FChild.Started() || FChild.HasEnded()) {
    if (FChild.Started()) FChild.KillGroup();
    return;
  }
  FChild.KillTree();
  FKilled = true;
}

void TQXProcess::Terminate() {
  if (!FRunning || !FWaitForCompletion) return;
  {
    std::lock_guard guard(FStateLock);
    KillTreeLocked();
  }
  FTerminateReturnCode = cProcessTerminated;
}

bool TQXProcess::WriteString(const std::string& value) {
  std::lock_guard guard(FWriterLock);
  if (!FRunning || !FPipeWriterThread) return false;
  FPipeWriterThread->Write(value);
  return true;
}

// --- output delivery ----------------------------------------------------------------------------

void TQXProcess::HandleLine(bool stdErr, std::string_view line) {
  // FOutput is set before the readers start and reset after they end.
  if (FOutput) {
    std::lock_guard guard(FOutputLock);
    if (!FCallBack) {
      FOutput->Add(std::string(line));
      return;
    }
  }
  TLineCache& cache = stdErr ? FStdErrCache : FStdOutCache;
  if (cache.Lines > 0) cache.Text += "\r\n";
  cache.Text.append(line);
  ++cache.Lines;
  if (cache.Lines > 7 || CoarseTicks() - cache.LastHandOver >= cFlushInterval) FlushCache(stdErr);
}

bool TQXProcess::HasCachedLines(bool stdErr) { return (stdErr ? FStdErrCache : FStdOutCache).Lines > 0; }

void TQXProcess::FlushCache(bool stdErr) {
  TLineCache& cache = stdErr ? FStdErrCache : FStdOutCache;
  cache.LastHandOver = CoarseTicks();
  // Emptied however the receiver returns; the buffer is kept for the next lines.
  TScopeExit empty([&cache] {
    cache.Text.clear();
    cache.Lines = 0;
  });
  std::lock_guard guard(FOutputLock);
  if (cache.Lines == 0 || !FCallBack) return;
  TRef<IProcess> self(this);
  if (stdErr)
    FCallBack->OnStdErrData(self, cache.Text);
  else
    FCallBack->OnStdOutData(self, cache.Text);
}

}  // namespace Kestro::Core
