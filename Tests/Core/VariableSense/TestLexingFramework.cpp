// The generic framework, instantiated over a small language of its own:
// words, blanks and line ends.
#include <gtest/gtest.h>

#include <functional>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.BaseLexer.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.ASTNode.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.BaseParser.h"

using namespace Kestro::Core;

namespace {

// Token kinds of the small language; End doubles as the kind reported when there is no previous
// token.
enum class MiniKind { Word, Blank, LineEnd, End };
// Root and Leaf are accepted as children, while Other is the kind that TMiniNode rejects.
enum class MiniNode { Root, Leaf, Other };
enum class MiniError { Bad, Worse };

// Builds one token per call: the characters read since the last token become its text, and the
// base class keeps index, offsets, line and saved states.
class MiniLexer : public TBaseLexer<MiniKind> {
 public:
  using TBaseLexer<MiniKind>::TBaseLexer;
  bool IsNewLineToken(MiniKind kind) override { return kind == MiniKind::LineEnd; }
  MiniKind GetEndTokenID() override { return MiniKind::End; }
  TRef<IToken<MiniKind>> Next() override {
    // Reads one character to choose the kind, so a word's first letter is already consumed when
    // the loop below starts.
    char16_t c = Reader()->Read();
    // The reader gives 0 at the end of the text. "EOF" is only the display string; the token's
    // value is empty.
    if (c == 0) return CreateToken(MiniKind::End, false, "EOF");
    if (c == u' ') return CreateToken(MiniKind::Blank, false, " ");
    if (c == u'\n') return CreateToken(MiniKind::LineEnd, true, "CRLF");
    // Gives the tests a lexer failure on demand. It applies just at the start of a token, so "a!"
    // is still one word.
    if (c == u'!') throw Exception("lexer failure");
    // Peeks before reading, so the character that ends the word stays in the reader for the next
    // token. Without the test for 0 the loop would not stop at the end of the text.
    for (char16_t n = Reader()->Peek(); n != 0 && n != u' ' && n != u'\n'; n = Reader()->Peek())
      Reader()->Read();
    return CreateToken(MiniKind::Word, false);
  }
};

// Logs each child it is told about, so tests can see when the child list notifies its node.
class TMiniNode : public TASTNodeBase<MiniNode> {
 public:
  explicit TMiniNode(MiniNode type) : FType(type) {}
  MiniNode GetNodeType() override { return FType; }
  void ChildAdded(const TRef<IASTNode<MiniNode>>& child) override {
    // Recorded before the possible throw, so a rejected child appears in the log as well.
    Added.push_back(child->GetNodeType());
    if (child->GetNodeType() == MiniNode::Other) throw EArgumentException("rejected");
  }
  std::vector<MiniNode> Added;

 private:
  MiniNode FType;
};

TRef<TMiniNode> Node(MiniNode type, int start, int end) {
  auto n = MakeObject<TMiniNode>(type);
  n->SetStartTextPosition(MakeObject<TTextPosition>(start, 1, start));
  n->SetEndTextPosition(MakeObject<TTextPosition>(end, 1, end));
  return n;
}

// A parser whose grammar is the test itself.
class MiniParser : public TBaseParser<MiniKind, MiniNode, MiniError> {
 public:
  // Set by each test and called from DoParse with the parser itself, so the test drives the
  // protected steps made public below. It may be left empty.
  std::function<void(MiniParser&)> Grammar;

  using TBaseParser::AdvanceToNext;
  using TBaseParser::AdvanceToNextIf;
  using TBaseParser::Drop;
  using TBaseParser::Expect;
  using TBaseParser::FCurrentToken;
  using TBaseParser::FParseData;
  using TBaseParser::FPrevToken;
  using TBaseParser::GetPrevTokenKind;
  using TBaseParser::LookAheadToken;
  using TBaseParser::Pop;
  using TBaseParser::Push;
  using TBaseParser::ReportError;
  using TBaseParser::TokenString;

