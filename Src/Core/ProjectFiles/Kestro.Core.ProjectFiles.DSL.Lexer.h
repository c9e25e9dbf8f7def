// The lexer of the text project format (".rvp5" and the content of ".rvz5"
// archives). It cuts the text into words, quoted texts, "=", ">", "+", white
// space and line ends, recognises the keywords (any letter case) "project"
// (only as the very first word of the text), "begin", "beginscript", "end"
// and "endscript", and never fails: an unterminated quoted text runs to the
// end of the text, and the end of the text is a token of its own.
//
// Quoted text: the token is the text between the quotes, backslash
// sequences left as they are; a double quote preceded by an odd number of
// backslashes belongs to the text. Between "beginscript" and "endscript" a
// double quote is an ordinary character of a word.
//
// Positions (offsets and columns) count UTF-16 code units from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.BaseLexer.h"
#include "RTL/Kestro.RTL.TypeInfo.h"

namespace Kestro::Core {

enum class TDSLTokenKind : uint8_t {
  tkProject = 0,
  tkDoubleQuote = 1,
  tkEquals = 2,
  tkText = 3,
  tkQuotedText = 4,
  tkBegin = 5,
  tkBeginScript = 6,
  tkEnd = 7,
  tkEndScript = 8,
  tkWhiteSpace = 9,
  tkLineEnd = 10,
  tkGreaterThan = 11,
  tkPlus = 12,
  tkEOF = 13,
  tkUnknown = 14,
};

// A set of token kinds; the parser tests the current token against such sets.
using TDSLTokenKinds = TSet<TDSLTokenKind>;

// The kind of a word: a keyword of the table (lower-cased look-up), else
// tkText; "project" only with `allowProject`.
TDSLTokenKind GetKeyword(std::string_view word, bool allowProject);

class IDSLLexer : public virtual IInterface {
 public:
  KS_INTERFACE(IDSLLexer, "{5D4E2C0A-7B8E-4A0F-9C2E-3F1A6B7D8E90}")
  // Reads raw lines up to (not including) a line whose text starts with
  // "endscript", removing `indent` - 1 leading spaces from each; lines are
  // joined by CR LF.
  virtual std::string ReadScript(int indent) = 0;
};

class TDSLLexer : public TBaseLexer<TDSLTokenKind>, public IDSLLexer {
 public:
  explicit TDSLLexer(const TRef<ITextReader>& reader) : TBaseLexer<TDSLTokenKind>(reader) {}

  TRef<IToken<TDSLTokenKind>> Next() override;
  TDSLTokenKind GetEndTokenID() override { return TDSLTokenKind::tkEOF; }
  bool IsNewLineToken(TDSLTokenKind kind) override { return kind == TDSLTokenKind::tkLineEnd; }
  std::string ReadScript(int indent) override;

 private:
  TRef<IToken<TDSLTokenKind>> TextProc();
  TRef<IToken<TDSLTokenKind>> QuotedTextProc();

  bool FScriptMode = false;
};

}  // namespace Kestro::Core
