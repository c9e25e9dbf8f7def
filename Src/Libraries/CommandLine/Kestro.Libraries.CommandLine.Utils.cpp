/*
 * Helpers for cutting up text and for asking about the console and the running program. They are
 * independent of each other and keep no state between calls.
 */
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Utils.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "RTL/Kestro.RTL.ProgramFile.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::CommandLine {

std::vector<std::string> TStringUtils::Split(std::string_view theString, std::string_view separator) {
  std::vector<std::string> result;
  if (theString.empty()) return result;
  // An empty separator would match at every start position without moving on, so the loop below
  // would never end.
  if (separator.empty()) {
    result.emplace_back(theString);
    return result;
  }
  size_t start = 0;
  while (start <= theString.size()) {
    size_t hit = theString.find(separator, start);
    if (hit == std::string_view::npos) hit = theString.size();
    // Drops empty pieces: "a;;b" split at ";" gives "a" and "b".
    if (hit > start) result.emplace_back(theString.substr(start, hit - start));
    if (hit == theString.size()) break;
    start = hit + separator.size();
  }
  return result;
}

int GetConsoleWidth() {
  winsize ws{};
  // A terminal may report zero columns; that counts as unknown width, not as a width of 0.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return INT_MAX;
}

std::string ProgramName() {
  const std::filesystem::path exe = Core::ProgramFile();
  return Core::LowerCaseAZ(exe.stem().string());
}

std::vector<std::string> WrapLines(std::string_view text, int maxCol, std::u16string_view breakChars) {
  std::vector<std::string> lines;
  std::u16string s = Core::Utf8ToUtf16(text);
  if (maxCol < 1) {
    lines.emplace_back(text);
    return lines;
  }
  auto isBreak = [&](char16_t c) { return breakChars.find(c) != std::u16string_view::npos; };
  size_t lineStart = 0;
  size_t breakPos = std::u16string::npos;  // last break character of the current line
  char16_t quote = 0;
  size_t pos = lineStart;
  while (pos < s.size()) {
    char16_t c = s[pos];
    if (c == u'\r' || c == u'\n') {
      // A line break of the text itself ends the line.
      lines.push_back(Core::Utf16ToUtf8(std::u16string_view(s).substr(lineStart, pos - lineStart)));
      // A CR LF pair is one line break; taken singly it would add an empty line.
      pos += (c == u'\r' && pos + 1 < s.size() && s[pos + 1] == u'\n') ? 2 : 1;
      lineStart = pos;
      breakPos = std::u16string::npos;
      quote = 0;
      continue;
    }
    if (quote == 0 && isBreak(c)) {
      breakPos = pos;
    } else if (c == u'"' || c == u'\'') {
      // Only the same character closes a quote, so an apostrophe inside double quotes changes
      // nothing.
      if (quote == c)
        quote = 0;
      else if (quote == 0)
        quote = c;
    }
    ++pos;
    // With `maxCol` 5 and a space as break character, "ab cd ef" becomes "ab " and "cd ef": the
    // break character stays on the line it ends. An open quote postpones the cut, so such a line
    // can grow longer, and text that ends exactly at the limit is not cut.
    if (quote == 0 && pos - lineStart >= static_cast<size_t>(maxCol) && breakPos != std::u16string::npos &&
        breakPos >= lineStart && pos < s.size()) {
      lines.push_back(Core::Utf16ToUtf8(std::u16string_view(s).substr(lineStart, breakPos + 1 - lineStart)));
      size_t next = breakPos + 1;
      while (next < s.size() && isBreak(s[next])) ++next;
      lineStart = next;
      // Goes back to the new line's start, so characters after the cut are scanned again.
      pos = next;
      breakPos = std::u16string::npos;
    }
  }
  // Empty text still gives one empty line, but a final line break adds none.
  if (lineStart < s.size() || lines.empty())
    lines.push_back(Core::Utf16ToUtf8(std::u16string_view(s).substr(lineStart)));
  return lines;
}

}  // namespace Kestro::CommandLine
