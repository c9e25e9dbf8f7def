/*
 * Passes each posted message to the subscribed dispatchers, on the posting thread. The subscriber
 * list is never changed once published: Subscribe and UnSubscribe build a new one and swap it in
 * under FDispatchersLock, while posting and waiting take a shared pointer to the current list and
 * walk it unlocked. A dispatcher can therefore be called, or released, without that lock being
 * held.
 */
#include "Core/Messaging/Kestro.Core.Messaging.Channel.h"

#include <algorithm>

#include "Core/Messaging/Kestro.Core.Messaging.ChannelProxy.h"
#include "Core/Messaging/Kestro.Core.Messaging.Dispatchers.h"
#include "Core/Messaging/Kestro.Core.Messaging.Secrets.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

// The helper captures the bare channel pointer, so copies handed out by GetQueue must not be used
// after the channel is gone.
TKestroMessageChannel::TKestroMessageChannel()
    : FHelper([this](const TRef<IMessage>& message) { PostMessage(message); }) {}

TKestroMessageChannel::~TKestroMessageChannel() {
  // Release the dispatchers outside the lock: releasing may destroy them.
  std::shared_ptr<const TSubscriberList> dispatchers;
  {
    TLockGuard guard(FDispatchersLock);
    dispatchers.swap(FDispatchers);
  }
}

bool TKestroMessageChannel::GetEnabled() { return FEnabled.load(std::memory_order_acquire); }

void TKestroMessageChannel::SetEnabled(bool value) { FEnabled.store(value, std::memory_order_release); }

std::string TKestroMessageChannel::GetOwnerID() { return GuardedGet(FStateLock, FOwnerID); }

void TKestroMessageChannel::SetOwnerID(const std::string& value) { GuardedSet(FStateLock, FOwnerID, value); }

TOnErrorMethod TKestroMessageChannel::GetOnError() { return GuardedGet(FStateLock, FOnError); }

void TKestroMessageChannel::SetOnError(TOnErrorMethod value) { GuardedSet(FStateLock, FOnError, std::move(value)); }

bool TKestroMessageChannel::GetIncludeParentID() { return FIncludeParentID.load(std::memory_order_acquire); }

void TKestroMessageChannel::SetIncludeParentID(bool value) { FIncludeParentID.store(value, std::memory_order_release); }

TChannelHelper TKestroMessageChannel::GetQueue() { return FHelper; }

void TKestroMessageChannel::Subscribe(const TRef<IMessageDispatcher>& value) {
  if (!value) return;
  // Declared before the guard and so destroyed after it: the old list, perhaps the last to hold
  // something, is released unlocked.
  std::shared_ptr<const TSubscriberList> previous;  // released after the lock
  TLockGuard guard(FDispatchersLock);
  // A second subscription is ignored; otherwise the dispatcher would get each message twice.
  if (FDispatchers && std::any_of(FDispatchers->begin(), FDispatchers->end(),
                                  [&](const TSubscriber& s) { return s.Dispatcher == value; }))
    return;
  auto list = std::make_shared<TSubscriberList>();
  if (FDispatchers) *list = *FDispatchers;
  TRef<IMessageDispatcherPost> post = value.As<IMessageDispatcherPost>();
  // The posting interface is looked up once here, not at every post. The raw pointer relies on the
  // dispatcher reference stored beside it.
  list->push_back(TSubscriber{value, post.Get()});
  previous = std::move(FDispatchers);
  FDispatchers = std::move(list);
}

void TKestroMessageChannel::UnSubscribe(const TRef<IMessageDispatcher>& value) {
  std::shared_ptr<const TSubscriberList> previous;  // released after the lock
  TLockGuard guard(FDispatchersLock);
  if (!FDispatchers) return;
  auto it = std::find_if(FDispatchers->begin(), FDispatchers->end(),
                         [&](const TSubscriber& s) { return s.Dispatcher == value; });
  if (it == FDispatchers->end()) return;
  auto list = std::make_shared<TSubscriberList>();
  list->reserve(FDispatchers->size() - 1);
  for (const TSubscriber& s : *FDispatchers)
    if (&s != &*it) list->push_back(s);
  previous = std::move(FDispatchers);
  FDispatchers = std::move(list);
}

void TKestroMessageChannel::HandleError(const std::string& errorMessage) {
  // Works on a copy, so the handler runs without FStateLock and may itself replace the handler.
  TOnErrorMethod onError = GetOnError();
  if (onError) onError(errorMessage);
}

void TKestroMessageChannel::PostMessage(const TRef<IMessage>& message) {
  if (!GetEnabled()) return;
  TMessagingControl::PushbackIfNeeded();
  std::shared_ptr<const TSubscriberList> dispatchers;
  {
    TLockGuard guard(FDispatchersLock);
    // A dispatcher unsubscribed after this point can still receive this message, and one
    // subscribed after it does not.
    dispatchers = FDispatchers;
  }
  if (!dispatchers) return;
  // Once for all dispatchers, before any of them sees the record (it is the
  // wrapper's own copy, made for this post).
  MaskSecretTexts(*const_cast<TKSMessageHeader*>(message->MessagePtr()));
  for (const TSubscriber& subscriber : *dispatchers) {
    // The channel is tested again for each subscriber, so disabling it during the loop stops the
    // remaining deliveries.
    if (!GetEnabled() || !subscriber.Dispatcher->GetEnabled()) continue;
    if (!subscriber.Post) throw EIntfCastError("Interface not supported");
    subscriber.Post->PostMessage(message);
  }
}

void TKestroMessageChannel::WaitUntilDelivered() {
  std::shared_ptr<const TSubscriberList> dispatchers;
  {
    TLockGuard guard(FDispatchersLock);
    dispatchers = FDispatchers;
  }
  if (!dispatchers) return;
  TDeliveryWait wait;
  // Queued at all dispatchers before the single wait, so they can work through their backlogs side
  // by side.
  for (const TSubscriber& subscriber : *dispatchers)
    if (subscriber.Post) wait.QueueAt(*subscriber.Post);
  wait.Wait();
}

void WaitUntilDelivered(const TRef<IMessageChannel>& channel) {
  // Proxies may be nested, hence the loop. A null channel or one of another class returns without
  // waiting.
  TRef<IMessageChannel> actual = channel;
  while (auto* proxy = dynamic_cast<TKestroMessageChannelProxy*>(actual.Get())) actual = proxy->ActualChannel();
  if (auto* own = dynamic_cast<TKestroMessageChannel*>(actual.Get())) own->WaitUntilDelivered();
}

void WaitUntilDelivered(const TRef<IMessageDispatcher>& dispatcher) {
  TRef<IMessageDispatcherPost> post = dispatcher ? dispatcher.As<IMessageDispatcherPost>() : nullptr;
  if (!post) return;
  TDeliveryWait wait;
  wait.QueueAt(*post);
  wait.Wait();
}

}  // namespace Kestro::Core