  TRef<ILexer<MiniKind>> CreateLexer(const TRef<ITextReader>& reader) override {
    return MakeObject<MiniLexer>(reader);
  }
  void DoParse(const TRef<TParseData>& parseData) override {
    // The root is set before the grammar runs, so even a grammar that builds nothing leaves a tree
    // in the result.
    parseData->SetAST(MakeObject<TMiniNode>(MiniNode::Root));
    // Calling an empty std::function would throw, hence the test.
    if (Grammar) Grammar(*this);
  }
  // Puts both arguments into the message, so a test sees exactly what ReportError passed on: "bad
  // bad/word" has got "bad" and expected "word".
  std::string GetErrorString(MiniError errorType, const std::string& got,
                             const std::string& expected) override {
    return (errorType == MiniError::Bad ? "bad " : "worse ") + got + "/" + expected;
  }
  // Reads to the end, reporting every word "bad".
  void ReadAll() {
    // No token is current until the first advance, so the loop starts with one. Expect looks at
    // the current token and ends the loop on the end token.
    for (AdvanceToNext(); !Expect(MiniKind::End); AdvanceToNext())
      if (FCurrentToken->GetValue() == "bad") ReportError(MiniError::Bad, "word");
  }
};

// Lists the messages in the order in which the errors were recorded.
std::vector<std::string> Descriptions(const TRef<IParseData<MiniNode, MiniError>>& data) {
  std::vector<std::string> out;
  for (int i = 0; i < data->GetErrors()->GetCount(); ++i)
    out.push_back(data->GetErrors()->GetError(i)->GetDescription());
  return out;
}

}  // namespace

// --- tokens and lexer --------------------------------------------------------------

TEST(BaseLexer, TokensCarryIndexPositionsAndText) {
  auto lexer = MakeObject<MiniLexer>("ab é😀\ncd");
  struct Expected {
    MiniKind kind;
    int index, start, end, line, column;
    const char* value;
  } expected[] = {
      {MiniKind::Word, 1, 1, 3, 1, 1, "ab"},
      {MiniKind::Blank, 2, 3, 4, 1, 3, " "},
      {MiniKind::Word, 3, 4, 7, 1, 4, "é😀"},  // three UTF-16 units
      {MiniKind::LineEnd, 4, 7, 8, 1, 7, "\n"},
      {MiniKind::Word, 5, 8, 10, 2, 1, "cd"},
      {MiniKind::End, 6, 10, 10, 2, 3, ""},
  };
  for (const auto& e : expected) {
    TRef<IToken<MiniKind>> t = lexer->Next();
    EXPECT_EQ(t->GetTokenKind(), e.kind);
    EXPECT_TRUE(t->IsTokenKind(e.kind));
    EXPECT_EQ(t->GetTokenIndex(), e.index);
    EXPECT_EQ(t->GetStartOffset(), e.start);
    EXPECT_EQ(t->GetEndOffset(), e.end);
    EXPECT_EQ(t->GetLength(), e.end - e.start);
    EXPECT_EQ(t->GetLine(), e.line);
    EXPECT_EQ(t->GetCharacter(), e.column);
    EXPECT_EQ(t->GetValue(), e.value);
    EXPECT_EQ(t->ToString(), e.value);
    EXPECT_EQ(t->GetTextRange()->ToString(),
              "(" + std::to_string(e.start) + "," + std::to_string(e.end) + ")");
  }
  // One call more than the text has tokens: the lexer keeps answering with the end token.
  TRef<IToken<MiniKind>> eof = lexer->Next();
  EXPECT_EQ(eof->ToDisplayString(), "EOF");
  EXPECT_EQ(eof->GetValue(), "");
  EXPECT_TRUE(lexer->IsAtEnd());
  EXPECT_EQ(lexer->GetCurrentLine(), 2);
}

TEST(BaseLexer, TokenTextOutlivesTheReadersText) {
  auto reader = MakeObject<TTextReader>("hello world");
  auto lexer = MakeObject<MiniLexer>(TRef<ITextReader>(reader));
  TRef<IToken<MiniKind>> hello = lexer->Next();
  // New content, then the release of lexer and reader: the token has to hold on to its own text to
  // still read "hello".
  reader->SetContent("x");
  lexer = nullptr;
  reader = nullptr;
  EXPECT_EQ(hello->GetValue(), "hello");
}

