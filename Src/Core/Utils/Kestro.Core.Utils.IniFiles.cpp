#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"

namespace Kestro::Core {

namespace {

// The lines of a file's text, each ended by CR LF.
std::string JoinLines(const TStringList& list) {
  std::string text;
  for (const auto& line : list) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The bytes of an INI file's text in `encoding` (with its mark when `bom`),
// such that the next load reads the same text. A file without a mark is read
// as UTF-8 when its bytes are valid UTF-8, else in the ANSI code page; so a
// file kept in the ANSI code page whose bytes would now read as UTF-8 (or
// whose text that code page cannot hold) is written as UTF-8 with its mark
// instead, and `encoding` and `bom` say so.
std::string EncodeForReadingBack(const std::string& text, const TEncoding*& encoding, bool& bom) {
  std::string bytes = encoding->GetBytes(text);
  if (encoding->CodePage() == TEncoding::ANSI()->CodePage() && !bom) {
    const bool high = std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if ((high && IsValidUtf8(bytes)) || encoding->GetString(bytes) != text) {
      encoding = TEncoding::UTF8();
      bom = true;
      bytes = encoding->GetBytes(text);
    }
  }
  return bom ? encoding->GetPreamble() + bytes : bytes;
}

bool StartsTextLocale(std::string_view prefix, std::string_view s) {
  if (prefix.empty()) return true;
  std::string up = UnicodeUpperCase(prefix);
  std::string us = UnicodeUpperCase(s);
  return us.compare(0, up.size(), up) == 0;
}

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- TCustomIniFile -----------------------------------------------------------------

void TCustomIniFile::ReadSections(const std::string& prefix, TStringList& strings) {
  TStringList all;
  ReadSections(all);
  strings.Clear();
  for (const auto& name : all)
    if (StartsTextLocale(prefix, name)) strings.Add(name);
}

void TCustomIniFile::ReadSubSections(const std::string& section, TStringList& strings, bool recurse) {
  TStringList all;
  ReadSections(all);
  strings.Clear();
  const std::string prefix = section.empty() ? std::string() : section + "\\";
  for (const auto& name : all) {
    if (!StartsTextLocale(prefix, name)) continue;
    std::string rest = name.substr(prefix.size());
    if (rest.empty()) continue;
    if (!recurse && rest.find('\\') != std::string::npos) continue;
    strings.Add(rest);
  }
}

bool TCustomIniFile::SectionExists(const std::string& section) {
  TStringList keys;
  ReadSection(section, keys);
  return keys.Count() > 0;
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident) {
  TStringList keys;
  ReadSection(section, keys);
  return keys.IndexOf(ident) >= 0;
}

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t defaultValue) {
  std::string text = ReadString(section, ident, "");
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = "$" + text.substr(2);
  return StrToIntDef(text, defaultValue);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

namespace {
template <class Convert>
double ReadConverted(TCustomIniFile& ini, const std::string& section, const std::string& ident, double def,
                     Convert convert) {
  std::string text = ini.ReadString(section, ident, "");
  if (text.empty()) return def;
  try {
    return convert(text);
  } catch (const EConvertError&) {
    return def;
  }
}
}  // namespace

double TCustomIniFile::ReadFloat(const std::string& section, const std::string& ident, double defaultValue) {
  return ReadConverted(*this, section, ident, defaultValue, [](const std::string& t) { return StrToFloat(t); });
}

TDateTime TCustomIniFile::ReadDate(const std::string& section, const std::string& ident, TDateTime defaultValue) {
  return ReadConverted(*this, section, ident, defaultValue, [](const std::string& t) { return StrToDate(t); });
}

TDateTime TCustomIniFile::ReadDateTime(const std::string& section, const std::string& ident,
                                       TDateTime defaultValue) {
  return ReadConverted(*this, section, ident, defaultValue, [](const std::string& t) { return StrToDateTime(t); });
}

TDateTime TCustomIniFile::ReadTime(const std::string& section, const std::string& ident, TDateTime defaultValue) {
  return ReadConverted(*this, section, ident, defaultValue, [](const std::string& t) { return StrToTime(t); });
}

void TCustomIniFile::WriteFloat(const std::string& section, const std::string& ident, double value) {
  WriteString(section, ident, FloatToStr(value));
}

void TCustomIniFile::WriteDate(const std::string& section, const std::string& ident, TDateTime value) {
  WriteString(section, ident, DateToStr(value));
}

void TCustomIniFile::WriteDateTime(const std::string& section, const std::string& ident, TDateTime value) {
  WriteString(section, ident, DateTimeToStr(value));
}

void TCustomIniFile::WriteTime(const std::string& section, const std::string& ident, TDateTime value) {
  WriteString(section, ident, TimeToStr(value));
}

int64_t TCustomIniFile::ReadBinaryStream(const std::string& section, const std::string& ident, TStream& value) {
  std::string text = ReadString(section, ident, "");
  if (text.empty()) return 0;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  int64_t start = value.GetPosition();
  value.WriteBytes(bytes);
  value.SetPosition(start);
  return static_cast<int64_t>(bytes.size());
}

void TCustomIniFile::WriteBinaryStream(const std::string& section, const std::string& ident, TStream& value) {
  std::string bytes = value.ReadToEnd();
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kHexDigits[b >> 4]);
    text.push_back(kHexDigits[b & 15]);
  }
  WriteString(section, ident, text);
}

// --- TMemIniFile ----------------------------------------------------------------------

TMemIniFile::TMemIniFile(const std::string& fileName, const TEncoding* encoding, bool caseSensitive, bool)
    : TCustomIniFile(fileName), FEncoding(encoding), FCaseSensitive(caseSensitive) {
  LoadValues();
}

TMemIniFile::TMemIniFile(TStream* stream, const TEncoding* encoding, bool caseSensitive, bool)
    : TCustomIniFile(std::string()), FEncoding(encoding), FCaseSensitive(caseSensitive), FStream(stream) {
  LoadValues();
}

TMemIniFile::~TMemIniFile() {
  if (FAutoSave && FModified) {
    try {
      UpdateFile();
    } catch (...) {
      // A destructor must not throw; callers that need to know save with
      // UpdateFile themselves.
    }
  }
}

std::string TMemIniFile::PrepareKey(std::string_view key) const {
  return FCaseSensitive ? std::string(key) : UpperCaseAZ(key);
}

TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& name) const {
  auto it = FSectionsDict.find(PrepareKey(name));
  return it == FSectionsDict.end() ? nullptr : FSections[it->second].get();
}

