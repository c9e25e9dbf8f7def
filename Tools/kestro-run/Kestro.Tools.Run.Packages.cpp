#include "Tools/kestro-run/Kestro.Tools.Run.Packages.h"

#include <dlfcn.h>

#include <filesystem>

#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

// The file names of the packages that ship with the library.
const char* const cShippedPackages[] = {"libQXPDF.so"};

class TLoadContext : public TInterfacedObject, public virtual IPackageLoadContext {
 public:
  bool GetIsIDE() override { return false; }
  void AddSystemVariable(const std::string& name, const std::string&, const std::string&) override {
    throw Exception("kestro-run does not take system variables from packages (" + name + ")");
  }
  bool IsSystemVariableDefined(const std::string&) override { return false; }
};

}  // namespace

std::vector<std::string> LoadShippedPackages() {
  std::vector<std::string> warnings;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InitCore), &info) == 0 || !info.dli_fname) return warnings;
  const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
  TRef<IPackageLoadContext> context = MakeObject<TLoadContext>();
  for (const char* name : cShippedPackages) {
    const std::string path = (folder / name).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Never unloaded: the action service keeps the package's classes.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
      warnings.push_back(std::string("Cannot load the package ") + path + ": " + dlerror());
      continue;
    }
    auto initialize = reinterpret_cast<TPackageEntryProc>(dlsym(lib, cPackageInitializeExport));
    auto reg = reinterpret_cast<TPackageRegisterProc>(dlsym(lib, cPackageRegisterExport));
    if (!reg) {
      warnings.push_back("The package " + path + " has no " + cPackageRegisterExport);
      continue;
    }
    try {
      if (initialize) initialize();
      reg(context.Get());
    } catch (const std::exception& e) {
      warnings.push_back("The package " + path + " failed to register: " + e.what());
    }
  }
  return warnings;
}

}  // namespace Kestro::Tools
