/*
 * Adapts script events and option pages to interfaces that can be called directly or late-bound by
 * member ID. In a late-bound call, GetIDOfName turns the name into an ID from a small table, and
 * Invoke hands a getter, and for one event also a putter, to InvokeByMemberRules, which judges the
 * flags and picks one. Those lambdas call the same Get_ and Set_ methods that direct callers use.
 * The wrappers keep no copy of names or values, so each read reaches the wrapped object. The IDs
 * are repeated in the table, the lambdas and GetMemberKind of a class and have to be changed
 * together.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.Wrappers.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// The first argument of a read, Null when there is none.
const Variant& FirstArg(const std::vector<Variant>& args) {
  // Static, because the function returns a reference that has to outlive the call.
  static const Variant null = Variant::Null();
  return args.empty() ? null : args.front();
}

int32_t IDOf(const std::vector<TDispatchMember>& table, const std::string& name) {
  return FindDispatchID(table, name, TNameMatch::IgnoreCaseAZ);
}

}  // namespace

HRESULT InvokeByMemberRules(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                            TExcepInfo* excepInfo, const std::string& source, const TMemberGetter& getter,
                            const TMemberPutter& putter) {
  // Tested before the flags, so an unknown ID gives this code even for a plain method call.
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  if (flags == DISPATCH_METHOD) return E_NOTIMPL;
  // Drops the method bit, because a caller may combine it with a read: method (1) plus get (2)
  // arrives as 3 and is handled as 2. Flags of 0 match no branch below and end as
  // DISP_E_MEMBERNOTFOUND.
  const uint16_t kind = flags & ~DISPATCH_METHOD;
  try {
    if (kind == DISPATCH_PROPERTYGET) {
      Variant value;
      HRESULT code = getter(dispID, args, value);
      // The caller's result is written only on S_OK and stays untouched on a failure code. A null
      // result is allowed; the getter still runs.
      if (code == S_OK && result) *result = std::move(value);
      return code;
    }
    if (kind == DISPATCH_PROPERTYPUT || kind == DISPATCH_PROPERTYPUTREF ||
        kind == (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
      return putter ? putter(dispID, args) : E_NOTIMPL;
    return DISP_E_MEMBERNOTFOUND;
  } catch (const std::exception& e) {
    // Turns an exception from a getter or putter into a result code, so the lambdas need no
    // handling of their own.
    return ExceptionToDispatchResult(e, source, excepInfo);
  }
}

// --- the list of events ------------------------------------------------------------------------

int32_t TQXCustomActionEventsWrapper::Get_Count() { return FAction->GetScriptCount() - FAction->GetBaseEventCount(); }

// The action's own events come first in the script list and the added ones follow. With 3 own
// events out of 5 scripts, Count is 2, index 0 reads position 3, index 1 position 4, and index 2
// gives null.
TRef<ICustomActionEvent> TQXCustomActionEventsWrapper::Get_ActionEvents(int32_t index) {
  const int32_t position = FAction->GetBaseEventCount() + index;
  // The test for a negative index is needed on its own: with 3 own events, -1 would give position
  // 2, which is one of the action's own events.
  if (index < 0 || position >= FAction->GetScriptCount()) return nullptr;
  TRef<IQXActionScript> script = FAction->GetScript(position);
  return script ? MakeInterface<ICustomActionEvent, TQXCustomScriptEventWrapper>(script) : nullptr;
}

// Searches by name without the offset used for indexes, so it can also return an event that Count
// leaves out. Each successful call makes a new wrapper around the script.
TRef<ICustomActionEvent> TQXCustomActionEventsWrapper::Get_ActionEventsByName(const std::string& name) {
  TRef<IQXActionScript> script = FAction->GetScriptByName(name);
  return script ? MakeInterface<ICustomActionEvent, TQXCustomScriptEventWrapper>(script) : nullptr;
}

int32_t TQXCustomActionEventsWrapper::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {{"actionevents", 100}, {"actioneventsbyname", 101}, {"count", 102}};
  return IDOf(table, name);
}

HRESULT TQXCustomActionEventsWrapper::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args,
                                             Variant* result, TExcepInfo* excepInfo) {
  auto getter = [this](int32_t id, const std::vector<Variant>& a, Variant& value) -> HRESULT {
    const Variant& arg = FirstArg(a);
    switch (id) {
      case 100:
        // FirstArg gives Null for a missing argument too, so this covers both a call without an
        // index and one with Null.
        if (arg.IsNull()) return E_INVALIDARG;
        // An index out of range is not an error here: the call answers S_OK with whatever
        // DispatchOrNull makes of a null event.
        value = Variant::DispatchOrNull(Get_ActionEvents(arg.ToInteger()));
        return S_OK;
      case 101:
        if (arg.IsNull()) return E_INVALIDARG;
        value = Variant::DispatchOrNull(Get_ActionEventsByName(arg.ToString()));
        return S_OK;
      case 102:
        value = Variant(Get_Count());
        return S_OK;
      default:
        return E_FAIL;
    }
  };
  // The null putter makes every write to this object answer E_NOTIMPL.
  return InvokeByMemberRules(dispID, flags, args, result, excepInfo, "TQXCustomActionEventsWrapper", getter, nullptr);
}

// "count" is a value; the events are read with an index or a name.
TDispatchMemberKind TQXCustomActionEventsWrapper::GetMemberKind(TDispID dispID) {
  if (dispID == 102) return TDispatchMemberKind::dmkProperty;
  return dispID == 100 || dispID == 101 ? TDispatchMemberKind::dmkIndexedProperty : TDispatchMemberKind::dmkUnknown;
}

// --- one event ------------------------------------------------------------------------------------

std::string TQXCustomScriptEventWrapper::Get_ParameterNames(int32_t index) {
  TRef<IQXActionScriptParams> params = FScript->GetParams();
  // An index out of range yields an empty string instead of an error, and a late-bound read then
  // still answers S_OK.
  if (index < 0 || index >= params->GetCount()) return {};
  return params->GetParam(index)->GetName();
}

Variant TQXCustomScriptEventWrapper::Get_ParameterValues(const std::string& name) {
  TRef<IQXActionScriptParameter> param = FScript->GetParams()->GetParamByName(name);
  // An unknown name reads as Null, so the caller cannot tell it from a parameter whose value is
  // Null.
  return param ? param->GetParamValue() : Variant::Null();
}

void TQXCustomScriptEventWrapper::Set_ParameterValues(const std::string& name, const Variant& value) {
  // An unknown name is ignored without a sign to the caller; the late-bound write answers S_OK in
  // that case as well.
  if (TRef<IQXActionScriptParameter> param = FScript->GetParams()->GetParamByName(name)) param->SetParamValue(value);
}

int32_t TQXCustomScriptEventWrapper::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {
      {"eventname", 100}, {"parametercount", 101}, {"parameternames", 102}, {"parametervalues", 103}};
  return IDOf(table, name);
}

HRESULT TQXCustomScriptEventWrapper::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args,
                                            Variant* result, TExcepInfo* excepInfo) {
  auto getter = [this](int32_t id, const std::vector<Variant>& a, Variant& value) -> HRESULT {
    const Variant& arg = FirstArg(a);
    switch (id) {
      case 100:
        value = Variant(Get_EventName());
        return S_OK;
      case 101:
        value = Variant(Get_ParameterCount());
        return S_OK;
      case 102:
        if (arg.IsNull()) return E_INVALIDARG;
        value = Variant(Get_ParameterNames(arg.ToInteger()));
        return S_OK;
      case 103:
        if (arg.IsNull()) return E_INVALIDARG;
        value = Get_ParameterValues(arg.ToString());
        return S_OK;
      default:
        return E_FAIL;
    }
  };
  // A write comes in dispatch order: the value first, the name last.
  auto putter = [this](int32_t id, const std::vector<Variant>& a) -> HRESULT {
    // Only the parameter values can be written; a write to another ID of this object fails here.
    if (id != 103) return E_FAIL;
    // With a single argument, front and back would be the same element, and the value would be
    // taken for the name too.
    if (a.size() < 2) return DISP_E_BADPARAMCOUNT;
    // Setting the parameter "Path" to 5 arrives as {5, "Path"}: back is the name, front the value.
    Set_ParameterValues(a.back().ToString(), a.front());
    return S_OK;
  };
  return InvokeByMemberRules(dispID, flags, args, result, excepInfo, "TQXCustomScriptEventWrapper", getter, putter);
}

TDispatchMemberKind TQXCustomScriptEventWrapper::GetMemberKind(TDispID dispID) {
  if (dispID == 100 || dispID == 101) return TDispatchMemberKind::dmkProperty;
  return dispID == 102 || dispID == 103 ? TDispatchMemberKind::dmkIndexedProperty : TDispatchMemberKind::dmkUnknown;
}

// --- an options page ---------------------------------------------------------------------------

TQXCustomOptionsObjectWrapper::TQXCustomOptionsObjectWrapper(TRef<IQXCustomOptionsObject> options)
    : FOptions(std::move(options)) {
  // Reads FOptions, since the parameter has already been moved from. The result may be null; that
  // is not checked until BaseOptions is called.
  FBaseOptions = FOptions.As<IQXOptionsObject>();
}

IQXOptionsObject& TQXCustomOptionsObjectWrapper::BaseOptions() {
  // Direct callers of the name, category and keywords get this exception, while a late-bound read
  // gets DISP_E_EXCEPTION through InvokeByMemberRules. The property store comes from FOptions and
  // works without this interface.
  if (!FBaseOptions) throw Exception("The options page has no general options face");
  return *FBaseOptions;
}

std::string TQXCustomOptionsObjectWrapper::Get_Name() { return BaseOptions().GetOptionsName(); }
std::string TQXCustomOptionsObjectWrapper::Get_Category() { return BaseOptions().GetOptionsCategory(); }
std::string TQXCustomOptionsObjectWrapper::Get_SearchKeywords() { return BaseOptions().GetSearchKeyWords(); }

int32_t TQXCustomOptionsObjectWrapper::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {{"category", 100}, {"name", 101}, {"properties", 102}};
  return IDOf(table, name);
}

HRESULT TQXCustomOptionsObjectWrapper::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args,
                                              Variant* result, TExcepInfo* excepInfo) {
  // None of the three members takes an index or a name, so arguments passed along are ignored.
  auto getter = [this](int32_t id, const std::vector<Variant>&, Variant& value) -> HRESULT {
    switch (id) {
      case 100:
        value = Variant(Get_Category());
        return S_OK;
      case 101:
        value = Variant(Get_Name());
        return S_OK;
      case 102:
        value = Variant::DispatchOrNull(Get_Properties());
        return S_OK;
      default:
        return E_FAIL;
    }
  };
  return InvokeByMemberRules(dispID, flags, args, result, excepInfo, "TQXCustomOptionsObjectWrapper", getter, nullptr);
}

TDispatchMemberKind TQXCustomOptionsObjectWrapper::GetMemberKind(TDispID dispID) {
  // Relies on the IDs being contiguous; a member added to the table needs this range widened.
  return dispID >= 100 && dispID <= 102 ? TDispatchMemberKind::dmkProperty : TDispatchMemberKind::dmkUnknown;
}

}  // namespace Kestro::Core
