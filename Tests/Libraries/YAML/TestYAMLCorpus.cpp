// The public corpora: every case of the YAML test suite and of the JSON
// test suite parses or fails with EYAMLParseException (never a crash or a
// hang); hand-picked in-scope YAML cases match their expected JSON; in strict
// JSON mode every y_ case parses and matches and every n_ case is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using namespace Kestro::Core;
namespace fs = std::filesystem;

namespace {

const fs::path FixturesDir = KESTRO_FIXTURES_DIR;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "LICENSE") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// JSON text compared after reading both sides in strict JSON mode and
// writing them compactly (so that spacing and number spelling agree).
std::string Normalised(const TRef<IYAMLValue>& v) {
  auto o = TYAML::CreateWriterOptions();
  o->SetPrettyPrint(false);
  return TYAML::WriteToJSONString(v, o);
}

// Cases of the YAML suite inside this library's dialect (block and flow
// collections, anchors, tags, directives, several documents, comments,
// literal and folded scalars, escapes) whose structure is compared with the
// suite's JSON.
const char* const InScopeYAMLCases[] = {
    "229Q", "27NA", "2AUY", "2G84-2", "33X3", "3ALJ", "3R3P", "3UYS", "4GC6", "4MUZ-0", "4MUZ-2", "4RWC",
    "4UYU", "4V8U", "54T7", "565N", "57H4", "5BVJ", "5NYZ", "652Z", "65WH", "6BCT", "6H3V", "6JQW", "6JWB",
    "6SLA", "735Y", "753E", "7BMT", "7BUB", "7FWL", "7TMG", "7ZZ5", "8G76", "8QBE", "93JH", "96L6", "96NN-0",
    "98YD", "9FMG", "9J7A", "9SHH", "9U5K", "A6F9", "AVM7", "AZ63", "B3HG", "BU8L", "C4HZ", "CC74", "CPZ3",
    "CUP7", "D83L", "D88J", "D9TU", "DC7X", "DHP8", "DK3J", "EHF6", "F2C7", "F3CP", "FP8R", "FQ7F", "FTA2",
    "FUP4", "G992", "H3Z8", "HM87-1", "HMK4", "HWV9", "J3BT", "J5UC", "J7PZ", "J7VC", "J9HZ", "JEF9-1",
    "JQ4R", "JR7V", "JS2J", "K4SU", "K54U", "KH5V-0", "KH5V-2", "KMK3", "LE5A", "LP6E", "M29M", "M5C3",
    "M6YH", "M7NX", "M9B4", "MUS6-2", "MXS3", "MYW6", "MZX3", "P94K", "PBJ2", "Q88A", "QF4Y", "QT73", "R52L",
    "RLU9", "RTP8", "S4T7", "SKE5", "SM9W-0", "SSW6", "SYW4", "T5N4", "TE2A", "U3C3", "U3XV", "UDM2", "V55R",
    "VJP3-1", "W42U", "Y79Y-1", "Y79Y-10", "YD5X", "Z67P", "Z9M4", "ZF4X", "ZH7C", "ZK9H",
};

}  // namespace

TEST(YAMLCorpus, EveryYAMLSuiteCaseParsesOrFailsCleanly) {
  int parsed = 0, refused = 0, matched = 0, compared = 0, lenient = 0;
  std::vector<std::string> mismatches;
  for (const auto& dir : Entries(FixturesDir / "YAMLTestSuite")) {
    std::string text = ReadFile(dir / "in.yaml");
    std::string id = dir.filename().string();
    bool inScope = std::find_if(std::begin(InScopeYAMLCases), std::end(InScopeYAMLCases),
                                [&](const char* c) { return id == c; }) != std::end(InScopeYAMLCases);
    TYAMLDocuments docs;
    try {
      docs = TYAML::LoadAllFromString(text);
      ++parsed;
      if (fs::exists(dir / "error")) ++lenient;
    } catch (const EYAMLParseException& e) {
      ++refused;
      if (inScope) mismatches.push_back(id + "\n  refused: " + e.what());
      continue;
    }
    if (!inScope) continue;
    ++compared;
    // The suite's JSON holds one value per document, one after another.
    std::string expected = ReadFile(dir / "in.json");
    std::string got;
    for (const auto& d : docs) {
      std::string one = Normalised(d->GetRoot());
      // Block scalars end their lines with CR LF in this dialect.
      for (size_t p; (p = one.find("\\r\\n")) != std::string::npos;) one.replace(p, 4, "\\n");
      got += one;
    }
    std::string want;
    TYAMLDocuments expectedDocs;
    try {
      // The expected text may hold several JSON values; read each line group.
      expectedDocs = TYAML::LoadAllFromString(expected);
    } catch (const std::exception&) {
    }
    for (const auto& d : expectedDocs) want += Normalised(d->GetRoot());
    if (got == want)
      ++matched;
    else
      mismatches.push_back(id + "\n  got:  " + got + "\n  want: " + want);
  }
  EXPECT_TRUE(mismatches.empty()) << [&] {
    std::string s;
    for (auto& m : mismatches) s += m + "\n";
    return s;
  }();
  std::cout << "YAML suite: " << parsed + refused << " cases, " << parsed << " parsed, " << refused
            << " refused with EYAMLParseException (" << lenient << " of the parsed are error cases the dialect accepts); "
            << matched << "/" << compared << " in-scope cases match\n";
}

