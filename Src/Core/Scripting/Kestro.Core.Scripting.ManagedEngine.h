// The managed script engines: engines whose scripts run in a host outside
// the engine (Kestro.Platform.ScriptHost.ManagedHost.h), with the
// engine side of that contract.
//
// `TQXManagedScriptEngine` implements the script engine contract for every
// such language. A concrete engine says how its host engine object is made
// (`CreateScriptEngine`); everything else is shared:
// - Construction (its second step, after the most-derived constructor):
//   the host engine object, then every
//   constant of the dispatch wrapper registry, in registration order, added
//   to the host's constant list.
// - A run (`InternalExecute`): resets the terminate event, marks the engine
//   running, calls the host with the text, the parameter collection, a
//   callback wrapper and the event; true exactly when the host answers
//   success and no error line was written. Empty text succeeds without the
//   host. A host that raises (it cannot be made, or its interpreter cannot
//   start) fails the run with the reason as its error line, as a script's
//   own error is, so that every kind of script shows it the same way. The host engine object is released after every run; a later run on
//   the same engine makes a new one.
// - An event script (`ExecuteScript` by name): the script's parameters in
//   order, then the variables object as "RVVariables" and as "QXVariables";
//   the text is the global script text and CR LF (only when the global text
//   is not blank) followed by the script; failures of the run (and the
//   host's reason, above) become the error message with the answer false; on success the by-reference (ptVar)
//   parameters take the script's final values; in every case a parameter
//   "Result" sets the script result to its Boolean sense (`VarToBoolean`).
// - A package-defined action's script (`ExecuteScript` by definition): the
//   variables object twice, the definition's parameters, then "Result" =
//   True; the text is the action common script, CR LF, the package common
//   script (with CR LF after it when it does not end with a line break)
//   and the code; on success the in-and-out
//   parameters take the script's values; the script result is the final
//   "Result" as it is. With `flag` an error raised on the way reaches the
//   caller; without it, it is swallowed and the answer stays false.
// - `InterruptScript` (from any thread) signals the terminate event while a
//   script runs; the host stops the script. `TerminateScript` also signals
//   the event that ends the clean-up the host let the stopped script run
//   (handed to a host that takes it, IKSScriptCleanUpEnd).
// - The callback's lines become messages of the current action: WriteLine
//   and WriteVerboseLine Information, WriteWarningLine Warning,
//   WriteErrorLine Error (and the run fails), WriteProgramErrorLine (a
//   line the script or a program it started wrote to its error stream) Error
//   without failing the run, as a program action's error output,
//   WriteDebugLine Debug;
//   WriteScriptErrorLine (the error that ended the script, at a line of the
//   text run) Error too, its "(line <n>)" joined by the project file's line
//   that line was read from ("(line 3, line 35 of Build.rvp5)") when the
//   load gave the script one: an event script's lines and, above them,
//   the project's global script of the language; a condition's lines;
//   none for a package-defined action's script;
//   WriteProgress the action's progress with the last text and the first
//   number.
// - `CheckScriptSyntax` answers true (a language whose host can compile
//   without running overrides it); `AddItem` raises "AddITem not
//   implemented on this script engine".
//
// Managed engines are never pooled (`CanBeCached` false): each engine serves
// one borrower.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.ManagedHost.h"
#include "Core/Scripting/Kestro.Core.Scripting.Provider.h"
#include "Core/Utils/Kestro.Core.Utils.InterfacedErrorObject.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

// Boolean sense of a script's result: a Boolean gives its value, Empty and
// Null give false, every other value (0 and "False" among them) gives true.
bool VarToBoolean(const Variant& value);

// The parameter collection the managed engines hand to their hosts.
class TKSScriptParamCollection : public TInterfacedObject, public virtual IKSScriptParamCollection {
 public:
  TRef<IKSScriptParam> Add(const std::string& name, const Variant& value) override;
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  TRef<IKSScriptParam> GetItem(int32_t index) override;
  Variant GetValue(const std::string& name) override;
  bool SetValue(const std::string& name, const Variant& value) override;

 private:
  std::vector<TRef<IKSScriptParam>> FItems;
};

// The variables of one action's name space, for scripts.
class TQXVariablesPSDispatch : public TInterfacedErrorObject, public virtual IKSScriptVariablesAccess {
 public:
  explicit TQXVariablesPSDispatch(const TRef<IQXAction>& action);
  HRESULT SetVariable(const std::string& name, const Variant& value) override;
  HRESULT SetVariableAsWritten(const std::string& name, const std::string& text) override;
  HRESULT GetVariable(const std::string& name, Variant& value) override;
  HRESULT GetVariableList(std::string& text) override;

