/*
 * Connects the text format's reader and writer to the common project file interfaces: loading
 * reads the whole file into memory and parses it from there, and saving builds the text in memory
 * before the file is replaced.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.DSL.h"

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.h"

namespace Kestro::Core {

TRef<IQXProject> TDSLProjectReader::LoadFromFile(const std::string& fileName) {
  TMemoryStream file;
  ReadProjectFile(fileName, file);
  return LoadFromStream(file);
}

TRef<IQXProject> TDSLProjectReader::LoadFromStream(TStream& stream) {
  return TDSLReaderFactory::CreateReader()->LoadFromStream(stream);
}

bool TDSLProjectWriter::WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                                      bool /*prettyFormat*/) {
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, encoding);
  return true;
}

bool TDSLProjectWriter::WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                                    const TEncoding* encoding) {
  // Comes first, so that a project with load problems is refused before the existing file is
  // touched.
  CheckNothingLostOnSave(project, fileName);
  TMemoryStream memory;
  if (!WriteToStream(project, memory, encoding, false)) return false;
  ReplaceProjectFile(fileName, memory.View());
  return true;
}

}  // namespace Kestro::Core
