/*
 * Turns a node tree into YAML lines, choosing for each text whether it stays plain, is quoted or
 * becomes a block scalar. Each entry point sets FWriter to a local sink, resets the depth and
 * walks the tree through WriteValue, which hands collections to a method per kind; these recurse
 * back into it. A line is collected in FLine, started from FCurrentIndent, and handed to the sink
 * by Line(). FIndentLevel and FDepth are shared by the whole walk, so each method that changes
 * them restores them before it returns normally. Flow text takes another path: AppendFlow builds
 * it inside the current line, with its own depth argument.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Writer.h"

#include "RTL/Kestro.RTL.Format.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.TagInfo.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// Characters that make a text quoted anywhere in it (ASCII part).
struct TQuoteTable {
  // Indexed by the byte itself, so a caller must first make sure that the byte is below 0x80.
  bool Special[128] = {};
  TQuoteTable() {
    for (int c = 0; c < 0x20; ++c) Special[c] = true;
    // Characters such as '-' and '?' are absent because they matter only at the start of a text,
    // where YAMLStringNeedsQuotes tests the first byte separately.
    for (unsigned char c : std::string_view("!\"#%&'*,:>@[\\]`{|}")) Special[c] = true;
    Special[0x7F] = true;
  }
};
const TQuoteTable QuoteChars;

// A text that needs double quotes: controls, backslash, DEL, U+0085,
// U+00A0, U+2028, U+2029 and lone surrogates.
bool NeedsDoubleQuotes(std::string_view s) {
  // Works on UTF-8 bytes; each multi-byte pattern checks the remaining length first, so a sequence
  // cut off at the end is not read past.
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == '\\' || b == 0x7F) return true;
    // U+0085 is C2 85 and U+00A0 is C2 A0 in UTF-8.
    if (b == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xA0))
      return true;
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
      return true;
    // ED followed by A0 or above encodes U+D800 to U+DFFF; ED with a lower second byte is an
    // ordinary character.
    if (b == 0xED && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
  }
  return false;
}

const char HexDigits[] = "0123456789ABCDEF";

}  // namespace

// Tests run from cheap to costly: fixed words, first and last byte, a scan of all bytes, and then
// the library's own type and number recognisers. One hit is enough, and a text has to pass every
// test to stay plain. The empty text is settled first because front() and back() need at least one
// byte.
bool YAMLStringNeedsQuotes(std::string_view s, bool quoteStrings) {
  if (quoteStrings || s.empty()) return true;
  // The words the reader types, and the merge key.
  static const std::string_view words[] = {"true", "false", "null", "~", "yes", "no", "on", "off", "<<"};
  // The comparison is exact, so other spellings of these words are left to the recognisers at the
  // end.
  for (auto w : words)
    if (s == w) return true;
  auto first = static_cast<unsigned char>(s.front());
  // Starts that the reader takes as an indicator, a number, a sign, a dot or
  // a blank.
  if (first <= ' ' || std::string_view("-?:,[]{}#&*!|>'\"%@`~+.$").find(static_cast<char>(first)) != std::string_view::npos ||
      (first >= '0' && first <= '9'))
    return true;
  // A plain scalar loses its trailing blanks when read, so "a " has to be quoted to keep its
  // length.
  if (static_cast<unsigned char>(s.back()) <= ' ') return true;
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    // Of the non-ASCII bytes, just four lead bytes can begin a sequence that matters here. The
    // longest such sequence has three bytes, so a window of three is enough; substr shortens it at
    // the end of the text.
    if (b < 0x80) {
      if (QuoteChars.Special[b]) return true;
    } else if (b == 0xC2 || b == 0xE2 || b == 0xED || b == 0xEF) {
      if (NeedsDoubleQuotes(s.substr(i, 3))) return true;
      // U+FEFF (byte-order mark) would be dropped at the start of a file.
      if (b == 0xEF && s.substr(i, 3) == "\xEF\xBB\xBF") return true;
    }
  }
  // What is left looks like a plain word, but would change its type on reading if a recogniser
  // took it for something other than a string.
  if (IsScalarValueYAML(s) != TYAMLValueType::vtString) return true;
  int32_t i32;
  if (TryStrToInt(s, i32)) return true;
  double d;
  if (TryStrToFloat(s, d)) return true;
  if (TooManySpecialCharacters(s)) return true;
  return false;
}

// Appends to what out already holds. In single quotes the one escape is a doubled quote, so it's
// becomes 'it''s'. In double quotes, control characters, quotes, backslashes and the special
// Unicode characters are escaped, and other characters are copied as they are.
void AppendQuotedYAMLString(std::string& out, std::string_view s) {
  if (!NeedsDoubleQuotes(s)) {
    out += '\'';
    for (char c : s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
    return;
  }
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    // Characters with a short YAML escape come first; the remaining controls fall through to the
    // \x form below, so byte 0x01 becomes \x01.
    switch (b) {
      case 0x00: esc = "\\0"; break;
      case 0x07: esc = "\\a"; break;
      case 0x08: esc = "\\b"; break;
      case 0x09: esc = "\\t"; break;
      case 0x0A: esc = "\\n"; break;
      case 0x0B: esc = "\\v"; break;
      case 0x0C: esc = "\\f"; break;
      case 0x0D: esc = "\\r"; break;
      case 0x1B: esc = "\\e"; break;
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      default: break;
    }
    if (esc) {
      out += esc;
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += HexDigits[b >> 4];
      out += HexDigits[b & 15];
      ++i;
      continue;
    }
    if (b >= 0x80) {
      size_t p = i;
      // p starts at the lead byte and is moved past the character, so p - i is its length in bytes
      // and i = p continues with the next one.
      char32_t cp = DecodeUtf8KeepingSurrogates(s, p);
      switch (cp) {
        case 0x85: out += "\\N"; break;
        case 0xA0: out += "\\_"; break;
        case 0x2028: out += "\\L"; break;
        case 0x2029: out += "\\P"; break;
        default:
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += "\\u";
            for (int k = 12; k >= 0; k -= 4) out += HexDigits[(cp >> k) & 15];
          } else {
            out.append(s.data() + i, p - i);
          }
      }
      i = p;
      continue;
    }
    out += static_cast<char>(b);
    ++i;
  }
  out += '"';
}

// The writer works on a clone, so a setting changed through Options() stays with this writer. The
// values copied into fields here are fixed from now on, while the byte-order mark, document
// markers, encoding and block scalar options are read from FOptions at each use.
TYAMLWriterImpl::TYAMLWriterImpl(const TRef<IYAMLEmitOptions>& options)
    : FOptions(options ? options->Clone() : TRef<IYAMLEmitOptions>()) {
  FQuoteStrings = FOptions->GetQuoteStrings();
  FEmitTags = FOptions->GetEmitTags();
  FEmitExplicitNull = FOptions->GetEmitExplicitNull();
  FFormat = FOptions->GetFormat();
  FIndentSize = FOptions->GetIndentSize();
  FLine.reserve(16384);
}

// Keeps the level and its ready-made blanks in step: level 2 with an IndentSize of 2 gives four
// blanks. FIndentLevel should not be assigned directly, or lines would start at the old column.
void TYAMLWriterImpl::SetLevel(int level) {
  FIndentLevel = level;
  FCurrentIndent.assign(static_cast<size_t>(level) * static_cast<size_t>(FIndentSize), ' ');
}

// Leaves FLine empty for the next line, so anything meant for the same line must be appended
// before this call.
void TYAMLWriterImpl::Line() {
  FWriter->WriteLine(FLine);
  FLine.clear();
}

// The count goes up before the test, so it stays raised when this throws; the entry points set
// FDepth back to 0 for the next write. A depth equal to MaxWriteDepth is still accepted.
void TYAMLWriterImpl::Enter() {
  if (++FDepth > MaxWriteDepth) throw Exception("Maximum nesting depth exceeded");
}

// Keys follow the same quoting rule as string values, so a key such as true or 12 is quoted and
// reads back as text.
void TYAMLWriterImpl::AppendKey(std::string& out, std::string_view key) const {
  if (YAMLStringNeedsQuotes(key, FQuoteStrings))
    AppendQuotedYAMLString(out, key);
  else
    out += key;
}

// Writes the value without tag or comment, which callers add around it. inFlow asks for null to be
// spelled out; block callers also set it where an empty value would be misread. Without it, and
// without the explicit-null option, a null appends nothing.
void TYAMLWriterImpl::AppendScalar(std::string& out, TYAMLValue* node, bool inFlow) const {
  switch (node->GetValueType()) {
    case TYAMLValueType::vtNull:
      // An empty flow entry does not read back: flow text spells null out.
      if (FEmitExplicitNull || inFlow) out += "null";
      break;
    case TYAMLValueType::vtBoolean: out += node->AsBoolean() ? "true" : "false"; break;
    case TYAMLValueType::vtInteger: node->AppendIntegerDecimal(out); break;
    case TYAMLValueType::vtFloat:
      // A float whose raw text is already canonical keeps that text, so its digits are not
      // reformatted.
      if (IsCanonicalFloatText(node->GetRawValue()))
        out += node->GetRawValue();
      else
        out += YAMLFloatToStr(node->AsFloat());
      break;
    case TYAMLValueType::vtString: {
      std::string_view s = node->GetRawValue();
      if (YAMLStringNeedsQuotes(s, FQuoteStrings))
        AppendQuotedYAMLString(out, s);
      else
        out += s;
      break;
    }
    default: out += node->AsString(); break;
  }
}

namespace {
// An empty text passes, so the !handle!suffix test below checks for itself that something follows
// the second '!'.
bool IsTagName(std::string_view s) {
  for (char c : s)
    if (!TCharClassHelper::IsIdentifierChar(static_cast<unsigned char>(c))) return false;
  return true;
}
// True for a tag text the reader reads back as that same tag: !name, !!name,
// !handle!suffix or !<uri>. Other texts (set through the model, or an
// unclosed verbatim tag) would swallow or split what follows them.
bool IsReadableTag(std::string_view t) {
  if (t.size() < 2 || t[0] != '!') return false;
  // The first '>' or line break must be the closing character: !<a> passes, while !<a>b> fails
  // because its first '>' comes too early.
  if (t[1] == '<') return t.back() == '>' && t.find_first_of(">\r\n", 2) == t.size() - 1;
  if (t[1] == '!') return IsTagName(t.substr(2));
  // With !a!b the second '!' is at 2, which gives the handle a and the suffix b. !a! fails as its
  // suffix is empty.
  size_t second = t.find('!', 1);
  if (second == std::string_view::npos) return IsTagName(t.substr(1));
  return second > 1 && second + 1 < t.size() && IsTagName(t.substr(1, second - 1)) && IsTagName(t.substr(second + 1));
}
}  // namespace

// Appends the tag and one blank, or nothing at all. Callers detect a written tag by the text
// having grown, so the nothing case must leave out untouched.
void TYAMLWriterImpl::AppendTag(std::string& out, TYAMLValue* node) const {
  if (!FEmitTags) return;
  const std::string tag = node->GetTag();
  if (tag.empty()) return;
  TRef<IYAMLTagInfo> info = node->GetTagInfo();
  // A resolved tag is written in the form its info object gives; without info, or when unresolved,
  // the node's own text is used.
  std::string text = !info || info->IsUnresolved() ? tag : info->ToString();
  if (!IsReadableTag(text)) return;
  out += text;
  out += ' ';
}

void TYAMLWriterImpl::AppendComment(std::string& out, TYAMLValue* node) const {
  const std::string& c = node->GetCommentRef();
  if (!c.empty()) {
    // The blank before '#' is required: YAML reads a '#' directly after a plain scalar as part of
    // that scalar.
    out += " # ";
    out += c;
  }
}

// Writes a collection's comments as lines of their own at the current indent, ahead of its
// entries. A scalar is not a TYAMLCollection and so ends at the cast.
void TYAMLWriterImpl::WriteCommentLines(TYAMLValue* node) {
  auto* coll = dynamic_cast<TYAMLCollection*>(node);
  if (!coll || !coll->GetHasComments()) return;
  TStringList& lines = coll->GetComments();
  for (int i = 0; i < lines.Count(); ++i) {
    FLine = FCurrentIndent;
    FLine += "# ";
    FLine += lines[i];
    Line();
  }
}

// Only a string with a CR or LF qualifies, and only while a block style is set. With bssNone the
// same text goes through AppendScalar, which quotes it and escapes the breaks.
bool TYAMLWriterImpl::IsBlockScalar(TYAMLValue* node) const {
  if (node->GetValueType() != TYAMLValueType::vtString) return false;
  if (FOptions->GetBlockScalarStyle() == TYAMLBlockScalarStyle::bssNone) return false;
  std::string_view s = node->GetRawValue();
  return !s.empty() && s.find_first_of("\r\n") != std::string::npos;
}

// Gives the style character and, for strip or keep, the chomping sign: a literal with keep is |+.
// The default chomping has no sign in YAML.
std::string TYAMLWriterImpl::BlockScalarHeader() const {
  std::string h = FOptions->GetBlockScalarStyle() == TYAMLBlockScalarStyle::bssLiteral ? "|" : ">";
  switch (FOptions->GetBlockChompingIndicator()) {
    case TYAMLBlockChompingIndicator::bciStrip: h += '-'; break;
    case TYAMLBlockChompingIndicator::bciKeep: h += '+'; break;
    default: break;
  }
  return h;
}

// The content lines one level deeper than the current one.
void TYAMLWriterImpl::WriteBlockScalarContent(std::string_view text) {
  std::string indent(static_cast<size_t>(FIndentLevel + 1) * static_cast<size_t>(FIndentSize), ' ');
  size_t i = 0;
  // CR, LF and CR LF each count as one break: "a\r\nb" gives the lines a and b. The loop ends once
  // the text is used up, so "a\n" gives one line and no empty one after it, while "a\n\nb" gives a
  // line of blanks in the middle.
  while (i < text.size()) {
    size_t e = text.find_first_of("\r\n", i);
    FLine = indent;
    FLine.append(text, i, e == std::string::npos ? std::string::npos : e - i);
    Line();
    if (e == std::string::npos) break;
    i = e + 1;
    if (text[e] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

// Empty collections answer false in every format, since WriteOneLineCollection writes them as {}
// or []. In mixed format a sequence or set of up to 5 entries, or a mapping of up to 3 pairs, goes
// on one line if each value is a scalar; a sixth item, or one nested collection, makes it block
// style.
bool TYAMLWriterImpl::ShouldUseFlowStyle(TYAMLValue* node) const {
  if (node->GetCount() == 0) return false;
  switch (FFormat) {
    case TYAMLOutputFormat::yofBlock: return false;
    case TYAMLOutputFormat::yofFlow: return true;
    case TYAMLOutputFormat::yofMixed: break;
  }
  auto simple = [](TYAMLValue* v) {
    auto t = v->GetValueType();
    return t == TYAMLValueType::vtNull || t == TYAMLValueType::vtBoolean || t == TYAMLValueType::vtInteger ||
           t == TYAMLValueType::vtFloat || t == TYAMLValueType::vtString;
  };
  if (TYAMLSequence* s = node->AsSequenceObject()) {
    if (s->GetCount() > 5) return false;
    for (const auto& item : s->Items())
      if (!simple(item.Get())) return false;
    return true;
  }
  if (TYAMLMapping* m = node->AsMappingObject()) {
    if (m->GetCount() > 3) return false;
    for (const auto& p : m->Pairs())
      if (!simple(p.second.Get())) return false;
    return true;
  }
  return false;
}

// Recurses into out instead of writing lines, so a whole subtree lands on one line, such as {a: 1,
// b: [2, null]}. Being const it cannot count in FDepth; callers pass FDepth as the starting depth,
// which keeps one nesting limit for block and flow together. Sets come out in square brackets, as
// sequences do.
void TYAMLWriterImpl::AppendFlow(std::string& out, TYAMLValue* node, int depth) const {
  if (depth > MaxWriteDepth) throw Exception("Maximum nesting depth exceeded");
  if (TYAMLSequence* s = node->AsSequenceObject()) {
    out += '[';
    bool first = true;
    for (const auto& item : s->Items()) {
      if (!first) out += ", ";
      first = false;
      AppendFlow(out, item.Get(), depth + 1);
    }
    out += ']';
  } else if (TYAMLMapping* m = node->AsMappingObject()) {
    out += '{';
    bool first = true;
    for (const auto& p : m->Pairs()) {
      if (!first) out += ", ";
      first = false;
      AppendKey(out, p.first);
      out += ": ";
      AppendFlow(out, p.second.Get(), depth + 1);
    }
    out += '}';
  } else {
    AppendScalar(out, node, true);
  }
}

void TYAMLWriterImpl::EndWithFlow(TYAMLValue* node) {
  AppendFlow(FLine, node, FDepth);
  AppendComment(FLine, node);
  Line();
}

// Enter() has run on both results, which is why callers lower FDepth outside their if. On false
// the comment lines are already written, and the caller goes on with the entries.
bool TYAMLWriterImpl::WriteOneLineCollection(TYAMLValue* node, int32_t count, const char* empty) {
  Enter();
  WriteCommentLines(node);
  if (count != 0 && !ShouldUseFlowStyle(node)) return false;
  FLine = FCurrentIndent;
  if (count == 0) {
    FLine += empty;
    Line();
  } else {
    EndWithFlow(node);
  }
  return true;
}

// Collections are passed on; the nested calls in this class pass nothing else. The scalar branch
// therefore serves a root that is a single value, and a root text with line breaks is written
// there in quotes, not as a block.
void TYAMLWriterImpl::WriteValue(TYAMLValue* node) {
  switch (node->GetValueType()) {
    case TYAMLValueType::vtSequence: WriteSequence(node); break;
    case TYAMLValueType::vtMapping: WriteMapping(node); break;
    case TYAMLValueType::vtSet: WriteSet(node); break;
    default:
      FLine = FCurrentIndent;
      AppendScalar(FLine, node, false);
      AppendComment(FLine, node);
      Line();
      break;
  }
}

// Picks a layout per pair: flow on the key's line, a nested block one level deeper, a block
// scalar, or a plain value after the colon. An empty collection takes the nested path, so its {}
// or [] stands on the line below the key.
void TYAMLWriterImpl::WriteMapping(TYAMLValue* node) {
  TYAMLMapping* m = node->AsMappingObject();
  if (!WriteOneLineCollection(node, m->GetCount(), "{}")) {
    // Nested writes move FIndentLevel, so the level of this mapping is kept to return to after
    // each value.
    const int level = FIndentLevel;
    for (const auto& [key, valueRef] : m->Pairs()) {
      TYAMLValue* v = valueRef.Get();
      FLine = FCurrentIndent;
      AppendKey(FLine, key);
      if (TYAMLValue::IsCollectionKind(v->GetValueType())) {
        if (ShouldUseFlowStyle(v)) {
          FLine += ": ";
          EndWithFlow(v);
        } else {
          FLine += ':';
          // Built apart from the line so that the blank after the colon is added only when there
          // is a tag: "key:" stays without one.
          std::string tag;
          AppendTag(tag, v);
          if (!tag.empty()) {
            FLine += ' ';
            FLine += tag;
          }
          Line();
          SetLevel(level + 1);
          WriteValue(v);
          SetLevel(level);
        }
      } else if (IsBlockScalar(v)) {
        FLine += ": ";
        AppendTag(FLine, v);
        FLine += BlockScalarHeader();
        Line();
        WriteBlockScalarContent(v->GetRawValue());
      } else {
        FLine += ": ";
        size_t before = FLine.size();
        AppendTag(FLine, v);
        // A tag with nothing after it would tag the next line's node: a
        // tagged null is spelled out.
        AppendScalar(FLine, v, /*inFlow=*/FLine.size() != before);
        AppendComment(FLine, v);
        Line();
      }
    }
  }
  // Undoes the Enter() made in WriteOneLineCollection, whichever result that gave.
  --FDepth;
}

