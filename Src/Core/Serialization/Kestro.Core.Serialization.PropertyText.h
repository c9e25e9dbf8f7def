// The one text form of published property values, shared by every
// serializer, option page and property set: integers in decimal,
// enumerations by name ("True"/"False" for Booleans), floats in general
// format with up to 15 significant digits and "." whatever the format
// settings, sets in brackets ("[a,b]").
#pragma once

#include <string>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

// The text form of one property of `instance`. Never raises: a failure
// while reading, a missing property or instance give "". String lists,
// classes and interfaces give "".
std::string GetPropAsString(IInterface* instance, const TPropInfo* prop) noexcept;

// Sets one property from its text form:
//   integers, 64-bit integers: the decimal value, 0 when the text is not a
//     number in the type's range;
//   characters: the first character, 0 for the empty text;
//   Boolean types: "True"/"False" in any case or a number (non-zero true);
//     unchanged when the text does not read;
//   other enumerations: the name after the registry's value aliases,
//     unchanged when unknown;
//   floats and date-times: "NAN" and "INF" read as 0; "." stands for the
//     decimal separator; a text that is no number raises EConvertError;
//   strings: the text; sets: "[a,b]" or "a,b", an unknown name raises;
//   string lists: the whole text replaced (failures ignored);
//   variants: a string variant; other kinds: nothing.
void SetPropAsString(IInterface* instance, const TPropInfo* prop, const std::string& value);

class TValueUtils {
 public:
  // The same text form for a value with its type: string lists give their
  // text; objects and interfaces ""; an empty value "".
  static std::string ValueToString(const TValue& value);
};

// The published properties of the instance's class (every kind), each
// once; sorted by name (letter case ignored) when asked. Empty when the
// class declares no information.
std::vector<const TPropInfo*> GetPropertyList(IInterface* instance, bool sorted);

}  // namespace Kestro::Core
