// An object that implements interfaces without counting references: its
// lifetime belongs to whoever created it (a plain `new`/`delete`, a member or
// a local), and interface references to it never end it.
#pragma once

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class TNonReferenceCountedObject : public virtual IInterface {
 public:
  TNonReferenceCountedObject() = default;
  ~TNonReferenceCountedObject() override = default;
  TNonReferenceCountedObject(const TNonReferenceCountedObject&) = delete;
  TNonReferenceCountedObject& operator=(const TNonReferenceCountedObject&) = delete;

  // Both do nothing and return -1.
  int32_t AddRef() noexcept override { return -1; }
  int32_t Release() noexcept override { return -1; }
  // Answers every interface the object implements (by its GUID).
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;
};

}  // namespace Kestro::Core
