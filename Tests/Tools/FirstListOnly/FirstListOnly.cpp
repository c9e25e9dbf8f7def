// Preloaded into kestro-run by unstarted-lists.sh: an engine that runs only
// the first of the lists a run is asked for. The run engine's
// TProjectRunner::SetTargetsToRun, which the host calls through the
// library's exported symbol, is replaced by one that hands the engine's own
// the first ID alone; the run then ends as a success in which the other
// lists never started, which the host must not report as one.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"

namespace Kestro::Core {

std::vector<std::string> TProjectRunner::SetTargetsToRun(const TRef<IQXApplicationInstance>& appInstance,
                                                         const std::vector<std::string>& targetIDs) {
  // The engine's own, called through a pointer to a member function made
  // of its address (the platform's form of one: the address and no
  // adjustment of the object).
  using TReal = std::vector<std::string> (TProjectRunner::*)(const TRef<IQXApplicationInstance>&,
                                                             const std::vector<std::string>&);
  struct TParts {
    void* Address;
    std::ptrdiff_t Adjustment;
  };
  static_assert(sizeof(TReal) == sizeof(TParts));
  static const TParts parts{::dlsym(RTLD_NEXT, "_ZN6Kestro4Core14TProjectRunner15SetTargetsToRunERKNS0_4TRefINS0_"
                                               "22IQXApplicationInstanceEEERKSt6vectorINSt7__cxx1112basic_"
                                               "stringIcSt11char_traitsIcESaIcEEESaISD_EE"),
                            0};
  if (!parts.Address) {
    std::fprintf(stderr, "FirstListOnly: the engine's SetTargetsToRun is not there\n");
    std::abort();
  }
  TReal real;
  std::memcpy(&real, &parts, sizeof real);
  const std::vector<std::string> first(targetIDs.begin(), targetIDs.begin() + (targetIDs.empty() ? 0 : 1));
  return (this->*real)(appInstance, first);
}

}  // namespace Kestro::Core
