/*
 * Refuses a key that is still open further up the expansion chain; keys must be popped in the
 * reverse order of their pushes.
 */
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"

#include <algorithm>

namespace Kestro::Core {

bool TVariableAntiRecursion::TryPushVariable(const std::string& variable) {
  // Searches the whole stack, so an indirect cycle a, b, a fails at the third push.
  if (std::find(FAntiRecursionStack.begin(), FAntiRecursionStack.end(), variable) != FAntiRecursionStack.end())
    return false;
  FAntiRecursionStack.push_back(variable);
  return true;
}

bool TVariableAntiRecursion::TryPopVariable(const std::string& variable) {
  if (FAntiRecursionStack.empty() || FAntiRecursionStack.back() != variable) return false;
  FAntiRecursionStack.pop_back();
  return true;
}

TRef<IVariableAntiRecursion> NewVariableAntiRecursion() {
  return MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>();
}

}  // namespace Kestro::Core
