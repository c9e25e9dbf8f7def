/*
 * Reads version information out of Windows executables and writes it as a resource script. For
 * reading, ReadFileBytes loads the file, TPEVersionResource::Load finds the version resource and
 * turns its nested blocks into a tree, and TVersionInfo looks up paths in that tree. For writing,
 * LoadFromPropertySet copies a property set into a version description, and GenerateVersionInfoRC
 * turns the description into script lines. Damaged images raise inside Load, which catches the
 * exception and keeps its text for Error, so a reader sees a false result instead.
 */
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.VersionInfo.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.ProgramFile.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.Blanks.h"

#if !defined(KESTRO_VERSION_MAJOR) || !defined(KESTRO_VERSION_MINOR) || !defined(KESTRO_VERSION_RELEASE) || \
    !defined(KESTRO_VERSION_BUILD)
#error "KESTRO_VERSION_MAJOR/MINOR/RELEASE/BUILD are set by the build"
#endif

namespace Kestro::Core {

namespace {

// The fixed file information has to begin with this value; GetVersion ignores a block that does
// not.
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
// Thirteen 32-bit fields: 13 * 4 = 52 bytes.
constexpr size_t kFixedInfoSize = 52;
// Larger files are not read whole for a version resource.
constexpr uintmax_t kMaxImageSize = 256u * 1024 * 1024;

// Widening from an unsigned value keeps the top bit from turning into a sign, so 0xFEEF04BD is
// written as FEEF04BD.
std::string Hex(uint32_t value, int digits) { return IntToHex(static_cast<int64_t>(value), digits); }

// The four dot-separated digit groups of a version text, each as a number
// (an empty or too long group is 0), joined by "."; False when the text
// holds no such groups. The first place where digits (or none), a dot,
// digits, a dot, digits, a dot and digits follow each other counts; scanned
// without backtracking, as a version text may be of any length.
bool FourGroups(const std::string& text, std::string& numbers) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // What matches from inside a run of digits matches from the run's start
  // too, which comes first: only places after a non-digit are tried.
  for (size_t start = 0; start <= text.size(); ++start) {
    if (start > 0 && isDigit(text[start - 1])) continue;
    std::string_view groups[4];
    size_t at = start;
    bool found = true;
    for (int i = 0; i < 4 && found; ++i) {
      if (i > 0) {
        found = at < text.size() && text[at] == '.';
        // This moves on even when the dot is missing; `found` is then false and stops both loops
        // before `at` is used again.
        ++at;
      }
      const size_t from = at;
      while (found && at < text.size() && isDigit(text[at])) ++at;
      if (found) groups[i] = std::string_view(text).substr(from, at - from);
    }
    if (!found) continue;
    // The groups are views into `text`, so `numbers` must be another string: clearing it would
    // otherwise destroy them before they are converted.
    numbers.clear();
    for (int i = 0; i < 4; ++i)
      numbers += (i > 0 ? "." : "") + std::to_string(StrToIntDef(std::string(groups[i]), 0));
    return true;
  }
  return false;
}

std::string Replace(const std::string& text, char from, char to) {
  std::string result = text;
  for (char& c : result)
    if (c == from) c = to;
  return result;
}

// A resource-script string: an embedded double quote is doubled.
std::string RcString(const std::string& text) { return FastReplace(text, "\"", "\"\"", true); }

// --- reading the image ------------------------------------------------------------

// Bounds-checked little-endian reads over one buffer.
class TImage {
 public:
  // Only the pointer is kept, so the buffer must outlive the reader.
  TImage(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  size_t Size() const { return FSize; }
  // Written as a subtraction because `offset + count` could wrap around for values taken from a
  // file. With 100 bytes, offset 98 and count 4, the test is 4 <= 2 and fails.
  bool Has(size_t offset, size_t count) const { return offset <= FSize && count <= FSize - offset; }
  uint16_t U16(size_t offset) const {
    Need(offset, 2);
    return static_cast<uint16_t>(FData[offset] | (FData[offset + 1] << 8));
  }
  uint32_t U32(size_t offset) const {
    Need(offset, 4);
    // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as
    // an int would reach the sign bit.
    return static_cast<uint32_t>(FData[offset]) | (static_cast<uint32_t>(FData[offset + 1]) << 8) |
           (static_cast<uint32_t>(FData[offset + 2]) << 16) | (static_cast<uint32_t>(FData[offset + 3]) << 24);
  }
  const uint8_t* At(size_t offset, size_t count) const {
    // A count of zero is accepted up to and including the end of the buffer, which suits empty
    // version values.
    Need(offset, count);
    return FData + offset;
  }

 private:
  void Need(size_t offset, size_t count) const {
    if (!Has(offset, count)) throw EInvalidOperation("an offset or size lies past the end of the file");
  }
  const uint8_t* FData;
  size_t FSize;
};

struct TSection {
  // The three section header fields needed to turn a memory address into a file position.
  uint32_t VirtualAddress, RawSize, RawOffset;
};

// The file offset of an RVA whose `count` bytes lie in one section's raw
// data.
size_t RvaToOffset(const std::vector<TSection>& sections, uint32_t rva, uint32_t count) {
  // With a section at address 0x3000 whose raw data starts at 0x1A00, RVA 0x3010 gives 0x1A10. The
  // result is checked against the section only; whether it lies in the file is left to TImage.
  for (const TSection& s : sections)
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.RawSize) {
      uint32_t inSection = rva - s.VirtualAddress;
      // `inSection` is below RawSize at this point, so the subtraction cannot wrap.
      if (count > s.RawSize - inSection) throw EInvalidOperation("a resource reaches past its section");
      return static_cast<size_t>(s.RawOffset) + inSection;
    }
  throw EInvalidOperation("a resource address lies in no section");
}

// The first entry of a resource directory whose ID is `id` (any entry when
// `id` is negative): its offset field.
bool DirectoryEntry(const TImage& img, size_t rsrc, size_t rsrcSize, uint32_t dirOffset, int32_t id,
                    uint32_t& target) {
  // Offsets in the resource tree count from the start of the resource data. The 16 bytes are the
  // directory header, whose last two words hold the numbers of named and numbered entries.
  if (dirOffset > rsrcSize || rsrcSize - dirOffset < 16) throw EInvalidOperation("a resource directory lies past its section");
  size_t dir = rsrc + dirOffset;
  uint32_t named = img.U16(dir + 12), ids = img.U16(dir + 14);
  uint32_t count = named + ids;
  // Dividing the space left by the entry size of 8 tests the count without a multiplication,
  // before the loop relies on it.
  if ((rsrcSize - dirOffset - 16) / 8 < count) throw EInvalidOperation("resource directory entries lie past their section");
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = dir + 16 + static_cast<size_t>(i) * 8;
    uint32_t name = img.U32(entry);
    // A set top bit means the entry is identified by a string; such an entry never matches a
    // requested ID.
    bool isId = (name & 0x80000000u) == 0;
    // With a negative `id` nothing is skipped, so the first entry is taken.
    if (id >= 0 && !(isId && name == static_cast<uint32_t>(id))) continue;
    // The top bit of `target` is left in place; Load uses it to tell a subdirectory from a data
    // entry.
    target = img.U32(entry + 4);
    return true;
  }
  return false;
}

