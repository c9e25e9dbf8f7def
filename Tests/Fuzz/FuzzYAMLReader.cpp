// Fuzzes the YAML reader, in YAML mode and in strict JSON mode, with
// arbitrary bytes. Besides the sanitizers' checks it asserts what must hold
// for every input: a failure is an EYAMLParseException and nothing else, and
// a document that loads is written by both writers into text that loads
// again to the same JSON (the writers quote and escape whatever their own
// reader would read differently). In JSON mode the load's short way must
// give exactly the parser's own reading, or its error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libraries/YAML/Kestro.Libraries.YAML.h"
#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using Kestro::Core::TRef;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

TRef<IYAMLEmitOptions> CompactJSON() {
  auto o = TYAML::CreateWriterOptions();
  o->SetPrettyPrint(false);
  return o;
}

// The document's JSON, or "" when a value of it does not convert (a number
// beyond 64 bits or the range of a double), which stops a write by design.
std::string JSONOf(const TRef<IYAMLValue>& root) {
  try {
    return TYAML::WriteToJSONString(root, CompactJSON());
  } catch (const Kestro::Core::Exception&) {
    return {};
  }
}

void RoundTrip(const TYAMLDocuments& docs, const TRef<IYAMLParserOptions>& options) {
  for (const auto& doc : docs) {
    std::string json = JSONOf(doc->GetRoot());
    if (json.empty()) continue;
    // YAML out and back in (YAML mode).
    std::string yaml = doc->ToYAMLString();
    TRef<IYAMLDocument> back;
    try {
      back = TYAML::LoadFromString(yaml);
    } catch (const EYAMLParseException&) {
      Check(false);
    }
    Check(JSONOf(back->GetRoot()) == json);
    // JSON out and back in (strict JSON mode).
    TRef<IYAMLDocument> fromJson;
    try {
      fromJson = TYAML::LoadFromString(json, options);
    } catch (const EYAMLParseException&) {
      Check(false);
    }
    Check(JSONOf(fromJson->GetRoot()) == json);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static const TRef<IYAMLParserOptions> json = [] {
    auto o = TYAML::CreateParserOptions();
    o->SetJSONMode(true);
    return o;
  }();
  TYAMLDocuments docs;
  try {
    docs = TYAML::LoadAllFromString(text);
  } catch (const EYAMLParseException&) {
  }
  RoundTrip(docs, json);
  docs.clear();
  try {
    docs.push_back(TYAML::LoadFromString(text, json));
  } catch (const EYAMLParseException&) {
  }
  RoundTrip(docs, json);
  Check(YAMLTest::LoadReading(text) == YAMLTest::ParserReading(text));
  return 0;
}
