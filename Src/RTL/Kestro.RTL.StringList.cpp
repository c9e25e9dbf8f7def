/*
 * Implements the string list and its hashed variant on one vector of text and object pairs. Adding
 * runs through AddObject or the bulk AddItems, which apply the sorted order and the duplicates
 * rule. CompareStrings decides order and equality for sorting, binary search and linear look-up,
 * so a change of a setting it reads has to re-sort a sorted list. Code that changes the items ends
 * by calling Changed, or Appended for a new last item, and the hashed list uses these two calls to
 * drop or extend its index tables. The text, delimited and comma readers first split their input
 * into items and then hand them over as a whole.
 */
#include "RTL/Kestro.RTL.StringList.h"

#include <algorithm>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Left without its closing bracket: ErrorIndex appends the number and the bracket, giving "List
// index out of bounds (5)".
const char* const SListIndexError = "List index out of bounds (";
const char* const SDuplicateString = "String list does not allow duplicates";
const char* const SSortedListError = "Operation not allowed on sorted list";

// A code point's place in UTF-16 code unit order: characters outside the
// basic plane sort with their lead surrogate, below U+E000.
uint32_t Utf16OrderKey(char32_t c) {
  if (c < 0xD800) return c;
  // The three ranges stay apart: U+10000 maps to 0xD800 and U+10FFFF to 0x10D7FF, while U+E000
  // moves up to 0x10E000. So U+10000 sorts before U+E000, as its lead surrogate 0xD800 does in
  // UTF-16.
  if (c >= 0x10000) return 0xD800 + (c - 0x10000);
  return c + 0x100000;
}

// Case-insensitive comparison with the full Unicode case mapping.
int CompareTextUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    // The short path needs ASCII on both sides. If just one side is ASCII, both are decoded, so
    // that the two keys come from the same case mapping.
    if (ca < 0x80 && cb < 0x80) {
      char ua = UpperAZ(static_cast<char>(ca)), ub = UpperAZ(static_cast<char>(cb));
      if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub) ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    // DecodeUtf8 has to move i and j past the character it reads, because nothing else on this
    // path advances them. The two indexes can drift apart, since equal letters may differ in
    // encoded length.
    uint32_t ka = Utf16OrderKey(UnicodeToUpper(DecodeUtf8(a, i)));
    uint32_t kb = Utf16OrderKey(UnicodeToUpper(DecodeUtf8(b, j)));
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  // One text is a prefix of the other here, and the longer one sorts last: "ab" comes before
  // "abc".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The quoted form of `s`: quote characters doubled, wrapped in quotes.
std::string QuotedStr(std::string_view s, char quote) {
  std::string r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char c : s) {
    r += c;
    // A quote inside the text is written twice, so a"b becomes "a""b". ExtractQuotedStr undoes
    // exactly this.
    if (c == quote) r += quote;
  }
  r += quote;
  return r;
}

// Reads a quoted item starting at the quote at `p`: doubled quotes stand for
// one; an unterminated item runs to the end. Leaves `p` after the closing
// quote.
std::string ExtractQuotedStr(std::string_view v, size_t& p, char quote) {
  std::string r;
  ++p;
  while (p < v.size()) {
    if (v[p] == quote) {
      // For "a""b",c the quotes at 2 and 3 form a pair and add one quote. The quote at 5 has no
      // partner and ends the item, leaving p at 6 on the comma.
      if (p + 1 < v.size() && v[p + 1] == quote) {
        r += quote;
        p += 2;
        continue;
      }
      ++p;
      return r;
    }
    r += v[p++];
  }
  return r;
}

}  // namespace

// The settings still have their defaults here, so the list is unsorted and Add appends in the
// given order, duplicates included.
TStringList::TStringList(std::initializer_list<std::string> items) {
  for (const auto& s : items) Add(s);
}

TStringList::TStringList(const TStringList& other) { Assign(other); }

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) Assign(other);
  return *this;
}

