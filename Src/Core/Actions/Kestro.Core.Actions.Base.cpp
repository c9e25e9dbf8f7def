#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.ScopeExit.h"
#include "Core/Actions/Kestro.Core.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Format.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"
#include "Core/Scripting/Interfaces/Kestro.Core.Scripting.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"

namespace Kestro::Core {

namespace {

constexpr uint32_t cMaxPauseInterval = 18000000;  // five hours
constexpr const char* cCRLF = "\r\n";
// Asks the user to report an error the engine did not expect.
constexpr const char* cReportErrorText =
    "Please report this error, with the run log, to the maintainers of the Kestro engine.";

std::atomic<bool> gIsConsoleProcess{false};

// True when the text holds something other than blanks and control
// characters (a text that is not empty once trimmed).
bool HasText(const std::string& s) {
  for (unsigned char ch : s)
    if (ch > ' ') return true;
  return false;
}

const TActionClassAttribute* FindActionClassAttribute(TQXActionClass cls) {
  for (const TClassInfo* c = cls; c; c = c->Parent())
    if (const auto* a = c->Attribute<TActionClassAttribute>()) return a;
  return nullptr;
}

std::string ExceptionText(const std::exception& e) { return e.what(); }

}  // namespace

std::string ActionClassName(TQXActionClass cls) {
  const auto* a = FindActionClassAttribute(cls);
  return a ? a->ActionName() : std::string("CarrowmarkAction");
}

std::string ActionClassKeywords(TQXActionClass cls) {
  const auto* a = FindActionClassAttribute(cls);
  return a ? a->ActionKeywords() : std::string();
}

bool ActionClassIsComment(TQXActionClass cls) {
  const auto* a = FindActionClassAttribute(cls);
  return a && a->IsComment();
}

TVariableType VariableTypeOfLine(const TStringList& list, int index) {
  auto* tag = dynamic_cast<TVariableTypeTag*>(list.Objects(index).Get());
  return tag ? tag->Type : TVariableType::btVariant;
}

void SetIsConsoleProcess(bool value) { gIsConsoleProcess.store(value); }
bool IsConsoleProcess() { return gIsConsoleProcess.load(); }

// ---------------------------------------------------------------------------
// TActionStatusMessageScriptImpl
// ---------------------------------------------------------------------------

TActionStatusMessageScriptImpl::TActionStatusMessageScriptImpl(const std::string& text, TStatusTag tag,
                                                               const std::string& title)
    : FMessageTitle(title), FStatusTag(tag) {
  SetMessageText(text);
}

std::string TActionStatusMessageScriptImpl::GetMessageText() const {
  std::string result;
  for (int i = 0; i < FLines.Count(); ++i) {
    if (i > 0) result += cCRLF;
    result += FLines[i];
  }
  return result;
}

void TActionStatusMessageScriptImpl::SetMessageText(const std::string& value) { FLines.SetText(value); }

KS_BEGIN_CLASS(TActionStatusMessageScriptImpl, TInterfacedObject)
  c.Property("Lines", TypeInfos::TStrings(), &TActionStatusMessageScriptImpl::FLines);
  c.Property("MessageText", &TActionStatusMessageScriptImpl::GetMessageText,
             &TActionStatusMessageScriptImpl::SetMessageText);
  c.Property("MessageTitle", &TActionStatusMessageScriptImpl::GetMessageTitle,
             &TActionStatusMessageScriptImpl::SetMessageTitle);
  c.Property("StatusTag", &TActionStatusMessageScriptImpl::GetStatusTag,
             &TActionStatusMessageScriptImpl::SetStatusTag);
KS_END_CLASS

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

TQXAction::TQXAction() { FOriginalActionID = TSerializableObject::GetObjectID(); }

TQXAction::~TQXAction() = default;

void TQXAction::AfterConstruction() {
  TSerializableObject::AfterConstruction();
  AddActionScripts();
  // The image of the most-derived class, when a registry is there to ask.
  if (TCoreIoC::IsRegistered<ICoreActionService>()) {
    if (TRef<ICoreActionImageManager> images = ActionImageManager())
      FImageIndex = images->GetImageIndexByClass(TClassInfo::Of(static_cast<IQXAction*>(this)));
  }
  FOriginalActionID = TSerializableObject::GetObjectID();
}

void TQXAction::BeforeDestruction() {
  // Messages sent from here on are dropped.
  SetObjectStates(GetObjectStates() + TObjectStates{osDestroying});
  // Destroying a running action is a programming error of the engine; a
  // destructor cannot raise it, so it is only recorded in the status.
  TSerializableObject::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// Class description
// ---------------------------------------------------------------------------

KS_BEGIN_CLASS(TQXAction, TSerializableObject)
  KS_ACTION_CLASS(TQXAction);
  c.Interfaces<IQXAction, IQXActionInternal, IStringExpand, IQXVariableResolve, IQXScriptErrorReceiver>();
  using A = TQXAction;
  // The object ID is stored with the action, so that breakpoints and the
  // values an action persists (both keyed by it) find the action again after
  // the project is loaded.
  c.Property("ID", &A::GetObjectID, &A::SetObjectID);
  c.Property("ActionTypeID", &A::GetActionTypeID, &A::SetActionTypeID);
  c.Property("Description", &A::GetDescription, &A::SetDescription).Stored(&A::IsDescriptionStoredForWriters);
  c.Property("IgnoreFailure", &A::GetIgnoreFailure, &A::SetIgnoreFailure).Default(false);
  c.Property("Condition", &A::GetCondition);
  c.Property("Enabled", &A::GetEnabled, &A::SetEnabled).Default(true);
  c.Property("Locked", &A::GetLocked, &A::SetLocked).Default(false);
  c.Property("NodeCollapsed", &A::GetNodeCollapsed, &A::SetNodeCollapsed).Stored(false);
  c.Property("ActionLogTitle", &A::GetActionLogTitle, &A::SetActionLogTitle).Stored(&A::IsLogTitleStoredForWriters);
  c.Property("PauseInterval", &A::GetPauseInterval, &A::SetPauseInterval).Default(0u);
  c.Property("ChildActionCount", &A::GetChildActionCount);
  c.Property("HasChildActions", &A::GetHasChildActions);
  c.Property("ActionName", &A::InternalGetActionName);
  c.Property("ActionComment", &A::GetActionComment, &A::SetActionComment);
  c.Property("SuppressStatusMessages", &A::GetSuppressStatusMessages, &A::SetSuppressStatusMessages).Default(false);
  c.Property("LogToVariable", TypeInfos::TVariableName(), &A::GetLogToVariable, &A::SetLogToVariable);
  c.Property("MaxRetryAttempts", &A::GetMaxRetryAttempts, &A::SetMaxRetryAttempts).Default(0u);
  c.Property("RetryPauseInterval", &A::GetRetryPauseInterval, &A::SetRtryPauseInterval).Default(1000u);
  c.Property("ExpandActionLogTitle", &A::GetExpandActionLogTitle, &A::SetExpandActionLogTitle).Default(true);
  c.Property("ActionTextColor", &A::GetActionTextColor, &A::SetActionTextColor)
      .Default(0u)
      .Attribute(SerializeIfForced());
  c.Property("ActionDescription", &A::GetActionDescriptionProp, &A::SetActionDescriptionProp)
      .Stored(false)
      .Attribute(SerializeIfForced());
  c.Property("InstanceID", &A::GetInstanceID);
  c.Property("LogActionProperties", &A::GetLogActionProperties, &A::SetLogActionProperties).Default(false);
  c.Property("HideActionFromLog", &A::GetHideActionFromLog, &A::SetHideActionFromLog).Default(false);
  c.Property("ActionPackage", &A::GetActionPackage);
  c.Property("ErrorCount", &A::GetErrorCount);
  c.Property("Errors", &A::GetErrors);
  c.Property("TimedOut", &A::GetTimedOut);
  c.Property("RetryCount", &A::GetRetryCountProp);
KS_END_CLASS

bool TQXAction::IsDescriptionStoredForWriters() {
  return !FDescription.empty() && FDescription != GetFormattedDescription();
}
bool TQXAction::IsLogTitleStoredForWriters() { return !FActionLogTitle.empty() && FActionLogTitle != GetDescription(); }
std::string TQXAction::GetActionDescriptionProp() { return GetFormattedDescription(); }
uint32_t TQXAction::GetRetryCountProp() { return static_cast<uint32_t>(FRetryCount); }

// ---------------------------------------------------------------------------
// Serialization hooks and identity
// ---------------------------------------------------------------------------

void TQXAction::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) proc(TRef<ISerializable>(child));
  for (const auto& script : FScripts)
    if (HasText(script->GetScript())) proc(TRef<ISerializable>(script));
  for (const auto& monitor : FOutputMonitors)
    if (auto s = monitor.As<ISerializable>()) proc(s);
}

