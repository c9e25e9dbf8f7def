#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListComputers.h"

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

std::string TQXListComputers::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount())
    throw ERangeError("Computer list index out of bounds (" + std::to_string(index) + ")");
  return FNames[static_cast<size_t>(index)];
}

void TQXListComputers::Refresh() {
  // No server browse list exists here to read from.
  FNames.clear();
}

TRef<IQXComputerList> CreateComputerList() { return TRef<IQXComputerList>(MakeObject<TQXListComputers>()); }

}  // namespace Kestro::Core
