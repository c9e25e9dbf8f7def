/*
 * Recursive-descent matching of references, one Match method per grammar rule. MatchSource scans
 * the text and hands percent and dollar signs to their rules; both share MatchBody, which asks the
 * resolver what the first name is and picks the variable, namespace or object rule. Function
 * arguments lead back to the percent and dollar rules, which is where the recursion comes from.
 * The rules work on the current token with some look-ahead and add nodes under the parent they are
 * given. On success a body rule leaves the closing token current, and the rule that opened the
 * reference consumes it.
 */
#include "Core/VariableSense/Kestro.Core.VariableSense.Parser.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

using NT = TVariableSenseASTNodeType;
using ET = TVariableSenseParserErrorType;
using TK = TTokenKind;

namespace {

// Saves the resolver's position around the body of one reference, also when
// the body leaves by an exception, so that a reference nested in a function
// argument does not disturb the one around it. The guard pops the resolver
// it pushed.
auto SaveResolverState(const TRef<IObjectTypeResolver>& resolver) {
  // The push happens during the call itself, the pop when the returned callable runs, so the
  // result has to go into a scope guard. The callable holds its own reference to the resolver, and
  // a null resolver is skipped on both sides.
  if (resolver) resolver->PushState();
  return [resolver] {
    if (resolver) resolver->PopState();
  };
}

}  // namespace

TVariableSenseParser::TVariableSenseParser(const TRef<IVariableSenseParserOptions>& options,
                                           const TRef<IObjectTypeResolver>& resolver,
                                           const TRef<IVariableAntiRecursion>& antiRecursion)
    : FResolver(resolver), FAntiRecursion(antiRecursion), FOptions(options) {
  // Only the options are checked, because MatchSource reads them without a test. A null resolver
  // is allowed for by Resolve, ResetResolver and SaveResolverState.
  Assert(static_cast<bool>(options), "Parser options must not be nil.");
}

TRef<IVariableSenseParser> TVariableSenseParser::CreateParser(
    const TRef<IVariableSenseParserOptions>& options, const TRef<IObjectTypeResolver>& resolver,
    const TRef<IVariableAntiRecursion>& antiRecursion) {
  return MakeObject<TVariableSenseParser>(options, resolver, antiRecursion);
}

std::string TVariableSenseParser::GetErrorString(TVariableSenseParserErrorType errorType,
                                                 const std::string& gotText,
                                                 const std::string& expectedText) {
  const std::string& got = gotText;
  const std::string& expected = expectedText;
  switch (errorType) {
    case ET::ExpectedPercent: return "Expected % or . or ( but got \"" + got + "\".";
    case ET::ExpectedCommaOrOpenParen: return "Expected , or ( but got \"" + got + "\".";
    case ET::ExpectedCommaOrCloseParen: return "Expected , or ) but got \"" + got + "\".";
    case ET::ExpectedPeriodOrClosingToken:
      return "Expected . or " + expected + " but got \"" + got + "\".";
    case ET::ExpectedOpenParenthesis: return "Expected ( but got \"" + got + "\".";
    case ET::ExpectedCloseParenthesis: return "Expected ) but got \"" + got + "\".";
    case ET::ExpectedClosingToken: return "Expected " + expected + " but got \"" + got + "\".";
    case ET::ExpectedPeriodOrPercentOrOpenBracket:
      return "Expected Period or Percent but got \"" + got + "\".";
    case ET::ExpectedText: return "Expected text but got [" + got + "]";
    case ET::ExpectedPeriod: return "Expected . but got \"" + got + "\".";
    case ET::EmptyVariableReference: return "Empty Variable Reference.";
    case ET::Unclosed: return "Unclosed Variable reference.";
    case ET::WhitespaceNotAllowed:
      return "Whitespace not allowed in variable/object/property names.";
    // This message quotes expectedText, not gotText, so the offending characters must be passed in
    // that argument.
    case ET::InvalidChar: return "Invalid Characters(s) - \"" + expected + "\".";
    case ET::UnexpectedLineEnding: return "Unexpected line ending.";
    case ET::UnexpectedEscape: return "Unexpected escape character [" + got + "]";
    case ET::UnknownNameSpaceOrObject: return "NameSpace\\Variable \"" + got + "\" does not exist!";
    case ET::UnknownVariableOrObject: return "Variable\\Object \"" + got + "\" does not exist!";
    case ET::UnknownVariable: return "Variable \"" + got + "\" does not exist!";
    case ET::UnknownObject: return "Object \"" + got + "\" does not exist!";
    case ET::UnknownProperty: return "Property \"" + got + "\" does not exist!";
    // The number comes from the constant that MatchPercentExpression and MatchDollarExpression
    // test, so text and limit cannot drift apart.
    case ET::NestingTooDeep:
      return "References nested more than " + std::to_string(MaxNestingDepth) + " deep.";
  }
  // The switch has no default label, so a value without a case ends up here. A new error type
  // needs its own case above, or asking for its text raises.
  throw Exception("GetErrorString - Undefined error type [" +
                  std::to_string(static_cast<int>(errorType)) + "].");
}

