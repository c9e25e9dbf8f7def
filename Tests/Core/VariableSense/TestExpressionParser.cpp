/*
 * Checks the parser that turns a text with %...% and $(...) references into a syntax tree and a
 * list of errors. A fixture fills a fake resolver with variables, namespaces and an object, and
 * each parse through its helper uses a fresh parser over that resolver and the shared options.
 * Trees are flattened to strings, so one comparison covers structure, names, literals and, on
 * request, offsets. Further tests cover error texts, recovery, nesting depth, long input, reuse of
 * a parser and exceptions raised by the resolver.
 */
#include <gtest/gtest.h>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parser.h"
#include "Core/VariableSense/ParsingFakes.h"

using namespace Kestro::Core;
using namespace Kestro::Core::Testing;

namespace {

using NT = TVariableSenseASTNodeType;
using ET = TVariableSenseParserErrorType;
// Bytes of the marker that error excerpts place directly before the token the parser stopped at.
const std::string Caret = "\xE2\x80\xB8";

// Offsets count from 1 with an exclusive end; a position that was not set shows as -1.
std::string Range(const TRef<IASTVariableSenseBaseNode>& n) {
  return "(" + std::to_string(n->GetStartTextPosition()->GetOffset()) + "," +
         std::to_string(n->GetEndTextPosition()->GetOffset()) + ")";
}

// The tree as text: type, name or literal, children in braces; with
// `ranges`, each node's offsets.
std::string Dump(const TRef<IASTVariableSenseBaseNode>& n, bool ranges = false) {
  // Each query below asks for one interface and adds its part just when the node supports it, so
  // new node types need no change here unless they carry data worth comparing.
  std::string s = VariableSenseASTNodeTypeName(n->GetNodeType());
  if (auto name = n.As<IASTNameNode>()) s += " " + name->GetName();
  if (auto f = n.As<IASTFunctionExpressionNode>()) s += " " + f->GetName();
  if (auto l = n.As<IASTLiteralNode>()) s += " '" + l->GetStringLiteral() + "'";
  if (auto e = n.As<IASTEscapedNode>()) s += " '" + e->GetUnEscapedValue() + "'";
  // The mark stands for a reference that is not to be expanded, as in %!Name%.
  if (auto v = n.As<IASTVariableExpressionNode>(); v && !v->GetExpandExpression()) s += " !";
  if (auto v = n.As<IASTVariableSenseNode>(); v && v->GetIsInvalid()) s += " invalid";
  if (ranges) s += Range(n);
  int count = n->GetChildNodeCount();
  if (count > 0) {
    s += "{";
    // Passes ranges down, so a dump shows offsets for the whole tree or for none of it.
    for (int i = 0; i < count; ++i) s += (i ? ", " : "") + Dump(n->GetChildNodes()->GetItem(i), ranges);
    s += "}";
  }
  return s;
}

// Owns the resolver and options that the tests share. Both are rebuilt before each test, so a test
// may change options or add names without affecting the next.
class ExpressionParser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several of these names hold characters that the lexer returns as separate tokens, such as
    // the parentheses in ProgramFiles(x86) or the dots in My.Dotted.Name. They make the parser
    // join tokens back into one name.
    R = MakeObject<FakeResolver>();
    for (const char* name : {"Name", "A", "B", "S", "ProgramFiles(x86)", "My.Dotted.Name", "é😀"})
      R->AddVariable(name);
    R->AddNamespace("Project");
    R->AddVariable("X", TVariableScope::vtProject, "Project");
    R->AddNamespace("Environment");
    R->AddVariable("PATH", TVariableScope::vtEnvironment, "Environment");
    // RV is an object rather than a variable, so it leads to ObjectExpression nodes. It has a
    // function Fn of its own, and its property Sub has another, which lets a test tell one level
    // from two.
    auto rv = R->AddObject("RV");
    rv->Add("Name", FakeDescriptor::TKind::Property);
    rv->Add("Sub", FakeDescriptor::TKind::Property)->Add("Fn", FakeDescriptor::TKind::Function);
    rv->Add("Fn", FakeDescriptor::TKind::Function);
    Options = MakeObject<TVariableSenseParserOptions>();
  }

  // Parses with the current Options, so a test changes them before calling. Passing false for
  // withResolver gives the parser no resolver at all, though R still exists for the check below.
  TRef<IVariableSenseParseData> Parse(const std::string& text, bool withResolver = true) {
    auto parser = TVariableSenseParser::CreateParser(
        Options, withResolver ? TRef<IObjectTypeResolver>(R) : nullptr, nullptr);
    auto data = parser->Parse(text);
    // The parser saves and restores resolver state around parts of its work. A depth other than 0
    // here means that some path, often an error path, left a save without its restore.
    EXPECT_EQ(R->StateDepth, 0) << "resolver state left pushed: " << text;
    return data;
  }
  // For texts expected to parse without errors. The check is not fatal, so a failing case still
  // shows its tree along with the error texts.
  std::string Tree(const std::string& text, bool ranges = false) {
    auto data = Parse(text);
    EXPECT_FALSE(data->GetHasErrors()) << text << ": " << Errors(data);
    return Dump(data->GetAST(), ranges);
  }
  // Joins the descriptions with a bar, so one string compares their number, order and wording; no
  // errors give an empty string.
  static std::string Errors(const TRef<IVariableSenseParseData>& data) {
    std::string s;
    for (int i = 0; i < data->GetErrors()->GetCount(); ++i)
      s += (i ? "|" : "") + data->GetErrors()->GetError(i)->GetDescription();
    return s;
  }

  TRef<FakeResolver> R;
  TRef<IVariableSenseParserOptions> Options;
};

}  // namespace