TStringList::TStringList(TStringList&& other) noexcept
    : FItems(std::move(other.FItems)),
      FDuplicates(other.FDuplicates),
      FSorted(other.FSorted),
      FCaseSensitive(other.FCaseSensitive),
      FUseLocale(other.FUseLocale),
      FStrictDelimiter(other.FStrictDelimiter),
      FTrailingLineBreak(other.FTrailingLineBreak),
      FDelimiter(other.FDelimiter),
      FQuoteChar(other.FQuoteChar),
      FNameValueSeparator(other.FNameValueSeparator),
      FLineBreak(std::move(other.FLineBreak)) {
  // The source stays usable as an empty list. Changed is virtual, so a hashed list passed in as
  // its base class also drops tables that still hold indexes of the items taken away.
  other.FItems.clear();
  other.Changed();
}

TStringList& TStringList::operator=(TStringList&& other) noexcept {
  if (this != &other) {
    FItems = std::move(other.FItems);
    other.FItems.clear();
    // Settings are copied rather than moved, so the source keeps its own line break and flags.
    CopySettings(other);
    Changed();
    other.Changed();
  }
  return *this;
}

// Sets the fields directly, without sorting and without calling Changed. That holds only because
// the callers take over the source's items in the same step, in the order that belongs to these
// settings, and call Changed themselves.
void TStringList::CopySettings(const TStringList& source) {
  FDuplicates = source.FDuplicates;
  FSorted = source.FSorted;
  FCaseSensitive = source.FCaseSensitive;
  FUseLocale = source.FUseLocale;
  FStrictDelimiter = source.FStrictDelimiter;
  FTrailingLineBreak = source.FTrailingLineBreak;
  FDelimiter = source.FDelimiter;
  FQuoteChar = source.FQuoteChar;
  FNameValueSeparator = source.FNameValueSeparator;
  FLineBreak = source.FLineBreak;
}

void TStringList::Assign(const TStringList& source) {
  if (this == &source) return;
  FItems.clear();
  CopySettings(source);
  FItems.reserve(source.FItems.size());
  for (const auto& item : source.FItems) FItems.push_back(item);
  Changed();
}

void TStringList::ErrorIndex(int index) {
  throw EStringListError(std::string(SListIndexError) + std::to_string(index) + ")");
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) ErrorIndex(index);
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].S;
}

void TStringList::Put(int index, std::string s) {
  // New text in place could break the order that Find depends on. This test comes before the index
  // check, so a sorted list reports this error even for a bad index.
  if (FSorted) throw EStringListError(SSortedListError);
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].S = std::move(s);
  Changed();
}

const TStringListObject& TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].O;
}

// Allowed on a sorted list too, because the order depends on the text alone.
void TStringList::PutObject(int index, TStringListObject obj) {
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].O = std::move(obj);
  Changed();
}

int TStringList::Add(std::string s) { return AddObject(std::move(s), nullptr); }

// On an unsorted list Find is not called, index stays at Count() and the item is appended without
// a look at duplicates. On a sorted list Find overwrites index with the place of the match or the
// insertion point: adding b to {a, c} gives 1.
int TStringList::AddObject(std::string s, TStringListObject obj) {
  int index = Count();
  if (FSorted && Find(s, index)) {
    switch (FDuplicates) {
      case TDuplicates::dupIgnore:
        // The existing item stays as it is, and the object passed in is not stored.
        return index;
      case TDuplicates::dupError:
        throw EStringListError(SDuplicateString);
      case TDuplicates::dupAccept:
        // Find gave the first of the equal items, so the new one is inserted in front of them.
        // AddItemsSorted has to reproduce this order.
        break;
    }
  }
  InsertItem(index, std::move(s), std::move(obj));
  return index;
}

