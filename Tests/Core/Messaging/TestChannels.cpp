// Channels, proxies, threaded and UI dispatchers, and the back-pressure gate.
// Threads are ordered with events, never with sleeps; every wait that a
// fault could make endless is bounded so that the test fails instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Messaging/Kestro.Core.Messaging.Channel.h"
#include "Core/Messaging/Kestro.Core.Messaging.ChannelProxy.h"
#include "Core/Messaging/Kestro.Core.Messaging.Dispatchers.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "RTL/Kestro.RTL.Sync.h"

using namespace Kestro::Core;

namespace {

constexpr uint32_t Bound = 30000;  // ms; only reached when something is broken

// Records the progress numbers it receives; a test may hook each delivery.
class TRecorder : public TMessageTarget {
  KS_MESSAGE_TARGET(TRecorder, TMessageTarget)
 public:
  static void BindMessageHandlers(TMessageHandlerTable& table) { table.Bind<&TRecorder::OnProgress>(); }

  // Runs before a message is recorded; may block or raise. Set it before
  // the target is attached to a dispatcher.
  std::function<void(const TCoreActionProgressMessage&)> BeforeDeliver;

  void OnProgress(const TCoreActionProgressMessage& msg) {
    if (BeforeDeliver) BeforeDeliver(msg);
    // Notify under the lock: a waiting test may destroy the recorder as soon
    // as it can take the lock.
    std::lock_guard<std::mutex> guard(FLock);
    FReceived.push_back(msg.Progress);
    FTexts.push_back(msg.MessageText);
    FRecords.push_back(&msg);
    FOnMainThread.push_back(IsMainThread());
    FChanged.notify_all();
  }

  // Waits (on a worker's behalf) until `count` messages arrived.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(Bound), [&] { return FReceived.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(FLock);
    return FReceived.size();
  }
  std::vector<int> Received() {
    std::lock_guard<std::mutex> guard(FLock);
    return FReceived;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(FLock);
    return FTexts;
  }
  std::vector<const TCoreActionProgressMessage*> Records() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRecords;
  }
  std::vector<bool> OnMainThread() {
    std::lock_guard<std::mutex> guard(FLock);
    return FOnMainThread;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<int> FReceived;
  std::vector<std::string> FTexts;
  std::vector<const TCoreActionProgressMessage*> FRecords;
  std::vector<bool> FOnMainThread;
};

void Post(const TRef<IMessageChannel>& channel, int progress, const std::string& text = "m") {
  channel->GetQueue().PostMessage(TCoreActionProgressMessage("A", "O", "T", text, progress, TStatusTag::Information));
}

std::vector<int> Range(int from, int to) {
  std::vector<int> result;
  for (int i = from; i <= to; ++i) result.push_back(i);
  return result;
}

// Runs the main-thread queue until `done` holds.
template <class Pred>
bool PumpUntil(Pred done) {
  const uint64_t limit = GetTickCount64() + Bound;
  while (!done()) {
    if (GetTickCount64() > limit) return false;
    CheckSynchronize(5);
  }
  return true;
}

// A delivery that blocks on the first message until released, so that
// messages pile up behind it.
struct TBlocker {
  TEvent Entered{true, false};
  TEvent Release{true, false};
  void Attach(TRecorder& target, int blockOn = 0) {
    target.BeforeDeliver = [this, blockOn](const TCoreActionProgressMessage& msg) {
      if (msg.Progress == blockOn) {
        Entered.SetEvent();
        Release.WaitFor(Bound);
      }
    };
  }
};

TRef<IMessageDispatcher> Subscribed(const TRef<IMessageChannel>& channel, TRecorder& target, bool ui = false) {
  TRef<IMessageDispatcher> dispatcher =
      ui ? TMessageDispatcherFactory::CreateUIDispatcher() : TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(channel);
  return dispatcher;
}

// A threaded dispatcher whose delivery holds message 0 until released, so
// that the messages posted after it stay queued and counted.
struct TJammed {
  TRef<IMessageChannel> Channel = TMessageChannelFactory::CreateChannel();
  TRecorder Target;
  TBlocker Blocker;
  TRef<IMessageDispatcher> Dispatcher;

