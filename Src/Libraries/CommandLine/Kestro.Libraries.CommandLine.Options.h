// The command-line library's interfaces and its process-wide registry of
// commands and options.
//
// A host registers commands (`TOptionsRegistry::RegisterCommand`) and adds
// its option definitions to them, or to the nameless default command whose
// options are global (they apply with every command). `Parse` then applies
// the process arguments (or a list of texts) to the definitions and returns
// the error lines; parsing never raises for bad input. `PrintUsage` lays the
// help out to the console width.
//
// Argument syntax: "--name", "-name" and "/name" name an option, with its
// value after the name-value separator (":" by default; with a separator of
// one space, the value is the next argument). "@file" reads further
// arguments from a file, one per line, through the command's (else the
// global) option-file option. On Linux an argument that begins with "/" is
// an option only when the text after the "/" (up to the separator) names an
// option registered for the current command or globally; any other such
// argument, an absolute path for example, is a plain argument.
//
// The registry is process-wide and not synchronised: fill and parse it on
// one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::CommandLine {

// One option or positional parameter, implemented by the host (which also
// implements `IOptionDefInvoke`).
class IOptionDefinition : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IOptionDefinition, "{1EAA06BA-8FBF-43F8-86D7-9F5DE26C4E86}")
  // The option's name.
  virtual std::string GetLongName() = 0;
  // An optional second name; for an unnamed option, the name shown in usage
  // and errors.
  virtual std::string GetShortName() = 0;
  // The option takes a value. An unnamed option must answer False: it is
  // handed the argument text whole.
  virtual bool GetHasValue() = 0;
  virtual std::string GetHelpText() = 0;
  virtual bool GetRequired() = 0;
  // Marks the option with " +" in usage.
  virtual bool GetUsagePlusMark() = 0;
  // The value names a file of further arguments.
  virtual bool GetIsOptionFile() = 0;
  // A positional parameter rather than a named option.
  virtual bool GetIsUnnamed() = 0;
};

using TOptionList = std::vector<Core::TRef<IOptionDefinition>>;
using TOptionNamesProc = std::function<void(const std::string& longName, const std::string& shortName,
                                            const std::string& helpText)>;
using TOptionDefProc = std::function<void(const Core::TRef<IOptionDefinition>& option)>;

class ICommandDefinition : public virtual Core::IInterface {
 public:
  KS_INTERFACE(ICommandDefinition, "{58199FE2-19DF-4F9B-894F-BD1C5B62E0CB}")
  // The named options, in registration order.
  virtual const TOptionList& GetRegisteredOptions() = 0;
  // The unnamed options, in registration order.
  virtual const TOptionList& GetUnNamedOptions() = 0;
  // Appends the unnamed, then the named options to `list`.
  virtual void GetAllRegisteredOptions(TOptionList& list) = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetAlias() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetHelpText() = 0;
  virtual std::string GetUsage() = 0;
  virtual bool GetVisible() = 0;
  virtual bool GetIsDefault() = 0;
  // The example texts, which the host fills.
  virtual std::vector<std::string>& GetExamples() = 0;
  // An unnamed option goes to the unnamed list; any other to the named list
  // and the look-up under its lower-cased long and short names (a later
  // option with the same name takes the earlier one's place in the look-up).
  virtual void AddOption(const Core::TRef<IOptionDefinition>& option) = 0;
  virtual bool TryGetOption(const std::string& name, Core::TRef<IOptionDefinition>& option) = 0;
  virtual bool HasOption(const std::string& name) = 0;
  // Empties the look-up and both option lists (examples stay).
  virtual void Clear() = 0;
  // Both enumerations visit the unnamed options, then the named ones sorted
  // by long name without regard to case.
  virtual void EmumerateCommandOptions(const TOptionNamesProc& proc) = 0;
  virtual void EmumerateCommandOptions(const TOptionDefProc& proc) = 0;
};