void TStringList::AddStrings(const TStringList& strings) {
  if (&strings == this) {
    TStringList copy(strings);
    AddStrings(copy);
    return;
  }
  // AddItems takes its vector by value, so the source list keeps its items, and the copies share
  // the same counted objects.
  AddItems(strings.FItems);
}

void TStringList::AddStrings(const std::vector<std::string>& strings) {
  std::vector<TItem> items;
  items.reserve(strings.size());
  for (const auto& s : strings) items.push_back(TItem{s, nullptr});
  AddItems(std::move(items));
}

void TStringList::AddItems(std::vector<TItem> items) {
  auto less = [this](const TItem& a, const TItem& b) { return CompareStrings(a.S, b.S) < 0; };
  // Inserting one by one is O(n) per item on a sorted list. Sorting the new
  // items and merging gives the same list, provided the list is in order
  // (Exchange can break that; then the binary search decides as it may).
  if (FSorted && items.size() > 1 && std::is_sorted(FItems.begin(), FItems.end(), less)) {
    AddItemsSorted(std::move(items));
    return;
  }
  for (auto& item : items) AddObject(std::move(item.S), std::move(item.O));
}

// Requires a sorted list whose items really are in order, as AddItems checks. It sorts the input
// positions, marks which inputs survive the duplicates rule, then merges both sequences in one
// pass. With dupIgnore, list {b} and input {c, a, c}, the positions sort to 1, 0, 2, position 2 is
// dropped and the result is {a, b, c}.
void TStringList::AddItemsSorted(std::vector<TItem> items) {
  auto less = [this](const TItem& a, const TItem& b) { return CompareStrings(a.S, b.S) < 0; };
  const size_t n = items.size();
  // `order` holds input positions sorted by text. One by one, an accepted
  // duplicate goes before the equal items already there, so equal new items
  // end up last-added first: sort those from the back.
  std::vector<size_t> order(n);
  // The stable sort keeps this starting order among equal texts. Two equal inputs at 0 and 1 thus
  // come out as 1, 0 with dupAccept, and as 0, 1 otherwise, which the run logic below relies on.
  for (size_t i = 0; i < n; ++i) order[i] = FDuplicates == TDuplicates::dupAccept ? n - 1 - i : i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(items[a], items[b]); });

  std::vector<bool> keep(n, true);
  size_t firstDuplicate = n;  // input position where one-by-one adding fails (dupError)
  if (FDuplicates != TDuplicates::dupAccept) {
    // Each pass handles one run of equal texts, order[run] up to but not including order[end].
    for (size_t run = 0; run < n;) {
      size_t end = run + 1;
      while (end < n && !less(items[order[run]], items[order[end]])) ++end;
      // order[run] is the first of its texts to arrive; the later ones meet it.
      int at;
      // This search has to happen before the merge below, which moves the texts out of FItems.
      bool inList = Find(items[order[run]].S, at);
      // If the list already has the text, the whole run is dropped; otherwise its first arrival is
      // kept.
      for (size_t k = inList ? run : run + 1; k < end; ++k) keep[order[k]] = false;
      // The first input to fail is the run's first when the list has the text, else its second.
      // The minimum over the runs is the point where adding one by one would stop.
      if (inList)
        firstDuplicate = std::min(firstDuplicate, order[run]);
      else if (end > run + 1)
        firstDuplicate = std::min(firstDuplicate, order[run + 1]);
      run = end;
    }
  }
  const bool raise = FDuplicates == TDuplicates::dupError && firstDuplicate < n;
  // For list {b} and input {a, c, a, b}, the run of a gives position 2 and the run of b gives 3,
  // so the failure is at 2. Inputs 0 and 1 are kept, and the list becomes {a, b, c} before the
  // error is raised. No input below firstDuplicate is a duplicate, so comparing positions is
  // enough.
  if (raise) {
    // The items before the failing one were added before the error.
    for (size_t i = 0; i < n; ++i) keep[i] = i < firstDuplicate;
  }

  std::vector<TItem> merged;
  merged.reserve(FItems.size() + n);
  size_t j = 0;
  for (size_t k = 0; k < n; ++k) {
    TItem& item = items[order[k]];
    // A dropped input is skipped before the list items are advanced; the next kept input or the
    // final loop moves those.
    if (!keep[order[k]]) continue;
    // New items go before equal ones already in the list.
    while (j < FItems.size() && less(FItems[j], item)) merged.push_back(std::move(FItems[j++]));
    merged.push_back(std::move(item));
  }
  while (j < FItems.size()) merged.push_back(std::move(FItems[j++]));
  FItems.swap(merged);
  Changed();
  // Raised last, when the merged items are in place and Changed has run, so a caller that catches
  // the error finds a consistent list.
  if (raise) throw EStringListError(SDuplicateString);
}

