// TQXAction: expansion of texts, the action's variables, its project
// and the project's objects.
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
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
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

// ---------------------------------------------------------------------------
// Expansion and variables
// ---------------------------------------------------------------------------

namespace {
// Tells whether the expander is needed at all. The callers test the text after
// ActionExpandExpression, because that step may change what the text contains.
bool HasReference(const std::string& text) { return text.find_first_of("%$") != std::string::npos; }

// A text of the action that cannot be expanded fails with the hint the
// project's check gives it: most such texts meant a literal "%" or "$(".
template <class TExpand>
auto ExpandWithHint(TExpand&& expand) {
  // Only errors of the expression itself get the hint; other exceptions pass through unchanged. A
  // message that already ends with it, as from a nested expansion, is rethrown as it is so that
  // the hint does not appear twice.
  try {
    return expand();
  } catch (const EInvalidExpressionException& e) {
    if (e.Message().ends_with(ExpansionEscapesHint)) throw;
    throw EInvalidExpressionException(e.Message() + " " + ExpansionEscapesHint);
  }
}
}  // namespace

// The action's own step, ActionExpandExpression, runs first and its result goes to the expander
// with the project and the variables in reach. An empty value skips both.
std::string TQXAction::ExpandExpression(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  // Only "%" and "$" start references: other text is its own expansion.
  if (!HasReference(text)) return text;
  return ExpandWithHint([&] {
    return TExpressionExpander::ExpandExpression(GetProject(), GetVariableNameSpace(), text, raiseExceptions);
  });
}

// Has no shortcut for text without references: the result is a list of pieces, and the expander is
// left to build it in that case too.
std::vector<TExpandedPiece> TQXAction::ExpandExpressionPieces(const std::string& value) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  return ExpandWithHint([&] {
    return TExpressionExpander::ExpandExpressionPieces(GetProject(), GetVariableNameSpace(), text);
  });
}

// Follows the same path as ExpandExpression and differs only in the expander method it ends in, so
// a change to the steps before it belongs in both, and in ExpandExpressionDefaults.
std::string TQXAction::SafeExpandExpression(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  // Only "%" and "$" start references: other text is its own expansion.
  if (!HasReference(text)) return text;
  return ExpandWithHint([&] {
    return TExpressionExpander::SafeExpandExpression(GetProject(), GetVariableNameSpace(), text, raiseExceptions);
  });
}

std::string TQXAction::ExpandExpressionDefaults(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {};
  std::string text = ActionExpandExpression(value);
  // Only "%" and "$" start references: other text is its own expansion.
  if (!HasReference(text)) return text;
  return ExpandWithHint([&] {
    return TExpressionExpander::ExpandExpressionDefault(GetProject(), GetVariableNameSpace(), text, raiseExceptions);
  });
}

// For expansion that is already under way: the caller supplies the namespace and the recursion
// guard, and both are passed on so that nested expansions share the one guard. An empty value is
// not singled out here.
std::string TQXAction::ExpandExpressionFunc(bool useDefaults, const TRef<IVariableNameSpace>& nameSpace,
                                            const TRef<IVariableAntiRecursion>& antiRecursion,
                                            const std::string& value, bool raiseExceptions) {
  std::string text = ActionExpandExpression(value);
  return ExpandWithHint([&] {
    if (useDefaults)
      return TExpressionExpander::ExpandExpressionDefault(GetProject(), nameSpace, text, antiRecursion,
                                                          raiseExceptions);
    return TExpressionExpander::ExpandExpression(GetProject(), nameSpace, text, antiRecursion, raiseExceptions);
  });
}

// With one argument a failed expansion raises, and a second argument decides that for itself.
// Another number of arguments gives an empty text and no error.
Variant TQXAction::ExpandExpressionFromScript(const TScriptMethodArgs& args) {
  if (args.size() == 1) return Variant(ExpandExpression(args[0].ToString(), true));
  if (args.size() == 2) return Variant(ExpandExpression(args[0].ToString(), args[1].ToBoolean()));
  return Variant(std::string());
}

namespace {
// Runs `expand`; a failure, or a blank text where `failIfBlank`, is sent
// as the action's error and answers false.
template <class TExpand>
bool TryExpanding(TQXAction& action, const std::string& propName, bool failIfBlank, TExpand&& expand) {
  std::string text;
  try {
    text = expand();
  } catch (const std::exception& e) {
    action.SendMessage("Error expanding " + propName + " : " + ExceptionText(e), TStatusTag::Error);
    return false;
  }
  // Only a text of length zero counts as blank; one made of spaces passes.
  if (failIfBlank && text.empty()) {
    action.SendMessage(propName + " is empty", TStatusTag::Error);
    return false;
  }
  return true;
}
}  // namespace

