#include "Core/Variables/Kestro.Core.Variables.Descriptor.Variable.h"

#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Boolean.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.DateTime.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

TVariableDescriptor::TVariableDescriptor(const TRef<IVariable>& variable,
                                         const TRef<IVariableAntiRecursion>& antiRecursion, bool maskPasswords,
                                         const TRef<IVariableNameSpace>& chain)
    : FVariable(variable) {
  if (!FVariable) return;
  const TVariableType type = FVariable->GetVariableType();
  if (maskPasswords && type != TVariableType::btPassword && type != TVariableType::btBoolean &&
      TVariableNamespace::IsSecret(FVariable, chain)) {
    FActualDescriptor = MakeObject<TTextDescriptor>(std::string("****"));
    return;
  }
  switch (type) {
    case TVariableType::btVariant:
      FActualDescriptor = MakeObject<TTextDescriptor>(
          FVariable->CanConvertToString() ? FVariable->GetAsString(antiRecursion, true) : std::string());
      break;
    case TVariableType::btString:
      FActualDescriptor = MakeObject<TTextDescriptor>(FVariable->GetAsString(antiRecursion, true));
      break;
    case TVariableType::btInteger:
    case TVariableType::btDouble:
      FActualDescriptor = MakeObject<TNumericDescriptor>(FVariable->GetAsVariant(antiRecursion, true).ToDouble());
      break;
    case TVariableType::btDateTime:
      FActualDescriptor = MakeObject<TDateTimeDescriptor>(FVariable->GetAsVariant(antiRecursion, true).ToDouble());
      break;
    case TVariableType::btBoolean:
      FActualDescriptor = MakeObject<TBooleanDescriptor>(FVariable->GetAsVariant(antiRecursion, true).ToBoolean());
      break;
    case TVariableType::btPassword:
      if (maskPasswords || !chain) {
        FActualDescriptor = MakeObject<TTextDescriptor>(maskPasswords ? std::string("****")
                                                                      : FVariable->GetAsString(antiRecursion, true));
      } else {
        // Read when used: a reference that only names the password reads
        // it through the engine, once.
        FChain = chain;
        FAntiRecursion = antiRecursion;
      }
      break;
  }
}

TRef<IDescriptor> TVariableDescriptor::Actual() {
  if (!FActualDescriptor && FChain)
    FActualDescriptor =
        MakeObject<TTextDescriptor>(TExpressionExpander::ReadVariableText(FChain, FVariable, FAntiRecursion));
  return FActualDescriptor;
}

std::string TVariableDescriptor::GetReturnTypeName() {
  if (!FVariable) return std::string();
  switch (FVariable->GetVariableType()) {
    case TVariableType::btVariant: return "variant";
    case TVariableType::btString: return "string";
    case TVariableType::btInteger: return "integer";
    case TVariableType::btDouble: return "float";
    case TVariableType::btDateTime: return "datetime";
    case TVariableType::btBoolean: return "boolean";
    case TVariableType::btPassword: return "password";
  }
  return std::string();
}

std::string TVariableDescriptor::GetDescription() {
  return FVariable ? FVariable->GetComment() : std::string();
}

TDescriptorNames TVariableDescriptor::GetMemberNames() {
  TRef<IDescriptor> actual = Actual();
  return actual ? actual->GetMemberNames() : TDescriptorNames();
}

bool TVariableDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  TRef<IDescriptor> actual = Actual();
  return actual && actual->TryGetMember(name, descriptor);
}

Variant TVariableDescriptor::GetValue() {
  TRef<IDescriptor> actual = Actual();
  return actual ? actual->GetValue() : Variant();
}

}  // namespace Kestro::Core
