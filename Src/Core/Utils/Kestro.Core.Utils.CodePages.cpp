/*
 * Gives the short name of a code page from its number. The system's placeholder numbers are first
 * turned into fixed code pages, then a constant table is scanned from its start for the number.
 * The name is cut out of the entry's full text, and a number that is not listed gives "unknown".
 */
#include "Core/Utils/Kestro.Core.Utils.CodePages.h"

#include <string_view>

namespace Kestro::Core {

namespace {

// Name views a string literal, so an entry owns nothing. The lookup returns just the part in
// parentheses, so a new entry needs them to get a short name.
struct TCodePageName {
  uint32_t CodePage;
  std::string_view Name;  // the full name, short name in parentheses
};

// The code pages the platform describes, with their full names. The
// process's ANSI code page is 1252 and its OEM code page 437.
constexpr TCodePageName kCodePages[] = {
    {37, "37    (IBM EBCDIC - U.S./Canada)"},
    {437, "437   (OEM - United States)"},
    {500, "500   (IBM EBCDIC - International)"},
    {737, "737   (OEM - Greek 437G)"},
    {775, "775   (OEM - Baltic)"},
    {850, "850   (OEM - Multilingual Latin I)"},
    {852, "852   (OEM - Latin II)"},
    {855, "855   (OEM - Cyrillic)"},
    {857, "857   (OEM - Turkish)"},
    {858, "858   (OEM - Multilingual Latin I + Euro)"},
    {860, "860   (OEM - Portuguese)"},
    {861, "861   (OEM - Icelandic)"},
    {862, "862   (OEM - Hebrew)"},
    {863, "863   (OEM - Canadian French)"},
    {864, "864   (OEM - Arabic)"},
    {865, "865   (OEM - Nordic)"},
    {866, "866   (OEM - Russian)"},
    {869, "869   (OEM - Modern Greek)"},
    {874, "874   (ANSI/OEM - Thai)"},
    {932, "932   (ANSI/OEM - Japanese Shift-JIS)"},
    {936, "936   (ANSI/OEM - Simplified Chinese GBK)"},
    {949, "949   (ANSI/OEM - Korean)"},
    {950, "950   (ANSI/OEM - Traditional Chinese Big5)"},
    {1250, "1250  (ANSI - Central Europe)"},
    {1251, "1251  (ANSI - Cyrillic)"},
    {1252, "1252  (ANSI - Latin I)"},
    {1253, "1253  (ANSI - Greek)"},
    {1254, "1254  (ANSI - Turkish)"},
    {1255, "1255  (ANSI - Hebrew)"},
    {1256, "1256  (ANSI - Arabic)"},
    {1257, "1257  (ANSI - Baltic)"},
    {1258, "1258  (ANSI/OEM - Viet Nam)"},
    {10000, "10000 (MAC - Roman)"},
    {20127, "20127 (US-ASCII)"},
    {20866, "20866 (Russian - KOI8)"},
    {28591, "28591 (ISO 8859-1 Latin I)"},
    {28592, "28592 (ISO 8859-2 Central Europe)"},
    {28595, "28595 (ISO 8859-5 Cyrillic)"},
    {28597, "28597 (ISO 8859-7 Greek)"},
    {28605, "28605 (ISO 8859-15 Latin 9)"},
    {65000, "65000 (UTF-7)"},
    {65001, "65001 (UTF-8)"},
};

// The system's placeholders for the process's own code pages.
constexpr uint32_t CP_ACP = 0, CP_OEMCP = 1, CP_THREAD_ACP = 3;

}  // namespace

std::string TUnicodeUtils::CodePageToString(uint32_t codePage) {
  // Must come before the scan, as the table has no entries for the placeholders: 0 and 3 become
  // 1252 and give "ANSI - Latin I", 1 becomes 437 and gives "OEM - United States".
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) codePage = 1252;
  if (codePage == CP_OEMCP) codePage = 437;
  for (const auto& cp : kCodePages) {
    if (cp.CodePage != codePage) continue;
    // The text between the first "(" and the last ")" (a greedy match of
    // "\((.*)\)").
    const size_t open = cp.Name.find('(');
    // Searching from the end keeps a name whole if it has parentheses of its own inside.
    const size_t close = cp.Name.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
      return std::string(cp.Name);
    // For "1252  (ANSI - Latin I)" `open` is 6 and `close` is 21, so 14 characters from index 7
    // are returned.
    return std::string(cp.Name.substr(open + 1, close - open - 1));
  }
  // Reached by real code pages too when the table lacks them, such as 1200.
  return "unknown";
}

}  // namespace Kestro::Core