TMemIniFile::TSection& TMemIniFile::AddSection(const std::string& name) {
  auto section = std::make_unique<TSection>();
  section->Name = name;
  FSectionsDict[PrepareKey(name)] = FSections.size();
  FSections.push_back(std::move(section));
  return *FSections.back();
}

void TMemIniFile::RebuildSectionsDict() {
  FSectionsDict.clear();
  for (size_t i = 0; i < FSections.size(); ++i) {
    // Several sections may share a prepared name after a change of the case
    // rule; the first one keeps the name, as when the file is read.
    FSectionsDict.try_emplace(PrepareKey(FSections[i]->Name), i);
    FSections[i]->DictValid = false;
  }
}

int TMemIniFile::FindEntryIndex(TSection& section, const std::string& key) const {
  if (!section.DictValid) {
    // Walked in order, so of repeated keys the last line wins.
    section.Dict.clear();
    for (size_t i = 0; i < section.Items.size(); ++i) section.Dict[PrepareKey(section.Items[i].Key)] = i;
    section.DictValid = true;
  }
  auto it = section.Dict.find(PrepareKey(key));
  return it == section.Dict.end() ? -1 : static_cast<int>(it->second);
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(TSection& section, const std::string& key) const {
  int i = FindEntryIndex(section, key);
  return i < 0 ? nullptr : &section.Items[static_cast<size_t>(i)];
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& defaultValue) {
  TSection* s = FindSection(section);
  if (!s) return defaultValue;
  const TEntry* e = FindEntry(*s, ident);
  if (!e || !e->HasValue) return defaultValue;
  return e->Value;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  TSection* s = FindSection(section);
  if (!s) s = &AddSection(section);
  int i = FindEntryIndex(*s, ident);
  if (i >= 0) {
    // A write marks the file modified even when the key had this value:
    // whether the content changed is for the saving caller to ask
    // (ContentChanged), as the options store does before it writes a file it
    // may have no right to write.
    TEntry& e = s->Items[static_cast<size_t>(i)];
    e.Value = value;
    e.HasValue = true;
  } else {
    s->Items.push_back(TEntry{ident, value, true});
    if (s->DictValid) s->Dict[PrepareKey(ident)] = s->Items.size() - 1;
  }
  FModified = true;
}

void TMemIniFile::ReadSection(const std::string& section, TStringList& strings) {
  strings.Clear();
  TSection* s = FindSection(section);
  if (!s) return;
  for (const auto& e : s->Items) strings.Add(e.Key);
}

void TMemIniFile::ReadSections(TStringList& strings) {
  strings.Clear();
  for (const auto& s : FSections) strings.Add(s->Name);
}

void TMemIniFile::ReadSectionValues(const std::string& section, TStringList& strings) {
  strings.Clear();
  TSection* s = FindSection(section);
  if (!s) return;
  for (const auto& e : s->Items) strings.Add(e.HasValue ? e.Key + "=" + e.Value : e.Key);
}

void TMemIniFile::EraseSection(const std::string& section) {
  auto it = FSectionsDict.find(PrepareKey(section));
  if (it == FSectionsDict.end()) return;
  FSections.erase(FSections.begin() + static_cast<ptrdiff_t>(it->second));
  RebuildSectionsDict();
  FModified = true;
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  TSection* s = FindSection(section);
  if (!s) return;
  int i = FindEntryIndex(*s, ident);
  if (i < 0) return;
  s->Items.erase(s->Items.begin() + i);
  s->DictValid = false;
  FModified = true;
}

bool TMemIniFile::SectionExists(const std::string& section) { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(const std::string& section, const std::string& ident) {
  TSection* s = FindSection(section);
  return s && FindEntryIndex(*s, ident) >= 0;
}

void TMemIniFile::Clear() {
  if (!FSections.empty()) FModified = true;
  FSections.clear();
  FSectionsDict.clear();
}

void TMemIniFile::GetStrings(TStringList& list) const {
  list.Clear();
  for (const auto& s : FSections) {
    list.Add("[" + s->Name + "]");
    for (const auto& e : s->Items) list.Add(e.HasValue ? e.Key + "=" + e.Value : e.Key);
    list.Add("");
  }
}

void TMemIniFile::ParseLines(const TStringList& list) {
  FSections.clear();
  FSectionsDict.clear();
  TSection* current = nullptr;
  for (const auto& raw : list) {
    std::string_view line = TrimControlsAndSpaces(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name(TrimControlsAndSpaces(line.substr(1, line.size() - 2)));
      current = FindSection(name);
      if (!current) current = &AddSection(name);
      continue;
    }
    if (!current) continue;  // lines before the first section
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      current->Items.push_back(TEntry{std::string(line), std::string(), false});
    } else {
      current->Items.push_back(TEntry{std::string(TrimRightControlsAndSpaces(line.substr(0, eq))),
                                      std::string(TrimLeftControlsAndSpaces(line.substr(eq + 1))), true});
    }
    current->DictValid = false;
  }
}

void TMemIniFile::SetStrings(const TStringList& list) {
  ParseLines(list);
  FModified = true;
}

void TMemIniFile::LoadValues() {
  std::string text;
  bool have = false;
  if (FStream) {
    FStream->SetPosition(0);
    const TEncoding* enc = FEncoding;
    bool bom = false;
    text = TFileReader::LoadFromStream(*FStream, enc, bom);
    if (!FEncoding) {
      FEncoding = enc == TEncoding::ASCII() ? TEncoding::UTF8() : enc;
      FWriteBOM = bom;
    }
    have = true;
  } else if (!FFileName.empty()) {
    struct stat st;
    if (::stat(FFileName.c_str(), &st) == 0) {
      const TEncoding* enc = FEncoding;
      bool bom = false;
      if (!S_ISREG(st.st_mode)) throw EFOpenError("Cannot open file \"" + FFileName + "\". Not a regular file");
      try {
        text = TFileReader::LoadFromFile(FFileName, fmOpenRead | fmShareDenyWrite, enc, bom);
      } catch (const EFOpenError&) {
        throw;
      } catch (const Exception& e) {
        // Read errors do not name the file by themselves.
        throw EReadError("Cannot read file \"" + FFileName + "\". " + e.Message());
      }
      if (!FEncoding) {
        // Plain ASCII is read as UTF-8, so that later text of any kind can
        // be written back.
        FEncoding = enc == TEncoding::ASCII() ? TEncoding::UTF8() : enc;
        FWriteBOM = bom;
      }
      have = true;
    }
  }
  if (have) {
    TStringList list;
    list.SetText(text);
    ParseLines(list);
  } else {
    FSections.clear();
    FSectionsDict.clear();
  }
  TStringList saved;
  GetStrings(saved);
  FFileText = JoinLines(saved);
  FModified = false;
}

bool TMemIniFile::ContentChanged() const {
  TStringList list;
  GetStrings(list);
  return JoinLines(list) != FFileText;
}

void TMemIniFile::UpdateFile() {
  TStringList list;
  GetStrings(list);
  std::string text = JoinLines(list);
  // Without a known encoding a new file is written as UTF-8 without mark.
  const TEncoding* enc = FEncoding ? FEncoding : TEncoding::UTF8();
  bool bom = FEncoding ? FWriteBOM : false;
  std::string bytes = EncodeForReadingBack(text, enc, bom);
  if (FEncoding) {
    FEncoding = enc;
    FWriteBOM = bom;
  }
  if (FStream) {
    FStream->SetPosition(0);
    FStream->WriteBytes(bytes);
    FStream->SetSize(static_cast<int64_t>(bytes.size()));
  } else if (FPrivateFile) {
    if (int err = ReplaceFileContents(FFileName, bytes, 0600, TReplaceMode::Tighten))
      throw EFCreateError("Cannot create file \"" + FFileName + "\". " + SysErrorMessage(err));
  } else {
    TFileWriter::SaveBytesToFile(FFileName, bytes);
  }
  FFileText = std::move(text);
  FModified = false;
}

void TMemIniFile::Rename(const std::string& fileName, bool reload) {
  if (fileName != FFileName) FModified = true;
  FFileName = fileName;
  if (reload) LoadValues();
}

void TMemIniFile::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  RebuildSectionsDict();
}

