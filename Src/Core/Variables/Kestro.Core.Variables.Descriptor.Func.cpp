/*
 * Runs a member function on demand. GetValue calls FFunc with the parent and the current
 * parameters each time, so nothing is cached, and the parameters have to be set before the value,
 * the kind or a member is asked for. Text results offer further functions whose parent is this
 * descriptor: reading S.Trim.ToUpper makes ToUpper read Trim, which reads S.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Func.h"

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

namespace {
Variant SourceValue(const TRef<IDescriptor>& source) { return source ? source->GetValue() : Variant(); }
std::string SourceValueText(const TRef<IDescriptor>& source) { return VarToStr(SourceValue(source)); }
}  // namespace


TDescriptorNames TFunctionDescriptor::GetMemberNames() {
  return {"Length", "ToUpper", "ToLower", "Trim", "TrimLeft", "TrimRight", "SubString"};
}

TTextKind TFunctionDescriptor::GetTextKind() {
  // A kind function takes precedence because the arguments can change the kind, as the quote word
  // does for AllFiles.
  if (FKindOf) return FKindOf(FParent, FParameters);
  return ValueTextKind(FParent ? FParent->GetTextKind() : TTextKind::Made);
}

Variant TFunctionDescriptor::GetValue() {
  if (!FFunc) return Variant();
  return FFunc(FParent, FParameters);
}

bool TFunctionDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  using P = const TDescriptorParameters&;
  using S = const TRef<IDescriptor>&;
  descriptor = nullptr;
  // This runs the function once before any name is compared, so even a failed lookup has that
  // cost.
  if (!GetValue().IsString()) return false;
  TRef<IDescriptor> self(static_cast<IFunctionDescriptor*>(this));
  auto function = [&](TDescriptorMemberFunc f) {
    descriptor = MakeObject<TFunctionDescriptor>(self, std::move(f), "string");
    return true;
  };
  if (SameTextAZ(name, "Length")) {
    // Length is computed now and keeps its number; the other members wait until they are read.
    descriptor =
        MakeObject<TNumericDescriptor>(static_cast<double>(Utf16Length(VarToStr(GetValue()))), GetTextKind());
    return true;
  }
  if (SameTextAZ(name, "ToUpper")) return function([](S s, P) { return TextFunctions::ToUpper(SourceValue(s)); });
  if (SameTextAZ(name, "ToLower")) return function([](S s, P) { return TextFunctions::ToLower(SourceValue(s)); });
  if (SameTextAZ(name, "Trim")) return function([](S s, P) { return TextFunctions::Trim(SourceValue(s)); });
  if (SameTextAZ(name, "TrimLeft")) return function([](S s, P) { return TextFunctions::TrimLeft(SourceValue(s)); });
  if (SameTextAZ(name, "TrimRight"))
    return function([](S s, P) { return TextFunctions::TrimRight(SourceValue(s)); });
  if (SameTextAZ(name, "SubString"))
    return function([](S s, P p) { return Variant(TextFunctions::SubString(SourceValueText(s), p)); });
  // Not listed by GetMemberNames. Its kind is worked out from the arguments as well, so it brings
  // a kind function.
  if (SameTextAZ(name, "dummy")) {
    descriptor = MakeObject<TFunctionDescriptor>(
        self, [](S s, P p) { return Variant(TextFunctions::Dummy(SourceValueText(s), p)); }, "string",
        [](S s, P p) { return TextFunctions::DummyKind(s ? s->GetTextKind() : TTextKind::Made, p); });
    return true;
  }
  return false;
}

}  // namespace Kestro::Core