// The assignment happens inside the expansion, so newValue keeps its old content when the
// expansion throws, but is already empty when the call fails because the result was blank.
bool TQXAction::TryExpandExpression(const std::string& propName, const std::string& value, std::string& newValue,
                                   bool failIfBlank) {
  return TryExpanding(*this, propName, failIfBlank, [&] { return newValue = ExpandExpression(value, true); });
}

// The same as TryExpandExpression, but the caller also gets the kind of the text. Only the text
// part is handed back for the blank test.
bool TQXAction::TryExpandKinded(const std::string& propName, const std::string& value, TKindedText& newValue,
                                bool failIfBlank) {
  return TryExpanding(*this, propName, failIfBlank, [&] {
    newValue = ExpandKinded(value);
    return newValue.Text;
  });
}

std::string TQXAction::ExpandString(const std::string& s, bool raiseExceptions) {
  return ExpandExpression(s, raiseExceptions);
}

std::string TQXAction::ExpandStringWithDefaultValues(const std::string& s, bool raiseExceptions) {
  return ExpandExpressionDefaults(s, raiseExceptions);
}

// Asks the parent first, which asks its own parent in turn, so a namespace supplied by an ancestor
// comes before the project's variables. Null is possible when the action is in no project, and the
// methods below check for it.
TRef<IVariableNameSpace> TQXAction::GetVariableNameSpace() {
  if (TRef<IQXAction> parent = GetParent())
    if (TRef<IVariableNameSpace> ns = parent->GetVariableNameSpace()) return ns;
  if (TRef<IQXProject> project = GetProject()) return project->GetVariables();
  return nullptr;
}

bool TQXAction::IsVariableDefined(const std::string& name) {
  if (name.empty()) return false;
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  return ns && ns->IsVariableDefined(name);
}

// A local value wins over a variable of the same name in the namespace. An undefined name gives an
// empty string and not a null value, so the result alone does not show whether the variable
// exists.
Variant TQXAction::GetVariableValue(const std::string& variableName) {
  Variant local;
  if (GetLocalVariableValue(variableName, local)) return local;
  if (IsVariableDefined(variableName)) return GetVariableNameSpace()->GetVariableValue(variableName);
  return Variant(std::string());
}

// Takes the same order as GetVariableValue, but reads the text from the variable object, which can
// be null even after the check.
std::string TQXAction::GetVariableAsString(const std::string& variableName) {
  std::string local;
  if (GetLocalVariableValueAsString(variableName, local)) return local;
  if (!IsVariableDefined(variableName)) return {};
  TRef<IVariable> v = GetVariableNameSpace()->ResolveVariable(variableName);
  return v ? v->GetAsString() : std::string();
}

// Local values play no part here: the default belongs to the variable in the namespace.
std::string TQXAction::GetVariableDefaultValue(const std::string& variableName) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  TRef<IVariable> v = ns ? ns->ResolveVariable(variableName) : nullptr;
  return v ? v->GetDefaultValue() : std::string();
}

// Does nothing when the variable cannot be resolved; it does not create one.
void TQXAction::SetVariableDefaultValue(const std::string& variableName, const std::string& value) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (TRef<IVariable> v = ns ? ns->ResolveVariable(variableName) : nullptr) v->SetDefaultValue(value);
}

// Passes no text kind along; use StoreVariable where the origin of the value must be kept. Without
// a namespace the value is dropped silently.
void TQXAction::SetVariable(const std::string& variableName, const Variant& value) {
  if (TRef<IVariableNameSpace> ns = GetVariableNameSpace()) ns->SetVariableValue(variableName, value);
}

// Expands like ExpandExpression and also reports what kind of text came out. Text that is empty or
// has no reference is the project's own, so it gets the kind Project without the expander.
TKindedText TQXAction::ExpandKinded(const std::string& value, bool raiseExceptions) {
  if (value.empty()) return {std::string(), TTextKind::Project};
  std::string text = ActionExpandExpression(value);
  if (!HasReference(text)) return {std::move(text), TTextKind::Project};
  return ExpandWithHint([&] {
    return TExpressionExpander::ExpandExpressionKinded(GetProject(), GetVariableNameSpace(), text, raiseExceptions);
  });
}

// Gives the text together with the kind to store beside it, for a later StoreVariable.
// ValueTextKind maps the kind of the expanded text to the one a variable's value carries.
std::string TQXAction::ExpandTextToStore(const std::string& value, TTextKind& kind) {
  TKindedText expanded = ExpandKinded(value);
  kind = ValueTextKind(expanded.Kind);
  // The move has to be spelled out, since a member of a local object is not moved by a plain
  // return.
  return std::move(expanded.Text);
}

