/*
 * Converts a bitmap's bytes to hexadecimal text and back, checking the header only on the way in.
 */
#include "Core/Utils/Kestro.Core.Utils.Bitmap.h"

namespace Kestro::Core {

std::string TBitmapUtils::GetBitmapAsString(const TBitmap& bitmap) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bitmap.Data.size() * 2);
  for (char c : bitmap.Data) {
    // Without the unsigned cast a byte from 0x80 up could be negative and index outside the
    // digits; 0x4D gives '4', then 'D'.
    auto b = static_cast<unsigned char>(c);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void TBitmapUtils::SetBitmapFromString(std::string_view text, TBitmap& bitmap) {
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw EConvertError("'" + std::string(1, c) + "' is not a valid hexadecimal digit");
  };
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // An odd last character is dropped unchecked: "424" yields the single byte 0x42.
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
  // A BMP file starts with "BM" and a 14-byte file header.
  if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
  // Assigned only after every check, so a throw leaves the bitmap as it was.
  bitmap.Data = std::move(bytes);
}

}  // namespace Kestro::Core
