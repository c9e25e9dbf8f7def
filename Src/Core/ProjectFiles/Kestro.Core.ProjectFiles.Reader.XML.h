// The project reader and writer of the XML format (".rvx5").
#pragma once

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

namespace Kestro::Core {

class TXMLProjectReader : public TInterfacedObject, public IProjectReader {
 public:
  explicit TXMLProjectReader(TProjectFileVersion version) : FVersion(version) {}
  bool GetIsModified() override { return FVersion < cCurrentProjectFileVersion; }
  TProjectFileVersion GetProjectVersion() override { return FVersion; }
  TRef<IQXProject> LoadFromFile(const std::string& fileName) override;
  // A document that does not parse raises "Error loading project file: "
  // with the parser's reason, line and position (EProjectSyntaxError, the
  // error at its line, where the parser names one).
  TRef<IQXProject> LoadFromStream(TStream& stream) override;

 private:
  TProjectFileVersion FVersion;
};

class TXMLProjectWriter : public TInterfacedObject, public IProjectWriter {
 public:
  // Writes to the file name with its extension replaced by ".rvx5" (a name
  // ending in ".rvx5" in any letter case is kept as it is), indented.
  bool WriteToFile(const TRef<IQXProject>& project, const std::string& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

}  // namespace Kestro::Core
