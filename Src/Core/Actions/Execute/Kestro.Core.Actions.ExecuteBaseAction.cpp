/*
 * Runs one external program for an action and turns its exit into success or failure. Execute
 * builds the arguments, resolves the program and its starting folder, fills the IProcess it gets
 * from NewActionProcess and hands it to RunProcess. RunProcess starts the program, asks
 * InterpretProcessResult for the verdict, in which the OnInterpretResult script has the last word,
 * and then calls OnSuccess or OnFailure. A preparation step that fails ends the run before the
 * program is started. FTimedOut and FExpandedExecutable are cleared at the start of a run, so they
 * speak of the current one.
 */
#include "Core/Actions/Execute/Kestro.Core.Actions.ExecuteBaseAction.h"

#include <filesystem>

#include "Core/Process/Kestro.Core.Process.CommandLineBuilder.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"

namespace Kestro::Core {

// Plain text goes in with AddText, an expanded value with AddValue and its kind. The pieces must
// stay apart until then: joined into one string first, nothing would tell which quotes and blanks
// came from a value.
std::string ExpandedCommandLine(TQXAction& action, const std::string& text) {
  TCommandLineText line;
  for (const TExpandedPiece& piece : action.ExpandExpressionPieces(text)) {
    if (piece.IsValue())
      line.AddValue(piece.Text, piece.Kind);
    else
      line.AddText(piece.Text);
  }
  return line.Text();
}

KS_BEGIN_CLASS(TQXExecuteAbstractAction, TQXMultiExecAction)
  using A = TQXExecuteAbstractAction;
  c.Interfaces<IStdIOCallback>();
  c.Property("ExtraCmdLineParamsAtStart", &A::GetExtraCmdLineParamsAtStart, &A::SetExtraCmdLineParamsAtStart)
      .Attribute(TExpandedTextAttribute());
  c.Property("ExtraCmdLineParamsAtEnd", &A::GetExtraCmdLineParamsAtEnd, &A::SetExtraCmdLineParamsAtEnd)
      .Attribute(TExpandedTextAttribute());
  c.Property("LogProcessParameters", &A::GetLogProcessParameters, &A::SetLogProcessParameters).Default(true);
  c.Property("EnvironmentVariables", &A::GetEnvironmentVariables, &A::SetEnvironmentVariables)
      .Stored(&A::IsEnvironmentVariablesStored).Attribute(TExpandedTextAttribute());
  c.PropertyAliases({"[MSBuild]", "BuildFile=Build File", "Properties=Properties", "LogLevel=Log Level",
                     "OutputToLog=Output To Log", "Targets=Targets", "NoLogo=No Logo",
                     "StructuredLogging=Structured Logging", "MaxCPUCount=Max CPU Count",
                     "DesignTimeShowAllTargets=Design Time Show All Targets",
                     "DesignTimeShowAllProperties=Design Time Show All Properties",
                     "DisableNodeReuse=Disable Node Reuse", "MSBuildVersion=MSBuild Version",
                     "WorkingDirectory=Working Directory"});
  c.PropertyHelp({"ExtraCmdLineParamsAtStart=Allows you to specify additional command line parameters - they are added "
                  "before any other command line parameters that are added by the action",
                  "ExtraCmdLineParamsAtEnd=Allows you to specify additional command line parameters - they are added "
                  "after all the other command line parameters that are added by the action",
                  "LogProcessParameters=Allows you to disable logging the process parameters in the action output."});
KS_END_CLASS

namespace {

namespace fs = std::filesystem;

const char cHyphens[] = "------------------------------------------------------";  // 54

bool HasPathSeparator(const std::string& path) { return path.find('/') != std::string::npos; }

// False for a folder, a missing path and a path that can't be looked at, without throwing, because
// the error_code form is used. A symbolic link to a file counts as a file.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// FOutputEncoding has no initial value in the class, so it must be set here. SetOutputEncoding
// ignores null, so a later call can't clear it.
TQXExecuteAbstractAction::TQXExecuteAbstractAction() : FOutputEncoding(TEncoding::UTF8()) { SetCanTerminate(true); }

// OnInterpretResult goes through InitialiseScriptParams, since it has parameters of its own that
// OnInterpretResultScript looks up by name.
void TQXExecuteAbstractAction::AddActionScripts() {
  DeclareScript("Condition", false);
  DeclareScript("BeforeAction", true);
  InitialiseScriptParams(AddScript("OnInterpretResult"));
  DeclareScript("AfterAction", true);
  DeclareScript("OnStatusMessage", true);
}

// Adds only the parameters that are missing, so a second call on the same script makes no
// duplicates. A null script, or one with another name, gets just what the base class does for it.
void TQXExecuteAbstractAction::InitialiseScriptParams(const TRef<IQXActionScript>& script) {
  TQXMultiExecAction::InitialiseScriptParams(script);
  if (!script || script->GetName() != "OnInterpretResult") return;
  TRef<IQXActionScriptParams> params = script->GetParams();
  if (!params->GetParamByName("Action")) params->AddParam("Action", TScriptParamType::ptConst);
  // A ptVar parameter, unlike the two constants beside it, because OnInterpretResultScript reads
  // it back after the script as the verdict.
  if (!params->GetParamByName("ActionResult"))
    params->AddParam("ActionResult", TScriptParamType::ptVar)->SetParamTypeInfo(&TypeInfos::Boolean());
  if (!params->GetParamByName("ExitCode")) params->AddParam("ExitCode", TScriptParamType::ptConst);
}

// --- hooks --------------------------------------------------------------------------------------

std::string TQXExecuteAbstractAction::GetParametersStrToLog(const TRef<ICommandLineBuilder>& builder) {
  return builder->GetAsLogString();
}

// The default adds no arguments. When a descendant returns false, Execute stops without a message
// of its own, so the descendant has to say why.
bool TQXExecuteAbstractAction::GetCommandLine(const TRef<ICommandLineBuilder>& /*builder*/) { return true; }

// A bare name has no parent folder: "tool" gives an empty text, which Execute takes as no starting
// folder, while "/opt/app/tool" gives "/opt/app".
std::string TQXExecuteAbstractAction::GetStartingDir(const std::string& executable) {
  return fs::path(executable).parent_path().string();
}

// RunProcess sets FProcessID only for a program that is not waited for, so without this reset a
// waiting run would still show the id of an earlier one. An override that leaves out this version
// loses the reset.
void TQXExecuteAbstractAction::BeforeExecute(const TRef<ICommandLineBuilder>& /*builder*/) {
  FTimedOut = false;
  FProcessID = 0;
}

// A terminated program gets no message here; for a run that is waited for, CheckProcessCleanExit
// has already supplied one. If preparation failed before the program was resolved,
// FExpandedExecutable is empty and the name is given unexpanded.
void TQXExecuteAbstractAction::OnFailure(int32_t exitCode) {
  if (exitCode == cProcessTerminated) return;
  // The program as it ran, as the messages before name it.
  SendMessage("Action Failed\r\n" + (FExpandedExecutable.empty() ? GetExecutableName() : FExpandedExecutable) +
                  " returned : " + std::to_string(exitCode),
              TStatusTag::Error);
}

void TQXExecuteAbstractAction::OnExeNotFound(const std::string& executable) {
  SendMessage("Exe : " + executable + " - does not exist!", TStatusTag::Error);
}

// The error_code form keeps a failed look at the path from throwing; such a path counts as no
// folder and goes to OnExeNotFound.
void TQXExecuteAbstractAction::ReportNoProgram(const std::string& executable) {
  std::error_code ec;
  if (fs::is_directory(executable, ec))
    SendMessage("Exe : " + executable + " - is a folder, not a program!", TStatusTag::Error);
  else
    OnExeNotFound(executable);
}

// Reached only in live mode, while process->Execute runs, since RunProcess sets the callback just
// there.
void TQXExecuteAbstractAction::OnStdOutData(const TRef<IProcess>& /*process*/, const std::string& data) {
  SendMessage(data, TStatusTag::Information);
}

void TQXExecuteAbstractAction::OnStdErrData(const TRef<IProcess>& /*process*/, const std::string& data) {
  SendMessage(data, TStatusTag::Error);
}

// --- the verdict --------------------------------------------------------------------------------

bool TQXExecuteAbstractAction::InterpretProcessResult(const TRef<IProcess>& process, std::string& message) {
  bool result;
  // CheckProcessCleanExit comes first, and when it fails InterpretResult is not asked, so an exit
  // code of 0 can't hide a time-out. A program that is not waited for has no exit to check, and
  // its last return value is judged directly.
  if (FWaitForCompletion) {
    // Set before CheckProcessCleanExit, which returns early for a terminated process without
    // touching the flag: a program that timed out and was then ended is still marked as timed out.
    FTimedOut = GetEnableTimeout() && process->GetTimedOut();
    result = CheckProcessCleanExit(process, message) && InterpretResult(process->GetLastReturn());
  } else {
    result = InterpretResult(process->GetLastReturn());
  }
  // The script runs after a failed check too, with false as the ActionResult it starts from.
  return OnInterpretResultScript(result, process->GetLastReturn());
}

// A missing or blank script leaves the verdict as it came in. A script that fails to run makes the
// action fail, even if the program returned 0.
bool TQXExecuteAbstractAction::OnInterpretResultScript(bool result, int32_t exitCode) {
  TRef<IQXActionScript> script = GetScriptByName("OnInterpretResult");
  if (!script || TrimControlsAndSpaces(script->GetScript()).empty()) return result;
  TRef<IQXActionScriptParams> params = script->GetParams();
  // The parameters are filled before ExecuteScript, as the script reads them, and each is skipped
  // if the script lacks it.
  if (auto p = params->GetParamByName("Action"))
    p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(this)), false));
  if (auto p = params->GetParamByName("ActionResult")) p->SetParamValue(Variant(result));
  if (auto p = params->GetParamByName("ExitCode")) p->SetParamValue(Variant(exitCode));
  Variant scriptResult;
  if (ExecuteScript("OnInterpretResult", scriptResult)) {
    auto p = params->GetParamByName("ActionResult");
    // Without an ActionResult parameter the script had nowhere to put a new verdict, so the
    // incoming one stands.
    return p ? p->GetParamValue().ToBoolean() : result;
  }
  SendMessage(cHyphens, TStatusTag::Information);
  SendMessage("Error in OnInterpretResult : " + GetLastScriptError(), TStatusTag::Error);
  bool delivered = false;
  // This value only picks the wording of the message below; the method returns false either way.
  try {
    delivered = scriptResult.ToBoolean();
  } catch (const std::exception&) {
    delivered = false;  // a result that is no truth value counts as false
  }
  SendMessage(delivered ? "This Action did execute successfully however an error occurred in the OnInterpretResult "
                          "script."
                        : "This Action did execute but failed, and an error occurred in the OnInterpretResult Script.",
              TStatusTag::Information);
  SendMessage(cHyphens, TStatusTag::Information);
  return false;
}

