/*
 * Gives a variable the members and value of a descriptor that fits its type. The constructor reads
 * the variable and builds that inner descriptor, and the member and value methods forward to it
 * through Actual(). An unmasked password with a namespace is the exception: the constructor only
 * stores what the read needs, and Actual() performs it on first use.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Variable.h"

#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Boolean.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.DateTime.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

TVariableDescriptor::TVariableDescriptor(const TRef<IVariable>& variable,
                                         const TRef<IVariableAntiRecursion>& antiRecursion, bool maskPasswords,
                                         const TRef<IVariableNameSpace>& chain)
    : FVariable(variable) {
  // Without a variable there is no inner descriptor and no chain, so Actual() stays null and the
  // other methods give empty results.
  if (!FVariable) return;
  const TVariableType type = FVariable->GetVariableType();
  // Returns before the value is read. Passwords are left to the switch, which masks them itself,
  // and a Boolean keeps its real value. A masked integer gets text members here, while
  // GetReturnTypeName still says "integer".
  if (maskPasswords && type != TVariableType::btPassword && type != TVariableType::btBoolean &&
      TVariableNamespace::IsSecret(FVariable, chain)) {
    FKind = TTextKind::Secret;
    FActualDescriptor = MakeObject<TTextDescriptor>(std::string("****"), FKind);
    return;
  }
  // The kind is asked after the value is read: a macro's reading makes its
  // value, and with it its kind.
  auto kind = [this] { return FKind = VariableValueKind(FVariable); };
  switch (type) {
    case TVariableType::btVariant: {
      // The value goes into a local first because C++ does not fix the order in which arguments
      // are evaluated: inside the MakeObject call, kind() could run before the read. The other
      // cases do the same.
      std::string text = FVariable->CanConvertToString() ? FVariable->GetAsString(antiRecursion, true) : std::string();
      FActualDescriptor = MakeObject<TTextDescriptor>(std::move(text), kind());
      break;
    }
    case TVariableType::btString: {
      std::string text = FVariable->GetAsString(antiRecursion, true);
      FActualDescriptor = MakeObject<TTextDescriptor>(std::move(text), kind());
      break;
    }
    case TVariableType::btInteger:
    case TVariableType::btDouble: {
      const double value = FVariable->GetAsVariant(antiRecursion, true).ToDouble();
      FActualDescriptor = MakeObject<TNumericDescriptor>(value, kind());
      break;
    }
    case TVariableType::btDateTime: {
      const double value = FVariable->GetAsVariant(antiRecursion, true).ToDouble();
      FActualDescriptor = MakeObject<TDateTimeDescriptor>(value, kind());
      break;
    }
    case TVariableType::btBoolean: {
      const bool value = FVariable->GetAsVariant(antiRecursion, true).ToBoolean();
      FActualDescriptor = MakeObject<TBooleanDescriptor>(value, kind());
      break;
    }
    case TVariableType::btPassword:
      // Set without waiting for the read, so the kind is already Secret while a deferred password
      // has not been read.
      FKind = TTextKind::Secret;
      // Masking gives "****" without reading the password. Without a chain Actual() could not read
      // it later, so it is read now.
      if (maskPasswords || !chain) {
        FActualDescriptor = MakeObject<TTextDescriptor>(
            maskPasswords ? std::string("****") : FVariable->GetAsString(antiRecursion, true), FKind);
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
  // Only a deferred password gets past this test, and just until its read succeeds, as the result
  // is kept. An error from the read therefore reaches whoever asks for a member or the value, not
  // whoever made the descriptor.
  if (!FActualDescriptor && FChain)
    FActualDescriptor = MakeObject<TTextDescriptor>(
        TExpressionExpander::ReadVariableText(FChain, FVariable, FAntiRecursion), TTextKind::Secret);
  return FActualDescriptor;
}

std::string TVariableDescriptor::GetReturnTypeName() {
  if (!FVariable) return std::string();
  // Uses the variable's type, not the inner descriptor, so asking for the type name does not read
  // a deferred password.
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
  // Even listing the names reads a deferred password, since the names come from the inner
  // descriptor.
  TRef<IDescriptor> actual = Actual();
  return actual ? actual->GetMemberNames() : TDescriptorNames();
}

bool TVariableDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  // Cleared first, so the caller gets null rather than an old descriptor when there is no variable
  // to ask.
  descriptor = nullptr;
  TRef<IDescriptor> actual = Actual();
  return actual && actual->TryGetMember(name, descriptor);
}

Variant TVariableDescriptor::GetValue() {
  TRef<IDescriptor> actual = Actual();
  return actual ? actual->GetValue() : Variant();
}

}  // namespace Kestro::Core
