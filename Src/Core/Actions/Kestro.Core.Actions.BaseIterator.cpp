/*
 * Drives a loop as two alternating steps: Execute does the bookkeeping between iterations, and
 * GetNextActionSource then picks where control goes. The first Execute initialises the loop and
 * assigns the first value. While values remain, control enters the children and comes back to the
 * loop action, whose next Execute finishes that iteration and assigns the next value. FInitialised
 * tells the two kinds of pass apart, and NoMoreIterations is the shared test for the end. Counter
 * changes go through the setters so that the injected iterator follows. A script failure while
 * choosing the next action waits in FPendingError until the next Execute.
 */
#include "Core/Actions/Kestro.Core.Actions.BaseIterator.h"

#include <algorithm>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

const std::string cHyphens(54, '-');

// Runs one iterator script event; `paramName` (when not empty) gets
// `value`; `stoppedAfter` adds the "Iterator stopped after" line.
void CallIteratorScript(TQXAction& action, const std::string& eventName, const char* paramName, int32_t value,
                        bool stoppedAfter) {
  TRef<IQXActionScript> script = action.GetScriptByName(eventName);
  // An event without a script, or with an empty one, counts as success, so nothing is logged or
  // raised.
  if (!script || script->GetScript().empty()) return;
  TRef<IQXActionScriptParams> params = script->GetParams();
  if (auto p = params->GetParamByName("Action"))
    p->SetParamValue(
        CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(&action)), false));
  if (paramName)
    if (auto p = params->GetParamByName(paramName)) p->SetParamValue(Variant(value));
  Variant result;
  if (action.ExecuteScript(eventName, result)) return;
  action.SendMessage(cHyphens, TStatusTag::Error);
  action.SendMessage("Error in " + eventName + " : " + action.GetLastScriptError(), TStatusTag::Error);
  if (stoppedAfter)
    action.SendMessage("Iterator stopped after " + std::to_string(value) + " iterations", TStatusTag::Error);
  action.SendMessage(cHyphens, TStatusTag::Error);
  // A plain Exception rather than an EIteratorException, so RunIteratorPass adds its own heading;
  // the script's error text is already in the log by now.
  throw Exception("Script error : ");
}

}  // namespace

void AddIteratorScriptsInConstructor(TQXAction& action) {
  for (const char* name : {"OnFirstRun", "OnAfterInitialisation", "OnAfterEachIteration", "OnBeforeEachIteration"})
    InitialiseIteratorScriptParams(action.AddScript(name));
}

// Names outside the four events fall through untouched, which lets InitialiseScriptParams pass any
// script here. The parameter names must match those CallIteratorScript looks up, since it skips a
// parameter it cannot find.
void InitialiseIteratorScriptParams(const TRef<IQXActionScript>& script) {
  TRef<IQXActionScriptParams> params = script->GetParams();
  const std::string name = script->GetName();
  if (name == "OnFirstRun") {
    params->Clear();
    params->AddParam("Action", TScriptParamType::ptConst);
  } else if (name == "OnAfterInitialisation") {
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("IterationCount", TScriptParamType::ptConst);
  } else if (name == "OnAfterEachIteration" || name == "OnBeforeEachIteration") {
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("Iteration", TScriptParamType::ptConst);
  }
}

void CallOnFirstRunScriptEvent(TQXAction& action) { CallIteratorScript(action, "OnFirstRun", nullptr, 0, false); }

void CallOnAfterInitialisationEvent(TQXAction& action, int32_t iterationCount) {
  CallIteratorScript(action, "OnAfterInitialisation", "IterationCount", iterationCount, false);
}

void CallOnAfterEachIterationScript(TQXAction& action, int32_t iteration) {
  CallIteratorScript(action, "OnAfterEachIteration", "Iteration", iteration, true);
}

void CallOnBeforeEachIterationScript(TQXAction& action, int32_t iteration) {
  CallIteratorScript(action, "OnBeforeEachIteration", "Iteration", iteration, true);
}

