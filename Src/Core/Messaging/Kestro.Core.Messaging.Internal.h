// The message wrapper that channels queue at their dispatchers, and the
// process-wide back-pressure gate on posting.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

// One posted record, shared by every dispatcher that queues it.
class IMessage : public virtual IInterface {
 public:
  KS_INTERFACE(IMessage, "{8E3E653D-D9B7-4B2B-81FA-9E6A035B3D4B}")
  // The address of the record; null for the library's own delivery marks,
  // which a dispatcher passes without handing them to its target.
  virtual const TKSMessageHeader* MessagePtr() = 0;
};

// Holds its own copy of a posted record, so the poster may reuse or drop its
// record at once.
template <class T>
class TKSMessageWrapper : public TInterfacedObject, public IMessage {
 public:
  static_assert(std::is_base_of_v<TKSMessageHeader, T>, "a message wrapper holds a message record");
  explicit TKSMessageWrapper(const T& message) : FMsgData(message) {}
  // Takes over a record the poster no longer needs.
  explicit TKSMessageWrapper(T&& message) : FMsgData(std::move(message)) {}

  const TKSMessageHeader* MessagePtr() override { return &FMsgData; }

 private:
  T FMsgData;
};

// Throttles posting when too many messages wait in all dispatcher queues of
// the process together: the gate closes when the count reaches 100 and opens
// again when it falls to 50. A poster that finds it closed waits for it (the
// main thread and the dispatchers' own delivery threads never wait, and one
// whose gate release is signalled stops waiting); after 600000 ms it opens
// the gate itself and posts.
class TMessagingControl {
 public:
  struct TGateSettings {
    int32_t CloseAt = 100;
    int32_t OpenAt = 50;
    uint32_t MaxWaitMs = 600000;
  };

  TMessagingControl() = delete;

  static void IncrementGlobalQueueDepth();
  static void DecrementGlobalQueueDepth();
  static int32_t GetGlobalQueueDepth();
  // Waits at the gate when it is closed and the caller may wait.
  static void PushbackIfNeeded();

  // True while the gate is open.
  static bool IsGateOpen();
  // How many posters wait at the closed gate right now.
  static int32_t GetWaitingPosterCount();
  // Marks the calling thread as a delivery thread, which never waits.
  static void SetDeliveryThread(bool value) noexcept;
  // Gives the calling thread an event that ends its waits at the closed
  // gate once signalled (null: none); answers the one it had. A program's
  // output is posted on the thread that waits for the program and its
  // terminate: a terminated action's program must be killed at once, also
  // while delivery is held up (a reader of the transcript that stopped
  // reading). What it posts then passes the gate.
  static TEvent* SetGateRelease(TEvent* release) noexcept;

  // While one lives, what the calling thread posts passes the closed gate.
  // A stop or terminate is handed to the executing actions by a thread
  // that posts a line for each ("Stop signalled.", "Terminating...") while
  // it holds what a terminate of the next one needs: it must reach them
  // all at once, also while delivery is held up (a reader of the
  // transcript that stopped reading). A line per action is all it adds.
  class TPassGate {
   public:
    TPassGate() noexcept;
    ~TPassGate();
    TPassGate(const TPassGate&) = delete;
    TPassGate& operator=(const TPassGate&) = delete;

   private:
    bool FBefore;
  };

  // The gate's thresholds and wait bound. The defaults are the engine's;
  // changing them is meant for tests only.
  static TGateSettings GetGateSettings();
  static void SetGateSettings(const TGateSettings& settings);
};

}  // namespace Kestro::Core
