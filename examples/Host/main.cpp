// kestro-host: the smallest host of the Kestro Core library. It starts the
// library, loads a project, refuses what kestro-run refuses, runs its
// "Default" action list, prints the run's messages as they come, then how
// many changes of variables it was told of, and ends with the run's result.
//
//   kestro-host [--run-what-loaded] [--handler-delay-ms MS] [--main-thread] <project-file>
//
// --handler-delay-ms makes the host take MS milliseconds over each message
// it receives, as a host whose output is slow does: it still gets every
// one.
//
// --main-thread takes the messages on the main thread, as a host with a
// user interface does: UI dispatchers hand them over, a batch at a time,
// while the main thread pumps the runner, which it does without a time
// limit. The output is the same.
//
// It exits with the run's return code: 0 OK, 1 the run failed, 2 bad
// arguments, 6 the project cannot run (a start list that is missing or
// empty, a default that cannot be read, a dependency on no list or round a
// cycle), 9 the project or a project it includes cannot be loaded or was
// read only in part (what was left out is named; --run-what-loaded runs the
// rest), also when the run found such an include, 10 the library cannot
// start, 15 an unexpected error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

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

// How long each message takes to handle (--handler-delay-ms).
std::chrono::milliseconds gHandlerDelay{0};
// Messages are taken on the main thread (--main-thread).
bool gMainThread = false;

// A dispatcher that hands messages over on its own delivery thread, or on
// the main thread while it pumps (--main-thread).
TRef<IMessageDispatcher> NewDispatcher() {
  return gMainThread ? TMessageDispatcherFactory::CreateUIDispatcher() : TMessageDispatcherFactory::CreateDispatcher();
}

// Receives the run's messages in the order they were posted and prints the
// ones a reader cares about.
class TPrinter : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader& message) override {
    std::this_thread::sleep_for(gHandlerDelay);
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
      default: break;
    }
  }
};

// Counts the changes of variables.
class TChangeCounter : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader& message) override {
    std::this_thread::sleep_for(gHandlerDelay);
    if (message.MsgID == TCoreVariableChangeMessage::ID) ++Changes;
  }
  // Read once the run has completed: every change was delivered by then.
  int Changes = 0;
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

  // The action channel carries the run's messages, the variable channel
  // the changes of its variables; a dispatcher on each hands them to a
  // target of the host's.
  TPrinter printer;
  TRef<IMessageDispatcher> dispatcher = NewDispatcher();
  dispatcher->SetTarget(&printer);
  dispatcher->SetChannel(app->GetActionMessageChannel());
  TChangeCounter counter;
  TRef<IMessageDispatcher> changes = NewDispatcher();
  changes->SetTarget(&counter);
  changes->SetChannel(app->GetVariableMessageChannel());

  TProjectRunner runner;
  bool completed = false;
  runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
  runner.SetProject(app, app->GetProject());
  runner.SetOnCompleted([&](TProjectRunner&) { completed = true; });
  runner.ResetForRun();
  runner.Run();
  // The runner's notices (its completion among them) come on this thread,
  // while it pumps, and on the main thread so do the batches of UI
  // dispatchers: each wait ends as soon as something is delivered. The run
  // completes once both targets have been handed every message of the run:
  // the dispatchers may go then.
  while (!completed) runner.WaitAndPump(gMainThread ? INFINITE : 100);
  const bool succeeded = runner.RunResult();
  runner.Shutdown();

  for (const TRef<IMessageDispatcher>& d : {dispatcher, changes}) {
    d->SetChannel(nullptr);
    d->SetTarget(nullptr);
  }
  std::printf("variable changes %d\n", counter.Changes);
  // The code kestro-run ends with: 1 for a failed run, 9 where the run
  // failed at an included project it refused as read only in part (named).
  return Host::CodeOfEndedRun(app, succeeded, PrintError);
}

}  // namespace

int main(int argc, char** argv) {
  bool runWhatLoaded = false;
  int arg = 1;
  for (; arg < argc - 1; ++arg) {
    const std::string option = argv[arg];
    if (option == "--run-what-loaded") {
      runWhatLoaded = true;
    } else if (option == "--handler-delay-ms" && arg + 1 < argc - 1) {
      gHandlerDelay = std::chrono::milliseconds(std::atoi(argv[++arg]));
    } else if (option == "--main-thread") {
      gMainThread = true;
    } else {
      break;
    }
  }
  if (arg != argc - 1) {
    std::fprintf(stderr,
                 "usage: kestro-host [--run-what-loaded] [--handler-delay-ms MS] [--main-thread] <project-file>\n");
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