TRef<ILexer<TTokenKind>> TVariableSenseParser::CreateLexer(const TRef<ITextReader>& reader) {
  return MakeObject<TVariableSenseLexer>(reader);
}

void TVariableSenseParser::DoParse(const TRef<TParseData>& parseData) {
  // Both fields are cleared so that a second parse with the same object starts fresh. The exit
  // guard below tests FSourceNode, and a root left from an earlier parse would be stored again if
  // MatchSource threw before making its own.
  FNestingDepth = 0;
  FSourceNode = nullptr;
  // The tree built so far goes into the result also when the grammar
  // leaves by an exception.
  TScopeExit storeOnExit([this, &parseData] {
    // The root is null when an exception came before MatchSource created it. The range is read on
    // the way out, not earlier, because MatchSource sets the root's end position as its last step.
    if (FSourceNode) {
      parseData->SetRange(FSourceNode->GetTextRange());
      parseData->SetAST(FSourceNode);
    }
  });
  // The answer is not needed here: a failing rule has already reported its error, and the guard
  // stores the partial tree either way.
  MatchSource();
}

// --- helpers -------------------------------------------------------------------

bool TVariableSenseParser::AdvanceToNextIf(TTokenKinds kinds) {
  return TBaseParser::AdvanceToNextIf([kinds](TTokenKind k) { return kinds.Contains(k); });
}

// Skips tokens until the look-ahead token is one of the kinds (or the end);
// answers whether the current token already is one of them.
bool TVariableSenseParser::RecoverFromError(TTokenKinds kinds) {
  // The end of the text counts as a stop too, so a reference that is never closed halts the skip
  // there.
  kinds = kinds.With(TK::tkEOF);
  while (!IsAtEnd() && !kinds.Contains(LookAheadKind())) AdvanceToNext();
  // True lets the calling rule go on after an error, so a rule that answers true may still have
  // reported one. After skipping, the current token stands just before the one looked for.
  return FCurrentToken && kinds.Contains(FCurrentToken->GetTokenKind());
}

void TVariableSenseParser::EatAnyWhiteSpace() {
  while (Expect(TK::tkWhiteSpace)) AdvanceToNext();
}

TTokenKind TVariableSenseParser::CurrentKind() {
  // Having no current token counts as the end of the text, which lets callers switch on the kind
  // without a null test.
  return FCurrentToken ? FCurrentToken->GetTokenKind() : TK::tkEOF;
}

TTokenKind TVariableSenseParser::LookAheadKind() { return LookAheadToken()->GetTokenKind(); }

std::string TVariableSenseParser::CurrentText() {
  return FCurrentToken ? FCurrentToken->GetValue() : std::string();
}

void TVariableSenseParser::Take(TTokenKind kind, const char* failureText) {
  Assert(Expect(kind), failureText);
  AdvanceToNext();
}

bool TVariableSenseParser::Resolve(const std::string& value, TVariableSenseASTNodeType& hint,
                                   TRef<IDescriptor>& desc) {
  // Cleared first, so that without a resolver the caller gets null and not a descriptor from an
  // earlier call. The hint works both ways: it goes in as the caller's guess from the syntax, and
  // callers branch on the value it holds afterwards.
  desc = nullptr;
  if (!FResolver) return false;
  return FResolver->Resolve(value, "", FAntiRecursion, hint, desc);
}

void TVariableSenseParser::ResetResolver() {
  if (FResolver) FResolver->Reset();
}