// --- profile functions ---------------------------------------------------------------

namespace {

// One parsed line of a profile file, kept with its original text so that a
// rewrite changes only the lines it must.
struct TProfileLine {
  std::string Text;
  enum class TKind { Other, Section, Entry } Kind = TKind::Other;
  std::string Name;   // section or key name, trimmed
  std::string Value;  // trimmed, quotes removed
  bool HasValue = false;
};

struct TProfileFile {
  std::vector<TProfileLine> Lines;
  const TEncoding* Encoding = nullptr;
  bool HasBOM = false;
  bool Exists = false;
};

// Guards every read-modify-write of a profile file by this process's threads.
std::mutex& ProfileLock() {
  static std::mutex m;
  return m;
}

bool SameName(std::string_view a, std::string_view b) { return UnicodeUpperCase(a) == UnicodeUpperCase(b); }

TProfileLine ParseProfileLine(std::string text) {
  TProfileLine l;
  std::string_view t = TrimControlsAndSpaces(text);
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']');
    l.Kind = TProfileLine::TKind::Section;
    l.Name = std::string(TrimControlsAndSpaces(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
  } else if (!t.empty() && t[0] != ';') {
    l.Kind = TProfileLine::TKind::Entry;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
      l.Name = std::string(t);
    } else {
      l.Name = std::string(TrimControlsAndSpaces(t.substr(0, eq)));
      std::string_view v = TrimControlsAndSpaces(t.substr(eq + 1));
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      l.Value = std::string(v);
      l.HasValue = true;
    }
  }
  l.Text = std::move(text);
  return l;
}

