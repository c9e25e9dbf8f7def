// Builds small Windows executable (PE32) images with a version resource, the
// way a resource compiler lays them out: one ".rsrc" section holding the
// three-level resource directory (type 16, name 1, language), one data entry
// and the version block tree. Offsets of the parts a test may damage are
// given as constants.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KestroTest::PE {

// File offset of the resource section; offsets below are relative to it.
inline constexpr size_t kRsrc = 0x200;
inline constexpr size_t kLevel2EntryTarget = 0x2C;  // the name entry's directory offset field
inline constexpr size_t kDataEntryRva = 0x48;       // the data entry's RVA field
inline constexpr size_t kDataEntrySize = 0x4C;      // the data entry's size field
inline constexpr size_t kVersionData = 0x58;        // start of the version block tree
inline constexpr uint32_t kRsrcRva = 0x1000;

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void Pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
// ASCII text as UTF-16LE with its terminating NUL.
inline std::vector<uint8_t> Utf16z(const std::string& ascii) {
  std::vector<uint8_t> b;
  for (char c : ascii) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

struct TBlock {
  std::string Key;
  std::vector<uint8_t> Value;
  bool Text = false;
  std::vector<TBlock> Children;
};

inline std::vector<uint8_t> Encode(const TBlock& block) {
  std::vector<uint8_t> b(6, 0);
  std::vector<uint8_t> key = Utf16z(block.Key);
  b.insert(b.end(), key.begin(), key.end());
  Pad4(b);
  b.insert(b.end(), block.Value.begin(), block.Value.end());
  for (const TBlock& child : block.Children) {
    Pad4(b);
    std::vector<uint8_t> c = Encode(child);
    b.insert(b.end(), c.begin(), c.end());
  }
  Put16(b, 0, static_cast<uint32_t>(b.size()));
  Put16(b, 2, static_cast<uint32_t>(block.Text ? block.Value.size() / 2 : block.Value.size()));
  Put16(b, 4, block.Text ? 1 : 0);
  return b;
}

// A version resource: fixed information with the four numbers, the string
// values under one translation, and that translation.
inline std::vector<uint8_t> VersionResource(uint16_t major, uint16_t minor, uint16_t release, uint16_t build,
                                            const std::vector<std::pair<std::string, std::string>>& strings,
                                            uint16_t language = 0x0409, uint16_t codePage = 0x04E4) {
  std::vector<uint8_t> fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x00010000);
  Put32(fixed, 8, (uint32_t{major} << 16) | minor);
  Put32(fixed, 12, (uint32_t{release} << 16) | build);
  Put32(fixed, 16, (uint32_t{major} << 16) | minor);
  Put32(fixed, 20, (uint32_t{release} << 16) | build);
  TBlock table;
  const char* hex = "0123456789ABCDEF";
  for (uint16_t v : {language, codePage})
    for (int shift = 12; shift >= 0; shift -= 4) table.Key += hex[(v >> shift) & 0xF];
  for (const auto& [name, value] : strings) table.Children.push_back({name, Utf16z(value), true, {}});
  std::vector<uint8_t> translation;
  Put16(translation, 0, language);
  Put16(translation, 2, codePage);
  TBlock root{"VS_VERSION_INFO", fixed, false,
              {{"StringFileInfo", {}, true, {table}},
               {"VarFileInfo", {}, true, {{"Translation", translation, false, {}}}}}};
  return Encode(root);
}

// A PE32 image whose only section holds `version` as its version resource.
inline std::vector<uint8_t> Image(const std::vector<uint8_t>& version) {
  std::vector<uint8_t> b(kRsrc, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  Put16(b, 0x44, 0x14C);   // machine
  Put16(b, 0x46, 1);       // one section
  Put16(b, 0x54, 0xE0);    // optional header size
  Put16(b, 0x56, 0x2102);  // characteristics
  const size_t optional = 0x58;
  Put16(b, optional, 0x10B);
  Put32(b, optional + 92, 16);  // data directories
  const uint32_t rsrcSize = static_cast<uint32_t>(kVersionData + version.size());
  Put32(b, optional + 96 + 2 * 8, kRsrcRva);
  Put32(b, optional + 96 + 2 * 8 + 4, rsrcSize);
  const size_t section = optional + 0xE0;
  for (size_t i = 0; i < 5; ++i) b[section + i] = static_cast<uint8_t>(".rsrc"[i]);
  Put32(b, section + 8, rsrcSize);
  Put32(b, section + 12, kRsrcRva);
  Put32(b, section + 16, rsrcSize);
  Put32(b, section + 20, static_cast<uint32_t>(kRsrc));

  std::vector<uint8_t> r(kVersionData, 0);
  Put16(r, 0x0E, 1);
  Put32(r, 0x10, 16);
  Put32(r, 0x14, 0x80000000u | 0x18);
  Put16(r, 0x18 + 0x0E, 1);
  Put32(r, 0x28, 1);
  Put32(r, 0x2C, 0x80000000u | 0x30);
  Put16(r, 0x30 + 0x0E, 1);
  Put32(r, 0x40, 0x0409);
  Put32(r, 0x44, 0x48);
  Put32(r, kDataEntryRva, kRsrcRva + static_cast<uint32_t>(kVersionData));
  Put32(r, kDataEntrySize, static_cast<uint32_t>(version.size()));
  r.insert(r.end(), version.begin(), version.end());
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

// The image the tests read: version 1.2.3.4 with the usual string values.
inline std::vector<uint8_t> SampleImage() {
  return Image(VersionResource(1, 2, 3, 4,
                               {{"CompanyName", "Acme Ltd"},
                                {"FileDescription", "Sample tool"},
                                {"InternalName", "sample"},
                                {"LegalCopyright", "(c) Acme"},
                                {"LegalTrademarks", "Acme(tm)"},
                                {"OriginalFilename", "sample.exe"},
                                {"ProductName", "Sample"},
                                {"ProductVersion", "1.2 beta"},
                                {"Comments", "none"},
                                {"Custom", "own value"}}));
}

}  // namespace KestroTest::PE
