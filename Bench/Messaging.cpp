// Messages per second through a channel to a threaded dispatcher: posting,
// queueing, the delivery thread and dispatch by ID to a handler; and the
// same through a UI dispatcher, whose batches the main thread delivers (the
// threaded dispatcher is its baseline); and four workers posting at once to
// a threaded dispatcher, beside the same messages through a queue guarded by
// a mutex and a condition variable with one consumer thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSupport.h"

#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "RTL/Kestro.RTL.Sync.h"

using namespace Kestro::Core;

namespace {

class TCounter : public TMessageTarget {
  KS_MESSAGE_TARGET(TCounter, TMessageTarget)
 public:
  static void BindMessageHandlers(TMessageHandlerTable& table) { table.Bind<&TCounter::OnStatus>(); }

  void Expect(int64_t count) {
    FExpected = count;
    FReceived = 0;
    FDone.ResetEvent();
  }
  void WaitDone() { FDone.WaitFor(INFINITE); }
  bool Done() { return FReceived.load() >= FExpected; }

 private:
  void OnStatus(const TCoreActionStatusMessage& msg) {
    benchmark::DoNotOptimize(msg.MessageText.size());
    if (++FReceived == FExpected) FDone.SetEvent();
  }

  int64_t FExpected = 0;
  std::atomic<int64_t> FReceived{0};
  TEvent FDone{true, false};
};

// range(0): messages per round; range(1): 1 when the poster is not the main
// thread (so the back-pressure gate applies to it).
void BM_ChannelToThreadedDispatcher(benchmark::State& state) {
  const int64_t perRound = state.range(0);
  const bool posterIsWorker = state.range(1) != 0;
  // A parked thread stands in as the main thread while the poster is a worker.
  TEvent parkedDone(true, false);
  std::thread parked([&] { parkedDone.WaitFor(INFINITE); });
  if (posterIsWorker) SetMainThread(parked.get_id());

  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TCounter counter;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&counter);
  dispatcher->SetChannel(channel);
  const TCoreActionStatusMessage record("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 3, "TRunProgramAction",
                                        "{0D2F3C55-2E6B-4C0E-9C5E-2D0B8F7A1C44}",
                                        "{0D2F3C55-2E6B-4C0E-9C5E-2D0B8F7A1C44}", 1, TStatusTag::Information,
                                        "Program exited with code 0", false, false);
  TChannelHelper queue = channel->GetQueue();
  for (auto _ : state) {
    counter.Expect(perRound);
    for (int64_t i = 0; i < perRound; ++i) queue.PostMessage(record);
    counter.WaitDone();
  }
  state.SetItemsProcessed(state.iterations() * perRound);
  dispatcher->SetChannel(nullptr);
  dispatcher = nullptr;
  if (posterIsWorker) ResetMainThread();
  parkedDone.SetEvent();
  parked.join();
}
BENCHMARK(BM_ChannelToThreadedDispatcher)
    ->ArgsProduct({{1, 1000}, {0, 1}})
    ->ArgNames({"messages", "worker"})
    ->UseRealTime();

// A worker posts range(0) messages per round to a UI dispatcher; the main
// thread (the benchmark's) pumps its queue until all were delivered.
void BM_ChannelToUIDispatcher(benchmark::State& state) {
  const int64_t perRound = state.range(0);
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TCounter counter;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateUIDispatcher();
  dispatcher->SetTarget(&counter);
  dispatcher->SetChannel(channel);
  const TCoreActionStatusMessage record("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 3, "TRunProgramAction",
                                        "{0D2F3C55-2E6B-4C0E-9C5E-2D0B8F7A1C44}",
                                        "{0D2F3C55-2E6B-4C0E-9C5E-2D0B8F7A1C44}", 1, TStatusTag::Information,
                                        "Program exited with code 0", false, false);
  TChannelHelper queue = channel->GetQueue();
  for (auto _ : state) {
    counter.Expect(perRound);
    std::thread worker([&] {
      for (int64_t i = 0; i < perRound; ++i) queue.PostMessage(record);
    });
    while (!counter.Done()) CheckSynchronize(1);
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * perRound);
  dispatcher->SetChannel(nullptr);
  dispatcher = nullptr;
}
BENCHMARK(BM_ChannelToUIDispatcher)->Arg(1000)->ArgNames({"messages"})->UseRealTime();

constexpr int cPosters = 4;
constexpr int64_t cPerPoster = 2500;

TCoreActionStatusMessage Record() {
  return TCoreActionStatusMessage("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 3, "TRunProgramAction",
                                  "{0D2F3C55-2E6B-4C0E-9C5E-2D0B8F7A1C44}",
                                  "{0D2F3C55-2E6B-4C0E-9C5E-2D0B8F7A1C44}", 1, TStatusTag::Information,
                                  "Program exited with code 0", false, false);
}

// Four workers post 2,500 messages each; the round ends when the handler
// has seen all of them.
void BM_FourPosters_Channel(benchmark::State& state) {
  TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TCounter counter;
  TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&counter);
  dispatcher->SetChannel(channel);
  const TCoreActionStatusMessage record = Record();
  TChannelHelper queue = channel->GetQueue();
  for (auto _ : state) {
    counter.Expect(cPosters * cPerPoster);
    std::vector<std::thread> posters;
    for (int p = 0; p < cPosters; ++p)
      posters.emplace_back([&] {
        for (int64_t i = 0; i < cPerPoster; ++i) queue.PostMessage(record);
      });
    for (auto& t : posters) t.join();
    counter.WaitDone();
  }
  state.SetItemsProcessed(state.iterations() * cPosters * cPerPoster);
  dispatcher->SetChannel(nullptr);
  dispatcher = nullptr;
}
BENCHMARK(BM_FourPosters_Channel)->UseRealTime();

// Baseline: the same messages copied onto a deque under a mutex, a
// condition variable waking one consumer thread that hands each to a
// handler.
void BM_FourPosters_MutexCondVarQueue(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::unique_ptr<TCoreActionStatusMessage>> messages;
  bool stop = false;
  std::atomic<int64_t> handled{0};
  TEvent done(true, false);
  int64_t expected = 0;
  std::thread consumer([&] {
    for (;;) {
      std::unique_ptr<TCoreActionStatusMessage> m;
      {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return stop || !messages.empty(); });
        if (messages.empty()) return;
        m = std::move(messages.front());
        messages.pop_front();
      }
      benchmark::DoNotOptimize(m->MessageText.size());
      if (++handled == expected) done.SetEvent();
    }
  });
  const TCoreActionStatusMessage record = Record();
  for (auto _ : state) {
    {
      std::lock_guard guard(lock);
      expected = cPosters * cPerPoster;
      handled = 0;
      done.ResetEvent();
    }
    std::vector<std::thread> posters;
    for (int p = 0; p < cPosters; ++p)
      posters.emplace_back([&] {
        for (int64_t i = 0; i < cPerPoster; ++i) {
          auto m = std::make_unique<TCoreActionStatusMessage>(record);
          {
            std::lock_guard guard(lock);
            messages.push_back(std::move(m));
          }
          ready.notify_one();
        }
      });
    for (auto& t : posters) t.join();
    done.WaitFor(INFINITE);
  }
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  ready.notify_one();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * cPosters * cPerPoster);
}
BENCHMARK(BM_FourPosters_MutexCondVarQueue)->UseRealTime();

}  // namespace

KESTRO_BENCH_RATIOS_MAIN({"BM_FourPosters_Channel/real_time", "BM_FourPosters_MutexCondVarQueue/real_time", 1.5})
