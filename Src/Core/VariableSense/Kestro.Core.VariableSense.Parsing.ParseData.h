// The result of one parse: the text range read, the tree and the errors.
#pragma once

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextRange.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.Interfaces.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.ParseError.h"

namespace Kestro::Core {

// Created by the parser before the first token is read and filled while the grammar runs, so
// recorded errors remain readable even if no tree was set.
template <class T, class E>
class TParseResult : public TInterfacedObject, public IParseData<T, E> {
 public:
  // The range stays -1 to -1 until `Parse` sets it after `DoParse`; the error list exists from the
  // start, so `GetHasErrors` needs no null check.
  TParseResult()
      : FRange(MakeObject<TTextRange>(-1, -1)), FErrors(MakeObject<TParseErrors<E>>()) {}

  TRef<ITextRange> GetRange() override { return FRange; }
  void SetRange(const TRef<ITextRange>& range) override { FRange = range; }
  TRef<IASTNode<T>> GetAST() override { return FAST; }
  void SetAST(const TRef<IASTNode<T>>& node) override { FAST = node; }
  TRef<IParseErrors<E>> GetErrors() override { return FErrors; }
  bool GetHasErrors() override { return FErrors->GetCount() > 0; }

 private:
  TRef<ITextRange> FRange;
  // Null until `SetAST` is called.
  TRef<IASTNode<T>> FAST;
  TRef<IParseErrors<E>> FErrors;
};

}  // namespace Kestro::Core
