#include "Core/Logging/Kestro.Core.Logging.Receiver.h"

#include <exception>
#include <thread>

#include "Core/Logging/Kestro.Core.Logging.Archive.h"
#include "Core/Messaging/Kestro.Core.Messaging.Channel.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

namespace {

class TQXLogReceiverFactory : public TInterfacedObject, public IQXLogReceiverFactory {
 public:
  TRef<IQXLogReceiver> NewLogReceiver(const TRef<IQXLogReceiverOwner>& owner) override {
    return Kestro::Core::NewLogReceiver(owner);
  }
};

}  // namespace

TRef<IQXLogReceiver> NewLogReceiver(const TRef<IQXLogReceiverOwner>& owner) {
  return MakeInterface<IQXLogReceiver, TQXLogReceiver>(owner);
}

void TQXLogReceiver::RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXLogReceiverFactory, TQXLogReceiverFactory>(true);
}

TQXLogReceiver::TQXLogReceiver(const TRef<IQXLogReceiverOwner>& owner) {
  Assert(owner != nullptr, "A log receiver needs its application instance");
  FAppInstance = MakeObject<TWeakReference<IQXLogReceiverOwner>>(owner);
  FMessageDispatcher = TMessageDispatcherFactory::CreateDispatcher();
}

// The dispatcher thread calls this object's virtual methods, so it is wired
// only once the whole object (a subclass included) is constructed, and
// stopped before any destructor of the chain runs.
void TQXLogReceiver::AfterConstruction() {
  TInterfacedObject::AfterConstruction();
  TRef<IQXLogReceiverOwner> owner = FAppInstance->Data();
  FMessageDispatcher->SetTarget(this);
  FMessageDispatcher->SetEnabled(true);
  if (owner) FMessageDispatcher->SetChannel(owner->GetActionMessageChannel());
}

void TQXLogReceiver::BeforeDestruction() {
  StopDispatcher();
  TInterfacedObject::BeforeDestruction();
}

void TQXLogReceiver::StopDispatcher() {
  if (!FMessageDispatcher) return;
  FMessageDispatcher->SetEnabled(false);
  FMessageDispatcher->SetTarget(nullptr);
  FMessageDispatcher->SetChannel(nullptr);
  FMessageDispatcher = nullptr;  // the last reference: its thread is joined
  std::lock_guard<std::recursive_mutex> g(FLock);
  try {
    WritePendingStart();
  } catch (const std::exception&) {
    // The receiver is going away and has nobody to raise it to; the archive
    // keeps it as its write error.
  }
}

TQXLogReceiver::~TQXLogReceiver() {
  StopDispatcher();
  {
    std::lock_guard<std::mutex> g(FExportLock);
    FClosing = true;
  }
  FExportChanged.notify_all();
  std::lock_guard<std::recursive_mutex> g(FLock);  // a write in progress completes first
}

void TQXLogReceiver::SetArchive(const TRef<IQXLogArchive>& value) {
  // Under FLock too, so that a write (which holds FLock) reads the archive
  // without a lock and a reference of its own.
  std::lock_guard<std::recursive_mutex> w(FLock);
  try {
    WritePendingStart();  // into the archive it was meant for
  } catch (const std::exception&) {
    // As when the receiver goes away: nobody to raise it to here; the
    // archive keeps it as its write error.
  }
  std::lock_guard<std::mutex> g(FArchiveLock);
  FArchive = value;
}

TRef<IQXLogArchive> TQXLogReceiver::GetArchive() { return GuardedGet(FArchiveLock, FArchive); }

void TQXLogReceiver::BindMessageHandlers(TMessageHandlerTable& table) {
  table.Bind<&TQXLogReceiver::BuildStart>();
  table.Bind<&TQXLogReceiver::BuildEnd>();
  table.Bind<&TQXLogReceiver::SetLogTitle>();
  table.Bind<&TQXLogReceiver::ExportLog>();
  table.Bind<&TQXLogReceiver::ActionListStart>();
  table.Bind<&TQXLogReceiver::ActionListEnd>();
  table.Bind<&TQXLogReceiver::TargetStatus>();
  table.Bind<&TQXLogReceiver::ActionStart>();
  table.Bind<&TQXLogReceiver::ActionEnd>();
  table.Bind<&TQXLogReceiver::ActionStatus>();
  table.Bind<&TQXLogReceiver::ActionSetLogTitle>();
  table.Bind<&TQXLogReceiver::StartMessageGroup>();
  table.Bind<&TQXLogReceiver::EndMessageGroup>();
  table.Bind<&TQXLogReceiver::ChildrenDone>();
}