  TJammed() {
    Blocker.Attach(Target);
    Dispatcher = Subscribed(Channel, Target);
  }
  ~TJammed() {
    Blocker.Release.SetEvent();
    Dispatcher->SetChannel(nullptr);
  }
  // Posts message 0, waits until its delivery holds, then posts 1..count.
  bool Jam(int count) {
    Post(Channel, 0);
    if (Blocker.Entered.WaitFor(Bound) != TWaitResult::wrSignaled) return false;
    for (int i = 1; i <= count; ++i) Post(Channel, i);
    return true;
  }
};

// A record that owns a counted payload: shows when its posted copy goes.
struct TPayloadRecord : TKSMessageHeader {
  static constexpr uint32_t ID = 0x7001;
  explicit TPayloadRecord(std::shared_ptr<int> payload) : TKSMessageHeader(ID), Payload(std::move(payload)) {}
  std::shared_ptr<int> Payload;
};

// Counts whatever it receives.
class TSink : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader&) override {
    std::lock_guard<std::mutex> guard(FLock);
    ++FCount;
    FChanged.notify_all();
  }
  bool WaitForCount(int count) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(Bound), [&] { return FCount >= count; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FCount = 0;
};

class Messaging : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = TMessagingControl::GetGateSettings();
    ASSERT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
  }
  void TearDown() override {
    // Every dispatcher of the test is gone: nothing may still be counted,
    // or the gate would stay shut for everybody after us.
    EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
    EXPECT_TRUE(TMessagingControl::IsGateOpen());
    TMessagingControl::SetGateSettings(FSaved);
  }
  void SetMaxWait(uint32_t ms) {
    TMessagingControl::TGateSettings settings = FSaved;
    settings.MaxWaitMs = ms;
    TMessagingControl::SetGateSettings(settings);
  }

 private:
  TMessagingControl::TGateSettings FSaved;
};

}  // namespace

TEST_F(Messaging, GateDefaultsAreTheEngines) {
  TMessagingControl::TGateSettings settings;
  EXPECT_EQ(settings.CloseAt, 100);
  EXPECT_EQ(settings.OpenAt, 50);
  EXPECT_EQ(settings.MaxWaitMs, 600000u);
  EXPECT_EQ(TMessagingControl::GetGateSettings().MaxWaitMs, 600000u);
}

TEST_F(Messaging, OnePostReachesEverySubscriberAsOneSharedCopy) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder first, second;
  TRef<IMessageDispatcher> d1 = Subscribed(channel, first);
  TRef<IMessageDispatcher> d2 = Subscribed(channel, second);

  Post(channel, 7, "é😀");
  ASSERT_TRUE(first.WaitForCount(1));
  ASSERT_TRUE(second.WaitForCount(1));
  EXPECT_EQ(first.Texts(), (std::vector<std::string>{"é😀"}));
  EXPECT_EQ(second.Texts(), first.Texts());
  EXPECT_EQ(first.Records()[0], second.Records()[0]);  // the same wrapper
  EXPECT_EQ(first.OnMainThread()[0], false);

  d1->SetChannel(nullptr);
  d2->SetChannel(nullptr);
}

TEST_F(Messaging, ThreadedDeliveryKeepsPostingOrderAcrossBatches) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target);
  std::thread worker([&] {
    for (int i = 0; i < 250; ++i) Post(channel, i);
  });
  worker.join();
  ASSERT_TRUE(target.WaitForCount(250));
  EXPECT_EQ(target.Received(), Range(0, 249));
  dispatcher->SetChannel(nullptr);
}

// A target told when delivery pauses, with the count delivered by then.
class TIdleRecorder : public TRecorder {
 public:
  void DeliveryIdle() override {
    std::lock_guard<std::mutex> guard(FIdleLock);
    FIdleCounts.push_back(Count());
    FIdleChanged.notify_all();
  }
  // Waits until delivery went idle with `count` messages delivered.
  bool WaitForIdleAt(size_t count) {
    std::unique_lock<std::mutex> lock(FIdleLock);
    return FIdleChanged.wait_for(lock, std::chrono::milliseconds(Bound), [&] {
      return !FIdleCounts.empty() && FIdleCounts.back() == count;
    });
  }
  std::vector<size_t> IdleCounts() {
    std::lock_guard<std::mutex> guard(FIdleLock);
    return FIdleCounts;
  }

