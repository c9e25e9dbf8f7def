// The text project format: tokens, parse errors, the written layout and
// round trips.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <regex>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.Parser.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

using K = TDSLTokenKind;

// Runs the lexer to the end and keeps each token's kind and text; the closing tkEOF is part of the
// result.
std::vector<std::pair<K, std::string>> Lex(const std::string& text) {
  TRef<TTextReader> reader = MakeObject<TTextReader>(text);
  TRef<TDSLLexer> lexer = MakeObject<TDSLLexer>(TRef<ITextReader>(reader.Get()));
  std::vector<std::pair<K, std::string>> tokens;
  // The limit of 100 tokens keeps a lexer that never reports the end from hanging the test. Texts
  // passed here have to stay below it.
  for (int guard = 0; guard < 100; ++guard) {
    TRef<IToken<K>> t = lexer->Next();
    tokens.emplace_back(t->GetTokenKind(), t->ToString());
    if (t->GetTokenKind() == K::tkEOF) break;
  }
  return tokens;
}

std::vector<K> Kinds(const std::string& text) {
  std::vector<K> kinds;
  for (const auto& t : Lex(text)) kinds.push_back(t.first);
  return kinds;
}

// LoadFromText takes UTF-16, so the UTF-8 literals are converted first. This path involves no
// bytes, and therefore no detection of the encoding.
TRef<IQXProject> Read(const std::string& text) {
  return MakeObject<TDSLReader>()->LoadFromText(Utf8ToUtf16(text));
}

std::string ErrorOf(const std::string& text) {
  return KestroTest::MessageOf([&] { Read(text); });
}

// Gives the text before it is encoded, so the tests compare characters and need not deal with a
// byte-order mark.
std::string Write(const TRef<IQXProject>& project) {
  return MakeObject<TDSLWriter>()->WriteText(project.As<ISerializable>(), project->GetCryptoAlgorithm());
}

// Generated ids differ from project to project, so each is replaced by {G} before an exact
// comparison. The pattern takes upper-case hex digits alone; an id in lower case would stay and
// make the comparison fail.
std::string MaskGuids(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\{[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\})"), "{G}");
}

}  // namespace

TEST(TextLexer, TokenKinds) {
  using V = std::vector<K>;
  // Keywords are matched in either case. "project" is one just at the very start of the text:
  // after a blank or on a later line, as in the next two checks, it is ordinary text.
  EXPECT_EQ(Kinds("PROJECT begin\r\n"), (V{K::tkProject, K::tkWhiteSpace, K::tkBegin, K::tkLineEnd, K::tkEOF}));
  EXPECT_EQ(Kinds(" project"), (V{K::tkWhiteSpace, K::tkText, K::tkEOF}));
  EXPECT_EQ(Kinds("x\nproject"), (V{K::tkText, K::tkLineEnd, K::tkText, K::tkEOF}));
  EXPECT_EQ(Kinds("projects"), (V{K::tkText, K::tkEOF}));
  // A keyword has to be the whole word, so "endscript1" is text although it starts with one.
  EXPECT_EQ(Kinds("End endscript1"), (V{K::tkEnd, K::tkWhiteSpace, K::tkText, K::tkEOF}));
  // An equals sign inside a word does not split it; at the start of a token, as in the next check,
  // it is a token of its own.
  EXPECT_EQ(Lex("a=b")[0], std::make_pair(K::tkText, std::string("a=b")));
  EXPECT_EQ(Kinds("=b"), (V{K::tkEquals, K::tkText, K::tkEOF}));
  EXPECT_EQ(Kinds("+>"), (V{K::tkPlus, K::tkGreaterThan, K::tkEOF}));
  // The token's text leaves out the outer quotes but keeps the escapes as written, so undoing them
  // is left to a later step.
  EXPECT_EQ(Lex(R"("a\"b")")[0], std::make_pair(K::tkQuotedText, std::string(R"(a\"b)")));
  // Two backslashes are one escaped backslash, so the quote after them closes the value and b is a
  // token of its own. With three, as in the check on a\\\"b, the third escapes the quote and the
  // value runs on to the last one.
  auto two = Lex(R"("a\\"b)");
  EXPECT_EQ(two[0], std::make_pair(K::tkQuotedText, std::string(R"(a\\)")));
  EXPECT_EQ(two[1], std::make_pair(K::tkText, std::string("b")));
  EXPECT_EQ(Kinds(R"("a\\\"b")"), (V{K::tkQuotedText, K::tkEOF}));
  // A quote that is never closed takes the text up to its end instead of raising an error in the
  // lexer.
  EXPECT_EQ(Lex("\"open to the end")[0], std::make_pair(K::tkQuotedText, std::string("open to the end")));
  // After "beginscript" a quote has no special meaning, since script text may hold unpaired
  // quotes.
  EXPECT_EQ(Kinds("beginscript \"x"), (V{K::tkBeginScript, K::tkWhiteSpace, K::tkText, K::tkEOF}));
  EXPECT_EQ(Kinds(""), (V{K::tkEOF}));
}

