// Text encodings of the runtime base: the byte forms in which text is read
// from and written to files and streams. Engine text is UTF-8 in std::string;
// an encoding turns that text into bytes and back.
//
// The encodings are process-wide singletons, never freed: hand them around
// as `const TEncoding*`. "The system's ANSI code page" is Windows-1252 (a
// table of our own), which is also the default encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kestro::Core {

class TEncoding {
 public:
  virtual ~TEncoding() = default;

  // A descriptive name ("Unicode (UTF-8)" ...).
  virtual std::string EncodingName() const = 0;
  virtual uint32_t CodePage() const = 0;
  // The byte-order mark of the encoding (empty when it has none).
  virtual std::string GetPreamble() const = 0;
  // UTF-8 text to the encoding's bytes.
  virtual std::string GetBytes(std::string_view text) const = 0;
  // The encoding's bytes to UTF-8 text; bytes that do not decode become
  // U+FFFD (never throws).
  virtual std::string GetString(std::string_view bytes) const = 0;
  // The largest number of bytes `charCount` UTF-16 code units can take
  // (counted for `charCount` + 1 units).
  virtual size_t GetMaxByteCount(size_t charCount) const = 0;
  // The number of bytes at the end of `bytes` that start a character
  // without completing it (0 when the bytes end on a whole character).
  virtual size_t IncompleteTailLength(std::string_view bytes) const = 0;

  // One byte for every character (ASCII, ANSI).
  virtual bool IsSingleByte() const { return false; }

  static const TEncoding* UTF8();
  static const TEncoding* Unicode();           // UTF-16 little-endian
  static const TEncoding* BigEndianUnicode();  // UTF-16 big-endian
  static const TEncoding* ASCII();             // 7-bit; other bytes read as '?'
  static const TEncoding* ANSI();              // Windows-1252
  static const TEncoding* Default();           // the ANSI code page

  // True for the singletons above (which nobody may free).
  static bool IsStandardEncoding(const TEncoding* encoding);

  // With `encoding` null: detects a byte-order mark (UTF-8, UTF-16 LE or
  // BE) at the start of `bytes`, sets `encoding` to it and returns the mark's
  // length; without a mark sets `encoding` to `defaultEncoding` and returns 0.
  // With `encoding` set: returns the length of its own mark when `bytes`
  // begins with it, else 0.
  static size_t GetBufferEncoding(std::string_view bytes, const TEncoding*& encoding,
                                  const TEncoding* defaultEncoding = Default());
};

}  // namespace Kestro::Core
