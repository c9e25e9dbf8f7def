// The command-line parser: applies a list of arguments to the registry's
// option definitions and validates the required ones. Parsing never raises
// for bad input: every problem becomes an error line of the result.
#pragma once

#include <string>
#include <vector>

#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Options.h"

namespace Kestro::CommandLine {

class IInternalParseResult : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IInternalParseResult, "{9EADABED-511B-4095-9ACA-A5E431AB653D}")
  virtual void AddError(const std::string& text) = 0;
  virtual void SetCommand(const Core::TRef<ICommandDefinition>& command) = 0;
  virtual Core::TRef<ICommandDefinition> GetCommand() = 0;
};

class TCommandLineParseResult : public Core::TInterfacedObject,
                                public ICommandLineParseResult,
                                public IInternalParseResult {
 public:
  bool GetHasErrors() override { return !FErrors.empty(); }
  std::string GetErrorText() override;
  std::string GetCommandName() override { return FCommand ? FCommand->GetName() : std::string(); }
  void AddError(const std::string& text) override { FErrors.push_back(text); }
  void SetCommand(const Core::TRef<ICommandDefinition>& command) override { FCommand = command; }
  Core::TRef<ICommandDefinition> GetCommand() override { return FCommand; }

 private:
  std::vector<std::string> FErrors;
  Core::TRef<ICommandDefinition> FCommand;
};

class TCommandLineParser : public Core::TInterfacedObject, public ICommandLineParser {
 public:
  // Option files may name further option files up to this depth.
  static constexpr size_t MaxOptionFileDepth = 16;

  explicit TCommandLineParser(std::string ANameValueSeparator);

  Core::TRef<ICommandLineParseResult> Parse() override;
  Core::TRef<ICommandLineParseResult> Parse(const std::vector<std::string>& values) override;

 private:
  void ApplyArguments(const std::vector<std::string>& values, TCommandLineParseResult& result,
                      Core::TRef<ICommandDefinition>& current);
  void ApplyPlainArgument(const std::string& arg, TCommandLineParseResult& result,
                          Core::TRef<ICommandDefinition>& current);
  void ApplyOptionFile(const std::string& fileName, TCommandLineParseResult& result,
                       Core::TRef<ICommandDefinition>& current);
  void InvokeOption(const Core::TRef<IOptionDefinition>& option, const std::string& name, const std::string& value,
                    TCommandLineParseResult& result);
  // The option of that name for the current command, else a global one.
  Core::TRef<IOptionDefinition> FindOption(const std::string& name, const Core::TRef<ICommandDefinition>& current);
  Core::TRef<IOptionDefinition> FindOptionFileOption(const Core::TRef<ICommandDefinition>& current);
  // True when an argument that begins with "/" names a registered option.
  bool SlashNamesOption(const std::string& arg, const Core::TRef<ICommandDefinition>& current);
  // True when the argument is written as an option (for the space separator,
  // such an argument is never taken as the previous option's value).
  bool LooksLikeOption(const std::string& arg, const Core::TRef<ICommandDefinition>& current);
  void Validate(TCommandLineParseResult& result);

  int FUnamedIndex = 0;
  std::string FNameValueSeparator;
  // Canonical paths of the option files being read, outermost first.
  std::vector<std::string> FOpenOptionFiles;
};

// The arguments of the running process, without the program path.
std::vector<std::string> ProcessArguments();

}  // namespace Kestro::CommandLine
