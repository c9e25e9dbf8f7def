// Input readers, the character table, JSON escaping and ISO 8601 dates.
#include <gtest/gtest.h>

#include <cmath>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/TimeZoneGuard.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.IO.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"
#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using namespace Kestro::Core;
using YAMLTest::ErrorOf;

namespace {

// Puts the bytes in the caller's memory stream and opens a reader on it, so that the tests can
// hold the stream reader against the string reader. The rewind is needed because writing leaves
// the position behind the last byte, where the reader would find nothing. The tests declare the
// stream ahead of the reader, so it outlives the reader that loads blocks from it.
TRef<IInputReader> StreamReaderOver(TMemoryStream& stream, std::string_view bytes) {
  stream.WriteBytes(bytes);
  stream.SetPosition(0);
  return TInputReaderFactory::CreateFromStream(&stream);
}

}  // namespace

TEST(YAMLInputReader, EmptyInputOnBothReaders) {
  TMemoryStream stream;
  for (auto r : {TInputReaderFactory::CreateFromString(""), StreamReaderOver(stream, "")}) {
    EXPECT_TRUE(r->IsEOF());
    EXPECT_EQ(r->Current(), u'\0');
    // Positions, lines and columns count from 1 once there is input; -1 marks that there is no
    // current character.
    EXPECT_EQ(r->Position(), -1);
    EXPECT_EQ(r->Line(), -1);
    EXPECT_EQ(r->Column(), -1);
  }
}

TEST(YAMLInputReader, LineAndColumnCountingDiffersOnLoneCR) {
  // a, b, CR, LF, c: CR keeps the column, LF ends the line.
  auto s = TInputReaderFactory::CreateFromString("ab\r\ncd");
  // Each pair is taken before the Read that passes the character, so the list holds one entry per
  // character, CR and LF included.
  std::vector<std::pair<int, int>> pos;
  while (!s->IsEOF()) {
    pos.emplace_back(s->Line(), s->Column());
    s->Read();
  }
  EXPECT_EQ(pos, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {1, 3}, {2, 1}, {2, 2}}));

  auto str = TInputReaderFactory::CreateFromString("a\rb");
  str->Skip(2);
  EXPECT_EQ(str->Current(), u'b');
  EXPECT_EQ(str->Line(), 1);
  TMemoryStream stream;
  // For the same three bytes the stream reader ends the line at a lone CR and the string reader
  // does not, so the line in an error text can depend on how the input came in.
  auto st = StreamReaderOver(stream, "a\rb");
  st->Skip(2);
  EXPECT_EQ(st->Current(), u'b');
  EXPECT_EQ(st->Line(), 2);
}

// Peek counts from the current character, with 1 as its default, and gives NUL past the end.
// Restore uses up the saved position, so a second one without a new Save throws.
TEST(YAMLInputReader, PeekSaveRestoreAndErrors) {
  TMemoryStream stream;
  for (auto r : {TInputReaderFactory::CreateFromString("abcd"), StreamReaderOver(stream, "abcd")}) {
    EXPECT_EQ(r->Peek(0), u'a');
    EXPECT_EQ(r->Peek(), u'b');
    EXPECT_EQ(r->Peek(3), u'd');
    EXPECT_EQ(r->Peek(4), u'\0');
    r->Save();
    r->Skip(2);
    EXPECT_EQ(r->Previous(), u'b');
    r->Restore();
    EXPECT_EQ(r->Current(), u'a');
    EXPECT_EQ(r->Position(), 1);
    EXPECT_EQ(ErrorOf([&] { r->Restore(); }), "No saved position");
    EXPECT_EQ(ErrorOf([&] { r->Skip(-1); }), "Input reader cannot read backwards");
  }
  auto s = TInputReaderFactory::CreateFromString("ab");
  s->Save();
  s->Read();
  // The saves do not stack: the first was made at 'a', and the single Restore returns to 'b'.
  s->Save();  // the string reader keeps the second
  s->Restore();
  EXPECT_EQ(s->Current(), u'b');
  TMemoryStream st2;
  auto t = StreamReaderOver(st2, "ab");
  t->Save();
  // The stream reader refuses a second Save while one is pending, so code meant for both readers
  // must not nest them.
  EXPECT_EQ(ErrorOf([&] { t->Save(); }), "Nested save detected - not supported");
}

