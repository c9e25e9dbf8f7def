// A counted string list whose items may hold an interface reference, for
// lists of named objects passed around through interfaces. An item keeps its
// interface alive until the item is deleted, removed, replaced or cleared.
//
// Example:
//   TRef<IInterfacedStringList> list = MakeInterface<IInterfacedStringList, TInterfacedStringList>();
//   list->AddObject("page", page);
//   list->GetObject(list->IndexOf("PAGE"));   // page
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class IInterfacedStringList : public virtual IInterface {
 public:
  KS_INTERFACE(IInterfacedStringList, "{754CC9FF-6781-4C31-8498-F68D53000BC2}")
  virtual int GetCount() = 0;
  // The interface held by the item (none when it holds none).
  virtual TRef<IInterface> GetObject(int index) = 0;
  virtual void SetObject(int index, const TRef<IInterface>& value) = 0;
  virtual std::string GetString(int index) = 0;
  virtual void SetString(int index, const std::string& value) = 0;
  virtual TDuplicates GetDuplicates() = 0;
  virtual void SetDuplicates(TDuplicates value) = 0;
  // All items joined by CR LF, with one after the last item.
  virtual std::string GetText() = 0;
  // Replaces the items (releasing their interfaces) by the lines of `value`.
  virtual void SetText(const std::string& value) = 0;
  virtual int Add(const std::string& s) = 0;
  virtual int AddObject(const std::string& s, const TRef<IInterface>& obj) = 0;
  virtual void Clear() = 0;
  // An index out of range does nothing.
  virtual void Delete(int index) = 0;
  // Deletes the first item holding `obj` (the same object), if any; none
  // matches an item without object.
  virtual void Remove(const TRef<IInterface>& obj) = 0;
  virtual void Exchange(int index1, int index2) = 0;
  virtual bool Find(const std::string& s, int& index) = 0;
  // Case-insensitive; -1 if none.
  virtual int IndexOf(const std::string& s) = 0;
  virtual int IndexOfName(const std::string& name) = 0;
  // Index of the first item holding `obj` (the same object); -1 if none.
  virtual int IndexOfObject(const TRef<IInterface>& obj) = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, const TRef<IInterface>& obj) = 0;
  virtual void Move(int curIndex, int newIndex) = 0;
  virtual void Sort() = 0;

  int Count() { return GetCount(); }
};

class TBaseInterfacedStringList : public TInterfacedObject, public IInterfacedStringList {
 public:
  // With `hashed`, IndexOf and IndexOfName look items up through hash tables.
  explicit TBaseInterfacedStringList(bool hashed);
  ~TBaseInterfacedStringList() override;

  int GetCount() override { return FList->Count(); }
  TRef<IInterface> GetObject(int index) override { return FList->Objects(index); }
  void SetObject(int index, const TRef<IInterface>& value) override { FList->PutObject(index, value); }
  std::string GetString(int index) override { return FList->Strings(index); }
  void SetString(int index, const std::string& value) override { FList->Put(index, value); }
  TDuplicates GetDuplicates() override { return FList->Duplicates(); }
  void SetDuplicates(TDuplicates value) override { FList->SetDuplicates(value); }
  std::string GetText() override { return FList->Text(); }
  void SetText(const std::string& value) override { FList->SetText(value); }
  int Add(const std::string& s) override { return FList->Add(s); }
  int AddObject(const std::string& s, const TRef<IInterface>& obj) override { return FList->AddObject(s, obj); }
  void Clear() override { FList->Clear(); }
  void Delete(int index) override;
  void Remove(const TRef<IInterface>& obj) override;
  void Exchange(int index1, int index2) override { FList->Exchange(index1, index2); }
  bool Find(const std::string& s, int& index) override { return FList->Find(s, index); }
  int IndexOf(const std::string& s) override { return FList->IndexOf(s); }
  int IndexOfName(const std::string& name) override { return FList->IndexOfName(name); }
  int IndexOfObject(const TRef<IInterface>& obj) override { return obj ? FList->IndexOfObject(obj) : -1; }
  void Insert(int index, const std::string& s) override { FList->Insert(index, s); }
  void InsertObject(int index, const std::string& s, const TRef<IInterface>& obj) override {
    FList->InsertObject(index, s, obj);
  }
  void Move(int curIndex, int newIndex) override { FList->Move(curIndex, newIndex); }
  void Sort() override { FList->Sort(); }

 protected:
  std::unique_ptr<TStringList> FList;
};

// The plain (unhashed) interfaced string list.
class TInterfacedStringList : public TBaseInterfacedStringList {
 public:
  TInterfacedStringList() : TBaseInterfacedStringList(false) {}
};

}  // namespace Kestro::Core
