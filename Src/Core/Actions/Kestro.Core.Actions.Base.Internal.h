// Small helpers shared by the source files of TQXAction; not part of the
// action base class's interface.
#pragma once

#include <exception>
#include <string>

namespace Kestro::Core::ActionBaseInternal {

// True when the text holds something other than blanks and control
// characters (a text that is not empty once trimmed).
inline bool HasText(const std::string& s) {
  for (unsigned char ch : s)
    if (ch > ' ') return true;
  return false;
}

inline std::string ExceptionText(const std::exception& e) { return e.what(); }

}  // namespace Kestro::Core::ActionBaseInternal
