// The plug-in packages shipped with the library (the PDF actions), loaded
// from the library's own folder at start-up, outside the designer.
#pragma once

#include <string>
#include <vector>

namespace Kestro::Tools {

// Loads each shipped package found beside libKestro.Core.so: "Initialize",
// then "QXRegister". Answers a warning per package that is there but cannot
// be loaded (a missing one is not an error: the host runs without it).
std::vector<std::string> LoadShippedPackages();

}  // namespace Kestro::Tools
