#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.System.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Utils.h"

namespace Kestro::Core {

namespace {

constexpr const char* AssertionFailure = "Assertion failure";
constexpr const char* RecursionText =
    "Infinite loop in TQXVariablesNameSpace.ResetVariables - probably a recursive variable reference!";

// Guards the installed expander below.
std::mutex& ExpanderLock() {
  static std::mutex lock;
  return lock;
}
TNamespaceExpressionExpander& InstalledExpander() {
  static TNamespaceExpressionExpander expander;
  return expander;
}

// The value a change message shows after a reset or a macro's
// re-evaluation: "****" for a password, the failure's text when reading fails.
Variant ReevaluatedValue(const TRef<IVariable>& v, const TRef<IVariableNameSpace>& chain) {
  if (TVariableNamespace::IsSecret(v, chain)) return Variant("****");
  try {
    return v->GetAsVariant();
  } catch (const std::exception& e) {
    return Variant("Error : " + ExceptionMessage(e));
  }
}

bool SameObjectAs(IVariableNameSpace* a, IVariableNameSpace* b) {
  return a && b && dynamic_cast<const void*>(a) == dynamic_cast<const void*>(b);
}

}  // namespace

void SetNamespaceExpressionExpander(TNamespaceExpressionExpander expander) {
  std::lock_guard<std::mutex> g(ExpanderLock());
  InstalledExpander() = std::move(expander);
}

TNamespaceExpressionExpander NamespaceExpressionExpander() {
  std::lock_guard<std::mutex> g(ExpanderLock());
  return InstalledExpander();
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TVariableNamespace::TVariableNamespace() : FID(TSystemUtils::NewGUIDString()) {}

TVariableNamespace::~TVariableNamespace() = default;

void TVariableNamespace::AfterConstruction() {
  TSerializableObject::AfterConstruction();
  FWeakSelf = MakeObject<TWeakReference<IVariableNameSpace>>(static_cast<IVariableNameSpace*>(this));
}

void TVariableNamespace::GetChildren(const TSerializeChildProc& proc) {
  for (const TRef<IVariable>& v : Variables())
    if (auto s = v.As<ISerializable>()) proc(s);
}

void TVariableNamespace::AddChildObject(const TRef<ISerializable>& child) {
  if (auto v = child.As<IVariable>())
    AddVariable(v);
  else
    TSerializableObject::AddChildObject(child);
}

// ---------------------------------------------------------------------------
// The dictionary (callers hold FLock)
// ---------------------------------------------------------------------------

TRef<IVariable> TVariableNamespace::FindOwn(const std::string& name) const {
  if (!FCaseVariants.empty())
    for (const auto& [variantName, v] : FCaseVariants)
      if (variantName == name) return v;
  auto it = FVariables.find(LowerCaseAZ(name));
  return it == FVariables.end() ? nullptr : it->second;
}

void TVariableNamespace::StoreOwn(const TRef<IVariable>& variable, const std::string& name) {
  ++FShape;
  std::string key = LowerCaseAZ(name);
  if (FNameSpaceScope == TVariableScope::vtEnvironment) {
    for (auto& [variantName, v] : FCaseVariants)
      if (variantName == name) {
        v = variable;
        return;
      }
    auto it = FVariables.find(key);
    if (it != FVariables.end() && it->second->GetName() != name) {
      FCaseVariants.emplace_back(name, variable);
      return;
    }
  }
  FVariables[key] = variable;
}

bool TVariableNamespace::EraseOwn(const std::string& name) {
  for (auto it = FCaseVariants.begin(); it != FCaseVariants.end(); ++it)
    if (it->first == name) {
      FCaseVariants.erase(it);
      ++FShape;
      return true;
    }
  std::string key = LowerCaseAZ(name);
  auto it = FVariables.find(key);
  if (it == FVariables.end()) return false;
  FVariables.erase(it);
  ++FShape;
  // The first case variant of the same key takes the freed place.
  for (auto v = FCaseVariants.begin(); v != FCaseVariants.end(); ++v)
    if (LowerCaseAZ(v->first) == key) {
      FVariables[key] = v->second;
      FCaseVariants.erase(v);
      break;
    }
  return true;
}

void TVariableNamespace::ForEachOwn(const std::function<void(const TRef<IVariable>&)>& proc) const {
  for (const auto& [key, v] : FVariables) proc(v);
  for (const auto& [name, v] : FCaseVariants) proc(v);
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

std::string TVariableNamespace::GetID() { return FID; }

void TVariableNamespace::SetMessageChannel(const TRef<IMessageChannel>& messageChannel) {
  GuardedSet(FLock, FMessageChannel, messageChannel);
}

TRef<IMessageChannel> TVariableNamespace::GetMessageChannel() {
  {
    TLockGuard g(FLock);
    if (FMessageChannel) return FMessageChannel;
  }
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  return parent ? parent->GetMessageChannel() : nullptr;
}

int32_t TVariableNamespace::GetCount() {
  TLockGuard g(FLock);
  return static_cast<int32_t>(FVariables.size() + FCaseVariants.size());
}

std::string TVariableNamespace::GetName() { return GuardedGet(FLock, FName); }

void TVariableNamespace::SetName(const std::string& value) { GuardedSet(FLock, FName, value); }

TVariableScope TVariableNamespace::GetNameSpaceScope() { return GuardedGet(FLock, FNameSpaceScope); }

void TVariableNamespace::SetNameSpaceScope(TVariableScope value) { GuardedSet(FLock, FNameSpaceScope, value); }

TRef<IVariableNameSpace> TVariableNamespace::GetParentNamespace() {
  TRef<IWeakReference<IVariableNameSpace>> weak;
  {
    TLockGuard g(FLock);
    weak = FParentNamespace;
  }
  return weak ? weak->Data() : nullptr;
}

void TVariableNamespace::SetParentNamespace(const TRef<IVariableNameSpace>& value) {
  TRef<IWeakReference<IVariableNameSpace>> weak;
  if (value) {
    Assert(value->GetID() != FID, "Variable Namespace assigned as it's own parent!");
    if (auto* own = dynamic_cast<TVariableNamespace*>(value.Get()))
      weak = own->WeakSelf();
    else
      weak = MakeObject<TWeakReference<IVariableNameSpace>>(value);
  }
  MonitorEnter();
  {
    TLockGuard g(FLock);
    std::swap(FParentNamespace, weak);
  }
  MonitorExit();
}

TRef<IVariableNameSpace> TVariableNamespace::GetRootVariableNamespace() {
  TRef<IVariableNameSpace> ns(this);
  while (TRef<IVariableNameSpace> parent = ns->GetParentNamespace()) ns = parent;
  return ns;
}

TRef<IInterface> TVariableNamespace::GetProject() {
  TRef<IWeakReference<IQXProject>> weak;
  {
    TLockGuard g(FLock);
    weak = FProject;
  }
  if (weak)
    if (TRef<IQXProject> project = weak->Data()) return TRef<IInterface>(project.Get());
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  return parent ? parent->GetProject() : nullptr;
}

void TVariableNamespace::SetProject(const TRef<IInterface>& project) {
  // Null, or an object that is not a project, fails as a weak reference to
  // nothing does.
  TRef<IWeakReference<IQXProject>> weak =
      MakeObject<TWeakReference<IQXProject>>(project.As<IQXProject>());
  TLockGuard g(FLock);
  FProject = weak;
}

void TVariableNamespace::Lock() { FLock.Enter(); }

void TVariableNamespace::Unlock() { FLock.Leave(); }

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

TRef<IVariable> TVariableNamespace::GetVariable(const std::string& name) {
  TLockGuard g(FLock);
  return FindOwn(name);
}

bool TVariableNamespace::ContainsVariable(const std::string& name) { return static_cast<bool>(GetVariable(name)); }

TRef<IVariable> TVariableNamespace::ResolveVariable(const std::string& name) {
  if (TRef<IVariable> own = GetVariable(name)) return own;
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  return parent ? parent->ResolveVariable(name) : nullptr;
}

bool TVariableNamespace::TryResolveVariable(const std::string& name, TRef<IVariable>& value) {
  value = ResolveVariable(name);
  return static_cast<bool>(value);
}

TRef<IVariableNameSpace> TVariableNamespace::ResolveNamespace(const std::string& name) {
  {
    TLockGuard g(FLock);
    if (SameTextAZ(FName, name)) return TRef<IVariableNameSpace>(this);
  }
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  return parent ? parent->ResolveNamespace(name) : nullptr;
}

TRef<IVariableNameSpace> TVariableNamespace::ResolveNamespace(TVariableScope scope) {
  {
    TLockGuard g(FLock);
    if (FNameSpaceScope == scope) return TRef<IVariableNameSpace>(this);
  }
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  return parent ? parent->ResolveNamespace(scope) : nullptr;
}

bool TVariableNamespace::TryResolveNamespace(const std::string& name, TRef<IVariableNameSpace>& nameSpace) {
  nameSpace = ResolveNamespace(name);
  return static_cast<bool>(nameSpace);
}

TRef<IVariable> TVariableNamespace::ResolveVariable(const std::string& nameSpace, const std::string& name) {
  TRef<IVariableNameSpace> ns = ResolveNamespace(nameSpace);
  return ns ? ns->ResolveVariable(name) : nullptr;
}

TRef<IVariable> TVariableNamespace::ResolveVariable(TVariableScope scope, const std::string& name) {
  TRef<IVariableNameSpace> ns = ResolveNamespace(scope);
  return ns ? ns->ResolveVariable(name) : nullptr;
}

bool TVariableNamespace::TryResolveVariable(const std::string& nameSpace, const std::string& name,
                                            TRef<IVariable>& value) {
  value = ResolveVariable(nameSpace, name);
  return static_cast<bool>(value);
}

bool TVariableNamespace::IsVariableDefined(const std::string& name) {
  return static_cast<bool>(ResolveVariable(name));
}

bool TVariableNamespace::IsVariableOverriding(const std::string& name) {
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  return parent && parent->IsVariableDefined(name);
}

bool TVariableNamespace::IsVariableOverridden(const TRef<IVariableNameSpace>& rootNS, const std::string& name) {
  if (!ContainsVariable(name)) return false;
  Assert(static_cast<bool>(rootNS), AssertionFailure);
  TRef<IVariableNameSpace> ns = rootNS;
  while (ns && !SameObjectAs(ns.Get(), this)) {
    if (ns->ContainsVariable(name)) return true;
    ns = ns->GetParentNamespace();
  }
  return false;
}

bool TVariableNamespace::TryFindOverridden(const TRef<IVariable>& variable, TRef<IVariable>& overriddenVariable) {
  overriddenVariable = nullptr;
  TRef<IVariableNameSpace> parent = GetParentNamespace();
  if (!parent) return false;
  std::string name = variable->GetName();
  if (!ContainsVariable(name)) return parent->TryFindOverridden(variable, overriddenVariable);
  return parent->TryResolveVariable(name, overriddenVariable);
}

TVariableList TVariableNamespace::Variables() {
  TVariableList list;
  {
    TLockGuard g(FLock);
    list.reserve(FVariables.size() + FCaseVariants.size());
    ForEachOwn([&](const TRef<IVariable>& v) { list.push_back(v); });
  }
  std::vector<std::pair<std::string, TRef<IVariable>>> named;
  named.reserve(list.size());
  for (auto& v : list) named.emplace_back(v->GetName(), std::move(v));
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return CompareTextAZ(a.first, b.first) < 0; });
  list.clear();
  for (auto& [name, v] : named) list.push_back(std::move(v));
  return list;
}

TVariableList TVariableNamespace::AllVariables(TVariableScopes scopeFilter) {
  TVariableList result;
  std::unordered_set<std::string> taken;
  TRef<IVariableNameSpace> ns(this);
  while (ns) {
    if (scopeFilter.IsEmpty() || scopeFilter.Contains(ns->GetNameSpaceScope()))
      for (const TRef<IVariable>& v : ns->Variables())
        if (taken.insert(LowerCaseAZ(v->GetName())).second) result.push_back(v);
    ns = ns->GetParentNamespace();
  }
  return result;
}

void TVariableNamespace::GetVariableGroupNames(TStringList& list) {
  list.Clear();
  TLockGuard g(FLock);
  ForEachOwn([&](const TRef<IVariable>& v) {
    std::string group = v->GetGroupName();
    if (!group.empty() && list.IndexOf(group) < 0) list.Add(group);
  });
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

Variant TVariableNamespace::GetVariableValue(const std::string& variableName) {
  TRef<IVariable> v;
  {
    TLockGuard g(FLock);
    v = ResolveVariable(variableName);
  }
  // A password is what a reference to it reads here: its default the
  // project wrote is read (a script, package code or an included project
  // gets what an action gets); a value handed over or set is as written.
  if (v && v->GetIsPassword())
    return Variant(TExpressionExpander::ReadVariableText(TRef<IVariableNameSpace>(this), v));
  if (!v || VarIsNull(v->GetAsVariant()) || VarIsEmpty(v->GetAsVariant())) return Variant(std::string());
  return v->GetAsVariant();
}

TVariableType TVariableNamespace::GetVariableType(const std::string& variableName) {
  TLockGuard g(FLock);
  TRef<IVariable> v = ResolveVariable(variableName);
  return v ? v->GetVariableType() : TVariableType::btVariant;
}

bool TVariableNamespace::CanConvertToString(const std::string& variableName) {
  TLockGuard g(FLock);
  TRef<IVariable> v = ResolveVariable(variableName);
  return v && v->CanConvertToString();
}

void TVariableNamespace::PostChange(const TRef<IMessageChannel>& channel, const std::string& name,
                                    const Variant& value, TVariableScope scope, bool isReset) {
  channel->GetQueue().PostMessage(TCoreVariableChangeMessage(name, value, scope, isReset, channel->GetOwnerID()));
}

void TVariableNamespace::SetVariableValue(const std::string& variableName, const Variant& value) {
  SetAndPost(variableName, value, [&](const TRef<IVariable>& v) { v->SetAsVariant(value); });
}

void TVariableNamespace::StoreVariableValue(const std::string& variableName, const Variant& value,
                                            TTextKind kind) {
  SetAndPost(variableName, value, [&](const TRef<IVariable>& v) { v->SetAsVariantOfKind(value, kind); });
}

namespace {

// Sets a variable to `text` from outside the project; `handed`: also in
// place of its default at every reset, from outside only with `asWritten`.
std::function<void(const TRef<IVariable>&)> WrittenTextSetter(const std::string& text, bool handed,
                                                              bool asWritten = true) {
  return [&text, handed, asWritten](const TRef<IVariable>& v) {
    auto internals = handed ? v.As<IVariableInternals>() : nullptr;
    if (internals)
      internals->SetHandedText(text, asWritten);
    else
      v->SetAsVariantOfKind(Variant(text), handed && !asWritten ? TTextKind::Made : TTextKind::Outside);
  };
}

}  // namespace

void TVariableNamespace::SetVariableText(const std::string& variableName, const std::string& text) {
  SetAndPost(variableName, Variant(text), WrittenTextSetter(text, false));
}

void TVariableNamespace::HandVariableText(const std::string& variableName, const std::string& text,
                                          bool asWritten) {
  SetAndPost(variableName, Variant(text), WrittenTextSetter(text, true, asWritten));
}

bool SetVariableValues(IVariableNameSpace& ns, const std::vector<THandedValue>& values, bool ownOnly,
                       const std::function<void(const THandedValue& value)>& set, const THandFailedFunc& failed) {
  for (const THandedValue& value : values) {
    if (!(ownOnly ? ns.ContainsVariable(value.Name) : ns.IsVariableDefined(value.Name))) {
      if (!failed(value, nullptr)) return false;
      continue;
    }
    try {
      set(value);
    } catch (const std::exception& e) {
      if (!failed(value, &e)) return false;
    }
  }
  return true;
}

void WithdrawHandedValues(IVariableNameSpace& ns, const std::vector<THandedValue>& values) {
  for (const THandedValue& value : values)
    if (TRef<IVariable> v; ns.TryResolveVariable(value.Name, v) && v)
      if (auto internals = v.As<IVariableInternals>()) internals->WithdrawHandedText();
}

bool HandVariableValues(IVariableNameSpace& ns, const std::vector<THandedValue>& values, bool ownOnly,
                        const THandFailedFunc& failed) {
  return SetVariableValues(ns, values, ownOnly,
                           [&ns](const THandedValue& v) { ns.HandVariableText(v.Name, v.Text, v.AsWritten); }, failed);
}

void TVariableNamespace::SetAndPost(const std::string& variableName, const Variant& value,
                                    const std::function<void(const TRef<IVariable>&)>& set) {
  TRef<IVariable> v;
  {
    TLockGuard g(FLock);
    v = ResolveVariable(variableName);
    if (!v) return;
    set(v);
  }
  TRef<IMessageChannel> channel = GetMessageChannel();
  if (!channel || !channel->GetEnabled()) return;
  TVariableScope scope = v->GetVariableScope();
  PostChange(channel, v->GetName(), IsSecret(v, TRef<IVariableNameSpace>(this)) ? Variant("*****") : value, scope,
             false);
  if (scope != TVariableScope::vtSystem) ResetDependantMacros();
}

void TVariableNamespace::ResetVariable(const std::string& variableName,
                                       const TVariableExpanderFunc& expandExpressionFunc) {
  TRef<IVariable> v;
  {
    TLockGuard g(FLock);
    v = ResolveVariable(variableName);
  }
  if (!v) return;
  // Without the namespace's lock, as the reset of the whole namespace: the
  // default's expansion takes namespace locks of its own.
  v->Reset(expandExpressionFunc, NewVariableAntiRecursion(), /*raiseExceptions=*/true);
  TRef<IMessageChannel> channel = GetMessageChannel();
  if (!channel || !channel->GetEnabled()) return;
  const TVariableScope scope = v->GetVariableScope();
  const TRef<IVariableNameSpace> chain(this);
  PostChange(channel, v->GetName(), IsSecret(v, chain) ? Variant("*****") : ReevaluatedValue(v, chain), scope, false);
  if (scope != TVariableScope::vtSystem) ResetDependantMacros();
}

void TVariableNamespace::AppendToVariable(const std::string& variableName, const std::string& separator,
                                          const Variant& value, bool valueFromOutside) {
  AppendToVariableOfKind(variableName, separator, value, valueFromOutside ? TTextKind::Outside : TTextKind::Made);
}

void TVariableNamespace::AppendToVariableOfKind(const std::string& variableName, const std::string& separator,
                                                const Variant& value, TTextKind kind) {
  TRef<IVariable> v;
  std::string newText;
  {
    TLockGuard g(FLock);
    v = ResolveVariable(variableName);
    if (!v) return;
    // A password's plain text form is its default: append to the value it
    // holds now instead, as every other type does.
    std::string text = v->GetIsPassword() ? v->GetAsString(nullptr, true) : v->GetAsString();
    // The whole is of the kind its two texts join to (a password stays
    // one, its type says so).
    const TTextKind appended = ValueTextKind(kind);
    const TTextKind joined = text.empty() ? appended : JoinedTextKind(v->GetValueKind(), appended);
    if (!text.empty()) text += separator;
    newText = VarToStr(Variant(text) + value);
    v->SetAsVariantOfKind(Variant(newText), joined);
  }
  TRef<IMessageChannel> channel = GetMessageChannel();
  if (!channel || !channel->GetEnabled()) return;
  TVariableScope scope = v->GetVariableScope();
  PostChange(channel, v->GetName(),
             IsSecret(v, TRef<IVariableNameSpace>(this)) ? Variant("*****") : Variant(newText), scope, false);
  if (scope != TVariableScope::vtSystem) ResetDependantMacros();
}

std::shared_ptr<const TVariableNamespace::TMacroList> TVariableNamespace::OwnMacros() {
  // The count is read before the flags are: a flag that changes while the
  // list is made moves it again, and the next call makes the list anew.
  const uint64_t flags = MacroFlagsGeneration();
  TVariableList own;
  uint64_t shape;
  {
    TLockGuard g(FLock);
    if (FMacros && FMacrosShape == FShape && FMacrosFlags == flags) return FMacros;
    shape = FShape;
    ForEachOwn([&](const TRef<IVariable>& v) { own.push_back(v); });
  }
  // Names and flags are read without the namespace's lock, as Variables()
  // reads them; in the order Variables() gives.
  auto macros = std::make_shared<TMacroList>();
  for (TRef<IVariable>& v : own)
    if (v->GetIsMacro() || !v.As<IVariableInternals>()) macros->emplace_back(v->GetName(), std::move(v));
  std::stable_sort(macros->begin(), macros->end(),
                   [](const auto& a, const auto& b) { return CompareTextAZ(a.first, b.first) < 0; });
  std::shared_ptr<const TMacroList> replaced;  // released after the lock
  TLockGuard g(FLock);
  if (FShape == shape) {
    replaced = std::exchange(FMacros, macros);
    FMacrosShape = shape;
    FMacrosFlags = flags;
  }
  return macros;
}

void TVariableNamespace::ResetDependantMacros() {
  TRef<IMessageChannel> channel = GetMessageChannel();
  if (!channel) return;
  // Every macro of the chain once, nearest namespace first, each
  // namespace's by name: only the macros are walked, never every variable.
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (TRef<IVariableNameSpace> ns(this); ns; ns = ns->GetParentNamespace()) {
    auto* own = dynamic_cast<TVariableNamespace*>(ns.Get());
    std::shared_ptr<const TMacroList> macros = own ? own->OwnMacros() : nullptr;
    if (!own) {
      auto list = std::make_shared<TMacroList>();
      for (const TRef<IVariable>& v : ns->Variables()) list->emplace_back(v->GetName(), v);
      macros = std::move(list);
    }
    for (const auto& [name, v] : *macros)
      if (taken.insert(LowerCaseAZ(name)).second && v->GetIsMacro() &&
          v->GetVariableScope() != TVariableScope::vtSystem)
        names.push_back(name);
  }
  for (const std::string& name : names) {
    TRef<IVariable> v = ResolveVariable(name);
    if (!v || !v->GetIsMacro()) continue;
    PostChange(channel, v->GetName(), ReevaluatedValue(v, TRef<IVariableNameSpace>(this)), v->GetVariableScope(),
               false);
  }
}

// ---------------------------------------------------------------------------
// Adding and removing
// ---------------------------------------------------------------------------

TVariableExpanderFunc TVariableNamespace::GetExpanderFunc() {
  return [weak = FWeakSelf](bool useDefault, const TRef<IVariableNameSpace>& variableNameSpace,
                            const TRef<IVariableAntiRecursion>& antiRecursion, const std::string& value,
                            bool raiseExceptions) -> std::string {
    TRef<IVariableNameSpace> self = weak ? weak->Data() : nullptr;
    auto* ns = dynamic_cast<TVariableNamespace*>(self.Get());
    if (!ns) throw EVariableException("The variable namespace that held this variable no longer exists");
    return ns->ExpandExpressionFunc(useDefault, variableNameSpace, antiRecursion, value, raiseExceptions);
  };
}

std::string TVariableNamespace::ExpandExpressionFunc(bool useDefault, const TRef<IVariableNameSpace>&,
                                                     const TRef<IVariableAntiRecursion>& antiRecursion,
                                                     const std::string& value, bool raiseExceptions) {
  TNamespaceExpressionExpander expander = NamespaceExpressionExpander();
  if (!expander) throw EVariableException("No expression expander is installed");
  TRef<IQXProject> project = GetProject().As<IQXProject>();
  return expander(useDefault, project, TRef<IVariableNameSpace>(this), value, antiRecursion, raiseExceptions);
}

void TVariableNamespace::AddVariable(const TRef<IVariable>& variable) {
  Assert(static_cast<bool>(variable), AssertionFailure);
  TLockGuard g(FLock);
  variable->SetVariableScope(FNameSpaceScope);
  variable->SetExpander(GetExpanderFunc());
  variable->SetVariableNamespace(TRef<IVariableNameSpace>(this));
  variable->SetNamespace(FName);
  StoreOwn(variable, variable->GetName());
}

TRef<IVariable> TVariableNamespace::AddVariable(const std::string& name, const std::string& groupName,
                                                TVariableType type, const std::string& formatString,
                                                const std::string& defaultValue, bool makeEnv, bool isMacro,
                                                bool isPersistent, const std::string& xmlID,
                                                const std::string& comment) {
  TRef<IVariable> v = TCoreIoC::Resolve<IVariable>();
  v->SetName(name);
  v->SetGroupName(groupName);
  v->SetVariableType(type);
  TVariableScope scope = GetNameSpaceScope();
  v->SetVariableScope(scope);
  v->SetFormatString(formatString);
  v->SetDefaultValue(defaultValue);
  v->SetMakeEnv(makeEnv);
  v->SetIsMacro(isMacro);
  v->SetIsPersistent(isPersistent);
  // The value is had before the variable is added: a default its type
  // cannot hold adds nothing.
  if (isMacro) {
    // A macro's value is made from its default at each read: nothing is
    // read or typed now (an Integer macro "%S%" is an Integer once read).
  } else if (scope == TVariableScope::vtEnvironment) {
    v->SetAsVariant(Variant(defaultValue));
  } else if (type == TVariableType::btPassword) {
    // A password holds its default as a reset leaves it: the project's text,
    // read where the password is used (a value set into it would be data).
    v->Reset(GetExpanderFunc(), nullptr, true);
  } else if (auto internals = v.As<IVariableInternals>()) {
    // Until a reset reads it, the value is the default as the project
    // wrote it: its text, read where it is used (a value stored would be
    // data).
    internals->SetAsProjectText(defaultValue);
  } else {
    v->SetAsVariant(TypedDefaultValue(type, CreateDefaultValue(Variant(defaultValue))));
  }
  AddVariable(v);
  if (!xmlID.empty())
    if (auto s = v.As<ISerializable>()) s->SetObjectID(xmlID);
  v->SetComment(comment);
  return v;
}

void TVariableNamespace::AddSystemVariable(const std::string& name, const std::string& groupName,
                                           TVariableType type, const std::string& defaultValue,
                                           const std::string& comment) {
  TRef<IVariable> v = TCoreIoC::Resolve<IVariable>();
  v->SetName(name);
  v->SetGroupName(groupName);
  v->SetVariableType(type);
  v->SetComment(comment);
  v->SetVariableScope(TVariableScope::vtSystem);
  // The text of the engine or of a plug-in (a path, the environment's
  // text, a flag), never the project's: data from outside the project,
  // also after a reset.
  if (auto internals = v.As<IVariableInternals>()) {
    internals->SetDefaultAsData(defaultValue, /*fromOutside=*/true);
    v->Reset(TVariableExpanderFunc(), nullptr, true);
  } else {
    v->SetDefaultValue(defaultValue);
    v->SetAsVariant(CreateDefaultValue(Variant(defaultValue)));
  }
  if (GetNameSpaceScope() == TVariableScope::vtSystem) {
    AddVariable(v);
    return;
  }
  TRef<IVariableNameSpace> system = ResolveNamespace(TVariableScope::vtSystem);
  if (!system) throw Exception("Application Variable Namespace not found");
  system->AddVariable(v);
}

void TVariableNamespace::AddSystemVariable(const std::string& name, const std::string& defaultValue,
                                           const std::string& comment) {
  AddSystemVariable(name, std::string(), TVariableType::btVariant, defaultValue, comment);
}

void TVariableNamespace::RemoveVariable(const std::string& variableName) {
  TRef<IVariable> removed;  // released after the lock
  TLockGuard g(FLock);
  removed = FindOwn(variableName);
  EraseOwn(variableName);
}

void TVariableNamespace::Clear() {
  std::unordered_map<std::string, TRef<IVariable>> variables;
  std::vector<std::pair<std::string, TRef<IVariable>>> variants;
  std::shared_ptr<const TMacroList> macros;
  TLockGuard g(FLock);
  std::swap(variables, FVariables);
  std::swap(variants, FCaseVariants);
  std::swap(macros, FMacros);
  ++FShape;
}

TRef<IVariable> TVariableNamespace::InsertProxyOf(const TRef<IVariable>& variableToProxy,
                                                  TVariableScope overrideScope) {
  TLockGuard g(FLock);
  TRef<IVariableNameSpace> target = ResolveNamespace(overrideScope);
  if (!target) throw Exception("Invalid namespace was choosen for overriding proxy variable into.");
  std::string name = variableToProxy->GetName();
  TRef<IVariable> displaced;
  if (TRef<IVariable> existing = GetVariable(name)) {
    TRef<IVariableNameSpace> holder = target->ResolveNamespace(existing->GetVariableScope());
    Assert(static_cast<bool>(holder),
           "The resolved namespace for inserting variable was not located even though it was defined.");
    displaced = holder->GetVariable(name);
    holder->RemoveVariable(name);
  }
  target->AddVariable(MakeObject<TVariableProxy>(variableToProxy));
  return displaced;
}

void TVariableNamespace::RemoveProxies() {
  TVariableList proxies;
  TLockGuard g(FLock);
  ForEachOwn([&](const TRef<IVariable>& v) {
    if (v->GetIsProxy()) proxies.push_back(v);
  });
  for (const TRef<IVariable>& proxy : proxies) {
    proxy->SetExpander(TVariableExpanderFunc());
    std::string name = proxy->GetName();
    if (FindOwn(name) == proxy) EraseOwn(name);
  }
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

// Copies take what they need under this namespace's lock and fill the new
// namespace after letting go of it, so that no two namespace locks are held
// at once.
void TVariableNamespace::FillCopy(const TRef<IVariableNameSpace>& target, bool withProject, bool cloneVariables) {
  std::string name;
  TVariableScope scope;
  TRef<IMessageChannel> channel;
  TRef<IQXProject> project;
  bool hasParent;
  {
    TLockGuard g(FLock);
    name = FName;
    scope = FNameSpaceScope;
    channel = FMessageChannel;
    hasParent = static_cast<bool>(FParentNamespace);
    if (withProject && FProject) project = FProject->Data();
  }
  TVariableList variables = Variables();
  if (cloneVariables)
    for (TRef<IVariable>& v : variables) v = v->Clone();
  target->SetName(name);
  target->SetNameSpaceScope(scope);
  if (hasParent) target->SetParentNamespace(GetParentNamespace());
  target->SetMessageChannel(channel);
  if (project) target->SetProject(TRef<IInterface>(project.Get()));
  for (const TRef<IVariable>& v : variables) target->AddVariable(v);
}

TRef<IVariableNameSpace> TVariableNamespace::Copy() {
  TRef<IVariableNameSpace> copy = MakeObject<TVariableNamespace>();
  FillCopy(copy, true, false);
  return copy;
}

TRef<IVariableNameSpace> TVariableNamespace::ThreadSafeClone() { return DoThreadSafeClone(); }

TRef<IVariableNameSpace> TVariableNamespace::DoThreadSafeClone() {
  // The clone has no project of its own: look-ups of the project go through
  // the parent.
  TRef<IVariableNameSpace> clone = TCoreIoC::Resolve<IVariableNameSpace>();
  FillCopy(clone, false, true);
  return clone;
}

void TVariableNamespace::Assign(const TRef<IVariableNameSpace>& value) {
  TVariableList variables = value->Variables();
  std::string name = value->GetName();
  TVariableScope scope = value->GetNameSpaceScope();
  TRef<IMessageChannel> channel = value->GetMessageChannel();
  TLockGuard g(FLock);
  FName = name;
  FNameSpaceScope = scope;
  FMessageChannel = channel;
  Clear();
  for (const TRef<IVariable>& v : variables) AddVariable(v);
}

// ---------------------------------------------------------------------------
// Resetting a chain
// ---------------------------------------------------------------------------

namespace {

// The ")" that closes a "(" just before `from`, counting the pairs nested in
// between; npos when there is none.
size_t ClosingParenthesis(const std::string& text, size_t from) {
  int depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string::npos;
}

// Whether the "$" at `at` (before a "(") opens a reference, read as the
// expansion reads a run of "$": they pair up from the left (from `from` on,
// where the text not read yet starts), and only one left without a pair
// opens a reference; a pair before the "(" is a literal "$(".
bool DollarOpensReference(const std::string& text, size_t at, size_t from) {
  size_t run = 1;
  while (at >= from + run && text[at - run] == '$') ++run;
  return run % 2 == 1;
}

}  // namespace

void TVariableNamespace::FixDollarReferences(std::string& text, bool raiseOnMissing) {
  size_t from = 0;
  for (;;) {
    size_t a = text.find("$(", from);
    if (a == std::string::npos) return;
    if (!DollarOpensReference(text, a, from)) {
      // "$$(" is an escaped "$(": it loses one "$" and stays text.
      text.erase(a - 1, 1);
      from = a;
      continue;
    }
    text.erase(a, 1);
    text[a] = '%';
    const size_t close = ClosingParenthesis(text, a + 1);
    if (close != std::string::npos) {
      text[close] = '%';
      from = close;
      continue;
    }
    if (raiseOnMissing)
      throw EVariableException("Missing end ) after : " + Utf16Copy(text.substr(a + 1), 1, 20));
    from = a + 1;
  }
}

void TVariableNamespace::BuildVariableDependancyList(const std::string& text, std::vector<std::string>& list) {
  list.clear();
  size_t pos = 0;
  for (;;) {
    size_t open = text.find('%', pos);
    if (open == std::string::npos || open + 1 >= text.size()) return;
    if (text[open + 1] == '%') {
      pos = open + 2;
      continue;
    }
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) return;
    if (close > open + 1) list.push_back(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
}

std::vector<std::string> TVariableNamespace::DefaultReferences(std::string text, bool raiseOnMissing) {
  std::vector<std::string> references;
  FixDollarReferences(text, raiseOnMissing);
  if (text.find('%') != std::string::npos) BuildVariableDependancyList(text, references);
  return references;
}

namespace {

// The variable a reference names: "Name", "Name.Member..." or
// "Namespace.Name...".
TRef<IVariable> ReferredVariable(const TRef<IVariableNameSpace>& chain, const std::string& reference) {
  TRef<IVariable> v;
  if (chain->TryResolveVariable(reference, v) && v) return v;
  size_t dot = reference.find('.');
  if (dot == std::string::npos) return nullptr;
  if (chain->TryResolveVariable(reference.substr(0, dot), v) && v) return v;
  size_t next = reference.find('.', dot + 1);
  std::string name = reference.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
  if (chain->TryResolveVariable(reference.substr(0, dot), name, v) && v) return v;
  return nullptr;
}

bool RefersToSecret(const TRef<IVariable>& variable, const TRef<IVariableNameSpace>& chain,
                    std::vector<IVariable*>& seen) {
  if (variable->GetIsPassword()) return true;
  // An environment value is data: a reference written in it reads nothing.
  if (!chain || seen.size() > 64 || variable->GetVariableScope() == TVariableScope::vtEnvironment) return false;
  if (std::find(seen.begin(), seen.end(), variable.Get()) != seen.end()) return false;
  const std::string text = TVariableNamespace::DefaultTextRead(variable);
  if (text.find('%') == std::string::npos && text.find("$(") == std::string::npos) return false;
  seen.push_back(variable.Get());
  // A text whose $(...) references cannot all be rewritten is still
  // searched for the references it holds.
  for (const std::string& reference : TVariableNamespace::DefaultReferences(text, false)) {
    TRef<IVariable> referred = ReferredVariable(chain, reference);
    if (referred && RefersToSecret(referred, chain, seen)) return true;
  }
  return false;
}

}  // namespace

namespace {

// The text a variable's reset reads: a value handed over stands in for the
// default (one held as written refers to nothing), so the variables a value
// handed as a text refers to are reset before the ones that read it.
std::string ResetText(const TRef<IVariable>& variable) {
  if (auto internals = variable.As<IVariableInternals>())
    if (const std::optional<std::string> handed = internals->GetHandedText())
      return internals->GetHandedIsWritten() ? std::string() : *handed;
  return TVariableNamespace::DefaultTextRead(variable);
}

}  // namespace

std::string TVariableNamespace::DefaultTextRead(const TRef<IVariable>& variable) {
  auto internals = variable.As<IVariableInternals>();
  return internals && internals->GetDefaultIsData() ? std::string() : variable->GetDefaultValue();
}

bool TVariableNamespace::IsSecret(const TRef<IVariable>& variable, const TRef<IVariableNameSpace>& chain) {
  if (!variable) return false;
  std::vector<IVariable*> seen;
  return RefersToSecret(variable, chain, seen);
}

void TVariableNamespace::ResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                        const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                                        TVariableScopes scopeFilter, bool thisNameSpaceOnly) {
  DoResetVariables(expandExpressionFunc, antiRecursion, raiseExceptions, scopeFilter, thisNameSpaceOnly, true);
}

void TVariableNamespace::ResetNonProxyVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                                const TRef<IVariableAntiRecursion>& antiRecursion,
                                                bool raiseExceptions, TVariableScopes scopeFilter,
                                                bool thisNameSpaceOnly) {
  DoResetVariables(expandExpressionFunc, antiRecursion, raiseExceptions, scopeFilter, thisNameSpaceOnly, false);
}

void TVariableNamespace::ResetSelfContainedVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                                     const TRef<IVariableAntiRecursion>& antiRecursion,
                                                     bool raiseExceptions) {
  DoResetVariables(expandExpressionFunc, antiRecursion, raiseExceptions, TVariableScopes{}, true, true, true);
}

std::vector<std::string> TVariableNamespace::SelfContainedNames() {
  TLockGuard g(FLock);
  const std::vector<TRef<IVariable>> own = Variables();
  // 0 not yet judged, 1 being judged (a cycle among own variables stays
  // inside: the reset names it), 2 self-contained, 3 reads outside.
  std::unordered_map<std::string, int> state;
  std::function<bool(const TRef<IVariable>&)> contained = [&](const TRef<IVariable>& v) {
    int& s = state[LowerCaseAZ(v->GetName())];
    if (s != 0) return s != 3;
    s = 1;
    bool inside = true;
    try {
      for (const std::string& reference : DefaultReferences(DefaultTextRead(v), false)) {
        TRef<IVariable> referred = FindOwn(reference);
        if (!referred) referred = FindOwn(reference.substr(0, reference.find('.')));
        if (!referred || !contained(referred)) {
          inside = false;
          break;
        }
      }
    } catch (const std::exception&) {
      // Cannot be read: the reset names it.
    }
    state[LowerCaseAZ(v->GetName())] = inside ? 2 : 3;
    return inside;
  };
  std::vector<std::string> names;
  for (const TRef<IVariable>& v : own)
    if (contained(v)) names.push_back(v->GetName());
  return names;
}

void TVariableNamespace::DoResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                          const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                                          TVariableScopes scopeFilter, bool thisNameSpaceOnly,
                                          bool includeProxies, bool selfContainedOnly) {
  if (!thisNameSpaceOnly)
    if (TRef<IVariableNameSpace> parent = GetParentNamespace()) {
      if (includeProxies)
        parent->ResetVariables(expandExpressionFunc, antiRecursion, raiseExceptions, scopeFilter, false);
      else
        parent->ResetNonProxyVariables(expandExpressionFunc, antiRecursion, raiseExceptions, scopeFilter, false);
    }

  const TVariableScopes skip = scopeFilter + TVariableScopes{TVariableScope::vtSystem};
  if (skip.Contains(GetNameSpaceScope())) return;

  std::vector<std::string> names;
  if (selfContainedOnly)
    names = SelfContainedNames();
  else
    for (const TRef<IVariable>& v : Variables())
      if (v->GetVariableScope() != TVariableScope::vtSystem && (includeProxies || !v->GetIsProxy()))
        names.push_back(v->GetName());

  // Dependency order: a variable whose default refers to a later one has
  // that one moved in front of it, and the position is examined again. In
  // an order without cycles the entries that take one position in turn each
  // depend on the one before, so no position is examined more often than
  // there are names; more examinations mean a cycle.
  //
  // An environment variable's reset takes its text as written and expands
  // nothing, so its text holds no references and its order changes nothing:
  // the environment's values are not ordered. They are the system's texts,
  // not the project's: a "$(" without its ")" in one (the body of a shell
  // function a shell exported) and two values that name each other must not
  // fail every run of every project.
  const bool ordered = GetNameSpaceScope() != TVariableScope::vtEnvironment;
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; ordered && i < names.size(); ++i) position.emplace(names[i], i);
  size_t examinations = 0;
  for (size_t j = 0; ordered && j < names.size();) {
    if (++examinations > names.size() + 1) throw EQXVariableRecursionException(RecursionText);
    TRef<IVariable> v = ResolveVariable(names[j]);
    bool moved = false;
    // A password's default is read where the password is used, after the
    // variables it refers to are set; a "$(" left open in it is reported
    // there, masked, never here, where the error would quote it.
    const bool password = v && v->GetIsPassword();
    const std::string text = v ? ResetText(v) : std::string();
    for (const std::string& dep : DefaultReferences(text, !password)) {
      auto it = position.find(dep);
      if (it == position.end() || it->second <= j) continue;
      size_t m = it->second;
      std::rotate(names.begin() + static_cast<ptrdiff_t>(j), names.begin() + static_cast<ptrdiff_t>(m),
                  names.begin() + static_cast<ptrdiff_t>(m) + 1);
      for (size_t k = j; k <= m; ++k) position[names[k]] = k;
      moved = true;
    }
    if (!moved) {
      ++j;
      examinations = 0;
    }
  }

  TRef<IMessageChannel> channel = GetMessageChannel();
  for (const std::string& name : names) {
    TRef<IVariable> v = ResolveVariable(name);
    if (!v || skip.Contains(v->GetVariableScope())) continue;
    v->Reset(expandExpressionFunc, antiRecursion, raiseExceptions);
    if (!channel) continue;
    PostChange(channel, v->GetName(), ReevaluatedValue(v, TRef<IVariableNameSpace>(this)), v->GetVariableScope(), true);
  }
}

// ---------------------------------------------------------------------------
// Registration and class information
// ---------------------------------------------------------------------------

namespace Variables::Namespace {

void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TVariableNamespace::StaticClassInfo());
  TSerializationRegistry::RegisterClassAlias(TVariableNamespace::StaticClassInfo(), "TQXVariablesCollection");
  TCoreIoCRegister::RegisterType<IVariableNameSpace, TVariableNamespace>(false);
}

}  // namespace Variables::Namespace

KS_BEGIN_CLASS(TVariableNamespace, TSerializableObject)
  c.Attribute(SerializeAs("variables"));
  c.Interfaces<IVariableNameSpace>();
  c.Property("Name", &TVariableNamespace::GetName, &TVariableNamespace::SetName);
KS_END_CLASS

}  // namespace Kestro::Core
