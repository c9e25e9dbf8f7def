#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.OptionDef.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Options.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"

namespace Kestro::Tools {

using namespace Kestro::CommandLine;
using Kestro::Core::TRef;

namespace {

// An option whose value goes to a handler; a handler that raises makes the
// parse fail with its message.
class TRunOption : public Core::TInterfacedObject, public IOptionDefinition, public IOptionDefInvoke {
 public:
  TRunOption(std::string name, bool hasValue, bool unnamed, std::string help,
             std::function<void(const std::string&)> handler)
      : FName(std::move(name)), FHasValue(hasValue), FUnnamed(unnamed), FHelp(std::move(help)),
        FHandler(std::move(handler)) {}
  std::string GetLongName() override { return FName; }
  std::string GetShortName() override { return FUnnamed ? FName : std::string(); }
  bool GetHasValue() override { return FHasValue; }
  std::string GetHelpText() override { return FHelp; }
  bool GetRequired() override { return false; }
  bool GetUsagePlusMark() override { return false; }
  bool GetIsOptionFile() override { return false; }
  bool GetIsUnnamed() override { return FUnnamed; }
  void Invoke(const std::string& value) override {
    FFound = true;
    FHandler(value);
  }
  bool WasFound() override { return FFound; }

 private:
  std::string FName;
  bool FHasValue, FUnnamed;
  std::string FHelp;
  std::function<void(const std::string&)> FHandler;
  bool FFound = false;
};

long long Milliseconds(const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 12)
    throw Core::Exception("Expected a number of milliseconds (0 or more)");
  return std::stoll(value);
}

// A value is handed to the command-line library with this mark in front
// when the library would not take it as a value (an empty one, or one that
// looks like an option, such as "-5"); the handlers take it off again.
constexpr char cVerbatim = '\x01';

std::string Unmarked(const std::string& value) {
  return !value.empty() && value[0] == cVerbatim ? value.substr(1) : value;
}

// The name of a NAME=VALUE: the text before the "=" without the blanks
// around it ("Who = x" names Who); empty when there is none. The value is
// the text after the "=" exactly, blanks included.
std::string NameBeforeEquals(std::string_view text, size_t eq) {
  return std::string(Core::TrimControlsAndSpaces(text.substr(0, eq)));
}

// --set NAME=VALUE, or --set NAME alone: the value of the environment
// variable NAME (which other users cannot read, unlike a command line).
void SetVariable(TRunOptions& o, const std::string& v) {
  size_t eq = v.find('=');
  if (v.empty() || (eq != std::string::npos && NameBeforeEquals(v, eq).empty()))
    throw Core::Exception("Expected NAME=VALUE or NAME");
  if (eq != std::string::npos) {
    o.Variables.emplace_back(NameBeforeEquals(v, eq), v.substr(eq + 1));
    return;
  }
  const char* value = std::getenv(v.c_str());
  if (!value) throw Core::Exception("Expected NAME=VALUE, or NAME of a set environment variable: " + v + " is not set");
  o.Variables.emplace_back(v, value);
}

// --set-file FILE: one NAME=VALUE per line; empty lines, lines of blanks
// and lines that start with # are skipped. A UTF-8 byte-order mark at the
// start of the file is skipped (editors of some systems write one). The name is taken
// without the blanks around it; the value is the text after the "=" to the
// end of its line exactly (a CR before the line break aside). A line
// past the bound, or one whose name holds a control character, is refused
// as soon as that shows: a file without line breaks (a device, the wrong
// file) is not read whole first.
constexpr size_t cSetFileLineLimit = 1024 * 1024;

void SetVariablesFromFile(TRunOptions& o, const std::string& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) throw Core::Exception("Cannot read " + file + ": " + std::strerror(EISDIR));
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Core::Exception("Cannot read " + file + ": " + std::strerror(errno));
  std::streambuf& source = *in.rdbuf();
  // The bytes of a byte-order mark; the start of one that ends early is the
  // first line's text.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  std::string carried;
  while (carried.size() < bom.size() &&
         source.sgetc() == static_cast<unsigned char>(bom[carried.size()]))
    carried += static_cast<char>(source.sbumpc());
  if (carried == bom) carried.clear();
  for (int number = 1;; ++number) {
    auto refuse = [&](const std::string& why) {
      throw Core::Exception(file + " line " + std::to_string(number) + ": " + why);
    };
    const std::string expected = "expected NAME=VALUE";
    std::string line = std::move(carried);
    carried.clear();
    size_t length = line.size(), eq = std::string::npos;
    bool comment = false;
    int c = 0;
    while ((c = source.sbumpc()) != std::char_traits<char>::eof() && c != '\n') {
      if (++length > cSetFileLineLimit) refuse("longer than " + std::to_string(cSetFileLineLimit) + " bytes");
      if (comment) continue;
      if (eq == std::string::npos) {
        if (c == '#' && line.empty()) {
          comment = true;
          continue;
        }
        if (c == '=') {
          eq = line.size();
        } else if (c < 0x20 && c != '\t' && c != '\r') {
          refuse(expected);
        }
      }
      line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of blanks is as empty as an empty one: nothing in it names a
    // variable.
    const bool blank = line.find_first_not_of(" \t") == std::string::npos;
    if (!blank && !comment) {
      if (eq == std::string::npos || NameBeforeEquals(line, eq).empty()) refuse(expected);
      o.Variables.emplace_back(NameBeforeEquals(line, eq), line.substr(eq + 1));
    }
    if (c == std::char_traits<char>::eof()) break;
  }
}

bool gHelp = false;

// The options: the name, what goes in its value ("" for a flag), the help
// text (one line of --help; the rules are in the docs) and what it does.
// Parsing and --help both read this table.
struct TOptionSpec {
  const char* Name;
  const char* Value;
  const char* Help;
  std::function<void(TRunOptions&, const std::string&)> Apply;
};

const std::vector<TOptionSpec>& OptionSpecs() {
  static const std::vector<TOptionSpec> specs = {
      {"list", "NAME", "Run this list (name or ID), not \"Default\"; repeatable: in order, each once",
       [](TRunOptions& o, const std::string& v) {
         if (v.empty()) throw Core::Exception("Expected an action list name");
         o.Lists.push_back(v);
       }},
      {"set", "NAME=VALUE", "Set a variable to VALUE as written; --set NAME takes $NAME", SetVariable},
      {"set-file", "FILE", "Set variables from FILE, one NAME=VALUE a line", SetVariablesFromFile},
      {"format", "text|jsonl", "Transcript: text (the default) or jsonl (a JSON object a line)",
       [](TRunOptions& o, const std::string& v) {
         if (v == "text")
           o.Format = TTranscriptFormat::Text;
         else if (v == "jsonl")
           o.Format = TTranscriptFormat::JsonLines;
         else
           throw Core::Exception("Expected text or jsonl");
       }},
      {"validate", "", "Check the project without running it: 0 when sound, 11 when not",
       [](TRunOptions& o, const std::string&) { o.Validate = true; }},
      {"run-what-loaded", "", "Run what loaded of a project read in part (else it ends with 9)",
       [](TRunOptions& o, const std::string&) { o.RunWhatLoaded = true; }},
      {"stop-after-ms", "MILLISECONDS", "Stop the run this long after kestro-run starts (as Ctrl-C once)",
       [](TRunOptions& o, const std::string& v) { o.StopAfterMs = Milliseconds(v); }},
      {"terminate-after-ms", "MILLISECONDS",
       "Terminate the run this long after kestro-run starts (Ctrl-C twice)",
       [](TRunOptions& o, const std::string& v) { o.TerminateAfterMs = Milliseconds(v); }},
      {"terminate-grace-ms", "MILLISECONDS", "After a terminate, wait this long (10000) for the run to end",
       [](TRunOptions& o, const std::string& v) { o.TerminateGraceMs = Milliseconds(v); }},
      {"log", "project|none", "Run history: project (<project>.log5, the default) or none",
       [](TRunOptions& o, const std::string& v) {
         if (v == "project")
           o.RecordRun = true;
         else if (v == "none")
           o.RecordRun = false;
         else
           throw Core::Exception("Expected project or none");
       }},
      {"export-log", "FILE", "Export the run's log to FILE: .html/.htm HTML, .txt text, else XML",
       [](TRunOptions& o, const std::string& v) {
         if (v.empty()) throw Core::Exception("Expected a file name");
         o.ExportLog = v;
       }},
      {"trigger-files", "FILE", "Load the files that started the run (XML, root TriggerOutput)",
       [](TRunOptions& o, const std::string& v) {
         if (v.empty()) throw Core::Exception("Expected a file name");
         o.TriggerFiles = v;
       }},
      {"build-context", "FILE", "Load the build server's context from FILE (XML, root context)",
       [](TRunOptions& o, const std::string& v) {
         if (v.empty()) throw Core::Exception("Expected a file name");
         o.BuildContext = v;
       }},
      {"packages", "FOLDER", "Load the action-definition packages (.pkg, .pkgx) in FOLDER first",
       [](TRunOptions& o, const std::string& v) {
         if (v.empty()) throw Core::Exception("Expected a folder");
         o.PackageFolder = v;
       }},
      {"help", "", "Show this help (also -h)", [](TRunOptions&, const std::string&) { gHelp = true; }},
  };
  return specs;
}

void Register(TRunOptions& o) {
  TOptionsRegistry::Clear();
  TOptionsRegistry::SetNameValueSeparator(" ");
  TRef<ICommandDefinition> cmd = TOptionsRegistry::GetDefaultCommand().Command();
  auto add = [&](const std::string& name, bool hasValue, bool unnamed, std::function<void(const std::string&)> handler) {
    cmd->AddOption(TRef<IOptionDefinition>(Core::MakeObject<TRunOption>(name, hasValue, unnamed, "", std::move(handler))));
  };
  add("project-file", false, true, [&o](const std::string& v) {
    if (!o.ProjectFile.empty()) throw Core::Exception("Only one project file can be run");
    o.ProjectFile = v;
  });
  for (const TOptionSpec& spec : OptionSpecs())
    add(spec.Name, *spec.Value != 0, false, [&o, &spec](const std::string& v) { spec.Apply(o, Unmarked(v)); });
}

const TOptionSpec* FindSpec(std::string_view name) {
  for (const TOptionSpec& spec : OptionSpecs())
    if (name == spec.Name) return &spec;
  return nullptr;
}

// The host's own forms, made into what the library reads: -h is --help;
// --NAME=VALUE is --NAME VALUE; the argument after an option that takes a
// value is always its value (marked when the library would not take it).
// "--" ends the options: what follows it is the project file, whatever it
// starts with, and is handed back in `afterOptions` (the library never
// sees it). Two project files are refused here, by the name of the fault.
bool Normalise(const std::vector<std::string>& in, std::vector<std::string>& out, std::string& afterOptions,
               std::string& error) {
  bool projectFile = false;
  bool unknown = false;  // after an unknown option the library names that option
  for (size_t i = 0; i < in.size(); ++i) {
    std::string arg = in[i];
    if (arg == "--") {
      for (size_t j = i + 1; j < in.size(); ++j) {
        if (projectFile || j > i + 1) {
          error = "Only one project file can be run: " + in[j] + " is a second one";
          return false;
        }
        afterOptions = in[j];
      }
      break;
    }
    if (arg == "-h") arg = "--help";
    const TOptionSpec* spec = nullptr;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      spec = FindSpec(std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (spec && *spec->Value && eq != std::string::npos) {
        std::string value = arg.substr(eq + 1);
        out.push_back(arg.substr(0, eq));
        out.push_back(value.empty() || std::string_view("-@/").find(value[0]) != std::string_view::npos
                          ? cVerbatim + value : value);
        continue;
      }
    }
    out.push_back(arg);
    if (!spec && !arg.empty() && arg[0] == '-' && arg != "--help") unknown = true;
    if (spec && *spec->Value && i + 1 < in.size()) {
      const std::string& value = in[++i];
      out.push_back(value.empty() || std::string_view("-@/").find(value[0]) != std::string_view::npos
                        ? cVerbatim + value : value);
      continue;
    }
    if (!arg.empty() && arg[0] != '-' && arg[0] != '@') {
      if (projectFile && !unknown) {
        error = "Only one project file can be run: " + arg + " is a second one";
        return false;
      }
      projectFile = true;
    }
  }
  return true;
}

}  // namespace

