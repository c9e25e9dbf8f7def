// Parse errors and the error list of a parse result.
#pragma once

#include <string>
#include <vector>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextPosition.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.Interfaces.h"

namespace Kestro::Core {

template <class E>
class TParseError : public TInterfacedObject, public IParseError<E> {
 public:
  // Keeps a copy of the range.
  TParseError(std::string description, const TRef<ITextPositionRange>& textPositionRange,
              E errorType)
      : FErrorDescription(std::move(description)),
        FTextPositionRange(textPositionRange->Clone()),
        FErrorType(errorType) {}
  // Builds a new range around the two positions, so there is no range of the caller's to clone
  // here.
  TParseError(std::string description, const TRef<ITextPosition>& startPosition,
              const TRef<ITextPosition>& endPosition, E errorType)
      : FErrorDescription(std::move(description)),
        FTextPositionRange(MakeObject<TTextPositionRange>(startPosition, endPosition)),
        FErrorType(errorType) {}

  std::string GetDescription() override { return FErrorDescription; }
  TRef<ITextPositionRange> GetTextPositionRange() override { return FTextPositionRange; }
  E GetErrorType() override { return FErrorType; }

 private:
  std::string FErrorDescription;
  TRef<ITextPositionRange> FTextPositionRange;
  E FErrorType;
};

// Keeps errors in the order added. `ReportError` relies on this: it compares a new error with the
// last entry only, so after one ending at offset 12, a start at 10 is dropped and a start at 12 is
// recorded.
template <class E>
class TParseErrors : public TInterfacedObject, public IParseErrors<E> {
 public:
  int GetCount() override { return static_cast<int>(FErrors.size()); }
  TRef<IParseError<E>> GetError(int index) override {
    // Tested while the index is still signed, since -1 cast to size_t would become a huge
    // position. With two errors, 0 and 1 give entries; -1 and 2 give null.
    if (index < 0 || index >= GetCount()) return nullptr;
    return FErrors[static_cast<size_t>(index)];
  }
  // Stores what it is given, null included, yet `ReportError` dereferences the last entry without
  // a test.
  void Add(const TRef<IParseError<E>>& error) override { FErrors.push_back(error); }

 private:
  std::vector<TRef<IParseError<E>>> FErrors;
};

}  // namespace Kestro::Core
