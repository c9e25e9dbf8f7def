// Typed variables.
//
// A variable keeps its value in one of seven slots: the untyped `FValue`
// (the value of a btVariant variable; for the other types the last expanded
// default text) and one typed slot per type. Its default text is expanded
// through the expander its namespace hands it whenever it is reset; a macro
// re-evaluates its default on every read; a variable that is environment
// linked (`MakeEnv`, or scope vtEnvironment) reads and writes the process
// environment.
//
// Every read and write of a variable's state takes the variable's own
// re-entrant lock, so variables shared by several threads (asynchronous
// branches share their parents' variables) stay whole. The lock is never
// held while another lock is taken (a reset expands its default, and a
// stored password finds its project, without it): namespaces take variable
// locks while they hold their own, so the other order could deadlock.
//
// Password variables: their stored form (`EncryptedValue`) is enciphered
// with the algorithm of the project that holds them. A value read from a
// file before the variable can reach its project is kept enciphered and is
// deciphered when it is first needed, with the project's algorithm once the
// project is known (Blowfish when the variable has none). A password's
// default text is the project's text: a reset keeps it as written, and the
// expression engine reads it where the password is used. It is noted as a
// secret, so no error met in reading it can quote it.
#pragma once

#include <optional>
#include <string>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

// A count that moves whenever a variable becomes or stops being a macro, or
// a macro's name changes: a namespace's list of its own macros stays good
// while the count has not moved (and its own variables are the same).
uint64_t MacroFlagsGeneration();

class IVariableInternals : public virtual IInterface {
 public:
  KS_INTERFACE(IVariableInternals, "{FF2C948A-CCB1-45F1-9147-F25730E312A7}")
  // The untyped slot.
  virtual Variant GetValue() = 0;
  // Writes the untyped slot only.
  virtual void SetValue(const Variant& value) = 0;
  // The default as a variant (not converted to text).
  virtual Variant GetDefaultVariantValue() = 0;
  virtual void SetDefaultVariantValue(const Variant& value) = 0;
  virtual TVariableExpanderFunc GetExpander() = 0;
  virtual void SetExpander(const TVariableExpanderFunc& value) = 0;
  // Stores a value by the variable's type (EVariableTypeException when it
  // does not convert; the typed slot then keeps its content).
  virtual void InternalSetValue(const Variant& value) = 0;
  // The typed value.
  virtual Variant InternalGetValue() = 0;
  // Stores a value handed over from outside the project (a host's command
  // line, a file of values, a program's output): data as every value
  // stored is (see GetIsData), and beside that a value from outside the
  // project (GetIsWrittenText). Any later set or reset of the value ends
  // that. A macro keeps its own value (as with SetAsVariant).
  virtual void SetAsWrittenText(const std::string& value) = 0;
  // Whether the value now held came from outside the project as such a
  // text, or is the value a reset read from a default that took such a
  // value or a password in. Put into a program's parameters, such a value
  // is never command-line syntax (a quote in it is a character), where a
  // value the project made is command-line text when the project leaves it
  // unquoted.
  virtual bool GetIsWrittenText() = 0;
  // Hands the variable a value before its reset (from outside the project,
  // or from the project that includes this one): set now, and kept in place
  // of the default at every reset, so that a default made from the variable
  // reads the value handed over. With `asWritten` the value is from outside
  // the project (as SetAsWrittenText sets it); without, it is set as
  // SetAsVariant sets a text. Raises as those do, keeping nothing.
  virtual void SetHandedText(const std::string& value, bool asWritten) = 0;
  // The value handed over; nothing where none was.
  virtual std::optional<std::string> GetHandedText() = 0;
  // Whether the value handed over is from outside the project.
  virtual bool GetHandedIsWritten() = 0;
  // Ends what SetHandedText began: later resets read the default again. The
  // value now held stays.
  virtual void WithdrawHandedText() = 0;
  // Whether the value now held is data: its text as it stands wherever it
  // is used, never read as an expression again. Every value stored into
  // the variable is (by any road: an action, a script, a host, a file of
  // values), and so is the text a reset read from the default (its "%%"
  // already a "%", its references already values) or took as it stands
  // (SetDefaultAsData). The project's own text is read once, where the
  // project wrote it. Only a password's default (read where the password
  // is used), a macro's value (read at each use) and the project's text
  // stored as it stands (SetAsProjectText) are not.
  virtual bool GetIsData() = 0;
  // Makes the default a text that is data, never the project's text: a
  // reset takes it as it stands (a "%" in it is a character, never a
  // reference) and marks the value it gives data, and from outside the
  // project with `fromOutside` (as SetAsWrittenText marks a value). Such
  // is a default read once before it was set (Define Variable's "Expand
  // expression before setting"), and a built-in variable's or a plug-in's
  // text (a path, the environment's text): read again at a reset, a folder
  // named "fix 50% off" would fail it, and one named "x%Pw%y" would hand a
  // password over. The value is left as it is. SetDefaultValue makes the
  // default the project's text again.
  virtual void SetDefaultAsData(const std::string& text, bool fromOutside) = 0;
  // Whether the default is such a text (SetDefaultAsData).
  virtual bool GetDefaultIsData() = 0;
  // Stores the project's own text as the value: not data, read as an
  // expression where the variable is used (as a value is until the first
  // reset reads the default). Raises as InternalSetValue does where the
  // type cannot hold the text (an Integer "%N%"), keeping the value. A
  // macro keeps its own value (as with SetAsVariant).
  virtual void SetAsProjectText(const std::string& text) = 0;
};