const char* const ProjectFormats =
    ".rvp5 (text format), .rvx5 (XML), .rvz5 (zipped text format),\n"
    "the older .rvp, .rvp2 to .rvp4, .rvpz, .rvz, .rvz2 to .rvz4 and .ksxml";

std::string ProjectFormatOf(const std::string& fileName) {
  const std::string name = std::filesystem::path(fileName).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string ext = Core::LowerCaseAZ(name.substr(dot));
  if (ext == ".rvp5") return "the text format";
  if (ext == ".rvx5") return "XML";
  if (ext == ".rvz5") return "the zipped text format";
  for (const char* older : {".rvp", ".rvp2", ".rvp3", ".rvp4", ".ksxml"})
    if (ext == older) return "an older XML format";
  for (const char* older : {".rvpz", ".rvz", ".rvz2", ".rvz3", ".rvz4"})
    if (ext == older) return "an older zipped format";
  return {};
}

namespace {

// Each option of the arguments that takes a value, with its value, as the
// full reading will take them (--NAME VALUE or --NAME=VALUE; the argument
// after such an option is always its value), up to the "--" that ends the
// options (a project file named --format=jsonl is no option).
void ForEachValueOption(int argc, char** argv,
                        const std::function<void(std::string_view name, const std::string& value)>& take) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) continue;
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    const TOptionSpec* spec = FindSpec(name);
    if (!spec || !*spec->Value) continue;
    if (eq != std::string_view::npos)
      take(name, std::string(arg.substr(eq + 1)));
    else if (i + 1 < argc)
      take(name, argv[++i]);
  }
}

}  // namespace