// Plain text leaves no node, so a text without references gives a bare Source. A dotted run is
// tried as a name: My.Dotted.Name is one variable, while S.ToUpper splits into the variable S and
// a function. A doubled dollar is an escape just before an opening parenthesis, so $$%Name% still
// holds a live reference. A trailing period is accepted after an object property, as in
// %RV.Name.%.
TEST_F(ExpressionParser, TreesOfValidTexts) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"plain text, no (refs).", "Source"},
      {"", "Source"},
      {"%Name%", "Source{VariableExpression{VariableName Name}}"},
      {"$(Name)", "Source{VariableExpression{VariableName Name}}"},
      {"%!Name%", "Source{VariableExpression !{VariableName Name}}"},
      {"%é😀%", "Source{VariableExpression{VariableName é😀}}"},
      {"%Project.X%", "Source{VariableExpression{VariableNamespace Project, VariableName X}}"},
      {"%ProgramFiles(x86)%", "Source{VariableExpression{VariableName ProgramFiles(x86)}}"},
      {"$(ProgramFiles(x86))", "Source{VariableExpression{VariableName ProgramFiles(x86)}}"},
      {"%My.Dotted.Name%", "Source{VariableExpression{VariableName My.Dotted.Name}}"},
      {"%S.ToUpper%", "Source{VariableExpression{VariableName S, FunctionExpression ToUpper}}"},
      {"%S.SubString(a,'b')%",
       "Source{VariableExpression{VariableName S, FunctionExpression SubString{"
       "Parameter{Literal 'a'}, Parameter{Literal 'b'}}}}"},
      {"%S.SubString[1,2].ToUpper%",
       "Source{VariableExpression{VariableName S, FunctionExpression SubString{"
       "Parameter{Literal '1'}, Parameter{Literal '2'}}, FunctionExpression ToUpper}}"},
      {"%RV%", "Source{ObjectExpression{ObjectName RV}}"},
      {"%RV.Name%", "Source{ObjectExpression{ObjectName RV, ObjectProperty}}"},
      {"%RV.Name.%", "Source{ObjectExpression{ObjectName RV, ObjectProperty}}"},
      {"$(RV.Sub.Fn(%Name%))",
       "Source{ObjectExpression{ObjectName RV, ObjectProperty, FunctionExpression Fn{"
       "Parameter{VariableExpression{VariableName Name}}}}}"},
      {"%RV.Fn[x]%",
       "Source{ObjectExpression{ObjectName RV, FunctionExpression Fn{Parameter{Literal 'x'}}}}"},
      {"%%", "Source{Escaped '%'}"},
      {"50%% off", "Source{Escaped '%'}"},
      {"$$(Name)", "Source{Escaped '$('}"},
      {"$$x and a lone $ and $", "Source"},
      {"$$%Name%", "Source{VariableExpression{VariableName Name}}"},
      {"%A% and $(B)%%",
       "Source{VariableExpression{VariableName A}, VariableExpression{VariableName B}, "
       "Escaped '%'}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tree(c.text), c.tree) << c.text;
}