TEST(TextLexer, LinesAndColumnsCountUtf16) {
  TRef<TTextReader> reader = MakeObject<TTextReader>(std::string("\r\r\n\xF0\x9F\x98\x80 x"));
  TRef<TDSLLexer> lexer = MakeObject<TDSLLexer>(TRef<ITextReader>(reader.Get()));
  EXPECT_EQ(lexer->Next()->GetTokenKind(), K::tkLineEnd);
  EXPECT_EQ(lexer->Next()->GetTokenKind(), K::tkLineEnd);
  TRef<IToken<K>> smile = lexer->Next();
  EXPECT_EQ(smile->GetLine(), 3);
  EXPECT_EQ(smile->GetCharacter(), 1);
  // Skips the blank in column 3; the emoji takes columns 1 and 2, which puts x in column 4.
  lexer->Next();
  TRef<IToken<K>> x = lexer->Next();
  EXPECT_EQ(x->GetLine(), 3);
  EXPECT_EQ(x->GetCharacter(), 4);  // the emoji counts two UTF-16 units
}

TEST(TextParser, ErrorMessagesWithPositions) {
  EXPECT_NE(ErrorOf("hello\r\n").find("[Expression Error]: Expected project but got \"\"."), std::string::npos);
  std::string begin = ErrorOf("project\r\nfoo\r\n");
  EXPECT_EQ(begin.rfind("Exception: Error parsing project. Errors Reported: Error 1 [2],[1] [Expression Error]: "
                        "Expected begin but got \"foo\". [project",
                        0),
            0u)
      << begin;
  // After a name the parser accepts "=" for a value, ">" for a script block or a line end for a
  // nested object, and the message lists these three.
  EXPECT_NE(ErrorOf("project\r\nbegin\r\n  name Demo\r\nend").find("Expected = or > or CRLF but got \"Demo\"."),
            std::string::npos);
  EXPECT_NE(ErrorOf("project\r\nbegin\r\n  name =\r\nend").find("Expected Text but got \"CRLF\"."), std::string::npos);
  // The closing "end" is missing here, yet the project loads with what was read up to the end of
  // the text.
  TRef<IQXProject> truncated = Read("project\r\nbegin\r\n  name = X\r\n");
  EXPECT_EQ(truncated->GetName(), "X");
  // Text after the final end is not read.
  EXPECT_EQ(Read("project\r\nbegin\r\n  name = Y\r\nend\r\ngarbage here")->GetName(), "Y");
}

TEST(TextWriter, ExactLayoutOfASmallProject) {
  TRef<TQXProject> project = MakeObject<TQXProject>();
  project->SetName("My Project");
  // This value needs no quotes because it has no blank, but its equals sign is written as \=. The
  // name set above holds a blank and is quoted instead.
  project->SetProjectAuthor("a=b");
  std::string text = MaskGuids(Write(project));
  EXPECT_EQ(text,
            "project\r\n"
            "begin\r\n"
            "  name = \"My Project\"\r\n"
            "  projectauthor = a\\=b\r\n"
            "  projectid = {G}\r\n"
            "  target\r\n"
            "  begin\r\n"
            "    name = Default\r\n"
            "    targetid = {G}\r\n"
            "    rootaction\r\n"
            "    begin\r\n"
            "    end\r\n"
            "  end\r\n"
            "end");
  // A file written with the UTF-16 encoding starts with its byte-order mark.
  TMemoryStream stream;
  TProjectWriterFactory::CreateWriter("x.rvp5")->WriteToStream(project, stream, TEncoding::Unicode(), false);
  // FF FE is the little-endian byte-order mark, and p with a zero byte is the first letter of
  // "project". The explicit length 4 is needed because the literal holds a zero that would
  // otherwise end it.
  EXPECT_EQ(stream.View().substr(0, 4), std::string_view("\xFF\xFEp\0", 4));
}

