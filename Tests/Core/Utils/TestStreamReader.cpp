/*
 * Checks TStreamReader over in-memory byte strings and one temporary file: encoding detection,
 * line splitting, decoding across buffer blocks, rewinding, character reads and stream ownership.
 * A TBytes stream is filled and set back to its start, a reader is built on it, and what it
 * returns is compared with UTF-8 literals. Reads move the reader on, so within a test an
 * expectation depends on the calls before it. A stream declared as a local comes before its reader
 * and so outlives it.
 */
#include <gtest/gtest.h>

#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.StreamReader.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

// A memory stream holding `bytes`, at its start.
struct TBytes : TMemoryStream {
  explicit TBytes(const std::string& bytes) {
    // Writing leaves the position behind the last byte, so without the step back a reader would
    // start at the end.
    WriteBytes(bytes);
    SetPosition(0);
  }
};

std::vector<std::string> AllLines(TStreamReader& r) {
  std::vector<std::string> lines;
  while (!r.EndOfStream()) lines.push_back(r.ReadLine());
  return lines;
}

TEST(TStreamReader, DetectsAUtf16MarkThroughAUtf8Reader) {
  const std::string text = "héllo 😀\r\nline two";
  TBytes s("\xFF\xFE" + Utf8ToUtf16LEBytes(text));
  TStreamReader r(&s, TEncoding::UTF8(), true);
  EXPECT_EQ(r.ReadToEnd(), text);
  EXPECT_EQ(r.CurrentEncoding(), TEncoding::Unicode());
  EXPECT_EQ(r.ReadToEnd(), "");
  EXPECT_EQ(r.Peek(), -1);
  EXPECT_EQ(r.Read(), -1);
}

TEST(TStreamReader, LinesEndAtLfCrOrCrLf) {
  // CR LF must count as one break: taken as two it would put an empty line between c and d.
  TBytes s("a\rb\nc\r\nd");
  TStreamReader r(&s);
  EXPECT_EQ(AllLines(r), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(r.EndOfStream());
  EXPECT_EQ(r.ReadLine(), "");

  TBytes blank("a\n\nb\r\n");
  TStreamReader r2(&blank);
  EXPECT_EQ(AllLines(r2), (std::vector<std::string>{"a", "", "b"}));
}

TEST(TStreamReader, CharactersCutByABlockAreDecodedOnceAndWhole) {
  struct TCase {
    std::string Bytes;
    std::string Text;
  };
  // The third case has 2 mark bytes and 62 units of 2 bytes, 126 in all, so a 128-byte block ends
  // between the two surrogates of 😀.
  const TCase cases[] = {
      {std::string(127, 'x').append("\xC3\xA9yz"), std::string(127, 'x').append("éyz")},  // é over bytes 128/129
      {std::string(126, 'x').append("\xF0\x9F\x98\x80!"), std::string(126, 'x').append("😀!")},  // 😀 over 127..130
      // UTF-16: mark, 62 units, then a surrogate pair over bytes 127..130.
      {std::string("\xFF\xFE").append(Utf8ToUtf16LEBytes(std::string(62, 'x').append("😀!"))),
       std::string(62, 'x').append("😀!")},
  };
  for (const auto& c : cases) {
    TBytes s(c.Bytes);
    TStreamReader r(&s, TEncoding::UTF8(), true, 10);
    EXPECT_EQ(r.BufferSize(), 128);  // raised to the minimum
    EXPECT_EQ(r.ReadLine(), c.Text);
  }
}

TEST(TStreamReader, RewindSkipsTheDetectedMark) {
  TBytes s("\xEF\xBB\xBFline1\nline2");
  TStreamReader r(&s);
  EXPECT_EQ(r.ReadLine(), "line1");
  r.Rewind();
  // A reader that went back to byte 0 and decoded the mark again would give U+FEFF here.
  EXPECT_EQ(r.Peek(), 'l');
  EXPECT_EQ(r.ReadLine(), "line1");
  EXPECT_EQ(r.ReadLine(), "line2");
  EXPECT_EQ(r.CurrentEncoding(), TEncoding::UTF8());

  // Without detection the reader's own encoding's mark is skipped.
  TBytes s2("\xEF\xBB\xBF" "abc");
  TStreamReader r2(&s2, TEncoding::UTF8(), false);
  EXPECT_EQ(r2.ReadToEnd(), "abc");
}

TEST(TStreamReader, CharacterAndBlockReads) {
  TBytes s("a😀bc");
  TStreamReader r(&s);
  EXPECT_EQ(r.Peek(), 'a');
  EXPECT_EQ(r.Read(), 'a');
  EXPECT_EQ(r.Read(), 0xD83D);  // characters are UTF-16 code units
  EXPECT_EQ(r.Read(), 0xDE00);
  std::u16string buf(2, u'_');
  // Two characters are left of the five asked for. Writing from index 1 needs length 3, so the
  // two-unit buffer is grown.
  EXPECT_EQ(r.Read(buf, 1, 5), 2);
  EXPECT_EQ(buf, u"_bc");
  EXPECT_EQ(r.ReadBlock(buf, 0, 1), -1);
  EXPECT_THROW(r.Read(buf, -1, 1), EArgumentOutOfRangeException);
}

TEST(TStreamReader, InvalidUtf8WithoutAMarkReadsAsAnsi) {
  // E9 opens a multi-byte sequence in UTF-8, but a line feed follows, so the bytes cannot be
  // UTF-8.
  TBytes s("caf\xE9\n\x80");
  TStreamReader r(&s);
  EXPECT_EQ(r.ReadLine(), "café");
  EXPECT_EQ(r.ReadLine(), "€");
  EXPECT_EQ(r.CurrentEncoding(), TEncoding::ANSI());
}

TEST(TStreamReader, OnlyAMarkIsAnEmptyText) {
  TBytes s("\xEF\xBB\xBF");
  TStreamReader r(&s);
  EXPECT_TRUE(r.EndOfStream());
  EXPECT_EQ(r.ReadLine(), "");
}

TEST(TStreamReader, ArgumentErrorsAndFiles) {
  try {
    TStreamReader r(static_cast<TStream*>(nullptr));
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), "Parameter Stream cannot be nil");
  }
  TBytes s("x");
  try {
    TStreamReader r(&s, nullptr, true);
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), "Parameter Encoding cannot be nil");
  }
  TTempFolder tmp;
  WriteBytes(tmp.File("f.txt"), "one\r\ntwo\r\n");
  {
    TStreamReader r(tmp.File("f.txt"));
    EXPECT_EQ(AllLines(r), (std::vector<std::string>{"one", "two"}));
    EXPECT_NE(r.BaseStream(), nullptr);
    r.Close();
    EXPECT_EQ(r.BaseStream(), nullptr);
    EXPECT_TRUE(r.EndOfStream());
  }
  EXPECT_THROW(TStreamReader r(tmp.File("missing.txt")), EFOpenError);

  // OwnStream hands the stream to the reader.
  auto* owned = new TBytes("z");
  {
    TStreamReader r(owned);
    // From here the test must not delete the stream it made with new.
    r.OwnStream();
    EXPECT_EQ(r.ReadToEnd(), "z");
  }
}

