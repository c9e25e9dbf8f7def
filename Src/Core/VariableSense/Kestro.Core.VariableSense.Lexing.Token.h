// The token of the lexing framework: a kind and a position range in the
// source; its text is cut out of the source on demand.
#pragma once

#include <algorithm>
#include <string>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Interfaces.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextPosition.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextRange.h"

namespace Kestro::Core {

// Where a token stands: 1-based offsets, lines and columns of its start
// and end.
struct TPlacement {
  int StartOffset = 0;
  int StartLine = 0;
  int StartColumn = 0;
  int EndOffset = 0;
  int EndLine = 0;
  int EndColumn = 0;
};

template <class T>
class TToken : public TInterfacedObject, public IToken<T> {
 public:
  TToken(int tokenIndex, const TRef<ITextPositionRange>& textPositionRange, T tokenKind,
         TTextBuffer source, std::string displayString)
      : FTokenIndex(tokenIndex),
        FTokenKind(tokenKind),
        FString(std::move(source)),
        FDisplayString(std::move(displayString)),
        FTextPositionRange(textPositionRange) {}
  // A token whose range is made only when someone asks for it: a lexer
  // makes a token per word, and most are asked only for offsets and lines.
  TToken(int tokenIndex, const TPlacement& placement, T tokenKind, TTextBuffer source,
         std::string displayString)
      : FTokenIndex(tokenIndex),
        FTokenKind(tokenKind),
        FString(std::move(source)),
        FDisplayString(std::move(displayString)),
        FPlacement(placement) {}

  int GetStartOffset() override {
    return FTextPositionRange ? FTextPositionRange->GetStartPosition()->GetOffset() : FPlacement.StartOffset;
  }
  int GetEndOffset() override {
    return FTextPositionRange ? FTextPositionRange->GetEndPosition()->GetOffset() : FPlacement.EndOffset;
  }
  int GetLength() override { return GetEndOffset() - GetStartOffset(); }
  T GetTokenKind() override { return FTokenKind; }
  std::string GetValue() override {
    if (!FString) return std::string();
    long long start = GetStartOffset() - 1LL;
    long long size = static_cast<long long>(FString->size());
    if (start < 0 || start >= size) return std::string();
    long long count = std::min<long long>(GetLength(), size - start);
    if (count <= 0) return std::string();
    return Utf16ToUtf8(std::u16string_view(*FString).substr(static_cast<size_t>(start),
                                                             static_cast<size_t>(count)));
  }
  int GetTokenIndex() override { return FTokenIndex; }
  int GetLine() override {
    return FTextPositionRange ? FTextPositionRange->GetStartPosition()->GetLine() : FPlacement.StartLine;
  }
  int GetCharacter() override {
    return FTextPositionRange ? FTextPositionRange->GetStartPosition()->GetCharacter() : FPlacement.StartColumn;
  }
  TRef<ITextRange> GetTextRange() override {
    return MakeObject<TTextRange>(GetStartOffset(), GetEndOffset());
  }
  TRef<ITextPositionRange> GetTextPositionRange() override { return Range(); }
  std::string ToString() override { return GetValue(); }
  std::string ToDisplayString() override {
    return FDisplayString.empty() ? ToString() : FDisplayString;
  }
  bool IsTokenKind(T kind) override { return FTokenKind == kind; }
  TRef<ITextPosition> GetStartPosition() override { return Range()->GetStartPosition(); }
  TRef<ITextPosition> GetEndPosition() override { return Range()->GetEndPosition(); }

 private:
  // Once made, the range object is what the token reports (a caller may
  // normalise it in place).
  const TRef<ITextPositionRange>& Range() {
    if (!FTextPositionRange)
      FTextPositionRange = MakeObject<TTextPositionRange>(FPlacement.StartOffset, FPlacement.StartLine,
                                                          FPlacement.StartColumn, FPlacement.EndOffset,
                                                          FPlacement.EndLine, FPlacement.EndColumn);
    return FTextPositionRange;
  }

  int FTokenIndex;
  T FTokenKind;
  // The whole source text, shared with the reader: the token's text is
  // cut out of it and stays valid when the reader moves on to other text.
  TTextBuffer FString;
  std::string FDisplayString;
  TPlacement FPlacement;
  TRef<ITextPositionRange> FTextPositionRange;
};

}  // namespace Kestro::Core
