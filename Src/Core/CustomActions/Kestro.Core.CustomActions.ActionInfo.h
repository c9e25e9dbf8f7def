// The action information object: how code outside the engine (the managed
// part of a .NET-backed action, package code) reads and changes the settings
// of the action it belongs to and asks the engine for services: messages,
// progress, metrics, message groups, variables, expansion, encryption,
// script events, option pages and validation errors. Every operation
// forwards to the action or to one of its role interfaces
// (`IQXTimeoutAction`, `IQXCustomActionEvents`, `IQXActionValidation`);
// an operation that needs a role the action lacks does nothing and succeeds
// (reads give false, 0 or null).
//
// The object holds its action weakly: it never keeps the action alive, and
// once the action is gone every operation raises EQXActionInfoReleased
// ("The action of this action information object no longer exists"),
// which a late-bound call reports as a failure (RPC_E_DISCONNECTED).
//
// Late binding: the 28 operations of `IActionInfo` without
// `Get_EnvironmentBlock`, then the 21 of `IActionInfoPrivate`, in slot
// order, have the dispatch IDs 200 + position ("Get_Enabled" 200,
// "Set_TimeoutLength" 227, "PrivateSendLogMessage" 228, "PrivateSetLogTitle"
// 248); names are matched exactly. Results come back as variants (Booleans,
// 32-bit integers, texts, interfaces as dispatch values); the `expanded`
// output of the two expansion tries is written back into the fourth argument.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.DispatchWrapper.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EQXActionInfoReleased, Exception);

class TQXActionInfo : public TQXInterfacedDispatchWrapper, public IActionInfo, public IActionInfoPrivate {
 public:
  TQXActionInfo(const TRef<IQXAction>& action, const TRef<IPropertyStore>& propertyStore);

  // IActionInfo
  bool Get_Enabled() override;
  void Set_Enabled(bool value) override;
  bool Get_IgnoreFailure() override;
  void Set_IgnoreFailure(bool value) override;
  std::string Get_Description() override;
  void Set_Description(const std::string& value) override;
  std::string Get_Comment() override;
  void Set_Comment(const std::string& value) override;
  int32_t Get_PauseInterval() override;
  void Set_PauseInterval(int32_t value) override;
  int32_t Get_MaxRetryAttempts() override;
  void Set_MaxRetryAttempts(int32_t value) override;
  int32_t Get_RetryPauseInterval() override;
  void Set_RetryPauseInterval(int32_t value) override;
  bool Get_SuppressStatusMessages() override;
  void Set_SuppressStatusMessages(bool value) override;
  std::string Get_LogToVariable() override;
  void Set_LogToVariable(const std::string& value) override;
  std::string Get_ExecuteConditionScriptText() override;
  void Set_ExecuteConditionScriptText(const std::string& value) override;
  std::string Get_ExecuteConditionScriptLang() override;
  void Set_ExecuteConditionScriptLang(const std::string& value) override;
  std::string Get_Copyright() override;
  bool Get_CanTimeout() override;
  bool Get_EnableTimeout() override;
  void Set_EnableTimeout(bool value) override;
  int32_t Get_TimeoutLength() override;
  void Set_TimeoutLength(int32_t value) override;
  TRef<ICustomEnvironmentBlock> Get_EnvironmentBlock() override;

  // IActionInfoPrivate
  void PrivateSendLogMessage(const std::string& text, uint32_t statusTag) override;
  void PrivateSendProgressMessage(const std::string& text, int32_t progress) override;
  bool PrivateExecuteScriptEvent(const std::string& name) override;
  std::string PrivateExpandExpression(const std::string& value, bool raiseExceptions) override;
  bool PrivateTryExpandExpression(const std::string& propertyName, const std::string& value, bool failIfBlank,
                                  std::string& expanded) override;
  TRef<ICustomActionEvents> GetScriptEvents() override;
  void PrivateSendValidationErrorMessage(const std::string& propertyName, const std::string& message) override;
  TRef<IVariablesList> PrivateGetVariablesList(bool editableOnly) override;
  void PrivateSetVariable(const std::string& name, const Variant& value) override;
  TRef<IOptionsObject> PrivateGetOptionsObject(const std::string& category, const std::string& title) override;
  bool PrivateTryExpandExpressionValidate(const std::string& propertyName, const std::string& value, bool failIfBlank,
                                          std::string& expanded) override;
  std::string DecryptString(const std::string& value) override;
  std::string EncryptString(const std::string& value) override;
  Variant PrivateGetVariable(const std::string& name) override;
  bool Get_IsStopSignalled() override;
  void PrivateStartMessageGroup(const std::string& name) override;
  void PrivateEndMessageGroup() override;
  void PrivateSendOptionsValidationError(const std::string& message) override;
  void PrivateSendStringMetric(const std::string& category, const std::string& metric,
                               const std::string& value) override;
  void PrivateSendIntegerMetric(const std::string& category, const std::string& metric, int32_t value) override;
  void PrivateSetLogTitle(const std::string& title) override;

  // Late binding.
  int32_t GetIDOfName(const std::string& name) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  std::string ClassName() const override { return "TQXActionInfo"; }

  // The member names in dispatch-ID order (from 200).
  static const std::vector<TDispatchMember>& Members();
  // An operation of the two interfaces by its name, as a compiled client
  // calls it (whatever a descendant's late binding answers); false for a
  // name that is none of them.
  bool InvokeOperation(const std::string& name, Variant& result, std::vector<Variant>& args);

 protected:
  bool InvokeMethodOrGetByRef(int32_t dispID, Variant& result, std::vector<Variant>& args) override;
  bool IsDispatchTargetAlive() override;

 private:
  // The action, or EQXActionInfoReleased.
  TRef<IQXAction> Action();
  TQXAction& ActionObject(TRef<IQXAction>& holder);
  template <class R>
  TRef<R> Role() {
    return Action().template As<R>();
  }

  TRef<IWeakReference<IQXAction>> FAction;
  TRef<IPropertyStore> FPropertyStore;
};

}  // namespace Kestro::Core
