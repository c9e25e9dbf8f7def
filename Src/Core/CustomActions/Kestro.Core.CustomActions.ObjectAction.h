// The runtime class of package-defined actions whose implementation is a
// native object named by the definition's ProgID. A plug-in package
// registers a factory under that name (TNativeObjectFactories); for every
// validation and every execution the action makes a new object and drives
// it, by the definition's base type, through `ICustomAction` (standard),
// `ICustomExecuteAction` (execute-program: the engine runs the program
// through its process runner, the object names it, builds its command
// line, reads its output and judges the exit code) or
// `ICustomIteratorAction` (the object supplies the items and each value,
// the engine runs the loop). Decision definitions are not supported by this
// class: they always answer false. A ProgID no plug-in registered fails the
// run with "Error executing action : Class not registered: <ProgID>".
//
// Threads: with live capture the output lines arrive on the process
// runner's reader threads; the action hands them to the object one at a
// time, never two at once. Termination comes from another thread and meets
// the held objects under a lock.
#pragma once

#include <mutex>
#include <string>

#include "Core/CustomActions/Kestro.Core.CustomActions.BaseUserAction.h"

namespace Kestro::Core {

class TQXComBasedAction : public TQXBaseUserAction,
                          public virtual IQXActionNeedsRuntimeReset,
                          public virtual IStdIOCallback {
  KS_REFLECT(TQXComBasedAction)

 public:
  static std::string GetActionName() { return "Native Package Action"; }

  TQXComBasedAction();
  ~TQXComBasedAction() override;

  void ReloadFromActionDef() override;
  void TerminateAction() override;
  void Reset() override;

  bool RequiresSync() override { return false; }
  void OnStdOutData(const TRef<IProcess>& process, const std::string& data) override;
  void OnStdErrData(const TRef<IProcess>& process, const std::string& data) override;

 protected:
  void ActionDefLoaded(const TRef<IQXUserActionDef>& definition) override;
  bool DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) override;
  bool DoCustomValidate(const TRef<ICustomActionValidateContext>& context) override;
  void DoCustomLoaded(const TRef<ICustomActionDesignTimeContext>&) override {}
  void DoCustomPropertiesChanged(const TRef<ICustomActionDesignTimeContext>&) override {}

  bool BeforeFirstIteration(const TRef<ICustomActionExecuteContext>& context) override;
  Variant GetCurrentValue(const TRef<ICustomActionExecuteContext>& context) override;
  bool IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) override;

 // The .NET action (a descendant) drives its managed object through the same
 // program run and loop.
 protected:
  bool ExecuteProgram(const TRef<IInterface>& instance, const TRef<ICustomActionExecuteContext>& context);
  void ReleaseObjects();
  // One delivery of output: to the object with live capture, else into
  // FOutPut.
  void HandleOutput(const std::string& data, bool errorStream);

  std::string FProgID;
  std::mutex FObjectLock;  // guards the three objects and FCustomActionContext
  TRef<ICustomExecuteAction> FExecAction;
  TRef<ICustomAction> FStdAction;
  TRef<ICustomIteratorAction> FIteratorAction;
  TRef<ICustomActionExecuteContext> FCustomActionContext;
  std::mutex FOutputLock;  // guards FOutPut; one live line at a time
  TStringList FOutPut;
  bool FLiveCapture = false;
};

}  // namespace Kestro::Core
