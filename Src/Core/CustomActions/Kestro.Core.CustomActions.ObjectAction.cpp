/*
 * Runs and validates actions whose work is done by an object created from a ProgID. Loading the
 * definition stores the ProgID; a run creates the object, asks it for the interface that fits the
 * base type and keeps that in a member, where termination, output callbacks and the loop methods
 * find it. `FObjectLock` guards the held references and `FOutputLock` the collected lines; code
 * that needs both takes the output lock first. Failures in a run become status messages, and
 * failures in validation become errors on the context.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.ObjectAction.h"

#include <filesystem>

#include "Core/CustomActions/Kestro.Core.CustomActions.ProcessSupport.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"
#include "Core/Process/Kestro.Core.Process.CommandLineBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXComBasedAction, TQXBaseUserAction)
  KS_ACTION_CLASS(TQXComBasedAction);
KS_END_CLASS

namespace {

// These texts serve both a run, as a status message, and a validation, as an error on the context.
const char kNoAction[] = "Action does not implement IQXCustomAction interface!";
const char kNoExecuteAction[] = "Action does not implement IQXCustomExecuteAction interface!";
const char kNoIteratorAction[] = "Action does not implement IQXCustomIteratorAction interface!";
const char kNoProgID[] = "ProgID not set in Action definition!";

// The object's own validation through interface I; an error naming the
// interface when the object lacks it.
template <class I>
bool ValidateWith(const TRef<IInterface>& instance, const TRef<ICustomActionValidateContext>& context,
                  const char* missing) {
  auto object = instance.As<I>();
  if (!object) {
    context->AddError("Error", missing);
    return false;
  }
  return object->Validate(context);
}

}  // namespace

TQXComBasedAction::TQXComBasedAction() = default;
TQXComBasedAction::~TQXComBasedAction() = default;

void TQXComBasedAction::ActionDefLoaded(const TRef<IQXUserActionDef>& definition) {
  TQXBaseUserAction::ActionDefLoaded(definition);
  // Runs and validations read this copy, not the definition, so a changed ProgID takes effect only
  // after passing through here.
  FProgID = definition->GetProgID();
  // A standard action starts as not terminable; `DoCustomExecute` asks the object itself once it
  // exists.
  SetCanTerminate(definition->GetBaseType() == TQXUserActionBaseType::ExecuteProgramAction);
  if (definition->GetBaseType() == TQXUserActionBaseType::IteratorAction) {
    AddIteratorScriptsInConstructor(*this);
    FInternalRunCount = 0;
  }
}

// The lock is needed because `TerminateAction` and `HandleOutput` copy these references on other
// threads. A copy already taken keeps its object alive past this point.
void TQXComBasedAction::ReleaseObjects() {
  std::lock_guard guard(FObjectLock);
  FExecAction = nullptr;
  FStdAction = nullptr;
  FIteratorAction = nullptr;
  FCustomActionContext = nullptr;
}

// Dropping the objects matters above all for the iterator, which `DoCustomExecute` leaves in place
// after a run.
void TQXComBasedAction::ReloadFromActionDef() {
  TQXBaseUserAction::ReloadFromActionDef();
  ReleaseObjects();
}

// --- execution --------------------------------------------------------------------------------

bool TQXComBasedAction::DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) {
  // `ExecuteProgram` only ever sets this flag, so it has to be cleared before each run.
  FTimedOut = false;
  try {
    TRef<IQXUserActionDef> definition = GetActionDef();
    if (FProgID.empty()) {
      SendMessage(kNoProgID, TStatusTag::Error);
      return false;
    }
    TRef<IInterface> instance = TNativeObjectFactories::Create(FProgID);
    switch (definition->GetBaseType()) {
      case TQXUserActionBaseType::StandardAction: {
        auto action = instance.As<ICustomAction>();
        if (!action) {
          SendMessage(kNoAction, TStatusTag::Error);
          return false;
        }
        // Asked before `Execute` starts, because `TerminateAction` calls the object only if this
        // flag is set.
        SetCanTerminate(action->GetCanTerminate());
        {
          // The lock covers the assignment and not the run. Held during `Execute`, it would block
          // `TerminateAction` until there was nothing left to stop.
          std::lock_guard guard(FObjectLock);
          FStdAction = action;
        }
        // Also runs when `Execute` throws, so a later `TerminateAction` finds no object to call.
        TScopeExit release([&] {
          std::lock_guard guard(FObjectLock);
          FStdAction = nullptr;
        });
        return action->Execute(context);
      }
      case TQXUserActionBaseType::ExecuteProgramAction:
        return ExecuteProgram(instance, context);
      case TQXUserActionBaseType::IteratorAction: {
        auto iterator = instance.As<ICustomIteratorAction>();
        if (!iterator) {
          SendMessage(kNoIteratorAction, TStatusTag::Error);
          return false;
        }
        {
          // Not released at the end of the run, unlike the other kinds: the loop calls back into
          // `BeforeFirstIteration`, `GetCurrentValue` and `IsVariableCompulsory`, which use it
          // unchecked. The next run or `ReleaseObjects` replaces it.
          std::lock_guard guard(FObjectLock);
          FIteratorAction = iterator;
        }
        return DoIteratorCustomExecute(context);
      }
      case TQXUserActionBaseType::DecisionAction:
        return false;
    }
    return false;
  } catch (const std::exception& e) {
    SendMessage(std::string("Error executing action : ") + e.what(), TStatusTag::Error);
    return false;
  }
}

bool TQXComBasedAction::ExecuteProgram(const TRef<IInterface>& instance,
                                       const TRef<ICustomActionExecuteContext>& context) {
  {
    // Removes the lines of an earlier run, which would otherwise be joined into this run's output.
    std::lock_guard guard(FOutputLock);
    FOutPut.Clear();
  }
  auto exec = instance.As<ICustomExecuteAction>();
  if (!exec) {
    SendMessage(kNoExecuteAction, TStatusTag::Error);
    return false;
  }
  {
    // Set before the process starts, because live output is delivered to whatever these members
    // hold.
    std::lock_guard guard(FObjectLock);
    FExecAction = exec;
    FCustomActionContext = context;
  }
  TScopeExit release([&] {
    std::lock_guard guard(FObjectLock);
    FExecAction = nullptr;
    FCustomActionContext = nullptr;
  });

  std::string path;
  if (!TryExpandExpression("Executable Path", exec->GetExecutablePath(context), path, false)) return false;
  // A path of nothing but spaces or control characters counts as not set.
  if (TrimControlsAndSpaces(path).empty()) {
    SendMessage("Executable Path not set", TStatusTag::Error);
    return false;
  }
  std::string startDir = exec->GetStartDirectory(context);
  // For "C:/Tools/run.exe" this gives "C:/Tools"; a bare "run.exe" has no folder part and leaves
  // the start directory empty.
  if (startDir.empty()) startDir = std::filesystem::path(path).parent_path().string();
  TRef<ICommandLineBuilder> commandLine = NewCommandLineBuilder();
  if (!exec->BuildCommandLine(context, commandLine)) return false;
  // These are the defaults the object sees and may change in place. `liveCapture` begins with the
  // value kept from the previous run, or false at first.
  bool captureStdOut = true, captureStdErr = false, liveCapture = FLiveCapture, hideWindow = true,
       waitForCompletion = true;
  if (!exec->GetProcessOptions(context, commandLine, captureStdOut, captureStdErr, liveCapture, hideWindow,
                               waitForCompletion))
    return false;

  TRef<IProcess> process = CreateProcess();
  process->SetExecutable(path);
  SetProcessCommandLine(process, commandLine);
  process->SetStartDir(startDir);
  process->SetWaitForCompletion(waitForCompletion);
  process->SetHideWindow(hideWindow);
  SetTimeoutOptions(process);
  if (process->GetWaitForCompletion()) {
    process->SetCallBack(TRef<IStdIOCallback>(static_cast<IStdIOCallback*>(this)));
    process->SetRedirectStdOut(captureStdOut);
    process->SetRedirectStdErr(captureStdErr);
    process->SetTerminateEvent(GetRunEvent());
    SetCanTerminate(true);
  } else {
    // A program that is not waited for gets no redirection and no callback, whatever capture flags
    // the object chose.
    process->SetRedirectStdOut(false);
    process->SetRedirectStdErr(false);
    process->SetCallBack(nullptr);
  }
  // Must be stored before the process runs: `HandleOutput` reads it to decide whether a line goes
  // to the object or into the buffer.
  FLiveCapture = liveCapture;

  int32_t exitCode = 0;
  // With live capture the object has received its lines through `HandleOutput` by the way.
  // Otherwise captured output is collected and handed over once below, and without redirection the
  // program just runs.
  if (FLiveCapture) {
    exitCode = process->Execute();
  } else if (process->GetRedirectStdOut() || process->GetRedirectStdErr()) {
    TStringList output;
    exitCode = process->Execute(output);
    std::string joined;
    {
      std::lock_guard guard(FOutputLock);
      for (int i = 0; i < output.Count(); ++i) FOutPut.Add(output[i]);
      // Lines "a" and "b" become "a\r\nb", with no break at the end. The buffer may also hold
      // error-stream lines, since `HandleOutput` stores both streams together.
      for (int i = 0; i < FOutPut.Count(); ++i) joined += (i ? "\r\n" : "") + FOutPut[i];
    }
    exec->OnStdOut(context, joined);
  } else {
    exitCode = process->Execute();
  }
  if (process->GetTimedOut()) {
    FTimedOut = true;
    SendMessage("Execution timed out.", TStatusTag::Error);
  }
  // `InterpretResult` only picks the follow-up, whose own answer is the result of the run. With
  // exit code 1, `InterpretResult` false and `OnFailure` true, the run succeeds.
  return exec->InterpretResult(context, exitCode) ? exec->OnSuccess(context, exitCode)
                                                  : exec->OnFailure(context, exitCode);
}

void TQXComBasedAction::HandleOutput(const std::string& data, bool errorStream) {
  // Held for the whole delivery, which keeps the object from getting lines of both streams at
  // once. The mutex is not recursive, so a handler must not lead back here on the same thread.
  std::lock_guard guard(FOutputLock);
  if (!FLiveCapture) {
    ForEachOutputLine(data, [&](const std::string& line) { FOutPut.Add(line); });
    return;
  }
  TRef<ICustomExecuteAction> exec;
  TRef<ICustomActionExecuteContext> context;
  {
    // The copies let the handler run without `FObjectLock`, so termination does not wait for a
    // slow handler.
    std::lock_guard objects(FObjectLock);
    exec = FExecAction;
    context = FCustomActionContext;
  }
  // Output that arrives after `ExecuteProgram` has cleared its references is dropped.
  if (!exec) return;
  ForEachOutputLine(data, [&](const std::string& line) {
    if (errorStream)
      exec->OnStdErr(context, line);
    else
      exec->OnStdOut(context, line);
  });
}

void TQXComBasedAction::OnStdOutData(const TRef<IProcess>&, const std::string& data) { HandleOutput(data, false); }

void TQXComBasedAction::OnStdErrData(const TRef<IProcess>&, const std::string& data) { HandleOutput(data, true); }

void TQXComBasedAction::TerminateAction() {
  TQXBaseUserAction::TerminateAction();
  // The object is called on a copy and outside the lock, because the finishing run needs the same
  // lock to clear `FStdAction`. Execute-program runs never set that member; their process was
  // given the run event instead.
  TRef<ICustomAction> action;
  TRef<ICustomActionExecuteContext> context;
  {
    std::lock_guard guard(FObjectLock);
    action = FStdAction;
    context = FCustomActionContext;
  }
  if (action && GetCanTerminate()) action->Terminate(context);
}

// --- validation ---------------------------------------------------------------------------------

bool TQXComBasedAction::DoCustomValidate(const TRef<ICustomActionValidateContext>& context) {
  try {
    TRef<IQXUserActionDef> definition = GetActionDef();
    if (FProgID.empty()) {
      context->AddError("Error", kNoProgID);
      return false;
    }
    // Validation uses an object of its own and does not store it, so it leaves the objects of a
    // current run alone.
    TRef<IInterface> instance = TNativeObjectFactories::Create(FProgID);
    switch (definition->GetBaseType()) {
      case TQXUserActionBaseType::StandardAction:
        return ValidateWith<ICustomAction>(instance, context, kNoAction);
      case TQXUserActionBaseType::ExecuteProgramAction:
        return ValidateWith<ICustomExecuteAction>(instance, context, kNoExecuteAction);
      case TQXUserActionBaseType::IteratorAction:
        return ValidateWith<ICustomIteratorAction>(instance, context, kNoIteratorAction);
      case TQXUserActionBaseType::DecisionAction:
        return false;
    }
    return false;
  } catch (const std::exception& e) {
    context->AddError("Error executing action", e.what());
    return false;
  }
}

// --- loops ----------------------------------------------------------------------------------------

bool TQXComBasedAction::BeforeFirstIteration(const TRef<ICustomActionExecuteContext>& context) {
  FIteratorList = CoIteratorItemsImpl::Create();
  bool ok = false;
  try {
    ok = FIteratorAction->InitialiseIterator(context, FIteratorList);
  } catch (const std::exception& e) {
    // Loop errors are thrown on with the event's name in front; `DoCustomExecute` turns them into
    // a status message when they come out of its loop.
    throw Exception(std::string("Error occurred in OnInitialiseIterator: ") + e.what());
  }
  // The count is known only now, after the object has filled the list.
  SetIterationCount(static_cast<uint32_t>(FIteratorList->Get_Count()));
  SendMessage("Iterator initialised with " + std::to_string(FIteratorList->Get_Count()) + " items",
              TStatusTag::Information);
  return ok;
}

// Relies on `DoCustomExecute` having set `FIteratorAction` and `BeforeFirstIteration` having made
// the list.
Variant TQXComBasedAction::GetCurrentValue(const TRef<ICustomActionExecuteContext>& context) {
  try {
    return Variant(FIteratorAction->GetCurrentValue(context, FIteratorList, FCurrentIteration));
  } catch (const std::exception& e) {
    throw Exception(std::string("Error calling OnGetCurrentValue: ") + e.what());
  }
}

bool TQXComBasedAction::IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) {
  return FIteratorAction->IsVariableCompulsory(context);
}

void TQXComBasedAction::Reset() { ResetIterator(true); }

}  // namespace Kestro::Core