class TCustomVariable : public TSerializableObject, public IVariableInternals, public virtual IVariable {
  KS_REFLECT(TCustomVariable)

 public:
  TCustomVariable();
  ~TCustomVariable() override;

  // The reader's creation step: a variable whose parent is a project links
  // itself to the project's namespace.
  void AfterCreate(const TRef<IInterface>& parent, const std::string& originalClass) override;
  // "BasicType" (any letter case) is stored today as "VariableType".
  std::string GetRenamedProperty(const std::string& name) override;

  // IVariable
  std::string GetName() override;
  void SetName(const std::string& newValue) override;
  std::string GetGroupName() override;
  void SetGroupName(const std::string& newValue) override;
  std::string GetDefaultValue() override;
  void SetDefaultValue(const std::string& newValue) override;
  TVariableScope GetVariableScope() override;
  void SetVariableScope(TVariableScope value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& newValue) override;
  bool GetMakeEnv() override;
  void SetMakeEnv(bool value) override;
  bool GetIsMacro() override;
  void SetIsMacro(bool value) override;
  bool GetIsPersistent() override;
  void SetIsPersistent(bool value) override;
  bool GetIsPassword() override;
  bool GetCanonicalizePath() override;
  void SetCanonicalizePath(bool value) override;
  void Reset(const TVariableExpanderFunc& expandExpressionFunc, const TRef<IVariableAntiRecursion>& antiRecursion,
             bool raiseExceptions) override;
  uint16_t GetVariantType() override;
  bool CanConvertToString() override;
  std::string GetComment() override;
  void SetComment(const std::string& value) override;
  TVariableType GetVariableType() override;
  void SetVariableType(TVariableType value) override;
  std::string GetFormatString() override;
  void SetFormatString(const std::string& value) override;
  void SetNamespace(const std::string& value) override;
  std::string GetFullName() override;
  std::string GetAsString(const TVariableExpanderFunc& variableExpanderFunc,
                          const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) override;
  Variant GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                       const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) override;
  std::string GetAsString(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) override;
  Variant GetAsVariant(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) override;
  std::string GetAsString() override;
  void SetAsString(const std::string& value) override;
  void SetVariableNamespace(const TRef<IVariableNameSpace>& value) override;
  void SetExpander(const TVariableExpanderFunc& value) override;
  bool GetIsProxy() override { return false; }
  std::string GetVariableTypeName() override;
  void SetAsVariantOfKind(const Variant& value, TTextKind kind) override;
  TTextKind GetValueKind() override;

  // IVariableInternals
  Variant GetValue() override;
  void SetValue(const Variant& value) override;
  Variant GetDefaultVariantValue() override;
  void SetDefaultVariantValue(const Variant& value) override;
  TVariableExpanderFunc GetExpander() override;
  void InternalSetValue(const Variant& value) override;
  Variant InternalGetValue() override;
  void SetAsWrittenText(const std::string& value) override;
  bool GetIsWrittenText() override;
  void SetHandedText(const std::string& value, bool asWritten) override;
  std::optional<std::string> GetHandedText() override;
  bool GetHandedIsWritten() override;
  void WithdrawHandedText() override;
  bool GetIsData() override;
  void SetDefaultAsData(const std::string& text, bool fromOutside) override;
  bool GetDefaultIsData() override;
  void SetAsProjectText(const std::string& text) override;

  // Re-evaluates the default with a fresh guard, raising errors, through the
  // variable's own expander.
  void Reset();
  // A new proxy over this variable.
  TRef<IVariable> Proxify();

  // The stored form of the default of a password variable: enciphered with
  // the project's algorithm.
  std::string GetEncryptedValue();
  void SetEncryptedValue(const std::string& value);
  // Whether `DefaultValue` is written (not for a password, whose stored form
  // is the enciphered value).
  bool GetDefaultStored();
  bool IsEncryptedValueStored();

  // The owning namespace while it lives, else null.
  TRef<IVariableNameSpace> GetVariableNamespace();

 protected:
  // Copies the state of `source` (name, group, default, flags, scope, type,
  // format and every value slot; not the namespace link, the namespace name
  // or the expander).
  void CopyFrom(TCustomVariable& source);

 private:
  Variant DoGetAsVariant(const TVariableExpanderFunc* expander, const TRef<IVariableAntiRecursion>& antiRecursion,
                         bool raiseExceptions);
  std::string DoGetAsString(const TVariableExpanderFunc* expander, const TRef<IVariableAntiRecursion>& antiRecursion,
                            bool raiseExceptions, bool withGuard);
  // Writes the value into the environment after a set (raises on failure).
  void WriteEnvironmentAfterSet();
  // Marks the value just stored as data of `kind`, and writes it into the
  // environment where the variable is linked to it (the variable's lock
  // held).
  void Stored(TTextKind kind);
  // Sets a value handed over, as written or as a value (SetHandedText).
  void SetHanded(const std::string& value, bool asWritten);
  // Deciphers a default read from a file, once the algorithm can be had.
  void ResolvePendingDefault();
  TCryptoAlgorithm CryptoAlgorithm();
  std::string DefaultText();
  // The text of a variable that is neither environment linked nor a macro.
  std::string TypedText();

  TRecursiveLock FLock;  // guards the values below
  Variant FValue;
  std::string FStringValue;
  int64_t FIntValue = 0;
  double FDateTimeValue = 0;
  double FDoubleValue = 0;
  bool FLogicalValue = false;
  std::string FFormatString;
  Variant FDefaultValue;
  std::string FSavedValue;
  std::string FName;
  std::string FGroupName;
  bool FMakeEnv = false;
  bool FIsMacro = false;
  bool FIsPersistent = false;
  std::string FComment;
  TVariableType FVariableType = TVariableType::btVariant;
  bool FCanonicalizePath = false;
  std::string FNameSpace;
  TRef<IWeakReference<IVariableNameSpace>> FVariableNamespace;
  TVariableExpanderFunc FExpanderFunc;
  TVariableScope FVariableScope = TVariableScope::vtProject;
  // The kind of the value held (see GetValueKind; GetIsWrittenText is its
  // being from outside).
  TTextKind FKind = TTextKind::Made;
  // A value handed over, which every reset takes in place of the default.
  std::optional<std::string> FHandedText;
  bool FHandedAsWritten = true;
  // The value is data, never read again (see GetIsData).
  bool FIsData = false;
  // The default is data (SetDefaultAsData), from outside the project with
  // FDefaultFromOutside.
  bool FDefaultIsData = false;
  bool FDefaultFromOutside = false;
  // A stored password not yet deciphered (see the file comment).
  bool FHasPendingCipher = false;
  std::string FPendingCipher;
};

