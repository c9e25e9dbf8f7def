// The recursive-descent parser base of the framework: one token of
// look-ahead, save and restore, and error reporting with an excerpt of the
// text around the error. A language supplies its lexer, its grammar
// (`DoParse`) and the text of each error type.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextRange.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextReader.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.Interfaces.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.ParseData.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.ParseError.h"

namespace Kestro::Core {

// The prefix of every recorded error description.
inline constexpr const char* ParseErrorPrefix = "[Expression Error]: ";
// Marks the point of the error inside the excerpt: U+2038 CARET.
inline constexpr const char* ParseErrorCaret = "\xE2\x80\xB8";

template <class TTokenKind, class TNodeType, class TErrorType>
class TBaseParser : public TInterfacedObject, public IParser<TNodeType, TErrorType> {
 public:
  using TTokenTestProc = std::function<bool(TTokenKind)>;
  using TToken_ = IToken<TTokenKind>;
  using TParseData = IParseData<TNodeType, TErrorType>;

  TRef<TParseData> Parse(const std::string& text) override {
    return Parse(TRef<ITextReader>(MakeObject<TTextReader>(text)));
  }
  TRef<TParseData> Parse(const TRef<ITextReader>& reader, int line, int offset) override {
    reader->SetOffset(offset);
    reader->SetLine(line);
    return Parse(reader);
  }
  TRef<TParseData> Parse(const TRef<ITextReader>& reader) override {
    TRef<TParseData> result = MakeObject<TParseResult<TNodeType, TErrorType>>();
    FParseData = result;
    TScopeExit clearOnExit([this] { FParseData = nullptr; });
    // Tokens of an earlier parse point into another text: they must not
    // show up as the previous token of this one.
    FCurrentToken = nullptr;
    FPrevToken = nullptr;
    FStack.clear();
    int startOffset = reader->GetOffset();
    FLexer = CreateLexer(reader);
    DoParse(result);
    result->SetRange(MakeObject<TTextRange>(startOffset, reader->GetOffset()));
    return result;
  }

 protected:
  virtual TRef<ILexer<TTokenKind>> CreateLexer(const TRef<ITextReader>& reader) = 0;
  virtual void DoParse(const TRef<TParseData>& parseData) = 0;
  // The text of one error (without prefix and excerpt).
  virtual std::string GetErrorString(TErrorType errorType, const std::string& gotText,
                                     const std::string& expectedText) = 0;

  virtual void ReportError(TErrorType errorType) { ReportError(errorType, std::string()); }
  virtual void ReportError(TErrorType errorType, const std::string& expectedText) {
    ReportError(errorType, FCurrentToken ? FCurrentToken->GetStartPosition() : FLexer->TextPosition(),
                FLexer->TextPosition(), FCurrentToken ? FCurrentToken->ToDisplayString() : "",
                expectedText);
  }
  // Records an error with an excerpt of the text around the previous and the
  // current token. An error that would start before the end of the error
  // recorded last is dropped.
  virtual void ReportError(TErrorType errorType, const TRef<ITextPosition>& startPosition,
                           const TRef<ITextPosition>& endPosition, const std::string& gotText,
                           const std::string& expectedText) {
    TRef<IParseErrors<TErrorType>> errors = FParseData->GetErrors();
    int count = errors->GetCount();
    if (count > 0 &&
        startPosition->GetOffset() <
            errors->GetError(count - 1)->GetTextPositionRange()->GetEndPosition()->GetOffset())
      return;
    std::string prev = FPrevToken ? FPrevToken->ToString() : std::string();
    std::string cur = FCurrentToken ? FCurrentToken->ToString() : std::string();
    int room = (50 - static_cast<int>(Utf16Length(prev)) - static_cast<int>(Utf16Length(cur))) / 2;
    std::string before, after;
    if (room > 0) {
      if (FPrevToken) {
        int p = FPrevToken->GetStartOffset();
        before = FLexer->SubString(std::max(1, p - room), std::min(p - 1, room));
      }
      if (FCurrentToken) after = FLexer->SubString(std::max(1, FCurrentToken->GetEndOffset()), room);
    }
    std::string context = "[" + before + prev + ParseErrorCaret + cur + after + "]";
    std::string description = std::string(ParseErrorPrefix) +
                              GetErrorString(errorType, gotText, expectedText) + " " + context;
    // An error never quotes a secret, whole or in part: where the text read
    // holds one, the token read is not named and the excerpt is the whole
    // text masked. (A caret put into a secret, or a piece cut from it,
    // would no longer be found by the masking of messages.)
    if (TSecretTexts::Any()) {
      const std::string whole = FLexer->SubString(1, std::numeric_limits<int>::max());
      if (std::string masked = TSecretTexts::Mask(whole); masked != whole)
        description = std::string(ParseErrorPrefix) +
                      GetErrorString(errorType, gotText.empty() ? gotText : std::string(TSecretTexts::MaskText),
                                     expectedText) +
                      " [" + masked + "]";
    }
    errors->Add(MakeObject<TParseError<TErrorType>>(std::move(description), startPosition,
                                                    endPosition, errorType));
  }

  // The next token becomes the current one; the current one the previous.
  TRef<TToken_> AdvanceToNext() {
    if (FCurrentToken) FPrevToken = FCurrentToken;
    FCurrentToken = FLexer->Next();
    return FCurrentToken;
  }
  // Advances when the current token is of that kind.
  bool AdvanceToNextIf(TTokenKind kind) {
    if (!Expect(kind)) return false;
    AdvanceToNext();
    return true;
  }
  // Advances when the test accepts the kind of the look-ahead token.
  bool AdvanceToNextIf(const TTokenTestProc& test) {
    if (!test || !test(LookAheadToken()->GetTokenKind())) return false;
    AdvanceToNext();
    return true;
  }
  // Skips tokens until the look-ahead token has that kind (true) or the
  // lexer is at its end (false); the previous token is left alone.
  bool AdvanceToNext(TTokenKind kind) {
    for (;;) {
      if (LookAheadToken()->GetTokenKind() == kind) return true;
      if (IsAtEnd()) return false;
      FCurrentToken = FLexer->Next();
    }
  }

  TRef<TToken_> LookAheadToken() { return FLexer->PeekNext(); }
  bool Expect(TTokenKind kind) { return FCurrentToken && FCurrentToken->GetTokenKind() == kind; }
  bool IsAtEnd() { return FLexer->IsAtEnd(); }
  bool IsAtStart() { return FLexer->IsAtStart(); }
  TTokenKind GetPrevTokenKind() {
    return FPrevToken ? FPrevToken->GetTokenKind() : FLexer->GetEndTokenID();
  }
  std::string TokenString(const TRef<TToken_>& token) {
    return FLexer->SubString(token->GetStartOffset(), token->GetLength());
  }

  // Saves the current token and the lexer's state (the previous token is
  // not saved).
  void Push() {
    FStack.push_back(FCurrentToken);
    FLexer->Push();
  }
  void Pop() {
    FLexer->Pop();
    if (!FStack.empty()) {
      FCurrentToken = FStack.back();
      FStack.pop_back();
    }
  }
  void Drop() {
    FLexer->Drop();
    if (!FStack.empty()) FStack.pop_back();
  }

  TRef<TParseData> FParseData;
  TRef<ILexer<TTokenKind>> FLexer;
  TRef<TToken_> FCurrentToken;
  TRef<TToken_> FPrevToken;
  std::vector<TRef<TToken_>> FStack;
};

}  // namespace Kestro::Core
