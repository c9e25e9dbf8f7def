/*
 * Runs targets in parallel, one thread per branch, with an optional cap on how many run at once. A
 * branch thread begins as soon as it is added: it builds its runner, then waits for an event that
 * either starts or stops it. The branch set releases the first branches in Start, and each started
 * branch that ends releases the next one from its own thread. Each thread copies its runner's
 * outcome before letting the runner go, so results can be read afterwards. The set's counters,
 * stop flag and branch list are shared between the threads under its lock.
 */
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunnerThread.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

#include <algorithm>

namespace Kestro::Core {

// --- TTargetRunnerThread -----------------------------------------------------

TTargetRunnerThread::TTargetRunnerThread(std::string name, TBranchRunnerFactory makeRunner,
                                         const TRef<TCancellationToken>& token, TRunnerTerminateEvent onTerminate)
    : TThread(std::move(name)), FMakeRunner(std::move(makeRunner)), FOnTerminate(std::move(onTerminate)) {
  // The stepper must exist before the thread begins, because Execute hands it to the factory at
  // once. TThread::Start begins the thread, whereas this class's own Start only sets the event
  // Execute waits on.
  FDebugStepper = TRef<IStepper>(MakeObject<TStepper>(token));
  TThread::Start();
}

TTargetRunnerThread::~TTargetRunnerThread() {
  // A thread never released must not wait for ever.
  StopSignalled();
  TerminateAndWait();
}

TRef<IStepperTarget> TTargetRunnerThread::Runner() { return GuardedGet(FLock, FTargetRunner); }

void TTargetRunnerThread::Start() { FEvent.SetEvent(); }

void TTargetRunnerThread::StopSignalled() {
  // Set before the event, so a branch still waiting in Execute wakes, sees the flag and skips
  // ProcessCommands.
  FStopSignalled.store(true);
  if (!Finished()) FEvent.SetEvent();
  // The local reference keeps the runner alive even if Execute clears FTargetRunner meanwhile.
  TRef<IStepperTarget> runner = Runner();
  if (runner && runner->GetStepState()->GetIsRunning()) runner->InteruptWithStop();
}

void TTargetRunnerThread::TerminateAction() {
  if (FFinished.load()) return;
  TRef<IStepperTarget> runner = Runner();
  if (runner && runner->GetStepState()->CanTerminateAction()) runner->InteruptWithTerminateAction();
}

std::string TTargetRunnerThread::GetErrors() const { return GuardedGet(FLock, FErrors); }

std::string TTargetRunnerThread::GetErrorActionDescription() const {
  return GuardedGet(FLock, FErrorActionDescription);
}

// Saves what must outlive the runner, which Execute drops at its end. A null runner, left when the
// factory throws, changes nothing. It takes FLock itself, so a caller must not hold that lock.
void TTargetRunnerThread::CopyOutcome(const TRef<IStepperTarget>& runner) {
  if (!runner) return;
  TRef<ISteppingTargetState> state = runner->GetStepState();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FErrors = state->GetErrorMsgs();
    FErrorActionDescription = state->GetErrorActionDesc();
  }
  FBuildStopped.store(state->GetBuildStopped());
  FBuildStoppedResult.store(state->GetBuildStoppedResult());
  FRunResult.store(runner->GetRunResult());
}

void TTargetRunnerThread::Execute() {
  TRef<IStepperTarget> runner;
  try {
    runner = FMakeRunner(FDebugStepper);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FTargetRunner = runner;
    }
    // The runner is ready and published by now, so a start only has to wake the thread.
    FEvent.WaitFor(INFINITE);
    if (!FStopSignalled.load() && runner) FDebugStepper->ProcessCommands(runner, TSteppingMode::None, nullptr);
    CopyOutcome(runner);
  } catch (const std::exception& e) {
    // A failure of the branch fails the branch, never the process: the group
    // reads it as the branch's error.
    CopyOutcome(runner);
    std::lock_guard<std::mutex> lock(FLock);
    if (!FErrors.empty()) FErrors += "\r\n";
    // The exception text is added after the runner's own errors: "A" and then "B" give "A\r\nB",
    // while no earlier error gives just "B". The false result has to come after CopyOutcome, which
    // would overwrite it.
    FErrors += ExceptionMessage(e);
    FRunResult.store(false);
  }
  FFinished.store(true);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTargetRunner = nullptr;
  }
  runner = nullptr;
  FDebugStepper = nullptr;
  FMakeRunner = nullptr;
  // Called last, when FFinished is set and the outcome is in place, so the callback can read the
  // results.
  if (FOnTerminate) FOnTerminate(*this);
}

TBranchRunnerFactory BranchRunnerFactory(const TRef<IQXProject>& project, const TRef<ITarget>& target,
                                         const TRef<IQXApplicationInstance>& appInstance,
                                         const TRef<IVariableNameSpace>& variableNamespace,
                                         const TRef<ITargetDependencyChain>& dependencyChain) {
  // Captures by value, so the project, target and namespace stay referenced until Execute clears
  // the factory.
  return [=](const TRef<IStepper>& stepper) {
    // Without a given chain each call makes a new one, so the branch shares no record of lists run
    // with its siblings; a given chain is shared.
    TRef<ITargetDependencyChain> chain =
        dependencyChain ? dependencyChain : TRef<ITargetDependencyChain>(MakeObject<TTargetDependencyChain>());
    auto runner = MakeObject<TTargetRunner>(appInstance, variableNamespace, chain, nullptr, stepper);
    runner->SetProject(project);
    runner->SetIsAsync(true);
    runner->SetTarget(target);
    runner->SetEnableBreakPoints(false);
    runner->TrySetNextActionToFirstAction();
    return TRef<IStepperTarget>(runner.Get());
  };
}

