// Message channels and dispatchers.
//
// A channel is a publish point: posters hand it message records and it
// queues each at every subscribed, enabled dispatcher. A dispatcher hands
// its queued messages, in order, to one target object (Messages.h), on its
// own delivery thread (threaded dispatcher) or on the host's main thread (UI
// dispatcher, pumped through CheckSynchronize).
//
//   TRef<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
//   TRef<IMessageDispatcher> dispatcher = TMessageDispatcherFactory::CreateDispatcher();
//   dispatcher->SetTarget(&myTarget);
//   dispatcher->SetChannel(channel);            // subscribes
//   channel->GetQueue().PostMessage(TCoreBuildSetLogTitleMessage("Nightly"));
//   ...
//   dispatcher->SetChannel(nullptr);            // before dropping it
//
// A channel keeps its subscribed dispatchers alive; a dispatcher refers to
// its channel only weakly.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "Core/Messaging/Kestro.Core.Messaging.Internal.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

// Receives the message text of a handler's exception.
using TOnErrorMethod = std::function<void(const std::string& errorMessage)>;
using TPostMessageProc = std::function<void(const TRef<IMessage>& message)>;

// Wraps records for posting to one channel.
class TChannelHelper {
 public:
  // Fails an assertion ("proc cannot be nil!") when `proc` is empty.
  explicit TChannelHelper(TPostMessageProc proc);

  // Copies the record into a new wrapper and posts it (a temporary record is
  // moved, not copied).
  template <class T>
  void PostMessage(T&& message) const {
    using TRecord = std::remove_cvref_t<T>;
    FPostMessageProc(TRef<IMessage>(MakeObject<TKSMessageWrapper<TRecord>>(std::forward<T>(message))));
  }

 private:
  TPostMessageProc FPostMessageProc;
};

class IMessageDispatcher;

class IMessageChannel : public virtual IInterface {
 public:
  KS_INTERFACE(IMessageChannel, "{1C1C844F-A48B-4546-8E5B-C0B056F6343A}")
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual std::string GetOwnerID() = 0;
  virtual void SetOwnerID(const std::string& value) = 0;
  virtual TOnErrorMethod GetOnError() = 0;
  virtual void SetOnError(TOnErrorMethod value) = 0;
  virtual bool GetIncludeParentID() = 0;
  virtual void SetIncludeParentID(bool value) = 0;
  virtual TChannelHelper GetQueue() = 0;
  virtual void Subscribe(const TRef<IMessageDispatcher>& value) = 0;
  virtual void UnSubscribe(const TRef<IMessageDispatcher>& value) = 0;
  virtual void HandleError(const std::string& errorMessage) = 0;
};

class IMessageChannelPost : public virtual IInterface {
 public:
  KS_INTERFACE(IMessageChannelPost, "{63A6480D-67E5-42C3-853B-2E6843715BC4}")
  virtual void PostMessage(const TRef<IMessage>& message) = 0;
};

class IMessageDispatcher : public virtual IInterface {
 public:
  KS_INTERFACE(IMessageDispatcher, "{20D6B29C-242C-4BF5-BE2D-7CD755927BC5}")
  // Subscribes to `value` (null: none), unsubscribing from the channel set
  // before.
  virtual void SetChannel(const TRef<IMessageChannel>& value) = 0;
  // The channel, or null when none is set or it is gone.
  virtual TRef<IMessageChannel> GetChannel() = 0;
  // The target is not counted: its owner keeps it alive while it is set.
  virtual void SetTarget(TMessageTarget* value) = 0;
  virtual TMessageTarget* GetTarget() = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
};

class IMessageDispatcherPost : public virtual IInterface {
 public:
  KS_INTERFACE(IMessageDispatcherPost, "{58C8F6CF-C9B5-4EBB-9972-06B4902A43E2}")
  virtual void PostMessage(const TRef<IMessage>& message) = 0;
};

class TMessageChannelFactory {
 public:
  static TRef<IMessageChannel> CreateChannel();
};

class TMessageDispatcherFactory {
 public:
  // A threaded dispatcher with its delivery thread running.
  static TRef<IMessageDispatcher> CreateDispatcher();
  // A dispatcher that delivers on the main thread.
  static TRef<IMessageDispatcher> CreateUIDispatcher();
};

}  // namespace Kestro::Core
