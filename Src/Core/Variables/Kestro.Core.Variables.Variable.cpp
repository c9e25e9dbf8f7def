/*
 * Implements variables: typed storage, reading, writing, resetting to the default, and a proxy
 * that reads another variable with its own expander. A write converts into the field the type
 * selects, then records where the text came from and updates the process environment if linked.
 * Reading a macro as a variant resets it first, which expands its default and stores the result.
 * FLock of TCustomVariable guards its fields and must be re-entrant, since locked methods call
 * each other; it is not held while a default is expanded or the project is asked for its
 * algorithm.
 */
#include "Core/Variables/Kestro.Core.Variables.Variable.h"

#include <atomic>
#include <optional>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.VariantTypes.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Utils.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"

namespace Kestro::Core {

namespace {

// Grows when a macro flag or a macro's name may have changed. It counts changes, not macros, so
// only a difference between two readings tells something.
std::atomic<uint64_t> GMacroFlags{0};

void NoteMacroFlagsChanged() { GMacroFlags.fetch_add(1, std::memory_order_acq_rel); }

// A password's every value is a secret: noted wherever one is stored, so
// that no message shows it (Kestro.Core.Utils.Secrets.h).
void NoteIfPassword(TVariableType type, std::string_view text) {
  if (type == TVariableType::btPassword) TSecretTexts::Add(text);
}

}  // namespace

uint64_t MacroFlagsGeneration() { return GMacroFlags.load(std::memory_order_acquire); }

using Platform::EEnvironmentError;
using Platform::TProcessEnvironment;

namespace {

constexpr const char* ExpanderNotAssigned = "ExpanderFunc not assigned";

// A weak link to `ns`: the namespace's own shared one when it has one.
TRef<IWeakReference<IVariableNameSpace>> WeakLinkTo(const TRef<IVariableNameSpace>& ns) {
  // A null namespace gives a null link, which the getters report as no namespace. The link is weak
  // so that a variable does not keep its namespace alive.
  if (!ns) return nullptr;
  if (auto* own = dynamic_cast<TVariableNamespace*>(ns.Get())) return own->WeakSelf();
  return MakeObject<TWeakReference<IVariableNameSpace>>(ns);
}

// Mirrors a macro's fresh value into the environment. As with a reset's
// write, a failure is not reported: the value itself stands.
void MirrorIntoEnvironment(const std::string& name, const Variant& value) {
  try {
    // A value without a text form counts as empty, and an empty text removes the name from the
    // environment instead of setting it to nothing.
    std::string text = TVariantUtils::VarCanConvertToString(value) ? VarToStr(value) : std::string();
    if (text.empty())
      TProcessEnvironment::Remove(name);
    else
      TProcessEnvironment::Set(name, text);
  } catch (const Exception&) {
    // Not reported (see above): the variable's value stands.
  }
}

// The environment's text of `name` read as a value: "true" and "false" (any
// letter case) as Booleans, anything else as text.
Variant ReadEnvironmentValue(const std::string& name) {
  std::string text = TProcessEnvironment::Get(name);
  std::string lower = LowerCaseAZ(text);
  // The whole text has to match: "TRUE" becomes a Boolean, while "true;x" stays a text and keeps
  // its letter case, since only the copy was lowered.
  if (lower == "false") return Variant(false);
  if (lower == "true") return Variant(true);
  return Variant(std::move(text));
}

// The read steps shared by variables and proxies: a macro re-evaluates (and
// mirrors itself into the environment when linked); an environment-linked
// variable reads the environment and keeps what it read; otherwise the
// typed value.
Variant ReadValue(IVariable& flagsOf, IVariableInternals& store, TVariableScope scope, const std::string& name,
                  const std::function<void()>& resetMacro) {
  // Macros come first, so a macro linked to the environment is evaluated and written out here, not
  // read back. `resetMacro` has to leave its result in `store`, because the value is fetched from
  // there afterwards.
  if (flagsOf.GetIsMacro()) {
    resetMacro();
    Variant result = store.InternalGetValue();
    if (flagsOf.GetMakeEnv()) MirrorIntoEnvironment(name, result);
    return result;
  }
  if (flagsOf.GetMakeEnv() || scope == TVariableScope::vtEnvironment) {
    Variant result = ReadEnvironmentValue(name);
    // The store converts to the variable's type and can raise if the text does not fit. The caller
    // gets the value as it was read: for "12" in an integer variable the number 12 is stored and
    // the text "12" returned.
    store.InternalSetValue(result);
    return result;
  }
  return store.InternalGetValue();
}

// A script Date object (any object whose class publishes the methods
// getDate, getMonth, getFullYear, getHours, getMinutes, getSeconds and
// getMilliseconds) as a date-time; false when it is not one.
bool TryReadScriptDate(const Variant& value, TDateTime& result) {
  try {
    TRef<IInterface> obj = value.ToInterface();
    const TClassInfo* cls = obj ? TClassInfo::Of(obj.Get()) : nullptr;
    if (!cls) return false;
    auto call = [&](const char* method) -> int {
      const TMethodInfo* m = cls->FindMethod(method);
      // A missing method is thrown to the catch below, so an object with only some of the date
      // methods counts as no date instead of failing the write.
      if (!m) throw EVariantTypeCastError(method);
      std::vector<Variant> args;
      return m->Invoke(obj.Get(), args).ToInteger();
    };
    int day = call("getDate");
    // getMonth counts from 0 and EncodeDate from 1: May arrives as 4 and becomes 5.
    int month = call("getMonth") + 1;
    int year = call("getFullYear");
    int hour = call("getHours");
    int minute = call("getMinutes");
    int second = call("getSeconds");
    int msec = call("getMilliseconds");
    // Assigned only after the seven calls have succeeded, so `result` is untouched when false is
    // returned.
    result = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The date-time of a text such as 2014-05-06T10:20:30: the first "T" or "t"
// becomes a blank when the text holds an upper-case "T".
Variant DateTextWithoutT(const Variant& value) {
  try {
    std::string text = value.ToString();
    if (text.find('T') == std::string::npos) return value;
    // Turns 2014-05-06T10:20:30 into "2014-05-06 10:20:30". Only one letter is replaced.
    text[text.find_first_of("Tt")] = ' ';
    return Variant(std::move(text));
  } catch (const std::exception&) {
    // A value that gives no text goes on unchanged, and the caller's ToDateTime decides about it.
    return value;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomVariable
// ---------------------------------------------------------------------------

TCustomVariable::TCustomVariable() : FValue(std::string()), FDateTimeValue(Now()), FDefaultValue(std::string()) {}

TCustomVariable::~TCustomVariable() = default;

void TCustomVariable::AfterCreate(const TRef<IInterface>& parent, const std::string& originalClass) {
  TSerializableObject::AfterCreate(parent, originalClass);
  // A parent that is not a project leaves the namespace unset; until SetVariableNamespace is
  // called the variable has none.
  if (auto project = parent.As<IQXProject>()) SetVariableNamespace(project->GetVariables());
}

std::string TCustomVariable::GetRenamedProperty(const std::string& name) {
  if (SameTextAZ(name, "BasicType")) return "VariableType";
  return name;
}

void TCustomVariable::CopyFrom(TCustomVariable& source) {
  // Both locks are held for the whole copy so that the fields belong to one state of the source.
  // The namespace link, the namespace name and the expander are not copied: a clone has to be
  // given its own.
  TLockGuard theirs(source.FLock);
  TLockGuard mine(FLock);
  // Tested before the flag is overwritten, because replacing a macro by a plain variable changes
  // the set of macros just as the reverse does.
  if (FIsMacro || source.FIsMacro) NoteMacroFlagsChanged();
  FName = source.FName;
  FGroupName = source.FGroupName;
  FDefaultValue = source.FDefaultValue;
  // A password not yet deciphered is copied as cipher text, and the copy deciphers it when its own
  // default is first needed.
  FHasPendingCipher = source.FHasPendingCipher;
  FPendingCipher = source.FPendingCipher;
  FIsMacro = source.FIsMacro;
  FVariableScope = source.FVariableScope;
  FSavedValue = source.FSavedValue;
  FMakeEnv = source.FMakeEnv;
  FIsPersistent = source.FIsPersistent;
  FComment = source.FComment;
  FVariableType = source.FVariableType;
  FValue = source.FValue;
  FStringValue = source.FStringValue;
  FIntValue = source.FIntValue;
  FDateTimeValue = source.FDateTimeValue;
  FDoubleValue = source.FDoubleValue;
  FLogicalValue = source.FLogicalValue;
  FFormatString = source.FFormatString;
  FCanonicalizePath = source.FCanonicalizePath;
  FKind = source.FKind;
  FHandedText = source.FHandedText;
  FHandedAsWritten = source.FHandedAsWritten;
  FIsData = source.FIsData;
  FDefaultIsData = source.FDefaultIsData;
  FDefaultFromOutside = source.FDefaultFromOutside;
}

std::string TCustomVariable::GetName() { return GuardedGet(FLock, FName); }

void TCustomVariable::SetName(const std::string& newValue) {
  TLockGuard g(FLock);
  // Renaming a macro counts as a change of the macro set; renaming a plain variable does not.
  if (FIsMacro && FName != newValue) NoteMacroFlagsChanged();
  FName = newValue;
}

std::string TCustomVariable::GetGroupName() { return GuardedGet(FLock, FGroupName); }

void TCustomVariable::SetGroupName(const std::string& newValue) { GuardedSet(FLock, FGroupName, newValue); }

std::string TCustomVariable::DefaultText() {
  // Done before taking the lock, because deciphering may ask the namespace and the project.
  // Callers should not hold FLock here either.
  ResolvePendingDefault();
  TLockGuard g(FLock);
  return VarToStr(FDefaultValue);
}

std::string TCustomVariable::GetDefaultValue() { return DefaultText(); }

void TCustomVariable::SetDefaultValue(const std::string& newValue) {
  TLockGuard g(FLock);
  NoteIfPassword(FVariableType, newValue);
  FDefaultValue = Variant(newValue);
  // Drops a cipher still waiting. Otherwise the next read of the default would decipher it and
  // overwrite the text just set.
  FHasPendingCipher = false;
  FPendingCipher.clear();
  // A default set this way is project text again, so a reset expands it.
  FDefaultIsData = false;
  FDefaultFromOutside = false;
}

void TCustomVariable::SetDefaultAsData(const std::string& text, bool fromOutside) {
  TLockGuard g(FLock);
  // SetDefaultValue clears both marks, so they are set after it. The lock is held across the call,
  // so no reader sees the new text without its marks.
  SetDefaultValue(text);
  FDefaultIsData = true;
  FDefaultFromOutside = fromOutside;
}

bool TCustomVariable::GetDefaultIsData() { return GuardedGet(FLock, FDefaultIsData); }

TVariableScope TCustomVariable::GetVariableScope() { return GuardedGet(FLock, FVariableScope); }

void TCustomVariable::SetVariableScope(TVariableScope value) { GuardedSet(FLock, FVariableScope, value); }

bool TCustomVariable::GetMakeEnv() { return GuardedGet(FLock, FMakeEnv); }

void TCustomVariable::SetMakeEnv(bool value) { GuardedSet(FLock, FMakeEnv, value); }

bool TCustomVariable::GetIsMacro() { return GuardedGet(FLock, FIsMacro); }

void TCustomVariable::SetIsMacro(bool value) {
  TLockGuard g(FLock);
  if (FIsMacro != value) NoteMacroFlagsChanged();
  FIsMacro = value;
}

bool TCustomVariable::GetIsPersistent() { return GuardedGet(FLock, FIsPersistent); }

void TCustomVariable::SetIsPersistent(bool value) { GuardedSet(FLock, FIsPersistent, value); }

bool TCustomVariable::GetIsPassword() {
  TLockGuard g(FLock);
  return FVariableType == TVariableType::btPassword;
}

bool TCustomVariable::GetCanonicalizePath() { return GuardedGet(FLock, FCanonicalizePath); }

void TCustomVariable::SetCanonicalizePath(bool value) { GuardedSet(FLock, FCanonicalizePath, value); }

uint16_t TCustomVariable::GetVariantType() {
  TLockGuard g(FLock);
  // Looks at FValue whatever the variable's type is. InternalSetValue fills that field only for
  // btVariant, so for the other types this is the type of what a reset or SetValue left there.
  return FValue.VarType();
}

bool TCustomVariable::CanConvertToString() {
  TLockGuard g(FLock);
  // The other types have a text form; only a Variant can hold a value that has none.
  if (FVariableType != TVariableType::btVariant) return true;
  return TVariantUtils::VarCanConvertToString(FValue);
}

std::string TCustomVariable::GetComment() { return GuardedGet(FLock, FComment); }

void TCustomVariable::SetComment(const std::string& value) { GuardedSet(FLock, FComment, value); }

TVariableType TCustomVariable::GetVariableType() { return GuardedGet(FLock, FVariableType); }

void TCustomVariable::SetVariableType(TVariableType value) {
  TLockGuard g(FLock);
  // Nothing is converted. The type selects the field that is read from now on: a String variable
  // holding "5" that becomes an Integer gives whatever FIntValue holds until the next write or
  // reset.
  FVariableType = value;
  // What the variable held before it became a password is a secret too.
  NoteIfPassword(FVariableType, FStringValue);
  // While a cipher is waiting, FDefaultValue is only an empty placeholder. ResolvePendingDefault
  // notes the plain text once it has it.
  if (!FHasPendingCipher) NoteIfPassword(FVariableType, VarToStr(FDefaultValue));
}

std::string TCustomVariable::GetFormatString() { return GuardedGet(FLock, FFormatString); }

void TCustomVariable::SetFormatString(const std::string& value) { GuardedSet(FLock, FFormatString, value); }

void TCustomVariable::SetNamespace(const std::string& value) { GuardedSet(FLock, FNameSpace, value); }

std::string TCustomVariable::GetFullName() {
  TLockGuard g(FLock);
  // Without a namespace name the result starts with the dot, as in ".Name". Reset uses the
  // lower-case form of this as its recursion key.
  return FNameSpace + "." + FName;
}

std::string TCustomVariable::GetVariableTypeName() { return TVariableTypeHelper::Name(GetVariableType()); }

void TCustomVariable::SetVariableNamespace(const TRef<IVariableNameSpace>& value) {
  // The link and the root are found before FLock is taken, since finding them calls into the
  // namespace.
  TRef<IWeakReference<IVariableNameSpace>> weak = WeakLinkTo(value);
  TRef<ISerializable> root;
  if (value) root = value->GetProject().As<ISerializable>();
  {
    TLockGuard g(FLock);
    // The swap moves the old link into `weak`, so it is released after the lock is gone.
    std::swap(FVariableNamespace, weak);
  }
  SetRootObject(root);
}

TRef<IVariableNameSpace> TCustomVariable::GetVariableNamespace() {
  TRef<IWeakReference<IVariableNameSpace>> weak;
  {
    TLockGuard g(FLock);
    // Only the link is copied under the lock; the namespace is reached through it afterwards.
    weak = FVariableNamespace;
  }
  return weak ? weak->Data() : nullptr;
}

void TCustomVariable::SetExpander(const TVariableExpanderFunc& value) { GuardedSet(FLock, FExpanderFunc, value); }

TVariableExpanderFunc TCustomVariable::GetExpander() { return GuardedGet(FLock, FExpanderFunc); }

Variant TCustomVariable::GetValue() { return GuardedGet(FLock, FValue); }

// Writes the raw variant only: no conversion, no origin mark and no environment update, and a
// macro is not refused. Typed variables do not read this field for AsVariant or AsString.
void TCustomVariable::SetValue(const Variant& value) { GuardedSet(FLock, FValue, value); }

Variant TCustomVariable::GetDefaultVariantValue() {
  ResolvePendingDefault();
  TLockGuard g(FLock);
  return FDefaultValue;
}

void TCustomVariable::SetDefaultVariantValue(const Variant& value) {
  TLockGuard g(FLock);
  FDefaultValue = value;
  // As in SetDefaultValue, a waiting cipher and the data marks belong to the old default and must
  // go with it.
  FHasPendingCipher = false;
  FPendingCipher.clear();
  FDefaultIsData = false;
  FDefaultFromOutside = false;
}

// --- typed storage ------------------------------------------------------------

void TCustomVariable::InternalSetValue(const Variant& value) {
  // Converts into the one field the type selects and leaves the other typed fields alone. Each
  // conversion finishes before its field is assigned, so a value that does not fit raises and the
  // old one stays. Origin marks and the environment are left to the callers.
  TLockGuard g(FLock);
  // Builds the exception without throwing it, so that each `throw` stands visibly in its own
  // branch.
  auto typeError = [&](const std::string& message) {
    return EVariableTypeException("Variable " + FName + " Is of Type " + TVariableTypeHelper::Name(FVariableType) +
                                  "\r\nFailed to set the value : " + message);
  };
  switch (FVariableType) {
    case TVariableType::btVariant:
      FValue = value;
      break;
    case TVariableType::btString:
    case TVariableType::btPassword: {
      if (!TVariantUtils::VarCanConvertToString(value)) throw typeError("Cannot convert value to string");
      std::string text = VarToStr(value);
      // Only String variables have their paths compressed; a password is kept character for
      // character. An empty text stays empty.
      if (FVariableType == TVariableType::btString && FCanonicalizePath && !text.empty())
        text = TPathUtils::CompressRelativePath(text);
      NoteIfPassword(FVariableType, text);
      FStringValue = std::move(text);
      break;
    }
    case TVariableType::btInteger:
      try {
        FIntValue = value.ToInt64();
      } catch (const std::exception& e) {
        throw typeError(ExceptionMessage(e));
      }
      break;
    case TVariableType::btDouble:
      try {
        FDoubleValue = value.ToDouble();
      } catch (const std::exception& e) {
        throw typeError(ExceptionMessage(e));
      }
      break;
    case TVariableType::btDateTime:
      try {
        TDateTime date = 0;
        // Objects are first tried as a script date. One that is not a date goes the way of the
        // other values and raises the type error if ToDateTime rejects it.
        if (!(value.VarType() == varDispatch && TryReadScriptDate(value, date)))
          date = DateTextWithoutT(value).ToDateTime();
        FDateTimeValue = date;
      } catch (const std::exception& e) {
        throw typeError(ExceptionMessage(e));
      }
      break;
    case TVariableType::btBoolean:
      try {
        FLogicalValue = value.ToBoolean();
      } catch (const std::exception& e) {
        throw typeError(ExceptionMessage(e));
      }
      break;
  }
}

Variant TCustomVariable::InternalGetValue() {
  TLockGuard g(FLock);
  switch (FVariableType) {
    case TVariableType::btVariant: return FValue;
    case TVariableType::btString:
    case TVariableType::btPassword: return Variant(FStringValue);
    case TVariableType::btInteger: return Variant(FIntValue);
    case TVariableType::btDouble: return Variant(FDoubleValue);
    case TVariableType::btDateTime: return Variant::FromDate(FDateTimeValue);
    case TVariableType::btBoolean: return Variant(FLogicalValue);
  }
  return FValue;
}

// --- reading ----------------------------------------------------------------------

Variant TCustomVariable::DoGetAsVariant(const TVariableExpanderFunc* expander,
                                        const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  auto resetMacro = [&] {
    // A guard passed in is kept, so that a macro reached again through other macros is recognised.
    // A new guard would start an empty chain and hide the loop.
    TRef<IVariableAntiRecursion> guard = antiRecursion ? antiRecursion : NewVariableAntiRecursion();
    // A null pointer means the variable's own expander. A pointer to an empty function is used as
    // it is and meets the assertion in Reset.
    Reset(expander ? *expander : GetExpander(), guard, raiseExceptions);
  };
  return ReadValue(*this, *this, GetVariableScope(), GetName(), resetMacro);
}

Variant TCustomVariable::GetAsVariant() { return DoGetAsVariant(nullptr, nullptr, true); }

Variant TCustomVariable::GetAsVariant(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  return DoGetAsVariant(nullptr, antiRecursion, raiseExceptions);
}

Variant TCustomVariable::GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                                      const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  return DoGetAsVariant(&variableExpanderFunc, antiRecursion, raiseExceptions);
}

std::string TCustomVariable::DoGetAsString(const TVariableExpanderFunc* expander,
                                           const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                                           bool withGuard) {
  {
    TLockGuard g(FLock);
    // The environment is tested before the macro flag here, the other way round than in ReadValue:
    // for a macro linked to the environment this gives the text held there without evaluating the
    // macro.
    if (FMakeEnv || FVariableScope == TVariableScope::vtEnvironment) return TProcessEnvironment::Get(FName);
    // TypedText takes the same lock again, which is one of the places that need it to be
    // re-entrant. A password asked for without a guard is kept out of this path.
    if (!FIsMacro && !(FVariableType == TVariableType::btPassword && !withGuard)) return TypedText();
  }
  // Evaluated after the lock is released, because a macro's reset runs the expander.
  if (GetIsMacro()) return VarToStr(DoGetAsVariant(expander, antiRecursion, raiseExceptions));
  // What gets here is a password read through the plain GetAsString(): it yields the default text,
  // not the value currently stored.
  return DefaultText();
}

std::string TCustomVariable::TypedText() {
  TLockGuard g(FLock);
  // The format string shapes String, Integer, Double and DateTime texts. Boolean, password and
  // Variant values ignore it, and so does reading as a variant.
  switch (FVariableType) {
    case TVariableType::btVariant:
      return TVariantUtils::VarCanConvertToString(FValue) ? VarToStr(FValue) : std::string();
    case TVariableType::btString:
      return FFormatString.empty() ? FStringValue : Format(FFormatString, {FStringValue});
    case TVariableType::btInteger:
      return FFormatString.empty() ? IntToStr(FIntValue) : Format(FFormatString, {FIntValue});
    case TVariableType::btDouble:
      return FFormatString.empty() ? FloatToStr(FDoubleValue) : Format(FFormatString, {FDoubleValue});
    case TVariableType::btDateTime:
      // The format is passed on even when empty, unlike in the cases above, which test for that.
      return FormatDateTime(FFormatString, FDateTimeValue);
    case TVariableType::btBoolean:
      return BooleanText(FLogicalValue);
    case TVariableType::btPassword:
      return FStringValue;
  }
  return std::string();
}

std::string TCustomVariable::GetAsString() { return DoGetAsString(nullptr, nullptr, true, false); }

std::string TCustomVariable::GetAsString(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  return DoGetAsString(nullptr, antiRecursion, raiseExceptions, true);
}

std::string TCustomVariable::GetAsString(const TVariableExpanderFunc& variableExpanderFunc,
                                         const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  return DoGetAsString(&variableExpanderFunc, antiRecursion, raiseExceptions, true);
}

// --- writing ----------------------------------------------------------------------

void TCustomVariable::WriteEnvironmentAfterSet() {
  // Reads the fields without locking, so the caller must hold FLock.
  if (!(FMakeEnv || FVariableScope == TVariableScope::vtEnvironment)) return;
  try {
    std::string text = CanConvertToString() ? VarToStr(InternalGetValue()) : std::string();
    if (text.empty())
      TProcessEnvironment::Remove(FName);
    else
      TProcessEnvironment::Set(FName, text);
  } catch (const EEnvironmentError& e) {
    // Unlike MirrorIntoEnvironment, a direct write reports the failure. The new value is already
    // stored in the variable by then.
    throw Exception("Unable to set environment variable " + FName + "\r\n" + e.Message() +
                    "\r\nNOTE : This may indicate that the value is too large to fit in an eviroment variable "
                    "(the windows error message is uninformative!");
  }
}

void TCustomVariable::SetAsString(const std::string& value) {
  TLockGuard g(FLock);
  // A macro's value comes from its default, so writes to it are dropped without an error, here and
  // in the other setters that make this test.
  if (FIsMacro) return;
  if (FVariableType == TVariableType::btString || FVariableType == TVariableType::btPassword) {
    NoteIfPassword(FVariableType, value);
    // The text types take the text directly, which skips the path compression that
    // InternalSetValue applies to Strings.
    FStringValue = value;
  } else
    InternalSetValue(Variant(value));
  Stored(TTextKind::Made);
}

void TCustomVariable::SetAsVariant(const Variant& newValue) {
  TLockGuard g(FLock);
  if (FIsMacro) return;
  // If the conversion raises, Stored is not reached: the old value keeps its origin marks and the
  // environment keeps its text.
  InternalSetValue(newValue);
  Stored(TTextKind::Made);
}

void TCustomVariable::SetAsWrittenText(const std::string& value) {
  // Marks the text as coming from outside the project. If the variable's type turns it into a
  // number, the mark still follows the text that was passed in.
  SetAsVariantOfKind(Variant(value), TTextKind::Outside);
}

void TCustomVariable::SetAsVariantOfKind(const Variant& value, TTextKind kind) {
  TLockGuard g(FLock);
  if (FIsMacro) return;
  InternalSetValue(value);
  // Only a text carries syntax: a number, a truth or a date is what the
  // project made of it.
  Stored(value.IsString() ? ValueTextKind(kind) : TTextKind::Made);
}

TTextKind TCustomVariable::GetValueKind() {
  TLockGuard g(FLock);
  // The order matters: a password linked to the environment counts as Secret, not as Outside. For
  // environment-linked variables the recorded kind is not consulted, since their text can be
  // changed outside this class.
  if (FVariableType == TVariableType::btPassword) return TTextKind::Secret;
  if (FMakeEnv || FVariableScope == TVariableScope::vtEnvironment) return TTextKind::Outside;
  return FKind;
}

// Typed as a default text is (a "5" of a Variant is the number 5), so that
// the value reads as the default will once a reset reads it.
void TCustomVariable::SetAsProjectText(const std::string& text) {
  TLockGuard g(FLock);
  if (FIsMacro) return;
  // An empty text for an Integer variable passes CreateDefaultValue as "" and becomes 0 in
  // TypedDefaultValue, where converting the empty text itself would raise.
  InternalSetValue(TypedDefaultValue(FVariableType, CreateDefaultValue(Variant(text))));
  FKind = TTextKind::Made;
  // Does not go through Stored, which would mark the value as data. This is still project text,
  // and its references are read where it is used.
  FIsData = false;
  WriteEnvironmentAfterSet();
}

// A value stored into a variable is data, whoever stored it: whatever
// project text went into it was read where the project wrote it (an
// action's property when the action ran, a script's code), and a value read
// from a file, a program, a list or a store never was project text. Read
// again where the variable is used, a "%" or "$(" in it would be taken as a
// reference: a file named "50% off.txt" would fail the action, and one named
// "x%Pw%.txt" would hand a password over.
void TCustomVariable::Stored(TTextKind kind) {
  FKind = kind;
  // The marks are set before the environment is written, so they already match the stored value if
  // that write raises. Callers hold FLock.
  FIsData = true;
  WriteEnvironmentAfterSet();
}

bool TCustomVariable::GetIsWrittenText() { return IsFromOutsideKind(GuardedGet(FLock, FKind)); }

void TCustomVariable::SetHandedText(const std::string& value, bool asWritten) {
  TLockGuard g(FLock);
  if (FIsMacro) return;
  // Applied first and remembered second: a text that does not fit the type raises here and is not
  // kept for later resets.
  SetHanded(value, asWritten);
  FHandedText = value;
  FHandedAsWritten = asWritten;
}

void TCustomVariable::SetHanded(const std::string& value, bool asWritten) {
  // Both ways end with the value marked as data; they differ in the recorded origin, Outside for
  // written text and Made otherwise.
  if (asWritten)
    SetAsWrittenText(value);
  else
    SetAsVariant(Variant(value));
}

std::optional<std::string> TCustomVariable::GetHandedText() { return GuardedGet(FLock, FHandedText); }
bool TCustomVariable::GetHandedIsWritten() { return GuardedGet(FLock, FHandedAsWritten); }

void TCustomVariable::WithdrawHandedText() {
  TLockGuard g(FLock);
  // The current value stays as it is. The next reset finds nothing handed over and goes back to
  // the default.
  FHandedText.reset();
  FHandedAsWritten = true;
}
bool TCustomVariable::GetIsData() { return GuardedGet(FLock, FIsData); }

// --- reset ------------------------------------------------------------------------

void TCustomVariable::Reset() {
  // Starts a recursion chain of its own. Code that is already inside an expansion should pass its
  // guard to the other overload instead.
  Reset(GetExpander(), NewVariableAntiRecursion(), true);
}


void TCustomVariable::Reset(const TVariableExpanderFunc& expandExpressionFunc,
                            const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  // A value handed over stands in for the default, held as it was handed.
  std::optional<std::string> handed;
  bool handedAsWritten = true;
  bool defaultIsData = false;
  bool password = false;
  TVariableScope scope = TVariableScope::vtProject;
  {
    TLockGuard g(FLock);
    // Cleared at the start: the password and environment branches below rely on this and do not
    // set the marks again.
    FKind = TTextKind::Made;
    FIsData = false;
    // What decides the course of the reset is copied under one lock, so the later steps, which run
    // without it, work from one consistent state.
    handed = FHandedText;
    handedAsWritten = FHandedAsWritten;
    defaultIsData = FDefaultIsData;
    password = FVariableType == TVariableType::btPassword;
    scope = FVariableScope;
  }
  // Tests whether a text was handed over, not whether it has content: an empty one also stands in
  // for the default.
  if (handed) {
    try {
      SetHanded(*handed, handedAsWritten);
    } catch (const std::exception& e) {
      throw EVariableResetException(GetName(), ExceptionMessage(e));
    }
    // The mirroring at the end is not needed on this path, because the setters behind SetHanded
    // already write the environment.
    return;
  }
  // Only a default read as an expression can come back to this reset (a
  // macro whose default reads itself): the guard holds the variable while
  // it is read. A default taken as it stands reads nothing.
  const bool reads = !defaultIsData && !password &&
                     (scope == TVariableScope::vtLocal || scope == TVariableScope::vtParameters ||
                      scope == TVariableScope::vtProject || scope == TVariableScope::vtSystem);
  // Stays null when the default is not expanded, and then the scope exit below has nothing to pop.
  TRef<IVariableAntiRecursion> guard;
  std::string key;
  if (reads) {
    guard = antiRecursion ? antiRecursion : NewVariableAntiRecursion();
    // Lowered so that references written in different letter case meet the same key: "Project.Out"
    // and "project.OUT" both give "project.out".
    key = UnicodeLowerCase(GetFullName());
    // For a macro A whose default refers to A, the first reset pushes A's key and expands. The
    // expansion resets A again with the same guard, finds the key taken and raises instead of
    // looping.
    if (!guard->TryPushVariable(key))
      throw EVariableRecursionException("Reset variable caught recursive variable reference " + GetName());
  }
  // Set up only after the push succeeded. A refused push has already thrown by now, so the entry
  // of the outer reset is not popped by the inner one.
  TScopeExit pop([&guard, &key] {
    if (guard) guard->TryPopVariable(key);
  });
  // The variable's lock is taken only to read and to store: the expansion
  // runs without it, because it takes namespace locks, and namespaces take
  // variable locks while they hold their own.
  //
  // An environment variable's default is the environment's own text: it goes
  // back into the environment as written, not as the text of the number or
  // Boolean its typing reads in it (3.10 would come back as 3.1, 007 as 7).
  std::optional<std::string> environmentText;
  try {
    switch (scope) {
      case TVariableScope::vtLocal:
      case TVariableScope::vtParameters:
      case TVariableScope::vtProject:
      case TVariableScope::vtSystem: {
        if (!defaultIsData && password) {
          // A password holds its default as the project wrote it: the
          // project's text, read where the password is used (so "%%" is a
          // "%" and a reference reads the value it has then). Noted as it
          // stands, so that an error met in reading it never quotes it.
          std::string text = DefaultText();
          TSecretTexts::Add(text);
          TLockGuard g(FLock);
          // Stored directly in both fields. The data mark stays false from the start of the reset,
          // which leaves references in the password to be read at use.
          FStringValue = text;
          FValue = Variant(std::move(text));
          break;
        }
        // A default once read is data: its "%%" is a "%" now, its references
        // are values (see GetIsData). One that read a value from outside the
        // project or a password is, beside, such a value. A default that is
        // data already (SetDefaultAsData) is taken as it stands, nothing in
        // it read.
        Variant read;
        bool fromOutside = false;
        if (defaultIsData) {
          // The text goes in without the expander, so a "%" in it stays a "%". Where it came from
          // was recorded together with the default.
          read = Variant(DefaultText());
          fromOutside = GuardedGet(FLock, FDefaultFromOutside);
        } else {
          Assert(static_cast<bool>(expandExpressionFunc), ExpanderNotAssigned);
          // Has to exist before the expansion starts, since it reports on what is read during its
          // lifetime.
          TOutsideValueWatch watch;
          // The guard is handed on so that macros met inside the default join the same chain. The
          // namespace is fetched at this moment and may be null.
          read = Variant(expandExpressionFunc(false, GetVariableNamespace(), guard, DefaultText(), raiseExceptions));
          fromOutside = watch.Seen();
        }
        TLockGuard g(FLock);
        if (FVariableType == TVariableType::btVariant) {
          // A Variant takes its type from the expanded text: "5" becomes the number 5 and "true" a
          // Boolean.
          FValue = CreateDefaultValue(read);
        } else {
          // FValue keeps the text as expanded, and the typed field gets the converted form. An
          // Integer with the default "007" holds "007" here and 7 in FIntValue; an empty default
          // gives 0.
          FValue = read;
          InternalSetValue(TypedDefaultValue(FVariableType, FValue));
        }
        // Set after the conversion: if that raises, the marks stay in the cleared state from the
        // start of the reset.
        FKind = fromOutside ? TTextKind::Outside : TTextKind::Made;
        FIsData = true;
        break;
      }
      case TVariableScope::vtEnvironment: {
        // The default is not expanded in this scope. It is typed for the variable's own storage,
        // and the text is kept for the environment.
        environmentText = DefaultText();
        Variant typed = CreateDefaultValue(Variant(*environmentText));
        TLockGuard g(FLock);
        FValue = typed;
        InternalSetValue(FValue);
        break;
      }
      case TVariableScope::vtInvalid:
        // Caught just below, so the caller gets it as an EVariableResetException naming the
        // variable.
        throw Exception("Invalid variable scope.");
    }
  } catch (const std::exception& e) {
    // `raiseExceptions` is only passed to the expander; failures that reach this point raise
    // whatever it says. The recursion error is thrown before this `try`, but an outer reset whose
    // expansion led to it wraps it here.
    throw EVariableResetException(GetName(), ExceptionMessage(e));
  }
  // Without an environment text, FValue is written, not the converted field: the Integer with the
  // default "007" puts "007" into the environment. A failure to write is not reported.
  if (GetMakeEnv() || GetVariableScope() == TVariableScope::vtEnvironment)
    MirrorIntoEnvironment(GetName(), environmentText ? Variant(*environmentText) : GetValue());
}

// --- stored passwords -------------------------------------------------------------

TCryptoAlgorithm TCustomVariable::CryptoAlgorithm() {
  // The project is reached through the namespace, so call this without holding FLock. If there is
  // no namespace or no project behind it, Blowfish is used.
  if (TRef<IVariableNameSpace> ns = GetVariableNamespace())
    if (auto project = ns->GetProject().As<IQXProject>()) return project->GetCryptoAlgorithm();
  return TCryptoAlgorithm::Blowfish;
}

void TCustomVariable::ResolvePendingDefault() {
  {
    TLockGuard g(FLock);
    if (!FHasPendingCipher) return;
  }
  // Asked without the variable's lock: the namespace and project take theirs.
  const TCryptoAlgorithm algorithm = CryptoAlgorithm();
  TLockGuard g(FLock);
  // Checked again because the lock was released in between: another thread may have deciphered the
  // password or set a new default, which must not be overwritten.
  if (!FHasPendingCipher) return;
  std::string plain;
  try {
    // If this throws, the cipher stays waiting: the stored text is not lost and the next read
    // tries again.
    plain = TCryptoUtils::DecryptString(algorithm, FPendingCipher);
  } catch (const std::exception& e) {
    throw ECryptoError("The stored password of variable " + FName + " cannot be deciphered: " + ExceptionMessage(e));
  }
  // Noted before it is stored, so that the plain text is already known as a secret when others can
  // read it.
  NoteIfPassword(FVariableType, plain);
  FDefaultValue = Variant(std::move(plain));
  FHasPendingCipher = false;
  FPendingCipher.clear();
}

std::string TCustomVariable::GetEncryptedValue() {
  std::string cipher;
  {
    TLockGuard g(FLock);
    if (FHasPendingCipher) cipher = FPendingCipher;
  }
  if (!cipher.empty()) {
    // Until the project can be reached its algorithm is unknown: the text
    // goes back out exactly as it came in.
    TRef<IVariableNameSpace> ns = GetVariableNamespace();
    // Without a reachable project, deciphering would use the fallback algorithm, which may not be
    // the one the text was made with.
    if (!ns || !ns->GetProject().As<IQXProject>()) return cipher;
  }
  // Here DefaultText deciphers a waiting cipher and the result is enciphered anew, so a stored
  // text that cannot be deciphered raises instead of being written back.
  return TCryptoUtils::EncryptString(CryptoAlgorithm(), DefaultText());
}

void TCustomVariable::SetEncryptedValue(const std::string& value) {
  TLockGuard g(FLock);
  FDefaultIsData = false;
  FDefaultFromOutside = false;
  // Removes the former plain default. The new one is deciphered on first use, because the
  // algorithm comes from a project that may not be linked yet.
  FDefaultValue = Variant(std::string());
  // An empty stored text means an empty password, with nothing to decipher.
  FHasPendingCipher = !value.empty();
  FPendingCipher = value;
}

// The opposite of IsEncryptedValueStored: a variable stores either its plain default or its
// cipher, so a password's default is not written out as DefaultValue.
bool TCustomVariable::GetDefaultStored() { return GetVariableType() != TVariableType::btPassword; }

bool TCustomVariable::IsEncryptedValueStored() { return GetVariableType() == TVariableType::btPassword; }

// Wraps this object without copying it: values read or reset through the proxy are those of this
// variable.
TRef<IVariable> TCustomVariable::Proxify() { return MakeObject<TVariableProxy>(TRef<IVariable>(this)); }

// ---------------------------------------------------------------------------
// TVariable
// ---------------------------------------------------------------------------

TVariable::TVariable(TCustomVariable& source) { CopyFrom(source); }

// The clone is a separate variable with the fields that CopyFrom takes over, still without
// namespace and expander.
TRef<IVariable> TVariable::Clone() { return MakeObject<TVariable>(static_cast<TCustomVariable&>(*this)); }

// ---------------------------------------------------------------------------
// TVariableProxy
// ---------------------------------------------------------------------------

TVariableProxy::TVariableProxy(const TRef<IVariable>& variable)
    : FVariable(variable), FInternals(variable.As<IVariableInternals>()) {
  // Both interfaces of the target are needed: IVariable for its flags and reset,
  // IVariableInternals for fetching and storing the typed value.
  Assert(static_cast<bool>(FVariable) && static_cast<bool>(FInternals), "Assertion failure");
  // Only the starting value. Setting the scope later changes the proxy alone, and reading goes by
  // the target's scope.
  FVariableScope = FVariable->GetVariableScope();
}

TVariableProxy::~TVariableProxy() = default;

IInterface* TVariableProxy::GetImplementation() {
  // Passes the question on to the target, so asking a proxy for its implementation leads to the
  // wrapped variable's.
  if (auto s = FVariable.As<ISerializable>()) return s->GetImplementation();
  return FVariable.Get();
}

TRef<IVariable> TVariableProxy::Proxify() { return MakeObject<TVariableProxy>(TRef<IVariable>(this)); }

TVariableScope TVariableProxy::GetVariableScope() { return GuardedGet(FLock, FVariableScope); }

void TVariableProxy::SetVariableScope(TVariableScope value) { GuardedSet(FLock, FVariableScope, value); }

TVariableExpanderFunc TVariableProxy::GetExpander() { return GuardedGet(FLock, FExpanderFunc); }

void TVariableProxy::SetExpander(const TVariableExpanderFunc& value) { GuardedSet(FLock, FExpanderFunc, value); }

void TVariableProxy::SetVariableNamespace(const TRef<IVariableNameSpace>& value) {
  TRef<IWeakReference<IVariableNameSpace>> weak = WeakLinkTo(value);
  // This lock is a plain std::mutex, which a thread must not take twice: code that holds it must
  // not call another method that locks. The guard is declared after `weak`, so the old link is
  // released once the mutex is free.
  std::lock_guard<std::mutex> g(FLock);
  std::swap(FVariableNamespace, weak);
}

TRef<IVariableNameSpace> TVariableProxy::GetVariableNamespace() {
  TRef<IWeakReference<IVariableNameSpace>> weak;
  {
    std::lock_guard<std::mutex> g(FLock);
    weak = FVariableNamespace;
  }
  return weak ? weak->Data() : nullptr;
}

TRef<IVariable> TVariableProxy::Clone() {
  // The clone wraps the same target, so both see the same value. Scope and expander are carried
  // over, the namespace link is not.
  auto proxy = MakeObject<TVariableProxy>(FVariable);
  proxy->SetVariableScope(GetVariableScope());
  proxy->SetExpander(GetExpander());
  return proxy;
}

Variant TVariableProxy::ReadThroughProxy(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions,
                                         bool assertExpander) {
  auto resetMacro = [&] {
    // The proxy's expander is used in place of the target's own. The result is stored in the
    // target, where its other readers see it too.
    TVariableExpanderFunc expander = GetExpander();
    // With the check off, a missing expander is passed on, and Reset asserts only if the default
    // really has to be expanded.
    if (assertExpander) Assert(static_cast<bool>(expander), ExpanderNotAssigned);
    FVariable->Reset(expander, antiRecursion ? antiRecursion : NewVariableAntiRecursion(), raiseExceptions);
  };
  // Flags, scope and name come from the target, so the proxy's own scope does not influence the
  // read.
  return ReadValue(*FVariable, *FInternals, FVariable->GetVariableScope(), FVariable->GetName(), resetMacro);
}

Variant TVariableProxy::GetAsVariant() { return ReadThroughProxy(nullptr, true, true); }

Variant TVariableProxy::GetAsVariant(const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
  return ReadThroughProxy(antiRecursion, raiseExceptions, false);
}

// ---------------------------------------------------------------------------
// Factory and registration
// ---------------------------------------------------------------------------

TRef<IVariable> TVariableFactory::Create() { return TCoreIoC::Resolve<IVariable>(); }

namespace Variable {

void RegisterTypes() {
  // TVariableFactory::Create resolves IVariable through this registration, so it has to run before
  // the first variable is created that way.
  TCoreIoCRegister::RegisterType<IVariable, TVariable>(false);
  TSerializationRegistry::RegisterClass(TVariable::StaticClassInfo());
  // Lets data that names the class TQXVariable load as a TVariable.
  TSerializationRegistry::RegisterClassAlias(TVariable::StaticClassInfo(), "TQXVariable");
  // Only the type names differ between the pairs below; the value texts are the same, so they pass
  // through as they are.
  auto unchanged = [](const std::string& value) { return value; };
  TSerializationRegistry::RegisterTypeConversion("TBasicType", "TVariableType", unchanged);
  TSerializationRegistry::RegisterTypeConversion("TQXVariableScope", "TVariableScope", unchanged);
  TSerializationRegistry::RegisterTypeConversion("TQXVariableType", "TVariableType", unchanged);
}

}  // namespace Variable

// ---------------------------------------------------------------------------
// Class information
// ---------------------------------------------------------------------------

KS_BEGIN_CLASS(TCustomVariable, TSerializableObject)
  c.Interfaces<IVariable, IVariableInternals>();
KS_END_CLASS

KS_BEGIN_CLASS(TVariable, TCustomVariable)
  c.Attribute(SerializeAs("variable"));
  // These properties describe the declaration of a variable. The current value, its origin marks
  // and a handed-over text are not among them, so they are not kept in a project.
  c.Property("Name", &TVariable::GetName, &TVariable::SetName);
  c.Property("GroupName", &TVariable::GetGroupName, &TVariable::SetGroupName);
  c.Property("DefaultValue", &TVariable::GetDefaultValue, &TVariable::SetDefaultValue)
      .Stored(&TVariable::GetDefaultStored);
  // Published beside DefaultValue with the opposite storage condition, so the variable type
  // decides which of the two is written.
  c.Property("EncryptedValue", &TVariable::GetEncryptedValue, &TVariable::SetEncryptedValue)
      .Stored(&TVariable::IsEncryptedValueStored);
  c.Property("VariableScope", &TVariable::GetVariableScope, &TVariable::SetVariableScope);
  c.Property("IsMacro", &TVariable::GetIsMacro, &TVariable::SetIsMacro).Default(false);
  c.Property("MakeEnv", &TVariable::GetMakeEnv, &TVariable::SetMakeEnv).Default(false);
  c.Property("IsPersistent", &TVariable::GetIsPersistent, &TVariable::SetIsPersistent).Default(false);
  c.Property("Comment", &TVariable::GetComment, &TVariable::SetComment);
  c.Property("VariableType", &TVariable::GetVariableType, &TVariable::SetVariableType)
      .Default(TVariableType::btVariant);
  c.Property("FormatString", &TVariable::GetFormatString, &TVariable::SetFormatString);
  c.Property("CanonicalizePath", &TVariable::GetCanonicalizePath, &TVariable::SetCanonicalizePath).Default(false);
KS_END_CLASS

KS_BEGIN_CLASS(TVariableProxy, TSerializableObject)
  c.Interfaces<IVariable, IVariableInternals>();
// Publishes no properties here: the proxy's scope, expander and namespace link exist only in
// memory.
KS_END_CLASS

}  // namespace Kestro::Core
