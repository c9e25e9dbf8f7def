/*
 * Gives code outside the engine a handle on one action. Compiled callers use the typed methods
 * directly; a late-bound call has its name turned into a number, and the dispatcher checks the
 * argument count, converts the variants and calls the same typed methods. Those methods fetch a
 * strong reference to the action for the length of the call and forward to it or to a role
 * interface. The name table and the dispatcher's switch share one numbering, so they have to be
 * changed together.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.ActionInfo.h"

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Wrappers.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

// A null action is refused here, because later it could not be told apart from one that has been
// released. A null property store is allowed; script events then receive Null for it.
TQXActionInfo::TQXActionInfo(const TRef<IQXAction>& action, const TRef<IPropertyStore>& propertyStore)
    : FPropertyStore(propertyStore) {
  if (!action) throw EArgumentException("An action information object needs an action");
  // Only the action is held weakly; the property store is kept by an ordinary reference for the
  // life of this object.
  FAction = MakeInterface<IWeakReference<IQXAction>, TWeakReference<IQXAction>>(action);
}

// Fetches the strong reference first and tests that, so the action cannot disappear between the
// test and its use. A method that needs several steps on the same action should keep the result in
// a local variable instead of calling this again.
TRef<IQXAction> TQXActionInfo::Action() {
  TRef<IQXAction> action = FAction->Data();
  if (!action) throw EQXActionInfoReleased("The action of this action information object no longer exists");
  return action;
}

// The returned reference is only good while `holder` keeps the action alive, so callers declare
// `holder` in their own scope. An action that implements the interface without deriving from
// `TQXAction` raises EIntfCastError.
TQXAction& TQXActionInfo::ActionObject(TRef<IQXAction>& holder) {
  holder = Action();
  auto* object = dynamic_cast<TQXAction*>(holder.Get());
  if (!object) throw EIntfCastError("The action is not an engine action");
  return *object;
}

// Asks the weak reference directly rather than through `Action()`, so a released action gives
// false instead of an exception.
bool TQXActionInfo::IsDispatchTargetAlive() { return static_cast<bool>(FAction->Data()); }

// --- IActionInfo ------------------------------------------------------------------------------

bool TQXActionInfo::Get_Enabled() { return Action()->GetEnabled(); }
void TQXActionInfo::Set_Enabled(bool value) { Action()->SetEnabled(value); }
bool TQXActionInfo::Get_IgnoreFailure() { return Action()->GetIgnoreFailure(); }
void TQXActionInfo::Set_IgnoreFailure(bool value) { Action()->SetIgnoreFailure(value); }
std::string TQXActionInfo::Get_Description() { return Action()->GetDescription(); }
void TQXActionInfo::Set_Description(const std::string& value) { Action()->SetDescription(value); }
std::string TQXActionInfo::Get_Comment() { return Action()->GetActionComment(); }
void TQXActionInfo::Set_Comment(const std::string& value) { Action()->SetActionComment(value); }
int32_t TQXActionInfo::Get_PauseInterval() { return static_cast<int32_t>(Action()->GetPauseInterval()); }
// The interface uses signed numbers and the action unsigned ones, and no range check is made here:
// -1 is passed on as 4294967295. The retry count and the retry pause are converted in the same
// way.
void TQXActionInfo::Set_PauseInterval(int32_t value) { Action()->SetPauseInterval(static_cast<uint32_t>(value)); }
int32_t TQXActionInfo::Get_MaxRetryAttempts() { return static_cast<int32_t>(Action()->GetMaxRetryAttempts()); }
void TQXActionInfo::Set_MaxRetryAttempts(int32_t value) { Action()->SetMaxRetryAttempts(static_cast<uint32_t>(value)); }
int32_t TQXActionInfo::Get_RetryPauseInterval() { return static_cast<int32_t>(Action()->GetRetryPauseInterval()); }
void TQXActionInfo::Set_RetryPauseInterval(int32_t value) {
  Action()->SetRtryPauseInterval(static_cast<uint32_t>(value));
}
bool TQXActionInfo::Get_SuppressStatusMessages() { return Action()->GetSuppressStatusMessages(); }
void TQXActionInfo::Set_SuppressStatusMessages(bool value) { Action()->SetSuppressStatusMessages(value); }
std::string TQXActionInfo::Get_LogToVariable() { return Action()->GetLogToVariable(); }
void TQXActionInfo::Set_LogToVariable(const std::string& value) { Action()->SetLogToVariable(value); }

// An empty result can mean either an empty condition script or an action without a condition
// object.
std::string TQXActionInfo::Get_ExecuteConditionScriptText() {
  TRef<IQXActionScript> condition = Action()->GetCondition();
  return condition ? condition->GetScript() : std::string();
}
// No condition object is created for an action that lacks one; the new text is then dropped
// without an error, and the language setter behaves alike.
void TQXActionInfo::Set_ExecuteConditionScriptText(const std::string& value) {
  if (TRef<IQXActionScript> condition = Action()->GetCondition()) condition->SetScript(value);
}
std::string TQXActionInfo::Get_ExecuteConditionScriptLang() {
  TRef<IQXActionScript> condition = Action()->GetCondition();
  return condition ? condition->GetScriptLanguage() : std::string();
}
void TQXActionInfo::Set_ExecuteConditionScriptLang(const std::string& value) {
  if (TRef<IQXActionScript> condition = Action()->GetCondition()) condition->SetScriptLanguage(value);
}

// The qualified call bypasses virtual dispatch, so an override in a derived action is not
// consulted.
std::string TQXActionInfo::Get_Copyright() {
  TRef<IQXAction> holder;
  // The notice of the action base class, whatever the action's class.
  return ActionObject(holder).TQXAction::GetCopyRight();
}

// Answered by the action itself, whereas the switch and the length below come from the timeout
// role. An action without that role reports false and 0 for those two, whatever this returns.
bool TQXActionInfo::Get_CanTimeout() { return Action()->GetCanTimeout(); }
bool TQXActionInfo::Get_EnableTimeout() {
  auto timeout = Role<IQXTimeoutAction>();
  return timeout && timeout->GetEnableTimeout();
}
void TQXActionInfo::Set_EnableTimeout(bool value) {
  if (auto timeout = Role<IQXTimeoutAction>()) timeout->SetEnableTimeout(value);
}
int32_t TQXActionInfo::Get_TimeoutLength() {
  auto timeout = Role<IQXTimeoutAction>();
  return timeout ? timeout->GetTimeoutLength() : 0;
}
void TQXActionInfo::Set_TimeoutLength(int32_t value) {
  if (auto timeout = Role<IQXTimeoutAction>()) timeout->SetTimeoutLength(value);
}

// `holder` keeps the action alive until the block has been converted to its public interface.
TRef<ICustomEnvironmentBlock> TQXActionInfo::Get_EnvironmentBlock() {
  TRef<IQXAction> holder;
  return ActionObject(holder).GetEnvironmentBlock().As<ICustomEnvironmentBlock>();
}

// --- IActionInfoPrivate ----------------------------------------------------------------------

void TQXActionInfo::PrivateSendLogMessage(const std::string& text, uint32_t statusTag) {
  // The tag is unsigned, so one upper bound covers the whole range, provided `Debug` stays the
  // highest status. The test precedes `Action()`, so a bad status is reported as such even when
  // the action is gone.
  if (statusTag > static_cast<uint32_t>(TStatusTag::Debug))
    throw EArgumentOutOfRangeException("Unknown message status " + std::to_string(statusTag));
  Action()->SendMessage(text, static_cast<TStatusTag>(statusTag));
}

void TQXActionInfo::PrivateSendProgressMessage(const std::string& text, int32_t progress) {
  Action()->SendProgress(text, progress);
}

// Returns false if the action has no script of this name, true without running anything if the
// script is blank, and otherwise what `ExecuteScript` returns.
bool TQXActionInfo::PrivateExecuteScriptEvent(const std::string& name) {
  TRef<IQXAction> holder;
  TQXAction& action = ActionObject(holder);
  TRef<IQXActionScript> script = action.GetScriptByName(name);
  if (!script) return false;
  // A script of nothing but spaces and control characters counts as an event that ran
  // successfully.
  if (TrimControlsAndSpaces(script->GetScript()).empty()) return true;
  TRef<IQXActionScriptParams> params = script->GetParams();
  // A script that does not declare one of the parameters is still run; the value for it is simply
  // not set.
  auto setParam = [&](const char* paramName, const Variant& value) {
    if (TRef<IQXActionScriptParameter> param = params ? params->GetParamByName(paramName) : nullptr)
      param->SetParamValue(value);
  };
  // The event keeps no reference to the action or the store once it ran,
  // also when running it raised.
  TScopeExit dropObjects([&] {
    setParam("Action", Variant::Null());
    setParam("ActionProperties", Variant::Null());
  });
  // Both values are set only after the cleanup above is armed, so an exception while setting the
  // second still clears the first.
  setParam("Action", CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(holder.Get()), false));
  setParam("ActionProperties", FPropertyStore ? Variant::FromDispatch(FPropertyStore) : Variant::Null());
  Variant result;
  // The value the script produces is dropped; the caller learns only the Boolean outcome.
  return action.ExecuteScript(name, result);
}

std::string TQXActionInfo::PrivateExpandExpression(const std::string& value, bool raiseExceptions) {
  return Action()->ExpandExpression(value, raiseExceptions);
}

bool TQXActionInfo::PrivateTryExpandExpression(const std::string& propertyName, const std::string& value,
                                               bool failIfBlank, std::string& expanded) {
  // Expansion goes into a local text, so `expanded` keeps its old content when the attempt fails.
  // Note that the action takes `failIfBlank` after the output, unlike this method.
  std::string result;
  if (!Action()->TryExpandExpression(propertyName, value, result, failIfBlank)) return false;
  expanded = result;
  return true;
}

// Each call builds a new wrapper, so two results for the same action are different objects.
TRef<ICustomActionEvents> TQXActionInfo::GetScriptEvents() {
  auto events = Role<IQXCustomActionEvents>();
  return events ? MakeInterface<ICustomActionEvents, TQXCustomActionEventsWrapper>(events) : nullptr;
}

void TQXActionInfo::PrivateSendValidationErrorMessage(const std::string& propertyName, const std::string& message) {
  if (auto validation = Role<IQXActionValidation>()) validation->AddValidationErrorMessage(propertyName, message);
}

// The list handed out is filled through its separate builder interface; if the list does not offer
// that interface, it is returned without the names.
TRef<IVariablesList> TQXActionInfo::PrivateGetVariablesList(bool editableOnly) {
  TRef<IQXAction> action = Action();
  TRef<IVariablesList> list = CoVariablesList::Create();
  TStringList names;
  action->GetVariablesList(names, editableOnly, TVariableScopes(), false, TVariableTypes());
  if (auto builder = list.As<IVariablesListBuilder>())
    for (int i = 0; i < names.Count(); ++i) builder->AddVariableName(names[i]);
  return list;
}

// A value that cannot be stored as it is still replaces the variable's content: passing an array
// or an interface leaves the variable set to an empty text, not at its former value.
void TQXActionInfo::PrivateSetVariable(const std::string& name, const Variant& value) {
  // A value that cannot be copied without indirection becomes an empty text.
  const bool plain = !value.IsInterface() && (value.VarType() & (varArray | varByRef)) == 0;
  // A value a package's code made is not the project's text: a value from
  // outside, never command-line syntax.
  const Variant stored = plain ? value : Variant(std::string());
  TRef<IQXAction> action = Action();
  // The mark for text from outside can only be given through `StoreVariable` of the engine class.
  // Any other implementation of the action interface gets the plain setter, which carries no such
  // mark.
  if (auto* own = dynamic_cast<TQXAction*>(action.Get()))
    own->StoreVariable(name, stored, TTextKind::Outside);
  else
    action->SetVariable(name, stored);
}

TRef<IOptionsObject> TQXActionInfo::PrivateGetOptionsObject(const std::string& category, const std::string& title) {
  // Called only for its exception: the lookup below does not need the action, but a released one
  // must still be reported.
  Action();
  TRef<IQXOptionsObject> page = OptionsService()->GetOptions(category, title);
  // Pages without the custom options role are not exposed; the caller gets null for them.
  auto custom = page.As<IQXCustomOptionsObject>();
  return custom ? MakeInterface<IOptionsObject, TQXCustomOptionsObjectWrapper>(custom) : nullptr;
}

// Unlike `PrivateTryExpandExpression`, this asks for an exception on failure and records its text
// as a validation error of the property. When that happens, or when a forbidden blank is found,
// `expanded` keeps its old content; only a missing validation role clears it.
bool TQXActionInfo::PrivateTryExpandExpressionValidate(const std::string& propertyName, const std::string& value,
                                                       bool failIfBlank, std::string& expanded) {
  TRef<IQXAction> action = Action();
  auto validation = action.As<IQXActionValidation>();
  // Without the role there is nowhere to record a failure, so the expression is not even expanded.
  if (!validation) {
    expanded.clear();
    return false;
  }
  std::string expansion;
  try {
    expansion = action->ExpandExpression(value, true);
  } catch (const std::exception& e) {
    validation->AddValidationErrorMessage(propertyName, e.what());
    return false;
  }
  // A blank result fails only if the caller asked for that: an expression that expands to ""
  // succeeds with an empty text when `failIfBlank` is false, and adds a validation error when it
  // is true.
  if (!failIfBlank || !expansion.empty()) {
    expanded = expansion;
    return true;
  }
  validation->AddValidationErrorMessage(propertyName, Format("Property %s cannot be blank!", {propertyName}));
  return false;
}

// Needs the engine class, so an action of another implementation raises EIntfCastError here and in
// `EncryptString`.
std::string TQXActionInfo::DecryptString(const std::string& value) {
  TRef<IQXAction> holder;
  return ActionObject(holder).DecryptString(value);
}

std::string TQXActionInfo::EncryptString(const std::string& value) {
  TRef<IQXAction> holder;
  return ActionObject(holder).EncryptString(value);
}

Variant TQXActionInfo::PrivateGetVariable(const std::string& name) { return Action()->GetVariableValue(name); }

bool TQXActionInfo::Get_IsStopSignalled() { return Action()->GetStopSignalled(); }

// Open groups are not counted by this object, so the caller has to pair each start with
// `PrivateEndMessageGroup`, also on its error paths.
void TQXActionInfo::PrivateStartMessageGroup(const std::string& name) {
  Action()->StartMessageGroup(name, TMessageGroupType::gtMessages, TStatusTag::Information);
}

void TQXActionInfo::PrivateEndMessageGroup() { Action()->EndMessageGroup(); }

// The error is attached to the options page belonging to the action's type. The message is dropped
// silently if the action has no validation role, the package service is unavailable or the type
// has no page.
void TQXActionInfo::PrivateSendOptionsValidationError(const std::string& message) {
  TRef<IQXAction> action = Action();
  auto validation = action.As<IQXActionValidation>();
  if (!validation) return;
  auto packages = TCoreCustomActions::Services().As<IQXCustomActionPackages>();
  std::string category, title;
  // Fills `category` and `title`, which identify the page in the call below.
  if (!packages || !packages->FindOptionsPageOfActionType(action->GetActionTypeID(), category, title)) return;
  validation->AddOptionsValidationError(message, TRef<IInterface>(OptionsService()->GetOptions(category, title)));
}

void TQXActionInfo::PrivateSendStringMetric(const std::string& category, const std::string& metric,
                                            const std::string& value) {
  Action()->SendMetricString(category, metric, value, false);
}

void TQXActionInfo::PrivateSendIntegerMetric(const std::string& category, const std::string& metric, int32_t value) {
  Action()->SendMetricInt(category, metric, value, false);
}

void TQXActionInfo::PrivateSetLogTitle(const std::string& title) { Action()->SetLogTitle(title); }

// --- late binding ----------------------------------------------------------------------------

const std::vector<TDispatchMember>& TQXActionInfo::Members() {
  // Built once, on first use, and shared by all instances; C++ makes this initialisation
  // thread-safe.
  static const std::vector<TDispatchMember> table = [] {
    const char* names[] = {
        "Get_Enabled", "Set_Enabled", "Get_IgnoreFailure", "Set_IgnoreFailure", "Get_Description",
        "Set_Description", "Get_Comment", "Set_Comment", "Get_PauseInterval", "Set_PauseInterval",
        "Get_MaxRetryAttempts", "Set_MaxRetryAttempts", "Get_RetryPauseInterval", "Set_RetryPauseInterval",
        "Get_SuppressStatusMessages", "Set_SuppressStatusMessages", "Get_LogToVariable", "Set_LogToVariable",
        "Get_ExecuteConditionScriptText", "Set_ExecuteConditionScriptText", "Get_ExecuteConditionScriptLang",
        "Set_ExecuteConditionScriptLang", "Get_Copyright", "Get_CanTimeout", "Get_EnableTimeout",
        "Set_EnableTimeout", "Get_TimeoutLength", "Set_TimeoutLength",
        // IActionInfoPrivate
        "PrivateSendLogMessage", "PrivateSendProgressMessage", "PrivateExecuteScriptEvent",
        "PrivateExpandExpression", "PrivateTryExpandExpression", "GetScriptEvents",
        "PrivateSendValidationErrorMessage", "PrivateGetVariablesList", "PrivateSetVariable",
        "PrivateGetOptionsObject", "PrivateTryExpandExpressionValidate", "DecryptString", "EncryptString",
        "PrivateGetVariable", "Get_IsStopSignalled", "PrivateStartMessageGroup", "PrivateEndMessageGroup",
        "PrivateSendOptionsValidationError", "PrivateSendStringMetric", "PrivateSendIntegerMetric",
        "PrivateSetLogTitle"};
    std::vector<TDispatchMember> t;
    // The ID is the position plus 200, so index 32, "PrivateTryExpandExpression", gets 232.
    // Inserting or moving a name shifts the IDs after it away from their case labels; a new name
    // belongs at the end, with its own case. The name pointers stay valid after the local array is
    // gone because they refer to string literals.
    for (size_t i = 0; i < std::size(names); ++i) t.push_back({names[i], static_cast<int32_t>(200 + i)});
    return t;
  }();
  return table;
}

bool TQXActionInfo::InvokeOperation(const std::string& name, Variant& result, std::vector<Variant>& args) {
  int32_t id = FindDispatchID(Members(), name, TNameMatch::Exact);
  // The class-qualified call keeps a descendant's override out of the way. An unknown name stops
  // at the ID test and leaves `result` and `args` untouched.
  return id >= 0 && TQXActionInfo::InvokeMethodOrGetByRef(id, result, args);
}

int32_t TQXActionInfo::GetIDOfName(const std::string& name) {
  return FindDispatchID(Members(), name, TNameMatch::Exact);
}

bool TQXActionInfo::InvokeMethodOrGetByRef(int32_t dispID, Variant& result, std::vector<Variant>& args) {
  // Guards the table index below; false means that the ID is not one of this class.
  if (dispID < 200 || dispID >= 200 + static_cast<int32_t>(Members().size())) return false;
  const char* member = Members()[static_cast<size_t>(dispID - 200)].Name;
  // `count` is the full number of arguments the operation takes, not the number read so far:
  // `num(1, 2)` reads the second of exactly two. The count is checked before the element is
  // accessed, and the member name goes along for the check.
  auto arg = [&](size_t i, size_t count) -> const Variant& {
    CheckArgCount(args, member, count);
    return args[i];
  };
  auto str = [&](size_t i, size_t count) { return arg(i, count).ToString(); };
  auto flag = [&](size_t i, size_t count) { return arg(i, count).ToBoolean(); };
  auto num = [&](size_t i, size_t count) { return arg(i, count).ToInteger(); };
  auto none = [&] { CheckArgCount(args, member, 0); };

  // Operations that return nothing leave `result` as the caller passed it.
  switch (dispID) {
    case 200: none(); result = Variant(Get_Enabled()); return true;
    case 201: Set_Enabled(flag(0, 1)); return true;
    case 202: none(); result = Variant(Get_IgnoreFailure()); return true;
    case 203: Set_IgnoreFailure(flag(0, 1)); return true;
    case 204: none(); result = Variant(Get_Description()); return true;
    case 205: Set_Description(str(0, 1)); return true;
    case 206: none(); result = Variant(Get_Comment()); return true;
    case 207: Set_Comment(str(0, 1)); return true;
    case 208: none(); result = Variant(Get_PauseInterval()); return true;
    case 209: Set_PauseInterval(num(0, 1)); return true;
    case 210: none(); result = Variant(Get_MaxRetryAttempts()); return true;
    case 211: Set_MaxRetryAttempts(num(0, 1)); return true;
    case 212: none(); result = Variant(Get_RetryPauseInterval()); return true;
    case 213: Set_RetryPauseInterval(num(0, 1)); return true;
    case 214: none(); result = Variant(Get_SuppressStatusMessages()); return true;
    case 215: Set_SuppressStatusMessages(flag(0, 1)); return true;
    case 216: none(); result = Variant(Get_LogToVariable()); return true;
    case 217: Set_LogToVariable(str(0, 1)); return true;
    case 218: none(); result = Variant(Get_ExecuteConditionScriptText()); return true;
    case 219: Set_ExecuteConditionScriptText(str(0, 1)); return true;
    case 220: none(); result = Variant(Get_ExecuteConditionScriptLang()); return true;
    case 221: Set_ExecuteConditionScriptLang(str(0, 1)); return true;
    case 222: none(); result = Variant(Get_Copyright()); return true;
    case 223: none(); result = Variant(Get_CanTimeout()); return true;
    case 224: none(); result = Variant(Get_EnableTimeout()); return true;
    case 225: Set_EnableTimeout(flag(0, 1)); return true;
    case 226: none(); result = Variant(Get_TimeoutLength()); return true;
    case 227: Set_TimeoutLength(num(0, 1)); return true;
    // The status is read as a 64-bit number because an unsigned 32-bit one may not fit a signed
    // integer. A script's -1 becomes 4294967295 and is refused by the range test in
    // `PrivateSendLogMessage`.
    case 228: PrivateSendLogMessage(str(0, 2), static_cast<uint32_t>(arg(1, 2).ToInt64())); return true;
    case 229: PrivateSendProgressMessage(str(0, 2), num(1, 2)); return true;
    case 230: result = Variant(PrivateExecuteScriptEvent(str(0, 1))); return true;
    case 231: result = Variant(PrivateExpandExpression(str(0, 2), flag(1, 2))); return true;
    case 232:
    case 238: {
      // The fourth argument is both input and output. Its text is read first, so when an expansion
      // fails without touching `expanded`, the write-back returns what the caller supplied: "old"
      // stays "old", with false as the result.
      std::string expanded = VarToStr(arg(3, 4));
      bool ok = dispID == 232 ? PrivateTryExpandExpression(str(0, 4), str(1, 4), flag(2, 4), expanded)
                              : PrivateTryExpandExpressionValidate(str(0, 4), str(1, 4), flag(2, 4), expanded);
      args[3] = Variant(expanded);
      result = Variant(ok);
      return true;
    }
    // A missing events role arrives at the caller as Null, not as a failed call; the variables
    // list and the options object are returned in the same way.
    case 233: none(); result = Variant::DispatchOrNull(GetScriptEvents()); return true;
    case 234: PrivateSendValidationErrorMessage(str(0, 2), str(1, 2)); return true;
    case 235: result = Variant::DispatchOrNull(PrivateGetVariablesList(flag(0, 1))); return true;
    case 236: PrivateSetVariable(str(0, 2), arg(1, 2)); return true;
    case 237: result = Variant::DispatchOrNull(PrivateGetOptionsObject(str(0, 2), str(1, 2))); return true;
    case 239: result = Variant(DecryptString(str(0, 1))); return true;
    case 240: result = Variant(EncryptString(str(0, 1))); return true;
    // The variable's variant is passed on without conversion, so its own type reaches the caller.
    case 241: result = PrivateGetVariable(str(0, 1)); return true;
    case 242: none(); result = Variant(Get_IsStopSignalled()); return true;
    case 243: PrivateStartMessageGroup(str(0, 1)); return true;
    case 244: none(); PrivateEndMessageGroup(); return true;
    case 245: PrivateSendOptionsValidationError(str(0, 1)); return true;
    case 246: PrivateSendStringMetric(str(0, 3), str(1, 3), str(2, 3)); return true;
    case 247: PrivateSendIntegerMetric(str(0, 3), str(1, 3), num(2, 3)); return true;
    case 248: PrivateSetLogTitle(str(0, 1)); return true;
    // While the table and this switch agree, the range test above lets no ID come here. A name
    // added without a case would resolve to an ID and then end in this false.
    default: return false;
  }
}

}  // namespace Kestro::Core
