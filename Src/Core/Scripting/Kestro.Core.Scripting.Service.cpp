/*
 * Hands each service call on to the static tables of TDispatchWrapperRegistry and converts what
 * crosses the boundary: wrappers come back as Variants, enumerations are spread out into single
 * constants, and global objects become automation objects before they are stored. RegisterTypes
 * also makes the registry the automation layer's source of wrappers, and Cleanup empties the
 * tables.
 */
#include "Core/Scripting/Kestro.Core.Scripting.Service.h"

#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

namespace Kestro::Core {

namespace {
// A null wrapper becomes a Null Variant rather than a dispatch Variant around a null pointer.
Variant AsVariant(const TRef<IDispatch>& d) {
  return d ? Variant::FromDispatch(TRef<IInterface>(d.Get())) : Variant::Null();
}
}  // namespace

Variant TCoreScriptingService::GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject) {
  return AsVariant(TDispatchWrapperRegistry::GetDispatchWrapper(instance, ownsObject));
}

Variant TCoreScriptingService::GetDispatchWrapper2(const TRef<IInterface>& instance, bool ownsObject) {
  return AsVariant(TDispatchWrapperRegistry::GetDispatchWrapper2(instance, false, ownsObject));
}

Variant TCoreScriptingService::GetDispatchWrapper3(const TRef<IInterface>& instance, bool ownsObject) {
  return AsVariant(TDispatchWrapperRegistry::GetDispatchWrapper3(instance, false, ownsObject));
}

TRef<IInterface> TCoreScriptingService::ObjectFromVar(const Variant& instance) {
  return TDispatchWrapperRegistry::ObjectFromVar(instance);
}

void TCoreScriptingService::RegisterConstant(const std::string& name, const Variant& value) {
  TDispatchWrapperRegistry::RegisterConstant(name, value);
}

void TCoreScriptingService::RegisterEnum(const TTypeInfo& enumType) {
  // Both bounds are included: ordinals 0 to 2 yield three constants. The 64-bit counter can step
  // past a maximum of 2147483647, which ends the loop.
  for (int64_t o = enumType.MinValue(); o <= enumType.MaxValue(); ++o)
    TDispatchWrapperRegistry::RegisterConstant(enumType.EnumName(o), Variant(static_cast<int32_t>(o)));
}

void TCoreScriptingService::RegisterSet(const TTypeInfo& elementType) {
  // Ordinal 3 gives 8, so scripts can combine elements with Or. The mask keeps the shift count
  // within 0 to 31, because shifting a 32-bit value further is undefined.
  for (int64_t o = elementType.MinValue(); o <= elementType.MaxValue(); ++o)
    TDispatchWrapperRegistry::RegisterConstant(elementType.EnumName(o),
                                               Variant(static_cast<int32_t>(uint32_t{1} << (o & 31))));
}

void TCoreScriptingService::RegisterMethod(const TClassInfo& cls, const std::string& methodName,
                                           const std::string& methodAlias) {
  TDispatchWrapperRegistry::RegisterMethod(cls, methodName, methodAlias);
}

void TCoreScriptingService::RegisterScriptProc(const TClassInfo& cls, const std::string& methodName,
                                               const std::string& methodAlias) {
  TDispatchWrapperRegistry::RegisterScriptProc(cls, methodName, methodAlias);
}

void TCoreScriptingService::RegisterScriptFunction(const TClassInfo& cls, const std::string& methodName,
                                                   const std::string& methodAlias) {
  TDispatchWrapperRegistry::RegisterScriptFunction(cls, methodName, methodAlias);
}

void TCoreScriptingService::RegisterGlobalWrapper(const TClassInfo& cls) {
  TDispatchWrapperRegistry::RegisterGlobalWrapper(cls);
}

void TCoreScriptingService::RegisterGlobalObject(const std::string& name, const TRef<IInterface>& value) {
  // The registry stores IDispatch references. For a plain reflected object DispatchOf relies on
  // the factory that RegisterTypes installs, so that must run first.
  TDispatchWrapperRegistry::RegisterGlobalObject(name, DispatchOf(value));
}

namespace ScriptingService {

void RegisterTypes() {
  TCoreIoCRegister::RegisterType<ICoreScriptingService, TCoreScriptingService>(true);
  // Wrappers made through this factory are requested with ownsObject false, so they claim no
  // ownership of the instance.
  SetDispatchWrapperFactory(
      [](const TRef<IInterface>& instance) { return TDispatchWrapperRegistry::GetDispatchWrapper2(instance, false, false); });
}

void Cleanup() { TDispatchWrapperData::Cleanup(); }

}  // namespace ScriptingService

}  // namespace Kestro::Core
