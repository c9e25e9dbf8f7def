// The one splitter of command lines: text a user typed as a command line
// becomes the argument vector a program is started with, split once, here,
// and never joined and split again on its way to the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

// Splits a command line into words as a POSIX shell does, without any
// expansion: blanks (space, tab, new line) separate words; '...' keeps
// everything literally; "..." keeps everything but \" \\ \$ \` and
// backslash-new-line; a backslash outside quotes escapes the next character
// (backslash-new-line is removed). False with `error` set for an unterminated
// quote or a trailing backslash.
bool TrySplitCommandLine(std::string_view text, std::vector<std::string>& words, std::string& error);
// The same, raising EArgumentException with the error.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The same splitter, fed in pieces: text typed as a command line (split by
// the rules above, quotes and escapes may span pieces) and texts that are
// part of the current word exactly as they are (a value that must stay one
// argument, whatever blanks or quotes it holds). Finish hands over the
// words (or the error) and starts afresh.
class TCommandLineSplitter {
 public:
  void AddText(std::string_view text);
  void AddWordText(std::string_view text);
  bool Finish(std::vector<std::string>& words, std::string& error);

 private:
  enum class TState { Blank, Word, Escape, Single, Double, DoubleEscape };
  TState FState = TState::Blank;
  TState FEscapeFrom = TState::Blank;  // where a backslash-new-line returns to
  std::string FWord;
  std::vector<std::string> FWords;
};

}  // namespace Kestro::Core
