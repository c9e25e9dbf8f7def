#include "Tools/kestro-run/Kestro.Tools.Run.Packages.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassResolver.h"
#include "RTL/Kestro.RTL.Unicode.h"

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

void LoadShippedPackagesOnDemand(std::FILE* warnings) {
  SetMissingClassHandler([warnings](const std::string&) {
    // Once: a name that is still missing afterwards is no plug-in's.
    static std::mutex lock;
    static bool loaded = false;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded) return false;
    loaded = true;
    for (const std::string& warning : LoadShippedPackages())
      std::fprintf(warnings, "kestro-run: %s\n", warning.c_str());
    return true;
  });
}

std::vector<std::string> LoadActionPackages(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Exception("--packages " + folder + " is not a folder");
  const std::string dir = fs::absolute(folder, ec).lexically_normal().string();
  // The packages of the folder only, in name order: the options' list of
  // known packages is neither read nor changed by a run.
  std::vector<std::string> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = LowerCaseAZ(it->path().extension().string());
    std::error_code typeEc;
    if ((ext == ".pkg" || ext == ".pkgx") && it->is_regular_file(typeEc)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::string exclusive;
  for (const std::string& file : files) exclusive += file + ";";

  std::vector<std::string> warnings;
  TRef<IQXCustomActionServices> services = TCoreCustomActions::Services();
  services->SetPackageErrorCallback([&](TPackageErrorReason, const std::string& name, const std::string& text) {
    // Errors name the file in `name`; warnings carry it in their text.
    warnings.push_back(name.empty() || text.find(name) != std::string::npos ? text : name + ": " + text);
    return true;
  });
  if (auto* impl = dynamic_cast<TQXCustomActionServices*>(services.Get())) impl->CheckFolderSafety(dir);
  if (!exclusive.empty()) services->LoadPackages(dir, false, false, exclusive);
  services->SetPackageErrorCallback(nullptr);
  return warnings;
}

}  // namespace Kestro::Tools
