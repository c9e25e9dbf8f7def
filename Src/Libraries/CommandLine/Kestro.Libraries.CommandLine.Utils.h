// Small helpers of the command-line library: splitting a text at a
// separator text, the width of the console, the running program's name and
// the word wrapping of usage text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Kestro::CommandLine {

class TStringUtils {
 public:
  // Splits `theString` at every occurrence of `separator` (one or more
  // characters) and returns the non-empty pieces in order; an empty text
  // gives no pieces.
  static std::vector<std::string> Split(std::string_view theString, std::string_view separator);
};

// The width of the terminal on standard output, or 2147483647 when standard
// output is not a terminal.
int GetConsoleWidth();

// The running program's file name without folder and extension, lower-cased
// (A to Z).
std::string ProgramName();

// Wraps `text` into lines of at most `maxCol` UTF-16 code units: a line is
// cut after the last of `breakChars` that still fits, and the break
// characters that follow the cut are skipped. A run without any break
// character is never cut. Characters inside single or double quotes are not
// break points. A `maxCol` below 1 leaves the text whole.
std::vector<std::string> WrapLines(std::string_view text, int maxCol, std::u16string_view breakChars);

}  // namespace Kestro::CommandLine
