// TQXAction: identity and published properties (class description, IDs,
// designer lists, copying, dynamic and persisted properties, encryption).
#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Actions/Kestro.Core.Actions.Base.Internal.h"

namespace Kestro::Core {

using namespace ActionBaseInternal;

namespace {

// In milliseconds: 5 * 60 * 60 * 1000 = 18,000,000. SetPauseInterval cuts larger values down to
// this limit.
constexpr uint32_t cMaxPauseInterval = 18000000;  // five hours

// One flag for the whole process, atomic so that threads can read it while another sets it. It
// reads false until SetIsConsoleProcess is called.
std::atomic<bool> gIsConsoleProcess{false};

// Searches from the class up through its parents and returns the first attribute found, so a class
// without one takes on that of its nearest ancestor. A null class gives nullptr, which the three
// functions below turn into their fallbacks.
const TActionClassAttribute* FindActionClassAttribute(TQXActionClass cls) {
  for (const TClassInfo* c = cls; c; c = c->Parent())
    if (const auto* a = c->Attribute<TActionClassAttribute>()) return a;
  return nullptr;
}

}  // namespace

// The fallback name applies when neither the class nor an ancestor carries the attribute, and also
// for a null class. Descriptions and package lookups build on this name, so it must not come back
// empty for lack of an attribute.
std::string ActionClassName(TQXActionClass cls) {
  const auto* a = FindActionClassAttribute(cls);
  return a ? a->ActionName() : std::string("CarrowmarkAction");
}

std::string ActionClassKeywords(TQXActionClass cls) {
  const auto* a = FindActionClassAttribute(cls);
  return a ? a->ActionKeywords() : std::string();
}

// A class without the attribute counts as a normal action, not as a comment, so GetIsRunable does
// not rule it out.
bool ActionClassIsComment(TQXActionClass cls) {
  const auto* a = FindActionClassAttribute(cls);
  return a && a->IsComment();
}

// The type travels as an object attached to the list line. A line with no object, or with an
// object of another class, fails the cast and is treated as a variant.
TVariableType VariableTypeOfLine(const TStringList& list, int index) {
  auto* tag = dynamic_cast<TVariableTypeTag*>(list.Objects(index).Get());
  return tag ? tag->Type : TVariableType::btVariant;
}

void SetIsConsoleProcess(bool value) { gIsConsoleProcess.store(value); }
bool IsConsoleProcess() { return gIsConsoleProcess.load(); }
// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

TQXAction::TQXAction() = default;

TQXAction::~TQXAction() = default;

void TQXAction::AfterConstruction() {
  TSerializableObject::AfterConstruction();
  AddActionScripts();
  // The image of the most-derived class, when a registry is there to ask.
  if (TCoreIoC::IsRegistered<ICoreActionService>()) {
    if (TRef<ICoreActionImageManager> images = ActionImageManager())
      FImageIndex = images->GetImageIndexByClass(TClassInfo::Of(static_cast<IQXAction*>(this)));
  }
  // Assigning an ID through SetObjectID stops the original ID from following it. Doing this last
  // discards anything recorded during construction, so a new action starts with both IDs equal.
  OriginalFollowsObjectID();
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
  // The predicate keeps generated text out of the stored project. Only a description that differs
  // from the automatic one is written.
  c.Property("Description", &A::GetDescription, &A::SetDescription).Stored(&A::IsDescriptionStoredForWriters);
  c.Property("IgnoreFailure", &A::GetIgnoreFailure, &A::SetIgnoreFailure).Default(false);
  // Registered with a getter alone, so the class description offers no way to assign it. The same
  // holds for the counts, names and error values registered this way below.
  c.Property("Condition", &A::GetCondition);
  c.Property("Enabled", &A::GetEnabled, &A::SetEnabled).Default(true);
  c.Property("Locked", &A::GetLocked, &A::SetLocked).Default(false);
  c.Property("NodeCollapsed", &A::GetNodeCollapsed, &A::SetNodeCollapsed).Stored(false);
  // The attribute names the Boolean property that switches variable expansion of this title on or
  // off, so the two property names must stay in step.
  c.Property("ActionLogTitle", &A::GetActionLogTitle, &A::SetActionLogTitle)
      .Stored(&A::IsLogTitleStoredForWriters)
      .Attribute(TExpandedTextAttribute("ExpandActionLogTitle"));
  c.Property("PauseInterval", &A::GetPauseInterval, &A::SetPauseInterval).Default(0u);
  c.Property("ChildActionCount", &A::GetChildActionCount);
  c.Property("HasChildActions", &A::GetHasChildActions);
  c.Property("ActionName", &A::InternalGetActionName);
  c.Property("ActionComment", &A::GetActionComment, &A::SetActionComment);
  c.Property("SuppressStatusMessages", &A::GetSuppressStatusMessages, &A::SetSuppressStatusMessages).Default(false);
  c.Property("LogToVariable", TypeInfos::TVariableName(), &A::GetLogToVariable, &A::SetLogToVariable)
      .Attribute(TVariableToWriteAttribute());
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
  // The methods scripts may call on the current action (registered for them
  // with the global script functions).
  c.ScriptMethod("SendMessageFromScript", &A::SendMessageFromScript);
  c.ScriptMethod("ExpandExpressionFromScript", &A::ExpandExpressionFromScript);
  c.Method("SetLogTitle", &A::SetLogTitle, {"value"});
  c.Method("SetVariable", &A::SetVariable, {"variableName", "value"});
  c.Method("GetChildAction", &A::GetChildAction, {"index"});
  c.Method("GetParent", &A::GetParent, {});
  c.Method("SendProgress", &A::SendProgress, {"statusText", "progress"});
  c.Method("Sleep", &A::Sleep, {"milliseconds"});
  c.Method("Echo", &A::Echo, {"value"});
  c.Method("SendMetricInt", &A::SendMetricInt, {"metricCategory", "metric", "intValue", "singleton"});
  c.Method("SendMetricString", &A::SendMetricString, {"metricCategory", "metric", "value", "singleton"});
  c.Method("EncryptString", &A::EncryptString, {"value"});
  c.Method("DecryptString", &A::DecryptString, {"value"});
  // Entries in brackets open a category and the entries after them belong to it, so the order
  // matters. "Name=Text" gives a property another display name, while a bare name keeps its own.
  // The closing kActionNameCategory is a placeholder that GetPropertyAlias replaces with the
  // action's name, so that the lines of a derived class follow under that heading.
  c.PropertyAliases({"[Behaviour]", "Enabled", "IgnoreFailure=Ignore Failure", "PauseInterval=Pause Interval",
                     "MaxRetryAttempts=Retry Attempts", "RetryPauseInterval=Retry Pause Interval", "[Run As User]",
                     "ImpersonateUser=Enable Run As User", "ImpersonateUserName=Username",
                     "ImpersonateUseNetCredOnly=Use Network Credentials Only", "[Logging]",
                     "ActionLogTitle=Action Log Title", "ExpandActionLogTitle=Expand Action Log Title",
                     "LogToVariable=Log To Variable", "LogActionProperties=Log Action Properties",
                     "HideActionFromLog=Hide Action From Log", "SuppressStatusMessages=Suppress Log Messages",
                     "[Identity]", "ActionName=Action Name", "ActionPackage=Package", "[Description]", "Description",
                     "ActionComment=Comment", kActionNameCategory});
  // Each entry is the property name, an equals sign and the help text. The name has to match the
  // registered property, not its display alias.
  c.PropertyHelp(
      {"Description=Describes the purpose of the action.\r\n\r\nClear this property to revert to an automatic "
       "description.",
       "ActionComment=Allows you to add documentation to the action instance\r\n\r\nThis property is visible in "
       "the Runtime tab of the action property page.",
       "Enabled=Enables/Disables the Action",
       "IgnoreFailure=If set, failure of the action will be ignored (the action will always be treated as if it "
       "succeeded.)",
       "PauseInterval=Interval (ms) to pause after completing action",
       "MaxRetryAttempts=The number of retry attempts to make if the action fails",
       "ActionLogTitle=Sets a different title for the action for logging purposes. This title is only ever used "
       "in the Log.\r\n\r\nClear this property to revert to the Description.",
       "ExpandActionLogTitle=Expand variables in the Action Log Title",
       "LogToVariable=Sets the value of the specified variable to the output of the action",
       "LogActionProperties=Records the properties of the action to the log before the action runs",
       "HideActionFromLog=Hide the action from the log unless it executes in error",
       "RetryPauseInterval=The length of time to wait between retries (in ms)",
       "SuppressStatusMessages=Prevents logging of the action messages",
       "ActionPackage=The action is loaded from this action package file.",
       "ActionName=The action name, as shown in the Action Types list."});
KS_END_CLASS

bool TQXAction::IsDescriptionStoredForWriters() {
  // An empty field means the automatic description is in use. Text equal to the automatic one is
  // not stored either, so after loading the action goes on following the generated text.
  return !FDescription.empty() && FDescription != GetFormattedDescription();
}
// Compared with the effective description, because that is what the title falls back to when it is
// empty.
bool TQXAction::IsLogTitleStoredForWriters() { return !FActionLogTitle.empty() && FActionLogTitle != GetDescription(); }
std::string TQXAction::GetActionDescriptionProp() { return GetFormattedDescription(); }
uint32_t TQXAction::GetRetryCountProp() { return static_cast<uint32_t>(FRetryCount); }

// ---------------------------------------------------------------------------
// Serialization hooks and identity
// ---------------------------------------------------------------------------

void TQXAction::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // Iterates over a copy of the list. The copied references keep the children alive, and proc may
  // add or remove children without invalidating the loop.
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) proc(TRef<ISerializable>(child));
  // An event never made has no text: it is not stored.
  for (int32_t i = 0, n = GetScriptCount(); i < n; ++i) {
    // The count was taken before the loop and the list may have shrunk since, so the index is
    // checked again under the monitor. Only the reference is copied inside it; reading the script
    // text and calling proc happen after it is released, so foreign code does not run while the
    // lock is held.
    TRef<IQXActionScript> script;
    MonitorEnter();
    if (static_cast<size_t>(i) < FScripts.size()) script = FScripts[static_cast<size_t>(i)].Script;
    MonitorExit();
    if (script && HasText(script->GetScript())) proc(TRef<ISerializable>(script));
  }
  // Monitors that do not implement ISerializable are skipped. Unlike the children, this list is
  // walked directly, so proc must not change it.
  for (const auto& monitor : FOutputMonitors)
    if (auto s = monitor.As<ISerializable>()) proc(s);
}

