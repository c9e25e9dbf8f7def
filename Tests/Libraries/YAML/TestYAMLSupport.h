// Helpers of the YAML library tests.
#pragma once

#include <string>

#include "Libraries/YAML/Kestro.YAML.h"

namespace YAMLTest {

// The message of the exception `f` raises ("no exception" when none).
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

inline bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

inline Kestro::Core::TRef<Kestro::YAML::IYAMLParserOptions> JSONOptions() {
  auto o = Kestro::YAML::TYAML::CreateParserOptions();
  o->SetJSONMode(true);
  return o;
}

}  // namespace YAMLTest
