// The lexer of the expression language. Every character that is not one of
// a few special characters belongs to a text token, so plain text passes
// through unchanged; only the parser decides what the special characters
// mean.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.BaseLexer.h"

namespace Kestro::Core {

enum class TTokenKind : uint8_t {
  tkText,
  tkSingleQuote,
  tkDoubleQuote,
  tkPercent,
  tkDollar,
  tkOpenBracket,
  tkCloseBracket,
  tkOpenParenthesis,
  tkCloseParenthesis,
  tkDot,
  tkComma,
  tkExclamation,
  tkEscape,
  tkWhiteSpace,
  tkLineEnd,
  tkEOF
};

// A set of token kinds (bit n for ordinal n).
class TTokenKinds {
 public:
  constexpr TTokenKinds() = default;
  constexpr TTokenKinds(std::initializer_list<TTokenKind> kinds) {
    for (TTokenKind k : kinds) FBits = static_cast<uint16_t>(FBits | Bit(k));
  }
  constexpr bool Contains(TTokenKind kind) const { return (FBits & Bit(kind)) != 0; }
  constexpr TTokenKinds With(TTokenKind kind) const {
    TTokenKinds r = *this;
    r.FBits = static_cast<uint16_t>(r.FBits | Bit(kind));
    return r;
  }
  constexpr uint16_t Bits() const { return FBits; }

 private:
  static constexpr uint16_t Bit(TTokenKind k) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(k));
  }
  uint16_t FBits = 0;
};

class TVariableSenseLexer : public TBaseLexer<TTokenKind> {
 public:
  using TBaseLexer<TTokenKind>::TBaseLexer;

  bool IsNewLineToken(TTokenKind kind) override { return kind == TTokenKind::tkLineEnd; }
  TTokenKind GetEndTokenID() override { return TTokenKind::tkEOF; }
  TRef<IToken<TTokenKind>> Next() override;

 protected:
  TRef<IToken<TTokenKind>> TextProc();
  TRef<IToken<TTokenKind>> WhiteSpaceProc();
  TRef<IToken<TTokenKind>> CRLFProc(char16_t c);
};

}  // namespace Kestro::Core