// Parses one block of the version tree at `offset` of `data` (which ends at
// `end`); gives the offset after it.
size_t ParseBlock(const TImage& data, size_t offset, size_t end, int depth, std::string& key,
                  std::vector<uint8_t>& value, bool& isText, std::vector<std::pair<size_t, size_t>>& children) {
  // The root has depth 0, and a string value sits at depth 3: root, StringFileInfo, language
  // table, string. The limit leaves room beyond that and still bounds hostile nesting.
  if (depth > 8) throw EInvalidOperation("version blocks are nested too deeply");
  // `offset` must not exceed `end`, or the unsigned subtraction wraps. Load passes either the
  // whole data or a range already checked here in the parent block.
  if (end - offset < 6) throw EInvalidOperation("a version block is truncated");
  // The header is three words: the length of the whole block, the length of the value and the
  // type, where 1 means text.
  size_t length = data.U16(offset);
  uint16_t valueLength = data.U16(offset + 2);
  isText = data.U16(offset + 4) == 1;
  if (length < 6 || length > end - offset) throw EInvalidOperation("a version block's length does not fit its parent");
  size_t blockEnd = offset + length;
  size_t p = offset + 6;
  std::u16string key16;
  for (;;) {
    // `p` advances by two only after two bytes were found to remain, so it cannot pass `blockEnd`.
    if (blockEnd - p < 2) throw EInvalidOperation("a version block's key is not terminated");
    char16_t c = data.U16(p);
    p += 2;
    if (c == 0) break;
    key16 += c;
  }
  key = Utf16ToUtf8(key16);
  // Values start on a multiple of four. The key "VS_VERSION_INFO" ends at 6 + 16 * 2 = 38, so its
  // value starts at 40.
  p = (p + 3) & ~size_t{3};
  // A text value's length counts 16-bit units, a binary value's length counts bytes.
  size_t valueBytes = isText ? static_cast<size_t>(valueLength) * 2 : valueLength;
  // A block that ends right after its key has no padding, so rounding up can step past the end;
  // without this the next subtraction would wrap.
  if (p > blockEnd) p = blockEnd;
  // Some tools count a text value in bytes: never read past the block.
  if (valueBytes > blockEnd - p) {
    if (!isText) throw EInvalidOperation("a version value reaches past its block");
    // If "1.0" with its null takes 8 bytes and the tool stored 8 instead of 4, the doubled length
    // is 16 and is cut back to the 8 bytes present.
    valueBytes = blockEnd - p;
  }
  const uint8_t* v = data.At(p, valueBytes);
  value.assign(v, v + valueBytes);
  p += valueBytes;
  p = (p + 3) & ~size_t{3};
  children.clear();
  // `p < blockEnd` comes first because the rounding above may have moved `p` past the end. Fewer
  // than six bytes left cannot hold a header and are ignored.
  while (p < blockEnd && blockEnd - p >= 6) {
    size_t childLength = data.U16(p);
    // The lower limit also guarantees progress: a length of 0 would keep the loop at the same
    // place.
    if (childLength < 6 || childLength > blockEnd - p)
      throw EInvalidOperation("a version block's length does not fit its parent");
    // Only the range is noted here; Load parses the child later with these bounds.
    children.emplace_back(p, p + childLength);
    p = (p + childLength + 3) & ~size_t{3};
  }
  return blockEnd;
}