void TQXAction::AddChildObject(const TRef<ISerializable>& child) {
  TSerializableObject::AddChildObject(child);
  if (auto action = child.As<IQXAction>()) {
    action->SetParent(Self());
  } else if (auto script = child.As<IQXActionScript>()) {
    AddChildScript(script);
  } else if (auto monitor = child.As<IQXActionOutputMonitor>()) {
    FOutputMonitors.push_back(monitor);
  }
}

void TQXAction::Loaded() {
  TSerializableObject::Loaded();
  FOriginalActionID = GetObjectID();
  if (!FActionTypeID.empty() && TCoreIoC::IsRegistered<ICoreActionService>()) {
    if (TRef<ICoreActionImageManager> images = ActionImageManager())
      FImageIndex = images->GetImageIndexByID(FActionTypeID);
  }
}

void TQXAction::ResetID() {
  FOriginalActionID = GetObjectID();
  TSerializableObject::ResetID();
}

void TQXAction::ResetAllIDs() {
  TSerializableObject::ResetAllIDs();
  for (const auto& child : FChildActions) child->ResetAllIDs();
  FOriginalActionID = GetObjectID();
}

void TQXAction::RestoreID() {
  SetObjectID(FOriginalActionID);
  TSerializableObject::RestoreID();
}

std::string TQXAction::GetActionTypeID() { return FActionTypeID; }
void TQXAction::SetActionTypeID(const std::string& value) { FActionTypeID = value; }
std::string TQXAction::GetOriginalActionID() { return FOriginalActionID; }
void TQXAction::SetOriginalActionID(const std::string& value) { FOriginalActionID = value; }
std::string TQXAction::GetInstanceID() { return GetObjectID() + std::to_string(FRunCount); }

std::string TQXAction::GetEffectiveLockID() {
  std::string id = GetObjectLockID();
  return id.empty() ? GetObjectID() : id;
}

std::string TQXAction::InternalGetActionName() {
  return ActionClassName(TClassInfo::Of(static_cast<IQXAction*>(this)));
}

std::string TQXAction::GetFormattedDescription() { return InternalGetActionName(); }

std::string TQXAction::GetDescription() { return FDescription.empty() ? GetFormattedDescription() : FDescription; }

void TQXAction::SetDescription(const std::string& value) {
  FDescription = SameTextAZ(value, GetFormattedDescription()) ? std::string() : value;
}

std::string TQXAction::GetActionLogTitle() { return FActionLogTitle.empty() ? GetDescription() : FActionLogTitle; }

void TQXAction::SetActionLogTitle(const std::string& value) {
  FActionLogTitle = value == GetDescription() ? std::string() : value;
  if (FContext) FContext->SendSetActionLogTitleMessage(Self(), GetActionLogTitle());
}

std::string TQXAction::GetErrorActionDescription() {
  // Without variables there is nothing to expand the description against.
  if (!GetVariableNameSpace()) return GetDescription();
  return ExpandExpression(GetDescription(), false);
}

std::string TQXAction::GetActionPackage() {
  if (!FPackageNameKnown) {
    if (TCoreIoC::IsRegistered<ICoreActionService>())
      FPackageName = ActionServiceInternal()->GetPackageByName(InternalGetActionName());
    FPackageNameKnown = true;
  }
  return FPackageName;
}

std::string TQXAction::GetCopyRight() {
  auto now = std::chrono::system_clock::now();
  auto days = std::chrono::floor<std::chrono::days>(now);
  int year = static_cast<int>(std::chrono::year_month_day(days).year());
  return "Copyright (c) " + std::to_string(year) + " the Kestro engine authors";
}

bool TQXAction::GetIgnoreFailure() { return FIgnoreFailure && GetCanIgnoreFailure(); }
bool TQXAction::GetCanIgnoreFailure() { return GetActionType() != TQXActionType::atRunActionListAction; }
bool TQXAction::GetIsRunable() {
  return FEnabled && !FFiltered && !ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this))); }

void TQXAction::SetPauseInterval(uint32_t value) { FPauseInterval = std::min(value, cMaxPauseInterval); }

// ---------------------------------------------------------------------------
// Designer lists
// ---------------------------------------------------------------------------

void TQXAction::GetPropertyAlias(TStringList& alias) {
  alias.Clear();
  for (const char* line :
       {"[Behaviour]", "Enabled", "IgnoreFailure=Ignore Failure", "PauseInterval=Pause Interval",
        "MaxRetryAttempts=Retry Attempts", "RetryPauseInterval=Retry Pause Interval", "[Run As User]",
        "ImpersonateUser=Enable Run As User", "ImpersonateUserName=Username",
        "ImpersonateUseNetCredOnly=Use Network Credentials Only", "[Logging]", "ActionLogTitle=Action Log Title",
        "ExpandActionLogTitle=Expand Action Log Title", "LogToVariable=Log To Variable",
        "LogActionProperties=Log Action Properties", "HideActionFromLog=Hide Action From Log",
        "SuppressStatusMessages=Suppress Log Messages", "[Identity]", "ActionName=Action Name",
        "ActionPackage=Package", "[Description]", "Description", "ActionComment=Comment"})
    alias.Add(line);
  alias.Add("[" + InternalGetActionName() + "]");
}

void TQXAction::GetPropertyHelp(TStringList& desc) {
  desc.Add("Description=Describes the purpose of the action.\r\n\r\nClear this property to revert to an automatic "
           "description.");
  desc.Add("ActionComment=Allows you to add documentation to the action instance\r\n\r\nThis property is visible in "
           "the Runtime tab of the action property page.");
  desc.Add("Enabled=Enables/Disables the Action");
  desc.Add("IgnoreFailure=If set, failure of the action will be ignored (the action will always be treated as if it "
           "succeeded.)");
  desc.Add("PauseInterval=Interval (ms) to pause after completing action");
  desc.Add("MaxRetryAttempts=The number of retry attempts to make if the action fails");
  desc.Add("ActionLogTitle=Sets a different title for the action for logging purposes. This title is only ever used "
           "in the Log.\r\n\r\nClear this property to revert to the Description.");
  desc.Add("ExpandActionLogTitle=Expand variables in the Action Log Title");
  desc.Add("LogToVariable=Sets the value of the specified variable to the output of the action");
  desc.Add("LogActionProperties=Records the properties of the action to the log before the action runs");
  desc.Add("HideActionFromLog=Hide the action from the log unless it executes in error");
  desc.Add("RetryPauseInterval=The length of time to wait between retries (in ms)");
  desc.Add("SuppressStatusMessages=Prevents logging of the action messages");
  desc.Add("ActionPackage=The action is loaded from this action package file.");
  desc.Add("ActionName=The action name, as shown in the Action Types list.");
}

void TQXAction::GetHiddenProperties(TStringList& props) {
  for (const char* p : {"ActionTypeID", "NodeCollapsed", "ChildActionCount", "IsAction", "ActionTextColor"})
    props.Add(p);
  if (!GetCanIgnoreFailure()) props.Add("IgnoreFailure");
  props.Add("ImpersonateToken");
  if (!CanImpersonateUser())
    for (const char* p : {"ImpersonateUser", "ImpersonateUsername", "ImpersonatePassword", "ImpersonateUseNetCredOnly"})
      props.Add(p);
  for (const char* p : {"ActionDescription", "InstanceID", "OutputMonitors", "Password"}) props.Add(p);
}

void TQXAction::GetReadOnlyProperties(TStringList& props) { props.Add("ActionPackage"); }

void TQXAction::GetNonSearchProperties(TStringList& props) {
  for (const char* p : {"ActionName", "Password", "EncryptedPassword", "Cookie"}) props.Add(p);
}

bool TQXAction::ShowInCodeComplete(const TPropInfo* propInfo) {
  if (!propInfo) return false;
  const TTypeInfo& type = propInfo->PropType();
  if (type.Kind() == TTypeKind::tkInterface && type.InterfaceID() == IQXActionScript::IID) return false;
  for (const char* name : {"NodeCollapsed", "ActionTypeID", "IsAction", "Enabled"})
    if (SameTextAZ(propInfo->Name(), name)) return false;
  return ShowInCodeCompleteEx(type.Name(), propInfo->Name());
}

bool TQXAction::ShowInCodeCompleteEx(const std::string&, const std::string&) { return true; }

// ---------------------------------------------------------------------------
// Copying
// ---------------------------------------------------------------------------

namespace {
// Clones the breakpoints of `source`'s children onto `copy`'s children at
// the same positions, as deep as the child counts agree.
void CloneChildBreakPoints(const TRef<IQXAction>& source, const TRef<IQXAction>& copy) {
  int32_t n = source->GetChildActionCount();
  if (n != copy->GetChildActionCount()) return;
  for (int32_t i = 0; i < n; ++i) {
    TRef<IQXAction> s = source->GetChildAction(i);
    TRef<IQXAction> c = copy->GetChildAction(i);
    if (TRef<IActionBreakPoint> bp = s->GetBreakPoint()) c->CloneBreakPoint(bp);
    CloneChildBreakPoints(s, c);
  }
}
}  // namespace