TTranscriptFormat TranscriptFormatOf(int argc, char** argv) {
  TTranscriptFormat format = TTranscriptFormat::Text;
  ForEachValueOption(argc, argv, [&](std::string_view name, const std::string& value) {
    if (name == "format") format = value == "jsonl" ? TTranscriptFormat::JsonLines : TTranscriptFormat::Text;
  });
  return format;
}

TRunLimits RunLimitsOf(int argc, char** argv) {
  TRunLimits limits;
  ForEachValueOption(argc, argv, [&](std::string_view name, const std::string& value) {
    long long* limit = name == "stop-after-ms"        ? &limits.StopAfterMs
                       : name == "terminate-after-ms" ? &limits.TerminateAfterMs
                                                      : nullptr;
    if (!limit) return;
    try {
      *limit = Milliseconds(value);
    } catch (const std::exception&) {
      *limit = -1;
    }
  });
  return limits;
}

TParseOutcome ParseRunOptions(int argc, char** argv, TRunOptions& options, std::string& error) {
  gHelp = false;
  Register(options);
  // The transcript format is known before the rest is read, so that an
  // error in the rest is reported in it.
  options.Format = TranscriptFormatOf(argc, argv);
  std::vector<std::string> args;
  std::string afterOptions;
  if (!Normalise(std::vector<std::string>(argv + 1, argv + argc), args, afterOptions, error))
    return TParseOutcome::Error;
  TRef<ICommandLineParseResult> result = TOptionsRegistry::Parse(args);
  if (gHelp) return TParseOutcome::Help;
  if (!afterOptions.empty() && !result->GetHasErrors()) options.ProjectFile = afterOptions;
  if (result->GetHasErrors()) {
    error = result->GetErrorText();
    error = error.substr(0, error.find_first_of("\r\n"));
    // A marked value shows as given; an empty one as "".
    for (size_t at; (at = error.find(std::string(" ") + cVerbatim + " ")) != std::string::npos;)
      error.replace(at, 3, " \"\" ");
    error.erase(std::remove(error.begin(), error.end(), cVerbatim), error.end());
    // The library puts its separator (here a blank) before "<value>".
    for (size_t at; (at = error.find("following  <value>")) != std::string::npos;) error.erase(at + 9, 1);
    return TParseOutcome::Error;
  }
  if (options.ProjectFile.empty()) {
    error = "No project file given";
    return TParseOutcome::Error;
  }
  // The host's own paths are resolved once, against the folder it started
  // in: the working folder is shared by the run's scripts, and a script
  // that changes it must not move what the host reads and writes (--set-file
  // is read while the options are).
  for (std::string* path : {&options.ProjectFile, &options.ExportLog, &options.TriggerFiles, &options.BuildContext,
                            &options.PackageFolder}) {
    if (path->empty()) continue;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*path, ec);
    if (ec) {
      error = "Cannot resolve " + *path + " against the current folder: " + ec.message();
      return TParseOutcome::Error;
    }
    *path = absolute.string();
  }
  return TParseOutcome::Run;
}

