/*
 * Reads and writes zipped project files through libzip, whose functions are bound at run time and
 * called through the table that Zip() returns. For a load, ReadZipFile extracts one entry into a
 * memory stream and the wrapped reader parses that stream. For a save, the wrapped writer fills a
 * memory stream, WriteZipFile packs it into a temporary archive, and the finished bytes then
 * replace the target. Both directions take the archive password from one mutex-guarded setting.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.ZipStreams.h"

#include <zip.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.DynamicLibrary.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

namespace {

// libzip (and the compression and cipher libraries it brings) is loaded by
// the first zipped project rather than with the library, so that a start
// that opens none does not pay for it. The entry points are looked up by
// name.
#define KS_ZIP_ENTRY_POINTS(X)                                                                                  \
  X(zip_close) X(zip_discard) X(zip_error_fini) X(zip_error_init_with_code) X(zip_error_strerror) X(zip_fclose) \
  X(zip_fdopen) X(zip_file_add) X(zip_file_set_encryption) X(zip_file_strerror) X(zip_fopen_index) X(zip_fread) \
  X(zip_get_num_entries) X(zip_name_locate) X(zip_open) X(zip_set_default_password) X(zip_set_file_compression) \
  X(zip_source_buffer) X(zip_source_free) X(zip_stat_index) X(zip_stat_init) X(zip_strerror)

// Each name in the list becomes a pointer with the exact type zip.h declares: X(zip_fread) gives
// decltype(&::zip_fread) zip_fread = nullptr. The decltype only names the function, so it creates
// no link dependency on libzip.
struct TZipApi {
#define KS_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
  KS_ZIP_ENTRY_POINTS(KS_ZIP_MEMBER)
#undef KS_ZIP_MEMBER
};

// Binds every listed name by its spelling. Error() is looked at once after all the binds, so no
// partly bound table is returned when it reports a failure.
TZipApi LoadZip() {
  TZipApi api;
  TDynamicLibrary library("libzip.so.4");
#define KS_ZIP_BIND(name) library.Bind(api.name, #name);
  KS_ZIP_ENTRY_POINTS(KS_ZIP_BIND)
#undef KS_ZIP_BIND
  if (!library.Error().empty()) throw Exception("Zipped projects cannot be read or written: " + library.Error());
  return api;
}

// The loaded library; raises when it cannot be loaded (a later call tries
// again).
const TZipApi& Zip() {
  // A local static is initialised once even when several threads arrive first together. It counts
  // as uninitialised when LoadZip throws, which is what makes the later retry work.
  static const TZipApi api = LoadZip();
  return api;
}

std::mutex gPasswordLock;  // guards gPassword
std::string gPassword = "kx4tqnbvrpdh;";

// Discarding drops an archive without writing its pending changes, which suits both reading and a
// write that failed halfway. After a successful zip_close the handle is already freed, so the
// owner must let go of it first.
struct TZipCloser {
  void operator()(zip_t* za) const {
    if (za) Zip().zip_discard(za);
  }
};
using TZipArchive = std::unique_ptr<zip_t, TZipCloser>;

struct TZipFileCloser {
  void operator()(zip_file_t* f) const {
    if (f) Zip().zip_fclose(f);
  }
};

// An entry name that is an absolute path or climbs out of the archive.
bool IsUnsafeEntryName(const std::string& name) {
  // An empty name is refused too, as is a drive prefix such as "C:".
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
  size_t start = 0;
  // Walks the parts between slashes of either kind: "a/../b" gives "a", "..", "b" and is refused,
  // while "a..b" is a single part and passes. The <= also admits the empty part after a trailing
  // slash; start then becomes size + 1 and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Appends the entry at `index` to `destination`.
void ExtractEntry(zip_t* za, zip_uint64_t index, const std::string& fileName, TStream& destination) {
  zip_stat_t st;
  Zip().zip_stat_init(&st);
  if (Zip().zip_stat_index(za, index, 0, &st) != 0)
    throw Exception("Cannot read the zip archive " + fileName + ": " + Zip().zip_strerror(za));
  // libzip may give no name; the empty string put in its place is refused by the next check.
  std::string name = st.name ? st.name : "";
  if (IsUnsafeEntryName(name))
    throw Exception("The zip archive " + fileName + " holds an entry with an unsafe name: " + name);
  auto tooLarge = [&] {
    return Exception("The project in the zip archive " + fileName + " is larger than " +
                     std::to_string(MaxProjectEntrySize) + " bytes");
  };
  // Refuses on the stated size before anything is inflated.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > MaxProjectEntrySize) throw tooLarge();
  std::unique_ptr<zip_file_t, TZipFileCloser> file(Zip().zip_fopen_index(za, index, 0));
  if (!file) throw Exception("Cannot read the project from the zip archive " + fileName + ": " + Zip().zip_strerror(za));
  // The size in the archive's directory may lie: count what inflates, and
  // stop where it passes that size (an entry that inflates to more is
  // damaged, or made to fill the memory) or, without one, the limit.
  const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
  // With a stated size of 1000 the loop accepts 1000 bytes in total, and the read that brings the
  // total to 1001 or more raises.
  const uint64_t limit = sized ? st.size : MaxProjectEntrySize;
  char buffer[65536];
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = Zip().zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0)
      throw Exception("Cannot read the project from the zip archive " + fileName + ": " +
                      Zip().zip_file_strerror(file.get()));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit && !sized) throw tooLarge();
    if (total > limit)
      throw Exception("The project in the zip archive " + fileName + " is damaged: it inflates to more than the " +
                      std::to_string(limit) + " bytes the archive gives as its size");
    // Reached only after the limit checks, so the block that passes the limit is never written.
    destination.WriteBuffer(buffer, n);
  }
}

class TQXProjectZipToStream : public TInterfacedObject, public IQXProjectZipStream {
 public:
  bool ReadZipFile(const std::string& fileName, TProjectFileVersion version, TStream& destination) override {
    int error = 0;
    // Until libzip has opened the archive the descriptor belongs to fd, which is therefore
    // released only on success.
    TOwnedFd fd = OpenProjectFile(fileName);
    TZipArchive za(Zip().zip_fdopen(fd.Get(), ZIP_RDONLY, &error));
    // The archive owns the descriptor once it is open.
    if (za) fd.Release();
    if (!za) {
      // There is no archive handle to ask for a message here, so the code is turned into an error
      // object. Its text is copied before zip_error_fini frees it.
      zip_error_t ze;
      Zip().zip_error_init_with_code(&ze, error);
      std::string reason = Zip().zip_error_strerror(&ze);
      Zip().zip_error_fini(&ze);
      throw Exception("Cannot open the zip archive " + fileName + ": " + reason);
    }
    std::string password = ProjectZipPassword();
    // Must come before an entry is opened, because libzip takes the default password at that
    // point.
    Zip().zip_set_default_password(za.get(), password.c_str());
    destination.SetPosition(0);
    zip_int64_t named = Zip().zip_name_locate(za.get(), ProjectZipEntryName(version).c_str(), 0);
    if (named >= 0) ExtractEntry(za.get(), static_cast<zip_uint64_t>(named), fileName, destination);
    // The size stands for success only if the destination was empty on entry, as the new stream in
    // LoadFromFile is. A named entry of zero bytes counts as not found, and the first entry is
    // tried instead.
    if (destination.GetSize() > 0) return true;
    if (Zip().zip_get_num_entries(za.get(), 0) > 0) {
      destination.SetPosition(0);
      ExtractEntry(za.get(), 0, fileName, destination);
      return true;
    }
    return false;
  }

  bool WriteZipFile(const std::string& fileName, TStream& source, bool usePassword) override {
    source.SetPosition(0);
    std::string data = source.ReadToEnd();
    std::filesystem::path temp =
        std::filesystem::path(TPathUtils::GetTemporaryPath()) / ("kestro-zip-" + TGUID::NewGuid().ToString() + ".tmp");
    // Removes the temporary file on every way out, including exceptions. It is declared before
    // guard, so an unfinished archive is discarded before its file is deleted. The error_code
    // overload keeps the destructor from throwing.
    struct TRemove {
      std::filesystem::path Path;
      ~TRemove() {
        std::error_code ec;
        std::filesystem::remove(Path, ec);
      }
    } removeTemp{temp};
    int error = 0;
    zip_t* za = Zip().zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) throw Exception("Cannot create the zip archive " + fileName);
    TZipArchive guard(za);
    // The 0 leaves the buffer with the caller: libzip reads it only during zip_close, so data must
    // live and stay unchanged until then.
    zip_source_t* src = Zip().zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src) throw Exception("Cannot write the zip archive " + fileName + ": " + Zip().zip_strerror(za));
    zip_int64_t index = Zip().zip_file_add(za, ProjectZipEntryName(TProjectFileVersion::rv5).c_str(), src, ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      Zip().zip_source_free(src);
      throw Exception("Cannot write the zip archive " + fileName + ": " + Zip().zip_strerror(za));
    }
    Zip().zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    if (usePassword) {
      std::string password = ProjectZipPassword();
      if (Zip().zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
        throw Exception("Cannot write the zip archive " + fileName + ": " + Zip().zip_strerror(za));
    }
    // The compression, encryption and writing happen here, so most write errors surface at this
    // call. On failure the handle stays valid, which lets its message be read and guard discard
    // it.
    if (Zip().zip_close(za) != 0) throw Exception("Cannot write the zip archive " + fileName + ": " + Zip().zip_strerror(za));
    guard.release();
    TFileStream written(temp.string(), fmOpenRead);
    ReplaceProjectFile(fileName, written.ReadToEnd());
    return true;
  }
};

}  // namespace

void SetProjectZipPassword(const std::string& password) {
  std::lock_guard<std::mutex> g(gPasswordLock);
  gPassword = password;
}

// Returns a copy made under the lock, so a later change of the setting does not touch a password
// already in use.
std::string ProjectZipPassword() {
  std::lock_guard<std::mutex> g(gPasswordLock);
  return gPassword;
}

// The number in the extension does not follow the generation: rv3 gives "project.qxp6". The
// default covers rv5, the generation under which WriteZipFile names its entry.
std::string ProjectZipEntryName(TProjectFileVersion version) {
  switch (version) {
    case TProjectFileVersion::rv1: return "project.qxp";
    case TProjectFileVersion::rv2: return "project.qxp2";
    case TProjectFileVersion::rv3: return "project.qxp6";
    case TProjectFileVersion::rv4: return "project.qxp7";
    default: return "project.qxp8";
  }
}

TRef<IQXProjectZipStream> NewProjectZipStream() { return MakeObject<TQXProjectZipToStream>(); }

TRef<IQXProject> TZipProjectReader::LoadFromFile(const std::string& fileName) {
  TMemoryStream unzipped;
  NewProjectZipStream()->ReadZipFile(fileName, FReader->GetProjectVersion(), unzipped);
  // Extraction leaves the position at the end of the data, so the reader needs it moved back.
  unzipped.SetPosition(0);
  return FReader->LoadFromStream(unzipped);
}

// The check runs before anything is produced, and a false from the inner writer returns before the
// archive is started, so the target file is untouched in both cases.
bool TCompressedProjectWriter::WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                                           const TEncoding* encoding) {
  CheckNothingLostOnSave(project, fileName);
  TMemoryStream unzipped;
  if (!FWriter->WriteToStream(project, unzipped, encoding, false)) return false;
  unzipped.SetPosition(0);
  // The edit password only decides whether the entry is encrypted; the key is
  // ProjectZipPassword().
  return NewProjectZipStream()->WriteZipFile(fileName, unzipped, !project->GetEditPassword().empty());
}

}  // namespace Kestro::Core
