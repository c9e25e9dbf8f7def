// The lexer base of the framework. A language derives from it, supplies the
// end-of-text kind, the line-end test and `Next`, which reads one token's
// characters from the reader and hands them to `CreateToken`.
#pragma once

#include <string>
#include <vector>

#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Interfaces.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextPosition.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextReader.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Token.h"

namespace Kestro::Core {

// Where the lexer stands: the token to come and the line it is on.
struct TLexerState {
  int TokenIndex = 1;
  int TokenEndOffset_1B = 0;
  int TokenStartOffset_1B = 1;
  int TokenLine = 1;
  int TokenLineStartOffest_1B = 1;
  int CurrentLine = 1;
  int CurrentLineStartOffset_1B = 1;
};

template <class T>
class TBaseLexer : public TInterfacedObject, public ILexer<T> {
 public:
  // Uses the reader at once, so it must not be null, and moves it back to offset 1 even if it was
  // already part-way through the text.
  explicit TBaseLexer(const TRef<ITextReader>& reader) : FReader(reader) { ResetState(); }
  explicit TBaseLexer(const std::string& text)
      : TBaseLexer(TRef<ITextReader>(MakeObject<TTextReader>(text))) {}

  virtual bool IsNewLineToken(T kind) = 0;
  T GetEndTokenID() override = 0;
  TRef<IToken<T>> Next() override = 0;

  TRef<IToken<T>> PeekNext() override {
    Push();
    // The returned token is built before this runs, so it stays usable while the state goes back;
    // the following Next makes a token with the same index and offsets again.
    TScopeExit popOnExit([this] { Pop(); });
    return Next();
  }
  T PeekNextID() override { return PeekNext()->GetTokenKind(); }

  int GetCurrentLine() override { return FState.CurrentLine; }
  int GetCurrentChar() override { return FReader->GetOffset() - FState.CurrentLineStartOffset_1B; }
  int GetOffset() override { return FReader->GetOffset(); }
  bool IsAtEnd() override { return FReader->GetIsAtEnd(); }
  bool IsAtStart() override { return FReader->GetIsAtStart(); }
  TRef<ITextPosition> TextPosition() override {
    return MakeObject<TTextPosition>(FReader->GetOffset(), FState.CurrentLine,
                                     FReader->GetOffset() - FState.CurrentLineStartOffset_1B);
  }
  std::string SubString(int index, int count) override { return FReader->SubString(index, count); }

  // Saves the lexer state and the reader position as a pair. Each Push needs one Pop, which
  // returns to that place, or one Drop, which stays at the current one.
  void Push() override {
    FStack.push_back(FState);
    FReader->Push();
  }
  void Pop() override {
    // With nothing saved the reader is left alone as well, so the two stacks keep the same depth.
    if (FStack.empty()) return;
    FState = FStack.back();
    FStack.pop_back();
    FReader->Pop();
  }
  void Drop() override {
    if (FStack.empty()) return;
    FStack.pop_back();
    FReader->Drop();
  }
  // Goes back to the start but leaves the states saved by Push on the stack.
  void Reset() override { ResetState(); }

  const TRef<ITextReader>& Reader() const { return FReader; }

 protected:
  void IncTokenStart() { ++FState.TokenStartOffset_1B; }
  void IncLine() {
    ++FState.CurrentLine;
    FState.CurrentLineStartOffset_1B = FReader->GetOffset();
  }

  // Makes the token of the characters read since the last token.
  TRef<IToken<T>> CreateToken(T kind, bool isLineEnd, const std::string& displayText = {}) {
    int offset = FReader->GetOffset();
    FState.TokenEndOffset_1B = offset;
    // Worked out before a line end moves TokenLineStartOffest_1B: in ab followed by LF, the line
    // end starts at offset 3, column 3 - 1 + 1 = 3.
    int startColumn = FState.TokenStartOffset_1B - FState.TokenLineStartOffest_1B + 1;
    int endColumn = offset - FState.CurrentLineStartOffset_1B;
    if (isLineEnd) {
      ++FState.CurrentLine;
      FState.TokenLineStartOffest_1B = offset;
      endColumn = 1;
    }
    TPlacement placement{FState.TokenStartOffset_1B, FState.TokenLine, startColumn,
                         FState.TokenEndOffset_1B, FState.CurrentLine,    endColumn};
    TRef<IToken<T>> token = MakeObject<TToken<T>>(FState.TokenIndex, placement, kind,
                                                  FReader->GetOrigin(), displayText);
    ++FState.TokenIndex;
    // The next token starts where this one ended, so tokens leave no gaps; a Next that read
    // characters without calling CreateToken would add them to the following token.
    FState.TokenStartOffset_1B = FState.TokenEndOffset_1B;
    FState.TokenLine = FState.CurrentLine;
    return token;
  }

  // One plain struct, so that Push and Pop save and restore all of it by a single copy.
  TLexerState FState;

 private:
  // The reader goes to 1, not 0, to match the offsets in TLexerState, which count from 1.
  void ResetState() {
    FReader->SetOffset(1);
    FState = TLexerState{};
  }

  std::vector<TLexerState> FStack;
  TRef<ITextReader> FReader;
};

}  // namespace Kestro::Core
