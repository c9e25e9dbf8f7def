// Natural ordering of file names: runs of digits compare by value.
#pragma once

#include <string_view>

namespace Kestro::Core {

// Negative when a sorts first, 0 when equal, positive when b sorts first
// (only the sign is meaningful). Texts are cut into runs of ASCII digits and
// runs of other characters and compared run by run: a digit run sorts before
// a non-digit run; non-digit runs compare by UTF-16 code units with a-z
// folded to upper case; digit runs by value, then the one with more leading
// zeros first. A text that runs out of runs first sorts after the other.
int XPSortCompareStrings(std::string_view a, std::string_view b);

}  // namespace Kestro::Core