// --- TAsyncBranchSet ---------------------------------------------------------

TAsyncBranchSet::TAsyncBranchSet(int32_t maxRunning, std::function<void()> onBranchEnded)
    : FMaxRunning(maxRunning < 0 ? 0 : maxRunning), FOnBranchEnded(std::move(onBranchEnded)) {}

// The branch threads call back into this object, so it must not go before they end. Stopping first
// lets WaitForAll finish without the branches that were never started.
TAsyncBranchSet::~TAsyncBranchSet() {
  Stop();
  WaitForAll();
}

TTargetRunnerThread& TAsyncBranchSet::Add(std::string name, TBranchRunnerFactory makeRunner,
                                          const TRef<TCancellationToken>& token) {
  auto branch = std::make_unique<TBranch>();
  branch->Thread = std::make_unique<TTargetRunnerThread>(std::move(name), std::move(makeRunner), token,
                                                         [this](TTargetRunnerThread& t) { OnBranchEnded(t); });
  TTargetRunnerThread& thread = *branch->Thread;
  std::lock_guard<std::mutex> lock(FLock);
  FBranches.push_back(std::move(branch));
  return thread;
}

// Called with FLock held. The branch is counted before it is woken, and waking only sets an event,
// so the lock is not held while the branch runs.
void TAsyncBranchSet::StartBranch(TBranch& branch) {
  branch.Started = true;
  ++FRunning;
  FPeakRunning = std::max(FPeakRunning, FRunning);
  branch.Thread->Start();
}

void TAsyncBranchSet::Start(uint32_t startDelayMs) {
  size_t startNow;
  {
    std::lock_guard<std::mutex> lock(FLock);
    startNow = FBranches.size();
    // A cap of 0 means no limit. With 5 branches and a cap of 2, this loop starts two and
    // OnBranchEnded starts the other three, one for each branch that ends.
    if (FMaxRunning > 0 && static_cast<size_t>(FMaxRunning) < startNow) startNow = static_cast<size_t>(FMaxRunning);
  }
  for (size_t i = 0; i < startNow; ++i) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FStopped) return;
      // During a pause an ended branch may already have started the next one, so the shared index,
      // not i, picks the branch and can run out early.
      if (FNextToStart >= FBranches.size()) return;
      StartBranch(*FBranches[FNextToStart++]);
    }
    if (startDelayMs > 0) {
      // The pause between starts ends early on a stop.
      auto deadline = GetTickCount64() + startDelayMs;
      while (!Stopped()) {
        uint64_t now = GetTickCount64();
        if (now >= deadline) break;
        // FChanged is also set when a branch ends, so the loop waits again for what is left: with
        // a delay of 100 ms and a wake after 30, another 70.
        FChanged.WaitFor(static_cast<uint32_t>(deadline - now));
      }
    }
  }
}

void TAsyncBranchSet::OnBranchEnded(TTargetRunnerThread& thread) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = std::find_if(FBranches.begin(), FBranches.end(),
                           [&](const std::unique_ptr<TBranch>& b) { return b->Thread.get() == &thread; });
    // A branch that never started (ended by a stop) was never counted.
    if (it != FBranches.end() && (*it)->Started) {
      --FRunning;
      // Done under the same lock as the decrement, so WaitForAll can't see a count of 0 between
      // one branch and its successor.
      if (!FStopped && FNextToStart < FBranches.size()) StartBranch(*FBranches[FNextToStart++]);
    }
  }
  FChanged.SetEvent();
  // Runs on the ending branch's thread and outside FLock, so the callback may call Stopped or
  // PeakRunning, which take that lock.
  if (FOnBranchEnded) FOnBranchEnded();
}

void TAsyncBranchSet::Stop() {
  std::vector<TTargetRunnerThread*> unfinished;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
    for (auto& b : FBranches)
      if (b->Thread && !b->Thread->GetFinished()) unfinished.push_back(b->Thread.get());
  }
  // Signalled outside the lock: a branch's stop may post messages, and a
  // branch that ends meanwhile needs the lock for its end callback.
  for (auto* t : unfinished) t->StopSignalled();
  FChanged.SetEvent();
}

void TAsyncBranchSet::TerminateActions() {
  std::vector<TTargetRunnerThread*> started;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& b : FBranches)
      if (b->Started && b->Thread && !b->Thread->GetFinished()) started.push_back(b->Thread.get());
  }
  for (auto* t : started) t->TerminateAction();
}

bool TAsyncBranchSet::Stopped() const { return GuardedGet(FLock, FStopped); }

int32_t TAsyncBranchSet::PeakRunning() const { return GuardedGet(FLock, FPeakRunning); }

void TAsyncBranchSet::WaitForAll() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      bool allStarted = FNextToStart >= FBranches.size();
      // After a stop nothing new is started, so a count of 0 is enough. Otherwise every branch
      // must have been started, which means Start has to be called before this wait can end; an
      // empty set passes at once.
      if (FRunning == 0 && (allStarted || FStopped)) break;
    }
    FChanged.WaitFor(INFINITE);
  }
  // Branches that never started are still waiting: release them so they end.
  bool stopped = Stopped();
  if (stopped) Stop();
  std::vector<TTargetRunnerThread*> all;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& b : FBranches)
      if (b->Thread) all.push_back(b->Thread.get());
  }
  // A count of 0 only shows that the branches have reported their end; their threads may still be
  // in the callback. The wait is outside the lock because OnBranchEnded needs it.
  for (auto* t : all) t->WaitForEnd();
}

}  // namespace Kestro::Core