std::string TVariableSenseParser::ClosingText(TTokenKind closing) {
  switch (closing) {
    case TK::tkPercent: return "%";
    case TK::tkCloseParenthesis: return ")";
    case TK::tkCloseBracket: return "]";
    default: return "";
  }
}

TRef<IVariable> TVariableSenseParser::VariableOf(const TRef<IDescriptor>& desc) {
  auto variableDescriptor = desc.As<IVariableDescriptor>();
  // A descriptor that is not a variable descriptor yields null, which MatchNamespace tests for
  // before it reads the scope.
  return variableDescriptor ? variableDescriptor->Variable() : nullptr;
}

TRef<IASTVariableSenseNode> TVariableSenseParser::CreateNode(TVariableSenseASTNodeType nodeType,
                                                             const TRef<ITextPosition>& position) {
  // Nodes that carry text take it from the current token, so this has to be called before
  // advancing past that token. The collection kinds give null, while a kind without a case raises.
  switch (nodeType) {
    case NT::Source: return NewNode<TSourceASTNode>(position);
    case NT::ObjectExpression: return NewNode<TObjectExpressionNode>(position);
    case NT::ObjectName: return NewNode<TObjectNameNode>(position, CurrentText());
    case NT::ObjectProperty: return NewNode<TObjectPropertyNode>(position);
    case NT::CollectionExpression:
    case NT::CollectionIndex: return nullptr;
    case NT::VariableNamespace: return NewNode<TNamespaceNode>(position, CurrentText());
    case NT::VariableExpression: return NewNode<TVariableExpressionNode>(position);
    case NT::VariableName: return NewNode<TVariableNameNode>(position, CurrentText());
    case NT::FunctionExpression: return NewNode<TFunctionExpressionNode>(position, CurrentText());
    case NT::Parameter: return NewNode<TParameterNode>(position);
    case NT::Literal: return NewNode<TLiteralNode>(position, CurrentText());
    case NT::SingleQuotedText: return NewNode<TQuotedTextNode>(position, CurrentText(), u'\'');
    case NT::DoubleQuotedText: return NewNode<TQuotedTextNode>(position, CurrentText(), u'"');
    case NT::Escaped: return NewNode<TEscapedNode>(position, CurrentText());
    default: throw Exception("Unknown node type passed to TVariableSenseParser.");
  }
}

// --- rules -------------------------------------------------------------------

bool TVariableSenseParser::MatchSource() {
  // Resolver and lexer are both put back to their start before the root takes its start position
  // from the lexer.
  ResetResolver();
  FLexer->Reset();
  FSourceNode = NewNode<TSourceASTNode>(FLexer->TextPosition());
  TNodeRef source = FSourceNode;
  bool ignorePercent = FOptions->GetIgnorePercentExpressions();
  bool ignoreDollar = FOptions->GetIgnoreDollarExpressions();
  AdvanceToNext();
  // Plain text is stepped over without a node, so the root's children are references and escapes.
  // The two ignore options are consulted here and turn the sign into plain text; MatchArgument
  // does not ask them for references inside arguments.
  while (!Expect(TK::tkEOF)) {
    if (Expect(TK::tkPercent) && !ignorePercent) {
      if (!MatchPercentExpression(source, FCurrentToken->GetStartPosition())) return false;
    } else if (Expect(TK::tkDollar) && !ignoreDollar) {
      if (!MatchDollarExpression(source, FCurrentToken->GetStartPosition())) return false;
    } else {
      AdvanceToNext();
    }
  }
  // The current token is the end marker here, so the root ends where the token before it ends. If
  // there is none, the end is left unset.
  if (FPrevToken) FSourceNode->SetEndTextPosition(FPrevToken->GetEndPosition());
  return true;
}