// --- Execute ------------------------------------------------------------------------------------

bool TQXExecuteAbstractAction::Execute() {
  // Sets FStartTime, from which NewActionProcess counts the time-out, so time spent on expanding
  // and resolving below is taken off what the program gets.
  TQXMultiExecAction::Execute();
  FTimedOut = false;
  // Without this, an OnFailure during preparation would name the program of the previous run.
  FExpandedExecutable.clear();
  // Asked once, so that the groups started and ended in this run match even if the hook's answer
  // changes meanwhile.
  const bool withGroups = LogWithGroups();
  if (!BeforeGetCommandLine()) return false;

  // The order of the three additions below is the order of the arguments. An extra text that
  // expands to nothing adds no argument.
  TRef<ICommandLineBuilder> builder = NewCommandLineBuilder();
  std::string extra;
  if (!TryExpandExpression("ExtraCmdLineParamsAtStart", FExtraCmdLineParamsAtStart, extra, false)) return false;
  if (!extra.empty()) builder->AddArgument(extra, "", TQuoted::qtDouble);
  // Expansion errors become a message and false, without OnFailure; an exception of an unrelated
  // type leaves Execute.
  try {
    if (!GetCommandLine(builder)) return false;
  } catch (const EVariableException& e) {
    SendMessage("Failed to get command line : " + std::string(e.what()), TStatusTag::Error);
    return false;
  } catch (const EInvalidExpressionException& e) {
    SendMessage("Failed to get command line : " + std::string(e.what()), TStatusTag::Error);
    return false;
  }
  if (!TryExpandExpression("ExtraCmdLineParamsAtEnd", FExtraCmdLineParamsAtEnd, extra, false)) return false;
  if (!extra.empty()) builder->AddArgument(extra, "", TQuoted::qtDouble);
  if (!AfterGetCommandLine()) return false;

  std::string executable;
  try {
    executable = ExpandExpression(GetExecutableName(), true);
  } catch (const EVariableException& e) {
    SendMessage("Failed to get executable : " + std::string(e.what()), TStatusTag::Error);
    return false;
  } catch (const EInvalidExpressionException& e) {
    SendMessage("Failed to get executable : " + std::string(e.what()), TStatusTag::Error);
    return false;
  }
  if (executable.empty()) {
    SendMessage("Target executable not specified.", TStatusTag::Error);
    return false;
  }

  // A program named by a path that is no file is named as the cause, before
  // its folder (the default starting folder) is looked at.
  if (HasPathSeparator(executable) && fs::path(executable).is_absolute() && !IsFile(executable)) {
    ReportNoProgram(executable);
    return false;
  }

  // An empty folder passes the check, as happens with a bare program name. The error_code forms
  // make a folder that can't be looked at count as missing instead of throwing.
  std::string startDir;
  try {
    startDir = std::string(TrimControlsAndSpaces(GetStartingDir(executable)));
    std::error_code ec;
    if (!startDir.empty() && !fs::is_directory(startDir, ec)) {
      if (fs::exists(startDir, ec))
        SendMessage("Error: The specified starting directory is not a folder : " + startDir, TStatusTag::Error);
      else if (HasPathSeparator(executable) && startDir == TrimControlsAndSpaces(fs::path(executable).parent_path().string()))
        ReportNoProgram(executable);  // the folder is the program's own: the program is what is missing
      else
        SendMessage("Error: The specified starting directory does not exist.", TStatusTag::Error);
      return false;
    }
  } catch (const std::exception& e) {
    SendMessage("Failed to get starting directory : " + std::string(e.what()), TStatusTag::Error);
    OnFailure(-998);
    return false;
  }

  // The program is found where the engine stands: the runner starts it from
  // its starting folder, so a relative path is made absolute here.
  if (!startDir.empty() && !fs::path(executable).is_absolute() && IsFile((fs::path(startDir) / executable).string()))
    executable = fs::absolute(fs::path(startDir) / executable).lexically_normal().string();
  else if (HasPathSeparator(executable) && IsFile(executable))
    executable = fs::absolute(executable).lexically_normal().string();
  // By now a relative path that was found is absolute. With "bin/tool" and the default starting
  // folder "bin", "bin/bin/tool" is tried first, and if that is no file, "bin/tool" is made
  // absolute from the current folder. With the starting folder "/work" it becomes "/work/bin/tool"
  // if that file exists. What still has a "/" and is no file has failed both tries; a bare name
  // passes and is left to the runner.
  if (HasPathSeparator(executable) && !IsFile(executable)) {
    ReportNoProgram(executable);
    return false;
  }
  FExpandedExecutable = executable;

  // Both the setting and its expanded text may be empty: a variable that reads as nothing means no
  // input file, not an error.
  std::string inputFile;
  if (!FInputFile.empty()) {
    if (!TryExpandExpression("InputFile", FInputFile, inputFile, false)) return false;
    if (!inputFile.empty() && !IsFile(inputFile)) {
      SendMessage("Input file doesn't exist: " + inputFile, TStatusTag::Error);
      return false;
    }
  }

  TRef<IProcess> process;
  try {
    // Throws when the run-as name or password can't be expanded; the handler at the end of this
    // block turns that into a message and code -998.
    process = NewActionProcess();
    for (int i = 0; i < FEnvironmentVariables.Count(); ++i) {
      std::string line;
      try {
        line = ExpandExpression(FEnvironmentVariables[i], true);
      } catch (const EVariableException& e) {
        SendLogMessage("Error expanding environment variables : " + std::string(e.what()), TStatusTag::Error);
        return false;
      } catch (const EInvalidExpressionException& e) {
        SendLogMessage("Error expanding environment variables : " + std::string(e.what()), TStatusTag::Error);
        return false;
      }
      // The test is on the expanded text, so a line that is just a variable counts when its value
      // reads like "A=1".
      if (line.find('=') != std::string::npos) process->GetEnvironmentVariables().Add(line);
    }
    // Called before the builder is read below, so arguments that a descendant adds in this hook
    // still reach the program.
    BeforeExecute(builder);
    process->SetExecutable(executable);
    process->SetStartDir(startDir);
    process->SetTerminateEvent(GetRunEvent());
    process->SetParams(builder->GetAsString());
    process->SetArguments(builder->GetAsArguments());
    FLastCommandLine = process->GetParams();
    process->SetWaitForCompletion(FWaitForCompletion);
    process->SetHideWindow(FHideWindow);
    process->SetInputFile(inputFile);
    process->SetEncoding(FOutputEncoding);
  } catch (const std::exception& e) {
    SendMessage(std::string(e.what()), TStatusTag::Error);
    OnFailure(-998);
    return false;
  }

  // Opened only after the last preparation step that can return early, so none of those returns
  // leaves a group open. RunProcess turns standard exceptions into false, so the matching end
  // below is reached after a failed run too.
  if (withGroups) StartMessageGroup("Executing external process: " + executable, TMessageGroupType::gtMessages,
                                    TStatusTag::Information);
  if (GetLogProcessParameters()) {
    if (!startDir.empty()) SendMessage("Starting Directory: " + startDir, TStatusTag::Information);
    // Taken from the builder through the hook, not from FLastCommandLine, which holds the real
    // passwords.
    std::string logged = GetParametersStrToLog(builder);
    if (!logged.empty()) SendMessage("Parameters: " + logged, TStatusTag::Information);
    if (GetImpersonateUser()) SendMessage("Impersonating User: " + process->GetImpersonateUserName(), TStatusTag::Information);
  }
  bool result = RunProcess(process, executable, withGroups);
  if (withGroups) EndMessageGroup(result ? TStatusTag::Information : TStatusTag::Error);
  return result;
}

