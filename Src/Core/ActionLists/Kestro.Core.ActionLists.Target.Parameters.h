// Action-list parameters: typed variables of scope vtParameters kept in the
// list's parameters namespace, and the rules by which values passed by a
// caller reach them before a run and are copied back to the caller's
// variables after it.
//
// A parameter's scope is always vtParameters, and its parameter type fixes
// its variable type (paString btString, paInteger btInteger, paFloat
// btDouble, paBoolean btBoolean, paDateTime btDateTime). Passed values are
// matched to parameters by exact name (letter case counts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core {

class IQXProject;

// The type of a parameter; it fixes the parameter's variable type.
KS_ENUM(TTargetParamType, paString, paInteger, paFloat, paBoolean, paDateTime)

class ITargetParameter : public virtual IVariable {
 public:
  KS_INTERFACE(ITargetParameter, "{59FC8B6C-9673-412C-812B-E302763A03C9}")
  virtual TTargetParamType GetParamType() = 0;
  virtual void SetParamType(TTargetParamType newValue) = 0;
  // Stored with the parameter; passing values does not read it.
  virtual std::string GetReturnValueToVariable() = 0;
  virtual void SetReturnValueToVariable(const std::string& value) = 0;
  virtual int32_t GetDisplayOrder() = 0;
  virtual void SetDisplayOrder(int32_t value) = 0;
};

class ITargetParametersCollection : public virtual IVariableNameSpace {
 public:
  KS_INTERFACE(ITargetParametersCollection, "{BC00E2F2-259C-45DB-9194-9CBCB9E67C6E}")
  virtual TRef<ITargetParameter> AddNewParameter(const std::string& AName) = 0;
  virtual void AddExistingParameter(const TRef<ITargetParameter>& value) = 0;
  virtual void RemoveParam(const TRef<ITargetParameter>& value) = 0;
  virtual TRef<ITargetParameter> GetParamByName(const std::string& name) = 0;
  virtual std::vector<TRef<ITargetParameter>> ToList() = 0;
  // A new collection ("ClonedTargetParameters") holding a clone of every
  // parameter, in order.
  virtual TRef<ITargetParametersCollection> Clone() = 0;
};

class TTargetParameter : public TCustomVariable, public ITargetParameter {
  KS_REFLECT(TTargetParameter)

 public:
  // Type paString (btString), scope vtParameters, display order 0.
  TTargetParameter();

  TVariableScope GetVariableScope() override;
  // Any scope is stored as vtParameters.
  void SetVariableScope(TVariableScope value) override;
  TRef<IVariable> Clone() override;

  TTargetParamType GetParamType() override;
  void SetParamType(TTargetParamType newValue) override;
  std::string GetReturnValueToVariable() override;
  void SetReturnValueToVariable(const std::string& value) override;
  int32_t GetDisplayOrder() override;
  void SetDisplayOrder(int32_t value) override;

  // The stored form of the current value (read from files, never written).
  Variant GetAsVariantValue();
  void SetAsVariantValue(const Variant& value);

  // The variable type that a parameter type gives.
  static TVariableType VariableTypeOf(TTargetParamType paramType);

 private:
  TTargetParamType FParamType = TTargetParamType::paString;
  std::string FReturnValueTo;
  int32_t FDisplayOrder = 0;
};

// The parameters of a list are also the scope of the project-object names
// that a run of the list binds (see Kestro.Core.Variables.ObjectScope.h).
class TTargetParametersCollection : public TVariableNamespace,
                                    public ITargetParametersCollection,
                                    public IProjectObjectScope {
  KS_REFLECT(TTargetParametersCollection)

 public:
  // Named "TargetParameters"; the scope stays the namespace default until
  // the owning action list sets it.
  TTargetParametersCollection();
  ~TTargetParametersCollection() override;

  // A child that is a parameter is added with AddExistingParameter; others
  // are ignored.
  void AddChildObject(const TRef<ISerializable>& child) override;

  TRef<ITargetParameter> AddNewParameter(const std::string& AName) override;
  void AddExistingParameter(const TRef<ITargetParameter>& value) override;
  void RemoveParam(const TRef<ITargetParameter>& value) override;
  TRef<ITargetParameter> GetParamByName(const std::string& name) override;
  std::vector<TRef<ITargetParameter>> ToList() override;
  TRef<ITargetParametersCollection> Clone() override;

  void StartObjectScope(const TRef<IProjectObjectScope>& caller) override { FObjectScope.Start(caller); }
  void BindObject(const TRef<IProjectObject>& object) override { FObjectScope.Bind(object); }
  TRef<IProjectObject> GetBoundObject(const std::string& name, const std::string& category) override {
    return FObjectScope.Bound(name, category);
  }
  TRef<IProjectObjectScope> GetCallerScope() override { return FObjectScope.Caller(); }

 protected:
  TRef<IVariableNameSpace> DoThreadSafeClone() override;

 private:
  TProjectObjectScopeState FObjectScope;
};

// Receives the messages of passing values (text and tag), sent on behalf of
// the calling action.
using TParameterMessageProc = std::function<void(const std::string& text, TStatusTag tag)>;

// Gives the parameters of a called list the passed values, just before the
// list runs:
// 1. an empty default becomes "0" (integer, float, date-time) or "false"
//    (Boolean);
// 2. every parameter is reset to its default, expanded against `project`
//    and the parameters namespace;
// 3. each value whose name is a parameter's is trimmed, made "0"/"false"
//    when empty for a typed parameter, expanded in `callerNamespace`, its
//    `CRLFToken`s turned into line breaks, converted to the parameter's type
//    and assigned; a variable-change record is posted on `variableChannel`
//    (password values empty) and "Parameter: [name] = [value]" is sent.
// Failures are sent as "Error : Resetting Parameters : [...]" or "Error :
// Setting Parameter [name] - [...]" (tag Error) and raised again.
void PassParameterValuesIn(const TRef<ITargetParametersCollection>& parameters,
                           const TRef<ITargetParamValueList>& values, const TRef<IVariableNameSpace>& callerNamespace,
                           const TRef<IQXProject>& project, const TRef<IMessageChannel>& variableChannel,
                           const TParameterMessageProc& sendMessage);

// Sets the variable `name` of `target` to the parameter's value, which it
// returns; a text the parameter holds as written (handed over from outside
// the project) stays so.
Variant SetFromParameter(const TRef<IVariableNameSpace>& target, const std::string& name,
                         const TRef<ITargetParameter>& param);

// Copies parameter values of a called list to the caller's output variables
// after a run: for each value with an output variable, the parameter's value
// is set into that variable of `callerNamespace` ("Out variable [name] was
// set to [value]." with tag Success; a password shows as "****"). A copy
// that cannot be made sends "Unable to set out variable [name]. <reason>"
// (tag Error), leaves the variable unchanged and makes the result false; the
// other values are still copied. `calledListName` names the called list in
// the reason when the value names no parameter of it.
bool CopyParameterValuesOut(const TRef<ITargetParametersCollection>& parameters,
                            const TRef<ITargetParamValueList>& values, const TRef<IVariableNameSpace>& callerNamespace,
                            const std::string& calledListName, const TParameterMessageProc& sendMessage);

}  // namespace Kestro::Core