// Reads little-endian UTF-16 up to the first null; an odd byte at the end is ignored.
std::string TextOf(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return Utf16ToUtf8(text);
}

// Empty parts are dropped, so a path may begin with a backslash, and a path of one backslash has
// no parts and leads Find to the root block.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool ReadFileBytes(const std::string& fileName, std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  // A directory or a missing file stops here, before its size is asked for.
  if (!std::filesystem::is_regular_file(fileName, ec)) {
    error = "not a regular file";
    return false;
  }
  uintmax_t size = std::filesystem::file_size(fileName, ec);
  if (ec || size > kMaxImageSize) {
    error = ec ? ec.message() : "the file is too large";
    return false;
  }
  std::ifstream in(fileName, std::ios::binary);
  bytes.resize(static_cast<size_t>(size));
  // The read must deliver the full size measured above; a file that became shorter in between
  // counts as unreadable.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "the file cannot be read";
    return false;
  }
  return true;
}

}  // namespace

// --- the PE version resource ---------------------------------------------------------

bool TPEVersionResource::Load(const uint8_t* image, size_t size) {
  // Clearing everything first lets one object load several images. A false result with an empty
  // error means that the image has no version resource; with a text, that its structure is
  // damaged.
  FRoot = TBlock();
  FLoaded = false;
  FError.clear();
  try {
    TImage img(image, size);
    // The size test comes first, so the reads at 0 and 0x3C, where the position of the PE header
    // is stored, stay inside the image.
    if (size < 64 || img.U16(0) != 0x5A4D) return false;  // no "MZ": not a Windows executable
    size_t pe = img.U32(0x3C);
    // 24 bytes cover the four-byte signature and the 20-byte file header after it.
    if (!img.Has(pe, 24) || img.U32(pe) != 0x00004550) return false;  // no "PE\0\0"
    uint16_t sectionCount = img.U16(pe + 6);
    uint16_t optionalSize = img.U16(pe + 20);
    size_t optional = pe + 24;
    uint16_t magic = img.U16(optional);
    // The directory count sits at 92 in a 32-bit optional header (0x10B) and at 108 in a 64-bit
    // one (0x20B).
    size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
    if (countAt == 0) throw EInvalidOperation("the optional header has an unknown format");
    if (optionalSize < countAt + 4) return false;
    uint32_t dirCount = img.U32(optional + countAt);
    // Resources are the third data directory, so at least three entries of 8 bytes must be
    // present.
    if (dirCount < 3 || optionalSize < countAt + 4 + 3 * 8) return false;  // no resource directory
    // Skips the count and two directories: 92 + 4 + 16 = 112 for a 32-bit image, 128 for a 64-bit
    // one.
    size_t resourceDir = optional + countAt + 4 + 2 * 8;
    uint32_t rsrcRva = img.U32(resourceDir), rsrcSize = img.U32(resourceDir + 4);
    if (rsrcRva == 0 || rsrcSize == 0) return false;

    std::vector<TSection> sections;
    // The section table follows the optional header at its declared size, not at a fixed place;
    // its entries are 40 bytes long.
    size_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
      size_t s = table + static_cast<size_t>(i) * 40;
      sections.push_back({img.U32(s + 12), img.U32(s + 16), img.U32(s + 20)});
    }
    size_t rsrc = RvaToOffset(sections, rsrcRva, rsrcSize);
    // Called for its check alone: the section may claim more raw data than the file holds, and
    // this raises before the tree is walked.
    img.At(rsrc, rsrcSize);

    // Type RT_VERSION (16), its first name, its first language: three
    // levels, each met once (an entry pointing back is a loop).
    std::set<uint32_t> seen{0};
    // Offset 0 is the root directory, which is why `seen` starts with 0: an entry leading back to
    // the root is a loop too.
    uint32_t offset = 0;
    for (int level = 0; level < 3; ++level) {
      uint32_t target = 0;
      // Only the top level asks for a certain ID; the two levels below take their first entry.
      if (!DirectoryEntry(img, rsrc, rsrcSize, offset, level == 0 ? 16 : -1, target)) return false;
      bool isDirectory = (target & 0x80000000u) != 0;
      target &= 0x7FFFFFFFu;
      if (level < 2) {
        if (!isDirectory) throw EInvalidOperation("a resource directory entry names data where a directory belongs");
        if (!seen.insert(target).second) throw EInvalidOperation("the resource directory has a loop");
        offset = target;
      } else {
        if (isDirectory) throw EInvalidOperation("the resource directory is nested deeper than three levels");
        // A data entry is 16 bytes long, of which the address and the size are used.
        if (target > rsrcSize || rsrcSize - target < 16) throw EInvalidOperation("a resource data entry lies past its section");
        offset = target;
      }
    }
    size_t dataEntry = rsrc + offset;
    uint32_t dataRva = img.U32(dataEntry), dataSize = img.U32(dataEntry + 4);
    // Directory offsets count from the resource data, but the data entry holds an RVA, so it needs
    // its own conversion.
    size_t data = RvaToOffset(sections, dataRva, dataSize);
    // A reader over the version data alone makes offsets start at 0, which the rounding to four in
    // ParseBlock depends on.
    TImage block(img.At(data, dataSize), dataSize);

    // The block tree, walked without recursion on the C++ stack beyond its
    // fixed depth.
    struct TPending {
      TBlock* Target;
      size_t Begin, End;
      int Depth;
    };
    std::vector<TPending> pending{{&FRoot, 0, dataSize, 0}};
    while (!pending.empty()) {
      TPending p = pending.back();
      pending.pop_back();
      std::vector<std::pair<size_t, size_t>> children;
      ParseBlock(block, p.Begin, p.End, p.Depth, p.Target->Key, p.Target->Value, p.Target->IsText, children);
      // The children get their final number before pointers to them are stored. Resizing this
      // vector later would leave the pointers in `pending` dangling.
      p.Target->Children.resize(children.size());
      for (size_t i = 0; i < children.size(); ++i)
        pending.push_back({&p.Target->Children[i], children[i].first, children[i].second, p.Depth + 1});
    }
    FLoaded = true;
    return true;
  } catch (const std::exception& e) {
    // Drops whatever part of the tree was already built, so that no half-read values remain.
    FRoot = TBlock();
    FError = e.what();
    return false;
  }
}

