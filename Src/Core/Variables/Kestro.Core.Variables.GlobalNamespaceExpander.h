// Expansion against the global namespaces for the layers below the
// variables layer (option texts): clones of Application and Environment,
// linked as application instances link them, without a project.
#pragma once

#include <string>
#include <vector>

#include "Core/Options/Kestro.Core.Options.GlobalExpansion.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

class TGlobalNamespaceExpander : public TInterfacedObject, public IGlobalNamespaceExpander {
 public:
  // An empty text gives "" without touching the namespaces.
  std::string ExpandGlobal(const std::string& text, bool raiseExceptions, bool useDefaultValues) override;
  std::vector<TGlobalVariableInfo> GetGlobalVariables() override;
};

namespace Variables::GlobalNamespaceExpander {
// Registers TGlobalNamespaceExpander as the shared IGlobalNamespaceExpander.
// Raises the container's duplicate-registration error when called twice.
void RegisterTypes();
}  // namespace Variables::GlobalNamespaceExpander

}  // namespace Kestro::Core