// Has three ways to run: without capture, with live output, and with output collected until the
// end. Each one judges the exit with InterpretProcessResult before OnSuccess or OnFailure is
// called. A standard exception on the way, also one from those hooks, ends in OnFailure(-999) and
// false.
bool TQXExecuteAbstractAction::RunProcess(const TRef<IProcess>& process, const std::string& executable,
                                          bool withGroups) {
  bool result = false;
  std::string message;
  if (!FCaptureOutput) {
    try {
      process->Execute();
      if (!FWaitForCompletion) FProcessID = process->GetProcessID();
      result = InterpretProcessResult(process, message);
      if (!message.empty()) SendMessage(message, TStatusTag::Error);
      if (result)
        OnSuccess(process->GetLastReturn());
      else
        OnFailure(process->GetLastReturn());
    } catch (const std::exception& e) {
      SendMessage(std::string(e.what()), TStatusTag::Error);
      OnFailure(-999);
      return false;
    }
    return result;
  }

  process->SetRedirectStdOut(true);
  process->SetRedirectStdErr(FRedirectStdErr);
  bool groupOpen = false;
  try {
    if (FLiveOutput) {
      // The action itself receives the output, so the callback is taken back on both ways out,
      // after a normal end and before the exception is passed on; otherwise the runner would keep
      // pointing at the action after the run.
      process->SetCallBack(TRef<IStdIOCallback>(static_cast<IStdIOCallback*>(this)));
      if (withGroups) {
        StartMessageGroup("Output from " + executable, TMessageGroupType::gtConsole, TStatusTag::Information);
        groupOpen = true;
      }
      try {
        process->Execute();
      } catch (...) {
        process->SetCallBack(nullptr);
        throw;
      }
      if (!FWaitForCompletion) FProcessID = process->GetProcessID();
      process->SetCallBack(nullptr);
      // Judged while the output group is open, so messages from the script land inside it and the
      // group can end with the verdict's status.
      result = InterpretProcessResult(process, message);
    } else {
      TStringList output;
      process->Execute(output);
      if (!FWaitForCompletion) FProcessID = process->GetProcessID();
      // Comes before the verdict, so a descendant can take facts from the output that its
      // InterpretResult then uses. Live mode does not call this hook.
      OnProcessOutput(output);
      result = InterpretProcessResult(process, message);
      if (withGroups) {
        StartMessageGroup("Output from " + executable, TMessageGroupType::gtConsole, TStatusTag::Information);
        groupOpen = true;
      }
      std::string text = output.Text();
      if (!text.empty()) SendMessage(text, TStatusTag::Information);
    }
    if (groupOpen) {
      // Cleared before the group is ended, so that an exception from here on, such as one from
      // OnSuccess, does not make the handler end it a second time.
      groupOpen = false;
      EndMessageGroup(result ? TStatusTag::Information : TStatusTag::Error);
    }
    if (result)
      OnSuccess(process->GetLastReturn());
    else
      OnFailure(process->GetLastReturn());
  } catch (const std::exception& e) {
    if (groupOpen) EndMessageGroup(TStatusTag::Error);
    SendMessage(std::string(e.what()), TStatusTag::Error);
    OnFailure(-999);
    return false;
  }
  // Sent after the output group has ended. The text can come with a success: a dialog that was
  // closed is reported although the exit code may be fine.
  if (!message.empty()) SendMessage(message, TStatusTag::Error);
  return result;
}

}  // namespace Kestro::Core