 private:
  std::mutex FIdleLock;
  std::condition_variable FIdleChanged;
  std::vector<size_t> FIdleCounts;
};

TEST_F(Messaging, ThreadedDeliveryTellsItsTargetWhenItGoesIdle) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TIdleRecorder target;
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target);
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) Post(channel, i);
  });
  worker.join();
  // Every message posted is delivered before the pause that follows it.
  ASSERT_TRUE(target.WaitForIdleAt(100));
  std::thread again([&] { Post(channel, 100); });
  again.join();
  ASSERT_TRUE(target.WaitForIdleAt(101));
  dispatcher->SetChannel(nullptr);
  dispatcher->SetTarget(nullptr);
  const std::vector<size_t> idle = target.IdleCounts();
  EXPECT_TRUE(std::is_sorted(idle.begin(), idle.end()));
}

TEST_F(Messaging, SubscriptionIsIdempotentAndSetChannelMovesIt) {
  TRef<IMessageChannel> first = TMessageChannelFactory::CreateChannel();
  TRef<IMessageChannel> second = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  EXPECT_FALSE(dispatcher->GetChannel());
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(first);
  dispatcher->SetChannel(first);  // changes nothing
  first->Subscribe(dispatcher);   // already there
  EXPECT_TRUE(SameObject(dispatcher->GetChannel(), first));

  Post(first, 1);
  dispatcher->SetChannel(second);
  Post(first, 2);  // no longer subscribed there
  Post(second, 3);
  dispatcher->SetChannel(nullptr);
  Post(second, 4);  // unsubscribed everywhere
  EXPECT_FALSE(dispatcher->GetChannel());

  // Delivery is in order, so a message queued by mistake would arrive
  // before this one.
  dispatcher->SetChannel(second);
  Post(second, 5);
  ASSERT_TRUE(target.WaitForCount(3));
  EXPECT_EQ(target.Received(), (std::vector<int>{1, 3, 5}));
  dispatcher->SetChannel(nullptr);
}

TEST_F(Messaging, DispatcherHoldsItsChannelOnlyWeakly) {
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  {
    TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
    dispatcher->SetChannel(channel);
    EXPECT_TRUE(dispatcher->GetChannel());
  }
  // The channel died although the dispatcher still names it.
  EXPECT_FALSE(dispatcher->GetChannel());
  dispatcher->SetChannel(nullptr);
}

TEST_F(Messaging, DisabledChannelDropsPosts) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target);
  EXPECT_TRUE(channel->GetEnabled());
  channel->SetEnabled(false);
  Post(channel, 1);
  channel->SetEnabled(true);
  Post(channel, 2);
  ASSERT_TRUE(target.WaitForCount(1));
  EXPECT_EQ(target.Received(), (std::vector<int>{2}));
  dispatcher->SetChannel(nullptr);
}

TEST_F(Messaging, DisabledThreadedDispatcherDeliversWhatIsQueuedButTakesNothingNew) {
  TJammed jammed;
  ASSERT_TRUE(jammed.Jam(5));
  jammed.Dispatcher->SetEnabled(false);
  for (int i = 6; i <= 8; ++i) Post(jammed.Channel, i);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 5);
  jammed.Blocker.Release.SetEvent();
  ASSERT_TRUE(jammed.Target.WaitForCount(6));
  jammed.Dispatcher->SetEnabled(true);
  Post(jammed.Channel, 9);
  ASSERT_TRUE(jammed.Target.WaitForCount(7));
  EXPECT_EQ(jammed.Target.Received(), (std::vector<int>{0, 1, 2, 3, 4, 5, 9}));
}

TEST_F(Messaging, HandlerFailureGoesToTheChannelsErrorHandlerAndDeliveryGoesOn) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  std::mutex lock;
  std::vector<std::string> errors;
  channel->SetOnError([&](const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    errors.push_back(text);
  });
  TRecorder target;
  target.BeforeDeliver = [](const TCoreActionProgressMessage& msg) {
    if (msg.Progress == 1) throw Exception("boom");
    if (msg.Progress == 3) throw std::runtime_error("library failure");
  };
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target);
  for (int i = 1; i <= 4; ++i) Post(channel, i);
  ASSERT_TRUE(target.WaitForCount(2));
  EXPECT_EQ(target.Received(), (std::vector<int>{2, 4}));
  {
    // Errors are reported on the delivery thread before the next message.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(errors, (std::vector<std::string>{"boom", "library failure"}));
  }
  dispatcher->SetChannel(nullptr);
}

