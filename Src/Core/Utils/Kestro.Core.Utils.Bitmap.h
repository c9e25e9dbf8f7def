// Designer images kept as text: the bytes of a bitmap in BMP form written as
// upper-case hexadecimal, two characters a byte.
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// A bitmap held as the bytes of its BMP file form.
struct TBitmap {
  std::string Data;
};

class TBitmapUtils {
 public:
  TBitmapUtils() = delete;
  static std::string GetBitmapAsString(const TBitmap& bitmap);
  // Reads length div 2 bytes from the text into the bitmap. Raises
  // EConvertError for a character that is not a hexadecimal digit and
  // EInvalidGraphic "Bitmap image is not valid" when the bytes are not a BMP.
  static void SetBitmapFromString(std::string_view text, TBitmap& bitmap);
};

}  // namespace Kestro::Core
