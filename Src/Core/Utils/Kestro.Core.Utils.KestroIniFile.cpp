/*
 * Reads INI values and name lists whole by repeating the Profile call with a doubled buffer until
 * the reported length stays clear of the buffer's end. Each read starts again from its own first
 * size.
 */
#include "Core/Utils/Kestro.Core.Utils.KestroIniFile.h"

#include <vector>

namespace Kestro::Core {

namespace {

// Reads a name list with a buffer of 16384 characters, doubled while the
// result fills it up to its last two characters.
void ReadNameList(const std::string& fileName, const std::string* section, TStringList& strings) {
  size_t size = 16384, length = 0;
  std::vector<std::string> names = Profile::ReadNames(fileName, section, size, length);
  while (length >= size - 2) {
    size *= 2;
    names = Profile::ReadNames(fileName, section, size, length);
  }
  // Cleared even when no names were found, so old entries never remain.
  strings.Clear();
  for (auto& n : names) strings.Add(std::move(n));
}

}  // namespace

std::string TKestroIniFile::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& defaultValue) {
  size_t size = 2048, length = 0;
  std::string value = Profile::ReadValue(FFileName, section, ident, defaultValue, size, length);
  // A length this close to the size may mean a cut result: 2046 of 2048 leads to another read with
  // 4096, while 2045 is accepted at once.
  while (length >= size - 2) {
    size *= 2;
    value = Profile::ReadValue(FFileName, section, ident, defaultValue, size, length);
  }
  return value;
}

void TKestroIniFile::ReadSection(const std::string& section, TStringList& strings) {
  ReadNameList(FFileName, &section, strings);
}

// A null section asks for the section names instead of one section's keys.
void TKestroIniFile::ReadSections(TStringList& strings) { ReadNameList(FFileName, nullptr, strings); }

}  // namespace Kestro::Core
