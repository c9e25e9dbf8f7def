// Lines within a bound: an ordinary text is kept whole, joined with CR LF;
// any number of lines keeps the first and the last ones, says how many were
// left out, and holds no more than the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.BoundedLines.h"

using namespace Kestro::Core;

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

size_t LinesIn(const std::string& text) {
  size_t n = 1;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

}  // namespace

TEST(BoundedLines, AnOrdinaryTextIsKeptWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"one"}, {"one", "two"}, {"", "after an empty line"}, {"a\r\nb", "c"}, {"", ""},
      // Past the head, within head and tail together.
      {std::string(60, 'h'), std::string(50, 't'), "é😀", std::string(30, 'u')}};
  for (const auto& lines : cases) {
    TBoundedLines kept(/*headLimit=*/64, /*tailLimit=*/64);
    for (const auto& line : lines) kept.Add(line);
    EXPECT_EQ(kept.Text(), Joined(lines)) << Joined(lines);
    EXPECT_EQ(kept.Empty(), lines.empty());
  }
}

TEST(BoundedLines, ManyLinesKeepTheFirstAndTheLastWithinTheBound) {
  TBoundedLines kept(/*headLimit=*/1000, /*tailLimit=*/2000);
  const int count = 200000;
  auto line = [](int i) { return "line " + std::to_string(i) + std::string(40, '.'); };
  for (int i = 0; i < count; ++i) kept.Add(line(i));
  const std::string text = kept.Text();
  EXPECT_LE(text.size(), 1000u + 2 * 2000u + 100u);
  EXPECT_EQ(text.rfind(line(0) + "\r\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - line(count - 1).size()), line(count - 1));
  // The lines shown and the lines left out make up every line, in order.
  const size_t marker = text.find("[... ");
  ASSERT_NE(marker, std::string::npos) << text.substr(0, 2000);
  const size_t markerEnd = text.find(" lines left out ...]", marker);
  ASSERT_NE(markerEnd, std::string::npos);
  const long leftOut = std::stol(text.substr(marker + 5, markerEnd - marker - 5));
  const std::string head = text.substr(0, marker - 2);
  const std::string tail = text.substr(text.find("\r\n", markerEnd) + 2);
  const long headLines = static_cast<long>(LinesIn(head)), tailLines = static_cast<long>(LinesIn(tail));
  EXPECT_EQ(headLines + leftOut + tailLines, count);
  EXPECT_EQ(tail.rfind(line(static_cast<int>(headLines + leftOut)) + "\r\n", 0), 0u);
  // Cleared, it starts afresh.
  kept.Clear();
  kept.Add("new");
  EXPECT_EQ(kept.Text(), "new");
}

// A line longer than the tail's bound keeps its end, from the start of a
// character.
TEST(BoundedLines, AnOverlongLineKeepsItsEndCutBetweenCharacters) {
  TBoundedLines kept(/*headLimit=*/10, /*tailLimit=*/100);
  kept.Add("first");
  std::string huge;
  for (int i = 0; i < 1000; ++i) huge += "é";  // two bytes each
  huge += "END";
  kept.Add(huge);
  const std::string text = kept.Text();
  const std::string marker = "first\r\n[... 0 lines and the start of the next left out ...]\r\n";
  ASSERT_EQ(text.rfind(marker, 0), 0u) << text;
  const std::string end = text.substr(marker.size());
  EXPECT_LE(end.size(), 100u);
  EXPECT_EQ(end.substr(end.size() - 3), "END");
  EXPECT_EQ(end.rfind("é", 0), 0u) << "cut inside a character";
}

// Lines handed over several at once (a program's error lines come eight to
// a message, a long line in pieces) count one by one: the head keeps every
// first line that fits, the tail at least its bound of the last bytes, and
// the lines shown and left out make up every line.
TEST(BoundedLines, LinesHandedOverTogetherCountOneByOne) {
  const size_t head = 100, tail = 300;
  auto pieces = [](size_t bytes, size_t piece) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes; at += piece) lines.push_back(std::string(std::min(piece, bytes - at), 'p'));
    return lines;
  };
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto numbered = [](size_t count, size_t bytes) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
      std::string line = std::to_string(i) + ":";
      lines.push_back(line + std::string(bytes - line.size(), 'n'));
    }
    return lines;
  };
  const struct {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"a first line within the head, then one long line in pieces", plus({std::string(90, 'f')}, pieces(1000, 110))},
      {"one long line in pieces", pieces(1050, 110)},
      {"lines near the head's bound", numbered(100, 90)},
      {"lines near the tail's bound", numbered(12, 290)},
  };
  for (const auto& c : cases) {
    TBoundedLines kept(head, tail);
    for (size_t i = 0; i < c.lines.size(); i += 8)
      kept.Add(Joined({c.lines.begin() + static_cast<long>(i),
                       c.lines.begin() + static_cast<long>(std::min(i + 8, c.lines.size()))}));
    const std::string text = kept.Text();
    size_t headLines = 0, headBytes = 0;
    while (headLines < c.lines.size() && headBytes + (headLines ? 2 : 0) + c.lines[headLines].size() <= head) {
      headBytes += (headLines ? 2 : 0) + c.lines[headLines].size();
      ++headLines;
    }
    const std::string first =
        headLines ? Joined({c.lines.begin(), c.lines.begin() + static_cast<long>(headLines)}) + "\r\n" : "";
    ASSERT_EQ(text.rfind(first + "[... ", 0), 0u) << c.name << "\n" << text;
    const size_t markerEnd = text.find(" left out ...]\r\n");
    ASSERT_NE(markerEnd, std::string::npos) << c.name;
    const std::string shown = text.substr(markerEnd + 16);
    const std::string all = Joined(c.lines);
    EXPECT_GE(shown.size(), tail) << c.name;
    EXPECT_LE(shown.size(), 2 * tail) << c.name;
    EXPECT_EQ(all.substr(all.size() - shown.size()), shown) << c.name;
    const uint64_t leftOut = std::stoull(text.substr(first.size() + 5));
    EXPECT_EQ(headLines + leftOut + LinesIn(shown), c.lines.size()) << c.name;
  }
}