bool TVariableSenseParser::MatchPercentExpression(const TNodeRef& parent,
                                                  const TRef<ITextPosition>& start) {
  TTokenKind next = LookAheadKind();
  // Two percent signs stand for one. The node is made while the first sign is current, then both
  // are consumed, and its end is the start of whatever follows: in "%%a" it starts at offset 1 and
  // ends at 3, the start of "a".
  if (next == TK::tkPercent) {
    auto escaped = NewNode<TEscapedNode>(start, CurrentText());
    escaped->SetUnEscapedValue("%");
    parent->GetChildNodes()->Add(escaped);
    AdvanceToNext();
    AdvanceToNext();
    escaped->SetEndTextPosition(FCurrentToken->GetStartPosition());
    return true;
  }
  if (next == TK::tkEOF) {
    ReportError(ET::EmptyVariableReference);
    return false;
  }
  // The counter holds the number of references open around this one, so 64 may be open at once and
  // the 65th is refused. The test comes before the increment, so a refusal leaves the count as it
  // was.
  if (FNestingDepth >= MaxNestingDepth) {
    ReportError(ET::NestingTooDeep);
    return false;
  }
  ++FNestingDepth;
  TScopeExit level([this] { --FNestingDepth; });
  Take(TK::tkPercent, "MatchPercentExpression was passed a token which wasn't a percent.");
  {
    TScopeExit state(SaveResolverState(FResolver));
    if (!MatchBody(parent, start, TK::tkPercent)) return false;
  }
  // MatchBody stops on the closing sign without taking it. If it could not match the name at all,
  // that name is still current and is reported here as the unexpected text.
  if (AdvanceToNextIf(TK::tkPercent)) return true;
  ReportError(ET::ExpectedPercent);
  return false;
}

bool TVariableSenseParser::MatchDollarExpression(const TNodeRef& parent,
                                                 const TRef<ITextPosition>& start) {
  auto escaped = NewNode<TEscapedNode>(start, CurrentText());
  // Telling "$$" from "$(" means stepping onto the next token, so the position is saved first.
  // Each path must end the save exactly once: Drop keeps the advance, Pop goes back to the first
  // dollar.
  Push();
  AdvanceToNext();
  if (Expect(TK::tkDollar)) {
    AdvanceToNext();
    Drop();
    // Only "$$(" is an escape, standing for "$(". A bare "$$" is consumed as plain text without a
    // node, so in "$$$(X)" the first two dollars are passed over and the third opens a reference
    // to X.
    if (AdvanceToNextIf(TK::tkOpenParenthesis)) {
      escaped->SetUnEscapedValue("$(");
      parent->GetChildNodes()->Add(escaped);
      escaped->SetEndTextPosition(FCurrentToken->GetStartPosition());
    }
    return true;
  }
  Pop();
  if (LookAheadKind() == TK::tkOpenParenthesis) {
    if (FNestingDepth >= MaxNestingDepth) {
      ReportError(ET::NestingTooDeep);
      return false;
    }
    ++FNestingDepth;
  TScopeExit level([this] { --FNestingDepth; });
    Take(TK::tkDollar, "MatchDollarExpression was passed a token which wasn't a dollar.");
    if (!AdvanceToNextIf(TK::tkOpenParenthesis)) {
      ReportError(ET::ExpectedOpenParenthesis);
      return false;
    }
    {
      TScopeExit state(SaveResolverState(FResolver));
      if (!MatchBody(parent, start, TK::tkCloseParenthesis)) return false;
    }
    if (AdvanceToNextIf(TK::tkCloseParenthesis)) return true;
    ReportError(ET::ExpectedCloseParenthesis);
    return false;
  }
  // A dollar without a parenthesis behind it is ordinary text: it is stepped over, adds no node
  // and is no error.
  AdvanceToNext();
  return true;
}

