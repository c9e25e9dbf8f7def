// Requests per second through one reused client, beside the same requests
// through plain libcurl with one reused handle, both against the loopback
// server in this run; and how long a cancelled request takes to return once
// its token is cancelled (beside one whole request as the baseline).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"
#include "Libraries/HttpClient/LoopbackServer.h"

using namespace Kestro::HttpClient;
using KestroTest::THttpRequestRecord;
using KestroTest::TLoopbackConnection;
using KestroTest::TLoopbackServer;

namespace {

TLoopbackServer& Server() {
  static TLoopbackServer server([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    if (r.Target == "/never") {
      c.WaitForStop(60000);
      c.CloseAfterResponse();
      return;
    }
    c.Write(TLoopbackServer::Response(200, "hello, world", "Content-Type: text/plain\r\n"));
  });
  return server;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_KestroClientGet(benchmark::State& state) {
  auto client = THttpClientFactory::CreateClient(Server().BaseUrl());
  for (auto _ : state) {
    auto response = client->Get(client->CreateRequest("item"));
    benchmark::DoNotOptimize(response->GetStatusCode());
  }
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KestroClientGet)->UseRealTime();

// Baseline: libcurl's easy interface with one reused handle.
void BM_PlainCurlGet(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string url = Server().BaseUrl() + "/item";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    benchmark::DoNotOptimize(status);
  }
  curl_easy_cleanup(easy);
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCurlGet)->UseRealTime();

// Both in turn within one run, so that the shared machine's drift hits both
// alike: reports the client's time per request over plain libcurl's.
void BM_ClientOverCurlRatio(benchmark::State& state) {
  auto client = THttpClientFactory::CreateClient(Server().BaseUrl());
  CURL* easy = curl_easy_init();
  std::string url = Server().BaseUrl() + "/item";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(client->Get(client->CreateRequest("item")));
    auto t1 = Clock::now();
    for (int i = 0; i < 20; ++i) curl_easy_perform(easy);
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  curl_easy_cleanup(easy);
  state.counters["client/curl"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
}
BENCHMARK(BM_ClientOverCurlRatio)->UseRealTime();

// From the token's Cancel to the return of the send it ends.
void BM_CancelledRequestLatency(benchmark::State& state) {
  auto client = THttpClientFactory::CreateClient(Server().BaseUrl());
  std::mutex lock;
  std::condition_variable arrived;
  int requestsSeen = 0;
  Server().SetOnRequest([&] {
    std::lock_guard<std::mutex> g(lock);
    ++requestsSeen;
    arrived.notify_all();
  });
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto source = TCancellationTokenSourceFactory::Create();
    int before;
    {
      std::lock_guard<std::mutex> g(lock);
      before = requestsSeen;
    }
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
      std::unique_lock<std::mutex> g(lock);
      arrived.wait(g, [&] { return requestsSeen > before; });
      g.unlock();
      cancelledAt = Clock::now();
      source->Cancel();
    });
    try {
      client->Get(client->CreateRequest("never"), source->Token());
    } catch (const EHttpClientException&) {
    }
    auto returnedAt = Clock::now();
    canceller.join();
    state.SetIterationTime(std::chrono::duration<double>(returnedAt - cancelledAt).count());
  }
  Server().SetOnRequest(nullptr);
}
BENCHMARK(BM_CancelledRequestLatency)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