TRef<IQXAction> TQXAction::CloneAction(bool includeChildren, const TRef<ISerializable>& newRoot, bool newIDs) {
  TRef<ISerializable> root = newRoot ? newRoot : GetRootObject();
  TRef<ISerializable> copied = CopyKSXMLObject(TRef<ISerializable>(static_cast<ISerializable*>(this)), root);
  TRef<IQXAction> copy = copied.As<IQXAction>();
  if (!copy) throw EInvalidOperation("Cannot copy action " + GetDescription());
  if (newIDs) copy->ResetID();
  if (FBreakPoint) copy->CloneBreakPoint(FBreakPoint);
  if (includeChildren) {
    CloneChildBreakPoints(Self(), copy);
  } else {
    for (int32_t i = copy->GetChildActionCount() - 1; i >= 0; --i) copy->GetChildAction(i)->SetParent(nullptr);
  }
  return copy;
}

// ---------------------------------------------------------------------------
// Dynamic properties and persisted values
// ---------------------------------------------------------------------------

void TQXAction::RegisterDynamicProperty(const std::string& name) {
  const TClassInfo* cls = TClassInfo::Of(static_cast<IQXAction*>(this));
  const TPropInfo* prop = cls ? cls->FindProperty(name) : nullptr;
  if (!prop || !prop->IsPublished())
    throw Exception("Cannot register dynamic property " + name + ". Property does not exist.");
  if (!FDynamicProperties) FDynamicProperties = std::make_unique<TStringList>();
  for (int i = 0; i < FDynamicProperties->Count(); ++i)
    if (SameTextAZ((*FDynamicProperties)[i], name)) return;
  FDynamicProperties->Add(name);
}

void TQXAction::UnRegisterDynamicProperty(const std::string& name) {
  if (!FDynamicProperties) return;
  for (int i = 0; i < FDynamicProperties->Count(); ++i)
    if (SameTextAZ((*FDynamicProperties)[i], name)) {
      FDynamicProperties->Delete(i);
      return;
    }
}

void TQXAction::ClearDynamicProperties() { FDynamicProperties.reset(); }

bool TQXAction::PersistValue(const std::string& description, const std::string& name, std::string& error,
                             const std::string& value) {
  error.clear();
  if (FOriginalActionID.empty()) return false;
  TRef<IQXProject> store = GetProject();
  if (!store) return false;
  if (!description.empty()) store->ProjectInfoActionPersistValue(FOriginalActionID, "Description", description);
  store->ProjectInfoActionPersistValue(FOriginalActionID, name, value);
  return true;
}

bool TQXAction::SaveDynamicProperties() {
  if (!FDynamicProperties) return true;
  IInterface* self = static_cast<IQXAction*>(this);
  const TClassInfo* cls = TClassInfo::Of(self);
  for (int i = 0; i < FDynamicProperties->Count(); ++i) {
    const std::string& name = (*FDynamicProperties)[i];
    const TPropInfo* prop = cls->FindProperty(name);
    std::string error;
    std::string value = GetPropAsString(self, prop);
    if (!PersistValue(i == 0 ? GetDescription() : std::string(), name, error, value)) {
      SendMessage("Unable to persist property : " + name + " : " + error, TStatusTag::Error);
      return false;
    }
  }
  return true;
}

void TQXAction::LoadDynamicProperties() {
  if (!FDynamicProperties) return;
  TRef<IQXProject> store = GetProject();
  if (!store) return;
  IInterface* self = static_cast<IQXAction*>(this);
  const TClassInfo* cls = TClassInfo::Of(self);
  for (int i = 0; i < FDynamicProperties->Count(); ++i) {
    const std::string& name = (*FDynamicProperties)[i];
    const TPropInfo* prop = cls->FindProperty(name);
    std::string current = GetPropAsString(self, prop);
    std::string stored = store->ProjectInfoActionRetrieveValue(FOriginalActionID, name);
    SetPropAsString(self, prop, stored.empty() ? current : stored);
  }
}

void TQXAction::BeforeDeletion() { DeletePersistance(); }

void TQXAction::DeletePersistance() {
  if (TRef<IQXProject> store = GetProject())
    store->ProjectInfoActionClearPersistValues(FOriginalActionID);
}

// ---------------------------------------------------------------------------
// Run state
// ---------------------------------------------------------------------------

TRef<IQXActionContext> TQXAction::GetActionContext() { return FContext; }

void TQXAction::SetActionStatus(TQXActionStatus value) {
  FActionStatus = value;
  if (FInjected) FInjected->SetActionStatus(value);
}

void TQXAction::SetRunCount(int32_t value) {
  FRunCount = value;
  if (FInjected) FInjected->SetRunCount(value);
}

void TQXAction::Inject(const TRef<IQXAction>& value) { FInjected = value; }

std::string TQXAction::GetStatusText() {
  switch (FActionStatus) {
    case TQXActionStatus::bsBreak:
      return "Paused";
    case TQXActionStatus::bsRunning:
      return "Running";
    case TQXActionStatus::bsSkipped:
    case TQXActionStatus::bsCompletedSkipped:
      return "Skipped";
    case TQXActionStatus::bsCompleted:
      return FRunCount < 2 ? std::string("Completed") : "Completed x " + std::to_string(FRunCount);
    case TQXActionStatus::bsError:
      return "Error";
    case TQXActionStatus::bsErrorIgnored:
      return "Error Ignored";
    default:
      return {};
  }
}

void TQXAction::ResetBuildStatus() {
  FRunCount = 0;
  FRetryCount = 0;
  FActionStatus = TQXActionStatus::bsReady;
  {
    std::lock_guard guard(FMessageStateLock);
    FErrorCount = 0;
    FErrors.clear();
  }
  FFiltered = false;
  FLastProgress = 254;
  if (FInjected) FInjected->ResetBuildStatus();
  if (auto reset = Self().As<IQXActionNeedsRuntimeReset>()) reset->Reset();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ResetBuildStatus();
}

namespace {
// Whether actions of `action`'s class take a runtime reset. The answer
// depends on the class alone, and a run resets every action of a list
// before it starts, so it is looked up per class rather than found by a
// cross-cast per action (which costs more than the rest of the walk). Each
// thread keeps its own small table (no lock), keyed by the class's type
// name copied, so that a class whose library was unloaded leaves nothing
// behind that could be read.
bool ClassNeedsRuntimeReset(TQXAction& action) {
  thread_local std::vector<std::pair<std::string, bool>> known;
  const char* name = typeid(action).name();
  for (const auto& [knownName, needs] : known)
    if (knownName == name) return needs;
  const bool needs = dynamic_cast<IQXActionNeedsRuntimeReset*>(&action) != nullptr;
  known.emplace_back(name, needs);
  return needs;
}
}  // namespace

void TQXAction::ResetChildrenAtRuntime(bool resetParentAction) {
  if (resetParentAction && ClassNeedsRuntimeReset(*this))
    if (auto reset = Self().As<IQXActionNeedsRuntimeReset>()) reset->Reset();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ResetChildrenAtRuntime(true);
}

bool TQXAction::GetIsInteractive() {
  Variant v = GetVariableValue("ISINTERACTIVE");
  try {
    return v.ToBoolean();
  } catch (const std::exception&) {
    // A value that is no Boolean counts as not interactive.
    return false;
  }
}

std::shared_ptr<TEvent> TQXAction::GetRunEvent() {
  std::lock_guard guard(FRunEventLock);
  return FRunEvent;
}

// ---------------------------------------------------------------------------
// The lifecycle
// ---------------------------------------------------------------------------

void TQXAction::StartAction(const TRef<IQXActionContext>& context) {
  Assert(static_cast<bool>(context), "StartAction needs a context");
  FContext = context;
  FStopSignalled.store(false);
  // A terminate counts for this run of the action from here on: one that
  // arrives before the execution begins ends it as soon as it begins.
  FTerminated.store(0);
  SetActionStatus(TQXActionStatus::bsReady);
  SetRunCount(FRunCount + 1);
  for (const auto& monitor : FOutputMonitors) monitor->Reset();
}

void TQXAction::EndAction(bool) {
  {
    std::lock_guard guard(FMessageStateLock);
    FLogCapture = nullptr;
  }
  FContext = nullptr;
}

void TQXAction::ReportUnhandled(const std::string& message) {
  // The report must not fail in turn: the "OnStatusMessage" script (which
  // may be what failed) does not see these messages.
  bool wasInHandler = FInStatusHandler.exchange(true);
  struct TRestore {
    std::atomic<bool>& F;
    bool Was;
    ~TRestore() { F.store(Was); }
  } restore{FInStatusHandler, wasInHandler};
  SendMessage("An Unhandled Exception occured in Action : " + GetDescription(), TStatusTag::Error);
  SendMessage(message, TStatusTag::Error);
  SendMessage(cReportErrorText, TStatusTag::Error);
  SetActionStatus(TQXActionStatus::bsError);
}