void TStringList::Insert(int index, std::string s) { InsertObject(index, std::move(s), nullptr); }

void TStringList::InsertObject(int index, std::string s, TStringListObject obj) {
  if (FSorted) throw EStringListError(SSortedListError);
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) ErrorIndex(index);
  InsertItem(index, std::move(s), std::move(obj));
}

void TStringList::InsertItem(int index, std::string s, TStringListObject obj) {
  // An item at the end shifts no other index, so descendants may extend their caches. An insertion
  // further up moves the later items and needs the full Changed.
  if (index == Count()) {
    FItems.push_back(TItem{std::move(s), std::move(obj)});
    Appended(index);
    return;
  }
  FItems.insert(FItems.begin() + index, TItem{std::move(s), std::move(obj)});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  // Release the object only after the item left the list, so that an object
  // whose destruction looks at the list finds it consistent.
  TStringListObject obj = std::move(FItems[static_cast<size_t>(index)].O);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  // The old items, with their object references, are released when this local goes out of scope,
  // after the list is empty and Changed has run. An object whose destruction looks at the list
  // finds it empty.
  std::vector<TItem> old;
  old.swap(FItems);
  Changed();
}

// Works on sorted lists as well and can put them out of order, which is why AddItems tests the
// order before it merges.
void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  // Checked before the item is taken out, so a refused move loses nothing.
  if (FSorted) throw EStringListError(SSortedListError);
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  TItem item = std::move(FItems[static_cast<size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  // newIndex is the item's final position, counted after the removal: Move(0, 2) on {a, b, c, d}
  // first leaves {b, c, d} and then gives {b, c, a, d}.
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  if (FCaseSensitive) {
    if (!FUseLocale) return CompareUtf16(a, b);
    // Same letters in either case sort together; case decides only a tie,
    // lower case first.
    int r = CompareTextUnicode(a, b);
    return r != 0 ? r : CompareUtf16(b, a);
  }
  return FUseLocale ? CompareTextUnicode(a, b) : CompareTextAZ(a, b);
}

// Narrows l and h until l is the first position whose text is not below s. In {a, c} a search for
// b ends with l = 1 and returns false; an empty list gives index 0.
bool TStringList::Find(std::string_view s, int& index) const {
  bool result = false;
  int l = 0, h = Count() - 1;
  while (l <= h) {
    int i = (l + h) >> 1;
    int c = CompareStrings(FItems[static_cast<size_t>(i)].S, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // Without dupAccept one hit is enough: h is already i - 1, so l = i ends the loop. With
        // dupAccept the search goes on to the left: in {a, b, b, c} it hits b at 1, then passes a
        // at 0 and ends with index 1. If equal texts are present without dupAccept, the index may
        // be that of any one of them.
        if (FDuplicates != TDuplicates::dupAccept) l = i;
      }
    }
  }
  index = l;
  return result;
}

int TStringList::IndexOf(std::string_view s) const {
  if (FSorted) {
    int index;
    return Find(s, index) ? index : -1;
  }
  // Uses CompareStrings, so with the default settings "ABC" finds "abc".
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[static_cast<size_t>(i)].S, s) == 0) return i;
  return -1;
}

