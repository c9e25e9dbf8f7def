// Legacy KSXML projects (".rvp", ".rvp2" to ".rvp4", and ".ksxml" written on
// request): the generic KSXML object document with the project as its root
// object. A project read from such a file counts as modified.
#pragma once

#include "Core/ProjectFiles/Kestro.Core.Project.FileTypes.h"

namespace Kestro::Core {

class TKSXMLProjectReader : public TInterfacedObject, public IProjectReader {
 public:
  explicit TKSXMLProjectReader(TProjectFileVersion version) : FVersion(version) {}
  bool GetIsModified() override { return true; }
  TProjectFileVersion GetProjectVersion() override { return FVersion; }
  TRef<IQXProject> LoadFromFile(const std::string& fileName) override;
  // A document that does not parse raises "Error loading project file: "
  // with the parser's reason; a root object that is no project raises
  // "Invalid project file".
  TRef<IQXProject> LoadFromStream(TStream& stream) override;

 private:
  TProjectFileVersion FVersion;
};

class TKSXMLProjectWriter : public TInterfacedObject, public IProjectWriter {
 public:
  bool WriteToFile(const TRef<IQXProject>& project, const std::string& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

}  // namespace Kestro::Core