TEST_F(ExpressionParser, FunctionArguments) {
  // Returns only the dump of the argument list. It cuts the fixed prefix and the last two braces,
  // which close VariableExpression and Source. For "()" nothing lies between them, so the result
  // is empty.
  auto args = [&](const std::string& list) {
    std::string tree = Tree("%S.SubString" + list + "%");
    std::string prefix = "Source{VariableExpression{VariableName S, FunctionExpression SubString";
    EXPECT_EQ(tree.rfind(prefix, 0), 0u) << tree;
    return tree.substr(prefix.size(), tree.size() - prefix.size() - 2);
  };
  EXPECT_EQ(args("()"), "");
  EXPECT_EQ(args("( )"), "");
  // An empty place before a comma still counts as an argument and gives a Parameter without
  // children. The place after a trailing comma does not: (a,) below has one argument.
  EXPECT_EQ(args("(a,,b)"), "{Parameter{Literal 'a'}, Parameter, Parameter{Literal 'b'}}");
  EXPECT_EQ(args("(,a)"), "{Parameter, Parameter{Literal 'a'}}");
  EXPECT_EQ(args("(a,)"), "{Parameter{Literal 'a'}}");
  EXPECT_EQ(args("( a , b )"), "{Parameter{Literal 'a'}, Parameter{Literal 'b'}}");
  // A second opening bracket right after the first is skipped and needs no closing partner.
  EXPECT_EQ(args("((a,b)"), "{Parameter{Literal 'a'}, Parameter{Literal 'b'}}");
  EXPECT_EQ(args("[[a]"), "{Parameter{Literal 'a'}}");
  // An argument can mix text and references; its pieces stay in order as children of one
  // Parameter.
  EXPECT_EQ(args("(a%Name%b)"),
            "{Parameter{Literal 'a', VariableExpression{VariableName Name}, Literal 'b'}}");
  // The $$( escape uses up the inner parenthesis, so the last one closes the list.
  EXPECT_EQ(args("(%%,$$()"), "{Parameter{Escaped '%'}, Parameter{Escaped '$('}}");
  // Inside quotes a backslash protects a quote or another backslash. The parser sees 'it\'s' and
  // "x\\y" and stores it's and x\y.
  EXPECT_EQ(args("('it\\'s', \"x\\\\y\")"), "{Parameter{Literal 'it's'}, Parameter{Literal 'x\\y'}}");
  // Within single quotes percent, dollar, comma, parentheses and double quotes are ordinary text,
  // and the whole content becomes one Literal.
  EXPECT_EQ(args("('50%, $x \"q\" (é😀)')"), "{Parameter{Literal '50%, $x \"q\" (é😀)'}}");
  // Quotes around nothing give an empty Literal, unlike an empty place between commas, which has
  // no Literal at all.
  EXPECT_EQ(args("('')"), "{Parameter{Literal ''}}");
  // A missing closing quote at the end of the text is accepted (the open
  // argument list is not).
  auto open = Parse("%S.SubString('abc");
  // Uses the parse result directly, because Tree would report the expected error as a failure.
  EXPECT_EQ(Dump(open->GetAST()), "Source{VariableExpression{VariableName S, "
                                  "FunctionExpression SubString{Parameter{Literal 'abc'}}}}");
  EXPECT_EQ(open->GetErrors()->GetError(0)->GetErrorType(), ET::ExpectedCommaOrCloseParen);
}

