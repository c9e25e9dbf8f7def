// Variable namespaces: named, scoped, case-insensitive dictionaries of
// variables with a weak link to a parent namespace.
//
// Look-ups walk from the namespace asked outwards through its parents. Keys
// are the variable names with A to Z lower-cased (other letters match
// exactly). In a namespace of scope vtEnvironment, where the names are the
// process's (case-sensitive on Linux), a look-up takes the variable whose
// name matches exactly, else the first one added whose name matches without
// regard to A-Z case; two environment names that differ only in case are
// both kept.
//
// Every access to the dictionary takes the namespace's re-entrant lock. A
// look-up holds it only for its own dictionary and releases it before the
// parent is asked, so locks nest from inner namespaces to outer ones only.
//
// Value changes are announced on the namespace's message channel (its own,
// else its parent's) as variable-change messages; password values are
// never sent: "*****" stands for a new value, "****" for a reset or a
// re-evaluated macro.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"

namespace Kestro::Core {

// The entry into the expression language with which a namespace expands
// texts for its variables (the expression expander's ExpandExpression, or
// ExpandExpressionDefault when `useDefault`).
using TNamespaceExpressionExpander =
    std::function<std::string(bool useDefault, const TRef<IQXProject>& project,
                              const TRef<IVariableNameSpace>& variableNamespace, const std::string& value,
                              const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions)>;
// Installs the expression language's entry for every namespace (the
// expression expander does this when the library starts).
void SetNamespaceExpressionExpander(TNamespaceExpressionExpander expander);
// The installed entry (empty when none is).
TNamespaceExpressionExpander NamespaceExpressionExpander();

class TVariableNamespace : public TSerializableObject, public virtual IVariableNameSpace {
  KS_REFLECT(TVariableNamespace)

 public:
  TVariableNamespace();
  ~TVariableNamespace() override;
  void AfterConstruction() override;

