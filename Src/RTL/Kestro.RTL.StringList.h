// The runtime's string list: an ordered list of texts, each with an optional
// object, kept sorted or unsorted, with the name=value, comma and delimited
// text forms and the line-break handling that every other part of the engine
// relies on. It is a plain value-like class (copy = Assign); wrap it behind
// `IInterfacedStringList` where a counted interface is needed.
//
// Indexes are 0-based item indexes. Comparisons are case-insensitive by
// default (`CaseSensitive` false); with `UseLocale` (the default) letters are
// folded with the full Unicode case mapping, without it only A to Z are
// folded; ties are ordered by UTF-16 code units. A case-sensitive list with
// `UseLocale` sorts texts that differ only in case together, lower case first.
//
// The object slot of an item holds a counted reference: deleting, replacing
// or clearing an item releases it.
//
// A list is not safe for use from several threads at once; the look-ups of
// `THashedStringList` update its caches, so even concurrent reads need a lock.
//
// Example:
//   TStringList list;
//   list.Add("Name=Value");
//   list.Values("name");            // "Value"
//   list.SetCommaText("a,\"b c\"");  // two items: a and b c
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// Raised for bad indexes ("List index out of bounds (%d)"), duplicates in a
// list that refuses them ("String list does not allow duplicates") and
// changes a sorted list forbids ("Operation not allowed on sorted list").
KS_DECLARE_EXCEPTION(EStringListError, Exception);

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The object held by an item.
using TStringListObject = TRef<IInterface>;

class TStringList {
 public:
  // The comparison of a custom sort: negative, 0 or positive for items
  // Index1 and Index2.
  using TStringListSortCompare = std::function<int(const TStringList& list, int index1, int index2)>;

  TStringList() = default;
  TStringList(std::initializer_list<std::string> items);
  // Copying copies the items with their objects and every setting.
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(TStringList&& other) noexcept;
  virtual ~TStringList() = default;

  // --- items ---------------------------------------------------------------
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const noexcept { return FItems.empty(); }
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  // Replaces an item's text (not allowed on a sorted list).
  void Put(int index, std::string s);
  const TStringListObject& Objects(int index) const;
  void PutObject(int index, TStringListObject obj);

