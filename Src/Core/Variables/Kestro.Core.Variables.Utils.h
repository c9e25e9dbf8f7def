// Typing of default-value texts.
#pragma once

#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

// The typed value of a default text: texts that look hexadecimal ("0x..",
// "x..", "$..") stay texts; a text without "." that reads as a 32-bit
// integer gives that integer; else a text that reads as a float (format
// settings) gives a double; else "True"/"False" in any letter case give a
// Boolean; anything else stays as it is. Empty and Null give "".
Variant CreateDefaultValue(const Variant& value);

}  // namespace Kestro::Core