TEST(TextWriter, ValuesRoundTrip) {
  TRef<TQXProject> project = MakeObject<TQXProject>();
  // "End" is a keyword in any case, so the writer has to quote it although it has no blank.
  project->SetName("End");
  project->SetProjectNotes("l1\r\nl2\r\n");
  project->SetProjectAuthor("C:\\my dir\\");
  project->GetProjectGlobalScript("JavaScript")->SetScript("a\nb");
  std::string text = Write(project);
  EXPECT_NE(text.find("  name = \"End\"\r\n"), std::string::npos) << text;
  // Each line of the value is a quoted piece joined by " +". The 17 blanks set the pieces under
  // the first quote: 2 of indentation, 12 for "projectnotes" and 3 for " = ". The empty last piece
  // stands for the final line break.
  EXPECT_NE(text.find("  projectnotes = \"l1\" +\r\n" + std::string(17, ' ') + "\"l2\" +\r\n" + std::string(17, ' ') +
                      "\"\"\r\n"),
            std::string::npos)
      << text;
  // Inside quotes the backslashes are doubled; a single one at the end would escape the closing
  // quote.
  EXPECT_NE(text.find("  projectauthor = \"C:\\\\my dir\\\\\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    script >\r\n    beginscript\r\n      a\r\n      b\r\n    endscript\r\n"), std::string::npos)
      << text;
  TRef<IQXProject> back = Read(text);
  EXPECT_EQ(back->GetName(), "End");
  EXPECT_EQ(back->GetProjectNotes(), "l1\r\nl2\r\n");
  EXPECT_EQ(back->GetProjectAuthor(), "C:\\my dir\\");
  // The script was set as "a\nb" but comes back with CR LF after both lines, since a block stores
  // whole lines. The language is found whatever its case.
  EXPECT_EQ(back->GetProjectGlobalScript("javascript")->GetScript(), "a\r\nb\r\n");
  EXPECT_EQ(back->GetProjectID(), project->GetProjectID());
  // Writing the loaded project gives the same text again, although the script in memory has gained
  // a line break at its end.
  EXPECT_EQ(Write(back), text);
}

// A script's lines lose the "beginscript" line's indentation and two blanks
// more, then the indentation they all still share (a blank line shares
// any); a script the writer wrote reads back the same.
TEST(TextReader, ScriptIndentationIsTakenOff) {
  TRef<TQXProject> project = MakeObject<TQXProject>();
  // PLACE marks where the cases put their own lines, so the text around the script is what the
  // writer really produces. The assertion stops the test if that layout changes, before the
  // replacement below relies on it.
  project->GetProjectGlobalScript("JavaScript")->SetScript("PLACE");
  const std::string written = Write(project);
  const std::string block = "    beginscript\r\n      PLACE\r\n    endscript";
  ASSERT_NE(written.find(block), std::string::npos) << written;
  // "beginscript" stands at 4 blanks, so up to 6 are taken off. In the second case 10, 14 and 10
  // blanks become 4, 8 and 4, and the shared 4 go too, leaving 0, 4 and 0. A line with fewer than
  // 6, such as "  b", loses the blanks it has.
  const struct {
    const char* body;
    const char* script;
  } cases[] = {
      {"      a\r\n        b\r\n", "a\r\n  b\r\n"},
      {"          if x:\r\n              y = 1\r\n          z = 2\r\n", "if x:\r\n    y = 1\r\nz = 2\r\n"},
      {"            a\r\n\r\n      \r\n            b\r\n", "a\r\n\r\n\r\nb\r\n"},
      {"      \tif x:\r\n      \t\ty\r\n", "if x:\r\n\ty\r\n"},
      {"      a\r\n  b\r\n", "a\r\nb\r\n"},
      {"      f();\r\n    }\r\n", "f();\r\n}\r\n"},
  };
  for (const auto& c : cases) {
    std::string text = written;
    text.replace(text.find(block), block.size(), std::string("    beginscript\r\n") + c.body + "    endscript");
    EXPECT_EQ(Read(text)->GetProjectGlobalScript("javascript")->GetScript(), c.script) << c.body;
  }
  // Scripts go through the writer here, not through a hand-made block. In the second one "a" has
  // no indentation, so nothing is shared and the tabs and blanks of the later lines must survive.
  for (const char* script : {"if x:\r\n    y = 1\r\nz = 2\r\n", "a\r\n\r\n\t\tb\r\n  c\r\n"}) {
    project->GetProjectGlobalScript("JavaScript")->SetScript(script);
    EXPECT_EQ(Read(Write(project))->GetProjectGlobalScript("javascript")->GetScript(), script) << script;
  }
}

