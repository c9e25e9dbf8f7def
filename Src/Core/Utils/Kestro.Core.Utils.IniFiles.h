// INI files of the engine.
//
// `TCustomIniFile` gives the typed readers and writers on top of a
// descendant's ReadString/WriteString. `TMemIniFile` holds a whole file in
// memory (sections and keys in file order, looked up through dictionaries,
// keys without a value kept) and writes it back as a whole with `UpdateFile`:
// every section as "[name]", its lines, then one empty line, each line ended
// by CR LF, in the file's encoding with its byte-order mark. Comments and
// blank lines are not kept.
//
// `TIniFile` reads and writes through per-call profile functions: every call
// sees the file as it is on disk (a file whose size, times or identity have
// not changed since it was last read is not read again) and every change
// rewrites it in place, keeping the file's other lines, comments included. Their look-up rules: section and
// key names compared without regard to letter case; the first section and
// the first key of a name win; names and values trimmed, and a value
// enclosed in matching quotes loses them. A value read this way is cut to
// 2047 characters (UTF-16 units); `TKestroIniFile` (Kestro.Core.Utils.KestroIniFile.h)
// reads values of any length.
//
// None of these classes locks: callers share one object across threads only
// under a lock of their own.
//
//   TMemIniFile ini(path, TEncoding::UTF8());
//   ini.WriteString("Section", "Key", "Value");
//   ini.UpdateFile();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

// A failed write through the profile functions ("Unable to write to <file>").
KS_DECLARE_EXCEPTION(EIniFileException, Exception);

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  const std::string& FileName() const noexcept { return FFileName; }

  virtual std::string ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) = 0;
  virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value) = 0;
  // The keys of a section, in order (the list is cleared first).
  virtual void ReadSection(const std::string& section, TStringList& strings) = 0;
  // All section names, in order (the list is cleared first).
  virtual void ReadSections(TStringList& strings) = 0;
  // Section names that begin with `prefix` (letter case ignored); an empty
  // prefix gives all.
  virtual void ReadSections(const std::string& prefix, TStringList& strings);
  // For each section named `section` + "\" + rest, the rest; rests holding a
  // further backslash only with `recurse`. An empty `section` lists the
  // top-level names.
  virtual void ReadSubSections(const std::string& section, TStringList& strings, bool recurse = false);
  virtual void ReadSectionValues(const std::string& section, TStringList& strings) = 0;
  virtual void EraseSection(const std::string& section) = 0;
  virtual void DeleteKey(const std::string& section, const std::string& ident) = 0;
  virtual void UpdateFile() = 0;

  // True when the section has at least one key.
  virtual bool SectionExists(const std::string& section);
  virtual bool ValueExists(const std::string& section, const std::string& ident);

  // Decimal, or hexadecimal after "$" or (longer than two characters) "0x"
  // in any case; the default for text that does not read.
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t defaultValue);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  // ReadInteger with the default as 0 or 1; non-zero is true ("True" gives
  // the default).
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue);
  void WriteBool(const std::string& section, const std::string& ident, bool value);
  // Empty text gives the default; text the conversion (current format
  // settings) rejects gives the default; other errors propagate.
  double ReadFloat(const std::string& section, const std::string& ident, double defaultValue);
  TDateTime ReadDate(const std::string& section, const std::string& ident, TDateTime defaultValue);
  TDateTime ReadDateTime(const std::string& section, const std::string& ident, TDateTime defaultValue);
  TDateTime ReadTime(const std::string& section, const std::string& ident, TDateTime defaultValue);
  void WriteFloat(const std::string& section, const std::string& ident, double value);
  void WriteDate(const std::string& section, const std::string& ident, TDateTime value);
  void WriteDateTime(const std::string& section, const std::string& ident, TDateTime value);
  void WriteTime(const std::string& section, const std::string& ident, TDateTime value);
  // Decodes two hexadecimal digits per byte (up to the first pair that is not
  // one) into `value` at its position, restores the position and returns the
  // number of bytes written; 0 for empty text.
  int64_t ReadBinaryStream(const std::string& section, const std::string& ident, TStream& value);
  // The bytes of `value` from its position to its end as hexadecimal text.
  void WriteBinaryStream(const std::string& section, const std::string& ident, TStream& value);

 protected:
  std::string FFileName;
};

