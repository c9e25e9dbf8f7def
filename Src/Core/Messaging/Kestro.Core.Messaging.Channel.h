// The message channel: a list of subscribed dispatchers that every posted
// message is queued at.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

class TKestroMessageChannel : public TWeakReferencedObject, public IMessageChannel, public IMessageChannelPost {
 public:
  TKestroMessageChannel();
  ~TKestroMessageChannel() override;

  bool GetEnabled() override;
  void SetEnabled(bool value) override;
  std::string GetOwnerID() override;
  void SetOwnerID(const std::string& value) override;
  TOnErrorMethod GetOnError() override;
  void SetOnError(TOnErrorMethod value) override;
  bool GetIncludeParentID() override;
  void SetIncludeParentID(bool value) override;
  TChannelHelper GetQueue() override;
  void Subscribe(const TRef<IMessageDispatcher>& value) override;
  void UnSubscribe(const TRef<IMessageDispatcher>& value) override;
  void HandleError(const std::string& errorMessage) override;

  // Queues the message at every enabled subscriber, in subscription order.
  void PostMessage(const TRef<IMessage>& message) override;
  // Waits until every dispatcher subscribed now has handed its target each
  // message queued at it before this call (or dropped it: see
  // TDeliveryMark). Never call it from a delivery thread of this channel's
  // dispatchers, which would wait for itself.
  void WaitUntilDelivered();

 private:
  // One subscribed dispatcher, with its posting interface found when it
  // subscribed (null when it has none: posting to it then fails).
  struct TSubscriber {
    TRef<IMessageDispatcher> Dispatcher;
    IMessageDispatcherPost* Post = nullptr;  // kept alive by Dispatcher
  };
  using TSubscriberList = std::vector<TSubscriber>;

  // The subscribers in subscription order. A list is never changed once
  // published: (un)subscribing publishes a new one, so a post takes the
  // current list under the lock (one count) and walks it after releasing
  // the lock, while a handler may (un)subscribe.
  TRecursiveLock FDispatchersLock;  // held only to read or replace FDispatchers
  std::shared_ptr<const TSubscriberList> FDispatchers;
  std::atomic<bool> FEnabled{true};
  std::mutex FStateLock;  // guards FOnError and FOwnerID
  TOnErrorMethod FOnError;
  std::string FOwnerID;
  std::atomic<bool> FIncludeParentID{false};  // stored only
  TChannelHelper FHelper;
};

// Waits as TKestroMessageChannel::WaitUntilDelivered on `channel`, or on
// the channel a proxy (or a chain of them) forwards to; returns at once for
// a null channel or one of another kind.
void WaitUntilDelivered(const TRef<IMessageChannel>& channel);
// Waits until `dispatcher` has handed its target each message queued at it
// before this call (or dropped it); at once for null. Never from its own
// delivery thread.
void WaitUntilDelivered(const TRef<IMessageDispatcher>& dispatcher);

}  // namespace Kestro::Core
