// Dependencies of action lists at run time: the tree of an action list's
// dependencies and its resolver (missing lists, cycles), the chain of lists
// that have run in the current call chain, and the dependency runner: the
// stepper target that runs one action list in full (its enabled
// dependencies first, each once per call chain, deepest first, then the list
// itself, with passed values filled in before and output variables copied
// back after). Every list runs synchronously through the same stepper, so a
// nested list is stepped, paused and stopped like the outer one.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.StepperTarget.Nested.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EDependencyNotFound, Exception);
KS_DECLARE_EXCEPTION(EDependencyCircularReference, Exception);
KS_DECLARE_EXCEPTION(ETreeNodeAlreadyExists, Exception);

// One node of a dependency tree; the root holds the list itself.
class TDependencyNode {
 public:
  explicit TDependencyNode(TRef<ITargetDependency> data, TDependencyNode* parent = nullptr)
      : FData(std::move(data)), FParent(parent) {}
  const TRef<ITargetDependency>& Data() const { return FData; }
  TDependencyNode* Parent() const { return FParent; }
  const std::vector<std::unique_ptr<TDependencyNode>>& Children() const { return FChildren; }
  TDependencyNode& AddChild(TRef<ITargetDependency> data);
  // Raises ETreeNodeAlreadyExists "Item [%s] and [%s] reference each other."
  // when `data`'s TargetID (letter case ignored) is already on the path from
  // this node up to the root.
  void CheckForDuplicates(const TRef<ITargetDependency>& data) const;
  // The dependencies in run order: every node after its children. Unique
  // skips an entry already collected (the same object); ExcludeRoot skips
  // the root.
  std::vector<TRef<ITargetDependency>> Flattern(bool unique, bool excludeRoot) const;

 private:
  TRef<ITargetDependency> FData;
  TDependencyNode* FParent;
  std::vector<std::unique_ptr<TDependencyNode>> FChildren;
};

class TTargetDependencyResolver {
 public:
  // The tree of `target`'s dependencies (disabled ones included). Raises
  // EDependencyNotFound "Action List [%s] not found in Action List
  // Collection provided" and EDependencyCircularReference.
  static std::unique_ptr<TDependencyNode> ResolveDependenciesFor(const TRef<ITarget>& target,
                                                                 const TRef<ITargetCollection>& targetList);
  static bool TargetHasCircularDependencies(const TRef<ITarget>& target, const TRef<ITargetCollection>& targetList);
  // Whether `target` is `dependentOf` or one of its dependencies.
  static bool TargetIsDependentOf(const TRef<ITarget>& target, const TRef<ITarget>& dependentOf,
                                  const TRef<ITargetCollection>& targetList);
};

// The lists that have run in the current call chain (TargetIDs compared as
// the lists are looked up by them, letter case A-Z ignored). Shared by
// runners of several threads: every operation holds the chain's lock.
class ITargetDependencyChain : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetDependencyChain, "{3E21D870-F861-40F0-B49F-59E2FB5A4458}")
  virtual bool HasRun(const std::string& targetID) = 0;
  virtual void MarkAsRun(const std::string& targetID) = 0;
  // Saves the current chain and starts an empty one.
  virtual void Reset() = 0;
  // Puts the last saved chain back (nothing when none is saved).
  virtual void Restore() = 0;
};

class TTargetDependencyChain : public TInterfacedObject, public ITargetDependencyChain {
 public:
  bool HasRun(const std::string& targetID) override;
  void MarkAsRun(const std::string& targetID) override;
  void Reset() override;
  void Restore() override;
  // Forgets every list, saved chains too: a new run starts with none run.
  void Clear();

 private:
  std::mutex FLock;  // guards both members
  std::vector<std::string> FDependencyChain;  // sorted, in lower case
  std::vector<std::vector<std::string>> FResetStack;
};