TEST_F(ExpressionParser, NodePositionsInUtf16Units) {
  // The first percent sign is unit 3 and the second is unit 8, so the reference ends at 9. The
  // name lies between them, from 4 to 8.
  EXPECT_EQ(Tree("a %Name% b", true),
            "Source(1,11){VariableExpression(3,9){VariableName Name(4,8)}}");
  // The escape covers both percent signs, though its value is a single one.
  EXPECT_EQ(Tree("50%% off", true), "Source(1,9){Escaped '%'(3,5)}");
  // Three units of text, from 1 to 4, stand for a value of two.
  EXPECT_EQ(Tree("$$(Name)", true), "Source(1,9){Escaped '$('(1,4)}");
  // The name has 17 units and is made of several tokens; it runs from 4 to 21, from the start of
  // its first token to the end of its last.
  EXPECT_EQ(Tree("é %ProgramFiles(x86)%", true),
            "Source(1,22){VariableExpression(3,22){VariableName ProgramFiles(x86)(4,21)}}");
  // Function nodes get only a start; an argument's pieces start just after
  // their first token; the namespace node only has the reference's start.
  EXPECT_EQ(Tree("é %S.SubString(😀,%Name%)% x", true),
            "Source(1,29){VariableExpression(3,27){VariableName S(4,5), "
            "FunctionExpression SubString(6,-1){Parameter(16,-1){Literal '😀'(18,-1)}, "
            "Parameter(19,-1){VariableExpression(20,25){VariableName Name(20,24)}}}}}");
  EXPECT_EQ(Tree("%Project.X%", true),
            "Source(1,12){VariableExpression(1,12){VariableNamespace Project(1,-1), VariableName X(10,11)}}");
  // The leading emoji moves the dollar sign to offset 3. Object name and property have a start but
  // no end.
  EXPECT_EQ(Tree("😀$(RV.Name)", true), "Source(1,13){ObjectExpression(3,13){ObjectName RV(5,-1), ObjectProperty(8,-1)}}");
}

TEST_F(ExpressionParser, VariablesAndDescriptorsFromTheResolver) {
  auto data = Parse("%Name% %Environment.PATH% %Project.X%");
  ASSERT_FALSE(data->GetHasErrors()) << Errors(data);
  auto source = data->GetAST();
  auto name = source->GetChildNodes()->GetItem(0).As<IASTVariableExpressionNode>();
  // Guards the calls below, since the conversion gives null for a node of another type.
  ASSERT_TRUE(name);
  EXPECT_EQ(name->GetVariableName(), "Name");
  EXPECT_EQ(name->GetNameNode()->GetName(), "Name");
  ASSERT_TRUE(name->GetDescriptor().As<IVariableDescriptor>());
  EXPECT_FALSE(name->GetDescriptor().As<IVariableDescriptor>()->GetUseDefault());

  // An environment variable reached through its namespace reads its default.
  auto path = source->GetChildNodes()->GetItem(1).As<IASTVariableExpressionNode>();
  EXPECT_EQ(path->GetVariableName(), "PATH");
  // Compare with X below, which also has a namespace but reads no default: the environment decides
  // this, not the use of a namespace.
  EXPECT_TRUE(path->GetDescriptor().As<IVariableDescriptor>()->GetUseDefault());
  EXPECT_EQ(path->GetDisplayText(), "Variable : PATH Scope    : Environment");
  auto x = source->GetChildNodes()->GetItem(2).As<IASTVariableExpressionNode>();
  EXPECT_FALSE(x->GetDescriptor().As<IVariableDescriptor>()->GetUseDefault());
  EXPECT_EQ(x->ToString(), "VariableExpression \"X\"");

  // The reference is the sole child of Source, and the property is the last child of the object
  // node, after its name.
  auto object = Parse("%RV.Sub%")->GetAST()->GetChildNodes()->First().As<IASTObjectExpressionNode>();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->GetName(), "RV");
  // The node hands back the resolver's own descriptor type, so the test can see which entry of the
  // fake tree was found.
  auto rv = object->GetNameNode()->GetDescriptor().As<FakeDescriptor>();
  ASSERT_TRUE(rv);
  EXPECT_EQ(rv->Name, "RV");
  auto sub = object->GetChildNodes()->Last().As<IASTObjectPropertyNode>()->GetDescriptor();
  EXPECT_EQ(sub.As<FakeDescriptor>()->Name, "Sub");
}