class TMemIniFile : public TCustomIniFile {
 public:
  // Loads the file at once (a missing file gives an empty one). Without an
  // encoding the file's encoding is detected and kept for saving.
  explicit TMemIniFile(const std::string& fileName, const TEncoding* encoding = nullptr,
                       bool caseSensitive = false, bool useLocale = false);
  // Works on `stream` instead of a file (not owned; it must outlive this).
  TMemIniFile(TStream* stream, const TEncoding* encoding, bool caseSensitive = false, bool useLocale = false);
  // With AutoSave set and changes pending, writes the file first; a failure
  // of that write is swallowed (a destructor cannot report it).
  ~TMemIniFile() override;

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) override;
  void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
  void ReadSection(const std::string& section, TStringList& strings) override;
  using TCustomIniFile::ReadSections;
  void ReadSections(TStringList& strings) override;
  void ReadSectionValues(const std::string& section, TStringList& strings) override;
  void EraseSection(const std::string& section) override;
  void DeleteKey(const std::string& section, const std::string& ident) override;
  // Writes the whole content and clears Modified.
  void UpdateFile() override;
  // Dictionary look-ups: a section without keys exists.
  bool SectionExists(const std::string& section) override;
  bool ValueExists(const std::string& section, const std::string& ident) override;

  void Clear();
  // The file's text lines as UpdateFile writes them.
  void GetStrings(TStringList& list) const;
  // Replaces the content by parsing `list` and sets Modified.
  void SetStrings(const TStringList& list);
  // Takes a new file name (Modified when it differs) and loads it when asked.
  void Rename(const std::string& fileName, bool reload);

  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool AutoSave() const noexcept { return FAutoSave; }
  void SetAutoSave(bool value) noexcept { FAutoSave = value; }
  bool Modified() const noexcept { return FModified; }
  // Whether the content differs from the file's as last loaded or saved.
  bool ContentChanged() const;
  void SetModified(bool value) noexcept { FModified = value; }
  const TEncoding* Encoding() const noexcept { return FEncoding; }
  void SetEncoding(const TEncoding* value) noexcept { FEncoding = value; }
  // A private file (one that holds a user's settings and enciphered values)
  // is written readable by its owner only (mode 0600), and an existing
  // file's mode is narrowed to that when it is saved.
  bool PrivateFile() const noexcept { return FPrivateFile; }
  void SetPrivateFile(bool value) noexcept { FPrivateFile = value; }

 private:
  // One line of a section: key=value, or a bare key without value.
  struct TEntry {
    std::string Key;
    std::string Value;
    bool HasValue = true;
  };
  // A list of lines looked up through a dictionary from the prepared key
  // to the line index.
  struct TSection {
    std::string Name;
    std::vector<TEntry> Items;
    std::unordered_map<std::string, size_t> Dict;
    bool DictValid = false;
  };

  std::vector<std::unique_ptr<TSection>> FSections;
  std::unordered_map<std::string, size_t> FSectionsDict;
  const TEncoding* FEncoding = nullptr;
  bool FWriteBOM = true;
  bool FCaseSensitive = false;
  bool FModified = false;
  bool FAutoSave = false;
  bool FPrivateFile = false;
  std::string FFileText;  // the content as last loaded or saved
  TStream* FStream = nullptr;

  std::string PrepareKey(std::string_view key) const;
  TSection* FindSection(const std::string& name) const;
  TSection& AddSection(const std::string& name);
  const TEntry* FindEntry(TSection& section, const std::string& key) const;
  int FindEntryIndex(TSection& section, const std::string& key) const;
  void RebuildSectionsDict();
  void LoadValues();
  void ParseLines(const TStringList& list);
};

// INI access through the per-call profile functions.
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}
  ~TIniFile() override;

  // The value read into a buffer of 2048 characters: longer values are cut
  // to their first 2047 characters.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) override;
  // Raises EIniFileException when the file cannot be written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
  void ReadSection(const std::string& section, TStringList& strings) override;
  using TCustomIniFile::ReadSections;
  void ReadSections(TStringList& strings) override;
  void ReadSectionValues(const std::string& section, TStringList& strings) override;
  void EraseSection(const std::string& section) override;
  // Failure is not reported.
  void DeleteKey(const std::string& section, const std::string& ident) override;
  // Every change is written at once, so there is nothing to flush.
  void UpdateFile() override;
};

// The per-call profile functions behind TIniFile, with the buffer rules
// their callers see. Sizes are in UTF-16 code units; a result that does not
// fit is cut.
namespace Profile {
// The value of `key` in `section`, or `defaultValue` (trailing blanks
// removed) when absent; cut to bufferSize - 1 units. `length` receives the
// units returned.
std::string ReadValue(const std::string& fileName, const std::string& section, const std::string& key,
                      const std::string& defaultValue, size_t bufferSize, size_t& length);
// The key names of a section (or, with `section` null, the section names)
// as they fit in a buffer of `bufferSize` units holding each name followed
// by a terminator and one terminator more. `length` receives the units
// used; bufferSize - 2 means the list was cut (the last name may be cut).
std::vector<std::string> ReadNames(const std::string& fileName, const std::string* section, size_t bufferSize,
                                   size_t& length);
// The length of the file in characters (UTF-16 units); 0 when unreadable.
size_t FileCharCount(const std::string& fileName);
// Writes a value; with `value` null deletes the key; with `key` null deletes
// the section. False when the file cannot be written.
bool Write(const std::string& fileName, const std::string& section, const std::string* key,
           const std::string* value);
}  // namespace Profile

// A string hash of a fixed number of buckets: {key, value} items.
class TStringHash {
 public:
  explicit TStringHash(size_t size = 256);
  void Add(const std::string& key, int value);
  void Clear();
  void Remove(const std::string& key);
  bool Modify(const std::string& key, int value);
  // -1 when absent.
  int ValueOf(const std::string& key) const;
  // The hash of a key: each UTF-16 unit folded in with
  // hash := (hash rotated left by 2 bits) xor unit.
  static uint32_t HashOf(std::string_view key);

 private:
  struct TItem {
    std::string Key;
    int Value;
  };
  std::vector<std::vector<TItem>> FBuckets;
  const TItem* Find(const std::string& key) const;
  TItem* Find(const std::string& key);
};

struct TStringListHelper {
  // The text of line `index` before the first name-value separator, the
  // whole line when it has none.
  static std::string GetKeyName(const TStringList& list, int index);
};

}  // namespace Kestro::Core