// Before the children, remaining iterations lead to the first child; after them, to the loop
// action itself, whose Execute advances the counter. With a count of 3, the call after the third
// pass through the children still returns naSelf, because the counter moves to 4 only in that
// Execute; the next before-children call then delegates to the parent.
void GetNextActionSourceEx(TQXAction& action, TQXNextActionSourceState state, TQXNextAction& next, bool initialised,
                           bool noMoreIterations, int32_t iteration, bool& resetChildren, std::string& errorText) {
  if (!initialised) {
    next = TQXNextAction::naDelegateToParent;
    return;
  }
  try {
    if (state == TQXNextActionSourceState::nsBeforeChildren) {
      if (!noMoreIterations) {
        next = TQXNextAction::naFirstChild;
        // The script can throw after next was set to naFirstChild; the handler below then replaces
        // it with naSelf, so the children are not entered.
        CallOnBeforeEachIterationScript(action, iteration);
      } else {
        next = TQXNextAction::naDelegateToParent;
        resetChildren = true;
      }
    } else if (!noMoreIterations) {
      next = TQXNextAction::naSelf;
    } else {
      // With the base end test and an unchanged count, this is reached when ExitLoop was called
      // during the children: the counter has not advanced yet, so the count alone would not end
      // the loop here.
      action.SetActionStatus(TQXActionStatus::bsCompleted);
      next = TQXNextAction::naDelegateToParent;
      resetChildren = true;
    }
  } catch (const std::exception& e) {
    // The next Execute of the loop action reports it and fails.
    errorText = e.what();
    next = TQXNextAction::naSelf;
  }
}

std::string GetIteratorStatusText(bool done, int32_t iteration, bool countKnown, int32_t count) {
  // The counter stands one past the end once a loop has run out, so the smaller number is shown:
  // counter 4 with count 3 gives "Completed x 3".
  if (done) return "Completed x " + std::to_string(std::min(iteration, count));
  std::string text = "Iteration " + std::to_string(iteration);
  if (countKnown) text += " of " + std::to_string(count);
  // "Iteration 9 of 99" has exactly 17 characters and stays; "Iteration 10 of 99" has 18 and
  // becomes "10/99".
  if (Utf16Length(text) > 17) {
    text = std::to_string(iteration);
    if (countKnown) text += "/" + std::to_string(count);
  }
  return text;
}

// ---------------------------------------------------------------------------
// TQXBaseIterator
// ---------------------------------------------------------------------------

KS_BEGIN_CLASS(TQXBaseIterator, TQXAction)
  c.Interfaces<IQXIteratorAction, IQXActionNeedsRuntimeReset, IQXInjectedIterator>();
  using I = TQXBaseIterator;
  c.Property("QXVariable", TypeInfos::TVariableName(), &I::GetQXVariable, &I::SetQXVariable)
      .Attribute(TVariableToWriteAttribute());
  c.Property("IterationCount", &I::GetIterationCount, &I::SetIterationCount).Stored(false);
  c.Property("CurrentIteration", &I::GetCurrentIteration);
  c.Property("VariableNotCompulsory", &I::GetVariableNotCompulsory, &I::SetVariableNotCompulsory).Stored(false);
  c.Property("FailIfNoIterations", &I::GetFailIfNoIterations, &I::SetFailIfNoIterations);
  c.PropertyAliases({kActionNameCategory, "QXVariable=Loop Value Variable",
                     "FailIfNoIterations=Fail if no iterations"});
  c.PropertyHelp({"QXVariable=The name of the variable that is set to the loop value for each iteration",
                  "FailIfNoIterations=Fail the action if no iterations will be performed"});
KS_END_CLASS

void TQXBaseIterator::AfterConstruction() {
  TQXAction::AfterConstruction();
  AddIteratorScriptsInConstructor(*this);
  FInternalRunCount = 0;
}

TRef<IQXInjectedIterator> TQXBaseIterator::Injected() { return GetInjected().As<IQXInjectedIterator>(); }

// Setting the count, even to 0, also marks it as known, which the base NoMoreIterations requires
// before it lets an iteration run.
void TQXBaseIterator::SetIterationCount(int32_t value) {
  FIterationCount = value;
  FCountKnown = true;
  if (auto i = Injected()) i->SetIterationCount(value);
}

// Updates this object first and then the injected iterator, if there is one; assigning
// FCurrentIteration directly would leave the two out of step.
void TQXBaseIterator::SetCurrentIteration(int32_t value) {
  FCurrentIteration = value;
  if (auto i = Injected()) i->SetCurrentIteration(value);
}

void TQXBaseIterator::SetInitialised(bool value) {
  FInitialised = value;
  if (auto i = Injected()) i->SetInitialised(value);
}