TEST_F(ExpressionParser, IgnoredReferenceForms) {
  // The options object is shared with the parser made inside Parse, so the setting holds for each
  // later call in this test until it is changed.
  Options->SetIgnorePercentExpressions(true);
  // Both percent signs and %Name% are now plain text, and the single node comes from the $(Name)
  // form.
  EXPECT_EQ(Tree("100% done %Name% $(Name)"), "Source{VariableExpression{VariableName Name}}");
  // Inside arguments both forms are always references.
  EXPECT_EQ(Tree("$(S.SubString(%Name%))"),
            "Source{VariableExpression{VariableName S, FunctionExpression SubString{"
            "Parameter{VariableExpression{VariableName Name}}}}}");
  // Switches the first option off again, so that the next line tests the dollar option alone.
  Options->SetIgnorePercentExpressions(false);
  Options->SetIgnoreDollarExpressions(true);
  // An ignored form is not looked into: the unclosed $(Nope raises no error, and %B% after it is
  // still read.
  EXPECT_EQ(Tree("$(Name) $(Nope %B%"), "Source{VariableExpression{VariableName B}}");
}

// Every error the grammar records, with its exact text and excerpt.
TEST_F(ExpressionParser, ErrorMessagesWithContext) {
  // The expected texts are std::string because they are built at run time from literals and Caret.
  // These inputs are short enough for the excerpt to show them whole.
  struct Case {
    const char* text;
    std::string errors;
  } cases[] = {
      {"100% done", "[Expression Error]: Variable\\Object \" \" does not exist! [100%" + Caret + " done]"},
      {"abc %", "[Expression Error]: Empty Variable Reference. [abc " + Caret + "%]"},
      {"x %Nope% y", "[Expression Error]: Variable\\Object \"Nope\" does not exist! [x %Nope" + Caret + "% y]"},
      {"%S.Length%", "[Expression Error]: Variable\\Object \"S.Length\" does not exist! [%S.Length" + Caret + "%]"},
      {"%S.SubString(a b)%", "[Expression Error]: Expected , or ) but got \"b\". [%S.SubString(a " + Caret + "b)%]"},
      {"%Name x%", "[Expression Error]: Expected . or % but got \" \". [%Name" + Caret + " x%]"},
      {"$(Name x)", "[Expression Error]: Expected . or ) but got \" \". [$(Name" + Caret + " x)]"},
      {"%Name)x%", "[Expression Error]: Expected . or % but got \")\". [%Name" + Caret + ")x%]"},
      {"%RV x%", "[Expression Error]: Expected . or % but got \" \". [%RV" + Caret + " x%]"},
      {"%Name.x..%", "[Expression Error]: Expected text but got [.] [%Name.x." + Caret + ".%]"},
      {"%Project X%", "[Expression Error]: Expected . but got \" \". [%Project" + Caret + " X%]"},
      {"%RV.Name x%", "[Expression Error]: Expected . but got \" \". [%RV.Name" + Caret + " x%]"},
      {"%RV.Nope%", "[Expression Error]: Property \"Nope\" does not exist! [%RV." + Caret + "Nope%]"},
      {"%RV.(x)%", "[Expression Error]: Property \"(\" does not exist! [%RV." + Caret + "(x)%]"},
      {"%Name.%", "[Expression Error]: Property \"%\" does not exist! [%Name." + Caret + "%]"},
      {"%Project.%", "[Expression Error]: Variable\\Object \"%\" does not exist! [%Project." + Caret + "%]"},
      {"%S.SubString(.)%", "[Expression Error]: Variable\\Object \".\" does not exist! [%S.SubString(" + Caret + ".)%]"},
      {"%S.SubString('a\r\nb')%", "[Expression Error]: Unexpected line ending. [%S.SubString('a" + Caret + "\r\nb')%]"},
      {"%S.SubString('a\\nb')%", "[Expression Error]: Unexpected escape character [\\] [%S.SubString('a" + Caret + "\\nb')%]"},
      {"%RV.Name", "[Expression Error]: Expected . but got \"EOF\". [%RV.Name" + Caret + "]|"
                   "[Expression Error]: Expected % or . or ( but got \"EOF\". [%RV.Name" + Caret + "]"},
      {"$(RV.Fn(", "[Expression Error]: Expected ) but got \"EOF\". [$(RV.Fn(" + Caret + "]|"
                   "[Expression Error]: Expected . but got \"EOF\". [$(RV.Fn(" + Caret + "]|"
                   "[Expression Error]: Expected ) but got \"EOF\". [$(RV.Fn(" + Caret + "]"},
      {"%RV.Fn[", "[Expression Error]: Expected ] but got \"EOF\". [%RV.Fn[" + Caret + "]|"
                  "[Expression Error]: Expected . but got \"EOF\". [%RV.Fn[" + Caret + "]|"
                  "[Expression Error]: Expected % or . or ( but got \"EOF\". [%RV.Fn[" + Caret + "]"},
  };
  // Several errors can stand at the end of the text, as the end token is empty and the next error
  // does not start before the previous one ends. "%RV.Fn[" gives three: the open list, the member
  // and the reference each miss their closing part.
  for (const auto& c : cases) EXPECT_EQ(Errors(Parse(c.text)), c.errors) << c.text;
}