// The counterpart of GetChildren: it sorts each child by the interface it supports. Actions are
// tested first, then scripts, then output monitors, and an object supporting several goes to the
// first match.
void TQXAction::AddChildObject(const TRef<ISerializable>& child) {
  if (auto action = child.As<IQXAction>()) {
    // The child is linked through its own SetParent and not pushed into FChildActions here, so
    // both sides of the relation are handled in one place.
    action->SetParent(Self());
  } else if (auto script = child.As<IQXActionScript>()) {
    AddChildScript(script);
  } else if (auto monitor = child.As<IQXActionOutputMonitor>()) {
    FOutputMonitors.push_back(monitor);
  } else {
    TSerializableObject::AddChildObject(child);
  }
}

void TQXAction::Loaded() {
  TSerializableObject::Loaded();
  // Reading the stored ID goes through SetObjectID, which records the ID from construction as the
  // original. For an action built with ID A and loaded with ID B, the original would stay A; this
  // call makes it B, the key under which persisted values are looked up.
  OriginalFollowsObjectID();
  // An image found by type ID replaces the one AfterConstruction chose by class. Without a type ID
  // the class image stays.
  if (!FActionTypeID.empty() && TCoreIoC::IsRegistered<ICoreActionService>()) {
    if (TRef<ICoreActionImageManager> images = ActionImageManager())
      FImageIndex = images->GetImageIndexByID(FActionTypeID);
  }
}

