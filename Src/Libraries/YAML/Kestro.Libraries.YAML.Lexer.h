// The YAML lexer: turns the characters of a text into tokens for the parser,
// with one token of look-ahead. It measures indentation (keeping a stack of
// at most 100 widths), decides whether a colon may stand inside a plain
// scalar (value context), decodes the escapes of quoted scalars, assembles
// block scalars into one token, recognises numbers, timestamps and the
// special floats, and in JSON mode refuses what JSON does not allow. Every
// error is an EYAMLParseException at the reader's line and column.
//
// Positions are 1-based; columns count UTF-16 code units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Libraries/YAML/Kestro.Libraries.YAML.IO.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

enum class TYAMLTokenKind : uint8_t {
  EOF_, NewLine, Indent, Key, Value, SequenceItem, Colon, Comma, LBracket, RBracket, LBrace, RBrace,
  QuotedString, Literal, Folded, Directive, DocStart, DocEnd, Anchor, Alias, Tag, Comment, SetItem
};
// The kind's name as error texts show it ("EOF", "Colon" ...).
const char* TokenKindName(TYAMLTokenKind kind);

struct TYAMLToken {
  TYAMLTokenKind TokenKind = TYAMLTokenKind::EOF_;
  std::string Prefix;  // the handle name of a named tag handle
  std::string Value;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t IndentLevel = 0;
};

class TYAMLLexer {
 public:
  // Lexes UTF-8 text (already checked: see SanitizeYAMLText). With
  // `loneCRBreaksLine` a CR not followed by LF starts a new line for the
  // line count, as text read from a stream counts it.
  TYAMLLexer(std::string_view text, const TRef<IYAMLParserOptions>& options, bool loneCRBreaksLine = false);
  // Takes every character the reader still has.
  TYAMLLexer(const TRef<IInputReader>& reader, const TRef<IYAMLParserOptions>& options);

  TYAMLToken NextToken();
  // The next token into `token` (its text buffers are reused).
  void NextToken(TYAMLToken& token);
  const TYAMLToken& PeekToken();
  TYAMLTokenKind PeekTokenKind() { return PeekToken().TokenKind; }
  int32_t GetLine() const { return FLine; }
  int32_t GetColumn() const { return FColumn; }
  bool IsAtEnd() const { return FPos >= FEnd; }

 private:
  [[noreturn]] void Error(std::string_view message) const;
  char Cur() const { return FPos < FEnd ? *FPos : '\0'; }
  char At(size_t offset) const { return FPos + offset < FEnd ? FPos[offset] : '\0'; }
  void Advance() {
    if (FPos >= FEnd) return;
    auto b = static_cast<unsigned char>(*FPos);
    if (b == '\n') {
      ++FLine;
      FColumn = 1;
    } else if (b == '\r') {
      if (FLoneCRBreaksLine && (FPos + 1 >= FEnd || FPos[1] != '\n')) {
        ++FLine;
        FColumn = 1;
      }
    } else if ((b & 0xC0) != 0x80) {
      FColumn += b >= 0xF0 ? 2 : 1;
    }
    ++FPos;
  }
  void AdvanceInLine(size_t bytes);
  void SkipLineBreak();

  void ScanToken(TYAMLToken& token);
  int32_t CurrentIndentLevel() const { return FIndentStack.empty() ? 0 : FIndentStack.back(); }
  void PushIndentLevel(int32_t n);
  void ReadComment(TYAMLToken& token);
  void ReadDirective(TYAMLToken& token);
  void ReadDoubleQuotedString(TYAMLToken& token);
  void ReadSingleQuotedString(TYAMLToken& token);
  bool ReadUnquotedString(TYAMLToken& token, const char* start);
  void ReadNumber(TYAMLToken& token);
  void ReadAnchorOrAlias(TYAMLToken& token, TYAMLTokenKind kind);
  void ReadTag(TYAMLToken& token);
  bool IsTimestampStart() const;
  void ReadTimestamp(TYAMLToken& token);
  bool IsSpecialFloat() const;
  void ReadSpecialFloat(TYAMLToken& token);
  void ReadBlockScalar(TYAMLToken& token, bool folded);
  void ReadHexEscape(int digits, std::string& out);
  bool IsPlainTerminator(char c) const;
  [[noreturn]] void JSONRefuse(char c) const;

  std::string FText;
  const char* FPos;
  const char* FEnd;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  bool FLoneCRBreaksLine;
  TRef<IYAMLParserOptions> FOptions;
  bool FJSONMode;
  std::vector<int32_t> FIndentStack{0};
  int32_t FSequenceItemIndent = -1;
  int32_t FLineIndent = 0;
  bool FOnlyDocStartOnLine = true;
  bool FInValueContext = false;
  std::string FStringBuilder;
  TYAMLToken FPeekedToken;
  bool FHasPeekedToken = false;
};

}  // namespace Kestro::YAML