TEST_F(ExpressionParser, WithoutResolverNamesAreUnknown) {
  // False leaves the resolver out, so no name can be found.
  auto errors = [&](const std::string& text) { return Errors(Parse(text, false)); };
  // Here the parser stops at the first part of the name. With a known name, as in %Name x%, it
  // gets past the name and complains about the blank instead.
  EXPECT_EQ(errors("%a b%"), "[Expression Error]: Expected % or . or ( but got \"a\". [%" + Caret + "a b%]");
  EXPECT_EQ(errors("$(a b)"), "[Expression Error]: Expected ) but got \"a\". [$(" + Caret + "a b)]");
  EXPECT_EQ(errors("%Name%"), "[Expression Error]: Variable\\Object \"Name\" does not exist! [%Name" + Caret + "%]");
  // Text without references does not depend on a resolver.
  EXPECT_EQ(errors("no references here"), "");
}

TEST_F(ExpressionParser, TheFirstFailingReferenceEndsTheParse) {
  // %A% would be a valid reference, so its absence from the tree shows that parsing stopped at the
  // first one.
  auto data = Parse("x %Nope% y %A%");
  EXPECT_EQ(data->GetErrors()->GetCount(), 1);
  EXPECT_EQ(data->GetErrors()->GetError(0)->GetErrorType(), ET::UnknownVariableOrObject);
  // The failed reference stays in the tree, ending where recovery stopped
  // (the token before the next %); the one after it is not read.
  EXPECT_EQ(Dump(data->GetAST(), true), "Source(1,-1){VariableExpression(3,12){VariableName Nope(4,8)}}");
  EXPECT_EQ(data->GetRange()->ToString(), "(1,12)");
  // The error covers the name alone, not the text skipped during recovery.
  auto range = data->GetErrors()->GetError(0)->GetTextPositionRange();
  EXPECT_EQ(range->GetStartPosition()->GetOffset(), 4);  // the name up to the closing %
  EXPECT_EQ(range->GetEndPosition()->GetOffset(), 8);

  // A failing namespace part marks the reference invalid.
  data = Parse("%Project X%");
  // The namespace was found, so its node stays, but the blank in place of the period ends the
  // reference before a variable is read.
  EXPECT_EQ(Dump(data->GetAST()), "Source{VariableExpression invalid{VariableNamespace Project}}");
}

