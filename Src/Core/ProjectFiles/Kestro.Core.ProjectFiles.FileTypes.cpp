/*
 * Picks the reader or writer for a file name and holds the file access that the formats share. The
 * extension is cut from the name; for reading it becomes a generation and a zipped flag, from
 * which the factory builds a reader, wrapped in an unzipping one where needed, while the writer
 * factory compares the extension directly. On loading, a file is opened and checked through its
 * descriptor, then read whole into a memory stream. On saving, a writer first has the project
 * checked for load problems, then hands over finished bytes to replace the file.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.DSL.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.KSXML.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.XML.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.ZipStreams.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// The character at index 4 gives the generation and the one at index 3 tells whether the file is
// zipped. ".rvz3" has '3' and 'z', so it is zipped generation 3; ".ksxml" has 'm' and 'x', so it
// is unzipped generation 1. The first two comparisons expect lower case, as ProjectFileExtension
// returns it.
TProjectFileVersion GetProjectVersion(const std::string& extension, bool& zipped, TProjectFileType& fileType) {
  zipped = false;
  fileType = TProjectFileType::dsl;
  // Needs its own case because the 'z' stands at index 4 here, while the general rule below looks
  // at index 3.
  if (extension == ".rvpz") {
    zipped = true;
    return TProjectFileVersion::rv1;
  }
  if (extension == ".rvp") return TProjectFileVersion::rv1;
  TProjectFileVersion version;
  char fifth = extension.size() > 4 ? extension[4] : '0';
  int digit = fifth >= '0' && fifth <= '9' ? fifth - '0' : 0;
  switch (digit) {
    case 0: version = TProjectFileVersion::rv1; break;
    case 2: version = TProjectFileVersion::rv2; break;
    case 3: version = TProjectFileVersion::rv3; break;
    case 4: version = TProjectFileVersion::rv4; break;
    // The digits 1 and 5 to 9 land here; CreateReader then turns away the extensions it does not
    // match exactly.
    default:
      version = TProjectFileVersion::rv5;
      if (SameTextAZ(extension, ".rvx5")) fileType = TProjectFileType::xml;
      break;
  }
  zipped = extension.size() > 3 && (extension[3] == 'z' || extension[3] == 'Z');
  return version;
}

std::string ProjectFileExtension(const std::string& fileName) {
  size_t sep = fileName.find_last_of("/\\");
  size_t dot = fileName.rfind('.');
  // A dot before the last separator belongs to a directory: "a.b/file" has no extension.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
  return LowerCaseAZ(fileName.substr(dot));
}

TRef<IProjectReader> TProjectReaderFactory::CreateReader(const std::string& fileName) {
  std::string ext = ProjectFileExtension(fileName);
  bool zipped = false;
  TProjectFileType type = TProjectFileType::dsl;
  TProjectFileVersion version = GetProjectVersion(ext, zipped, type);
  switch (version) {
    case TProjectFileVersion::pfInvalid:
      throw Exception("Invalid project file format");
    case TProjectFileVersion::rv5:
      if (ext == ".rvp5") return MakeObject<TDSLProjectReader>(version);
      if (ext == ".rvx5") return MakeObject<TXMLProjectReader>(version);
      if (ext == ".rvz5") return MakeObject<TZipProjectReader>(MakeObject<TDSLProjectReader>(version));
      throw Exception("Invalid project file format");
    default: {
      TRef<IProjectReader> reader = MakeObject<TKSXMLProjectReader>(version);
      return zipped ? TRef<IProjectReader>(MakeObject<TZipProjectReader>(reader)) : reader;
    }
  }
}

TRef<IProjectWriter> TProjectWriterFactory::CreateWriter(const std::string& fileName) {
  std::string ext = ProjectFileExtension(fileName);
  if (ext == ".rvz5") return MakeObject<TCompressedProjectWriter>(MakeObject<TDSLProjectWriter>());
  if (ext == ".rvx5") return MakeObject<TXMLProjectWriter>();
  if (ext == ".ksxml") return MakeObject<TKSXMLProjectWriter>();
  return MakeObject<TDSLProjectWriter>();
}

TOwnedFd OpenProjectFile(const std::string& fileName) {
  const std::string named = "Cannot open the project file \"" + fileName + "\": ";
  // c_str() ends at the first NUL, so such a name would open a different, shorter path.
  if (fileName.find('\0') != std::string::npos) throw EFOpenError(named + "the name contains a NUL character");
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFOpenError(named + SysErrorMessage(errno));
  TOwnedFd owned(fd);
  struct stat st {};
  // The checks look at the open descriptor rather than the name, so they hold for the file that is
  // read afterwards, even if the name comes to mean another one meanwhile.
  if (::fstat(fd, &st) != 0) throw EFOpenError(named + SysErrorMessage(errno));
  if (!S_ISREG(st.st_mode)) throw EFOpenError(named + "it is not a regular file");
  if (st.st_size > MaxProjectFileSize)
    throw EFOpenError(named + "it is larger than the limit of " + std::to_string(MaxProjectFileSize) + " bytes");
  return owned;
}

void ReadProjectFile(const std::string& fileName, TMemoryStream& into) {
  TOwnedFd fd = OpenProjectFile(fileName);
  into.Clear();
  // Read straight into a buffer of the file's size: a large file is then
  // held once, not grown and copied step by step.
  struct stat st {};
  // If the size cannot be had, zero is taken and the second loop reads everything in chunks.
  const int64_t expected = ::fstat(fd.Get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  into.SetSize(expected);
  int64_t total = 0;
  auto fail = [&](int error) {
    throw EFOpenError("Cannot read the project file \"" + fileName + "\": " + SysErrorMessage(error));
  };
  while (total < expected) {
    ssize_t n = ::read(fd.Get(), into.Memory() + total, static_cast<size_t>(expected - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    // The file ended before its reported size; the SetSize below cuts off the part that was not
    // filled.
    if (n == 0) break;
    total += n;
  }
  into.SetSize(total);
  into.SetPosition(total);
  // When all expected bytes came there may be more: a file of 100 bytes that grew to 150 gets its
  // last 50 here. After an early end this is skipped.
  if (total == expected) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(errno);
      if (n == 0) break;
      total += n;
      // The file may grow while it is read: the limit holds for what is read.
      if (total > MaxProjectFileSize)
        throw EFOpenError("Cannot open the project file \"" + fileName + "\": it is larger than the limit of " +
                          std::to_string(MaxProjectFileSize) + " bytes");
      into.WriteBuffer(buffer, n);
    }
  }
  // The text format's reader starts at the current position, so without this it would find
  // nothing.
  into.SetPosition(0);
}

std::string_view RemainingBytes(TStream& stream, std::string& storage) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    const int64_t size = stream.GetSize(), from = stream.GetPosition();
    if (from >= size) return {};
    stream.SetPosition(size);
    // With 30 bytes and the position at 10, the view shows the last 20.
    return memory->View().substr(static_cast<size_t>(from));
  }
  storage = stream.ReadToEnd();
  return storage;
}

void CheckNothingLostOnSave(const TRef<IQXProject>& project, const std::string& fileName) {
  const std::vector<TProjectLoadProblem> problems = LoadProblemsOf(project);
  if (problems.empty()) return;
  throw Exception("The project cannot be saved to " + fileName + ": its file held " +
                  std::to_string(problems.size()) + " part(s) that could not be read, which saving would lose (" +
                  FormatLoadProblem(project->GetFileName(), problems.front()) + ")");
}

void ReplaceProjectFile(const std::string& fileName, std::string_view bytes) {
  if (int error = ReplaceFileContents(fileName, bytes))
    throw EOSError("Cannot write the project file " + fileName + ": " + SysErrorMessage(error));
}

}  // namespace Kestro::Core