// Scans from the start even on a sorted list, because the order covers the whole text and not the
// name part. Items without a separator cannot match, while "=x" has the empty name.
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string_view s = FItems[static_cast<size_t>(i)].S;
    size_t p = SeparatorPos(s);
    if (p != std::string_view::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const IInterface* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].O.Get() == obj) return i;
  return -1;
}

void TStringList::SortItems(const std::function<bool(const TItem&, const TItem&)>& less) {
  // Stable, so items with equal texts keep their relative order.
  std::stable_sort(FItems.begin(), FItems.end(), less);
  Changed();
}

void TStringList::Sort() {
  SortItems([this](const TItem& a, const TItem& b) { return CompareStrings(a.S, b.S) < 0; });
}

// Does nothing on a sorted list, whose order must stay the one CompareStrings defines.
void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (FSorted || Count() < 2) return;
  // The comparison sees indexes into the list, so sort a permutation and
  // apply it afterwards.
  std::vector<int> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Only the permutation moves during the sort, so the indexes passed to compare keep their
  // meaning. {c, a, b} sorted by text gives the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<TItem> sorted;
  sorted.reserve(FItems.size());
  for (int i : order) sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
  FItems.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (FSorted == value) return;
  // Sorted before the flag is set, so FSorted does not become true if a comparison throws.
  // Duplicates already in the list stay, whatever the duplicates setting, and switching the flag
  // off leaves the items where they are.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (FCaseSensitive == value) return;
  // Set before sorting, since CompareStrings reads the flag.
  FCaseSensitive = value;
  if (FSorted) Sort();
  // Needed for an unsorted list too: the keys in the hash tables of THashedStringList depend on
  // this setting.
  Changed();
}

void TStringList::SetUseLocale(bool value) {
  if (FUseLocale == value) return;
  FUseLocale = value;
  if (FSorted) Sort();
  Changed();
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  size_t p = SeparatorPos(s);
  // Cuts at the first separator: "a=b=c" gives "a". An empty result can mean either no separator
  // or an empty name.
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i >= 0 ? ValueFromIndex(i) : std::string();
}

// The item is rebuilt with the name as passed in: on a list with "Name=1", setting name to 2 gives
// "name=2" under the default comparison. Replacing goes through Put, which keeps the item's object
// and raises on a sorted list; adding and deleting work there.
void TStringList::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    std::string item = std::string(name) + FNameValueSeparator + std::string(value);
    if (i < 0) {
      Add(std::move(item));
    } else {
      Put(i, std::move(item));
    }
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStringList::ValueFromIndex(int index) const {
  // A negative index gives an empty text, while one past the end raises in Strings.
  if (index < 0) return std::string();
  const std::string& s = Strings(index);
  size_t p = SeparatorPos(s);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, std::string_view value) {
  if (!value.empty()) {
    // A negative index adds a new item with an empty name, such as "=value".
    if (index < 0) {
      Add(std::string(1, FNameValueSeparator) + std::string(value));
      return;
    }
    Put(index, Names(index) + FNameValueSeparator + std::string(value));
  } else if (index >= 0) {
    Delete(index);
  }
}

std::string TStringList::GetTextStr() const {
  std::string r;
  size_t n = 0;
  for (const auto& item : FItems) n += item.S.size() + FLineBreak.size();
  r.reserve(n);
  for (size_t i = 0; i < FItems.size(); ++i) {
    r += FItems[i].S;
    // The items a and b give "a", CR LF, "b", CR LF, which is the 6 bytes counted above; without
    // the trailing break the last two are left out.
    if (FTrailingLineBreak || i + 1 < FItems.size()) r += FLineBreak;
  }
  return r;
}

