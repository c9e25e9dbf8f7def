/*
 * Keeps an ordered list of name and value pairs and turns it into text, entries or a pointer array
 * for a child process. Edits touch only the list and set a flag; the array is built when asked for
 * and reused until the flag is set again. The factory can fill a new block from this process's
 * environment and lay the caller's lines over it.
 */
#include "Core/Utils/Kestro.Core.Utils.EnvironmentBlock.h"

#include <algorithm>

#include "Platform/Environment/Kestro.Platform.Environment.h"

namespace Kestro::Core {

namespace {

using Platform::EEnvironmentError;
using Platform::TProcessEnvironment;

class TEnvironmentBlock : public TInterfacedObject, public IEnvironmentBlock {
 public:
  void Clear() override {
    FVariables.clear();
    FChanged = true;
  }

  void LoadCurrentEnvironmentBlock() override {
    // Filled aside and moved in at the end, so an exception on the way leaves the old variables
    // whole.
    std::vector<std::pair<std::string, std::string>> loaded;
    for (const std::string& entry : TProcessEnvironment::Entries()) {
      size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      loaded.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    FVariables = std::move(loaded);
    FChanged = true;
  }

  void AddOrSet(const std::string& name, const std::string& value) override {
    CheckName(name);
    // The array hands out C strings, where a NUL would cut the value short.
    if (value.find('\0') != std::string::npos)
      throw EEnvironmentError("The value of the environment variable \"" + name + "\" holds a NUL character");
    auto it = Find(name);
    // A known name keeps its place in the order; a new one goes to the end.
    if (it != FVariables.end())
      it->second = value;
    else
      FVariables.emplace_back(name, value);
    FChanged = true;
  }

  void ApplyValues(const TStringList& values) override {
    for (int i = 0; i < values.Count(); ++i) {
      const std::string& line = values[i];
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // Only the first "=" splits: "A=b=c" sets A to "b=c". A line starting with "=" has an empty
      // name and raises, with the lines before it already applied.
      AddOrSet(line.substr(0, eq), line.substr(eq + 1));
    }
  }

  void RemoveVariable(const std::string& name) override {
    CheckName(name);
    auto it = Find(name);
    if (it != FVariables.end()) {
      FVariables.erase(it);
      FChanged = true;
    }
  }

  std::string GetEnvironmentBlockText() override {
    std::string text;
    for (const auto& [name, value] : FVariables) text += name + "=" + value + "\r\n";
    return text;
  }

  std::vector<std::string> GetEntries() override {
    std::vector<std::string> entries;
    entries.reserve(FVariables.size());
    for (const auto& [name, value] : FVariables) entries.push_back(name + "=" + value);
    return entries;
  }

  char* const* GetEnvironmentBlock() override {
    // A built array holds at least the closing null, so an empty one has never been built.
    if (FChanged || FPointers.empty()) {
      FData = GetEntries();
      FPointers.clear();
      for (std::string& entry : FData) FPointers.push_back(entry.data());
      FPointers.push_back(nullptr);
      FChanged = false;
    }
    return FPointers.data();
  }

 private:
  static void CheckName(const std::string& name) {
    std::string reason = TProcessEnvironment::InvalidNameReason(name);
    if (!reason.empty()) throw EEnvironmentError(reason);
  }
  std::vector<std::pair<std::string, std::string>>::iterator Find(const std::string& name) {
    return std::find_if(FVariables.begin(), FVariables.end(), [&](const auto& v) { return v.first == name; });
  }

  std::vector<std::pair<std::string, std::string>> FVariables;
  // The block last built by GetEnvironmentBlock, rebuilt after a change.
  std::vector<std::string> FData;
  // These point into the strings of FData, so the two must be rebuilt together.
  std::vector<char*> FPointers;
  bool FChanged = true;
};

}  // namespace

TRef<IEnvironmentBlock> TEnvironmentBlockFactory::Create(const TStringList* values) {
  TRef<IEnvironmentBlock> block = MakeInterface<IEnvironmentBlock, TEnvironmentBlock>();
  // An empty list still loads the current environment; only a null pointer gives an empty block.
  if (values) {
    block->LoadCurrentEnvironmentBlock();
    block->ApplyValues(*values);
  }
  return block;
}

}  // namespace Kestro::Core
