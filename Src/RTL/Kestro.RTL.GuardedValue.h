// A value that threads read and replace while others use it, such as a hook
// a host installs and the engine calls: a read is a copy taken under the
// value's own lock, a write replaces the value under that lock. Call a hook
// through the copy, outside the lock.
//
//   TGuardedValue<THookFunc> gHook;
//   gHook.Set(std::move(func));
//   if (THookFunc hook = gHook.Get()) hook(...);
#pragma once

#include <mutex>
#include <utility>

namespace Kestro::Core {

template <class T>
class TGuardedValue {
 public:
  TGuardedValue() = default;
  TGuardedValue(const TGuardedValue&) = delete;
  TGuardedValue& operator=(const TGuardedValue&) = delete;

  T Get() const {
    std::lock_guard guard(FLock);
    return FValue;
  }

  void Set(T value) {
    std::lock_guard guard(FLock);
    FValue = std::move(value);
  }

 private:
  mutable std::mutex FLock;  // guards FValue
  T FValue{};
};

}  // namespace Kestro::Core
