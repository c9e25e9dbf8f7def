// The in-process context server of the custom-action contract: the objects
// the engine creates by class ID (see the co-class creators in
// Kestro.Core.Actions.CustomContract.h) and hands to code outside the
// engine. Each answers its contract interface and late-bound calls.
//
// - String lists (`CoStringsImpl`, `CoIteratorItemsImpl`): an ordered list
//   of lines; names in name=value lines and `IndexOf` ignore A-Z case.
// - Properties and property stores (`CoPropertyImpl`, `CoPropertyStoreImpl`
//   with `IPropertyStoreBuilder`): typed values by the type codes 0 string,
//   1 string list, 2 integer, 3 Boolean, 4 date-time, 5 double. A value set
//   is converted to the property's type (an empty text is the type's zero);
//   a value that does not convert raises the conversion error. Names are
//   unique, compared ignoring A-Z case. Late-bound, a store answers "Count",
//   "Item", "ItemByName", "SetValue", "IndexOf" and each property's name (read
//   and write its value).
// - Variables lists (`CoVariablesList` with `IVariablesListBuilder`).
// - The execute, validate, design-time and mailbox contexts, each with
//   `ICustomActionContextBuilder`: `Initialise` hands them the action's
//   information object, property store and services; a call with five nulls
//   releases them. The validate context collects errors (text and detail)
//   and hands each to the validation of the action whose information object
//   it holds.
// - The file reader (`CoFileReaderImpl`, Kestro.Core.CustomActions.ContextServer.FileReader.h).
// - Mailboxes (`CoCustomActionMailbox` with `IActionMailboxPrivate`): every
//   mailbox that is subscribed receives what any mailbox sends to all;
//   a mailbox hands what it receives to its opener.
//
// `RegisterTypes` registers every class with the automation layer's class
// registry (programmatic names "QX80ActionCtx.<co-class>").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

namespace Kestro::Core {

class TStringsObjectImpl : public TInterfacedObject,
                           public IStringsObjectEx,
                           public TDispatchMembersImpl,
                           public IDispatchMemberInfo {
 public:
  int32_t Get_Count() override;
  // Raises for an index out of range.
  std::string Get_Item(int32_t index) override;
  void Add(const std::string& value) override;
  void Clear() override;
  int32_t IndexOf(const std::string& value) override;

  void Set_Item(int32_t index, const std::string& value);
  void Insert(int32_t index, const std::string& value);
  void Delete(int32_t index);
  // The name part of a name=value line.
  std::string Get_Names(int32_t index);
  // The value of the first name=value line with that name ("" when none).
  std::string Get_Values(const std::string& name);
  void Set_Values(const std::string& name, const std::string& value);
  // The whole text, one line per item, each ended by CR LF.
  std::string Get_Text();
  // Replaces the items by the lines of a text (CR LF, LF or CR ends a line).
  void Set_Text(const std::string& value);
  std::string Get_CommaText();
  void Set_CommaText(const std::string& value);

  int32_t GetIDOfName(const std::string& name) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 private:
  void CheckIndex(int32_t index) const;
  TStringList FItems;
};

class TPropertyImpl : public TInterfacedObject, public IProperty, public TDispatchMembersImpl, public IDispatchMemberInfo {
 public:
  TPropertyImpl() = default;
  TPropertyImpl(std::string name, int32_t typeCode, const Variant& value);

  std::string Get_Name() override { return FName; }
  int32_t Get_PropertyType() override { return FType; }
  std::string Get_AsString() override;
  int32_t Get_AsInteger() override;
  bool Get_AsBoolean() override;
  double Get_AsFloat() override;
  void Set_Category(const std::string& value) override { FCategory = value; }
  void Set_Alias(const std::string& value) override { FAlias = value; }
  void Set_Hidden(bool value) override { FHidden = value; }
  void Set_DesignTimeReadOnly(bool value) override { FDesignTimeReadOnly = value; }
  void Set_Description(const std::string& value) override { FDescription = value; }
  void Set_StringSubType(int32_t value) override { FStringSubType = value; }
  void Set_FileFilter(const std::string& value) override { FFileFilter = value; }

  const Variant& Value() const { return FValue; }
  // Converts `value` to the property's type.
  void SetValue(const Variant& value);
  const std::string& Category() const { return FCategory; }
  const std::string& Alias() const { return FAlias; }
  bool Hidden() const { return FHidden; }
  bool DesignTimeReadOnly() const { return FDesignTimeReadOnly; }
  const std::string& Description() const { return FDescription; }
  int32_t StringSubType() const { return FStringSubType; }
  const std::string& FileFilter() const { return FFileFilter; }

