/*
 * Implements the text functions of the expression language and the descriptor that offers them as
 * members. Looking up a member makes either a finished number, for Length, or a function
 * descriptor whose body fetches the source's value when it runs and passes it to the matching
 * function in TextFunctions. Case changes, trimming and SubString also report their result to
 * TSecretTexts with its byte offset in the source, so that a piece cut from a password is noted as
 * a secret too.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

#include <algorithm>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Boolean.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Integer.h"

namespace Kestro::Core {

namespace TextFunctions {

namespace {
// `made`, the bytes of `source` from `from` on (as they are or in another
// letter case): a text made from a password is a secret, as the password is.
std::string Made(const std::string& source, size_t from, std::string made) {
  // `from` counts bytes, not UTF-16 units: trimming two leading spaces off a text passes 2.
  TSecretTexts::AddPiecesOf(source, from, made);
  return made;
}

// A part of the text: the Trim functions remove controls and spaces (codes
// 0 to 32).
template <class TPart>
Variant Part(const Variant& v, TPart&& part) {
  if (!v.IsString()) return v;
  const std::string& text = v.RawString();
  // `part` must return a view into `text` itself, not into a copy, because the next line subtracts
  // the two data pointers to get the offset of the kept piece.
  const std::string_view kept = part(std::string_view(text));
  return Variant(Made(text, static_cast<size_t>(kept.data() - text.data()), std::string(kept)));
}
}  // namespace

Variant ToUpper(const Variant& v) {
  // Only a to z change, one byte for one byte, so the result lines up with the source from offset
  // 0.
  return v.IsString() ? Variant(Made(v.RawString(), 0, UpperCaseAZ(v.RawString()))) : v;
}
Variant ToLower(const Variant& v) {
  return v.IsString() ? Variant(Made(v.RawString(), 0, LowerCaseAZ(v.RawString()))) : v;
}
Variant Trim(const Variant& v) {
  return Part(v, [](std::string_view t) { return TrimRightControlsAndSpaces(TrimLeftControlsAndSpaces(t)); });
}
Variant TrimLeft(const Variant& v) { return Part(v, [](std::string_view t) { return TrimLeftControlsAndSpaces(t); }); }
Variant TrimRight(const Variant& v) {
  return Part(v, [](std::string_view t) { return TrimRightControlsAndSpaces(t); });
}

std::string SubString(const std::string& t, const TDescriptorParameters& params) {
  if (t.empty() || params.size() < 2) return t;
  int32_t index = 1, count = 0;
  // The default is set again on failure, so the result does not depend on what a failed conversion
  // leaves in the variable.
  if (!TryStrToInt(params[0], index)) index = 1;
  if (!TryStrToInt(params[1], count)) count = 0;
  // For "Kestro" with (2, 3) the offset is that of unit 1, byte 1, and the copy is "est". The
  // clamp keeps an index of 0 or less from wrapping to a huge size_t.
  return Made(t, ByteOffsetOfUtf16(t, static_cast<size_t>(std::max(index, 1) - 1)), Utf16Copy(t, index, count));
}

bool Contains(const std::string& t, const TDescriptorParameters& params) {
  // find() reports an empty text at position 0, so without this test an empty argument would count
  // as contained.
  if (params.size() != 1 || params[0].empty()) return false;
  return t.find(params[0]) != std::string::npos;
}

std::string Dummy(const std::string& t, const TDescriptorParameters& params) {
  if (t.empty() || params.empty()) return t;
  return t + params[0];
}

TTextKind DummyKind(TTextKind source, const TDescriptorParameters& params) {
  // Only the arguments decide here, not the source's text: an empty source with a non-empty
  // argument still gets the joined kind, though Dummy returns "" for it.
  return params.empty() || params[0].empty() ? ValueTextKind(source) : JoinedTextKind(source, TTextKind::Outside);
}

}  // namespace TextFunctions

namespace {

// Serves listing only. TryGetMember compares names by itself, so a new listed function needs an
// entry in both places.
const char* const TextMemberNames[] = {"Length", "ToUpper", "ToLower", "Trim",
                                       "TrimLeft", "TrimRight", "SubString", "Contains"};

std::string SourceText(const TRef<IDescriptor>& source) {
  return source ? VarToStr(source->GetValue()) : std::string();
}

}  // namespace

TDescriptorNames TTextDescriptor::GetMemberNames() {
  return TDescriptorNames(std::begin(TextMemberNames), std::end(TextMemberNames));
}

bool TTextDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  using P = const TDescriptorParameters&;
  using S = const TRef<IDescriptor>&;
  TRef<IDescriptor> self(static_cast<ITextDescriptor*>(this));
  auto function = [&](TDescriptorMemberFunc f, const char* returnType) {
    descriptor = MakeObject<TFunctionDescriptor>(self, std::move(f), returnType);
    return true;
  };
  descriptor = nullptr;
  // Counted at lookup, unlike the functions below, which read the text when they run: a later
  // SetTextValue does not change a Length already handed out.
  if (SameTextAZ(name, "Length"))
    descriptor = MakeObject<TIntegerDescriptor>(static_cast<int64_t>(Utf16Length(FValue)), ValueTextKind(FKind));
  else if (SameTextAZ(name, "ToUpper"))
    return function([](S s, P) { return TextFunctions::ToUpper(Variant(SourceText(s))); }, "string");
  else if (SameTextAZ(name, "ToLower"))
    return function([](S s, P) { return TextFunctions::ToLower(Variant(SourceText(s))); }, "string");
  else if (SameTextAZ(name, "Trim"))
    return function([](S s, P) { return TextFunctions::Trim(Variant(SourceText(s))); }, "string");
  else if (SameTextAZ(name, "TrimLeft"))
    return function([](S s, P) { return TextFunctions::TrimLeft(Variant(SourceText(s))); }, "string");
  else if (SameTextAZ(name, "TrimRight"))
    return function([](S s, P) { return TextFunctions::TrimRight(Variant(SourceText(s))); }, "string");
  else if (SameTextAZ(name, "SubString"))
    return function([](S s, P p) { return Variant(TextFunctions::SubString(SourceText(s), p)); }, "string");
  else if (SameTextAZ(name, "Contains"))
    return function([](S s, P p) { return Variant(TextFunctions::Contains(SourceText(s), p)); }, "boolean");
  else if (SameTextAZ(name, "dummy")) {
    // Passes a kind function as well, because the result can hold an argument's text and its kind
    // then differs from the source's.
    descriptor = MakeObject<TFunctionDescriptor>(
        self, [](S s, P p) { return Variant(TextFunctions::Dummy(SourceText(s), p)); }, "string",
        [](S s, P p) { return TextFunctions::DummyKind(s ? s->GetTextKind() : TTextKind::Made, p); });
    return true;
  }
  return static_cast<bool>(descriptor);
}

// `value` is overwritten even on failure, so a caller's default does not survive the call.
bool TTextDescriptor::TryGetValue(const TRef<IDescriptor>& descriptor, std::string& value) {
  auto text = descriptor.As<ITextDescriptor>();
  value = text ? text->TextValue() : std::string();
  return static_cast<bool>(text);
}

}  // namespace Kestro::Core
