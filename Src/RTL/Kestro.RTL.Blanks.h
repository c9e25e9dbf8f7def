// What counts as blank around a text, and trimming it. Each rule has its own
// name, because the engine uses five:
//   - controls and spaces: every byte from 0 to 32 (INI names and values,
//     the expression language's Trim functions, YAML scalars);
//   - controls and spaces but NUL: bytes 1 to 32 (delimited string lists,
//     where NUL ends an item);
//   - spaces and tabs only (number texts, YAML indentation);
//   - spaces, tabs and line breaks (CR, LF): XML's white space, and what
//     makes a script, a package's text or a resource value empty, where
//     other control characters are content;
//   - spaces only: whether a project's stored script is set, where a script
//     of tabs or line breaks counts as written.
// Bytes of multi-byte UTF-8 characters are never blank.
#pragma once

#include <string_view>

namespace Kestro::Core {

constexpr bool IsControlOrSpace(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }
constexpr bool IsControlOrSpaceButNul(char c) noexcept { return c != '\0' && IsControlOrSpace(c); }
constexpr bool IsSpaceOrTab(char c) noexcept { return c == ' ' || c == '\t'; }
constexpr bool IsSpaceTabOrLineBreak(char c) noexcept { return IsSpaceOrTab(c) || c == '\r' || c == '\n'; }

// True for an empty text too.
constexpr bool HasOnlySpacesTabsAndLineBreaks(std::string_view s) noexcept {
  for (char c : s)
    if (!IsSpaceTabOrLineBreak(c)) return false;
  return true;
}
constexpr bool HasOnlySpaces(std::string_view s) noexcept { return s.find_first_not_of(' ') == std::string_view::npos; }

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
