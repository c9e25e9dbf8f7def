/*
 * Runs real projects made of small scripted actions and makes their results observable to tests. A
 * test project registers the needed types once, creates an application instance and hangs probe
 * actions under an action list's root. The host joins that project to a runner and pumps until the
 * completion callback has raised its counter. Meanwhile a recorder can listen on a message channel
 * and turn each message into a line of text that tests wait for or compare. A separate watchdog
 * thread ends the process when a guarded scope takes too long.
 */
#include "Core/Stepping/RunSupport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

namespace KestroTest {

KS_BEGIN_CLASS(TProbeAction, TQXAction)
  KS_ACTION_CLASS(TProbeAction);
  // The name the class is serialized under. Text is the only member declared as a property here;
  // Fail, Work and OnEnd are not.
  c.Attribute(SerializeAs("action.test.probe"));
  c.Property("Text", &TProbeAction::Text, &TProbeAction::Text);
KS_END_CLASS

KS_BEGIN_CLASS(TProbeComment, TQXAction)
  KS_ACTION_CLASS(TProbeComment);
  c.Attribute(SerializeAs("action.test.probecomment"));
KS_END_CLASS

bool TProbeAction::Execute() {
  // A Work function replaces the whole body, so Fail and Text are then ignored. Without one, a
  // Text of "step 8" logs "Echo step 8" and succeeds.
  if (Work) return Work(*this);
  if (Fail) {
    SendMessage(Text, TStatusTag::Error);
    return false;
  }
  SendMessage("Echo " + Text, TStatusTag::Information);
  return true;
}

void TProbeAction::EndAction(bool actionResult) {
  TQXAction::EndAction(actionResult);
  // Runs after the base class has done its own ending.
  if (OnEnd) OnEnd(*this);
}

void EnsureRunEnvironment() {
  static std::once_flag once;
  // Lets every fixture and project call this freely: later calls do nothing, and a concurrent
  // caller waits until the first registration has finished.
  std::call_once(once, [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    Variables::TargetParamValues::RegisterTypes();
    Variables::GlobalNamespaceManager::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    Actions::Base::RegisterTypes();
    ActionLists::RootAction::RegisterTypes();
    ActionLists::Dependencies::RegisterTypes();
    ActionLists::Target::RegisterTypes();
    Project::RegisterTypes();
    TSerializationRegistry::RegisterClass(TProbeAction::StaticClassInfo());
    TSerializationRegistry::RegisterClass(TProbeComment::StaticClassInfo());
  });
}

// --- TChannelRecorder -----------------------------------------------------------

TChannelRecorder::TChannelRecorder(const TRef<IMessageChannel>& channel) {
  FDispatcher = TMessageDispatcherFactory::CreateDispatcher();
  // The target is set before the channel, so a receiver is in place once messages can arrive. The
  // destructor undoes this in reverse order.
  FDispatcher->SetTarget(this);
  FDispatcher->SetChannel(channel);
}

TChannelRecorder::~TChannelRecorder() {
  FDispatcher->SetChannel(nullptr);
  FDispatcher->SetTarget(nullptr);
}

std::string TChannelRecorder::Name(const std::string& id) {
  // The first pair with a matching ID wins, and an ID without a pair is returned unchanged.
  for (auto& [i, n] : Names)
    if (i == id) return n;
  return id;
}

namespace {
const char* StatusName(TQXActionStatus s) {
  // Indexed by the numeric enum value, without a range check, so the status must lie between 0 and
  // 9. The entries for 2 and 8 keep the later names in place: 5 gives "bsCompleted".
  static const char* names[] = {"bsReady",   "bsBreak",   "bsRemoved2", "bsRunning",  "bsSkipped",
                                "bsCompleted", "bsError", "bsErrorIgnored", "bsRemoved8", "bsCompletedSkipped"};
  return names[static_cast<int>(s)];
}
const char* TagName(TStatusTag t) {
  static const char* names[] = {"Information", "Success", "Warning", "Error", "Debug"};
  return names[static_cast<int>(t)];
}
}  // namespace

void TChannelRecorder::DefaultHandler(const TKSMessageHeader& m) {
  std::string line;
  char id[8];
  // Every line starts with the message ID in at least four hex digits, so an ID of 26 gives
  // "001A". Prefixes given to WaitFor must include it.
  std::snprintf(id, sizeof id, "%04X", m.MsgID);
  line = id;
  switch (m.MsgID) {
    case TCoreBuildStartMessage::ID: {
      // The ID decides the concrete type, so each case label and its cast must name the same
      // message type.
      auto& r = static_cast<const TCoreBuildStartMessage&>(m);
      line += " BuildStart auto=" + std::to_string(r.IsAutoStart) + " restart=" + std::to_string(r.IsRestart);
      break;
    }
    case TCoreBuildEndMessage::ID: {
      auto& r = static_cast<const TCoreBuildEndMessage&>(m);
      line += " BuildEnd error=" + Name(r.ErrorActionID) + " instance=" + std::to_string(r.ErrorActionInstance) +
              " result=" + std::to_string(r.BuildResult) + " stopped=" + std::to_string(r.BuildStopped);
      break;
    }
    case TCoreBuildSetLogTitleMessage::ID:
      line += " LogTitle " + static_cast<const TCoreBuildSetLogTitleMessage&>(m).LogTitle;
      break;
    case TCoreActionListStartMessage::ID: {
      auto& r = static_cast<const TCoreActionListStartMessage&>(m);
      line += " ListStart " + r.ActionListName + " instance=" + std::to_string(r.ActionListInstance);
      break;
    }
    case TCoreActionListEndMessage::ID: {
      auto& r = static_cast<const TCoreActionListEndMessage&>(m);
      line += " ListEnd " + r.ActionListName + " result=" + std::to_string(r.ActionListResult);
      break;
    }
    case TCoreActionStartMessage::ID: {
      auto& r = static_cast<const TCoreActionStartMessage&>(m);
      line += " ActionStart " + Name(r.ActionID) + " " + StatusName(r.ActionStatus);
      // This guard ends with the case block, before the same non-recursive mutex is taken again
      // below. Storing the class name first means that whoever sees the ActionStart line also
      // finds its class name.
      std::lock_guard<std::mutex> lock(FLock);
      FStartClassNames.push_back(r.ActionClassName);
      break;
    }
    case TCoreActionEndMessage::ID: {
      auto& r = static_cast<const TCoreActionEndMessage&>(m);
      line += " ActionEnd " + Name(r.ActionID) + " result=" + std::to_string(r.ActionResult) + " " +
              StatusName(r.ActionStatus);
      break;
    }
    case TCoreActionChildrenDoneMessage::ID: {
      auto& r = static_cast<const TCoreActionChildrenDoneMessage&>(m);
      line += " ChildrenDone " + Name(r.ActionID) + " result=" + std::to_string(r.ActionResult);
      break;
    }
    case TCoreActionStatusMessage::ID: {
      auto& r = static_cast<const TCoreActionStatusMessage&>(m);
      line += std::string(" Status ") + TagName(r.Status) + " " + r.MessageText;
      break;
    }
    case TCoreTargetStatusMessage::ID: {
      auto& r = static_cast<const TCoreTargetStatusMessage&>(m);
      line += std::string(" ListStatus ") + TagName(r.Status) + " " + r.MessageText;
      break;
    }
    // An unknown message still produces a line, holding just its ID.
    default: break;
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(line);
  }
  FChanged.notify_all();
}

void TChannelRecorder::WaitFor(const std::string& prefix, size_t count) {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [&] {
    // Counts from the first recorded line on each wake-up, so lines that came before the call are
    // included and a count of 0 returns at once.
    size_t found = 0;
    for (auto& l : FLines)
      if (l.rfind(prefix, 0) == 0) ++found;
    return found >= count;
  });
}