  // Serialization: the variables are the children, sorted by name.
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  std::string GetID() override;
  void SetMessageChannel(const TRef<IMessageChannel>& messageChannel) override;
  TRef<IMessageChannel> GetMessageChannel() override;
  int32_t GetCount() override;
  TVariableType GetVariableType(const std::string& variableName) override;
  std::string GetName() override;
  void SetName(const std::string& value) override;
  TVariableScope GetNameSpaceScope() override;
  void SetNameSpaceScope(TVariableScope value) override;
  TRef<IVariableNameSpace> GetParentNamespace() override;
  void SetParentNamespace(const TRef<IVariableNameSpace>& value) override;
  TRef<IVariableNameSpace> GetRootVariableNamespace() override;
  void GetVariableGroupNames(TStringList& list) override;
  bool TryFindOverridden(const TRef<IVariable>& variable, TRef<IVariable>& overriddenVariable) override;
  bool TryResolveVariable(const std::string& name, TRef<IVariable>& value) override;
  bool TryResolveVariable(const std::string& nameSpace, const std::string& name, TRef<IVariable>& value) override;
  TRef<IVariable> ResolveVariable(const std::string& name) override;
  TRef<IVariable> ResolveVariable(const std::string& nameSpace, const std::string& name) override;
  TRef<IVariable> ResolveVariable(TVariableScope scope, const std::string& name) override;
  TRef<IVariableNameSpace> ResolveNamespace(const std::string& name) override;
  TRef<IVariableNameSpace> ResolveNamespace(TVariableScope scope) override;
  bool TryResolveNamespace(const std::string& name, TRef<IVariableNameSpace>& nameSpace) override;
  TRef<IVariable> GetVariable(const std::string& name) override;
  bool ContainsVariable(const std::string& name) override;
  bool IsVariableDefined(const std::string& name) override;
  bool IsVariableOverriding(const std::string& name) override;
  bool IsVariableOverridden(const TRef<IVariableNameSpace>& rootNS, const std::string& name) override;
  void RemoveVariable(const std::string& variableName) override;
  Variant GetVariableValue(const std::string& variableName) override;
  void SetVariableValue(const std::string& variableName, const Variant& value) override;
  void SetVariableText(const std::string& variableName, const std::string& text) override;
  void StoreVariableValue(const std::string& variableName, const Variant& value, TTextKind kind) override;
  void HandVariableText(const std::string& variableName, const std::string& text, bool asWritten) override;
  // Gives the variable found up the chain its default again, as the reset
  // of the variables does (a value handed over stands in for the default),
  // and posts the change as a set does. Nothing when there is no such
  // variable.
  void ResetVariable(const std::string& variableName, const TVariableExpanderFunc& expandExpressionFunc);
  void AppendToVariableOfKind(const std::string& variableName, const std::string& separator, const Variant& value,
                              TTextKind kind) override;
  void AppendToVariable(const std::string& variableName, const std::string& separator, const Variant& value,
                        bool valueFromOutside = false) override;
  bool CanConvertToString(const std::string& variableName) override;
  TRef<IVariableNameSpace> ThreadSafeClone() override;
  TRef<IVariableNameSpace> Copy() override;
  TVariableList AllVariables(TVariableScopes scopeFilter) override;
  TVariableList Variables() override;
  TRef<IVariable> AddVariable(const std::string& name, const std::string& groupName, TVariableType type,
                              const std::string& formatString, const std::string& defaultValue, bool makeEnv,
                              bool isMacro, bool isPersistent, const std::string& xmlID,
                              const std::string& comment) override;
  void AddVariable(const TRef<IVariable>& variable) override;
  TRef<IVariable> InsertProxyOf(const TRef<IVariable>& variableToProxy, TVariableScope overrideScope) override;
  void RemoveProxies() override;
  void AddSystemVariable(const std::string& name, const std::string& groupName, TVariableType type,
                         const std::string& defaultValue, const std::string& comment) override;
  void AddSystemVariable(const std::string& name, const std::string& defaultValue,
                         const std::string& comment) override;
  void Lock() override;
  void Unlock() override;
  void Clear() override;
  void ResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                      const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                      TVariableScopes scopeFilter, bool thisNameSpaceOnly) override;
  void ResetNonProxyVariables(const TVariableExpanderFunc& expandExpressionFunc,
                              const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                              TVariableScopes scopeFilter, bool thisNameSpaceOnly) override;
  void ResetSelfContainedVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                   const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) override;
  TRef<IInterface> GetProject() override;
  void SetProject(const TRef<IInterface>& project) override;
  void Assign(const TRef<IVariableNameSpace>& value) override;

  // The expander this namespace hands its variables: expands `value` from
  // THIS namespace and its project (the namespace argument is not used).
  std::string ExpandExpressionFunc(bool useDefault, const TRef<IVariableNameSpace>& variableNameSpace,
                                   const TRef<IVariableAntiRecursion>& antiRecursion, const std::string& value,
                                   bool raiseExceptions);
  // The same as a callback that does not keep the namespace alive.
  TVariableExpanderFunc GetExpanderFunc();
  // One shared weak reference to this namespace.
  TRef<IWeakReference<IVariableNameSpace>> WeakSelf() const { return FWeakSelf; }

  // Rewrites "$(name)" references into "%name%" ("$$(" is an escaped "$(" and
  // loses one "$"; in a longer run of "$" before "(" they pair up from the
  // left, so "$$$(x)" is "$$" and a reference); a "$(" without its ")" raises
  // EVariableException "Missing end ) after : " and the next 20 characters
  // when `raiseOnMissing`.
  static void FixDollarReferences(std::string& text, bool raiseOnMissing);
  // The names referred to by "%name%" in `text`, in order ("%%" is an
  // escaped percent sign).
  static void BuildVariableDependancyList(const std::string& text, std::vector<std::string>& list);
  // The names a default refers to, as a reset orders the defaults by them:
  // its "$(name)" references read as "%name%" (FixDollarReferences, raising
  // on a "$(" without its ")" when `raiseOnMissing`), then each "%name%".
  static std::vector<std::string> DefaultReferences(std::string text, bool raiseOnMissing);
  // The default as a reset reads it: empty for a default that is data
  // (IVariableInternals::SetDefaultAsData), which refers to nothing.
  static std::string DefaultTextRead(const TRef<IVariable>& variable);
  // Whether `variable` holds a secret: it is a password, or its default
  // refers (directly or through the defaults of the variables it names,
  // resolved in `chain`) to a password variable; a default that is data
  // refers to nothing (DefaultTextRead). Such a variable's value is masked
  // wherever passwords are.
  static bool IsSecret(const TRef<IVariable>& variable, const TRef<IVariableNameSpace>& chain);

 protected:
  // Behind ThreadSafeClone; descendants make a clone of their own class.
  virtual TRef<IVariableNameSpace> DoThreadSafeClone();

 private:
  void DoResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                        const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                        TVariableScopes scopeFilter, bool thisNameSpaceOnly, bool includeProxies,
                        bool selfContainedOnly = false);
  // The own variables whose defaults read only own variables, at any depth.
  std::vector<std::string> SelfContainedNames();
  // Gives `target` this namespace's name, scope, parent, channel (and
  // project), then adds the own variables, or clones of them.
  void FillCopy(const TRef<IVariableNameSpace>& target, bool withProject, bool cloneVariables);
  // Re-evaluates every macro of the chain and announces the values.
  void ResetDependantMacros();
  // The own macros, by name (with any variable whose flag could change
  // unnoticed), as ResetDependantMacros walks them: kept between calls, so
  // that a set costs the same however many variables there are, and made
  // again after a change of the own variables or of any macro flag.
  using TMacroList = std::vector<std::pair<std::string, TRef<IVariable>>>;
  std::shared_ptr<const TMacroList> OwnMacros();
  // Sets the variable found up the chain with `set`, then posts the change
  // (`value`, masked for a secret) and resets the dependent macros.
  void SetAndPost(const std::string& variableName, const Variant& value,
                  const std::function<void(const TRef<IVariable>&)>& set);
  void PostChange(const TRef<IMessageChannel>& channel, const std::string& name, const Variant& value,
                  TVariableScope scope, bool isReset);
  // Dictionary access; the caller holds FLock.
  TRef<IVariable> FindOwn(const std::string& name) const;
  void StoreOwn(const TRef<IVariable>& variable, const std::string& name);
  bool EraseOwn(const std::string& name);
  void ForEachOwn(const std::function<void(const TRef<IVariable>&)>& proc) const;

  std::string FID;
  std::string FName = "No name";
  TRef<IWeakReference<IVariableNameSpace>> FParentNamespace;
  // Lower-cased name to variable.
  std::unordered_map<std::string, TRef<IVariable>> FVariables;
  // Environment namespaces only: variables whose names differ from a stored
  // one only in letter case, in the order they were added.
  std::vector<std::pair<std::string, TRef<IVariable>>> FCaseVariants;
  // Moves with every change of FVariables and FCaseVariants.
  uint64_t FShape = 0;
  // OwnMacros' list, made at FMacrosShape and MacroFlagsGeneration()
  // FMacrosFlags.
  std::shared_ptr<const TMacroList> FMacros;
  uint64_t FMacrosShape = 0;
  uint64_t FMacrosFlags = 0;
  // Guards every field of the namespace (FVariables, FCaseVariants, the
  // names, parent, scope, project and channel).
  mutable TRecursiveLock FLock;
  TVariableScope FNameSpaceScope = TVariableScope::vtLocal;
  TRef<IWeakReference<IQXProject>> FProject;
  TRef<IMessageChannel> FMessageChannel;
  TRef<IWeakReference<IVariableNameSpace>> FWeakSelf;
};

