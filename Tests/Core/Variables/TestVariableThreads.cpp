// Two threads set and read variables of one shared namespace through their
// own clones of an inner namespace, as asynchronous branches do. Run under
// ThreadSanitizer as well (label "threads").
#include <gtest/gtest.h>

#include <thread>

#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {
namespace {

// A writer and a reader thread share one project namespace, each through its own clone of a local
// child. The writer alternates S and adds to N while the reader checks S and the macro M built
// from it; totals are compared after both joins.
class VariableThreadsTest : public VariablesTest {};

TEST_F(VariableThreadsTest, ConcurrentSetAndGetSeeWholeValues) {
  auto project = NewNamespace("Project", TVariableScope::vtProject);
  auto channel = MakeObject<RecordingChannel>();
  project->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  // Differing lengths and letters make a mixed value match neither text.
  const std::string a(200, 'a'), b(300, 'b');
  AddVar(project, "S", a, TVariableType::btString);
  AddVar(project, "N", "0", TVariableType::btInteger);
  AddVar(project, "M", "<%S%>", TVariableType::btString, true);
  auto local = NewNamespace("Local", TVariableScope::vtLocal, project);
  const int rounds = 2000;

  std::thread writer([&] {
    TRef<IVariableNameSpace> mine = local->ThreadSafeClone();
    for (int i = 0; i < rounds; ++i) {
      mine->SetVariableValue("S", Variant(i % 2 ? a : b));
      mine->AppendToVariable("N", "", Variant(int32_t(1)));
    }
  });
  // Needs no atomic: only the reader changes it, and it is compared after the join.
  int bad = 0;
  std::thread reader([&] {
    TRef<IVariableNameSpace> mine = local->ThreadSafeClone();
    for (int i = 0; i < rounds; ++i) {
      std::string s = VarToStr(mine->GetVariableValue("S"));
      std::string m = VarToStr(mine->GetVariableValue("M"));
      if (s != a && s != b) ++bad;
      // S may change between the two reads, so m is not compared with s.
      if (m != "<" + a + ">" && m != "<" + b + ">") ++bad;
      mine->ResolveVariable("N")->GetAsString();
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(bad, 0);
  // From 0, 2000 rounds of adding 1 give "2000"; a lost update would give less.
  EXPECT_EQ(VarToStr(project->GetVariableValue("N")), std::to_string(rounds));
  EXPECT_FALSE(channel->Taken().empty());
}

}  // namespace
}  // namespace Kestro::Core::Testing