  // Appends (or, when sorted, inserts at the sorted place) and returns the
  // index; a sorted list applies `Duplicates` (dupIgnore returns the index of
  // the existing item).
  int Add(std::string s);
  int AddObject(std::string s, TStringListObject obj);
  void Append(std::string s) { Add(std::move(s)); }
  void AddStrings(const TStringList& strings);
  void AddStrings(const std::vector<std::string>& strings);
  // Replaces the items (with objects) and copies the settings of `source`.
  void Assign(const TStringList& source);
  void Insert(int index, std::string s);
  void InsertObject(int index, std::string s, TStringListObject obj);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);

  // --- searching -------------------------------------------------------------
  // Binary search for `s` (meaningful on a sorted list). `index` receives the
  // position of the match, or where `s` would be inserted.
  virtual bool Find(std::string_view s, int& index) const;
  virtual int IndexOf(std::string_view s) const;
  // Index of the first item "name<separator>value" whose name equals `name`.
  virtual int IndexOfName(std::string_view name) const;
  // Index of the first item holding `obj` (same object), -1 if none.
  int IndexOfObject(const IInterface* obj) const;
  int IndexOfObject(const TStringListObject& obj) const { return IndexOfObject(obj.Get()); }

  // --- sorting ---------------------------------------------------------------
  virtual void Sort();
  void CustomSort(const TStringListSortCompare& compare);
  bool Sorted() const noexcept { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool UseLocale() const noexcept { return FUseLocale; }
  void SetUseLocale(bool value);
  // The comparison behind sorting and searching (negative, 0, positive).
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

  // --- name=value pairs -------------------------------------------------------
  // Text before the first separator ("" when there is none).
  std::string Names(int index) const;
  // Text after the first separator of the item named `name` ("" if none).
  std::string Values(std::string_view name) const;
  // Sets the item named `name`; an empty value deletes it; an unknown name is
  // appended.
  void SetValue(std::string_view name, std::string_view value);
  // Text after the first separator of item `index` ("" when it has none).
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, std::string_view value);
  char NameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(char value) {
    if (FNameValueSeparator == value) return;
    FNameValueSeparator = value;
    Changed();  // the names of the items are not the same any more
  }

  // --- text forms --------------------------------------------------------------
  // Items joined by `LineBreak`, with one after the last item unless
  // `TrailingLineBreak` is off.
  std::string Text() const { return GetTextStr(); }
  // Replaces the items by the lines of `value`: with the default line break
  // CR LF, each CR, LF or CR LF ends a line; with any other line break the
  // text is cut at that string. A final line break adds no empty item.
  void SetText(std::string_view value) { SetTextStr(value); }
  const std::string& LineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(std::string value) { FLineBreak = std::move(value); }
  bool TrailingLineBreak() const noexcept { return FTrailingLineBreak; }
  void SetTrailingLineBreak(bool value) { FTrailingLineBreak = value; }

  // Items separated by `Delimiter`; an item holding the quote character,
  // the delimiter or (unless `StrictDelimiter`) a character up to space is
  // quoted with `QuoteChar` (inner quotes doubled). A single empty item
  // gives two quote characters.
  std::string DelimitedText() const;
  // Reads items separated by `Delimiter`; quoted items may hold anything;
  // unless `StrictDelimiter`, characters up to space also separate items
  // and are skipped around them.
  void SetDelimitedText(std::string_view value);
  // `DelimitedText` with "," and '"' whatever the list's own settings.
  std::string CommaText() const;
  void SetCommaText(std::string_view value);
  char Delimiter() const noexcept { return FDelimiter; }
  void SetDelimiter(char value) { FDelimiter = value; }
  char QuoteChar() const noexcept { return FQuoteChar; }
  void SetQuoteChar(char value) { FQuoteChar = value; }
  bool StrictDelimiter() const noexcept { return FStrictDelimiter; }
  void SetStrictDelimiter(bool value) { FStrictDelimiter = value; }

  // --- whole-list helpers -------------------------------------------------------
  std::vector<std::string> ToStringArray() const;
  // Same texts in the same order (objects and settings are not compared).
  bool Equals(const TStringList& other) const;

  class const_iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const_iterator(const TStringList* list, int index) : FList(list), FIndex(index) {}
    const std::string& operator*() const { return FList->FItems[static_cast<size_t>(FIndex)].S; }
    const_iterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return FIndex == o.FIndex; }
    bool operator!=(const const_iterator& o) const { return FIndex != o.FIndex; }

   private:
    const TStringList* FList;
    int FIndex;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, Count()); }

 protected:
  // The line reading and writing behind `Text`, which descendants may change.
  virtual std::string GetTextStr() const;
  virtual void SetTextStr(std::string_view value);
  // Called after every change of the items (descendants keep caches).
  virtual void Changed() {}
  // Called instead of `Changed` when the only change is a new last item at
  // `index`, so that caches can be extended rather than dropped.
  virtual void Appended(int index) {
    (void)index;
    Changed();
  }
  void CheckIndex(int index) const;
  [[noreturn]] static void ErrorIndex(int index);
  // Inserts without sorted-list checks.
  void InsertItem(int index, std::string s, TStringListObject obj);
  // Position of the first name/value separator in item text `s`
  // (npos when none).
  size_t SeparatorPos(std::string_view s) const { return s.find(FNameValueSeparator); }

 private:
  struct TItem {
    std::string S;
    TStringListObject O;
  };
  std::vector<TItem> FItems;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FUseLocale = true;
  bool FStrictDelimiter = false;
  bool FTrailingLineBreak = true;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  std::string FLineBreak = "\r\n";

  void CopySettings(const TStringList& source);
  // Adds `items` in order with the result and error of adding them one by
  // one, but in O(n log n) on a sorted list.
  void AddItems(std::vector<TItem> items);
  void AddItemsSorted(std::vector<TItem> items);
  void SortItems(const std::function<bool(const TItem&, const TItem&)>& less);
};

// A string list whose `IndexOf` and `IndexOfName` look items up through hash
// tables; an item added at the end extends them, any other change drops them
// until the next look-up. For long lists searched often.
class THashedStringList : public TStringList {
 public:
  using TStringList::TStringList;
  THashedStringList(const THashedStringList& other) : TStringList(other) {}
  THashedStringList& operator=(const THashedStringList& other) {
    TStringList::operator=(other);
    Changed();
    return *this;
  }

  int IndexOf(std::string_view s) const override;
  int IndexOfName(std::string_view name) const override;

 protected:
  void Changed() override;
  void Appended(int index) override;

 private:
  std::string HashKey(std::string_view s) const;
  void UpdateValueHash() const;
  void UpdateNameHash() const;
  mutable std::unordered_map<std::string, int> FValueHash;
  mutable std::unordered_map<std::string, int> FNameHash;
  mutable bool FValueHashValid = false;
  mutable bool FNameHashValid = false;
};

}  // namespace Kestro::Core
