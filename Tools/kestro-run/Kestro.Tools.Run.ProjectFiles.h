// Connects the project-file formats to the application instance's reader
// registry, so that `LoadProject` opens ".rvp5", ".rvx5", ".rvz5" and the
// older generations.
//
// The two layers declare reader interfaces of the same name, so the bridge
// is split over two sources that never include both headers: this one speaks
// only of project objects.
#pragma once

#include <string>

#include "Core/Project/Interfaces/Kestro.Core.Project.Interfaces.h"

namespace Kestro::Tools {

// Reads a project file with the reader its extension picks; `modified` is
// set when the file came from an older generation.
Core::TRef<Core::IQXProject> ReadProjectFile(const std::string& fileName, bool& modified);

// Registers a reader for every project-file extension (once per process).
void RegisterProjectFileReaders();

}  // namespace Kestro::Tools