void TYAMLWriterImpl::WriteSequence(TYAMLValue* node) {
  TYAMLSequence* s = node->AsSequenceObject();
  if (!WriteOneLineCollection(node, s->GetCount(), "[]")) {
    const int level = FIndentLevel;
    for (const auto& itemRef : s->Items()) {
      TYAMLValue* item = itemRef.Get();
      auto kind = item->GetValueType();
      // A nested sequence or set starts below a lone dash, one level deeper: with an IndentSize of
      // 2, [[1]] in block format is "-" and then "  - 1".
      if (kind == TYAMLValueType::vtSequence || kind == TYAMLValueType::vtSet) {
        FLine = FCurrentIndent;
        FLine += '-';
        Line();
        SetLevel(level + 1);
        WriteValue(item);
        SetLevel(level);
      } else if (kind == TYAMLValueType::vtMapping) {
        WriteSequenceMapping(item);
      } else if (IsBlockScalar(item)) {
        FLine = FCurrentIndent;
        FLine += "- ";
        FLine += BlockScalarHeader();
        Line();
        WriteBlockScalarContent(item->GetRawValue());
      } else {
        FLine = FCurrentIndent;
        FLine += "- ";
        AppendScalar(FLine, item, false);
        AppendComment(FLine, item);
        Line();
      }
    }
  }
  --FDepth;
}