TEST(YAMLCorpus, JSONSuiteInStrictMode) {
  int accepted = 0, refused = 0, yes = 0, no = 0, impl = 0, implAccepted = 0;
  std::vector<std::string> wrong;
  for (const auto& file : Entries(FixturesDir / "JSONTestSuite")) {
    std::string name = file.filename().string();
    std::string text = ReadFile(file);
    TRef<IYAMLDocument> doc;
    bool ok = true;
    std::string error;
    try {
      doc = TYAML::LoadFromString(text, YAMLTest::JSONOptions());
    } catch (const EYAMLParseException& e) {
      ok = false;
      error = e.what();
    }
    if (ok) {
      // Whatever loads also writes (a float beyond the range of a double is
      // refused by the load), except an integer beyond 64 bits
      // (implementation-defined cases only).
      std::string conversion = YAMLTest::ErrorOf([&] { Normalised(doc->GetRoot()); });
      if (conversion != "no exception" && (name[0] != 'i' || conversion.find("integer") == std::string::npos))
        wrong.push_back(name + ": " + conversion);
    }
    // The same text read as YAML: parses or fails cleanly.
    try {
      TYAML::LoadAllFromString(text);
    } catch (const EYAMLParseException&) {
    }
    (ok ? accepted : refused)++;
    if (name[0] == 'y') {
      ++yes;
      if (!ok) wrong.push_back(name + " refused: " + error);
    } else if (name[0] == 'n') {
      ++no;
      if (ok) wrong.push_back(name + " accepted");
    } else {
      ++impl;
      implAccepted += ok;
    }
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string s;
    for (auto& m : wrong) s += m + "\n";
    return s;
  }();
  std::cout << "JSON suite: " << yes + no + impl << " cases; y_ " << yes << ", n_ " << no << ", i_ " << impl << " ("
            << implAccepted << " accepted)\n";
}

TEST(YAMLCorpus, JSONSuiteValuesMatch) {
  // y_ cases whose value is checked beyond being accepted.
  struct Case {
    const char* file;
    const char* json;
  } cases[] = {
      {"y_string_accepted_surrogate_pair.json", "[\"\\uD801\\uDC37\"]"},
      {"y_string_escaped_noncharacter.json", "[\"\xEF\xBF\xBF\"]"},
      {"y_number_real_capital_e_neg_exp.json", "[0.01]"},
      {"y_object_duplicated_key.json", "{\"a\":\"c\"}"},
      {"y_structure_lonely_null.json", "null"},
      {"y_string_unicode_escaped_double_quote.json", "[\"\\\"\"]"},
  };
  for (const auto& c : cases) {
    auto doc = TYAML::LoadFromString(ReadFile(FixturesDir / "JSONTestSuite" / c.file), YAMLTest::JSONOptions());
    EXPECT_EQ(Normalised(doc->GetRoot()), c.json) << c.file;
  }
}

// The JSON load reads JSON text on a short way of its own and leaves what it
// does not take to the parser: either way the document (or the error, with
// its message and position) is the parser's own.
TEST(YAMLCorpus, JSONLoadMatchesTheParser) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& file : Entries(FixturesDir / "JSONTestSuite"))
    texts.emplace_back(file.filename().string(), ReadFile(file));
  const char* const cases[] = {
      "{}", "[]", " \t\r\n[ 1 , -0 , 0.5 , 1E5 , -1e-5 , 2.5E+3 , 123456789012345678901234567890 ] \r\n",
      "{\"a\": {\"b\": [true, false, null, \"x\"]}, \"c\": 1}",
      "{\"k\":1,\"k\":2,\"j\":3}", "{\"\":\"\"}", "\"top\"", "42", "null", "true", "1e400", "-1e400",
      "[\"\\u00e9\\ud83d\\ude00\\ud800x\\udc00\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"plain \xC3\xA9 text\"]",
      "\xEF\xBB\xBF{\"bom\": 1}", "[\"bad \xFF byte\"]", "[1_000]", "[01]", "[.5]", "[1.]", "[1e]", "[+1]",
      "[0x10]", "[tru]", "[truex]", "[1 2]", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a: 1}", "{\"a\": 1} x",
      "[\"a\": 1]", "{\"a\": \"b\": 1}", "[\"tab\there\"]", "[\"\\x41\"]", "[\"\\u12\"]", "[1]#c", "'s'",
      "[NaN]", "[.inf]", "", "   ", "[\"unterminated", "[1,\n2,\n  3 x]",
      "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":10,\"a\":11}",
  };
  for (const char* c : cases) texts.emplace_back(c, c);
  texts.emplace_back("depth 256", std::string(256, '[') + std::string(256, ']'));
  texts.emplace_back("depth 257", std::string(257, '[') + std::string(257, ']'));
  texts.emplace_back("deep scalar", std::string(256, '[') + "1" + std::string(256, ']'));
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(YAMLTest::LoadReading(text), YAMLTest::ParserReading(text)) << name;
    EXPECT_EQ(YAMLTest::LoadReading(text, true), YAMLTest::ParserReading(text, true)) << name;
  }
}