// Reduces the kind to a yes or no for callers that only need to know whether the text came from
// outside.
std::string TQXAction::ExpandTextToStore(const std::string& value, bool& fromOutside) {
  TTextKind kind = TTextKind::Made;
  std::string text = ExpandTextToStore(value, kind);
  fromOutside = IsFromOutsideKind(kind);
  return text;
}

bool TQXAction::IsVariableFromOutside(const std::string& variableName) {
  return IsFromOutsideKind(GetVariableKind(variableName));
}

// A variable that cannot be resolved counts as Made, so IsVariableFromOutside judges an unknown
// name just as it judges text of that kind.
TTextKind TQXAction::GetVariableKind(const std::string& variableName) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  TRef<IVariable> v;
  return ns && ns->TryResolveVariable(variableName, v) ? VariableValueKind(v) : TTextKind::Made;
}

void TQXAction::StoreVariable(const std::string& variableName, const Variant& value, TTextKind kind) {
  if (TRef<IVariableNameSpace> ns = GetVariableNameSpace()) ns->StoreVariableValue(variableName, value, kind);
}

// Throws only when the name resolves to a macro; an unknown name passes. SetVariable and
// StoreVariable do not call it, so a caller that wants the refusal must ask before it stores.
void TQXAction::RefuseSetOfMacro(const std::string& variableName) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  TRef<IVariable> v;
  if (!ns || !ns->TryResolveVariable(variableName, v) || !v || !v->GetIsMacro()) return;
  throw Exception("Variable " + variableName +
                  " is a macro: its value is its default, read each time it is used, and a value set into it is "
                  "never stored (set a variable that is not a macro, or change the macro's default)");
}

// The bool has room for two kinds only: true stores Outside and false stores Made. A caller that
// knows a finer kind should use the other overload.
void TQXAction::StoreVariable(const std::string& variableName, const Variant& value, bool fromOutside) {
  StoreVariable(variableName, value, fromOutside ? TTextKind::Outside : TTextKind::Made);
}

TVariableType TQXAction::GetVariableType(const std::string& variableName) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  return ns ? ns->GetVariableType(variableName) : TVariableType::btVariant;
}

// Unlike GetVariableAsString this tells an undefined variable (false) from one whose value is
// empty (true). The value is cleared first, so nothing old is left in it on failure. Local values
// are not looked at.
bool TQXAction::ResolveVariable(const std::string& name, std::string& value) {
  value.clear();
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  TRef<IVariable> v;
  if (!ns || !ns->TryResolveVariable(name, v) || !v) return false;
  value = v->GetAsString();
  return true;
}

namespace {
// The scopes whose variables count as editable when the caller names none; GetDateTimeVariables
// uses the same set.
const TVariableScopes cEditableScopes{TVariableScope::vtLocal, TVariableScope::vtParameters, TVariableScope::vtProject,
                                      TVariableScope::vtEnvironment};
}  // namespace

// Replaces the content of the list, which ends up empty when there is no namespace. Empty sets
// mean no choice was made: an empty updatableScopes falls back to the default scopes, and an empty
// typeFilter lets each type through.
void TQXAction::GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                                 bool includeTypeInfo, TVariableTypes typeFilter) {
  list.Clear();
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  TVariableScopes editable = updatableScopes.IsEmpty() ? cEditableScopes : updatableScopes;
  for (const TRef<IVariable>& v : ns->AllVariables(TVariableScopes())) {
    // Macros are left out of an editable list whatever their scope, because a value set into one
    // is not stored. Without editableVarsOnly neither scope nor macro matters.
    if (editableVarsOnly && (!editable.Contains(v->GetVariableScope()) || v->GetIsMacro())) continue;
    TVariableType type = v->GetVariableType();
    if (!typeFilter.IsEmpty() && !typeFilter.Contains(type)) continue;
    if (includeTypeInfo)
      list.AddObject(v->GetName(), TRef<IInterface>(MakeObject<TVariableTypeTag>(type).Get()));
    else
      list.Add(v->GetName());
  }
}

// Adds to the list without clearing it, unlike GetVariablesList, so entries the caller put there
// stay. Each name carries the type tag.
void TQXAction::GetDateTimeVariables(TStringList& list, bool editableVarsOnly) {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  for (const TRef<IVariable>& v : ns->AllVariables(TVariableScopes())) {
    if (v->GetVariableType() != TVariableType::btDateTime) continue;
    if (editableVarsOnly && (!cEditableScopes.Contains(v->GetVariableScope()) || v->GetIsMacro())) continue;
    list.AddObject(v->GetName(), TRef<IInterface>(MakeObject<TVariableTypeTag>(TVariableType::btDateTime).Get()));
  }
}