template <class F>
void TQXLogReceiver::WriteTo(IQXLogArchive& archive, bool anyException, bool again, F& f) {
  try {
    f(archive);
    return;
  } catch (const EDatabaseError& e) {
    if (!archive.RecoverFromBrokenLogFile(e)) return;
  } catch (const std::exception& e) {
    if (!anyException) throw;
    if (!archive.RecoverFromBrokenLogFile(e)) return;
  }
  if (again) WriteTo(archive, anyException, false, f);
}

template <class F>
void TQXLogReceiver::Write(bool anyException, F f, bool again) {
  if (!FWriteToLogFile) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  const std::exception_ptr startError = WritePendingStartFirst();
  if (IQXLogArchive* archive = FArchive.Get())  // SetArchive waits for FLock
    WriteTo(*archive, anyException, again, f);
  if (startError) std::rethrow_exception(startError);
}

void TQXLogReceiver::BuildStart(const TCoreBuildStartMessage& m) {
  // The owner may let its instance go while this runs; the reference taken
  // here can then be the instance's last, and releasing it destroys the
  // instance and this receiver with it. So it is declared before the lock
  // (released after it) and nothing touches the receiver once it goes.
  TRef<IQXLogReceiverOwner> owner = FAppInstance->Data();
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Counted however the write ends, so that the run engine's wait ends too.
  struct TCount {
    TQXLogReceiver& Self;
    ~TCount() {
      {
        std::lock_guard<std::mutex> e(Self.FExportLock);
        ++Self.FRunStartsHandled;
      }
      Self.FExportChanged.notify_all();
    }
  } count{*this};
  FFinished = false;
  // A start held back from before is written under the archive setting of
  // its own run.
  const std::exception_ptr startError = WritePendingStartFirst();
  // An instance that is gone has nobody to archive for.
  FWriteToLogFile = owner ? !owner->GetDisableSaveLogtoArchive() : false;
  Write(
      false,
      [&](IQXLogArchive& a) {
        a.Receiver_StartBuild(m.ProjectFile, m.MessageDateTime, m.IsRestart, m.ServerProjectID, m.IsAutoStart,
                              m.StartedBy);
      },
      /*again=*/false);
  if (startError) std::rethrow_exception(startError);
}

void TQXLogReceiver::BuildEnd(const TCoreBuildEndMessage& m) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  struct TFinish {
    TQXLogReceiver& Self;
    ~TFinish() { Self.FFinished = true; }
  } finish{*this};
  Write(
      false,
      [&](IQXLogArchive& a) {
        a.Receiver_EndBuild(m.BuildResult, m.MessageDateTime, m.BuildStopped, m.ErrorActionID,
                            m.ErrorActionInstance);
      },
      /*again=*/false);
}

void TQXLogReceiver::SetLogTitle(const TCoreBuildSetLogTitleMessage& m) {
  Write(false, [&](IQXLogArchive& a) { a.Receiver_SetLogTitle(m.LogTitle); });
}

void TQXLogReceiver::ExportLog(const TCoreBuildExportLogMessage& m) {
  if (m.CallingActionID.empty()) return;
  // Everything before the request is in the archive when the export runs.
  std::lock_guard<std::recursive_mutex> g(FLock);
  WritePendingStart();
}

void TQXLogReceiver::WaitForExportReady(const std::string&) {
  // The request was posted before this call: once the dispatcher has
  // handled everything queued now, the request and all before it are
  // written. Waiting for that (rather than for a mark the request leaves)
  // ends also where the request never came (a channel switched off) or
  // came in a run that ended before this call.
  WaitUntilDelivered(FMessageDispatcher);
}

int64_t TQXLogReceiver::GetRunStartsHandled() { return GuardedGet(FExportLock, FRunStartsHandled); }

void TQXLogReceiver::WaitForRunStartsHandled(int64_t count) {
  std::unique_lock<std::mutex> g(FExportLock);
  FExportChanged.wait(g, [&] { return FClosing || FRunStartsHandled >= count; });
}

void TQXLogReceiver::ActionListStart(const TCoreActionListStartMessage& m) {
  Write(false, [&](IQXLogArchive& a) {
    a.Receiver_StartActionList(m.TargetCurrentID, m.ParentActionID, m.ActionListName, m.ActionListInstance,
                               m.ParentActionInstance, m.MessageDateTime);
  });
}

void TQXLogReceiver::ActionListEnd(const TCoreActionListEndMessage& m) {
  Write(true, [&](IQXLogArchive& a) {
    a.Receiver_EndActionList(m.TargetCurrentID, m.ActionListInstance, m.MessageDateTime, m.ActionListResult);
  });
}