// The root's own key is not part of the path. The pointer returned goes into the loaded tree and
// does not survive another Load.
const TPEVersionResource::TBlock* TPEVersionResource::Find(const std::string& path) const {
  if (!FLoaded) return nullptr;
  const TBlock* block = &FRoot;
  for (const std::string& part : SplitPath(path)) {
    const TBlock* next = nullptr;
    // Keys are compared ignoring letter case, and the first match wins.
    for (const TBlock& child : block->Children)
      if (SameTextAZ(child.Key, part)) {
        next = &child;
        break;
      }
    if (!next) return nullptr;
    block = next;
  }
  return block;
}

bool TPEVersionResource::Query(const std::string& path, std::vector<uint8_t>& value) const {
  const TBlock* block = Find(path);
  // A block with an empty value counts as absent. `value` is then left untouched, so a caller's
  // default survives.
  if (!block || block->Value.empty()) return false;
  value = block->Value;
  return true;
}

bool TPEVersionResource::QueryText(const std::string& path, std::string& value) const {
  const TBlock* block = Find(path);
  if (!block || block->Value.empty()) return false;
  // A value not marked as text is handed over byte by byte, without conversion.
  value = block->IsText ? TextOf(block->Value) : std::string(block->Value.begin(), block->Value.end());
  return true;
}

