/*
 * Implements action-list parameters as variables of one fixed scope, the namespace that holds
 * them, and the transfer of values around a run. Before the run PassParameterValuesIn brings every
 * parameter to its default and then lays the caller's values over it; after the run
 * CopyParameterValuesOut reads the same collection by name and stores results in the caller's
 * variables. The two treat trouble differently: the way in reports a failure and raises it again,
 * the way out notes a copy it cannot make and goes on. The parameter type steers the conversion on
 * the way in, so it has to agree with the variable type.
 */
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"

namespace Kestro::Core {

namespace {

// Leading and trailing blanks and control characters removed.
std::string TrimText(const std::string& s) {
  // Both loops stop where b meets e, so a text of blanks alone gives "". For two blanks, "a b" and
  // a tab, b stops at 2 and e at 5, which leaves "a b" with its inner blank. The unsigned cast
  // keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being cut off.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, since an empty text is found at every position and the loop
  // would not end.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

bool IsTypedParam(TTargetParamType t) {
  // Selects the types whose blank value reads as "0"; Boolean is left out because its blank value
  // reads as "false".
  return t == TTargetParamType::paInteger || t == TTargetParamType::paFloat || t == TTargetParamType::paDateTime;
}

// The text a variable-change record or a message shows for a value.
std::string ShownValue(const TRef<IVariable>& variable) {
  // A password gives an empty text here, before its value is read, so it reaches neither the
  // change record nor the message built from this result.
  if (variable->GetIsPassword() || !variable->CanConvertToString()) return std::string();
  return variable->GetAsString(TRef<IVariableAntiRecursion>(), /*raiseExceptions=*/false);
}

}  // namespace

// --- parameter ------------------------------------------------------------------

TTargetParameter::TTargetParameter() {
  TCustomVariable::SetVariableType(TVariableType::btString);
  TCustomVariable::SetVariableScope(TVariableScope::vtParameters);
}

TVariableScope TTargetParameter::GetVariableScope() {
  // Reading also writes the scope back into the base class, so a scope that base code stored by
  // another route is overruled at the next read.
  TCustomVariable::SetVariableScope(TVariableScope::vtParameters);
  return TVariableScope::vtParameters;
}

void TTargetParameter::SetVariableScope(TVariableScope) {
  TCustomVariable::SetVariableScope(TVariableScope::vtParameters);
}

TRef<IVariable> TTargetParameter::Clone() {
  TRef<TTargetParameter> copy = MakeObject<TTargetParameter>();
  // CopyFrom is handed the whole source, but the three fields declared by this class are copied by
  // hand; a field added to the class needs a line here too. FParamType is assigned directly
  // because SetParamType would also run SetVariableType on the value just copied.
  copy->CopyFrom(*this);
  copy->FParamType = FParamType;
  copy->FReturnValueTo = FReturnValueTo;
  copy->FDisplayOrder = FDisplayOrder;
  copy->TCustomVariable::SetVariableScope(TVariableScope::vtParameters);
  return copy;
}

TVariableType TTargetParameter::VariableTypeOf(TTargetParamType paramType) {
  switch (paramType) {
    case TTargetParamType::paString: return TVariableType::btString;
    case TTargetParamType::paInteger: return TVariableType::btInteger;
    case TTargetParamType::paFloat: return TVariableType::btDouble;
    case TTargetParamType::paBoolean: return TVariableType::btBoolean;
    case TTargetParamType::paDateTime: return TVariableType::btDateTime;
  }
  // Reached just for a number outside the enumeration, such as one made by a cast; it is treated
  // as a string.
  return TVariableType::btString;
}

Variant TTargetParameter::GetAsVariantValue() { return GetAsVariant(); }
void TTargetParameter::SetAsVariantValue(const Variant& value) { SetAsVariant(value); }

TTargetParamType TTargetParameter::GetParamType() { return FParamType; }

void TTargetParameter::SetParamType(TTargetParamType newValue) {
  // Both types change together. PassParameterValuesIn picks the empty default by variable type but
  // converts the passed text by parameter type, so a mismatch would mix the rules of two types.
  FParamType = newValue;
  SetVariableType(VariableTypeOf(newValue));
}

std::string TTargetParameter::GetReturnValueToVariable() { return FReturnValueTo; }
void TTargetParameter::SetReturnValueToVariable(const std::string& value) { FReturnValueTo = value; }
int32_t TTargetParameter::GetDisplayOrder() { return FDisplayOrder; }
void TTargetParameter::SetDisplayOrder(int32_t value) { FDisplayOrder = value; }

// --- parameters collection --------------------------------------------------------

TTargetParametersCollection::TTargetParametersCollection() { TVariableNamespace::SetName("TargetParameters"); }

TTargetParametersCollection::~TTargetParametersCollection() { TVariableNamespace::Clear(); }

void TTargetParametersCollection::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<ITargetParameter> p = child.As<ITargetParameter>())
    AddExistingParameter(p);
  else
    TSerializableObject::AddChildObject(child);
}