bool TQXAction::DoExecute() {
  bool result = false;
  if (FStopSignalled.load() || FTerminated.load() != 0) return false;
  {
    std::lock_guard guard(FRunEventLock);
    FRunEvent = std::make_shared<TEvent>(/*manualReset=*/false, /*initialState=*/false);
  }
  // Frees the run event under its lock whatever happens below.
  struct TRunEventScope {
    TQXAction& A;
    ~TRunEventScope() {
      std::lock_guard guard(A.FRunEventLock);
      A.FRunEvent.reset();
    }
  } runEventScope{*this};

  if (!FContext) throw EAssertionFailed("FContext is nil in DoExecute");
  FCurrentActionListID = FContext->GetCurrentActionListID();
  SetActionStatus(TQXActionStatus::bsRunning);
  {
    std::lock_guard guard(FMessageStateLock);
    FStatusTagStack.clear();
  }

  if (!FLogToVariable.empty() && !FSuppressStatusMessages && IsVariableDefined(FLogToVariable)) {
    std::lock_guard guard(FMessageStateLock);
    FLogCapture = CreateStringBuilder();
  }

  if (FExpandActionLogTitle) {
    try {
      ExpandExpression(GetActionLogTitle(), true);
    } catch (const std::exception& e) {
      SendMessage("Expanding log title failed : " + ExceptionText(e), TStatusTag::Warning);
    }
  }

  if (FLogActionProperties) LogActionProperties();

  try {
    FRetryCount = 0;
    result = InternalExecute();
    if (!result && GetActionType() != TQXActionType::atTryAction && FTerminated.load() == 0) {
      while (!result && !FStopSignalled.load() && FTerminated.load() == 0 && RetryAllowed()) {
        ++FRetryCount;
        SendMessage("Retrying action (" + std::to_string(FRetryCount) + " of " + std::to_string(FMaxRetryAttempts) +
                        ")...",
                    TStatusTag::Warning);
        // A stop or terminate during the pause ends it and the retrying.
        if (!RetryPause()) break;
        for (const auto& monitor : FOutputMonitors) monitor->Reset();
        result = InternalExecute();
      }
    }

    TRef<IQXStringBuilder> capture;
    {
      std::lock_guard guard(FMessageStateLock);
      capture = FLogCapture;
    }
    if (!FLogToVariable.empty() && capture && !FSuppressStatusMessages) {
      {
        std::lock_guard guard(FMessageStateLock);
        FLogCapture = nullptr;
      }
      try {
        SetVariable(FLogToVariable, Variant(capture->AsString()));
      } catch (const std::exception& e) {
        SendMessage("Log to Variable failed : " + ExceptionText(e), TStatusTag::Error);
        result = false;
      }
    }

    if (IsStopSignalled()) result = false;

    if (result) {
      if (FActionStatus != TQXActionStatus::bsSkipped && FActionStatus != TQXActionStatus::bsCompletedSkipped)
        SetActionStatus(TQXActionStatus::bsCompleted);
    } else {
      SetActionStatus(FIgnoreFailure ? TQXActionStatus::bsErrorIgnored : TQXActionStatus::bsError);
    }

    if (FActionStatus != TQXActionStatus::bsError && FPauseInterval > 0) {
      std::shared_ptr<TEvent> pause;
      {
        std::lock_guard guard(FRunEventLock);
        FPauseEvent = std::make_shared<TEvent>(/*manualReset=*/false, /*initialState=*/false);
        pause = FPauseEvent;
      }
      FPausingAfterRun.store(true);
      struct TPauseScope {
        TQXAction& A;
        ~TPauseScope() {
          {
            std::lock_guard guard(A.FRunEventLock);
            A.FPauseEvent.reset();
          }
          A.FPausingAfterRun.store(false);
          try {
            if (A.FContext) A.FContext->SendActionContinuingMessage(A.Self());
          } catch (...) {
            // The continuing message is best effort once the pause is over;
            // the run's own outcome must not be replaced by it.
          }
        }
      } pauseScope{*this};
      FContext->SendActionPausingMessage(Self());
      pause->WaitFor(FPauseInterval);
    }
    if (FActionStatus != TQXActionStatus::bsError && FPauseInterval > 0 && FTerminated.load() != 0) {
      SendMessage("Action Terminated.", TStatusTag::Error);
      SetActionStatus(TQXActionStatus::bsError);
      result = false;
    }
  } catch (const std::exception& e) {
    ReportUnhandled(ExceptionText(e));
  }
  return result;
}

bool TQXAction::RetryPause() {
  FRetryWake.ResetEvent();
  if (FStopSignalled.load() || FTerminated.load() != 0) return false;
  FRetryWake.WaitFor(FRetryPauseInterval);
  return !FStopSignalled.load() && FTerminated.load() == 0;
}

bool TQXAction::InternalExecute() {
  if (std::shared_ptr<TEvent> runEvent = GetRunEvent()) runEvent->ResetEvent();
  SetErrors(std::string());
  bool result = false;
  try {
    try {
      BeforeActionExecute();
      result = Execute();
    } catch (...) {
      AfterExecute(false);
      throw;
    }
    AfterExecute(result);
  } catch (const EFailAction& e) {
    SendMessage(e.Message(), TStatusTag::Error);
    result = false;
  }
  for (const auto& monitor : FOutputMonitors) result = monitor->GetResult(result, Self());
  return result;
}

bool TQXAction::RetryAllowed() {
  if (static_cast<uint32_t>(FRetryCount) >= FMaxRetryAttempts) return false;
  TRef<IQXActionScript> onRetry = GetScriptByName("OnRetry");
  if (!onRetry || !HasText(onRetry->GetScript())) return true;
  TRef<IQXActionScriptParams> params = onRetry->GetParams();
  if (auto p = params->GetParamByName("Action"))
    p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(this)), false));
  if (auto p = params->GetParamByName("CurrentRetry")) p->SetParamValue(Variant(static_cast<int32_t>(FRetryCount + 1)));
  if (auto p = params->GetParamByName("AllowRetry")) p->SetParamValue(Variant(true));
  Variant scriptResult;
  bool ran = false;
  try {
    ran = ExecuteScript("OnRetry", scriptResult);
  } catch (const std::exception& e) {
    throw Exception("Could not execute OnRetry script : " + ExceptionText(e));
  }
  if (!ran) throw Exception("OnRetry script failed");
  TRef<IQXActionScriptParameter> allow = params->GetParamByName("AllowRetry");
  return allow && allow->GetParamValue().ToBoolean();
}

void TQXAction::LogActionProperties() {
  StartMessageGroup("Action Properties", TMessageGroupType::gtActionProperties, TStatusTag::Information);
  try {
    TStringList hidden;
    GetHiddenProperties(hidden);
    IInterface* self = static_cast<IQXAction*>(this);
    for (const TPropInfo* prop : GetPropertyList(self, true)) {
      bool isHidden = false;
      for (int i = 0; i < hidden.Count() && !isHidden; ++i) isHidden = SameTextAZ(hidden[i], prop->Name());
      if (isHidden || !prop->IsWritable() || !prop->IsStored(self)) continue;
      std::string value;
      // Enciphered properties and passwords hold secrets: their values never
      // reach the log.
      if (prop->HasAttribute<SerializeEncrypted>() || LowerCaseAZ(prop->Name()).find("password") != std::string::npos) {
        value = "*****";
      } else {
        value = GetPropAsString(self, prop);
        if (Utf16Length(value) > 50) value = Utf16Copy(value, 1, 50) + "...";
        std::replace(value.begin(), value.end(), '\r', ' ');
        std::replace(value.begin(), value.end(), '\n', ' ');
      }
      SendMessage(prop->Name() + " = " + value, TStatusTag::Information);
    }
  } catch (const std::exception& e) {
    SendMessage("Error logging action properties: " + ExceptionText(e), TStatusTag::Error);
  }
  EndMessageGroup(TStatusTag::Information);
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void TQXAction::SendMessage(const std::string& value, TStatusTag statusTag) {
  if (GetObjectStates().Contains(osDestroying) || !FContext) return;
  if (statusTag == TStatusTag::Error) {
    // The error text is the message of the action's exception, which a
    // Catch hands on in a variable: it holds no secret.
    const std::string error = TSecretTexts::Mask(value);
    std::lock_guard guard(FMessageStateLock);
    ++FErrorCount;
    if (FErrors.empty())
      FErrors = error;
    else
      FErrors += cCRLF + error;
  }
  std::string text = value;
  TStatusTag tag = statusTag;
  bool suppress = FSuppressStatusMessages;
  if (FMonitoringSuspended == 0 && !suppress && !FOutputMonitors.empty()) {
    uint32_t tagCopy = static_cast<uint32_t>(tag);
    TMonitorExpandExpressionProc expand = [this](const std::string& v, bool raise) { return ExpandExpression(v, raise); };
    TRef<IInterface> self(static_cast<IQXAction*>(this));
    for (const auto& monitor : FOutputMonitors) {
      bool monitorSuppress = false;
      monitor->MonitorOutput(self, expand, text, tagCopy, monitorSuppress);
      if (monitorSuppress) suppress = true;
    }
    tag = static_cast<TStatusTag>(tagCopy);
  }
  if (!suppress) {
    TRef<TActionStatusMessageScriptImpl> message = MakeObject<TActionStatusMessageScriptImpl>(text, tag, std::string());
    HandleStatusMessage(*message);
    CheckStatusStack(tag);
  }
}

void TQXAction::HandleStatusMessage(TActionStatusMessageScriptImpl& message) {
  if (!FInStatusHandler.exchange(true)) {
    struct TGuard {
      std::atomic<bool>& F;
      ~TGuard() { F.store(false); }
    } guard{FInStatusHandler};
    if (FContext) {
      TRef<IQXActionScript> script = GetScriptByName("OnStatusMessage");
      if (script && HasText(script->GetScript())) {
        TRef<IQXActionScriptParams> params = script->GetParams();
        TRef<ICoreScriptingService> scripting = CoreScriptingService();
        if (auto p = params->GetParamByName("Action"))
          p->SetParamValue(scripting->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(this)), false));
        if (auto p = params->GetParamByName("StatusMessage"))
          p->SetParamValue(scripting->GetDispatchWrapper(TRef<IInterface>(&message), false));
        Variant scriptResult;
        bool ran = false;
        try {
          ran = ExecuteScript("OnStatusMessage", scriptResult);
        } catch (const std::exception& e) {
          throw Exception("Could not execute OnStatusMessage script : " + ExceptionText(e));
        }
        if (!ran) throw Exception("OnStatusMessage script failed to compile.");
      }
    }
    std::lock_guard captureGuard(FMessageStateLock);
    if (!FSuppressStatusMessages && FLogCapture) {
      try {
        FLogCapture->AddLine(message.GetMessageText());
      } catch (const std::exception& e) {
        throw Exception("Could not send log message : " + ExceptionText(e) + " [" + message.GetMessageText() + "]");
      }
    }
  }
  if (FContext) FContext->SendMessage(Self(), message.GetMessageText(), message.GetStatusTag());
}

