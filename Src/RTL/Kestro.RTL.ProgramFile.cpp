#include "RTL/Kestro.RTL.ProgramFile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace Kestro::Core {

std::string ProgramFile() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string LibraryFile() {
  Dl_info info{};
  // The loader names a library by the absolute path it found it at; the
  // program itself by the name it was started as, which may be relative to
  // a folder the process has left.
  if (::dladdr(reinterpret_cast<void*>(&LibraryFile), &info) && info.dli_fname && info.dli_fname[0] == '/')
    return info.dli_fname;
  return ProgramFile();
}

}  // namespace Kestro::Core
