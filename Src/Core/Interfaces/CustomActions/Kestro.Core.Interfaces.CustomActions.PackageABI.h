// The version of the binary contract between the host and a plug-in
// package. A plug-in compiled against other headers would lay out the
// engine's interfaces differently and crash the host in its first call, so
// the loader asks every plug-in for the version it was built with (the
// export "QXPackageAbiVersion", C linkage, int()) before it calls anything
// else, and refuses one that lacks the export or answers another number.
//
// A plug-in declares it once, in one of its sources:
//   KESTRO_PACKAGE_ABI_EXPORT()
// Raise the number whenever an interface a plug-in can reach changes shape.
#pragma once

// A plug-in is compiled in the library's standard-library mode (refused
// otherwise there).
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

inline constexpr int cPackageAbiVersion = 1;
inline constexpr const char* cPackageAbiVersionExport = "QXPackageAbiVersion";
using TPackageAbiVersionProc = int (*)();

}  // namespace Kestro::Core

#define KESTRO_PACKAGE_ABI_EXPORT()                                                        \
  extern "C" __attribute__((visibility("default"))) int QXPackageAbiVersion() {           \
    return ::Kestro::Core::cPackageAbiVersion;                                             \
  }
