/*
 * Implements the lock-guarded deque behind stacks and queues, the registry of list types and the
 * design-time lookup of a project's lists. Pushes go through PlaceItem, where the list type
 * decides the end an item enters; pops and peeks then just use the front. Pushes and inserts
 * signal FItemAdded after releasing the lock, and PopItem alternates between TryTake and short
 * waits on that event. RegisterTypes makes the list class known both to serialization and to the
 * type registry.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.Lists.Interfaces.h"

#include <algorithm>

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXListObject, TSerializableObject)
  using L = TQXListObject;
  c.Attribute(SerializeAs("list"));
  c.Interfaces<IQXList, IProjectObject>();
  c.Property("Name", &L::GetName, &L::SetName);
  // The default has to agree with the initial value of FListType, or a list whose file gives no
  // type would load as the wrong one.
  c.Property("ListType", &L::GetListType, &L::SetListType).Default(TQXListType::ltQueue);
KS_END_CLASS

// --- the list object ----------------------------------------------------------

std::string TQXListObject::GetName() { return GuardedGet(FLock, FName); }

void TQXListObject::SetName(const std::string& name) { GuardedSet(FLock, FName, name); }

void TQXListObject::ClearList() {
  std::lock_guard g(FLock);
  FItems.clear();
}

int32_t TQXListObject::GetCount() {
  std::lock_guard g(FLock);
  return static_cast<int32_t>(FItems.size());
}

TQXListType TQXListObject::GetListType() { return GuardedGet(FLock, FListType); }

// Items already held keep their order; only later pushes follow the new type. A queue holding A, B
// that becomes a stack and is pushed C holds C, A, B.
void TQXListObject::SetListType(TQXListType value) { GuardedSet(FLock, FListType, value); }

void TQXListObject::SetClock(std::shared_ptr<TWaitClock> clock) { GuardedSet(FLock, FClock, std::move(clock)); }

void TQXListObject::PlaceItem(const std::string& text, TTextKind kind) {
  if (FListType == TQXListType::ltStack)
    FItems.push_front({text, kind});
  else
    FItems.push_back({text, kind});
}

// One hold of the lock covers the whole text, so pushes from other threads cannot land between its
// lines. In a stack the last line ends up on top.
void TQXListObject::AddListItems(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  {
    std::lock_guard g(FLock);
    for (int i = 0; i < lines.Count(); ++i) PlaceItem(lines[i], TTextKind::Made);
  }
  if (lines.Count() > 0) FItemAdded.SetEvent();
}

void TQXListObject::PushOfKind(const std::string& text, TTextKind kind) {
  if (text.empty()) return;
  {
    std::lock_guard g(FLock);
    PlaceItem(text, kind);
  }
  // Set after the lock is released, so a woken popper can take FLock at once.
  FItemAdded.SetEvent();
}

void TQXListObject::PushOfKind(const TStringList& items, TTextKind kind) {
  bool added = false;
  {
    std::lock_guard g(FLock);
    for (int i = 0; i < items.Count(); ++i) {
      const std::string& item = items[i];
      // Only entries that are nothing but a line break are passed over; "a\r\n" is kept whole. The
      // single-text overload drops just the empty text.
      if (item.empty() || item == "\r\n" || item == "\n" || item == "\r") continue;
      PlaceItem(item, kind);
      added = true;
    }
  }
  if (added) FItemAdded.SetEvent();
}

// The check and the removal share one hold of the lock, so two poppers can never get the same
// item.
bool TQXListObject::TryTake(TKindedText& value) {
  std::lock_guard g(FLock);
  if (FItems.empty()) return false;
  value = std::move(FItems.front());
  FItems.pop_front();
  return true;
}

TKindedText TQXListObject::PopItem(int32_t timeoutSeconds) {
  std::shared_ptr<TWaitClock> clock;
  {
    std::lock_guard g(FLock);
    // The pop keeps its own reference to the clock, so SetClock during a wait affects later pops
    // only.
    clock = FClock ? FClock : TWaitClock::System();
  }
  TKindedText value;
  // Tried before any time-out is looked at, so an item at hand is returned even with a time-out of
  // 0 or less.
  if (TryTake(value)) return value;
  if (timeoutSeconds > 0) {
    // Waits in slices of at most 10 ms without the lock; a push wakes the
    // wait at once, and another popper taking the item first only costs
    // another slice.
    const uint64_t deadline = clock->NowMs() + static_cast<uint64_t>(timeoutSeconds) * 1000;
    for (;;) {
      const uint64_t now = clock->NowMs();
      if (now >= deadline) break;
      // With 3 ms left the wait is 3 ms, not 10. The check above keeps deadline - now above zero,
      // so the unsigned subtraction cannot wrap.
      clock->Wait(FItemAdded, static_cast<uint32_t>(std::min<uint64_t>(10, deadline - now)));
      if (TryTake(value)) return value;
    }
    // Catches an item that arrived between the last try and the deadline check.
    if (TryTake(value)) return value;
    throw Exception("No items in the list. Timed out after " + std::to_string(timeoutSeconds) + " seconds.");
  }
  throw Exception("No items in the list.");
}

TKindedText TQXListObject::PeekItem() {
  std::lock_guard g(FLock);
  if (FItems.empty()) throw Exception("No items in the list");
  return FItems.front();
}

void TQXListObject::InsertOfKind(const std::string& text, int32_t index, TTextKind kind) {
  if (text.empty()) return;
  {
    std::lock_guard g(FLock);
    // An index equal to the count is valid and appends: with three items, 0 to 3 are accepted. The
    // list type plays no part here.
    if (index < 0 || static_cast<size_t>(index) > FItems.size())
      throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, {text, kind});
  }
  FItemAdded.SetEvent();
}

TRef<IInterfacedStringList> TQXListObject::GetListItems() {
  TRef<IInterfacedStringList> result = MakeInterface<IInterfacedStringList, TInterfacedStringList>();
  std::lock_guard g(FLock);
  for (const TKindedText& item : FItems) result->Add(item.Text);
  return result;
}

// The answer can be out of date once the lock is released; a caller that acts on it needs
// exclusive use of the list.
bool TQXListObject::IsEmpty() {
  std::lock_guard g(FLock);
  return FItems.empty();
}

// --- list of lists --------------------------------------------------------------

TRef<IQXList> TQXListList::GetList(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FLists.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FLists[static_cast<size_t>(index)];
}

TRef<IQXList> TQXListList::FindListByName(const std::string& name) {
  for (const TRef<IQXList>& list : FLists)
    if (SameTextAZ(list->GetName(), name)) return list;
  return nullptr;
}

// --- type registry ----------------------------------------------------------------

namespace {
// The type name comes from a virtual method, so an instance has to be made to ask for it. An empty
// result tells RegisterListType to leave the class out.
std::string ListClassTypeName(TQXListClass cls) {
  if (!cls || !cls->InheritsFrom(TQXListObject::StaticClassInfo()) || !cls->CanCreate()) return {};
  TRef<IInterface> instance = cls->Create();
  auto* list = dynamic_cast<TQXListObject*>(instance.Get());
  return list ? list->GetTypeName() : std::string();
}
}  // namespace

void TQXListTypeRegistry::RegisterListType(TQXListClass cls) {
  const std::string name = ListClassTypeName(cls);
  if (name.empty()) return;
  std::lock_guard g(FLock);
  // The first class under a name stays, which is what makes repeated registration harmless.
  for (const auto& entry : FTypes)
    if (SameTextAZ(entry.first, name)) return;
  FTypes.emplace_back(name, cls);
}

void TQXListTypeRegistry::GetListTypeNames(std::vector<std::pair<std::string, TQXListClass>>& names) {
  std::lock_guard g(FLock);
  names = FTypes;
}

TQXListClass TQXListTypeRegistry::FindListType(const std::string& name) {
  std::lock_guard g(FLock);
  for (const auto& entry : FTypes)
    if (SameTextAZ(entry.first, name)) return entry.second;
  return nullptr;
}

// --- design service -----------------------------------------------------------------

TRef<IQXListList> TQXListDesignServices::GetLists(const std::string& typeNames) {
  // Created first so that the early returns hand back an empty list, not null.
  TRef<TQXListList> result = MakeObject<TQXListList>();
  TRef<IProjectObjectDesignService> design = QXProjectObjectDesignServices();
  if (!design) return result;
  TRef<IProjectObjectList> objects = design->GetObjectList(cListObjectCategory);
  if (!objects) return result;
  TStringList types;
  types.SetCommaText(typeNames);
  for (int32_t i = 0; i < objects->Get_Count(); ++i) {
    TRef<IQXList> list = objects->ProjectObjects(i).As<IQXList>();
    if (!list) continue;
    bool wanted = typeNames.empty();
    // Stops at the first match, so a list is added once even if typeNames repeats its type.
    for (int t = 0; !wanted && t < types.Count(); ++t) wanted = SameTextAZ(types[t], list->TypeName());
    if (wanted) result->AddList(list);
  }
  return result;
}

TRef<IQXListTypeRegistry> QXListTypeRegistry() {
  // A local static is initialised once even when several threads make the first call together.
  static const TRef<IQXListTypeRegistry> registry = MakeInterface<IQXListTypeRegistry, TQXListTypeRegistry>();
  return registry;
}

TRef<IQXListDesignServices> QXListDesignServices() {
  static const TRef<IQXListDesignServices> services = MakeInterface<IQXListDesignServices, TQXListDesignServices>();
  return services;
}

namespace Actions::Lists {
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXListObject::StaticClassInfo());
  QXListTypeRegistry()->RegisterListType(&TQXListObject::StaticClassInfo());
}
}  // namespace Actions::Lists

}  // namespace Kestro::Core
