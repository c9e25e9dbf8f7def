// Lines kept within a bound, for a text that grows for as long as something
// writes (an action's error lines: a program's or a script's standard error
// may bring any number of them).
//
// The lines are joined with CR LF; a text added may hold several, each
// counts as a line of its own. A text of up to `headLimit` + `tailLimit`
// bytes is kept whole. Past that, the text keeps its first lines (as many as
// fit in `headLimit` bytes) and its last ones (at least `tailLimit` bytes
// of them, at most twice that), with one line between them that says how
// many lines were left out; the memory it holds stays within about
// `headLimit` + 3 x `tailLimit` bytes whatever is added. A last line that
// would keep more than twice the tail's bound keeps its end (cut between
// characters).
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

  // Adds a line, or several joined with CR LF.
  void Add(std::string_view text);
  // The kept text, as described above.
  std::string Text() const;
  bool Empty() const { return FHeadLines == 0 && !FTailStarted; }
  void Clear() { *this = TBoundedLines(FHeadLimit, FTailLimit); }

 private:
  void AddLine(std::string_view line);
  // Past this many bytes the tail shows only its end.
  size_t WholeTailLimit() const;
  // Where the shown part of FTail starts.
  size_t TailStart() const;
  bool StartsInsideALine(size_t start) const;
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
