// Lines within a bound: an ordinary text is kept whole, joined with CR LF;
// any number of lines keeps the first and the last ones, says how many were
// left out, and holds no more than the bound.
#include <gtest/gtest.h>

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
  auto lines = [](const std::string& s) {
    long n = 1;
    for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at + 2)) ++n;
    return n;
  };
  const long headLines = lines(head), tailLines = lines(tail);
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
