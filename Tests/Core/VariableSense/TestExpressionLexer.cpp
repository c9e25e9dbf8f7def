/*
 * Checks how the variable-expression lexer splits a text into tokens and which offsets, lines and
 * columns it gives them. A helper drains the lexer up to its end token; another reduces the result
 * to kind and text for comparing whole sequences. The position test keeps the full tokens, since
 * offsets count UTF-16 units from 1 and the end is exclusive.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexer.h"

using namespace Kestro::Core;

namespace {

using K = TTokenKind;

// Kind and text alone, so that expected sequences can be written as plain lists without positions.
struct Tok {
  K kind;
  std::string value;
  bool operator==(const Tok& o) const { return kind == o.kind && value == o.value; }
};

// Lets gtest print readable tokens on a mismatch; the kind appears as its number.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << static_cast<int>(t.kind) << ":'" << t.value << "'";
}

// Includes the end token, so the result has at least one element, even for an empty text.
std::vector<TRef<IToken<K>>> Lex(const std::string& text) {
  auto lexer = MakeObject<TVariableSenseLexer>(text);
  std::vector<TRef<IToken<K>>> out;
  for (;;) {
    out.push_back(lexer->Next());
    if (out.back()->GetTokenKind() == K::tkEOF) return out;
  }
}

std::vector<Tok> Kinds(const std::string& text) {
  std::vector<Tok> out;
  for (const auto& t : Lex(text)) out.push_back({t->GetTokenKind(), t->GetValue()});
  return out;
}

}  // namespace

TEST(ExpressionLexer, TokenKinds) {
  struct Case {
    std::string text;
    std::vector<Tok> tokens;
  } cases[] = {
      {"%Name%", {{K::tkPercent, "%"}, {K::tkText, "Name"}, {K::tkPercent, "%"}, {K::tkEOF, ""}}},
      {"$(A.B)",
       {{K::tkDollar, "$"}, {K::tkOpenParenthesis, "("}, {K::tkText, "A"}, {K::tkDot, "."},
        {K::tkText, "B"}, {K::tkCloseParenthesis, ")"}, {K::tkEOF, ""}}},
      {"x!y", {{K::tkText, "x!y"}, {K::tkEOF, ""}}},
      {"!x", {{K::tkExclamation, "!"}, {K::tkText, "x"}, {K::tkEOF, ""}}},
      {"a\\b", {{K::tkText, "a"}, {K::tkEscape, "\\"}, {K::tkText, "b"}, {K::tkEOF, ""}}},
      {"€100 é😀", {{K::tkText, "€100"}, {K::tkWhiteSpace, " "}, {K::tkText, "é😀"}, {K::tkEOF, ""}}},
      {"F['a',\"b\"]",
       {{K::tkText, "F"}, {K::tkOpenBracket, "["}, {K::tkSingleQuote, "'"}, {K::tkText, "a"},
        {K::tkSingleQuote, "'"}, {K::tkComma, ","}, {K::tkDoubleQuote, "\""}, {K::tkText, "b"},
        {K::tkDoubleQuote, "\""}, {K::tkCloseBracket, "]"}, {K::tkEOF, ""}}},
      {"  \tx", {{K::tkWhiteSpace, "  \t"}, {K::tkText, "x"}, {K::tkEOF, ""}}},
      {"\r\n\n\r", {{K::tkLineEnd, "\r\n"}, {K::tkLineEnd, "\n"}, {K::tkLineEnd, "\r"}, {K::tkEOF, ""}}},
      {"", {{K::tkEOF, ""}}},
      // A NUL character ends the text for the lexer.
      {std::string("a\0b", 3), {{K::tkText, "a"}, {K::tkEOF, std::string(1, '\0')}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Kinds(c.text), c.tokens) << c.text;
}

TEST(ExpressionLexer, DisplayTextsAndPositions) {
  auto tokens = Lex("é😀 \t%\r\nx,");
  // é😀 (3 units), blanks, %, CR LF, x, comma, EOF
  struct Expected {
    K kind;
    int start, end, line, column;
    const char* display;
  } expected[] = {
      {K::tkText, 1, 4, 1, 1, "é😀"},
      {K::tkWhiteSpace, 4, 6, 1, 4, " "},
      {K::tkPercent, 6, 7, 1, 6, "%"},
      {K::tkLineEnd, 7, 9, 1, 7, "CRLF"},
      {K::tkText, 9, 10, 2, 1, "x"},
      {K::tkComma, 10, 11, 2, 2, ","},
      {K::tkEOF, 11, 11, 2, 3, "EOF"},
  };
  // Fatal on a mismatch, because the loop below indexes expected by the number of tokens.
  ASSERT_EQ(tokens.size(), std::size(expected));
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    const auto& e = expected[i];
    EXPECT_EQ(t->GetTokenKind(), e.kind) << i;
    // Token indexes count from 1, hence the shift against the loop variable.
    EXPECT_EQ(t->GetTokenIndex(), static_cast<int>(i) + 1);
    EXPECT_EQ(t->GetStartOffset(), e.start) << i;
    EXPECT_EQ(t->GetEndOffset(), e.end) << i;
    EXPECT_EQ(t->GetLine(), e.line) << i;
    EXPECT_EQ(t->GetCharacter(), e.column) << i;
    EXPECT_EQ(t->ToDisplayString(), e.display) << i;
  }
  // A CR LF pair is one line-end token of two units; the end token is empty.
  EXPECT_EQ(tokens[3]->GetLength(), 2);
  EXPECT_EQ(tokens[6]->GetLength(), 0);
}

TEST(ExpressionLexer, LongTextIsOneToken) {
  std::string text(200000, 'a');
  auto tokens = Lex(text + "%");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0]->GetLength(), 200000);
  // The run fills offsets 1 to 200000, so the percent sign starts at 200001.
  EXPECT_EQ(tokens[1]->GetStartOffset(), 200001);
}
