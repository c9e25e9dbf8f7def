// The contracts of the process runner, declared below the layers that use
// them: the action framework asks the service container for a process object
// (`TProcess::NewProcess`) and hands it the action's run event, so that
// terminating the action ends the wait for the program; the execute-program
// action bases and scripts drive the runner, the command-line builder and
// read the error-dialog watch through these interfaces. The process layer
// (Src/Core/Process) implements them and registers `IProcess` (a new object
// per resolution) at start-up.
//
// Exit codes a run reports:
//   the program's own exit code, or 128 + the signal number for a program
//   ended by a signal nobody of the engine sent;
//   cProcessStillActive (259) for a program that was not waited for, or whose
//   time ran out and was left running;
//   cProcessTerminated (1001) for a program ended by Terminate, the terminate
//   event or a time-out;
//   the system error number when the program could not be started.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.TypeInfo.h"

namespace Kestro::Core {

class TEncoding;

inline constexpr int32_t cProcessStillActive = 259;
inline constexpr int32_t cProcessTerminated = 1001;

// The scheduling priority of a started program: normal, above normal (nice
// -5), below normal (nice 10), idle (nice 19).
enum class TQXExecuteThreadPriority : uint8_t { tpNormal = 0, tpAboveNormal = 1, tpBelowNormal = 2, tpIdle = 3 };
KS_ENUM_INFO(TQXExecuteThreadPriority, "tpNormal", "tpAboveNormal", "tpBelowNormal", "tpIdle")

// What the error-dialog watch found.
enum class TQXDialogState : uint8_t { dsNoDialog = 0, dsDialogClosed = 1, dsDialogKilled = 2 };
KS_ENUM_INFO(TQXDialogState, "dsNoDialog", "dsDialogClosed", "dsDialogKilled")

// The watch of one started program for error dialogs that stall it.
class IQXDialogMonitor : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDialogMonitor, "{8763885F-60A8-4A41-B9E5-F5D2F8C2C7D1}")
  // True until the program is found ended; false from the start when the
  // program could not be watched.
  virtual bool GetIsActive() = 0;
  virtual TQXDialogState GetDialogState() = 0;
  // The text of the dialog that was closed or caused the kill, one line per
  // window text.
  virtual std::string GetDialogText() = 0;
};

class IStdIOCallback;

