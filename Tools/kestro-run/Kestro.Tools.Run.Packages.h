// The plug-in packages shipped with the library (the PDF actions), loaded
// from the library's own folder, outside the designer, when a project first
// names a class that is not registered; and the action-definition packages
// of a folder the user names.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Kestro::Tools {

// Loads each shipped package found beside libKestro.Core.so: "Initialize",
// then "QXRegister". Answers a warning per package that is there but cannot
// be loaded (a missing one is not an error: the host runs without it).
std::vector<std::string> LoadShippedPackages();

// Loads the shipped packages when a look-up first misses a class (a start
// whose project uses none of their actions does not load them and the
// libraries they link), printing their warnings to `warnings`.
void LoadShippedPackagesOnDemand(std::FILE* warnings);

// Loads the action-definition packages (".pkg", ".pkgx") of `folder`, in
// name order, and the plug-ins they name from beside them. Answers one
// warning per problem (a folder others may write, a package that cannot be
// read, a duplicate action type); raises when `folder` is not a folder.
std::vector<std::string> LoadActionPackages(const std::string& folder);

}  // namespace Kestro::Tools
