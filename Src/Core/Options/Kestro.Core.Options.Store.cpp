#include "Core/Options/Kestro.Core.Options.Store.h"

#include <mutex>

#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "Core/Utils/Kestro.Core.Utils.h"

namespace Kestro::Core {

namespace detail {

// One options file held in memory for the whole process.
struct TSharedOptionsFile {
  std::recursive_mutex Lock;  // guards Ini (and the file behind it)
  std::string Path;
  std::string NoPathReason;  // why the file has no path (it is then read as empty)
  unsigned FolderMode = 0700;  // of the folders made for the file when it is first saved
  std::unique_ptr<TMemIniFile> Ini;
};

}  // namespace detail

namespace {

constexpr int32_t kMachineOpenTimeOut = 10000;
constexpr int32_t kCommitTimeOut = 20000;
const char kLineBreakText[] = "{[CRLF]}";

struct TSharedFiles {
  std::mutex Lock;  // serialises the opening of the files
  std::shared_ptr<detail::TSharedOptionsFile> Files[2];
};

TSharedFiles& SharedFiles() {
  // The holder is never freed: the library's unload code closes the files
  // through it.
  static TSharedFiles* files = new TSharedFiles;
  return *files;
}

std::shared_ptr<detail::TSharedOptionsFile> OpenSharedFile(TQXOptionType optionType) {
  TSharedFiles& shared = SharedFiles();
  std::lock_guard<std::mutex> guard(shared.Lock);
  auto& slot = shared.Files[optionType == ktMachine ? 1 : 0];
  if (slot) return slot;
  auto file = std::make_shared<detail::TSharedOptionsFile>();
  if (optionType == ktMachine) {
    file->Path = GetProductIniFileName();
  } else {
    // A user without a usable configuration folder (a home that does not
    // exist) reads the built-in defaults: only saving changes needs the
    // folder, and only that fails, saying which is missing.
    try {
      file->Path = GetProductUserIniFileName();
    } catch (const Exception& e) {
      file->NoPathReason = e.Message();
      file->Ini = std::make_unique<TMemIniFile>(std::string(), TEncoding::UTF8());
      file->Ini->SetAutoSave(false);
      slot = file;
      return slot;
    }
  }
  // The user's file holds enciphered values that the built-in key
  // deciphers: it and the folders made for it are the user's alone.
  file->FolderMode = optionType == ktMachine ? 0777 : 0700;
  TFileMutex mutex;
  if (optionType == ktMachine) mutex.SetTimeOut(kMachineOpenTimeOut);
  mutex.Acquire(file->Path);
  try {
    // A missing file (or folder) reads as empty: nothing is made until
    // options are saved.
    file->Ini = std::make_unique<TMemIniFile>(file->Path, TEncoding::UTF8());
    file->Ini->SetAutoSave(false);
    file->Ini->SetPrivateFile(optionType != ktMachine);
  } catch (...) {
    mutex.Release();
    throw;
  }
  mutex.Release();
  slot = file;
  return slot;
}

}  // namespace

TQXOptionsStore::TQXOptionsStore(TQXOptionType optionType)
    : FInifile(OpenSharedFile(optionType)), FOptionType(optionType) {}

TQXOptionsStore::~TQXOptionsStore() {
  if (FModified) {
    try {
      Commit();
    } catch (...) {
      // A destructor cannot report the failure.
    }
  }
}

void TQXOptionsStore::CloseSharedFiles() {
  TSharedFiles& shared = SharedFiles();
  std::lock_guard<std::mutex> guard(shared.Lock);
  shared.Files[0].reset();
  shared.Files[1].reset();
}

std::string TQXOptionsStore::EscapeLineBreaks(const std::string& value) {
  if (value.find_first_of("\r\n") == std::string::npos) return value;
  std::string out;
  out.reserve(value.size() + 16);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r') {
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += kLineBreakText;
    } else if (c == '\n') {
      out += kLineBreakText;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TQXOptionsStore::UnescapeLineBreaks(const std::string& value) {
  if (value.find(kLineBreakText) == std::string::npos) return value;
  return SuperFastStringReplace(value, kLineBreakText, "\r\n", TReplaceFlag::rfReplaceAll);
}

void TQXOptionsStore::CheckKey() const {
  if (FSection.empty()) throw Exception("Key Name not set!");
}

void TQXOptionsStore::SetKey(const std::string& key, bool erase) {
  FSection = key;
  if (erase) {
    std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
    FInifile->Ini->EraseSection(FSection);
  }
}

void TQXOptionsStore::PushKey(const std::string& key, bool erase) {
  if (FSection.empty()) {
    SetKey(key, erase);
    return;
  }
  FKeyStack.Insert(0, FSection);
  SetKey(FSection + "_" + key, erase);
}

void TQXOptionsStore::PopKey() {
  if (FKeyStack.Count() > 0) {
    FSection = FKeyStack[0];
    FKeyStack.Delete(0);
  } else {
    FSection.clear();
  }
}

bool TQXOptionsStore::HasKey(const std::string& key) {
  std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
  return FInifile->Ini->SectionExists(key);
}

void TQXOptionsStore::Commit() {
  std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
  // A page saved again with the values it had (its section erased and
  // written anew) leaves the file as it was: nothing to write.
  if (FInifile->Ini->Modified() && !FInifile->Ini->ContentChanged()) FInifile->Ini->SetModified(false);
  if (FInifile->Ini->Modified()) {
    if (FInifile->Path.empty()) throw Exception("Cannot save the options: " + FInifile->NoPathReason);
    TFileMutex mutex;
    mutex.SetTimeOut(kCommitTimeOut);
    mutex.Acquire(FInifile->Path);
    try {
      // A folder that cannot be made fails the save, naming the file.
      TPathUtils::ForceDirectories(TPathUtils::GetParentDir(FInifile->Path), FInifile->FolderMode);
      FInifile->Ini->UpdateFile();
    } catch (...) {
      mutex.Release();
      throw;
    }
    mutex.Release();
  }
  FModified = false;
}

// --- reading ------------------------------------------------------------------------

#define KS_STORE_READ(Method)                                             \
  CheckKey();                                                             \
  std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);            \
  return FInifile->Ini->Method(FSection, name, defaultValue)

bool TQXOptionsStore::ReadBool(const std::string& name, bool defaultValue) { KS_STORE_READ(ReadBool); }
TDateTime TQXOptionsStore::ReadDate(const std::string& name, TDateTime defaultValue) { KS_STORE_READ(ReadDate); }
TDateTime TQXOptionsStore::ReadDateTime(const std::string& name, TDateTime defaultValue) {
  KS_STORE_READ(ReadDateTime);
}
double TQXOptionsStore::ReadFloat(const std::string& name, double defaultValue) { KS_STORE_READ(ReadFloat); }
int32_t TQXOptionsStore::ReadInteger(const std::string& name, int32_t defaultValue) { KS_STORE_READ(ReadInteger); }
TDateTime TQXOptionsStore::ReadTime(const std::string& name, TDateTime defaultValue) { KS_STORE_READ(ReadTime); }

#undef KS_STORE_READ

std::string TQXOptionsStore::ReadString(const std::string& name, const std::string& defaultValue) {
  CheckKey();
  std::string value;
  {
    std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
    value = FInifile->Ini->ReadString(FSection, name, defaultValue);
  }
  return UnescapeLineBreaks(value);
}

void TQXOptionsStore::ReadCurrentSectionNames(TStringList& list) {
  CheckKey();
  std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
  FInifile->Ini->ReadSection(FSection, list);
}

void TQXOptionsStore::GetSectionNames(TStringList& list) {
  std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
  FInifile->Ini->ReadSections(list);
}

bool TQXOptionsStore::ValueExists(const std::string& name) {
  if (name.empty()) return false;
  CheckKey();
  std::lock_guard<std::recursive_mutex> guard(FInifile->Lock);
  return FInifile->Ini->ValueExists(FSection, name);
}

// --- writing ------------------------------------------------------------------------

#define KS_STORE_WRITE(Method)                                   \
  if (name.empty()) return;                                      \
  CheckKey();                                                    \
  {                                                              \
    std::lock_guard<std::recursive_mutex> guard(FInifile->Lock); \
    FInifile->Ini->Method(FSection, name, value);                \
  }                                                              \
  FModified = true

void TQXOptionsStore::WriteBool(const std::string& name, bool value) { KS_STORE_WRITE(WriteBool); }
void TQXOptionsStore::WriteDate(const std::string& name, TDateTime value) { KS_STORE_WRITE(WriteDate); }
void TQXOptionsStore::WriteDateTime(const std::string& name, TDateTime value) { KS_STORE_WRITE(WriteDateTime); }
void TQXOptionsStore::WriteFloat(const std::string& name, double value) { KS_STORE_WRITE(WriteFloat); }
void TQXOptionsStore::WriteInteger(const std::string& name, int32_t value) { KS_STORE_WRITE(WriteInteger); }
void TQXOptionsStore::WriteTime(const std::string& name, TDateTime value) { KS_STORE_WRITE(WriteTime); }

void TQXOptionsStore::WriteString(const std::string& name, const std::string& rawValue) {
  std::string value = EscapeLineBreaks(rawValue);
  KS_STORE_WRITE(WriteString);
}

#undef KS_STORE_WRITE

std::string TQXOptionsStore::GetFilename() { return FInifile ? FInifile->Path : std::string(); }

// --- factories -------------------------------------------------------------------------

TRef<IQXOptionsReader> NewOptionsReader(TQXOptionType optionType) {
  return TRef<IQXOptionsReader>(MakeObject<TQXOptionsStore>(optionType));
}

TRef<IQXOptionsWriter> NewOptionsWriter(TQXOptionType optionType) {
  return TRef<IQXOptionsWriter>(MakeObject<TQXOptionsStore>(optionType));
}

}  // namespace Kestro::Core