TRef<ITargetParameter> TTargetParametersCollection::AddNewParameter(const std::string& AName) {
  TRef<TTargetParameter> p = MakeObject<TTargetParameter>();
  // Named before it is added, because the namespace is searched by name afterwards. The scope
  // needs no call here, as the constructor has set it.
  p->SetName(AName);
  TVariableNamespace::AddVariable(TRef<IVariable>(static_cast<ITargetParameter*>(p.Get())));
  return p;
}

void TTargetParametersCollection::AddExistingParameter(const TRef<ITargetParameter>& value) {
  if (!value) return;
  value->SetVariableScope(TVariableScope::vtParameters);
  TVariableNamespace::AddVariable(TRef<IVariable>(value.Get()));
}

void TTargetParametersCollection::RemoveParam(const TRef<ITargetParameter>& value) {
  // Removal goes by name and not by identity: handing over a clone removes the parameter stored
  // under that name.
  if (value) TVariableNamespace::RemoveVariable(value->GetName());
}

TRef<ITargetParameter> TTargetParametersCollection::GetParamByName(const std::string& name) {
  TRef<IVariable> v = TVariableNamespace::GetVariable(name);
  // A variable of that name that is not a parameter gives null, just as an unknown name does.
  return v ? v.As<ITargetParameter>() : nullptr;
}

std::vector<TRef<ITargetParameter>> TTargetParametersCollection::ToList() {
  std::vector<TRef<ITargetParameter>> result;
  for (const TRef<IVariable>& v : TVariableNamespace::Variables())
    if (TRef<ITargetParameter> p = v.As<ITargetParameter>()) result.push_back(p);
  return result;
}

TRef<ITargetParametersCollection> TTargetParametersCollection::Clone() {
  TRef<TTargetParametersCollection> copy = MakeObject<TTargetParametersCollection>();
  // Each parameter is cloned as well, so values set in the copy do not reach the original. Bound
  // objects are not carried over, nor is a parent namespace set; TTarget::Clone does the latter
  // itself.
  copy->TVariableNamespace::SetName("ClonedTargetParameters");
  for (const TRef<ITargetParameter>& p : ToList())
    copy->AddExistingParameter(p->Clone().As<ITargetParameter>());
  return copy;
}

TRef<IVariableNameSpace> TTargetParametersCollection::DoThreadSafeClone() { return Clone(); }

// --- passing values ----------------------------------------------------------------

