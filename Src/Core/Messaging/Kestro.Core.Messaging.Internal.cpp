#include "Core/Messaging/Kestro.Core.Messaging.Internal.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

namespace {

std::atomic<int32_t> GlobalQueueDepth{0};
std::atomic<int32_t> WaitingPosters{0};
std::atomic<int32_t> CloseAt{100};
std::atomic<int32_t> OpenAt{50};
std::atomic<uint32_t> MaxWaitMs{600000};
thread_local bool IsDeliveryThread = false;
thread_local TEvent* GateRelease = nullptr;
thread_local bool PassesGate = false;

// Open at start. Never destroyed: dispatchers may still count while the
// process exits.
TEvent& UnblockedSignal() {
  static TEvent* signal = new TEvent(/*manualReset*/ true, /*initialState*/ true);
  return *signal;
}

// Created while the library loads, before any thread can post.
[[maybe_unused]] const bool GateCreated = (UnblockedSignal(), true);

// The count changes without a lock, so a thread that took it to the closing
// mark and one that took it to the opening mark may change the event in
// either order: an opening that lands after a closing, made for a count that
// is no longer there, would leave the gate open with a full count and
// posters would no longer be held back. Each change is therefore made under
// one lock and only when the count at that moment still calls for it: the
// gate closes while the count is at the closing mark or above, and opens
// while it is below. Only the two crossings take the lock.
std::mutex& GateLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Waits until the gate opens or `release` is signalled (without taking its
// signal: its owner takes it), at most `timeoutMs`.
TWaitResult WaitForGateOrRelease(TEvent& release, uint32_t timeoutMs) {
  const int gate = UnblockedSignal().GetPollDescriptor();
  const int released = release.GetPollDescriptor();
  if (gate < 0 || released < 0) return UnblockedSignal().WaitFor(timeoutMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd fds[2] = {{gate, POLLIN, 0}, {released, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return TWaitResult::wrTimeout;
    const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT32_MAX)));
    if (r > 0) return TWaitResult::wrSignaled;
    if (r < 0 && errno != EINTR) return UnblockedSignal().WaitFor(timeoutMs);
  }
}

}  // namespace

void TMessagingControl::IncrementGlobalQueueDepth() {
  if (GlobalQueueDepth.fetch_add(1, std::memory_order_acq_rel) + 1 != CloseAt.load(std::memory_order_relaxed))
    return;
  std::lock_guard<std::mutex> guard(GateLock());
  if (GlobalQueueDepth.load(std::memory_order_acquire) >= CloseAt.load(std::memory_order_relaxed))
    UnblockedSignal().ResetEvent();
}

void TMessagingControl::DecrementGlobalQueueDepth() {
  if (GlobalQueueDepth.fetch_sub(1, std::memory_order_acq_rel) - 1 != OpenAt.load(std::memory_order_relaxed))
    return;
  std::lock_guard<std::mutex> guard(GateLock());
  if (GlobalQueueDepth.load(std::memory_order_acquire) < CloseAt.load(std::memory_order_relaxed))
    UnblockedSignal().SetEvent();
}

int32_t TMessagingControl::GetGlobalQueueDepth() { return GlobalQueueDepth.load(std::memory_order_acquire); }

void TMessagingControl::PushbackIfNeeded() {
  if (GlobalQueueDepth.load(std::memory_order_acquire) < CloseAt.load(std::memory_order_relaxed)) return;
  // The main thread must stay responsive, and a delivery thread that waited
  // would hold up the very queue whose draining opens the gate.
  if (IsMainThread() || IsDeliveryThread || PassesGate) return;
  WaitingPosters.fetch_add(1, std::memory_order_acq_rel);
  const TWaitResult waited = GateRelease ? WaitForGateOrRelease(*GateRelease, MaxWaitMs.load(std::memory_order_relaxed))
                                         : UnblockedSignal().WaitFor(MaxWaitMs.load(std::memory_order_relaxed));
  WaitingPosters.fetch_sub(1, std::memory_order_acq_rel);
  if (waited == TWaitResult::wrTimeout) UnblockedSignal().SetEvent();
}

TEvent* TMessagingControl::SetGateRelease(TEvent* release) noexcept {
  TEvent* before = GateRelease;
  GateRelease = release;
  return before;
}

TMessagingControl::TPassGate::TPassGate() noexcept : FBefore(PassesGate) { PassesGate = true; }

TMessagingControl::TPassGate::~TPassGate() { PassesGate = FBefore; }

int32_t TMessagingControl::GetWaitingPosterCount() { return WaitingPosters.load(std::memory_order_acquire); }

bool TMessagingControl::IsGateOpen() { return UnblockedSignal().IsSignaled(); }

void TMessagingControl::SetDeliveryThread(bool value) noexcept { IsDeliveryThread = value; }

TMessagingControl::TGateSettings TMessagingControl::GetGateSettings() {
  return TGateSettings{CloseAt.load(), OpenAt.load(), MaxWaitMs.load()};
}

void TMessagingControl::SetGateSettings(const TGateSettings& settings) {
  CloseAt.store(settings.CloseAt);
  OpenAt.store(settings.OpenAt);
  MaxWaitMs.store(settings.MaxWaitMs);
}

}  // namespace Kestro::Core
