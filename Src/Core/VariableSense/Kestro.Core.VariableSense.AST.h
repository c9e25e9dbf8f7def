// The syntax tree of the expression language: the references the parser
// found in a text, with the descriptors the resolver gave their names and,
// for variable references, the variable itself.
#pragma once

#include <string>

#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.ASTNode.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"

namespace Kestro::Core {

using IASTVariableSenseBaseNode = IASTNode<TVariableSenseASTNodeType>;

// Inherited virtually throughout, so that a class reaching it both through
// TVariableSenseASTNodeBase and through its own interface has one copy, and the accessors written
// in that base serve both paths. With plain inheritance the concrete nodes would stay abstract.
class IASTVariableSenseNode : public virtual IASTVariableSenseBaseNode {
 public:
  KS_INTERFACE(IASTVariableSenseNode, "{55FB3B14-1C52-4BCC-9696-52EF730DE1DA}")
  virtual bool GetIsInvalid() = 0;
  virtual void SetIsInvalid(bool value) = 0;
  virtual bool GetHasChildren() = 0;
};

class IASTSourceNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTSourceNode, "{31C86A91-07B8-4352-98C2-66E5809FE569}")
};

// Plain, quoted and number nodes all answer through this interface, as their classes share one
// implementation.
class IASTLiteralNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTLiteralNode, "{B8D3AC0E-F7F0-488E-920C-39D9C111EF23}")
  virtual std::string GetStringLiteral() = 0;
};

class IASTEscapedNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTEscapedNode, "{4FF1C894-2A19-42A1-BCB9-E92004F8C858}")
  virtual std::string GetUnEscapedValue() = 0;
  virtual void SetUnEscapedValue(const std::string& value) = 0;
};

class IASTNameNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTNameNode, "{8DACD3EF-F132-4C6B-B33C-94BFC01A4C4E}")
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual bool GetNameIsValid() = 0;
};

class IASTVariableNamespaceNode : public virtual IASTNameNode {
 public:
  KS_INTERFACE(IASTVariableNamespaceNode, "{F855E110-C201-4DBF-A854-85F6D19A50AE}")
};

// Adds no method: the separate type lets a variable expression accept a variable name as its name
// node and turn down other names.
class IASTVariableNameNode : public virtual IASTNameNode {
 public:
  KS_INTERFACE(IASTVariableNameNode, "{7070B262-7305-4685-AF53-2E6D75D84E74}")
};

class IASTObjectNameNode : public virtual IASTNameNode {
 public:
  KS_INTERFACE(IASTObjectNameNode, "{2D550B3F-8747-43A5-9CA5-A835676FE80D}")
  virtual TRef<IDescriptor> GetDescriptor() = 0;
  virtual void SetDescriptor(const TRef<IDescriptor>& value) = 0;
};

class IASTObjectPropertyNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTObjectPropertyNode, "{02D1E4BB-F295-45DF-8324-AA284A955BAB}")
  virtual TRef<IDescriptor> GetDescriptor() = 0;
  virtual void SetDescriptor(const TRef<IDescriptor>& value) = 0;
};

// Name node, descriptor and variable are separate pieces: setting one leaves the others as they
// were, so whoever resolves the reference has to set both descriptor and variable.
class IASTVariableExpressionNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTVariableExpressionNode, "{25C52F4B-BD4E-4493-8D42-0330ED04A44D}")
  virtual TRef<IDescriptor> GetDescriptor() = 0;
  virtual void SetDescriptor(const TRef<IDescriptor>& value) = 0;
  // Taken from the variable, not the name node: empty until SetVariable has been given one, even
  // when the name node already has a name.
  virtual std::string GetVariableName() = 0;
  virtual TRef<IASTVariableNameNode> GetNameNode() = 0;
  virtual TRef<IVariable> GetVariable() = 0;
  virtual void SetVariable(const TRef<IVariable>& value) = 0;
  virtual bool GetExpandExpression() = 0;
  virtual void SetExpandExpression(bool value) = 0;
};

// Has no name setter: the name belongs to the name node and is changed there.
class IASTObjectExpressionNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTObjectExpressionNode, "{737D7733-6A71-4464-B7F0-D4DAFFE2602F}")
  virtual TRef<IASTObjectNameNode> GetNameNode() = 0;
  virtual std::string GetName() = 0;
};

// Keeps its name itself instead of in a name child, which leaves the children to the parameters.
class IASTFunctionExpressionNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTFunctionExpressionNode, "{BCF482B5-8708-470E-A1DB-8DD4829488FF}")
  virtual TRef<IDescriptor> GetDescriptor() = 0;
  virtual void SetDescriptor(const TRef<IDescriptor>& value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
};

class IASTFunctionParameterNode : public virtual IASTVariableSenseNode {
 public:
  KS_INTERFACE(IASTFunctionParameterNode, "{232CC800-BACA-4D96-956B-893090DC2F1A}")
};

// --- classes -----------------------------------------------------------------

