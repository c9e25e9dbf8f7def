// The message channel: a list of subscribed dispatchers that every posted
// message is queued at.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Classes.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Sync.h"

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

 private:
  TRecursiveLock FDispatchersLock;  // held only to read or change FDispatchers
  std::vector<TRef<IMessageDispatcher>> FDispatchers;
  std::atomic<bool> FEnabled{true};
  std::mutex FStateLock;  // guards FOnError and FOwnerID
  TOnErrorMethod FOnError;
  std::string FOwnerID;
  std::atomic<bool> FIncludeParentID{false};  // stored only
  TChannelHelper FHelper;
};

}  // namespace Kestro::Core
