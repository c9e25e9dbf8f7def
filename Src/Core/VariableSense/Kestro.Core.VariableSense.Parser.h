// The parser of the expression language: finds the references in a text
// (%Name%, $(Name), escapes %% and $$() and builds their syntax tree. What a
// name is (variable, namespace, object, property, function) is asked of the
// resolver, so the same text can parse differently depending on what
// exists; an unknown name is a parse error. Errors are recorded in the
// parse result, never raised; the first reference that fails ends the
// parse.
#pragma once

#include <string>

#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.BaseParser.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.AST.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexer.h"

namespace Kestro::Core {

class IVariableSenseParserOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IVariableSenseParserOptions, "{79EC9C3D-AB70-4DC0-89AE-11B5FE292EC1}")
  virtual bool GetIgnoreDollarExpressions() = 0;
  virtual void SetIgnoreDollarExpressions(bool value) = 0;
  virtual bool GetIgnorePercentExpressions() = 0;
  virtual void SetIgnorePercentExpressions(bool value) = 0;
};

class TVariableSenseParserOptions : public TIgnoreExpressionsOptions<IVariableSenseParserOptions> {};

using IVariableSenseParser = IParser<TVariableSenseASTNodeType, TVariableSenseParserErrorType>;
using IVariableSenseParseData = IParseData<TVariableSenseASTNodeType, TVariableSenseParserErrorType>;
using IVariableSenseParseError = IParseError<TVariableSenseParserErrorType>;

class TVariableSenseParser
    : public TBaseParser<TTokenKind, TVariableSenseASTNodeType, TVariableSenseParserErrorType> {
 public:
  // How deep references may nest inside function arguments. The grammar is
  // recursive; past this depth the reference fails with `NestingTooDeep`
  // instead of exhausting the stack.
  static constexpr int MaxNestingDepth = 64;

  // `options` must not be null; `resolver` may be null only for texts
  // without references (without one every name is unknown).
  TVariableSenseParser(const TRef<IVariableSenseParserOptions>& options,
                       const TRef<IObjectTypeResolver>& resolver,
                       const TRef<IVariableAntiRecursion>& antiRecursion);
  static TRef<IVariableSenseParser> CreateParser(const TRef<IVariableSenseParserOptions>& options,
                                                 const TRef<IObjectTypeResolver>& resolver,
                                                 const TRef<IVariableAntiRecursion>& antiRecursion);

  // The text of an error type; "%s" places take `gotText` and
  // `expectedText` as each message says.
  std::string GetErrorString(TVariableSenseParserErrorType errorType, const std::string& gotText,
                             const std::string& expectedText) override;

  // Creates the node class of a node type with the current token's text
  // where the type takes one; null for the collection types.
  TRef<IASTVariableSenseNode> CreateNode(TVariableSenseASTNodeType nodeType,
                                         const TRef<ITextPosition>& position);

 protected:
  TRef<ILexer<TTokenKind>> CreateLexer(const TRef<ITextReader>& reader) override;
  void DoParse(const TRef<TParseData>& parseData) override;

 private:
  using TNodeRef = TRef<IASTVariableSenseBaseNode>;

  bool AdvanceToNextIf(TTokenKinds kinds);
  using TBaseParser::AdvanceToNextIf;
  bool RecoverFromError(TTokenKinds kinds);
  bool RecoverFromError(TTokenKind kind) { return RecoverFromError(TTokenKinds{kind}); }
  void EatAnyWhiteSpace();
  TTokenKind CurrentKind();
  TTokenKind LookAheadKind();
  std::string CurrentText();
  // Takes the current token after checking that it is of the kind the
  // grammar has just seen there.
  void Take(TTokenKind kind, const char* failureText);
  bool Resolve(const std::string& value, TVariableSenseASTNodeType& hint, TRef<IDescriptor>& desc);
  void ResetResolver();
  static std::string ClosingText(TTokenKind closing);
  static TRef<IVariable> VariableOf(const TRef<IDescriptor>& desc);
  // A node of class T starting at the position, handed out as T itself, so
  // that the grammar needs no interface cast to reach its own node types.
  template <class T, class... A>
  static TRef<T> NewNode(const TRef<ITextPosition>& position, A&&... args) {
    TRef<T> node = MakeObject<T>(std::forward<A>(args)...);
    node->SetStartTextPosition(position);
    return node;
  }

  bool MatchSource();
  bool MatchPercentExpression(const TNodeRef& parent, const TRef<ITextPosition>& start);
  bool MatchDollarExpression(const TNodeRef& parent, const TRef<ITextPosition>& start);
  bool MatchBody(const TNodeRef& parent, const TRef<ITextPosition>& start, TTokenKind closing);
  bool MatchVariableExpression(const TRef<IASTVariableExpressionNode>& expression,
                               TTokenKind closing, TRef<IDescriptor> descriptor);
  bool MatchDottedName(const std::string& name, bool resolved, TTokenKind closing,
                       const TRef<IASTVariableExpressionNode>& expression,
                       const TRef<IASTVariableNameNode>& nameNode);
  bool MatchNamespace(const TRef<IASTVariableExpressionNode>& expression, TTokenKind closing);
  bool MatchObjectExpression(const TRef<IASTObjectExpressionNode>& expression, TTokenKind closing,
                             const TRef<IDescriptor>& descriptor);
  bool MatchMembers(const TRef<IASTObjectExpressionNode>& expression, TTokenKind closing);
  bool MatchFunction(const TNodeRef& parent, const TRef<IDescriptor>& descriptor);
  bool MatchFunctionCall(const TRef<IASTFunctionExpressionNode>& function, TTokenKind closing);
  bool MatchArguments(const TRef<IASTFunctionExpressionNode>& function, TTokenKind closing);
  bool MatchArgument(const TRef<IASTFunctionParameterNode>& parameter, TTokenKind closing);
  void MatchQuotedText(const TNodeRef& parent, TTokenKind quote);

  TRef<IASTSourceNode> FSourceNode;
  TRef<IObjectTypeResolver> FResolver;
  TRef<IVariableAntiRecursion> FAntiRecursion;
  TRef<IVariableSenseParserOptions> FOptions;
  int FNestingDepth = 0;
};

}  // namespace Kestro::Core
