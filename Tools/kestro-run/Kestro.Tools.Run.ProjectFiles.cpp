/*
 * Loads a project through the reader the factory makes for its file name and reports whether that
 * reader counts it as modified.
 */
#include "Tools/kestro-run/Kestro.Tools.Run.ProjectFiles.h"

#include "Core/ProjectFiles/Kestro.Core.Project.FileTypes.h"

namespace Kestro::Tools {

Core::TRef<Core::IQXProject> ReadProjectFile(const std::string& fileName, bool& modified) {
  Core::TRef<Core::IProjectReader> reader = Core::TProjectReaderFactory::CreateReader(fileName);
  Core::TRef<Core::IQXProject> project = reader->LoadFromFile(fileName);
  // A load that throws leaves the caller's flag as it was.
  modified = reader->GetIsModified();
  return project;
}

}  // namespace Kestro::Tools
