// Helpers of the YAML library tests.
#pragma once

#include <string>

#include "Libraries/YAML/Kestro.Libraries.YAML.IO.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Lexer.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Parser.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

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

// Everything the model shows of a node and the nodes under it: kind, text,
// tag, comment, whether its parent link points at the node that holds it,
// and keys in order.
inline void DescribeInto(const Kestro::Core::TRef<Kestro::YAML::IYAMLValue>& v,
                         const Kestro::YAML::IYAMLValue* parent, std::string& out) {
  using namespace Kestro::YAML;
  out += std::to_string(static_cast<int>(v->GetValueType())) + " [" + std::string(v->GetRawValue()) + "] tag[" + v->GetTag() +
         "] comment[" + v->GetComment() + "]";
  out += v->GetParent().Get() == parent ? " parent ok" : " parent WRONG";
  out += " count " + std::to_string(v->GetCount()) + "\n";
  if (v->IsMapping()) {
    auto m = v->AsMapping();
    for (int32_t i = 0; i < m->GetCount(); ++i) {
      out += "key [" + m->GetKey(i) + "] ";
      DescribeInto(m->GetValue(m->GetKey(i)), v.Get(), out);
    }
  } else if (v->IsSequence() || v->IsSet()) {
    auto s = v->AsCollection()->IsSet() ? Kestro::Core::TRef<IYAMLSequence>(v->AsSet()) : v->AsSequence();
    for (int32_t i = 0; i < s->GetCount(); ++i) DescribeInto(s->GetItem(i), v.Get(), out);
  }
}

inline std::string Describe(const Kestro::Core::TRef<Kestro::YAML::IYAMLDocument>& doc) {
  std::string out = "version " + doc->GetVersion()->ToString() + ", tag directives";
  for (const auto& d : doc->GetTagDirectives()) out += " " + d->ToString();
  out += "\n";
  DescribeInto(doc->GetRoot(), nullptr, out);
  return out;
}

// What the parser itself makes of a text in JSON mode (the load without its
// short way for JSON): the described document, or the error message.
inline std::string ParserReading(std::string_view text, bool all = false) {
  using namespace Kestro::YAML;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string clean = IsCleanYAMLText(text) ? std::string(text) : SanitizeYAMLText(text);
  try {
    TYAMLLexer lexer(clean, JSONOptions());
    TYAMLParser parser(lexer, JSONOptions());
    if (!all) return Describe(parser.Parse());
    std::string out;
    for (const auto& doc : parser.ParseAll()) out += Describe(doc);
    return out;
  } catch (const EYAMLParseException& e) {
    return e.what();
  }
}

// The same through the library's load.
inline std::string LoadReading(std::string_view text, bool all = false) {
  using namespace Kestro::YAML;
  try {
    if (!all) return Describe(TYAML::LoadFromString(text, JSONOptions()));
    std::string out;
    for (const auto& doc : TYAML::LoadAllFromString(text, JSONOptions())) out += Describe(doc);
    return out;
  } catch (const EYAMLParseException& e) {
    return e.what();
  }
}

}  // namespace YAMLTest
