// The command-line parser: option syntax, commands, option files, required
// options, usage layout and the small helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.OptionDef.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Options.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Utils.h"
#include "TestSupport.h"

using namespace Kestro::CommandLine;
using Kestro::Core::MakeObject;
using Kestro::Core::TRef;

namespace {

// A host's option definition bound to a text variable.
class TTestOption : public Kestro::Core::TInterfacedObject, public IOptionDefinition, public IOptionDefInvoke {
 public:
  TTestOption(std::string longName, std::string shortName, bool hasValue, bool required = false,
              bool unnamed = false, bool optionFile = false)
      : FLong(std::move(longName)),
        FShort(std::move(shortName)),
        FHasValue(hasValue),
        FRequired(required),
        FUnnamed(unnamed),
        FOptionFile(optionFile) {}
  std::string GetLongName() override { return FLong; }
  std::string GetShortName() override { return FShort; }
  bool GetHasValue() override { return FHasValue; }
  std::string GetHelpText() override { return Help; }
  bool GetRequired() override { return FRequired; }
  bool GetUsagePlusMark() override { return Plus; }
  bool GetIsOptionFile() override { return FOptionFile; }
  bool GetIsUnnamed() override { return FUnnamed; }
  // With Boolean set, a text that is not a boolean throws before it is stored. Values therefore
  // holds only accepted values, in the order they came, and WasFound stays false if every call
  // failed.
  void Invoke(const std::string& value) override {
    if (Boolean) StringToBoolean(value);
    Values.push_back(value);
  }
  bool WasFound() override { return !Values.empty(); }

  std::vector<std::string> Values;
  std::string Help;
  bool Plus = false;
  bool Boolean = false;

 private:
  std::string FLong, FShort;
  bool FHasValue, FRequired, FUnnamed, FOptionFile;
};

// Options of the default command apply with or without a named command. The same reference is
// returned, so a test can read what the parser passed to Invoke.
TRef<TTestOption> AddGlobal(TRef<TTestOption> o) {
  TOptionsRegistry::GetDefaultCommand().Command()->AddOption(o);
  return o;
}

// The registry is static and shared by all tests, so it is cleared before and after each one, and
// the separator and width that tests rely on are set again. The process id in the folder name
// keeps test programs that run at the same time apart.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOptionsRegistry::Clear();
    TOptionsRegistry::SetNameValueSeparator(":");
    TOptionsRegistry::SetConsoleWidth(80);
    dir = std::filesystem::temp_directory_path() / ("kestro-cmdline-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    TOptionsRegistry::Clear();
    std::filesystem::remove_all(dir);
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = (dir / name).string();
    // Binary mode keeps line endings and a byte order mark as given. The temporary stream closes
    // at the end of this statement, so the text is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::vector<std::string> Usage(const std::function<void(const TUsageProc&)>& print) {
    std::vector<std::string> lines;
    print([&](const std::string& l) { lines.push_back(l); });
    return lines;
  }
  std::filesystem::path dir;
};

TEST_F(CommandLineTest, ColonSeparatorValuesAndErrors) {
  auto out = AddGlobal(MakeObject<TTestOption>("out", "o", true));
  auto verbose = AddGlobal(MakeObject<TTestOption>("verbose", "v", false));
  // A matching pair of quotes is removed, but the unclosed one in 'open is kept. "-V" finds the
  // short name "v" in spite of its case, and "--verbose:no" passes "no" on although the option
  // declares no value. The two bad arguments are reported and parsing goes on after each.
  auto r = TOptionsRegistry::Parse({"--out:'v'", "-V", "/o:\"x y\"", "-out", "-zz", "--verbose:no", "-o:'open"});
  EXPECT_EQ(out->Values, (std::vector<std::string>{"v", "x y", "'open"}));
  EXPECT_EQ(verbose->Values, (std::vector<std::string>{"", "no"}));
  EXPECT_EQ(r->GetErrorText(),
            "Option [out] expected a following :<value> but none was found\r\n"
            "Unknown command line option : -zz\r\n");
  EXPECT_TRUE(r->GetHasErrors());
}

