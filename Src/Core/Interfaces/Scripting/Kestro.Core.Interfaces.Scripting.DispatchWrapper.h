// Declared below the layer that completes it. Used by the action framework
// (action information objects, environment blocks, messages, mailbox
// openers) and the project-object services; the scripting layer builds its
// hand-numbered objects on it too.
//
// The base of hand-numbered automation objects: a weak-referenced error
// object that answers late-bound calls through the three operations of
// `IQXDispatchMembers` (see Kestro.Platform.Automation.Members.h for the
// dispatch rules), and leads from an automation value back to the object
// (`IQXDispatchWrapper`). Descendants implement `GetIDOfName` and override
// the two invoke operations for the members they have; the base handles no
// member.
#pragma once

#include "Core/Utils/Kestro.Core.Utils.InterfacedErrorObject.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

namespace Kestro::Core {

class IQXDispatchWrapper : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDispatchWrapper, "{41DA31F8-DE29-490D-9193-A9F6C7E57A78}")
  // The object itself.
  virtual TRef<IInterface> GetImplementation() = 0;
};

class TQXInterfacedDispatchWrapper : public TInterfacedErrorObject,
                                     public TDispatchMembersImpl,
                                     public IQXDispatchWrapper {
 public:
  TRef<IInterface> GetImplementation() override {
    return TRef<IInterface>(static_cast<IInterface*>(static_cast<IQXDispatchWrapper*>(this)));
  }
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override { return false; }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

}  // namespace Kestro::Core
