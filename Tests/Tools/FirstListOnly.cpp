// Preloaded into kestro-run by unstarted-lists.sh: an engine that runs only
// the first of the lists a run is asked for. The run engine's
// TProjectRunner::SetTargetsToRun, which the host calls through the
// library's exported symbol, is replaced by one that hands the engine's own
// the first ID alone; the run then ends as a success in which the other
// lists never started, which the host must not report as one.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"

namespace Kestro::Core {

std::vector<std::string> TProjectRunner::SetTargetsToRun(const TRef<IQXApplicationInstance>& appInstance,
                                                         const std::vector<std::string>& targetIDs) {
  // The engine's own, called as a function whose first argument is the
  // object (the member function's calling convention on this platform).
  using TReal = std::vector<std::string> (*)(TProjectRunner*, const TRef<IQXApplicationInstance>&,
                                              const std::vector<std::string>&);
  static TReal real = [] {
    TReal found = nullptr;
    void* symbol = ::dlsym(RTLD_NEXT, "_ZN6Kestro4Core14TProjectRunner15SetTargetsToRunERKNS0_4TRefINS0_"
                                      "22IQXApplicationInstanceEEERKSt6vectorINSt7__cxx1112basic_"
                                      "stringIcSt11char_traitsIcESaIcEEESaISD_EE");
    std::memcpy(&found, &symbol, sizeof found);
    return found;
  }();
  if (!real) {
    std::fprintf(stderr, "FirstListOnly: the engine's SetTargetsToRun is not there\n");
    std::abort();
  }
  const std::vector<std::string> first(targetIDs.begin(), targetIDs.begin() + (targetIDs.empty() ? 0 : 1));
  return real(this, appInstance, first);
}

}  // namespace Kestro::Core
