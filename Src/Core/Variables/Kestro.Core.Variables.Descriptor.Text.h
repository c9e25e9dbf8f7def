// The descriptor of a text value and the text functions of the expression
// language (Length, ToUpper, ToLower, Trim, TrimLeft, TrimRight, SubString,
// Contains and the unlisted dummy). Lengths and positions count UTF-16 code
// units, 1-based.
#pragma once

#include <string>

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Func.h"

namespace Kestro::Core {

class ITextDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(ITextDescriptor, "{6AEF3D8B-778F-46F7-8065-E25ED06AA360}")
  virtual std::string TextValue() = 0;
  virtual void SetTextValue(const std::string& value) = 0;
};

class TTextDescriptor : public TBaseDescriptor, public virtual ITextDescriptor {
 public:
  // `kind`: what the text is (Kestro.Core.Utils.TextKind.h); each member's
  // result has that kind too.
  TTextDescriptor(std::string value, TTextKind kind) : TBaseDescriptor(kind), FValue(std::move(value)) {}

  std::string GetObjectTypeName() override { return "string"; }
  TDescriptorNames GetMemberNames() override;
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  Variant GetValue() override { return Variant(FValue); }
  std::string ToString() override { return FValue; }
  std::string TextValue() override { return FValue; }
  void SetTextValue(const std::string& value) override { FValue = value; }

  // The text of a descriptor that supports ITextDescriptor; "" and false
  // otherwise.
  static bool TryGetValue(const TRef<IDescriptor>& descriptor, std::string& value);

 private:
  std::string FValue;
};

// The text functions, shared by the text descriptor and the function
// descriptor's members. Each takes the value of its source.
namespace TextFunctions {
// A text one of these makes from a secret's text (a password read) is a
// secret of the run too (TSecretTexts::AddPiecesOf), so that it is masked
// wherever it is shown, as the password is.
//
// a to z upper-cased / A to Z lower-cased; a value that is not text is
// returned unchanged.
Variant ToUpper(const Variant& v);
Variant ToLower(const Variant& v);
// Without leading and/or trailing characters up to U+0020.
Variant Trim(const Variant& v);
Variant TrimLeft(const Variant& v);
Variant TrimRight(const Variant& v);
// (index, count), 1-based UTF-16; fewer than two arguments or an empty text
// give the text unchanged; arguments that are not integers count as 1 and 0.
std::string SubString(const std::string& t, const TDescriptorParameters& params);
// true when exactly one non-empty argument occurs in the text.
bool Contains(const std::string& t, const TDescriptorParameters& params);
// The text followed by the first argument when both are non-empty.
std::string Dummy(const std::string& t, const TDescriptorParameters& params);
// The kind of Dummy's result from a source of `source`: an argument's text
// may have come from anywhere, so a result that holds one is taken as a
// value from outside.
TTextKind DummyKind(TTextKind source, const TDescriptorParameters& params);
}  // namespace TextFunctions

}  // namespace Kestro::Core
