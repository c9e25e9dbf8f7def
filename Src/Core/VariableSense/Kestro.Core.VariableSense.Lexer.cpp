/*
 * Splits the text of an expression into tokens, choosing the kind from the first character alone.
 * Next takes that character, then either makes a token at once or lets a helper read on for text,
 * blanks and line ends. Each path ends in CreateToken, which covers the characters read since the
 * previous token, so the helpers look ahead with Peek and read only what belongs to their run.
 */
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexer.h"

namespace Kestro::Core {

namespace {

// The characters that end a run of text. A code unit of 256 or more never
// does; the exclamation mark does not either (it is a token of its own only
// where a token starts).
bool IsStopChar(char16_t c) {
  // 0 is listed because Next takes it for the end of the text; a run that did not stop there would
  // swallow the end mark.
  switch (c) {
    case 0: case u'\t': case u'\n': case u'\r': case u' ': case u'"': case u'$': case u'%':
    case u'\'': case u'(': case u')': case u',': case u'.': case u'[': case u']': case u'\\':
      return true;
    default:
      return false;
  }
}

}  // namespace

TRef<IToken<TTokenKind>> TVariableSenseLexer::Next() {
  char16_t c = Reader()->Read();
  switch (c) {
    case 0: return CreateToken(TTokenKind::tkEOF, false, "EOF");
    case u'\t': case u' ': return WhiteSpaceProc();
    case u'\n': case u'\r': return CRLFProc(c);
    case u'!': return CreateToken(TTokenKind::tkExclamation, false);
    case u'"': return CreateToken(TTokenKind::tkDoubleQuote, false);
    case u'$': return CreateToken(TTokenKind::tkDollar, false);
    case u'%': return CreateToken(TTokenKind::tkPercent, false);
    case u'\'': return CreateToken(TTokenKind::tkSingleQuote, false);
    case u'(': return CreateToken(TTokenKind::tkOpenParenthesis, false);
    case u')': return CreateToken(TTokenKind::tkCloseParenthesis, false);
    case u',': return CreateToken(TTokenKind::tkComma, false);
    case u'.': return CreateToken(TTokenKind::tkDot, false);
    case u'[': return CreateToken(TTokenKind::tkOpenBracket, false);
    case u'\\': return CreateToken(TTokenKind::tkEscape, false);
    case u']': return CreateToken(TTokenKind::tkCloseBracket, false);
    // The first character has already been read, so a text token is never empty: ab.c gives ab, a
    // dot and c.
    default: return TextProc();
  }
}

TRef<IToken<TTokenKind>> TVariableSenseLexer::TextProc() {
  const TRef<ITextReader>& reader = Reader();
  while (!IsStopChar(reader->Peek())) reader->Read();
  return CreateToken(TTokenKind::tkText, false);
}

TRef<IToken<TTokenKind>> TVariableSenseLexer::WhiteSpaceProc() {
  const TRef<ITextReader>& reader = Reader();
  // A tab and two spaces in a row give one token, shown as a single space.
  for (char16_t n = reader->Peek(); n == u'\t' || n == u' '; n = reader->Peek()) reader->Read();
  return CreateToken(TTokenKind::tkWhiteSpace, false, " ");
}

TRef<IToken<TTokenKind>> TVariableSenseLexer::CRLFProc(char16_t c) {
  const TRef<ITextReader>& reader = Reader();
  // A CR LF pair makes one line end, and so does a lone CR or LF.
  if (c == u'\r' && reader->Peek() == u'\n') reader->Read();
  return CreateToken(TTokenKind::tkLineEnd, true, "CRLF");
}

}  // namespace Kestro::Core
