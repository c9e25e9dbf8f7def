// Declared below the layer that implements it. Used by the variables layer
// (namespaces, variables, the expression language and the expander);
// implemented above it by the project model.
//
// The project as the layers below the project model see it.
//
// Variables, namespaces and the expression language need a few facts of the
// project that holds them: its own variable namespace, the algorithm that
// enciphers its stored passwords, its name and file name. The project model
// implements this interface (and completes it with the rest of its
// operations); lower layers reach a project only through it.
#pragma once

#include <string>

#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"

namespace Kestro::Core {

class IVariableNameSpace;
class IPropertySetService;
class IQXFileSetService;

class IQXProject : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProject, "{3B12441F-CE26-4D17-AFA7-708570206835}")
  // The project's name as last stored (no expansion, no file-name processing).
  virtual std::string GetName() = 0;
  // The project's file name; empty for an unsaved project.
  virtual std::string GetFileName() = 0;
  // The project's own variable namespace ("Project", scope vtProject).
  virtual TRef<IVariableNameSpace> GetVariables() = 0;
  // The algorithm that enciphers the project's stored passwords.
  virtual TCryptoAlgorithm GetCryptoAlgorithm() = 0;
  // The project's property-set service; null until the project has one.
  virtual TRef<IPropertySetService> GetPropertySetService() = 0;
  // The project itself as the engine's file-set look-up service.
  virtual TRef<IQXFileSetService> GetFileSetAPI() = 0;
};

}  // namespace Kestro::Core
