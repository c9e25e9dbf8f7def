// Declared below the layer that implements it. The action framework asks the
// service container for a process object (`TProcess::NewProcess`) and hands
// it the action's run event, so that terminating the action ends the wait
// for the program; the process runner registers its implementation of
// `IProcess` (a new object per resolution) at start-up.
//
// What is declared here is what the layers below the process runner use of
// it; the runner completes the interface with the rest of its operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/Utils/Kestro.Core.IoC.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

class IProcess : public virtual IInterface {
 public:
  KS_INTERFACE(IProcess, "{19A84B87-4AD2-4C76-9705-8B968530F1DD}")
  // How long the program may run, in milliseconds.
  virtual uint32_t GetTimeout() = 0;
  virtual void SetTimeout(uint32_t value) = 0;
  // Whether the program is ended when its time runs out.
  virtual bool GetTerminateOnTimeout() = 0;
  virtual void SetTerminateOnTimeout(bool value) = 0;
  // While the process object waits for the program it also waits on this
  // event; when the event is signalled it ends the program's process tree.
  virtual void SetTerminateEvent(const std::shared_ptr<TEvent>& value) = 0;
  virtual std::shared_ptr<TEvent> GetTerminateEvent() = 0;
};

// What an action that started a program hears of its output: each line of
// standard output and of standard error, as the program writes it.
class IStdIOCallback : public virtual IInterface {
 public:
  KS_INTERFACE(IStdIOCallback, "{E82680F3-24E1-4B6F-BF8C-8B9170F0A731}")
  // Whether the lines must be handed over on the action's own thread.
  virtual bool RequiresSync() = 0;
  virtual void OnStdOutData(const TRef<IProcess>& process, const std::string& line) = 0;
  virtual void OnStdErrData(const TRef<IProcess>& process, const std::string& line) = 0;
};

class TProcess {
 public:
  // A new process object from the service container. Without a registered
  // process runner this raises EIoCResolutionException with a text that says
  // so.
  static TRef<IProcess> NewProcess() {
    if (!TCoreIoC::IsRegistered<IProcess>())
      throw EIoCResolutionException("No process runner is registered: a process object (IProcess) cannot be made");
    return TCoreIoC::Resolve<IProcess>();
  }
};

}  // namespace Kestro::Core