void TQXAction::GetVariablesNameDefaultValuePairs(TStringList& list) {
  TStringList pairs;
  // Sorting has to be on for the duplicate setting to work, since a string list looks for
  // duplicates only when it adds to a sorted list.
  pairs.SetSorted(true);
  pairs.SetDuplicates(TDuplicates::dupIgnore);
  if (TRef<IVariableNameSpace> ns = GetVariableNameSpace())
    for (const TRef<IVariable>& v : ns->AllVariables(TVariableScopes())) {
      std::string current = v->GetAsString();
      // An empty current value is replaced by the default: "Count" with no value and default 5
      // gives "Count=5". A macro keeps its empty result, as its value already comes from its
      // default.
      pairs.Add(v->GetName() + "=" + (!v->GetIsMacro() && current.empty() ? v->GetDefaultValue() : current));
    }
  list.Assign(pairs);
}

void TQXAction::ResetLocalVariblesForDesignTime() {
  ResetLocalVariablesEx(false);
  // The copy keeps the loop valid should a child's reset change the list of children.
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ResetLocalVariblesForDesignTime();
}

// ---------------------------------------------------------------------------
// Project and its objects
// ---------------------------------------------------------------------------

TRef<IQXProject> TQXAction::GetProject() {
  // The project is the root of the object tree, so an action outside a tree, or in one with
  // another kind of root, gets null. The service getters below pass that null on.
  TRef<ISerializable> root = GetRootObject();
  return root ? root.As<IQXProject>() : nullptr;
}

std::string TQXAction::GetProjectFileName() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetFileName() : std::string();
}

TRef<IProjectObjectService> TQXAction::GetProjectObjectService() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetProjectObjectService() : nullptr;
}

TRef<IPropertySetService> TQXAction::GetPropertySetService() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetPropertySetService() : nullptr;
}

TRef<IFileSetService> TQXAction::GetFileSetService() {
  TRef<IQXProject> project = GetProject();
  return project ? project->GetFileSetService() : nullptr;
}

// A script names a set by its name; the set is the one the name means to
// this action (see Kestro.Core.Variables.ObjectScope.h), found by its
// position among the service's sets. -1 when it means none.
int32_t TQXAction::GetPropSetID(const std::string& name) {
  // The ID is a position in the service's list and holds only while the sets keep their order;
  // GetPropSetValue therefore compares the name again.
  TRef<IPropertySetService> service = GetPropertySetService();
  if (!service) return -1;
  const TRef<IProjectObject> meant =
      FindProjectObject(GetProjectObjectService(), GetVariableNameSpace(), name, "PropertySetObject").Object;
  if (!meant) return -1;
  // The loop has no count to go by: it ends at the first index for which the service gives no set.
  for (int32_t i = 0;; ++i) {
    TRef<IPropertySet> set = service->GetPropertySetByIndex(i);
    if (!set) return -1;
    if (SameObject(set, meant)) return i;
  }
}

// Leaves varValue as it was when the service, the set or the name does not fit, whereas
// GetFileSetValue sets it to null first.
void TQXAction::GetPropSetValue(const std::string& varName, int32_t varID, Variant& varValue) {
  TRef<IPropertySetService> service = GetPropertySetService();
  if (!service) return;
  TRef<IPropertySet> set = service->GetPropertySetByIndex(varID);
  if (set && SameTextAZ(set->Get_Name(), varName)) varValue = Variant(TRef<IInterface>(set.Get()));
}

// Works like GetPropSetID, with one more step: the service's sets are wrappers, so the set the
// name means is compared with the one inside. A set without that interface is passed over but
// still takes up its position.
int32_t TQXAction::GetFileSetID(const std::string& name) {
  TRef<IFileSetService> service = GetFileSetService();
  if (!service) return -1;
  const TRef<IProjectObject> meant =
      FindProjectObject(GetProjectObjectService(), GetVariableNameSpace(), name, kFileSetCategory).Object;
  if (!meant) return -1;
  for (int32_t i = 0;; ++i) {
    TRef<IFileSet> set = service->GetFileSetByIndex(i);
    if (!set) return -1;
    if (TRef<IQXFileSetWrapperPrivate> wrapper = set.As<IQXFileSetWrapperPrivate>())
      if (SameObject(wrapper->GetWrappedFileSet(), meant)) return i;
  }
}

void TQXAction::GetFileSetValue(const std::string& varName, int32_t varID, Variant& varValue) {
  // Cleared before the first return, so a failed look-up leaves null and not an earlier value.
  varValue = Variant::Null();
  TRef<IFileSetService> service = GetFileSetService();
  if (!service) return;
  TRef<IFileSet> set = service->GetFileSetByIndex(varID);
  // The position alone is not enough, because another set may stand there by now; the name,
  // compared without regard to case, must fit as well. The script gets a dispatch wrapper and not
  // the bare interface that GetPropSetValue hands out.
  if (set && SameTextAZ(set->Name(), varName))
    varValue = CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(set.Get()), false);
}

}  // namespace Kestro::Core
