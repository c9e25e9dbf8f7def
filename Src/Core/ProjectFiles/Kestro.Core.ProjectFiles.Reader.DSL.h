// The project reader and writer of the text format (".rvp5"), over the text
// format's reader and writer.
#pragma once

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

namespace Kestro::Core {

class TDSLProjectReader : public TInterfacedObject, public IProjectReader {
 public:
  explicit TDSLProjectReader(TProjectFileVersion version) : FVersion(version) {}
  bool GetIsModified() override { return FVersion < cCurrentProjectFileVersion; }
  TProjectFileVersion GetProjectVersion() override { return FVersion; }
  TRef<IQXProject> LoadFromFile(const std::string& fileName) override;
  TRef<IQXProject> LoadFromStream(TStream& stream) override;

 private:
  TProjectFileVersion FVersion;
};

class TDSLProjectWriter : public TInterfacedObject, public IProjectWriter {
 public:
  bool WriteToFile(const TRef<IQXProject>& project, const std::string& fileName, const TEncoding* encoding) override;
  // The pretty-format flag is ignored.
  bool WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

}  // namespace Kestro::Core
