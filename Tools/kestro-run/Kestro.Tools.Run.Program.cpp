// kestro-run-host's entry.
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"

namespace {

// Runs before the initialiser of any library (the dynamic linker runs a
// program's pre-initialisation array first), so that no signal finds the
// host with its default disposition while the libraries start, also when
// the host is started itself, without the first image that blocks them.
// The descriptors the user handed in are noted then too, before a library
// opens one of its own.
void PrepareSignals(int, char**, char**) {
  Kestro::Tools::NoteHandedDescriptors();
  Kestro::Tools::PrepareHostSignals();
}

__attribute__((section(".preinit_array"), used)) void (*gPrepareSignals)(int, char**, char**) = PrepareSignals;

}  // namespace

int main(int argc, char** argv) { return Kestro::Tools::RunHost(argc, argv); }
