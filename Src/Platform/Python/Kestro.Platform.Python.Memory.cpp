// The memory limit of the interpreter: allocators that wrap CPython's own
// in its "mem" and "object" domains and keep one process-wide count of the
// bytes the interpreter holds there, so that a script cannot take the
// program that runs it down by allocating without end.
//
// Every object and buffer of a script comes from those two domains. The
// raw domain is left alone: CPython's object allocator takes its arenas
// and its large blocks from it (counting it too would count them twice),
// and CPython ends the process when it cannot get a thread state there.
//
// The frames of Python calls live elsewhere: on each thread's data stack,
// whose chunks come from the arena allocator, as the object allocator's
// own arenas do. That allocator is wrapped too, and counts every block but
// those arenas (whose objects are counted already).
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Environment/Kestro.Platform.Environment.h"

namespace Kestro::Platform::PythonHost {

namespace {

// Each block starts with a header that holds the size of the whole block,
// so that a free or a resize knows what to give back to the count. Its
// size keeps the alignment the wrapped allocators give (16 bytes).
constexpr size_t cHeader = 16;
static_assert(cHeader >= sizeof(size_t) && cHeader % alignof(std::max_align_t) == 0);

constexpr size_t cMegabyte = size_t{1024} * 1024;
constexpr size_t cMinimumLimitMB = 64;
constexpr size_t cMaximumLimitMB = size_t{1024} * 1024;

struct TDomain {
  PyMemAllocatorEx Inner;  // the allocator wrapped
};

TDomain gMem, gObject;
// The bytes of the two domains' blocks. The count is changed only with the
// interpreter's lock held: CPython takes blocks of those domains only so
// (its allocator there has no lock of its own, and its debug hooks end a
// process that breaks the rule), so one thread at a time changes it. A
// load and a store, not a locked read-modify-write: that would cost each
// block (every object a script makes) several times what the wrapped
// allocator takes.
std::atomic<size_t> gHeld{0};
// The bytes of the data stacks' chunks (see ArenaAlloc), counted apart: a
// thread state's chunks may be freed without the interpreter's lock.
std::atomic<size_t> gFrameBytes{0};
size_t gLimit = 0;  // set once, before the interpreter starts
size_t gLimitMB = 0;
// Whether an allocation of this thread was refused since the flag was
// last cleared.
thread_local bool tRefused = false;

bool Reserve(size_t bytes) noexcept {
  const size_t after = gHeld.load(std::memory_order_relaxed) + bytes;
  if (after + gFrameBytes.load(std::memory_order_relaxed) > gLimit) {
    tRefused = true;
    return false;
  }
  gHeld.store(after, std::memory_order_relaxed);
  return true;
}

void Release(size_t bytes) noexcept {
  gHeld.store(gHeld.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
}

void* Place(void* block, size_t total) noexcept {
  *static_cast<size_t*>(block) = total;
  return static_cast<char*>(block) + cHeader;
}

void* BlockOf(void* pointer) noexcept { return static_cast<char*>(pointer) - cHeader; }

// The requests CPython passes are at most PY_SSIZE_T_MAX bytes, so adding
// the header cannot overflow.
void* Malloc(void* context, size_t size) {
  const TDomain& domain = *static_cast<TDomain*>(context);
  const size_t total = size + cHeader;
  if (!Reserve(total)) return nullptr;
  void* block = domain.Inner.malloc(domain.Inner.ctx, total);
  if (!block) {
    Release(total);
    return nullptr;
  }
  return Place(block, total);
}

void* Calloc(void* context, size_t count, size_t size) {
  const TDomain& domain = *static_cast<TDomain*>(context);
  if (size != 0 && count > (static_cast<size_t>(PY_SSIZE_T_MAX) - cHeader) / size) return nullptr;
  const size_t total = count * size + cHeader;
  if (!Reserve(total)) return nullptr;
  void* block = domain.Inner.calloc(domain.Inner.ctx, 1, total);
  if (!block) {
    Release(total);
    return nullptr;
  }
  return Place(block, total);
}

void* Realloc(void* context, void* pointer, size_t size) {
  if (!pointer) return Malloc(context, size);
  const TDomain& domain = *static_cast<TDomain*>(context);
  void* old = BlockOf(pointer);
  const size_t oldTotal = *static_cast<size_t*>(old);
  const size_t total = size + cHeader;
  if (total > oldTotal && !Reserve(total - oldTotal)) return nullptr;
  void* block = domain.Inner.realloc(domain.Inner.ctx, old, total);
  if (!block) {
    if (total > oldTotal) Release(total - oldTotal);
    return nullptr;
  }
  if (total < oldTotal) Release(oldTotal - total);
  return Place(block, total);
}

void Free(void* context, void* pointer) {
  if (!pointer) return;
  const TDomain& domain = *static_cast<TDomain*>(context);
  void* block = BlockOf(pointer);
  Release(*static_cast<size_t*>(block));
  domain.Inner.free(domain.Inner.ctx, block);
}

// The arenas of CPython's object allocator: 1 MiB on 64-bit systems
// (ARENA_BITS 20 in 3.11). The data stack's chunks are 16 kB, or a larger
// power of two for a frame that needs more: only a frame of over 64,000
// variables would get a chunk of this size and go uncounted.
constexpr size_t cObjectArena = size_t{1} << 20;
PyObjectArenaAllocator gArenaInner;
// The data stacks' chunks may take at most half the limit: a recursion
// that ends at the limit unwinds by copying each of its frames into a
// frame object of the same size (for its traceback), which needs as much
// again; without that room CPython loses the MemoryError.
void* ArenaAlloc(void*, size_t size) {
  const bool counted = size != cObjectArena;
  if (counted) {
    const size_t after = gFrameBytes.fetch_add(size, std::memory_order_relaxed) + size;
    if (after > gLimit / 2 || after + gHeld.load(std::memory_order_relaxed) > gLimit) {
      gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
      tRefused = true;
      // CPython 3.11 fails a call whose frame it could not place without
      // an error of its own.
      if (_PyThreadState_UncheckedGet()) PyErr_NoMemory();
      return nullptr;
    }
  }
  void* block = gArenaInner.alloc(gArenaInner.ctx, size);
  if (!block && counted) gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
  return block;
}

void ArenaFree(void*, void* pointer, size_t size) {
  if (!pointer) return;
  gArenaInner.free(gArenaInner.ctx, pointer, size);
  if (size != cObjectArena) gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
}

void Wrap(PyMemAllocatorDomain id, TDomain& domain) {
  PyMem_GetAllocator(id, &domain.Inner);
  PyMemAllocatorEx wrapper{&domain, &Malloc, &Calloc, &Realloc, &Free};
  PyMem_SetAllocator(id, &wrapper);
}

}  // namespace

size_t MemoryLimitMB() {
  std::string text;
  if (!Platform::TProcessEnvironment::TryGet(cMemoryLimitVariable, text) || text.empty()) return cDefaultMemoryLimitMB;
  size_t value = 0;
  bool valid = text.size() <= 9;
  for (char c : text) {
    if (c < '0' || c > '9') valid = false;
    if (valid) value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (!valid || value < cMinimumLimitMB || value > cMaximumLimitMB)
    throw Exception(std::string(cMemoryLimitVariable) + " must be a whole number of megabytes from " +
                    std::to_string(cMinimumLimitMB) + " to " + std::to_string(cMaximumLimitMB) + ", not \"" + text +
                    "\"");
  return value;
}

void InstallMemoryLimit(size_t limitMB) {
  gLimitMB = limitMB;
  gLimit = limitMB * cMegabyte;
  Wrap(PYMEM_DOMAIN_MEM, gMem);
  Wrap(PYMEM_DOMAIN_OBJ, gObject);
  PyObject_GetArenaAllocator(&gArenaInner);
  PyObjectArenaAllocator arenas{nullptr, &ArenaAlloc, &ArenaFree};
  PyObject_SetArenaAllocator(&arenas);
}

size_t InstalledMemoryLimitMB() noexcept { return gLimitMB; }

bool TakeMemoryRefused() noexcept {
  const bool refused = tRefused;
  tRefused = false;
  return refused;
}

}  // namespace Kestro::Platform::PythonHost
