/*
 * Checks the syntax tree nodes of the expression parser one by one, built by hand without running
 * a parser. Children are added through a node's child list, and the parent reacts to each
 * addition: the source node refuses kinds it does not accept, and the expression nodes remember
 * which child holds their name. FakeVariable supplies the name and scope that the variable
 * expression reports.
 */
#include <gtest/gtest.h>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.AST.h"
#include "Core/VariableSense/ParsingFakes.h"

using namespace Kestro::Core;
using namespace Kestro::Core::Testing;

using NT = TVariableSenseASTNodeType;

TEST(ExpressionAST, QuotedTextDropsItsQuotes) {
  auto single = MakeObject<TQuotedTextNode>("'abc'", u'\'');
  EXPECT_EQ(single->GetStringLiteral(), "abc");
  EXPECT_EQ(single->GetQuotedStringLiteral(), "'abc'");
  EXPECT_EQ(single->GetQuoteChar(), u'\'');
  EXPECT_EQ(single->GetNodeType(), NT::Literal);
  EXPECT_EQ(single->ToString(), "Literal");
  // Every occurrence of the quote character goes, inside the text as well as at the ends. An
  // apostrophe stays when the quote character is the double quote, as the next case shows.
  EXPECT_EQ(MakeObject<TQuotedTextNode>("\"a\"b\"é\"", u'"')->GetStringLiteral(), "abé");
  EXPECT_EQ(MakeObject<TQuotedTextNode>("it's", u'"')->GetStringLiteral(), "it's");
}

// Different classes may share a type: numbers count as Literal, and a plain name node reports
// ObjectName just as TObjectNameNode does. A fresh node has no children, an empty text position
// and is not marked invalid.
TEST(ExpressionAST, TypeNamesAndTypes) {
  struct Case {
    TRef<IASTVariableSenseNode> node;
    NT type;
    const char* text;
  } cases[] = {
      {MakeObject<TSourceASTNode>(), NT::Source, "Source"},
      {MakeObject<TLiteralNode>("x"), NT::Literal, "Literal"},
      {MakeObject<TNumberNode>("1"), NT::Literal, "Literal"},
      {MakeObject<TEscapedNode>("%"), NT::Escaped, "Escaped"},
      {MakeObject<TNameNode>("n"), NT::ObjectName, "ObjectName"},
      {MakeObject<TNamespaceNode>("n"), NT::VariableNamespace, "VariableNamespace"},
      {MakeObject<TVariableNameNode>("n"), NT::VariableName, "VariableName"},
      {MakeObject<TObjectNameNode>("n"), NT::ObjectName, "ObjectName"},
      {MakeObject<TObjectPropertyNode>(), NT::ObjectProperty, "ObjectProperty"},
      {MakeObject<TObjectExpressionNode>(), NT::ObjectExpression, "ObjectExpression"},
      {MakeObject<TFunctionExpressionNode>("F"), NT::FunctionExpression, "FunctionExpression"},
      {MakeObject<TParameterNode>(), NT::Parameter, "Parameter"},
      {MakeObject<TVariableExpressionNode>(), NT::VariableExpression, "VariableExpression \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.node->GetNodeType(), c.type) << c.text;
    EXPECT_TRUE(c.node->IsType(c.type));
    EXPECT_EQ(c.node->ToString(), c.text);
    EXPECT_FALSE(c.node->GetIsInvalid());
    EXPECT_FALSE(c.node->GetHasChildren());
    EXPECT_EQ(c.node->GetChildNodeCount(), 0);
    EXPECT_TRUE(c.node->GetStartTextPosition()->GetIsEmpty());
  }
  // A new name is not yet confirmed, although the same node reports GetIsInvalid as false; the two
  // are separate.
  EXPECT_FALSE(MakeObject<TNameNode>("n")->GetNameIsValid());
}

TEST(ExpressionAST, SourceAcceptsReferencesAndEscapesOnly) {
  auto source = MakeObject<TSourceASTNode>();
  source->GetChildNodes()->Add(MakeObject<TVariableExpressionNode>());
  source->GetChildNodes()->Add(MakeObject<TObjectExpressionNode>());
  source->GetChildNodes()->Add(MakeObject<TEscapedNode>("$("));
  EXPECT_TRUE(source->GetHasChildren());
  // The exception is caught by hand, not with EXPECT_THROW, because the message is checked too.
  try {
    source->GetChildNodes()->Add(MakeObject<TLiteralNode>("x"));
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), "Only variable, object, or escapes can be added to the source node.");
  }
  EXPECT_EQ(source->GetChildNodeCount(), 4);  // it was added before it was refused
  // The kind is refused with the same exception type even though the list already holds a literal.
  EXPECT_THROW(source->GetChildNodes()->Add(MakeObject<TParameterNode>()), EArgumentException);
}