void TQXAction::CheckStatusStack(TStatusTag tag) {
  std::lock_guard guard(FMessageStateLock);
  if (FStatusTagStack.empty()) return;
  if (static_cast<int>(FStatusTagStack.back()) < static_cast<int>(tag)) FStatusTagStack.back() = tag;
}

void TQXAction::SendMessageFromScript(const TScriptMethodArgs& args) {
  if (args.size() == 1)
    SendMessage(args[0].ToString(), TStatusTag::Information);
  else if (args.size() == 2)
    SendMessage(args[0].ToString(), static_cast<TStatusTag>(args[1].ToInt64()));
}

void TQXAction::SendProgress(const std::string& statusText, int32_t progress) {
  if (IsConsoleProcess()) return;
  if (progress == FLastProgress && statusText.empty()) return;
  if (!FContext) return;
  FLastProgress = static_cast<uint8_t>(std::clamp(progress, 0, 100));
  FContext->SendProgress(Self(), statusText, progress);
}

void TQXAction::SendMetricInt(const std::string& metricCategory, const std::string& metric, int32_t intValue,
                              bool singleton) {
  if (FContext) FContext->SendMetricInt(Self(), metricCategory, metric, intValue, singleton);
}

void TQXAction::SendMetricString(const std::string& metricCategory, const std::string& metric,
                                 const std::string& value, bool singleton) {
  if (FContext) FContext->SendMetricString(Self(), metricCategory, metric, value, singleton);
}

void TQXAction::SetLogTitle(const std::string& value) {
  if (FContext) FContext->SendSetLogTitleMessage(value);
}

void TQXAction::StartMessageGroup(const std::string& groupName, TMessageGroupType groupType, TStatusTag statusTag) {
  if (!FContext || FSuppressStatusMessages) return;
  FContext->SendStartMessageGroup(Self(), groupName, groupType, statusTag);
  std::lock_guard guard(FMessageStateLock);
  FStatusTagStack.push_back(statusTag);
}

void TQXAction::EndMessageGroup(TStatusTag statusTag) {
  if (!IsInMessageGroup() || !FContext) return;
  FContext->SendEndMessageGroup(Self(), statusTag);
  {
    std::lock_guard guard(FMessageStateLock);
    if (!FStatusTagStack.empty()) FStatusTagStack.pop_back();
  }
  CheckStatusStack(statusTag);
}

void TQXAction::EndMessageGroup() {
  TStatusTag top;
  {
    std::lock_guard guard(FMessageStateLock);
    if (FStatusTagStack.empty()) return;
    top = FStatusTagStack.back();
  }
  EndMessageGroup(top);
}

bool TQXAction::IsInMessageGroup() {
  std::lock_guard guard(FMessageStateLock);
  return !FStatusTagStack.empty();
}

int32_t TQXAction::GetErrorCount() {
  std::lock_guard guard(FMessageStateLock);
  return FErrorCount;
}

std::string TQXAction::GetErrors() {
  std::lock_guard guard(FMessageStateLock);
  return FErrors;
}

void TQXAction::SetErrors(const std::string& value) {
  std::lock_guard guard(FMessageStateLock);
  FErrors = value;
}

void TQXAction::SuspendMonitoring() { ++FMonitoringSuspended; }
void TQXAction::ResumeMonitoring() {
  if (FMonitoringSuspended > 0) --FMonitoringSuspended;
}

void TQXAction::Synchronize(const std::function<void()>& method) {
  if (!FContext) return;
  if (IsConsoleProcess())
    method();
  else
    FContext->Synchronize(method);
}

void TQXAction::SetProjectModified() {
  TRef<IQXActionContext> context = FContext;
  if (!context) return;
  TRef<IInterface> app = context->GetApplicationInstance();
  if (auto flag = app ? app.As<IQXProjectModifiedFlag>() : nullptr) flag->SetModified(true);
}

TRef<IProcess> TQXAction::CreateProcess() { return TProcess::NewProcess(); }

void TQXAction::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// ---------------------------------------------------------------------------
// Stop, terminate, pause (any thread)
// ---------------------------------------------------------------------------

void TQXAction::StopSignalled() {
  FStopSignalled.store(true);
  SendMessage("Stop signalled.", TStatusTag::Error);
  {
    std::lock_guard guard(FRunEventLock);
    if (FPauseEvent) FPauseEvent->SetEvent();
  }
  FRetryWake.SetEvent();
}

bool TQXAction::IsStopSignalled() { return FStopSignalled.load(); }

void TQXAction::TerminateAction() {
  // The marker first, then the wake-ups: an execution that clears its run
  // event before it waits (each attempt does) then still sees the marker.
  FTerminated.store(-1);
  {
    std::lock_guard guard(FRunEventLock);
    if (FPauseEvent) FPauseEvent->SetEvent();
    if (FRunEvent) FRunEvent->SetEvent();
  }
  FRetryWake.SetEvent();
  SendMessage("Terminating...", TStatusTag::Error);
}

bool TQXAction::GetCanTerminate() {
  if (FCanTerminate.load()) return true;
  std::lock_guard guard(FRunEventLock);
  return static_cast<bool>(FPauseEvent);
}

void TQXAction::SetCanTerminate(bool value) {
  if (FCanTerminate.exchange(value) == value) return;
  if (FCanTerminateChanged) FCanTerminateChanged(value);
}

void TQXAction::SkipPause() {
  std::lock_guard guard(FRunEventLock);
  if (FPauseEvent) FPauseEvent->SetEvent();
}

bool TQXAction::CanSkipPause() {
  std::lock_guard guard(FRunEventLock);
  return static_cast<bool>(FPauseEvent);
}

// ---------------------------------------------------------------------------
// Script events
// ---------------------------------------------------------------------------

void TQXAction::AddActionScripts() {
  AddConditionScript();
  if (ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this)))) return;
  AddBeforeActionScript();
  AddAfterActionScript();
  AddOnStatusMessageScript();
  AddOnRetryScript();
}

TRef<IQXActionScript> TQXAction::AddScript(const std::string& name) {
  if (TRef<IQXActionScript> existing = GetScriptByName(name)) return existing;
  TRef<IQXActionScript> script = CreateScriptObject();
  script->SetName(name);
  script->SetScriptLanguage(cDefaultScriptLanguage);
  FScripts.push_back(script);
  return script;
}

