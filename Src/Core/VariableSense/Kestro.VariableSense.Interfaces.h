// Declarations of the expression language shared by its front end (lexer,
// parser, syntax tree) and its evaluation: the node and error enumerations,
// the descriptor interfaces and the name resolver.
//
// The front end only carries descriptors and asks the resolver about names;
// it must not depend on the variables layer, so this header holds
// declarations only. The descriptor layer completes `IDescriptor` here with
// its operations and adds the other descriptor interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Kestro.Core.RTL.Interfaces.h"
#include "Kestro.Core.Variables.Interfaces.h"

namespace Kestro::Core {

enum class TVariableSenseASTNodeType : uint8_t {
  Source,
  ObjectExpression,
  ObjectName,
  ObjectProperty,
  CollectionExpression,
  CollectionIndex,
  VariableNamespace,
  VariableExpression,
  VariableName,
  FunctionExpression,
  Parameter,
  Literal,
  SingleQuotedText,
  DoubleQuotedText,
  Escaped,
  Unknown
};

// The name of a node type ("VariableExpression" ...).
constexpr const char* VariableSenseASTNodeTypeName(TVariableSenseASTNodeType nodeType) {
  constexpr const char* names[] = {"Source",          "ObjectExpression",   "ObjectName",
                                   "ObjectProperty",  "CollectionExpression", "CollectionIndex",
                                   "VariableNamespace", "VariableExpression", "VariableName",
                                   "FunctionExpression", "Parameter",       "Literal",
                                   "SingleQuotedText", "DoubleQuotedText",  "Escaped",
                                   "Unknown"};
  auto i = static_cast<size_t>(nodeType);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "";
}

enum class TVariableSenseParserErrorType : uint8_t {
  ExpectedPercent,
  ExpectedCommaOrOpenParen,
  ExpectedCommaOrCloseParen,
  ExpectedPeriodOrClosingToken,
  ExpectedOpenParenthesis,
  ExpectedCloseParenthesis,
  ExpectedClosingToken,
  ExpectedPeriodOrPercentOrOpenBracket,
  ExpectedText,
  ExpectedPeriod,
  EmptyVariableReference,
  Unclosed,
  WhitespaceNotAllowed,
  InvalidChar,
  UnexpectedLineEnding,
  UnexpectedEscape,
  UnknownNameSpaceOrObject,
  UnknownVariableOrObject,
  UnknownVariable,
  UnknownObject,
  UnknownProperty,
  // References nested deeper than the parser allows (it bounds its own
  // recursion rather than exhausting the stack).
  NestingTooDeep
};

// The typed view of a value or object an expression reaches.
class IDescriptor : public virtual IInterface {
 public:
  KS_INTERFACE(IDescriptor, "{8A54146A-8864-4B60-96BE-F7493AD55005}")
};

// The descriptor of a variable.
class IVariableDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IVariableDescriptor, "{79B784E9-4278-4A47-8E2D-F1379ACA90F3}")
  virtual TRef<IVariable> Variable() = 0;
  virtual bool GetUseDefault() = 0;
  virtual void SetUseDefault(bool value) = 0;
};

// Classifies the names of a reference segment by segment. `nodeTypeHint`
// carries the parser's guess in and the resolver's answer out.
class IObjectTypeResolver : public virtual IInterface {
 public:
  KS_INTERFACE(IObjectTypeResolver, "{62E25C3C-FDE3-40B1-915E-77D6E8C9BA86}")
  virtual bool Resolve(const std::string& value, const std::string& arg1,
                       const TRef<IVariableAntiRecursion>& antiRecursion,
                       TVariableSenseASTNodeType& nodeTypeHint, TRef<IDescriptor>& desc) = 0;
  virtual void Reset() = 0;
  virtual void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) = 0;
  virtual void PushState() = 0;
  virtual void PopState() = 0;
};

}  // namespace Kestro::Core
