// Small text helpers of the run history: log file names and titles.
#pragma once

#include <string>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.FileNames.h"

namespace Kestro::Core {

// Every "'", double quote and CR LF replaced by a blank.
std::string SafeSQLString(const std::string& text);

}  // namespace Kestro::Core