TEST(YAMLInputReader, StreamEncodingsAndBlockBoundaries) {
  // A three-byte character split by the 8192-byte block boundary arrives
  // whole and once.
  std::string bytes(8191, 'a');
  bytes += "\xE2\x82\xAC" "x";
  TMemoryStream stream;
  auto r = StreamReaderOver(stream, bytes);
  // The character takes bytes 8192 to 8194, one in the first block and two in the next. Position
  // counts characters, so it stands at 8192 here, and one Read passes all three bytes.
  r->Skip(8191);
  EXPECT_EQ(r->Current(), u'\u20AC');
  EXPECT_EQ(r->Position(), 8192);
  r->Read();
  EXPECT_EQ(r->Current(), u'x');
  r->Read();
  EXPECT_TRUE(r->IsEOF());

  TMemoryStream utf8bom, utf16le, utf16be;
  EXPECT_EQ(StreamReaderOver(utf8bom, "\xEF\xBB\xBFz")->Current(), u'z');
  // The literal is split because \xFE would take the following 'a' as a further hex digit. The
  // explicit length keeps the zero bytes, at which a plain C string would end.
  auto le = StreamReaderOver(utf16le, std::string("\xFF\xFE" "a\0\xE9\0", 6));
  EXPECT_EQ(le->Read(), u'a');
  EXPECT_EQ(le->Read(), u'\u00E9');
  auto be = StreamReaderOver(utf16be, std::string("\xFE\xFF\0a", 4));
  EXPECT_EQ(be->Current(), u'a');
}

TEST(YAMLInputReader, StreamRestoreAfterTheBufferWasRefilled) {
  std::string bytes;
  for (int i = 0; i < 9000; ++i) bytes += static_cast<char>('a' + i % 26);
  TMemoryStream stream;
  auto r = StreamReaderOver(stream, bytes);
  // Leaves 12 bytes of the first 8192-byte block, so the Peek and the Skip below both need the
  // next block while the saved position lies in the old one.
  r->Skip(8180);
  char16_t saved = r->Current();
  r->Save();
  EXPECT_EQ(r->Peek(500), static_cast<char16_t>('a' + (8180 + 500) % 26));
  r->Skip(700);
  EXPECT_EQ(r->Position(), 8881);
  r->Restore();
  EXPECT_EQ(r->Current(), saved);
  EXPECT_EQ(r->Position(), 8181);
  // Index 8180 plus 819 is 8999, the last byte. Landing there shows that nothing was lost or read
  // twice after the Restore.
  r->Skip(819);
  EXPECT_EQ(r->Current(), static_cast<char16_t>('a' + 8999 % 26));
  r->Read();
  EXPECT_TRUE(r->IsEOF());
}

// Whole words are compared, so giving one of these characters another class bit changes the
// expected number here.
TEST(YAMLCharClasses, TableWords) {
  EXPECT_EQ(CharClassTable[u'0'], 0x1D6);
  EXPECT_EQ(CharClassTable[u'7'], 0xD6);
  EXPECT_EQ(CharClassTable[u'9'], 0x56);
  EXPECT_EQ(CharClassTable[u'a'], 0x5C);
  EXPECT_EQ(CharClassTable[u'z'], 0x58);
  EXPECT_EQ(CharClassTable[u'\t'], 0x01);
  EXPECT_EQ(CharClassTable[u'\r'], 0x20);
  EXPECT_EQ(CharClassTable[u'-'], 0x40);
  EXPECT_EQ(CharClassTable[0xE9], 0);
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(0), "");
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(32).size(), 32u);
  EXPECT_EQ(TYAMLCharUtils::SpaceStr(33).size(), 33u);
}

// A character beyond U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// ten bits give D83D and lower ten DE00. Other non-ASCII text, the slash and DEL pass through as
// they are.
TEST(YAMLCharClasses, JSONEscaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\x01\"", "a\\u0001\\\""},
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
      {"\xC3\xA9/\x7F", "\xC3\xA9/\x7F"},
      {"\b\t\n\f\r\\", "\\b\\t\\n\\f\\r\\\\"},
      {"\x1F\x0B", "\\u001F\\u000B"},
      {"\xED\xA0\x80x", "\\uD800x"},  // a lone surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(TYAMLCharUtils::EscapeStringForJSON(c.in), c.out) << c.in;
}