TProfileFile LoadProfile(const std::string& fileName) {
  TProfileFile f;
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
  const TEncoding* enc = nullptr;
  bool bom = false;
  std::string text;
  try {
    text = TFileReader::LoadFromFile(fileName, fmOpenRead | fmShareDenyNone, enc, bom);
  } catch (const std::exception&) {
    return f;  // an unreadable file reads as empty, as the profile functions do
  }
  f.Exists = true;
  f.Encoding = enc == TEncoding::ASCII() ? TEncoding::UTF8() : enc;
  f.HasBOM = bom;
  TStringList list;
  list.SetText(text);
  for (const auto& line : list) f.Lines.push_back(ParseProfileLine(line));
  return f;
}

// A profile file as last read, with what identifies that state on disk and
// look-up tables for the names that count (the first section of a name, the
// first key of a name in it).
struct TCachedProfile {
  TProfileFile File;
  struct stat Stat {};
  // True when a later change of the file must show in its stat data: the
  // file was last modified long enough before it was read that a change
  // after the read gets a later time, even where file times are coarse.
  bool Trusted = false;
  std::unordered_map<std::string, size_t> Sections;  // upper-cased name -> header line
  std::unordered_map<size_t, std::unordered_map<std::string, size_t>> Keys;  // header line -> key -> line
};

