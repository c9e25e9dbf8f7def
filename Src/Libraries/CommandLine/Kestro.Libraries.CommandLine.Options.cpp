/*
 * Holds the process-wide registry of commands and global options, and prints their help. All the
 * static methods work on one shared state, created on first use. Hosts register commands and add
 * options to them, then call Parse, which hands the current separator to a new parser. The usage
 * methods pass finished lines to a callback, going from the list of commands to a single command
 * and then to each option.
 */
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Options.h"

#include <algorithm>
#include <map>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.CommandDef.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Parser.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Utils.h"

namespace Kestro::CommandLine {

using Core::TRef;

namespace {

struct TRegistryState {
  std::string NameValueSeparator = ":";
  // Kept outside CommandDefs, so GetCommandByName and the command listings don't return it.
  TRef<ICommandDefinition> DefaultCommand =
      Core::MakeObject<TCommandDefImpl>("", "", "", "", "", /*visible=*/false, /*isDefault=*/true);
  std::map<std::string, TRef<ICommandDefinition>> CommandDefs;  // by lower-cased name
  int DescriptionTab = 35;
  int ConsoleWidth = GetConsoleWidth();
};

TRegistryState& State() {
  // Built on the first call, so hosts may register commands from their own static initialisers.
  // C++ guards only this construction against concurrent calls, not later use of the state.
  static TRegistryState state;
  return state;
}

std::vector<TRef<ICommandDefinition>> VisibleCommandsSorted() {
  std::vector<TRef<ICommandDefinition>> list;
  for (const auto& [key, command] : State().CommandDefs)
    if (command->GetVisible()) list.push_back(command);
  // The map is ordered by its lower-cased keys, so the list is sorted again with the library's own
  // text comparison. The result is a separate list of references, which lets callbacks change the
  // registry while it is walked.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return Core::CompareTextAZ(a->GetName(), b->GetName()) < 0;
  });
  return list;
}

// The text padded with spaces to `width` UTF-16 code units (never cut).
std::string PadRight(std::string s, int width) {
  // Counts UTF-16 units rather than bytes, so an accented letter that takes two bytes in UTF-8
  // still fills one column. The width must not be negative, as the cast would turn it into a huge
  // number.
  size_t len = Core::Utf16Length(s);
  if (len < static_cast<size_t>(width)) s.append(static_cast<size_t>(width) - len, ' ');
  return s;
}

// Prints one option as a head padded to the description column, followed by its wrapped help. With
// the separator ":", an option "output" with short name "o" that takes a value gives "
// -output|-o:<output>" and two more characters, 22 in all, so 13 spaces follow to reach column 35.
void PrintOption(const TRef<IOptionDefinition>& option, const TUsageProc& proc) {
  const int tab = State().DescriptionTab;
  std::string head;
  if (option->GetIsUnnamed()) {
    head = " <" + option->GetShortName() + ">";
  } else {
    head = " -" + option->GetLongName();
    if (!option->GetShortName().empty()) head += "|-" + option->GetShortName();
  }
  if (option->GetHasValue()) head += State().NameValueSeparator + "<" + option->GetLongName() + ">";
  // Both endings are two characters wide, so the mark doesn't shift the layout. They also keep a
  // head that is longer than the column apart from its help text.
  head += option->GetUsagePlusMark() ? " +" : "  ";
  std::string help = option->GetHelpText();
  if (help.empty()) {
    proc(head);
    return;
  }
  // With a console width of 80 and the tab at 35, the help gets 44 columns and the last console
  // column stays free. The code below needs at least one line back, as it reads lines[0]
  // unchecked.
  std::vector<std::string> lines = WrapLines(help, State().ConsoleWidth - tab - 1, u" \t,-");
  // Trims blanks left at the ends by wrapping, so that continuation lines start exactly at the
  // column.
  for (auto& l : lines) l = std::string(Core::TrimControlsAndSpaces(l));
  proc(PadRight(head, tab) + lines[0]);
  if (lines.size() > 1) {
    for (size_t i = 1; i < lines.size(); ++i) proc(std::string(static_cast<size_t>(tab), ' ') + lines[i]);
    // Only help that wraps is followed by a blank line; one-line options stay close together.
    proc("");
  }
}

}  // namespace

TCommandDefinition TOptionsRegistry::RegisterCommand(const std::string& name, const std::string& alias,
                                                     const std::string& description, const std::string& helpString,
                                                     const std::string& usage, bool visible) {
  std::string key = Core::LowerCaseAZ(name);
  // Checked before anything is created, so a refused name leaves the registry as it was.
  if (State().CommandDefs.count(key) != 0) throw Core::Exception("Duplicates not allowed");
  TRef<ICommandDefinition> command =
      Core::MakeObject<TCommandDefImpl>(name, alias, usage, description, helpString, visible, /*isDefault=*/false);
  State().CommandDefs.emplace(key, command);
  // The returned value shares the command with the registry, so options added through it are seen
  // by Parse and the usage output.
  return TCommandDefinition(command);
}

TRef<ICommandLineParseResult> TOptionsRegistry::Parse() {
  // Takes the separator as it stands now, so SetNameValueSeparator must be called before Parse.
  return Core::MakeObject<TCommandLineParser>(State().NameValueSeparator)->Parse();
}

TRef<ICommandLineParseResult> TOptionsRegistry::Parse(const std::vector<std::string>& values) {
  return Core::MakeObject<TCommandLineParser>(State().NameValueSeparator)->Parse(values);
}

