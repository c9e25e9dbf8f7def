/*
 * Keeps the cancelled state twice: an atomic flag for cheap checks and an eventfd counter for
 * threads that wait. Cancelling and resetting update both, while waiting looks at the descriptor
 * alone.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.Impl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::HttpClient {

// Non-blocking mode lets Reset read an empty counter without hanging; close-on-exec keeps the
// descriptor out of programs this process starts.
TCancellationToken::TCancellationToken() : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FEvent < 0) Core::RaiseLastOSError();
}

TCancellationToken::~TCancellationToken() {
  uint64_t one = 1;
  // Best effort: the counter cannot overflow from single increments.
  ssize_t written = write(FEvent, &one, sizeof one);
  (void)written;
  close(FEvent);
}

int TCancellationToken::GetHandle() { return FEvent; }

bool TCancellationToken::IsCancelled() { return FIsCancelled.load(std::memory_order_acquire); }

Core::TWaitResult TCancellationToken::WaitFor(uint32_t timeout) {
  const uint64_t start = Core::GetTickCount64();
  for (;;) {
    int wait = -1;
    if (timeout != Core::INFINITE) {
      // The time left is worked out anew on each round, so a wait interrupted by a signal does not
      // start over.
      uint64_t elapsed = Core::GetTickCount64() - start;
      uint64_t left = elapsed >= timeout ? 0 : timeout - elapsed;
      wait = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    pollfd p{FEvent, POLLIN, 0};
    int n = poll(&p, 1, wait);
    // Polling does not read the counter, so one Cancel wakes every waiter and later waits return
    // at once until Reset.
    if (n > 0) return (p.revents & POLLIN) ? Core::TWaitResult::wrSignaled : Core::TWaitResult::wrError;
    if (n < 0 && errno != EINTR) return Core::TWaitResult::wrError;
    // A wait clamped to INT_MAX has not used up the time-out yet: 3000000000 ms polls for
    // 2147483647 first, then for the remaining 852516353.
    if (n == 0 && wait != INT_MAX) return Core::TWaitResult::wrTimeout;
  }
}

void TCancellationToken::Cancel() {
  FIsCancelled.store(true, std::memory_order_release);
  uint64_t one = 1;
  ssize_t written = write(FEvent, &one, sizeof one);
  (void)written;  // only fails when the counter is full, which keeps it readable
}

void TCancellationToken::Reset() {
  uint64_t value = 0;
  // Non-blocking: drains the counter, or finds it already empty.
  ssize_t got = read(FEvent, &value, sizeof value);
  (void)got;
  FIsCancelled.store(false, std::memory_order_release);
}

}  // namespace Kestro::HttpClient
