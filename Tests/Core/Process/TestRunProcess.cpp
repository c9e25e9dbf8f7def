#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Process/Kestro.Core.Process.RunProcess.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

TEST(SplitCommandLine, SplitsAsAShellWithoutExpansion) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Words;
  };
  const TCase cases[] = {
      {"", {}},
      {"  a   b\tc\nd ", {"a", "b", "c", "d"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"it'\"'s", {"it\"s"}},
      {"\"say \\\"hi\\\" \\\\ \\$x \\n\"", {"say \"hi\" \\ $x \\n"}},
      {"a\\ b c\\\\d", {"a b", "c\\d"}},
      {"'$HOME' \"$HOME\" $HOME `id` *.txt ~ $(x) ;|&", {"$HOME", "$HOME", "$HOME", "`id`", "*.txt", "~", "$(x)", ";|&"}},
      {"''", {""}},
      {"a''b", {"ab"}},
      {"line\\\ncontinued", {"linecontinued"}},
      {"é \"😀 x\"", {"é", "😀 x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Text), c.Words) << c.Text;

  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(TrySplitCommandLine("a 'b", words, error));
  EXPECT_EQ(error, "Unterminated single quote in command line");
  EXPECT_FALSE(TrySplitCommandLine("a \"b", words, error));
  EXPECT_EQ(error, "Unterminated double quote in command line");
  EXPECT_FALSE(TrySplitCommandLine("a\\", words, error));
  EXPECT_THROW(SplitCommandLine("'"), EArgumentException);
}

// Fed in pieces, the splitter gives what the joined text would give, where
// a word text is the single-quoted word it stands for (so a quote or a
// backslash left open by typed text reads it as that word did).
TEST(SplitCommandLine, InPiecesAsTheJoinedText) {
  struct TPiece {
    bool Word;
    std::string Text;
  };
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  };
  const std::vector<std::vector<TPiece>> cases = {
      {{false, "-o "}, {true, "my file"}, {false, " -v"}},
      {{false, "--out="}, {true, "it's \"x\""}},
      {{true, ""}, {false, " "}, {true, "a"}},
      {{false, "\"open "}, {true, "it's"}, {false, " shut\""}},
      {{false, "'x "}, {true, "y"}, {false, "'"}},
      {{false, "a\\"}, {true, "b c"}},
      {{false, "\"esc\\"}, {true, "$"}, {false, "\""}},
      {{false, "line\\"}, {false, "\ncontinued"}},
  };
  for (const auto& pieces : cases) {
    TCommandLineSplitter splitter;
    std::string joined;
    for (const TPiece& p : pieces) {
      if (p.Word)
        splitter.AddWordText(p.Text);
      else
        splitter.AddText(p.Text);
      joined += p.Word ? quoted(p.Text) : p.Text;
    }
    std::vector<std::string> words, expected;
    std::string error, expectedError;
    const bool ok = splitter.Finish(words, error);
    EXPECT_EQ(ok, TrySplitCommandLine(joined, expected, expectedError)) << joined;
    EXPECT_EQ(words, expected) << joined;
    EXPECT_EQ(error, expectedError) << joined;
  }
}

// A value put into a command line reaches the program as it is: its quotes
// and backslashes are characters wherever it stands; inside quotes it stays
// in its word, outside them its blanks separate words.
TEST(SplitCommandLine, ValuesPutIntoALineAreData) {
  struct TPiece {
    bool Value;
    std::string Text;
  };
  struct TCase {
    std::vector<TPiece> Pieces;
    std::vector<std::string> Words;
  };
  const TCase cases[] = {
      {{{false, "<%s> \""}, {true, "x\" \"--force"}, {false, "\""}}, {"<%s>", "x\" \"--force"}},
      {{{false, "\""}, {true, "a\"b"}, {false, "\""}}, {"a\"b"}},
      {{{false, "\""}, {true, "it's \"quoted\" \\ $x `id`"}, {false, "\""}}, {"it's \"quoted\" \\ $x `id`"}},
      {{{false, "'"}, {true, "it's \\"}, {false, "'"}}, {"it's \\"}},
      {{{true, "one  two"}}, {"one", "two"}},
      {{{true, "it's \"quoted\""}}, {"it's", "\"quoted\""}},
      {{{false, "--password="}, {true, "pa\"ss\\"}}, {"--password=pa\"ss\\"}},
      {{{false, "a\\"}, {true, "\"b"}}, {"a\"b"}},
      {{{false, "\"\\"}, {true, "\\y\""}, {false, "\""}}, {"\\y\""}},
      {{{true, ""}, {false, "x"}}, {"x"}},
  };
  for (const TCase& c : cases) {
    TCommandLineText line;
    for (const TPiece& p : c.Pieces) {
      if (p.Value)
        line.AddValue(p.Text);
      else
        line.AddText(p.Text);
    }
    EXPECT_EQ(SplitCommandLine(line.Text()), c.Words) << line.Text();
  }
  // A value the project made, outside quotes, is typed text (a list of
  // quoted names); inside quotes it is data all the same.
  TCommandLineText typed;
  typed.AddText("cp ");
  typed.AddValue("\"a b\" \"c\"", TTextKind::Made);
  typed.AddText(" \"");
  typed.AddValue("x\" \"y", TTextKind::Made);
  typed.AddText("\"");
  EXPECT_EQ(SplitCommandLine(typed.Text()), (std::vector<std::string>{"cp", "a b", "c", "x\" \"y"}));
  // A secret shown with its quotes escaped is masked in that form too.
  TSecretTexts::Clear();
  TSecretTexts::Add("pa\"ss");
  TCommandLineText line;
  line.AddText("--password=");
  line.AddValue("pa\"ss");
  EXPECT_EQ(TSecretTexts::Mask(line.Text()), "--password=*****");
  TSecretTexts::Clear();
}

// A secret is one argument, or part of one, wherever its value stands: its
// blanks never separate words, while the value's other blanks do; the line
// as shown masks it whole.
// A word quoted for the splitter is that one word whatever it holds: a
// file name may hold any byte but "/" and NUL, quotes and backslashes among
// them.
TEST(SplitCommandLine, AQuotedWordIsOneWord) {
  const std::string names[] = {"a\" \"--force\" \"b.txt", "it's", "x\\\"y", "50% off.txt", "$(x) `y`", "\\", "",
                               "tab\there\nand line"};
  for (const std::string& name : names)
    for (char quote : {'"', '\''}) {
      const std::string line = "cp " + QuotedWord(name, quote) + " " + QuotedWord(name, quote) + " to";
      EXPECT_EQ(SplitCommandLine(line), (std::vector<std::string>{"cp", name, name, "to"})) << line;
    }
  EXPECT_EQ(QuotedWord("a b", '\0'), "a b");  // no quote: as it is
}

TEST(SplitCommandLine, ASecretsBlanksNeverSplitIt) {
  TSecretTexts::Clear();
  TSecretTexts::Add("ab cd");
  TSecretTexts::Add("ab cd\nef");  // a line break, kept unquoted too
  const struct {
    std::string Before, Value, After;
    std::vector<std::string> Words;
  } cases[] = {
      {"--password=", "ab cd", "", {"--password=ab cd"}},
      {"\"--password=", "ab cd", "\"", {"--password=ab cd"}},
      {"-p ", "x ab cd\ty", "", {"-p", "x", "ab cd", "y"}},
      {"'", "ab cd", "'", {"ab cd"}},
      {"-p ", "ab cd\nef", "", {"-p", "ab cd\nef"}},
  };
  for (const auto& c : cases) {
    TCommandLineText line;
    line.AddText(c.Before);
    line.AddValue(c.Value);
    line.AddText(c.After);
    EXPECT_EQ(SplitCommandLine(line.Text()), c.Words) << line.Text();
    EXPECT_EQ(TSecretTexts::Mask(line.Text()).find("ab"), std::string::npos) << line.Text();
  }
  TSecretTexts::Clear();
}

// A value is put into a line by its kind: a value from outside splits at its
// blanks only, a value the project made is typed text outside quotes, a
// password is one argument wherever it stands (its line breaks kept).
// Only a secret's own form in the line is noted as a secret: the other
// lines of the value that holds it are not.
TEST(SplitCommandLine, AValueGoesInAsItsKindSays) {
  TSecretTexts::Clear();
  const std::string value = "x\" \"--force\" \"y";
  const struct {
    TTextKind Kind;
    std::vector<std::string> Unquoted;
  } cases[] = {
      {TTextKind::Outside, {"x\"", "\"--force\"", "\"y"}},
      {TTextKind::Made, {"x --force y"}},
      {TTextKind::Secret, {value}},
  };
  for (const auto& c : cases) {
    TCommandLineText unquoted, quoted;
    unquoted.AddValue(value, c.Kind);
    quoted.AddText("\"");
    quoted.AddValue(value, c.Kind);
    quoted.AddText("\"");
    EXPECT_EQ(SplitCommandLine(unquoted.Text()), c.Unquoted) << TextKindName(c.Kind);
    EXPECT_EQ(SplitCommandLine(quoted.Text()), std::vector<std::string>{value}) << TextKindName(c.Kind);
  }
  TSecretTexts::Add("s3cr3t-pw");
  TCommandLineText line;
  line.AddText("\"");
  line.AddValue("s3cr3t-pw\"\nOK\nSuccess\nok done now");
  line.AddText("\"");
  EXPECT_EQ(TSecretTexts::Mask("all OK here; Success"), "all OK here; Success");
  EXPECT_EQ(TSecretTexts::Find("ok done now").size(), 0u);
  EXPECT_EQ(TSecretTexts::Mask(line.Text()), "\"*****\\\"\nOK\nSuccess\nok done now\"");
  TSecretTexts::Clear();
}

// Every run gets a temporary folder of its own (for the captured output too).
class RunProcessTest : public ::testing::Test {
 protected:
  TTempFolder tmp;
  TScopedEnv tempEnv{"TMPDIR", tmp.File("temp")};
  void SetUp() override { std::filesystem::create_directories(tmp.File("temp")); }
};

// A script in a folder whose name holds a space, printing its arguments one
// a line.
std::string MakeEchoScript(const TTempFolder& tmp) {
  std::filesystem::create_directories(tmp.File("my dir"));
  std::string script = tmp.File("my dir/echo args.sh");
  WriteBytes(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho err >&2\nexit 3\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST_F(RunProcessTest, PathWithSpacesStaysOneArgumentAndOutputIsCaptured) {
  std::string script = MakeEchoScript(tmp);
  TStringList out;
  out.Add("old line");
  int32_t rc = RunProcess(script, "a 'b c' \"$HOME\" é", true, true, "", &out, nullptr);
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(out.Text(), "[a]\r\n[b c]\r\n[$HOME]\r\n[é]\r\nerr\r\n");
  // The temporary "qxo" file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.File("temp")));
}

TEST_F(RunProcessTest, AQuotedProgramStartsACommandLine) {
  std::string script = MakeEchoScript(tmp);
  TStringList out;
  EXPECT_EQ(RunProcess("'" + script + "' first", "second", false, true, "", &out, nullptr), 3);
  EXPECT_EQ(out.Text(), "[first]\r\n[second]\r\nerr\r\n");
}

TEST_F(RunProcessTest, StartFolderAndProgramSearch) {
  TStringList out;
  EXPECT_EQ(RunProcess("pwd", "", false, true, tmp.Path(), &out, nullptr), 0);
  EXPECT_EQ(out.Text(), tmp.Path() + "\r\n");
  EXPECT_EQ(RunProcess("sh", "-c 'exit 7'", false, true, "", nullptr, nullptr), 7);
  EXPECT_EQ(RunProcess("sh", "-c 'kill -TERM $$'", false, true, "", nullptr, nullptr), 128 + 15);
}

TEST_F(RunProcessTest, WithoutWaitReturnsAtOnceAndLeavesOutputAlone) {
  TStringList out;
  out.Add("keep");
  EXPECT_EQ(RunProcess("sh", "-c 'echo done > \"" + tmp.File("mark") + "\"'", false, false, "", &out, nullptr), 0);
  EXPECT_EQ(out.Text(), "keep\r\n");
  for (int i = 0; i < 200 && ReadBytes(tmp.File("mark")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadBytes(tmp.File("mark")), "done\n");
}

TEST_F(RunProcessTest, AProgramThatCannotStartIsNamedInTheError) {
  TStringList out;
  const std::string missing = tmp.File("no such program");
  int32_t rc = RunProcess(missing, "x", false, true, "", &out, nullptr);
  EXPECT_EQ(rc, ENOENT);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_EQ(out[0], "Failed to execute program. Error : No such file or directory (\"" + missing + "\")");

  TStringList out2;
  EXPECT_EQ(RunProcess("sh", "-c 'unterminated", false, true, "", &out2, nullptr), EINVAL);
  ASSERT_EQ(out2.Count(), 1);
  EXPECT_EQ(out2[0], "Failed to execute program. Error : Unterminated single quote in command line (\"sh\")");

  TStringList out4;
  EXPECT_EQ(RunProcess("echo", std::string("a\0b", 3), false, true, "", &out4, nullptr), EINVAL);
  EXPECT_EQ(out4[0], "Failed to execute program. Error : An argument contains a NUL character (\"echo\")");

  WriteBytes(tmp.File("notexec"), "#!/bin/sh\n");
  TStringList out3;
  EXPECT_EQ(RunProcess(tmp.File("notexec"), "", false, false, "", &out3, nullptr), EACCES);
  EXPECT_EQ(out3.Count(), 1);
}

TEST_F(RunProcessTest, TheAbortEventKillsTheProcessWith999) {
  TStringList out;
  out.Add("before");
  TEvent abort(true, false);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    abort.SetEvent();
  });
  int32_t rc = RunProcess("sleep", "5", true, true, "", &out, &abort);
  signaller.join();
  EXPECT_EQ(rc, cRunProcessAborted);
  EXPECT_EQ(out.Text(), "before\r\nProcess Terminated!\r\n");

  // An event that is never signalled lets the process end normally.
  TEvent idle(true, false);
  TStringList out2;
  EXPECT_EQ(RunProcess("echo", "hi", false, true, "", &out2, &idle), 0);
  EXPECT_EQ(out2.Text(), "hi\r\n");
}

TEST_F(RunProcessTest, OutputThatIsNotUtf8IsReadAsAnsi) {
  TStringList out;
  EXPECT_EQ(RunProcess("printf", "'caf\\351\\n'", false, true, "", &out, nullptr), 0);
  EXPECT_EQ(out.Text(), "café\r\n");
}

// The one-text form holds the list's lines joined with CR LF, whatever ends
// the program's lines, decoded as the list's text is.
TEST_F(RunProcessTest, TheOutputAsOneTextJoinsTheLinesWithCrLf) {
  struct TCase {
    const char* Printed;  // printf's format
    const char* Text;
  };
  const TCase cases[] = {
      {"", ""},
      {"\\n", ""},
      {"a", "a"},
      {"a\\nb", "a\r\nb"},
      {"a\\r\\nb\\r\\n", "a\r\nb"},
      {"a\\rb\\n\\n", "a\r\nb\r\n"},
      {"a\\r\\r\\nb", "a\r\n\r\nb"},
      {"\\n\\na\\r", "\r\n\r\na"},
      {"x\\r\\n\\r\\n", "x\r\n"},
      {"caf\\351\\n", "café"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Printed);
    TProcessOutputText text;
    ASSERT_EQ(RunProcessForText("printf", std::string("'") + c.Printed + "'", false, true, "", &text, nullptr), 0);
    EXPECT_EQ(text.Text, c.Text);
    EXPECT_FALSE(text.OverLimit);
    TStringList lines;
    ASSERT_EQ(RunProcess("printf", std::string("'") + c.Printed + "'", false, true, "", &lines, nullptr), 0);
    std::string joined;
    for (int32_t i = 0; i < lines.Count(); ++i) joined += (i ? "\r\n" : "") + lines[i];
    EXPECT_EQ(joined, c.Text);
  }
}

// Beyond the limit the program is still read to its end (a program held up
// by a full pipe would never end) and only the first bytes are kept.
TEST_F(RunProcessTest, OutputBeyondTheLimitIsReadAndDropped) {
  TProcessOutputText text;
  text.Limit = 100;
  ASSERT_EQ(RunProcessForText("sh", "-c 'head -c 3000000 /dev/zero | tr -c x x; echo end >&2; exit 4'", false, true,
                              "", &text, nullptr),
            4);
  EXPECT_TRUE(text.OverLimit);
  EXPECT_EQ(text.Text, std::string(100, 'x'));

  TProcessOutputText within;
  within.Limit = 4;
  ASSERT_EQ(RunProcessForText("printf", "abcd", false, true, "", &within, nullptr), 0);
  EXPECT_FALSE(within.OverLimit);
  EXPECT_EQ(within.Text, "abcd");

  TProcessOutputText missing;
  EXPECT_EQ(RunProcessForText(tmp.File("none"), "", false, true, "", &missing, nullptr), ENOENT);
  EXPECT_EQ(missing.Text.rfind("Failed to execute program. Error : ", 0), 0u) << missing.Text;
}

}  // namespace