class TVariable : public TCustomVariable {
  KS_REFLECT(TVariable)

 public:
  TVariable() = default;
  // A copy of `source` (see CopyFrom).
  explicit TVariable(TCustomVariable& source);
  TRef<IVariable> Clone() override;
};

// Makes a variable of an outer namespace visible, with a scope, expander and
// namespace link of its own, in an inner one. Everything else goes to the
// proxied variable.
class TVariableProxy : public TSerializableObject, public IVariableInternals, public IVariable {
  KS_REFLECT(TVariableProxy)

 public:
  explicit TVariableProxy(const TRef<IVariable>& variable);
  ~TVariableProxy() override;

  // Serializers see the proxied variable.
  IInterface* GetImplementation() override;

  TRef<IVariable> ProxiedVariable() const { return FVariable; }
  TRef<IVariable> Proxify();

  // Kept by the proxy.
  TVariableScope GetVariableScope() override;
  void SetVariableScope(TVariableScope value) override;
  TVariableExpanderFunc GetExpander() override;
  void SetExpander(const TVariableExpanderFunc& value) override;
  void SetVariableNamespace(const TRef<IVariableNameSpace>& value) override;
  bool GetIsProxy() override { return true; }
  TRef<IVariable> Clone() override;
  Variant GetAsVariant() override;
  Variant GetAsVariant(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) override;