  int32_t GetIDOfName(const std::string& name) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 private:
  std::string FName;
  int32_t FType = 0;
  Variant FValue{std::string()};
  std::string FCategory, FAlias, FDescription, FFileFilter;
  bool FHidden = false;
  bool FDesignTimeReadOnly = false;
  int32_t FStringSubType = 0;
};

class TPropertyStoreImpl : public TInterfacedObject,
                           public IPropertyStore,
                           public IPropertyStoreBuilder,
                           public TDispatchMembersImpl,
                           public IDispatchMemberInfo {
 public:
  int32_t Get_Count() override;
  // Raises for an index out of range.
  TRef<IProperty> Get_Item(int32_t index) override;
  TRef<IProperty> Get_ItemByName(const std::string& name) override;
  // Raises for a name the store does not hold.
  void SetValue(const std::string& name, const Variant& value) override;
  int32_t IndexOf(const std::string& name) override;
  // Raises for a name already held.
  TRef<IProperty> AddProperty(const std::string& name, int32_t typeCode, const Variant& defaultValue) override;
  void Clear() override;

  int32_t GetIDOfName(const std::string& name) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 private:
  TPropertyImpl& At(int32_t index);
  std::recursive_mutex FLock;  // guards FItems
  std::vector<TRef<TPropertyImpl>> FItems;
};

class TVariablesListImpl : public TInterfacedObject,
                           public IVariablesList,
                           public IVariablesListBuilder,
                           public TDispatchMembersImpl,
                           public IDispatchMemberInfo {
 public:
  int32_t Get_Count() override { return static_cast<int32_t>(FNames.size()); }
  std::string Get_Item(int32_t index) override;
  void AddVariableName(const std::string& name) override { FNames.push_back(name); }

  int32_t GetIDOfName(const std::string& name) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::vector<std::string> FNames;
};

// What the four contexts share: the objects `Initialise` hands them.
class TCustomActionContextBase : public TInterfacedObject,
                                 public virtual ICustomActionContext,
                                 public ICustomActionContextBuilder,
                                 public TDispatchMembersImpl,
                                 public IDispatchMemberInfo {
 public:
  void Initialise(const TRef<IActionInfo>& actionInfo, const TRef<IPropertyStore>& properties,
                  const TRef<IPropertySetService>& propertySets, const TRef<IProjectObjectService>& projectObjects,
                  const TRef<IFileSetService>& fileSets) override;
  TRef<IActionInfo> Get_ActionInfo() override { return FActionInfo; }
  TRef<IPropertyStore> Get_Properties() override { return FProperties; }
  TRef<IPropertySetService> Get_PropertySets() override { return FPropertySets; }
  TRef<IProjectObjectService> Get_ProjectObjects() override { return FProjectObjects; }
  TRef<IFileSetService> Get_FileSets() override { return FFileSets; }

  int32_t GetIDOfName(const std::string& name) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  TRef<IActionInfo> FActionInfo;
  TRef<IPropertyStore> FProperties;
  TRef<IPropertySetService> FPropertySets;
  TRef<IProjectObjectService> FProjectObjects;
  TRef<IFileSetService> FFileSets;
};

class TCustomActionExecuteContext : public TCustomActionContextBase, public ICustomActionExecuteContext {};
class TCustomActionDesignTimeContext : public TCustomActionContextBase, public ICustomActionDesignTimeContext {};
class TCustomActionMailboxContext : public TCustomActionContextBase, public ICustomActionMailboxContext {};

class TCustomActionValidateContext : public TCustomActionContextBase, public ICustomActionValidateContext {
 public:
  void AddError(const std::string& text, const std::string& detail) override;
  int32_t Get_ErrorCount() override;
  std::string Get_Error(int32_t index) override;

  int32_t GetIDOfName(const std::string& name) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;

 private:
  std::vector<std::string> FErrors;
};

class TCustomActionMailboxImpl : public TInterfacedObject,
                                 public ICustomActionMailbox,
                                 public IActionMailboxPrivate,
                                 public TDispatchMembersImpl {
 public:
  ~TCustomActionMailboxImpl() override;
  void Subscribe(const TRef<ICustomActionMailbox>& mailbox) override;
  void Unsubscribe(const TRef<ICustomActionMailbox>& mailbox) override;
  void SendToAll(const TRef<ICustomActionMessage>& message, const TRef<ICustomActionMailboxContext>& context) override;
  void Deliver(const TRef<ICustomActionMessage>& message) override;
  void SetOpener(const TRef<IActionMailboxOpener>& opener) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::mutex FLock;  // guards FOpener
  TRef<IActionMailboxOpener> FOpener;
};

namespace ContextServer {
// Registers every class of the context server by class ID and name.
void RegisterTypes();
}  // namespace ContextServer

}  // namespace Kestro::Core
