#include "RTL/Kestro.RTL.SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace Kestro::Core {

namespace {

// Room for a handler that formats nothing, and for a sanitizer's handler
// that the first one hands on to (it symbolises a stack trace there).
constexpr size_t cStackSize = 256 * 1024;

// The calling thread's stack, with a guard page below it: an overrun of the
// handler itself faults instead of writing over other memory.
class TSignalStack {
 public:
  TSignalStack() {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* memory = ::mmap(nullptr, cStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                          -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = cStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, cStackSize + page);
      return;
    }
    FMemory = memory;
    FSize = cStackSize + page;
  }
  // The thread ends: the stack is no longer its signal stack, then freed.
  ~TSignalStack() {
    if (!FMemory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(FMemory, FSize);
  }
  TSignalStack(const TSignalStack&) = delete;
  TSignalStack& operator=(const TSignalStack&) = delete;

 private:
  void* FMemory = nullptr;
  size_t FSize = 0;
};

}  // namespace

void EnsureSignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  thread_local TSignalStack stack;
}

}  // namespace Kestro::Core
