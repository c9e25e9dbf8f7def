// Positions (offset, line, column) and ranges between two positions.
#pragma once

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Interfaces.h"

namespace Kestro::Core {

// An immutable position. Note the constructor's order: offset, line, column.
class TTextPosition : public TInterfacedObject, public ITextPosition {
 public:
  TTextPosition(int offset, int line, int character);

  // The earlier of the two by line then column (`position1` on a tie).
  static TRef<ITextPosition> First(const TRef<ITextPosition>& position1,
                                   const TRef<ITextPosition>& position2);
  // The later of the two (`position2` on a tie).
  static TRef<ITextPosition> Last(const TRef<ITextPosition>& position1,
                                  const TRef<ITextPosition>& position2);
  // Offset, line and column -1.
  static TRef<ITextPosition> Empty();
  // Offset, line and column 0.
  static TRef<ITextPosition> Zero();

  int GetCharacter() override { return FCharacter; }
  int GetLine() override { return FLine; }
  bool GetIsEmpty() override { return FLine == -1; }
  int GetOffset() override { return FOffset; }
  TRef<ITextPosition> Clone() override;
  int CompareTo(const TRef<ITextPosition>& position) override;
  bool IsEqualTo(const TRef<ITextPosition>& position) override;
  std::string ToString() override;

 private:
  const int FLine;
  const int FCharacter;
  const int FOffset;
};

class TTextPositionRange : public TInterfacedObject, public ITextPositionRange {
 public:
  // Start and end are both copies of the one position.
  explicit TTextPositionRange(const TRef<ITextPosition>& startPosition);
  TTextPositionRange(const TRef<ITextPosition>& startPosition,
                     const TRef<ITextPosition>& endPosition);
  TTextPositionRange(int startOffset, int startLine, int startChar, int endOffset, int endLine,
                     int endChar);

  // Normalises copies of both and spans from the start of the first to the
  // end of the second.
  static TRef<ITextPositionRange> Union(const TRef<ITextPositionRange>& range1,
                                        const TRef<ITextPositionRange>& range2);

  TRef<ITextPosition> GetEndPosition() override { return FEndPosition; }
  void SetEndPosition(const TRef<ITextPosition>& position) override;
  TRef<ITextPosition> GetFirstPosition() override;
  bool GetIsEmpty() override;
  bool GetIsNormalised() override { return FIsNormalised; }
  bool GetIsZeroLength() override;
  TRef<ITextPosition> GetLastPosition() override;
  int GetLines() override;
  TRef<ITextPosition> GetStartPosition() override { return FStartPosition; }
  void SetStartPosition(const TRef<ITextPosition>& position) override;
  int GetLength() override;
  TRef<ITextPositionRange> NormalisedTextPositionRange() override;
  bool BordersOn(const TRef<ITextPositionRange>& range) override;
  bool BordersOn(const TRef<ITextPosition>& position) override;
  TRef<ITextPositionRange> Clone() override;
  bool Contains(int offset) override;
  bool Contains(const TRef<ITextPositionRange>& range) override;
  bool Contains(const TRef<ITextPosition>& position) override;
  bool EqualTo(const TRef<ITextPositionRange>& range) override;
  bool IntersectsWith(const TRef<ITextPosition>& position) override;
  bool IntersectsWith(const TRef<ITextPositionRange>& range) override;
  TRef<ITextPositionRange> Normalise() override;
  bool OverlapsWith(const TRef<ITextPositionRange>& range) override;
  std::string ToString() override;

 private:
  TRef<ITextPosition> FStartPosition;
  TRef<ITextPosition> FEndPosition;
  bool FIsNormalised = false;
};

}  // namespace Kestro::Core