// --- the description -------------------------------------------------------------

void TVersionInfoContainer::SetIsDLLFileType(bool v) {
  // At most one of the three file types is on. Switching one off does not switch another on; with
  // none set, GenerateVersionInfoRC writes the application type.
  FDLL = v;
  if (v) FDriver = FVXD = false;
}

void TVersionInfoContainer::SetIsDriverFileType(bool v) {
  FDriver = v;
  if (v) FDLL = FVXD = false;
}

void TVersionInfoContainer::SetIsVXDFileType(bool v) {
  FVXD = v;
  if (v) FDLL = FDriver = false;
}

// Replaces the whole list of keys, so empty text removes them all.
void TVersionInfoContainer::SetVersionInfoKeys(const std::string& text) { FKeys.SetText(text); }

std::string TVersionInfoContainer::GetVersionInfoKeys() { return FKeys.Text(); }

void TVersionInfoContainer::SetVersionInfoKey(const std::string& name, const std::string& value) {
  FKeys.SetValue(name, value);
}

void TVersionInfoContainer::RemoveVersionInfoKey(const std::string& name) {
  int i = FKeys.IndexOfName(name);
  // A negative index means the name is absent, and removing it is then no error.
  if (i >= 0) FKeys.Delete(i);
}

std::string TVersionInfoContainer::GetCompileDate() {
  const TFormatSettings& settings = FormatSettings();
  // The time is taken once, so date and time belong to the same moment even at midnight.
  TDateTime now = Now();
  return FormatDateTime(settings.LongDateFormat, now, settings) + " " +
         FormatDateTime(settings.ShortTimeFormat, now, settings);
}

std::string TVersionInfoContainer::GetFileVersion() {
  return Format("%d.%d.%d.%d", {FMajor, FMinor, FRelease, FBuild});
}

std::string TVersionInfoContainer::GetProductVersion() {
  // Order of precedence: the linked file version, then the product version set explicitly, then
  // the "ProductVersion" key.
  if (FLinkVersions) return GetFileVersion();
  if (!FProductVersion.empty()) return FProductVersion;
  return KeyValue("ProductVersion");
}

std::string TVersionInfoContainer::GetFileVersionString() {
  return FAutoFileString ? GetFileVersion() : KeyValue("FileVersion");
}

std::string TVersionInfoContainer::GetProductVersionString() {
  return FAutoProductString ? GetProductVersion() : KeyValue("ProductVersion");
}

bool TVersionInfoContainer::TryExpandExpression(const std::string& propertyName, const std::string& value,
                                                std::string& result, bool raiseErrors) {
  // Without an expander this reports failure, and GenerateVersionInfoRC then gives up. It also
  // passes one string as both `value` and `result`, so an expander must finish reading before it
  // writes.
  if (!FExpand) return false;
  return FExpand(propertyName, value, result, raiseErrors);
}

// --- the routines ------------------------------------------------------------------

