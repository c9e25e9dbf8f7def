// The process-wide set of named in-process locks behind the object locks
// that actions take. A named lock is re-entrant for the thread that holds
// it (each Lock needs its own Unlock); names are compared without regard to
// letter case. Threads waiting for different names never block each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.CriticalSection.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IQXLockList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLockList, "{BBEC0620-6834-48A5-A7DF-17F9806CB9F8}")
  // Blocks until the calling thread holds the named lock.
  virtual void Lock(const std::string& name) = 0;
  // Releases one hold of the named lock; an unknown name does nothing. A
  // thread that does not hold the lock raises EInvalidOperation and changes
  // nothing (releasing another thread's hold would break that thread's
  // lock and could free the record under its waiters).
  virtual void Unlock(const std::string& name) = 0;
};

// One named lock and the number of its holders and waiters.
class TLockRecord {
 public:
  TCriticalSection Lock;  // the named lock itself, held by its users
  int32_t Count = 0;
  // The thread holding `Lock` and its number of holds; written only by the
  // holder.
  std::atomic<std::thread::id> Owner{};
  int32_t Depth = 0;

  void AddRef() { ++Count; }
  void RemoveRef() { --Count; }
};

class TQXLockList : public TInterfacedObject, public IQXLockList {
 public:
  ~TQXLockList() override;

  void Lock(const std::string& name) override;
  void Unlock(const std::string& name) override;

  // Number of names currently locked or waited for.
  size_t Count();
  // Number of threads holding or waiting for the named lock (0 for a name
  // nobody uses).
  int32_t Users(const std::string& name);

 private:
  struct TEntry {
    std::string Name;
    std::string Folded;  // the name in lower case, for comparing
    std::unique_ptr<TLockRecord> Record;
  };
  TLockRecord* Find(const std::string& folded, size_t* index = nullptr);

  std::vector<TEntry> FLockList;  // in insertion order
  TCriticalSection FGrabLock;     // guards FLockList and every record's Count
};

// The process's one lock list.
TRef<IQXLockList> LockList();

}  // namespace Kestro::Core