// The old items go first, so value must not point into this list's own texts. The new items carry
// no objects.
void TStringList::SetTextStr(std::string_view value) {
  FItems.clear();
  std::vector<TItem> lines;
  if (FLineBreak == "\r\n") {
    size_t p = 0;
    while (p < value.size()) {
      size_t start = p;
      while (p < value.size() && value[p] != '\r' && value[p] != '\n') ++p;
      lines.push_back(TItem{std::string(value.substr(start, p - start)), nullptr});
      // CR followed by LF counts as one break, LF followed by CR as two. So "a\n\nb\r\n" gives a,
      // an empty item and b, and the final break adds nothing.
      if (p < value.size() && value[p] == '\r') ++p;
      if (p < value.size() && value[p] == '\n') ++p;
    }
  } else if (!value.empty()) {
    size_t start = 0;
    while (start < value.size()) {
      // With an empty line break the whole text becomes one item.
      size_t p = FLineBreak.empty() ? std::string_view::npos : value.find(FLineBreak, start);
      if (p == std::string_view::npos) {
        lines.push_back(TItem{std::string(value.substr(start)), nullptr});
        break;
      }
      lines.push_back(TItem{std::string(value.substr(start, p - start)), nullptr});
      start = p + FLineBreak.size();
    }
  }
  if (FSorted) {
    // A sorted list keeps its order and duplicates rule for read lines too.
    AddItems(std::move(lines));
  } else {
    FItems.swap(lines);
  }
  // The clear and the swap above change FItems without telling descendants, so this call is what
  // drops their caches.
  Changed();
}

std::string TStringList::DelimitedText() const {
  // Without the quotes this list would give an empty text, which SetDelimitedText reads back as no
  // items at all.
  if (Count() == 1 && FItems[0].S.empty()) return std::string{FQuoteChar, FQuoteChar};
  std::string r;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& s = FItems[i].S;
    bool quote = false;
    for (char c : s) {
      if (c == '\0' || c == FQuoteChar || c == FDelimiter || (!FStrictDelimiter && IsControlOrSpaceButNul(c))) {
        quote = true;
        break;
      }
    }
    if (quote)
      r += QuotedStr(s, FQuoteChar);
    else
      r += s;
    if (i + 1 < FItems.size()) r += FDelimiter;
  }
  return r;
}

// The list is emptied before value is read, so value must not point into its texts. Parsing
// collects the items first and adds them together at the end, where a sorted list applies its
// order and duplicates rule.
void TStringList::SetDelimitedText(std::string_view value) {
  Clear();
  std::vector<TItem> items;
  size_t p = 0;
  const size_t n = value.size();
  auto skipBlanks = [&] {
    if (!FStrictDelimiter)
      while (p < n && IsControlOrSpaceButNul(value[p])) ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string s;
    if (value[p] == FQuoteChar) {
      s = ExtractQuotedStr(value, p, FQuoteChar);
    } else {
      size_t start = p;
      // In strict mode the delimiter alone ends an unquoted item: "a b,c" gives "a b" and "c".
      // Otherwise the blank ends it too, giving a, b and c.
      while (p < n && (FStrictDelimiter || static_cast<unsigned char>(value[p]) > ' ') && value[p] != FDelimiter)
        ++p;
      s.assign(value.substr(start, p - start));
    }
    items.push_back(TItem{std::move(s), nullptr});
    skipBlanks();
    if (p < n && value[p] == FDelimiter) {
      // A delimiter as the last character stands for one more empty item, which the loop would not
      // reach: "a," gives a and an empty item.
      if (p + 1 == n) items.push_back(TItem{std::string(), nullptr});
      do {
        ++p;
      } while (!FStrictDelimiter && p < n && IsControlOrSpaceButNul(value[p]));
    }
  }
  AddItems(std::move(items));
}