TEST(ExpressionAST, VariableExpressionKnowsItsNameNodeAndVariable) {
  auto e = MakeObject<TVariableExpressionNode>();
  EXPECT_TRUE(e->GetExpandExpression());
  EXPECT_EQ(e->GetDisplayText(), "Variable :  Scope    : ");
  EXPECT_EQ(e->GetVariableName(), "");
  e->GetChildNodes()->Add(MakeObject<TNamespaceNode>("Project"));
  // A namespace child does not count as the name, so there is no name node yet.
  EXPECT_FALSE(e->GetNameNode());
  e->GetChildNodes()->Add(MakeObject<TVariableNameNode>("First"));
  e->GetChildNodes()->Add(MakeObject<TVariableNameNode>("N"));
  EXPECT_EQ(e->GetNameNode()->GetName(), "N");  // the last one added wins
  // The name and the scope in the display text have different sources: the name is that of the
  // name node, the scope that of the variable.
  e->SetVariable(MakeObject<FakeVariable>("N", TVariableScope::vtProject));
  EXPECT_EQ(e->GetDisplayText(), "Variable : N Scope    : Project");
  EXPECT_EQ(e->ToString(), "VariableExpression \"N\"");
  EXPECT_EQ(e->GetVariableName(), "N");
  // Spelling out std::pair in the first entry fixes the element type; it could not be deduced from
  // bare braces.
  for (auto [scope, name] : {std::pair{TVariableScope::vtLocal, "Local"},
                             {TVariableScope::vtParameters, "Parameters"},
                             {TVariableScope::vtSystem, "System"},
                             {TVariableScope::vtEnvironment, "Environment"},
                             {TVariableScope::vtInvalid, "Invalid"}}) {
    e->SetVariable(MakeObject<FakeVariable>("é😀", scope));
    // The variable is now called é😀, yet the display text keeps N from the name node, while
    // ToString takes the variable's name.
    EXPECT_EQ(e->GetDisplayText(), std::string("Variable : N Scope    : ") + name);
    EXPECT_EQ(e->ToString(), "VariableExpression \"é😀\"");
  }
}

TEST(ExpressionAST, ObjectExpressionKnowsItsNameNode) {
  auto o = MakeObject<TObjectExpressionNode>();
  EXPECT_EQ(o->GetName(), "");
  o->GetChildNodes()->Add(MakeObject<TObjectNameNode>("RV"));
  o->GetChildNodes()->Add(MakeObject<TObjectPropertyNode>());
  // The property added after the name does not disturb it; only another object name replaces it,
  // and the last one wins.
  EXPECT_EQ(o->GetName(), "RV");
  o->GetChildNodes()->Add(MakeObject<TObjectNameNode>("Other"));
  EXPECT_EQ(o->GetName(), "Other");
  auto escaped = MakeObject<TEscapedNode>("%");
  escaped->SetUnEscapedValue("$(");
  EXPECT_EQ(escaped->GetUnEscapedValue(), "$(");
}