void PassParameterValuesIn(const TRef<ITargetParametersCollection>& parameters,
                           const TRef<ITargetParamValueList>& values, const TRef<IVariableNameSpace>& callerNamespace,
                           const TRef<IQXProject>& project, const TRef<IMessageChannel>& variableChannel,
                           const TParameterMessageProc& sendMessage) {
  auto send = [&](const std::string& text, TStatusTag tag) {
    if (sendMessage) sendMessage(text, tag);
  };
  std::vector<TRef<ITargetParameter>> params = parameters->ToList();
  for (const TRef<ITargetParameter>& p : params) {
    // The substitute is written into the parameter itself and so outlasts this call. A string
    // keeps its empty default.
    if (!p->GetDefaultValue().empty()) continue;
    TVariableType t = p->GetVariableType();
    if (t == TVariableType::btInteger || t == TVariableType::btDouble || t == TVariableType::btDateTime)
      p->SetDefaultValue("0");
    else if (t == TVariableType::btBoolean)
      p->SetDefaultValue("false");
  }
  try {
    TVariableExpanderFunc expander = [project](bool useDefault, const TRef<IVariableNameSpace>& ns,
                                               const TRef<IVariableAntiRecursion>& guard, const std::string& value,
                                               bool raise) {
      return useDefault ? TExpressionExpander::ExpandExpressionDefault(project, ns, value, guard, raise)
                        : TExpressionExpander::ExpandExpression(project, ns, value, guard, raise);
    };
    // Runs even when nothing is passed, so a value left from an earlier run does not survive into
    // this one. It must come before the assignments below, which it would otherwise wipe out.
    parameters->ResetVariables(expander, MakeObject<TVariableAntiRecursion>(), /*raiseExceptions=*/true,
                               TVariableScopes(), /*thisNameSpaceOnly=*/true);
  } catch (const std::exception& e) {
    send("Error : Resetting Parameters : [" + std::string(e.what()) + "]", TStatusTag::Error);
    throw;
  }
  if (!values) return;
  for (const TRef<ITargetParameter>& p : params) {
    // The loop follows the parameters, not the passed values: assignments and messages come in
    // parameter order, a passed name without a parameter is passed over silently, and a parameter
    // without a value keeps its default.
    int32_t index = values->IndexOfName(p->GetName());
    if (index < 0) continue;
    try {
      TRef<ITargetParamValue> item = values->GetParameterValueItem(index);
      std::string text = TrimText(item->GetValue());
      if (text.empty()) {
        if (IsTypedParam(p->GetParamType()))
          text = "0";
        else if (p->GetParamType() == TTargetParamType::paBoolean)
          text = "false";
      }
      // A blank string value is not assigned at all. With the default "abc" and two blanks passed,
      // the parameter stays "abc", and the message below shows that.
      if (!text.empty()) {
        // The parameter's value is of the kind of what its text read (a
        // value handed over as written is from outside): the list reads it
        // as written, never as syntax where a value from outside went in.
        TTextKind kind = TTextKind::Outside;
        if (!item->GetValueIsWritten()) {
          TKindedText read =
              TExpressionExpander::ExpandExpressionKinded(project, callerNamespace, text, /*raiseExceptions=*/true);
          // Done after the expansion, so a token that came in from a variable's value becomes a
          // line break too.
          text = ReplaceAll(read.Text, CRLFToken, "\r\n");
          kind = ValueTextKind(read.Kind);
        }
        // Checked again because the expansion may give nothing. The "0" and "false" substitutes
        // are not applied a second time, so an integer whose text expands to "" keeps its default.
        if (!text.empty()) {
          switch (p->GetParamType()) {
            case TTargetParamType::paString: p->SetAsVariantOfKind(Variant(text), kind); break;
            case TTargetParamType::paInteger: p->SetAsVariant(Variant(StrToInt(text))); break;
            case TTargetParamType::paFloat: p->SetAsVariant(Variant(StrToFloat(text))); break;
            case TTargetParamType::paBoolean: p->SetAsVariant(Variant(StrToBool(text))); break;
            case TTargetParamType::paDateTime: p->SetAsVariant(Variant::FromDate(StrToDateTime(text))); break;
          }
        }
      }
      // Read back from the parameter, so the record and the message show the converted value and
      // not the text that was passed.
      std::string shown = ShownValue(TRef<IVariable>(p.Get()));
      if (variableChannel)
        variableChannel->GetQueue().PostMessage(TCoreVariableChangeMessage(
            p->GetName(), Variant(shown), p->GetVariableScope(), /*isReset=*/false, variableChannel->GetOwnerID()));
      send("Parameter: [" + p->GetName() + "] = [" + shown + "]", TStatusTag::Information);
    } catch (const std::exception& e) {
      // The first failure ends the loop: parameters before this one keep their new values, those
      // after it stay at their defaults.
      send("Error : Setting Parameter [" + p->GetName() + "] - [" + e.what() + "]", TStatusTag::Error);
      throw;
    }
  }
}