TEST(BaseLexer, PeekPushPopAndDrop) {
  auto lexer = MakeObject<MiniLexer>("one two three four");
  // Peeking must leave both the position and the token counter alone, which is why both peeks and
  // the following Next report index 1.
  TRef<IToken<MiniKind>> p1 = lexer->PeekNext();
  TRef<IToken<MiniKind>> p2 = lexer->PeekNext();
  EXPECT_EQ(p1->GetTokenIndex(), 1);
  EXPECT_EQ(p2->GetTokenIndex(), 1);
  EXPECT_EQ(lexer->PeekNextID(), MiniKind::Word);
  TRef<IToken<MiniKind>> n = lexer->Next();
  EXPECT_EQ(n->GetTokenIndex(), 1);
  EXPECT_EQ(n->GetValue(), "one");

  // Push saves the lexer's place. Drop discards the saved place and stays where it is, while Pop
  // goes back to it.
  lexer->Push();
  lexer->Next();
  lexer->Next();
  lexer->Drop();
  EXPECT_EQ(lexer->Next()->GetValue(), " ");  // goes on after "two"
  lexer->Pop();                               // nothing pushed: no change
  EXPECT_EQ(lexer->Next()->GetValue(), "three");

  // Saved after "three", which was token 5. The two calls below read tokens 6 and 7, and Pop takes
  // both the place and the counter back.
  lexer->Push();
  lexer->Next();
  lexer->Next();
  lexer->Pop();
  TRef<IToken<MiniKind>> again = lexer->Next();
  EXPECT_EQ(again->GetValue(), " ");
  EXPECT_EQ(again->GetTokenIndex(), 6);
  // The blank is unit 14, so the next unit to read is 15. The character count in the line below is
  // 14, the number of units read so far on this line.
  EXPECT_EQ(lexer->GetOffset(), 15);
  EXPECT_EQ(lexer->TextPosition()->ToString(), "( Char :14, Line:1, Offset:15) ");
  // Start and length, with the start counted from 1: units 5 to 7.
  EXPECT_EQ(lexer->SubString(5, 3), "two");

  // Starts the text again from the beginning, token counter included.
  lexer->Reset();
  TRef<IToken<MiniKind>> first = lexer->Next();
  EXPECT_EQ(first->GetValue(), "one");
  EXPECT_EQ(first->GetTokenIndex(), 1);
}

TEST(BaseLexer, PeekRestoresStateWhenNextRaises) {
  // The two calls below consume "a" and the blank, so the exclamation mark is next, at offset 3.
  auto lexer = MakeObject<MiniLexer>("a !");
  lexer->Next();
  lexer->Next();
  EXPECT_THROW(lexer->PeekNext(), Exception);
  // The failing peek had already read the exclamation mark, so the offset is 3 only if the saved
  // state is restored on the way out.
  EXPECT_EQ(lexer->GetOffset(), 3);
}

// --- syntax-tree nodes ---------------------------------------------------------------

TEST(ASTNode, ChildListIsCreatedOnDemandAndTellsItsNode) {
  auto root = Node(MiniNode::Root, 1, 20);
  // The count can be asked for before a list exists and is then 0.
  EXPECT_EQ(root->GetChildNodeCount(), 0);
  EXPECT_EQ(root->GetLength(), 19);
  EXPECT_EQ(root->GetTextRange()->ToString(), "(1,20)");
  TRef<IASTNodeList<MiniNode>> list = root->GetChildNodes();
  // The cast makes both sides pointers to the same interface, so that the comparison is about the
  // object.
  EXPECT_EQ(list->GetParentNode().Get(), static_cast<IASTNode<MiniNode>*>(root.Get()));
  list->Add(Node(MiniNode::Leaf, 1, 5));
  // The list stores the child first and then tells its node, whose exception comes out through
  // Add.
  EXPECT_THROW(list->Add(Node(MiniNode::Other, 6, 7)), EArgumentException);
  EXPECT_EQ(list->GetCount(), 2);  // added before it was rejected
  EXPECT_EQ(root->Added, (std::vector<MiniNode>{MiniNode::Leaf, MiniNode::Other}));
  EXPECT_FALSE(list->GetItem(0)->GetParentNode());  // adding does not link the parent
  // An index equal to the count or below zero gives null rather than an exception.
  EXPECT_FALSE(list->GetItem(2));
  EXPECT_FALSE(list->GetItem(-1));
  EXPECT_EQ(list->Last()->GetNodeType(), MiniNode::Other);

  root = nullptr;  // the list outlives its node without a dangling link
  EXPECT_FALSE(list->GetParentNode());
  // With its node gone the list has nobody to notify, so the kind that was rejected before is now
  // added without an exception.
  list->Add(Node(MiniNode::Other, 1, 2));
  EXPECT_EQ(list->GetCount(), 3);
}