TEST_F(ExpressionParser, ErrorStringsOfEveryType) {
  // Built directly and without a resolver, since only the message table is used and nothing is
  // parsed.
  auto parser = MakeObject<TVariableSenseParser>(Options, nullptr, nullptr);
  // In the calls below G is the text that was found and E the text that was expected. Seeing which
  // letters turn up shows that some messages use one, both or neither.
  struct Case {
    ET type;
    const char* text;
  } cases[] = {
      {ET::ExpectedPercent, "Expected % or . or ( but got \"G\"."},
      {ET::ExpectedCommaOrOpenParen, "Expected , or ( but got \"G\"."},
      {ET::ExpectedCommaOrCloseParen, "Expected , or ) but got \"G\"."},
      {ET::ExpectedPeriodOrClosingToken, "Expected . or E but got \"G\"."},
      {ET::ExpectedOpenParenthesis, "Expected ( but got \"G\"."},
      {ET::ExpectedCloseParenthesis, "Expected ) but got \"G\"."},
      {ET::ExpectedClosingToken, "Expected E but got \"G\"."},
      {ET::ExpectedPeriodOrPercentOrOpenBracket, "Expected Period or Percent but got \"G\"."},
      {ET::ExpectedText, "Expected text but got [G]"},
      {ET::ExpectedPeriod, "Expected . but got \"G\"."},
      {ET::EmptyVariableReference, "Empty Variable Reference."},
      {ET::Unclosed, "Unclosed Variable reference."},
      {ET::WhitespaceNotAllowed, "Whitespace not allowed in variable/object/property names."},
      {ET::InvalidChar, "Invalid Characters(s) - \"E\"."},
      {ET::UnexpectedLineEnding, "Unexpected line ending."},
      {ET::UnexpectedEscape, "Unexpected escape character [G]"},
      {ET::UnknownNameSpaceOrObject, "NameSpace\\Variable \"G\" does not exist!"},
      {ET::UnknownVariableOrObject, "Variable\\Object \"G\" does not exist!"},
      {ET::UnknownVariable, "Variable \"G\" does not exist!"},
      {ET::UnknownObject, "Object \"G\" does not exist!"},
      {ET::UnknownProperty, "Property \"G\" does not exist!"},
      {ET::NestingTooDeep, "References nested more than 64 deep."},
  };
  for (const auto& c : cases) EXPECT_EQ(parser->GetErrorString(c.type, "G", "E"), c.text);
  try {
    // The table above lists 22 types, so 22 is one past the last of them when counting from zero.
    // The cast is needed to pass a value that has no name.
    parser->GetErrorString(static_cast<ET>(22), "G", "E");
    // Reached only when nothing was thrown, which would otherwise let the test pass unnoticed.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "GetErrorString - Undefined error type [22].");
  }
}

// The parser's node factory has three outcomes: a node, null for types it knows but does not
// build, and an exception for an unknown type.
TEST_F(ExpressionParser, NodeCreationByType) {
  auto parser = MakeObject<TVariableSenseParser>(Options, nullptr, nullptr);
  TRef<ITextPosition> at = MakeObject<TTextPosition>(7, 1, 6);
  // Quoted text has no node class of its own here; it comes back as a Literal that starts at the
  // given position.
  auto quoted = parser->CreateNode(NT::SingleQuotedText, at);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->GetNodeType(), NT::Literal);
  EXPECT_EQ(quoted->GetStartTextPosition()->GetOffset(), 7);
  // Callers have to allow for null, since these two types do not raise an exception.
  EXPECT_FALSE(parser->CreateNode(NT::CollectionExpression, at));
  EXPECT_FALSE(parser->CreateNode(NT::CollectionIndex, at));
  try {
    parser->CreateNode(NT::Unknown, at);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown node type passed to TVariableSenseParser.");
  }
}