TEST(TStreamReader, AnyRunOfBadBytesAtABlocksEndReadsAsTheWholeTextDoes) {
  // The reader's text is the text of the whole stream decoded at once, for
  // every block size, whatever sits at the cut.
  std::string units;  // UTF-16LE: ten unpaired high surrogates, then text
  // The mark and 60 letters take 122 bytes and these units the next 20, so block sizes 128 to 140
  // all cut inside the run, the odd ones in the middle of a unit.
  for (int i = 0; i < 10; ++i) units += "\x3D\xD8";
  const std::string utf16 = "\xFF\xFE" + Utf8ToUtf16LEBytes(std::string(60, 'x')) + units +
                            Utf8ToUtf16LEBytes("é😀 after" + std::string(300, 'y'));
  const std::string utf8 = "\xEF\xBB\xBF" + std::string(120, 'x') + std::string(9, '\xF0') + "\xE2\x82" +
                           "é😀 after" + std::string(300, 'y');
  for (const std::string* bytes : {&utf16, &utf8}) {
    const TEncoding* encoding = nullptr;
    // The result is the mark's length, cut off below because the reader leaves the mark out of its
    // text too.
    const size_t mark = TEncoding::GetBufferEncoding(*bytes, encoding, nullptr);
    const std::string whole = encoding->GetString(std::string_view(*bytes).substr(mark));
    for (int size = 128; size <= 140; ++size) {
      TBytes s(*bytes);
      TStreamReader r(&s, TEncoding::UTF8(), true, size);
      EXPECT_EQ(r.ReadToEnd(), whole) << "block size " << size;
    }
  }
}

TEST(TStreamReader, LongTextThroughASmallBuffer) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " é😀\r\n";
  TBytes s(text);
  TStreamReader r(&s, TEncoding::UTF8(), true, 128);
  std::vector<std::string> lines = AllLines(r);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines[0], "line 0 é😀");
  EXPECT_EQ(lines[499], "line 499 é😀");
}

}  // namespace
