/*
 * Resolves interface queries by GUID for objects that keep no count.
 */
#include "Core/Utils/Kestro.Core.Utils.NonRefObject.h"

namespace Kestro::Core {

HRESULT TNonReferenceCountedObject::QueryInterface(const TGUID& iid, void** obj) noexcept {
  if (!obj) return E_POINTER;
  IInterface* self = this;
  void* result = nullptr;
  if (iid == IInterface::IID)
    result = self;
  else if (TInterfaceCaster caster = FindInterfaceCaster(iid))
    result = caster(self);
  *obj = result;
  // A null from the caster also gives E_NOINTERFACE, with *obj already cleared.
  return result ? S_OK : E_NOINTERFACE;
}

}  // namespace Kestro::Core
