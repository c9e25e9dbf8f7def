#include "RTL/Kestro.RTL.BoundedLines.h"


namespace Kestro::Core {

namespace {
constexpr std::string_view cLineBreak = "\r\n";

uint64_t LineBreaksIn(std::string_view text) {
  uint64_t count = 0;
  for (size_t at = text.find(cLineBreak); at != std::string_view::npos; at = text.find(cLineBreak, at + 2)) ++count;
  return count;
}
}  // namespace

void TBoundedLines::Add(std::string_view line) {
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
  // Trimmed only when past twice the bound, so that each byte is moved at
  // most once on average.
  if (FTail.size() > 2 * FTailLimit) Trim();
}

void TBoundedLines::Trim() {
  const size_t from = FTail.size() - FTailLimit;
  // Keep from the first line that starts at or after `from`.
  size_t keep = FTail.find(cLineBreak, from >= 2 ? from - 2 : 0);
  if (keep != std::string::npos) {
    keep += cLineBreak.size();
  } else {
    // The last line alone is longer than the bound: its end, from the start
    // of a character.
    keep = from;
    while (keep < FTail.size() && (static_cast<unsigned char>(FTail[keep]) & 0xC0) == 0x80) ++keep;
  }
  const std::string_view dropped(FTail.data(), keep);
  const uint64_t breaks = LineBreaksIn(dropped);
  FLeftOut += breaks;
  // Cut inside a line when the dropped part does not end with a line break.
  FCutLine = keep > 0 && !(dropped.size() >= 2 && dropped.substr(dropped.size() - 2) == cLineBreak);
  FTail.erase(0, keep);
}

std::string TBoundedLines::Text() const {
  std::string text = FHead;
  if (!FTailStarted) return text;
  bool first = FHeadLines == 0;
  auto addLine = [&](std::string_view line) {
    if (!first) text += cLineBreak;
    first = false;
    text += line;
  };
  if (FLeftOut > 0 || FCutLine)
    addLine("[... " + std::to_string(FLeftOut) + (FLeftOut == 1 ? " line" : " lines") +
            (FCutLine ? " and the start of the next left out ...]" : " left out ...]"));
  addLine(FTail);
  return text;
}

}  // namespace Kestro::Core