// Runs one external program (see the top of this file for exit codes).
class IProcess : public virtual IInterface {
 public:
  KS_INTERFACE(IProcess, "{19A84B87-4AD2-4C76-9705-8B968530F1DD}")
  virtual std::string GetExecutable() = 0;
  virtual int32_t GetLastReturn() = 0;
  // The system's message text for GetLastReturn.
  virtual std::string GetLastErrorMessage() = 0;
  // Stored without one pair of surrounding quotes.
  virtual void SetExecutable(const std::string& value) = 0;
  // The working folder; empty: the current folder (filled in at start).
  virtual std::string GetStartDir() = 0;
  virtual void SetStartDir(const std::string& value) = 0;
  // The program's arguments as one text, split into words as a POSIX shell
  // splits them, without any expansion (no shell is started).
  virtual std::string GetParams() = 0;
  virtual void SetParams(const std::string& value) = 0;
  virtual bool GetRedirectStdOut() = 0;
  virtual void SetRedirectStdOut(bool value) = 0;
  virtual bool GetRedirectStdIn() = 0;
  virtual void SetRedirectStdIn(bool value) = 0;
  virtual bool GetRedirectStdErr() = 0;
  virtual void SetRedirectStdErr(bool value) = 0;
  virtual int32_t GetRefCount() = 0;
  // Kept for projects; a program started here has no window.
  virtual bool GetHideWindow() = 0;
  virtual void SetHideWindow(bool value) = 0;
  // How long the program may run, in milliseconds; 0 waits without limit.
  virtual uint32_t GetTimeout() = 0;
  virtual void SetTimeout(uint32_t value) = 0;
  virtual int32_t GetTerminateReturnCode() = 0;
  virtual void SetTerminateReturnCode(int32_t value) = 0;
  virtual bool GetTimedOut() = 0;
  virtual bool GetWaitForCompletion() = 0;
  virtual void SetWaitForCompletion(bool value) = 0;
  // Whether the program is ended when its time runs out.
  virtual bool GetTerminateOnTimeout() = 0;
  virtual void SetTerminateOnTimeout(bool value) = 0;
  virtual TRef<IStdIOCallback> GetCallBack() = 0;
  virtual void SetCallBack(const TRef<IStdIOCallback>& value) = 0;
  // While the process object waits for the program it also waits on this
  // event; when the event is signalled it ends the program's process tree.
  virtual void SetTerminateEvent(const std::shared_ptr<TEvent>& value) = 0;
  virtual std::shared_ptr<TEvent> GetTerminateEvent() = 0;
  // Runs the program; the result is its exit code.
  virtual int32_t Execute() = 0;
  // Runs the program with every output line appended to `output`.
  virtual int32_t Execute(TStringList& output) = 0;
  // Queues text for the program's standard input; false (and the text
  // dropped) unless the program runs with its input redirected.
  virtual bool WriteString(const std::string& value) = 0;
  // WriteString of value + CR LF.
  virtual bool WriteLn(const std::string& value) = 0;
  // Ends the program and everything it started (while a waited run runs).
  virtual void Terminate() = 0;
  // A file given to the program as its standard input.
  virtual std::string GetInputFile() = 0;
  virtual void SetInputFile(const std::string& value) = 0;
  virtual int32_t GetProcessID() = 0;
  // How the program's output bytes are decoded (UTF-8 unless set); a null
  // encoding is ignored.
  virtual const TEncoding* GetEncoding() = 0;
  virtual void SetEncoding(const TEncoding* value) = 0;
  virtual TQXExecuteThreadPriority GetThreadPriority() = 0;
  virtual void SetThreadPriority(TQXExecuteThreadPriority value) = 0;
  // A mask of the processors the program may run on; 0 leaves it alone.
  virtual uint32_t GetProcessorAffinity() = 0;
  virtual void SetProcessorAffinity(uint32_t value) = 0;
  // name=value lines; when not empty, the program gets the current
  // environment with these added or replaced. The list itself, for the
  // caller to fill.
  virtual TStringList& GetEnvironmentVariables() = 0;
  virtual bool GetImpersonateUser() = 0;
  virtual std::string GetImpersonateUserName() = 0;
  virtual std::string GetImpersonateUserPassword() = 0;
  virtual bool GetImpersonateUserNetCredsOnly() = 0;
  virtual void SetImpersonateUser(bool value) = 0;
  // "DOMAIN\user" is stored as "user@DOMAIN"; other names unchanged.
  virtual void SetImpersonateUserName(const std::string& value) = 0;
  virtual void SetImpersonateUserPassword(const std::string& value) = 0;
  virtual void SetImpersonateUserNetCredsOnly(bool value) = 0;
  virtual bool GetUseDialogMonitor() = 0;
  virtual void SetUseDialogMonitor(bool value) = 0;
  // The watch of the last start, null when none.
  virtual TRef<IQXDialogMonitor> GetErrorDialogMonitor() = 0;
  // The program's arguments as words, taken as they are; when not empty they
  // are used in place of splitting GetParams. A caller that builds
  // arguments from outside input hands them over this way, so that no value
  // can change where one argument ends and the next begins.
  virtual std::vector<std::string> GetArguments() = 0;
  virtual void SetArguments(const std::vector<std::string>& value) = 0;
};

// What an action that started a program hears of its output, on the
// thread that runs the program (the one in Execute): the lines of standard output and of standard
// error, a few lines at a time joined with CR LF.
class IStdIOCallback : public virtual IInterface {
 public:
  KS_INTERFACE(IStdIOCallback, "{E82680F3-24E1-4B6F-BF8C-8B9170F0A731}")
  // Whether the lines must be handed over on the action's own thread (the
  // runner does not ask: a callback that needs its own thread marshals).
  virtual bool RequiresSync() = 0;
  virtual void OnStdOutData(const TRef<IProcess>& process, const std::string& data) = 0;
  virtual void OnStdErrData(const TRef<IProcess>& process, const std::string& data) = 0;
};

// How an argument's value (or a bare name, see QuoteName) is quoted.
enum class TQuoted : uint8_t { qtNone = 0, qtSingle = 1, qtDouble = 2, qtAutoSingle = 3, qtAutoDouble = 4 };
KS_ENUM_INFO(TQuoted, "qtNone", "qtSingle", "qtDouble", "qtAutoSingle", "qtAutoDouble")

