// What a build server hands a run: the build context file and the trigger
// files (--build-context, --trigger-files), loaded into the engine's
// process-wide objects before the run starts.
#pragma once

#include <string>
#include <vector>

#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"

namespace Kestro::Tools {

// Loads the files the options name: the context first, then the trigger
// files from their file, or else from the context's change sets. False with
// `error` set when a file is missing or cannot be read; `warnings` gets what
// the run can go on without (a context file of another version).
bool LoadBuildInputs(const TRunOptions& options, std::string& error, std::vector<std::string>& warnings);

}  // namespace Kestro::Tools
