// Fixtures of the file-set tests: a serving action that records messages,
// expands "%Name%" references from a table and can ask for a stop after a
// number of checks, and a temporary tree of files.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Platform/FilesTestSupport.h"

namespace KestroTest {

class FakeServingAction : public Kestro::Core::TInterfacedObject, public Kestro::Core::IQXActionInternal {
 public:
  bool TryExpandExpression(const std::string& propName, const std::string& value, std::string& newValue,
                           bool failIfBlank) override {
    newValue = value;
    for (const auto& [name, v] : Variables) {
      const std::string ref = "%" + name + "%";
      for (size_t at = newValue.find(ref); at != std::string::npos; at = newValue.find(ref, at + v.size()))
        newValue.replace(at, ref.size(), v);
    }
    if (failIfBlank && newValue.empty()) {
      SendMessage(propName + " is empty", Kestro::Core::TStatusTag::Error);
      return false;
    }
    return true;
  }
  void SendMessage(const std::string& value, Kestro::Core::TStatusTag statusTag) override {
    Messages.push_back(value);
    Tags.push_back(statusTag);
  }
  bool IsStopSignalled() override { return ++Checks > StopAfter && StopAfter >= 0; }
  Kestro::Core::Variant GetVariableValue(const std::string& name) override {
    auto it = Values.find(name);
    return it == Values.end() ? Kestro::Core::Variant() : it->second;
  }

  std::map<std::string, std::string> Variables;
  std::map<std::string, Kestro::Core::Variant> Values;
  std::vector<std::string> Messages;
  std::vector<Kestro::Core::TStatusTag> Tags;
  int StopAfter = -1;  // -1: never
  int Checks = 0;
};

// Writes `content` to base/relative, making its folders.
inline void WriteFile(const std::string& base, const std::string& relative, const std::string& content = "x") {
  const std::filesystem::path p = std::filesystem::path(base) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The listed paths relative to `base`, in list order.
inline std::vector<std::string> Relative(Kestro::Core::TQXFileSetObject& set, const std::string& base) {
  std::vector<std::string> out;
  for (const auto& e : set.Entries()) out.push_back(e.Path.substr(base.size() + 1));
  return out;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A file set over `base` with one include pattern per text.
inline Kestro::Core::TRef<Kestro::Core::TQXFileSetObject> MakeSet(const std::string& base,
                                                                  const std::vector<std::string>& includes,
                                                                  bool recurse = false,
                                                                  const std::vector<std::string>& excludes = {}) {
  auto set = Kestro::Core::MakeObject<Kestro::Core::TQXFileSetObject>();
  set->SetBaseDirectory(base);
  for (const auto& text : includes) {
    auto p = set->GetPatternList()->AddFileSetPattern();
    p->SetItem(text);
    p->SetRecurse(recurse);
  }
  for (const auto& text : excludes) set->GetExcludePatternList()->AddFileSetPattern()->SetItem(text);
  return set;
}

}  // namespace KestroTest
