// A host of the installed library that checks what a host relies on beyond
// one run; scripts/check-install.sh builds it against the prefix alone:
//
//   check-install-host <project>
//
// - Reset for the run, it steps into the project's first action, an
//   Include Project, opening the included project itself and keeping it
//   afterwards, as a designer that shows included projects does. The
//   values the include handed to that project stand in for its defaults
//   during the include only: reset afterwards, the kept project's variable
//   `Made` reads its own default.
// - After ShutDownCore the engine does not start again: a second InitCore
//   raises, saying that it starts once per process.
//
// Prints what it found; ends 0 when both hold, 1 otherwise.
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "Kestro.Core.h"

using namespace Kestro::Core;

namespace {

// Counts the run's pauses: each step ends paused before an action.
class TPauses : public TMessageTarget {
 public:
  std::atomic<int> Count{0};
  void DefaultHandler(const TKSMessageHeader& message) override {
    if (message.MsgID == TCoreActionBreakPointMessage::ID) ++Count;
  }
};

// Opens the projects it is stepped into and keeps them: it never hands
// them back.
class TKeepingRunner : public TProjectRunner {
 public:
  TRef<IQXApplicationInstance> Kept;

 protected:
  TRef<IQXApplicationInstance> DebuggerOnOpenProject(const std::string& file,
                                                     const TRef<IQXApplicationInstance>& parent, bool,
                                                     bool hookNamespace) override {
    Kept = NewApplicationInstance(false);
    Kept->LoadProject(file, TProjectLogMode::DontLoad, parent, hookNamespace, nullptr);
    return Kept;
  }
  bool DebuggerOnReleaseProject(const std::string&, const std::string&) override { return false; }
};

// Pumps until `done` or for at most ten seconds; whether `done` came.
template <class TDone>
bool PumpUntil(TProjectRunner& runner, TDone done) {
  for (int i = 0; i < 1000 && !done(); ++i) runner.WaitAndPump(10);
  return done();
}

// The kept project's `Made` after a reset, once the run stepped into the
// include and ran to its end.
std::string MadeAfterTheInclude(const std::string& projectFile) {
  TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
  app->LoadProject(projectFile, TProjectLogMode::DontLoad, nullptr, false, nullptr);
  app->ResetVariables();
  TPauses pauses;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&pauses);
  dispatcher->SetChannel(app->GetActionMessageChannel());
  TKeepingRunner runner;
  bool completed = false;
  runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
  runner.SetProject(app, app->GetProject());
  runner.SetOnCompleted([&](TProjectRunner&) { completed = true; });
  // Reset for the run, as before every run, then a step to the project's
  // first action, a step into the included project, and on to the end.
  runner.ResetForRun();
  std::string made = "(the run did not step into the include)";
  if (PumpUntil(runner, [&] { return runner.State().CanStepInto(); })) {
    runner.StepInto();
    PumpUntil(runner, [&] { return pauses.Count >= 1 || completed; });
    runner.StepInto();
    PumpUntil(runner, [&] { return pauses.Count >= 2 || completed; });
  }
  runner.Run();
  if (!PumpUntil(runner, [&] { return completed; })) made = "(the run did not end)";
  if (runner.Kept) {
    runner.Kept->ResetNonProxyVariables();
    made = VarToStr(runner.Kept->GetVariableNameSpace()->GetVariableValue("Made"));
  }
  runner.Shutdown();
  dispatcher->SetChannel(nullptr);
  dispatcher->SetTarget(nullptr);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check-install-host <project>\n");
    return 2;
  }
  bool failed = false;
  try {
    InitCore();
    const std::string made = MadeAfterTheInclude(argv[1]);
    std::printf("the project kept after the include, reset: Made=%s\n", made.c_str());
    failed = made != "<own>";
  } catch (const std::exception& e) {
    std::printf("the run of %s failed: %s\n", argv[1], e.what());
    failed = true;
  }
  ShutDownCore();
  IocContainerCleanUp();
  try {
    InitCore();
    std::printf("a second start after ShutDownCore: answered as started\n");
    failed = true;
  } catch (const std::exception& e) {
    std::printf("a second start after ShutDownCore: %s\n", e.what());
    failed = failed || std::string(e.what()).find("starts once per process") == std::string::npos;
  }
  return failed ? 1 : 0;
}