TEST_F(CommandLineTest, SpaceSeparatorTakesTheNextArgumentUnlessItIsAnOption) {
  TOptionsRegistry::SetNameValueSeparator(" ");
  auto out = AddGlobal(MakeObject<TTestOption>("out", "", true));
  auto verbose = AddGlobal(MakeObject<TTestOption>("verbose", "", false));
  // The second "-out" is followed by a registered option, so it gets an error and "-verbose" is
  // still handled as an option of its own. "/home/u/x.rvx5" starts with a slash but names no
  // option, so it is taken as the value.
  auto r = TOptionsRegistry::Parse({"-out", "file.txt", "-out", "-verbose", "-out", "/home/u/x.rvx5", "-verbose"});
  EXPECT_EQ(out->Values, (std::vector<std::string>{"file.txt", "/home/u/x.rvx5"}));
  EXPECT_EQ(verbose->Values, (std::vector<std::string>{"", ""}));
  // The two spaces before <value> are the message's own space and the separator, which is a space
  // here.
  EXPECT_EQ(r->GetErrorText(), "Option [out] expected a following  <value> but none was found\r\n");
}

TEST_F(CommandLineTest, SpaceSeparatorFlagLeavesTheNextPlainArgument) {
  TOptionsRegistry::SetNameValueSeparator(" ");
  auto verbose = AddGlobal(MakeObject<TTestOption>("verbose", "", false));
  auto file = AddGlobal(MakeObject<TTestOption>("project", "p", false, false, /*unnamed=*/true));
  auto r = TOptionsRegistry::Parse({"--verbose", "x.rvp5"});
  EXPECT_FALSE(r->GetHasErrors()) << r->GetErrorText();
  EXPECT_EQ(verbose->Values, (std::vector<std::string>{""}));
  EXPECT_EQ(file->Values, (std::vector<std::string>{"x.rvp5"}));
}

TEST_F(CommandLineTest, SlashIsAnOptionPrefixOnlyForRegisteredOptions) {
  // An absolute path is a plain argument; "/name" of a registered option is
  // that option.
  auto file = AddGlobal(MakeObject<TTestOption>("project", "p", false, false, /*unnamed=*/true));
  auto verbose = AddGlobal(MakeObject<TTestOption>("verbose", "", false));
  // The only unnamed option takes the first path, so "/tmp/extra" has nowhere to go and is an
  // error. Plain arguments are reported as "Unknown option", prefixed ones as "Unknown command
  // line option".
  auto r = TOptionsRegistry::Parse({"/home/u/p.rvx5", "/verbose", "/tmp/extra"});
  EXPECT_EQ(file->Values, (std::vector<std::string>{"/home/u/p.rvx5"}));
  EXPECT_EQ(verbose->Values.size(), 1u);
  EXPECT_EQ(r->GetErrorText(), "Unknown option : /tmp/extra\r\n");
}

TEST_F(CommandLineTest, CommandsSelectionAndGlobalOptions) {
  auto quiet = AddGlobal(MakeObject<TTestOption>("quiet", "", false));
  auto build = TOptionsRegistry::RegisterCommand("Build", "b", "Builds it", "", "build [options]");
  auto target = MakeObject<TTestOption>("target", "t", true);
  auto project = MakeObject<TTestOption>("project", "p", false, true, true);
  build.Command()->AddOption(target);
  build.Command()->AddOption(project);
  // Command names are compared without regard to case, so this counts as a second registration of
  // "Build".
  EXPECT_THROW(TOptionsRegistry::RegisterCommand("BUILD", "", "", "", ""), Kestro::Core::Exception);

  // The first argument selects the command in any case, and GetCommandName gives the registered
  // spelling. The later "build" is a plain argument, and since "x.rvx5" already filled the one
  // unnamed option, it is unknown. "-quiet" shows that global options still work under a command.
  auto r = TOptionsRegistry::Parse({"bUILD", "-t:all", "-quiet", "x.rvx5", "build"});
  EXPECT_EQ(r->GetCommandName(), "Build");
  EXPECT_EQ(target->Values, (std::vector<std::string>{"all"}));
  EXPECT_EQ(quiet->Values.size(), 1u);
  EXPECT_EQ(project->Values, (std::vector<std::string>{"x.rvx5"}));
  EXPECT_EQ(r->GetErrorText(), "Unknown option : build\r\n");

  // Without a command, command options are unknown.
  target->Values.clear();
  r = TOptionsRegistry::Parse({"-t:all"});
  EXPECT_EQ(r->GetCommandName(), "");
  EXPECT_EQ(r->GetErrorText(), "Unknown command line option : -t:all\r\n");
}

