/*
 * Converts UTF-8 engine text to and from UTF-8, UTF-16, ASCII and Windows-1252 bytes. The
 * encodings are constant objects with no changing state, handed out by address, so comparing
 * pointers is enough to recognise one. Both UTF-16 forms go through the little-endian converters,
 * and the big-endian one swaps each byte pair before or after. A caller that reads in blocks can
 * use IncompleteTailLength to hold back an unfinished character before it calls GetString.
 */
#include "RTL/Kestro.RTL.Encoding.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {
namespace {

class TUTF8Encoding final : public TEncoding {
 public:
  std::string EncodingName() const override { return "Unicode (UTF-8)"; }
  uint32_t CodePage() const override { return 65001; }
  std::string GetPreamble() const override { return "\xEF\xBB\xBF"; }
  std::string GetBytes(std::string_view text) const override { return SanitizeUtf8(text); }
  std::string GetString(std::string_view bytes) const override { return SanitizeUtf8(bytes); }
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair is two units but only four
  // bytes. Ten units therefore give a bound of 33, counting the extra unit.
  size_t GetMaxByteCount(size_t charCount) const override { return (charCount + 1) * 3; }
  size_t IncompleteTailLength(std::string_view bytes) const override {
    // Look back over at most three continuation bytes for a lead byte whose
    // sequence runs past the end.
    size_t n = bytes.size();
    // For a block ending in E2 82, back = 1 skips 82 and back = 2 finds E2, which needs 3 bytes,
    // so 2 are held back. With E2 82 AC the need equals back and the result is 0.
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
      auto b = static_cast<unsigned char>(bytes[n - back]);
      if ((b & 0xC0) == 0x80) continue;  // continuation byte
      size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      // F8 to FF start no UTF-8 sequence, so such a byte counts as finished; waiting for more
      // bytes would not complete it.
      if (b >= 0xF8) need = 1;
      return need > back ? back : 0;
    }
    // No lead byte within reach (empty input or stray continuation bytes): more input could not
    // complete anything.
    return 0;
  }
};

class TUTF16Encoding final : public TEncoding {
 public:
  explicit TUTF16Encoding(bool bigEndian) : FBigEndian(bigEndian) {}
  std::string EncodingName() const override {
    return FBigEndian ? "Unicode (Big-Endian)" : "Unicode";
  }
  uint32_t CodePage() const override { return FBigEndian ? 1201 : 1200; }
  std::string GetPreamble() const override { return FBigEndian ? "\xFE\xFF" : "\xFF\xFE"; }
  std::string GetBytes(std::string_view text) const override {
    std::string le = Utf8ToUtf16LEBytes(text);
    if (FBigEndian) Swap(le);
    return le;
  }
  std::string GetString(std::string_view bytes) const override {
    // Clearing the lowest bit drops an odd last byte, so 5 bytes become 4. The dropped byte shows
    // up below as one replacement character.
    std::string le(bytes.substr(0, bytes.size() & ~size_t(1)));
    if (FBigEndian) Swap(le);
    std::string text = Utf16LEBytesToUtf8(le);
    if (bytes.size() % 2 != 0) AppendUtf8(text, ReplacementChar);
    return text;
  }
  size_t GetMaxByteCount(size_t charCount) const override { return (charCount + 1) * 2; }
  size_t IncompleteTailLength(std::string_view bytes) const override {
    size_t n = bytes.size();
    if (n % 2 != 0) {
      // An odd byte, possibly after the high half of a pair.
      if (n >= 3 && IsHighSurrogateAt(bytes, n - 3)) return 3;
      // A lone odd byte is half a code unit, so just that byte waits.
      return 1;
    }
    // A high surrogate is a whole unit but half a character; its low half must be decoded together
    // with it.
    if (n >= 2 && IsHighSurrogateAt(bytes, n - 2)) return 2;
    return 0;
  }