Variant SetFromParameter(const TRef<IVariableNameSpace>& target, const std::string& name,
                         const TRef<ITargetParameter>& param) {
  Variant value = param->GetAsVariant();
  // The kind is passed next to the value, so a text marked Outside on the way in, and not changed
  // by the run, keeps that mark in the target variable.
  target->StoreVariableValue(name, value, param->GetValueKind());
  return value;
}

bool CopyParameterValuesOut(const TRef<ITargetParametersCollection>& parameters,
                            const TRef<ITargetParamValueList>& values, const TRef<IVariableNameSpace>& callerNamespace,
                            const std::string& calledListName, const TParameterMessageProc& sendMessage) {
  if (!values) return true;
  bool result = true;
  for (const TRef<ITargetParamValue>& value : values->ToList()) {
    std::string out = value->GetOutVariableName();
    if (out.empty()) continue;
    std::string reason;
    // A missing collection is handled like an unknown name: the message says the parameter does
    // not exist.
    TRef<ITargetParameter> param = parameters ? parameters->GetParamByName(value->GetVariableName()) : nullptr;
    if (!param) {
      reason = "[" + value->GetVariableName() + "] does not exist in [" + calledListName + "] namespace.";
    } else if (!callerNamespace) {
      reason = "Failed to retrieve the Action List runners namespace.";
    } else if (callerNamespace->IsVariableDefined(out)) {
      // Reached only for a variable that is already defined; copying out does not create one in
      // the caller's namespace.
      Variant v = SetFromParameter(callerNamespace, out, param);
      std::string shown;
      // Either side being a password hides the value, so a password copied into a plain variable,
      // or a plain value copied into a password variable, shows as "****".
      if (param->GetIsPassword() || callerNamespace->GetVariableType(out) == TVariableType::btPassword)
        shown = "****";
      else if (param->CanConvertToString())
        shown = VarToStr(v);
      else
        shown = "_UnableToConvert_";
      if (sendMessage) sendMessage("Out variable [" + out + "] was set to [" + shown + "].", TStatusTag::Success);
      continue;
    } else {
      reason = "[" + out + "] does not exist in [" + callerNamespace->GetName() + "] namespace.";
    }
    if (sendMessage) sendMessage("Unable to set out variable [" + out + "]. " + reason, TStatusTag::Error);
    result = false;
  }
  return result;
}

KS_BEGIN_CLASS(TTargetParameter, TCustomVariable)
  c.Attribute(SerializeAs("target.arg"));
  c.Attribute(SerializeClassAlias("TQXActionListParameter"));
  c.Interfaces<ITargetParameter, IVariable>();
  c.Property("Name", &TTargetParameter::GetName, &TTargetParameter::SetName);
  c.Property("AsVariant", &TTargetParameter::GetAsVariantValue, &TTargetParameter::SetAsVariantValue).Stored(false);
  // This default equals the initial value of FParamType. The two must stay equal, because a
  // property absent from a file leaves the constructor's value standing.
  c.Property("ParamType", &TTargetParameter::GetParamType, &TTargetParameter::SetParamType)
      .Default(TTargetParamType::paString);
  c.Property("ReturnValueTo", &TTargetParameter::GetReturnValueToVariable,
             &TTargetParameter::SetReturnValueToVariable);
  c.Property("DisplayOrder", &TTargetParameter::GetDisplayOrder, &TTargetParameter::SetDisplayOrder);
  c.Property("DefaultValue", &TTargetParameter::GetDefaultValue, &TTargetParameter::SetDefaultValue)
      .Stored(&TTargetParameter::GetDefaultStored);
KS_END_CLASS

KS_BEGIN_CLASS(TTargetParametersCollection, TVariableNamespace)
  c.Attribute(SerializeAs("target.args"));
  c.Attribute(SerializeAsAlias("actionlist.parameters"));
  c.Attribute(SerializeClassAlias("TQXActionListParametersCollection"));
  c.Interfaces<ITargetParametersCollection, IVariableNameSpace>();
KS_END_CLASS

}  // namespace Kestro::Core