class TVariableSenseASTNodeBase : public TASTNodeBase<TVariableSenseASTNodeType>,
                                  public virtual IASTVariableSenseNode {
 public:
  bool GetIsInvalid() override { return FIsInvalid; }
  void SetIsInvalid(bool value) override { FIsInvalid = value; }
  // Worked out from the child count at every call, so there is no flag to keep in step when
  // children are added.
  bool GetHasChildren() override { return GetChildNodeCount() > 0; }
  // The name of the node type.
  std::string ToString() override;

 private:
  // Starts false and changes through SetIsInvalid alone; marking a node does not mark its children
  // or its parent.
  bool FIsInvalid = false;
};

// The root: its children are the references of the text, in text order.
class TSourceASTNode : public TVariableSenseASTNodeBase, public virtual IASTSourceNode {
 public:
  // The node type is a constant of the class, since parents test it before casting and ToString
  // prints it: here the text is Source.
  TVariableSenseASTNodeType GetNodeType() override { return TVariableSenseASTNodeType::Source; }
  // Accepts variable expressions, object expressions and escapes only.
  void ChildAdded(const TRef<IASTVariableSenseBaseNode>& child) override;
};

class TLiteralNode : public TVariableSenseASTNodeBase, public virtual IASTLiteralNode {
 public:
  explicit TLiteralNode(std::string literal) : FStringLiteral(std::move(literal)) {}
  // Quoted texts and numbers inherit this answer, so the node type alone does not tell the three
  // apart; the class does.
  TVariableSenseASTNodeType GetNodeType() override { return TVariableSenseASTNodeType::Literal; }
  std::string GetStringLiteral() override { return FStringLiteral; }

 protected:
  // Protected because TQuotedTextNode starts the base with an empty literal and fills it in once
  // the quotes are gone.
  std::string FStringLiteral;
};

// Quoted text: the literal is the text with every quote character removed.
class TQuotedTextNode : public TLiteralNode {
 public:
  // Both forms are settled here once: for 'a''b' the literal is ab, and the quoted form keeps all
  // six characters.
  TQuotedTextNode(const std::string& quotedText, char16_t quoteChar);
  char16_t GetQuoteChar() const { return FQuoteChar; }
  // The text as given, quotes included.
  std::string GetQuotedStringLiteral() const { return FQuotedString; }

 private:
  char16_t FQuoteChar;
  // Kept because the stripping cannot be undone: 'ab' and 'a''b' both give ab.
  std::string FQuotedString;
};

// Holds the number as text: 007 stays 007, and whoever needs a numeric value has to convert it.
class TNumberNode : public TLiteralNode {
 public:
  using TLiteralNode::TLiteralNode;
};

class TEscapedNode : public TVariableSenseASTNodeBase, public virtual IASTEscapedNode {
 public:
  // `unEscapedValue` is the text that stands for the escape in the output.
  explicit TEscapedNode(std::string unEscapedValue) : FUnEscapedValue(std::move(unEscapedValue)) {}
  TVariableSenseASTNodeType GetNodeType() override { return TVariableSenseASTNodeType::Escaped; }
  std::string GetUnEscapedValue() override { return FUnEscapedValue; }
  void SetUnEscapedValue(const std::string& value) override { FUnEscapedValue = value; }

 private:
  std::string FUnEscapedValue;
};

class TNameNode : public TVariableSenseASTNodeBase, public virtual IASTNameNode {
 public:
  explicit TNameNode(std::string name) : FName(std::move(name)) {}
  // The default for names. TVariableNameNode has to override it, or a variable expression, which
  // compares the type with VariableName, would pass over its name child.
  TVariableSenseASTNodeType GetNodeType() override { return TVariableSenseASTNodeType::ObjectName; }
  std::string GetName() override { return FName; }
  // Expressions ask the name node each time, so a new name shows at once in an object expression's
  // GetName and in a variable expression's display text.
  void SetName(const std::string& value) override { FName = value; }
  bool GetNameIsValid() override { return FNameIsValid; }

 private:
  std::string FName;
  bool FNameIsValid = false;
};

class TNamespaceNode : public TNameNode, public virtual IASTVariableNamespaceNode {
 public:
  using TNameNode::TNameNode;
  // Differs from VariableName, so a namespace added to a variable expression does not take the
  // place of its name node.
  TVariableSenseASTNodeType GetNodeType() override {
    return TVariableSenseASTNodeType::VariableNamespace;
  }
};

// The whole variable name, including parts joined with full stops or
// parentheses.
class TVariableNameNode : public TNameNode, public virtual IASTVariableNameNode {
 public:
  using TNameNode::TNameNode;
  TVariableSenseASTNodeType GetNodeType() override {
    return TVariableSenseASTNodeType::VariableName;
  }
};