 private:
  static void Swap(std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  }
  bool IsHighSurrogateAt(std::string_view bytes, size_t pos) const {
    auto lo = static_cast<unsigned char>(bytes[pos]);
    auto hi = static_cast<unsigned char>(bytes[pos + 1]);
    // `lo` and `hi` are the first and second byte in memory, which for big-endian data is the
    // reverse of their weight: D8 3D gives 0xD83D.
    unsigned unit = FBigEndian ? (lo << 8 | hi) : (hi << 8 | lo);
    return unit >= 0xD800 && unit <= 0xDBFF;
  }
  bool FBigEndian;
};

class TASCIIEncoding final : public TEncoding {
 public:
  std::string EncodingName() const override { return "US-ASCII"; }
  uint32_t CodePage() const override { return 20127; }
  std::string GetPreamble() const override { return {}; }
  std::string GetBytes(std::string_view text) const override {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
      // DecodeUtf8 moves `pos` on, as the loop itself has no step. A character of several bytes
      // thus becomes a single '?'.
      char32_t cp = DecodeUtf8(text, pos);
      out.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
    }
    return out;
  }
  std::string GetString(std::string_view bytes) const override {
    std::string out(bytes);
    for (char& c : out)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
  }
  size_t GetMaxByteCount(size_t charCount) const override { return charCount + 1; }
  bool IsSingleByte() const override { return true; }
  size_t IncompleteTailLength(std::string_view) const override { return 0; }
};

class TANSIEncoding final : public TEncoding {
 public:
  std::string EncodingName() const override { return "Western European (Windows)"; }
  uint32_t CodePage() const override { return 1252; }
  std::string GetPreamble() const override { return {}; }
  std::string GetBytes(std::string_view text) const override { return Utf8ToWindows1252(text); }
  std::string GetString(std::string_view bytes) const override { return Windows1252ToUtf8(bytes); }
  size_t GetMaxByteCount(size_t charCount) const override { return charCount + 1; }
  bool IsSingleByte() const override { return true; }
  size_t IncompleteTailLength(std::string_view) const override { return 0; }
};

const TUTF8Encoding gUTF8;
const TUTF16Encoding gUnicode(false);
const TUTF16Encoding gBigEndianUnicode(true);
const TASCIIEncoding gASCII;
const TANSIEncoding gANSI;

}  // namespace

const TEncoding* TEncoding::UTF8() { return &gUTF8; }
const TEncoding* TEncoding::Unicode() { return &gUnicode; }
const TEncoding* TEncoding::BigEndianUnicode() { return &gBigEndianUnicode; }
const TEncoding* TEncoding::ASCII() { return &gASCII; }
const TEncoding* TEncoding::ANSI() { return &gANSI; }
const TEncoding* TEncoding::Default() { return &gANSI; }

bool TEncoding::IsStandardEncoding(const TEncoding* encoding) {
  return encoding == &gUTF8 || encoding == &gUnicode || encoding == &gBigEndianUnicode ||
         encoding == &gASCII || encoding == &gANSI;
}

size_t TEncoding::GetBufferEncoding(std::string_view bytes, const TEncoding*& encoding,
                                    const TEncoding* defaultEncoding) {
  auto startsWith = [&](const TEncoding* e) {
    std::string mark = e->GetPreamble();
    // Every buffer starts with the empty string, so an encoding without a mark is ruled out first.
    // substr clamps, so a buffer shorter than the mark simply does not match.
    return !mark.empty() && bytes.substr(0, mark.size()) == mark;
  };
  if (encoding == nullptr) {
    // The three marks differ in their first byte (EF, FF, FE), so at most one matches and the
    // order does not matter.
    for (const TEncoding* e : {UTF8(), Unicode(), BigEndianUnicode()}) {
      if (startsWith(e)) {
        encoding = e;
        return e->GetPreamble().size();
      }
    }
    encoding = defaultEncoding;
    return 0;
  }
  return startsWith(encoding) ? encoding->GetPreamble().size() : 0;
}

}  // namespace Kestro::Core
