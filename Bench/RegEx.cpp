// Regular expressions beside plain PCRE2 (with its JIT) on the same input:
// a match walk over 10 MB and replace-all over 1 MB and 4 MB.
#include <benchmark/benchmark.h>

// pcre2.h reads this width when it is included, so the define has to come first. With 8, plain
// names such as pcre2_match stand for the functions that take byte strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

using namespace Kestro::Core;

namespace {

// Words and numbers on lines, ASCII with some accented letters.
std::string Subject(size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  // For i = 3 the line is "item 3 café value=21". The last line may run past the requested size by
  // less than the 64 bytes reserved for it.
  for (int i = 0; s.size() < bytes; ++i) s += "item " + std::to_string(i) + " caf\xC3\xA9 value=" + std::to_string(i * 7) + "\n";
  // A newline at index bytes itself is kept, so the result can be one byte longer than asked; the
  // throughput figures therefore use s.size().
  s.resize(s.rfind('\n', bytes) + 1);  // whole lines: valid UTF-8
  return s;
}

constexpr const char* kPattern = "value=(\\d+)";

// The caller owns the returned code and releases it with pcre2_code_free. The JIT step attaches
// machine code to the same object, and pcre2_match then picks it up by itself.
pcre2_code* Compile() {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF, &err, &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

void BM_MatchWalk_PCRE2JIT(benchmark::State& state) {
  const std::string s = Subject(10 * 1024 * 1024);
  pcre2_code* code = Compile();
  pcre2_match_data* md = pcre2_match_data_create(100, nullptr);
  for (auto _ : state) {
    size_t pos = 0, n = 0;
    // The subject is checked once; each search then skips the check.
    uint32_t check = 0;
    // A match returns the number of pairs set, 2 here (the whole match and one group), and no
    // match returns a negative code, which ends the walk.
    while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, PCRE2_NOTEMPTY | check, md,
                       nullptr) > 0) {
      check = PCRE2_NO_UTF_CHECK;
      // Element 1 is the end of the whole match, where the next search starts: 21 for "item 3 café
      // value=21" at offset 0. PCRE2_NOTEMPTY makes that end lie beyond the match's start, so the
      // walk moves on.
      pos = pcre2_get_ovector_pointer(md)[1];
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_MatchWalk_PCRE2JIT)->Unit(benchmark::kMillisecond);

void BM_MatchWalk_Kestro(benchmark::State& state) {
  const std::string s = Subject(10 * 1024 * 1024);
  TRef<IRegularExpression> re = RegEx::NewRegularExpression(kPattern);
  for (auto _ : state) {
    TRef<IMatch> m = re->Match(s);
    size_t n = 0;
    while (m->Success()) {
      ++n;
      m = m->NextMatch();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_MatchWalk_Kestro)->Unit(benchmark::kMillisecond);

// Replace-all: PCRE2's substitute with the global flag.
void BM_ReplaceAll_PCRE2(benchmark::State& state) {
  const std::string s = Subject(static_cast<size_t>(state.range(0)) * 1024 * 1024);
  pcre2_code* code = Compile();
  // Each replacement drops four bytes ("value=21" becomes "v=21"), so the output is shorter than
  // the subject and fits with room to spare.
  std::string out(s.size() * 2, '\0');
  for (auto _ : state) {
    // The length goes in as the buffer's capacity and comes back as the bytes written, so it must
    // be set again on each pass. Otherwise the next pass would be offered only the previous
    // result's length, with no room for the terminating zero.
    PCRE2_SIZE len = out.size();
    pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, PCRE2_SUBSTITUTE_GLOBAL, nullptr,
                     nullptr, reinterpret_cast<PCRE2_SPTR>("v=$1"), 4, reinterpret_cast<PCRE2_UCHAR*>(out.data()),
                     &len);
    benchmark::DoNotOptimize(len);
  }
  pcre2_code_free(code);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_ReplaceAll_PCRE2)->Arg(1)->Arg(4)->ArgNames({"MB"})->Unit(benchmark::kMillisecond);

void BM_ReplaceAll_Kestro(benchmark::State& state) {
  const std::string s = Subject(static_cast<size_t>(state.range(0)) * 1024 * 1024);
  TRef<IRegularExpression> re = RegEx::NewRegularExpression(kPattern);
  for (auto _ : state) benchmark::DoNotOptimize(re->Replace(s, "v=$1"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_ReplaceAll_Kestro)->Arg(1)->Arg(4)->ArgNames({"MB"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
