#include "RTL/Kestro.RTL.BoundedLines.h"

#include <algorithm>

namespace Kestro::Core {

namespace {
constexpr std::string_view cLineBreak = "\r\n";

uint64_t LineBreaksIn(std::string_view text) {
  uint64_t count = 0;
  for (size_t at = text.find(cLineBreak); at != std::string_view::npos; at = text.find(cLineBreak, at + 2)) ++count;
  return count;
}
}  // namespace

void TBoundedLines::Add(std::string_view text) {
  // Each line on its own: a caller may hand over several at once, and the
  // head and the tail are measured in whole lines.
  for (;;) {
    const size_t end = text.find(cLineBreak);
    AddLine(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + cLineBreak.size());
  }
}

void TBoundedLines::AddLine(std::string_view line) {
  if (!FHeadFull) {
    const size_t need = (FHeadLines > 0 ? cLineBreak.size() : 0) + line.size();
    if (FHead.size() + need <= FHeadLimit) {
      if (FHeadLines > 0) FHead += cLineBreak;
      FHead += line;
      ++FHeadLines;
      return;
    }
    FHeadFull = true;
  }
  if (FTailStarted) FTail += cLineBreak;
  FTailStarted = true;
  FTail += line;
  // Trimmed only when a bound past what is shown, so that each byte is
  // moved at most twice on average.
  if (FTail.size() > WholeTailLimit() + FTailLimit) Trim();
}

size_t TBoundedLines::WholeTailLimit() const {
  // Head and tail together within both bounds are kept whole.
  const size_t both = FHeadLimit + FTailLimit;
  const size_t head = FHead.size() + cLineBreak.size();
  return std::max(2 * FTailLimit, both > head ? both - head : 0);
}

size_t TBoundedLines::TailStart() const {
  if (FTail.size() <= WholeTailLimit()) return 0;
  // From the start of the line that holds the last `FTailLimit` bytes'
  // first byte, when that keeps at most twice the bound; else from that
  // byte (a line that long keeps its end), at the start of a character.
  const size_t from = FTail.size() - FTailLimit;
  const size_t lineBreak = from >= cLineBreak.size() ? FTail.rfind(cLineBreak, from - cLineBreak.size())
                                                     : std::string::npos;
  const size_t lineStart = lineBreak == std::string::npos ? 0 : lineBreak + cLineBreak.size();
  if (FTail.size() - lineStart <= 2 * FTailLimit) return lineStart;
  size_t start = from;
  while (start < FTail.size() && (static_cast<unsigned char>(FTail[start]) & 0xC0) == 0x80) ++start;
  return start;
}

bool TBoundedLines::StartsInsideALine(size_t start) const {
  if (start == 0) return FCutLine;
  return !(start >= cLineBreak.size() && std::string_view(FTail).substr(start - cLineBreak.size(), 2) == cLineBreak);
}

void TBoundedLines::Trim() {
  const size_t start = TailStart();
  FLeftOut += LineBreaksIn(std::string_view(FTail).substr(0, start));
  FCutLine = StartsInsideALine(start);
  FTail.erase(0, start);
}

std::string TBoundedLines::Text() const {
  std::string text = FHead;
  if (!FTailStarted) return text;
  const size_t start = TailStart();
  const uint64_t leftOut = FLeftOut + LineBreaksIn(std::string_view(FTail).substr(0, start));
  const bool cutLine = StartsInsideALine(start);
  bool first = FHeadLines == 0;
  auto addLine = [&](std::string_view line) {
    if (!first) text += cLineBreak;
    first = false;
    text += line;
  };
  if (leftOut > 0 || cutLine)
    addLine("[... " + std::to_string(leftOut) + (leftOut == 1 ? " line" : " lines") +
            (cutLine ? " and the start of the next left out ...]" : " left out ...]"));
  addLine(std::string_view(FTail).substr(start));
  return text;
}

}  // namespace Kestro::Core