bool SameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether a file modified at `modified` and read at `readAt` can be trusted
// to show a later change in its times. File systems stamp times from a
// clock that may lag by a tick, or keep whole seconds (a time with no
// fraction is taken as such): within that margin of the read, a change
// could carry the same time and size, so the file is read again instead.
bool OldEnough(const struct timespec& modified, const struct timespec& readAt) {
  const int64_t margin = modified.tv_nsec == 0 ? 2'000'000'000 : 100'000'000;
  const int64_t m = static_cast<int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec;
  const int64_t r = static_cast<int64_t>(readAt.tv_sec) * 1'000'000'000 + readAt.tv_nsec;
  return r - m > margin;
}

void IndexProfile(TCachedProfile& c) {
  std::unordered_map<std::string, size_t>* keys = nullptr;
  for (size_t i = 0; i < c.File.Lines.size(); ++i) {
    const TProfileLine& line = c.File.Lines[i];
    if (line.Kind == TProfileLine::TKind::Section) {
      // Only the first section of a name is ever searched.
      keys = c.Sections.try_emplace(UnicodeUpperCase(line.Name), i).second ? &c.Keys[i] : nullptr;
    } else if (line.Kind == TProfileLine::TKind::Entry && keys) {
      keys->try_emplace(UnicodeUpperCase(line.Name), i);
    }
  }
}

// The files read lately, by name (callers hold ProfileLock). Every call
// checks the file's stat data, so a change by any writer is seen by the next
// call, with the same results as reading the file on every call.
std::unordered_map<std::string, std::unique_ptr<TCachedProfile>>& ProfileCache() {
  static std::unordered_map<std::string, std::unique_ptr<TCachedProfile>> cache;
  return cache;
}

constexpr size_t kProfileCacheFiles = 16;

const TCachedProfile& CachedProfile(const std::string& fileName) {
  auto& cache = ProfileCache();
  struct stat st;
  const bool exists = ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  auto it = cache.find(fileName);
  if (it != cache.end() && exists && it->second->Trusted && SameFileState(it->second->Stat, st)) return *it->second;
  if (it != cache.end()) cache.erase(it);
  auto c = std::make_unique<TCachedProfile>();
  struct timespec readAt;
  ::clock_gettime(CLOCK_REALTIME, &readAt);
  c->File = LoadProfile(fileName);
  if (exists && c->File.Exists) {
    struct stat after;
    c->Stat = st;
    c->Trusted = ::stat(fileName.c_str(), &after) == 0 && SameFileState(st, after) && OldEnough(st.st_mtim, readAt);
  }
  IndexProfile(*c);
  if (cache.size() >= kProfileCacheFiles) cache.erase(cache.begin());
  return *cache.emplace(fileName, std::move(c)).first->second;
}

void ForgetProfile(const std::string& fileName) { ProfileCache().erase(fileName); }

