// Zipped projects: a zip archive with one entry holding the project file of
// the matching generation ("project.qxp" for generation 1, "project.qxp2",
// "project.qxp6", "project.qxp7", "project.qxp8" for generations 2 to 5).
// Entries are deflated; with a password they use the traditional PKWARE
// encryption. Reading always supplies the password (it is ignored for an
// entry that is not encrypted); writing uses it only when asked.
//
// The password is a fixed text shared with older versions of the product,
// so it hides a project from a casual look only; it is a setting
// (`SetProjectZipPassword`) with that text as its default and is never shown.
//
// Reading is bounded: an entry larger than `MaxProjectEntrySize` bytes, one
// that inflates to more than the size the archive gives for it (reading
// stops there), an archive that is not a zip archive, and an
// entry whose name is an absolute path or climbs out of the archive ("..")
// raise an error naming the archive. Writing goes to a temporary file that
// replaces the target only when the archive is complete.
#pragma once

#include <cstdint>
#include <string>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

namespace Kestro::Core {

// The largest project entry read from an archive (512 MiB).
inline constexpr uint64_t MaxProjectEntrySize = 512ull * 1024 * 1024;

void SetProjectZipPassword(const std::string& password);
std::string ProjectZipPassword();

// The entry name of a generation.
std::string ProjectZipEntryName(TProjectFileVersion version);

class IQXProjectZipStream : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectZipStream, "{4B7E1F0C-9D23-4A8B-B6E5-1C2F3A4D5E6F}")
  // Creates the archive with `source` (from its start) as its one entry
  // "project.qxp8".
  virtual bool WriteZipFile(const std::string& fileName, TStream& source, bool usePassword) = 0;
  // Extracts the entry of the generation (else the first entry) into
  // `destination`; false when the archive holds no entry.
  virtual bool ReadZipFile(const std::string& fileName, TProjectFileVersion version, TStream& destination) = 0;
};

TRef<IQXProjectZipStream> NewProjectZipStream();

class TZipProjectReader : public TInterfacedObject, public IProjectReader {
 public:
  explicit TZipProjectReader(const TRef<IProjectReader>& inner) : FReader(inner) {}
  bool GetIsModified() override { return FReader->GetIsModified(); }
  TProjectFileVersion GetProjectVersion() override { return FReader->GetProjectVersion(); }
  TRef<IQXProject> LoadFromFile(const std::string& fileName) override;
  // The stream already holds the unzipped project.
  TRef<IQXProject> LoadFromStream(TStream& stream) override { return FReader->LoadFromStream(stream); }

 private:
  TRef<IProjectReader> FReader;
};

class TCompressedProjectWriter : public TInterfacedObject, public IProjectWriter {
 public:
  explicit TCompressedProjectWriter(const TRef<IProjectWriter>& inner) : FWriter(inner) {}
  // Encrypts the entry when the project has an edit password.
  bool WriteToFile(const TRef<IQXProject>& project, const std::string& fileName, const TEncoding* encoding) override;
  // The stream receives the unzipped project.
  bool WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override {
    return FWriter->WriteToStream(project, stream, encoding, prettyFormat);
  }

 private:
  TRef<IProjectWriter> FWriter;
};

}  // namespace Kestro::Core