TEST(ASTNode, FindsNodesByOffset) {
  // The tree is root 1-30 with the children a 1-10 and b 12-20, and inner 3-6 below a. The offsets
  // tested below fall into each of these ranges or into the gap at 11.
  auto root = Node(MiniNode::Root, 1, 30);
  auto a = Node(MiniNode::Leaf, 1, 10);
  auto inner = Node(MiniNode::Root, 3, 6);
  auto b = Node(MiniNode::Leaf, 12, 20);
  root->GetChildNodes()->Add(a);
  root->GetChildNodes()->Add(b);
  a->GetChildNodes()->Add(inner);
  // Adding does not set the parent, so the links that FindAncestor follows are made by hand.
  inner->SetParentNode(a.Get());
  a->SetParentNode(root.Get());

  // FindNode looks at direct children only: offset 4 also lies in inner, but a is returned.
  EXPECT_EQ(root->FindNode(4).Get(), static_cast<IASTNode<MiniNode>*>(a.Get()));
  EXPECT_EQ(root->FindNode(15).Get(), static_cast<IASTNode<MiniNode>*>(b.Get()));
  EXPECT_FALSE(root->FindNode(11));
  EXPECT_FALSE(inner->FindNode(4));  // no children
  // The recursive search goes on to the deepest node holding the offset. For 8 that is a, because
  // inner ends at 6.
  EXPECT_EQ(root->FindNodeRecursive(4).Get(), static_cast<IASTNode<MiniNode>*>(inner.Get()));
  EXPECT_EQ(root->FindNodeRecursive(8).Get(), static_cast<IASTNode<MiniNode>*>(a.Get()));
  // Picks by type along the path to the offset: a is the Leaf there and inner the Root. The
  // starting node is of type Root too, but is not returned.
  EXPECT_EQ(root->FindDescendant(4, MiniNode::Leaf).Get(), static_cast<IASTNode<MiniNode>*>(a.Get()));
  EXPECT_EQ(root->FindDescendant(4, MiniNode::Root).Get(),
            static_cast<IASTNode<MiniNode>*>(inner.Get()));
  EXPECT_FALSE(root->FindDescendant(8, MiniNode::Other));
  // The search starts at the parent, so inner does not find itself although it has the type asked
  // for.
  EXPECT_EQ(inner->FindAncestor(MiniNode::Root).Get(), static_cast<IASTNode<MiniNode>*>(root.Get()));
  EXPECT_EQ(inner->FindAncestor(MiniNode::Leaf).Get(), static_cast<IASTNode<MiniNode>*>(a.Get()));
  EXPECT_FALSE(inner->FindAncestor(MiniNode::Other));
  // Contains counts the end offset as inside, although 10 is one past the last unit of the node.
  EXPECT_TRUE(a->Contains(10));
  EXPECT_TRUE(a->IntersectsWith(1));
  EXPECT_TRUE(a->IsType(MiniNode::Leaf));
}

TEST(ASTNode, NewNodeHasEmptyPositionsAndHandsOutCopies) {
  auto n = MakeObject<TMiniNode>(MiniNode::Leaf);
  EXPECT_TRUE(n->GetStartTextPosition()->GetIsEmpty());
  // Unset positions have offset -1, which is also what marks them as empty.
  EXPECT_EQ(n->GetTextRange()->ToString(), "(-1,-1)");
  TRef<ITextPosition> p = MakeObject<TTextPosition>(3, 1, 2);
  n->SetStartTextPosition(p);
  // The getter gives another object than the one passed in, with the same offset.
  EXPECT_NE(n->GetStartTextPosition().Get(), p.Get());
  EXPECT_EQ(n->GetStartTextPosition()->GetOffset(), 3);
  EXPECT_EQ(n->GetDisplayText(), "");
  // Having no parent is not enough to count as root.
  EXPECT_FALSE(n->GetIsRoot());
}

// --- errors and the parser base ---------------------------------------------------------

TEST(ParseErrors, ListAndResult) {
  auto errors = MakeObject<TParseErrors<MiniError>>();
  EXPECT_EQ(errors->GetCount(), 0);
  // An index without an error gives null, both for an empty list and one past the last entry.
  EXPECT_FALSE(errors->GetError(0));
  TRef<ITextPositionRange> range = MakeObject<TTextPositionRange>(1, 1, 1, 4, 1, 4);
  auto error = MakeObject<TParseError<MiniError>>("d", range, MiniError::Worse);
  errors->Add(error);
  EXPECT_EQ(errors->GetCount(), 1);
  EXPECT_EQ(errors->GetError(0)->GetErrorType(), MiniError::Worse);
  EXPECT_NE(error->GetTextPositionRange().Get(), range.Get());  // a copy is kept
  EXPECT_FALSE(errors->GetError(1));

  // A new result is usable at once: it has a range with unset offsets, no tree and no errors.
  auto result = MakeObject<TParseResult<MiniNode, MiniError>>();
  EXPECT_EQ(result->GetRange()->ToString(), "(-1,-1)");
  EXPECT_FALSE(result->GetAST());
  EXPECT_FALSE(result->GetHasErrors());
}