TVersionRec TVersionInfo::GetVersion(const std::string& fileName, const TVersionMessageProc& onMessage,
                                     int32_t statusTag) {
  auto say = [&](const std::string& text) {
    if (onMessage) onMessage(text, statusTag);
  };
  TVersionRec rec;
  // An empty file name asks for the version of this program itself.
  if (fileName.empty()) {
    // This library is an ELF file, which has no version resource: its
    // version is the one it was built with.
    const std::filesystem::path self = ProgramFile();
    rec.FullFileName = self.string();
    rec.FileName = self.filename().string();
    rec.MajorVersion = KESTRO_VERSION_MAJOR;
    rec.MinorVersion = KESTRO_VERSION_MINOR;
    rec.ReleaseVersion = KESTRO_VERSION_RELEASE;
    rec.BuildVersion = KESTRO_VERSION_BUILD;
    rec.FileVersion =
        Format("%d.%d.%d.%d", {rec.MajorVersion, rec.MinorVersion, rec.ReleaseVersion, rec.BuildVersion});
    rec.ProductVersion = rec.FileVersion;
    rec.Loaded = true;
    return rec;
  }

  std::vector<uint8_t> bytes;
  std::string error;
  TPEVersionResource resource;
  // Load runs only after a successful read. When the image simply has no version resource, both
  // error texts are empty and just the first message is given.
  if (!ReadFileBytes(fileName, bytes, error) || !resource.Load(bytes)) {
    say("Version Information block not in file");
    if (error.empty()) error = resource.Error();
    if (!error.empty()) say("Cannot read the version information of " + fileName + ": " + error);
    return rec;
  }
  rec.FullFileName = fileName;
  rec.FileName = std::filesystem::path(fileName).filename().string();

  std::vector<uint8_t> fixed;
  // The path of one backslash leads to the root block, whose value is the fixed file information.
  // A failure here is reported but does not end the call, as the text values may still be
  // readable.
  if (!resource.Query("\\", fixed)) {
    say("Can't read fixed file information (VerQueryValue returned false)");
  } else if (fixed.size() < kFixedInfoSize || TImage(fixed.data(), fixed.size()).U32(0) != kFixedInfoSignature) {
    say("Can't read fixed file information");
  } else {
    TImage info(fixed.data(), fixed.size());
    // Each half holds two 16-bit numbers: 0x00010002 and 0x00030004 give version 1.2.3.4.
    uint32_t ms = info.U32(8), ls = info.U32(12);
    rec.Signature = Hex(info.U32(0), 8);
    rec.MajorVersion = static_cast<uint16_t>(ms >> 16);
    rec.MinorVersion = static_cast<uint16_t>(ms & 0xFFFF);
    rec.ReleaseVersion = static_cast<uint16_t>(ls >> 16);
    rec.BuildVersion = static_cast<uint16_t>(ls & 0xFFFF);
  }
  rec.FileVersion = Format("%d.%d.%d.%d", {rec.MajorVersion, rec.MinorVersion, rec.ReleaseVersion, rec.BuildVersion});

  std::vector<uint8_t> translation;
  if (resource.Query("\\VarFileInfo\\Translation", translation) && translation.size() >= 4) {
    TImage t(translation.data(), translation.size());
    // Only the first language pair is used: language 0x0409 and code page 0x04E4 lead to the table
    // "040904E4".
    std::string block = "\\StringFileInfo\\" + Hex(t.U16(0), 4) + Hex(t.U16(2), 4);
    struct Field {
      const char* Name;
      std::string* Target;
    } fields[] = {{"FileDescription", &rec.FileDescription}, {"InternalName", &rec.InternalName},
                  {"LegalCopyright", &rec.LegalCopyright},   {"LegalTradeMarks", &rec.LegalTrademarks},
                  {"OriginalFilename", &rec.OriginalFilename}, {"ProductName", &rec.ProductName},
                  {"ProductVersion", &rec.ProductVersion},   {"Comments", &rec.Comments},
                  {"CompanyName", &rec.CompanyName}};
    // The result is ignored on purpose, since a value missing from the table leaves its field as
    // it was.
    for (const Field& f : fields) resource.QueryText(block + "\\" + f.Name, *f.Target);
  }
  rec.Loaded = true;
  return rec;
}

// Reads and parses the file anew on each call. Any failure gives empty text, so a missing value
// cannot be told from an unreadable file.
std::string TVersionInfo::GetCustomValue(const std::string& fileName, const std::string& valueName) {
  if (fileName.empty()) return std::string();
  std::vector<uint8_t> bytes;
  std::string error;
  TPEVersionResource resource;
  if (!ReadFileBytes(fileName, bytes, error) || !resource.Load(bytes)) return std::string();
  std::vector<uint8_t> translation;
  if (!resource.Query("\\VarFileInfo\\Translation", translation) || translation.size() < 4) return std::string();
  TImage t(translation.data(), translation.size());
  std::string value;
  resource.QueryText("\\StringFileInfo\\" + Hex(t.U16(0), 4) + Hex(t.U16(2), 4) + "\\" + valueName, value);
  return value;
}

std::string TVersionInfo::GetFileFlagString(IVersionInformation* info) {
  if (!info) return std::string();
  // The debug and private flags together give 0x01 | 0x08 = 0x09, written as "0x09L".
  uint32_t flags = (info->GetIsDebugFlag() ? 0x01 : 0) | (info->GetIsPreReleaseFlag() ? 0x02 : 0) |
                   (info->GetIsPrivateFlag() ? 0x08 : 0) | (info->GetIsSpecialFlag() ? 0x20 : 0);
  return "0x" + Hex(flags, 2) + "L";
}

