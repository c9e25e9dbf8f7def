/*
 * Lets a script read and write an action's variables by late binding: a name is first turned into
 * a numeric ID, and that ID is then invoked. SetAction comes first, since it supplies the
 * namespace that lookups go to and drops the variable IDs handed out before. GetIDsOfNames assigns
 * those IDs in two maps that mirror each other, and Invoke sends an ID down the get or the put
 * path. Standard exceptions on either route are turned into result codes before they reach the
 * script engine.
 */
#include "Core/Scripting/Kestro.Core.Scripting.VariablesCollection.h"

#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

void TQXVariablesScriptObject::SetAction(const TRef<IQXAction>& action) {
  FAction = action;
  FNameSpace = action ? action->GetVariableNameSpace() : nullptr;
  FNamesByID.clear();
  FIDsByName.clear();
  FDispIDCount = 0;
}

HRESULT TQXVariablesScriptObject::GetTypeInfoCount(uint32_t& count) {
  count = 0;
  return E_NOTIMPL;
}

void TQXVariablesScriptObject::RebuildNameList() {
  FNames.Clear();
  if (!FNameSpace) return;
  const TVariableScopes scopes{TVariableScope::vtLocal, TVariableScope::vtParameters, TVariableScope::vtProject};
  for (const TRef<IVariable>& variable : FNameSpace->AllVariables(scopes)) FNames.Add(variable->GetName());
}

TDispID TQXVariablesScriptObject::IDOfName(const std::string& name) {
  // The method names are tested first, so a variable called GetCount cannot be reached as a
  // property; GetVariable still finds it.
  if (SameTextAZ(name, "GetVariable")) return cGetVariable;
  if (SameTextAZ(name, "SetVariableAsWritten")) return cSetVariableAsWritten;
  if (SameTextAZ(name, "GetVariableByIndex") || SameTextAZ(name, "GetCount")) {
    RebuildNameList();
    return SameTextAZ(name, "GetCount") ? cGetCount : cGetVariableByIndex;
  }
  // Asked on every lookup, ahead of the maps, so a variable that is gone stops resolving even if
  // it was given an ID earlier.
  if (!FNameSpace || !FNameSpace->IsVariableDefined(name)) return DISPID_UNKNOWN;
  const std::string key = LowerCaseAZ(name);
  auto known = FIDsByName.find(key);
  if (known != FIDsByName.end()) return known->second;
  // The first new name gets 1000 and the next 1001. Since the key is lower-cased, Path and PATH
  // share one ID.
  const TDispID id = cFirstVariable + FDispIDCount;
  FIDsByName.emplace(key, id);
  FNamesByID.emplace(id, key);
  ++FDispIDCount;
  return id;
}