  // Forwarded to the proxied variable.
  std::string GetName() override { return FVariable->GetName(); }
  void SetName(const std::string& v) override { FVariable->SetName(v); }
  std::string GetGroupName() override { return FVariable->GetGroupName(); }
  void SetGroupName(const std::string& v) override { FVariable->SetGroupName(v); }
  std::string GetDefaultValue() override { return FVariable->GetDefaultValue(); }
  void SetDefaultValue(const std::string& v) override { FVariable->SetDefaultValue(v); }
  void SetAsVariant(const Variant& v) override { FVariable->SetAsVariant(v); }
  bool GetMakeEnv() override { return FVariable->GetMakeEnv(); }
  void SetMakeEnv(bool v) override { FVariable->SetMakeEnv(v); }
  bool GetIsMacro() override { return FVariable->GetIsMacro(); }
  void SetIsMacro(bool v) override { FVariable->SetIsMacro(v); }
  bool GetIsPersistent() override { return FVariable->GetIsPersistent(); }
  void SetIsPersistent(bool v) override { FVariable->SetIsPersistent(v); }
  bool GetIsPassword() override { return FVariable->GetIsPassword(); }
  bool GetCanonicalizePath() override { return FVariable->GetCanonicalizePath(); }
  void SetCanonicalizePath(bool v) override { FVariable->SetCanonicalizePath(v); }
  void Reset(const TVariableExpanderFunc& f, const TRef<IVariableAntiRecursion>& a, bool r) override {
    FVariable->Reset(f, a, r);
  }
  uint16_t GetVariantType() override { return FVariable->GetVariantType(); }
  bool CanConvertToString() override { return FVariable->CanConvertToString(); }
  std::string GetComment() override { return FVariable->GetComment(); }
  void SetComment(const std::string& v) override { FVariable->SetComment(v); }
  TVariableType GetVariableType() override { return FVariable->GetVariableType(); }
  void SetVariableType(TVariableType v) override { FVariable->SetVariableType(v); }
  std::string GetFormatString() override { return FVariable->GetFormatString(); }
  void SetFormatString(const std::string& v) override { FVariable->SetFormatString(v); }
  void SetNamespace(const std::string& v) override { FVariable->SetNamespace(v); }
  std::string GetFullName() override { return FVariable->GetFullName(); }
  std::string GetAsString(const TVariableExpanderFunc& f, const TRef<IVariableAntiRecursion>& a, bool r) override {
    return FVariable->GetAsString(f, a, r);
  }
  Variant GetAsVariant(const TVariableExpanderFunc& f, const TRef<IVariableAntiRecursion>& a, bool r) override {
    return FVariable->GetAsVariant(f, a, r);
  }
  std::string GetAsString(const TRef<IVariableAntiRecursion>& a, bool r) override {
    return FVariable->GetAsString(a, r);
  }
  std::string GetAsString() override { return FVariable->GetAsString(); }
  void SetAsString(const std::string& v) override { FVariable->SetAsString(v); }
  std::string GetVariableTypeName() override { return FVariable->GetVariableTypeName(); }
  void SetAsVariantOfKind(const Variant& v, TTextKind kind) override { FVariable->SetAsVariantOfKind(v, kind); }
  TTextKind GetValueKind() override { return FVariable->GetValueKind(); }

