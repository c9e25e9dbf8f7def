// Stacks and queues: named project objects (category "ListObject") holding
// strings that the actions of a run, including the branches of an
// asynchronous group, push to and pop from.
//
// Item 0 is always the next item to leave (the front of a queue, the top of
// a stack); a queue appends on push, a stack inserts at 0, everything else
// works on the same order. Only the name and the type are stored in project
// files (serialize name "list"); a loaded list starts empty.
//
// Each item keeps the kind it was pushed with (Kestro.Core.Utils.TextKind.h)
// and leaves with it: the project's own text pushed unread, a value the
// project made, a value from outside (a program's output pushed), a
// password. Only an item of the project's own text is ever read as an
// expression (the Pop, Peek and Iterator actions' expand flags).
//
// Threads: every operation of a list object, reads and writes of its name and
// type included, holds the object's own lock; a timed pop waits without it,
// so a push from another thread ends the wait. Exclusive use of a list for a
// whole action goes through the project-object service (acquire/release).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Wait.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

enum class TQXListType : uint8_t { ltQueue = 0, ltStack = 1 };
KS_ENUM_INFO(TQXListType, "ltQueue", "ltStack")

// The category of list objects in the project-object service.
inline constexpr const char* cListObjectCategory = "ListObject";

class IQXList : public virtual IProjectObject {
 public:
  KS_INTERFACE(IQXList, "{C45B921D-89ED-436A-A873-2FE38E9F02E6}")
  // The class's type name ("BaseList").
  virtual std::string TypeName() = 0;
  virtual std::string GetCategory() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual void ClearList() = 0;
  virtual int32_t GetCount() = 0;
  virtual TQXListType GetListType() = 0;
  virtual void SetListType(TQXListType value) = 0;
  // Every line of `text`, empty lines included, placed as Push places one.
  virtual void AddListItems(const std::string& text) = 0;
  // One item; an empty text is ignored. Without a kind the item is a value
  // the project made.
  virtual void Push(const std::string& text) = 0;
  virtual void PushOfKind(const std::string& text, TTextKind kind) = 0;
  // Every entry in order, passing over empty entries and bare line breaks.
  virtual void Push(const TStringList& items) = 0;
  virtual void PushOfKind(const TStringList& items, TTextKind kind) = 0;
  // Removes and returns item 0 (with its kind), waiting up to
  // `timeoutSeconds` for one. Raises "No items in the list." (time-out 0 or
  // less) or "No items in the list. Timed out after <n> seconds." when none
  // came.
  virtual std::string Pop(int32_t timeoutSeconds) = 0;
  virtual TKindedText PopItem(int32_t timeoutSeconds) = 0;
  // Item 0 (with its kind); raises "No items in the list" when empty.
  virtual std::string Peek() = 0;
  virtual TKindedText PeekItem() = 0;
  // An empty text is ignored; an index outside 0..count raises the list's
  // index error.
  virtual void Insert(const std::string& text, int32_t index) = 0;
  virtual void InsertOfKind(const std::string& text, int32_t index, TTextKind kind) = 0;
  // A new copy of the items, in order.
  virtual TRef<IInterfacedStringList> GetListItems() = 0;
  virtual bool IsEmpty() = 0;
};

class TQXListObject : public TSerializableObject, public virtual IQXList {
  KS_REFLECT(TQXListObject)

 public:
  TQXListObject() = default;

  // --- IProjectObject ---
  std::string Get_Category() override { return cListObjectCategory; }
  std::string Get_Name() override { return GetName(); }
  void Set_Name(const std::string& value) override { SetName(value); }
  void Reset() override { ClearList(); }

  // --- IQXList ---
  std::string TypeName() override { return GetTypeName(); }
  std::string GetCategory() override { return cListObjectCategory; }
  std::string GetName() override;
  void SetName(const std::string& name) override;
  void ClearList() override;
  int32_t GetCount() override;
  TQXListType GetListType() override;
  void SetListType(TQXListType value) override;
  void AddListItems(const std::string& text) override;
  void Push(const std::string& text) override { PushOfKind(text, TTextKind::Made); }
  void PushOfKind(const std::string& text, TTextKind kind) override;
  void Push(const TStringList& items) override { PushOfKind(items, TTextKind::Made); }
  void PushOfKind(const TStringList& items, TTextKind kind) override;
  std::string Pop(int32_t timeoutSeconds) override { return PopItem(timeoutSeconds).Text; }
  TKindedText PopItem(int32_t timeoutSeconds) override;
  std::string Peek() override { return PeekItem().Text; }
  TKindedText PeekItem() override;
  void Insert(const std::string& text, int32_t index) override { InsertOfKind(text, index, TTextKind::Made); }
  void InsertOfKind(const std::string& text, int32_t index, TTextKind kind) override;
  TRef<IInterfacedStringList> GetListItems() override;
  bool IsEmpty() override;

