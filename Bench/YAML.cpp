// Reading and writing a few MB of generated YAML (block mappings, sequences,
// scalars) and of JSON with the YAML library, each beside its baseline in
// the same run: libyaml's event parser (no document built) for YAML, and
// RapidJSON's DOM (parse into a document, write from it) for JSON. The
// library's reads build the whole document model; the JSON parses also
// report the heap the document holds per JSON value, and are measured once
// more in a fresh process each, with its page faults.
#include <yaml.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "BenchSupport.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

using namespace Kestro::YAML;
using Kestro::Core::TRef;

namespace {

// About 4 MB of records.
const std::string& YAMLText() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < (4u << 20); ++i) {
      std::string n = std::to_string(i);
      s += "- id: " + n + "\n";
      s += "  name: Item number " + n + "\n";
      s += "  price: " + std::to_string(i % 1000) + ".25\n";
      s += "  active: " + std::string(i % 2 ? "true" : "false") + "\n";
      s += "  description: \"A quoted text with an escape\\t and more words " + n + "\"\n";
      s += "  tags:\n    - alpha\n    - beta-" + n + "\n    - gamma\n";
      s += "  dimensions:\n    width: " + std::to_string(i % 97) + "\n    height: 12.5\n    unit: cm\n";
    }
    return s;
  }();
  return text;
}

const std::string& JSONText() {
  static const std::string text = [] {
    auto doc = TYAML::LoadFromString(YAMLText());
    doc->GetOptions()->SetPrettyPrint(true);
    return TYAML::WriteToJSONString(doc);
  }();
  return text;
}

TRef<IYAMLParserOptions> JSONMode() {
  auto o = TYAML::CreateParserOptions();
  o->SetJSONMode(true);
  return o;
}

void BM_YAMLParse_Library(benchmark::State& state) {
  const std::string& text = YAMLText();
  for (auto _ : state) benchmark::DoNotOptimize(TYAML::LoadFromString(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_YAMLParse_Library)->Unit(benchmark::kMillisecond);

void BM_YAMLParse_LibYAMLEvents(benchmark::State& state) {
  const std::string& text = YAMLText();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_event_t event;
    int64_t events = 0;
    for (;;) {
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError("libyaml failed");
        break;
      }
      bool done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      ++events;
      if (done) break;
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_YAMLParse_LibYAMLEvents)->Unit(benchmark::kMillisecond);

void BM_YAMLWrite_Library(benchmark::State& state) {
  auto doc = TYAML::LoadFromString(YAMLText());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = doc->ToYAMLString();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_YAMLWrite_Library)->Unit(benchmark::kMillisecond);

// Values in a JSON document (objects, arrays and scalars; member names are
// not counted).
int64_t CountValues(const rapidjson::Value& v) {
  int64_t n = 1;
  if (v.IsObject())
    for (auto& m : v.GetObject()) n += CountValues(m.value);
  else if (v.IsArray())
    for (auto& e : v.GetArray()) n += CountValues(e);
  return n;
}

int64_t JSONValues() {
  static const int64_t count = [] {
    rapidjson::Document d;
    d.Parse(JSONText().data(), JSONText().size());
    return CountValues(d);
  }();
  return count;
}

// Heap bytes in use (the small blocks and the mapped ones).
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Reports the heap a parsed document holds, per JSON value.
template <class F>
void ReportHeldPerValue(benchmark::State& state, F parse) {
  size_t before = HeapInUse();
  auto document = parse();
  state.counters["bytes/value"] =
      static_cast<double>(HeapInUse() - before) / static_cast<double>(JSONValues());
  benchmark::DoNotOptimize(document);
}

void BM_JSONParse_Library(benchmark::State& state) {
  const std::string& text = JSONText();
  auto options = JSONMode();
  for (auto _ : state) benchmark::DoNotOptimize(TYAML::LoadFromString(text, options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  ReportHeldPerValue(state, [&] { return TYAML::LoadFromString(text, options); });
}
BENCHMARK(BM_JSONParse_Library)->Unit(benchmark::kMillisecond);

void BM_JSONParse_RapidJSONDom(benchmark::State& state) {
  const std::string& text = JSONText();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("RapidJSON failed");
    benchmark::DoNotOptimize(d.IsArray());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  ReportHeldPerValue(state, [&] {
    auto d = std::make_unique<rapidjson::Document>();
    d->Parse(text.data(), text.size());
    return d;
  });
}
BENCHMARK(BM_JSONParse_RapidJSONDom)->Unit(benchmark::kMillisecond);

// One parse in a fresh process (forked once per iteration), so that the
// figure includes the page faults a process pays the first time it touches
// the memory a document needs; the faults per parse are reported beside it.
template <class F>
void ParseInFreshProcess(benchmark::State& state, F parse) {
  const std::string& text = JSONText();
  long faults = 0;
  for (auto _ : state) {
    pid_t child = fork();
    if (child == 0) {
      parse(text);
      _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child failed");
      break;
    }
    faults += usage.ru_minflt + usage.ru_majflt;
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_JSONParseFresh_Library(benchmark::State& state) {
  auto options = JSONMode();
  ParseInFreshProcess(state, [&](const std::string& text) {
    benchmark::DoNotOptimize(TYAML::LoadFromString(text, options));
  });
}
BENCHMARK(BM_JSONParseFresh_Library)->Unit(benchmark::kMillisecond);

void BM_JSONParseFresh_RapidJSONDom(benchmark::State& state) {
  ParseInFreshProcess(state, [](const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) _exit(1);
    benchmark::DoNotOptimize(d.IsArray());
  });
}
BENCHMARK(BM_JSONParseFresh_RapidJSONDom)->Unit(benchmark::kMillisecond);

void BM_JSONWrite_Library(benchmark::State& state) {
  auto doc = TYAML::LoadFromString(JSONText(), JSONMode());
  doc->GetOptions()->SetPrettyPrint(false);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = TYAML::WriteToJSONString(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JSONWrite_Library)->Unit(benchmark::kMillisecond);

void BM_JSONWrite_RapidJSONDom(benchmark::State& state) {
  rapidjson::Document d;
  d.Parse(JSONText().data(), JSONText().size());
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JSONWrite_RapidJSONDom)->Unit(benchmark::kMillisecond);

}  // namespace

KESTRO_BENCH_RATIOS_MAIN({"BM_YAMLParse_Library", "BM_YAMLParse_LibYAMLEvents", 0},
                         {"BM_JSONParse_Library", "BM_JSONParse_RapidJSONDom", 2.0},
                         {"BM_JSONParseFresh_Library", "BM_JSONParseFresh_RapidJSONDom", 0},
                         {"BM_JSONWrite_Library", "BM_JSONWrite_RapidJSONDom", 0})
