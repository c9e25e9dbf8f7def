// The syntax-tree node base and child list of the parsing framework.
#pragma once

#include <string>
#include <vector>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextPosition.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextRange.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.Interfaces.h"

namespace Kestro::Core {

template <class T>
class TASTNodeBase;

template <class T>
class TASTNodeList : public TInterfacedObject, public IASTNodeList<T> {
 public:
  // The owning node is a plain, uncounted link: the node owns the list.
  explicit TASTNodeList(IASTNode<T>* parentNode) : FParentNode(parentNode), FOwner(OwnerOf(parentNode)) {}
  TASTNodeList(IASTNode<T>* parentNode, TASTNodeBase<T>* owner) : FParentNode(parentNode), FOwner(owner) {}

  int GetCount() override { return static_cast<int>(FItems.size()); }
  TRef<IASTNode<T>> GetItem(int index) override {
    if (index < 0 || index >= GetCount()) return nullptr;
    return FItems[static_cast<size_t>(index)];
  }
  // Appends the item, then tells the owning node. The child's own parent
  // link is not set.
  int Add(const TRef<IASTNode<T>>& item) override {
    FItems.push_back(item);
    if (FOwner) FOwner->ChildAdded(item);
    return GetCount() - 1;
  }
  TRef<IASTNode<T>> First() override { return FItems.empty() ? nullptr : FItems.front(); }
  TRef<IASTNode<T>> Last() override { return FItems.empty() ? nullptr : FItems.back(); }
  TRef<IASTNode<T>> GetParentNode() override { return TRef<IASTNode<T>>(FParentNode); }
  void SetParentNode(IASTNode<T>* value) override {
    FParentNode = value;
    FOwner = OwnerOf(value);
  }

 private:
  // The node to tell about new children, found once rather than per child
  // (the cast through the node's interfaces is costly on every parse).
  static TASTNodeBase<T>* OwnerOf(IASTNode<T>* node) { return dynamic_cast<TASTNodeBase<T>*>(node); }

  IASTNode<T>* FParentNode;
  TASTNodeBase<T>* FOwner;
  std::vector<TRef<IASTNode<T>>> FItems;
};

template <class T>
class TASTNodeBase : public TInterfacedObject, public virtual IASTNode<T> {
 public:
  TASTNodeBase()
      : FTextPositionRange(
            MakeObject<TTextPositionRange>(TTextPosition::Empty(), TTextPosition::Empty())) {}
  ~TASTNodeBase() override {
    // The list may outlive its node when someone else holds it.
    if (FChildNodes) FChildNodes->SetParentNode(nullptr);
  }

  // Called by the child list after a child was appended.
  virtual void ChildAdded(const TRef<IASTNode<T>>& /*child*/) {}
  T GetNodeType() override = 0;
  std::string GetDisplayText() override { return std::string(); }
  bool GetIsRoot() override { return false; }
  std::string ToString() override { return ClassName(); }

  TRef<IASTNode<T>> GetParentNode() override { return TRef<IASTNode<T>>(FParentNode); }
  // The parent is a plain link; whoever sets it keeps the parent alive.
  void SetParentNode(IASTNode<T>* node) { FParentNode = node; }

  int GetChildNodeCount() override { return FChildNodes ? FChildNodes->GetCount() : 0; }
  TRef<IASTNodeList<T>> GetChildNodes() override {
    if (!FChildNodes) FChildNodes = MakeObject<TASTNodeList<T>>(static_cast<IASTNode<T>*>(this), this);
    return FChildNodes;
  }

  int GetStartOffset() { return FTextPositionRange->GetStartPosition()->GetOffset(); }
  int GetLength() override { return FTextPositionRange->GetLength(); }
  TRef<ITextRange> GetTextRange() override {
    return MakeObject<TTextRange>(GetStartOffset(),
                                  FTextPositionRange->GetEndPosition()->GetOffset());
  }
  TRef<ITextPositionRange> GetTextPositionRange() override { return FTextPositionRange; }
  TRef<ITextPosition> GetStartTextPosition() override {
    return FTextPositionRange->GetStartPosition()->Clone();
  }
  void SetStartTextPosition(const TRef<ITextPosition>& position) override {
    FTextPositionRange->SetStartPosition(position);
  }
  TRef<ITextPosition> GetEndTextPosition() override {
    return FTextPositionRange->GetEndPosition()->Clone();
  }
  void SetEndTextPosition(const TRef<ITextPosition>& position) override {
    FTextPositionRange->SetEndPosition(position);
  }

  bool Contains(int offset) override { return GetTextRange()->Contains(offset); }
  bool IntersectsWith(int offset) override { return GetTextRange()->IntersectsWith(offset); }
  bool IsType(T nodeType) override { return GetNodeType() == nodeType; }

  TRef<IASTNode<T>> FindNode(int offset) override {
    if (!FChildNodes) return nullptr;
    for (int i = 0, n = FChildNodes->GetCount(); i < n; ++i) {
      TRef<IASTNode<T>> child = FChildNodes->GetItem(i);
      if (child->Contains(offset)) return child;
    }
    return nullptr;
  }
  TRef<IASTNode<T>> FindNodeRecursive(int offset) override {
    TRef<IASTNode<T>> c = FindNode(offset);
    if (!c) return nullptr;
    TRef<IASTNode<T>> deeper = c->FindNodeRecursive(offset);
    return deeper ? deeper : c;
  }
  TRef<IASTNode<T>> FindDescendant(int offset, T nodeType) override {
    TRef<IASTNode<T>> c = FindNode(offset);
    if (!c) return nullptr;
    TRef<IASTNode<T>> deeper = c->FindDescendant(offset, nodeType);
    if (deeper) return deeper;
    return c->IsType(nodeType) ? c : nullptr;
  }
  TRef<IASTNode<T>> FindAncestor(T nodeType) override {
    if (!FParentNode) return nullptr;
    if (FParentNode->IsType(nodeType)) return TRef<IASTNode<T>>(FParentNode);
    return FParentNode->FindAncestor(nodeType);
  }

 private:
  IASTNode<T>* FParentNode = nullptr;
  TRef<IASTNodeList<T>> FChildNodes;
  TRef<ITextPositionRange> FTextPositionRange;
};

}  // namespace Kestro::Core