// While the flag is set, GetOriginalActionID returns the current object ID and no second copy of
// the string is kept.
void TQXAction::OriginalFollowsObjectID() {
  FOriginalIsObjectID = true;
  // Swapping with a temporary also gives up the string's buffer, which clear() would normally
  // keep.
  std::string().swap(FOriginalActionID);
}

void TQXAction::SetObjectID(const std::string& id) {
  // The original ID keeps the value it had (it followed the old ID).
  if (FOriginalIsObjectID) {
    // The old ID has to be read before the base class overwrites it. Only the first change records
    // it: going from A to B and then to C leaves the original at A.
    FOriginalActionID = GetObjectID();
    FOriginalIsObjectID = false;
  }
  TSerializableObject::SetObjectID(id);
}

// Fixes the present ID as the original before a new one is made, replacing any earlier original.
// Persisted values are keyed by the original ID, so they are still found, and RestoreID can return
// to it.
void TQXAction::ResetID() {
  SetOriginalActionID(GetObjectID());
  TSerializableObject::ResetID();
}

// Gives new IDs to this action and, recursively, to its children. Unlike ResetID it then lets the
// original follow the new ID, so the link to values persisted under the old one is dropped and
// RestoreID has no earlier ID to return to.
void TQXAction::ResetAllIDs() {
  TSerializableObject::ResetAllIDs();
  for (const auto& child : FChildActions) child->ResetAllIDs();
  OriginalFollowsObjectID();
}

