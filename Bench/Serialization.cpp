// KSXML write and read of a tree of 10,000 small objects (objects per
// second), and property text forms (GetPropAsString calls per second).
#include <benchmark/benchmark.h>

#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"

using namespace Kestro::Core;

namespace {

KS_ENUM(TBenchMode, bmOne, bmTwo, bmThree)

class TBenchNode : public TSerializableObject {
  KS_REFLECT(TBenchNode)
  std::string FName = "node";
  std::string FNote = "a note with spaces";
  int32_t FCount = 42;
  bool FEnabled = true;
  double FRatio = 0.25;
  TBenchMode FMode = bmTwo;
  // The children are not registered as a property below; the two overrides that follow are how
  // this class hands them out and takes them in.
  std::vector<TRef<ISerializable>> FChildren;
  void GetChildren(const TSerializeChildProc& proc) override {
    for (auto& c : FChildren) proc(c);
  }
  void AddChildObject(const TRef<ISerializable>& child) override { FChildren.push_back(child); }
};

KS_BEGIN_CLASS(TBenchNode, TSerializableObject)
  c.Property("Name", &TBenchNode::FName, &TBenchNode::FName);
  c.Property("Note", &TBenchNode::FNote, &TBenchNode::FNote);
  c.Property("Count", &TBenchNode::FCount, &TBenchNode::FCount);
  // A new node holds true here and bmTwo in Mode, both different from the declared defaults, so
  // neither property is at its default in the benchmark tree.
  c.Property("Enabled", &TBenchNode::FEnabled, &TBenchNode::FEnabled).Default(false);
  c.Property("Ratio", &TBenchNode::FRatio, &TBenchNode::FRatio);
  c.Property("Mode", &TBenchNode::FMode, &TBenchNode::FMode).Default(bmOne);
KS_END_CLASS

constexpr int kObjects = 10000;

// A root with 100 children of 99 children each: 10,000 objects.
TRef<TBenchNode> MakeTree() {
  // The write and read benchmarks both build a tree; the static initializer runs once, so the
  // class is registered a single time.
  static const bool registered = [] {
    TSerializationRegistry::RegisterClass(TBenchNode::StaticClassInfo(), "benchnode");
    return true;
  }();
  (void)registered;
  TRef<TBenchNode> root = MakeObject<TBenchNode>();
  // Below the root this makes 100 middle nodes and 100 * 99 = 9,900 leaves, together the 10,000 of
  // kObjects.
  for (int i = 0; i < 100; ++i) {
    TRef<TBenchNode> mid = MakeObject<TBenchNode>();
    for (int j = 0; j < 99; ++j) mid->FChildren.push_back(MakeObject<TBenchNode>());
    root->FChildren.push_back(mid);
  }
  return root;
}

void BM_KSXMLWrite(benchmark::State& state) {
  TRef<TBenchNode> root = MakeTree();
  for (auto _ : state) {
    // Each pass gets its own writer, so no document carries over from the pass before; the tree is
    // shared and built outside the timing.
    TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
    writer->WriteRootObject(root);
    benchmark::DoNotOptimize(writer->SaveAsXMLString());
  }
  // This counter kind multiplies the value by the iterations and divides by the elapsed time: 100
  // passes in 2 seconds give 10,000 * 100 / 2 = 500,000 objects per second.
  state.counters["objects/s"] = benchmark::Counter(double(kObjects), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KSXMLWrite)->Unit(benchmark::kMillisecond);

void BM_KSXMLRead(benchmark::State& state) {
  TRef<TBenchNode> root = MakeTree();
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  writer->WriteRootObject(root);
  // The text is made once, before the loop, so only loading and reading it are timed.
  const std::string xml = writer->SaveAsXMLString();
  for (auto _ : state) {
    TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
    reader->LoadFromXMLString(xml);
    benchmark::DoNotOptimize(reader->ReadRootObject(nullptr, nullptr));
  }
  state.counters["objects/s"] = benchmark::Counter(double(kObjects), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KSXMLRead)->Unit(benchmark::kMillisecond);

void BM_GetPropAsString(benchmark::State& state) {
  TRef<TBenchNode> node = MakeObject<TBenchNode>();
  // A bare pointer that holds no reference; node keeps the object alive until the function
  // returns.
  IInterface* obj = static_cast<ISerializable*>(node.Get());
  const auto& props = TBenchNode::StaticClassInfo().SortedProperties();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetPropAsString(obj, props[i]));
    // Steps through the properties in turn, so the rate is an average over text, integer, boolean,
    // floating-point and enum values. The index wraps before it is used again and stays in range.
    if (++i == props.size()) i = 0;
  }
  // One call per iteration, hence a value of 1 where the tree benchmarks pass kObjects.
  state.counters["calls/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GetPropAsString);

}  // namespace

BENCHMARK_MAIN();