bool TVariableSenseParser::MatchBody(const TNodeRef& parent, const TRef<ITextPosition>& start,
                                     TTokenKind closing) {
  bool expand = true;
  // A leading exclamation mark turns expansion off; the flag is handed to the node in the
  // VariableName case below.
  if (Expect(TK::tkExclamation)) {
    expand = false;
    AdvanceToNext();
  }
  if (!Expect(TK::tkText)) {
    ReportError(ET::UnknownVariableOrObject);
    return RecoverFromError(closing);
  }
  // The first name of a reference is looked up from the resolver's starting point. Without the
  // reset, a reference inside a function argument would be looked up from wherever the surrounding
  // one had got to; the caller's saved state brings that position back afterwards.
  ResetResolver();
  NT hint = NT::Unknown;
  // The token after the name gives a first guess: a dot suggests a namespace, as in %A.B%, and the
  // closing token a variable, as in %A%. Anything else, such as the parenthesis in
  // %ProgramFiles(x86)%, stays Unknown for the resolver to decide.
  TTokenKind next = LookAheadKind();
  if (next == TK::tkDot)
    hint = NT::VariableNamespace;
  else if (next == closing)
    hint = NT::VariableName;
  TRef<IDescriptor> descriptor;
  // A name the resolver does not know goes down the variable path, because MatchVariableExpression
  // can read on to a longer name that may exist, and reports the complete name if it does not.
  if (FResolver && !Resolve(CurrentText(), hint, descriptor)) hint = NT::VariableName;

  switch (hint) {
    case NT::ObjectName: {
      auto expression = NewNode<TObjectExpressionNode>(start);
      // Added before its members are matched, so a partly matched expression remains in the tree
      // when matching fails.
      parent->GetChildNodes()->Add(expression);
      if (!MatchObjectExpression(expression, closing, descriptor)) return false;
      // The current token is the closing one, so the expression's range runs from the opening sign
      // through the closing sign.
      expression->SetEndTextPosition(FCurrentToken->GetEndPosition());
      return true;
    }
    case NT::VariableNamespace: {
      auto expression = NewNode<TVariableExpressionNode>(start);
      parent->GetChildNodes()->Add(expression);
      expression->GetChildNodes()->Add(CreateNode(NT::VariableNamespace, start));
      if (!MatchNamespace(expression, closing)) return false;
      expression->SetEndTextPosition(FCurrentToken->GetEndPosition());
      return true;
    }
    case NT::VariableName: {
      auto expression = NewNode<TVariableExpressionNode>(start);
      expression->SetExpandExpression(expand);
      parent->GetChildNodes()->Add(expression);
      bool ok = MatchVariableExpression(expression, closing, descriptor);
      // The descriptor is read back from the expression, not from the local variable, since
      // matching may have replaced it with that of a longer or dotted name.
      if (ok && expression->GetDescriptor())
        expression->SetVariable(VariableOf(expression->GetDescriptor()));
      expression->SetEndTextPosition(FCurrentToken->GetEndPosition());
      return ok;
    }
    default:
      // Something the grammar has no node for: the caller finds the name
      // where it expects the closing token and reports.
      return true;
  }
}

bool TVariableSenseParser::MatchVariableExpression(
    const TRef<IASTVariableExpressionNode>& expression, TTokenKind closing,
    TRef<IDescriptor> descriptor) {
  Assert(Expect(TK::tkText), "MatchVariableExpression was passed a token which wasn't text.");
  auto nameNode = NewNode<TVariableNameNode>(FCurrentToken->GetStartPosition(), CurrentText());
  nameNode->SetEndTextPosition(FCurrentToken->GetEndPosition());
  expression->GetChildNodes()->Add(nameNode);
  expression->SetDescriptor(descriptor);
  std::string name = CurrentText();
  AdvanceToNext();

  // A name may run on with balanced parentheses: ProgramFiles(x86).
  bool readMore = false;
  // Counts the parentheses opened within the name. In $(ProgramFiles(x86)) the inner ")" takes the
  // depth from 1 back to 0 and belongs to the name; the next ")" meets depth 0 and ends the
  // reference.
  int depth = 0;
  // The descriptor given is dropped (and the name resolved anew) only once
  // the run has read something: the closing ")" of a $-reference ends the
  // loop before it, so $(X) keeps the descriptor %X% keeps.
  while (Expect(TK::tkText) || Expect(TK::tkOpenParenthesis) || Expect(TK::tkCloseParenthesis)) {
    if (Expect(TK::tkOpenParenthesis)) {
      ++depth;
    } else if (Expect(TK::tkCloseParenthesis)) {
      if (depth == 0) {
        if (closing == TK::tkCloseParenthesis) break;
        nameNode->SetName(name);
        ReportError(ET::ExpectedPeriodOrClosingToken, "%");
        return RecoverFromError(closing);
      }
      --depth;
    }
    readMore = true;
    descriptor = nullptr;
    name += CurrentText();
    nameNode->SetEndTextPosition(FCurrentToken->GetEndPosition());
    AdvanceToNext();
  }
  if (readMore) nameNode->SetName(name);

  bool resolved = true;
  // Reached with no descriptor when the name has grown or the first lookup found nothing. The
  // result is stored also on failure, so the descriptor of the shorter name does not stay on the
  // expression.
  if (!descriptor) {
    NT hint = NT::Source;
    resolved = Resolve(name, hint, descriptor);
    expression->SetDescriptor(descriptor);
  }
  if (Expect(closing)) {
    if (resolved) return true;
    ReportError(ET::UnknownVariableOrObject, nameNode->GetStartTextPosition(),
                FCurrentToken->GetStartPosition(), name, "");
    return RecoverFromError(closing);
  }
  // An unresolved name is not an error yet when a dot follows, because the dotted name as a whole
  // may be known.
  if (Expect(TK::tkDot)) return MatchDottedName(name, resolved, closing, expression, nameNode);
  ReportError(ET::ExpectedPeriodOrClosingToken, ClosingText(closing));
  return RecoverFromError(closing);
}

