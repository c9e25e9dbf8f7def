// The project-run message service: masks, duplicates, and subscribers that
// change the table from inside their callback.
#include <gtest/gtest.h>

#include <functional>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunMessages.h"

using namespace Kestro::Core;

namespace {

// Each id is stored before OnMessage runs, so a callback that unsubscribes its own subscriber
// still leaves the current message in Got.
class TSubscriber : public TInterfacedObject, public IProjectRunnerMessageSubscriber {
 public:
  std::vector<uint32_t> Got;
  std::function<void()> OnMessage;
  void OnProjectRunnerMessage(const TProjectRunnerMessage& message) override {
    Got.push_back(message.Msg);
    if (OnMessage) OnMessage();
  }
};

// Wraps the same object on each call, so a later SubScribe or UnSubScribe with a fresh reference
// still has to be matched to the earlier subscription.
TRef<IProjectRunnerMessageSubscriber> AsSub(const TRef<TSubscriber>& s) {
  return TRef<IProjectRunnerMessageSubscriber>(s.Get());
}

}  // namespace

TEST(RunMessageService, MasksSelectMessages) {
  auto service = MakeObject<TProjectMessageService>();
  // The expected lists fit the rule (mask & id) == id, with 0 meaning no filter. Ids 1281 and 1282
  // are 0x501 and 0x502 and share the bits 0x500, so a plain overlap test would be too loose: mask
  // 0x501 overlaps 1282 but must not receive it, and 0x100 overlaps both yet gets neither. Mask
  // 0x503 contains both ids in full.
  struct {
    int32_t Mask;
    std::vector<uint32_t> Expected;
  } cases[] = {{0x501, {1281}}, {0x502, {1282}}, {0x503, {1281, 1282}}, {0, {1281, 1282}}, {0x100, {}}};
  std::vector<TRef<TSubscriber>> subs;
  for (auto& c : cases) {
    subs.push_back(MakeObject<TSubscriber>());
    EXPECT_TRUE(service->SubScribe(AsSub(subs.back()), c.Mask));
  }
  service->SendProjectMessage(TProjectStartedMessage(nullptr, TProjectStartMode::smRun, false));
  service->SendProjectMessage(TProjectCompletedMessage(nullptr, true, false));
  for (size_t i = 0; i < subs.size(); ++i) EXPECT_EQ(subs[i]->Got, cases[i].Expected) << "mask " << cases[i].Mask;
}

TEST(RunMessageService, SecondSubscriptionKeepsTheFirstMask) {
  auto service = MakeObject<TProjectMessageService>();
  auto s = MakeObject<TSubscriber>();
  EXPECT_TRUE(service->SubScribe(AsSub(s), 0x501));
  // Had this refused call replaced the mask with 0, the 1282 sent next would land in Got.
  EXPECT_FALSE(service->SubScribe(AsSub(s), 0));
  service->SendProjectMessage(TProjectCompletedMessage(nullptr, true, false));
  EXPECT_TRUE(s->Got.empty());
  service->UnSubScribe(AsSub(s));
  service->UnSubScribe(AsSub(s));  // absent: nothing
  // This sends 1281, which mask 0x501 lets through, so an empty Got proves the removal and not the
  // filter.
  service->SendProjectMessage(TProjectStartedMessage(nullptr, TProjectStartMode::smRun, false));
  EXPECT_TRUE(s->Got.empty());
}

TEST(RunMessageService, SubscriberMayChangeTheTableFromItsCallback) {
  auto service = MakeObject<TProjectMessageService>();
  auto first = MakeObject<TSubscriber>();
  auto second = MakeObject<TSubscriber>();
  auto late = MakeObject<TSubscriber>();
  // The table changes while a send is under way: the entry being served goes and a new one joins.
  // The send must still reach second, without skipping it, and must not reach late until the next
  // message.
  first->OnMessage = [&] {
    service->UnSubScribe(AsSub(first));
    service->SubScribe(AsSub(late), 0);
  };
  service->SubScribe(AsSub(first), 0);
  service->SubScribe(AsSub(second), 0);
  service->SendProjectMessage(TProjectStartedMessage(nullptr, TProjectStartMode::smRun, false));
  EXPECT_EQ(first->Got, std::vector<uint32_t>{1281});
  EXPECT_EQ(second->Got, std::vector<uint32_t>{1281});
  EXPECT_TRUE(late->Got.empty());  // joined after the message was sent
  service->SendProjectMessage(TProjectCompletedMessage(nullptr, false, false));
  EXPECT_EQ(first->Got.size(), 1u);
  EXPECT_EQ(late->Got, std::vector<uint32_t>{1282});
}

TEST(RunMessageService, IdsUpTo1280AreRefusedAndTheServiceIsShared) {
  struct TBad : TProjectRunnerMessage {
    // 1280 is the highest refused id; 1281, used above, is the first one past it.
    TBad() : TProjectRunnerMessage(1280) {}
  };
  auto service = MakeObject<TProjectMessageService>();
  EXPECT_THROW(service->SendProjectMessage(TBad()), EAssertionFailed);
  EXPECT_EQ(ProjectRunnerMessageService(), ProjectRunnerMessageService());
}