void TVersionInfo::LoadFromPropertySet(const TRef<IPropertySet>& set, IVersionInformation& info) {
  // A null set gets an empty type name and so raises like a set of the wrong type. This comparison
  // is sensitive to letter case.
  std::string type = set ? set->TypeName() : std::string();
  if (type != "Win32 Version Numbers" && type != "Win32 Version Info")
    throw EAssertionFailed("Invalid property set passed to TVersionInfo.LoadFromPropertySet!");
  // A set of this type supplies the keys, so old ones must go first. A "Win32 Version Numbers" set
  // leaves the existing keys in place.
  if (type == "Win32 Version Info") info.SetVersionInfoKeys(std::string());

  std::string list = set->GetPropertyList();
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The last name moves `start` to size + 1, which ends the loop: for "A,B" it goes 0, 2, 4.
    start = comma == std::string::npos ? list.size() + 1 : comma + 1;
    // These identify the property set and say nothing about the version.
    if (name == "ObjectID" || name == "Name") continue;
    std::string value = set->GetPropertyAsString(name, false);
    // Keeps the property as a version key while its flag is on and removes the key otherwise, so
    // the script has no entry for a flag that is off.
    auto flagKey = [&](bool on) {
      if (on)
        info.SetVersionInfoKey(name, value);
      else
        info.RemoveVersionInfoKey(name);
    };
    // Text that is no number counts as 0. A name that no branch knows becomes a version key, which
    // is how additional entries reach the script.
    if (name == "MajorVersion") info.SetMajorVersion(StrToIntDef(value, 0));
    else if (name == "MinorVersion") info.SetMinorVersion(StrToIntDef(value, 0));
    else if (name == "ReleaseVersion") info.SetReleaseVersion(StrToIntDef(value, 0));
    else if (name == "BuildVersion") info.SetBuildVersion(StrToIntDef(value, 0));
    else if (name == "ProductVersion") info.SetProductVersion(value);
    else if (name == "DLL" || name == "FileTypeDLL") info.SetIsDLLFileType(StrToBoolDef(value, false));
    else if (name == "FileTypeDRV") info.SetIsDriverFileType(StrToBoolDef(value, false));
    else if (name == "FileTypeVXD") info.SetIsVXDFileType(StrToBoolDef(value, false));
    else if (name == "FileSubType") info.SetFileSubType(static_cast<uint32_t>(StrToIntDef(value, 0)));
    else if (name == "SpecialBuild" || name == "FileFlagSpecial") info.SetIsSpecialFlag(StrToBoolDef(value, false));
    else if (name == "PrivateBuild" || name == "FileFlagPrivate") {
      info.SetIsPrivateFlag(StrToBoolDef(value, false));
      flagKey(info.GetIsPrivateFlag());
    } else if (name == "PreReleaseBuild" || name == "FileFlagPreRelease") {
      info.SetIsPreReleaseFlag(StrToBoolDef(value, false));
      flagKey(info.GetIsPreReleaseFlag());
    } else if (name == "FileFlagDebug" || name == "DebugBuild") info.SetIsDebugFlag(StrToBoolDef(value, false));
    else if (name == "Locale") info.SetLocale(StrToIntDef(value, 0));
    else if (name == "CodePage") info.SetCodePage(StrToIntDef(value, 0));
    else if (name == "AutoUpdateFileVersionString") info.SetAutoUpdateFileVersionString(StrToBoolDef(value, true));
    else if (name == "AutoUpdateProductVersionString") info.SetAutoUpdateProductVersionString(StrToBoolDef(value, true));
    else if (name == "LinkProductVersion") info.SetLinkFileAndProductVersion(StrToBoolDef(value, true));
    else if (name == "IncludeCompileDate") info.SetIncludeCompileDate(StrToBoolDef(value, true));
    else if (name == "FileVersionString") info.SetVersionInfoKey("FileVersion", value);
    else if (name == "ProductVersionString") info.SetVersionInfoKey("ProductVersion", value);
    else info.SetVersionInfoKey(name, value);
  }
  // Done after the loop, because the flag may come at any place in the list and the last branch
  // may have stored the details as an ordinary key.
  if (info.GetIsSpecialFlag())
    info.SetVersionInfoKey("SpecialBuildDetails", set->GetPropertyAsString("SpecialBuildDetails", false));
  else
    info.RemoveVersionInfoKey("SpecialBuildDetails");
}

