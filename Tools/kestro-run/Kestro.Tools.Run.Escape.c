/*
 * Turns the character at the start of a text into its one-line form, one character a call, with no
 * state kept between calls. The caller moves on by the answer and calls again while bytes are
 * left. The tests build on their order: what reaches the decoder is at least 0x80.
 */
#include "Tools/kestro-run/Kestro.Tools.Run.Escape.h"

static const char cHex[] = "0123456789ABCDEF";

// `prefix` then `value` as `digits` hexadecimal digits; answers the length.
static size_t HexEscape(char* out, const char* prefix, unsigned value, int digits) {
  size_t n = 0;
  while (*prefix) out[n++] = *prefix++;
  // Highest digit first: four digits shift by 12, 8, 4 and 0, so 0x1B gives 001B.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out[n++] = cHex[(value >> shift) & 15u];
  return n;
}

// The length of the valid UTF-8 sequence at `s` and its code point, or 0.
static size_t DecodeSequence(const unsigned char* s, size_t size, unsigned* point) {
  const unsigned char c = s[0];
  const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // Checked before the loop reads on, so a sequence cut off by the end of the text counts as
  // invalid.
  if (length == 0 || length > size) return 0;
  unsigned p = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    p = (p << 6) | (s[i] & 0x3Fu);
  }
  // Refuses overlong forms (E0 80 80 gives 0) and surrogates (ED A0 80 gives 0xD800).
  if ((length == 3 && p < 0x800) || (length == 4 && (p < 0x10000 || p > 0x10FFFF)) || (p >= 0xD800 && p <= 0xDFFF))
    return 0;
  *point = p;
  return length;
}

size_t KestroEscapeCharacter(const char* text, size_t size, int style, char* out, size_t* written) {
  const unsigned char* s = (const unsigned char*)text;
  const unsigned char c = s[0];
  const char* escape = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : NULL;
  if (escape) {
    out[0] = escape[0];
    out[1] = escape[1];
    *written = 2;
    return 1;
  }
  if ((c == '"' || c == '\\') && style != KESTRO_ESCAPE_MESSAGE) {
    out[0] = '\\';
    out[1] = (char)c;
    *written = 2;
    return 1;
  }
  if (c < 0x20 || c == 0x7F) {
    *written = HexEscape(out, "\\u", c, 4);
    return 1;
  }
  if (c < 0x80) {
    out[0] = (char)c;
    *written = 1;
    return 1;
  }
  unsigned point = 0;
  const size_t length = DecodeSequence(s, size, &point);
  // Takes one byte only, so the next is judged afresh: E2 82 41 becomes \xE2, \x82, A.
  if (length == 0) {
    *written = HexEscape(out, style == KESTRO_ESCAPE_JSON ? "\\\\x" : "\\x", c, 2);
    return 1;
  }
  if (point < 0xA0) {
    *written = HexEscape(out, "\\u", point, 4);
  } else {
    for (size_t i = 0; i < length; ++i) out[i] = (char)s[i];
    *written = length;
  }
  return length;
}
