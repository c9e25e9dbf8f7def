/*
 * Keeps the project's objects in the order they were added and lets a thread hold one of them
 * exclusively. FListLock guards the list itself, while each item gets its own lock record when it
 * is first held and loses it when nobody holds or waits any more. A hold is taken through
 * AquireObject or AquireThisObject and needs one ReleaseObject from the same thread. The last
 * methods offer the list to scripts by dispatch ID.
 */
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"

#include <mutex>
#include <thread>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {
bool Matches(IProjectObject& object, const std::string& name, const std::string& category) {
  return SameTextAZ(object.Get_Name(), name) && SameTextAZ(object.Get_Category(), category);
}
}  // namespace

TQXProjectObjectList::~TQXProjectObjectList() = default;

// Gives the first match in list order. The caller must hold FListLock; the shared pointer keeps
// the item alive after that lock is dropped.
std::shared_ptr<TQXProjectObjectList::TListItem> TQXProjectObjectList::Find(const std::string& name,
                                                                             const std::string& category) const {
  for (const auto& item : FList)
    if (Matches(*item->FProjectObject, name, category)) return item;
  return nullptr;
}

// Compares by identity, so another object with the same name and category does not match. The
// caller must hold FListLock.
std::shared_ptr<TQXProjectObjectList::TListItem> TQXProjectObjectList::FindItself(const IProjectObject* object) const {
  for (const auto& item : FList)
    if (item->FProjectObject.Get() == object) return item;
  return nullptr;
}

void TQXProjectObjectList::AddObject(const TRef<IProjectObject>& object) {
  if (!object) return;
  std::lock_guard<TCriticalSection> g(FListLock);
  // Adding the same object twice has no effect, but different objects with equal name and category
  // are both kept; CountObjects then gives 2.
  if (FindItself(object.Get())) return;
  auto item = std::make_shared<TListItem>();
  item->FProjectObject = object;
  FList.push_back(std::move(item));
}

void TQXProjectObjectList::RemoveObject(const TRef<IProjectObject>& object) {
  std::lock_guard<TCriticalSection> g(FListLock);
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if ((*it)->FProjectObject.Get() == object.Get()) {
      FList.erase(it);
      return;
    }
}

int32_t TQXProjectObjectList::CountObjects(const std::string& name, const std::string& category) {
  std::lock_guard<TCriticalSection> g(FListLock);
  int32_t count = 0;
  for (const auto& item : FList)
    if (Matches(*item->FProjectObject, name, category)) ++count;
  return count;
}

// Removes only the first match; later objects with the same name and category stay.
void TQXProjectObjectList::DeleteObject(const std::string& name, const std::string& category) {
  std::lock_guard<TCriticalSection> g(FListLock);
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if (Matches(*(*it)->FProjectObject, name, category)) {
      FList.erase(it);
      return;
    }
}

TRef<IProjectObject> TQXProjectObjectList::GetObjectByName(const std::string& name, const std::string& category) {
  std::lock_guard<TCriticalSection> g(FListLock);
  auto item = Find(name, category);
  return item ? item->FProjectObject : nullptr;
}

void TQXProjectObjectList::Clear() {
  std::vector<std::shared_ptr<TListItem>> dropped;
  {
    std::lock_guard<TCriticalSection> g(FListLock);
    dropped.swap(FList);
  }
  // The objects are released outside the lock: their destructors may reach
  // back into project services.
}

void TQXProjectObjectList::ResetObjects() {
  // Runs over a copy of the list, so FListLock is not held during Reset and an object may add or
  // remove others there.
  for (const TRef<IProjectObject>& object : Objects()) object->Reset();
}

bool TQXProjectObjectList::IsDuplicateObject(const std::string& name, const std::string& category) {
  // Objects without a name never count as duplicates of each other.
  if (name.empty()) return false;
  std::lock_guard<TCriticalSection> g(FListLock);
  return Find(name, category) != nullptr;
}

// Takes a hold in two steps: under FListLock it finds the item and registers interest in its
// record, then it waits for the record's own lock. Gives null without locking anything when find
// yields no item.
template <class TFind>
TRef<IProjectObject> TQXProjectObjectList::Hold(TFind find) {
  // Keeps the item and its record alive should the object be taken off the list during the wait.
  std::shared_ptr<TListItem> item;
  TLockRecord* record = nullptr;
  {
    std::lock_guard<TCriticalSection> g(FListLock);
    item = find();
    if (!item) return nullptr;
    if (!item->FLock) item->FLock = std::make_unique<TLockRecord>();
    record = item->FLock.get();
    // Counted as a holder or waiter, the record is not freed while this
    // thread waits for it.
    record->AddRef();
  }
  // Waited for outside the list's lock, so a holder can always release.
  record->Lock.Acquire();
  // Depth changes only while the record's lock is held. The first hold stores the owner; a nested
  // one on the same thread takes Depth from 1 to 2 and leaves the owner alone.
  if (record->Depth++ == 0) record->Owner.store(std::this_thread::get_id());
  return item->FProjectObject;
}