// What an object expression looks for as its name. Both the ObjectName type and this interface are
// needed: a plain TNameNode reports the same type but fails the cast and is passed over.
class TObjectNameNode : public TNameNode, public virtual IASTObjectNameNode {
 public:
  using TNameNode::TNameNode;
  TVariableSenseASTNodeType GetNodeType() override { return TVariableSenseASTNodeType::ObjectName; }
  TRef<IDescriptor> GetDescriptor() override { return FDescriptor; }
  // Stores the descriptor without comparing it with the name, so the caller has to keep the two
  // matching.
  void SetDescriptor(const TRef<IDescriptor>& value) override { FDescriptor = value; }

 private:
  TRef<IDescriptor> FDescriptor;
};

// Carries a descriptor and no name text, so it does not tell which property is meant until
// SetDescriptor has been called.
class TObjectPropertyNode : public TVariableSenseASTNodeBase, public virtual IASTObjectPropertyNode {
 public:
  TVariableSenseASTNodeType GetNodeType() override {
    return TVariableSenseASTNodeType::ObjectProperty;
  }
  TRef<IDescriptor> GetDescriptor() override { return FDescriptor; }
  void SetDescriptor(const TRef<IDescriptor>& value) override { FDescriptor = value; }

 private:
  TRef<IDescriptor> FDescriptor;
};

// Adding the name child and setting the variable are independent steps, in either order: the
// display text needs both to be complete, GetVariableName just the second.
class TVariableExpressionNode : public TVariableSenseASTNodeBase,
                                public virtual IASTVariableExpressionNode {
 public:
  TVariableSenseASTNodeType GetNodeType() override {
    return TVariableSenseASTNodeType::VariableExpression;
  }
  // A variable-name child becomes the name node (the last one added wins).
  void ChildAdded(const TRef<IASTVariableSenseBaseNode>& child) override;
  // "Variable : <name> Scope    : <scope without prefix>".
  std::string GetDisplayText() override;
  // The type name followed by the variable's name in double quotes.
  std::string ToString() override;

  TRef<IDescriptor> GetDescriptor() override { return FDescriptor; }
  void SetDescriptor(const TRef<IDescriptor>& value) override { FDescriptor = value; }
  std::string GetVariableName() override;
  // Null until a variable-name child has been added, so callers have to test it.
  TRef<IASTVariableNameNode> GetNameNode() override { return FNameNode; }
  TRef<IVariable> GetVariable() override { return FVariable; }
  // Passing null takes the variable away again; GetVariableName is then empty and the display text
  // shows no scope.
  void SetVariable(const TRef<IVariable>& value) override { FVariable = value; }
  // False for a reference written with "!" (its value is not expanded
  // further).
  bool GetExpandExpression() override { return FExpandExpression; }
  void SetExpandExpression(bool value) override { FExpandExpression = value; }

 private:
  TRef<IDescriptor> FDescriptor;
  TRef<IASTVariableNameNode> FNameNode;
  TRef<IVariable> FVariable;
  // True from the start, so only a reference that must not be expanded further needs a call to
  // SetExpandExpression.
  bool FExpandExpression = true;
};

// Has no descriptor of its own; the one for the object sits on the name node.
class TObjectExpressionNode : public TVariableSenseASTNodeBase,
                              public virtual IASTObjectExpressionNode {
 public:
  TVariableSenseASTNodeType GetNodeType() override {
    return TVariableSenseASTNodeType::ObjectExpression;
  }
  // An object-name child becomes the name node (the last one added wins).
  void ChildAdded(const TRef<IASTVariableSenseBaseNode>& child) override;
  TRef<IASTObjectNameNode> GetNameNode() override { return FNameNode; }
  // Follows the name node at every call and falls back to an empty string without one, so an
  // expression still being built can be asked.
  std::string GetName() override { return FNameNode ? FNameNode->GetName() : std::string(); }

 private:
  TRef<IASTObjectNameNode> FNameNode;
};

// A function call; its children are `Parameter` nodes in argument order.
class TFunctionExpressionNode : public TVariableSenseASTNodeBase,
                                public virtual IASTFunctionExpressionNode {
 public:
  // The name is given at construction because no child supplies it. This class does not override
  // ChildAdded, so it makes no check of its own that a child is a parameter.
  explicit TFunctionExpressionNode(std::string name) : FName(std::move(name)) {}
  TVariableSenseASTNodeType GetNodeType() override {
    return TVariableSenseASTNodeType::FunctionExpression;
  }
  TRef<IDescriptor> GetDescriptor() override { return FDescriptor; }
  void SetDescriptor(const TRef<IDescriptor>& value) override { FDescriptor = value; }
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }

 private:
  TRef<IDescriptor> FDescriptor;
  std::string FName;
};

// One argument; its children are the argument's pieces in text order.
class TParameterNode : public TVariableSenseASTNodeBase, public virtual IASTFunctionParameterNode {
 public:
  // Adds nothing but its type; the argument's text has to be put together from the children.
  TVariableSenseASTNodeType GetNodeType() override { return TVariableSenseASTNodeType::Parameter; }
};

}  // namespace Kestro::Core
