// Typing of default-value texts.
#pragma once

#include "Core/Utils/Kestro.Core.Utils.Types.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

// The typed value of a default text: texts that look hexadecimal ("0x..",
// "x..", "$..") stay texts; a text without "." that reads as a 32-bit
// integer gives that integer; else a text that reads as a float (format
// settings) gives a double; else "True"/"False" in any letter case give a
// Boolean; anything else stays as it is. Empty and Null give "".
Variant CreateDefaultValue(const Variant& value);

// The value a variable starts at for the default `value`: a number, date or
// Boolean variable declared without a default (empty text) starts at its
// type's empty value (0, the date 0, False), since an empty text converts
// to none of them and a project must not fail to start for a missing
// default. Every other value, and every other type, keeps `value`.
Variant TypedDefaultValue(TVariableType type, const Variant& value);

}  // namespace Kestro::Core
