/*
 * Splits YAML or JSON text in UTF-8 into tokens that carry their text, position and indentation.
 * PeekToken and both forms of NextToken go through ScanToken, which skips blanks, measures the
 * indentation at the start of a line and then picks a reading method by the first byte. FPos,
 * FLine and FColumn move together, and errors are thrown at the position they hold. Shared state
 * remembers what came earlier on the line, chiefly whether a colon was passed and where a sequence
 * dash stood; a line break clears both. Text that only looks like a number is read again as a
 * plain scalar.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Lexer.h"

#include <cstring>

#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

constexpr size_t MaxIndentEntries = 100;

inline bool IsBreak(char c) { return c == '\n' || c == '\r'; }
inline bool IsDigitC(char c) { return c >= '0' && c <= '9'; }
inline bool IsIdent(char c) { return TCharClassHelper::IsIdentifierChar(static_cast<unsigned char>(c)); }
inline bool IsHex(char c) { return TCharClassHelper::IsHexDigit(static_cast<unsigned char>(c)); }
// The character must have passed IsHex. Setting bit 0x20 turns a capital letter into its small
// form: 'B' gives 'b' - 'a' + 10 = 11.
inline int HexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Characters that end a plain scalar (besides a colon outside value context).
struct TStopTable {
  bool Stop[256] = {};
  TStopTable() {
    // Blanks are left out because a plain scalar may hold them inside, as in "two words";
    // ReadUnquotedString trims the ends.
    for (unsigned char c : std::string_view("\n\r#,[]{}")) Stop[c] = true;
  }
};
const TStopTable PlainStops;

// The first byte at or after `p` that is not a space (eight at a time).
const char* SkipSpaces(const char* p, const char* end) {
  constexpr uint64_t spaces = 0x2020202020202020ull;
  while (p + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w != spaces) break;
    p += 8;
  }
  while (p < end && *p == ' ') ++p;
  return p;
}

std::string DrainReader(const TRef<IInputReader>& reader) {
  std::string out;
  if (!reader) return out;
  while (!reader->IsEOF()) {
    char16_t c = reader->Read();
    // A high surrogate followed by a low one becomes one code point: D83D and DE00 give 10000 +
    // (3D << 10) + 200 = 1F600 in hexadecimal. A surrogate without its partner is written on its
    // own.
    if (c >= 0xD800 && c <= 0xDBFF && reader->Current() >= 0xDC00 && reader->Current() <= 0xDFFF && !reader->IsEOF()) {
      char16_t lo = reader->Read();
      AppendUtf8KeepingSurrogates(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (lo - 0xDC00));
    } else {
      AppendUtf8KeepingSurrogates(out, c);
    }
  }
  return out;
}

}  // namespace

const char* TokenKindName(TYAMLTokenKind kind) {
  // The order must match that of TYAMLTokenKind, whose value is the index into this table.
  static const char* const names[] = {"EOF", "NewLine", "Indent", "Key", "Value", "SequenceItem", "Colon", "Comma",
                                      "LBracket", "RBracket", "LBrace", "RBrace", "QuotedString", "Literal", "Folded",
                                      "Directive", "DocStart", "DocEnd", "Anchor", "Alias", "Tag", "Comment", "SetItem"};
  return names[static_cast<size_t>(kind)];
}

// The text is not copied: the lexer points into the caller's characters, which must outlive it.
TYAMLLexer::TYAMLLexer(std::string_view text, const TRef<IYAMLParserOptions>& options, bool loneCRBreaksLine)
    : FPos(text.data()),
      FEnd(text.data() + text.size()),
      FLoneCRBreaksLine(loneCRBreaksLine),
      FOptions(options),
      FJSONMode(options && options->GetJSONMode()) {
  FStringBuilder.reserve(1024);
}

// The reader is drained at once, so the lexer then works on its own copy in FText. The cast keeps
// line counting in step with the reader given: a lone carriage return starts a line in a stream
// reader but not in a string reader.
TYAMLLexer::TYAMLLexer(const TRef<IInputReader>& reader, const TRef<IYAMLParserOptions>& options)
    : FText(DrainReader(reader)),
      FPos(FText.data()),
      FEnd(FText.data() + FText.size()),
      FLoneCRBreaksLine(dynamic_cast<TStreamInputReader*>(reader.Get()) != nullptr),
      FOptions(options),
      FJSONMode(options && options->GetJSONMode()) {
  FStringBuilder.reserve(1024);
}

// The position is that of the cursor, so a method that has looked ahead moves FPos and FColumn to
// the fault before it calls this.
void TYAMLLexer::Error(std::string_view message) const { throw EYAMLParseException(message, FLine, FColumn); }

void TYAMLLexer::JSONRefuse(char c) const {
  Error("Unexpected character in JSON: \"" + std::string(1, c) + "\"");
}

// Moves over bytes known to hold no line break.
void TYAMLLexer::AdvanceInLine(size_t bytes) {
  // Columns count UTF-16 units, not bytes: a two-byte letter moves FPos by 2 and FColumn by 1. The
  // length is taken before FPos moves.
  FColumn += YAMLUtf16Length(std::string_view(FPos, bytes));
  FPos += bytes;
}

void TYAMLLexer::SkipLineBreak() {
  if (Cur() == '\r') {
    Advance();
    if (Cur() == '\n') Advance();
  } else if (Cur() == '\n') {
    Advance();
  }
}

void TYAMLLexer::PushIndentLevel(int32_t n) {
  if (FIndentStack.size() >= MaxIndentEntries) Error("Maximum nesting depth exceeded");
  FIndentStack.push_back(n);
}

namespace {
// The reading methods may append to Value, and ReadTag fills Prefix for one form only, so both
// must be empty beforehand. The position needs no reset, because ScanToken sets it.
void ResetToken(TYAMLToken& t) {
  t.TokenKind = TYAMLTokenKind::EOF_;
  t.Prefix.clear();
  t.Value.clear();
}
}  // namespace

// Scans one token ahead and keeps it, so repeated calls return the same token until NextToken
// takes it. The cursor already stands behind the peeked token.
const TYAMLToken& TYAMLLexer::PeekToken() {
  if (!FHasPeekedToken) {
    ResetToken(FPeekedToken);
    ScanToken(FPeekedToken);
    FHasPeekedToken = true;
  }
  return FPeekedToken;
}

void TYAMLLexer::NextToken(TYAMLToken& token) {
  if (FHasPeekedToken) {
    FHasPeekedToken = false;
    token.TokenKind = FPeekedToken.TokenKind;
    // Swapping hands over the text without copying and leaves the caller's old strings in the
    // peeked token, where the next PeekToken clears them.
    token.Prefix.swap(FPeekedToken.Prefix);
    token.Value.swap(FPeekedToken.Value);
    token.Line = FPeekedToken.Line;
    token.Column = FPeekedToken.Column;
    token.IndentLevel = FPeekedToken.IndentLevel;
    return;
  }
  ResetToken(token);
  ScanToken(token);
}

TYAMLToken TYAMLLexer::NextToken() {
  if (FHasPeekedToken) {
    FHasPeekedToken = false;
    return std::move(FPeekedToken);
  }
  TYAMLToken t;
  ScanToken(t);
  return t;
}

bool TYAMLLexer::IsPlainTerminator(char c) const {
  if (FJSONMode) {
    // A JSON literal is made of letters, digits, signs and dots only.
    return !(TCharClassHelper::IsAlphaNumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
             c == '_') ||
           FPos >= FEnd;
  }
  switch (c) {
    case '\0': return FPos >= FEnd;
    case ' ': case '\t': case '\n': case '\r': case ',': case ']': case '}': case '[': case '{': case '#':
      return true;
    // As a key "12:" ends at the colon, while as a value "12:30" runs on and is read as one
    // scalar.
    case ':': return !FInValueContext;
    default: return false;
  }
}

void TYAMLLexer::ScanToken(TYAMLToken& token) {
  // A further pass is needed when a reading method consumed text but produced no token, as
  // ReadUnquotedString does when only control characters and spaces were there.
  for (;;) {
    token.TokenKind = TYAMLTokenKind::EOF_;
    token.Line = FLine;
    token.Column = FColumn;
    token.IndentLevel = 0;
    if (FJSONMode) {
      // JSON has no block structure: blanks and line breaks between tokens
      // only separate them.
      const char* p = FPos;
      int32_t line = FLine, column = FColumn;
      while (p < FEnd) {
        char c = *p;
        if (c == ' ' || c == '\t') {
          const char* run = p;
          p = SkipSpaces(p + 1, FEnd);
          column += static_cast<int32_t>(p - run);
        } else if (c == '\n') {
          ++p;
          ++line;
          column = 1;
        } else if (c == '\r') {
          ++p;
          if (p < FEnd && *p == '\n') {
            ++p;
            ++line;
            column = 1;
          } else if (FLoneCRBreaksLine) {
            ++line;
            column = 1;
          }
        } else {
          break;
        }
      }
      FPos = p;
      FLine = line;
      FColumn = column;
      if (p >= FEnd) {
        token.Line = line;
        token.Column = column;
        return;
      }
    } else if (FColumn == 1 && FPos < FEnd) {
      // Indentation is measured only at the first column. After leading spaces the column is past
      // 1, so the call that follows an Indent token goes on with the first real token of the line.
      const char* p = SkipSpaces(FPos, FEnd);
      auto n = static_cast<int32_t>(p - FPos);
      while (p < FEnd && (*p == ' ' || *p == '\t')) {
        if (*p == '\t') {
          if (!FJSONMode) {
            // The cursor goes to the tab itself so that the error names its column.
            FColumn += static_cast<int32_t>(p - FPos);
            FPos = p;
            Error("Tabs are not allowed for indentation in YAML");
          }
          n += 2;
        } else {
          ++n;
        }
        ++p;
      }
      FColumn += static_cast<int32_t>(p - FPos);
      FPos = p;
      // Kept for ReadBlockScalar, which compares the content of a block with the indentation of
      // the line that owns it.
      FLineIndent = n;
      FOnlyDocStartOnLine = true;
      if (n > CurrentIndentLevel()) {
        PushIndentLevel(n);
        token.TokenKind = TYAMLTokenKind::Indent;
        token.IndentLevel = n;
        return;
      }
      while (FIndentStack.size() > 1 && n < CurrentIndentLevel()) FIndentStack.pop_back();
      // A smaller indentation gives no token of its own; the levels above it are dropped and the
      // parser sees the change in IndentLevel. With levels 0, 2 and 4 open, a line indented by 2
      // drops the 4 and reports 2.
      token.IndentLevel = n;
    } else {
      // After a dash the tokens on the same line carry the dash's indentation instead of the
      // stack's.
      token.IndentLevel = FSequenceItemIndent >= 0 ? FSequenceItemIndent : CurrentIndentLevel();
      const char* p = FPos;
      while (p < FEnd && IsSpaceOrTab(*p)) ++p;
      FColumn += static_cast<int32_t>(p - FPos);
      FPos = p;
    }
    if (FPos >= FEnd) return;
    token.Line = FLine;
    token.Column = FColumn;
    const char* start = FPos;
    char c = *FPos;
    bool produced = true;
    switch (c) {
      case '\n':
      case '\r':
        token.TokenKind = TYAMLTokenKind::NewLine;
        SkipLineBreak();
        // A new line may start with a key, so the state left by a colon or a dash ends here.
        FInValueContext = false;
        FSequenceItemIndent = -1;
        break;
      case '!':
        if (FJSONMode) JSONRefuse(c);
        ReadTag(token);
        break;
      case '"':
        ReadDoubleQuotedString(token);
        break;
      case '#':
        if (FJSONMode) Error("Comments are not valid in JSON");
        ReadComment(token);
        break;
      case '%':
        if (FJSONMode) JSONRefuse(c);
        ReadDirective(token);
        break;
      case '&':
        if (FJSONMode) JSONRefuse(c);
        ReadAnchorOrAlias(token, TYAMLTokenKind::Anchor);
        break;
      case '*':
        if (FJSONMode) JSONRefuse(c);
        ReadAnchorOrAlias(token, TYAMLTokenKind::Alias);
        break;
      case '\'':
        if (FJSONMode) Error("Single-quoted strings are not valid in JSON");
        ReadSingleQuotedString(token);
        break;
      case '+':
        token.TokenKind = TYAMLTokenKind::Value;
        if (IsSpecialFloat()) ReadSpecialFloat(token);
        else ReadNumber(token);
        break;
      case ',':
        token.TokenKind = TYAMLTokenKind::Comma;
        Advance();
        FInValueContext = false;
        break;
      case '-': {
        char n1 = At(1);
        if (IsSpaceOrTab(n1) || IsBreak(n1) || FPos + 1 >= FEnd) {
          // A dash before a blank, a line break or the end opens an item.
          if (FJSONMode) JSONRefuse(c);
          token.TokenKind = TYAMLTokenKind::SequenceItem;
          token.IndentLevel = FColumn - 1;
          FSequenceItemIndent = FColumn - 1;
          Advance();
        } else if (n1 == '-' && At(2) == '-') {
          if (FJSONMode) JSONRefuse(c);
          token.TokenKind = TYAMLTokenKind::DocStart;
          Advance(), Advance(), Advance();
        } else {
          token.TokenKind = TYAMLTokenKind::Value;
          if (IsSpecialFloat()) ReadSpecialFloat(token);
          else ReadNumber(token);
        }
        break;
      }
      case '.':
        // The order of the tests matters: "..." ends the document, ".inf" and ".nan" are special
        // floats, ".5" is a number and other text is a plain scalar.
        if (At(1) == '.' && At(2) == '.') {
          if (FJSONMode) JSONRefuse(c);
          token.TokenKind = TYAMLTokenKind::DocEnd;
          Advance(), Advance(), Advance();
        } else if (IsSpecialFloat()) {
          token.TokenKind = TYAMLTokenKind::Value;
          ReadSpecialFloat(token);
        } else if (IsDigitC(At(1))) {
          if (FJSONMode) Error("Decimal numbers must have a leading digit before the dot in JSON");
          token.TokenKind = TYAMLTokenKind::Value;
          ReadNumber(token);
        } else {
          produced = ReadUnquotedString(token, start);
        }
        break;
      case ':':
        token.TokenKind = TYAMLTokenKind::Colon;
        Advance();
        FInValueContext = true;
        break;
      case '>':
      case '|':
        if (FJSONMode) JSONRefuse(c);
        ReadBlockScalar(token, c == '>');
        break;
      case '?': {
        char n1 = At(1);
        if (IsSpaceOrTab(n1) || IsBreak(n1) || FPos + 1 >= FEnd) {
          if (FJSONMode) JSONRefuse(c);
          token.TokenKind = TYAMLTokenKind::SetItem;
          Advance();
        } else {
          produced = ReadUnquotedString(token, start);
        }
        break;
      }
      case '[':
        token.TokenKind = TYAMLTokenKind::LBracket;
        Advance();
        FInValueContext = false;
        break;
      case ']':
        token.TokenKind = TYAMLTokenKind::RBracket;
        Advance();
        FInValueContext = false;
        break;
      case '{':
        token.TokenKind = TYAMLTokenKind::LBrace;
        Advance();
        FInValueContext = false;
        break;
      case '}':
        token.TokenKind = TYAMLTokenKind::RBrace;
        Advance();
        break;
      default:
        if (IsDigitC(c)) {
          token.TokenKind = TYAMLTokenKind::Value;
          if (IsTimestampStart()) ReadTimestamp(token);
          else ReadNumber(token);
        } else {
          produced = ReadUnquotedString(token, start);
        }
        break;
    }
    if (produced) {
      // Cleared only after the token has been read, because ReadBlockScalar still has to see
      // whether anything stood before its indicator on the line. "---" leaves the flag set, so a
      // block scalar right after it counts as standing at the root.
      if (token.TokenKind != TYAMLTokenKind::NewLine && token.TokenKind != TYAMLTokenKind::DocStart)
        FOnlyDocStartOnLine = false;
      return;
    }
  }
}

void TYAMLLexer::ReadComment(TYAMLToken& token) {
  token.TokenKind = TYAMLTokenKind::Comment;
  Advance();  // #
  while (FPos < FEnd && IsSpaceOrTab(*FPos)) Advance();
  const char* s = FPos;
  while (FPos < FEnd && !IsBreak(*FPos)) ++FPos;
  FColumn += YAMLUtf16Length(std::string_view(s, static_cast<size_t>(FPos - s)));
  token.Value.assign(s, FPos);
}

void TYAMLLexer::ReadDirective(TYAMLToken& token) {
  token.TokenKind = TYAMLTokenKind::Directive;
  const char* s = FPos;
  while (FPos < FEnd && !IsBreak(*FPos)) ++FPos;
  FColumn += YAMLUtf16Length(std::string_view(s, static_cast<size_t>(FPos - s)));
  token.Value.assign(s, FPos);
}

void TYAMLLexer::ReadAnchorOrAlias(TYAMLToken& token, TYAMLTokenKind kind) {
  token.TokenKind = kind;
  Advance();
  const char* s = FPos;
  while (FPos < FEnd && IsIdent(*FPos)) ++FPos;
  FColumn += static_cast<int32_t>(FPos - s);
  if (FPos == s) Error(kind == TYAMLTokenKind::Anchor ? "Invalid anchor name" : "Invalid alias name");
  token.Value.assign(s, FPos);
}

// Reads four forms: "!<...>" up to the closing bracket, "!!name", "!name" and "!handle!name".
// Value keeps the characters as written, with the exclamation marks.
void TYAMLLexer::ReadTag(TYAMLToken& token) {
  token.TokenKind = TYAMLTokenKind::Tag;
  const char* s = FPos;
  Advance();  // !
  if (Cur() == '<') {
    while (FPos < FEnd && *FPos != '>' && !IsBreak(*FPos)) Advance();
    if (Cur() == '>') Advance();
    token.Value.assign(s, FPos);
    return;
  }
  if (Cur() == '!') {
    Advance();
    while (FPos < FEnd && IsIdent(*FPos)) Advance();
    token.Value.assign(s, FPos);
    return;
  }
  const char* nameStart = FPos;
  while (FPos < FEnd && IsIdent(*FPos)) Advance();
  if (FPos == nameStart) Error("Invalid tag name");
  if (Cur() == '!') {
    // For "!e!point" Prefix becomes "e" and Value the whole "!e!point"; in the other forms Prefix
    // stays empty.
    token.Prefix.assign(nameStart, FPos);
    Advance();
    const char* suffix = FPos;
    while (FPos < FEnd && IsIdent(*FPos)) Advance();
    if (FPos == suffix) Error("Invalid tag name");
  }
  token.Value.assign(s, FPos);
}

void TYAMLLexer::ReadHexEscape(int digits, std::string& out) {
  // The helper takes no bytes when the escape is malformed. The loop below then goes digit by
  // digit, which puts the error at the character that is wrong.
  if (digits == 4) {
    // Hex digits hold no line break: the column moves by the bytes read.
    if (size_t n = AppendUnicodeEscape(FPos, FEnd, out)) return AdvanceInLine(n);
  }
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    char c = Cur();
    if (FPos >= FEnd || !IsHex(c)) {
      if (digits == 2) Error("Invalid hex escape sequence: \\x requires 2 hex digits");
      if (digits == 4) Error("Invalid Unicode escape sequence: \\u requires 4 hex digits");
      Error("Invalid Unicode escape sequence: \\U requires 8 hex digits");
    }
    // Each digit adds four bits: "41" gives 4 and then 4 * 16 + 1 = 65, the letter A. Eight digits
    // just fill the 32 bits.
    v = (v << 4) | static_cast<uint32_t>(HexValue(c));
    Advance();
  }
  if (digits == 8 && v > 0x10FFFF) {
    out += '?';
    return;
  }
  AppendUtf8KeepingSurrogates(out, v);
}

// Copies runs of ordinary characters in one piece and handles the character that stops each run:
// the closing quote, a line break, a backslash or, in JSON, a control character.
void TYAMLLexer::ReadDoubleQuotedString(TYAMLToken& token) {
  token.TokenKind = TYAMLTokenKind::QuotedString;
  Advance();  // "
  std::string& out = token.Value;
  for (;;) {
    const char* s = FPos;
    if (FJSONMode) {
      FPos = JSONStringRunEnd(FPos, FEnd);
    } else {
      while (FPos < FEnd && *FPos != '"' && *FPos != '\\' && !IsBreak(*FPos)) ++FPos;
    }
    if (FPos > s) {
      out.append(s, FPos);
      FColumn += YAMLUtf16Length(std::string_view(s, static_cast<size_t>(FPos - s)));
    }
    if (FPos >= FEnd) Error("Unterminated quoted string");
    char c = *FPos;
    if (c == '"') {
      Advance();
      return;
    }
    if (IsBreak(c)) {
      if (FJSONMode) Error("Literal line breaks are not allowed in JSON strings. Use \\n for newlines.");
      out += c;
      Advance();
      continue;
    }
    // Reached only in JSON mode, where the run also stops at control characters.
    if (c != '\\') Error("Invalid control character in JSON string");
    Advance();  // backslash
    if (FPos >= FEnd) Error("Unterminated quoted string");
    char e = *FPos;
    if (IsBreak(e)) {
      if (FJSONMode) Error("Line continuation (backslash followed by newline) is not valid in JSON");
      // A backslash at the end of a line joins it to the next without that line's leading blanks:
      // "ab\" and "  cd" give "abcd".
      SkipLineBreak();
      while (FPos < FEnd && IsSpaceOrTab(*FPos)) Advance();
      continue;
    }
    // The first switch only checks the letter, while the cursor is still on it, so that an error
    // names its position; the second one writes the text. `json` is cleared for the escapes that
    // YAML has and JSON lacks.
    char repl = 0;
    bool json = true;
    switch (e) {
      case '0': repl = '\0'; json = false; break;
      case 'a': repl = '\a'; json = false; break;
      case 'b': repl = '\b'; break;
      case 't': repl = '\t'; break;
      case 'n': repl = '\n'; break;
      case 'v': repl = '\v'; json = false; break;
      case 'f': repl = '\f'; break;
      case 'r': repl = '\r'; break;
      case 'e': repl = '\x1B'; json = false; break;
      case ' ': repl = ' '; json = false; break;
      case '"': repl = '"'; break;
      case '/': repl = '/'; break;
      case '\\': repl = '\\'; break;
      case 'N': case '_': case 'L': case 'P': case 'x': case 'U': json = false; break;
      case 'u': break;
      default: {
        size_t q = 0;
        std::string_view rest(FPos, static_cast<size_t>(FEnd - FPos));
        DecodeUtf8KeepingSurrogates(rest, q);
        Error("Invalid escape sequence: \\" + std::string(rest.substr(0, q)));
      }
    }
    if (FJSONMode && !json)
      Error("Invalid escape sequence in JSON: \\" + std::string(1, e) + " is not supported");
    Advance();  // the escape letter
    switch (e) {
      case 'N': out += "\xC2\x85"; break;
      case '_': out += "\xC2\xA0"; break;
      case 'L': out += "\xE2\x80\xA8"; break;
      case 'P': out += "\xE2\x80\xA9"; break;
      case 'x': ReadHexEscape(2, out); break;
      case 'u': ReadHexEscape(4, out); break;
      case 'U': ReadHexEscape(8, out); break;
      default: out += repl; break;
    }
  }
}

void TYAMLLexer::ReadSingleQuotedString(TYAMLToken& token) {
  token.TokenKind = TYAMLTokenKind::QuotedString;
  Advance();  // '
  std::string& out = token.Value;
  for (;;) {
    const char* s = FPos;
    while (FPos < FEnd && *FPos != '\'' && *FPos != '\\' && !IsBreak(*FPos)) ++FPos;
    if (FPos > s) {
      out.append(s, FPos);
      FColumn += YAMLUtf16Length(std::string_view(s, static_cast<size_t>(FPos - s)));
    }
    if (FPos >= FEnd) Error("Unterminated quoted string");
    char c = *FPos;
    if (c == '\'') {
      Advance();
      // Two quotes in a row stand for one: 'it''s' gives it's.
      if (Cur() == '\'') {
        out += '\'';
        Advance();
        continue;
      }
      return;
    }
    // A backslash is ordinary text here unless a line break follows it; then the two lines are
    // joined.
    if (c == '\\' && IsBreak(At(1))) {
      Advance();
      SkipLineBreak();
      while (FPos < FEnd && IsSpaceOrTab(*FPos)) Advance();
      continue;
    }
    out += c;
    Advance();
  }
}

// Reads plain text from `start`, also for callers that have already moved on. FPos is set back
// here but FColumn is not, so the column must already be that of `start`. Returns false when
// nothing is left after trimming; the characters are consumed all the same, so ScanToken makes
// progress.
bool TYAMLLexer::ReadUnquotedString(TYAMLToken& token, const char* start) {
  FPos = start;
  const char* p = FPos;
  if (FJSONMode) {
    // Outside strings JSON has letters, digits, signs and dots, separated by
    // blanks and structure characters only.
    while (p < FEnd && !IsPlainTerminator(*p)) ++p;
    if (p == FPos) JSONRefuse(*p);
    AdvanceInLine(static_cast<size_t>(p - FPos));
    token.TokenKind = TYAMLTokenKind::Value;
    token.Value.assign(start, p);
    return true;
  }
  if (FInValueContext) {
    while (p < FEnd && !PlainStops.Stop[static_cast<unsigned char>(*p)]) ++p;
  } else {
    while (p < FEnd && !PlainStops.Stop[static_cast<unsigned char>(*p)] && *p != ':') ++p;
  }
  std::string_view text(FPos, static_cast<size_t>(p - FPos));
  AdvanceInLine(text.size());
  text = TrimControlsAndSpaces(text);
  if (text.empty()) return false;
  token.TokenKind = TYAMLTokenKind::Value;
  token.Value.assign(text);
  return true;
}

void TYAMLLexer::ReadNumber(TYAMLToken& token) {
  // Numbers are ASCII on one line: scanned with a local cursor, the column
  // moves by the bytes taken.
  const char* const start = FPos;
  const int32_t startColumn = FColumn;
  const char* p = FPos;
  const char* const end = FEnd;
  std::string& out = token.Value;
  auto at = [&](const char* q) { return q < end ? *q : '\0'; };
  // Gives up the number: puts the column back and reads from the first character again, so
  // underscores dropped from a number are still there in plain text such as "1_a".
  auto restartAsPlain = [&] {
    out.clear();
    FColumn = startColumn;
    ReadUnquotedString(token, start);
  };
  // Takes the token up to `stop`; with underscores dropped, "1_000" gives the text "1000".
  auto finish = [&](const char* stop, bool dropUnderscores) {
    FColumn += static_cast<int32_t>(stop - start);
    FPos = stop;
    if (!dropUnderscores) {
      out.assign(start, stop);
    } else {
      out.clear();
      for (const char* q = start; q < stop; ++q)
        if (*q != '_') out += *q;
    }
  };
  if (at(p) == '-' || at(p) == '+') ++p;
  if (at(p) == '0') {
    char k = at(p + 1);
    if (k == 'b' || k == 'B' || k == 'o' || k == 'O' || k == 'x' || k == 'X') {
      if (FJSONMode) return restartAsPlain();
      p += 2;
      uint16_t cls = (k | 0x20) == 'b' ? ccBinaryDigit : (k | 0x20) == 'o' ? ccOctalDigit : ccHexDigit;
      while (p < end && TCharClassHelper::Has(static_cast<unsigned char>(*p), cls)) ++p;
      finish(p, false);
      if (!IsPlainTerminator(Cur())) restartAsPlain();
      return;
    }
    if (FJSONMode && IsDigitC(k)) {
      FColumn += static_cast<int32_t>(p + 1 - start);
      FPos = p + 1;
      Error("Numbers with leading zeros are not valid in JSON");
    }
  }
  bool underscores = false;
  while (p < end && (IsDigitC(*p) || *p == '_')) underscores |= *p++ == '_';
  if (at(p) == '.') {
    ++p;
    while (p < end && IsDigitC(*p)) ++p;
    if (at(p) == '.') {
      FColumn += static_cast<int32_t>(p - start);
      FPos = p;
      return restartAsPlain();
    }
  }
  if (at(p) == 'e' || at(p) == 'E') {
    const char* e = p + 1;
    if (at(e) == '+' || at(e) == '-') ++e;
    // Without a digit after it the "e" is not taken, so in YAML "12e" stops before it and ends up
    // as plain text.
    if (!IsDigitC(at(e))) {
      if (FJSONMode) {
        FColumn += static_cast<int32_t>(e - start);
        FPos = e;
        Error("Invalid number format in JSON: exponent must have at least one digit after e/E");
      }
    } else {
      p = e;
      while (p < end && IsDigitC(*p)) ++p;
    }
  }
  finish(p, underscores);
  // A word that merely starts like a number ("12east", "-abc", "1.2.3",
  // "12:30:45" as a value) is one plain scalar.
  if (!IsPlainTerminator(Cur())) restartAsPlain();
}

bool TYAMLLexer::IsSpecialFloat() const {
  size_t i = 0;
  if (At(0) == '+' || At(0) == '-') i = 1;
  if (At(i) != '.') return false;
  std::string_view w(FPos + i + 1, static_cast<size_t>(std::min<ptrdiff_t>(3, FEnd - (FPos + i + 1))));
  if (w != "nan" && w != "NaN" && w != "NAN" && w != "inf" && w != "Inf" && w != "INF") return false;
  // For "-.inf" `i` is 1 and the character after the word is at 5. A letter in that place, as in
  // ".info", means the word is not a special float.
  char after = At(i + 4);
  return !(TCharClassHelper::IsAlphaNumeric(static_cast<unsigned char>(after)) || after == '_');
}

void TYAMLLexer::ReadSpecialFloat(TYAMLToken& token) {
  const char* s = FPos;
  if (Cur() == '+' || Cur() == '-') Advance();
  Advance();  // .
  while (FPos < FEnd && TCharClassHelper::IsAlpha(static_cast<unsigned char>(*FPos))) Advance();
  token.Value.assign(s, FPos);
  // Something like ".inf-x" is plain text after all. ScanToken stored the starting column in the
  // token, which puts FColumn back for the second reading.
  if (!IsPlainTerminator(Cur())) {
    FPos = s;
    FColumn = token.Column;
    token.Value.clear();
    ReadUnquotedString(token, s);
  }
}

bool TYAMLLexer::IsTimestampStart() const {
  return IsDigitC(At(0)) && IsDigitC(At(1)) && IsDigitC(At(2)) && IsDigitC(At(3)) && At(4) == '-';
}

void TYAMLLexer::ReadTimestamp(TYAMLToken& token) {
  const char* s = FPos;
  // A colon ends the text only before a blank, a break or the end, so "10:30" stays whole while a
  // date used as a key ends before its colon.
  auto stop = [&](char c) {
    if (FPos >= FEnd) return true;
    switch (c) {
      case '\t': case '\n': case '\r': case ' ': case '#': case ',': case '[': case ']': case '{': case '}':
        return true;
      case ':': return IsSpaceOrTab(At(1)) || IsBreak(At(1)) || FPos + 1 >= FEnd;
      default: return false;
    }
  };
  for (;;) {
    while (!stop(Cur())) Advance();
    // A space followed by a digit continues the timestamp only if a colon comes within the next
    // ten characters, before another space or a break. In "2024-01-02 10:30" the colon is the
    // third character after the space, so the time is included; in "2024-01-02 15" there is none
    // and the text ends at the date.
    if (Cur() == ' ' && IsDigitC(At(1))) {
      bool colon = false;
      for (size_t k = 1; k <= 10; ++k) {
        char c = At(k);
        if (c == ' ' || IsBreak(c) || c == '\0') break;
        if (c == ':') {
          colon = true;
          break;
        }
      }
      if (colon) {
        Advance();
        continue;
      }
    }
    break;
  }
  token.Value.assign(TrimControlsAndSpaces(std::string_view(s, static_cast<size_t>(FPos - s))));
}

// Reads the header after the indicator, then collects lines until one is indented too little, and
// joins them at the end. `n` is the content's indentation, fixed at the first line that is not
// empty.
void TYAMLLexer::ReadBlockScalar(TYAMLToken& token, bool folded) {
  token.TokenKind = folded ? TYAMLTokenKind::Folded : TYAMLTokenKind::Literal;
  // The indentation of the node that owns the scalar: its content must be
  // deeper. A scalar that opens a line of its own (at the document root)
  // may start at the first column.
  const int32_t parentIndent =
      FOnlyDocStartOnLine ? -1 : std::max(FLineIndent, FSequenceItemIndent);
  Advance();  // indicator
  // Clip ends the text with one break, Strip with none, and Keep does not drop the empty lines
  // collected at the end.
  enum { Clip, Strip, Keep } chomp = Clip;
  int32_t indicator = 0;
  while (FPos < FEnd && !IsBreak(*FPos)) {
    char c = *FPos;
    if (c == '-') chomp = Strip;
    else if (c == '+') chomp = Keep;
    else if (IsDigitC(c)) indicator = c - '0';
    else if (IsSpaceOrTab(c)) {
    } else if (c == '#' && IsSpaceOrTab(FPos[-1])) {
      // A comment after the header ends the header line.
      while (FPos < FEnd && !IsBreak(*FPos)) Advance();
      break;
    } else {
      break;
    }
    Advance();
  }
  while (FPos < FEnd && IsBreak(*FPos)) SkipLineBreak();

  std::vector<std::string> lines;
  std::string paragraph;
  bool inParagraph = false;
  int32_t n = -1;
  auto endParagraph = [&] {
    // Folded lines are gathered in one paragraph, which becomes a single line here. The moved
    // string is cleared before it is used again.
    if (inParagraph) {
      lines.push_back(std::move(paragraph));
      paragraph.clear();
      inParagraph = false;
    }
  };
  while (FPos < FEnd) {
    const char* lineStart = FPos;
    const int32_t lineNo = FLine, lineCol = FColumn;
    int32_t i = 0;
    while (FPos < FEnd && *FPos == ' ') ++FPos, ++i;
    FColumn += i;
    // Literal text keeps an empty line, while folded text only ends its paragraph there.
    if (FPos >= FEnd || IsBreak(*FPos)) {
      // An empty line (spaces only).
      if (!folded) lines.emplace_back();
      else endParagraph();
      SkipLineBreak();
      continue;
    }
    bool first = n < 0;
    // The line belongs to what comes after the scalar. It is given back from its start so that
    // ScanToken measures its indentation again.
    auto backToLineStart = [&] {
      FPos = lineStart;
      FLine = lineNo;
      FColumn = lineCol;
      FInValueContext = false;
    };
    if (first) {
      // After "a: |" at the first column the parent's indentation is 0. A next line "b: 1" has 0
      // spaces and is given back, which leaves the scalar empty; a line with two spaces fixes `n`
      // at 2.
      if (indicator == 0 && i <= parentIndent) {
        backToLineStart();
        break;
      }
      n = indicator > 0 ? indicator : i;
    } else if (i < n) {
      if (folded && indicator > 0) Error("bad indentation of a mapping entry at ");
      backToLineStart();
      break;
    }
    if (folded && indicator > 0 && i != n) Error("bad indentation of a mapping entry at ");
    const char* textStart = FPos;
    while (FPos < FEnd && !IsBreak(*FPos)) ++FPos;
    std::string_view text(textStart, static_cast<size_t>(FPos - textStart));
    FColumn += YAMLUtf16Length(text);
    if (!folded) {
      std::string line;
      // Spaces beyond the block's indentation are text: with `n` at 2, a line with five spaces
      // keeps three.
      if (i > n) line.assign(static_cast<size_t>(i - n), ' ');
      line.append(text);
      lines.push_back(std::move(line));
    } else if (i == n) {
      std::string_view t = TrimControlsAndSpaces(text);
      if (inParagraph) paragraph += ' ';
      paragraph.append(t);
      inParagraph = true;
    } else {
      // A deeper line is not folded: it ends the paragraph and stands on its own with its extra
      // spaces.
      endParagraph();
      std::string line(static_cast<size_t>(i - n), ' ');
      line.append(text);
      lines.push_back(std::move(line));
    }
    SkipLineBreak();
  }
  endParagraph();
  if (FColumn == 1) {
    // The scalar took its lines' breaks: the next token starts a line, with
    // what a line break token resets (a key after the scalar is measured by
    // its own line's indentation, not by the dash that opened the scalar's
    // line).
    FSequenceItemIndent = -1;
    FInValueContext = false;
  }
  if (chomp != Keep)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string& out = token.Value;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) out += "\r\n";
    out += lines[k];
  }
  // In a literal scalar, a line of text with one empty line after it gives two breaks under Keep,
  // one under Clip and none under Strip.
  if (chomp != Strip && !lines.empty()) out += "\r\n";
}

}  // namespace Kestro::YAML
