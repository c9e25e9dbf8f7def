// The one splitter of command lines: text a user typed as a command line
// becomes the argument vector a program is started with, split once, here,
// and never joined and split again on its way to the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Utils/Kestro.Core.Utils.TextKind.h"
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
// `value` between two `quote` characters (' or "), each of its characters
// escaped as the splitter reads it there: one word whatever it holds (a
// quote of its own never ends the word). Any other `quote` leaves the value
// as it is, unquoted.
std::string QuotedWord(std::string_view value, char quote);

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
  // The text that, added here with AddText, gives every character of
  // `value` (a text of `kind`) as it is: a quote or backslash in it is a
  // character, never syntax. Inside quotes the value stays in its word;
  // outside them its blanks separate words, as typed blanks do, except a
  // value the project made (`kind` Made), which is taken there as typed
  // text (quotes and all). The places `whole` names (a password in the
  // value), and the whole of a Secret, are kept in one word wherever they
  // stand: their blanks and line breaks never separate words and are kept.
  // A Made value that holds such a place is taken as a value from outside.
  // After a typed backslash the value's first character is the one that
  // backslash escapes. `forms` receives the text each place became in the
  // line where that differs from the place itself (a quote escaped).
  std::string QuoteValue(std::string_view value, TTextKind kind,
                         const std::vector<TSecretTexts::TPlace>& whole = {},
                         std::vector<std::string>* forms = nullptr) const;

 private:
  enum class TState { Blank, Word, Escape, Single, Double, DoubleEscape };
  TState FState = TState::Blank;
  TState FEscapeFrom = TState::Blank;  // where a backslash-new-line returns to
  std::string FWord;
  std::vector<std::string> FWords;
};

// A command line made of text typed as a command line and of values (a
// variable's value, a member's result) put into it, each with its kind
// (Kestro.Core.Utils.TextKind.h): a value's characters reach the program as
// they are, as a shell takes "$value" ("x\" \"--force" stays one argument
// inside quotes). A value the project made, put in outside quotes, is typed
// text as before (a list of quoted file names gives one argument per name);
// a value from outside the project never is. The text split by the splitter
// above gives the argument vector. A password (a Secret value, or a noted
// secret inside a value) is one argument (or part of one), quoted or not:
// its blanks never split it and its line breaks are kept, so no piece of it
// reaches a program, or its output, apart from the rest. Where the line
// shows a secret in another form (its quotes escaped), that form is noted
// as a secret too, so that a log of the line masks it as it masks the
// value; nothing else of the value is.
class TCommandLineText {
 public:
  void AddText(std::string_view text);
  void AddValue(std::string_view value, TTextKind kind = TTextKind::Outside);
  const std::string& Text() const { return FText; }

 private:
  TCommandLineSplitter FSplitter;  // where the line stands (in a quote ...)
  std::string FText;
};

}  // namespace Kestro::Core