TRef<IProjectObject> TQXProjectObjectList::AquireObject(const std::string& name, const std::string& category) {
  return Hold([&] { return Find(name, category); });
}

TRef<IProjectObject> TQXProjectObjectList::AquireThisObject(const TRef<IProjectObject>& object) {
  return Hold([&] { return object ? FindItself(object.Get()) : nullptr; });
}

void TQXProjectObjectList::ReleaseObject(const TRef<IProjectObject>& object) {
  if (!object) return;
  std::lock_guard<TCriticalSection> g(FListLock);
  for (const auto& item : FList) {
    if (item->FProjectObject.Get() != object.Get()) continue;
    TLockRecord* record = item->FLock.get();
    if (!record) return;
    // Checked before any count changes, so a call from the wrong thread leaves the hold as it was.
    // It reads Owner without having the record's lock, which is why Owner is atomic.
    if (record->Owner.load() != std::this_thread::get_id())
      throw EInvalidOperation("The project object \"" + object->Get_Name() + "\" is not held by this thread");
    // Owner and Depth must be settled before the lock is released, because the next waiter writes
    // them as soon as it gets in.
    if (--record->Depth == 0) record->Owner.store(std::thread::id());
    record->RemoveRef();
    record->Lock.Release();
    // With one holder and one waiter the count goes from 2 to 1 and the record stays for the
    // waiter. At 0 nobody uses it, and Hold cannot hand it out meanwhile because it needs
    // FListLock.
    if (record->Count == 0) item->FLock.reset();
    return;
  }
}

int32_t TQXProjectObjectList::GetCount() {
  std::lock_guard<TCriticalSection> g(FListLock);
  return static_cast<int32_t>(FList.size());
}

int32_t TQXProjectObjectList::Get_Count() { return GetCount(); }

// Looks at the name alone, so among objects of different categories the earliest in the list wins.
TRef<IProjectObject> TQXProjectObjectList::FindObjectByName(const std::string& name) {
  std::lock_guard<TCriticalSection> g(FListLock);
  for (const auto& item : FList)
    if (SameTextAZ(item->FProjectObject->Get_Name(), name)) return item->FProjectObject;
  return nullptr;
}

TRef<IProjectObject> TQXProjectObjectList::ProjectObjects(int32_t index) {
  std::lock_guard<TCriticalSection> g(FListLock);
  if (index < 0 || static_cast<size_t>(index) >= FList.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FList[static_cast<size_t>(index)]->FProjectObject;
}

// Unlike ProjectObjects, answers an index out of range with null instead of raising.
TRef<IProjectObject> TQXProjectObjectList::GetObject(int32_t index) {
  std::lock_guard<TCriticalSection> g(FListLock);
  if (index < 0 || static_cast<size_t>(index) >= FList.size()) return nullptr;
  return FList[static_cast<size_t>(index)]->FProjectObject;
}

// The copy holds its own references, so the objects outlive their removal from the list while a
// caller walks it.
std::vector<TRef<IProjectObject>> TQXProjectObjectList::Objects() {
  std::lock_guard<TCriticalSection> g(FListLock);
  std::vector<TRef<IProjectObject>> result;
  result.reserve(FList.size());
  for (const auto& item : FList) result.push_back(item->FProjectObject);
  return result;
}

// Every hold and every waiter counts: a thread holding twice and another waiting give 3. An object
// that is not held or not listed gives 0.
int32_t TQXProjectObjectList::GetLockRefCount(const TRef<IProjectObject>& object) {
  std::lock_guard<TCriticalSection> g(FListLock);
  for (const auto& item : FList)
    if (item->FProjectObject.Get() == object.Get()) return item->FLock ? item->FLock->Count : 0;
  return 0;
}

int32_t TQXProjectObjectList::GetIDOfName(const std::string& name) {
  return FindDispatchID(ProjectObjectDispatch::ListMembers(), name);
}

// The case numbers are those of ListMembers. False means an unknown ID or a missing argument; an
// index out of range raises from ProjectObjects instead. Extra arguments are ignored.
bool TQXProjectObjectList::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 200:
      result = Variant(Get_Count());
      return true;
    case 201:
      if (args.empty()) return false;
      result = Variant(TRef<IInterface>(FindObjectByName(args[0].ToString()).Get()));
      return true;
    case 202:
      if (args.empty()) return false;
      result = Variant(TRef<IInterface>(ProjectObjects(static_cast<int32_t>(args[0].ToInt64())).Get()));
      return true;
    default:
      return false;
  }
}

// No member of the list can be assigned, so every put is declined.
bool TQXProjectObjectList::InvokePropertyPut(int32_t, const Variant&) { return false; }

}  // namespace Kestro::Core
