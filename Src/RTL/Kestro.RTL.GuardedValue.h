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

  // The value; while it is empty (false when tested), first the result of
  // `make`, made under the lock so that racing first uses make it once.
  template <class F>
  T GetOrMake(F&& make) {
    std::lock_guard guard(FLock);
    if (!FValue) FValue = make();
    return FValue;
  }

 private:
  mutable std::mutex FLock;  // guards FValue
  T FValue{};
};

}  // namespace Kestro::Core
