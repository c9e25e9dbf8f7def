// The action images compiled into the plug-in (PNG, generated at build time
// from Images/*.png).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QXPDF {

struct TImageResource {
  const char* Name;
  const uint8_t* Data;
  size_t Size;
};
const std::vector<TImageResource>& ImageResources();

}  // namespace QXPDF