// A value handed to a variable before the variables' reset, to stand in for
// its default (a host's command line, a parameter an including project
// passes).
struct THandedValue {
  std::string Name;
  std::string Text;
  // A value from outside the project (as SetVariableText stores it); else
  // as SetVariableValue stores a text. Data either way.
  bool AsWritten = true;
};

// Called for a value that cannot be handed over: `refusal` is null when the
// name is no variable (of the namespace itself with `ownOnly`, else of its
// chain), else the error its variable raised. Says whether to go on.
using THandFailedFunc = std::function<bool(const THandedValue& value, const std::exception* refusal)>;

// Sets each value, in order, to its variable of `ns` through `set`. Returns
// false when `failed` stopped it.
bool SetVariableValues(IVariableNameSpace& ns, const std::vector<THandedValue>& values, bool ownOnly,
                       const std::function<void(const THandedValue& value)>& set, const THandFailedFunc& failed);
// SetVariableValues handing each value over (HandVariableText).
bool HandVariableValues(IVariableNameSpace& ns, const std::vector<THandedValue>& values, bool ownOnly,
                        const THandFailedFunc& failed);
// Withdraws the values handed to the variables of `ns` these name: later
// resets read their defaults again (for a project kept beyond the run it
// was handed them for).
void WithdrawHandedValues(IVariableNameSpace& ns, const std::vector<THandedValue>& values);

namespace Variables::Namespace {
// Registers the storable class TVariableNamespace ("variables", old name
// "TQXVariablesCollection") and IVariableNameSpace (a new TVariableNamespace
// per resolution). Raises the container's duplicate-registration error when
// called twice.
void RegisterTypes();
}  // namespace Variables::Namespace

}  // namespace Kestro::Core
