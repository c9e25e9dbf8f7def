// A host's own loop around the project runner: a host that takes its
// records on the main thread, and the run a stop applies to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Stepping/RunSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// A host's target on a UI dispatcher: keeps the IDs of the records it is
// handed, which must come on the main thread.
class TMainThreadRecords : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader& message) override {
    if (!IsMainThread()) ++OffMainThread;
    Ids.push_back(message.MsgID);
    if (OnRecord) OnRecord(message);
  }
  size_t Count(uint32_t id) const { return static_cast<size_t>(std::count(Ids.begin(), Ids.end(), id)); }

  std::vector<uint32_t> Ids;  // written and read on the main thread only
  std::atomic<int> OffMainThread{0};
  std::function<void(const TKSMessageHeader&)> OnRecord;
};

// A UI dispatcher of the host's on `channel`, handing records to `target`.
class TUIDispatch {
 public:
  TUIDispatch(const TRef<IMessageChannel>& channel, TMessageTarget& target)
      : FDispatcher(TMessageDispatcherFactory::CreateUIDispatcher()) {
    FDispatcher->SetTarget(&target);
    FDispatcher->SetChannel(channel);
  }
  ~TUIDispatch() {
    FDispatcher->SetChannel(nullptr);
    FDispatcher->SetTarget(nullptr);
  }

 private:
  TRef<IMessageDispatcher> FDispatcher;
};

}  // namespace

// A host that takes the records of a run and the changes of its variables
// on its main thread (UI dispatchers) pumps the runner there, with no
// limit or with one far longer than the test may take: each wait returns
// as soon as something is delivered (a batch of records, work an action
// queued for the main thread), every record has reached the host's targets
// when OnCompleted comes, and OnCompleted comes, for a run to its end and
// for one stopped on the way (the stop asked for on the main thread).
TEST(HostLoop, AHostPumpingOnTheMainThreadGetsEveryRecordAndTheCompletion) {
  constexpr int actions = 45;  // records enough for several batches
  constexpr int stopAt = 10;
  for (const uint32_t timeout : {INFINITE, 600000u}) {
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(timeout == INFINITE ? "INFINITE" : "600000 ms") + (stop ? ", stopped" : ", whole"));
      TTestProject p;
      p.Project->GetVariables()->AddVariable("Counter", "", TVariableType::btString, "", "", false, false, false,
                                             "", "");
      TRef<IVariableNameSpace> ns = p.App->GetVariableNameSpace();
      TTestHost host(p);
      std::atomic<int> ran{0};
      for (int i = 1; i <= actions; ++i)
        p.Add("step")->Work = [&, ns, i](TProbeAction&) {
          ++ran;
          ns->SetVariableValue("Counter", i);
          // While this action executes, the host's main thread stops the run.
          if (stop && i == stopAt) Synchronize([&] { host.Runner.Stop(); });
          return true;
        };
      TMainThreadRecords records, changes;
      size_t counterChanges = 0;
      changes.OnRecord = [&](const TKSMessageHeader& message) {
        if (message.MsgID == TCoreVariableChangeMessage::ID &&
            static_cast<const TCoreVariableChangeMessage&>(message).Name == "Counter")
          ++counterChanges;
      };
      TUIDispatch recordDispatch(p.App->GetActionMessageChannel(), records);
      TUIDispatch changeDispatch(p.App->GetVariableMessageChannel(), changes);
      size_t startsAtCompletion = 0, changesAtCompletion = 0;
      bool endAtCompletion = false;
      host.Runner.SetOnCompleted([&](TProjectRunner&) {
        ++host.Completed;
        startsAtCompletion = records.Count(TCoreActionStartMessage::ID);
        changesAtCompletion = counterChanges;
        endAtCompletion = !records.Ids.empty() && records.Ids.back() == TCoreBuildEndMessage::ID;
      });
      {
        TMainThreadDeadline deadline("a run of a host that pumps on the main thread");
        host.Runner.ResetForRun();
        host.Runner.Run();
        while (host.Completed == 0)
          ASSERT_GT(host.Runner.WaitAndPump(timeout), 0u) << "a wait returned with nothing delivered";
      }
      const int expected = stop ? stopAt : actions;
      EXPECT_EQ(ran.load(), expected);
      EXPECT_EQ(host.Runner.RunStopped(), stop);
      EXPECT_EQ(host.Runner.RunResult(), !stop);
      EXPECT_TRUE(endAtCompletion) << "the run's end record had not arrived at its completion";
      EXPECT_EQ(startsAtCompletion, static_cast<size_t>(expected));
      EXPECT_EQ(changesAtCompletion, static_cast<size_t>(expected));
      EXPECT_EQ(records.OffMainThread.load() + changes.OffMainThread.load(), 0);
    }
  }
}

