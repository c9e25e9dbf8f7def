#include "Core/Utils/Kestro.Core.Utils.NaturalSort.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// The next chunk of `s` at `pos`: a maximal run of ASCII digits or of other
// characters (a multi-byte UTF-8 sequence never holds an ASCII digit).
std::string_view NextChunk(std::string_view s, size_t& pos) {
  const size_t start = pos;
  const bool digits = IsDigit09(s[pos]);
  while (pos < s.size() && IsDigit09(s[pos]) == digits) ++pos;
  return s.substr(start, pos - start);
}

int CompareDigitChunks(std::string_view a, std::string_view b) {
  size_t za = 0, zb = 0;
  while (za < a.size() && a[za] == '0') ++za;
  while (zb < b.size() && b[zb] == '0') ++zb;
  const std::string_view ra = a.substr(za), rb = b.substr(zb);
  if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
  const int c = ra.compare(rb);
  if (c != 0) return c < 0 ? -1 : 1;
  // Equal values: more leading zeros sorts first.
  if (za != zb) return za > zb ? -1 : 1;
  return 0;
}

}  // namespace

int XPSortCompareStrings(std::string_view a, std::string_view b) {
  size_t pa = 0, pb = 0;
  while (true) {
    const bool endA = pa >= a.size(), endB = pb >= b.size();
    if (endA && endB) return 0;
    if (endA) return 1;
    if (endB) return -1;
    const std::string_view ca = NextChunk(a, pa), cb = NextChunk(b, pb);
    const bool da = IsDigit09(ca[0]), db = IsDigit09(cb[0]);
    int c;
    if (da != db)
      c = da ? -1 : 1;
    else if (da)
      c = CompareDigitChunks(ca, cb);
    else
      c = CompareUtf16(UpperCaseAZ(ca), UpperCaseAZ(cb));
    if (c != 0) return c;
  }
}

}  // namespace Kestro::Core