  // The type name of the class; descendants give their own.
  virtual std::string GetTypeName() const { return "BaseList"; }
  // Where timed pops take their time from (tests replace it).
  void SetClock(std::shared_ptr<TWaitClock> clock);

 private:
  // Places one item as the list type asks; FLock held.
  void PlaceItem(const std::string& text, TTextKind kind);
  // Takes item 0 into `value`; false when empty. Takes FLock.
  bool TryTake(TKindedText& value);

  std::mutex FLock;  // guards FName, FListType, FItems, FClock
  std::string FName;
  TQXListType FListType = TQXListType::ltQueue;
  std::deque<TKindedText> FItems;
  std::shared_ptr<TWaitClock> FClock;
  // Signalled by every push and insert, so a timed pop wakes at once.
  TEvent FItemAdded{false, false};
};

// A class reference of TQXListObject or a descendant.
using TQXListClass = const TClassInfo*;

class IQXListList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXListList, "{B4B31A6F-2A9D-4F59-B8EC-38435ADF4DA1}")
  virtual int32_t GetCount() = 0;
  // The list at a 0-based index; an index outside the list raises.
  virtual TRef<IQXList> GetList(int32_t index) = 0;
  // The first list of that name (letter case ignored); null when none.
  virtual TRef<IQXList> FindListByName(const std::string& name) = 0;
};

class IQXListListPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXListListPrivate, "{15FB2925-9478-401C-BBEB-4ACECE4141D2}")
  virtual void AddList(const TRef<IQXList>& list) = 0;
};

class TQXListList : public TInterfacedObject, public IQXListList, public IQXListListPrivate {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(FLists.size()); }
  TRef<IQXList> GetList(int32_t index) override;
  TRef<IQXList> FindListByName(const std::string& name) override;
  void AddList(const TRef<IQXList>& list) override { FLists.push_back(list); }

 private:
  std::vector<TRef<IQXList>> FLists;  // in insertion order
};

class IQXListTypeRegistry : public virtual IInterface {
 public:
  KS_INTERFACE(IQXListTypeRegistry, "{18B1D5B4-DB82-4A87-ABF3-706BC9852D5A}")
  // Adds the class under its type name unless that name (any letter case) is
  // present.
  virtual void RegisterListType(TQXListClass cls) = 0;
  // The type names with their classes, in registration order.
  virtual void GetListTypeNames(std::vector<std::pair<std::string, TQXListClass>>& names) = 0;
  // Null when no class is registered under the name.
  virtual TQXListClass FindListType(const std::string& name) = 0;
};

class TQXListTypeRegistry : public TInterfacedObject, public IQXListTypeRegistry {
 public:
  void RegisterListType(TQXListClass cls) override;
  void GetListTypeNames(std::vector<std::pair<std::string, TQXListClass>>& names) override;
  TQXListClass FindListType(const std::string& name) override;

 private:
  std::mutex FLock;  // guards FTypes
  std::vector<std::pair<std::string, TQXListClass>> FTypes;
};

class IQXListDesignServices : public virtual IInterface {
 public:
  KS_INTERFACE(IQXListDesignServices, "{A967FA7B-E46A-4B23-9E5F-E93858231929}")
  // The current project's lists whose type name is in the comma-separated
  // `typeNames` (all when empty); empty without a published project-object
  // design service.
  virtual TRef<IQXListList> GetLists(const std::string& typeNames) = 0;
};

// The script side of list objects, declared for scripts and packages that
// ask for it by interface ID; no object of the engine implements it, so
// asking a list for it answers E_NOINTERFACE. It declares no methods.
class IQXListAPI : public virtual IInterface {
 public:
  KS_INTERFACE(IQXListAPI, "{95941033-1D75-470A-B532-2E65DA9E34FA}")
};

class TQXListDesignServices : public TInterfacedObject, public IQXListDesignServices {
 public:
  TRef<IQXListList> GetLists(const std::string& typeNames) override;
};

// The shared instances, made on first use.
TRef<IQXListTypeRegistry> QXListTypeRegistry();
TRef<IQXListDesignServices> QXListDesignServices();

namespace Actions::Lists {
// Registers the list class with the serialization registry and the list
// type registry (idempotent).
void RegisterTypes();
}  // namespace Actions::Lists

}  // namespace Kestro::Core