HRESULT TQXVariablesScriptObject::GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) {
  ids.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return DISP_E_UNKNOWNNAME;
  try {
    for (size_t i = 0; i < names.size(); ++i) {
      // The first unknown name ends the loop: GetCount, nope, GetVariable leaves 3 followed by two
      // DISPID_UNKNOWN entries.
      ids[i] = IDOfName(names[i]);
      if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    }
  } catch (const std::exception&) {
    // A namespace that cannot answer cannot name a variable.
    return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

TRef<IVariable> TQXVariablesScriptObject::RecordedVariable(TDispID dispID) {
  auto name = FNamesByID.find(dispID);
  if (name == FNamesByID.end() || !FNameSpace) return nullptr;
  TRef<IVariable> variable;
  // The name is resolved anew on each access instead of keeping the variable, so an ID whose
  // variable has gone yields null.
  if (!FNameSpace->TryResolveVariable(name->second, variable)) return nullptr;
  return variable;
}

Variant TQXVariablesScriptObject::ValueOf(const TRef<IVariable>& variable) {
  // A password as an action reads it (its default the project wrote read).
  if (variable->GetIsPassword()) return FNameSpace->GetVariableValue(variable->GetName());
  return variable->GetAsVariant();
}

HRESULT TQXVariablesScriptObject::InvokeGet(TDispID dispID, const std::vector<Variant>& args, Variant& result) {
  result = Variant::Null();
  switch (dispID) {
    case cGetVariable: {
      if (args.empty() || !FNameSpace) return E_FAIL;
      TRef<IVariable> variable;
      if (!FNameSpace->TryResolveVariable(args[0].ToString(), variable) || !variable) return E_INVALIDARG;
      result = ValueOf(variable);
      return S_OK;
    }
    case cGetVariableByIndex: {
      if (args.empty()) return E_FAIL;
      const int64_t index = args[0].ToInt64();
      // Compared in 64 bits before the cast, because 4294967296 would otherwise narrow to 0 and
      // return the first name.
      if (index < 0 || index >= FNames.Count()) return E_FAIL;
      result = Variant(FNames[static_cast<int32_t>(index)]);
      return S_OK;
    }
    case cGetCount:
      result = Variant(static_cast<int32_t>(FNames.Count()));
      return S_OK;
    case cSetVariableAsWritten: {
      if (args.size() < 2 || !FNameSpace) return E_FAIL;
      const std::string name = args[0].ToString();
      if (!FNameSpace->IsVariableDefined(name)) return E_INVALIDARG;
      FNameSpace->SetVariableText(name, VarToStr(args[1]));
      return S_OK;
    }
    default:
      if (dispID < cFirstVariable) return S_OK;
      TRef<IVariable> variable = RecordedVariable(dispID);
      if (!variable) return E_FAIL;
      result = ValueOf(variable);
      return S_OK;
  }
}

HRESULT TQXVariablesScriptObject::InvokePut(TDispID dispID, const std::vector<Variant>& args) {
  if (dispID < cFirstVariable || args.empty()) return E_FAIL;
  TRef<IVariable> variable = RecordedVariable(dispID);
  if (!variable) return E_FAIL;
  // RecordedVariable returns null without a namespace, so FNameSpace is set here. The new value is
  // the last argument.
  FNameSpace->SetVariableValue(variable->GetName(), args.back());
  return S_OK;
}

HRESULT TQXVariablesScriptObject::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                                         TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  // Engines may combine the method flag with a property flag. Method plus get leaves get and is
  // read; the method flag alone leaves 0, hence the separate test on flags.
  const uint16_t kind = flags & ~DISPATCH_METHOD;
  const bool isGet = flags == DISPATCH_METHOD || kind == DISPATCH_PROPERTYGET;
  const bool isPut = kind == DISPATCH_PROPERTYPUT || kind == DISPATCH_PROPERTYPUTREF;
  if (!isGet && !isPut) return DISP_E_MEMBERNOTFOUND;
  try {
    if (isPut) return InvokePut(dispID, args);
    Variant value;
    HRESULT code = InvokeGet(dispID, args, value);
    // Written on failure too; InvokeGet starts from Null, so the script sees no stale value.
    if (result) *result = std::move(value);
    return code;
  } catch (const std::exception& e) {
    // Every failure inside either path answers E_FAIL; the text goes with
    // it so that the script's error says what went wrong.
    if (excepInfo) {
      excepInfo->Clear();
      excepInfo->SCode = E_FAIL;
      excepInfo->Source = ClassName();
      excepInfo->Description = e.what();
    }
    if (result) *result = Variant::Null();
    return E_FAIL;
  }
}

TDispatchMemberKind TQXVariablesScriptObject::GetMemberKind(TDispID dispID) {
  if (dispID >= cFirstVariable) return TDispatchMemberKind::dmkProperty;
  if (dispID >= cGetVariable && dispID <= cSetVariableAsWritten) return TDispatchMemberKind::dmkMethod;
  return TDispatchMemberKind::dmkUnknown;
}

namespace VariablesCollection {
void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IVariablesScriptObject>(
      [] { return MakeInterface<IVariablesScriptObject, TQXVariablesScriptObject>(); }, /*isSingleton=*/false);
}
}  // namespace VariablesCollection

}  // namespace Kestro::Core
