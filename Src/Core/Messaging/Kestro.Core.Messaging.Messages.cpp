/*
 * Builds the handler table of a target class and routes a record to the handler bound to its ID.
 * Dispatch gets the table through the virtual MessageHandlers and searches it by halving, which
 * works because Bind keeps the entries sorted.
 */
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"

namespace Kestro::Core {

TCoreMessageHeader::TCoreMessageHeader(uint32_t id) : TKSMessageHeader(id), MessageDateTime(Now()) {}

TMessageHandlerTable::TMessageHandlerTable(const TMessageHandlerTable& parent, void (*bind)(TMessageHandlerTable&))
    : FHandlers(parent.FHandlers) {
  // The parent's entries are already copied here, so binding an inherited ID again replaces the
  // handler in this copy and leaves the parent's own table as it was.
  bind(*this);
}

void TMessageHandlerTable::Bind(uint16_t id, TMessageHandler handler) {
  auto it = std::lower_bound(FHandlers.begin(), FHandlers.end(), id,
                             [](const auto& entry, uint16_t key) { return entry.first < key; });
  if (it != FHandlers.end() && it->first == id)
    it->second = handler;
  else
    FHandlers.insert(it, {id, handler});
}

TMessageHandler TMessageHandlerTable::Find(uint16_t id) const {
  auto it = std::lower_bound(FHandlers.begin(), FHandlers.end(), id,
                             [](const auto& entry, uint16_t key) { return entry.first < key; });
  return it != FHandlers.end() && it->first == id ? it->second : nullptr;
}

void TMessageTarget::Dispatch(const TKSMessageHeader& message) {
  if (TMessageHandler handler = MessageHandlers().Find(static_cast<uint16_t>(message.MsgID & 0xFFFFu)))
    handler(*this, message);
  else
    DefaultHandler(message);
}

void TMessageTarget::DefaultHandler(const TKSMessageHeader& /*message*/) {}

const TMessageHandlerTable& TMessageTarget::ClassMessageHandlers() {
  static const TMessageHandlerTable table;
  return table;
}

}  // namespace Kestro::Core
