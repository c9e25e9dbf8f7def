// The guard against a variable whose default refers back to itself: one
// stack of keys shared by a whole expansion chain. Not synchronised; it
// belongs to one call chain on one thread.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

class TVariableAntiRecursion : public TInterfacedObject, public IVariableAntiRecursion {
 public:
  // False when the text is already anywhere on the stack (exact comparison:
  // callers push lower-cased keys); otherwise pushes it.
  bool TryPushVariable(const std::string& variable) override;
  // Pops the top when it equals the text; otherwise false and no change.
  bool TryPopVariable(const std::string& variable) override;

 private:
  std::vector<std::string> FAntiRecursionStack;
};

// A new, empty guard.
TRef<IVariableAntiRecursion> NewVariableAntiRecursion();

}  // namespace Kestro::Core
