// An INI file read through the per-call profile functions that returns
// values, key lists and section lists of any length whole (the buffers grow
// until the result fits), unlike TIniFile, whose values stop at 2047
// characters.
#pragma once

#include <string>

#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"

namespace Kestro::Core {

class TKestroIniFile : public TIniFile {
 public:
  explicit TKestroIniFile(std::string fileName) : TIniFile(std::move(fileName)) {}

  // The whole value; an empty result gives the empty string.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) override;
  // The key names (the list is cleared first).
  void ReadSection(const std::string& section, TStringList& strings) override;
  using TIniFile::ReadSections;
  // The section names (the list is cleared first).
  void ReadSections(TStringList& strings) override;
};

}  // namespace Kestro::Core