namespace {

// The exit codes --help lists, one line each: the code, its name (the
// library's, as the RESULT line prints it) and when a run ends with it.
struct TExitCodeSpec {
  int Code;
  const char* When;
};

const std::vector<TExitCodeSpec>& ExitCodeSpecs() {
  static const std::vector<TExitCodeSpec> specs = {
      {Core::RC_OK, "the run succeeded (--validate: the project is sound)"},
      {Core::RC_BUILDFAILED, "the run failed"},
      {Core::RC_INVALIDARGS, "a bad option, or a file an option names that cannot be used"},
      {Core::RC_FILENOTFOUND, "no such project file"},
      {Core::RC_LOGFILEPROBLEM, "the run succeeded, but its history or transcript could not be written"},
      {Core::RC_INVALIDPROJECT, "the project cannot run: a start list, dependency or default is wrong"},
      {Core::RC_PROJTHREADEXCEPTION, "the run's command worker failed"},
      {Core::RC_RUNABORTED, "the run was stopped or terminated"},
      {Core::RC_PROJECTLOADERROR, "the project cannot be loaded, or its run history cannot be opened"},
      {Core::RC_INITERROR, "kestro-run could not start"},
      {Core::RC_VALIDATIONERROR, "--validate found a problem"},
      {Core::RC_ERRORSETTINGVARIABLE, "a --set or --set-file variable the project does not have or cannot take"},
      {Core::RC_UNHANDLEDEXCEPTION, "an unexpected error or a crash"},
      {Core::RC_LOGEXPORTFAILED, "the run succeeded, but --export-log could not write its log"},
  };
  return specs;
}

}  // namespace

