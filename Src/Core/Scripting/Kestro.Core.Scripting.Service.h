// The scripting service (`ICoreScriptingService`): stateless, it forwards
// every registration and every wrapping to the dispatch bridge's registry.
// Registered in the service container when the library loads; it also
// installs the bridge as the automation layer's wrapper factory, so that
// `DispatchOf` gives every reflected object an automation face.
#pragma once

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"

namespace Kestro::Core {

class TCoreScriptingService : public TInterfacedObject, public ICoreScriptingService {
 public:
  Variant GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject) override;
  Variant GetDispatchWrapper2(const TRef<IInterface>& instance, bool ownsObject) override;
  Variant GetDispatchWrapper3(const TRef<IInterface>& instance, bool ownsObject) override;
  TRef<IInterface> ObjectFromVar(const Variant& instance) override;
  void RegisterConstant(const std::string& name, const Variant& value) override;
  // One constant per value, from the lowest ordinal: the value's name and
  // its ordinal.
  void RegisterEnum(const TTypeInfo& enumType) override;
  // One constant per value of the element type: the value's name and 1
  // shifted left by its ordinal.
  void RegisterSet(const TTypeInfo& elementType) override;
  void RegisterMethod(const TClassInfo& cls, const std::string& methodName, const std::string& methodAlias) override;
  void RegisterScriptProc(const TClassInfo& cls, const std::string& methodName,
                          const std::string& methodAlias) override;
  void RegisterScriptFunction(const TClassInfo& cls, const std::string& methodName,
                              const std::string& methodAlias) override;
  void RegisterGlobalWrapper(const TClassInfo& cls) override;
  void RegisterGlobalObject(const std::string& name, const TRef<IInterface>& value) override;
};

namespace ScriptingService {
// Registers the service and installs the bridge's wrapper factory.
void RegisterTypes();
// The bridge's clean-up at shut-down: empties every table.
void Cleanup();
}  // namespace ScriptingService

}  // namespace Kestro::Core
