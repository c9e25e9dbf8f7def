// What the flow-control tests share: the run environment with the
// flow-control actions registered, adding actions under a parent, a project
// variable, the registered actions by category, a run to the end with its
// recorded lines as text, and a clock that never sleeps.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Wait.h"
#include "Core/Stepping/RunSupport.h"

namespace KestroTest {

void EnsureFlowEnvironment();

template <class T>
TRef<T> AddTo(const TRef<IQXAction>& parent) {
  auto a = MakeObject<T>();
  a->SetParent(parent);
  return a;
}

inline TRef<IQXAction> Root(TTestProject& p) { return p.Default->GetRootAction(); }

// The root action of `project`'s start list.
TRef<IQXAction> StartRoot(const TRef<IQXProject>& project);
// Writes a new project built by `fill` to `file` (in the format its
// extension names).
void WriteProject(const std::string& file, const std::function<void(const TRef<IQXProject>&)>& fill);

// Defines a text variable visible to the start list's actions.
void AddVariable(TTestProject& p, const std::string& name, const std::string& value = "");
std::string VariableText(TTestProject& p, const std::string& name);

// The names of the registered actions under each category's name, in the
// order the categories list them.
std::map<std::string, std::vector<std::string>> ActionNamesByCategory();

std::string Join(const std::vector<std::string>& lines);
// Whether the recorded lines contain `part`.
bool Has(const std::string& lines, const std::string& part);
// How often `part` stands in the recorded lines.
size_t Occurrences(const std::string& lines, const std::string& part);

// Runs the project to its end and returns the recorded lines, with the
// actions `names` names (object ID, name) shown by name; `result` receives
// the run's result.
std::string RunProject(TTestProject& p, bool* result = nullptr,
                       const std::vector<std::pair<std::string, std::string>>& names = {});

// Time passes only by waiting; a signalled event ends a wait at once. Each
// wait first runs `OnWait` when it is set (on the waiting thread).
class TFakeWaitClock : public TWaitClock {
 public:
  explicit TFakeWaitClock(uint64_t startMs = 1000) : FNow(startMs) {}
  std::function<void()> OnWait;
  uint64_t NowMs() override { return FNow.load(); }
  void Wait(TEvent& event, uint32_t ms) override {
    if (OnWait) OnWait();
    if (!event.IsSignaled()) FNow += ms;
  }

 private:
  std::atomic<uint64_t> FNow;
};

}  // namespace KestroTest