TEST(YAMLDates, ReadAndWriteISO8601) {
  // The offset is subtracted, so -05:00 adds five hours and the date moves to the 15th. The
  // fraction .10 means 100 milliseconds, not 10.
  TDateTime utc = TYAMLDateUtils::ISO8601StrToUTCDateTime("2001-12-14T21:59:43.10-05:00");
  EXPECT_NEAR(utc, EncodeDateTime(2001, 12, 15, 2, 59, 43, 100), 1e-9);
  EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(utc), "2001-12-15T02:59:43.100Z");
  // Milliseconds are written with three digits, or left out when they are zero.
  EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(EncodeDateTime(2001, 12, 15, 2, 59, 43, 0)), "2001-12-15T02:59:43Z");
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime("20011214Z"), EncodeDate(2001, 12, 14), 1e-9);
  EXPECT_NEAR(TYAMLDateUtils::ISO8601StrToUTCDateTime("2001-12-14 21:59:43.5Z"), EncodeDateTime(2001, 12, 14, 21, 59, 43, 500), 1e-9);
  // Month 13 fails the check of the single values. 30 February passes it and fails when the date
  // is built, so its text differs and is compared by its start.
  EXPECT_EQ(ErrorOf([] { TYAMLDateUtils::ISO8601StrToUTCDateTime("2001-13-01"); }),
            "Invalid date/time values in ISO 8601 string: 2001-13-01");
  EXPECT_TRUE(YAMLTest::StartsWith(ErrorOf([] { TYAMLDateUtils::ISO8601StrToUTCDateTime("2001-02-30"); }),
                                   "Error creating datetime from ISO 8601 string \"2001-02-30\": "));
  EXPECT_EQ(ErrorOf([] { TYAMLDateUtils::ISO8601StrToUTCDateTime("200112"); }),
            "Invalid ISO 8601 date format: 200112");
  // Zero counts as no date and gives an empty text.
  EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(0), "");
}

// A time with a zone read as local time: west of UTC and in zones whose
// offset is not whole hours, the local reading keeps the minute; before
// 1899-12-30 (negative date-times) the zone arithmetic moves along the time
// line like after it.
TEST(YAMLDates, ZoneArithmeticWestOfUTCAndBeforeTheEpoch) {
  // In a POSIX zone string the offset is what must be added to local time to reach UTC, so a
  // positive 3:30 lies west.
  Kestro::Testing::TimeZoneGuard tz("XST3:30");  // UTC-03:30 all year
  // In the first case 21:59:43-05:00 is 02:59:43 UTC on the 15th, and 3:30 less gives 23:29:43
  // local on the 14th. A text without a zone is taken as local time, so its UTC value lies 3:30
  // later.
  struct Case {
    const char* text;
    TDateTime utc, local;
  } cases[] = {
      {"2001-12-14T21:59:43-05:00", EncodeDateTime(2001, 12, 15, 2, 59, 43, 0), EncodeDateTime(2001, 12, 14, 23, 29, 43, 0)},
      {"2001-12-14T21:59:43Z", EncodeDateTime(2001, 12, 14, 21, 59, 43, 0), EncodeDateTime(2001, 12, 14, 18, 29, 43, 0)},
      {"2001-12-14T21:59:43", EncodeDateTime(2001, 12, 15, 1, 29, 43, 0), EncodeDateTime(2001, 12, 14, 21, 59, 43, 0)},
      {"1850-06-01T10:00:00+02:00", EncodeDateTime(1850, 6, 1, 8, 0, 0, 0), EncodeDateTime(1850, 6, 1, 4, 30, 0, 0)},
      {"1899-12-29T23:00:00-02:00", EncodeDateTime(1899, 12, 30, 1, 0, 0, 0), EncodeDateTime(1899, 12, 29, 21, 30, 0, 0)},
      {"1899-12-29T01:00:00", EncodeDateTime(1899, 12, 29, 4, 30, 0, 0), EncodeDateTime(1899, 12, 29, 1, 0, 0, 0)},
      {"1800-01-01", EncodeDateTime(1800, 1, 1, 3, 30, 0, 0), EncodeDate(1800, 1, 1)},
  };
  // Both sides go through the same writer, so the comparison is of date and time to the
  // millisecond. The "Z" it adds to the local values has no meaning here.
  for (const auto& c : cases) {
    EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(TYAMLDateUtils::ISO8601StrToUTCDateTime(c.text)),
              TYAMLDateUtils::UTCDateToISO8601Str(c.utc))
        << c.text;
    EXPECT_EQ(TYAMLDateUtils::UTCDateToISO8601Str(TYAMLDateUtils::ISO8601StrToLocalDateTime(c.text)),
              TYAMLDateUtils::UTCDateToISO8601Str(c.local))
        << c.text << " read as local time";
  }
  EXPECT_EQ(TYAMLDateUtils::LocalDateToISO8601Str(EncodeDateTime(1850, 6, 1, 4, 30, 0, 0)), "1850-06-01T04:30:00-03:30");
}
