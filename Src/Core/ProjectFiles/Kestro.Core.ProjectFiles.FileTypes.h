// Project file types: how a file name maps onto a file generation and
// format, the interfaces through which every format is read and written, and
// the two factories that pick the reader or writer. The choice rests on the
// file extension alone (any letter case); the content is never inspected.
//
//   ".rvp5"  text format                 ".rvx5"  XML format
//   ".rvz5"  zipped text format          ".ksxml" legacy KSXML (written on request)
//   ".rvp", ".rvp2" to ".rvp4", other extensions: legacy KSXML of generation 1 to 4
//   ".rvpz", ".rvz", ".rvz2" to ".rvz4": zipped legacy KSXML
// Another generation-5 extension (".rvp1", ".rvx9" ...) raises "Invalid
// project file format" when read. Writers: ".rvz5" zipped text, ".rvx5"
// XML, ".ksxml" KSXML, anything else text.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

enum class TProjectFileType : uint8_t { dsl = 0, xml = 1, ksxml = 2 };

class IProjectReader : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectReader, "{C3B5E2A9-1D74-4F6C-8E0B-9A2D7F35C418}")
  // True when the project came from an older generation.
  virtual bool GetIsModified() = 0;
  virtual TProjectFileVersion GetProjectVersion() = 0;
  // Opens the file for reading and reads it.
  virtual TRef<IQXProject> LoadFromFile(const std::string& fileName) = 0;
  virtual TRef<IQXProject> LoadFromStream(TStream& stream) = 0;
};

class IProjectWriter : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectWriter, "{8F0D3A61-2C9B-4B7E-A5F2-6E14D0C9B273}")
  // Builds the whole file in memory first; the file is replaced only once
  // that succeeded (through a temporary file and a rename). False when
  // writing failed without an exception.
  virtual bool WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                           const TEncoding* encoding) = 0;
  // `prettyFormat` asks the XML-based writers for indented output.
  virtual bool WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                             bool prettyFormat) = 0;
};

// The generation of a lower-cased extension (with its dot), whether it is
// zipped, and its format.
TProjectFileVersion GetProjectVersion(const std::string& extension, bool& zipped, TProjectFileType& fileType);

// The extension of a file name with its dot, lower-cased ("" without one).
std::string ProjectFileExtension(const std::string& fileName);

class TProjectReaderFactory {
 public:
  // Raises "Invalid project file format" for an unknown generation-5
  // extension.
  static TRef<IProjectReader> CreateReader(const std::string& fileName);
};

class TProjectWriterFactory {
 public:
  static TRef<IProjectWriter> CreateWriter(const std::string& fileName);
};

// The largest project file that is read (the limit of the XML loads too):
// well above what the writers make for a project that fits in memory (a
// million actions are about 500 MB in the text format), so that whatever
// the library saves it can load again.
inline constexpr int64_t MaxProjectFileSize = int64_t{2047} * 1024 * 1024;

// Every project load opens its file through these: only a regular file is
// read (a device would read until memory runs out, a named pipe would wait
// for a writer that never comes), it is opened without waiting, and it is
// read up to MaxProjectFileSize bytes. Anything else raises EFOpenError
// naming the file and the reason. OpenProjectFile hands the open
// descriptor on; ReadProjectFile reads the whole file into `into`.
TOwnedFd OpenProjectFile(const std::string& fileName);
void ReadProjectFile(const std::string& fileName, TMemoryStream& into);

// The bytes of `stream` from its position to its end, leaving it at its
// end as ReadToEnd does. A memory stream's bytes are viewed where they
// stand (valid while its content stays); another stream's are read into
// `storage`, which the view then shows.
std::string_view RemainingBytes(TStream& stream, std::string& storage);

// Every project writer's WriteToFile first refuses a project whose load
// left something out (IQXProjectLoadProblems): the save would lose it
// without a word. Raises an error naming the first problem.
void CheckNothingLostOnSave(const TRef<IQXProject>& project, const std::string& fileName);

// Writes `bytes` as the whole new content of `fileName` through a temporary
// file and a rename; raises EOSError naming the file when that fails.
void ReplaceProjectFile(const std::string& fileName, std::string_view bytes);

}  // namespace Kestro::Core