// One argument of a command line: a name, an optional value, a quoting mode
// and two separators; a password argument shows "****" in the log form.
class IArgument : public virtual IInterface {
 public:
  KS_INTERFACE(IArgument, "{22AABFAF-7CCF-4A1E-8AB6-0FCFDE03E9B4}")
  virtual std::string GetSep() = 0;
  virtual void SetSep(const std::string& avalue) = 0;
  virtual std::string GetNameSep() = 0;
  virtual void SetNameSep(const std::string& avalue) = 0;
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& avalue) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& avalue) = 0;
  virtual TQuoted GetQuoted() = 0;
  virtual void SetQuoted(TQuoted avalue) = 0;
  virtual std::string GetAsString() = 0;
  virtual std::string GetAsLogString() = 0;
  virtual bool GetQuoteName() = 0;
  virtual void SetQuoteName(bool Value) = 0;
};

// An ordered list of arguments rendered as the real command line, as its log
// form (passwords hidden) and as an argument vector.
class ICommandLineBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(ICommandLineBuilder, "{70280187-3A4C-45F4-BD02-00AB63193BE3}")
  virtual std::string GetDefValueSep() = 0;
  virtual void SetDefValueSep(const std::string& value) = 0;
  virtual std::string GetDefArgSep() = 0;
  virtual void SetDefArgSep(const std::string& avalue) = 0;
  virtual std::string GetAsString() = 0;
  virtual std::string GetAsLogString() = 0;
  virtual TRef<IArgument> AddArgument(const std::string& name, const std::string& value, TQuoted Quoted) = 0;
  virtual TRef<IArgument> AddPasswordArgument(const std::string& name, const std::string& value, TQuoted Quoted) = 0;
  virtual void RemoveArgument(const TRef<IArgument>& arg) = 0;
  virtual void RemoveArgument2(const std::string& argname) = 0;
  virtual int32_t GetCount() = 0;
  virtual TRef<IArgument> GetArgument(int32_t index) = 0;
  virtual TRef<IArgument> GetArgumentByName(const std::string& index) = 0;
  virtual TRef<IArgument> AddArgumentBefore(const TRef<IArgument>& arg, const std::string& name,
                                            const std::string& value, TQuoted Quoted) = 0;
  virtual TRef<IArgument> AddArgumentBefore(const std::string& argname, const std::string& name,
                                            const std::string& value, TQuoted Quoted) = 0;
  virtual TRef<IArgument> AddArgumentAfter(const TRef<IArgument>& arg, const std::string& name,
                                           const std::string& value, TQuoted Quoted) = 0;
  virtual TRef<IArgument> AddArgumentAfter(const std::string& argname, const std::string& name,
                                           const std::string& value, TQuoted Quoted) = 0;
  virtual bool InsertArgumentBefore(const TRef<IArgument>& newarg, const TRef<IArgument>& beforeArg) = 0;
  virtual bool InsertArgumentBefore(const TRef<IArgument>& newarg, const std::string& beforeArgName) = 0;
  virtual bool InsertArgumentAfter(const TRef<IArgument>& newarg, const TRef<IArgument>& afterArg) = 0;
  virtual bool InsertArgumentAfter(const TRef<IArgument>& newarg, const std::string& afterArgName) = 0;
  virtual void Clear() = 0;
  // The command line as the words the program receives: the line as
  // GetAsString renders it, split as a POSIX shell splits words, except that
  // a quoted value (and a quoted bare name) is always exactly one word,
  // whatever quotes or blanks it holds. Raises EArgumentException for
  // unbalanced quotes in unquoted text.
  virtual std::vector<std::string> GetAsArguments() = 0;
};

class TProcess {
 public:
  // A new process object from the service container. Without a registered
  // process runner this raises EIoCResolutionException with a text that says
  // so.
  static TRef<IProcess> NewProcess() {
    if (!TCoreIoC::IsRegistered<IProcess>())
      throw EIoCResolutionException("No process runner is registered: a process object (IProcess) cannot be made");
    return TCoreIoC::Resolve<IProcess>();
  }
};

}  // namespace Kestro::Core
