#include "Tools/kestro-run/Kestro.Tools.Run.Packages.h"

#include <dlfcn.h>

#include <filesystem>

#include "Core/Actions/Custom/Loader/Kestro.Core.Actions.Custom.Loader.Service.h"
#include "Core/Init/Kestro.Core.Init.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

// The file names of the packages that ship with the library.
const char* const cShippedPackages[] = {"libQXPDF.so"};

}  // namespace

std::vector<std::string> LoadShippedPackages() {
  std::vector<std::string> warnings;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InitCore), &info) == 0 || !info.dli_fname) return warnings;
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(info.dli_fname).parent_path());
  std::string exclusive;
  for (const char* name : cShippedPackages) {
    const std::string path = (folder / name).string();
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) exclusive += path + ";";
  }
  if (exclusive.empty()) return warnings;
  // The engine's plug-in loader: absolute paths only, the engine version
  // checked, errors named by file.
  TRef<ICorePackageLoaderService> loader = CorePackageLoaderService();
  loader->SetErrorCallback([&](TPackageErrorReason reason, const std::string& name, const std::string& text) {
    if (reason == TPackageErrorReason::erLoadingError) warnings.push_back(text.empty() ? name : text);
    return true;
  });
  loader->LoadPackages(false, false, exclusive, nullptr);
  loader->SetErrorCallback(nullptr);
  return warnings;
}

}  // namespace Kestro::Tools