// A stop ends the run it was asked during and no other: one asked while no
// run is under way (before the first run, at or after a run's completion,
// after ResetForRun or SetProject, from the host's thread or another) does
// nothing, and the next run runs whole; one asked during a run stops that
// run only.
TEST(HostLoop, AStopEndsTheRunItWasAskedDuringAndNoOther) {
  enum class TMoment {
    BeforeTheFirstRun,
    DuringTheRun,
    InOnCompleted,
    AfterTheCompletion,
    AfterTheCompletionOnAnotherThread,
    AfterResetForRun,
    AfterSetProject,
  };
  struct TCase {
    const char* Name;
    TMoment Moment;
  };
  constexpr int actions = 3;
  for (const TCase& c : {TCase{"before the first run", TMoment::BeforeTheFirstRun},
                         TCase{"during the run", TMoment::DuringTheRun},
                         TCase{"in OnCompleted", TMoment::InOnCompleted},
                         TCase{"after the completion", TMoment::AfterTheCompletion},
                         TCase{"after the completion, on another thread", TMoment::AfterTheCompletionOnAnotherThread},
                         TCase{"after ResetForRun", TMoment::AfterResetForRun},
                         TCase{"after SetProject", TMoment::AfterSetProject}}) {
    SCOPED_TRACE(c.Name);
    TTestProject p;
    std::atomic<int> ran{0};
    std::atomic<bool> stopInWork{false};
    TTestHost host(p);
    for (int i = 0; i < actions; ++i)
      p.Add("step")->Work = [&](TProbeAction&) {
        ++ran;
        // From the run's own thread, as any thread may.
        if (stopInWork.exchange(false)) host.Runner.Stop();
        return true;
      };
    TMainThreadDeadline deadline(std::string("the runs of the case ") + c.Name);
    auto runToEnd = [&] {
      host.Runner.ResetForRun();
      host.Runner.Run();
      const int target = host.Completed + 1;
      while (host.Completed < target) host.Runner.WaitAndPump(INFINITE);
    };
    switch (c.Moment) {
      case TMoment::BeforeTheFirstRun: host.Runner.Stop(); break;
      case TMoment::DuringTheRun:
        stopInWork = true;
        runToEnd();
        EXPECT_EQ(ran.load(), 1);
        EXPECT_TRUE(host.Runner.RunStopped());
        break;
      case TMoment::InOnCompleted:
        host.Runner.SetOnCompleted([&](TProjectRunner& runner) {
          ++host.Completed;
          runner.Stop();
        });
        runToEnd();
        break;
      case TMoment::AfterTheCompletion:
        runToEnd();
        host.Runner.Stop();
        break;
      case TMoment::AfterTheCompletionOnAnotherThread: {
        runToEnd();
        std::thread watchdog([&] { host.Runner.Stop(); });
        watchdog.join();
        break;
      }
      case TMoment::AfterResetForRun:
        runToEnd();
        host.Runner.ResetForRun();
        host.Runner.Stop();
        break;
      case TMoment::AfterSetProject:
        runToEnd();
        host.Runner.SetProject(p.App, p.Project);
        host.Runner.Stop();
        break;
    }
    const int before = ran.load();
    runToEnd();
    EXPECT_EQ(ran.load() - before, actions) << "the next run did not run whole";
    EXPECT_FALSE(host.Runner.RunStopped());
    EXPECT_TRUE(host.Runner.RunResult());
  }
}
