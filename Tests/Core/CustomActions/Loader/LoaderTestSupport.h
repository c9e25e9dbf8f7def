// The fixture of the loader and services tests: the options files in a
// folder of the test program's own, an application folder, and the library
// started once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.PackageList.h"
#include "Core/Options/Kestro.Core.Options.Store.h"
#include "Platform/FilesTestSupport.h"

extern "C" void InitCore();

namespace KestroTest {

inline std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::string& file, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class TLoaderFolders {
 public:
  static TLoaderFolders& Get() {
    static TLoaderFolders folders;
    return folders;
  }
  const std::string& Root() const { return FRoot.Path(); }
  std::string MachineFile() const { return FRoot.File("machine") + "/Kestro/Runvale5/Runvale5.ini"; }
  std::string UserFile() const { return FRoot.File("user") + "/Runvale5/Runvale5.ini"; }
  std::string ApplicationFolder() const { return FRoot.File("app"); }
  // A file that is not a shared object.
  std::string ForeignFile() const { return FRoot.File("foreign.so"); }

  // Empties both options files and forgets the process's copies of them.
  void Reset() {
    Kestro::Core::TQXOptionsStore::CloseSharedFiles();
    WriteText(MachineFile(), "");
    std::error_code ec;
    std::filesystem::remove(UserFile(), ec);
  }

 private:
  TLoaderFolders() {
    ::setenv("KESTRO_COMMON_APPDATA", FRoot.File("machine").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", FRoot.File("user").c_str(), 1);
    ::setenv("KESTRO_LOCK_DIR", FRoot.File("locks").c_str(), 1);
    WriteText(MachineFile(), "");
    std::filesystem::create_directories(FRoot.File("user"));  // a configuration folder is never made
    WriteText(ForeignFile(), "this is not a plug-in");
    std::filesystem::create_directories(ApplicationFolder());
    Kestro::Core::TQXPackagesList::SetApplicationFolder(ApplicationFolder());
    InitCore();
  }
  TTempFolder FRoot;
};

class TLoaderFixture : public ::testing::Test {
 protected:
  void SetUp() override { Folders().Reset(); }
  static TLoaderFolders& Folders() { return TLoaderFolders::Get(); }
};

}  // namespace KestroTest
