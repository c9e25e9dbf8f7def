// Cancellation tokens: states, waiting on the handle, lifetime and the
// factory's checks of a registered token class.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.Impl.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"
#include "TestSupport.h"

using namespace Kestro::HttpClient;
using Kestro::Core::TRef;
using Kestro::Core::TWaitResult;

namespace {

TEST(CancellationToken, CancelAndReset) {
  auto source = TCancellationTokenSourceFactory::Create();
  auto token = source->Token();
  EXPECT_FALSE(token->IsCancelled());
  EXPECT_EQ(token->WaitFor(0), TWaitResult::wrTimeout);
  source->Cancel();
  // Cancelling twice counts as one cancellation: the single Reset below must be enough to clear
  // it.
  source->Cancel();
  EXPECT_TRUE(token->IsCancelled());
  EXPECT_EQ(token->WaitFor(0), TWaitResult::wrSignaled);
  // The signal stays set after a successful wait. If the wait before this one had used it up, this
  // wait without a limit would hang the test.
  EXPECT_EQ(token->WaitFor(Kestro::Core::INFINITE), TWaitResult::wrSignaled);
  source->Reset();
  EXPECT_FALSE(token->IsCancelled());
  EXPECT_EQ(token->WaitFor(0), TWaitResult::wrTimeout);
  // Reset clears the state in place, so a token handed out earlier stays the source's token.
  EXPECT_TRUE(SameObject(token, source->Token()));
}

TEST(CancellationToken, OutlivesItsSourceAndWakesWaiters) {
  TRef<ICancellationToken> token;
  {
    auto source = TCancellationTokenSourceFactory::Create();
    token = source->Token();
  }
  // The source is gone here and only this reference keeps the token. A time-out shows that losing
  // the source does not count as a cancellation.
  EXPECT_EQ(token->WaitFor(0), TWaitResult::wrTimeout);

  // A thread blocked on the handle wakes when another thread cancels.
  auto source = TCancellationTokenSourceFactory::Create();
  token = source->Token();
  std::atomic<bool> sawCancelled{false};
  std::thread waiter([&] {
    EXPECT_EQ(token->WaitFor(Kestro::Core::INFINITE), TWaitResult::wrSignaled);
    sawCancelled = token->IsCancelled();
  });
  // The cancel may come before or after the waiter enters its wait. Both orders pass, because the
  // signal persists.
  source->Cancel();
  waiter.join();
  EXPECT_TRUE(sawCancelled);
}

TEST(CancellationToken, ReleasingTheLastReferenceWakesAPollOnTheHandle) {
  auto source = TCancellationTokenSourceFactory::Create();
  // The plain descriptor number holds no reference, and the temporary token reference ends with
  // this statement, so the source alone keeps the token alive.
  int fd = source->Token()->GetHandle();
  std::atomic<bool> polling{false};
  std::thread waiter([&] {
    pollfd p{fd, POLLIN, 0};
    polling = true;
    // The time-out of -1 means no limit, so if the release did not wake the poll, the join would
    // hang.
    EXPECT_EQ(poll(&p, 1, -1), 1);
  });
  while (!polling) std::this_thread::yield();
  source = nullptr;  // the last reference: the token signals, then closes
  waiter.join();
}

// A token that does not answer for ICancellationToken by its ID.
class THidingToken : public TCancellationToken {
 public:
  Kestro::Core::HRESULT QueryInterface(const Kestro::Core::TGUID& iid, void** obj) noexcept override {
    // Only this one ID is refused. Other IDs still reach the base class, so the object otherwise
    // behaves like the normal token.
    if (iid == ICancellationToken::IID) {
      *obj = nullptr;
      return Kestro::Core::E_NOINTERFACE;
    }
    return TCancellationToken::QueryInterface(iid, obj);
  }
};
// Adds nothing to the base class. The factory rejects it with a different error from the one for
// THidingToken.
class TPlainToken : public TCancellationTokenBase {};

TEST(CancellationToken, FactoryChecksTheRegisteredClass) {
  TCancellationTokenSourceFactory::RegisterTokenClass(TokenClassOf<THidingToken>());
  EXPECT_EQ(KestroTest::MessageOf([] { TCancellationTokenSourceFactory::Create(); }),
            "Exception: Registered Token class does not implement required interface ICancellationToken");
  TCancellationTokenSourceFactory::RegisterTokenClass(TokenClassOf<TPlainToken>());
  EXPECT_EQ(KestroTest::MessageOf([] { TCancellationTokenSourceFactory::Create(); }),
            "EIntfCastError: Interface not supported");
  // The registration outlasts this test's calls, so the normal class must be put back, or later
  // tests in the same process would get TPlainToken.
  TCancellationTokenSourceFactory::RegisterTokenClass(TokenClassOf<TCancellationToken>());
  EXPECT_FALSE(TCancellationTokenSourceFactory::Create()->Token()->IsCancelled());
}

}  // namespace
