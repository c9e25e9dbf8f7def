// TQXProcess: the process runner, the engine's IProcess (see
// Kestro.Core.Process.Interfaces.h for the contract and the exit codes).
//
// A run starts the program from an argument vector, never through a shell:
// the executable is the first word, the parameters follow as the words of
// SetArguments or, without those, of the parameter text split as a POSIX
// shell splits words (quotes and backslashes; no expansion of any kind). The
// program runs in a process group of its own with its standard input on
// /dev/null unless redirected, and inherits no descriptor of the engine.
//
// Kinds of run:
//   redirected: when the runner waits for completion and output has a
//     receiver (a callback, or Execute with a list). Standard output and
//     error (each when redirected) come back through pipes, line by line,
//     read by the thread that waits for the program (no thread is started
//     for them); standard input comes from the input file, or from
//     WriteString when redirected.
//   plain: otherwise; the program writes to the engine's own standard
//     output and error.
//
// Output delivery: with a callback, each stream's lines are cached and
// handed over joined with CR LF when more than 7 are cached or more than 59
// ms passed since the stream's last hand-over (looked at as a line arrives),
// when the program has been quiet for 60 ms with lines cached, and what is
// left at the end of the run: a line never waits for the next one. Both streams hand over under one
// lock, so a callback is never entered by two streams at once; their order
// relative to each other is not kept. With a list, each line is appended.
//
// Ending: a wait ends when the program ends, when the terminate event is
// signalled (the program tree is killed: 1001), or when the time-out passes
// (the program tree is killed when TerminateOnTimeout is set: 1001;
// otherwise the program keeps running and the result is 259). Killing
// reaches the program's process group and every descendant still found
// under it. When a waited program ends by itself, what it left running in
// its process group is ended too. A program nobody waits for is reaped when
// it ends, so nothing is left as a zombie.
//
// Threads: Execute blocks the calling thread; Terminate and WriteString may
// come from any thread while it runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Core/Process/Kestro.Core.Process.Pipe.h"
#include "Core/Utils/Kestro.Core.Utils.EnvironmentBlock.h"
#include "Platform/Process/Kestro.Platform.Process.h"

namespace Kestro::Core {

class TQXProcess : public TInterfacedObject, public IProcess {
 public:
  TQXProcess();
  ~TQXProcess() override;

  std::string GetExecutable() override { return FExecutable; }
  int32_t GetLastReturn() override { return FLastReturn; }
  std::string GetLastErrorMessage() override;
  void SetExecutable(const std::string& value) override;
  std::string GetStartDir() override { return FStartDir; }
  void SetStartDir(const std::string& value) override { FStartDir = value; }
  std::string GetParams() override { return FParams; }
  void SetParams(const std::string& value) override { FParams = value; }
  bool GetRedirectStdOut() override { return FRedirectStdOut; }
  void SetRedirectStdOut(bool value) override { FRedirectStdOut = value; }
  bool GetRedirectStdIn() override { return FRedirectStdIn; }
  void SetRedirectStdIn(bool value) override { FRedirectStdIn = value; }
  bool GetRedirectStdErr() override { return FRedirectStdErr; }
  void SetRedirectStdErr(bool value) override { FRedirectStdErr = value; }
  int32_t GetRefCount() override { return TInterfacedObject::GetRefCount(); }
  bool GetHideWindow() override { return FHideWindow; }
  void SetHideWindow(bool value) override { FHideWindow = value; }
  uint32_t GetTimeout() override { return FTimeout; }
  void SetTimeout(uint32_t value) override { FTimeout = value; }
  int32_t GetTerminateReturnCode() override { return FTerminateReturnCode; }
  void SetTerminateReturnCode(int32_t value) override { FTerminateReturnCode = value; }
  bool GetTimedOut() override { return FTimedOut; }
  bool GetWaitForCompletion() override { return FWaitForCompletion; }
  void SetWaitForCompletion(bool value) override { FWaitForCompletion = value; }
  bool GetTerminateOnTimeout() override { return FTerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) override { FTerminateOnTimeout = value; }
  TRef<IStdIOCallback> GetCallBack() override;
  void SetCallBack(const TRef<IStdIOCallback>& value) override;
  void SetTerminateEvent(const std::shared_ptr<TEvent>& value) override { FTerminateEvent = value; }
  std::shared_ptr<TEvent> GetTerminateEvent() override { return FTerminateEvent; }
  int32_t Execute() override;
  int32_t Execute(TStringList& output) override;
  bool WriteString(const std::string& value) override;
  bool WriteLn(const std::string& value) override { return WriteString(value + "\r\n"); }
  void Terminate() override;
  std::string GetInputFile() override { return FInputFile; }
  void SetInputFile(const std::string& value) override { FInputFile = value; }
  int32_t GetProcessID() override { return FProcessID; }
  const TEncoding* GetEncoding() override { return FEncoding; }
  void SetEncoding(const TEncoding* value) override {
    if (value) FEncoding = value;
  }
  TQXExecuteThreadPriority GetThreadPriority() override { return FThreadPriority; }
  void SetThreadPriority(TQXExecuteThreadPriority value) override { FThreadPriority = value; }
  uint32_t GetProcessorAffinity() override { return FProcessorAffinity; }
  void SetProcessorAffinity(uint32_t value) override { FProcessorAffinity = value; }
  TStringList& GetEnvironmentVariables() override { return FEnvironmentVariables; }
  bool GetImpersonateUser() override { return FImpersonateUser; }
  std::string GetImpersonateUserName() override { return FImpersonateUserName; }
  std::string GetImpersonateUserPassword() override { return FImpersonateUserPassword; }
  bool GetImpersonateUserNetCredsOnly() override { return FImpersonateUserNetCredsOnly; }
  void SetImpersonateUser(bool value) override { FImpersonateUser = value; }
  void SetImpersonateUserName(const std::string& value) override;
  void SetImpersonateUserPassword(const std::string& value) override { FImpersonateUserPassword = value; }
  void SetImpersonateUserNetCredsOnly(bool value) override { FImpersonateUserNetCredsOnly = value; }
  bool GetUseDialogMonitor() override { return FUseDialogMonitor; }
  void SetUseDialogMonitor(bool value) override { FUseDialogMonitor = value; }
  TRef<IQXDialogMonitor> GetErrorDialogMonitor() override { return FErrorDialogMonitor; }
  std::vector<std::string> GetArguments() override { return FArguments; }
  void SetArguments(const std::vector<std::string>& value) override { FArguments = value; }

