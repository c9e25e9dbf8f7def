// The variables object of a script engine: an automation object through
// which scripts read and write the variables the engine's current action
// sees (local, parameter and project variables and those above them).
//
//   GetVariable(name)          (DISPID 1) the value (a password as a
//                              reference reads it); E_INVALIDARG and Null
//                              for a name the namespace does not resolve
//   GetVariableByIndex(index)  (2) the name at a 0-based index of the name
//                              list
//   GetCount()                 (3) the number of names in the name list
//   SetVariableAsWritten(name, value)
//                              (4) sets the variable to the value's text,
//                              a value from outside the project as one
//                              handed over with --set is; data, never read
//                              as an expression again ("50% done", "$(date"
//                              and "%Version%" stay as they are), as every
//                              value set is
//   <variable name>            (1000 and up) the variable itself, read and
//                              written like a property
//
// The name list is a snapshot of the local, parameter and project
// variables, taken whenever "GetVariableByIndex" or "GetCount" is looked up
// by name. Variable DISPIDs are handed out per action: `SetAction` forgets
// them all, so the IDs of one action are never valid for the next. The
// methods are called, never set.
//
// Each engine resolves an object of its own from the service container
// (registered non-shared) and uses it on its own thread only.
#pragma once

#include <string>
#include <unordered_map>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class TQXVariablesScriptObject : public TInterfacedObject,
                                 public IVariablesScriptObject,
                                 public IDispatch,
                                 public IDispatchMemberInfo {
 public:
  void SetAction(const TRef<IQXAction>& action) override;

  HRESULT GetTypeInfoCount(uint32_t& count) override;
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override;
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

  static constexpr TDispID cGetVariable = 1;
  static constexpr TDispID cGetVariableByIndex = 2;
  static constexpr TDispID cGetCount = 3;
  static constexpr TDispID cSetVariableAsWritten = 4;
  static constexpr TDispID cFirstVariable = 1000;

 private:
  TDispID IDOfName(const std::string& name);
  void RebuildNameList();
  HRESULT InvokeGet(TDispID dispID, const std::vector<Variant>& args, Variant& result);
  HRESULT InvokePut(TDispID dispID, const std::vector<Variant>& args);
  // What a script reads of a variable of the namespace.
  Variant ValueOf(const TRef<IVariable>& variable);
  // The variable recorded for a DISPID of 1000 and up; null when none.
  TRef<IVariable> RecordedVariable(TDispID dispID);

  TRef<IVariableNameSpace> FNameSpace;
  TRef<IQXAction> FAction;
  std::unordered_map<TDispID, std::string> FNamesByID;  // lower-cased names
  std::unordered_map<std::string, TDispID> FIDsByName;
  int32_t FDispIDCount = 0;
  TStringList FNames;
};

namespace VariablesCollection {
// Registers IVariablesScriptObject (a new object on every resolve).
void RegisterTypes();
}  // namespace VariablesCollection

}  // namespace Kestro::Core
