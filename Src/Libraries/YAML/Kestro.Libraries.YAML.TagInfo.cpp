/*
 * Builds tag descriptions from tag text and decides which type an untagged scalar has. ParseTag
 * sorts a tag by its leading characters and passes it to one of the Create functions, which fill
 * in the original text, the resolved tag and, where they apply, handle, suffix and prefix.
 * Equality and priority then work on the kind and the resolved tag alone. For untagged scalars
 * IsScalarValue picks the YAML or the JSON rules, and both share FastIsNumber for decimal numbers.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.TagInfo.h"

#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

TYAMLTagInfo::TYAMLTagInfo(TYAMLTagType tagType, std::string originalText, std::string resolvedTag,
                           std::string handle, std::string suffix, std::string prefix)
    : FTagType(tagType),
      FOriginalText(std::move(originalText)),
      FResolvedTag(std::move(resolvedTag)),
      FHandle(std::move(handle)),
      FSuffix(std::move(suffix)),
      FPrefix(std::move(prefix)) {}

// The kind must match as well as the resolved tag, so a verbatim tag differs from a standard one
// even when both resolve to the same URI. Handle, suffix and original spelling do not count.
bool TYAMLTagInfo::AreEqual(const TRef<IYAMLTagInfo>& other) const {
  if (!other) return false;
  return other->GetTagType() == FTagType && SameTextAZ(other->GetResolvedTag(), FResolvedTag);
}

namespace {
TRef<IYAMLTagInfo> Make(TYAMLTagType t, std::string orig, std::string resolved, std::string handle = {},
                        std::string suffix = {}, std::string prefix = {}) {
  return MakeInterface<IYAMLTagInfo, TYAMLTagInfo>(t, std::move(orig), std::move(resolved), std::move(handle),
                                                   std::move(suffix), std::move(prefix));
}
// Strips control characters as well as spaces. The unsigned casts keep UTF-8 bytes above 127 from
// comparing as negative and being cut off. The result is a view into the caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

TRef<IYAMLTagInfo> TYAMLTagInfoFactory::ParseTag(std::string_view text) {
  std::string_view t = Trim(text);
  std::string s(t);
  if (t.empty() || t == "?" || t == "!") return CreateUnresolvedTag(s);
  // Must precede the local tag case, which would also accept "!<". For "!<a:b>" the size is 6, so
  // substr(2, 3) yields "a:b".
  if (t.size() > 3 && t[0] == '!' && t[1] == '<' && t.back() == '>')
    return CreateVerbatimTag(std::string(t.substr(2, t.size() - 3)));
  if (t.size() >= 2 && t[0] == '!' && t[1] == '!') return CreateStandardTag(std::string(t.substr(2)));
  if (t[0] == '!') {
    // A second "!" closes a named handle: "!e!item" splits into handle "!e!" and suffix "item". No
    // prefix is known at this point, so the full text also serves as the resolved tag;
    // CreateCustomTag is the way to get prefix plus suffix.
    size_t second = t.find('!', 1);
    if (second == std::string_view::npos) return CreateLocalTag(std::string(t.substr(1)));
    return Make(TYAMLTagType::ytCustom, s, s, std::string(t.substr(0, second + 1)), std::string(t.substr(second + 1)));
  }
  // Without a leading "!", a colon is what marks the text as a URI, which is its own resolved tag.
  // Other plain words stay unresolved.
  if (t.find(':') != std::string_view::npos) return Make(TYAMLTagType::ytGlobal, s, s);
  return CreateUnresolvedTag(s);
}

TRef<IYAMLTagInfo> TYAMLTagInfoFactory::CreateFromText(std::string_view text, std::string_view) {
  return ParseTag(text);
}
TRef<IYAMLTagInfo> TYAMLTagInfoFactory::CreateStandardTag(const std::string& name) {
  return Make(TYAMLTagType::ytStandard, "!!" + name, std::string(StandardTagPrefix) + name, "!!", name,
              std::string(StandardTagPrefix));
}
TRef<IYAMLTagInfo> TYAMLTagInfoFactory::CreateLocalTag(const std::string& name) {
  return Make(TYAMLTagType::ytLocal, "!" + name, "!" + name, "!", name, "!");
}
TRef<IYAMLTagInfo> TYAMLTagInfoFactory::CreateCustomTag(const std::string& handle, const std::string& suffix,
                                                        const std::string& prefix) {
  return Make(TYAMLTagType::ytCustom, handle + suffix, prefix + suffix, handle, suffix, prefix);
}
TRef<IYAMLTagInfo> TYAMLTagInfoFactory::CreateVerbatimTag(const std::string& uri) {
  return Make(TYAMLTagType::ytVerbatim, "!<" + uri + ">", uri);
}
// The resolved tag is left empty, while the original text is kept so that it can still be
// reported.
TRef<IYAMLTagInfo> TYAMLTagInfoFactory::CreateUnresolvedTag(const std::string& text) {
  return Make(TYAMLTagType::ytUnresolved, text, "");
}

// The name between the marks may be empty, so "!!" passes, but a single "!" fails the length
// check.
bool TYAMLTagInfoFactory::IsValidTagHandle(std::string_view h) {
  if (h.size() < 2 || h.front() != '!' || h.back() != '!') return false;
  for (char c : h.substr(1, h.size() - 2))
    if (!IsAsciiAlnum(c) && c != '_' && c != '-') return false;
  return true;
}
bool TYAMLTagInfoFactory::IsValidTagSuffix(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsAsciiAlnum(c) && std::string_view("%-./:@_~").find(c) == std::string_view::npos) return false;
  return true;
}
bool TYAMLTagInfoFactory::IsValidTagURI(std::string_view uri) {
  return !uri.empty() && uri.find(':') != std::string_view::npos;
}

// A negative result puts a first. Kinds rank standard, global, custom, then the rest; a null tag
// shares the last rank and compares as empty text, so nulls may be passed. Equal ranks are ordered
// by resolved tag.
int TYAMLTagInfoFactory::CompareTagsByPriority(const TRef<IYAMLTagInfo>& a, const TRef<IYAMLTagInfo>& b) {
  auto rank = [](const TRef<IYAMLTagInfo>& t) {
    if (!t) return 3;
    switch (t->GetTagType()) {
      case TYAMLTagType::ytStandard: return 0;
      case TYAMLTagType::ytGlobal: return 1;
      case TYAMLTagType::ytCustom: return 2;
      default: return 3;
    }
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra - rb;
  return CompareTextAZ(a ? a->GetResolvedTag() : std::string(), b ? b->GetResolvedTag() : std::string());
}

// Expects the bare name without "!!". Short and long spellings fold into one, and an unknown name
// comes back unchanged.
std::string TYAMLTagInfoFactory::GetStandardTagType(const std::string& n) {
  if (n == "str" || n == "string") return "string";
  if (n == "int" || n == "integer") return "integer";
  if (n == "float" || n == "real") return "float";
  if (n == "bool" || n == "boolean") return "boolean";
  if (n == "null") return "null";
  if (n == "seq") return "sequence";
  if (n == "map") return "mapping";
  if (n == "set") return "set";
  if (n == "timestamp") return "timestamp";
  return n;
}

// --- untagged scalars ------------------------------------------------------------

bool FastIsNumber(std::string_view s, bool& isFloat) {
  // Callers may read isFloat only after a true result: "1.5x" sets it and then fails at the last
  // check.
  isFloat = false;
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = i;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  // At least one digit is needed before the point, so ".5" is no number; the check after the point
  // rejects "5." likewise.
  if (i == digits) return false;
  if (i < n && s[i] == '.') {
    ++i;
    size_t f = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == f) return false;
    isFloat = true;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == e) return false;
    // An exponent alone makes a float, so "1e3" is one although it has no point.
    isFloat = true;
  }
  return i == n;
}

bool IsTimestampPattern(std::string_view s) {
  auto dig = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  // Does not check for digits itself; each use comes after dig or rdig has confirmed the positions
  // it reads.
  auto num = [&](size_t i, size_t len) {
    int v = 0;
    for (size_t k = 0; k < len; ++k) v = v * 10 + (s[i + k] - '0');
    return v;
  };
  if (s.size() < 10) return false;
  if (!(dig(0) && dig(1) && dig(2) && dig(3) && s[4] == '-' && dig(5) && dig(6) && s[7] == '-' && dig(8) && dig(9)))
    return false;
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  if (year < 100 || year > 2400 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (s.size() == 10) return true;
  if (s[10] != 'T' && s[10] != ' ') return false;
  // Only the end of r is cut, so positions in r and s stay the same and num can go on reading from
  // s. In "2024-01-15T10:30:00+02:00" the six-character offset is dropped and 19 characters
  // remain.
  std::string_view r = s;
  if (r.back() == 'Z')
    r.remove_suffix(1);
  else if (r.size() > 15 && (r[r.size() - 6] == '+' || r[r.size() - 6] == '-') && r[r.size() - 3] == ':')
    r.remove_suffix(6);
  else if (r.size() > 12 && (r[r.size() - 3] == '+' || r[r.size() - 3] == '-'))
    r.remove_suffix(3);
  // Hour and minute are the least a time may have, which makes 16 characters with the date:
  // "2024-01-15T10:30".
  if (r.size() <= 15) return false;
  auto rdig = [&](size_t i) { return i < r.size() && r[i] >= '0' && r[i] <= '9'; };
  if (!(rdig(11) && rdig(12) && r[13] == ':' && rdig(14) && rdig(15))) return false;
  if (num(11, 2) > 23 || num(14, 2) > 59) return false;
  if (r.size() == 16) return true;
  if (r.size() < 19 || r[16] != ':' || !rdig(17) || !rdig(18)) return false;
  return num(17, 2) <= 59;
}

TYAMLValueType IsScalarValueYAML(std::string_view t) {
  if (!t.empty() && (static_cast<unsigned char>(t.front()) <= ' ' || static_cast<unsigned char>(t.back()) <= ' '))
    t = Trim(t);
  if (t.empty()) return TYAMLValueType::vtNull;
  // Switching on the length first means a scalar is compared only with the few words it could
  // equal.
  switch (t.size()) {
    case 1:
      if (t == "~") return TYAMLValueType::vtNull;
      break;
    case 2:
      if (t == "no" || t == "nO" || t == "NO" || t == "on" || t == "On" || t == "ON") return TYAMLValueType::vtBoolean;
      break;
    case 3:
      if ((t[0] == 'y' || t[0] == 'Y') && (t[1] == 'e' || t[1] == 'E') && (t[2] == 's' || t[2] == 'S'))
        return TYAMLValueType::vtBoolean;
      if (t == "off" || (t[0] == 'O' && (t[1] == 'f' || t[1] == 'F') && (t[2] == 'f' || t[2] == 'F')))
        return TYAMLValueType::vtBoolean;
      break;
    case 4:
      if (t == "null" || t == "Null") return TYAMLValueType::vtNull;
      if (t == "true" || t == "True") return TYAMLValueType::vtBoolean;
      break;
    case 5:
      if (t == "false" || t == "False") return TYAMLValueType::vtBoolean;
      break;
  }
  char c0 = t[0];
  if (c0 == '.' || c0 == '+' || c0 == '-') {
    std::string_view r = t;
    // The sign is dropped so that "-.inf" and "+.inf" match like ".inf". A signed ".nan" is not
    // accepted and ends up as a string.
    if (c0 != '.') r.remove_prefix(1);
    if (SameTextAZ(r, ".inf") || (c0 == '.' && SameTextAZ(t, ".nan"))) return TYAMLValueType::vtFloat;
  }
  if (c0 >= '0' && c0 <= '9') {
    // Dates come before numbers because FastIsNumber would stop at the first "-" of "2024-01-15"
    // and the scalar would end as a string.
    if (IsTimestampPattern(t)) return TYAMLValueType::vtTimestamp;
    if (t.size() > 2 && c0 == '0') {
      char c1 = t[1];
      if (c1 == 'b' || c1 == 'B' || c1 == 'o' || c1 == 'O' || c1 == 'x' || c1 == 'X') return TYAMLValueType::vtInteger;
    }
  }
  if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-') {
    bool isFloat;
    if (FastIsNumber(t, isFloat)) return isFloat ? TYAMLValueType::vtFloat : TYAMLValueType::vtInteger;
  }
  return TYAMLValueType::vtString;
}

TYAMLValueType IsScalarValueJSON(std::string_view t) {
  // Blank text is a string here, where the YAML rules give null. The check also guarantees that
  // t[0] exists below. The text itself is not trimmed, so " 12" stays a string.
  if (Trim(t).empty()) return TYAMLValueType::vtString;
  if (t == "null") return TYAMLValueType::vtNull;
  if (t == "true" || t == "false") return TYAMLValueType::vtBoolean;
  if (t.size() > 2 && t[0] == '0') {
    char c1 = t[1];
    if (c1 == 'b' || c1 == 'B' || c1 == 'o' || c1 == 'O' || c1 == 'x' || c1 == 'X') return TYAMLValueType::vtString;
  }
  char c0 = t[0];
  if (c0 == '+' || c0 == '-' || (c0 >= '0' && c0 <= '9')) {
    bool isFloat;
    if (FastIsNumber(t, isFloat)) return isFloat ? TYAMLValueType::vtFloat : TYAMLValueType::vtInteger;
  }
  return TYAMLValueType::vtString;
}

// True when over 40 percent of the text is made of the listed characters. In a text of 5 units, 2
// of them give 40 and pass as normal, while 3 give 60. Texts of up to 2 units are exempt, which
// also avoids dividing by zero.
bool TooManySpecialCharacters(std::string_view text) {
  int32_t length = YAMLUtf16Length(text);
  if (length <= 2) return false;
  int32_t count = 0;
  for (char c : text)
    if (std::string_view("#$%&()*<>\\^|").find(c) != std::string_view::npos) ++count;
  return count * 100 / length > 40;
}

TYAMLValueType IsScalarValue(std::string_view text, bool jsonMode) {
  return jsonMode ? IsScalarValueJSON(text) : IsScalarValueYAML(text);
}

}  // namespace Kestro::YAML
