/*
 * Guards the posting callback of a channel helper and ties the factories to concrete channel and
 * dispatcher classes, so that callers need only the interfaces.
 */
#include "Core/Messaging/Kestro.Core.Messaging.h"

#include "Core/Messaging/Kestro.Core.Messaging.Channel.h"
#include "Core/Messaging/Kestro.Core.Messaging.Dispatchers.h"

namespace Kestro::Core {

TChannelHelper::TChannelHelper(TPostMessageProc proc) : FPostMessageProc(std::move(proc)) {
  // Tests the member because `proc` has already been moved from.
  Assert(static_cast<bool>(FPostMessageProc), "proc cannot be nil!");
}

TRef<IMessageChannel> TMessageChannelFactory::CreateChannel() {
  return MakeInterface<IMessageChannel, TKestroMessageChannel>();
}

TRef<IMessageDispatcher> TMessageDispatcherFactory::CreateDispatcher() {
  return MakeInterface<IMessageDispatcher, TThreadedMessageDispatcher>();
}

TRef<IMessageDispatcher> TMessageDispatcherFactory::CreateUIDispatcher() {
  return MakeInterface<IMessageDispatcher, TUIMessageDispatcher>();
}

}  // namespace Kestro::Core
