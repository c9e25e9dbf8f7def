// The core's critical section: a re-entrant lock padded to 128 bytes, so
// that two sections allocated next to each other never share a cache line.
#pragma once

#include <mutex>

namespace Kestro::Core {

class alignas(64) TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Acquire() { FSection.lock(); }
  void Release() { FSection.unlock(); }
  void Enter() { FSection.lock(); }
  void Leave() { FSection.unlock(); }
  bool TryEnter() { return FSection.try_lock(); }

  // So that std::lock_guard / std::unique_lock can hold it.
  void lock() { FSection.lock(); }
  void unlock() { FSection.unlock(); }
  bool try_lock() { return FSection.try_lock(); }

 private:
  std::recursive_mutex FSection;
  [[maybe_unused]] char FDummy[128 - sizeof(std::recursive_mutex)] = {};
};

static_assert(sizeof(TCriticalSection) == 128, "a critical section occupies 128 bytes");

}  // namespace Kestro::Core
