// What the end-to-end tests of the run engine share: test actions, an
// in-memory project in a stand-alone application instance, a recorder of the
// action channel, and a host that drives the real project runner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"

namespace KestroTest {

using namespace Kestro::Core;

// Sends "Echo <Text>" and succeeds; with Fail set, sends Text as an Error
// and fails; with Work set, runs it instead.
class TProbeAction : public TQXAction {
  KS_REFLECT(TProbeAction)

 public:
  static std::string GetActionName() { return "Probe"; }
  std::string Text;
  bool Fail = false;
  std::function<bool(TProbeAction&)> Work;
  // Runs when the engine ends the action (after its execution and its
  // terminate window, before its end message).
  std::function<void(TProbeAction&)> OnEnd;
  // The type the engine sees: a list call, say, is one a step goes into.
  TQXActionType Kind = TQXActionType::atStandardAction;
  TQXActionType GetActionType() override { return Kind; }
  void EndAction(bool actionResult) override;

 protected:
  bool Execute() override;
};

class TProbeComment : public TQXAction {
  KS_REFLECT(TProbeComment)

 public:
  static std::string GetActionName() { return "Comment"; }
  static bool IsComment() { return true; }
};

// Registers what a run needs (once per program).
void EnsureRunEnvironment();

// Records what the action channel delivers, as text lines, in order.
class TChannelRecorder : public TMessageTarget {
 public:
  explicit TChannelRecorder(const TRef<IMessageChannel>& channel);
  ~TChannelRecorder() override;
  void DefaultHandler(const TKSMessageHeader& message) override;
  // Waits until `count` lines starting with `prefix` arrived.
  void WaitFor(const std::string& prefix, size_t count = 1);
  std::vector<std::string> Lines();
  // The class names that the action-start records carried, in order.
  std::vector<std::string> StartClassNames();
  // Maps action object IDs to names in the lines (set before the run).
  std::vector<std::pair<std::string, std::string>> Names;

 private:
  std::string Name(const std::string& id);
  TRef<IMessageDispatcher> FDispatcher;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  std::vector<std::string> FStartClassNames;
};

// Bounds a wait that may hang the main thread for good (a host loop that
// nothing wakes): when the scope is not left within `bound`, the test
// program ends with code 1, saying what it waited for.
class TMainThreadDeadline {
 public:
  TMainThreadDeadline(std::string what, std::chrono::seconds bound = std::chrono::seconds(30));
  ~TMainThreadDeadline();
  TMainThreadDeadline(const TMainThreadDeadline&) = delete;
  TMainThreadDeadline& operator=(const TMainThreadDeadline&) = delete;

 private:
  std::mutex FLock;  // guards FLeft
  std::condition_variable FChanged;
  bool FLeft = false;
  std::thread FWatch;
};

// A stand-alone instance with a new project whose start list is "Default".
struct TTestProject {
  TRef<IQXApplicationInstance> App;
  TRef<IQXProject> Project;
  TRef<ITarget> Default;

  TTestProject();
  // Appends a probe action to `list` (the start list when null).
  TRef<TProbeAction> Add(const std::string& text, bool fail = false, const TRef<ITarget>& list = nullptr);
  TRef<TProbeComment> AddComment(const TRef<ITarget>& list = nullptr);
};

// Drives a TProjectRunner as a console host does: runs and pumps until
// notification 20.
struct TTestHost {
  TProjectRunner Runner;
  std::vector<TSummaryState> Summaries;
  int Completed = 0;

  explicit TTestHost(TTestProject& project);
  // Runs and pumps until the run completed.
  void RunToEnd();
  // Runs to the end of a run whose worker fails; returns the failure's
  // message (what pumping the host's notifications raised).
  std::string RunToEndReportingFailure();
  void PumpUntilCompleted();
};

}  // namespace KestroTest