TEST_F(Messaging, AFailureThatIsNoExceptionEndsDeliveryAndReleasesTheQueue) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TBlocker blocker;
  target.BeforeDeliver = [&](const TCoreActionProgressMessage& msg) {
    if (msg.Progress == 0) {
      blocker.Entered.SetEvent();
      blocker.Release.WaitFor(Bound);
      throw 42;
    }
  };
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target);
  Post(channel, 0);
  ASSERT_EQ(blocker.Entered.WaitFor(Bound), TWaitResult::wrSignaled);
  for (int i = 1; i <= 10; ++i) Post(channel, i);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 10);
  blocker.Release.SetEvent();
  // Nobody will deliver these any more: they must not stay counted.
  const uint64_t limit = GetTickCount64() + Bound;
  while (TMessagingControl::GetGlobalQueueDepth() != 0 && GetTickCount64() < limit) std::this_thread::yield();
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
  Post(channel, 11);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
  EXPECT_EQ(target.Count(), 0u);
  dispatcher->SetChannel(nullptr);
}

TEST_F(Messaging, DispatcherDestroyedByItsOwnHandlerDropsItsQueue) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TBlocker blocker;
  TEvent destroyed(true, false);
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  target.BeforeDeliver = [&](const TCoreActionProgressMessage& msg) {
    if (msg.Progress != 0) return;
    blocker.Entered.SetEvent();
    blocker.Release.WaitFor(Bound);
    dispatcher = nullptr;  // the last reference: destroyed on its own thread
    destroyed.SetEvent();
  };
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(channel);
  Post(channel, 0);
  ASSERT_EQ(blocker.Entered.WaitFor(Bound), TWaitResult::wrSignaled);
  for (int i = 1; i <= 30; ++i) Post(channel, i);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 30);
  dispatcher->SetChannel(nullptr);  // the channel lets go of it
  blocker.Release.SetEvent();
  ASSERT_EQ(destroyed.WaitFor(Bound), TWaitResult::wrSignaled);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
  ASSERT_TRUE(target.WaitForCount(1));
  EXPECT_EQ(target.Received(), (std::vector<int>{0}));
}

TEST_F(Messaging, ChannelRejectsADispatcherThatCannotBePostedTo) {
  class TMuteDispatcher : public TInterfacedObject, public IMessageDispatcher {
   public:
    void SetChannel(const TRef<IMessageChannel>&) override {}
    TRef<IMessageChannel> GetChannel() override { return nullptr; }
    void SetTarget(TMessageTarget*) override {}
    TMessageTarget* GetTarget() override { return nullptr; }
    bool GetEnabled() override { return true; }
    void SetEnabled(bool) override {}
  };
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  channel->Subscribe(MakeInterface<IMessageDispatcher, TMuteDispatcher>());
  EXPECT_THROW(Post(channel, 1), EIntfCastError);
}

TEST_F(Messaging, ChannelHelperNeedsAProcedure) {
  try {
    TChannelHelper helper{TPostMessageProc()};
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "proc cannot be nil!");
  }
}

TEST_F(Messaging, ProxyForwardsToItsChannelAndJoinsOwnerIDs) {
  TRef<IMessageChannel> parent = TMessageChannelFactory::CreateChannel();
  parent->SetOwnerID("P");
  TRef<TKestroMessageChannelProxy> proxyObject = MakeObject<TKestroMessageChannelProxy>(parent);
  TRef<IMessageChannel> proxy(proxyObject.Get());
  proxy->SetOwnerID("C");
  EXPECT_EQ(proxy->GetOwnerID(), "C");
  proxy->SetIncludeParentID(true);
  EXPECT_EQ(proxy->GetOwnerID(), "P,C");
  EXPECT_EQ(parent->GetOwnerID(), "P");
  EXPECT_FALSE(parent->GetIncludeParentID());

  std::vector<std::string> errors;
  proxy->SetOnError([&](const std::string& text) { errors.push_back(text); });
  parent->HandleError("from parent");
  proxy->HandleError("from proxy");
  EXPECT_EQ(errors, (std::vector<std::string>{"from parent", "from proxy"}));

  proxy->SetEnabled(false);
  EXPECT_FALSE(parent->GetEnabled());
  proxy->SetEnabled(true);

  // A dispatcher subscribed through the proxy sits on the parent channel.
  TRecorder target;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&target);
  proxy->Subscribe(dispatcher);
  Post(parent, 1);
  Post(proxy, 2);
  proxyObject->PostMessage(
      MakeInterface<IMessage, TKSMessageWrapper<TCoreActionProgressMessage>>(
          TCoreActionProgressMessage("A", "O", "T", "m", 3, TStatusTag::Information)));
  ASSERT_TRUE(target.WaitForCount(3));
  EXPECT_EQ(target.Received(), (std::vector<int>{1, 2, 3}));
  proxy->UnSubscribe(dispatcher);
  dispatcher = nullptr;
}