std::vector<std::string> TChannelRecorder::StartClassNames() {
  std::lock_guard<std::mutex> lock(FLock);
  return FStartClassNames;
}

std::vector<std::string> TChannelRecorder::Lines() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLines;
}

// --- TMainThreadDeadline ----------------------------------------------------------

TMainThreadDeadline::TMainThreadDeadline(std::string what, std::chrono::seconds bound) {
  FWatch = std::thread([this, what = std::move(what), bound] {
    std::unique_lock<std::mutex> lock(FLock);
    // The flag is tested before sleeping too, so a scope that ends before this thread gets here is
    // not missed.
    if (FChanged.wait_for(lock, bound, [this] { return FLeft; })) return;
    std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what.c_str(),
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    // Ends the process without running destructors or exit handlers, which could block on the
    // stuck thread. The message is therefore flushed by hand first.
    std::_Exit(1);
  });
}

TMainThreadDeadline::~TMainThreadDeadline() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FLeft = true;
  }
  FChanged.notify_all();
  // The watcher uses this object's mutex and flag, so it must have ended before the members are
  // destroyed.
  FWatch.join();
}

// --- TTestProject ----------------------------------------------------------------

TTestProject::TTestProject() {
  // Types must be registered before the instance is created.
  EnsureRunEnvironment();
  App = NewApplicationInstance(false);
  App->NewProject();
  Project = App->GetProject();
  Default = Project->GetActionLists()->GetStartActionList();
}

TRef<TProbeAction> TTestProject::Add(const std::string& text, bool fail, const TRef<ITarget>& list) {
  auto a = MakeObject<TProbeAction>();
  a->Text = text;
  a->Fail = fail;
  a->SetDescription(text);
  // A null list means the project's start action list.
  TRef<ITarget> l = list ? list : Default;
  // Joining the list comes last, when text, failure flag and description are already set.
  a->SetParent(l->GetRootAction());
  return a;
}

TRef<TProbeComment> TTestProject::AddComment(const TRef<ITarget>& list) {
  auto a = MakeObject<TProbeComment>();
  TRef<ITarget> l = list ? list : Default;
  a->SetParent(l->GetRootAction());
  return a;
}

// --- TTestHost --------------------------------------------------------------------

TTestHost::TTestHost(TTestProject& project) {
  Runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
  Runner.SetProject(project.App, project.Project);
  // The callback keeps a pointer to this host, so the host must stay at its address while the
  // runner can still call it.
  Runner.SetOnCompleted([this](TProjectRunner&) { ++Completed; });
}

void TTestHost::PumpUntilCompleted() {
  // Waits for one completion more than counted so far: from 2 it waits for 3. A completion counted
  // before this line does not end the wait.
  const int target = Completed + 1;
  while (Completed < target) {
    Runner.WaitAndPump(50);
    
  }
}

void TTestHost::RunToEnd() {
  Runner.ResetForRun();
  Runner.Run();
  PumpUntilCompleted();
}

std::string TTestHost::RunToEndReportingFailure() {
  Runner.ResetForRun();
  Runner.Run();
  std::string failure;
  const int target = Completed + 1;
  while (Completed < target) {
    // The try sits inside the loop, so an exception does not end the wait: pumping goes on until
    // the run completes. If several are thrown, the last message is returned; if none, an empty
    // string.
    try {
      Runner.WaitAndPump(50);
    } catch (const Exception& e) {
      failure = e.Message();
    }
  }
  return failure;
}

}  // namespace KestroTest
