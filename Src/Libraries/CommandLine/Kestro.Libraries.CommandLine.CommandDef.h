// One command of the command-line registry with its options.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Options.h"

namespace Kestro::CommandLine {

// Holds the texts and flags fixed at construction, and the options and examples that change later.
// Options are held by counted reference, shared with whoever else holds them.
class TCommandDefImpl : public Core::TInterfacedObject, public ICommandDefinition {
 public:
  TCommandDefImpl(std::string name, std::string alias, std::string usage, std::string description,
                  std::string helpText, bool visible, bool isDefault);

  // Hands out the live list, not a copy: a later AddOption or Clear changes what the caller sees
  // and can invalidate its iterators. GetAllRegisteredOptions copies instead.
  const TOptionList& GetRegisteredOptions() override { return FRegisteredOptions; }
  const TOptionList& GetUnNamedOptions() override { return FUnnamedOptions; }
  void GetAllRegisteredOptions(TOptionList& list) override;
  std::string GetName() override { return FName; }
  std::string GetAlias() override { return FAlias; }
  std::string GetDescription() override { return FDescription; }
  std::string GetHelpText() override { return FHelpText; }
  std::string GetUsage() override { return FUsage; }
  bool GetVisible() override { return FVisible; }
  bool GetIsDefault() override { return FIsDefault; }
  // The reference is writable, and hosts add examples straight through it.
  std::vector<std::string>& GetExamples() override { return FExamples; }
  void AddOption(const Core::TRef<IOptionDefinition>& option) override;
  bool TryGetOption(const std::string& name, Core::TRef<IOptionDefinition>& option) override;
  bool HasOption(const std::string& name) override;
  void Clear() override;
  void EmumerateCommandOptions(const TOptionNamesProc& proc) override;
  void EmumerateCommandOptions(const TOptionDefProc& proc) override;

 private:
  // The unnamed options, then the named ones sorted by long name.
  TOptionList EnumerationOrder();

  std::string FName, FAlias, FDescription, FHelpText, FUsage;
  bool FVisible, FIsDefault;
  // An option with a short name sits here under two keys, so the map's size is not the number of
  // options. Each search must lower-case the name first, as the keys were.
  std::map<std::string, Core::TRef<IOptionDefinition>> FOptionsLookup;  // lower-cased names
  TOptionList FUnnamedOptions;
  TOptionList FRegisteredOptions;
  std::vector<std::string> FExamples;
};

}  // namespace Kestro::CommandLine