class ICommandLineParseResult : public virtual Core::IInterface {
 public:
  KS_INTERFACE(ICommandLineParseResult, "{1715B9FF-8A34-47C9-843E-619C5AEA3F32}")
  virtual bool GetHasErrors() = 0;
  // Every error line, each followed by a line break.
  virtual std::string GetErrorText() = 0;
  // The selected command's name, empty when none was named.
  virtual std::string GetCommandName() = 0;
};

class ICommandLineParser : public virtual Core::IInterface {
 public:
  KS_INTERFACE(ICommandLineParser, "{6F970026-D1EE-4A3E-8A99-300AD3EE9C33}")
  // Parses the process arguments (without the program path).
  virtual Core::TRef<ICommandLineParseResult> Parse() = 0;
  virtual Core::TRef<ICommandLineParseResult> Parse(const std::vector<std::string>& values) = 0;
};

// A thin value over one command definition.
class TCommandDefinition {
 public:
  TCommandDefinition() = default;
  explicit TCommandDefinition(Core::TRef<ICommandDefinition> commandDef) : FCommandDef(std::move(commandDef)) {}

  std::string GetName() const { return FCommandDef->GetName(); }
  std::string GetAlias() const { return FCommandDef->GetAlias(); }
  std::string GetDescription() const { return FCommandDef->GetDescription(); }
  std::string GetUsage() const { return FCommandDef->GetUsage(); }
  std::vector<std::string>& GetExamples() const { return FCommandDef->GetExamples(); }
  bool HasOption(const std::string& value) const { return FCommandDef->HasOption(value); }
  const Core::TRef<ICommandDefinition>& Command() const { return FCommandDef; }

 private:
  Core::TRef<ICommandDefinition> FCommandDef;
};

using TUsageProc = std::function<void(const std::string& line)>;
using TCommandNamesProc = std::function<void(const std::string& name, const std::string& description)>;
using TCommandDefProc = std::function<void(const Core::TRef<ICommandDefinition>& command)>;

class TOptionsRegistry {
 public:
  TOptionsRegistry() = delete;

  // Creates a command (raises when a command of that name, in any letter
  // case, exists). The alias is stored only: commands are chosen by name.
  static TCommandDefinition RegisterCommand(const std::string& name, const std::string& alias,
                                            const std::string& description, const std::string& helpString,
                                            const std::string& usage, bool visible = true);
  // Parses the process arguments with a new parser.
  static Core::TRef<ICommandLineParseResult> Parse();
  static Core::TRef<ICommandLineParseResult> Parse(const std::vector<std::string>& values);
  // The command of that name (letter case ignored), or null.
  static Core::TRef<ICommandDefinition> GetCommandByName(const std::string& name);
  static TCommandDefinition GetDefaultCommand();
  // Clears the global options and removes every command.
  static void Clear();

  static void PrintUsage(const TUsageProc& proc, bool printDefaultUsage);
  static void PrintUsage(const std::string& commandName, const TUsageProc& proc);
  static void PrintUsage(const Core::TRef<ICommandDefinition>& command, const TUsageProc& proc);
  // Every visible command, sorted by name without regard to case.
  static void EnumerateCommands(const TCommandNamesProc& proc);
  static void EnumerateCommands(const TCommandDefProc& proc);
  // Raises "Unknown command : <name>" for a name that is not registered.
  static void EmumerateCommandOptions(const std::string& commandName, const TOptionNamesProc& proc);
  static void EmumerateCommandOptions(const std::string& commandName, const TOptionDefProc& proc);

  static const std::string& NameValueSeparator();
  static void SetNameValueSeparator(const std::string& value);
  // The column where descriptions start in usage output (35).
  static int DescriptionTab();
  // The width usage text is laid out to; read from the console when the
  // registry is first used. Hosts that print elsewhere may set it.
  static int ConsoleWidth();
  static void SetConsoleWidth(int value);
};

}  // namespace Kestro::CommandLine
