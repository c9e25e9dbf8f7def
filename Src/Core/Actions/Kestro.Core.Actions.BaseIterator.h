// TQXBaseIterator: the base of loop actions. It keeps the loop counters and
// the loop value variable, runs four script events around the loop
// ("OnFirstRun", "OnAfterInitialisation", "OnAfterEachIteration",
// "OnBeforeEachIteration"), and decides each time the run engine asks
// whether to enter the children again, run the loop action once more, or
// leave the loop. Each Execute either initialises the loop (first pass) or
// finishes one iteration (later passes). A descendant supplies the values
// (GetCurrentValue, NoMoreIterations and the three hooks).
//
// The free routines below are shared with loop actions that keep their own
// counters (package-defined and .NET-backed loops).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

// A loop failure the user sees without further decoration.
KS_DECLARE_EXCEPTION(EIteratorException, Exception);

// The copy of a loop made for a nested or asynchronous run mirrors the
// counters of the loop it was copied from through this interface.
class IQXInjectedIterator : public virtual IInterface {
 public:
  KS_INTERFACE(IQXInjectedIterator, "{2A3E834C-3A25-4E47-890A-F22A44EA0871}")
  virtual void SetIterationCount(int32_t value) = 0;
  virtual void SetCurrentIteration(int32_t value) = 0;
  virtual void SetInitialised(bool value) = 0;
  virtual void SetInternalRunCount(int32_t value) = 0;
  virtual void SetExitLoopCalled(bool value) = 0;
  virtual void Reset() = 0;
};

// Adds the four iterator script events with their parameters.
void AddIteratorScriptsInConstructor(TQXAction& action);
// Declares the parameters of an iterator script event (by exact name).
void InitialiseIteratorScriptParams(const TRef<IQXActionScript>& script);
// Run one iterator script event; a failing script sends its Error messages
// and raises "Script error : ".
void CallOnFirstRunScriptEvent(TQXAction& action);
void CallOnAfterInitialisationEvent(TQXAction& action, int32_t iterationCount);
void CallOnAfterEachIterationScript(TQXAction& action, int32_t iteration);
void CallOnBeforeEachIterationScript(TQXAction& action, int32_t iteration);
// The first half of a loop's Execute: finish the iteration just run when the
// loop is initialised, else initialise it (`initialise` returns whether it
// did). A failure fails the pass with Error messages: an EIteratorException
// shows its own text (none when empty), anything else is shown under a
// heading naming the step and the iteration it was on.
bool RunIteratorPass(TQXAction& action, bool initialised, const int32_t& currentIteration,
                     const std::function<void()>& finishIteration, const std::function<bool()>& initialise);
// The shared next-action decision of loops.
void GetNextActionSourceEx(TQXAction& action, TQXNextActionSourceState state, TQXNextAction& next, bool initialised,
                           bool noMoreIterations, int32_t iteration, bool& resetChildren, std::string& errorText);
// "Completed x N", "Iteration N of M", or "N/M" when that is longer than 17
// characters.
std::string GetIteratorStatusText(bool done, int32_t iteration, bool countKnown, int32_t count);

class TQXBaseIterator : public TQXAction,
                        public virtual IQXIteratorAction,
                        public virtual IQXActionNeedsRuntimeReset,
                        public virtual IQXInjectedIterator {
  KS_REFLECT(TQXBaseIterator)

 public:
  void AfterConstruction() override;

  TQXActionType GetActionType() override { return TQXActionType::atIteratorAction; }
  std::string GetStatusText() override;
  void GetHiddenProperties(TStringList& props) override;
  void ResetBuildStatus() override;
  TRef<IQXAction> GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) override;
  using TQXAction::GetNextAction;

  // --- loop state ---
  std::string GetQXVariable() const { return FQXVariable; }
  virtual void SetQXVariable(const std::string& value) { FQXVariable = value; }
  int32_t GetIterationCount() const { return FIterationCount; }
  void SetIterationCount(int32_t value) override;
  int32_t GetCurrentIteration() const { return FCurrentIteration; }
  void SetCurrentIteration(int32_t value) override;
  bool GetInitialised() const { return FInitialised; }
  void SetInitialised(bool value) override;
  int32_t GetInternalRunCount() const { return FInternalRunCount; }
  void SetInternalRunCount(int32_t value) override;
  bool GetExitLoopCalled() const { return FExitLoopCalled; }
  void SetExitLoopCalled(bool value) override;
  bool GetVariableNotCompulsory() const { return FVariableNotCompulsory; }
  void SetVariableNotCompulsory(bool value) { FVariableNotCompulsory = value; }
  bool GetFailIfNoIterations() const { return FFailIfNoIterations; }
  void SetFailIfNoIterations(bool value) { FFailIfNoIterations = value; }
  bool GetCountKnown() const { return FCountKnown; }

  // --- IQXIteratorAction, IQXActionNeedsRuntimeReset ---
  void ExitLoop() override { SetExitLoopCalled(true); }
  bool IsLoopAction() override { return true; }
  void Reset() override;

  // --- what a descendant supplies ---
  virtual Variant GetCurrentValue() = 0;
  // True when the loop values came from outside the project: a text among
  // them is stored as such a value (TQXAction::StoreVariable), never
  // command-line syntax where a program gets it. Every loop value is data
  // either way.
  virtual bool LoopValuesFromOutside() { return false; }
  // True when the loop is over (base: ExitLoop was called, or the known
  // count is passed).
  virtual bool NoMoreIterations();
  // False refuses to start the loop.
  virtual bool BeforeFirstIteration() { return true; }
  virtual void AfterLastIteration() {}
  virtual void AfterEachIteration() {}

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;
  void InitialiseScriptParams(const TRef<IQXActionScript>& script) override;

 private:
  void InitialiseIterator();
  void DoIteratorTail();
  // Sets the loop variable to the current value and says so.
  void AssignLoopValue();
  TRef<IQXInjectedIterator> Injected();

  std::string FQXVariable;
  int32_t FIterationCount = 0;
  int32_t FCurrentIteration = 0;
  bool FVariableNotCompulsory = false;
  bool FFailIfNoIterations = false;
  std::string FPendingError;
  bool FInitialised = false;
  int32_t FInternalRunCount = 0;
  bool FCountKnown = false;
  bool FExitLoopCalled = false;
  bool FResetChildren = false;
};

}  // namespace Kestro::Core