TEST_F(CommandLineTest, RequiredOptionsAndParameters) {
  AddGlobal(MakeObject<TTestOption>("name", "", true, /*required=*/true));
  AddGlobal(MakeObject<TTestOption>("first", "FIRST", false, true, true));
  AddGlobal(MakeObject<TTestOption>("second", "SECOND", false, true, true));
  auto run = TOptionsRegistry::RegisterCommand("run", "", "", "", "");
  run.Command()->AddOption(MakeObject<TTestOption>("cmdopt", "", true, true));
  run.Command()->AddOption(MakeObject<TTestOption>("p1", "P1", false, true, true));
  // Only the command is given, so everything required is missing. Global options are reported
  // before the command's. An unnamed option is shown by its short name, and just one is reported
  // for each of the two sets: SECOND is not listed beside FIRST.
  auto r = TOptionsRegistry::Parse({"run"});
  EXPECT_EQ(r->GetErrorText(),
            "Required option [name] was not specified\r\n"
            "Required parameter <FIRST> was not specified\r\n"
            "Required parameter <P1> was not specified\r\n"
            "Required option [cmdopt] was not specified\r\n");
}

TEST_F(CommandLineTest, InvokeFailuresAndBooleans) {
  auto flag = AddGlobal(MakeObject<TTestOption>("flag", "", true));
  flag->Boolean = true;
  // The exception that Invoke throws for "maybe" becomes an error text with the option and the
  // value, and does not leave Parse.
  auto r = TOptionsRegistry::Parse({"-flag:maybe", "-flag:ON"});
  EXPECT_EQ(r->GetErrorText(), "Error setting option : flag to maybe : Invalid value, not boolean\r\n");
  for (const char* t : {"yes", "ON", "-1", "", "T", "enabled"}) EXPECT_TRUE(StringToBoolean(t)) << t;
  for (const char* t : {"disabled", "No", "0", "f"}) EXPECT_FALSE(StringToBoolean(t)) << t;
  EXPECT_EQ(KestroTest::MessageOf([] { StringToBoolean("maybe"); }), "Exception: Invalid value, not boolean");
}

TEST_F(CommandLineTest, OptionFiles) {
  auto out = AddGlobal(MakeObject<TTestOption>("out", "", true));
  auto params = AddGlobal(MakeObject<TTestOption>("params", "", true, false, false, /*optionFile=*/true));
  std::string inner = WriteFile("inner.txt", "--out:c\r\n");
  std::string outer = WriteFile("outer.txt", "\xEF\xBB\xBF-out:a\n\n-params:" + inner + "\n--out:b\n");
  // The values a, c, b show that an included file is read at the place where it is named, between
  // the lines around it. The byte order mark, the blank line and both kinds of line ending must
  // not disturb this. A missing file is recorded as an error.
  auto r = TOptionsRegistry::Parse({"@" + outer, "-params:" + (dir / "missing.txt").string()});
  EXPECT_EQ(out->Values, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(r->GetErrorText(), "Parameter File [" + (dir / "missing.txt").string() + "] does not exist\r\n");
}

TEST_F(CommandLineTest, OptionFileThatIncludesItselfFailsClearly) {
  auto out = AddGlobal(MakeObject<TTestOption>("out", "", true));
  AddGlobal(MakeObject<TTestOption>("params", "", true, false, false, true));
  std::string self = (dir / "self.txt").string();
  WriteFile("self.txt", "-out:1\n@" + self + "\n");
  std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
  WriteFile("a.txt", "@" + b + "\n");
  WriteFile("b.txt", "-params:" + a + "\n-out:2\n");
  // The first file sets 1 and then names itself, which is refused. The second chain goes from
  // a.txt to b.txt and back to a.txt, so the error names a.txt. Only the repeated file is skipped:
  // the rest of b.txt is still read and sets 2.
  auto r = TOptionsRegistry::Parse({"@" + self, "@" + a});
  EXPECT_EQ(out->Values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r->GetErrorText(),
            "Error parsing Parameter File [" + self + "] : The parameter file includes itself\r\n"
            "Error parsing Parameter File [" + a + "] : The parameter file includes itself\r\n");
  // Without any option-file option "@" names nothing.
  TOptionsRegistry::Clear();
  EXPECT_EQ(TOptionsRegistry::Parse({"@x"})->GetErrorText(), "Unknown command line option : @x\r\n");
}

TEST_F(CommandLineTest, UsageLayout) {
  auto out = AddGlobal(MakeObject<TTestOption>("out", "o", true));
  out->Help =
      "Writes the result to the named file, replacing any file of that name that is already there";
  out->Plus = true;
  AddGlobal(MakeObject<TTestOption>("input", "IN", false, false, true))->Help = "The input";
  auto lines = Usage([](const TUsageProc& p) { TOptionsRegistry::PrintUsage(p, true); });
  std::string exe = ProgramName();
  // The unnamed option comes first although it was added second. Help text starts after 35
  // characters and has room for 44: "Writes the result to the named file," takes 36, and adding "
  // replacing" would make 46, so the line breaks there.
  std::vector<std::string> expected = {
      "", "", "Usage : " + exe + " [options]", "", "Options:",
      " <IN>                              The input",
      " -out|-o:<out> +                   Writes the result to the named file,",
      "                                   replacing any file of that name that is",
      "                                   already there",
      ""};
  EXPECT_EQ(lines, expected);
  for (const auto& l : lines) EXPECT_LE(l.size(), 35u + 44u);

  auto build = TOptionsRegistry::RegisterCommand("build", "", "Builds the project", "More help", "build <project>");
  build.GetExamples().push_back("build x.rvx5");
  TOptionsRegistry::RegisterCommand("hidden", "", "", "", "", /*visible=*/false);
  TOptionsRegistry::RegisterCommand("Apply", "", "", "", "");
  // With commands registered, the usage line gains "[command]" and the commands are listed by
  // name, so "Apply" precedes "build" although it was registered later.
  lines = Usage([](const TUsageProc& p) { TOptionsRegistry::PrintUsage(p, true); });
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[1], "Usage : " + exe + " [command] [options]");
  EXPECT_EQ(lines[3], "Commands :");
  EXPECT_EQ(lines[4], " Apply                             ");
  EXPECT_EQ(lines[6], " build                             Builds the project");

  lines = Usage([](const TUsageProc& p) { TOptionsRegistry::PrintUsage("BUILD", p); });
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Usage: " + exe + " build <project>");
  EXPECT_EQ(lines[2], "Builds the project");
  EXPECT_EQ(lines[4], "More help");
  EXPECT_EQ(lines[6], "Options:");
  // The example is looked up from the end, so the check does not depend on how many lines the
  // options take. The program name is put before the registered text.
  EXPECT_EQ(lines[lines.size() - 1], "  " + exe + " build x.rvx5");
  EXPECT_EQ(lines[lines.size() - 3], "Examples :");
  EXPECT_EQ(Usage([](const TUsageProc& p) { TOptionsRegistry::PrintUsage("nope", p); }),
            std::vector<std::string>{"Unknown command : nope"});
  // An unknown command is an exception here, while PrintUsage above prints it as a line.
  EXPECT_EQ(KestroTest::MessageOf([] { TOptionsRegistry::EmumerateCommandOptions("nope", TOptionDefProc()); }),
            "Exception: Unknown command : nope");
}