void TQXBaseIterator::SetInternalRunCount(int32_t value) {
  FInternalRunCount = value;
  if (auto i = Injected()) i->SetInternalRunCount(value);
}

void TQXBaseIterator::SetExitLoopCalled(bool value) {
  FExitLoopCalled = value;
  if (auto i = Injected()) i->SetExitLoopCalled(value);
}

// Does nothing on a loop that is not initialised, so the injected one is not reset either. The
// counters keep their values; clearing FInitialised is what makes the next Execute start over.
void TQXBaseIterator::Reset() {
  if (!FInitialised) return;
  FExitLoopCalled = false;
  FCountKnown = false;
  FInitialised = false;
  FResetChildren = false;
  if (auto i = Injected()) i->Reset();
}

void TQXBaseIterator::ResetBuildStatus() {
  TQXAction::ResetBuildStatus();
  if (FInitialised) Reset();
}

// Before initialisation the answer is false unless ExitLoop was called, so an empty loop can be
// detected only once FInitialised is set. After that, a count of 3 allows counters 1 to 3 and ends
// at 4, a count of 0 ends at counter 1, and an unknown count ends the loop at once.
bool TQXBaseIterator::NoMoreIterations() {
  if (FExitLoopCalled) return true;
  if (!FInitialised) return false;
  if (FCountKnown && FIterationCount >= FCurrentIteration) return false;
  return true;
}

void TQXBaseIterator::AssignLoopValue() {
  // Fetched before the variable check, so a descendant's GetCurrentValue runs, and can fail, even
  // when no variable is set.
  Variant value = GetCurrentValue();
  if (FQXVariable.empty()) return;
  StoreVariable(FQXVariable, value, LoopValuesFromOutside());
  // A password loop value never reaches the log in clear.
  std::string shown = GetVariableType(FQXVariable) == TVariableType::btPassword ? "*****" : value.ToString();
  SendMessage("Variable " + FQXVariable + " set to " + shown, TStatusTag::Information);
}

void TQXBaseIterator::InitialiseIterator() {
  // DoIteratorTail leaves this flag set at the end of a run; still set here, it would make
  // NoMoreIterations report the end immediately.
  SetExitLoopCalled(false);
  CallOnFirstRunScriptEvent(*this);
  // The empty text makes RunIteratorPass print just its heading; a hook that wants to give a
  // reason has to throw it.
  if (!BeforeFirstIteration()) throw Exception(std::string());
  // Counter and flag must be set before the NoMoreIterations calls below, which test both.
  SetCurrentIteration(1);
  SetInitialised(true);
  if (FFailIfNoIterations && NoMoreIterations())
    throw EIteratorException("Failing because there are no iterations to perform.");
  if (FQXVariable.empty() && !FVariableNotCompulsory)
    throw EIteratorException("No variable has been set for the iterator.");
  if (!FQXVariable.empty() && !IsVariableDefined(FQXVariable))
    throw EIteratorException("Iterator variable " + FQXVariable + " has not been defined.");
  // An empty loop has no current value to assign, yet the OnAfterInitialisation script still runs
  // and receives the count.
  if (!NoMoreIterations()) AssignLoopValue();
  CallOnAfterInitialisationEvent(*this, FIterationCount);
}

void TQXBaseIterator::DoIteratorTail() {
  // The script and the hook belong to the iteration just finished, so both must come before the
  // increment.
  CallOnAfterEachIterationScript(*this, FCurrentIteration);
  AfterEachIteration();
  SetCurrentIteration(FCurrentIteration + 1);
  if (NoMoreIterations()) {
    SendMessage("No more items found - iteration ended", TStatusTag::Success);
    // Keeps the base NoMoreIterations true for the rest of Execute and for the before-children
    // decision that follows.
    SetExitLoopCalled(true);
    return;
  }
  try {
    AssignLoopValue();
  } catch (const EIteratorException& e) {
    // Stays an EIteratorException so that RunIteratorPass shows the text without a prefix or
    // heading.
    throw EIteratorException(e.Message());
  } catch (const std::exception& e) {
    throw Exception(std::string("Error Setting Variable: ") + e.what());
  }
}