namespace {

// Values made of the pieces that the text format treats specially.
std::string RandomValue(std::mt19937& random) {
  // The zero character is built with std::string(1, '\0') because a plain "\0" literal would turn
  // into an empty string. Pieces may also join into new special sequences, such as "\r" followed
  // by "\n".
  static const std::string pieces[] = {
      "a", "Z", " ", "\t", "\r\n", "\n", "\r", std::string(1, '\0'), "\"", "\\", "\\\"", "\\\\", "+", " +", "=",
      ">", "begin", "END", "endscript", "beginscript", "project", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x80\xA8",
      "\xEF\xBB\xBF", "\x01", "\x7F", "as.x", "%V%", "1"};
  std::string value;
  // Gives 0 to 6 pieces, so empty values are tried as well.
  const int n = static_cast<int>(random() % 7);
  for (int i = 0; i < n; ++i) value += pieces[random() % std::size(pieces)];
  return value;
}

// The format stores every line break as CR LF.
std::string WithCRLF(const std::string& value) {
  // The pair "\r\n" has to come first among the alternatives; otherwise its CR and LF would match
  // one by one and a single break would become two.
  return std::regex_replace(value, std::regex("\r\n|\r|\n"), "\r\n");
}

}  // namespace

// Whatever a value holds, the saved project loads and gives it back (line
// breaks as CR LF), in both encodings the writer is given.
TEST(TextWriter, EveryValueReadsBackEqual) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    // A new generator for each seed makes each round independent, so the seed printed on a failure
    // is enough to repeat it.
    std::mt19937 random(seed);
    TRef<TQXProject> project = MakeObject<TQXProject>();
    // The three values are drawn in the order they are declared, which keeps them the same for a
    // given seed.
    const std::string name = RandomValue(random), author = RandomValue(random), notes = RandomValue(random);
    project->SetName(name);
    project->SetProjectAuthor(author);
    project->SetProjectNotes(notes);
    for (const TEncoding* encoding : {TEncoding::Unicode(), TEncoding::UTF8()}) {
      TMemoryStream stream;
      TProjectWriterFactory::CreateWriter("x.rvp5")->WriteToStream(project, stream, encoding, false);
      // Writing leaves the stream behind the text, so it is set back for the reader to start at
      // the first byte.
      stream.SetPosition(0);
      TRef<IQXProject> back;
      // The load assigns back from inside the lambda. If it throws, back stays empty and the
      // message is kept, so the assertion below can print the reason together with the seed and
      // the text.
      const std::string error =
          KestroTest::MessageOf([&] { back = MakeObject<TDSLReader>()->LoadFromStream(stream); });
      ASSERT_TRUE(back) << "seed " << seed << ": " << error << "\n" << Write(project);
      EXPECT_EQ(back->GetName(), WithCRLF(name)) << "seed " << seed;
      EXPECT_EQ(back->GetProjectAuthor(), WithCRLF(author)) << "seed " << seed;
      EXPECT_EQ(back->GetProjectNotes(), WithCRLF(notes)) << "seed " << seed;
    }
  }
}

