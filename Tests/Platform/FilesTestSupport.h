// Test helpers: a temporary folder of the test's own, removed afterwards,
// and environment variables set for the scope of a test.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace KestroTest {

class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-files-XXXXXX").string();
    // Fills in the X's inside pattern and returns a pointer to that same buffer, so the path is
    // copied before pattern goes away.
    char* made = ::mkdtemp(pattern.data());
    FPath = made ? made : "";
  }
  ~TTempFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Sets (or, with nullopt, unsets) an environment variable until destroyed.
class TScopedEnv {
 public:
  TScopedEnv(std::string name, std::optional<std::string> value) : FName(std::move(name)) {
    // Copied at once, as setenv may invalidate the pointer. A variable set to "" is kept apart
    // from an unset one.
    if (const char* old = ::getenv(FName.c_str())) FOld = old;
    if (value)
      ::setenv(FName.c_str(), value->c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  ~TScopedEnv() {
    if (FOld)
      ::setenv(FName.c_str(), FOld->c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

inline void WriteBytes(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened reads as "", just like an empty one.
inline std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace KestroTest
