// What a line of text shows of a variable's new value. A change record
// carries the whole value, and a loop that adds to a variable posts one
// record per turn: written whole, the lines would grow with the square of
// the loop. A line shows a long value's start and its length instead.
#pragma once

#include <cstddef>
#include <string_view>

namespace Kestro::Core {

// The most of a value a line shows, in bytes: any path, version, command
// line or short program output fits whole, and a line stays short enough
// to read in a terminal.
inline constexpr size_t ShownValueLimit = 1024;

// `text` whole when it holds at most ShownValueLimit bytes; else its start:
// the whole characters that fit in ShownValueLimit bytes (a byte that is no
// part of a valid UTF-8 sequence counts as one character), so that the
// start never ends inside a character. The text is taken as the record
// carries it, its secrets already masked (every record posted on a channel
// is: Kestro.Core.Messaging.Secrets.h), so the start of a password never
// shows either.
std::string_view ShownValueStart(std::string_view text) noexcept;

}  // namespace Kestro::Core
