// A range of 1-based offsets in a text.
#pragma once

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Interfaces.h"

namespace Kestro::Core {

class TTextRange : public TInterfacedObject, public ITextRange {
 public:
  // Start and end -1.
  TTextRange();
  // An open range: end -1, not normalised.
  explicit TTextRange(int startOffset);
  // Normalised exactly when start < end (an empty range is not).
  TTextRange(int startOffset, int endOffset);

  static TRef<TTextRange> CreateWithLength(int startOffset, int length);
  static TRef<ITextRange> FromSpan(int startOffset, int length);
  // From the lower of the two starts to the higher of the two ends, each
  // range taken normalised.
  static TRef<ITextRange> Union(const TRef<ITextRange>& range1, const TRef<ITextRange>& range2);

  int GetAbsoluteLength() override;
  int GetEndOffset() override { return FEndOffset; }
  int GetStartOffset() override { return FStartOffset; }
  bool GetIsNormalised() override { return FIsNormalised; }
  int GetFirstOffset() override;
  int GetLastOffset() override;
  int GetLength() override;
  bool GetIsZeroLength() override;
  bool BordersOn(const TRef<ITextRange>& range) override;
  bool BordersOn(int offset) override;
  TRef<ITextRange> Clone() override;
  int CompareTo(const TRef<ITextRange>& range) override;
  bool Contains(int offset) override;
  bool IsEqualTo(const TRef<ITextRange>& range) override;
  bool IntersectsWith(const TRef<ITextRange>& range) override;
  bool IntersectsWith(int offset) override;
  TRef<ITextRange> Normalise() override;
  TRef<ITextRange> NormalisedTextRange() override;
  bool OverlapsWith(const TRef<ITextRange>& range) override;
  std::string ToString() override;

 private:
  // Temporary normalisation: Push swaps the offsets of an unnormalised range
  // whose end lies before its start, Pop puts them back.
  void Push();
  void Pop();

  int FStartOffset;
  int FEndOffset;
  bool FIsNormalised;
  int FOriginalStartOffset = -1;
  int FOriginalEndOffset = -1;
};

}  // namespace Kestro::Core
