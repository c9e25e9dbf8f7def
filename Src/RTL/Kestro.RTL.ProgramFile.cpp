#include "RTL/Kestro.RTL.ProgramFile.h"

#include <unistd.h>

#include <utility>
#include <vector>

namespace Kestro::Core {

namespace {

std::string& NamedFile() {
  static std::string file;
  return file;
}

}  // namespace

std::string ProgramFile() {
  if (!NamedFile().empty()) return NamedFile();
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

void SetProgramFile(std::string file) { NamedFile() = std::move(file); }

}  // namespace Kestro::Core