TEST_F(ExpressionParser, DeepNestingIsBoundedWithAnError) {
  // Depth counts references, the innermost %Name% included, so the loop starts at 1. Depth 2 gives
  // %S.SubString(%Name%)%.
  auto nested = [](int depth) {
    std::string text = "%Name%";
    for (int i = 1; i < depth; ++i) text = "%S.SubString(" + text + ")%";
    return text;
  };
  // The limit itself is still allowed; one level more is the first that fails.
  auto ok = Parse(nested(TVariableSenseParser::MaxNestingDepth));
  EXPECT_FALSE(ok->GetHasErrors()) << Errors(ok);

  auto deep = Parse(nested(TVariableSenseParser::MaxNestingDepth + 1));
  // One error although 65 references are open: the enclosing levels must give up quietly and not
  // each report a missing closing token.
  ASSERT_EQ(deep->GetErrors()->GetCount(), 1);
  EXPECT_EQ(deep->GetErrors()->GetError(0)->GetErrorType(), ET::NestingTooDeep);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // and leaves the excerpt open.
  EXPECT_EQ(deep->GetErrors()->GetError(0)->GetDescription().rfind(
                "[Expression Error]: References nested more than 64 deep. [", 0),
            0u);

  // Far deeper texts of every nesting form end the same way, without
  // exhausting the stack.
  for (const char* open : {"%S.SubString(", "$(S.SubString(", "%RV.Fn[", "%S.SubString(a,'x',"}) {
    std::string text;
    // The lists are never closed, so this also shows that the depth error comes before any
    // complaint about the missing ends.
    for (int i = 0; i < 20000; ++i) text += open;
    auto data = Parse(text);
    ASSERT_EQ(data->GetErrors()->GetCount(), 1) << open;
    EXPECT_EQ(data->GetErrors()->GetError(0)->GetErrorType(), ET::NestingTooDeep) << open;
  }
}

TEST_F(ExpressionParser, LongTextsParseInOnePass) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "word %Name% $(A) %% ";
  auto data = Parse(text);
  EXPECT_FALSE(data->GetHasErrors());
  // Each round gives three nodes, %Name%, $(A) and the escaped percent sign, while the words add
  // none: 3 * 20000 = 60000.
  EXPECT_EQ(data->GetAST()->GetChildNodeCount(), 60000);
  // A single very long name run.
  std::string run = "%" + std::string(100000, 'x');
  // Parentheses may belong to a name, so each round adds three tokens to the same candidate, 60000
  // in total after the long word.
  for (int i = 0; i < 20000; ++i) run += "(y)";
  auto long_name = Parse(run + "%");
  // The whole run counts as a single unknown name, not as one error for each piece.
  ASSERT_EQ(long_name->GetErrors()->GetCount(), 1);
  EXPECT_EQ(long_name->GetErrors()->GetError(0)->GetErrorType(), ET::UnknownVariableOrObject);
}

// Errors and tree of the first text must not show up in the second result, and the second parse
// must not alter the first result, which is still held and read afterwards.
TEST_F(ExpressionParser, ReusedParserStartsAfresh) {
  auto parser = TVariableSenseParser::CreateParser(Options, R, nullptr);
  auto first = parser->Parse("%Nope% tail");
  auto second = parser->Parse("%%");
  EXPECT_TRUE(first->GetHasErrors());
  EXPECT_FALSE(second->GetHasErrors());
  EXPECT_EQ(Dump(second->GetAST()), "Source{Escaped '%'}");
  EXPECT_EQ(Dump(first->GetAST()), "Source{VariableExpression{VariableName Nope}}");
}

TEST_F(ExpressionParser, ResolverExceptionsPassThroughWithTheTreeSoFar) {
  // Fails for one name and otherwise behaves like the fake, so names before Boom resolve normally.
  class ThrowingResolver : public FakeResolver {
   public:
    bool Resolve(const std::string& value, const std::string& a,
                 const TRef<IVariableAntiRecursion>& ar, NT& hint, TRef<IDescriptor>& desc) override {
      if (value == "Boom") throw Exception("resolver failed");
      return FakeResolver::Resolve(value, a, ar, hint, desc);
    }
  };
  // A resolver separate from the fixture's, so the names used in the text have to be registered
  // again.
  auto resolver = MakeObject<ThrowingResolver>();
  resolver->AddVariable("A");
  resolver->AddVariable("S");
  auto parser = TVariableSenseParser::CreateParser(Options, resolver, nullptr);
  // Boom sits inside an argument of S, so the exception passes through nested parsing steps while
  // resolver state may be saved.
  EXPECT_THROW(parser->Parse("%A% %S.SubString(%Boom%)%"), Exception);
  // The saved state has to be undone while the exception unwinds, as there is no normal return to
  // do it.
  EXPECT_EQ(resolver->StateDepth, 0);
}
