// Declared below the layer that implements it. Used by the expression front
// end (KestroParsing) below the variables layer, and the variables layer
// itself, which implements them.
//
// Variable interfaces and enumerations.
//
// The expression front end (lexer, parser, syntax tree) sits below the
// variables layer and sees variables only through these declarations, so
// this header must stay free of anything but declarations.
//
// A variable is a named, typed value with a default text that is expanded
// (it may refer to other variables) each time the variable is reset. It lives
// in a namespace; namespaces form chains from the innermost scope (local) to
// the outermost (Environment), and every look-up by name walks the chain
// outwards. Names of variables and namespaces fold the letters A to Z only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "RTL/Kestro.RTL.TypeInfo.h"
#include "Core/Utils/Kestro.Core.Utils.TextKind.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"

namespace Kestro::Core {

// The scope's name without its two-letter prefix ("Local" ... "Invalid").
constexpr const char* VariableScopeDisplayName(TVariableScope scope) {
  switch (scope) {
    case TVariableScope::vtLocal: return "Local";
    case TVariableScope::vtParameters: return "Parameters";
    case TVariableScope::vtProject: return "Project";
    case TVariableScope::vtSystem: return "System";
    case TVariableScope::vtEnvironment: return "Environment";
    case TVariableScope::vtInvalid: return "Invalid";
  }
  return "";
}

// Stored by name in project files.
KS_ENUM_INFO(TVariableScope, "vtLocal", "vtParameters", "vtProject", "vtSystem", "vtEnvironment", "vtInvalid")
KS_ENUM_INFO(TVariableType, "btVariant", "btString", "btInteger", "btDouble", "btDateTime", "btBoolean",
             "btPassword")
KS_SET(TVariableScopes, TVariableScope)
KS_SET(TVariableTypes, TVariableType)

class IMessageChannel;
class IVariable;
class IVariableNameSpace;

// The stack of lower-cased keys shared by one expansion chain; a key already
// on it is a recursive reference.
class IVariableAntiRecursion : public virtual IInterface {
 public:
  KS_INTERFACE(IVariableAntiRecursion, "{24810E90-97E6-47AB-982C-19846B087873}")
  virtual bool TryPushVariable(const std::string& variable) = 0;
  virtual bool TryPopVariable(const std::string& variable) = 0;
};

// Expands `value` against a namespace. With `useDefault` every variable
// reference yields the referenced variable's default value instead of its
// current value. A namespace hands each variable it holds its own expander;
// an empty function means the variable has none.
using TVariableExpanderFunc =
    std::function<std::string(bool useDefault, const TRef<IVariableNameSpace>& variableNameSpace,
                              const TRef<IVariableAntiRecursion>& antiRecursion, const std::string& value,
                              bool raiseExceptions)>;

// One piece of an expanded text with its kind (Kestro.Core.Utils.TextKind.h):
// the project's own text (as written, or an escape it wrote), or a value put
// in by a reference, a member or an object of the text, of the kind of the
// value it came from (a member's result takes its source's kind).
struct TExpandedPiece {
  std::string Text;
  TTextKind Kind = TTextKind::Project;
  // Put in by a reference, a member or an object (not the project's text).
  bool IsValue() const { return Kind != TTextKind::Project; }
  // A value the project did not make (see IsFromOutsideKind).
  bool FromOutside() const { return IsFromOutsideKind(Kind); }
};

// For objects that expand a default-value text.
class IVariableExpandExpressionDefault : public virtual IInterface {
 public:
  KS_INTERFACE(IVariableExpandExpressionDefault, "{1BDAE9FD-F6B3-46C3-AA5C-0D4D1F653041}")
  virtual std::string ExpandExpressionForDefaultValue(const std::string& value) = 0;
};

class IVariable : public virtual IInterface {
 public:
  KS_INTERFACE(IVariable, "{18417AFA-4066-41BA-A71C-F51F8429E329}")
  // The name as given (letter case kept).
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& newValue) = 0;
  // Free-text group for display.
  virtual std::string GetGroupName() = 0;
  virtual void SetGroupName(const std::string& newValue) = 0;
  // The default value as text; setting stores the text unexpanded and untyped.
  virtual std::string GetDefaultValue() = 0;
  virtual void SetDefaultValue(const std::string& newValue) = 0;
  virtual TVariableScope GetVariableScope() = 0;
  virtual void SetVariableScope(TVariableScope value) = 0;
  // The current value (a macro re-evaluates; an environment-linked variable
  // reads the process environment).
  virtual Variant GetAsVariant() = 0;
  virtual void SetAsVariant(const Variant& newValue) = 0;
  // The value is mirrored into the process environment.
  virtual bool GetMakeEnv() = 0;
  virtual void SetMakeEnv(bool value) = 0;
  // Every read re-evaluates the default.
  virtual bool GetIsMacro() = 0;
  virtual void SetIsMacro(bool value) = 0;
  // The value is kept between runs by the project information file.
  virtual bool GetIsPersistent() = 0;
  virtual void SetIsPersistent(bool value) = 0;
  // The type is btPassword.
  virtual bool GetIsPassword() = 0;
  // String values are canonicalised as paths.
  virtual bool GetCanonicalizePath() = 0;
  virtual void SetCanonicalizePath(bool value) = 0;
  // Re-evaluates the default into the value.
  virtual void Reset(const TVariableExpanderFunc& expandExpressionFunc,
                     const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) = 0;
  // The variant type code of the untyped value slot.
  virtual uint16_t GetVariantType() = 0;
  virtual TRef<IVariable> Clone() = 0;
  virtual bool CanConvertToString() = 0;
  virtual std::string GetComment() = 0;
  virtual void SetComment(const std::string& value) = 0;
  virtual TVariableType GetVariableType() = 0;
  // Changes only the type tag; the stored value is not converted.
  virtual void SetVariableType(TVariableType value) = 0;
  virtual std::string GetFormatString() = 0;
  virtual void SetFormatString(const std::string& value) = 0;
  // The name of the owning namespace.
  virtual void SetNamespace(const std::string& value) = 0;
  // Namespace name, ".", variable name.
  virtual std::string GetFullName() = 0;
  virtual std::string GetAsString(const TVariableExpanderFunc& variableExpanderFunc,
                                  const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) = 0;
  virtual Variant GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                               const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) = 0;
  // With the variable's own expander.
  virtual std::string GetAsString(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) = 0;
  virtual Variant GetAsVariant(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) = 0;
  virtual std::string GetAsString() = 0;
  virtual void SetAsString(const std::string& value) = 0;
  // Weak back link to the owning namespace.
  virtual void SetVariableNamespace(const TRef<IVariableNameSpace>& value) = 0;
  virtual void SetExpander(const TVariableExpanderFunc& value) = 0;
  virtual bool GetIsProxy() = 0;
  // The type's display name ("Variant", "String" ...).
  virtual std::string GetVariableTypeName() = 0;
  // Stores `value` as SetAsVariant does, a value of `kind`
  // (Kestro.Core.Utils.TextKind.h) from then on: Outside for a value from
  // outside the project, Secret for a password's text stored into a
  // variable of any type; Project and Made both store a value the project
  // made (a value stored is never read again). A value that is no text is
  // Made. Any later set or reset of the value ends that. A macro keeps its
  // own value.
  virtual void SetAsVariantOfKind(const Variant& value, TTextKind kind) = 0;
  // The kind of the value now held: a password variable's is Secret, an
  // environment-linked variable's Outside; otherwise the kind it was stored
  // with, or that the reset that gave it read (Outside when the default
  // took a value from outside or a password in; Made else).
  virtual TTextKind GetValueKind() = 0;
};