// The original is read before SetObjectID runs. Afterwards both IDs are equal, but the original is
// a fixed copy and no longer follows later changes.
void TQXAction::RestoreID() {
  SetObjectID(GetOriginalActionID());
  TSerializableObject::RestoreID();
}

std::string TQXAction::GetActionTypeID() { return FActionTypeID; }
void TQXAction::SetActionTypeID(const std::string& value) { FActionTypeID = value; }
std::string TQXAction::GetOriginalActionID() { return FOriginalIsObjectID ? GetObjectID() : FOriginalActionID; }
void TQXAction::SetOriginalActionID(const std::string& value) {
  FOriginalActionID = value;
  FOriginalIsObjectID = false;
}
// The run count is appended without a separator: ID "X" with a run count of 3 gives "X3". The
// value therefore changes whenever the count does.
std::string TQXAction::GetInstanceID() { return GetObjectID() + std::to_string(FRunCount); }

// An action without a lock ID of its own is locked under its object ID.
std::string TQXAction::GetEffectiveLockID() {
  std::string id = GetObjectLockID();
  return id.empty() ? GetObjectID() : id;
}

// Looks up the class of the actual object, so an instance of a derived class gets that class's
// name.
std::string TQXAction::InternalGetActionName() {
  return ActionClassName(TClassInfo::Of(static_cast<IQXAction*>(this)));
}

std::string TQXAction::GetFormattedDescription() { return InternalGetActionName(); }

std::string TQXAction::GetDescription() { return FDescription.empty() ? GetFormattedDescription() : FDescription; }

// Text matching the automatic description is stored as empty, which keeps the action in automatic
// mode. If the generated text is "Copy File", setting "Copy File" leaves the field empty, and the
// description changes along with the generated text.
void TQXAction::SetDescription(const std::string& value) {
  FDescription = SameTextAZ(value, GetFormattedDescription()) ? std::string() : value;
}

// Falls back in two steps: an empty title gives the description, and an empty description gives
// the generated text.
std::string TQXAction::GetActionLogTitle() { return FActionLogTitle.empty() ? GetDescription() : FActionLogTitle; }

void TQXAction::SetActionLogTitle(const std::string& value) {
  FActionLogTitle = value == GetDescription() ? std::string() : value;
  // Sends the effective title, not the value passed in. Clearing the title while the action has a
  // context therefore announces the description instead of an empty string.
  if (FContext) FContext->SendSetActionLogTitleMessage(Self(), GetActionLogTitle());
}

std::string TQXAction::GetErrorActionDescription() {
  // Without variables there is nothing to expand the description against.
  if (!GetVariableNameSpace()) return GetDescription();
  return ExpandExpression(GetDescription(), false);
}

// The package is looked up on the first call and the answer is kept. The separate flag is needed
// because an empty name is a valid answer and could not show whether the lookup was done.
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
  // year_month_day converts only from whole days, hence the rounding down. The system clock counts
  // in UTC, so around New Year the year can differ from the local one.
  auto days = std::chrono::floor<std::chrono::days>(now);
  int year = static_cast<int>(std::chrono::year_month_day(days).year());
  return "Copyright (c) " + std::to_string(year) + " the Kestro engine authors";
}

// The stored flag is masked, not cleared: an action that cannot ignore failure reports false
// whatever was set.
bool TQXAction::GetIgnoreFailure() { return FIgnoreFailure && GetCanIgnoreFailure(); }
bool TQXAction::GetCanIgnoreFailure() { return GetActionType() != TQXActionType::atRunActionListAction; }
// Three things keep an action from running: being disabled, being filtered out, or belonging to a
// class marked as a comment.
bool TQXAction::GetIsRunable() {
  return FEnabled && !FFiltered && !ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this))); }

// Larger values are cut down without an error: 20,000,000 becomes 18,000,000, while 5,000 stays as
// it is.
void TQXAction::SetPauseInterval(uint32_t value) { FPauseInterval = std::min(value, cMaxPauseInterval); }

// ---------------------------------------------------------------------------
// Designer lists
// ---------------------------------------------------------------------------

