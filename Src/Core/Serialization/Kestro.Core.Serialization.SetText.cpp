/*
 * Converts a set held as a 32-bit mask to bracketed text and back, with bit n standing for the
 * element whose ordinal is n. Both directions take the element type from the set type and go
 * between ordinals and names through one pair of helpers.
 */
#include "Core/Serialization/Kestro.Core.Serialization.SetText.h"

#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

namespace {
// The name of an element ordinal: its value name for enumerations, the
// number for integer subranges.
std::string ElementName(const TTypeInfo& element, int64_t ordinal) {
  if (element.Kind() == TTypeKind::tkEnumeration) return element.EnumName(ordinal);
  return IntToStr(ordinal);
}

int64_t ElementOrdinal(const TTypeInfo& element, std::string_view name) {
  if (element.Kind() == TTypeKind::tkEnumeration) return element.EnumValue(name);
  int64_t v = 0;
  // A negative result means that the name is no element. The caller refuses negative ordinals
  // alike, so a subrange value below zero is refused too.
  if (!TryStrToInt64(name, v) || v < element.MinValue() || v > element.MaxValue()) return -1;
  return v;
}

bool IsSpace(char c) { return c == ' '; }
}  // namespace

std::string TSetUtils::SetToStringQX(const TTypeInfo* setType, uint32_t value) {
  if (!setType || setType->Kind() != TTypeKind::tkSet || !setType->ElementType()) return {};
  const TTypeInfo& element = *setType->ElementType();
  std::string result = "[";
  bool first = true;
  // The mask has bits 0 to 31 and a shift outside them is undefined, so a subrange 5..40 is walked
  // from 5 to 31.
  int64_t lo = element.MinValue() < 0 ? 0 : element.MinValue();
  int64_t hi = element.MaxValue() > 31 ? 31 : element.MaxValue();
  for (int64_t o = lo; o <= hi; ++o) {
    if ((value & (1u << o)) == 0) continue;
    if (!first) result += ',';
    result += ElementName(element, o);
    first = false;
  }
  result += ']';
  return result;
}

uint32_t TSetUtils::StringToSetQX(const TTypeInfo* setType, std::string_view text) {
  uint32_t result = 0;
  if (text.empty() || !setType || setType->Kind() != TTypeKind::tkSet || !setType->ElementType())
    return result;
  const TTypeInfo& element = *setType->ElementType();
  size_t p = 0;
  while (p < text.size() && (IsSpace(text[p]) || text[p] == '[')) ++p;
  for (;;) {
    // For "[a, b]" the first round takes "a" and skips ", ", the second takes "b" and skips "]",
    // and the third finds an empty name at the end of the text and stops.
    size_t start = p;
    while (p < text.size() && !IsSpace(text[p]) && text[p] != ',' && text[p] != ']') ++p;
    std::string_view name = text.substr(start, p - start);
    while (p < text.size() && (IsSpace(text[p]) || text[p] == ',' || text[p] == ']')) ++p;
    if (name.empty()) break;
    int64_t o = ElementOrdinal(element, name);
    if (o < 0) throw EConvertError("Invalid Enum Value!");
    if (o <= 31) result |= 1u << o;
  }
  return result;
}

}  // namespace Kestro::Core