TRef<ICommandDefinition> TOptionsRegistry::GetCommandByName(const std::string& name) {
  auto it = State().CommandDefs.find(Core::LowerCaseAZ(name));
  return it == State().CommandDefs.end() ? nullptr : it->second;
}

TCommandDefinition TOptionsRegistry::GetDefaultCommand() { return TCommandDefinition(State().DefaultCommand); }

void TOptionsRegistry::Clear() {
  // The default command is emptied, not replaced, so values from GetDefaultCommand stay connected
  // to the registry. Removed commands live on while a host holds them but are no longer found by
  // name. The separator and console width keep their values.
  State().DefaultCommand->Clear();
  State().CommandDefs.clear();
}

void TOptionsRegistry::PrintUsage(const TUsageProc& proc, bool printDefaultUsage) {
  const std::string exe = ProgramName();
  const int tab = State().DescriptionTab;
  proc("");
  if (State().CommandDefs.empty()) {
    // The flag matters only when no commands are registered; otherwise the usage line is always
    // printed.
    if (printDefaultUsage) {
      proc("");
      proc("Usage : " + exe + " [options]");
    }
    PrintUsage(State().DefaultCommand, proc);
    return;
  }
  proc("Usage : " + exe + " [command] [options]");
  proc("");
  proc("Commands :");
  for (const auto& command : VisibleCommandsSorted()) {
    // One leading space plus 34 padded columns puts the description at column 35, in line with the
    // option help.
    std::string padded = " " + PadRight(command->GetName(), tab - 1);
    std::string description = command->GetDescription();
    if (description.empty()) {
      proc(padded);
    } else {
      std::vector<std::string> lines = WrapLines(description, State().ConsoleWidth - tab - 2, u" -\t");
      proc(padded + lines[0]);
      for (size_t i = 1; i < lines.size(); ++i) proc(std::string(static_cast<size_t>(tab), ' ') + lines[i]);
    }
    proc("");
  }
  // The global options close the listing, under their own "Options:" heading.
  PrintUsage(State().DefaultCommand, proc);
}

void TOptionsRegistry::PrintUsage(const std::string& commandName, const TUsageProc& proc) {
  if (commandName.empty()) {
    PrintUsage(proc, true);
    return;
  }
  TRef<ICommandDefinition> command = GetCommandByName(commandName);
  if (!command) {
    // An unknown name is reported as an output line here, whereas EmumerateCommandOptions throws.
    proc("Unknown command : " + commandName);
    return;
  }
  PrintUsage(command, proc);
}

void TOptionsRegistry::PrintUsage(const TRef<ICommandDefinition>& command, const TUsageProc& proc) {
  const std::string exe = ProgramName();
  // The default command gets only the heading, since it is registered without usage, description
  // or help text.
  if (command->GetIsDefault()) {
    proc("");
    proc("Options:");
  } else {
    proc("Usage: " + exe + " " + command->GetUsage());
    proc("");
    proc(command->GetDescription());
    if (!command->GetHelpText().empty()) {
      proc("");
      proc(command->GetHelpText());
    }
    proc("");
    proc("Options:");
  }
  command->EmumerateCommandOptions(TOptionDefProc([&](const TRef<IOptionDefinition>& o) { PrintOption(o, proc); }));
  // A named command also lists the global options, after its own. The test keeps the default
  // command from printing its options twice.
  if (!command->GetIsDefault())
    State().DefaultCommand->EmumerateCommandOptions(
        TOptionDefProc([&](const TRef<IOptionDefinition>& o) { PrintOption(o, proc); }));
  const auto& examples = command->GetExamples();
  if (!examples.empty()) {
    proc("");
    proc("Examples :");
    for (const auto& example : examples) {
      proc("");
      proc("  " + exe + " " + example);
    }
  }
}

void TOptionsRegistry::EnumerateCommands(const TCommandNamesProc& proc) {
  for (const auto& command : VisibleCommandsSorted()) proc(command->GetName(), command->GetDescription());
}

void TOptionsRegistry::EnumerateCommands(const TCommandDefProc& proc) {
  for (const auto& command : VisibleCommandsSorted()) proc(command);
}

void TOptionsRegistry::EmumerateCommandOptions(const std::string& commandName, const TOptionNamesProc& proc) {
  TRef<ICommandDefinition> command = GetCommandByName(commandName);
  // Thrown before the callback runs. Hidden commands are found here as well, since visibility only
  // filters the command listings.
  if (!command) throw Core::Exception("Unknown command : " + commandName);
  command->EmumerateCommandOptions(proc);
}

void TOptionsRegistry::EmumerateCommandOptions(const std::string& commandName, const TOptionDefProc& proc) {
  TRef<ICommandDefinition> command = GetCommandByName(commandName);
  if (!command) throw Core::Exception("Unknown command : " + commandName);
  command->EmumerateCommandOptions(proc);
}

// Returns a reference to the stored text, so a caller that keeps it will see later changes.
const std::string& TOptionsRegistry::NameValueSeparator() { return State().NameValueSeparator; }
void TOptionsRegistry::SetNameValueSeparator(const std::string& value) { State().NameValueSeparator = value; }
int TOptionsRegistry::DescriptionTab() { return State().DescriptionTab; }
int TOptionsRegistry::ConsoleWidth() { return State().ConsoleWidth; }
// Used from the next usage output on. Command descriptions wrap at this width less 37, the tab of
// 35 plus 2, so it should be well above that.
void TOptionsRegistry::SetConsoleWidth(int value) { State().ConsoleWidth = value; }

}  // namespace Kestro::CommandLine