class ITargetDependencyRunner : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetDependencyRunner, "{E9558BE6-A83A-4608-AFEC-505A30EA7281}")
  virtual TRef<ITargetParamValueList> GetParamValues() = 0;
  virtual void SetParamValues(const TRef<ITargetParamValueList>& values) = 0;
  virtual bool CheckBreakCondition(const TRef<IQXAction>& action) = 0;
  virtual TRef<IStepperTarget> GetDebugTarget() = 0;
  virtual std::string GetErrorActionID() = 0;
  virtual std::string GetErrors() = 0;
  virtual std::string GetErrorActionDescription() = 0;
  virtual int32_t GetErrorActionInstance() = 0;
  virtual TRef<ITarget> GetTarget() = 0;
  virtual void SetTarget(const TRef<ITarget>& target) = 0;
  virtual bool GetEnableBreakPoints() = 0;
  virtual void SetEnableBreakPoints(bool value) = 0;
  virtual bool GetIsAsync() = 0;
  virtual void SetIsAsync(bool value) = 0;
  virtual int32_t GetCallDepth() = 0;
  virtual void SetCallDepth(int32_t value) = 0;
  virtual TSyncMethod GetSyncMethod() = 0;
  virtual void SetSyncMethod(TSyncMethod method) = 0;
  virtual bool GetScriptDebuggerEnable() = 0;
  virtual void SetScriptDebuggerEnable(bool value) = 0;
  virtual TRef<IQXAction> GetNextAction() = 0;
  virtual void SetNextAction(const TRef<IQXAction>& action) = 0;
  virtual void SetProject(const TRef<IQXProject>& project) = 0;
  virtual void SetDebugger(const TRef<IStepper>& stepper) = 0;
  virtual void SetApplication(const TRef<IQXApplicationInstance>& appInstance) = 0;
  virtual void SendSetLogTitleMessage(const std::string& text) = 0;
  virtual void Reset() = 0;
  virtual bool TrySetNextActionToFirstAction() = 0;
};

class TTargetDependencyRunner : public TDebugTargetNested, public ITargetDependencyRunner {
 public:
  TTargetDependencyRunner(const TRef<IQXApplicationInstance>& appInstance, const TRef<IStepper>& stepper,
                          const TRef<ITargetsRunning>& runningList, const TRef<IVariableNameSpace>& variableNamespace,
                          const TRef<ITargetDependencyChain>& dependencyChain, const TRef<IQXAction>& parentAction);

  // --- IStepperTarget / ITargetDependencyRunner
  TRef<ITargetParamValueList> GetParamValues() override { return TDebugTargetNested::GetParamValues(); }
  void SetParamValues(const TRef<ITargetParamValueList>& values) override { TDebugTargetNested::SetParamValues(values); }
  TRef<ITarget> GetTarget() override { return FTarget; }
  void SetTarget(const TRef<ITarget>& target) override;
  void HandleInteruptWithStop(IStepper& stepper) override;
  bool TrySetNextActionToFirstAction() override { return FTargetRunner->TrySetNextActionToFirstAction(); }
  bool CheckBreakCondition(const TRef<IQXAction>& action) override { return FTargetRunner->CheckBreakCondition(action); }
  TRef<IStepperTarget> GetDebugTarget() override { return TRef<IStepperTarget>(this); }
  std::string GetErrorActionID() override { return FTargetRunner->GetErrorActionID(); }
  // Also false when the list could not be run at all, or its output values
  // could not be copied back, though every action of it succeeded.
  bool GetRunResult() override { return !FOwnFailure && TDebugTargetNested::GetRunResult(); }
  std::string GetErrors() override { return FOwnFailure ? FOwnErrors : FTargetRunner->GetErrors(); }
  // The error that kept the list from starting (its dependencies could not
  // be resolved), for the calling action to raise once the nested run has
  // wound down; nil when the list started.
  std::exception_ptr GetStartFailure() const { return FStartFailure; }
  std::string GetErrorActionDescription() override { return FTargetRunner->GetErrorActionDescription(); }
  int32_t GetErrorActionInstance() override { return FTargetRunner->GetErrorActionInstance(); }
  bool GetEnableBreakPoints() override { return FTargetRunner->GetEnableBreakPoints(); }
  void SetEnableBreakPoints(bool value) override { FTargetRunner->SetEnableBreakPoints(value); }
  bool GetIsAsync() override { return FTargetRunner->GetIsAsync(); }
  void SetIsAsync(bool value) override { FTargetRunner->SetIsAsync(value); }
  int32_t GetCallDepth() override { return FTargetRunner->GetCallDepth(); }
  void SetCallDepth(int32_t value) override { FTargetRunner->SetCallDepth(value); }
  TSyncMethod GetSyncMethod() override { return FTargetRunner->GetSyncMethod(); }
  void SetSyncMethod(TSyncMethod method) override { FTargetRunner->SetSyncMethod(std::move(method)); }
  bool GetScriptDebuggerEnable() override { return FTargetRunner->GetScriptDebuggerEnable(); }
  void SetScriptDebuggerEnable(bool value) override { FTargetRunner->SetScriptDebuggerEnable(value); }
  TRef<IQXAction> GetNextAction() override { return FTargetRunner->GetNextAction(); }
  void SetNextAction(const TRef<IQXAction>& action) override { FTargetRunner->SetNextAction(action); }
  void SetProject(const TRef<IQXProject>& project) override { FTargetRunner->SetProject(project); }
  void SetDebugger(const TRef<IStepper>& stepper) override;
  void SetApplication(const TRef<IQXApplicationInstance>& appInstance) override;
  void SendSetLogTitleMessage(const std::string& text) override { FTargetRunner->SendSetLogTitleMessage(text); }
  void Reset() override { FTargetRunner->Reset(); }