// The iteration is taken by reference because finishIteration changes it: a failing script after
// iteration 3 is reported as #3, but a failure to assign the following value as #4.
bool RunIteratorPass(TQXAction& action, bool initialised, const int32_t& currentIteration,
                     const std::function<void()>& finishIteration, const std::function<bool()>& initialise) {
  if (initialised) {
    try {
      finishIteration();
    } catch (const EIteratorException& e) {
      if (!e.Message().empty()) action.SendMessage(e.Message(), TStatusTag::Error);
      return false;
    } catch (const std::exception& e) {
      action.SendMessage("Error updating iterator status after iteration #" + std::to_string(currentIteration) + " : ",
                         TStatusTag::Error);
      action.SendMessage(e.what(), TStatusTag::Error);
      return false;
    }
    return true;
  }
  try {
    if (!initialise()) throw Exception("An unknown error prevented initialisation.");
  } catch (const EIteratorException& e) {
    if (!e.Message().empty()) action.SendMessage(e.Message(), TStatusTag::Error);
    return false;
  } catch (const std::exception& e) {
    action.SendMessage("The iterator could not be initialised.", TStatusTag::Error);
    if (*e.what()) action.SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  return true;
}

bool TQXBaseIterator::Execute() {
  if (!FPendingError.empty()) {
    std::string error;
    // Swapping empties FPendingError, so the error is reported once and fails this pass only; the
    // loop is neither advanced nor initialised by it.
    error.swap(FPendingError);
    SendMessage(error, TStatusTag::Error);
    return false;
  }
  // The smaller number wins before adding one: a stored 5 with a GetRunCount of 0 gives 1.
  SetInternalRunCount(std::min(GetRunCount(), FInternalRunCount) + 1);
  if (FResetChildren) ResetChildrenAtRuntime(true);
  if (!RunIteratorPass(*this, FInitialised, FCurrentIteration, [this] { DoIteratorTail(); },
                       [this] {
                         InitialiseIterator();
                         return FInitialised;
                       }))
    return false;
  bool result = true;
  // True when the tail ran past the last value and also when initialisation found no iterations,
  // so AfterLastIteration runs for an empty loop too. This pass starts no iteration, so its run is
  // taken off again: a loop of 3 makes four passes, the last uncounted.
  if (NoMoreIterations()) {
    SetInternalRunCount(FInternalRunCount - 1);
    try {
      AfterLastIteration();
    } catch (const EIteratorException& e) {
      if (!e.Message().empty()) SendMessage(e.Message(), TStatusTag::Error);
      result = false;
    } catch (const std::exception& e) {
      SendMessage(std::string("Error cleaning up after iterator : ") + e.what(), TStatusTag::Error);
      result = false;
    }
  }
  return result;
}

void TQXBaseIterator::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  GetNextActionSourceEx(*this, state, next, FInitialised, NoMoreIterations(), FCurrentIteration, FResetChildren,
                        FPendingError);
  // NoMoreIterations was evaluated for the call above, so an ExitLoop request has already taken
  // effect; clearing the flag any earlier would lose it.
  if (state == TQXNextActionSourceState::nsAfterChildren) SetExitLoopCalled(false);
}

TRef<IQXAction> TQXBaseIterator::GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) {
  TRef<IQXAction> result = TQXAction::GetNextAction(context, action);
  // Asked what follows itself, a running loop without an executable child answers with itself, so
  // Execute still steps through the remaining values.
  if (FInitialised && action && action->GetObjectID() == GetObjectID() && !NoMoreIterations() &&
      !GetFirstExcutableChildAction())
    return TRef<IQXAction>(static_cast<IQXAction*>(this));
  return result;
}

std::string TQXBaseIterator::GetStatusText() {
  std::string text = TQXAction::GetStatusText();
  // Only a base text beginning with "Completed" is replaced, since a single finished pass does not
  // mean the loop is over; other texts are kept.
  if (text.compare(0, 9, "Completed") == 0 && text.size() >= 9)
    return GetIteratorStatusText(NoMoreIterations() || !FInitialised, FCurrentIteration, FCountKnown,
                                 FIterationCount);
  return text;
}

void TQXBaseIterator::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("IterationCount");
  props.Add("CurrentIteration");
  props.Add("VariableNotCompulsory");
}

void TQXBaseIterator::InitialiseScriptParams(const TRef<IQXActionScript>& script) {
  TQXAction::InitialiseScriptParams(script);
  InitialiseIteratorScriptParams(script);
}

}  // namespace Kestro::Core
