// How kestro-run writes a text so that it shows as one line and nothing in
// it reaches a terminal or a JSON reader as anything but text: the one rule
// for both of its program images (the static first image, plain C, and the
// host), so that a line either writes reads the same.
//
// Quotes and backslashes are escaped (kept as they are in a bare one-line
// message); line breaks and tabs are \n, \r, \t; other control characters
// (C0, DEL, C1) \uXXXX; a byte that is not part of valid UTF-8 is \xNN
// (upper-case digits), which in JSON is written with its backslash escaped,
// so that a JSON reader reads the same four characters \xNN, never another
// character; everything else is copied.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KESTRO_ESCAPE_TEXT = 0, KESTRO_ESCAPE_JSON = 1, KESTRO_ESCAPE_MESSAGE = 2 };

// The longest form one character takes (a JSON \\xNN is five bytes, a
// UTF-8 sequence four).
#define KESTRO_ESCAPE_MAX 8

// Writes at `out` the form of the character that starts at `s` (of `size`
// bytes left, at least one) in `style`; `*written` receives how many bytes
// it wrote (at most KESTRO_ESCAPE_MAX, no NUL). Answers how many bytes of
// `s` the character took.
size_t KestroEscapeCharacter(const char* s, size_t size, int style, char* out, size_t* written);

#ifdef __cplusplus
}
#endif
