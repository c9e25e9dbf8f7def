/*
 * Keeps one command's options in two lists, unnamed and named, plus a map from lower-cased name to
 * option, all filled by AddOption. Lookups by name use the map alone and so find named options
 * only, while listings for callers and usage output are built from the lists.
 */
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.CommandDef.h"

#include <algorithm>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::CommandLine {

using Core::TRef;

// Usage comes before description here, while TOptionsRegistry::RegisterCommand takes it last. All
// five texts are strings, so a swapped pair still compiles.
TCommandDefImpl::TCommandDefImpl(std::string name, std::string alias, std::string usage, std::string description,
                                 std::string helpText, bool visible, bool isDefault)
    : FName(std::move(name)),
      FAlias(std::move(alias)),
      FDescription(std::move(description)),
      FHelpText(std::move(helpText)),
      FUsage(std::move(usage)),
      FVisible(visible),
      FIsDefault(isDefault) {}

void TCommandDefImpl::GetAllRegisteredOptions(TOptionList& list) {
  list.insert(list.end(), FUnnamedOptions.begin(), FUnnamedOptions.end());
  list.insert(list.end(), FRegisteredOptions.begin(), FRegisteredOptions.end());
}

void TCommandDefImpl::AddOption(const TRef<IOptionDefinition>& option) {
  if (!option) return;
  if (option->GetIsUnnamed()) {
    // Returning here keeps unnamed options out of the map, so TryGetOption and HasOption don't
    // find them.
    FUnnamedOptions.push_back(option);
    return;
  }
  FRegisteredOptions.push_back(option);
  FOptionsLookup[Core::LowerCaseAZ(option->GetLongName())] = option;
  std::string shortName = option->GetShortName();
  if (!shortName.empty()) FOptionsLookup[Core::LowerCaseAZ(shortName)] = option;
}

bool TCommandDefImpl::TryGetOption(const std::string& name, TRef<IOptionDefinition>& option) {
  auto it = FOptionsLookup.find(Core::LowerCaseAZ(name));
  if (it == FOptionsLookup.end()) {
    // Resets the caller's reference so that an option from an earlier lookup can't be mistaken for
    // a match.
    option = nullptr;
    return false;
  }
  option = it->second;
  return true;
}

bool TCommandDefImpl::HasOption(const std::string& name) {
  return FOptionsLookup.count(Core::LowerCaseAZ(name)) != 0;
}

void TCommandDefImpl::Clear() {
  FOptionsLookup.clear();
  FUnnamedOptions.clear();
  FRegisteredOptions.clear();
}

TOptionList TCommandDefImpl::EnumerationOrder() {
  // Sorts a copy, because FRegisteredOptions must keep registration order for
  // GetRegisteredOptions. The stable sort leaves names that compare equal in that order too.
  TOptionList named = FRegisteredOptions;
  std::stable_sort(named.begin(), named.end(), [](const TRef<IOptionDefinition>& a, const TRef<IOptionDefinition>& b) {
    return Core::CompareTextAZ(a->GetLongName(), b->GetLongName()) < 0;
  });
  TOptionList all = FUnnamedOptions;
  all.insert(all.end(), named.begin(), named.end());
  return all;
}

void TCommandDefImpl::EmumerateCommandOptions(const TOptionNamesProc& proc) {
  // The loop runs over its own list, so a callback that adds or clears options doesn't disturb it.
  for (const auto& o : EnumerationOrder()) proc(o->GetLongName(), o->GetShortName(), o->GetHelpText());
}

void TCommandDefImpl::EmumerateCommandOptions(const TOptionDefProc& proc) {
  for (const auto& o : EnumerationOrder()) proc(o);
}

}  // namespace Kestro::CommandLine