void TQXLogReceiver::TargetStatus(const TCoreTargetStatusMessage& m) {
  Write(false, [&](IQXLogArchive& a) {
    a.Receiver_LogTargetMessage(m.ParentTargetID, m.ParentTargetInstance, m.Status, m.MessageText);
  });
}

void TQXLogReceiver::WriteStart(IQXLogArchive& a, const TCoreActionStartMessage& m) {
  a.Receiver_StartAction(m.ActionID, m.OriginalActionID, m.ParentActionID, m.TargetCurrentID, m.ActionName,
                         m.ActionClassName, m.ActionLogTitle, m.ActionInstance, m.ParentActionInstance,
                         m.TargetInstance, m.ActionStatus, m.MessageDateTime, m.ActionHidden);
}

void TQXLogReceiver::WriteEnd(IQXLogArchive& a, const TCoreActionEndMessage& m) {
  a.Receiver_EndAction(m.ActionID, m.TargetCurrentID, m.ActionInstance, m.ActionListInstance, m.ActionResult,
                       m.ActionStatus, m.MessageDateTime, /*isGroup=*/false);
}

void TQXLogReceiver::WritePendingStart() {
  if (!FPendingStart) return;
  const TCoreActionStartMessage m = std::move(*FPendingStart);
  FPendingStart.reset();
  IQXLogArchive* archive = FArchive.Get();
  if (!archive) return;
  auto write = [&](IQXLogArchive& a) { WriteStart(a, m); };
  WriteTo(*archive, false, true, write);
}

std::exception_ptr TQXLogReceiver::WritePendingStartFirst() {
  try {
    WritePendingStart();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void TQXLogReceiver::DeliveryIdle() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  WritePendingStart();
}

void TQXLogReceiver::ActionStart(const TCoreActionStartMessage& m) {
  if (!FWriteToLogFile) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  WritePendingStart();
  // Held back only for the archive that writes a start and its end at once.
  if (dynamic_cast<TQXLogArchive*>(FArchive.Get())) {
    FPendingStart = m;
    return;
  }
  Write(false, [&](IQXLogArchive& a) { WriteStart(a, m); });
}

void TQXLogReceiver::ActionEnd(const TCoreActionEndMessage& m) {
  if (!FWriteToLogFile) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto* archive = dynamic_cast<TQXLogArchive*>(FArchive.Get());
  if (archive && FPendingStart && FPendingStart->ActionID == m.ActionID &&
      FPendingStart->ActionInstance == m.ActionInstance) {
    const TCoreActionStartMessage s = std::move(*FPendingStart);
    FPendingStart.reset();
    auto write = [&](IQXLogArchive&) {
      archive->Receiver_StartAndEndAction(s.ActionID, s.OriginalActionID, s.ParentActionID, s.TargetCurrentID,
                                          s.ActionName, s.ActionClassName, s.ActionLogTitle, s.ActionInstance,
                                          s.ParentActionInstance, s.TargetInstance, s.ActionStatus,
                                          s.MessageDateTime, s.ActionHidden, m.ActionResult, m.ActionStatus,
                                          m.MessageDateTime);
    };
    WriteTo(*archive, false, true, write);
    return;
  }
  Write(true, [&](IQXLogArchive& a) { WriteEnd(a, m); });
}

void TQXLogReceiver::ActionStatus(const TCoreActionStatusMessage& m) {
  Write(false, [&](IQXLogArchive& a) {
    a.Receiver_LogMessage(m.ActionID, m.ActionInstance, m.MessageText, m.Status, m.MessageDateTime);
  });
}

void TQXLogReceiver::ActionSetLogTitle(const TCoreActionSetLogTitleMessage& m) {
  Write(false, [&](IQXLogArchive& a) { a.Receiver_SetActionLogTitle(m.ActionID, m.ActionInstance, m.LogTitle); });
}

void TQXLogReceiver::StartMessageGroup(const TCoreActionStartMessageGroupMessage& m) {
  Write(false, [&](IQXLogArchive& a) {
    a.Receiver_StartMessageGroup(m.ActionID, m.ActionInstance, m.MessageGroupName, m.MessageGroupType, m.Status);
  });
}

void TQXLogReceiver::EndMessageGroup(const TCoreActionEndMessageGroupMessage& m) {
  Write(true, [&](IQXLogArchive& a) { a.Receiver_EndMessageGroup(m.ActionID, m.ActionInstance, m.Status); });
}

void TQXLogReceiver::ChildrenDone(const TCoreActionChildrenDoneMessage& m) {
  Write(true, [&](IQXLogArchive& a) {
    a.Receiver_ActionChildrenDone(m.TargetCurrentID, m.ActionListInstance, m.ActionID, m.ActionInstance,
                                  m.HasChildErrors);
  });
}

}  // namespace Kestro::Core