TEST_F(Messaging, PostedCopiesAreReleasedAtTheLatestWithTheirDispatcher) {
  constexpr int Posts = 300;
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TSink sink;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&sink);
  dispatcher->SetChannel(channel);
  // Posted on this thread, which outlives the dispatcher.
  std::vector<std::weak_ptr<int>> payloads;
  TChannelHelper queue = channel->GetQueue();
  for (int i = 0; i < Posts; ++i) {
    auto payload = std::make_shared<int>(i);
    payloads.push_back(payload);
    if (i % 2) {
      queue.PostMessage(TPayloadRecord(payload));  // a temporary is moved in
    } else {
      TPayloadRecord record(payload);
      queue.PostMessage(record);  // a named record is copied and stays whole
      ASSERT_EQ(record.Payload, payload);
    }
  }
  ASSERT_TRUE(sink.WaitForCount(Posts));
  dispatcher->SetChannel(nullptr);
  dispatcher = nullptr;  // joins the delivery thread
  for (const std::weak_ptr<int>& payload : payloads) EXPECT_TRUE(payload.expired());
}

// --- Back-pressure ---------------------------------------------------------

TEST_F(Messaging, WorkerWaitsAtTheClosedGateUntilTheCountFallsToFifty) {
  SetMaxWait(Bound);  // a time-out would open the gate and show in depthAfter
  TJammed jammed;
  TEvent aboutToBlock(true, false);
  std::atomic<bool> returned{false};
  int depthBefore = -1, depthAfter = -1;
  bool closedBefore = false;
  std::thread worker([&] {
    if (!jammed.Jam(100)) return;
    depthBefore = TMessagingControl::GetGlobalQueueDepth();
    closedBefore = !TMessagingControl::IsGateOpen();
    aboutToBlock.SetEvent();
    Post(jammed.Channel, 101);
    depthAfter = TMessagingControl::GetGlobalQueueDepth();
    returned = true;
  });
  EXPECT_EQ(aboutToBlock.WaitFor(Bound), TWaitResult::wrSignaled);
  // Release the queue only once the worker waits at the gate: released
  // earlier, the count could be below the mark before the worker posts.
  for (int i = 0; i < 1000000 && TMessagingControl::GetWaitingPosterCount() == 0; ++i) std::this_thread::yield();
  EXPECT_EQ(TMessagingControl::GetWaitingPosterCount(), 1);
  EXPECT_FALSE(returned.load());
  jammed.Blocker.Release.SetEvent();
  worker.join();
  EXPECT_EQ(depthBefore, 100);
  EXPECT_TRUE(closedBefore);
  EXPECT_LE(depthAfter, 51);  // it went on only once the count was down to 50
  ASSERT_TRUE(jammed.Target.WaitForCount(102));
  EXPECT_EQ(jammed.Target.Received(), Range(0, 101));
}

