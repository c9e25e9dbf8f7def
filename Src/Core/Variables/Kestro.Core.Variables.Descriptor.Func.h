// A member function of a value: evaluated each time its value is read, with
// the descriptor it was taken from as its source and the argument texts the
// engine set. When its value is text it offers the text functions again, so
// that chains such as S.Trim.ToUpper work.
#pragma once

#include <functional>
#include <string>

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

// A member function: (source descriptor, argument texts) -> value.
using TDescriptorMemberFunc =
    std::function<Variant(const TRef<IDescriptor>& source, const TDescriptorParameters& params)>;
// The kind of a member function's value, for a function whose value is not
// simply made from its source: (source descriptor, argument texts) -> kind.
using TDescriptorKindFunc =
    std::function<TTextKind(const TRef<IDescriptor>& source, const TDescriptorParameters& params)>;

class TFunctionDescriptor : public TBaseDescriptor, public virtual IFunctionDescriptor {
 public:
  // The value's kind is its source's (a value made from it: Made at least),
  // or what `kindOf` says.
  TFunctionDescriptor(const TRef<IDescriptor>& parent, TDescriptorMemberFunc func, std::string returnType,
                      TDescriptorKindFunc kindOf = nullptr)
      : FParent(parent), FFunc(std::move(func)), FKindOf(std::move(kindOf)), FReturnType(std::move(returnType)) {}

  std::string GetObjectTypeName() override { return FReturnType; }
  std::string GetReturnTypeName() override { return FReturnType; }
  // Length, ToUpper, ToLower, Trim, TrimLeft, TrimRight, SubString.
  TDescriptorNames GetMemberNames() override;
  // Reads the value first (an error of the function propagates); a value
  // that is not text has no members.
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // Calls the function with the parent and the current parameters.
  Variant GetValue() override;
  void SetParameters(const TDescriptorParameters& params) override { FParameters = params; }
  TTextKind GetTextKind() override;

 private:
  TRef<IDescriptor> FParent;
  TDescriptorMemberFunc FFunc;
  TDescriptorKindFunc FKindOf;
  std::string FReturnType;
  TDescriptorParameters FParameters;
};

}  // namespace Kestro::Core