bool TVersionInfo::GenerateVersionInfoRC(IVersionInformation& info, std::vector<std::string>& lines,
                                         const std::string& moduleName, bool writeHeader,
                                         const TGenerateResourceScriptCallback& callback) {
  // This changes `info` itself; the edits to `keys` below work on a copy. Lines are appended to
  // `lines`, and when the result is false it may already hold part of a script.
  if (!info.GetIsSpecialFlag()) info.RemoveVersionInfoKey("SpecialBuildDetails");
  TStringList keys;
  keys.SetText(info.GetVersionInfoKeys());
  if (info.GetIncludeCompileDate()) keys.SetValue("CompileDate", info.GetCompileDate());
  if (writeHeader) lines.push_back("1 VERSIONINFO");

  std::string fileVersion = info.GetFileVersion();
  std::string productVersion = info.GetProductVersion();
  if (!info.TryExpandExpression("ProductVersion", productVersion, productVersion, false)) return false;
  // An empty product version after expansion falls back to the file version, as linked versions
  // do.
  if (info.GetLinkFileAndProductVersion() || productVersion.empty()) productVersion = fileVersion;
  std::string numbers;
  if (fileVersion == "0.0.0.0" && FourGroups(productVersion, numbers)) fileVersion = numbers;
  if (callback) {
    bool handled = false;
    callback(fileVersion, productVersion, handled);
    // A callback that sets `handled` takes over, and nothing more is written here.
    if (handled) return false;
  }
  // The loop below writes only names found in `keys`, so both version strings need an entry even
  // if it is empty.
  if (keys.IndexOfName("FileVersion") < 0) keys.Add("FileVersion=");
  if (keys.IndexOfName("ProductVersion") < 0) keys.Add("ProductVersion=");

  lines.push_back("FILEVERSION " + Replace(fileVersion, '.', ','));
  // The header takes numbers only. A product version such as "2.0 beta" lacks four groups, and the
  // file version stands in for it.
  std::string headerProduct = FourGroups(productVersion, numbers) ? numbers : fileVersion;
  lines.push_back("PRODUCTVERSION " + Replace(headerProduct, '.', ','));
  lines.push_back("FILEFLAGSMASK 0x" + Hex(63, 2) + "L");
  lines.push_back("FILEFLAGS " + GetFileFlagString(&info));
  lines.push_back("FILEOS 0x" + Hex(0x40004, 1) + "L");
  if (info.GetIsDLLFileType())
    lines.push_back("FILETYPE 0x2L");
  else if (info.GetIsDriverFileType())
    lines.push_back("FILETYPE 0x3L");
  else if (info.GetIsVXDFileType())
    lines.push_back("FILETYPE 0x5L");
  else
    lines.push_back("FILETYPE 0x1L");
  lines.push_back("FILESUBTYPE 0x" + Hex(info.GetFileSubType(), 2) + "L");
  lines.push_back("BEGIN");
  lines.push_back("    BLOCK \"StringFileInfo\"");
  lines.push_back("    BEGIN");
  // Locale 1033 and code page 1252 give "0409" and "04E4", together the table name that GetVersion
  // looks up. The mask keeps each part to four digits.
  std::string locale = Hex(static_cast<uint32_t>(info.GetLocale()) & 0xFFFF, 4);
  lines.push_back("         BLOCK \"" + locale + Hex(static_cast<uint32_t>(info.GetCodePage()) & 0xFFFF, 4) + "\"");
  lines.push_back("         BEGIN");
  for (int i = 0; i < keys.Count(); ++i) {
    std::string name = keys.Names(i);
    std::string value = keys.Values(name);
    // The module name goes in before the expansion, so the expander does not meet these two
    // placeholders.
    value = FastReplace(value, "$(ModuleName)", moduleName);
    value = FastReplace(value, "$(MSBuildProjectName)", moduleName);
    if (!info.TryExpandExpression(name, value, value, false)) return false;
    std::string text;
    if (SameTextAZ(name, "FILEVERSION")) {
      // The FILEVERSION line is already written, so a text of the user's own changes the string
      // entry but not the numbers in the header.
      if (!info.GetAutoUpdateFileVersionString()) fileVersion = value;
      text = fileVersion;
    } else if (SameTextAZ(name, "PRODUCTVERSION")) {
      if (!info.GetAutoUpdateProductVersionString()) productVersion = value;
      text = productVersion;
    } else if (HasOnlySpacesTabsAndLineBreaks(value)) {
      continue;
    } else {
      text = value;
    }
    // The script receives the two characters \0, which the resource compiler turns into the
    // closing null.
    lines.push_back("              VALUE \"" + RcString(name) + "\", \"" + RcString(text) + "\\0\"");
  }
  lines.push_back("         END");
  lines.push_back("    END");
  lines.push_back("    BLOCK \"VarFileInfo\"");
  lines.push_back("    BEGIN");
  // Must name the same language and code page as the table above, or readers that follow the
  // translation will not find the strings. The code page is decimal here: 0x0409, 1252.
  lines.push_back("         VALUE \"Translation\", 0x" + locale + ", " + std::to_string(info.GetCodePage()));
  lines.push_back("    END");
  lines.push_back("END");
  return true;
}

}  // namespace Kestro::Core
