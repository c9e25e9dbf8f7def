// What kind of member a dispatch ID names, for callers that must choose
// between reading a value and handing out something callable before they
// know whether the member will be called (a script engine that sees
// `obj.Name` before it sees `obj.Name(...)`).
//
// An automation object that knows its members' kinds implements
// `IDispatchMemberInfo`; a caller treats an object without it, or a
// `dmkUnknown` answer, as giving no such knowledge.
#pragma once

#include "Platform/Automation/Kestro.Platform.Automation.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

enum class TDispatchMemberKind : uint8_t {
  dmkUnknown,
  // Read without arguments, written by assignment.
  dmkProperty,
  // Called with arguments.
  dmkMethod,
  // Read and written with index arguments (`obj.Values("x")`).
  dmkIndexedProperty
};

class IDispatchMemberInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IDispatchMemberInfo, "{5C1A9E2B-7D34-4F60-8B1E-3A9D27C4E815}")
  virtual TDispatchMemberKind GetMemberKind(TDispID dispID) = 0;
};

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::TDispatchMemberKind;
using Kestro::Platform::IDispatchMemberInfo;
}  // namespace Kestro::Core