void TQXAction::DeclareStandardParams(const TRef<IQXActionScript>& script, bool readFromFile) {
  TRef<IQXActionScriptParams> params = script->GetParams();
  const std::string name = script->GetName();
  const TTypeInfo* boolean = &TypeInfos::Boolean();
  if (name == "BeforeAction") {
    params->AddParam("Action", TScriptParamType::ptConst);
    auto skip = params->AddParam("SkipAction", TScriptParamType::ptVar);
    if (readFromFile) skip->SetParamTypeInfo(boolean);
  } else if (name == "AfterAction") {
    params->AddParam("Action", TScriptParamType::ptConst);
    auto result = params->AddParam("ActionResult", TScriptParamType::ptVar);
    if (readFromFile) result->SetParamTypeInfo(boolean);
    params->AddParam("Continue", TScriptParamType::ptVar)->SetParamTypeInfo(boolean);
  } else if (name == "OnStatusMessage") {
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("StatusMessage", TScriptParamType::ptConst)
        ->SetParamTypeInfo(&TActionStatusMessageScriptImpl::StaticClassInfo().TypeInfo());
  } else if (name == "OnRetry") {
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("CurrentRetry", TScriptParamType::ptConst);
    auto allow = params->AddParam("AllowRetry", TScriptParamType::ptVar);
    if (readFromFile) allow->SetParamTypeInfo(boolean);
  } else if (name == "Condition") {
    if (readFromFile) InitialiseScriptParams(script);
  } else if (readFromFile) {
    InitialiseScriptParams(script);
  }
}

TRef<IQXActionScript> TQXAction::AddConditionScript() { return AddScript("Condition"); }

TRef<IQXActionScript> TQXAction::AddBeforeActionScript() {
  TRef<IQXActionScript> script = AddScript("BeforeAction");
  DeclareStandardParams(script, false);
  return script;
}

TRef<IQXActionScript> TQXAction::AddAfterActionScript() {
  TRef<IQXActionScript> script = AddScript("AfterAction");
  DeclareStandardParams(script, false);
  return script;
}

TRef<IQXActionScript> TQXAction::AddOnStatusMessageScript() {
  TRef<IQXActionScript> script = AddScript("OnStatusMessage");
  DeclareStandardParams(script, false);
  return script;
}

TRef<IQXActionScript> TQXAction::AddOnRetryScript() {
  TRef<IQXActionScript> script = AddScript("OnRetry");
  DeclareStandardParams(script, false);
  return script;
}

void TQXAction::ClearScripts() {
  FScripts.clear();
  AddActionScripts();
}

void TQXAction::AddChildScript(const TRef<IQXActionScript>& script) {
  if (ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this)))) return;
  const std::string name = script->GetName();
  bool placed = false;
  for (auto& existing : FScripts)
    if (existing->GetName() == name) {
      existing = script;
      placed = true;
      break;
    }
  if (!placed) {
    // An event whose name differs only in letter case is not taken.
    if (GetScriptByName(name)) return;
    FScripts.push_back(script);
  }
  script->GetParams()->Clear();
  DeclareStandardParams(script, true);
}

TRef<IQXActionScript> TQXAction::GetCondition() { return GetScriptByName("Condition"); }

TRef<IQXActionScript> TQXAction::GetScript(int32_t index) {
  if (index < 0 || index >= GetScriptCount()) return nullptr;
  return FScripts[static_cast<size_t>(index)];
}

TRef<IQXActionScript> TQXAction::GetScriptByName(const std::string& name) {
  for (const auto& script : FScripts)
    if (SameTextAZ(script->GetName(), name)) return script;
  return nullptr;
}

int32_t TQXAction::GetIndexOfScript(const std::string& name) {
  for (size_t i = 0; i < FScripts.size(); ++i)
    if (SameTextAZ(FScripts[i]->GetName(), name)) return static_cast<int32_t>(i);
  return -1;
}

void TQXAction::SetDefaultScriptLang(const std::string& value) {
  for (const auto& script : FScripts) script->SetScriptLanguage(value);
}

bool TQXAction::ActionHasScript() {
  for (const auto& script : FScripts)
    if (!SameTextAZ(script->GetName(), "Condition") && HasText(script->GetScript())) return true;
  return false;
}

bool TQXAction::ActionHasCondition() {
  TRef<IQXActionScript> condition = GetCondition();
  return condition && HasText(condition->GetScript());
}

void TQXAction::ScriptFailed(const std::string&, const std::string& errorText) { FLastScriptError = errorText; }

bool TQXAction::ExecuteScript(const std::string& name, Variant& result) {
  FLastScriptError.clear();
  if (!FContext) return false;
  TScopeExit releaseObjects([&] { ReleaseScriptObjectParams(GetScriptByName(name)); });
  return FContext->ExecuteScript(Self(), name, result);
}

// ---------------------------------------------------------------------------
// Breakpoints
// ---------------------------------------------------------------------------

void TQXAction::CreateBreakPoint() {
  TRef<IActionBreakPoint> bp = MakeInterface<IActionBreakPoint, TActionBreakPoint>();
  bp->SetActionID(GetObjectID());
  FBreakPoint = bp;
}

void TQXAction::CloneBreakPoint(const TRef<IActionBreakPoint>& breakPointToClone) {
  FBreakPoint = breakPointToClone ? breakPointToClone->Clone() : nullptr;
}

// ---------------------------------------------------------------------------
// The action tree
// ---------------------------------------------------------------------------

TRef<IQXAction> TQXAction::GetParent() { return FParent ? FParent->Data() : nullptr; }

void TQXAction::InternalSetParent(const TRef<IQXAction>& parent) {
  Assert(static_cast<bool>(parent), "InternalSetParent needs a parent");
  FParent = MakeObject<TWeakReference<IQXAction>>(parent);
}

void TQXAction::SetParent(const TRef<IQXAction>& value) {
  TRef<IQXAction> self = Self();
  if (TRef<IQXAction> old = GetParent()) old->RemoveChildAction(self);
  FParent = nullptr;
  if (!value) return;
  FParent = MakeObject<TWeakReference<IQXAction>>(value);
  value->AddChildAction(self);
  ParentChanged();
}

bool TQXAction::IsChild(const TRef<IQXAction>& action) {
  return action && SameObject(action->GetParent(), Self());
}

bool TQXAction::IsSibling(const TRef<IQXAction>& action) {
  return action && SameObject(action->GetParent(), GetParent());
}

std::string TQXAction::GetParentActionID() {
  TRef<IQXAction> parent = GetParent();
  if (!parent || parent->GetIsRootAction()) return {};
  return parent->GetObjectID();
}

std::string TQXAction::GetParentInstanceID() {
  TRef<IQXAction> parent = GetParent();
  if (!parent || parent->GetIsRootAction()) return {};
  return parent->GetObjectID() + std::to_string(parent->GetRunCount());
}

bool TQXAction::GetIsRootAction() { return !FParent; }

TRef<IQXAction> TQXAction::GetActionByOriginalID(const std::string& originalID) {
  for (const auto& child : FChildActions)
    if (SameTextAZ(child->GetOriginalActionID(), originalID)) return child;
  for (const auto& child : FChildActions)
    if (TRef<IQXAction> found = child->GetActionByOriginalID(originalID)) return found;
  return nullptr;
}

TRef<IQXAction> TQXAction::GetNextSibling() {
  TRef<IQXAction> parent = GetParent();
  if (!parent) return nullptr;
  return parent->GetChildAction(parent->GetChildActionIndexOf(Self()) + 1);
}

TRef<IQXAction> TQXAction::GetPrevSibling() {
  TRef<IQXAction> parent = GetParent();
  if (!parent) return nullptr;
  int32_t i = parent->GetChildActionIndexOf(Self());
  return i > 0 ? parent->GetChildAction(i - 1) : nullptr;
}

TRef<IQXAction> TQXAction::GetChildAction(int32_t index) {
  if (index < 0 || index >= GetChildActionCount()) return nullptr;
  return FChildActions[static_cast<size_t>(index)];
}

int32_t TQXAction::GetChildActionCount() { return static_cast<int32_t>(FChildActions.size()); }
bool TQXAction::GetHasChildActions() { return !FChildActions.empty(); }

int32_t TQXAction::GetChildActionIndexOf(const TRef<IQXAction>& action) {
  // The run engine asks for a sibling of every action it steps, walking the
  // children in order: try where the last look-up ended and the place after
  // it, then compare the interface pointers of all children (no casts), and
  // only then look for the same object reached through another interface
  // pointer.
  const IQXAction* wanted = action.Get();
  const size_t count = FChildActions.size();
  const size_t hint = static_cast<size_t>(FChildIndexHint.load(std::memory_order_relaxed));
  for (size_t i = hint; i < count && i <= hint + 1; ++i)
    if (FChildActions[i].Get() == wanted) return RememberChildIndex(i);
  for (size_t i = 0; i < count; ++i)
    if (FChildActions[i].Get() == wanted) return RememberChildIndex(i);
  for (size_t i = 0; i < count; ++i)
    if (SameObject(FChildActions[i], action)) return RememberChildIndex(i);
  return -1;
}

int32_t TQXAction::RememberChildIndex(size_t index) const {
  FChildIndexHint.store(static_cast<int32_t>(index), std::memory_order_relaxed);
  return static_cast<int32_t>(index);
}

void TQXAction::AddChildAction(const TRef<IQXAction>& action) {
  if (!action || IsChildAction(action)) return;
  FChildActions.push_back(action);
}

