#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.Sync.h"

namespace Kestro::Core {

namespace {

// The lock that makes reading a slot and clearing it exclusive. It must not
// live in the target (a reader may hold a slot whose target is being freed),
// so slots share a fixed set of process-wide locks chosen by slot address.
// A stripe is only ever held for a few instructions and never while waiting
// for another lock, except for the non-blocking attempt in
// UnregisterWeakSlot.
struct alignas(64) TSlotLock {
  std::mutex Lock;  // guards the target pointer of every slot hashed to it
};
constexpr size_t SlotLockCount = 64;

std::mutex& SlotLockFor(const TWeakSlot* slot) noexcept {
  // Never destroyed: weak references may die during static destruction.
  static auto* locks = new std::array<TSlotLock, SlotLockCount>();
  auto a = reinterpret_cast<uintptr_t>(slot);
  size_t h = static_cast<size_t>((a >> 4) * 0x9E3779B97F4A7C15ull >> 58);
  return (*locks)[h % SlotLockCount].Lock;
}

}  // namespace

struct TWeakReferencedObject::TWeakSlots {
  // A list longer than this gets an index of the positions.
  static constexpr size_t IndexFrom = 32;
  std::vector<TWeakSlot*> List;
  // Slot to position; empty while the list is short. A slot registered
  // twice has two entries.
  std::unordered_multimap<TWeakSlot*, size_t> Index;

  void Add(TWeakSlot* slot) {
    if (!Index.empty() || List.size() == IndexFrom) {
      if (Index.empty())
        for (size_t i = 0; i < List.size(); ++i) Index.emplace(List[i], i);
      Index.emplace(slot, List.size());
    }
    List.push_back(slot);
  }

  void Remove(TWeakSlot* slot) {
    size_t at;
    if (!Index.empty()) {
      auto it = Index.find(slot);
      if (it == Index.end()) return;
      at = it->second;
      Index.erase(it);
    } else {
      auto it = std::find(List.begin(), List.end(), slot);
      if (it == List.end()) return;
      at = static_cast<size_t>(it - List.begin());
    }
    // The last slot takes the freed place.
    const size_t last = List.size() - 1;
    if (at != last) {
      List[at] = List[last];
      if (!Index.empty()) {
        auto [from, to] = Index.equal_range(List[at]);
        for (auto e = from; e != to; ++e)
          if (e->second == last) {
            e->second = at;
            break;
          }
      }
    }
    List.pop_back();
  }
};

TWeakReferencedObject::TWeakReferencedObject() = default;

TWeakReferencedObject::~TWeakReferencedObject() {
  // A class whose destruction hook skipped the inherited one must still
  // leave no slot pointing at freed memory.
  ClearWeakReferences();
}

void TWeakReferencedObject::AddWeakRef(TWeakSlot* slot) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FWeakReferences) FWeakReferences = std::make_unique<TWeakSlots>();
  FWeakReferences->Add(slot);
}

void TWeakReferencedObject::RemoveWeakRef(TWeakSlot* slot) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FWeakReferences) return;
  FWeakReferences->Remove(slot);
  if (FWeakReferences->List.empty()) FWeakReferences.reset();
}

size_t TWeakReferencedObject::WeakReferenceCount() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FWeakReferences ? FWeakReferences->List.size() : 0;
}

bool TWeakReferencedObject::HasWeakReferenceList() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FWeakReferences != nullptr;
}

void TWeakReferencedObject::BeforeDestruction() {
  TInterfacedObject::BeforeDestruction();
  ClearWeakReferences();
}

void TWeakReferencedObject::ClearWeakReferences() noexcept {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FWeakReferences) return;
  for (TWeakSlot* slot : FWeakReferences->List) {
    std::lock_guard<std::mutex> s(SlotLockFor(slot));
    slot->store(nullptr);
  }
  FWeakReferences.reset();
}

void TWeakReferencedObject::Free() {
  // Only an object that no interface reference holds may be freed; marking
  // it as destroying first also stops weak references from upgrading.
  int32_t expected = 0;
  if (!FRefCount.compare_exchange_strong(expected, DestroyingFlag))
    throw EInvalidPointer("Invalid pointer operation");
  BeforeDestruction();
  delete this;
}

namespace detail {

void RegisterWeakSlot(TWeakSlot* slot, IInterface* data, const char* interfaceName) {
  if (!data) throw Exception("[" + std::string(interfaceName) + "] passed to TWeakReference was nil");
  auto* target = dynamic_cast<TWeakReferencedObject*>(data);
  if (!target || !dynamic_cast<IWeakReferenceableObject*>(data))
    throw Exception("TWeakReference can only be used with objects derived from TWeakReferencedObject");
  slot->store(target);
  static_cast<IWeakReferenceableObject*>(target)->AddWeakRef(slot);
}

void UnregisterWeakSlot(TWeakSlot* slot) noexcept {
  for (unsigned attempt = 0;; ++attempt) {
    std::unique_lock<std::mutex> s(SlotLockFor(slot));
    TWeakReferencedObject* target = slot->load();
    // Null: the target has cleared this slot (it may be gone already).
    if (!target) return;
    // While this thread holds the slot's lock and the slot is set, the
    // target has not reached this slot in its clearing, so it is not freed.
    // Its own lock is only tried: the clearing takes it before the slot
    // locks, so waiting here could deadlock. On failure, let go and retry;
    // either the other holder finishes or the clearing empties the slot.
    if (SafeMonitorTryEnter(target)) {
      target->RemoveWeakRef(slot);
      target->MonitorExit();
      slot->store(nullptr);
      return;
    }
    s.unlock();
    // Someone holding the target's lock for long (its monitor) must not
    // cost this thread a whole core.
    if (attempt < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TRef<TWeakReferencedObject> LockWeakSlot(TWeakSlot* slot) noexcept {
  TWeakReferencedObject* target = nullptr;
  {
    std::lock_guard<std::mutex> s(SlotLockFor(slot));
    target = slot->load();
    if (!target || !target->TryAddRefIfAlive()) return nullptr;
  }
  // Adopted outside the slot lock: dropping this reference may be the final
  // release, whose clearing takes slot locks.
  return TRef<TWeakReferencedObject>::Adopt(target);
}

}  // namespace detail

}  // namespace Kestro::Core
