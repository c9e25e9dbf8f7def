/*
 * Implements text positions and the ranges that span two of them. Order and equality are decided
 * by line, then column; the offset is carried along for measuring lengths and testing whether an
 * offset lies inside. A range stores its own copies of the positions handed to it and may hold
 * them in reverse order. Queries that need them in order work on a normalised clone, so asking
 * never reorders the range itself; Normalise does that in place, and either setter clears the flag
 * it leaves behind.
 */
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextPosition.h"

#include <cstdlib>
#include <utility>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

namespace {

// Because it is marked noreturn, a call to it can be the whole body of a member that has to return
// a value.
[[noreturn]] void NotImplemented() { throw Exception("Not Implemented"); }

// A stored copy of a position; a missing position is stored as an empty one.
TRef<ITextPosition> CopyOf(const TRef<ITextPosition>& position) {
  // Storing an empty position in place of null lets the range members dereference both ends
  // without checking them first.
  return position ? position->Clone() : TTextPosition::Empty();
}

}  // namespace

// --- TTextPosition ----------------------------------------------------------

TTextPosition::TTextPosition(int offset, int line, int character)
    : FLine(line), FCharacter(character), FOffset(offset) {}

TRef<ITextPosition> TTextPosition::First(const TRef<ITextPosition>& position1,
                                         const TRef<ITextPosition>& position2) {
  return position1->CompareTo(position2) >= 0 ? position1 : position2;
}

TRef<ITextPosition> TTextPosition::Last(const TRef<ITextPosition>& position1,
                                        const TRef<ITextPosition>& position2) {
  return position1->CompareTo(position2) < 0 ? position1 : position2;
}

// An empty position sorts before every position whose line is 0 or higher. Zero is not empty,
// since GetIsEmpty tests for line -1.
TRef<ITextPosition> TTextPosition::Empty() { return MakeObject<TTextPosition>(-1, -1, -1); }

TRef<ITextPosition> TTextPosition::Zero() { return MakeObject<TTextPosition>(0, 0, 0); }

TRef<ITextPosition> TTextPosition::Clone() {
  return MakeObject<TTextPosition>(FOffset, FLine, FCharacter);
}

int TTextPosition::CompareTo(const TRef<ITextPosition>& position) {
  int line = position->GetLine();
  int character = position->GetCharacter();
  if (FLine == line && FCharacter == character) return 0;
  if (FLine < line || (FLine == line && FCharacter < character)) return 1;
  return -1;
}

// Agrees with CompareTo returning 0: two positions with different offsets are still equal when
// line and column match.
bool TTextPosition::IsEqualTo(const TRef<ITextPosition>& position) {
  return FLine == position->GetLine() && FCharacter == position->GetCharacter();
}

std::string TTextPosition::ToString() {
  return "( Char :" + std::to_string(FCharacter) + ", Line:" + std::to_string(FLine) +
         ", Offset:" + std::to_string(FOffset) + ") ";
}

// --- TTextPositionRange -----------------------------------------------------

TTextPositionRange::TTextPositionRange(const TRef<ITextPosition>& startPosition)
    : FStartPosition(CopyOf(startPosition)), FEndPosition(CopyOf(startPosition)) {}

TTextPositionRange::TTextPositionRange(const TRef<ITextPosition>& startPosition,
                                       const TRef<ITextPosition>& endPosition)
    : FStartPosition(CopyOf(startPosition)), FEndPosition(CopyOf(endPosition)) {}

TTextPositionRange::TTextPositionRange(int startOffset, int startLine, int startChar,
                                       int endOffset, int endLine, int endChar)
    : FStartPosition(MakeObject<TTextPosition>(startOffset, startLine, startChar)),
      FEndPosition(MakeObject<TTextPosition>(endOffset, endLine, endChar)) {}

TRef<ITextPositionRange> TTextPositionRange::Union(const TRef<ITextPositionRange>& range1,
                                                   const TRef<ITextPositionRange>& range2) {
  // Both inputs are normalised as copies, so the caller's ranges keep their stored order.
  TRef<ITextPositionRange> a = range1->NormalisedTextPositionRange();
  TRef<ITextPositionRange> b = range2->NormalisedTextPositionRange();
  return MakeObject<TTextPositionRange>(a->GetStartPosition(), b->GetEndPosition());
}