// Puts the first pair on the dash's own line and the others below it, aligned: "- a: 1", then "
// b: 2". It makes its own Enter() call, as it does not go through WriteOneLineCollection, and must
// lower FDepth on both ways out.
void TYAMLWriterImpl::WriteSequenceMapping(TYAMLValue* node) {
  Enter();
  TYAMLMapping* m = node->AsMappingObject();
  const int level = FIndentLevel;
  if (m->GetCount() == 0) {
    FLine = FCurrentIndent;
    FLine += "- {}";
    Line();
    --FDepth;
    return;
  }
  bool first = true;
  for (const auto& [key, valueRef] : m->Pairs()) {
    TYAMLValue* v = valueRef.Get();
    FLine = FCurrentIndent;
    // The dash and its blank take two columns whatever IndentSize is, so later keys get two blanks
    // to line up with the first.
    FLine += first ? "- " : "  ";
    first = false;
    AppendKey(FLine, key);
    auto kind = v->GetValueType();
    if (kind == TYAMLValueType::vtSequence || kind == TYAMLValueType::vtSet) {
      if (ShouldUseFlowStyle(v)) {
        FLine += ": ";
        EndWithFlow(v);
      } else {
        FLine += ':';
        Line();
        // Two levels, because the keys already stand two columns to the right of the dash. At
        // level 0 with an IndentSize of 2 the keys are in column 2 and the nested entries in
        // column 4.
        SetLevel(level + 2);
        WriteValue(v);
        SetLevel(level);
      }
    } else if (kind == TYAMLValueType::vtMapping) {
      FLine += ':';
      Line();
      SetLevel(level + 2);
      WriteValue(v);
      SetLevel(level);
    } else if (IsBlockScalar(v)) {
      FLine += ": ";
      FLine += BlockScalarHeader();
      Line();
      // One level here is enough: WriteBlockScalarContent adds another, so the text ends up as
      // deep as the nested collections above.
      SetLevel(level + 1);
      WriteBlockScalarContent(v->GetRawValue());
      SetLevel(level);
    } else {
      FLine += ": ";
      AppendScalar(FLine, v, false);
      AppendComment(FLine, v);
      Line();
    }
  }
  --FDepth;
}