void PrintRunUsage(std::FILE* out) {
  std::fputs(
      "Usage: kestro-run [OPTION]... [--] PROJECT-FILE\n"
      "Loads a project and runs it, printing the run's messages as they come.\n"
      "\"--\" ends the options: a PROJECT-FILE after it may begin with a dash.\n",
      out);
  std::fprintf(out, "PROJECT-FILE is one of: %s.\n\nOptions:\n", ProjectFormats);
  for (const TOptionSpec& spec : OptionSpecs()) {
    std::string head = std::string("--") + spec.Name;
    if (*spec.Value) head += std::string(" ") + spec.Value;
    std::fprintf(out, "  %-34s %s\n", head.c_str(), spec.Help);
  }
  std::fputs(
      "\nFor passwords and other secrets use --set-file or --set NAME: a command line is readable\n"
      "by every local user.\n"
      "\nExit codes:\n",
      out);
  for (const TExitCodeSpec& spec : ExitCodeSpecs())
    std::fprintf(out, "  %-3d %-21s %s\n", spec.Code, Core::HostReturnCodeToText(spec.Code).c_str(), spec.When);
  std::fputs(
      "\nCtrl-C once stops the run (a running Python script is interrupted: \"Script execution\n"
      "interrupted.\"); twice terminates the current action; SIGTERM and SIGHUP do both at once.\n"
      "The rules behind each option and code: README.md and docs/Running.md of the source tree.\n",
      out);
}

}  // namespace Kestro::Tools
