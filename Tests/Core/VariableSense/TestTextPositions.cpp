/*
 * Pins down four text types through their interfaces: offset ranges, line and column positions,
 * ranges of positions, and a character reader. The small factories build the inputs, and each test
 * then checks values worked out by hand. The range tests mostly contrast calls that change an
 * object with calls that return an adjusted copy. The reader tests are sequences, where every read
 * moves an offset that later checks rely on, so their steps cannot be reordered.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextPosition.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextRange.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextReader.h"

using namespace Kestro::Core;

namespace {

// Keeps the arguments in the order given, so s may be larger than e to build a reversed range.
TRef<ITextRange> Range(int s, int e) { return MakeObject<TTextRange>(s, e); }
TRef<ITextPosition> Pos(int offset, int line, int col) {
  return MakeObject<TTextPosition>(offset, line, col);
}
TRef<ITextReader> Reader(const std::string& s) { return MakeObject<TTextReader>(s); }

}  // namespace

// --- offset ranges -------------------------------------------------------------

TEST(TextRange, ReversedRangeIsNormalisedOnlyTemporarily) {
  TRef<ITextRange> r = Range(5, 2);
  // Length is end minus start, 2 - 5 = -3, while Contains works on the sorted bounds 2 to 5.
  EXPECT_FALSE(r->GetIsNormalised());
  EXPECT_EQ(r->GetLength(), -3);
  EXPECT_EQ(r->GetAbsoluteLength(), 3);
  EXPECT_TRUE(r->Contains(3));
  EXPECT_TRUE(r->Contains(2));
  EXPECT_FALSE(r->Contains(6));
  EXPECT_EQ(r->GetStartOffset(), 5);  // the temporary swap was undone
  EXPECT_EQ(r->GetEndOffset(), 2);
  EXPECT_FALSE(r->GetIsNormalised());
  EXPECT_EQ(r->GetFirstOffset(), 2);
  EXPECT_EQ(r->GetLastOffset(), 5);
  // Returns a sorted range and leaves r alone, as the next check shows; only Normalise changes r
  // itself.
  EXPECT_EQ(r->NormalisedTextRange()->ToString(), "(2,5)");
  EXPECT_EQ(r->ToString(), "(5,2)");
  r->Normalise();
  EXPECT_TRUE(r->GetIsNormalised());
  EXPECT_EQ(r->ToString(), "(2,5)");
}

TEST(TextRange, OpenAndEmptyRanges) {
  // With one argument the end stays -1, which marks the range as open. It then contains just its
  // start, and its length is 0 rather than -1 - 4 = -5.
  TRef<ITextRange> open = MakeObject<TTextRange>(4);
  EXPECT_TRUE(open->Contains(4));
  EXPECT_FALSE(open->Contains(3));
  EXPECT_FALSE(open->Contains(5));
  EXPECT_EQ(open->GetLength(), 0);
  EXPECT_EQ(open->GetAbsoluteLength(), 0);
  EXPECT_EQ(open->ToString(), "(4,-1)");

  TRef<ITextRange> unset = MakeObject<TTextRange>();
  EXPECT_EQ(unset->ToString(), "(-1,-1)");
  EXPECT_FALSE(Range(3, 3)->GetIsNormalised());  // empty counts as not normalised
  EXPECT_TRUE(Range(3, 3)->GetIsZeroLength());
  EXPECT_TRUE(Range(3, 4)->GetIsNormalised());
  // The second argument is a length, so the end is 3 + 4 = 7.
  EXPECT_EQ(TTextRange::FromSpan(3, 4)->ToString(), "(3,7)");
}

TEST(TextRange, ComparisonsAndUnion) {
  // Takes the lowest and highest of the four offsets, so the gap between 4 and 7 is covered too.
  EXPECT_EQ(TTextRange::Union(Range(2, 4), Range(9, 7))->ToString(), "(2,9)");
  // 1 means "this one comes first".
  EXPECT_EQ(Range(1, 3)->CompareTo(Range(2, 5)), 1);
  EXPECT_EQ(Range(2, 5)->CompareTo(Range(1, 3)), -1);
  // Both ranges have 2 as their lowest offset, which is enough for a 0 here although their far
  // ends, 5 and 9, differ.
  EXPECT_EQ(Range(5, 2)->CompareTo(Range(2, 9)), 0);
  EXPECT_TRUE(Range(2, 5)->IsEqualTo(Range(5, 2)));
  EXPECT_FALSE(Range(2, 5)->IsEqualTo(Range(2, 6)));
  // Bordering means sharing an end offset. Ranges ending at 5 and starting at 6 do not border.
  EXPECT_TRUE(Range(2, 5)->BordersOn(Range(5, 9)));
  EXPECT_TRUE(Range(2, 5)->BordersOn(Range(0, 2)));
  EXPECT_FALSE(Range(2, 5)->BordersOn(Range(6, 9)));
  EXPECT_TRUE(Range(2, 5)->IntersectsWith(Range(9, 5)));
  EXPECT_FALSE(Range(2, 5)->OverlapsWith(Range(6, 9)));
  EXPECT_TRUE(Range(2, 5)->IntersectsWith(5));
  TRef<ITextRange> clone = Range(5, 2)->Clone();
  EXPECT_EQ(clone->ToString(), "(5,2)");
}

// --- positions -------------------------------------------------------------------

TEST(TextPosition, OrdersByLineThenColumnIgnoringOffset) {
  // The offsets 10 and 1 deliberately contradict the columns 3 and 5, so ordering by offset would
  // fail these checks.
  TRef<ITextPosition> a = Pos(10, 2, 3);
  TRef<ITextPosition> b = Pos(1, 2, 5);
  EXPECT_EQ(a->CompareTo(b), 1);
  EXPECT_EQ(b->CompareTo(a), -1);
  EXPECT_EQ(a->CompareTo(Pos(99, 2, 3)), 0);
  EXPECT_EQ(Pos(1, 1, 9)->CompareTo(Pos(1, 2, 1)), 1);
  EXPECT_TRUE(a->IsEqualTo(Pos(1, 2, 3)));
  EXPECT_EQ(a->ToString(), "( Char :3, Line:2, Offset:10) ");

  // Compares equal to a but is another object. Comparing pointers shows that on a tie First
  // returns its left argument and Last its right one.
  TRef<ITextPosition> tie = Pos(7, 2, 3);
  EXPECT_EQ(TTextPosition::First(a, tie).Get(), a.Get());
  EXPECT_EQ(TTextPosition::Last(a, tie).Get(), tie.Get());
  EXPECT_EQ(TTextPosition::First(b, a).Get(), a.Get());
  EXPECT_EQ(TTextPosition::Last(b, a).Get(), b.Get());
  EXPECT_TRUE(TTextPosition::Empty()->GetIsEmpty());
  EXPECT_EQ(TTextPosition::Zero()->ToString(), "( Char :0, Line:0, Offset:0) ");
}

TEST(TextPositionRange, LengthContainsAndNormalise) {
  // The arguments are offset, line and column of the start, then the same three for the end.
  TRef<ITextPositionRange> r = MakeObject<TTextPositionRange>(1, 1, 1, 5, 1, 5);
  EXPECT_EQ(r->GetLength(), 4);
  EXPECT_TRUE(r->Contains(5));
  EXPECT_FALSE(r->Contains(6));
  // The ends are already in order, yet the answer is false, so order alone does not make a range
  // normalised.
  EXPECT_FALSE(r->GetIsNormalised());
  EXPECT_EQ(r->ToString(), "[( Char :1, Line:1, Offset:1) ,( Char :5, Line:1, Offset:5) )");

  // Reversed on one line: swapped by column; on two lines: by line.
  TRef<ITextPositionRange> back = MakeObject<TTextPositionRange>(5, 1, 5, 1, 1, 1);
  EXPECT_EQ(back->GetLength(), 4);
  EXPECT_EQ(back->GetStartPosition()->GetOffset(), 5);  // the copy was normalised, not this
  back->Normalise();
  EXPECT_EQ(back->GetStartPosition()->GetOffset(), 1);
  // The line count is the difference 3 - 1 = 2, not the three lines the range touches.
  TRef<ITextPositionRange> lines = MakeObject<TTextPositionRange>(20, 3, 1, 2, 1, 9);
  EXPECT_EQ(lines->GetLines(), 2);
  EXPECT_EQ(lines->NormalisedTextPositionRange()->GetStartPosition()->GetLine(), 1);

  // An end of all -1 leaves the range open, as with offset ranges.
  TRef<ITextPositionRange> open = MakeObject<TTextPositionRange>(Pos(3, 1, 3), Pos(-1, -1, -1));
  EXPECT_TRUE(open->Contains(3));
  EXPECT_FALSE(open->Contains(2));

  TRef<ITextPositionRange> u = TTextPositionRange::Union(
      MakeObject<TTextPositionRange>(9, 2, 1, 12, 2, 4), MakeObject<TTextPositionRange>(1, 1, 1, 3, 1, 3));
  EXPECT_EQ(u->GetStartPosition()->GetOffset(), 9);  // start of the first, end of the second
  EXPECT_EQ(u->GetEndPosition()->GetOffset(), 3);
}

TEST(TextPositionRange, KeepsCopiesAndReportsUnimplemented) {
  TRef<ITextPosition> p = Pos(4, 1, 4);
  // One position fills both ends, but each end is its own copy, so neither shares an object with p
  // or with the other.
  TRef<ITextPositionRange> r = MakeObject<TTextPositionRange>(p);
  EXPECT_NE(r->GetStartPosition().Get(), p.Get());
  EXPECT_NE(r->GetStartPosition().Get(), r->GetEndPosition().Get());
  EXPECT_TRUE(r->GetIsZeroLength());
  r->Normalise();
  // Setting an end after Normalise leaves the range reported as not normalised.
  r->SetEndPosition(Pos(8, 1, 8));
  EXPECT_FALSE(r->GetIsNormalised());
  EXPECT_FALSE(r->GetIsEmpty());
  EXPECT_TRUE(MakeObject<TTextPositionRange>(TTextPosition::Empty())->GetIsEmpty());
  try {
    r->GetFirstPosition();
    // Reached only when nothing was thrown. The try block is used because the message is checked
    // too.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Not Implemented");
  }
  EXPECT_THROW(r->OverlapsWith(r), Exception);
  EXPECT_THROW(r->Contains(p), Exception);
}

// --- reader ----------------------------------------------------------------------

TEST(TextReader, EmptyText) {
  TRef<ITextReader> r = Reader("");
  // A zero character stands for "nothing to read". None of these calls moves the offset off -1,
  // the value for empty text.
  EXPECT_EQ(r->Read(), 0);
  EXPECT_EQ(r->Peek(), 0);
  EXPECT_EQ(r->Current(), 0);
  EXPECT_EQ(r->ReadReverse(), 0);
  EXPECT_EQ(r->GetOffset(), -1);
  EXPECT_TRUE(r->GetIsAtStart());
  EXPECT_FALSE(r->GetIsAtEnd());
  EXPECT_EQ(r->SubString(1, 5), "");
}

TEST(TextReader, CountsLinesForwardOnCrAndBackwardOnLf) {
  TRef<ITextReader> r = Reader("a\r\nb");
  EXPECT_EQ(r->GetLength(), 4);
  std::u16string read;
  // CR and LF together advance the line once, from 1 to 2.
  for (int i = 0; i < 4; ++i) read.push_back(r->Read());
  EXPECT_EQ(read, u"a\r\nb");
  EXPECT_EQ(r->GetLine(), 2);
  EXPECT_TRUE(r->GetIsAtEnd());
  EXPECT_EQ(r->Read(), 0);
  // The offset rests one past the length of 4, and reading at the end does not push it further.
  EXPECT_EQ(r->GetOffset(), 5);
  EXPECT_EQ(r->PeekReverse(), u'\n');  // the character before the one last read (b)
  // Backwards: the first step reads past the end (0), then b, LF, CR, a.
  std::u16string back;
  for (int i = 0; i < 5; ++i) back.push_back(r->ReadReverse());
  // The explicit length is needed because the literal starts with a zero character, where the
  // string would otherwise stop.
  EXPECT_EQ(back, std::u16string(u"\0b\n\ra", 5));
  EXPECT_EQ(r->GetLine(), 1);
  EXPECT_EQ(r->GetOffset(), 0);
  EXPECT_EQ(r->ReadReverse(), 0);
}

TEST(TextReader, PushPopDropAndPeek) {
  TRef<ITextReader> r = Reader("abcdef");
  // Offsets count from 1 and name the next character to read, so Pop returns to 1 after three
  // reads.
  r->Push();
  r->Read();
  r->Read();
  r->Read();
  EXPECT_TRUE(r->GetHasStackEntries());
  EXPECT_TRUE(r->Pop());
  EXPECT_EQ(r->GetOffset(), 1);
  EXPECT_FALSE(r->Pop());

  r->Push();
  r->Read();
  r->Read();
  // Discards the saved place without going back, so the two reads count: 1 + 2 = 3.
  r->Drop();
  EXPECT_EQ(r->GetOffset(), 3);
  EXPECT_FALSE(r->GetHasStackEntries());

  // Peek counts from 1 at the current offset: at offset 3, Peek(3) looks at 3 + 3 - 1 = 5, which
  // is e.
  EXPECT_EQ(r->Peek(), u'c');
  EXPECT_EQ(r->Peek(3), u'e');
  EXPECT_EQ(r->Peek(0), 0);
  EXPECT_EQ(r->GetOffset(), 3);
  EXPECT_EQ(r->PeekReverse(1), u'a');
  EXPECT_EQ(r->PeekReverse(2), 0);  // offset 0 lies before the text

  r->Push();
  r->Push();
  EXPECT_TRUE(r->PopAll());
  EXPECT_FALSE(r->PopAll());

  // The match itself is consumed, which is why the current character is then f.
  EXPECT_TRUE(r->ReadTo(u'e'));
  EXPECT_EQ(r->Current(), u'f');
  EXPECT_FALSE(r->ReadTo(u'z'));
  EXPECT_TRUE(r->GetIsAtEnd());
  try {
    r->ReadTo(u'a', true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Not Implemented!");
  }
  EXPECT_THROW(r->ReadReverseTo(u'a'), Exception);
}

TEST(TextReader, CountsUtf16CodeUnits) {
  // The emoji needs a surrogate pair, so the length is 1 + 2 + 1 = 4. SubString counts in the same
  // units.
  TRef<ITextReader> r = Reader("a😀b");
  EXPECT_EQ(r->GetLength(), 4);
  EXPECT_EQ(r->SubString(2, 2), "😀");
  // A count that runs past the end is cut short, and a start outside 1 to 4 gives an empty string.
  EXPECT_EQ(r->SubString(4, 9), "b");
  EXPECT_EQ(r->SubString(5, 1), "");
  EXPECT_EQ(r->SubString(0, 1), "");
  r->Read();
  EXPECT_EQ(r->Read(), char16_t(0xD83D));
  EXPECT_EQ(r->Read(), char16_t(0xDE00));
  EXPECT_EQ(r->Read(), u'b');

  TRef<ITextReader> e = Reader("é\r\n");
  EXPECT_EQ(e->GetLength(), 3);
  EXPECT_EQ(e->GetContent(), "é\r\n");
  e->SetContent("xy");
  EXPECT_EQ(e->GetLength(), 2);
  EXPECT_EQ(e->GetOffset(), 1);
  EXPECT_EQ(e->GetLine(), 1);
}

TEST(TextReader, StartsAtGivenLineAndOffset) {
  TRef<ITextReader> r = MakeObject<TTextReader>("abc", 7, 3);
  EXPECT_EQ(r->GetLine(), 7);
  EXPECT_EQ(r->Read(), u'c');
}

TEST(TextReader, StreamEncodingFromByteOrderMark) {
  // Sizes are passed explicitly where the bytes contain zeros, which would end a plain literal.
  // Literals are split before an a because it is a hex digit and would join the escape.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\xEF\xBB\xBF" "a\xC3\xA9", "aé"},
      {std::string("\xFF\xFE" "a\0\xE9\0", 6), "aé"},
      {std::string("\xFE\xFF\0a\0\xE9", 6), "aé"},
      {std::string("\xFF\xFE" "=\xD8\0\xDE", 6), "😀"},
      {"a\xC3\xA9", "aé"},   // no mark, valid UTF-8
      {"a\xE9", "aé"},       // no mark, not UTF-8: Windows-1252
      {"", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    TRef<ITextReader> r = MakeObject<TTextReader>(in);
    EXPECT_EQ(r->GetContent(), c.text);
  }
  std::istringstream rest("skipREST");
  // Reading begins at the stream's current place, so the first four bytes are left out.
  rest.seekg(4);
  EXPECT_EQ(MakeObject<TTextReader>(rest)->GetContent(), "REST");
}