// A worker waiting at the closed gate with a gate release (the thread of a
// terminated action's program) goes on once the release is signalled, the
// gate still closed, and leaves the release's signal to its owner; without
// the release signalled it waits as any worker does.
TEST_F(Messaging, WorkerWithASignalledGateReleasePostsPastTheClosedGate) {
  SetMaxWait(Bound);  // a time-out would open the gate
  TJammed jammed;
  TEvent release(false, false), returned(true, false);
  std::thread worker([&] {
    if (!jammed.Jam(100)) return;
    TMessagingControl::SetGateRelease(&release);
    Post(jammed.Channel, 101);
    TMessagingControl::SetGateRelease(nullptr);
    returned.SetEvent();
  });
  for (int i = 0; i < 1000000 && TMessagingControl::GetWaitingPosterCount() == 0; ++i) std::this_thread::yield();
  EXPECT_EQ(TMessagingControl::GetWaitingPosterCount(), 1);
  EXPECT_FALSE(returned.IsSignaled());
  release.SetEvent();
  EXPECT_EQ(returned.WaitFor(Bound), TWaitResult::wrSignaled);
  EXPECT_FALSE(TMessagingControl::IsGateOpen());
  EXPECT_EQ(release.WaitFor(0), TWaitResult::wrSignaled);
  jammed.Blocker.Release.SetEvent();
  worker.join();
  ASSERT_TRUE(jammed.Target.WaitForCount(102));
}

TEST_F(Messaging, MainThreadPostsPastTheClosedGate) {
  SetMaxWait(2000);  // had it waited, it would have opened the gate itself
  TJammed jammed;
  ASSERT_TRUE(jammed.Jam(150));
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 150);
  EXPECT_FALSE(TMessagingControl::IsGateOpen());
  jammed.Blocker.Release.SetEvent();
  ASSERT_TRUE(jammed.Target.WaitForCount(151));
}

TEST_F(Messaging, DeliveryThreadPostsPastTheClosedGate) {
  SetMaxWait(2000);  // had it waited, it would have opened the gate itself
  TJammed jammed;
  ASSERT_TRUE(jammed.Jam(100));
  ASSERT_FALSE(TMessagingControl::IsGateOpen());

  // A handler that posts on: it runs on another dispatcher's thread.
  TRef<IMessageChannel> relay = TMessageChannelFactory::CreateChannel();
  TRecorder relayTarget;
  TEvent relayed(true, false);
  std::atomic<bool> gateClosedAfterRelay{false};
  relayTarget.BeforeDeliver = [&](const TCoreActionProgressMessage&) {
    Post(jammed.Channel, 1000);
    gateClosedAfterRelay = !TMessagingControl::IsGateOpen();
    relayed.SetEvent();
  };
  TRef<IMessageDispatcher> relayDispatcher = Subscribed(relay, relayTarget);
  Post(relay, 1);
  ASSERT_EQ(relayed.WaitFor(Bound), TWaitResult::wrSignaled);
  EXPECT_TRUE(gateClosedAfterRelay.load());

  jammed.Blocker.Release.SetEvent();
  ASSERT_TRUE(jammed.Target.WaitForCount(102));
  EXPECT_EQ(jammed.Target.Received().back(), 1000);
  relayDispatcher->SetChannel(nullptr);
}

TEST_F(Messaging, WorkerThatWaitedTheFullBoundOpensTheGateAndPosts) {
  SetMaxWait(20);
  TJammed jammed;
  ASSERT_TRUE(jammed.Jam(100));
  ASSERT_FALSE(TMessagingControl::IsGateOpen());
  std::thread([&] { Post(jammed.Channel, 101); }).join();
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 101);
  jammed.Blocker.Release.SetEvent();
  ASSERT_TRUE(jammed.Target.WaitForCount(102));
}

