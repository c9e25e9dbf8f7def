// The descriptor of a variable named in a reference. It reads the variable
// once, when it is made, and shows the members of that value: text members
// for variant, string and password variables, float members for integer and
// double variables, date-time members, none for Booleans. A password is
// read as a reference to it reads it (its default the project wrote is
// read, and noted as a secret), when a member or the value is first asked
// for, so that a member shows what the password is where it is used.
#pragma once

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class TVariableDescriptor : public TBaseDescriptor, public virtual IVariableDescriptor {
 public:
  // Reads the variable through its own expander; errors (recursion ...)
  // propagate. With `maskPasswords` a password reads "****", and so does a
  // variable whose default refers to a password of `chain` (the namespace
  // the variable was found in).
  TVariableDescriptor(const TRef<IVariable>& variable, const TRef<IVariableAntiRecursion>& antiRecursion,
                      bool maskPasswords, const TRef<IVariableNameSpace>& chain = nullptr);

  std::string GetObjectTypeName() override { return "variable"; }
  // "variant", "string", "integer", "float", "datetime", "boolean" or
  // "password"; "" without a variable.
  std::string GetReturnTypeName() override;
  // The variable's comment.
  std::string GetDescription() override;
  TDescriptorNames GetMemberNames() override;
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  Variant GetValue() override;
  // GetTextKind: the variable's kind (VariableValueKind), as it is once
  // read.

  TRef<IVariable> Variable() override { return FVariable; }
  bool GetUseDefault() override { return FUseDefault; }
  void SetUseDefault(bool value) override { FUseDefault = value; }

 private:
  // The value's own descriptor; a password's is made on first use.
  TRef<IDescriptor> Actual();

  TRef<IVariable> FVariable;
  TRef<IDescriptor> FActualDescriptor;
  // Where and under which guard a password is read.
  TRef<IVariableNameSpace> FChain;
  TRef<IVariableAntiRecursion> FAntiRecursion;
  bool FUseDefault = false;
};

}  // namespace Kestro::Core