void TTextPositionRange::SetEndPosition(const TRef<ITextPosition>& position) {
  FEndPosition = CopyOf(position);
  // The new end may lie before the start, so the next Normalise has to compare them again.
  FIsNormalised = false;
}

void TTextPositionRange::SetStartPosition(const TRef<ITextPosition>& position) {
  FStartPosition = CopyOf(position);
  FIsNormalised = false;
}

TRef<ITextPosition> TTextPositionRange::GetFirstPosition() { NotImplemented(); }

TRef<ITextPosition> TTextPositionRange::GetLastPosition() { NotImplemented(); }

bool TTextPositionRange::GetIsEmpty() {
  return FStartPosition->GetIsEmpty() && FEndPosition->GetIsEmpty();
}

bool TTextPositionRange::GetIsZeroLength() {
  return FStartPosition->GetLine() == FEndPosition->GetLine() &&
         FStartPosition->GetCharacter() == FEndPosition->GetCharacter();
}

int TTextPositionRange::GetLines() {
  return std::abs(FEndPosition->GetLine() - FStartPosition->GetLine());
}

int TTextPositionRange::GetLength() {
  // Ordering first keeps the result the same for a reversed range: offsets 12 to 20 and 20 to 12
  // both give 8.
  TRef<ITextPositionRange> n = NormalisedTextPositionRange();
  return n->GetEndPosition()->GetOffset() - n->GetStartPosition()->GetOffset();
}

TRef<ITextPositionRange> TTextPositionRange::NormalisedTextPositionRange() {
  TRef<ITextPositionRange> copy = Clone();
  copy->Normalise();
  return copy;
}

bool TTextPositionRange::BordersOn(const TRef<ITextPositionRange>&) { NotImplemented(); }

bool TTextPositionRange::BordersOn(const TRef<ITextPosition>&) { NotImplemented(); }

// The constructor copies both positions again and starts with the flag unset, so a clone of a
// normalised range reports itself as not normalised until Normalise runs on it.
TRef<ITextPositionRange> TTextPositionRange::Clone() {
  return MakeObject<TTextPositionRange>(FStartPosition, FEndPosition);
}

bool TTextPositionRange::Contains(int offset) {
  // An end offset of -1 means only the start is known. Without this test, normalising would move
  // an empty end to the front, and a range open at 10 would accept everything from -1 to 10.
  if (FEndPosition->GetOffset() == -1) return offset == FStartPosition->GetOffset();
  TRef<ITextPositionRange> n = NormalisedTextPositionRange();
  // Both bounds count as inside: a range from 5 to 8 contains 5 and 8.
  return n->GetStartPosition()->GetOffset() <= offset && offset <= n->GetEndPosition()->GetOffset();
}

bool TTextPositionRange::Contains(const TRef<ITextPositionRange>&) { NotImplemented(); }

bool TTextPositionRange::Contains(const TRef<ITextPosition>&) { NotImplemented(); }

bool TTextPositionRange::EqualTo(const TRef<ITextPositionRange>&) { NotImplemented(); }

bool TTextPositionRange::IntersectsWith(const TRef<ITextPosition>&) { NotImplemented(); }

bool TTextPositionRange::IntersectsWith(const TRef<ITextPositionRange>&) { NotImplemented(); }

bool TTextPositionRange::OverlapsWith(const TRef<ITextPositionRange>&) { NotImplemented(); }

TRef<ITextPositionRange> TTextPositionRange::Normalise() {
  if (!FIsNormalised) {
    int startLine = FStartPosition->GetLine();
    int endLine = FEndPosition->GetLine();
    bool swap = startLine == endLine ? FEndPosition->GetCharacter() < FStartPosition->GetCharacter()
                                     : endLine < startLine;
    if (swap) std::swap(FStartPosition, FEndPosition);
    FIsNormalised = true;
  }
  return TRef<ITextPositionRange>(this);
}

std::string TTextPositionRange::ToString() {
  return "[" + FStartPosition->ToString() + "," + FEndPosition->ToString() + ")";
}

}  // namespace Kestro::Core