bool TVariableSenseParser::MatchDottedName(const std::string& name, bool resolved,
                                           TTokenKind closing,
                                           const TRef<IASTVariableExpressionNode>& expression,
                                           const TRef<IASTVariableNameNode>& nameNode) {
  if (!AdvanceToNextIf(TK::tkDot)) {
    ReportError(ET::ExpectedPeriod);
    return RecoverFromError(closing);
  }
  std::string full = name + ".";
  if (!Expect(TK::tkText)) {
    ReportError(ET::UnknownProperty);
    return RecoverFromError(closing);
  }
  // Tells whether what has been read so far stands for something known. It allows the next segment
  // to be tried as a function and decides at the closing token between success and an unknown
  // name.
  bool last = resolved;
  for (;;) {
    // Dots and segments are both appended here, one token per round. For %a.b.c% the value runs
    // "a.b", "a.b.", "a.b.c"; if only the last is known, "a.b" fails quietly and the node finally
    // gets the name "a.b.c".
    full += CurrentText();
    if (Expect(TK::tkDot)) {
      AdvanceToNext();
      if (!Expect(TK::tkText) && !Expect(closing)) {
        ReportError(ET::ExpectedText);
        RecoverFromError(closing);
        return false;
      }
    } else if (!Expect(TK::tkText) && !Expect(closing)) {
      ReportError(ET::ExpectedPeriodOrClosingToken, ClosingText(closing));
      RecoverFromError(closing);
      return false;
    } else if (Expect(TK::tkText)) {
      // After a known name a segment is first tried as a function of its
      // value, then the dotted name so far as a variable name.
      bool found = false;
      NT hint = NT::Unknown;
      TRef<IDescriptor> descriptor;
      if (last) {
        hint = NT::FunctionExpression;
        found = Resolve(CurrentText(), hint, descriptor);
      }
      if (!found || hint != NT::FunctionExpression) {
        hint = NT::VariableName;
        found = Resolve(full, hint, descriptor);
      }
      if (found && hint == NT::FunctionExpression) {
        // MatchFunction consumes the name and any argument list itself, which is why this branch
        // does not advance as the other two do.
        if (!MatchFunction(expression, descriptor)) return false;
      } else if (found && hint == NT::VariableName) {
        nameNode->SetEndTextPosition(FCurrentToken->GetEndPosition());
        nameNode->SetName(full);
        expression->SetDescriptor(descriptor);
        expression->SetVariable(VariableOf(descriptor));
        AdvanceToNext();
      } else {
        // An unknown segment is passed over without an error, since a later one may complete a
        // known name.
        AdvanceToNext();
      }
      last = found;
    }
    if (Expect(closing)) {
      if (last) return true;
      ReportError(ET::UnknownVariableOrObject, nameNode->GetStartTextPosition(),
                  FCurrentToken->GetStartPosition(), full, "");
      return RecoverFromError(closing);
    }
  }
}

bool TVariableSenseParser::MatchNamespace(const TRef<IASTVariableExpressionNode>& expression,
                                          TTokenKind closing) {
  if (!AdvanceToNextIf(TK::tkText)) {
    ReportError(ET::UnknownNameSpaceOrObject);
    expression->SetIsInvalid(true);
    return RecoverFromError(closing);
  }
  if (!AdvanceToNextIf(TK::tkDot)) {
    ReportError(ET::ExpectedPeriod);
    expression->SetIsInvalid(true);
    return RecoverFromError(closing);
  }
  if (!Expect(TK::tkText)) {
    ReportError(ET::UnknownVariableOrObject);
    expression->SetIsInvalid(true);
    return RecoverFromError(closing);
  }
  NT hint = NT::VariableName;
  TRef<IDescriptor> descriptor;
  // The name is passed without its namespace, so the resolver must still stand where the lookup in
  // MatchBody left it. The answer is not tested: with a null descriptor MatchVariableExpression
  // looks the name up again and reports the failure.
  Resolve(CurrentText(), hint, descriptor);
  if (descriptor) {
    TRef<IVariable> variable = VariableOf(descriptor);
    expression->SetVariable(variable);
    // An environment variable reads its default, the value the process
    // environment had when the namespace was made.
    if (variable && variable->GetVariableScope() == TVariableScope::vtEnvironment)
      descriptor.As<IVariableDescriptor>()->SetUseDefault(true);
  }
  return MatchVariableExpression(expression, closing, descriptor);
}