bool SaveProfile(const std::string& fileName, const TProfileFile& f) {
  std::string text;
  for (const auto& l : f.Lines) {
    text += l.Text;
    text += "\r\n";
  }
  try {
    const TEncoding* enc = f.Encoding ? f.Encoding : TEncoding::UTF8();
    bool bom = f.HasBOM;
    TFileWriter::SaveBytesToFile(fileName, EncodeForReadingBack(text, enc, bom));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Index of the first section line named `section`, or -1.
int FindProfileSection(const TProfileFile& f, std::string_view section) {
  for (size_t i = 0; i < f.Lines.size(); ++i)
    if (f.Lines[i].Kind == TProfileLine::TKind::Section && SameName(f.Lines[i].Name, section))
      return static_cast<int>(i);
  return -1;
}

// The end (exclusive) of the section whose header is at `start`.
size_t SectionEnd(const TProfileFile& f, size_t start) {
  size_t i = start + 1;
  while (i < f.Lines.size() && f.Lines[i].Kind != TProfileLine::TKind::Section) ++i;
  return i;
}

int FindProfileKey(const TProfileFile& f, int sectionIndex, std::string_view key) {
  if (sectionIndex < 0) return -1;
  size_t end = SectionEnd(f, static_cast<size_t>(sectionIndex));
  for (size_t i = static_cast<size_t>(sectionIndex) + 1; i < end; ++i)
    if (f.Lines[i].Kind == TProfileLine::TKind::Entry && SameName(f.Lines[i].Name, key)) return static_cast<int>(i);
  return -1;
}

// Cuts `s` to at most `units` UTF-16 units (never inside a surrogate pair's
// encoding: a cut pair is dropped whole).
std::string CutToUnits(const std::string& s, size_t units) {
  if (Utf16Length(s) <= units) return s;
  return s.substr(0, ByteOffsetOfUtf16(s, units));
}

}  // namespace

std::string Profile::ReadValue(const std::string& fileName, const std::string& section, const std::string& key,
                               const std::string& defaultValue, size_t bufferSize, size_t& length) {
  std::string result;
  {
    std::lock_guard<std::mutex> guard(ProfileLock());
    const TCachedProfile& c = CachedProfile(fileName);
    const TProfileLine* found = nullptr;
    if (auto s = c.Sections.find(UnicodeUpperCase(section)); s != c.Sections.end()) {
      const auto& keys = c.Keys.at(s->second);
      if (auto k = keys.find(UnicodeUpperCase(key)); k != keys.end()) found = &c.File.Lines[k->second];
    }
    if (found && found->HasValue)
      result = found->Value;
    else
      result = std::string(TrimRightControlsAndSpaces(defaultValue));
  }
  if (bufferSize == 0) {
    length = 0;
    return std::string();
  }
  result = CutToUnits(result, bufferSize - 1);
  length = Utf16Length(result);
  return result;
}

std::vector<std::string> Profile::ReadNames(const std::string& fileName, const std::string* section,
                                            size_t bufferSize, size_t& length) {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> guard(ProfileLock());
    const TProfileFile& f = CachedProfile(fileName).File;
    if (!section) {
      for (const auto& l : f.Lines)
        if (l.Kind == TProfileLine::TKind::Section) names.push_back(l.Name);
    } else {
      int s = FindProfileSection(f, *section);
      if (s >= 0) {
        size_t end = SectionEnd(f, static_cast<size_t>(s));
        for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
          if (f.Lines[i].Kind == TProfileLine::TKind::Entry) names.push_back(f.Lines[i].Name);
      }
    }
  }
  // Each name takes its units plus a terminator; the list ends with one
  // more terminator. What does not fit is cut at bufferSize - 2 units.
  size_t total = 0;
  for (const auto& n : names) total += Utf16Length(n) + 1;
  if (bufferSize < 2) {
    length = 0;
    return {};
  }
  if (total <= bufferSize - 1) {
    length = total;
    return names;
  }
  size_t room = bufferSize - 2;
  std::vector<std::string> fitting;
  for (const auto& n : names) {
    size_t len = Utf16Length(n);
    if (len + 1 <= room) {
      fitting.push_back(n);
      room -= len + 1;
    } else {
      if (room > 0) fitting.push_back(CutToUnits(n, room));
      break;
    }
  }
  length = bufferSize - 2;
  return fitting;
}

size_t Profile::FileCharCount(const std::string& fileName) {
  try {
    return Utf16Length(TFileReader::LoadFromFile(fileName, fmOpenRead | fmShareDenyNone));
  } catch (const std::exception&) {
    return 0;
  }
}

bool Profile::Write(const std::string& fileName, const std::string& section, const std::string* key,
                    const std::string* value) {
  std::lock_guard<std::mutex> guard(ProfileLock());
  TProfileFile f = CachedProfile(fileName).File;
  // Whatever happens to the write, the next call reads the file again.
  ForgetProfile(fileName);
  int s = FindProfileSection(f, section);
  if (!key) {
    if (s < 0) return true;
    size_t end = SectionEnd(f, static_cast<size_t>(s));
    f.Lines.erase(f.Lines.begin() + s, f.Lines.begin() + static_cast<ptrdiff_t>(end));
    return SaveProfile(fileName, f);
  }
  int k = FindProfileKey(f, s, *key);
  if (!value) {
    if (k < 0) return true;
    f.Lines.erase(f.Lines.begin() + k);
    return SaveProfile(fileName, f);
  }
  TProfileLine line = ParseProfileLine(*key + "=" + *value);
  if (k >= 0) {
    f.Lines[static_cast<size_t>(k)] = std::move(line);
  } else if (s >= 0) {
    // After the section's last non-blank line.
    size_t pos = SectionEnd(f, static_cast<size_t>(s));
    while (pos > static_cast<size_t>(s) + 1 && TrimControlsAndSpaces(f.Lines[pos - 1].Text).empty()) --pos;
    f.Lines.insert(f.Lines.begin() + static_cast<ptrdiff_t>(pos), std::move(line));
  } else {
    f.Lines.push_back(ParseProfileLine("[" + section + "]"));
    f.Lines.push_back(std::move(line));
  }
  return SaveProfile(fileName, f);
}

