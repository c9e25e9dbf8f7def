// File-set patterns: the pattern object (a text that names a folder part and
// a mask, whether to recurse, which entries it admits), the ordered pattern
// list, and the split of a pattern text into anchored folder, floating
// folder and mask.
//
// Pattern texts accept "\" and "/" alike as folder separators (projects
// written on other systems use "\"); the split gives folders with "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Types.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

class IQXFileSetPattern : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetPattern, "{379FB370-81CD-4DC3-950E-F5D7AC2F2F95}")
  virtual bool GetRecurse() = 0;
  virtual void SetRecurse(bool value) = 0;
  virtual std::string GetItem() = 0;
  virtual void SetItem(const std::string& value) = 0;
  virtual std::string GetComment() = 0;
  virtual void SetComment(const std::string& value) = 0;
  // The item as the last preparation expanded it.
  virtual std::string GetExpandedItem() = 0;
  virtual Variant GetDispatch() = 0;
  // Expands the item through `action` (null: the item as it is).
  virtual bool Prepare(const TRef<IQXActionInternal>& action, bool isInclude) = 0;
  virtual bool GetDirectoriesOnly() = 0;
  virtual void SetDirectoriesOnly(bool value) = 0;
  virtual TIncludedAttributes GetIncludedAttributes() = 0;
  virtual void SetIncludedAttributes(TIncludedAttributes value) = 0;
};

class IQXFileSetPatternList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetPatternList, "{211EFDD4-1844-4F5F-840E-0AF58BBD4293}")
  virtual int32_t GetCount() = 0;
  // The pattern at a 0-based index; raises outside the list.
  virtual TRef<IQXFileSetPattern> GetFileSetPattern(int32_t index) = 0;
  virtual void Clear() = 0;
  // Appends a new pattern and returns it.
  virtual TRef<IQXFileSetPattern> AddFileSetPattern() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual Variant GetDispatch() = 0;
};

// The dispatch value of an object: the scripting service's wrapper when one
// is registered, else the object itself.
Variant FileSetDispatchOf(const TRef<IInterface>& object);
// The reverse: the engine object behind a script value (unwrapped by the
// scripting service when one is registered); null for a value that holds no
// interface.
TRef<IInterface> FileSetObjectOf(const Variant& value);

// The position in `items` of the object of interface I behind a script
// value; -1 when it holds none or another object.
template <class I, class TItems>
int32_t IndexOfFileSetObject(const TItems& items, const Variant& value) {
  TRef<IInterface> object = FileSetObjectOf(value);
  TRef<I> wanted = object ? object.template As<I>() : nullptr;
  if (!wanted) return -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].Get() == wanted.Get()) return static_cast<int32_t>(i);
  return -1;
}

// The items of a pattern or filter list as children to write: each one
// that is serializable, in order.
template <class TItems>
void ProcFileSetItems(const TItems& items, const TSerializeChildProc& proc) {
  for (const auto& item : items)
    if (TRef<ISerializable> s = item.template As<ISerializable>()) proc(s);
}

// Appends a child read from a file to `items` when it is an I; false (and
// nothing added) for any other child.
template <class I, class TItems>
bool AddFileSetItemChild(TItems& items, const TRef<ISerializable>& child) {
  TRef<I> item = child.template As<I>();
  if (!item) return false;
  items.push_back(item);
  return true;
}

// Removes the item at a 0-based index; an index outside the list does
// nothing.
template <class TItems>
void DeleteFileSetItem(TItems& items, int32_t index) {
  if (index >= 0 && static_cast<size_t>(index) < items.size()) items.erase(items.begin() + index);
}

// The script members the pattern and filter lists share, by dispatch ID:
// Clear (2), Delete (3), IndexOf (4) and Count (6). False for another ID
// and for Delete without its argument.
template <class TList>
bool InvokeFileSetListMember(TList& list, int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 2: list.Clear(); result = Variant(); return true;
    case 3:
      if (args.empty()) return false;
      list.Delete(args[0].ToInteger());
      result = Variant();
      return true;
    case 4: result = Variant(args.empty() ? -1 : list.IndexOf(args[0])); return true;
    case 6: result = Variant(list.GetCount()); return true;
    default: return false;
  }
}

class TQXFileSetPattern : public TSerializableObject, public virtual IQXFileSetPattern {
  KS_REFLECT(TQXFileSetPattern)

 public:
  bool GetRecurse() override { return FRecurse; }
  void SetRecurse(bool value) override { FRecurse = value; }
  std::string GetItem() override { return FItem; }
  void SetItem(const std::string& value) override { FItem = value; }
  std::string GetComment() override { return FComment; }
  void SetComment(const std::string& value) override { FComment = value; }
  std::string GetExpandedItem() override { return FExpandedItem; }
  Variant GetDispatch() override;
  bool Prepare(const TRef<IQXActionInternal>& action, bool isInclude) override;
  bool GetDirectoriesOnly() override { return FIncludedAttributes == TIncludedAttributes::DirectoriesOnly; }
  void SetDirectoriesOnly(bool value) override {
    FIncludedAttributes = value ? TIncludedAttributes::DirectoriesOnly : TIncludedAttributes::FilesOnly;
  }
  TIncludedAttributes GetIncludedAttributes() override { return FIncludedAttributes; }
  void SetIncludedAttributes(TIncludedAttributes value) override { FIncludedAttributes = value; }

 private:
  std::string FItem;
  std::string FComment;
  std::string FExpandedItem;
  bool FRecurse = false;
  TIncludedAttributes FIncludedAttributes = TIncludedAttributes::FilesAndDirectories;
};

// Script functions (IQXDispatchMembers): AddPattern, Clear, Delete, IndexOf,
// GetPattern.
class TQXFileSetPatternList : public TSerializableObject,
                              public virtual IQXFileSetPatternList,
                              public virtual IQXDispatchMembers {
  KS_REFLECT(TQXFileSetPatternList)

 public:
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  TRef<IQXFileSetPattern> GetFileSetPattern(int32_t index) override;
  void Clear() override { FItems.clear(); }
  TRef<IQXFileSetPattern> AddFileSetPattern() override;
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  Variant GetDispatch() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  // The script functions.
  Variant AddPattern();
  void Delete(int32_t index);
  int32_t IndexOf(const Variant& value);
  Variant GetPattern(int32_t index);

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::string FName;
  std::vector<TRef<IQXFileSetPattern>> FItems;
};

// A pattern text split into its parts. Folders use "/" (anchored: "/src";
// floating: "/src/").
struct TFileSetPatternParts {
  std::string Anchored;
  std::string Floating;
  std::string Mask;
};
// Raises EFileSetMaskError for a text longer than MaxFileSetPatternLength,
// one holding NUL, and one whose folder part holds a ".." step (a pattern
// never reaches outside the set's base directory).
TFileSetPatternParts SplitFileSetPattern(const std::string& text, bool defaultMask);

namespace FileSetPatternDispatch {
const std::vector<TDispatchMember>& ListMembers();
}

namespace FileSets::Patterns {
// Both classes with the serialization registry, both interfaces with the
// service container (new instance per resolve).
void RegisterTypes();
// The list's script functions with the scripting service, when one is
// registered.
void RegisterScriptFunctions();
}  // namespace FileSets::Patterns

}  // namespace Kestro::Core