// Block members are written as "? member" lines without a value. An empty set is written as [],
// and one chosen for flow style becomes a bracketed list.
void TYAMLWriterImpl::WriteSet(TYAMLValue* node) {
  TYAMLSequence* s = node->AsSequenceObject();
  if (!WriteOneLineCollection(node, s->GetCount(), "[]")) {
    for (const auto& itemRef : s->Items()) {
      TYAMLValue* item = itemRef.Get();
      FLine = FCurrentIndent;
      FLine += "? ";
      if (TYAMLValue::IsCollectionKind(item->GetValueType())) {
        // A collection member goes in flow style, the one form of it that
        // reads back as a member.
        AppendFlow(FLine, item, FDepth);
      } else {
        // "?" with nothing after it would open a complex key: null is
        // spelled out.
        AppendScalar(FLine, item, /*inFlow=*/true);
        AppendComment(FLine, item);
      }
      Line();
    }
  }
  --FDepth;
}

void TYAMLWriterImpl::WriteDocument(const TRef<IYAMLDocument>& doc) {
  if (FOptions->GetEmitYAMLDirective()) FWriter->WriteLine("%YAML " + doc->GetVersion()->ToString());
  bool tagDirectives = FOptions->GetEmitTagDirectives();
  if (tagDirectives) {
    auto* d = dynamic_cast<TYAMLDocument*>(doc.Get());
    // The pointer may be null, which counts as having no directives.
    const TYAMLTagDirectives* list = d ? d->TagDirectivesIfAny() : &doc->GetTagDirectives();
    if (list && list->size() > 2)
      for (size_t i = 2; i < list->size(); ++i) FWriter->WriteLine("%TAG " + (*list)[i]->ToString());
  }
  // YAML requires "---" between directives and content, so either directive option brings it along
  // even when document markers are off.
  if (FOptions->GetEmitDocumentMarkers() || tagDirectives || FOptions->GetEmitYAMLDirective()) FWriter->WriteLine("---");
  SetLevel(0);
  WriteValue(AsNodeObject(doc->GetRoot().Get()));
  if (FOptions->GetEmitDocumentMarkers()) FWriter->WriteLine("...");
}

