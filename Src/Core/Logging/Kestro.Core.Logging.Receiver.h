// The log receiver: listens on an application instance's action message
// channel (on its own dispatcher thread) and turns each run-log message into
// one write of the log archive, under its own lock, which is always taken
// before the archive's. It also offers the export barrier: an export of the
// run in progress waits until the receiver has reached the export request,
// so that every earlier message is in the archive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"

namespace Kestro::Core {

class TQXLogReceiver : public TInterfacedObject, public IQXLogReceiver, public TMessageTarget {
  KS_MESSAGE_TARGET(TQXLogReceiver, TMessageTarget)

 public:
  explicit TQXLogReceiver(const TRef<IQXLogReceiverOwner>& owner);
  ~TQXLogReceiver() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  void SetArchive(const TRef<IQXLogArchive>& value) override;
  TRef<IQXLogArchive> GetArchive() override;
  bool GetFinished() override { return FFinished.load(); }
  void WaitForExportReady(const std::string& sourceID) override;
  int64_t GetRunStartsHandled() override;
  void WaitForRunStartsHandled(int64_t count) override;

  // Registers the receiver factory (shared) with the service container.
  static void RegisterTypes();

 private:
  void StopDispatcher();
  static void BindMessageHandlers(TMessageHandlerTable& table);
  void BuildStart(const TCoreBuildStartMessage& m);
  void BuildEnd(const TCoreBuildEndMessage& m);
  void SetLogTitle(const TCoreBuildSetLogTitleMessage& m);
  void ExportLog(const TCoreBuildExportLogMessage& m);
  void ActionListStart(const TCoreActionListStartMessage& m);
  void ActionListEnd(const TCoreActionListEndMessage& m);
  void TargetStatus(const TCoreTargetStatusMessage& m);
  void ActionStart(const TCoreActionStartMessage& m);
  void ActionEnd(const TCoreActionEndMessage& m);
  void ActionStatus(const TCoreActionStatusMessage& m);
  void ActionSetLogTitle(const TCoreActionSetLogTitleMessage& m);
  void StartMessageGroup(const TCoreActionStartMessageGroupMessage& m);
  void EndMessageGroup(const TCoreActionEndMessageGroupMessage& m);
  void ChildrenDone(const TCoreActionChildrenDoneMessage& m);

  // Runs one archive write under FLock, after the start held back; a
  // database error (or, with `anyException`, every error) goes to the
  // archive's recovery.
  // `again`: a write that found the file damaged is made once more in the
  // new file the archive carries the run on in (not for the start and the
  // end of a run, which the archive carries on itself).
  template <class F>
  void Write(bool anyException, F f, bool again = true);
  // The write itself, with the recovery and the second try.
  template <class F>
  static void WriteTo(IQXLogArchive& archive, bool anyException, bool again, F& f);
  // Delivery paused: the start held back is written.
  void DeliveryIdle() override;
  // Under FLock: writes the start held back, if any.
  void WritePendingStart();
  // The same before a write of its own, which is still made when the start
  // fails (the end of a run above all, which closes the run in the
  // archive): the start's error, for the caller to raise after its write.
  std::exception_ptr WritePendingStartFirst();
  static void WriteStart(IQXLogArchive& archive, const TCoreActionStartMessage& m);
  static void WriteEnd(IQXLogArchive& archive, const TCoreActionEndMessage& m);

  TRef<IQXLogArchive> FArchive;  // changed under FLock and FArchiveLock; read under either
  std::mutex FArchiveLock;
  TRef<IMessageDispatcher> FMessageDispatcher;
  TRef<IWeakReference<IQXLogReceiverOwner>> FAppInstance;
  std::atomic<bool> FFinished{true};
  std::recursive_mutex FLock;  // serialises every archive write and the start and end of a run
  std::atomic<bool> FWriteToLogFile{true};
  // An action's start is held back until the next message: when that is the
  // action's end, the row is written once, with both. Written as soon as
  // anything else comes or delivery pauses. Under FLock.
  std::optional<TCoreActionStartMessage> FPendingStart;
  std::mutex FExportLock;  // guards FRunStartsHandled and FClosing
  std::condition_variable FExportChanged;
  bool FClosing = false;
  int64_t FRunStartsHandled = 0;
};

// A new receiver on `owner`'s action message channel.
TRef<IQXLogReceiver> NewLogReceiver(const TRef<IQXLogReceiverOwner>& owner);

}  // namespace Kestro::Core
