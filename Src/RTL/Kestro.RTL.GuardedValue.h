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

// The accessors of a field that a lock of its owner guards, often with other
// fields: a read is a copy taken under the lock, a write replaces the value
// under it. Every locked one-line getter and setter goes through these.
//
//   std::string TMyObject::GetName() { return GuardedGet(FLock, FName); }
//   void TMyObject::SetName(const std::string& value) { GuardedSet(FLock, FName, value); }
template <class TLock, class T>
T GuardedGet(TLock& lock, const T& field) {
  std::lock_guard guard(lock);
  return field;
}

template <class TLock, class T, class V>
void GuardedSet(TLock& lock, T& field, V&& value) {
  std::lock_guard guard(lock);
  field = std::forward<V>(value);
}

template <class T>
class TGuardedValue {
 public:
  TGuardedValue() = default;
  TGuardedValue(const TGuardedValue&) = delete;
  TGuardedValue& operator=(const TGuardedValue&) = delete;

  T Get() const { return GuardedGet(FLock, FValue); }

  void Set(T value) { GuardedSet(FLock, FValue, std::move(value)); }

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
