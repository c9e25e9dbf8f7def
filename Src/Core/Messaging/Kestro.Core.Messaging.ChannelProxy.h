// A channel that forwards to another one, with an owner ID of its own. An
// included project posts through a proxy over its parent's channel.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"

namespace Kestro::Core {

class TKestroMessageChannelProxy : public TWeakReferencedObject, public IMessageChannel {
 public:
  explicit TKestroMessageChannelProxy(const TRef<IMessageChannel>& channel);

  bool GetEnabled() override;
  void SetEnabled(bool value) override;
  // With IncludeParentID: the actual channel's owner ID, ",", and this
  // proxy's own; otherwise this proxy's own.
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

  // Posts to the actual channel (EIntfCastError when it cannot be posted to).
  void PostMessage(const TRef<IMessage>& message);
  // The channel this proxy forwards to.
  TRef<IMessageChannel> ActualChannel() const { return FActualChannel; }

 private:
  TRef<IMessageChannel> FActualChannel;
  std::mutex FOwnerIDLock;  // guards FOwnerID
  std::string FOwnerID;
  std::atomic<bool> FIncludeParentID{false};
};

}  // namespace Kestro::Core
