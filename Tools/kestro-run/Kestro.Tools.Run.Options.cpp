#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"

#include <functional>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Libraries/CommandLine/Kestro.CommandLine.OptionDef.h"
#include "Libraries/CommandLine/Kestro.CommandLine.Options.h"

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
    throw Core::Exception("Expected a number of milliseconds");
  return std::stoll(value);
}

bool gHelp = false;

void Register(TRunOptions& o) {
  TOptionsRegistry::Clear();
  TOptionsRegistry::SetNameValueSeparator(" ");
  TRef<ICommandDefinition> cmd = TOptionsRegistry::GetDefaultCommand().Command();
  auto add = [&](const std::string& name, bool hasValue, bool unnamed, const std::string& help,
                 std::function<void(const std::string&)> handler) {
    cmd->AddOption(TRef<IOptionDefinition>(Core::MakeObject<TRunOption>(name, hasValue, unnamed, help, std::move(handler))));
  };
  add("project-file", false, true, "The project to run (.rvp5 text, .rvx5 XML or .rvz5 zipped)",
      [&o](const std::string& v) {
        if (!o.ProjectFile.empty()) throw Core::Exception("Only one project file can be run");
        o.ProjectFile = v;
      });
  add("list", true, false, "Run this action list (name or ID) instead of \"Default\"; repeat for more, run in order",
      [&o](const std::string& v) {
        if (v.empty()) throw Core::Exception("Expected an action list name");
        o.Lists.push_back(v);
      });
  add("set", true, false, "Set a project variable before the run (NAME=VALUE); repeatable",
      [&o](const std::string& v) {
        size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) throw Core::Exception("Expected NAME=VALUE");
        o.Variables.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      });
  add("format", true, false, "Transcript format: text (default) or jsonl (one JSON object per line)",
      [&o](const std::string& v) {
        if (v == "text")
          o.Format = TTranscriptFormat::Text;
        else if (v == "jsonl")
          o.Format = TTranscriptFormat::JsonLines;
        else
          throw Core::Exception("Expected text or jsonl");
      });
  add("stop-after-ms", true, false, "Stop the run after this many milliseconds (as Ctrl-C once does)",
      [&o](const std::string& v) { o.StopAfterMs = Milliseconds(v); });
  add("terminate-after-ms", true, false,
      "Terminate the current action after this many milliseconds (as Ctrl-C twice does)",
      [&o](const std::string& v) { o.TerminateAfterMs = Milliseconds(v); });
  add("validate", false, false, "Validate every action list first; do not run when errors are found",
      [&o](const std::string&) { o.Validate = true; });
  add("log", true, false,
      "Run history: project (default; the project's log file, <project>.log5 beside it or in the folder its "
      ".rvlcfg file names) or none (the run is not recorded)",
      [&o](const std::string& v) {
        if (v == "project")
          o.RecordRun = true;
        else if (v == "none")
          o.RecordRun = false;
        else
          throw Core::Exception("Expected project or none");
      });
  add("export-log", true, false,
      "After the run, export its log to this file: HTML for .html/.htm, text for .txt, XML otherwise",
      [&o](const std::string& v) {
        if (v.empty()) throw Core::Exception("Expected a file name");
        o.ExportLog = v;
      });
  add("help", false, false, "Show this help", [](const std::string&) { gHelp = true; });
}

}  // namespace

TParseOutcome ParseRunOptions(int argc, char** argv, TRunOptions& options, std::string& error) {
  gHelp = false;
  Register(options);
  std::vector<std::string> args(argv + 1, argv + argc);
  TRef<ICommandLineParseResult> result = TOptionsRegistry::Parse(args);
  if (gHelp) return TParseOutcome::Help;
  if (result->GetHasErrors()) {
    error = result->GetErrorText();
    error = error.substr(0, error.find_first_of("\r\n"));
    return TParseOutcome::Error;
  }
  if (options.ProjectFile.empty()) {
    error = "No project file given";
    return TParseOutcome::Error;
  }
  return TParseOutcome::Run;
}

void PrintRunUsage(std::FILE* out) {
  std::fputs(
      "Usage: kestro-run [options] <project-file>\n"
      "Loads a project and runs it, printing the run's messages as they come.\n\n",
      out);
  TOptionsRegistry::PrintUsage([out](const std::string& line) { std::fprintf(out, "%s\n", line.c_str()); }, true);
  std::fputs(
      "\nCtrl-C once stops the run; twice terminates the current action.\n"
      "Return codes: 0 OK, 1 BUILDFAILED (the run failed), 2 INVALIDARGS, 3 FILENOTFOUND,\n"
      "6 INVALIDPROJECT (no \"Default\" list), 7 PROJTHREADEXCEPTION, 8 RUNABORTED (stopped),\n"
      "9 PROJECTLOADERROR, 10 INITERROR, 11 VALIDATIONERROR, 14 ERRORSETTINGVARIABLE,\n"
      "15 UNHANDLEDEXCEPTION.\n",
      out);
}

}  // namespace Kestro::Tools
