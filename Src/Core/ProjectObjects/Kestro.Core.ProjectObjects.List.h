// The list of a project's named objects (file sets, property sets, stacks
// and queues, XML documents), with exclusive use across threads.
//
// An object is named by its category and name, both compared ignoring
// letter case (A-Z). Two objects may share a name (two actions of a project
// define it): both are kept, in the order they came, and a look-up by name
// finds the first.
//
// Exclusive use: `AquireObject` finds the entry under the list's lock,
// counts the calling thread on the entry (holders and waiters alike) and
// makes the entry's re-entrant lock when it has none; only after leaving the
// list's lock does it wait for the entry's lock. `ReleaseObject` (by object
// identity, by the thread that acquired) gives one hold back and frees the
// entry's lock once no thread holds or waits for it. A thread may acquire an
// object again while it holds it; each acquire needs one release.
//
// Every list operation takes the list's lock (objects may be registered by
// actions while other threads of a run look objects up); calls into the
// objects themselves (`Reset`) are made outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/Utils/Kestro.Core.Utils.CriticalSection.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class TQXProjectObjectList : public TInterfacedObject,
                             public IQXProjectObjectListPrvIntf,
                             public IProjectObjectList,
                             public IQXDispatchMembers {
 public:
  TQXProjectObjectList() = default;
  ~TQXProjectObjectList() override;

  // IQXProjectObjectListPrvIntf
  void AddObject(const TRef<IProjectObject>& object) override;
  void DeleteObject(const std::string& name, const std::string& category) override;
  void RemoveObject(const TRef<IProjectObject>& object) override;
  int32_t CountObjects(const std::string& name, const std::string& category) override;
  TRef<IProjectObject> GetObjectByName(const std::string& name, const std::string& category) override;
  void Clear() override;
  void ResetObjects() override;
  bool IsDuplicateObject(const std::string& name, const std::string& category) override;
  TRef<IProjectObject> AquireObject(const std::string& name, const std::string& category) override;
  TRef<IProjectObject> AquireThisObject(const TRef<IProjectObject>& object) override;
  // A release by a thread that does not hold the object raises
  // EInvalidOperation and changes nothing.
  void ReleaseObject(const TRef<IProjectObject>& object) override;
  int32_t GetCount() override;

  // IProjectObjectList
  int32_t Get_Count() override;
  TRef<IProjectObject> FindObjectByName(const std::string& name) override;
  TRef<IProjectObject> ProjectObjects(int32_t index) override;

  // IQXDispatchMembers
  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

  // The object at `index`; null outside the list.
  TRef<IProjectObject> GetObject(int32_t index);
  // A copy of the objects, in order.
  std::vector<TRef<IProjectObject>> Objects();
  // The number of threads that hold or wait for `object` (0 when its entry
  // has no lock).
  int32_t GetLockRefCount(const TRef<IProjectObject>& object);

 private:
  struct TListItem {
    TRef<IProjectObject> FProjectObject;
    // Made by the first acquire, freed when its count comes back to 0.
    std::unique_ptr<TLockRecord> FLock;
  };
  // The caller holds FListLock.
  std::shared_ptr<TListItem> Find(const std::string& name, const std::string& category) const;
  std::shared_ptr<TListItem> FindItself(const IProjectObject* object) const;
  // Holds the object of the entry `find` gives under the list's lock, for
  // this thread (see AquireObject); null when it gives none.
  template <class TFind>
  TRef<IProjectObject> Hold(TFind find);

  std::vector<std::shared_ptr<TListItem>> FList;  // in insertion order
  // Guards FList and every entry's FLock pointer and count.
  TCriticalSection FListLock;
};

}  // namespace Kestro::Core
