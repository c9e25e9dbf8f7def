// The plug-in's exports, with C linkage (the package loader looks them up by
// name): "Initialize", "Finalize", "QXRegister" (see
// Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h), and
// "QXGetResource", which hands out the images compiled into the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"

extern "C" {
void Initialize();
void Finalize();
void QXRegister(Kestro::Core::IPackageLoadContext* context);
// The bytes of the named image ("PDF_MERGE", "PDF_CONVERTTO", "PDF_EDIT",
// "PDF_CONVERT", PNG); false for any other name.
bool QXGetResource(const char* name, const uint8_t** data, size_t* size);
}