  // IVariableInternals: the proxied variable's.
  Variant GetValue() override { return FInternals->GetValue(); }
  void SetValue(const Variant& v) override { FInternals->SetValue(v); }
  Variant GetDefaultVariantValue() override { return FInternals->GetDefaultVariantValue(); }
  void SetDefaultVariantValue(const Variant& v) override { FInternals->SetDefaultVariantValue(v); }
  void InternalSetValue(const Variant& v) override { FInternals->InternalSetValue(v); }
  Variant InternalGetValue() override { return FInternals->InternalGetValue(); }
  void SetAsWrittenText(const std::string& v) override { FInternals->SetAsWrittenText(v); }
  bool GetIsWrittenText() override { return FInternals->GetIsWrittenText(); }
  void SetHandedText(const std::string& v, bool asWritten) override { FInternals->SetHandedText(v, asWritten); }
  std::optional<std::string> GetHandedText() override { return FInternals->GetHandedText(); }
  bool GetHandedIsWritten() override { return FInternals->GetHandedIsWritten(); }
  void WithdrawHandedText() override { FInternals->WithdrawHandedText(); }
  bool GetIsData() override { return FInternals->GetIsData(); }
  void SetDefaultAsData(const std::string& t, bool fromOutside) override {
    FInternals->SetDefaultAsData(t, fromOutside);
  }
  bool GetDefaultIsData() override { return FInternals->GetDefaultIsData(); }
  void SetAsProjectText(const std::string& t) override { FInternals->SetAsProjectText(t); }

  // The namespace that holds the proxy while it lives, else null.
  TRef<IVariableNameSpace> GetVariableNamespace();

 private:
  Variant ReadThroughProxy(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions, bool assertExpander);

  const TRef<IVariable> FVariable;
  const TRef<IVariableInternals> FInternals;
  std::mutex FLock;  // guards the fields below
  TVariableScope FVariableScope;
  TVariableExpanderFunc FExpanderFunc;
  TRef<IWeakReference<IVariableNameSpace>> FVariableNamespace;
};

// The kind of the value `variable` holds (IVariable::GetValueKind); Made
// for none.
inline TTextKind VariableValueKind(const TRef<IVariable>& variable) {
  return variable ? variable->GetValueKind() : TTextKind::Made;
}

class TVariableFactory {
 public:
  // A new variable from the service container.
  static TRef<IVariable> Create();
};

namespace Variable {
// Registers IVariable (class TVariable, a new object per resolution), the
// storable class TVariable ("variable", old name "TQXVariable") and the
// conversions of old enumeration type names. Raises the container's
// duplicate-registration error when called twice.
void RegisterTypes();
}  // namespace Variable

}  // namespace Kestro::Core