TEST(BaseParser, ErrorContextShowsTheTextAroundPreviousAndCurrentToken) {
  auto parser = MakeObject<MiniParser>();
  parser->Grammar = [](MiniParser& p) { p.ReadAll(); };
  // The previous blank is unit 34 and "bad" covers 35 to 37. The excerpt therefore begins at 34 -
  // 23 = 11, with 21 digits and " x", and closes with the blank at 38 and 22 digits.
  auto data = parser->Parse("0123456789012345678901234567890 x bad 0123456789012345678901234567890");
  ASSERT_EQ(data->GetErrors()->GetCount(), 1);
  // prev " " and cur "bad": room (50-1-3) div 2 = 23 on either side.
  EXPECT_EQ(data->GetErrors()->GetError(0)->GetDescription(),
            "[Expression Error]: bad bad/word [012345678901234567890 x \xE2\x80\xB8"
            "bad 0123456789012345678901]");
  EXPECT_EQ(data->GetErrors()->GetError(0)->GetErrorType(), MiniError::Bad);
  // The error covers the current token alone. The end offset is exclusive, but the end column
  // printed here is that of the last unit.
  EXPECT_EQ(data->GetErrors()->GetError(0)->GetTextPositionRange()->ToString(),
            "[( Char :35, Line:1, Offset:35) ,( Char :37, Line:1, Offset:38) )");
}

TEST(BaseParser, ErrorContextRoomCountsUtf16Units) {
  auto parser = MakeObject<MiniParser>();
  parser->Grammar = [](MiniParser& p) {
    p.AdvanceToNext();  // "😀😀😀"
    p.AdvanceToNext();  // " "
    p.AdvanceToNext();  // "bad"
    p.ReportError(MiniError::Bad);
  };
  // Twenty non-BMP characters before the blank: room is 23 units, so the
  // excerpt starts inside a surrogate pair, whose lone half reads U+FFFD.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "😀";
  auto data = parser->Parse(text + " bad tail");
  ASSERT_EQ(data->GetErrors()->GetCount(), 1);
  std::string eleven;
  // The twenty emoji fill units 1 to 40 and the blank is 41. Going back 23 units gives 18, the
  // second half of the ninth emoji, which leaves eleven whole ones: 1 + 22 = 23.
  for (int i = 0; i < 11; ++i) eleven += "😀";
  EXPECT_EQ(data->GetErrors()->GetError(0)->GetDescription(),
            "[Expression Error]: bad bad/ [\xEF\xBF\xBD" + eleven + " \xE2\x80\xB8" "bad tail]");
}

TEST(BaseParser, NoExcerptWhenTokensFillTheRoom) {
  auto parser = MakeObject<MiniParser>();
  parser->Grammar = [](MiniParser& p) {
    p.AdvanceToNext();
    p.AdvanceToNext();
    p.AdvanceToNext();
    p.ReportError(MiniError::Worse, "x");
  };
  // Together with the blank before it the word fills the 50 units of the excerpt.
  std::string longWord(49, 'w');
  auto data = parser->Parse("before " + longWord + " after");
  ASSERT_EQ(data->GetErrors()->GetCount(), 1);
  // prev " " and cur (49 units): room 0, no text around.
  EXPECT_EQ(data->GetErrors()->GetError(0)->GetDescription(),
            "[Expression Error]: worse " + longWord + "/x [ \xE2\x80\xB8" + longWord + "]");
}

TEST(BaseParser, DropsAnErrorThatStartsBeforeTheEndOfTheLastOne) {
  auto parser = MakeObject<MiniParser>();
  parser->Grammar = [](MiniParser& p) {
    p.AdvanceToNext();
    auto at = [](int offset) { return MakeObject<TTextPosition>(offset, 1, offset); };
    // Ends at 5, exclusive. The next error starts at 4 and is dropped, while the one after it
    // starts exactly at 5 and is kept.
    p.ReportError(MiniError::Bad, at(1), at(5), "first", "");
    p.ReportError(MiniError::Bad, at(4), at(9), "dropped", "");
    p.ReportError(MiniError::Worse, at(5), at(6), "kept", "");
  };
  auto data = parser->Parse("abcd efgh");
  auto d = Descriptions(data);
  ASSERT_EQ(d.size(), 2u);
  // Both excerpts have the marker before "abcd": the context comes from the current token, not
  // from the positions passed in.
  EXPECT_EQ(d[0], "[Expression Error]: bad first/ [\xE2\x80\xB8" "abcd efgh]");
  EXPECT_EQ(d[1], "[Expression Error]: worse kept/ [\xE2\x80\xB8" "abcd efgh]");
}

