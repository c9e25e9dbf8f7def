// Lines kept within a bound, for a text that grows for as long as something
// writes (an action's error lines: a program's or a script's standard error
// may bring any number of them).
//
// The lines are joined with CR LF. A text of up to `headLimit` +
// `tailLimit` bytes is kept whole. Past that, the text keeps its first lines
// (up to `headLimit` bytes) and its last ones (at least `tailLimit` bytes
// of them, at most twice that), with one line between them that says how
// many lines were left out; the memory it holds stays within about
// `headLimit` + 2 x `tailLimit` bytes whatever is added. A line longer than
// the tail's bound keeps its end (cut between characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kestro::Core {

class TBoundedLines {
 public:
  static constexpr size_t cDefaultHeadLimit = 64 * 1024;
  static constexpr size_t cDefaultTailLimit = 192 * 1024;
  explicit TBoundedLines(size_t headLimit = cDefaultHeadLimit, size_t tailLimit = cDefaultTailLimit)
      : FHeadLimit(headLimit), FTailLimit(tailLimit < 4 ? 4 : tailLimit) {}

  // Adds a line (which may itself hold CR LF line breaks).
  void Add(std::string_view line);
  // The kept text, as described above.
  std::string Text() const;
  bool Empty() const { return FHeadLines == 0 && !FTailStarted; }
  void Clear() { *this = TBoundedLines(FHeadLimit, FTailLimit); }

 private:
  void Trim();

  size_t FHeadLimit;
  size_t FTailLimit;
  std::string FHead;        // the first lines, joined
  size_t FHeadLines = 0;
  bool FHeadFull = false;   // a line did not fit: the rest go to the tail
  std::string FTail;        // the last lines, joined
  bool FTailStarted = false;
  uint64_t FLeftOut = 0;    // whole lines dropped from the tail's front
  bool FCutLine = false;    // the kept tail starts inside a line
};

}  // namespace Kestro::Core
