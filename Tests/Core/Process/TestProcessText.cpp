// Text of the process layer: output bytes to lines, the command-line builder
// (line, log form, argument vector) and the environment block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Process/Kestro.Core.Process.CommandLineBuilder.h"
#include "Core/Process/Kestro.Core.Process.Pipe.h"
#include "Core/Utils/Kestro.Core.Utils.EnvironmentBlock.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

// Feeds the chunks to a single splitter, as successive reads would, so whatever a chunk leaves
// unfinished carries over to the next. Finish then hands over a last line that had no line end.
std::vector<std::string> Lines(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  TQXLineSplitter splitter;
  // The line arrives as a view, so its text is copied into the list rather than kept as a view.
  TQXLineProc emit = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& c : chunks) splitter.Add(c, emit);
  splitter.Finish(emit);
  return lines;
}

}  // namespace

TEST(LineSplitter, CutsOutputIntoLines) {
  // A line ends at LF, and one CR directly before it goes too: "a\r\r\n" gives "a\r". A CR
  // elsewhere stays. Escape and the control character 01 are dropped, NUL becomes a blank, and tab
  // and 7F are kept. Bytes that form no character become U+FFFD.
  struct Case {
    // Each chunk stands for one read. A CR at the end of a chunk has to wait for the next byte: in
    // "one\r", "\ntwo\r", "x\n" the first CR meets LF and disappears, while the second meets x and
    // stays. Without a next chunk, as in "end\r", it is kept.
    std::vector<std::string> Chunks;
    std::vector<std::string> Lines;
  } cases[] = {
      {{"a\r\r\nb\n"}, {"a\r", "b"}},
      {{"50%\rdone\r\n"}, {"50%\rdone"}},
      {{"x\x1b[1my\x1b\n"}, {"x[1my"}},
      {{std::string("a\0b\n", 4)}, {"a b"}},
      {{"tab\there\n\n"}, {"tab\there", ""}},
      {{"tail"}, {"tail"}},
      {{"one\r", "\ntwo\r", "x\n"}, {"one", "two\rx"}},   // CR LF split across reads
      {{"end\r"}, {"end\r"}},
      {{"caf\xC3", "\xA9 \xF0\x9F\x98", "\x80\n"}, {"café 😀"}},  // characters split across reads
      {{"bad \xFF byte\n"}, {"bad \xEF\xBF\xBD byte"}},
      {{"cut \xC3"}, {"cut \xEF\xBF\xBD"}},
      // long runs, where the scan takes many bytes at a time
      {{std::string(20, 'a') + "\x01" + std::string(20, 'b') + "\t" + std::string(17, 'c') + std::string(1, '\0') +
            "d\r\n" + std::string(33, 'e') + "\r" + std::string(15, 'f') + "\n\xC3\xA9" + std::string(31, 'g') + "\x7F\n"},
       {std::string(20, 'a') + std::string(20, 'b') + "\t" + std::string(17, 'c') + " d",
        std::string(33, 'e') + "\r" + std::string(15, 'f'), "\xC3\xA9" + std::string(31, 'g') + "\x7F"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.Chunks), c.Lines) << c.Chunks[0];
}

TEST(LineSplitter, HandsOverLongLinesInPieces) {
  // The limit is 8 bytes here; a piece is cut between characters.
  struct Case {
    // "1234567" followed by a two-byte character would make 9 bytes, so the piece stops at 7.
    // Exactly 8 bytes and a line end give one piece with no empty one after it, even if the CR LF
    // is split across chunks. NULs count as the blanks they become: seven digits and one blank
    // fill the first piece, two blanks and the CR form the second.
    std::vector<std::string> Chunks;
    std::vector<std::string> Lines;
  } cases[] = {
      {{"12345678\n"}, {"12345678"}},
      {{"123456789\n"}, {"12345678", "9"}},
      {{"1234", "5678", "9abcdefgh", "ij"}, {"12345678", "9abcdefg", "hij"}},
      {{std::string(20, 'x')}, {"xxxxxxxx", "xxxxxxxx", "xxxx"}},
      {{"1234567\xC3\xA9" "z\n"}, {"1234567", "\xC3\xA9" "z"}},
      {{"123456\xF0\x9F", "\x98\x80" "abc\n"}, {"123456", "\xF0\x9F\x98\x80" "abc"}},
      {{std::string("1234567\0\0\0", 10) + "\r"}, {"1234567 ", "  \r"}},
      {{"abcdefgh\r", "\nnext\n"}, {"abcdefgh", "next"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    TQXLineSplitter splitter(TEncoding::UTF8(), 8);
    // The limit is checked on each piece as it is handed over, in bytes and after decoding.
    TQXLineProc emit = [&](std::string_view line) {
      EXPECT_LE(line.size(), 8u);
      lines.emplace_back(line);
    };
    for (const auto& chunk : c.Chunks) splitter.Add(chunk, emit);
    splitter.Finish(emit);
    EXPECT_EQ(lines, c.Lines) << c.Chunks[0];
  }
}

TEST(LineSplitter, DecodesWithItsEncoding) {
  std::vector<std::string> lines;
  TQXLineSplitter splitter(TEncoding::ANSI());
  // The byte E9 alone is invalid in UTF-8, so getting "é" proves that the given encoding was used.
  // The line end completes the line, so Finish is not needed.
  splitter.Add("caf\xE9\n", [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, std::vector<std::string>{"café"});
}

TEST(CommandLineBuilder, RendersLineAndLogForm) {
  struct Case {
    const char* Name;
    const char* Value;
    // The automatic modes add quotes when the value needs them: "my file" gets them, "file" does
    // not, and a value already in quotes loses them if they are unnecessary. qtDouble quotes
    // regardless, but does not double an existing pair around x; a value of just two quotes does
    // get another pair.
    TQuoted Mode;
    // Masking affects the log form alone and writes four asterisks whatever the length, so the log
    // does not reveal it. With no value, the name is what gets masked.
    bool Password;
    bool QuoteName;
    const char* Line;
    const char* Log;
  } cases[] = {
      {"-o", "my file", TQuoted::qtAutoDouble, false, false, "-o \"my file\"", "-o \"my file\""},
      {"-o", "file", TQuoted::qtAutoDouble, false, false, "-o file", "-o file"},
      {"-o", "\"x\"", TQuoted::qtAutoDouble, false, false, "-o x", "-o x"},
      {"-o", "\"x\"", TQuoted::qtDouble, false, false, "-o \"x\"", "-o \"x\""},
      {"-o", "\"x\"", TQuoted::qtNone, false, false, "-o \"x\"", "-o \"x\""},
      {"-o", "\"\"", TQuoted::qtDouble, false, false, "-o \"\"\"\"", "-o \"\"\"\""},
      {"-o", "a b", TQuoted::qtAutoSingle, false, false, "-o 'a b'", "-o 'a b'"},
      {"", "a b", TQuoted::qtDouble, false, false, "\"a b\"", "\"a b\""},
      {"--verbose", "", TQuoted::qtDouble, false, false, "--verbose", "--verbose"},
      {"my name", "", TQuoted::qtDouble, false, true, "\"my name\"", "\"my name\""},
      {"-p", "secret", TQuoted::qtAutoDouble, true, false, "-p secret", "-p ****"},
      {"-p", "secret", TQuoted::qtDouble, true, false, "-p \"secret\"", "-p \"****\""},
      {"secret", "", TQuoted::qtDouble, true, true, "\"secret\"", "\"****\""},
  };
  for (const auto& c : cases) {
    TRef<ICommandLineBuilder> b = NewCommandLineBuilder();
    TRef<IArgument> a = c.Password ? b->AddPasswordArgument(c.Name, c.Value, c.Mode) : b->AddArgument(c.Name, c.Value, c.Mode);
    a->SetQuoteName(c.QuoteName);
    EXPECT_EQ(b->GetAsString(), c.Line) << c.Name << " " << c.Value;
    EXPECT_EQ(b->GetAsLogString(), c.Log) << c.Name << " " << c.Value;
  }
}

TEST(CommandLineBuilder, SeparatorsLookupsAndInsertions) {
  TRef<ICommandLineBuilder> b = NewCommandLineBuilder();
  EXPECT_EQ(b->GetAsString(), "");
  // An argument takes the default separator in force when it is added, and that separator is
  // written after it. So "a" keeps its comma although the default changes before "b" is added.
  b->SetDefArgSep(",");
  TRef<IArgument> a = b->AddArgument("a", "", TQuoted::qtNone);
  b->SetDefArgSep(" ");
  b->AddArgument("b", "", TQuoted::qtNone);
  EXPECT_EQ(b->GetAsString(), "a,b");
  // Names are matched with case, and a failed lookup gives an empty reference rather than an
  // error; so does an index out of range.
  EXPECT_FALSE(b->GetArgumentByName("A"));
  EXPECT_EQ(b->GetArgumentByName("a").Get(), a.Get());
  EXPECT_FALSE(b->GetArgument(-1));
  EXPECT_FALSE(b->GetArgument(2));

  TRef<IArgument> stranger = NewCommandLineBuilder()->AddArgument("x", "", TQuoted::qtNone);
  // The anchor belongs to another builder, so nothing is added and the count stays 2.
  EXPECT_FALSE(b->AddArgumentAfter(stranger, "n", "v", TQuoted::qtNone));
  EXPECT_EQ(b->GetCount(), 2);
  b->AddArgumentAfter("b", "c", "", TQuoted::qtNone);
  b->AddArgumentBefore("a", "-z", "v w", TQuoted::qtSingle);
  EXPECT_EQ(b->GetAsString(), "-z 'v w' a,b c");
  EXPECT_FALSE(b->InsertArgumentBefore(stranger, "missing"));
  // "x" comes from a builder with the default separator and brings it along: "a" still writes its
  // comma, then "x" its blank, giving "a,x b c".
  EXPECT_TRUE(b->InsertArgumentAfter(stranger, "a"));
  EXPECT_EQ(b->GetAsString(), "-z 'v w' a,x b c");
  b->RemoveArgument2("x");
  // The separator goes with its argument, so no comma is left behind.
  b->RemoveArgument(a);
  b->RemoveArgument2("nothing");
  EXPECT_EQ(b->GetAsString(), "-z 'v w' b c");
  b->Clear();
  EXPECT_EQ(b->GetCount(), 0);
}

TEST(CommandLineBuilder, ArgumentVectorKeepsEachQuotedValueOneWord) {
  TRef<ICommandLineBuilder> b = NewCommandLineBuilder();
  b->AddArgument("-x -y", "", TQuoted::qtDouble);  // extra parameters: split as typed
  b->AddArgument("-o", "it's \"my\" file", TQuoted::qtAutoDouble);
  // With "=" between name and value the two form a single word, "--define=a\"b"; with a blank they
  // would be two.
  b->AddArgument("--define", "a\"b", TQuoted::qtDouble)->SetNameSep("=");
  b->AddPasswordArgument("-p", "s e'c", TQuoted::qtAutoDouble);
  b->AddArgument("raw", "'two words' three", TQuoted::qtNone);
  EXPECT_EQ(b->GetAsArguments(), (std::vector<std::string>{"-x", "-y", "-o", "it's \"my\" file", "--define=a\"b",
                                                            "-p", "s e'c", "raw", "two words", "three"}));
  // Quotes inside a value are not escaped in the rendered text, so splitting that text again would
  // not give the same words. Programs that need exact values have to use the vector.
  EXPECT_EQ(b->GetAsLogString(), "-x -y -o \"it's \"my\" file\" --define=\"a\"b\" -p **** raw 'two words' three");
  // Unbalanced quotes in text taken as typed cannot become words.
  TRef<ICommandLineBuilder> bad = NewCommandLineBuilder();
  bad->AddArgument("'unbalanced", "", TQuoted::qtNone);
  EXPECT_THROW(bad->GetAsArguments(), EArgumentException);
}

TEST(EnvironmentBlock, StartsFromTheProcessAndAppliesALists) {
  // Set before the block is created, since the block starts from the variables the process has at
  // that moment.
  Kestro::Platform::TProcessEnvironment::Set("KESTRO_ENV_TEST", "parent");
  TStringList values;
  values.Add("PATH=/opt/tools");
  // An entry without an equals sign is skipped without an error, as the count below confirms.
  values.Add("no equals sign");
  values.Add("kestro_env_test=lower");
  TRef<IEnvironmentBlock> block = TEnvironmentBlockFactory::Create(&values);
  std::vector<std::string> entries = block->GetEntries();
  auto has = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) != entries.end(); };
  EXPECT_TRUE(has("PATH=/opt/tools"));
  // Names are case-sensitive: the lower-case name is a variable of its own.
  EXPECT_TRUE(has("KESTRO_ENV_TEST=parent"));
  EXPECT_TRUE(has("kestro_env_test=lower"));
  // PATH replaces the inherited entry, the text without an equals sign adds nothing, and the
  // lower-case name adds one. The comparison has to come before Remove, because Entries reads the
  // process as it is now.
  EXPECT_EQ(entries.size(), Kestro::Platform::TProcessEnvironment::Entries().size() + 1);
  Kestro::Platform::TProcessEnvironment::Remove("KESTRO_ENV_TEST");

  char* const* envp = block->GetEnvironmentBlock();
  // The array ends with a null pointer, as exec expects, so counting up to it must give the number
  // of entries.
  size_t n = 0;
  while (envp[n]) ++n;
  EXPECT_EQ(n, entries.size());
  block->Clear();
  // Even an empty block gives a valid array that holds just the closing null pointer.
  EXPECT_EQ(block->GetEnvironmentBlock()[0], nullptr);
  EXPECT_EQ(block->GetEnvironmentBlockText(), "");
  EXPECT_EQ(KestroTest::MessageOf([&] { block->AddOrSet("A", std::string("x\0y", 3)); }),
            "EEnvironmentError: The value of the environment variable \"A\" holds a NUL character");
}