void TQXAction::RemoveChildAction(const TRef<IQXAction>& action) {
  int32_t i = GetChildActionIndexOf(action);
  if (i < 0) return;
  FChildActions.erase(FChildActions.begin() + i);
}

bool TQXAction::IsChildAction(const TRef<IQXAction>& action) { return GetChildActionIndexOf(action) >= 0; }

bool TQXAction::IsUnder(const TRef<IQXAction>& action) {
  for (TRef<IQXAction> p = GetParent(); p; p = p->GetParent())
    if (SameObject(p, action)) return true;
  return false;
}

void TQXAction::ParentChanged() {
  HandleParentChanged();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ParentChanged();
}

TRef<IQXAction> TQXAction::GetFirstExcutableChildAction() {
  for (const auto& child : FChildActions)
    if (child->GetIsRunable()) return child;
  return nullptr;
}

TRef<IQXAction> TQXAction::GetNextExcutableChildAction(const TRef<IQXAction>& action) {
  for (int32_t i = GetChildActionIndexOf(action) + 1; i < GetChildActionCount(); ++i)
    if (FChildActions[static_cast<size_t>(i)]->GetIsRunable()) return FChildActions[static_cast<size_t>(i)];
  return nullptr;
}

void TQXAction::Clear() {
  BeforeDeletion();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->Clear();
  FChildActions.clear();
}

void TQXAction::RemoveChildren() { FChildActions.clear(); }

bool TQXAction::GetHasChildErrors() {
  for (const auto& child : FChildActions)
    if (child->GetActionStatus() == TQXActionStatus::bsError || child->GetHasChildErrors()) return true;
  return false;
}

bool TQXAction::CanMoveTo(const TRef<IQXAction>& newParent) {
  return !newParent || !newParent->IsUnderAsync() || !IsActionOrKidsBannedUnderAsync();
}

bool TQXAction::IsUnderAsync() {
  if (GetActionType() == TQXActionType::atAsyncAction) return true;
  TRef<IQXAction> parent = GetParent();
  return parent && parent->IsUnderAsync();
}

bool TQXAction::IsActionOrKidsBannedUnderAsync() {
  if (!CanRunUnderAsync()) return true;
  for (const auto& child : FChildActions)
    if (child->IsActionOrKidsBannedUnderAsync()) return true;
  return false;
}

bool TQXAction::IsHiddenFromLog() {
  if (FHideActionFromLog) return true;
  TRef<IQXAction> parent = GetParent();
  return parent && parent->GetHideActionFromLog();
}

void TQXAction::MoveChildBefore(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) {
  int32_t from = GetChildActionIndexOf(childAction);
  int32_t to = GetChildActionIndexOf(action);
  if (from < 0 || to < 0 || from == to) return;
  TRef<IQXAction> moved = FChildActions[static_cast<size_t>(from)];
  FChildActions.erase(FChildActions.begin() + from);
  FChildActions.insert(FChildActions.begin() + to, moved);
}

void TQXAction::MoveChildAfter(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) {
  int32_t from = GetChildActionIndexOf(childAction);
  int32_t to = GetChildActionIndexOf(action);
  if (from < 0 || to < 0 || from == to) return;
  TRef<IQXAction> moved = FChildActions[static_cast<size_t>(from)];
  FChildActions.erase(FChildActions.begin() + from);
  size_t pos = std::min(static_cast<size_t>(to + 1), FChildActions.size());
  FChildActions.insert(FChildActions.begin() + static_cast<ptrdiff_t>(pos), moved);
}

TRef<IQXAction> TQXAction::GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) {
  Assert(static_cast<bool>(action), "GetNextAction needs the current action");
  TRef<IQXActionContext> saved = FContext;
  FContext = context;
  struct TRestore {
    TQXAction& A;
    TRef<IQXActionContext>& Saved;
    ~TRestore() { A.FContext = Saved; }
  } restore{*this, saved};
  return GetNextAction(action);
}

TRef<IQXAction> TQXAction::ActOnNext(TQXNextAction next) {
  TRef<IQXAction> self = Self();
  TRef<IQXAction> parent = GetParent();
  switch (next) {
    case TQXNextAction::naNone:
      return nullptr;
    case TQXNextAction::naFirstChild:
      if (TRef<IQXAction> first = GetFirstExcutableChildAction()) return first;
      return parent ? parent->GetNextAction(self) : nullptr;
    case TQXNextAction::naSelf:
      return self;
    case TQXNextAction::naDelegateToParent:
      return parent ? parent->GetNextAction(self) : nullptr;
    case TQXNextAction::naParentNextSibling: {
      if (!parent || parent->GetIsRootAction()) return nullptr;
      for (TRef<IQXAction> s = GetNextSibling(); s; s = s->GetNextSibling())
        if (s->GetEnabled() && !ActionClassIsComment(TClassInfo::Of(s->GetObjectImplmentation()))) return s;
      TRef<IQXAction> grand = parent->GetParent();
      return grand ? grand->GetNextAction(FContext, parent) : nullptr;
    }
  }
  return nullptr;
}

TRef<IQXAction> TQXAction::GetNextAction(const TRef<IQXAction>& action) {
  Assert(static_cast<bool>(action), "GetNextAction needs the current action");
  TRef<IQXAction> self = Self();
  bool takesPart = FEnabled && (FActionStatus == TQXActionStatus::bsReady ||
                                FActionStatus == TQXActionStatus::bsRunning ||
                                FActionStatus == TQXActionStatus::bsCompleted);
  if (!takesPart) {
    TRef<IQXAction> parent = GetParent();
    return parent ? parent->GetNextAction(self) : nullptr;
  }
  TQXNextAction next;
  if (SameObject(action, self)) {
    next = TQXNextAction::naFirstChild;
    GetNextActionSource(TQXNextActionSourceState::nsBeforeChildren, next);
    return ActOnNext(next);
  }
  if (!IsChildAction(action)) return nullptr;
  if (TRef<IQXAction> sibling = GetNextExcutableChildAction(action)) return sibling;
  next = TQXNextAction::naDelegateToParent;
  GetNextActionSource(TQXNextActionSourceState::nsAfterChildren, next);
  return ActOnNext(next);
}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

bool TQXAction::InternalValidate(const TRef<IInterface>& applicationInstance,
                                 const TRef<IQXActionValidateErrorList>& errorList, bool validateChildActions) {
  Assert(static_cast<bool>(errorList), "InternalValidate needs an error list");
  bool result = true;
  FValidationAppInstance = applicationInstance;
  struct TReset {
    TQXAction& A;
    ~TReset() {
      A.FValidating = false;
      A.FValidationAppInstance = nullptr;
    }
  } reset{*this};
  TRef<IQXActionValidationError> entry = errorList->AddActionValidationError(Self());
  FValidating = true;
  try {
    result = Validate(entry);
  } catch (const std::exception& e) {
    entry->AddError(std::string(), ExceptionText(e), nullptr);
    result = false;
  }
  FValidating = false;
  if (result) errorList->Remove(entry);
  if (validateChildActions)
    for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions))
      if (child->GetEnabled() && !child->InternalValidate(applicationInstance, errorList, true)) result = false;
  return result;
}

// ---------------------------------------------------------------------------
// Expansion and variables
// ---------------------------------------------------------------------------

namespace {
bool HasReference(const std::string& text) { return text.find_first_of("%$") != std::string::npos; }
}  // namespace

std::string TQXAction::ExpandExpression(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  // Only "%" and "$" start references: other text is its own expansion.
  if (!HasReference(text)) return text;
  return TExpressionExpander::ExpandExpression(GetProject(), GetVariableNameSpace(), text,
                                               raiseExceptions);
}

std::string TQXAction::SafeExpandExpression(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  // Only "%" and "$" start references: other text is its own expansion.
  if (!HasReference(text)) return text;
  return TExpressionExpander::SafeExpandExpression(GetProject(), GetVariableNameSpace(),
                                                   text, raiseExceptions);
}

std::string TQXAction::ExpandExpressionDefaults(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  // Only "%" and "$" start references: other text is its own expansion.
  if (!HasReference(text)) return text;
  return TExpressionExpander::ExpandExpressionDefault(GetProject(), GetVariableNameSpace(),
                                                      text, raiseExceptions);
}

std::string TQXAction::ExpandExpressionFunc(bool useDefaults, const TRef<IVariableNameSpace>& nameSpace,
                                            const TRef<IVariableAntiRecursion>& antiRecursion,
                                            const std::string& value, bool raiseExceptions) {
  std::string text = ActionExpandExpression(value);
  if (useDefaults)
    return TExpressionExpander::ExpandExpressionDefault(GetProject(), nameSpace, text, antiRecursion,
                                                        raiseExceptions);
  return TExpressionExpander::ExpandExpression(GetProject(), nameSpace, text, antiRecursion, raiseExceptions);
}

