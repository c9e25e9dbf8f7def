// kestro-host: the smallest host of the Kestro Core library. It starts the
// library, loads a project, refuses what kestro-run refuses, runs its
// "Default" action list, prints the run's messages as they come and ends
// with the run's result.
//
//   kestro-host [--run-what-loaded] <project-file>
//
// It exits with the run's return code: 0 OK, 1 the run failed, 2 bad
// arguments, 6 the project cannot run (a start list that is missing or
// empty, a default that cannot be read, a dependency on no list or round a
// cycle), 9 the project cannot be loaded or was read only in part (what was
// left out is named; --run-what-loaded runs the rest), 10 the library
// cannot start, 15 an unexpected error.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "Core/Init/Kestro.Core.Init.Host.h"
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

void PrintError(const std::string& line) { std::fprintf(stderr, "kestro-host: %s\n", line.c_str()); }

int Run(const std::string& projectFile, bool runWhatLoaded) {
  TRef<IQXApplicationInstance> app = NewApplicationInstance(/*useLogFile=*/false);
  try {
    // No run history: the project's log file is neither opened nor written.
    app->LoadProject(projectFile, TProjectLogMode::DontLoad, /*parent=*/nullptr, /*hookNamespace=*/false,
                     /*dbProgressCallback=*/nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-host: cannot load %s: %s\n", projectFile.c_str(), e.what());
    return RC_PROJECTLOADERROR;
  }
  // A file read only in part loads without an error: the checks name what
  // was left out, and what else kestro-run refuses to run.
  if (const int refused = Host::CheckBeforeRun(app, /*lists=*/{}, PrintError, runWhatLoaded); refused != RC_OK)
    return refused;
  Host::WarnLeftOutParts(app, PrintError);
  try {
    // The variables start from their default values.
    app->ResetVariables();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-host: cannot reset the variables of %s: %s\n", projectFile.c_str(), e.what());
    return RC_INVALIDPROJECT;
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
  const bool runWhatLoaded = argc == 3 && std::string(argv[1]) == "--run-what-loaded";
  if (argc != 2 && !runWhatLoaded) {
    std::fprintf(stderr, "usage: kestro-host [--run-what-loaded] <project-file>\n");
    return RC_INVALIDARGS;
  }
  int code;
  try {
    InitCore();  // once per process, before anything else of the library
    // The programs a run starts end with this process, however it ends.
    Host::EndProgramsWithHost();
    // The plug-ins installed beside the library (Run Program, the PDF
    // actions), each loaded when a project first names one of its actions.
    Host::LoadShippedPackagesOnDemand(PrintError);
    try {
      code = Run(argv[argc - 1], runWhatLoaded);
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