bool TVariableSenseParser::MatchObjectExpression(const TRef<IASTObjectExpressionNode>& expression,
                                                 TTokenKind closing,
                                                 const TRef<IDescriptor>& descriptor) {
  Assert(Expect(TK::tkText), "MatchObjectExpression was passed a token which wasn't text.");
  auto nameNode = NewNode<TObjectNameNode>(FCurrentToken->GetStartPosition(), CurrentText());
  nameNode->SetDescriptor(descriptor);
  expression->GetChildNodes()->Add(nameNode);
  AdvanceToNext();
  if (!Expect(closing) && !Expect(TK::tkDot)) {
    ReportError(ET::ExpectedPeriodOrClosingToken, ClosingText(closing));
    return RecoverFromError(closing);
  }
  // An object on its own is a complete reference; members are optional.
  if (Expect(closing)) return true;
  AdvanceToNext();
  if (!Expect(TK::tkText)) {
    ReportError(ET::UnknownProperty);
    return RecoverFromError(closing);
  }
  return MatchMembers(expression, closing);
}

bool TVariableSenseParser::MatchMembers(const TRef<IASTObjectExpressionNode>& expression,
                                        TTokenKind closing) {
  for (;;) {
    if (Expect(TK::tkText)) {
      TTokenKind next = LookAheadKind();
      // An opening bracket after the name suggests a function. The resolver may change the guess,
      // and just a property or a function is accepted: the ObjectName guess left standing ends in
      // the unknown-property error.
      NT hint = (next == TK::tkOpenBracket || next == TK::tkOpenParenthesis) ? NT::FunctionExpression
                                                                             : NT::ObjectName;
      TRef<IDescriptor> descriptor;
      if (FResolver && !Resolve(CurrentText(), hint, descriptor)) {
        ReportError(ET::UnknownProperty);
        return RecoverFromError(closing);
      }
      if (hint == NT::ObjectProperty) {
        auto property = NewNode<TObjectPropertyNode>(FCurrentToken->GetStartPosition());
        property->SetDescriptor(descriptor);
        expression->GetChildNodes()->Add(property);
        AdvanceToNext();
      } else if (hint == NT::FunctionExpression) {
        if (!MatchFunction(expression, descriptor)) return false;
      } else {
        ReportError(ET::UnknownProperty);
        return RecoverFromError(closing);
      }
    }
    if (Expect(TK::tkDot)) {
      AdvanceToNext();
    } else if (!Expect(closing)) {
      ReportError(ET::ExpectedPeriod);
      return RecoverFromError(closing);
    }
    if (Expect(closing)) return true;
  }
}

// A function member: its node, then its argument list when a bracket
// follows the name.
bool TVariableSenseParser::MatchFunction(const TNodeRef& parent,
                                         const TRef<IDescriptor>& descriptor) {
  auto function = NewNode<TFunctionExpressionNode>(FCurrentToken->GetStartPosition(), CurrentText());
  function->SetDescriptor(descriptor);
  parent->GetChildNodes()->Add(function);
  AdvanceToNext();
  if (Expect(TK::tkOpenBracket)) return MatchFunctionCall(function, TK::tkCloseBracket);
  if (Expect(TK::tkOpenParenthesis)) return MatchFunctionCall(function, TK::tkCloseParenthesis);
  return true;
}

bool TVariableSenseParser::MatchFunctionCall(const TRef<IASTFunctionExpressionNode>& function,
                                             TTokenKind closing) {
  TTokenKind opening =
      closing == TK::tkCloseBracket ? TK::tkOpenBracket : TK::tkOpenParenthesis;
  Take(opening, "MatchFunctionCall was passed a token which wasn't an opening bracket.");
  if (!MatchArguments(function, closing)) return false;
  // MatchArguments also answers true when the text ends right after the opening bracket or a
  // comma, so the missing closing bracket is reported here.
  if (AdvanceToNextIf(closing)) return true;
  ReportError(ET::ExpectedClosingToken, ClosingText(closing));
  return RecoverFromError(closing);
}

