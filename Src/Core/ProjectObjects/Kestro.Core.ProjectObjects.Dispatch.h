// The automation members of the project-object list and services: the fixed
// dispatch ID of each member name (names compared ignoring letter case) and
// the call behind each ID, with arguments in script order.
//
// An automation (late-binding) layer binds an object that implements
// `IQXDispatchMembers`: its name look-up asks `GetIDOfName` (-1: unknown
// name), a call or property read goes to `InvokeMethodOrGet`, a property
// write to `InvokePropertyPut`. A False answer is a failing call; an
// exception is a failing call that carries the exception's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Variant.h"

namespace Kestro::Core {

class IQXDispatchMembers : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDispatchMembers, "{6B0F3C1E-4E0B-4C8B-9E64-2B7B1D3F5A21}")
  virtual int32_t GetIDOfName(const std::string& name) = 0;
  virtual bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) = 0;
  virtual bool InvokePropertyPut(int32_t dispID, const Variant& value) = 0;
};

// One entry of a member table.
struct TDispatchMember {
  const char* Name;
  int32_t DispID;
};

// The ID of `name` in `table` (A-Z case ignored), -1 when absent.
int32_t FindDispatchID(const std::vector<TDispatchMember>& table, std::string_view name);

namespace ProjectObjectDispatch {
// The member tables of the object list, the object service and the design
// service.
const std::vector<TDispatchMember>& ListMembers();
const std::vector<TDispatchMember>& ServiceMembers();
const std::vector<TDispatchMember>& DesignServiceMembers();
}  // namespace ProjectObjectDispatch

}  // namespace Kestro::Core
