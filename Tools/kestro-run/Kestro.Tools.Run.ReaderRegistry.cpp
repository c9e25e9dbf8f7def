// The application instance's side of the project-file bridge.
#include <mutex>

#include "Core/Stepping/Kestro.Core.Application.h"
#include "Tools/kestro-run/Kestro.Tools.Run.ProjectFiles.h"

namespace Kestro::Tools {

namespace {

// Adapts ReadProjectFile to the application instance's reader interface; version and modified flag
// describe the latest load, and are rv5 and false before one.
class TProjectFileReader : public Core::TInterfacedObject, public Core::IProjectReader {
 public:
  Core::TRef<Core::IQXProject> LoadFromFile(const std::string& fileName) override {
    // Taken from the name first, so the version is set even when the read throws.
    FVersion = Core::ProjectFileVersionOf(fileName);
    return ReadProjectFile(fileName, FModified);
  }
  bool GetIsModified() override { return FModified; }
  Core::TProjectFileVersion GetProjectVersion() override { return FVersion; }

 private:
  bool FModified = false;
  Core::TProjectFileVersion FVersion = Core::TProjectFileVersion::rv5;
};

}  // namespace

void RegisterProjectFileReaders() {
  static std::once_flag once;
  // A registration that throws leaves the flag unset, so the next call goes through the list
  // again.
  std::call_once(once, [] {
    // The same factory serves every extension; each call of it makes a new reader with its own
    // state.
    for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml", ".rvp", ".rvp2", ".rvp3", ".rvp4", ".rvpz",
                            ".rvz", ".rvz2", ".rvz3", ".rvz4"})
      Core::RegisterProjectReader(ext, [] { return Core::TRef<Core::IProjectReader>(Core::MakeObject<TProjectFileReader>()); });
  });
}

}  // namespace Kestro::Tools
