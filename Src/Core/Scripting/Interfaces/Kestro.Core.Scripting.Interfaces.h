// Declared below the layer that implements it. Used by the options layer;
// implemented above it by the scripting layer.
//
// The scripting service: the one place where the rest of the engine makes
// objects, functions and constants visible to scripts. The scripting layer
// registers its implementation in the service container under
// `ICoreScriptingService` when the library loads; `CoreScriptingService`
// resolves it on every call (raising the container's resolution error while
// none is registered).
#pragma once

#include <string>

#include "Core/Utils/Kestro.Core.IoC.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Variant.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

// Base class of global script objects: the public methods of a registered
// descendant become global script functions. The dispatch bridge of the
// scripting layer gives it its behaviour; descendants declare their methods
// with the reflection model.
class TGlobalWrapper : public TInterfacedObject {
 public:
  TGlobalWrapper() = default;
};

class ICoreScriptingService : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreScriptingService, "{2516674B-8205-41BC-8C7D-A557EE3A43FF}")
  // An automation wrapper over `instance` (an object that is an automation
  // object itself comes back unchanged); with `ownsObject` false the wrapper
  // does not keep the object alive beyond its own references.
  virtual Variant GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject) = 0;
  virtual Variant GetDispatchWrapper2(const TRef<IInterface>& instance, bool ownsObject) = 0;
  virtual Variant GetDispatchWrapper3(const TRef<IInterface>& instance, bool ownsObject) = 0;
  // The object behind a wrapper made by the bridge, or null.
  virtual TRef<IInterface> ObjectFromVar(const Variant& instance) = 0;
  virtual void RegisterConstant(const std::string& name, const Variant& value) = 0;
  virtual void RegisterEnum(const TTypeInfo& enumType) = 0;
  virtual void RegisterSet(const TTypeInfo& elementType) = 0;
  virtual void RegisterMethod(const TClassInfo& cls, const std::string& methodName, const std::string& methodAlias) = 0;
  virtual void RegisterScriptProc(const TClassInfo& cls, const std::string& methodName,
                                  const std::string& methodAlias) = 0;
  virtual void RegisterScriptFunction(const TClassInfo& cls, const std::string& methodName,
                                      const std::string& methodAlias) = 0;
  // `cls` describes a class derived from TGlobalWrapper.
  virtual void RegisterGlobalWrapper(const TClassInfo& cls) = 0;
  virtual void RegisterGlobalObject(const std::string& name, const TRef<IInterface>& value) = 0;
};

inline TRef<ICoreScriptingService> CoreScriptingService() { return TCoreIoC::Resolve<ICoreScriptingService>(); }

}  // namespace Kestro::Core
