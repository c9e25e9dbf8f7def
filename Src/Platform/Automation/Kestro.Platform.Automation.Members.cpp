#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Platform {

int32_t FindDispatchID(const std::vector<TDispatchMember>& table, std::string_view name, TNameMatch match) {
  for (const TDispatchMember& m : table)
    if (match == TNameMatch::Exact ? name == m.Name : SameTextAZ(m.Name, name)) return m.DispID;
  return -1;
}

HRESULT TDispatchMembersImpl::GetTypeInfoCount(uint32_t& count) {
  count = 0;
  return S_OK;
}

namespace {

// The member a name was last mapped to on this thread: a failing call
// names the member by it, since a caller maps the name just before the
// call. Plain bytes (no allocation, no lock, no guard), so keeping it costs
// a look-up next to nothing; a longer name is not kept.
struct TLastMappedName {
  const void* Object;
  TDispID ID;
  uint8_t Length;
  char Name[55];
};
thread_local constinit TLastMappedName tLastMapped{};

void KeepMappedName(const void* object, TDispID id, const std::string& name) noexcept {
  TLastMappedName& last = tLastMapped;
  if (name.size() > sizeof(last.Name)) {
    last.Object = nullptr;
    return;
  }
  last.Object = object;
  last.ID = id;
  last.Length = static_cast<uint8_t>(name.size());
  std::memcpy(last.Name, name.data(), name.size());
}

// The member as a failure names it: the name it was called by when this
// thread mapped that name last, else its number.
std::string MemberText(const void* object, TDispID id) {
  const TLastMappedName& last = tLastMapped;
  if (last.Object == object && last.ID == id) return std::string(last.Name, last.Length);
  return std::to_string(id);
}

}  // namespace

TDispatchMembersImpl::~TDispatchMembersImpl() {
  // Another object made at the same address must not inherit the name.
  if (tLastMapped.Object == this) tLastMapped.Object = nullptr;
}

HRESULT TDispatchMembersImpl::GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) {
  ids.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return DISP_E_UNKNOWNNAME;
  try {
    if (!IsDispatchTargetAlive()) return RPC_E_DISCONNECTED;
    for (size_t i = 0; i < names.size(); ++i) {
      ids[i] = GetIDOfName(names[i]);
      if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    }
    // A call names its member by the first name (the others name arguments).
    KeepMappedName(this, ids[0], names[0]);
  } catch (const std::exception&) {
    // A name look-up that fails cannot name a member: the name is unknown.
    return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

bool TDispatchMembersImpl::InvokeMethodOrGetByRef(int32_t dispID, Variant& result, std::vector<Variant>& args) {
  return InvokeMethodOrGet(dispID, result, args);
}

std::string TDispatchMembersImpl::DispatchSourceName() {
  if (auto* object = dynamic_cast<TInterfacedObject*>(this)) return object->ClassName();
  return "IDispatch";
}

HRESULT TDispatchMembersImpl::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                                     TExcepInfo* excepInfo) {
  auto fail = [&](HRESULT code, std::string description) {
    if (excepInfo) {
      excepInfo->Clear();
      excepInfo->SCode = code;
      excepInfo->Source = DispatchSourceName();
      excepInfo->Description = std::move(description);
    }
    return code;
  };
  try {
    if (!IsDispatchTargetAlive()) return fail(RPC_E_DISCONNECTED, AutomationErrorText(RPC_E_DISCONNECTED));
    if (dispID == DISPID_UNKNOWN) return fail(DISP_E_MEMBERNOTFOUND, AutomationErrorText(DISP_E_MEMBERNOTFOUND));
    const bool isGet = flags == DISPATCH_METHOD || (flags & ~DISPATCH_METHOD) == DISPATCH_PROPERTYGET;
    const bool isPut = (flags & ~DISPATCH_METHOD) == DISPATCH_PROPERTYPUT ||
                       (flags & ~DISPATCH_METHOD) == DISPATCH_PROPERTYPUTREF;
    if (isGet) {
      Variant value = result ? *result : Variant();
      if (!InvokeMethodOrGetByRef(dispID, value, args))
        return fail(E_FAIL, "The call of member " + MemberText(this, dispID) + " failed");
      if (result) *result = std::move(value);
      return S_OK;
    }
    if (isPut) {
      if (args.empty()) return fail(DISP_E_BADPARAMCOUNT, "A property write needs a value");
      if (args.size() > 1) return fail(DISP_E_BADPARAMCOUNT, "The member takes no index arguments");
      if (!InvokePropertyPut(dispID, args.back()))
        return fail(E_FAIL, "Member " + MemberText(this, dispID) + " cannot be written");
      return S_OK;
    }
    return fail(DISP_E_MEMBERNOTFOUND, AutomationErrorText(DISP_E_MEMBERNOTFOUND));
  } catch (const std::exception& e) {
    return ExceptionToDispatchResult(e, DispatchSourceName(), excepInfo);
  } catch (...) {
    return ExceptionToDispatchResult(Exception("Unknown exception"), DispatchSourceName(), excepInfo);
  }
}

namespace {

// `IDispatch` over another object's `IQXDispatchMembers`; holds the object.
class TDispatchMembersAdapter : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  explicit TDispatchMembersAdapter(TRef<IQXDispatchMembers> target) : FTarget(std::move(target)) {}
  int32_t GetIDOfName(const std::string& name) override { return FTarget->GetIDOfName(name); }
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override {
    return FTarget->InvokeMethodOrGet(dispID, result, args);
  }
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override {
    return FTarget->InvokePropertyPut(dispID, value);
  }
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    // The adapter is the automation face only; every other interface is the
    // object's own.
    if (iid == IDispatch::IID || iid == IInterface::IID) return TInterfacedObject::QueryInterface(iid, obj);
    return FTarget->QueryInterface(iid, obj);
  }

 protected:
  std::string DispatchSourceName() override {
    if (auto* object = dynamic_cast<TInterfacedObject*>(FTarget.Get())) return object->ClassName();
    return ClassName();
  }

 private:
  TRef<IQXDispatchMembers> FTarget;
};

struct TWrapperFactorySlot {
  std::shared_mutex Lock;  // guards Factory
  TDispatchWrapperFactory Factory;
};

TWrapperFactorySlot& WrapperFactory() {
  static TWrapperFactorySlot slot;
  return slot;
}

}  // namespace

void SetDispatchWrapperFactory(TDispatchWrapperFactory factory) {
  TWrapperFactorySlot& slot = WrapperFactory();
  std::unique_lock guard(slot.Lock);
  slot.Factory = std::move(factory);
}

TRef<IDispatch> DispatchOf(const TRef<IInterface>& instance) {
  if (!instance) return nullptr;
  if (TRef<IDispatch> own = instance.As<IDispatch>()) return own;
  if (TRef<IQXDispatchMembers> members = instance.As<IQXDispatchMembers>())
    return MakeInterface<IDispatch, TDispatchMembersAdapter>(members);
  TDispatchWrapperFactory factory;
  {
    TWrapperFactorySlot& slot = WrapperFactory();
    std::shared_lock guard(slot.Lock);
    factory = slot.Factory;
  }
  return factory ? factory(instance) : nullptr;
}

}  // namespace Kestro::Platform
