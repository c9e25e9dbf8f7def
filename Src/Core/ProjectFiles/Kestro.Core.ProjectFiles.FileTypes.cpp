#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.DSL.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.KSXML.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.XML.h"
#include "Core/ProjectFiles/Kestro.Core.ZipStreams.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

TProjectFileVersion GetProjectVersion(const std::string& extension, bool& zipped, TProjectFileType& fileType) {
  zipped = false;
  fileType = TProjectFileType::dsl;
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

void ReplaceProjectFile(const std::string& fileName, std::string_view bytes) {
  if (int error = ReplaceFileContents(fileName, bytes))
    throw EOSError("Cannot write the project file " + fileName + ": " + SysErrorMessage(error));
}

}  // namespace Kestro::Core