namespace {

// The classes whose designer lines an action shows, the root class first.
// An action class that declares no metadata of its own shows the lines of
// the action base.
std::vector<const TClassInfo*> DesignerClasses(const IQXAction* action) {
  const TClassInfo* cls = TClassInfo::Of(action);
  if (!cls) cls = &TQXAction::StaticClassInfo();
  std::vector<const TClassInfo*> chain;
  for (; cls; cls = cls->Parent()) chain.push_back(cls);
  // The walk goes from the derived class up to the root. Reversing it puts the base lines first,
  // so the action's own category follows the general ones.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace

void TQXAction::GetPropertyAlias(TStringList& alias) {
  // The list is emptied first, so earlier contents are lost. GetPropertyHelp and the other list
  // methods below append to what the caller passes in.
  alias.Clear();
  const std::string actionCategory = "[" + InternalGetActionName() + "]";
  for (const TClassInfo* cls : DesignerClasses(this))
    for (const std::string& line : cls->DeclaredPropertyAliases())
      alias.Add(line == kActionNameCategory ? actionCategory : line);
}

void TQXAction::GetPropertyHelp(TStringList& desc) {
  for (const TClassInfo* cls : DesignerClasses(this))
    for (const std::string& line : cls->DeclaredPropertyHelp()) desc.Add(line);
}

void TQXAction::GetHiddenProperties(TStringList& props) {
  for (const char* p : {"ActionTypeID", "NodeCollapsed", "ChildActionCount", "IsAction", "ActionTextColor"})
    props.Add(p);
  // Follows the same test as GetIgnoreFailure, so the designer does not offer a setting that would
  // have no effect.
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

// The fixed exclusions come first: a missing property, script-valued properties, recognised by
// their interface ID, and four named ones. What remains is decided by ShowInCodeCompleteEx, which
// cannot bring back a property refused here.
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
  // Children are paired by position alone, so with differing counts the pairs could be wrong. The
  // branch is then left without cloned breakpoints, while its siblings are still handled.
  if (n != copy->GetChildActionCount()) return;
  for (int32_t i = 0; i < n; ++i) {
    TRef<IQXAction> s = source->GetChildAction(i);
    TRef<IQXAction> c = copy->GetChildAction(i);
    if (TRef<IActionBreakPoint> bp = s->GetBreakPoint()) c->CloneBreakPoint(bp);
    CloneChildBreakPoints(s, c);
  }
}
}  // namespace

// Copies the action by way of its KSXML form. Breakpoints are neither published properties nor
// handed out by GetChildren, so they are cloned separately afterwards.
TRef<IQXAction> TQXAction::CloneAction(bool includeChildren, const TRef<ISerializable>& newRoot, bool newIDs) {
  TRef<ISerializable> root = newRoot ? newRoot : GetRootObject();
  TRef<ISerializable> copied = CopyKSXMLObject(TRef<ISerializable>(static_cast<ISerializable*>(this)), root);
  TRef<IQXAction> copy = copied.As<IQXAction>();
  // The copy comes back as a general serializable object. One that is missing or is not an action
  // is reported here, before it is used.
  if (!copy) throw EInvalidOperation("Cannot copy action " + GetDescription());
  // Runs on the copy alone. The ID it was copied with becomes its original ID, and ResetID as
  // written here does not go through the children.
  if (newIDs) copy->ResetID();
  if (FBreakPoint) copy->CloneBreakPoint(FBreakPoint);
  if (includeChildren) {
    CloneChildBreakPoints(Self(), copy);
  } else {
    // The children were copied along and are detached again. Going backwards keeps the remaining
    // indexes valid as the list shrinks: with three children the order is 2, 1, 0, whereas going
    // forwards would move child 1 into slot 0 and skip it.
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
  // Unknown and unpublished names are refused here. SaveDynamicProperties and
  // LoadDynamicProperties rely on this and use the property they find without checking it for
  // null.
  if (!prop || !prop->IsPublished())
    throw Exception("Cannot register dynamic property " + name + ". Property does not exist.");
  // The list is created on first use; a null pointer means that nothing is registered.
  if (!FDynamicProperties) FDynamicProperties = std::make_unique<TStringList>();
  // Registering a name twice has no effect. This is why UnRegisterDynamicProperty can stop at the
  // first match.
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

// Writes one value into the project's store and returns false when the action has no original ID
// or no project. A description is written beside it only when one is passed.
bool TQXAction::PersistValue(const std::string& description, const std::string& name, std::string& error,
                             const std::string& value) {
  error.clear();
  // The original ID is the key, so values saved before ResetID are still found after the object ID
  // has changed.
  const std::string originalID = GetOriginalActionID();
  if (originalID.empty()) return false;
  TRef<IQXProject> store = GetProject();
  if (!store) return false;
  if (!description.empty()) store->ProjectInfoActionPersistValue(originalID, "Description", description);
  store->ProjectInfoActionPersistValue(originalID, name, value);
  return true;
}

bool TQXAction::SaveDynamicProperties() {
  // Having nothing registered counts as success.
  if (!FDynamicProperties) return true;
  IInterface* self = static_cast<IQXAction*>(this);
  const TClassInfo* cls = TClassInfo::Of(self);
  for (int i = 0; i < FDynamicProperties->Count(); ++i) {
    const std::string& name = (*FDynamicProperties)[i];
    const TPropInfo* prop = cls->FindProperty(name);
    std::string error;
    std::string value = GetPropAsString(self, prop);
    // The description is passed with the first property only, so it is written once per save and
    // not once per property.
    if (!PersistValue(i == 0 ? GetDescription() : std::string(), name, error, value)) {
      SendMessage("Unable to persist property : " + name + " : " + error, TStatusTag::Error);
      // Stops at the first failure. Properties before it have already been written and are not
      // taken back.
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
    std::string stored = store->ProjectInfoActionRetrieveValue(GetOriginalActionID(), name);
    // An empty stored value counts as nothing stored. With a current value of 5, a stored 7 gives
    // 7 and an empty one sets 5 again, so the property is assigned in both cases.
    SetPropAsString(self, prop, stored.empty() ? current : stored);
  }
}

void TQXAction::BeforeDeletion() { DeletePersistance(); }

// Clears the values under the same original ID that saving and loading use. An action without a
// project has no store to clear.
void TQXAction::DeletePersistance() {
  if (TRef<IQXProject> store = GetProject())
    store->ProjectInfoActionClearPersistValues(GetOriginalActionID());
}
// ---------------------------------------------------------------------------
// Breakpoints
// ---------------------------------------------------------------------------

void TQXAction::CreateBreakPoint() {
  // Replaces any breakpoint the action already has. The new one is tied to the object ID of this
  // moment; SetObjectID does not update it.
  TRef<IActionBreakPoint> bp = MakeInterface<IActionBreakPoint, TActionBreakPoint>();
  bp->SetActionID(GetObjectID());
  FBreakPoint = bp;
}

void TQXAction::CloneBreakPoint(const TRef<IActionBreakPoint>& breakPointToClone) {
  // Passing null removes the action's breakpoint. Otherwise the action holds the result of Clone
  // and not the object passed in.
  FBreakPoint = breakPointToClone ? breakPointToClone->Clone() : nullptr;
}
// ---------------------------------------------------------------------------
// Encryption
// ---------------------------------------------------------------------------

std::string TQXAction::EncryptStringWithKey(const std::string& value, const std::string& key) {
  // Checked before the project is needed, so an empty value passes through as empty even in an
  // action that belongs to no project.
  if (value.empty()) return {};
  TRef<IQXProject> project = GetProject();
  if (!project) throw EInvalidOperation("The action belongs to no project: nothing to encipher with");
  // The algorithm is a setting of the project and is read on each call; the action keeps no copy
  // of it.
  TCryptoAlgorithm algorithm = project->GetCryptoAlgorithm();
  if (key.empty()) return TCryptoUtils::EncryptString(algorithm, value);
  return TCryptoUtils::EncryptStringWithKey(algorithm, value, key);
}

std::string TQXAction::DecryptStringWithKey(const std::string& value, const std::string& key) {
  // Mirrors EncryptStringWithKey, including the empty result for empty input, so an empty value
  // survives a round trip unchanged.
  if (value.empty()) return {};
  TRef<IQXProject> project = GetProject();
  if (!project) throw EInvalidOperation("The action belongs to no project: nothing to decipher with");
  TCryptoAlgorithm algorithm = project->GetCryptoAlgorithm();
  if (key.empty()) return TCryptoUtils::DecryptString(algorithm, value);
  return TCryptoUtils::DecryptStringWithKey(algorithm, value, key);
}

// These one-argument forms are the ones registered as methods of the class; they pass an empty key
// and so take the keyless branch.
std::string TQXAction::EncryptString(const std::string& value) { return EncryptStringWithKey(value, {}); }
std::string TQXAction::DecryptString(const std::string& value) { return DecryptStringWithKey(value, {}); }

namespace Actions::Base {
// Adds the action base to the serialization registry and then lets the script module register its
// own types, since scripts are stored as children of actions.
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXAction::StaticClassInfo());
  ActionScript::RegisterTypes();
}
}  // namespace Actions::Base

}  // namespace Kestro::Core
