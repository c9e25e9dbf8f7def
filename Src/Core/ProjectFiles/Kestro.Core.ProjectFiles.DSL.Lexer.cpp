/*
 * Cuts the text into tokens, one per call: Next consumes one character, and that character decides
 * how the token is finished. A word runs on to the next blank or line break and is then checked
 * against the keyword table; a quoted text runs to its closing quote. Script mode is carried from
 * one call to the next: the keyword tokens switch it, and it changes how a double quote is read.
 * ReadScript bypasses the tokens and takes whole lines straight from the reader.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.Lexer.h"

#include <string_view>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Signs such as "=" and ">" do not end a word: "a=b" is one word, while "a = b" gives a word, an
// equals token and a word, with white space between them.
bool EndsWord(char16_t c) { return c == 0 || c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

struct TKeyword {
  std::string_view Word;
  TDSLTokenKind Kind;
};

constexpr TKeyword Keywords[] = {{"project", TDSLTokenKind::tkProject},
                                 {"begin", TDSLTokenKind::tkBegin},
                                 {"beginscript", TDSLTokenKind::tkBeginScript},
                                 {"end", TDSLTokenKind::tkEnd},
                                 {"endscript", TDSLTokenKind::tkEndScript}};

// The longest keyword: a longer word is never one.
constexpr size_t MaxKeywordLength = 11;

}  // namespace

TDSLTokenKind GetKeyword(std::string_view word, bool allowProject) {
  if (word.size() > MaxKeywordLength) return TDSLTokenKind::tkText;
  for (const TKeyword& keyword : Keywords) {
    if (!SameTextAZ(word, keyword.Word)) continue;
    // Later in the text "project" is plain text, so it can serve as a name or a value there.
    if (keyword.Kind == TDSLTokenKind::tkProject && !allowProject) return TDSLTokenKind::tkText;
    return keyword.Kind;
  }
  return TDSLTokenKind::tkText;
}

TRef<IToken<TDSLTokenKind>> TDSLLexer::Next() {
  const TRef<ITextReader>& reader = Reader();
  if (reader->GetIsAtEnd()) return CreateToken(TDSLTokenKind::tkEOF, false);
  TRef<IToken<TDSLTokenKind>> token;
  char16_t c = reader->Read();
  switch (c) {
    // A zero character counts as the end of the text, even where more text follows.
    case 0:
      token = CreateToken(TDSLTokenKind::tkEOF, false);
      break;
    case u'\t':
    case u' ':
      for (char16_t n = reader->Peek(); n == u'\t' || n == u' '; n = reader->Peek()) reader->Read();
      token = CreateToken(TDSLTokenKind::tkWhiteSpace, false, "White Space");
      break;
    case u'\r':
    case u'\n':
      if (c == u'\r' && reader->Peek() == u'\n') reader->Read();
      token = CreateToken(TDSLTokenKind::tkLineEnd, true, "CRLF");
      break;
    case u'"':
      token = FScriptMode ? TextProc() : QuotedTextProc();
      break;
    case u'+':
      token = CreateToken(TDSLTokenKind::tkPlus, false, "+");
      break;
    case u'=':
      token = CreateToken(TDSLTokenKind::tkEquals, false, "=");
      break;
    case u'>':
      token = CreateToken(TDSLTokenKind::tkGreaterThan, false, ">");
      break;
    default:
      token = TextProc();
      break;
  }
  // The mode changes after the token is made, so it applies from the following token on.
  if (token->GetTokenKind() == TDSLTokenKind::tkBeginScript) FScriptMode = true;
  if (token->GetTokenKind() == TDSLTokenKind::tkEndScript) FScriptMode = false;
  return token;
}

// Finishes the word whose first character Next has already consumed; in script mode that character
// may be a double quote.
TRef<IToken<TDSLTokenKind>> TDSLLexer::TextProc() {
  const TRef<ITextReader>& reader = Reader();
  while (!reader->GetIsAtEnd() && !EndsWord(reader->Peek())) reader->Read();
  int start = FState.TokenStartOffset_1B;
  int end = reader->GetOffset();  // one past the word's last character
  // The word is matched in place: only a word of keyword length made of
  // ASCII characters can be a keyword.
  TDSLTokenKind kind = TDSLTokenKind::tkText;
  size_t length = end > start ? static_cast<size_t>(end - start) : 0;
  if (length > 0 && length <= MaxKeywordLength) {
    const TTextBuffer text = reader->GetOrigin();
    char word[MaxKeywordLength];
    bool ascii = text && start >= 1 && static_cast<size_t>(start - 1) + length <= text->size();
    for (size_t i = 0; i < length && ascii; ++i) {
      char16_t c = (*text)[static_cast<size_t>(start - 1) + i];
      ascii = c > 0 && c < 0x80;
      word[i] = static_cast<char>(c);
    }
    // "project" is a keyword only as the first word: it ends at offset 7.
    if (ascii) kind = GetKeyword(std::string_view(word, length), end - 1 <= 7);
  }
  return CreateToken(kind, false);
}

TRef<IToken<TDSLTokenKind>> TDSLLexer::QuotedTextProc() {
  const TRef<ITextReader>& reader = Reader();
  IncTokenStart();  // the token starts after the opening quote
  int backslashes = 0;
  while (!reader->GetIsAtEnd()) {
    char16_t c = reader->Peek();
    // An even run of backslashes consists of escaped backslashes and leaves the quote as the end;
    // after an odd run the quote itself is escaped. So a\\" ends at the quote and a\" does not.
    if (c == u'"' && backslashes % 2 == 0) break;
    backslashes = c == u'\\' ? backslashes + 1 : 0;
    reader->Read();
  }
  // The token is made before the closing quote is read, which keeps the quote out of its text.
  TRef<IToken<TDSLTokenKind>> token = CreateToken(TDSLTokenKind::tkQuotedText, false);
  if (!reader->GetIsAtEnd()) {
    reader->Read();  // the closing quote, not part of any token
    IncTokenStart();
  }
  return token;
}

std::string TDSLLexer::ReadScript(int indent) {
  const TRef<ITextReader>& reader = Reader();
  // Columns count from 1, so an indent of 5 gives 4 blanks to strip. A line that lacks this full
  // indentation is kept whole.
  std::u16string pad(static_cast<size_t>(indent > 1 ? indent - 1 : 0), u' ');
  std::u16string result;
  while (!reader->GetIsAtEnd()) {
    int lineStart = reader->GetOffset();
    std::u16string line;
    for (char16_t c = reader->Peek(); !reader->GetIsAtEnd() && c != 0 && c != u'\n' && c != u'\r';
         c = reader->Peek())
      line += reader->Read();
    if (!reader->GetIsAtEnd()) {
      char16_t c = reader->Read();
      if (c == u'\r' && reader->Peek() == u'\n') reader->Read();
    }
    if (line.compare(0, pad.size(), pad) == 0) line.erase(0, pad.size());
    size_t first = line.find_first_not_of(u" \t");
    std::string trimmed = Utf16ToUtf8(first == std::u16string::npos ? std::u16string() : line.substr(first));
    if (LowerCaseAZ(trimmed.substr(0, 9)) == "endscript") {
      // The reader goes back to the start of the "endscript" line, so that reading resumes with
      // that line.
      reader->SetOffset(lineStart);
      break;
    }
    if (!result.empty()) result += u"\r\n";
    result += line;
  }
  return Utf16ToUtf8(result);
}

}  // namespace Kestro::Core