// A script that a script block cannot hold (U+0000, a word "endscript") is
// written as a quoted value and reads back whole; the lists after it are
// still there.
TEST(TextWriter, ScriptsThatABlockCannotHoldAreQuoted) {
  // The length 3 keeps the zero character and the b after it. The second script shows that the
  // word counts in any case and behind indentation. It has no line break at its end and must not
  // gain one, as it would in a block.
  for (const std::string& script : {std::string("a\0b", 3), std::string("x = 1;\r\n  EndScript\r\ny = 2;")}) {
    TRef<TQXProject> project = MakeObject<TQXProject>();
    project->GetProjectGlobalScript("JavaScript")->SetScript(script);
    // A list written behind the script: if the script ended too early, the rest of it would be
    // parsed as project text and this list would be damaged or lost.
    project->GetActionLists()->AddNewActionList("After");
    TRef<IQXProject> back = Read(Write(project));
    EXPECT_EQ(back->GetProjectGlobalScript("javascript")->GetScript(), script);
    EXPECT_TRUE(back->GetActionLists()->GetListByName("After"));
  }
}

TEST(TextReader, UnknownClassesAndPropertiesAreSkipped) {
  // The name comes after the unknown object, so it is read correctly only if skipping foo.bar,
  // with its property and its nested object, stops exactly at its own "end".
  TRef<IQXProject> project = Read(
      "project\r\nbegin\r\n  zzz = 1\r\n  foo.bar\r\n  begin\r\n    x = 1\r\n    inner.thing\r\n    begin\r\n    end\r\n"
      "  end\r\n  name = Kept\r\nend");
  EXPECT_EQ(project->GetName(), "Kept");
  bool raised = false;
  // The hook decides by its second argument whether an unknown class is an error. Without a hook,
  // as in the load above, such a class is skipped.
  ClassNotFoundProc = [&](const std::string&, bool& raise) {
    raise = true;
    raised = true;
  };
  std::string message = ErrorOf("project\r\nbegin\r\n  foo.bar\r\n  begin\r\n  end\r\nend");
  // The hook is a global that outlives this test and refers to the local raised, so it has to be
  // cleared before the test returns.
  ClassNotFoundProc = nullptr;
  EXPECT_TRUE(raised);
  EXPECT_EQ(message, "ESerializableClassNotFound: class : foo.bar not registered");
}

// Objects nested past the limit are refused with a positioned error, not a
// stack overflow; at the limit the text still loads.
TEST(TextReader, NestingDepthIsLimited) {
  // The project itself counts as level 1, so both loops start at 1 and add levels - 1 nested
  // objects.
  auto nested = [](int levels) {
    std::string text = "project\r\nbegin\r\n";
    for (int i = 1; i < levels; ++i) text += "foo.bar\r\nbegin\r\n";
    for (int i = 1; i < levels; ++i) text += "end\r\n";
    return text + "  name = Deep\r\nend";
  };
  EXPECT_EQ(Read(nested(MaxDSLNestingDepth))->GetName(), "Deep");
  const std::string deeper = ErrorOf(nested(MaxDSLNestingDepth + 1));
  EXPECT_NE(deeper.find("Error 1 [" + std::to_string(2 * MaxDSLNestingDepth + 2) +
                        "],[1] [Expression Error]: Objects are nested more than 256 levels deep."),
            std::string::npos)
      << deeper;
  EXPECT_NE(ErrorOf(nested(20000)).find("nested more than 256 levels"), std::string::npos);
}

TEST(TextReader, EncodingsAreDetected) {
  const std::string text = "project\r\nbegin\r\n  name = caf\xC3\xA9\r\nend";
  struct Case {
    std::string Bytes;
  };
  std::string utf16;
  // The low byte goes first, which is little-endian order and matches the FF FE mark put in front
  // below.
  for (char16_t c : Utf8ToUtf16(text)) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  // The four inputs are UTF-8 without and with a mark, marked UTF-16, and a single-byte text. In
  // the last, E9 is é in Latin-1 but, followed by CR, is not valid UTF-8, so the reader has to
  // fall back. The expected name is the same for all four.
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, "\xFF\xFE" + utf16,
                                   std::string("project\r\nbegin\r\n  name = caf\xE9\r\nend")}) {
    TMemoryStream stream;
    stream.WriteBytes(bytes);
    stream.SetPosition(0);
    EXPECT_EQ(MakeObject<TDSLReader>()->LoadFromStream(stream)->GetName(), "caf\xC3\xA9");
  }
}

