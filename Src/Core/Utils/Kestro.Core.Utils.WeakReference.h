// Weak references. A back link (a dispatcher to its channel, a child to its
// parent ...) must not keep its target alive, so targets derive from
// `TWeakReferencedObject`, which remembers every weak-reference slot that
// points at it and writes null into each of them when it is destroyed.
//
//   TRef<IWeakReference<IFoo>> weak = MakeObject<TWeakReference<IFoo>>(foo);
//   if (TRef<IFoo> strong = weak->Data()) strong->Bar();
//
// `Data()` is safe against a final release running on another thread at the
// same time: it reads the slot and takes its strong reference under a lock
// that the target's clearing of that slot also takes, and it takes the
// reference only while the target's count shows it alive. So it yields
// either a live object or null, never a dying one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class TWeakReferencedObject;
template <class T>
class IWeakReference;

// A slot holding a raw, uncounted pointer to a weak-referenced object; the
// target writes null into it when it dies.
using TWeakSlot = std::atomic<TWeakReferencedObject*>;

class IWeakReferenceableObject : public virtual IInterface {
 public:
  KS_INTERFACE(IWeakReferenceableObject, "{3D7F9CB5-27F2-41BF-8C5F-F6195C578755}")
  // Registers the address of a slot that points at this object.
  virtual void AddWeakRef(TWeakSlot* slot) = 0;
  // Unregisters the first registration of `slot` (nothing when absent).
  virtual void RemoveWeakRef(TWeakSlot* slot) = 0;
  // The number of interface references (without the destruction flag).
  virtual int32_t GetRefCount() const noexcept = 0;
};

// The counted base class of every object that can be weakly referenced.
class TWeakReferencedObject : public TInterfacedObject, public virtual IWeakReferenceableObject {
 public:
  void AddWeakRef(TWeakSlot* slot) override;
  void RemoveWeakRef(TWeakSlot* slot) override;
  int32_t GetRefCount() const noexcept override { return TInterfacedObject::GetRefCount(); }

  // Clears every registered slot (after the inherited step).
  void BeforeDestruction() override;

  // The object's own lock (re-entrant for its owner). It guards the slot
  // list; code may also use it as the object's monitor.
  void MonitorEnter() { FLock.lock(); }
  bool MonitorTryEnter() { return FLock.try_lock(); }
  void MonitorExit() { FLock.unlock(); }

  // Number of registered slots (0 when no list exists).
  size_t WeakReferenceCount() const;
  // True while a slot list exists (it is dropped when the last slot goes).
  bool HasWeakReferenceList() const;

  // Creates an object that its creator owns without counting (no TRef
  // holds it); the creator ends its life with `Free`.
  template <class T, class... A>
  static T* CreateOwned(A&&... args);
  // Destroys an object owned without counting. Raises EInvalidPointer, and
  // leaves the object and its weak references untouched, while interface
  // references to it exist.
  void Free();

  // Takes a reference only while the object is alive (count above 0 and no
  // destruction flag); used by weak references to upgrade.
  bool TryAddRefIfAlive() noexcept { return TInterfacedObject::TryAddRefIfAlive(); }

 protected:
  TWeakReferencedObject();  // out of line: the slot list's type is complete only there
  ~TWeakReferencedObject() override;

  // The one weak reference to this object (as `self`) kept in `shared`, a
  // member of this object, for every object that links to it: made with
  // the first ask, so that a thousand children of one parent cost one weak
  // reference, not a thousand, and one slot in this object's list.
  template <class T>
  TRef<IWeakReference<T>> SharedWeakReference(TRef<IWeakReference<T>>& shared, T* self);

 private:
  void ClearWeakReferences() noexcept;

  // The slots that point at this object, in no order; made with the first
  // one. A long list is indexed, so that removing a slot never scans it (the
  // root of an action list is the target of a weak link from each of
  // thousands of actions, which leave one by one).
  struct TWeakSlots;
  mutable std::recursive_mutex FLock;  // guards FWeakReferences
  std::unique_ptr<TWeakSlots> FWeakReferences;
};

template <class T, class... A>
T* TWeakReferencedObject::CreateOwned(A&&... args) {
  T* p = MakeObject<T>(std::forward<A>(args)...).Detach();
  // Hand the creator the object with no reference counted.
  static_cast<TWeakReferencedObject*>(p)->FRefCount.fetch_sub(1);
  return p;
}

// The weak reference through interface T.
template <class T>
class IWeakReference : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IWeakReference<T>")
  // True until the target has cleared this reference's slot. During the
  // target's final release it may still answer true for a moment while
  // Data() already gives null: test Data()'s result, not IsAlive, before use.
  virtual bool IsAlive() const noexcept = 0;
  // A new strong reference to the target through T, or null when the target
  // is gone (or does not implement T).
  virtual TRef<T> Data() = 0;
};

namespace detail {
// Registers `slot` with the target behind `data`; raises the weak-reference
// errors (naming `interfaceName`) when there is none or it cannot be weakly
// referenced.
void RegisterWeakSlot(TWeakSlot* slot, IInterface* data, const char* interfaceName);
// Removes `slot` from its target, unless the target has already cleared it.
void UnregisterWeakSlot(TWeakSlot* slot) noexcept;
// A counted reference to the slot's target while it is alive, else null.
TRef<TWeakReferencedObject> LockWeakSlot(TWeakSlot* slot) noexcept;
}  // namespace detail

template <class T>
class TWeakReference : public TInterfacedObject, public virtual IWeakReference<T> {
 public:
  explicit TWeakReference(const TRef<T>& data) : TWeakReference(data.Get()) {}
  explicit TWeakReference(T* data) : FTarget(data) { detail::RegisterWeakSlot(&FData, data, T::InterfaceName); }
  ~TWeakReference() override { detail::UnregisterWeakSlot(&FData); }

  bool IsAlive() const noexcept override { return FData.load() != nullptr; }
  TRef<T> Data() override {
    TRef<TWeakReferencedObject> strong = detail::LockWeakSlot(&FData);
    if (!strong) return nullptr;
    // The slot only ever points at the object given to the constructor, so
    // its interface pointer stays valid while the object lives.
    return TRef<T>(FTarget);
  }

 private:
  TWeakSlot FData{nullptr};
  T* FTarget;  // uncounted; used only while `FData` yields the object
};

template <class T>
TRef<IWeakReference<T>> TWeakReferencedObject::SharedWeakReference(TRef<IWeakReference<T>>& shared, T* self) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!shared) shared = MakeObject<TWeakReference<T>>(self);
  return shared;
}

}  // namespace Kestro::Core
