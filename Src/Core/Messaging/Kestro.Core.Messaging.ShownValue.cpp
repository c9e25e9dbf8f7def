/*
 * Cuts a long text at a character boundary by decoding forward from its start.
 */
#include "Core/Messaging/Kestro.Core.Messaging.ShownValue.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

std::string_view ShownValueStart(std::string_view text) noexcept {
  if (text.size() <= ShownValueLimit) return text;
  size_t end = 0;
  for (size_t next = 0; next <= ShownValueLimit;) {
    // `end` trails `next` by one character: a 3-byte character at 1023 moves `next` to 1026, and
    // the cut stays at 1023.
    end = next;
    DecodeUtf8(text, next);
  }
  return text.substr(0, end);
}

}  // namespace Kestro::Core