Variant TQXAction::ExpandExpressionFromScript(const TScriptMethodArgs& args) {
  if (args.size() == 1) return Variant(ExpandExpression(args[0].ToString(), true));
  if (args.size() == 2) return Variant(ExpandExpression(args[0].ToString(), args[1].ToBoolean()));
  return Variant(std::string());
}

bool TQXAction::TryExpandExpression(const std::string& propName, const std::string& value, std::string& newValue,
                                   bool failIfBlank) {
  try {
    newValue = ExpandExpression(value, true);
  } catch (const std::exception& e) {
    SendMessage("Error expanding " + propName + " : " + ExceptionText(e), TStatusTag::Error);
    return false;
  }
  if (failIfBlank && newValue.empty()) {
    SendMessage(propName + " is empty", TStatusTag::Error);
    return false;
  }
  return true;
}

std::string TQXAction::ExpandString(const std::string& s, bool raiseExceptions) {
  return ExpandExpression(s, raiseExceptions);
}

std::string TQXAction::ExpandStringWithDefaultValues(const std::string& s, bool raiseExceptions) {
  return ExpandExpressionDefaults(s, raiseExceptions);
}

TRef<IVariableNameSpace> TQXAction::GetVariableNameSpace() {
  if (TRef<IQXAction> parent = GetParent())
    if (TRef<IVariableNameSpace> ns = parent->GetVariableNameSpace()) return ns;
  if (TRef<IQXProject> project = GetProject()) return project->GetVariables();
  return nullptr;
}

bool TQXAction::IsVariableDefined(const std::string& name) {
  if (name.empty()) return false;
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  return ns && ns->IsVariableDefined(name);
}

Variant TQXAction::GetVariableValue(const std::string& variableName) {
  Variant local;
  if (GetLocalVariableValue(variableName, local)) return local;
  if (IsVariableDefined(variableName)) return GetVariableNameSpace()->GetVariableValue(variableName);
  return Variant(std::string());
}

std::string TQXAction::GetVariableAsString(const std::string& variableName) {
  std::string local;
  if (GetLocalVariableValueAsString(variableName, local)) return local;
  if (!IsVariableDefined(variableName)) return {};
  TRef<IVariable> v = GetVariableNameSpace()->ResolveVariable(variableName);
  return v ? v->GetAsString() : std::string();
}

std::string TQXAction::GetVariableDefaultValue(const std::string& variableName) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  TRef<IVariable> v = ns ? ns->ResolveVariable(variableName) : nullptr;
  return v ? v->GetDefaultValue() : std::string();
}

void TQXAction::SetVariableDefaultValue(const std::string& variableName, const std::string& value) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (TRef<IVariable> v = ns ? ns->ResolveVariable(variableName) : nullptr) v->SetDefaultValue(value);
}

void TQXAction::SetVariable(const std::string& variableName, const Variant& value) {
  if (TRef<IVariableNameSpace> ns = GetVariableNameSpace()) ns->SetVariableValue(variableName, value);
}

TVariableType TQXAction::GetVariableType(const std::string& variableName) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  return ns ? ns->GetVariableType(variableName) : TVariableType::btVariant;
}

bool TQXAction::ResolveVariable(const std::string& name, std::string& value) {
  value.clear();
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  TRef<IVariable> v;
  if (!ns || !ns->TryResolveVariable(name, v) || !v) return false;
  value = v->GetAsString();
  return true;
}

namespace {
const TVariableScopes cEditableScopes{TVariableScope::vtLocal, TVariableScope::vtParameters, TVariableScope::vtProject,
                                      TVariableScope::vtEnvironment};
}  // namespace

void TQXAction::GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                                 bool includeTypeInfo, TVariableTypes typeFilter) {
  list.Clear();
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  TVariableScopes editable = updatableScopes.IsEmpty() ? cEditableScopes : updatableScopes;
  for (const TRef<IVariable>& v : ns->AllVariables(TVariableScopes())) {
    if (editableVarsOnly && (!editable.Contains(v->GetVariableScope()) || v->GetIsMacro())) continue;
    TVariableType type = v->GetVariableType();
    if (!typeFilter.IsEmpty() && !typeFilter.Contains(type)) continue;
    if (includeTypeInfo)
      list.AddObject(v->GetName(), TRef<IInterface>(MakeObject<TVariableTypeTag>(type).Get()));
    else
      list.Add(v->GetName());
  }
}

void TQXAction::GetDateTimeVariables(TStringList& list, bool editableVarsOnly) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  for (const TRef<IVariable>& v : ns->AllVariables(TVariableScopes())) {
    if (v->GetVariableType() != TVariableType::btDateTime) continue;
    if (editableVarsOnly && (!cEditableScopes.Contains(v->GetVariableScope()) || v->GetIsMacro())) continue;
    list.AddObject(v->GetName(), TRef<IInterface>(MakeObject<TVariableTypeTag>(TVariableType::btDateTime).Get()));
  }
}

void TQXAction::GetVariablesNameDefaultValuePairs(TStringList& list) {
  TStringList pairs;
  pairs.SetSorted(true);
  pairs.SetDuplicates(TDuplicates::dupIgnore);
  if (TRef<IVariableNameSpace> ns = GetVariableNameSpace())
    for (const TRef<IVariable>& v : ns->AllVariables(TVariableScopes())) {
      std::string current = v->GetAsString();
      pairs.Add(v->GetName() + "=" + (!v->GetIsMacro() && current.empty() ? v->GetDefaultValue() : current));
    }
  list.Assign(pairs);
}

void TQXAction::ResetLocalVariblesForDesignTime() {
  ResetLocalVariablesEx(false);
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ResetLocalVariblesForDesignTime();
}

// ---------------------------------------------------------------------------
// Project and its objects
// ---------------------------------------------------------------------------

TRef<IQXProject> TQXAction::GetProject() {
  TRef<ISerializable> root = GetRootObject();
  return root ? root.As<IQXProject>() : nullptr;
}

std::string TQXAction::GetProjectFileName() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetFileName() : std::string();
}

TRef<IProjectObjectService> TQXAction::GetProjectObjectService() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetProjectObjectService() : nullptr;
}

TRef<IPropertySetService> TQXAction::GetPropertySetService() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetPropertySetService() : nullptr;
}

TRef<IFileSetService> TQXAction::GetFileSetService() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetFileSetService() : nullptr;
}

int32_t TQXAction::GetPropSetID(const std::string& name) {
  TRef<IPropertySetService> service = GetPropertySetService();
  return service ? service->GetPropertySetIndex(name) : -1;
}

void TQXAction::GetPropSetValue(const std::string& varName, int32_t varID, Variant& varValue) {
  TRef<IPropertySetService> service = GetPropertySetService();
  if (!service) return;
  TRef<IPropertySet> set = service->GetPropertySetByIndex(varID);
  if (set && SameTextAZ(set->Get_Name(), varName)) varValue = Variant(TRef<IInterface>(set.Get()));
}

int32_t TQXAction::GetFileSetID(const std::string& name) {
  TRef<IFileSetService> service = GetFileSetService();
  return service ? service->GetFileSetIndex(name) : -1;
}

void TQXAction::GetFileSetValue(const std::string& varName, int32_t varID, Variant& varValue) {
  varValue = Variant::Null();
  TRef<IFileSetService> service = GetFileSetService();
  if (!service) return;
  TRef<IFileSet> set = service->GetFileSetByIndex(varID);
  if (set && SameTextAZ(set->Name(), varName))
    varValue = CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(set.Get()), false);
}

// ---------------------------------------------------------------------------
// Encryption
// ---------------------------------------------------------------------------

std::string TQXAction::EncryptStringWithKey(const std::string& value, const std::string& key) {
  if (value.empty()) return {};
  TRef<IQXProject> project = GetProject();
  if (!project) throw EInvalidOperation("The action belongs to no project: nothing to encipher with");
  TCryptoAlgorithm algorithm = project->GetCryptoAlgorithm();
  if (key.empty()) return TCryptoUtils::EncryptString(algorithm, value);
  return TCryptoUtils::EncryptStringWithKey(algorithm, value, key);
}

std::string TQXAction::DecryptStringWithKey(const std::string& value, const std::string& key) {
  if (value.empty()) return {};
  TRef<IQXProject> project = GetProject();
  if (!project) throw EInvalidOperation("The action belongs to no project: nothing to decipher with");
  TCryptoAlgorithm algorithm = project->GetCryptoAlgorithm();
  if (key.empty()) return TCryptoUtils::DecryptString(algorithm, value);
  return TCryptoUtils::DecryptStringWithKey(algorithm, value, key);
}

std::string TQXAction::EncryptString(const std::string& value) { return EncryptStringWithKey(value, {}); }
std::string TQXAction::DecryptString(const std::string& value) { return DecryptStringWithKey(value, {}); }

namespace Actions::Base {
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXAction::StaticClassInfo());
  ActionScript::RegisterTypes();
}
}  // namespace Actions::Base

}  // namespace Kestro::Core