 private:
  // The name space, or the error it gives when there is none.
  IVariableNameSpace& NameSpace();
  TRef<IVariableNameSpace> FVariableNameSpace;
};

class TQXManagedScriptEngine : public TQXScriptEngine {
 public:
  explicit TQXManagedScriptEngine(const TQXScriptEngineClass& engineClass);
  ~TQXManagedScriptEngine() override;

  // Makes the host engine object (see above); raises the host's creation
  // error.
  void AfterConstruction() override;

  void SetAction(const TRef<IQXAction>& action) override;
  bool IsRunning() override { return FIsRunning.load(); }
  bool ExecuteScript(const std::string& scriptName, Variant& scriptResult, const std::string& globalScript,
                     std::string& errorMessage) override;
  // Runs `script` as an event script of the current action (see above).
  bool ExecuteScript(const TRef<IQXActionScript>& script, Variant& scriptResult, const std::string& globalScript,
                     std::string& errorMessage) override;
  bool ExecuteScript(const TRef<IQXUserScriptDef>& scriptDef, Variant& scriptResult, bool flag,
                     const std::string& actionCommonScript, const std::string& globalCommonScript) override;
  bool CheckScriptSyntax(const std::string& scriptText, int32_t& errorLine, int32_t& errorChar,
                         std::string& errorMessage, bool flag) override;
  void InterruptScript() override;
  void TerminateScript() override;
  void EngineReleased() override;
  void EngineAllocated() override {}
  void AddItem(const std::string& name, const Variant& dispatch, bool global) override;

  // What the host reports while a script runs (through the callback
  // wrapper); each sends one message of the current action.
  void WriteProgress(const std::string& activity, const std::string& currentOperation, int32_t percentComplete,
                     int32_t secondsRemaining, int32_t sourceId, const std::string& statusDescription);
  void WriteDebugLine(const std::string& text);
  void WriteErrorLine(const std::string& text);
  void WriteLine(const std::string& text);
  void WriteProgramErrorLine(const std::string& text);
  void WriteVerboseLine(const std::string& text);
  void WriteWarningLine(const std::string& text);
  void WriteScriptErrorLine(const std::string& text, int32_t line);

 protected:
  // Makes the host engine object of the language; raises the language's
  // creation error.
  virtual TRef<IKSScriptEngine> CreateScriptEngine() = 0;
  // An empty parameter collection for a run.
  virtual TRef<IKSScriptParamCollection> CreateParamsCollection();

  // Runs `text` as an event script with the parameters "Result" (by
  // reference) and "Action" and no global script; the Boolean sense of
  // "Result", or "Failed to evaluate script." CR LF and the error. The
  // text's lines are those of `origin` (a script object of the action,
  // or none), for an error's file line.
  bool EvaluateText(const std::string& text, const TRef<IInterface>& origin = nullptr);
  // The text of the current action's script of that name; raises when there
  // is no action or no such script.
  std::string ActionScriptText(const std::string& scriptName);
  bool InternalExecute(const std::string& text, const TRef<IKSScriptParamCollection>& params);

 private:
  // The host engine object, made (with its constants) when there is none.
  TRef<IKSScriptEngine> HostEngine();
  // Adds the variables object of the action as "RVVariables" and
  // "QXVariables".
  void AddVariablesObject(IKSScriptParamCollection& params);

  // The text's line `line` as the project file's line it was read from
  // (see WriteScriptErrorLine); empty when not known.
  std::string TextLinePosition(int32_t line);

  // Where the lines of the running text come from: FOriginScript's from
  // line FOriginFirstLine on, FOriginAbove's before it. Set by the run's
  // thread before the run and cleared after it; read by the error report,
  // which the host makes on that thread while the run goes on.
  TRef<IInterface> FOriginAbove;
  TRef<IInterface> FOriginScript;
  int32_t FOriginFirstLine = 1;
  std::atomic<bool> FIsRunning{false};
  // An interrupt asked for while no script of this engine ran: the next
  // script of the same action starts interrupted.
  std::atomic<bool> FInterruptPending{false};
  // The same for a terminate.
  std::atomic<bool> FTerminatePending{false};
  TRef<IKSScriptEngine> FEngine;
  std::atomic<bool> FErrorOccured{false};
  // Why the host could not run the last run's script; empty when it could.
  std::string FHostError;
  TEvent FTerminateEvent{/*manualReset=*/true, /*initialState=*/false};
  TEvent FCleanUpEndEvent{/*manualReset=*/true, /*initialState=*/false};
  TRef<IVariableNameSpace> FVariableNameSpace;
};

}  // namespace Kestro::Core
