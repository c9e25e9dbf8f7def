// kestro-host: the smallest host of the Kestro Core library. It starts the
// library, loads a project, runs its "Default" action list, prints the
// run's messages as they come and ends with the run's result.
//
//   kestro-host <project-file>
//
// It exits with the run's return code: 0 OK, 1 the run failed, 9 the
// project cannot be loaded, 10 the library cannot start, 15 an unexpected
// error.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"

using namespace Kestro::Core;

namespace {

// Receives the run's messages on the dispatcher's delivery thread, in the
// order they were posted, and prints the ones a reader cares about. The
// run's last message is its end (BuildEnd): once that is printed, so is
// everything before it.
class TPrinter : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader& message) override {
    switch (message.MsgID) {
      case TCoreActionListStartMessage::ID:
        std::printf("list %s\n", static_cast<const TCoreActionListStartMessage&>(message).ActionListName.c_str());
        break;
      case TCoreActionStartMessage::ID: {
        auto& start = static_cast<const TCoreActionStartMessage&>(message);
        std::printf("action %s\n", (start.ActionLogTitle.empty() ? start.ActionName : start.ActionLogTitle).c_str());
        break;
      }
      case TCoreActionStatusMessage::ID:
        std::printf("  %s\n", static_cast<const TCoreActionStatusMessage&>(message).MessageText.c_str());
        break;
      case TCoreBuildEndMessage::ID: {
        std::lock_guard<std::mutex> lock(FLock);
        FEnded = true;
        FChanged.notify_all();
        break;
      }
      default: break;
    }
  }

  // Waits until the run's end has been delivered.
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return FEnded; });
  }

 private:
  std::mutex FLock;  // guards FEnded
  std::condition_variable FChanged;
  bool FEnded = false;
};

int Run(const std::string& projectFile) {
  TRef<IQXApplicationInstance> app = NewApplicationInstance(/*useLogFile=*/false);
  try {
    // No run history: the project's log file is neither opened nor written.
    app->LoadProject(projectFile, TProjectLogMode::DontLoad, /*parent=*/nullptr, /*hookNamespace=*/false,
                     /*dbProgressCallback=*/nullptr);
    // The variables start from their default values.
    app->ResetVariables();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-host: cannot load %s: %s\n", projectFile.c_str(), e.what());
    return RC_PROJECTLOADERROR;
  }

  // The action channel carries the run's messages; a threaded dispatcher
  // hands them to the printer.
  TPrinter printer;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&printer);
  dispatcher->SetChannel(app->GetActionMessageChannel());

  TProjectRunner runner;
  bool completed = false;
  runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
  runner.SetProject(app, app->GetProject());
  runner.SetOnCompleted([&](TProjectRunner&) { completed = true; });
  runner.ResetForRun();
  runner.Run();
  // The runner's notices (its completion among them) come on this thread,
  // while it pumps.
  while (!completed) runner.WaitAndPump(100);
  const bool succeeded = runner.RunResult();
  runner.Shutdown();

  if (!printer.WaitForEnd()) std::fprintf(stderr, "kestro-host: the run's last messages did not come\n");
  dispatcher->SetChannel(nullptr);
  dispatcher->SetTarget(nullptr);
  return succeeded ? RC_OK : RC_BUILDFAILED;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestro-host <project-file>\n");
    return RC_INVALIDARGS;
  }
  int code;
  try {
    InitCore();  // once, before anything else of the library
    try {
      code = Run(argv[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestro-host: the run failed: %s\n", e.what());
      code = RC_UNHANDLEDEXCEPTION;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-host: the library cannot start: %s\n", e.what());
    code = RC_INITERROR;
  }
  std::printf("result %d %s\n", code, HostReturnCodeToText(code).c_str());
  ShutDownCore();  // at the end, then the service container
  IocContainerCleanUp();
  return code;
}
