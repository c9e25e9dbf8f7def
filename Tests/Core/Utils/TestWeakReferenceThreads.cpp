// Weak references under concurrency: upgrades racing the final release, and
// weak references dying while their target clears its slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

using namespace Kestro::Core;

namespace {

class IProbe : public virtual IInterface {
 public:
  KS_INTERFACE(IProbe, "{2E6F9A14-5C3B-4D7A-8E1F-0A9B8C7D6E51}")
  virtual int Check() = 0;
};

constexpr int AliveMark = 0x5EED;
std::atomic<int> g_probesAlive{0};

class TProbe : public TWeakReferencedObject, public IProbe {
 public:
  TProbe() { ++g_probesAlive; }
  ~TProbe() override {
    FMark = 0;
    --g_probesAlive;
  }
  int Check() override { return FMark.load(); }

 private:
  std::atomic<int> FMark{AliveMark};
};

}  // namespace

// Readers keep upgrading while the owner drops the last strong reference;
// whichever thread drops the last one runs the destruction. Every upgrade
// must give a whole object or null.
TEST(WeakReferenceThreads, DataRacesTheFinalRelease) {
  constexpr int Rounds = 300;
  constexpr int Readers = 4;
  std::mt19937 rng(12345);
  int sawLive = 0;
  for (int round = 0; round < Rounds; ++round) {
    TRef<IProbe> owner = MakeObject<TProbe>();
    auto weak = MakeInterface<IWeakReference<IProbe>, TWeakReference<IProbe>>(owner);
    std::atomic<int> started{0};
    std::atomic<int> bad{0};
    std::atomic<int> live{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < Readers; ++r)
      readers.emplace_back([&] {
        ++started;
        for (;;) {
          TRef<IProbe> p = weak->Data();
          if (!p) break;
          if (p->Check() != AliveMark) ++bad;
          ++live;
        }
        // Once gone, the target never comes back.
        if (weak->Data()) ++bad;
      });
    while (started < Readers) std::this_thread::yield();
    // Release after the readers have read a random number of times: the
    // readers never yield, so counting the owner's own yields instead would
    // take a whole time slice of every reader per yield on a small machine.
    for (const int reads = static_cast<int>(rng() % 200); live.load() < reads;) std::this_thread::yield();
    owner = nullptr;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(g_probesAlive.load(), 0);
    EXPECT_FALSE(weak->IsAlive());
    if (live > 0) ++sawLive;
  }
  // The race was actually run: readers got live objects in most rounds.
  EXPECT_GT(sawLive, Rounds / 2);
}

// Weak references are made and destroyed on several threads while the
// target dies on another: no slot may be left registered for a dead weak
// reference (the target would write into freed memory) and none may upgrade
// after the death.
TEST(WeakReferenceThreads, WeakReferencesDieWhileTargetClears) {
  constexpr int Rounds = 300;
  for (int round = 0; round < Rounds; ++round) {
    TRef<IProbe> owner = MakeObject<TProbe>();
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::vector<TRef<IWeakReference<IProbe>>> mine;
        for (int i = 0; i < 8; ++i) mine.push_back(MakeInterface<IWeakReference<IProbe>, TWeakReference<IProbe>>(owner));
        ++ready;
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 8; ++i) {
          if (TRef<IProbe> p = mine[i]->Data())
            if (p->Check() != AliveMark) ++bad;
          if ((i + t) % 2 == 0) mine[i] = nullptr;  // dies during the release
        }
      });
    while (ready < 4) std::this_thread::yield();
    go = true;
    owner = nullptr;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(g_probesAlive.load(), 0);
  }
}

// A weak reference dying while another thread holds its target's lock waits
// for that lock instead of leaving its slot registered.
TEST(WeakReferenceThreads, DyingReferenceWaitsForTheTargetsLock) {
  TRef<TProbe> target = MakeObject<TProbe>();
  auto weak = MakeInterface<IWeakReference<IProbe>, TWeakReference<IProbe>>(TRef<IProbe>(target));
  target->MonitorEnter();
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    weak = nullptr;
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(target->WeakReferenceCount(), 1u);
  target->MonitorExit();
  dropper.join();
  EXPECT_FALSE(target->HasWeakReferenceList());
}
