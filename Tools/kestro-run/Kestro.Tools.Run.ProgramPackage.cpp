// libKestroRunProgram.so: kestro-run's "Run Program" action as a plug-in
// package, shipped beside the library. kestro-run and any other host load
// it as they load every shipped package (Host::LoadShippedPackages, or on
// demand the first time a project names its class), so one build of the
// action serves them all.
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "Tools/kestro-run/Kestro.Tools.Run.ProgramAction.h"

#define KESTRO_RUN_PROGRAM_EXPORT extern "C" __attribute__((visibility("default")))

KESTRO_PACKAGE_ABI_EXPORT()

// The package holds no start-up or shut-down work of its own.
KESTRO_RUN_PROGRAM_EXPORT void Initialize() {}
KESTRO_RUN_PROGRAM_EXPORT void Finalize() {}

KESTRO_RUN_PROGRAM_EXPORT void QXRegister(Kestro::Core::IPackageLoadContext*) {
  Kestro::Tools::TKestroRunProgramAction::Register();
}
