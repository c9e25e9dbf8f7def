#include <gtest/gtest.h>

#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;

TEST(Unicode, CountsUtf16CodeUnits) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("é"), 1u);
  EXPECT_EQ(Utf16Length("a😀b"), 4u);
  EXPECT_EQ(Utf16Length("\xff"), 1u);  // invalid byte counts as one U+FFFD
}

TEST(Unicode, CopyByUtf16IndexAndCount) {
  struct Case {
    const char* s;
    ptrdiff_t index, count;
    const char* expected;
  } cases[] = {
      {"hello", 2, 3, "ell"},  {"hello", 0, 2, "he"},     {"hello", 4, 99, "lo"},
      {"hello", 9, 1, ""},     {"héllo", 2, 2, "él"},     {"a😀b", 2, 2, "😀"},
      {"a😀b", 3, 2, "\xEF\xBF\xBD" "b"},                 {"a😀b", 1, 2, "a\xEF\xBF\xBD"},
      {"abc", 2, 0, ""},       {"abc", 2, -1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Copy(c.s, c.index, c.count), c.expected) << c.s;
}

TEST(Unicode, OffsetsRoundTrip) {
  std::string s = "é😀x";
  EXPECT_EQ(Utf16OffsetOfByte(s, 2), 1u);
  EXPECT_EQ(Utf16OffsetOfByte(s, 6), 3u);
  EXPECT_EQ(ByteOffsetOfUtf16(s, 1), 2u);
  EXPECT_EQ(ByteOffsetOfUtf16(s, 3), 6u);
  EXPECT_EQ(ByteOffsetOfUtf16(s, 2), 2u);  // inside the pair: start of the pair
  EXPECT_EQ(ByteOffsetOfUtf16(s, 99), s.size());
  EXPECT_EQ(Utf16Pos("x", s), 4u);
  EXPECT_EQ(Utf16Pos("q", s), 0u);
  // From the second half of a pair the search starts after the character.
  EXPECT_EQ(ByteOffsetAtOrAfterUtf16(s, 2), 6u);
  EXPECT_EQ(ByteOffsetAtOrAfterUtf16(s, 1), 2u);
  EXPECT_EQ(ByteOffsetAtOrAfterUtf16(s, 99), s.size());
  EXPECT_EQ(Utf16Pos("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", 2), 4u);
  EXPECT_EQ(Utf16Pos("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 2), 0u);
  EXPECT_EQ(Utf16CharAt(s, 2), char16_t(0xD83D));
}

TEST(Unicode, ConversionsNeverThrowOnBadInput) {
  EXPECT_EQ(SanitizeUtf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a😀é")), "a😀é");
  EXPECT_EQ(Utf16LEBytesToUtf8(Utf8ToUtf16LEBytes("z😀")), "z😀");
}

// Text that keeps lone surrogates reads and writes them in their three-byte
// form; everything else decodes and encodes as strict UTF-8 does.
TEST(Unicode, KeepingSurrogatesChangesOnlySurrogates) {
  const std::string_view texts[] = {"\xED\xA0\x80", "a\xED\xBF\xBFz", "\xF0\x9F\x98\x80\xC3\xA9", "\xC3",
                                    "\xE0\x80\x80"};
  for (std::string_view text : texts) {
    std::string kept, strict;
    for (size_t pos = 0; pos < text.size();)
      AppendUtf8KeepingSurrogates(kept, DecodeUtf8KeepingSurrogates(text, pos));
    for (size_t pos = 0; pos < text.size();) AppendUtf8(strict, DecodeUtf8(text, pos));
    const bool hasSurrogate = text.find('\xED') != std::string_view::npos;
    EXPECT_EQ(kept, hasSurrogate ? std::string(text) : strict) << testing::PrintToString(text);
  }
  size_t pos = 0;
  EXPECT_EQ(DecodeUtf8KeepingSurrogates("\xED\xA0\x80", pos), char32_t(0xD800));
  EXPECT_EQ(pos, 3u);
  std::string out;
  AppendUtf8KeepingSurrogates(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

// The fast paths for ASCII must agree with the general ones wherever ASCII
// and other text meet.
TEST(Unicode, AsciiRunsBesideOtherText) {
  EXPECT_EQ(Utf8ToUtf16LEBytes("a\xC3\xA9\xF0\x9F\x98\x80" "z"), std::string("a\0\xE9\0\x3D\xD8\0\xDE" "z\0", 10));
  EXPECT_EQ(Utf8ToUtf16LEBytes("a\xFF"), std::string("a\0\xFD\xFF", 4));
  EXPECT_EQ(Utf8ToUtf16LEBytes(""), "");
  EXPECT_EQ(Utf16LEBytesToUtf8(std::string("A\x01", 2)), "\xC5\x81");                // U+0141, not "A"
  EXPECT_EQ(Utf16LEBytesToUtf8(std::string("a\0b", 3)), "a\xEF\xBF\xBD");           // odd length
  EXPECT_EQ(Utf16LEBytesToUtf8(std::string("a\0\x00\xD8", 4)), "a\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(UnicodeLowerCase("\xC3\x80" "Bc-Z"), "\xC3\xA0" "bc-z");
  EXPECT_EQ(UnicodeUpperCase("\xC3\xA0" "bC@["), "\xC3\x80" "BC@[");
  // One bad byte anywhere in a long ASCII text, across the 16-byte steps.
  for (size_t at : {0u, 7u, 15u, 16u, 31u, 32u, 47u}) {
    std::string text(48, 'x');
    text[at] = '\xC3';
    EXPECT_FALSE(IsValidUtf8(text)) << at;
    text.insert(at + 1, "\xA9");
    EXPECT_TRUE(IsValidUtf8(text)) << at;
  }
}

namespace {

// UTF-8 validity read straight from the encoding's table of well-formed
// sequences, byte by byte.
bool WellFormedUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Every byte followed by each byte where the ranges change, and sequences of
// up to four such bytes, at places around the steps of sixteen and eight
// bytes and the text's end, in ASCII and in text of two-byte characters.
TEST(Unicode, ValidityAgreesWithTheTableOfWellFormedSequences) {
  const std::string ascii(48, 'x');
  std::string latin;
  while (latin.size() < 48) latin += "\xC3\xA9";
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  const unsigned char fewer[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xE0, 0xFF};
  size_t disagreements = 0;
  auto check = [&](std::string text) {
    const bool expected = WellFormedUtf8(text);
    if (IsValidUtf8(text) != expected) {
      if (++disagreements <= 10) ADD_FAILURE() << ::testing::PrintToString(text) << " expected " << expected;
    }
  };
  for (const std::string& frame : {ascii, latin}) {
    for (size_t at : {0u, 7u, 8u, 14u, 15u, 16u, 31u, 46u, 47u}) {
      for (int a = 0; a < 256; ++a) {
        for (unsigned char b : edges) {
          std::string text = frame;
          text[at] = static_cast<char>(a);
          if (at + 1 < text.size()) text[at + 1] = static_cast<char>(b);
          check(text);
        }
      }
    }
  }
  for (size_t at : {13u, 14u, 15u, 16u, 45u}) {
    for (unsigned lead = 0xC0; lead < 0x100; ++lead) {
      for (unsigned char b1 : edges) {
        for (unsigned char b2 : fewer) {
          for (unsigned char b3 : fewer) {
            std::string text = ascii;
            text[at] = static_cast<char>(lead);
            text[at + 1] = static_cast<char>(b1);
            text[at + 2] = static_cast<char>(b2);
            text[at + 3] = static_cast<char>(b3);
            check(text);
          }
        }
      }
    }
  }
  // Lengths around the steps, and a text that is short by a byte.
  for (size_t n = 0; n <= 40; ++n) {
    check(latin.substr(0, n));
    check(ascii.substr(0, n) + "\xE2\x82\xAC" + latin.substr(0, n));
  }
  EXPECT_EQ(disagreements, 0u);
}

TEST(Unicode, TextWithoutBomFallsBackToWindows1252) {
  EXPECT_EQ(DecodeTextWithoutBom("caf\xC3\xA9"), "café");
  EXPECT_EQ(DecodeTextWithoutBom("caf\xE9 \x80"), "café €");
  EXPECT_EQ(Utf8ToWindows1252("café €😀"), "caf\xE9 \x80?");
}

TEST(Unicode, CaseFoldingIsAToZOnly) {
  EXPECT_EQ(LowerCaseAZ("AbÉ"), "abÉ");
  EXPECT_TRUE(SameTextAZ("Name", "nAME"));
  EXPECT_FALSE(SameTextAZ("É", "é"));
  EXPECT_LT(CompareTextAZ("apple", "Banana"), 0);
  EXPECT_EQ(CompareTextAZ("ABC", "abc"), 0);
  // Letters outside A to Z differ even when their UTF-8 forms share the
  // first byte (É = C3 89, é = C3 A9), and in UTF-16 order.
  EXPECT_LT(CompareTextAZ("caf\xC3\x89=9", "CAF\xC3\xA9=9"), 0);
  EXPECT_LT(CompareTextAZ("x\xF0\x9F\x98\x80", "X\xF0\x9F\x98\x81"), 0);
  EXPECT_GT(CompareTextAZ("\xEF\xBD\x9E", "\xF0\x9F\x98\x80"), 0);
  EXPECT_EQ(UnicodeLowerCase("ÉÀ Ω"), "éà ω");
}

TEST(Unicode, Utf16OrderDiffersFromCodePointOrderAboveBmp) {
  // U+FF5E sorts after a surrogate pair's lead unit D83D in code point order
  // but before it... the other way round: UTF-16 puts U+FF5E after 😀.
  EXPECT_GT(CompareUtf16("\xEF\xBD\x9E", "😀"), 0);
  EXPECT_LT(CompareUtf16("a", "b"), 0);
  EXPECT_LT(CompareUtf16("a", "ab"), 0);
}
