/*
 * Implements the parts of a try block and the action that raises an error. Try, Catch, Finally and
 * End are siblings, and each checks its own neighbours through CheckProjectStructure, both in
 * Validate and at the start of Execute. Errors travel by setter: SetErrors and SetException
 * prepare a Catch, StoreErrors prepares an End, and both must be called before that action
 * executes to have an effect on it. The flags and texts belong to one run, so ResetBuildStatus
 * puts flags back to their defaults.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.TryExceptFinallyActions.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXExceptionBlockAction, TQXFlowControlAction)
KS_END_CLASS

KS_BEGIN_CLASS(TQXTryAction, TQXExceptionBlockAction)
  KS_ACTION_CLASS(TQXTryAction);
  // IQXActionNeedsRuntimeReset exposes Reset, which sets the retry count back to zero.
  c.Interfaces<IQXTryAction, IQXActionNeedsRuntimeReset>();
  c.Attribute(SerializeAs("action.try"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXExceptAction, TQXExceptionBlockAction)
  KS_ACTION_CLASS(TQXExceptAction);
  c.Interfaces<IQXCatchAction>();
  c.Attribute(SerializeAs("action.catch"));
  using A = TQXExceptAction;
  c.Property("ErrorsVariableName", TypeInfos::TVariableName(), &A::ErrorsVariableName, &A::ErrorsVariableName)
      .Attribute(TVariableToWriteAttribute());
  c.Property("ErrorActionVariableName", TypeInfos::TVariableName(), &A::ErrorActionVariableName,
             &A::ErrorActionVariableName).Attribute(TVariableToWriteAttribute());
  c.Property("AppendErrors", &A::AppendErrors, &A::AppendErrors);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFinallyAction, TQXExceptionBlockAction)
  KS_ACTION_CLASS(TQXFinallyAction);
  c.Interfaces<IQXFinallyAction>();
  c.Attribute(SerializeAs("action.finally"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXEndBlockAction, TQXExceptionBlockAction)
  KS_ACTION_CLASS(TQXEndBlockAction);
  c.Interfaces<IQXEndAction>();
  c.Attribute(SerializeAs("action.end"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXRaiseExceptionAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXRaiseExceptionAction);
  c.Attribute(SerializeAs("action.raise"));
  using A = TQXRaiseExceptionAction;
  c.Property("ExceptionMessage", &A::ExceptionMessage, &A::ExceptionMessage).Attribute(TExpandedTextAttribute());
  c.PropertyAliases({"ExceptionMessage=Exception Message"});
  c.PropertyHelp({"ExceptionMessage=A message to store in the log when the action runs"});
KS_END_CLASS

namespace {
// A null action has no type, so running off the end of the siblings fails a check just as a wrong
// type does.
bool IsType(const TRef<IQXAction>& a, TQXActionType t) { return a && a->GetActionType() == t; }
}  // namespace

// --- TQXExceptionBlockAction ---------------------------------------------------

bool TQXExceptionBlockAction::Validate(const TRef<IQXActionValidationError>& error) {
  // Reports a malformed block as a validation error instead of a run message. The result is false
  // even when there is no error object to fill.
  try {
    CheckProjectStructure();
  } catch (const EProjectStructure& e) {
    if (error) error->AddError("Project Structure", e.what(), nullptr);
    return false;
  }
  return true;
}

// Turns the exception into a message and a false result, so an Execute can simply return on a
// malformed block.
bool TQXExceptionBlockAction::StructureOk() {
  try {
    CheckProjectStructure();
    return true;
  } catch (const EProjectStructure& e) {
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

// --- Try ---------------------------------------------------------------------------

void TQXTryAction::GetHiddenProperties(TStringList& props) {
  TQXExceptionBlockAction::GetHiddenProperties(props);
  // The retry limit of a Try is its own setting: the number of times the
  // whole block is tried again.
  int i = props.IndexOf("MaxRetryAttempts");
  // IndexOf gives -1 when the name is not in the list, and then there is nothing to remove.
  if (i >= 0) props.Delete(i);
}

void TQXTryAction::ResetBuildStatus() {
  TQXExceptionBlockAction::ResetBuildStatus();
  FException = false;
}

// Walks forward over the whole block. Accepted orders are Try Catch End, Try Finally End and Try
// Catch Finally End. The walk steps on only from an action whose type was just confirmed, so it
// never asks for the sibling of a null action.
void TQXTryAction::CheckProjectStructure() {
  TRef<IQXAction> self(static_cast<IQXAction*>(this));
  TRef<IQXAction> next = NextCountedSibling(self);
  if (IsType(next, TQXActionType::atCatchAction)) {
    next = NextCountedSibling(next);
    if (!IsType(next, TQXActionType::atFinallyAction) && !IsType(next, TQXActionType::atEndAction))
      throw EProjectStructure("No Matching End Action Found");
    // Try Catch End is complete here; otherwise the block goes on with a Finally.
    if (IsType(next, TQXActionType::atEndAction)) return;
  } else if (!IsType(next, TQXActionType::atFinallyAction)) {
    throw EProjectStructure("Next Sibling Action not Catch or Finally");
  }
  // `next` is the Finally.
  next = NextCountedSibling(next);
  if (IsType(next, TQXActionType::atEndAction)) return;
  // Try Finally Catch gets its own message, because the Catch is present but in the wrong place.
  if (IsType(next, TQXActionType::atCatchAction)) throw EProjectStructure("Catch Action must be before Finally Action");
  throw EProjectStructure("No Matching End Action Found");
}

bool TQXTryAction::Execute() {
  // The Try itself is executed again on a retry, so the flag of the failed attempt has to go
  // first.
  FException = false;
  if (!StructureOk()) return false;
  // The count holds retries, not attempts, hence the added ones: with a count of 1 and a limit of
  // 3 the message says "try 2 of 4".
  if (GetRetryCount() > 0)
    SendMessage("Retrying Try block (try " + std::to_string(GetRetryCount() + 1) + " of " +
                    std::to_string(GetMaxRetryAttempts() + 1) + ")...",
                TStatusTag::Information);
  return true;
}

// --- Catch ---------------------------------------------------------------------------

void TQXExceptAction::SetErrors(const std::string& errors, const std::string& errorAction) {
  // The frame hands over the error message and the failed action's
  // description.
  FErrorMessage = errors;
  FErrorActionDescription = errorAction;
}

void TQXExceptAction::ResetBuildStatus() {
  TQXExceptionBlockAction::ResetBuildStatus();
  FException = false;
}

void TQXExceptAction::CheckProjectStructure() {
  // Looks back only; what follows the Catch is checked by the Try.
  if (!IsType(PrevCountedSibling(TRef<IQXAction>(static_cast<IQXAction*>(this))), TQXActionType::atTryAction))
    throw EProjectStructure("Previous Sibling not Try Action");
}

bool TQXExceptAction::Execute() {
  if (!StructureOk()) return false;
  // The flag tells a Catch entered because of an error from one reached in a normal run. Only the
  // first kind writes to the variables, so they keep their values when nothing failed.
  if (FException) {
    if (!ErrorsVariableName.empty()) {
      std::string value = FErrorMessage;
      if (AppendErrors) {
        // Appending puts the new text on its own line: "A" followed by an error "B" becomes
        // "A\r\nB". An empty variable gets the message alone, without a leading line break.
        std::string old = GetVariableAsString(ErrorsVariableName);
        if (!old.empty()) value = old + "\r\n" + FErrorMessage;
      }
      // Error texts quote what failed (a value, output): from outside the
      // project, never command-line syntax where a program gets them.
      StoreVariable(ErrorsVariableName, Variant(value), true);
    }
    if (!ErrorActionVariableName.empty()) SetVariable(ErrorActionVariableName, Variant(FErrorActionDescription));
  } else {
    SetActionStatus(TQXActionStatus::bsCompletedSkipped);
  }
  // The text is used up by this execution, so a later one can't store it again.
  FErrorMessage.clear();
  return true;
}

void TQXExceptAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  // Execute has already read the flag when this step is reached. Clearing it earlier would make
  // the Catch skip its children after an error.
  if (state != TQXNextActionSourceState::nsBeforeChildren) return;
  // With no error to handle, control goes to the parent's choice of next action instead of into
  // the children.
  if (!FException) next = TQXNextAction::naDelegateToParent;
  // Consumed once the way is chosen, so the next pass through the Catch needs a new
  // SetException(true).
  FException = false;
}

// --- Finally -----------------------------------------------------------------------

void TQXFinallyAction::CheckProjectStructure() {
  // A Finally may follow the Try directly or come after its Catch.
  TRef<IQXAction> prev = PrevCountedSibling(TRef<IQXAction>(static_cast<IQXAction*>(this)));
  if (!IsType(prev, TQXActionType::atTryAction) && !IsType(prev, TQXActionType::atCatchAction))
    throw EProjectStructure("Previous Sibling not Try or Except Action");
}

// --- End ---------------------------------------------------------------------------

void TQXEndBlockAction::StoreErrors(const std::string& errors, const std::string& errorAction) {
  FErrorMessage = errors;
  FErrorDescription = errorAction;
}

std::string TQXEndBlockAction::GetErrorActionDescription() {
  // The stored description names the action that failed inside the block; without one, the base
  // class answers.
  return FErrorDescription.empty() ? TQXExceptionBlockAction::GetErrorActionDescription() : FErrorDescription;
}

void TQXEndBlockAction::ResetBuildStatus() {
  TQXExceptionBlockAction::ResetBuildStatus();
  // True is the neutral result: a block counts as successful until SetRunResult says otherwise.
  FRunResult = true;
  FStopBuild = false;
  FException = false;
  FErrorDescription.clear();
  FErrorMessage.clear();
}

void TQXEndBlockAction::CheckProjectStructure() {
  TRef<IQXAction> prev = PrevCountedSibling(TRef<IQXAction>(static_cast<IQXAction*>(this)));
  // Rejects an End placed directly after a Try, since a block needs at least a Catch or a Finally.
  if (!IsType(prev, TQXActionType::atCatchAction) && !IsType(prev, TQXActionType::atFinallyAction))
    throw EProjectStructure("Previous Sibling not Catch or Finally Action");
}

bool TQXEndBlockAction::Execute() {
  if (!StructureOk()) return false;
  // Passes the stored message on as this action's own error text. The return value stays true, so
  // the outcome of the block is carried by the run result and stop flags, not by this result.
  if (!FErrorMessage.empty()) TQXAction::SetErrors(FErrorMessage);
  return true;
}

// --- Raise Exception ---------------------------------------------------------------

std::string TQXRaiseExceptionAction::GetFormattedDescription() {
  return TQXFlowControlAction::GetFormattedDescription() + " [" + ExceptionMessage + "]";
}

bool TQXRaiseExceptionAction::Execute() {
  std::string text;
  // A message that can't be expanded or comes out empty is simply not sent; the action fails
  // either way.
  if (TryExpandExpression("ExceptionMessage", ExceptionMessage, text, false) && !text.empty())
    SendMessage(text, TStatusTag::Error);
  // The false result is what raises the error.
  return false;
}

namespace Actions::TryExceptFinally {
void RegisterActions() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Flow Control", &TQXTryAction::StaticClassInfo(), "TRYACTION");
  service->RegisterAction("Flow Control", &TQXExceptAction::StaticClassInfo(), "CATCHACTION");
  service->RegisterAction("Flow Control", &TQXFinallyAction::StaticClassInfo(), "FINALLYACTION");
  service->RegisterAction("Flow Control", &TQXEndBlockAction::StaticClassInfo(), "ENDACTION");
  service->RegisterAction("Flow Control", &TQXRaiseExceptionAction::StaticClassInfo(), "STOPBUILDACTION");
}
}  // namespace Actions::TryExceptFinally

}  // namespace Kestro::Core
