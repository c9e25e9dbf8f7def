// kestro-run-host as a shared object in the image of the runtime's python3
// (see Kestro.Tools.Run.Host.h): the interpreter scripts run on is then
// that program's own code, built with link-time and profile-guided
// optimisation, which the program exports to the Python host module and to
// the interpreter's extension modules.
//
// The first image executes the system's loader on the program with this
// object preloaded as /proc/self/fd/N (a descriptor of the host's file it
// leaves open for the loader: a preload list cannot name a path with a
// blank or a colon). The program's start calls __libc_start_main, which
// this object defines ahead of the C library in the order names are looked
// up; it starts the C library's with the host's entry in place of the
// program's main. The C library then starts the process as for any
// program; nothing of the program's own main runs. The process's command
// line (what ps and pgrep -f show) is given back the form the first image
// was started with.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.ProgramFile.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"

namespace {

using TMain = int (*)(int, char**, char**);
using TStartMain = int (*)(TMain, int, char**, void (*)(), void (*)(), void (*)(), void*);

TMain gProgramMain = nullptr;

constexpr std::string_view cDescriptors = "/proc/self/fd/";

// The name the loader preloaded this object by: that of the loaded object
// whose segments hold this function (found by their addresses, not by
// a search of every object's names as dladdr makes).
const char* PreloadedName() {
  struct TSearch {
    uintptr_t Address;
    const char* Name;
  } search{reinterpret_cast<uintptr_t>(&PreloadedName), nullptr};
  ::dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) {
        auto& wanted = *static_cast<TSearch*>(data);
        for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = object->dlpi_phdr[i];
          const uintptr_t start = object->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && wanted.Address >= start && wanted.Address < start + segment.p_memsz) {
            wanted.Name = object->dlpi_name;
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.Name;
}

// Names the host's file (Kestro.RTL.ProgramFile.h) for the folder of its
// companions (the first image, the plug-ins) and closes the descriptor the
// loader read it from, which no program the host starts may inherit.
void NameHostFile(const char* name) {
  if (!name) return;
  char file[PATH_MAX];
  if (std::string_view(name).substr(0, cDescriptors.size()) == cDescriptors) {
    const ssize_t length = ::readlink(name, file, sizeof file - 1);
    if (length > 0) {
      file[length] = '\0';
      Kestro::Core::SetProgramFile(file);
    }
    ::close(std::atoi(name + cDescriptors.size()));
  } else if (::realpath(name, file)) {
    Kestro::Core::SetProgramFile(file);
  }
}

// Where the kernel keeps the process's command line: the start and end of
// its arguments' texts (fields 48 and 49 of /proc/self/stat); 0 when
// unknown.
std::pair<uintptr_t, uintptr_t> ArgumentArea() {
  std::ifstream file("/proc/self/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const size_t nameEnd = stat.rfind(')');  // the name may hold blanks and parentheses
  if (nameEnd == std::string::npos) return {0, 0};
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  uintptr_t start = 0, end = 0;
  for (int number = 3; number <= 49 && fields >> field; ++number) {
    if (number == 48) start = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 49) end = std::strtoull(field.c_str(), nullptr, 10);
  }
  return {start, end};
}

// The run's arguments (the name the first image was started by, then its
// own arguments) given the command line the first image had: the loader's
// options before the name and the program and mark after it are taken out
// of the memory the kernel shows it from, the rest moved to its start and
// the end filled with NULs (which ps and pgrep leave out). `argv` is the
// program's, its name and mark first; the command line is left as it is
// when its memory does not hold what the first image passed.
std::vector<char*> TakeBackCommandLine(int argc, char** argv, const char* preload) {
  std::vector<char*> args(argv, argv + argc);
  args.erase(args.begin() + 1);  // the mark
  const auto [start, end] = ArgumentArea();
  if (!preload || start == 0) return args;
  std::string before;
  for (const char* option : {KESTRO_RUN_LOADER, "--preload", preload, "--argv0"}) before.append(option).push_back('\0');
  char* area = reinterpret_cast<char*>(start);
  const char* last = argv[argc - 1];
  const bool startsAsPassed = reinterpret_cast<uintptr_t>(argv[0]) == start + before.size() &&
                              std::memcmp(area, before.data(), before.size()) == 0;
  if (!startsAsPassed || reinterpret_cast<uintptr_t>(last + std::strlen(last) + 1) != end) return args;
  std::string line;
  for (const char* arg : args) line.append(arg).push_back('\0');
  std::memcpy(area, line.data(), line.size());
  std::memset(area + line.size(), 0, end - start - line.size());
  for (char*& arg : args) {
    arg = area;
    area += std::strlen(area) + 1;
  }
  return args;
}

// The process's main: the host when the first image started it (its mark
// after the program's name, which the host does not see), else the
// program's own.
int StartHost(int argc, char** argv, char** envp) {
  if (argc < 2 || std::strcmp(argv[1], KESTRO_RUN_HOST_MARK) != 0) return gProgramMain(argc, argv, envp);
  // The libraries have started: the first image kept every signal that
  // could have ended the host meanwhile blocked.
  Kestro::Tools::PrepareHostSignals();
  const char* preload = PreloadedName();
  std::vector<char*> args = TakeBackCommandLine(argc, argv, preload);
  NameHostFile(preload);
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  return Kestro::Tools::RunHost(count, args.data());
}

}  // namespace

extern "C" int __libc_start_main(TMain main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*loaderFini)(), void* stackEnd) {
  gProgramMain = main;
  const auto start = reinterpret_cast<TStartMain>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  if (!start) std::abort();
  return start(&StartHost, argc, argv, init, fini, loaderFini, stackEnd);
}
