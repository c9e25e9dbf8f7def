/*
 * Delivers project start and completion records to subscribed listeners. A sender builds a record,
 * whose constructor stamps the message ID, and passes it to the one shared service, which offers
 * it to the subscribers whose mask admits it, in subscription order. Subscribing, unsubscribing
 * and sending share one table under a recursive lock, so a callback can call back into the service
 * on its own thread.
 */
#include "Core/Stepping/Kestro.Core.Stepping.RunMessages.h"

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

const char* ProjectStartModeName(TProjectStartMode mode) noexcept {
  switch (mode) {
    case TProjectStartMode::smRun: return "smRun";
    case TProjectStartMode::smRunSelectedAction: return "smRunSelectedAction";
    case TProjectStartMode::smRunSelectedActionAndChildren: return "smRunSelectedActionAndChildren";
    case TProjectStartMode::smStartFromAction: return "smStartFromAction";
    case TProjectStartMode::smContinue: return "smContinue";
  }
  return "";
}

TProjectStartedMessage::TProjectStartedMessage(TRef<IQXProject> project, TProjectStartMode startMode, bool isIncluded)
    : TProjectRunnerMessage(ID), Project(std::move(project)), StartMode(startMode), IsIncludedProject(isIncluded) {}

TProjectCompletedMessage::TProjectCompletedMessage(TRef<IQXProject> project, bool result, bool isIncluded)
    : TProjectRunnerMessage(ID), Project(std::move(project)), Result(result), IsIncludedProject(isIncluded) {}

bool TProjectMessageService::SubScribe(const TRef<IProjectRunnerMessageSubscriber>& subscriber, int32_t mask) {
  if (!subscriber) return false;
  TLockGuard guard(FLock);
  // A second subscription by the same object is refused rather than merged, so changing a mask
  // means calling UnSubScribe first.
  for (const auto& e : FSubscribers)
    if (SameObject(e.Subscriber, subscriber)) return false;
  FSubscribers.push_back(TEntry{subscriber, mask});
  return true;
}

void TProjectMessageService::UnSubScribe(const TRef<IProjectRunnerMessageSubscriber>& subscriber) {
  TLockGuard guard(FLock);
  std::erase_if(FSubscribers, [&](const TEntry& e) { return SameObject(e.Subscriber, subscriber); });
}

void TProjectMessageService::SendProjectMessage(const TProjectRunnerMessage& message) {
  const uint32_t id = message.Msg;
  Assert(id > 1280, "Project runner message IDs must be above 1280");
  // Delivery holds the lock (sending is serialised with subscribing), but
  // walks a copy, so a subscriber may change the table from its callback.
  TLockGuard guard(FLock);
  // The copied entries hold references, so a listener removed during the walk stays alive and
  // still receives this message.
  std::vector<TEntry> snapshot = FSubscribers;
  for (const auto& e : snapshot) {
    const uint32_t mask = static_cast<uint32_t>(e.Mask);
    // A mask of -1 becomes all ones and admits every ID, while 0x500 admits neither 1281 nor 1282,
    // whose low bits it lacks.
    if (mask == 0 || (id & mask) == id) e.Subscriber->OnProjectRunnerMessage(message);
  }
}

TRef<IProjectRunnerMessageService> ProjectRunnerMessageService() {
  static TRef<IProjectRunnerMessageService> service(MakeObject<TProjectMessageService>());
  return service;
}

}  // namespace Kestro::Core
