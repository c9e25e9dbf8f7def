// TQXExecuteAbstractAction: the base of actions that run one external
// program and judge its outcome. A descendant names the program
// (GetExecutableName) and adds its arguments to the command-line builder
// (GetCommandLine); Execute does the rest:
//
//   1. the builder gets ExtraCmdLineParamsAtStart, the descendant's arguments
//      and ExtraCmdLineParamsAtEnd (the extra texts unquoted, as typed);
//   2. the program is expanded and resolved: against its starting folder
//      (GetStartingDir: the program's own folder unless overridden), a name
//      with a "/" must exist as a file ("Exe : <name> - does not exist!"), a
//      bare name is searched on PATH;
//   3. the runner is prepared: time-out, priority, affinity, run-as user,
//      the action's terminate event, EnvironmentVariables (expanded name=value
//      lines; lines without "=" are skipped), the input file;
//   4. the run is logged inside message groups ("Executing external
//      process: <program>", "Output from <program>"): the starting folder,
//      the parameters in their log form (passwords as "****") and the run-as
//      user, unless LogProcessParameters is off;
//   5. output is logged as it comes (standard output as Information,
//      standard error as Error messages, through the action's output
//      monitors), or collected and logged after the end;
//   6. the verdict: a terminated or timed-out program fails; otherwise the
//      exit code is judged by InterpretResult (0 succeeds) and the
//      "OnInterpretResult" script may change it (its ActionResult); the
//      script reads the program's exit code as ExitCode, so that a project
//      can branch on a code that means more than success or failure.
//
// The program's arguments reach it as words built by the builder
// (ICommandLineBuilder::GetAsArguments): an expanded value is always one
// argument, whatever quotes or blanks it holds. No shell is started.
//
// Failure codes given to OnFailure: -998 for a failure while preparing, -999
// for an error during the run, 1001 (no "Action Failed" message) for a
// terminated program.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Core/Actions/Execute/Kestro.Core.Actions.MultiExecAction.h"

namespace Kestro::Core {

// The command line that `text` (an action's property written as a command
// line) reads to in `action`: the project's text is command-line syntax,
// and every value put in goes as its kind says (TCommandLineText): data
// inside quotes; outside them the project's command-line text only where
// the project made it, a value from outside split at its blanks with its
// quotes as characters, a password one argument. Split into words, it is
// what the program gets. Raises as the action's expansion does.
std::string ExpandedCommandLine(TQXAction& action, const std::string& text);

class TQXExecuteAbstractAction : public TQXMultiExecAction, public virtual IStdIOCallback {
  KS_REFLECT(TQXExecuteAbstractAction)
 public:
  TQXExecuteAbstractAction();

  // --- published settings ---
  std::string GetExtraCmdLineParamsAtStart() const { return FExtraCmdLineParamsAtStart; }
  void SetExtraCmdLineParamsAtStart(const std::string& value) { FExtraCmdLineParamsAtStart = value; }
  std::string GetExtraCmdLineParamsAtEnd() const { return FExtraCmdLineParamsAtEnd; }
  void SetExtraCmdLineParamsAtEnd(const std::string& value) { FExtraCmdLineParamsAtEnd = value; }
  virtual void SetLogProcessParameters(bool value) { FLogProcessParameters = value; }
  virtual bool GetLogProcessParameters() { return FLogProcessParameters; }
  TStringList GetEnvironmentVariables() const { return FEnvironmentVariables; }
  void SetEnvironmentVariables(const TStringList& value) { FEnvironmentVariables = value; }
  bool IsEnvironmentVariablesStored() { return FEnvironmentVariables.Count() > 0; }

  // --- run settings of descendants ---
  bool GetWaitForCompletion() const { return FWaitForCompletion; }
  void SetWaitForCompletion(bool value) { FWaitForCompletion = value; }
  bool GetHideWindow() const { return FHideWindow; }
  void SetHideWindow(bool value) { FHideWindow = value; }
  bool GetCaptureOutput() const { return FCaptureOutput; }
  void SetCaptureOutput(bool value) { FCaptureOutput = value; }
  bool GetLiveOutput() const { return FLiveOutput; }
  void SetLiveOutput(bool value) { FLiveOutput = value; }
  bool GetRedirectStdErr() const { return FRedirectStdErr; }
  void SetRedirectStdErr(bool value) { FRedirectStdErr = value; }
  std::string GetInputFile() const { return FInputFile; }
  void SetInputFile(const std::string& value) { FInputFile = value; }
  const TEncoding* GetOutputEncoding() const { return FOutputEncoding; }
  void SetOutputEncoding(const TEncoding* value) {
    if (value) FOutputEncoding = value;
  }
  // The id of a program started without waiting for it (0 otherwise).
  int32_t GetProcessID() const { return FProcessID; }
  // The real parameters of the last start, passwords included: for the
  // action's own use only; never logged, stored or shown to scripts.
  std::string GetLastCommandLine() const { return FLastCommandLine; }

  // --- IStdIOCallback (on the thread that runs the program) ---
  bool RequiresSync() override { return false; }
  void OnStdOutData(const TRef<IProcess>& process, const std::string& data) override;
  void OnStdErrData(const TRef<IProcess>& process, const std::string& data) override;

 protected:
  bool Execute() override;
  void AddActionScripts() override;
  void InitialiseScriptParams(const TRef<IQXActionScript>& script) override;

  // --- hooks of descendants ---
  virtual std::string GetParametersStrToLog(const TRef<ICommandLineBuilder>& builder);
  virtual bool GetCommandLine(const TRef<ICommandLineBuilder>& builder);
  virtual std::string GetExecutableName() = 0;
  virtual std::string GetStartingDir(const std::string& executable);
  virtual bool BeforeGetCommandLine() { return true; }
  virtual bool AfterGetCommandLine() { return true; }
  virtual void BeforeExecute(const TRef<ICommandLineBuilder>& builder);
  virtual bool InterpretResult(int32_t exitCode) { return exitCode == 0; }
  virtual void OnSuccess(int32_t /*exitCode*/) {}
  virtual void OnFailure(int32_t exitCode);
  virtual void OnExeNotFound(const std::string& executable);
  virtual void OnProcessOutput(const TStringList& /*lines*/) {}
  virtual bool LogWithGroups() { return true; }

  // The verdict on a finished run, with the "OnInterpretResult" script.
  bool InterpretProcessResult(const TRef<IProcess>& process, std::string& message);
  bool OnInterpretResultScript(bool result, int32_t exitCode);

  bool FWaitForCompletion = true;
  bool FHideWindow = true;
  bool FCaptureOutput = true;
  bool FLiveOutput = true;
  bool FRedirectStdErr = false;
  std::string FInputFile;

 private:
  // A program path that names no file: a folder is named as such, anything
  // else goes to OnExeNotFound.
  void ReportNoProgram(const std::string& executable);
  // Runs the prepared runner with live or collected output.
  bool RunProcess(const TRef<IProcess>& process, const std::string& executable, bool withGroups);
  std::string FLastCommandLine;
  // The program of the current run as it was expanded; empty before.
  std::string FExpandedExecutable;
  std::string FExtraCmdLineParamsAtEnd;
  std::string FExtraCmdLineParamsAtStart;
  bool FLogProcessParameters = true;
  int32_t FProcessID = 0;
  TStringList FEnvironmentVariables;
  const TEncoding* FOutputEncoding;
};

}  // namespace Kestro::Core
