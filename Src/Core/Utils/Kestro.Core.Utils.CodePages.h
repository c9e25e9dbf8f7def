// Names of code pages.
#pragma once

#include <cstdint>
#include <string>

namespace Kestro::Core {

class TUnicodeUtils {
 public:
  // The short name of a code page: the text inside the parentheses of the
  // code page's full name (1252 "ANSI - Latin I", 65001 "UTF-8" ...);
  // "unknown" when the code page is not known.
  static std::string CodePageToString(uint32_t codePage);
};

}  // namespace Kestro::Core