// Every truncation of a written file either loads or raises the engine's
// error; none crashes.
TEST(TextReader, EveryTruncationLoadsOrFailsCleanly) {
  TRef<TQXProject> project = MakeObject<TQXProject>();
  project->SetName("Truncated");
  project->SetProjectNotes("a\r\nb");
  project->GetProjectGlobalScript("JavaScript")->SetScript("x = \"1\";\ny = 2;");
  project->GetActionLists()->AddNewActionList("Build")->GetParameters()->AddNewParameter("P");
  std::string text = Write(project);
  int loaded = 0, failed = 0;
  // n runs from the empty text up to and including the whole one. The text is plain ASCII, so a
  // cut never splits a character.
  for (size_t n = 0; n <= text.size(); ++n) {
    try {
      Read(text.substr(0, n));
      ++loaded;
    } catch (const Exception&) {
      // Errors derived from Exception are counted; another type would leave the loop and fail the
      // test.
      ++failed;
    }
  }
  // Both counters must have moved, which shows that the cuts reached texts that load as well as
  // texts that do not.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
}

// Beside the reader's message, each error of the text stands on its own at
// its true line and column (a quoted value over several lines does not
// shift them), with a plain description and its line.
TEST(TextReader, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string Text;
    int32_t Line, Column;
    std::string Description, Excerpt;
  };
  // Columns count characters as an editor shows them, a character outside
  // the Basic Multilingual Plane one (two UTF-16 units), and the excerpt is
  // cut between characters, 60 either side of the caret.
  const std::string smile = "\xF0\x9F\x98\x80";
  // In the long line, x is in column 2 + 70 + 1 + 1 = 74. The excerpt keeps 60 characters on
  // either side: 59 smiles and a blank before the caret, then x, a blank and 58 smiles after it.
  std::string smiles70, smiles59, smiles58;
  for (int i = 0; i < 70; ++i) smiles70 += smile;
  for (int i = 0; i < 59; ++i) smiles59 += smile;
  for (int i = 0; i < 58; ++i) smiles58 += smile;
  // The bytes E2 80 B8 are the caret sign U+2038, which marks the column inside the excerpt. One
  // literal is split before "begn" because b and e are hex digits and would be read as part of the
  // escape.
  const Case cases[] = {
      {"junk\n", 1, 1, "a project file begins with the word \"project\"", "\xE2\x80\xB8junk"},
      {"project\nbegin\n  " + smile + smile + " x\nend\n", 3, 6, "found \"x\"", smile + smile + " \xE2\x80\xB8x"},
      {"project\nbegin\n  " + smiles70 + " x " + smiles70 + "\nend\n", 3, 74, "found \"x\"",
       "..." + smiles59 + " \xE2\x80\xB8x " + smiles58 + "..."},
      {"project\nbegin\n  target\n  begn\n", 4, 3, "expected \"begin\" after the object name \"target\", found \"begn\"",
       "\xE2\x80\xB8" "begn"},
      {"project\nbegin\n  name = Half way done\nend\n", 3, 10, "the value of \"name\" holds blanks but is not quoted",
       "name = \xE2\x80\xB8Half way done"},
      {"project\nbegin\n  name = \"a\n  x = \"b\"\nend\n", 3, 10, "a quoted value is not closed on its line",
       "name = \xE2\x80\xB8\"a"},
      {"project\nbegin\n  name = \"a\" +\n         \"b\"\n  caf\xC3\xA9 x\nend\n", 5, 8,
       "after the name \"caf\xC3\xA9\", found \"x\"", "caf\xC3\xA9 \xE2\x80\xB8x"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.Text);
      // Reached when the bad text loads without an error, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.Text << ": loaded";
    } catch (const EProjectSyntaxError& e) {
      EXPECT_EQ(e.Message().rfind("Error parsing project. Errors Reported: Error 1 [", 0), 0u) << e.Message();
      // One mistake has to give one error, with no follow-up errors from the lines after it.
      ASSERT_EQ(e.Errors().size(), 1u) << c.Text;
      const TProjectLoadProblem& error = e.Errors()[0];
      EXPECT_EQ(error.Line, c.Line) << c.Text;
      EXPECT_EQ(error.Column, c.Column) << c.Text;
      // The description is searched for as a part of the text, while line, column and excerpt have
      // to match exactly.
      EXPECT_NE(error.Text.find(c.Description), std::string::npos) << error.Text;
      EXPECT_EQ(error.Excerpt, c.Excerpt) << c.Text;
    }
  }
}

