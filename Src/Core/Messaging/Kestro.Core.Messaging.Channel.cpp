#include "Core/Messaging/Kestro.Core.Messaging.Channel.h"

#include <algorithm>

namespace Kestro::Core {

TKestroMessageChannel::TKestroMessageChannel()
    : FHelper([this](const TRef<IMessage>& message) { PostMessage(message); }) {}

TKestroMessageChannel::~TKestroMessageChannel() {
  // Release the dispatchers outside the lock: releasing may destroy them.
  std::vector<TRef<IMessageDispatcher>> dispatchers;
  {
    TLockGuard guard(FDispatchersLock);
    dispatchers.swap(FDispatchers);
  }
}

bool TKestroMessageChannel::GetEnabled() { return FEnabled.load(std::memory_order_acquire); }

void TKestroMessageChannel::SetEnabled(bool value) { FEnabled.store(value, std::memory_order_release); }

std::string TKestroMessageChannel::GetOwnerID() {
  std::lock_guard<std::mutex> guard(FStateLock);
  return FOwnerID;
}

void TKestroMessageChannel::SetOwnerID(const std::string& value) {
  std::lock_guard<std::mutex> guard(FStateLock);
  FOwnerID = value;
}

TOnErrorMethod TKestroMessageChannel::GetOnError() {
  std::lock_guard<std::mutex> guard(FStateLock);
  return FOnError;
}

void TKestroMessageChannel::SetOnError(TOnErrorMethod value) {
  std::lock_guard<std::mutex> guard(FStateLock);
  FOnError = std::move(value);
}

bool TKestroMessageChannel::GetIncludeParentID() { return FIncludeParentID.load(std::memory_order_acquire); }

void TKestroMessageChannel::SetIncludeParentID(bool value) { FIncludeParentID.store(value, std::memory_order_release); }

TChannelHelper TKestroMessageChannel::GetQueue() { return FHelper; }

void TKestroMessageChannel::Subscribe(const TRef<IMessageDispatcher>& value) {
  if (!value) return;
  TLockGuard guard(FDispatchersLock);
  if (std::find(FDispatchers.begin(), FDispatchers.end(), value) == FDispatchers.end()) FDispatchers.push_back(value);
}

void TKestroMessageChannel::UnSubscribe(const TRef<IMessageDispatcher>& value) {
  TRef<IMessageDispatcher> removed;  // released after the lock
  TLockGuard guard(FDispatchersLock);
  auto it = std::find(FDispatchers.begin(), FDispatchers.end(), value);
  if (it != FDispatchers.end()) {
    removed = std::move(*it);
    FDispatchers.erase(it);
  }
}

void TKestroMessageChannel::HandleError(const std::string& errorMessage) {
  TOnErrorMethod onError = GetOnError();
  if (onError) onError(errorMessage);
}

void TKestroMessageChannel::PostMessage(const TRef<IMessage>& message) {
  if (!GetEnabled()) return;
  TMessagingControl::PushbackIfNeeded();
  std::vector<TRef<IMessageDispatcher>> dispatchers;
  {
    TLockGuard guard(FDispatchersLock);
    dispatchers = FDispatchers;
  }
  for (const TRef<IMessageDispatcher>& dispatcher : dispatchers) {
    if (!GetEnabled() || !dispatcher->GetEnabled()) continue;
    TRef<IMessageDispatcherPost> post = dispatcher.As<IMessageDispatcherPost>();
    if (!post) throw EIntfCastError("Interface not supported");
    post->PostMessage(message);
  }
}

}  // namespace Kestro::Core
