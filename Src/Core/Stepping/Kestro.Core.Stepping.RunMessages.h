// The project-run message service: a process-wide publish/subscribe point
// that tells host-side listeners a project run has started (1281) or
// completed (1282).
//
// A listener subscribes with a mask of message IDs: it receives a message
// when its mask is 0 or holds every bit of the message's ID (1281 is 0x501,
// 1282 is 0x502, so 0x501 receives only starts, 0x503 both). Messages are
// delivered at once, on the sending thread (the command-processing worker
// during a run); nothing is queued or copied. A listener may subscribe or
// unsubscribe (itself or another) from inside its callback: delivery walks a
// copy of the subscriber table taken when the message is sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

class IQXProject;

enum class TProjectStartMode : uint8_t {
  smRun = 0,
  smRunSelectedAction = 1,
  smRunSelectedActionAndChildren = 2,
  smStartFromAction = 3,
  smContinue = 4,
};

const char* ProjectStartModeName(TProjectStartMode mode) noexcept;

// Every record begins with its message ID, above 1280.
struct TProjectRunnerMessage {
  uint32_t Msg = 0;

 protected:
  explicit TProjectRunnerMessage(uint32_t id) : Msg(id) {}
};

struct TProjectStartedMessage : TProjectRunnerMessage {
  static constexpr uint32_t ID = 1281;
  TRef<IQXProject> Project;
  TProjectStartMode StartMode = TProjectStartMode::smRun;
  bool IsIncludedProject = false;

  TProjectStartedMessage(TRef<IQXProject> project, TProjectStartMode startMode, bool isIncluded);
};

struct TProjectCompletedMessage : TProjectRunnerMessage {
  static constexpr uint32_t ID = 1282;
  TRef<IQXProject> Project;
  bool Result = false;
  bool IsIncludedProject = false;

  TProjectCompletedMessage(TRef<IQXProject> project, bool result, bool isIncluded);
};

// Implemented by hosts; nothing inside the engine subscribes.
class IProjectRunnerMessageSubscriber : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectRunnerMessageSubscriber, "{D22ADAC4-A5E0-4A95-A622-B54D2E22E8F3}")
  // The record stays owned by the sender: copy what you keep.
  virtual void OnProjectRunnerMessage(const TProjectRunnerMessage& message) = 0;
};

class IProjectRunnerMessageService : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectRunnerMessageService, "{916E4B35-FCA2-4242-B6F5-3FF614BFA943}")
  // False when the subscriber is already present (its mask stays).
  virtual bool SubScribe(const TRef<IProjectRunnerMessageSubscriber>& subscriber, int32_t mask) = 0;
  virtual void UnSubScribe(const TRef<IProjectRunnerMessageSubscriber>& subscriber) = 0;
  // An ID of 1280 or less is a programming error (assertion).
  virtual void SendProjectMessage(const TProjectRunnerMessage& message) = 0;
};

class TProjectMessageService : public TInterfacedObject, public IProjectRunnerMessageService {
 public:
  bool SubScribe(const TRef<IProjectRunnerMessageSubscriber>& subscriber, int32_t mask) override;
  void UnSubScribe(const TRef<IProjectRunnerMessageSubscriber>& subscriber) override;
  void SendProjectMessage(const TProjectRunnerMessage& message) override;

 private:
  struct TEntry {
    TRef<IProjectRunnerMessageSubscriber> Subscriber;
    int32_t Mask = 0;
  };
  TRecursiveLock FLock;  // guards FSubscribers
  std::vector<TEntry> FSubscribers;  // in subscription order
};

// The process-wide service, created on first use (thread-safe).
TRef<IProjectRunnerMessageService> ProjectRunnerMessageService();

}  // namespace Kestro::Core