// FWriter points at a local sink and is cleared on both ways out, so it does not dangle after an
// exception. Depth and level are reset at the start because an earlier write that threw may have
// left them raised.
std::string TYAMLWriterImpl::WriteToString(const TRef<IYAMLValue>& value) {
  TYAMLStringWriter sink;
  FWriter = &sink;
  FDepth = 0;
  SetLevel(0);
  try {
    WriteValue(AsNodeObject(value.Get()));
  } catch (...) {
    FWriter = nullptr;
    throw;
  }
  FWriter = nullptr;
  return sink.TakeText();
}

std::string TYAMLWriterImpl::WriteToString(const TRef<IYAMLDocument>& doc) {
  TYAMLStringWriter sink;
  FWriter = &sink;
  // The level needs no reset here, as WriteDocument sets it to 0 before it writes the root.
  FDepth = 0;
  try {
    WriteDocument(doc);
  } catch (...) {
    FWriter = nullptr;
    throw;
  }
  FWriter = nullptr;
  return sink.TakeText();
}

void TYAMLWriterImpl::WriteToStream(const TRef<IYAMLValue>& value, TStream& stream) {
  TYAMLStreamWriter sink(stream, FOptions->GetWriteBOM(), FOptions->GetEncoding(), 8192);
  FWriter = &sink;
  FDepth = 0;
  SetLevel(0);
  try {
    WriteValue(AsNodeObject(value.Get()));
    // Flushed inside the try, so that an exception from the stream at this point also clears
    // FWriter.
    sink.Flush();
  } catch (...) {
    FWriter = nullptr;
    throw;
  }
  FWriter = nullptr;
}

void TYAMLWriterImpl::WriteToStream(const TRef<IYAMLDocument>& doc, TStream& stream) {
  TYAMLStreamWriter sink(stream, FOptions->GetWriteBOM(), FOptions->GetEncoding(), 8192);
  FWriter = &sink;
  FDepth = 0;
  try {
    WriteDocument(doc);
    sink.Flush();
  } catch (...) {
    FWriter = nullptr;
    throw;
  }
  FWriter = nullptr;
}

// The stream writer made inside WriteToStream is flushed before that call returns, while the file
// is still open.
void TYAMLWriterImpl::WriteToFile(const TRef<IYAMLValue>& value, const std::string& fileName) {
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  WriteToStream(value, file);
}

void TYAMLWriterImpl::WriteToFile(const TRef<IYAMLDocument>& doc, const std::string& fileName) {
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  WriteToStream(doc, file);
}

}  // namespace Kestro::YAML