TEST_F(Messaging, GateStaysClosedWhenTheCountRisesBackWhileItOpens) {
  // Thresholds 2 and 1: one thread takes the count from 2 down to 1 (the
  // gate opens) while another takes it from 1 back up to 2 (the gate
  // closes). Whatever the interleaving, a count of 2 must leave the gate
  // closed; the two event changes must not land in the wrong order.
  TMessagingControl::TGateSettings settings;
  settings.CloseAt = 2;
  settings.OpenAt = 1;
  settings.MaxWaitMs = 1000;
  TMessagingControl::SetGateSettings(settings);
  TMessagingControl::IncrementGlobalQueueDepth();
  TMessagingControl::IncrementGlobalQueueDepth();
  ASSERT_FALSE(TMessagingControl::IsGateOpen());

  // Each round releases both threads at once and waits for both to be done.
  // A waiter spins for a while (both threads running, the two changes land
  // within a few instructions of each other, where the race is), then
  // sleeps: on a machine with fewer free cores than threads, spinning would
  // hold the core the other thread needs for a whole time slice per round.
  constexpr int Trials = 50000;
  std::atomic<int> round{0};
  std::atomic<int> done{0};
  std::mutex changedLock;
  std::condition_variable changed;
  auto awaitAtLeast = [&](std::atomic<int>& value, int target) {
    for (int spin = 0; spin < 2000; ++spin)
      if (value.load(std::memory_order_acquire) >= target) return;
    std::unique_lock<std::mutex> lock(changedLock);
    changed.wait(lock, [&] { return value.load(std::memory_order_acquire) >= target; });
  };
  auto announce = [&] {
    { std::lock_guard<std::mutex> lock(changedLock); }
    changed.notify_all();
  };
  auto runner = [&](bool up) {
    for (int trial = 1; trial <= Trials; ++trial) {
      awaitAtLeast(round, trial);
      if (up)
        TMessagingControl::IncrementGlobalQueueDepth();
      else
        TMessagingControl::DecrementGlobalQueueDepth();
      done.fetch_add(1, std::memory_order_acq_rel);
      announce();
    }
  };
  std::thread down(runner, false), up(runner, true);
  int openWithFullCount = 0;
  for (int trial = 1; trial <= Trials; ++trial) {
    done.store(0, std::memory_order_release);
    round.store(trial, std::memory_order_release);
    announce();
    awaitAtLeast(done, 2);
    ASSERT_EQ(TMessagingControl::GetGlobalQueueDepth(), 2);
    if (TMessagingControl::IsGateOpen()) {
      ++openWithFullCount;
      // Back to a closed gate at 2 for the next round.
      TMessagingControl::DecrementGlobalQueueDepth();
      TMessagingControl::IncrementGlobalQueueDepth();
    }
  }
  down.join();
  up.join();
  EXPECT_EQ(openWithFullCount, 0);
  TMessagingControl::DecrementGlobalQueueDepth();
  TMessagingControl::DecrementGlobalQueueDepth();
}

TEST_F(Messaging, ClearingTheTargetWaitsForADeliveryInProgress) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TEvent entered(true, false);
  std::atomic<bool> inDelivery{false};
  std::atomic<bool> clearReturned{false};
  bool returnedDuringDelivery = false;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  IMessageDispatcher* raw = dispatcher.Get();
  target.BeforeDeliver = [&](const TCoreActionProgressMessage& msg) {
    if (msg.Progress != 0) return;
    inDelivery = true;
    entered.SetEvent();
    // The clearing thread has stored the new target once it reads null;
    // give its call every chance to return (it must not).
    for (uint32_t i = 0; i < Bound * 100 && raw->GetTarget() != nullptr; ++i) std::this_thread::yield();
    for (int i = 0; i < 20000 && !clearReturned; ++i) std::this_thread::yield();
    returnedDuringDelivery = clearReturned;
    inDelivery = false;
  };
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(channel);
  for (int i = 0; i < 5; ++i) Post(channel, i);
  ASSERT_EQ(entered.WaitFor(Bound), TWaitResult::wrSignaled);
  bool deliveringWhenCleared = true;
  size_t countWhenCleared = 0;
  std::thread clearer([&] {
    dispatcher->SetTarget(nullptr);
    deliveringWhenCleared = inDelivery;
    countWhenCleared = target.Count();
    clearReturned = true;
  });
  clearer.join();
  EXPECT_FALSE(returnedDuringDelivery);
  EXPECT_FALSE(deliveringWhenCleared);
  dispatcher->SetChannel(nullptr);
  dispatcher = nullptr;  // joins the delivery thread
  EXPECT_EQ(target.Count(), countWhenCleared);  // nothing reached it afterwards
  EXPECT_EQ(target.Received(), (std::vector<int>{0}));
}

// --- UI dispatchers ----------------------------------------------------------

TEST_F(Messaging, UIDispatcherDeliversOnTheMainThreadInOrder) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  target.BeforeDeliver = [](const TCoreActionProgressMessage& msg) {
    if (msg.Progress == 3) throw Exception("swallowed by the UI");
  };
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target, /*ui*/ true);
  std::thread worker([&] {
    for (int i = 0; i < 45; ++i) Post(channel, i);
  });
  ASSERT_TRUE(PumpUntil([&] { return target.Count() >= 44; }));
  worker.join();
  std::vector<int> expected = Range(0, 44);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(target.Received(), expected);
  for (bool onMain : target.OnMainThread()) EXPECT_TRUE(onMain);
  dispatcher->SetChannel(nullptr);
}