// What reads but is not what the file meant is recorded with its line: the
// objects left open at the end, the "end" out of line with its "begin", a
// child its parent does not take; and each property's own line.
TEST(TextReader, MisplacedObjectsAndPropertyLinesAreRecorded) {
  TRef<IQXProject> project = Read(
      "project\nbegin\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.test.file\n"
      "      begin\n        folder = one\n      action.test.file\n      begin\n      end\n    end\n  end\n"
      "  variable\n  begin\n    name = Lost\n  end\nend\n");
  std::vector<std::string> problems;
  // Joins line and text into one string per problem, so a single comparison covers number, order
  // and wording.
  for (const TProjectLoadProblem& p : LoadProblemsOf(project)) problems.push_back(std::to_string(p.Line) + ": " + p.Text);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "1: end of file inside \"project\" begun here; an \"end\" is missing",
                          "14: this \"end\" closes \"action.test.file\" begun on line 8 but is not in line with its "
                          "\"begin\": an \"end\" before it may be missing"}));
  // Refused children are kept in a list apart from the problems above. The line given is that of
  // the object's name, not of its "begin".
  const std::vector<TProjectLoadProblem> refused = project.As<IQXProjectLoadProblems>()->GetRefusedChildren();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Line, 16);
  EXPECT_EQ(refused[0].Text, "\"variable\" is no object that \"target\" (begun on line 3) takes: it is left out");
  TRef<IQXAction> set = project->GetActionLists()->GetListByName("Default")->GetRootAction()->GetChildAction(0);
  EXPECT_EQ(project.As<IQXProjectObjectLines>()->GetPropertyLine(set->GetObjectID(), "Folder"), 10);
  // Each object keeps its own properties' lines: a parent's read after its
  // child's, a sibling's after one with the same property, none for a
  // property the file does not set.
  TRef<IQXProject> nested = Read(
      "project\nbegin\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n      action.test.file\n"
      "      begin\n        action.test.file\n        begin\n          folder = inner\n        end\n"
      "        folder = outer\n      end\n      action.test.file\n      begin\n        description = two\n      end\n"
      "    end\n  end\nend\n");
  // Lines are looked up by object id and property name, and the name may be written in any case,
  // as "Folder" and "folder" below.
  TRef<IQXProjectObjectLines> lines = nested.As<IQXProjectObjectLines>();
  TRef<IQXAction> root = nested->GetActionLists()->GetListByName("Default")->GetRootAction();
  const std::string outer = root->GetChildAction(0)->GetObjectID(), inner = root->GetChildAction(0)->GetChildAction(0)->GetObjectID(),
                    second = root->GetChildAction(1)->GetObjectID();
  EXPECT_EQ(lines->GetPropertyLine(inner, "Folder"), 12);
  EXPECT_EQ(lines->GetPropertyLine(outer, "folder"), 14);
  EXPECT_EQ(lines->GetPropertyLine(second, "Description"), 18);
  // 0 stands for "not set in the file"; real lines start at 1. The second action must not take
  // over the Folder line of its sibling.
  EXPECT_EQ(lines->GetPropertyLine(second, "Folder"), 0);
  EXPECT_EQ(lines->GetPropertyLine(outer, "Description"), 0);
  EXPECT_EQ(lines->GetObjectLine(second), 16);
  // A sound file records none of them.
  TRef<IQXProject> sound = Read("project\nbegin\n  name = Sound\nend");
  EXPECT_TRUE(LoadProblemsOf(sound).empty());
  EXPECT_TRUE(sound.As<IQXProjectLoadProblems>()->GetRefusedChildren().empty());
}