  TRef<ITargetRunner> TargetRunner() const { return FTargetRunner; }

 protected:
  TRef<IStepperTarget> NestedDebugTarget() override;
  void HandleCommandRunFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandRun(IStepper& stepper) override;
  void HandleCommandStepOverFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandStepIntoFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandStepOver(IStepper& stepper) override;
  void HandleCommandStepInto(IStepper& stepper) override;
  TRef<IQXAction> GetFirstExecutableAction(bool& rootHasChildren) override;
  bool RunsWithoutStartAction() override;

 private:
  enum class TStepMode { Run, RunFrom, StepIntoFrom, StepOverFrom, StepOver, StepInto };

  void Handle(IStepper& stepper, TStepMode mode, const TRef<IQXAction>& action, const char* wrongStateText);
  // False when the run cannot start (a called list's dependency is missing).
  bool InitFromStopped();
  void DoTargetRun(IStepper& stepper, TStepMode mode, const TRef<IQXAction>& action);
  bool StepTargetDependency(IStepper& stepper, TStepMode mode, const TRef<ITargetDependency>& dependency);
  bool StepTarget(IStepper& stepper, TStepMode mode, const std::string& targetID,
                  const TRef<ITargetParamValueList>& values, const TRef<IQXAction>& action);
  void AdvanceDependency();
  void SendMessage(const std::string& text, TStatusTag tag);
  // As SendMessage; without a parent action to speak for, a list status line.
  void SendListMessage(const std::string& text, TStatusTag tag);
  // The run fails with `errors` though no action of it failed.
  void Fail(const std::string& errors);
  TRef<ITargetCollection> ActionLists();
  std::string ListName(const std::string& targetID);

  TRef<IQXApplicationInstance> FApplicationInstance;
  TRef<IWeakReference<IQXAction>> FParentAction;
  TRef<IWeakReference<IVariableNameSpace>> FParentActionNs;
  std::string FParentActionID;
  std::string FParentInstanceID;
  std::vector<TRef<ITargetDependency>> FDependenciesToRun;
  size_t FDependencyIndex = 0;
  TRef<ITargetDependency> FNextDependency;
  TRef<ITargetDependencyChain> FDependencyCallChain;
  TRef<ITarget> FTarget;
  TRef<ITargetRunner> FTargetRunner;
  TRef<IMessageChannel> FMessageChannel;
  bool FOwnFailure = false;  // see GetRunResult
  std::string FOwnErrors;
  std::exception_ptr FStartFailure;  // see GetStartFailure
  std::string FLastError;  // the last Error line sent while a list's values were passed
};

}  // namespace Kestro::Core
