// Hand-numbered automation objects: an object lists its member names with
// fixed dispatch IDs and implements three simple operations
// (`IQXDispatchMembers`); this unit turns them into `IDispatch`.
//
//   class TFoo : public TInterfacedObject, public IFoo, public TDispatchMembersImpl {
//     int32_t GetIDOfName(const std::string& name) override {
//       return FindDispatchID(FooMembers(), name);             // -1: unknown
//     }
//     bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override;
//     bool InvokePropertyPut(int32_t id, const Variant& value) override;
//   };
//
// `IDispatch` as `TDispatchMembersImpl` answers it:
// - `GetTypeInfoCount`: 0.
// - `GetIDsOfNames`: `GetIDOfName` for each name in order; the first unknown
//   name ends the call with DISP_E_UNKNOWNNAME (the IDs before it stay
//   filled); no names at all is DISP_E_UNKNOWNNAME.
// - `Invoke`: ID -1 is DISP_E_MEMBERNOTFOUND. DISPATCH_METHOD alone, or
//   DISPATCH_PROPERTYGET with or without it, is a call or read
//   (`InvokeMethodOrGet`, with the caller's result passed in); PROPERTYPUT or
//   PROPERTYPUTREF is a write (`InvokePropertyPut` with the last argument);
//   other flags are DISP_E_MEMBERNOTFOUND. An answer of false is E_FAIL with
//   a description naming the member ("The call of member Foo failed",
//   "Member Foo cannot be written"): by the name this thread last mapped to
//   it with `GetIDsOfNames`, else by its number; an exception is caught and reported
//   (see `ExceptionToDispatchResult`) with the exception's class as source.
// - While `IsDispatchTargetAlive` answers false (an object whose subject has
//   gone), every call is RPC_E_DISCONNECTED, "The object has been released".
//
// `DispatchOf` gives the automation face of any object: its own `IDispatch`,
// an adapter over its `IQXDispatchMembers`, or what the wrapper factory
// installed by the reflection-driven bridge makes of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Automation/Kestro.Platform.Automation.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

// The three operations of a hand-numbered automation object. Arguments are
// in call order. False from either call is a failing call; an exception is a
// failing call that carries the exception's message.
class IQXDispatchMembers : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDispatchMembers, "{6B0F3C1E-4E0B-4C8B-9E64-2B7B1D3F5A21}")
  // The member's dispatch ID, -1 for a name that is not a member.
  virtual int32_t GetIDOfName(const std::string& name) = 0;
  // A method call or property read; true when the member was handled.
  virtual bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) = 0;
  // A property write; true when the member was written.
  virtual bool InvokePropertyPut(int32_t dispID, const Variant& value) = 0;
};

// One entry of a member table.
struct TDispatchMember {
  const char* Name;
  int32_t DispID;
};

// How a member table compares names.
enum class TNameMatch : uint8_t { IgnoreCaseAZ, Exact };

// The ID of `name` in `table`, -1 when absent (A-Z case ignored unless
// `match` is Exact).
int32_t FindDispatchID(const std::vector<TDispatchMember>& table, std::string_view name,
                       TNameMatch match = TNameMatch::IgnoreCaseAZ);

// `IDispatch` over the object's own `IQXDispatchMembers`. A class derives
// from it beside its counted base class.
class TDispatchMembersImpl : public virtual IDispatch, public virtual IQXDispatchMembers {
 public:
  ~TDispatchMembersImpl() override;
  HRESULT GetTypeInfoCount(uint32_t& count) override;
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override;
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;

 protected:
  // A call or read that may write output arguments back; the default
  // forwards to `InvokeMethodOrGet`.
  virtual bool InvokeMethodOrGetByRef(int32_t dispID, Variant& result, std::vector<Variant>& args);
  // False once the subject of the object has gone; calls then fail with
  // RPC_E_DISCONNECTED.
  virtual bool IsDispatchTargetAlive() { return true; }
  // The source named in error information: the object's class name.
  virtual std::string DispatchSourceName();
};

// Makes an automation object for an object that has neither `IDispatch` nor
// `IQXDispatchMembers` (null when it cannot).
using TDispatchWrapperFactory = std::function<TRef<IDispatch>(const TRef<IInterface>& instance)>;
// Installs the factory (null removes it); the reflection-driven bridge
// installs one that exposes any reflected object.
void SetDispatchWrapperFactory(TDispatchWrapperFactory factory);

// The automation face of `instance`: its own `IDispatch`; else an adapter
// over its `IQXDispatchMembers` (holding the object); else what the installed
// wrapper factory makes of it; else null.
TRef<IDispatch> DispatchOf(const TRef<IInterface>& instance);

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::IQXDispatchMembers;
using Kestro::Platform::TDispatchMember;
using Kestro::Platform::TNameMatch;
using Kestro::Platform::FindDispatchID;
using Kestro::Platform::TDispatchMembersImpl;
using Kestro::Platform::TDispatchWrapperFactory;
using Kestro::Platform::SetDispatchWrapperFactory;
using Kestro::Platform::DispatchOf;
}  // namespace Kestro::Core
