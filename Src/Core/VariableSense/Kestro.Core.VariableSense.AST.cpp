/*
 * Supplies the syntax tree behaviour that takes more than a plain accessor: the text forms of
 * nodes, the stripping of quotes, and the checks on a child as it is added. The source node
 * refuses unsuitable children by throwing, while the expression nodes pass over what they do not
 * need and keep their name child. A variable's own name and scope come from the variable set
 * separately, so a tree can be printed before its names are resolved.
 */
#include "Core/VariableSense/Kestro.Core.VariableSense.AST.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

std::string TVariableSenseASTNodeBase::ToString() {
  return VariableSenseASTNodeTypeName(GetNodeType());
}

void TSourceASTNode::ChildAdded(const TRef<IASTVariableSenseBaseNode>& child) {
  switch (child->GetNodeType()) {
    case TVariableSenseASTNodeType::VariableExpression:
    case TVariableSenseASTNodeType::ObjectExpression:
    case TVariableSenseASTNodeType::Escaped:
      return;
    default:
      throw EArgumentException("Only variable, object, or escapes can be added to the source node.");
  }
}

TQuotedTextNode::TQuotedTextNode(const std::string& quotedText, char16_t quoteChar)
    : TLiteralNode(std::string()), FQuoteChar(quoteChar), FQuotedString(quotedText) {
  std::string quote = CodePointToUtf8(quoteChar);
  std::string literal;
  literal.reserve(quotedText.size());
  for (size_t i = 0; i < quotedText.size();) {
    // An empty quote would match everywhere and advance by zero, so it is ruled out first. With a
    // single quote, 'it''s' becomes its.
    if (!quote.empty() && quotedText.compare(i, quote.size(), quote) == 0) {
      i += quote.size();
    } else {
      literal.push_back(quotedText[i]);
      ++i;
    }
  }
  FStringLiteral = std::move(literal);
}

void TVariableExpressionNode::ChildAdded(const TRef<IASTVariableSenseBaseNode>& child) {
  // The node type first: the interface cast is costly and fails for most children.
  if (child && child->GetNodeType() == TVariableSenseASTNodeType::VariableName)
    if (auto nameNode = child.As<IASTVariableNameNode>()) FNameNode = nameNode;
}

std::string TVariableExpressionNode::GetVariableName() {
  return FVariable ? FVariable->GetName() : std::string();
}

// The name comes from the name node and the scope from the variable, so either part stays blank
// while its source is missing.
std::string TVariableExpressionNode::GetDisplayText() {
  return "Variable : " + (FNameNode ? FNameNode->GetName() : std::string()) + " Scope    : " +
         (FVariable ? VariableScopeDisplayName(FVariable->GetVariableScope()) : "");
}

// Reads the variable, not the name node: until one is set the result is VariableExpression "".
std::string TVariableExpressionNode::ToString() {
  return TVariableSenseASTNodeBase::ToString() + " \"" + GetVariableName() + "\"";
}

void TObjectExpressionNode::ChildAdded(const TRef<IASTVariableSenseBaseNode>& child) {
  if (child && child->GetNodeType() == TVariableSenseASTNodeType::ObjectName)
    if (auto nameNode = child.As<IASTObjectNameNode>()) FNameNode = nameNode;
}

}  // namespace Kestro::Core