bool TVariableSenseParser::MatchArguments(const TRef<IASTFunctionExpressionNode>& function,
                                          TTokenKind closing) {
  TTokenKind opening =
      closing == TK::tkCloseBracket ? TK::tkOpenBracket : TK::tkOpenParenthesis;
  AdvanceToNextIf(opening);  // a doubled opening bracket reads as one
  EatAnyWhiteSpace();
  for (;;) {
    // An empty list adds no parameter. Two commas in a row do add an empty one: f(a,,b) gets
    // three, because MatchArgument returns at once on the second comma.
    if (Expect(closing) || Expect(TK::tkEOF)) return true;
    EatAnyWhiteSpace();
    auto parameter = NewNode<TParameterNode>(FCurrentToken->GetStartPosition());
    if (!MatchArgument(parameter, closing)) return false;
    // Added after the argument has matched, so a failed argument does not show up in the function
    // node.
    function->GetChildNodes()->Add(parameter);
    EatAnyWhiteSpace();
    if (AdvanceToNextIf(TK::tkComma)) continue;
    // Unquoted white space ends an argument, so f(a b) fails here with "b" where a comma or the
    // closing bracket is due.
    if (!Expect(closing)) {
      ReportError(ET::ExpectedCommaOrCloseParen);
      return RecoverFromError(closing);
    }
  }
}

bool TVariableSenseParser::MatchArgument(const TRef<IASTFunctionParameterNode>& parameter,
                                         TTokenKind closing) {
  TNodeRef parent = parameter;
  for (;;) {
    TTokenKind kind = CurrentKind();
    // The token that ends an argument is left for MatchArguments. Until then pieces standing side
    // by side become children of one parameter: a%B%'c d' gives a literal, a variable expression
    // and another literal.
    if (kind == closing || kind == TK::tkComma || kind == TK::tkWhiteSpace || kind == TK::tkEOF)
      return true;
    TRef<ITextPosition> start = FLexer->TextPosition();
    switch (kind) {
      case TK::tkText:
        parent->GetChildNodes()->Add(CreateNode(NT::Literal, start));
        AdvanceToNext();
        break;
      case TK::tkSingleQuote:
      case TK::tkDoubleQuote:
        MatchQuotedText(parent, kind);
        break;
      case TK::tkPercent:
        if (!MatchPercentExpression(parent, start)) return false;
        break;
      case TK::tkDollar:
        if (!MatchDollarExpression(parent, start)) return false;
        break;
      default:
        ReportError(ET::UnknownVariableOrObject);
        if (!RecoverFromError(closing)) return false;
        break;
    }
  }
}

void TVariableSenseParser::MatchQuotedText(const TNodeRef& parent, TTokenKind quote) {
  Take(quote, "MatchQuotedText was passed a token which wasn't a quote.");
  std::string text;
  while (!Expect(quote) && !Expect(TK::tkEOF)) {
    if (Expect(TK::tkEscape)) {
      TTokenKind next = LookAheadKind();
      // The escape character is dropped and the token after it kept, but only before the quote in
      // use or another escape character.
      if (next == quote || next == TK::tkEscape) {
        AdvanceToNext();
        text += CurrentText();
      } else {
        ReportError(ET::UnexpectedEscape);
        RecoverFromError(quote);
      }
    } else if (Expect(TK::tkLineEnd)) {
      ReportError(ET::UnexpectedLineEnding);
      RecoverFromError(quote);
    } else {
      // Other tokens are taken as they are, percent and dollar signs included, so references
      // inside quotes are not matched.
      text += CurrentText();
    }
    // Steps past the token just added. After an error, recovery has stopped one token before the
    // quote, so this step lands on it and ends the loop with the text gathered so far.
    AdvanceToNext();
  }
  parent->GetChildNodes()->Add(MakeObject<TLiteralNode>(std::move(text)));
  // At the end of the text there is no quote to take. The literal is kept, and MatchArguments
  // reports the error when it finds neither a comma nor the closing bracket.
  AdvanceToNextIf(quote);
}

}  // namespace Kestro::Core
