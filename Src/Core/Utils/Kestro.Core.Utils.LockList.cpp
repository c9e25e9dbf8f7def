#include "Core/Utils/Kestro.Core.Utils.LockList.h"

#include <mutex>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

TQXLockList::~TQXLockList() {
  std::lock_guard<TCriticalSection> g(FGrabLock);
  FLockList.clear();
}

TLockRecord* TQXLockList::Find(const std::string& folded, size_t* index) {
  for (size_t i = 0; i < FLockList.size(); ++i)
    if (FLockList[i].Folded == folded) {
      if (index) *index = i;
      return FLockList[i].Record.get();
    }
  return nullptr;
}

void TQXLockList::Lock(const std::string& name) {
  std::string folded = UnicodeLowerCase(name);
  TLockRecord* record = nullptr;
  {
    std::lock_guard<TCriticalSection> g(FGrabLock);
    record = Find(folded);
    if (!record) {
      auto fresh = std::make_unique<TLockRecord>();
      record = fresh.get();
      FLockList.push_back(TEntry{name, std::move(folded), std::move(fresh)});
    }
    // Counted as a holder or waiter, the record outlives this thread's wait.
    record->AddRef();
  }
  // Taken outside the list's lock, also when new (it is free unless another
  // thread asked for the same name just now, which then simply came first):
  // so no thread ever waits for a named lock while holding the list's lock.
  record->Lock.Acquire();
  if (record->Depth++ == 0) record->Owner.store(std::this_thread::get_id());
}

void TQXLockList::Unlock(const std::string& name) {
  std::lock_guard<TCriticalSection> g(FGrabLock);
  size_t index = 0;
  TLockRecord* record = Find(UnicodeLowerCase(name), &index);
  if (!record) return;
  if (record->Owner.load() != std::this_thread::get_id())
    throw EInvalidOperation("The lock \"" + name + "\" is not held by this thread");
  if (--record->Depth == 0) record->Owner.store(std::thread::id());
  record->RemoveRef();
  record->Lock.Release();
  if (record->Count == 0) FLockList.erase(FLockList.begin() + static_cast<ptrdiff_t>(index));
}

size_t TQXLockList::Count() {
  std::lock_guard<TCriticalSection> g(FGrabLock);
  return FLockList.size();
}

int32_t TQXLockList::Users(const std::string& name) {
  std::lock_guard<TCriticalSection> g(FGrabLock);
  TLockRecord* record = Find(UnicodeLowerCase(name));
  return record ? record->Count : 0;
}

TRef<IQXLockList> LockList() {
  static TRef<IQXLockList> list = MakeInterface<IQXLockList, TQXLockList>();
  return list;
}

}  // namespace Kestro::Core
