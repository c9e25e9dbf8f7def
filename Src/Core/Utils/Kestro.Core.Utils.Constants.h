// Constants of the core: the sets of project file extensions and the
// designer flag (whether the host is the interactive designer).
#pragma once

#include <array>
#include <string_view>

namespace Kestro::Core {

// Extensions of the current project formats (text, XML, zipped).
inline constexpr std::array<std::string_view, 3> cCurrentProjectFileExtensionSet = {".rvp5", ".rvx5", ".rvz5"};
// Extensions of older project formats.
inline constexpr std::array<std::string_view, 8> cOldProjectFileExtensionsSet = {
    ".rvp4", ".rvz4", ".rvp3", ".rvz3", ".rvp2", ".rvz2", ".rvz", ".rvp"};
// Side files of a project (information, lock, log).
inline constexpr std::array<std::string_view, 3> cOtherProjectFileExtensionsSet = {".rvpInf", ".rv5lck", ".log5"};

// Declares that the host is the designer. The host sets it before starting
// runs; every thread may read it afterwards.
void SetIsIDE();
// The designer flag (false until SetIsIDE).
bool _ISIDE();

}  // namespace Kestro::Core
