// The plug-in packages shipped with the library (the PDF actions), loaded
// from the library's own folder at start-up, outside the designer; and the
// action-definition packages of a folder the user names.
#pragma once

#include <string>
#include <vector>

namespace Kestro::Tools {

// Loads each shipped package found beside libKestro.Core.so: "Initialize",
// then "QXRegister". Answers a warning per package that is there but cannot
// be loaded (a missing one is not an error: the host runs without it).
std::vector<std::string> LoadShippedPackages();

// Loads the action-definition packages (".pkg", ".pkgx") of `folder`, in
// name order, and the plug-ins they name from beside them. Answers one
// warning per problem (a folder others may write, a package that cannot be
// read, a duplicate action type); raises when `folder` is not a folder.
std::vector<std::string> LoadActionPackages(const std::string& folder);

}  // namespace Kestro::Tools
