/*
 * Opens a shared library once, at construction, and resolves symbols from its handle, turning
 * loader failures into a stored text that the caller checks, not an exception.
 */
#include "RTL/Kestro.RTL.DynamicLibrary.h"

#include <dlfcn.h>

namespace Kestro::Core {

TDynamicLibrary::TDynamicLibrary(const char* file) : FFile(file) {
  FHandle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    // dlerror may return null, and a std::string built from null is undefined behaviour.
    const char* reason = dlerror();
    FError = FFile + " cannot be loaded" + (reason ? std::string(": ") + reason : std::string());
  }
}

void* TDynamicLibrary::Address(const char* name) {
  if (!FHandle) return nullptr;
  void* address = dlsym(FHandle, name);
  if (!address && FError.empty()) FError = FFile + " lacks " + name;
  return address;
}

}  // namespace Kestro::Core
