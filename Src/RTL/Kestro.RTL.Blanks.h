// What counts as blank around a text, and trimming it. Each rule has its own
// name, because the engine uses three:
//   - controls and spaces: every byte from 0 to 32 (INI names and values,
//     the expression language's Trim functions);
//   - controls and spaces but NUL: bytes 1 to 32 (delimited string lists,
//     where NUL ends an item);
//   - spaces and tabs only (number texts).
// Bytes of multi-byte UTF-8 characters are never blank.
#pragma once

#include <string_view>

namespace Kestro::Core {

constexpr bool IsControlOrSpace(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }
constexpr bool IsControlOrSpaceButNul(char c) noexcept { return c != '\0' && IsControlOrSpace(c); }
constexpr bool IsSpaceOrTab(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr std::string_view TrimLeftControlsAndSpaces(std::string_view s) noexcept {
  while (!s.empty() && IsControlOrSpace(s.front())) s.remove_prefix(1);
  return s;
}
constexpr std::string_view TrimRightControlsAndSpaces(std::string_view s) noexcept {
  while (!s.empty() && IsControlOrSpace(s.back())) s.remove_suffix(1);
  return s;
}
constexpr std::string_view TrimControlsAndSpaces(std::string_view s) noexcept {
  return TrimRightControlsAndSpaces(TrimLeftControlsAndSpaces(s));
}
constexpr std::string_view TrimSpacesAndTabs(std::string_view s) noexcept {
  while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace Kestro::Core