using TVariableList = std::vector<TRef<IVariable>>;

class IVariableNameSpace : public virtual IInterface {
 public:
  KS_INTERFACE(IVariableNameSpace, "{9E18C857-2B6C-4693-9414-E255D3FC813A}")
  // The unique identifier of this namespace object.
  virtual std::string GetID() = 0;
  virtual void SetMessageChannel(const TRef<IMessageChannel>& messageChannel) = 0;
  // The own channel, else the parent's (recursively), else null.
  virtual TRef<IMessageChannel> GetMessageChannel() = 0;
  // The number of own variables.
  virtual int32_t GetCount() = 0;
  // The type of the variable found up the chain; btVariant when none.
  virtual TVariableType GetVariableType(const std::string& variableName) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual TVariableScope GetNameSpaceScope() = 0;
  virtual void SetNameSpaceScope(TVariableScope value) = 0;
  // Null when there is none or it is gone.
  virtual TRef<IVariableNameSpace> GetParentNamespace() = 0;
  virtual void SetParentNamespace(const TRef<IVariableNameSpace>& value) = 0;
  // The outermost namespace of the chain.
  virtual TRef<IVariableNameSpace> GetRootVariableNamespace() = 0;
  // Clears the list, then adds the distinct non-empty group names.
  virtual void GetVariableGroupNames(TStringList& list) = 0;
  virtual bool TryFindOverridden(const TRef<IVariable>& variable, TRef<IVariable>& overriddenVariable) = 0;
  virtual bool TryResolveVariable(const std::string& name, TRef<IVariable>& value) = 0;
  virtual bool TryResolveVariable(const std::string& nameSpace, const std::string& name, TRef<IVariable>& value) = 0;
  virtual TRef<IVariable> ResolveVariable(const std::string& name) = 0;
  virtual TRef<IVariable> ResolveVariable(const std::string& nameSpace, const std::string& name) = 0;
  virtual TRef<IVariable> ResolveVariable(TVariableScope scope, const std::string& name) = 0;
  virtual TRef<IVariableNameSpace> ResolveNamespace(const std::string& name) = 0;
  virtual TRef<IVariableNameSpace> ResolveNamespace(TVariableScope scope) = 0;
  virtual bool TryResolveNamespace(const std::string& name, TRef<IVariableNameSpace>& nameSpace) = 0;
  // Own variables only.
  virtual TRef<IVariable> GetVariable(const std::string& name) = 0;
  virtual bool ContainsVariable(const std::string& name) = 0;
  // Here or in an ancestor.
  virtual bool IsVariableDefined(const std::string& name) = 0;
  virtual bool IsVariableOverriding(const std::string& name) = 0;
  virtual bool IsVariableOverridden(const TRef<IVariableNameSpace>& rootNS, const std::string& name) = 0;
  virtual void RemoveVariable(const std::string& variableName) = 0;
  virtual Variant GetVariableValue(const std::string& variableName) = 0;
  // Stores `value`: data from then on, its text as it stands wherever the
  // project uses it, never read as an expression again (so is every value
  // stored by any road; only a macro reads its default at each use).
  virtual void SetVariableValue(const std::string& variableName, const Variant& value) = 0;
  // Stores `value` with its kind (Kestro.Core.Utils.TextKind.h): data from
  // then on, as SetVariableValue stores it, and of that kind wherever it is
  // used (a Project kind is stored as Made: a stored value is never read
  // again). SetVariableValue stores a Made value, SetVariableText a text
  // from outside. A value that is no text is Made whatever `kind` says.
  virtual void StoreVariableValue(const std::string& variableName, const Variant& value, TTextKind kind) = 0;
  // As SetVariableValue, for a value from outside the project (a host's
  // command line, a file of values, a program's output): the variable says
  // so beside (IVariableInternals::GetIsWrittenText): put into a program's
  // parameters, its quotes are characters, never command-line syntax. A
  // later set or reset of the variable ends that.
  virtual void SetVariableText(const std::string& variableName, const std::string& text) = 0;
  // As SetVariableValueOrText with a text, before the variables' reset: the
  // value handed over also stands in for the variable's default at every
  // reset, so that a default made from the variable ("user:%Pw%@host")
  // reads it. With `asWritten` it is a value from outside the project (as
  // SetVariableText stores it); without, as SetVariableValue stores it.
  virtual void HandVariableText(const std::string& variableName, const std::string& text, bool asWritten) = 0;
  // Appends `value` to the variable's text; the whole is data, as every
  // value stored is. It is from outside the project (SetVariableText) when
  // the variable's text was, or `valueFromOutside` says the value is (a
  // text expanded with a value from outside the project in it).
  virtual void AppendToVariable(const std::string& variableName, const std::string& separator,
                                const Variant& value, bool valueFromOutside = false) = 0;
  // The same with the kind of `value`: the whole takes the kind the
  // variable's text and the value join to (JoinedTextKind).
  virtual void AppendToVariableOfKind(const std::string& variableName, const std::string& separator,
                                      const Variant& value, TTextKind kind) = 0;
  virtual bool CanConvertToString(const std::string& variableName) = 0;
  // A copy whose variables are clones: another thread may use it.
  virtual TRef<IVariableNameSpace> ThreadSafeClone() = 0;
  // A copy that shares the variable objects.
  virtual TRef<IVariableNameSpace> Copy() = 0;
  // From this namespace outwards, inner names hiding outer ones; an empty
  // filter takes every namespace.
  virtual TVariableList AllVariables(TVariableScopes scopeFilter) = 0;
  // The own variables sorted by name.
  virtual TVariableList Variables() = 0;
  // A new variable of this namespace. Until a reset reads its default, its
  // value is the default as written: the project's text, read where the
  // variable is used (a password's likewise); a macro's value is made from
  // the default at each read. A default the type cannot hold as it stands
  // (an Integer "%N%" that is no macro) raises the type's error and adds
  // nothing.
  virtual TRef<IVariable> AddVariable(const std::string& name, const std::string& groupName, TVariableType type,
                                      const std::string& formatString, const std::string& defaultValue,
                                      bool makeEnv, bool isMacro, bool isPersistent, const std::string& xmlID,
                                      const std::string& comment) = 0;
  virtual void AddVariable(const TRef<IVariable>& variable) = 0;
  virtual TRef<IVariable> InsertProxyOf(const TRef<IVariable>& variableToProxy, TVariableScope overrideScope) = 0;
  virtual void RemoveProxies() = 0;
  // A built-in variable in the system namespace: its default is a text of
  // the engine or of a plug-in (a path, the environment's text, a flag),
  // data from outside the project also after a reset, never read as an
  // expression.
  virtual void AddSystemVariable(const std::string& name, const std::string& groupName, TVariableType type,
                                 const std::string& defaultValue, const std::string& comment) = 0;
  virtual void AddSystemVariable(const std::string& name, const std::string& defaultValue,
                                 const std::string& comment) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Clear() = 0;
  // `scopeFilter` lists the scopes to leave out.
  virtual void ResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                              const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                              TVariableScopes scopeFilter, bool thisNameSpaceOnly) = 0;
  virtual void ResetNonProxyVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                      const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                                      TVariableScopes scopeFilter, bool thisNameSpaceOnly) = 0;
  // Resets, in this namespace only, the variables whose defaults read no
  // variable outside it (directly or through the variables of it they
  // read); the others are left as they are, to be read by a reset of the
  // whole namespace (a group's locals when the group starts, when an
  // earlier action may have set what they read).
  virtual void ResetSelfContainedVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                           const TRef<IVariableAntiRecursion>& antiRecursion,
                                           bool raiseExceptions) = 0;
  // The project (an IQXProject), here or from an ancestor; null when none.
  virtual TRef<IInterface> GetProject() = 0;
  virtual void SetProject(const TRef<IInterface>& project) = 0;
  virtual void Assign(const TRef<IVariableNameSpace>& value) = 0;
};

// Sets a variable of `ns` to `value`: with `fromOutside` a text is a value
// from outside the project (SetVariableText); anything else as
// SetVariableValue sets it.
inline void SetVariableValueOrText(IVariableNameSpace& ns, const std::string& variableName, const Variant& value,
                                   bool fromOutside) {
  ns.StoreVariableValue(variableName, value, fromOutside ? TTextKind::Outside : TTextKind::Made);
}

// Implemented by objects that own a namespace and re-link its parent when
// they move.
class IOwnsVariableNamespace : public virtual IInterface {
 public:
  KS_INTERFACE(IOwnsVariableNamespace, "{EE42C1D1-C51F-47BC-87D6-A2C4C097E9F1}")
  virtual void UpdateNamespaceParent() = 0;
};

}  // namespace Kestro::Core
