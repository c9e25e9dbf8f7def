/*
 * Passes nearly every call straight to the wrapped channel, so the enabled switch, error handler
 * and subscribers are shared with everyone else who uses that channel. Only the owner ID and the
 * flag that extends it are kept here, and neither setter touches the wrapped channel.
 */
#include "Core/Messaging/Kestro.Core.Messaging.ChannelProxy.h"

#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

TKestroMessageChannelProxy::TKestroMessageChannelProxy(const TRef<IMessageChannel>& channel)
    : FActualChannel(channel) {}

bool TKestroMessageChannelProxy::GetEnabled() { return FActualChannel->GetEnabled(); }

void TKestroMessageChannelProxy::SetEnabled(bool value) { FActualChannel->SetEnabled(value); }

// With the flag set, parent "A" and own "B" give "A,B"; an empty own ID still leaves the comma,
// "A,".
std::string TKestroMessageChannelProxy::GetOwnerID() {
  std::string own;
  {
    // Copied in a scope of its own, so the lock is released before the call into the parent
    // channel.
    std::lock_guard<std::mutex> guard(FOwnerIDLock);
    own = FOwnerID;
  }
  if (GetIncludeParentID()) return FActualChannel->GetOwnerID() + "," + own;
  return own;
}

void TKestroMessageChannelProxy::SetOwnerID(const std::string& value) { GuardedSet(FOwnerIDLock, FOwnerID, value); }

TOnErrorMethod TKestroMessageChannelProxy::GetOnError() { return FActualChannel->GetOnError(); }

void TKestroMessageChannelProxy::SetOnError(TOnErrorMethod value) { FActualChannel->SetOnError(std::move(value)); }

bool TKestroMessageChannelProxy::GetIncludeParentID() { return FIncludeParentID.load(std::memory_order_acquire); }

void TKestroMessageChannelProxy::SetIncludeParentID(bool value) {
  FIncludeParentID.store(value, std::memory_order_release);
}

TChannelHelper TKestroMessageChannelProxy::GetQueue() { return FActualChannel->GetQueue(); }

void TKestroMessageChannelProxy::Subscribe(const TRef<IMessageDispatcher>& value) {
  FActualChannel->Subscribe(value);
}

void TKestroMessageChannelProxy::UnSubscribe(const TRef<IMessageDispatcher>& value) {
  FActualChannel->UnSubscribe(value);
}

void TKestroMessageChannelProxy::HandleError(const std::string& errorMessage) {
  FActualChannel->HandleError(errorMessage);
}

void TKestroMessageChannelProxy::PostMessage(const TRef<IMessage>& message) {
  TRef<IMessageChannelPost> post = FActualChannel.As<IMessageChannelPost>();
  // Thrown to the poster; HandleError is not called for it.
  if (!post) throw EIntfCastError("Interface not supported");
  post->PostMessage(message);
}

}  // namespace Kestro::Core