// --- TIniFile --------------------------------------------------------------------------

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) {
  size_t length = 0;
  return Profile::ReadValue(FFileName, section, ident, defaultValue, 2048, length);
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  if (!Profile::Write(FFileName, section, &ident, &value)) throw EIniFileException("Unable to write to " + FFileName);
}

void TIniFile::ReadSection(const std::string& section, TStringList& strings) {
  size_t size = 1024, length = 0;
  std::vector<std::string> names = Profile::ReadNames(FFileName, &section, size, length);
  while (length == size - 2) {
    size *= 4;
    names = Profile::ReadNames(FFileName, &section, size, length);
  }
  strings.Clear();
  for (auto& n : names) strings.Add(std::move(n));
}

void TIniFile::ReadSections(TStringList& strings) {
  size_t size = 16384, length = 0;
  std::vector<std::string> names = Profile::ReadNames(FFileName, nullptr, size, length);
  if (length == size - 2) {
    // The names fill the buffer: size it from the whole file instead.
    size = Profile::FileCharCount(FFileName) + 2;
    names = Profile::ReadNames(FFileName, nullptr, size, length);
  }
  strings.Clear();
  for (auto& n : names) strings.Add(std::move(n));
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& strings) {
  TStringList keys;
  ReadSection(section, keys);
  strings.Clear();
  for (const auto& k : keys) strings.Add(k + "=" + ReadString(section, k, ""));
}

void TIniFile::EraseSection(const std::string& section) {
  if (!Profile::Write(FFileName, section, nullptr, nullptr))
    throw EIniFileException("Unable to write to " + FFileName);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Profile::Write(FFileName, section, &ident, nullptr);
}

void TIniFile::UpdateFile() {}

// --- TStringHash --------------------------------------------------------------------------

TStringHash::TStringHash(size_t size) : FBuckets(size == 0 ? 1 : size) {}

uint32_t TStringHash::HashOf(std::string_view key) {
  uint32_t hash = 0;
  for (char16_t c : Utf8ToUtf16(key)) hash = ((hash << 2) | (hash >> 30)) ^ static_cast<uint32_t>(c);
  return hash;
}

void TStringHash::Add(const std::string& key, int value) {
  FBuckets[HashOf(key) % FBuckets.size()].push_back(TItem{key, value});
}

void TStringHash::Clear() {
  for (auto& b : FBuckets) b.clear();
}

const TStringHash::TItem* TStringHash::Find(const std::string& key) const {
  for (const auto& item : FBuckets[HashOf(key) % FBuckets.size()])
    if (item.Key == key) return &item;
  return nullptr;
}

TStringHash::TItem* TStringHash::Find(const std::string& key) {
  return const_cast<TItem*>(static_cast<const TStringHash*>(this)->Find(key));
}

void TStringHash::Remove(const std::string& key) {
  auto& bucket = FBuckets[HashOf(key) % FBuckets.size()];
  auto it = std::find_if(bucket.begin(), bucket.end(), [&](const TItem& i) { return i.Key == key; });
  if (it != bucket.end()) bucket.erase(it);
}

bool TStringHash::Modify(const std::string& key, int value) {
  TItem* item = Find(key);
  if (!item) return false;
  item->Value = value;
  return true;
}

int TStringHash::ValueOf(const std::string& key) const {
  const TItem* item = Find(key);
  return item ? item->Value : -1;
}

std::string TStringListHelper::GetKeyName(const TStringList& list, int index) {
  const std::string& line = list.Strings(index);
  size_t p = line.find(list.NameValueSeparator());
  return p == std::string::npos ? line : line.substr(0, p);
}

}  // namespace Kestro::Core
