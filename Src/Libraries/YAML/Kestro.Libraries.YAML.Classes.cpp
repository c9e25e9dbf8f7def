/*
 * Builds, reads, changes and frees the tree of nodes behind a YAML document. A scalar keeps its
 * value as text beside a kind; the readers convert that text when asked, and the writers render a
 * value to text and put a new node in the old one's place. Collections hold counted references to
 * their children, while a child points back to its parent without counting, so a collection that
 * drops a child clears that link first. Nodes come from the heap or from an arena that lives until
 * the last of its nodes is freed. Tags can convert a scalar while it is constructed.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"

#include <algorithm>
#include <cmath>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Options.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Path.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.TagInfo.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// The library's number and date settings: "." decimal separator, no
// thousands separator, ISO dates; never the user's locale.
const TFormatSettings& YAMLFormatSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s = TFormatSettings::Invariant();
    s.DecimalSeparator = '.';
    s.ThousandSeparator = '\0';
    s.CurrencyString = "";
    return s;
  }();
  return settings;
}

// Drops spaces and control characters at both ends, tabs and line breaks included. The result is a
// view into the caller's text and must not outlive it. The unsigned casts keep UTF-8 bytes from
// 0x80 up from counting as blanks.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void NotInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Digits of base 2 or 8 accumulated in 64 bits; overflow is a conversion
// error.
int64_t ReadRadix(std::string_view raw, std::string_view digits, int bits, const char* what) {
  uint64_t v = 0;
  const char maxDigit = bits == 1 ? '1' : '7';
  for (char c : digits) {
    if (c < '0' || c > maxDigit)
      throw Exception(Format("Invalid %s digit \"%s\" in value \"%s\"", {what, std::string(1, c), raw}));
    // The next shift would push the top `bits` bits out, so they must still be zero. For octal the
    // test is v >> 61: once one of the three highest bits is set, no further digit fits. Leading
    // zeros never fail.
    if (v >> (64 - bits)) NotInteger(raw);
    v = (v << bits) | static_cast<uint64_t>(c - '0');
  }
  // With all 64 bits in use the sign bit may be set: 64 binary ones come out as -1.
  return static_cast<int64_t>(v);
}

// Knows the YAML spellings of not-a-number and the infinities. `out` is written only when the
// result is true, so callers may pass it uninitialised and must not read it after false.
bool IsSpecialFloatText(std::string_view t, double& out) {
  if (SameTextAZ(t, ".nan")) {
    out = std::nan("");
    return true;
  }
  if (SameTextAZ(t, ".inf") || SameTextAZ(t, "+.inf")) {
    out = HUGE_VAL;
    return true;
  }
  if (SameTextAZ(t, "-.inf")) {
    out = -HUGE_VAL;
    return true;
  }
  return false;
}

// The argument's C++ type picks the text here and the kind in KindOf below, so a type added to one
// set of overloads needs the other as well.
std::string Render(bool v) { return v ? "true" : "false"; }
std::string Render(int32_t v) { return IntToStr(v); }
std::string Render(int64_t v) { return IntToStr(v); }
std::string Render(uint32_t v) { return UIntToStr(v); }
std::string Render(uint64_t v) { return UIntToStr(v); }
std::string Render(float v) { return YAMLFloatToStr(static_cast<double>(v)); }
std::string Render(double v) { return YAMLFloatToStr(v); }
// Formatted from the scaled whole number, so no floating-point step comes between the amount and
// its text.
std::string Render(TCurrency v) { return CurrToStr(v.Scaled, YAMLFormatSettings()); }

TYAMLValueType KindOf(bool) { return TYAMLValueType::vtBoolean; }
TYAMLValueType KindOf(int32_t) { return TYAMLValueType::vtInteger; }
TYAMLValueType KindOf(int64_t) { return TYAMLValueType::vtInteger; }
TYAMLValueType KindOf(uint32_t) { return TYAMLValueType::vtInteger; }
TYAMLValueType KindOf(uint64_t) { return TYAMLValueType::vtInteger; }
TYAMLValueType KindOf(float) { return TYAMLValueType::vtFloat; }
TYAMLValueType KindOf(double) { return TYAMLValueType::vtFloat; }
TYAMLValueType KindOf(TCurrency) { return TYAMLValueType::vtFloat; }

std::string RenderDate(TDateTime v, bool isUTC) {
  return isUTC ? TYAMLDateUtils::UTCDateToISO8601Str(v) : TYAMLDateUtils::LocalDateToISO8601Str(v);
}

template <class Tag>
TRef<TYAMLValue> NewScalar(TYAMLValue* parent, TYAMLValueType kind, std::string text, const Tag& tag) {
  return NewNode<TYAMLValue>(parent, kind, std::move(text), tag);
}

}  // namespace

std::string YAMLFloatToStr(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  return FloatToStr(value, YAMLFormatSettings());
}

// Accepts only plain decimal text in its shortest form: an optional minus, an integer part without
// needless leading zeros, a point and a fraction that does not end in 0. "12.5" and "-0.25" pass;
// "12", "+1.5", "012.5", "12.50" and "1e3" do not, though they may still be valid numbers.
bool IsCanonicalFloatText(std::string_view t) noexcept {
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const size_t intLen = i - intStart;
  if (intLen == 0 || intLen > 15 || (intLen > 1 && t[intStart] == '0')) return false;
  if (i >= t.size() || t[i] != '.') return false;
  const size_t fracStart = ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  // Something after the digits, no digits at all, or a closing zero rules the text out. The last
  // digit is therefore not 0, and the loop over `zeros` below relies on that to stop inside the
  // text.
  if (i != t.size() || i == fracStart || t.back() == '0') return false;
  const size_t fracLen = i - fracStart;
  size_t significant = intLen + fracLen;
  if (t[intStart] == '0') {
    size_t zeros = 0;
    while (t[fracStart + zeros] == '0') ++zeros;
    // Zeros right after the point are not significant, but more than three of them are refused:
    // "0.0001" passes, "0.00001" does not.
    if (zeros > 3) return false;
    significant = fracLen - zeros;
  }
  // Up to 15 significant decimal digits survive the way into a double and back. "0.00123" has
  // three, since the two zeros after the point are left out.
  return significant <= 15;
}

bool FloatTextInRange(std::string_view t) noexcept {
  // Without an exponent only a text of over 300 digits can overflow.
  bool exponent = false;
  for (char c : t) exponent |= c == 'e' || c == 'E';
  if (!exponent && t.size() < 300) return true;
  double v;
  return IsSpecialFloatText(Trimmed(t), v) || TryStrToFloat(Trimmed(t), v, YAMLFormatSettings());
}

// The cast can fail, so null comes back both for a null pointer and for a value that is not a
// TYAMLValue. Callers need a single check for the two.
TYAMLValue* AsNodeObject(IYAMLValue* value) { return value ? dynamic_cast<TYAMLValue*>(value) : nullptr; }

// --- node memory ------------------------------------------------------------------

namespace {
// Nodes need no more than pointer alignment: the header (the arena's
// address) and the blocks are rounded to it, not to 16 bytes.
constexpr size_t NodeAlignment = alignof(void*);
// One pointer in front of each node holds its arena, or null for a node from the heap, so that
// operator delete can tell where the memory came from.
constexpr size_t NodeHeader = NodeAlignment;
constexpr size_t ArenaChunk = 64 * 1024;
constexpr size_t ArenaMaxChunk = 256 * 1024;
}  // namespace

// Starts a new chunk, cuts the first `size` bytes from it and points FNext and FEnd at the rest;
// what was left of the chunk before stays unused. With 128 KiB held, the next chunk has 128 KiB;
// from 256 KiB on each has 256 KiB, or more for a single larger request. Only blocks asked for
// with `holder` are counted in FAllocated.
void* TYAMLNodeArena::AllocateInNewChunk(size_t size, bool holder) {
  // Chunks grow with the load (each as large as all before it, up to
  // ArenaMaxChunk), so that a large document takes few of them.
  size_t chunk = std::max({ArenaChunk, std::min(FChunkBytes, ArenaMaxChunk), size});
  char* c = static_cast<char*>(::operator new(chunk));
  FChunks.push_back(c);
  FChunkBytes += chunk;
  FNext = c + size;
  FEnd = c + chunk;
  if (holder) ++FAllocated;
  return c;
}

// Gives back `count` holds in one atomic step. The value before the subtraction equals `count`
// exactly when none are left; the arena then deletes itself, so callers must not touch it
// afterwards. The memory order lets the deleting thread see what the others wrote before their
// releases.
void TYAMLNodeArena::Release(int64_t count) noexcept {
  if (FHolders.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

namespace {
// The holds on one arena that the nodes freed while a collection destroys
// its children give back, counted on the destroying thread and given back
// together when the outermost collection's children are gone: one atomic
// step for a whole tree instead of one per node.
struct TArenaReleaseBatch {
  TYAMLNodeArena* Arena = nullptr;
  int64_t Count = 0;
  int Depth = 0;
};
thread_local TArenaReleaseBatch ReleaseBatch;

// Stands in the destructors of the collections. Nested collections raise Depth further, and only
// the scope that brings it back to 0 gives the gathered holds back.
class TArenaReleaseScope {
 public:
  TArenaReleaseScope() { ++ReleaseBatch.Depth; }
  TArenaReleaseScope(const TArenaReleaseScope&) = delete;
  TArenaReleaseScope& operator=(const TArenaReleaseScope&) = delete;
  ~TArenaReleaseScope() {
    TArenaReleaseBatch& b = ReleaseBatch;
    if (--b.Depth == 0 && b.Arena) {
      // The batch is emptied before the call, because Release may delete the arena and no pointer
      // to it may stay behind.
      TYAMLNodeArena* arena = b.Arena;
      const int64_t count = b.Count;
      b.Arena = nullptr;
      b.Count = 0;
      arena->Release(count);
    }
  }
};

// Takes back the hold of one freed node. Inside a scope the first arena met claims the batch; a
// node of another arena, or one freed outside any scope, gives its hold back at once.
void ReleaseNodeHold(TYAMLNodeArena* arena) noexcept {
  TArenaReleaseBatch& b = ReleaseBatch;
  if (b.Depth > 0 && (b.Arena == arena || !b.Arena)) {
    b.Arena = arena;
    ++b.Count;
  } else {
    arena->Release();
  }
}
}  // namespace

// Swaps LoadBias for the real number of nodes made, which FAllocated counted without atomics;
// releases made meanwhile have already lowered FHolders. Starting from LoadBias, 5 nodes made and
// 2 freed give LoadBias - 2 + 5 - LoadBias = 3 holds. A sum of 0 means that no node is left, and
// the arena deletes itself.
void TYAMLNodeArena::CloseLoad() noexcept {
  const int64_t change = FAllocated - LoadBias;
  if (FHolders.fetch_add(change, std::memory_order_acq_rel) + change == 0) delete this;
}

// Frees raw memory only and runs no node destructors, so the nodes must be gone by now; the hold
// count sees to that.
TYAMLNodeArena::~TYAMLNodeArena() {
  for (char* c : FChunks) ::operator delete(c);
}

static_assert(alignof(TYAMLValue) <= NodeAlignment && alignof(TYAMLMapping) <= NodeAlignment &&
              alignof(TYAMLSequence) <= NodeAlignment);

// Puts the header before the node and returns the address behind it. The null marks the block as
// one from the heap.
void* TYAMLValue::operator new(size_t size) {
  char* block = static_cast<char*>(::operator new(size + NodeHeader));
  *reinterpret_cast<TYAMLNodeArena**>(block) = nullptr;
  return block + NodeHeader;
}

void* TYAMLValue::operator new(size_t size, TYAMLNodeArena* arena) {
  if (!arena) return operator new(size);
  char* block = static_cast<char*>(arena->Allocate(size + NodeHeader));
  *reinterpret_cast<TYAMLNodeArena**>(block) = arena;
  return block + NodeHeader;
}

// Steps back over the header to find the real start of the block. An arena node returns only its
// hold, since its bytes stay in the chunk until the arena goes; a heap block is freed at once.
void TYAMLValue::operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - NodeHeader;
  if (TYAMLNodeArena* arena = *reinterpret_cast<TYAMLNodeArena**>(block))
    ReleaseNodeHold(arena);
  else
    ::operator delete(block);
}

// The language calls this form when a constructor throws after the arena form of new, for example
// on a tag that does not fit the value, so that the node's hold is still returned.
void TYAMLValue::operator delete(void* p, TYAMLNodeArena*) noexcept { operator delete(p); }

// --- TYAMLValue --------------------------------------------------------------------

void TYAMLText::Assign(std::string_view text, TYAMLNodeArena* arena) {
  // Up to 15 bytes go straight into FBytes, with the size in the last byte. A longer text is
  // stored elsewhere, and FBytes keeps its address and, in the second half, its size with a tag in
  // the top byte. On a little-endian machine that top byte is also FBytes[15], so one byte tells
  // the forms apart. Whatever the object held before is not released here.
  const size_t size = text.size();
  if (size < 16) {
    if (size) std::memcpy(FBytes, text.data(), size);
    FBytes[15] = static_cast<char>(size);
    return;
  }
  if (size > SizeMask) throw std::length_error("text too long");
  char* p = arena ? arena->AllocateText(size) : new char[size];
  std::memcpy(p, text.data(), size);
  const uint64_t sizeAndTag = size | (uint64_t{arena ? ArenaTag : OwnedTag} << 56);
  std::memcpy(FBytes, &p, sizeof p);
  std::memcpy(FBytes + 8, &sizeAndTag, sizeof sizeAndTag);
}

// TagInfo is set before the conversion, because IsTaggedAs looks there first. A text that does not
// fit its tag makes the constructor throw, so such a node never comes into being.
TYAMLValue::TYAMLValue(TYAMLValue* parent, TYAMLValueType valueType, std::string_view rawValue, const std::string& tag)
    : FValueType(valueType), FRawValue(rawValue), FParent(parent) {
  if (!tag.empty()) {
    Extras().Tag = tag;
    FExtras->TagInfo = TYAMLTagInfoFactory::ParseTag(tag);
    ApplyTagConversion();
  }
}

TYAMLValue::TYAMLValue(TYAMLValue* parent, TYAMLValueType valueType, std::string_view rawValue,
                       TYAMLNodeArena* textArena)
    : FValueType(valueType), FRawValue(rawValue, textArena), FParent(parent) {}

TYAMLValue::TYAMLValue(TYAMLValue* parent, TYAMLValueType valueType, std::string_view rawValue,
                       const TRef<IYAMLTagInfo>& tagInfo)
    : FValueType(valueType), FRawValue(rawValue), FParent(parent) {
  if (tagInfo) {
    Extras().TagInfo = tagInfo;
    FExtras->Tag = tagInfo->ToString();
    if (!FExtras->Tag.empty()) ApplyTagConversion();
  }
}

TRef<TYAMLValue> TYAMLValue::CreateNull(TYAMLValue* parent) {
  return NewNode<TYAMLValue>(parent, TYAMLValueType::vtNull, std::string(), std::string());
}

// Either the resolved or the original form of a parsed tag may match; without parsed information
// the plain tag text decides.
bool TYAMLValue::IsTaggedAs(std::string_view tagName) const {
  if (FExtras && FExtras->TagInfo)
    return SameTextAZ(FExtras->TagInfo->GetResolvedTag(), tagName) ||
           SameTextAZ(FExtras->TagInfo->GetOriginalText(), tagName);
  return SameTextAZ(GetTagRef(), tagName);
}

// Runs while a node is constructed. Each branch sets the kind and, where the tag demands a form,
// throws when the text does not fit; only !!null changes the text. A tag outside this list leaves
// the kind as given.
void TYAMLValue::ApplyTagConversion() {
  // Tags convert scalars; a collection keeps its kind whatever it is tagged.
  if (IsCollectionKind(FValueType)) return;
  if (IsTaggedAs("!!str")) {
    FValueType = TYAMLValueType::vtString;
  } else if (IsTaggedAs("!!int")) {
    FValueType = TYAMLValueType::vtInteger;
    int64_t v;
    if (!TryStrToInt64(Trimmed(Raw()), v))
      throw Exception(Format("Invalid integer value \"%s\" for !!int tag", {std::string(Raw())}));
  } else if (IsTaggedAs("!!float")) {
    FValueType = TYAMLValueType::vtFloat;
    double v;
    std::string_view t = Trimmed(Raw());
    bool ok = !SameTextAZ(t, "NAN") && !SameTextAZ(t, "INF") && !SameTextAZ(t, "+INF") && !SameTextAZ(t, "-INF") &&
              TryStrToFloat(t, v, YAMLFormatSettings());
    if (!ok) throw Exception(Format("Invalid float value \"%s\" for !!float tag", {std::string(Raw())}));
  } else if (IsTaggedAs("!!bool")) {
    FValueType = TYAMLValueType::vtBoolean;
    static const char* const words[] = {"true", "false", "yes", "no", "on", "off"};
    bool ok = false;
    // The text is compared untrimmed here, unlike for !!int and !!float, so a blank beside the
    // word makes it fail.
    for (const char* w : words) ok = ok || SameTextAZ(Raw(), w);
    if (!ok) throw Exception(Format("Invalid boolean value \"%s\" for !!bool tag", {std::string(Raw())}));
  } else if (IsTaggedAs("!!timestamp")) {
    FValueType = TYAMLValueType::vtTimestamp;
    try {
      // Parsed only as a check: the result is dropped, and the date readers parse the text again
      // when asked.
      TYAMLDateUtils::ISO8601StrToUTCDateTime(Raw());
    } catch (const std::exception&) {
      throw Exception(Format("Invalid timestamp value \"%s\" for !!timestamp tag", {std::string(Raw())}));
    }
  } else if (IsTaggedAs("!!null")) {
    FValueType = TYAMLValueType::vtNull;
    FRawValue.clear();
  }
}

// Gives up the reference a collection held on a child. When it is the last one, the atomic
// subtraction is saved, which counts when a whole tree goes.
void TYAMLValue::ReleaseFromOwner() noexcept {
  // A count of 1 read with acquire order: every other holder's release
  // happened before, and no one else can take a reference any more. The
  // steps Release takes at zero follow.
  if (FRefCount.load(std::memory_order_acquire) == 1) {
    FRefCount.store(DestroyingFlag, std::memory_order_relaxed);
    BeforeDestruction();
    delete this;
  } else {
    Release();
  }
}

TRef<IYAMLValue> TYAMLValue::GetParent() const { return FParent ? TRef<IYAMLValue>(FParent->Intf()) : nullptr; }

TRef<IYAMLValue> TYAMLValue::GetValue(const std::string&) {
  if (FValueType == TYAMLValueType::vtSequence || FValueType == TYAMLValueType::vtSet)
    throw Exception("Cannot access Values on sequence type. Use Nodes[index] instead.");
  throw Exception("Cannot access Values on non-mapping type");
}

bool TYAMLValue::TryGetValue(const std::string&, TRef<IYAMLValue>& value) {
  value = nullptr;
  throw Exception("Cannot access values on non-mapping type");
}

TRef<IYAMLValue> TYAMLValue::GetNodes(int32_t) {
  if (FValueType == TYAMLValueType::vtMapping)
    throw Exception("Cannot access Nodes on mapping type. Use Values[\"key\"] instead.");
  throw Exception("Cannot access Nodes on non-sequence type");
}

bool TYAMLValue::AsBoolean() const {
  if (FValueType != TYAMLValueType::vtBoolean) throw Exception("Value is not a boolean");
  return SameTextAZ(Raw(), "true") || SameTextAZ(Raw(), "yes") || SameTextAZ(Raw(), "on");
}

// Reads decimal text and the 0x, 0o and 0b forms: "0x1F" gives 31, "0o17" 15 and "0b101" 5. Blanks
// around the number are ignored, an empty text counts as 0, and text in none of these forms
// throws.
int64_t TYAMLValue::AsInteger() const {
  if (FValueType != TYAMLValueType::vtInteger) throw Exception("Value is not an integer");
  std::string_view t = Trimmed(Raw());
  if (t.empty()) return 0;
  if (t.size() >= 3 && t[0] == '0') {
    char k = t[1];
    if (k == 'x' || k == 'X') {
      std::string_view h = t.substr(2);
      // Hexadecimal is limited to eight digits, that is 32 bits, and the result is signed:
      // "0x7FFFFFFF" gives 2147483647 and "0xFFFFFFFF" gives -1.
      if (h.size() > 8 || h.empty()) NotInteger(Raw());
      uint32_t v = 0;
      for (char c : h) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) NotInteger(Raw());
        v = (v << 4) | static_cast<uint32_t>(d);
      }
      return static_cast<int32_t>(v);
    }
    if (k == 'o' || k == 'O') return ReadRadix(Raw(), t.substr(2), 3, "octal");
    if (k == 'b' || k == 'B') return ReadRadix(Raw(), t.substr(2), 1, "binary");
  }
  int64_t v;
  if (t[0] == '+' || t[0] == '-') {
    // After a sign only decimal digits may follow, so "-0x10" is refused, as is a sign alone.
    bool digitsOnly = t.size() > 1;
    for (char c : t.substr(1)) digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (!digitsOnly || !TryStrToInt64(t, v)) NotInteger(Raw());
    return v;
  }
  bool digitsOnly = true;
  for (char c : t) digitsOnly = digitsOnly && c >= '0' && c <= '9';
  if (!digitsOnly) NotInteger(Raw());
  // Long numbers are tried unsigned first, so that values above the signed maximum keep their 64
  // bits: 18446744073709551615 becomes -1, and a cast to uint64_t, as in GetULong, restores it.
  // Shorter ones fit a signed number anyway.
  if (t.size() >= 13) {
    uint64_t u;
    if (TryStrToUInt64(t, u)) return static_cast<int64_t>(u);
  }
  if (!TryStrToInt64(t, v)) NotInteger(Raw());
  return v;
}

// Appends the value in plain decimal and copies the text when it already has that form, which
// saves the conversion. "42" and "-7" are copied; "007", "+5", "-0" and "0x1F" go through
// AsInteger, which also throws for other kinds.
void TYAMLValue::AppendIntegerDecimal(std::string& out) const {
  std::string_view t = Raw();
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  size_t digits = t.size() - i;
  // 18 digits always fit in 64 signed bits, so a copied text cannot be out of range. The size test
  // comes before t[i] because the text may be empty.
  bool canonical = FValueType == TYAMLValueType::vtInteger && digits >= 1 && digits <= 18 &&
                   (t[i] != '0' || (digits == 1 && i == 0));
  for (size_t k = i; canonical && k < t.size(); ++k) canonical = t[k] >= '0' && t[k] <= '9';
  if (canonical)
    out.append(t);
  else
    out += IntToStr(AsInteger());
}

double TYAMLValue::AsFloat() const {
  if (FValueType != TYAMLValueType::vtFloat) throw Exception("Value is not a float");
  std::string_view t = Trimmed(Raw());
  double v;
  if (IsSpecialFloatText(t, v)) return v;
  return StrToFloat(t, YAMLFormatSettings());
}

TCurrency TYAMLValue::AsCurrency() const {
  if (FValueType != TYAMLValueType::vtFloat) throw Exception("Value is not a float");
  std::string_view t = Trimmed(Raw());
  double v;
  // An amount has no form for NaN or the infinities, so they read as 0.
  if (IsSpecialFloatText(t, v)) return TCurrency{0};
  v = StrToFloat(t, YAMLFormatSettings());
  // Scaled holds ten-thousandths: 12.5 becomes 125000. Rounding matters because a decimal fraction
  // is seldom exact in a double, and a plain cast would cut off what lies just below the whole
  // number.
  return TCurrency{static_cast<int64_t>(std::llround(v * 10000.0))};
}

// Other kinds give their stored text without conversion: an integer written "0x1F" stays "0x1F".
std::string TYAMLValue::AsString() const {
  return FValueType == TYAMLValueType::vtNull ? std::string() : std::string(Raw());
}

// The kind decides, not the class: a set is refused here even though it builds on TYAMLSequence.
// The returned reference shares this node and copies nothing.
TRef<IYAMLSequence> TYAMLValue::AsSequence() {
  if (FValueType != TYAMLValueType::vtSequence) throw Exception("Value is not a sequence");
  return TRef<IYAMLSequence>(dynamic_cast<IYAMLSequence*>(this));
}
TRef<IYAMLMapping> TYAMLValue::AsMapping() {
  if (FValueType != TYAMLValueType::vtMapping) throw Exception("Value is not a mapping : ");
  return TRef<IYAMLMapping>(dynamic_cast<IYAMLMapping*>(this));
}
TRef<IYAMLCollection> TYAMLValue::AsCollection() {
  if (!IsCollectionKind(FValueType)) throw Exception("Value is not a collection");
  return TRef<IYAMLCollection>(dynamic_cast<IYAMLCollection*>(this));
}
TRef<IYAMLSet> TYAMLValue::AsSet() {
  if (FValueType != TYAMLValueType::vtSet) throw Exception("Value is not a set");
  return TRef<IYAMLSet>(dynamic_cast<IYAMLSet*>(this));
}

TDateTime TYAMLValue::AsLocalDateTime() const {
  if (FValueType != TYAMLValueType::vtTimestamp) throw Exception("Value is not a timestamp");
  return TYAMLDateUtils::ISO8601StrToLocalDateTime(Raw());
}
TDateTime TYAMLValue::AsUTCDateTime() const {
  if (FValueType != TYAMLValueType::vtTimestamp) throw Exception("Value is not a timestamp");
  return TYAMLDateUtils::ISO8601StrToUTCDateTime(Raw());
}

// Describes the node briefly; a collection shows only its kind, not its content. A tag goes in
// front, so an integer 5 tagged !!int reads "!!int 5".
std::string TYAMLValue::ToString() const {
  std::string text;
  switch (FValueType) {
    case TYAMLValueType::vtNull: text = "null"; break;
    case TYAMLValueType::vtBoolean:
    case TYAMLValueType::vtInteger:
    case TYAMLValueType::vtFloat:
    case TYAMLValueType::vtString: text = Raw(); break;
    case TYAMLValueType::vtSequence: text = "[Sequence]"; break;
    case TYAMLValueType::vtMapping: text = "[Mapping]"; break;
    case TYAMLValueType::vtSet: text = "[Set]"; break;
    case TYAMLValueType::vtAlias: text = "*" + std::string(Raw()); break;
    default: text = "[Unknown]"; break;
  }
  return GetTagRef().empty() ? text : GetTagRef() + " " + text;
}

// Changes the tag only. Unlike the constructors it neither converts nor checks the value, and an
// empty tag on a node without extras allocates nothing.
void TYAMLValue::SetTag(const std::string& tag) {
  if (!FExtras && tag.empty()) return;
  Extras().Tag = tag;
  FExtras->TagInfo = tag.empty() ? nullptr : TYAMLTagInfoFactory::ParseTag(tag);
}
void TYAMLValue::SetTagInfo(const TRef<IYAMLTagInfo>& tagInfo) {
  if (!FExtras && !tagInfo) return;
  Extras().TagInfo = tagInfo;
  FExtras->Tag = tagInfo ? tagInfo->ToString() : std::string();
}
void TYAMLValue::ClearTag() {
  if (!FExtras) return;
  FExtras->Tag.clear();
  FExtras->TagInfo = nullptr;
}

TYAMLValue* TYAMLValue::FindRoot() {
  TYAMLValue* n = this;
  while (n->FParent) n = n->FParent;
  return n;
}

// --- TYAMLCollection -----------------------------------------------------------------

TStringList& TYAMLCollection::GetComments() {
  // The list is made on first use, so merely asking for the comments creates the extras and an
  // empty list.
  auto& comments = Extras().Comments;
  if (!comments) comments = std::make_unique<TStringList>();
  return *comments;
}

void TYAMLCollection::SetComments(const TStringList* comments) {
  if (!comments) {
    ClearComments();
    return;
  }
  // Copied first, since `comments` may be this node's own list, which the assignment could empty
  // before reading it.
  TStringList copy;
  copy.Assign(*comments);
  GetComments().Assign(copy);
}

TRef<IYAMLSequence> TYAMLCollection::Query(const std::string& path) {
  return TYAMLPathProcessor::Query(TRef<IYAMLValue>(Intf()), path);
}
bool TYAMLCollection::QuerySingle(const std::string& path, TRef<IYAMLValue>& value) {
  return TYAMLPathProcessor::QuerySingle(TRef<IYAMLValue>(Intf()), path, value);
}

// --- TYAMLSequence -------------------------------------------------------------------

TYAMLSequence::TYAMLSequence(TYAMLValue* parent, const std::string& tag, TYAMLValueType kind)
    : TYAMLCollection(parent, kind, std::string(), tag) {}
TYAMLSequence::TYAMLSequence(TYAMLValue* parent, const TRef<IYAMLTagInfo>& tag, TYAMLValueType kind)
    : TYAMLCollection(parent, kind, std::string(), tag) {}

// An item may outlive the sequence when someone else holds it, so its link to this parent is
// cleared before the reference goes. Detach hands that reference to ReleaseFromOwner, so clearing
// the vector releases nothing twice. This node's own arena hold is returned only later, by
// operator delete, which keeps its memory valid until then.
TYAMLSequence::~TYAMLSequence() {
  TArenaReleaseScope scope;
  for (auto& item : FItems) {
    item->ClearParentIf(this);
    item.Detach()->ReleaseFromOwner();
  }
  FItems.clear();
}

TRef<IYAMLValue> TYAMLSequence::GetValue(const std::string&) {
  throw Exception("Cannot access Values on sequence type. Use Nodes[index] instead.");
}

void TYAMLSequence::Clear() {
  for (auto& item : FItems)
    item->ClearParentIf(this);
  FItems.clear();
  ClearComments();
}

// Gate of the typed getters and setters: throws for an index outside 0 to count - 1. The returned
// pointer is not counted and is good only while something still holds the item.
TYAMLValue* TYAMLSequence::CheckedItem(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EArgumentOutOfRangeException("Index > " + std::to_string(FItems.size()));
  return FItems[static_cast<size_t>(index)].Get();
}

namespace {
// A node handed out that no collection holds keeps its parent alive through
// a reference of its own, so that its parent link never dangles.
class TDetachedValue : public TYAMLValue {
 public:
  TDetachedValue(TYAMLValue* parent) : TYAMLValue(parent, TYAMLValueType::vtNull, std::string(), std::string()),
                                        FKeepParent(parent ? parent->Intf() : nullptr) {}

 private:
  TRef<IYAMLValue> FKeepParent;
};
}  // namespace

// Does not throw for a bad index, unlike the typed getters: the caller gets a new null node that
// knows this parent but is not stored, so the sequence does not grow.
TRef<IYAMLValue> TYAMLSequence::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return TRef<IYAMLValue>(NewNode<TDetachedValue>(this)->Intf());
  return TRef<IYAMLValue>(FItems[static_cast<size_t>(index)]->Intf());
}

std::string TYAMLSequence::GetString(int32_t i) { return CheckedItem(i)->AsString(); }
// The upper 32 bits are cut off without an error: 4294967297 comes back as 1.
int32_t TYAMLSequence::GetInt(int32_t i) { return static_cast<int32_t>(CheckedItem(i)->AsInteger()); }
int64_t TYAMLSequence::GetLong(int32_t i) { return CheckedItem(i)->AsInteger(); }
uint64_t TYAMLSequence::GetULong(int32_t i) { return static_cast<uint64_t>(CheckedItem(i)->AsInteger()); }
double TYAMLSequence::GetFloat(int32_t i) { return CheckedItem(i)->AsFloat(); }
TCurrency TYAMLSequence::GetCurrency(int32_t i) { return CheckedItem(i)->AsCurrency(); }
TDateTime TYAMLSequence::GetDateTime(int32_t i) { return CheckedItem(i)->AsLocalDateTime(); }
TDateTime TYAMLSequence::GetUtcDateTime(int32_t i) { return CheckedItem(i)->AsUTCDateTime(); }
bool TYAMLSequence::GetBool(int32_t i) { return CheckedItem(i)->AsBoolean(); }
TRef<IYAMLSequence> TYAMLSequence::GetArray(int32_t i) { return CheckedItem(i)->AsSequence(); }
TRef<IYAMLMapping> TYAMLSequence::GetObj(int32_t i) { return CheckedItem(i)->AsMapping(); }

// The old item's parent link is cleared before the assignment, which may free the item; storing
// the same node again must keep the link, hence the comparison. The parent of `node` is left as it
// is, so the setters make new nodes with this parent beforehand.
void TYAMLSequence::Replace(int32_t index, TRef<TYAMLValue> node) {
  TYAMLValue* old = CheckedItem(index);
  if (old != node.Get()) old->ClearParentIf(this);
  FItems[static_cast<size_t>(index)] = std::move(node);
}

void TYAMLSequence::SetString(int32_t i, const std::string& v) {
  // Checked before the node is made, so a bad index throws without building one; the other setters
  // do the same.
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtString, v, std::string()));
}
void TYAMLSequence::SetInt(int32_t i, int32_t v) { SetLong(i, v); }
void TYAMLSequence::SetLong(int32_t i, int64_t v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtInteger, Render(v), std::string()));
}
void TYAMLSequence::SetULong(int32_t i, uint64_t v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtInteger, Render(v), std::string()));
}
void TYAMLSequence::SetFloat(int32_t i, double v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtFloat, Render(v), std::string()));
}
void TYAMLSequence::SetCurrency(int32_t i, TCurrency v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtFloat, Render(v), std::string()));
}
// Written as local time, while SetUtcDateTime writes universal time. Neither adds a tag, unlike
// the date setters of TYAMLMapping.
void TYAMLSequence::SetDateTime(int32_t i, TDateTime v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, false), std::string()));
}
void TYAMLSequence::SetUtcDateTime(int32_t i, TDateTime v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, true), std::string()));
}
void TYAMLSequence::SetBool(int32_t i, bool v) {
  CheckedItem(i);
  Replace(i, NewScalar(this, TYAMLValueType::vtBoolean, Render(v), std::string()));
}
// Stores the very node behind `v`, not a copy, so later changes through either side are seen by
// both.
void TYAMLSequence::SetArray(int32_t i, const TRef<IYAMLSequence>& v) {
  CheckedItem(i);
  TYAMLValue* node = AsNodeObject(v.Get());
  if (!node) throw EArgumentException("cannot add nil to sequence");
  Replace(i, TRef<TYAMLValue>(node));
}
void TYAMLSequence::SetObject(int32_t i, const TRef<IYAMLMapping>& v) {
  CheckedItem(i);
  TYAMLValue* node = AsNodeObject(v.Get());
  if (!node) throw EArgumentException("cannot add nil to sequence");
  Replace(i, TRef<TYAMLValue>(node));
}

// Always accepts the node. TYAMLSet has its own AddNode that can refuse one, which is why the
// adders below look at the result.
bool TYAMLSequence::AddNode(TRef<TYAMLValue> node) {
  if (FItems.capacity() == 0) FItems.reserve(4);
  FItems.push_back(std::move(node));
  return true;
}

// Moves the references out of the caller's array with a single reservation. It goes past AddNode
// and leaves the parent links as they are.
void TYAMLSequence::TakeItems(TRef<TYAMLValue>* first, size_t count) {
  FItems.reserve(FItems.size() + count);
  for (size_t i = 0; i < count; ++i) FItems.push_back(std::move(first[i]));
}

void TYAMLSequence::AddValue(const TRef<IYAMLValue>& value) {
  TYAMLValue* node = AsNodeObject(value.Get());
  if (!node) throw EArgumentException("cannot add nil to sequence");
  AddNode(TRef<TYAMLValue>(node));
}

namespace {
// A node made for a set that the set dropped is held by no collection: its
// parent link is cleared so that it can never dangle.
void KeepParentIfDropped(bool added, TYAMLValue* node, TYAMLValue* parent) {
  if (!added && node->ParentObject() == parent) node->ClearParent();
}
}  // namespace

// Makes a node from a C++ value and adds it. The local reference keeps the node alive when a set
// refuses it, so the caller still gets a valid node, though one that is in no collection.
template <class T>
TRef<IYAMLValue> TYAMLSequence::AddTyped(T value, const std::string& tag) {
  auto node = NewScalar(this, KindOf(value), Render(value), tag);
  KeepParentIfDropped(AddNode(node), node.Get(), this);
  return TRef<IYAMLValue>(node->Intf());
}
template <class T>
TRef<IYAMLValue> TYAMLSequence::AddTyped(T value, const TRef<IYAMLTagInfo>& tag) {
  auto node = NewScalar(this, KindOf(value), Render(value), tag);
  KeepParentIfDropped(AddNode(node), node.Get(), this);
  return TRef<IYAMLValue>(node->Intf());
}

TRef<IYAMLValue> TYAMLSequence::AddValue(bool v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(bool v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(int32_t v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(int32_t v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(uint32_t v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(uint32_t v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(int64_t v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(int64_t v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(uint64_t v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(uint64_t v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(float v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(float v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(double v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddValue(double v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddCurrencyValue(TCurrency v, const std::string& t) { return AddTyped(v, t); }
TRef<IYAMLValue> TYAMLSequence::AddCurrencyValue(TCurrency v, const TRef<IYAMLTagInfo>& t) { return AddTyped(v, t); }

TRef<IYAMLValue> TYAMLSequence::AddValue(const std::string& v, const std::string& t) {
  auto node = NewScalar(this, TYAMLValueType::vtString, v, t);
  KeepParentIfDropped(AddNode(node), node.Get(), this);
  return TRef<IYAMLValue>(node->Intf());
}
TRef<IYAMLValue> TYAMLSequence::AddValue(const std::string& v, const TRef<IYAMLTagInfo>& t) {
  auto node = NewScalar(this, TYAMLValueType::vtString, v, t);
  KeepParentIfDropped(AddNode(node), node.Get(), this);
  return TRef<IYAMLValue>(node->Intf());
}
TRef<IYAMLValue> TYAMLSequence::AddValue(TDateTime v, bool isUTC, const std::string& t) {
  auto node = NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, isUTC), t);
  KeepParentIfDropped(AddNode(node), node.Get(), this);
  return TRef<IYAMLValue>(node->Intf());
}
TRef<IYAMLValue> TYAMLSequence::AddValue(TDateTime v, bool isUTC, const TRef<IYAMLTagInfo>& t) {
  auto node = NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, isUTC), t);
  KeepParentIfDropped(AddNode(node), node.Get(), this);
  return TRef<IYAMLValue>(node->Intf());
}

// `m` is held across AddNode, so the node is still there when its parent link may have to be
// cleared. The other collection adders work the same way.
TRef<IYAMLMapping> TYAMLSequence::AddMapping(const std::string& t) {
  auto m = NewNode<TYAMLMapping>(this, t);
  KeepParentIfDropped(AddNode(TRef<TYAMLValue>(m.Get())), m.Get(), this);
  return TRef<IYAMLMapping>(m);
}
TRef<IYAMLMapping> TYAMLSequence::AddMapping(const TRef<IYAMLTagInfo>& t) {
  auto m = NewNode<TYAMLMapping>(this, t);
  KeepParentIfDropped(AddNode(TRef<TYAMLValue>(m.Get())), m.Get(), this);
  return TRef<IYAMLMapping>(m);
}
TRef<IYAMLSequence> TYAMLSequence::AddSequence(const std::string& t) {
  auto s = NewNode<TYAMLSequence>(this, t);
  KeepParentIfDropped(AddNode(TRef<TYAMLValue>(s.Get())), s.Get(), this);
  return TRef<IYAMLSequence>(s);
}
TRef<IYAMLSequence> TYAMLSequence::AddSequence(const TRef<IYAMLTagInfo>& t) {
  auto s = NewNode<TYAMLSequence>(this, t);
  KeepParentIfDropped(AddNode(TRef<TYAMLValue>(s.Get())), s.Get(), this);
  return TRef<IYAMLSequence>(s);
}
TRef<IYAMLSet> TYAMLSequence::AddSet(const std::string& t) {
  auto s = NewNode<TYAMLSet>(this, t);
  KeepParentIfDropped(AddNode(TRef<TYAMLValue>(s.Get())), s.Get(), this);
  return TRef<IYAMLSet>(s);
}
TRef<IYAMLSet> TYAMLSequence::AddSet(const TRef<IYAMLTagInfo>& t) {
  auto s = NewNode<TYAMLSet>(this, t);
  KeepParentIfDropped(AddNode(TRef<TYAMLValue>(s.Get())), s.Get(), this);
  return TRef<IYAMLSet>(s);
}

// --- TYAMLSet ------------------------------------------------------------------------

void TYAMLSet::Clear() {
  // Both must go: a text left in FValues would make AddNode refuse that value from then on, though
  // the set is empty.
  TYAMLSequence::Clear();
  FValues.clear();
}

bool TYAMLSet::AddNode(TRef<TYAMLValue> node) {
  if (!node) return false;
  // The lower-cased text is the key, so "A" and "a" are one member, and so are the integer 1 and
  // the string "1". The insertion tests and records in one step; the first node wins and a later
  // one is dropped.
  if (!FValues.insert(UnicodeLowerCase(node->AsString())).second) return false;
  FItems.push_back(std::move(node));
  return true;
}

void TYAMLSet::AddValue(const TRef<IYAMLValue>& value) {
  TYAMLValue* node = AsNodeObject(value.Get());
  // A null value is skipped without an error, where a plain sequence throws.
  if (!node) return;
  AddNode(TRef<TYAMLValue>(node));
}

// --- TYAMLMapping --------------------------------------------------------------------

TYAMLMapping::TYAMLMapping(TYAMLValue* parent, const std::string& tag)
    : TYAMLCollection(parent, TYAMLValueType::vtMapping, std::string(), tag) {}
TYAMLMapping::TYAMLMapping(TYAMLValue* parent, const TRef<IYAMLTagInfo>& tag)
    : TYAMLCollection(parent, TYAMLValueType::vtMapping, std::string(), tag) {}

// Same order as in ~TYAMLSequence: unlink, detach, release, with the arena holds gathered by the
// scope.
TYAMLMapping::~TYAMLMapping() {
  TArenaReleaseScope scope;
  for (auto& p : FPairs) {
    p.second->ClearParentIf(this);
    p.second.Detach()->ReleaseFromOwner();
  }
  FPairs.clear();
}

// Returns the key's position in FPairs or -1. Without an index the pairs are searched from the
// front. Otherwise the hash gives a first slot, and the search walks on, wrapping round, to a
// match or an empty slot. A slot holds the position plus 1, since 0 means empty. At least half the
// slots are empty, so the walk ends.
int32_t TYAMLMapping::Find(std::string_view key) const {
  if (!FIndex) {
    for (size_t i = 0; i < FPairs.size(); ++i)
      if (FPairs[i].first == key) return static_cast<int32_t>(i);
    return -1;
  }
  size_t mask = IndexSlots() - 1;
  for (size_t s = std::hash<std::string_view>()(key) & mask;; s = (s + 1) & mask) {
    uint32_t e = Slot(s);
    if (e == 0) return -1;
    if (FPairs[e - 1].first == key) return static_cast<int32_t>(e - 1);
  }
}

// Builds the index anew with at least twice as many slots as pairs and never fewer than 32: 17
// pairs need 34, so they get 64. The count stays a power of two, because the mask depends on it.
void TYAMLMapping::Rehash() {
  size_t size = 32;
  while (size < FPairs.size() * 2) size <<= 1;
  FIndex = std::make_unique<uint32_t[]>(size + 1);  // zeroed
  // Element 0 keeps the slot count and the slots follow, which is why one more was allocated.
  FIndex[0] = static_cast<uint32_t>(size);
  size_t mask = size - 1;
  for (size_t i = 0; i < FPairs.size(); ++i) {
    size_t s = std::hash<std::string_view>()(FPairs[i].first) & mask;
    while (Slot(s) != 0) s = (s + 1) & mask;
    Slot(s) = static_cast<uint32_t>(i + 1);
  }
}

void TYAMLMapping::Store(std::string_view key, TRef<TYAMLValue> node) {
  TPair pair(TYAMLText(key), std::move(node));
  Store(pair);
}

// Adds the pair, or replaces the value when the key exists; the key then keeps its place. The old
// node's link is cleared before the assignment, which may free the node, unless the same node is
// stored again.
void TYAMLMapping::Store(TPair& pair) {
  int32_t i = Find(pair.first);
  if (i >= 0) {
    auto& slot = FPairs[static_cast<size_t>(i)].second;
    if (slot.Get() != pair.second.Get()) slot->ClearParentIf(this);
    slot = std::move(pair.second);
    return;
  }
  if (FPairs.capacity() == 0) FPairs.reserve(8);
  FPairs.push_back(std::move(pair));
  // Up to 8 pairs are searched directly. The ninth builds the first index of 32 slots, and a
  // rebuild follows when more than half the slots would be used, first with the 17th pair.
  if (FPairs.size() > 8) {
    if (FPairs.size() * 2 > IndexSlots()) {
      Rehash();
    } else {
      size_t mask = IndexSlots() - 1;
      size_t s = std::hash<std::string_view>()(FPairs.back().first) & mask;
      while (Slot(s) != 0) s = (s + 1) & mask;
      Slot(s) = static_cast<uint32_t>(FPairs.size());
    }
  }
}

// Goes through Store for each pair, so with a repeated key the last value wins at the place of the
// first. The reservation is an upper bound.
void TYAMLMapping::StorePairs(TPair* first, size_t count) {
  FPairs.reserve(FPairs.size() + count);
  for (size_t i = 0; i < count; ++i) Store(first[i]);
}

void TYAMLMapping::AddOrSetValue(const std::string& key, const TRef<IYAMLValue>& value) {
  TYAMLValue* node = AsNodeObject(value.Get());
  if (!node) throw EArgumentException("cannot store nil in mapping");
  Store(key, TRef<TYAMLValue>(node));
}

TRef<IYAMLValue> TYAMLMapping::GetNodes(int32_t index) { return TYAMLValue::GetNodes(index); }

// A missing key gives a new null node that is not stored, so this read leaves the mapping
// unchanged, unlike GetObjectLong and its kin.
TRef<IYAMLValue> TYAMLMapping::GetValue(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return TRef<IYAMLValue>(n->Intf());
  return TRef<IYAMLValue>(NewNode<TDetachedValue>(this)->Intf());
}

bool TYAMLMapping::TryGetValue(const std::string& key, TRef<IYAMLValue>& value) {
  if (TYAMLValue* n = FindNode(key)) {
    value = TRef<IYAMLValue>(n->Intf());
    return true;
  }
  // The caller gets a node even on false and need not test for a null reference.
  value = TRef<IYAMLValue>(CreateNull()->Intf());
  return false;
}

void TYAMLMapping::Clear() {
  for (auto& p : FPairs)
    p.second->ClearParentIf(this);
  FPairs.clear();
  // The index must go with the pairs, or its slots would point past the end of the empty list.
  FIndex.reset();
  if (FExtras && FExtras->Comments) FExtras->Comments->Clear();
  if (FExtras) FExtras->Comment.clear();
}

std::string TYAMLMapping::GetKey(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EArgumentOutOfRangeException(Format("List index out of bounds (%d)", {index}));
  return std::string(FPairs[static_cast<size_t>(index)].first.View());
}

// Returns the node under the key and, when there is none, stores `def` there first. Reading an
// absent key through the typed getters therefore adds it to the mapping. `n` is taken before the
// move, and the mapping's reference keeps it valid afterwards.
TYAMLValue* TYAMLMapping::Missing(const std::string& key, TRef<TYAMLValue> def) {
  TYAMLValue* n = FindNode(key);
  if (n) return n;
  n = def.Get();
  Store(key, std::move(def));
  return n;
}

std::string TYAMLMapping::GetObjectString(const std::string& key) {
  return Missing(key, NewScalar(this, TYAMLValueType::vtString, std::string(), std::string()))->AsString();
}
int32_t TYAMLMapping::GetObjectInt(const std::string& key) { return static_cast<int32_t>(GetObjectLong(key)); }
int64_t TYAMLMapping::GetObjectLong(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return n->AsInteger();
  return Missing(key, NewScalar(this, TYAMLValueType::vtInteger, "0", std::string()))->AsInteger();
}
uint64_t TYAMLMapping::GetObjectULong(const std::string& key) { return static_cast<uint64_t>(GetObjectLong(key)); }
double TYAMLMapping::GetObjectFloat(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return n->AsFloat();
  return Missing(key, NewScalar(this, TYAMLValueType::vtFloat, "0", std::string()))->AsFloat();
}
TCurrency TYAMLMapping::GetObjectCurrency(const std::string& key) {
  // Goes through the float getter, so a missing key is stored as a float "0"; NaN and the
  // infinities give 0, and the rest is scaled to ten-thousandths.
  double v = GetObjectFloat(key);
  if (std::isnan(v) || std::isinf(v)) return TCurrency{0};
  return TCurrency{static_cast<int64_t>(std::llround(v * 10000.0))};
}
TDateTime TYAMLMapping::GetObjectDateTime(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return n->AsLocalDateTime();
  return Missing(key, NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(MinDateTime, false), std::string()))
      ->AsLocalDateTime();
}
TDateTime TYAMLMapping::GetObjectUtcDateTime(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return n->AsUTCDateTime();
  return Missing(key, NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(MinDateTime, true), std::string()))
      ->AsUTCDateTime();
}
bool TYAMLMapping::GetObjectBool(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return n->AsBoolean();
  return Missing(key, NewScalar(this, TYAMLValueType::vtBoolean, "false", std::string()))->AsBoolean();
}
TRef<IYAMLSequence> TYAMLMapping::GetArray(const std::string& key) {
  // A value of another kind under the key throws instead of being replaced; only a missing key
  // gets a new empty sequence.
  if (TYAMLValue* n = FindNode(key)) return n->AsSequence();
  auto s = NewNode<TYAMLSequence>(this, std::string());
  Store(key, TRef<TYAMLValue>(s.Get()));
  return TRef<IYAMLSequence>(s);
}
TRef<IYAMLMapping> TYAMLMapping::GetObj(const std::string& key) {
  if (TYAMLValue* n = FindNode(key)) return n->AsMapping();
  auto m = NewNode<TYAMLMapping>(this, std::string());
  Store(key, TRef<TYAMLValue>(m.Get()));
  return TRef<IYAMLMapping>(m);
}

void TYAMLMapping::SetObjectString(const std::string& k, const std::string& v) {
  // The setters for plain values store a new node, so a node handed out earlier for this key keeps
  // its old value and loses its parent.
  Store(k, NewScalar(this, TYAMLValueType::vtString, v, std::string()));
}
void TYAMLMapping::SetObjectInt(const std::string& k, int32_t v) { SetObjectLong(k, v); }
void TYAMLMapping::SetObjectLong(const std::string& k, int64_t v) {
  Store(k, NewScalar(this, TYAMLValueType::vtInteger, Render(v), std::string()));
}
void TYAMLMapping::SetObjectULong(const std::string& k, uint64_t v) {
  Store(k, NewScalar(this, TYAMLValueType::vtInteger, Render(v), std::string()));
}
void TYAMLMapping::SetObjectFloat(const std::string& k, double v) {
  Store(k, NewScalar(this, TYAMLValueType::vtFloat, Render(v), std::string()));
}
void TYAMLMapping::SetObjectCurrency(const std::string& k, TCurrency v) {
  Store(k, NewScalar(this, TYAMLValueType::vtFloat, Render(v), std::string()));
}
// The !!timestamp tag makes the constructor parse the text that RenderDate wrote, and the tag
// stays on the node.
void TYAMLMapping::SetObjectDateTime(const std::string& k, TDateTime v) {
  Store(k, NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, false), std::string("!!timestamp")));
}
void TYAMLMapping::SetObjectUtcDateTime(const std::string& k, TDateTime v) {
  Store(k, NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, true), std::string("!!timestamp")));
}
void TYAMLMapping::SetObjectBool(const std::string& k, bool v) {
  Store(k, NewScalar(this, TYAMLValueType::vtBoolean, Render(v), std::string()));
}
void TYAMLMapping::SetArray(const std::string& k, const TRef<IYAMLSequence>& v) {
  TYAMLValue* node = AsNodeObject(v.Get());
  if (!node) throw EArgumentException("cannot store nil in mapping");
  Store(k, TRef<TYAMLValue>(node));
}
void TYAMLMapping::SetObject(const std::string& k, const TRef<IYAMLMapping>& v) {
  TYAMLValue* node = AsNodeObject(v.Get());
  if (!node) throw EArgumentException("cannot store nil in mapping");
  Store(k, TRef<TYAMLValue>(node));
}

// Makes both tag forms of one adder for a value type. `n` is copied into Store, so the local
// reference is still valid for the result.
#define KS_YAML_MAP_ADDER(Type, Name)                                                                   \
  TRef<IYAMLValue> TYAMLMapping::Name(const std::string& k, Type v, const std::string& t) {             \
    auto n = NewScalar(this, KindOf(v), Render(v), t);                                                  \
    Store(k, n);                                                                                        \
    return TRef<IYAMLValue>(n->Intf());                                                                 \
  }                                                                                                     \
  TRef<IYAMLValue> TYAMLMapping::Name(const std::string& k, Type v, const TRef<IYAMLTagInfo>& t) {      \
    auto n = NewScalar(this, KindOf(v), Render(v), t);                                                  \
    Store(k, n);                                                                                        \
    return TRef<IYAMLValue>(n->Intf());                                                                 \
  }
KS_YAML_MAP_ADDER(bool, AddOrSetValue)
KS_YAML_MAP_ADDER(int32_t, AddOrSetValue)
KS_YAML_MAP_ADDER(uint32_t, AddOrSetValue)
KS_YAML_MAP_ADDER(int64_t, AddOrSetValue)
KS_YAML_MAP_ADDER(uint64_t, AddOrSetValue)
KS_YAML_MAP_ADDER(float, AddOrSetValue)
KS_YAML_MAP_ADDER(double, AddOrSetValue)
KS_YAML_MAP_ADDER(TCurrency, AddOrSetCurrencyValue)
#undef KS_YAML_MAP_ADDER

TRef<IYAMLValue> TYAMLMapping::AddOrSetValue(const std::string& k, const std::string& v, const std::string& t) {
  // An empty text is stored as null, unless a tag such as !!str turns it back into a string while
  // the node is built.
  auto n = NewScalar(this, v.empty() ? TYAMLValueType::vtNull : TYAMLValueType::vtString, v, t);
  Store(k, n);
  return TRef<IYAMLValue>(n->Intf());
}
TRef<IYAMLValue> TYAMLMapping::AddOrSetValue(const std::string& k, const std::string& v,
                                             const TRef<IYAMLTagInfo>& t) {
  auto n = NewScalar(this, v.empty() ? TYAMLValueType::vtNull : TYAMLValueType::vtString, v, t);
  Store(k, n);
  return TRef<IYAMLValue>(n->Intf());
}
TRef<IYAMLValue> TYAMLMapping::AddOrSetValue(const std::string& k, TDateTime v, bool isUTC, const std::string& t) {
  auto n = NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, isUTC), t);
  Store(k, n);
  return TRef<IYAMLValue>(n->Intf());
}
TRef<IYAMLValue> TYAMLMapping::AddOrSetValue(const std::string& k, TDateTime v, bool isUTC,
                                             const TRef<IYAMLTagInfo>& t) {
  auto n = NewScalar(this, TYAMLValueType::vtTimestamp, RenderDate(v, isUTC), t);
  Store(k, n);
  return TRef<IYAMLValue>(n->Intf());
}

// Always makes a new sequence and replaces what was under the key, where GetArray would return it.
TRef<IYAMLSequence> TYAMLMapping::AddOrSetSequence(const std::string& k, const std::string& t) {
  auto s = NewNode<TYAMLSequence>(this, t);
  Store(k, TRef<TYAMLValue>(s.Get()));
  return TRef<IYAMLSequence>(s);
}
TRef<IYAMLSequence> TYAMLMapping::AddOrSetSequence(const std::string& k, const TRef<IYAMLTagInfo>& t) {
  auto s = NewNode<TYAMLSequence>(this, t);
  Store(k, TRef<TYAMLValue>(s.Get()));
  return TRef<IYAMLSequence>(s);
}
TRef<IYAMLMapping> TYAMLMapping::AddOrSetMapping(const std::string& k, const std::string& t) {
  auto m = NewNode<TYAMLMapping>(this, t);
  Store(k, TRef<TYAMLValue>(m.Get()));
  return TRef<IYAMLMapping>(m);
}
TRef<IYAMLMapping> TYAMLMapping::AddOrSetMapping(const std::string& k, const TRef<IYAMLTagInfo>& t) {
  auto m = NewNode<TYAMLMapping>(this, t);
  Store(k, TRef<TYAMLValue>(m.Get()));
  return TRef<IYAMLMapping>(m);
}
TRef<IYAMLSet> TYAMLMapping::AddOrSetSet(const std::string& k, const std::string& t) {
  auto s = NewNode<TYAMLSet>(this, t);
  Store(k, TRef<TYAMLValue>(s.Get()));
  return TRef<IYAMLSet>(s);
}
TRef<IYAMLSet> TYAMLMapping::AddOrSetSet(const std::string& k, const TRef<IYAMLTagInfo>& t) {
  auto s = NewNode<TYAMLSet>(this, t);
  Store(k, TRef<TYAMLValue>(s.Get()));
  return TRef<IYAMLSet>(s);
}

// Adds the pairs of `source` whose keys are absent here; values already present win. Plain scalars
// are read and written anew, so "0x1F" arrives as "31", and a text that cannot be read throws,
// with the pairs before it already merged. Merging a mapping into itself changes nothing.
void TYAMLMapping::MergeFrom(TYAMLMapping& source) {
  for (const auto& [key, node] : source.FPairs) {
    if (Find(key) >= 0) continue;
    const std::string& tag = node->GetTag();
    switch (node->GetValueType()) {
      case TYAMLValueType::vtNull:
        Store(key, CreateNull(this));
        break;
      case TYAMLValueType::vtBoolean:
        Store(key, NewScalar(this, TYAMLValueType::vtBoolean, BooleanText(node->AsBoolean()), tag));
        break;
      case TYAMLValueType::vtInteger:
        Store(key, NewScalar(this, TYAMLValueType::vtInteger, IntToStr(node->AsInteger()), tag));
        break;
      case TYAMLValueType::vtFloat:
        Store(key, NewScalar(this, TYAMLValueType::vtFloat, YAMLFloatToStr(node->AsFloat()), tag));
        break;
      case TYAMLValueType::vtString:
        Store(key, NewScalar(this, TYAMLValueType::vtString, node->AsString(), tag));
        break;
      default:
        // The remaining kinds, such as collections and timestamps, are shared by both mappings,
        // not copied, and the node's parent link is not changed.
        Store(key, node);
        break;
    }
  }
}

void TYAMLMapping::MergeMapping(const TRef<IYAMLMapping>& source) {
  if (!source) return;
  // A mapping of another implementation is passed over without an error, as is a null one.
  if (auto* m = dynamic_cast<TYAMLMapping*>(source.Get())) MergeFrom(*m);
}

// --- directives and documents ------------------------------------------------------------

TRef<IYAMLVersionDirective> TYAMLVersionDirective::YAML_1_1() {
  return MakeInterface<IYAMLVersionDirective, TYAMLVersionDirective>(1, 1);
}
TRef<IYAMLVersionDirective> TYAMLVersionDirective::YAML_1_2() {
  return MakeInterface<IYAMLVersionDirective, TYAMLVersionDirective>(1, 2);
}
std::string TYAMLVersionDirective::ToString() const { return Format("%d.%d", {FMajor, FMinor}); }
bool TYAMLVersionDirective::IsCompatible(const TRef<IYAMLVersionDirective>& other) const {
  // Versions 1.1 and 1.2 go together in any pairing; any other version on either side, even the
  // same on both, or a null `other` gives false.
  auto ok = [](int32_t ma, int32_t mi) { return ma == 1 && (mi == 1 || mi == 2); };
  return other && ok(FMajor, FMinor) && ok(other->GetMajor(), other->GetMinor());
}

// Appends without looking for entries already there. "!" stands for itself and "!!" for
// StandardTagPrefix.
void AddDefaultTagDirectives(TYAMLTagDirectives& directives) {
  directives.push_back(MakeInterface<IYAMLTagDirective, TYAMLTagDirective>("!", "!"));
  directives.push_back(MakeInterface<IYAMLTagDirective, TYAMLTagDirective>("!!", std::string(StandardTagPrefix)));
}

TYAMLDocument::TYAMLDocument()
    : FRoot(TRef<IYAMLValue>(NewNode<TYAMLSequence>(nullptr, std::string())->Intf())),
      FOptions(MakeInterface<IYAMLEmitOptions, TYAMLEmitOptions>()),
      FYAMLVersion(TYAMLVersionDirective::YAML_1_2()) {}

TYAMLDocument::TYAMLDocument(TRef<IYAMLValue> root, TRef<IYAMLVersionDirective> version,
                             const TYAMLTagDirectives* tagDirectives)
    : FRoot(std::move(root)),
      FOptions(MakeInterface<IYAMLEmitOptions, TYAMLEmitOptions>()),
      FYAMLVersion(version ? std::move(version) : TYAMLVersionDirective::YAML_1_2()) {
  // The directives are copied, so the caller's list may go away; an empty list allocates nothing,
  // like none at all.
  if (tagDirectives && !tagDirectives->empty()) FTagDirectives = std::make_unique<TYAMLTagDirectives>(*tagDirectives);
}

TYAMLTagDirectives& TYAMLDocument::GetTagDirectives() {
  if (!FTagDirectives) FTagDirectives = std::make_unique<TYAMLTagDirectives>();
  return *FTagDirectives;
}

// The temporary reference keeps the document alive while it is written.
void TYAMLDocument::WriteToFile(const std::string& fileName) { TYAML::WriteToFile(TRef<IYAMLDocument>(this), fileName); }
std::string TYAMLDocument::ToYAMLString() { return TYAML::WriteToString(TRef<IYAMLDocument>(this)); }
TRef<IYAMLSequence> TYAMLDocument::Query(const std::string& path) { return TYAMLPathProcessor::Query(FRoot, path); }
bool TYAMLDocument::QuerySingle(const std::string& path, TRef<IYAMLValue>& value) {
  return TYAMLPathProcessor::QuerySingle(FRoot, path, value);
}

}  // namespace Kestro::YAML