TEST_F(CommandLineTest, EnumerationOrder) {
  auto cmd = TOptionsRegistry::RegisterCommand("c", "", "", "", "").Command();
  cmd->AddOption(MakeObject<TTestOption>("zeta", "", false));
  cmd->AddOption(MakeObject<TTestOption>("Alpha", "", false));
  cmd->AddOption(MakeObject<TTestOption>("pos", "", false, false, true));
  std::vector<std::string> names;
  TOptionsRegistry::EmumerateCommandOptions(
      "C", TOptionNamesProc([&](const std::string& l, const std::string&, const std::string&) { names.push_back(l); }));
  // Unnamed options come before named ones, which follow in alphabetical order and not in the
  // order they were added.
  EXPECT_EQ(names, (std::vector<std::string>{"pos", "Alpha", "zeta"}));
  EXPECT_TRUE(cmd->HasOption("ALPHA"));
  cmd->Clear();
  EXPECT_FALSE(cmd->HasOption("alpha"));
}

TEST(CommandLineUtils, SplitAndWrap) {
  // Empty parts are dropped, whether they come from doubled, leading or trailing separators.
  EXPECT_EQ(TStringUtils::Split("a::b::::c::", "::"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(TStringUtils::Split("::a", "::"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(TStringUtils::Split("", ",").empty());
  // A word longer than the width is not cut; UTF-16 units are counted.
  EXPECT_EQ(WrapLines("aaaaaaaaaa bb", 5, u" "), (std::vector<std::string>{"aaaaaaaaaa ", "bb"}));
  // Each group is 3 UTF-16 units, one for the letter and two for the emoji, so two groups with
  // their spaces fill the width of 8 exactly. Counted in code points, the whole text would be 8
  // and would not wrap. The space at a break stays on the line before it.
  EXPECT_EQ(WrapLines("é😀 é😀 é😀", 8, u" "), (std::vector<std::string>{"é😀 é😀 ", "é😀"}));
  EXPECT_EQ(WrapLines("one\r\ntwo", 80, u" "), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