TEST(BaseParser, LookAheadSaveAndRestore) {
  auto parser = MakeObject<MiniParser>();
  std::vector<std::string> seen;
  // The tokens are a, blank, b, blank, c, blank, d, line end, e. The steps below move through them
  // in this order.
  parser->Grammar = [&](MiniParser& p) {
    // End stands in for a missing previous token.
    EXPECT_EQ(p.GetPrevTokenKind(), MiniKind::End);  // no previous token yet
    p.AdvanceToNext();  // a
    EXPECT_EQ(p.LookAheadToken()->GetValue(), " ");
    EXPECT_FALSE(p.AdvanceToNextIf(MiniKind::Blank));  // tests the current token
    // The current token is the word "a", so this succeeds and moves on to the blank.
    EXPECT_TRUE(p.AdvanceToNextIf(MiniKind::Word));
    EXPECT_EQ(p.GetPrevTokenKind(), MiniKind::Word);
    p.Push();
    p.AdvanceToNext();  // b
    p.AdvanceToNext();  // blank
    p.Pop();
    seen.push_back(p.FCurrentToken->GetValue());  // back on the blank after a
    seen.push_back(p.FPrevToken->GetValue());     // "b": the previous token is not restored
    // Saved on the blank after "a". Advancing reads "b" again, and Drop keeps that place.
    p.Push();
    p.AdvanceToNext();
    p.Drop();
    seen.push_back(p.FCurrentToken->GetValue());
    // Unlike the overload that takes a kind, the one with a predicate tests the token ahead: "b"
    // is current, but the blank after it matches.
    EXPECT_TRUE(p.AdvanceToNextIf([](MiniKind k) { return k == MiniKind::Blank; }));
    // An empty predicate is answered with false instead of being called.
    EXPECT_FALSE(p.AdvanceToNextIf(MiniParser::TTokenTestProc()));
    // Skip to the token before the line end.
    EXPECT_TRUE(p.AdvanceToNext(MiniKind::LineEnd));
    seen.push_back(p.FCurrentToken->GetValue());
    seen.push_back(p.TokenString(p.FCurrentToken));
    EXPECT_TRUE(p.AdvanceToNext(MiniKind::LineEnd));  // already in front of it
    EXPECT_FALSE(p.AdvanceToNext(MiniKind::Blank));   // none before the end
  };
  parser->Parse("a b c d\ne");
  EXPECT_EQ(seen, (std::vector<std::string>{" ", "b", "b", "d", "d"}));
}

TEST(BaseParser, ResultRangeAndReuse) {
  auto parser = MakeObject<MiniParser>();
  parser->Grammar = [](MiniParser& p) {
    p.ReadAll();
    // The parse data exists while the grammar runs, so ReportError has a place to record errors.
    EXPECT_TRUE(p.FParseData);
  };
  auto data = parser->Parse("x bad");
  // Five units starting at 1, with an exclusive end.
  EXPECT_EQ(data->GetRange()->ToString(), "(1,6)");
  EXPECT_TRUE(data->GetAST());
  EXPECT_FALSE(parser->FParseData);  // only set while parsing
  // A second text: nothing of the first parse (its last token) shows up in
  // the error context.
  data = parser->Parse("bad");
  EXPECT_EQ(Descriptions(data), (std::vector<std::string>{"[Expression Error]: bad bad/word [\xE2\x80\xB8" "bad]"}));
  // Starting on a given line and offset.
  auto reader = MakeObject<TTextReader>("q bad");
  data = parser->Parse(TRef<ITextReader>(reader), 4, 3);
  EXPECT_EQ(reader->GetLine(), 4);
  EXPECT_TRUE(data->GetHasErrors());
}

TEST(BaseParser, ExceptionsPassThroughParse) {
  auto parser = MakeObject<MiniParser>();
  parser->Grammar = [](MiniParser& p) { p.ReadAll(); };
  // The grammar reads "a" and the blank before the lexer throws, so the exception leaves in the
  // middle of a parse.
  EXPECT_THROW(parser->Parse("a ! b"), Exception);
  // The parse data is cleared on this path too, not just after a normal return.
  EXPECT_FALSE(parser->FParseData);
}