// A wait for delivery returns once every dispatcher subscribed to the
// channel has handed its target each message queued before the wait
// (asked through a proxy, and on the main thread for a UI dispatcher); a
// dispatcher that drops what it is given (disabled, or without a target)
// is not waited for.
TEST_F(Messaging, WaitUntilDeliveredWaitsForWhatIsQueuedAtEveryDispatcher) {
  TJammed jammed;
  TRecorder uiTarget, disabledTarget;
  TRef<IMessageDispatcher> ui = Subscribed(jammed.Channel, uiTarget, /*ui*/ true);
  TRef<IMessageDispatcher> disabled = Subscribed(jammed.Channel, disabledTarget);
  TRef<IMessageDispatcher> targetless = TMessageDispatcherFactory::CreateDispatcher();
  targetless->SetChannel(jammed.Channel);
  ASSERT_TRUE(jammed.Jam(40));
  disabled->SetEnabled(false);
  auto proxy = MakeObject<TKestroMessageChannelProxy>(jammed.Channel);
  std::atomic<bool> returned{false};
  std::vector<size_t> countsOnReturn;
  std::thread waiter([&] {
    WaitUntilDelivered(TRef<IMessageChannel>(proxy.Get()));
    countsOnReturn = {jammed.Target.Count(), uiTarget.Count()};
    returned = true;
  });
  jammed.Blocker.Release.SetEvent();
  const bool ended = PumpUntil([&] { return returned.load(); });
  if (!ended) waiter.detach();  // the test ends failing; the waiter is left behind
  ASSERT_TRUE(ended);
  waiter.join();
  EXPECT_EQ(countsOnReturn, (std::vector<size_t>{41, 41}));
  for (const TRef<IMessageDispatcher>& d : {ui, disabled, targetless}) d->SetChannel(nullptr);
}

TEST_F(Messaging, DestroyingAUIDispatcherOnTheMainThreadDropsWhatWaits) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TEvent syncPosted(true, false);
  SetWakeMainThread([&] { syncPosted.SetEvent(); });
  TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target, /*ui*/ true);
  for (int i = 0; i < 30; ++i) Post(channel, i);
  // The delivery thread now waits for the main thread, which does not pump.
  ASSERT_EQ(syncPosted.WaitFor(Bound), TWaitResult::wrSignaled);
  SetWakeMainThread(nullptr);
  dispatcher->SetEnabled(false);
  EXPECT_GE(TMessagingControl::GetGlobalQueueDepth(), 10);
  dispatcher->SetChannel(nullptr);
  dispatcher = nullptr;  // waits for the delivery thread, serving its request
  EXPECT_EQ(target.Count(), 0u);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
}

TEST_F(Messaging, UIHandlerMayDropTheLastReferenceToItsDispatcher) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecorder target;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateUIDispatcher();
  target.BeforeDeliver = [&](const TCoreActionProgressMessage& msg) {
    if (msg.Progress != 0) return;
    dispatcher->SetChannel(nullptr);
    dispatcher = nullptr;  // destroyed on the main thread, inside its own batch
  };
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(channel);
  for (int i = 0; i < 5; ++i) Post(channel, i);
  ASSERT_TRUE(PumpUntil([&] { return target.Count() >= 1; }));
  EXPECT_FALSE(dispatcher);
  EXPECT_EQ(target.Received(), (std::vector<int>{0}));
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
}

TEST_F(Messaging, UIDispatchersCreatedAndDestroyedUnderLoad) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    int i = 0;
    while (!stop) Post(channel, i++);
  });
  for (int round = 0; round < 20; ++round) {
    TRecorder target;
    TRef<IMessageDispatcher> dispatcher = Subscribed(channel, target, /*ui*/ true);
    ASSERT_TRUE(PumpUntil([&] { return target.Count() >= 50; }));
    // The owner clears the target (a post in flight may keep the dispatcher
    // alive a little longer); nothing reaches it afterwards.
    dispatcher->SetTarget(nullptr);
    const size_t count = target.Count();
    if (round % 2) dispatcher->SetChannel(nullptr);
    dispatcher = nullptr;
    CheckSynchronize(0);
    EXPECT_EQ(target.Count(), count);
  }
  stop = true;
  poster.join();
}