std::string TStringList::CommaText() const {
  // A new list already has the comma and the double quote as defaults, so copying the items is
  // enough and this list's own settings stay untouched.
  TStringList copy;
  copy.FItems = FItems;
  copy.FStrictDelimiter = false;
  return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view value) {
  char d = FDelimiter, q = FQuoteChar;
  bool strict = FStrictDelimiter;
  // The settings are changed on this list itself because the items must be added under its own
  // sorting and duplicates rule. They are put back on both ways out, since adding can throw, for
  // example on a duplicate with dupError.
  FDelimiter = ',';
  FQuoteChar = '"';
  FStrictDelimiter = false;
  try {
    SetDelimitedText(value);
  } catch (...) {
    FDelimiter = d;
    FQuoteChar = q;
    FStrictDelimiter = strict;
    throw;
  }
  FDelimiter = d;
  FQuoteChar = q;
  FStrictDelimiter = strict;
}

std::vector<std::string> TStringList::ToStringArray() const {
  std::vector<std::string> r;
  r.reserve(FItems.size());
  for (const auto& item : FItems) r.push_back(item.S);
  return r;
}

// Compares the exact texts, not through CompareStrings, so "a" and "A" differ even in a
// case-insensitive list.
bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].S != other.FItems[i].S) return false;
  return true;
}

// --- THashedStringList -------------------------------------------------------

void THashedStringList::Changed() {
  // Only marks the tables as out of date; the next look-up that needs one clears and rebuilds it.
  FValueHashValid = false;
  FNameHashValid = false;
}

void THashedStringList::Appended(int index) {
  // A key already present keeps its earlier index: look-ups find the first
  // match, as the unhashed list does.
  const std::string& s = Strings(index);
  if (FValueHashValid) {
    // The flag is off while the table is being changed, so if emplace throws, the table is rebuilt
    // later instead of being used with an entry missing.
    FValueHashValid = false;
    FValueHash.emplace(HashKey(s), index);
    FValueHashValid = true;
  }
  if (FNameHashValid) {
    size_t p = SeparatorPos(s);
    // An item without a separator has no name, so the name table stays valid as it is.
    if (p != std::string::npos) {
      FNameHashValid = false;
      FNameHash.emplace(HashKey(std::string_view(s).substr(0, p)), index);
      FNameHashValid = true;
    }
  }
}

// Two texts must get the same key exactly when CompareStrings calls them equal, or hashed and
// plain look-ups would differ. A case-sensitive list can use the raw text, as its locale setting
// affects order but not equality.
std::string THashedStringList::HashKey(std::string_view s) const {
  if (CaseSensitive()) return std::string(s);
  return UseLocale() ? UnicodeUpperCase(s) : UpperCaseAZ(s);
}

void THashedStringList::UpdateValueHash() const {
  if (FValueHashValid) return;
  FValueHash.clear();
  // Runs backwards so that the lowest index is written last and wins: for {a, b, a}, key a is set
  // to 2 and then to 0.
  for (int i = Count() - 1; i >= 0; --i) FValueHash[HashKey(Strings(i))] = i;
  FValueHashValid = true;
}

void THashedStringList::UpdateNameHash() const {
  if (FNameHashValid) return;
  FNameHash.clear();
  for (int i = Count() - 1; i >= 0; --i) {
    const std::string& s = Strings(i);
    size_t p = SeparatorPos(s);
    if (p != std::string::npos) FNameHash[HashKey(std::string_view(s).substr(0, p))] = i;
  }
  FNameHashValid = true;
}

int THashedStringList::IndexOf(std::string_view s) const {
  // A sorted list is searched by the inherited binary search, which needs no table to be built or
  // kept up to date.
  if (Sorted()) return TStringList::IndexOf(s);
  UpdateValueHash();
  auto it = FValueHash.find(HashKey(s));
  return it == FValueHash.end() ? -1 : it->second;
}

int THashedStringList::IndexOfName(std::string_view name) const {
  // Used for sorted lists as well, since the inherited name search is a linear scan there too.
  UpdateNameHash();
  auto it = FNameHash.find(HashKey(name));
  return it == FNameHash.end() ? -1 : it->second;
}

}  // namespace Kestro::Core
