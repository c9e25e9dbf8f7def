// Declared below the layer that implements it. Used by the options layer
// (custom option pages); implemented above it by the action framework and the
// context server.
//
// The engine's private side of the custom-action contract (type library
// QX80ActionCtx) that the engine uses: the property-store builder and the
// creator of property stores.
//
// Property stores come from the in-process context server, which registers
// its class under the class ID of `CoPropertyStoreImpl` with the automation
// layer's class registry; `CoPropertyStoreImpl::Create` raises
// "Class not registered" while none is registered.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStore.h"
#include "Platform/Automation/Kestro.Platform.Automation.ClassFactory.h"

namespace Kestro::Core {

class IPropertyStoreBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyStoreBuilder, "{28D87A40-BA0F-4342-8407-46DF7B48D45D}")
  // Appends a property with a type code and an initial value.
  virtual TRef<IProperty> AddProperty(const std::string& name, int32_t typeCode, const Variant& defaultValue) = 0;
  virtual void Clear() = 0;
};

// A new property store from the context server.
struct CoPropertyStoreImpl
    : TCoClassCreator<IPropertyStore, TGUID::FromString("{1829B7FE-CA4D-441C-9F52-BA60B59F138D}")> {};

}  // namespace Kestro::Core