  // Registers TQXProcess for IProcess (a new object per resolution).
  static void RegisterTypes();

 private:
  // The streams of one run, as the program gets them.
  struct TStreams {
    int StdIn = -1;
    int StdOut = -1;
    int StdErr = -1;
  };
  int32_t DoPlainExecute();
  int32_t DoRedirectedExecute();
  void StartProgram(const TStreams& streams);
  std::vector<std::string> BuildArguments();
  int32_t WaitForProgram();
  // Reaps the ended program: its exit code, 1001 when the runner killed it.
  int32_t FinishProgram(bool endLeftovers);
  // Kills the tree while the program is unreaped (under FStateLock).
  void KillTreeLocked();
  void HandleLine(bool stdErr, std::string_view line);
  void FlushCache(bool stdErr);
  bool HasCachedLines(bool stdErr);
  void StopRedirection(bool flushLines);

  std::string FExecutable;
  TStringList FEnvironmentVariables;
  TRef<IEnvironmentBlock> FEnvironmentBlock;
  int32_t FLastReturn = 0;
  std::string FStartDir;
  std::string FParams;
  std::vector<std::string> FArguments;
  bool FHideWindow = true;
  bool FRedirectStdErr = true;
  bool FRedirectStdIn = false;
  bool FRedirectStdOut = true;
  std::unique_ptr<TQXPipe> FStdOutPipe;
  std::unique_ptr<TQXPipe> FStdErrPipe;
  std::unique_ptr<TQXPipe> FStdInPipe;
  std::unique_ptr<TQXPipeReader> FStdOutReader;
  std::unique_ptr<TQXPipeReader> FStdErrReader;
  std::unique_ptr<TQXPipeWriter> FPipeWriterThread;
  TStringList* FOutput = nullptr;
  std::atomic<bool> FRunning{false};
  TRef<IStdIOCallback> FCallBack;
  uint32_t FTimeout = 0;
  bool FWaitForCompletion = true;
  bool FTerminateOnTimeout = true;
  std::atomic<int32_t> FTerminateReturnCode{999};
  bool FTimedOut = false;
  bool FCallBackIsSelf = false;
  std::shared_ptr<TEvent> FTerminateEvent;
  // Lines held back for the receiver, joined by CR LF as it gets them. A
  // stream's cache is touched by its reader only while the reader runs.
  struct TLineCache {
    std::string Text;
    size_t Lines = 0;
    uint64_t LastHandOver = 0;  // milliseconds of the coarse clock
  };
  TLineCache FStdOutCache;
  TLineCache FStdErrCache;
  std::string FInputFile;
  uint32_t FProcessorAffinity = 0;
  TQXExecuteThreadPriority FThreadPriority = TQXExecuteThreadPriority::tpNormal;
  bool FImpersonateUser = false;
  std::string FImpersonateUserName;
  std::string FImpersonateUserPassword;
  bool FImpersonateUserNetCredsOnly = false;
  bool FUseDialogMonitor = false;
  TRef<IQXDialogMonitor> FErrorDialogMonitor;
  std::recursive_mutex FOutputLock;  // guards FOutput and FCallBack
  const TEncoding* FEncoding;
  int32_t FProcessID = 0;

  std::mutex FStateLock;  // guards FChild and FKilled (Terminate comes from other threads)
  Platform::TChildProcess FChild;
  bool FKilled = false;
  std::mutex FWriterLock;  // guards the writer's lifetime against WriteString
};

}  // namespace Kestro::Core
