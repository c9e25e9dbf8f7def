// The generic syntax-tree, error and parser interfaces of the parsing
// framework, instantiated per language over its node type (T) and error type
// (E) enumerations.
#pragma once

#include <string>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Interfaces.h"

namespace Kestro::Core {

template <class T>
class IASTNodeList;

template <class T>
class IASTNode : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IASTNode")
  virtual T GetNodeType() = 0;
  virtual TRef<IASTNode<T>> GetParentNode() = 0;
  virtual int GetChildNodeCount() = 0;
  virtual TRef<IASTNodeList<T>> GetChildNodes() = 0;
  virtual std::string GetDisplayText() = 0;
  virtual std::string ToString() = 0;
  virtual bool GetIsRoot() = 0;
  virtual int GetLength() = 0;
  virtual TRef<ITextRange> GetTextRange() = 0;
  virtual TRef<ITextPositionRange> GetTextPositionRange() = 0;
  virtual TRef<ITextPosition> GetStartTextPosition() = 0;
  virtual void SetStartTextPosition(const TRef<ITextPosition>& position) = 0;
  virtual TRef<ITextPosition> GetEndTextPosition() = 0;
  virtual void SetEndTextPosition(const TRef<ITextPosition>& position) = 0;
  virtual bool Contains(int offset) = 0;
  virtual TRef<IASTNode<T>> FindAncestor(T nodeType) = 0;
  virtual TRef<IASTNode<T>> FindDescendant(int offset, T nodeType) = 0;
  virtual TRef<IASTNode<T>> FindNode(int offset) = 0;
  virtual TRef<IASTNode<T>> FindNodeRecursive(int offset) = 0;
  virtual bool IntersectsWith(int offset) = 0;
  virtual bool IsType(T nodeType) = 0;
};

// The child list of a node. Adding a child tells the owning node
// (`ChildAdded`), which may remember or reject it.
template <class T>
class IASTNodeList : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IASTNodeList")
  virtual int GetCount() = 0;
  // Null for an index outside 0 .. count - 1.
  virtual TRef<IASTNode<T>> GetItem(int index) = 0;
  virtual int Add(const TRef<IASTNode<T>>& item) = 0;
  virtual TRef<IASTNode<T>> First() = 0;
  virtual TRef<IASTNode<T>> Last() = 0;
  virtual TRef<IASTNode<T>> GetParentNode() = 0;
  virtual void SetParentNode(IASTNode<T>* value) = 0;
};

template <class E>
class IParseError : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IParseError")
  virtual std::string GetDescription() = 0;
  virtual TRef<ITextPositionRange> GetTextPositionRange() = 0;
  virtual E GetErrorType() = 0;
};

template <class E>
class IParseErrors : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IParseErrors")
  virtual int GetCount() = 0;
  // Null for an index outside 0 .. count - 1.
  virtual TRef<IParseError<E>> GetError(int index) = 0;
  virtual void Add(const TRef<IParseError<E>>& error) = 0;
};

template <class T, class E>
class IParseData : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IParseData")
  virtual TRef<ITextRange> GetRange() = 0;
  virtual void SetRange(const TRef<ITextRange>& range) = 0;
  virtual TRef<IASTNode<T>> GetAST() = 0;
  virtual void SetAST(const TRef<IASTNode<T>>& node) = 0;
  virtual TRef<IParseErrors<E>> GetErrors() = 0;
  virtual bool GetHasErrors() = 0;
};

// A parser never raises on bad input: it records errors in the result.
template <class T, class E>
class IParser : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IParser")
  virtual TRef<IParseData<T, E>> Parse(const TRef<ITextReader>& reader) = 0;
  virtual TRef<IParseData<T, E>> Parse(const TRef<ITextReader>& reader, int line, int offset) = 0;
  virtual TRef<IParseData<T, E>> Parse(const std::string& text) = 0;
};

}  // namespace Kestro::Core
