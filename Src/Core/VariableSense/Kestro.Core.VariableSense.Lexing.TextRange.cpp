/*
 * Implements a range of text offsets that may be stored reversed or with an open end of -1.
 * Queries that need ordered bounds swap them inside the object with Push, and a scope guard calls
 * Pop to restore them on the way out. Normalise instead makes the order permanent, after which
 * Push and Pop do nothing. There is just one set of saved offsets, so a Push must be matched by
 * its Pop before the next one begins.
 */
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextRange.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

#include <algorithm>

namespace Kestro::Core {

TTextRange::TTextRange() : FStartOffset(-1), FEndOffset(-1), FIsNormalised(false) {}

TTextRange::TTextRange(int startOffset)
    : FStartOffset(startOffset), FEndOffset(-1), FIsNormalised(false) {}

TTextRange::TTextRange(int startOffset, int endOffset)
    : FStartOffset(startOffset), FEndOffset(endOffset), FIsNormalised(startOffset < endOffset) {}

// The end is start plus length, so start 5 and length 3 give (5,8), whose GetLength is 3 again.
TRef<TTextRange> TTextRange::CreateWithLength(int startOffset, int length) {
  return MakeObject<TTextRange>(startOffset, startOffset + length);
}

TRef<ITextRange> TTextRange::FromSpan(int startOffset, int length) {
  return CreateWithLength(startOffset, length);
}

TRef<ITextRange> TTextRange::Union(const TRef<ITextRange>& range1, const TRef<ITextRange>& range2) {
  TRef<ITextRange> a = range1->NormalisedTextRange();
  TRef<ITextRange> b = range2->NormalisedTextRange();
  return MakeObject<TTextRange>(std::min(a->GetStartOffset(), b->GetStartOffset()),
                                std::max(a->GetEndOffset(), b->GetEndOffset()));
}

void TTextRange::Push() {
  // Pop tests the same flag, so it must not change between the two calls; otherwise Pop would
  // restore offsets that this Push never saved.
  if (FIsNormalised) return;
  FOriginalStartOffset = FStartOffset;
  FOriginalEndOffset = FEndOffset;
  if (FEndOffset < FStartOffset) std::swap(FStartOffset, FEndOffset);
}

void TTextRange::Pop() {
  if (FIsNormalised) return;
  FStartOffset = FOriginalStartOffset;
  FEndOffset = FOriginalEndOffset;
  FIsNormalised = false;
}

int TTextRange::GetAbsoluteLength() {
  // The open end has to be caught before Push, which would swap (5,-1) into (-1,5) and yield a
  // length of 6.
  if (FEndOffset == -1) return 0;
  // Normalised for this operation only, also when it leaves by an exception.
  Push();
  TScopeExit popNormalised([this] { Pop(); });
  // The result is computed before the guard's destructor runs Pop, so it still sees the ordered
  // offsets.
  return FEndOffset - FStartOffset;
}

int TTextRange::GetFirstOffset() { return std::min(FStartOffset, FEndOffset); }

int TTextRange::GetLastOffset() { return std::max(FStartOffset, FEndOffset); }

// Keeps the sign of the stored order: (8,3) gives -5 here, while GetAbsoluteLength gives 5.
int TTextRange::GetLength() {
  if (FEndOffset == -1) return 0;
  return FEndOffset - FStartOffset;
}

bool TTextRange::GetIsZeroLength() { return GetAbsoluteLength() == 0; }

bool TTextRange::BordersOn(const TRef<ITextRange>& range) {
  return range->GetStartOffset() == FEndOffset || range->GetEndOffset() == FStartOffset;
}

bool TTextRange::BordersOn(int offset) { return offset == FStartOffset || offset == FEndOffset; }

TRef<ITextRange> TTextRange::Clone() { return MakeObject<TTextRange>(FStartOffset, FEndOffset); }

int TTextRange::CompareTo(const TRef<ITextRange>& range) {
  // Taken before this range's own Push because `range` may be this same object, whose nested Push
  // would overwrite the saved offsets.
  TRef<ITextRange> other = range->NormalisedTextRange();
  // Normalised for this operation only, also when it leaves by an exception.
  Push();
  TScopeExit popNormalised([this] { Pop(); });
  if (FStartOffset == other->GetStartOffset()) return 0;
  // For (8,3) against (5,9) the ordered starts are 3 and 5, so the result is 1.
  return FStartOffset < other->GetStartOffset() ? 1 : -1;
}

bool TTextRange::Contains(int offset) {
  if (FEndOffset == -1) return offset == FStartOffset;
  // Normalised for this operation only, also when it leaves by an exception.
  Push();
  TScopeExit popNormalised([this] { Pop(); });
  return FStartOffset <= offset && offset <= FEndOffset;
}

bool TTextRange::IsEqualTo(const TRef<ITextRange>& range) {
  int s = range->GetStartOffset();
  int e = range->GetEndOffset();
  // Direction is ignored: (3,8) equals (8,3).
  return (s == FStartOffset && e == FEndOffset) || (s == FEndOffset && e == FStartOffset);
}

// Two ranges intersect when they share at least one offset, bounds included,
// each taken normalised; an open range stands for its start alone.
bool TTextRange::IntersectsWith(const TRef<ITextRange>& range) {
  auto bounds = [](int s, int e, int& lo, int& hi) {
    // Collapses an open range to one offset, so (5,-1) is tested as 5 to 5 and not as -1 to 5.
    if (e == -1) e = s;
    lo = std::min(s, e);
    hi = std::max(s, e);
  };
  int lo1, hi1, lo2, hi2;
  bounds(FStartOffset, FEndOffset, lo1, hi1);
  bounds(range->GetStartOffset(), range->GetEndOffset(), lo2, hi2);
  // Each range must start no later than the other ends. For 1 to 4 and 4 to 9, 1 <= 9 and 4 <= 4
  // hold, so sharing offset 4 is enough.
  return lo1 <= hi2 && lo2 <= hi1;
}

bool TTextRange::IntersectsWith(int offset) { return Contains(offset); }

TRef<ITextRange> TTextRange::Normalise() {
  if (!FIsNormalised) {
    if (FEndOffset < FStartOffset) std::swap(FStartOffset, FEndOffset);
    FIsNormalised = true;
  }
  return TRef<ITextRange>(this);
}

TRef<ITextRange> TTextRange::NormalisedTextRange() {
  // Normalised for this operation only, also when it leaves by an exception.
  Push();
  TScopeExit popNormalised([this] { Pop(); });
  // The constructor sets the new range's flag itself, so a zero-length result such as (4,4) still
  // reports itself as not normalised.
  return MakeObject<TTextRange>(FStartOffset, FEndOffset);
}

// Shared bounds count here too, so (1,4) overlaps (4,9).
bool TTextRange::OverlapsWith(const TRef<ITextRange>& range) { return IntersectsWith(range); }

std::string TTextRange::ToString() {
  return "(" + std::to_string(FStartOffset) + "," + std::to_string(FEndOffset) + ")";
}

}  // namespace Kestro::Core
