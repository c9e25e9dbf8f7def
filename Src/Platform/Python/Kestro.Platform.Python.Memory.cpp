// The memory limit of the interpreter: allocators that wrap CPython's own
// in its "mem" and "object" domains and keep one process-wide count of the
// bytes the interpreter holds there, so that a script cannot take the
// program that runs it down by allocating without end.
//
// Every object and buffer of a script comes from those two domains, and
// CPython serves them from two sources: its object allocator's arenas
// (1 MiB each, for the blocks of up to 512 bytes: nearly every object) and
// the C library's malloc (the larger blocks, and the small ones once no
// arena can be had). The count is what those sources hold: each arena, as
// the arena allocator gives it, and each block of malloc's, by its usable
// size, which the block itself tells at its free. No block carries a
// header of its own: that would move every small object up a size class,
// and the collector of cycles, which walks them all, would pay for it.
//
// The raw domain is left alone: CPython's object allocator takes its large
// blocks from it (counting it too would count them twice), and CPython
// ends the process when it cannot get a thread state there.
//
// The frames of Python calls live elsewhere: on each thread's data stack,
// whose chunks come from the arena allocator, as the object allocator's
// own arenas do. That allocator is wrapped too, and counts every block.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "Platform/Environment/Kestro.Platform.Environment.h"

namespace Kestro::Platform::PythonHost {

namespace {

constexpr size_t cMegabyte = size_t{1024} * 1024;
constexpr size_t cMinimumLimitMB = 64;
constexpr size_t cMaximumLimitMB = size_t{1024} * 1024;

struct TDomain {
  PyMemAllocatorEx Inner;  // the allocator wrapped
};

TDomain gMem, gObject;
// The bytes of the blocks malloc holds for the two domains. The count is
// changed only with the interpreter's lock held: CPython takes blocks of
// those domains only so (its allocator there has no lock of its own, and
// its debug hooks end a process that breaks the rule), so one thread at a
// time changes it. A load and a store, not a locked read-modify-write,
// which would cost each block several times what the allocator takes.
std::atomic<size_t> gHeld{0};
// The bytes of the arena allocator's blocks: the object allocator's arenas
// and the data stacks' chunks (see ArenaAlloc). Counted apart, each by a
// locked add (they are few): a thread state's chunks may be freed without
// the interpreter's lock.
std::atomic<size_t> gArenaBytes{0};
std::atomic<size_t> gFrameBytes{0};
size_t gLimit = 0;  // set once, before the interpreter starts
size_t gLimitMB = 0;
// Whether an allocation of this thread was refused since the flag was
// last cleared.
thread_local bool tRefused = false;

size_t Counted() noexcept {
  return gHeld.load(std::memory_order_relaxed) + gArenaBytes.load(std::memory_order_relaxed) +
         gFrameBytes.load(std::memory_order_relaxed);
}

// Whether `bytes` more fit under the limit (false, noted as refused, when
// not).
bool Fits(size_t bytes) noexcept {
  if (Counted() + bytes <= gLimit) return true;
  tRefused = true;
  return false;
}

void Add(size_t bytes) noexcept {
  gHeld.store(gHeld.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void Release(size_t bytes) noexcept {
  gHeld.store(gHeld.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
}

// --- which blocks are in an arena ---------------------------------------------------

// The arenas of CPython's object allocator: 1 MiB on 64-bit systems
// (ARENA_BITS 20 in 3.11). The data stack's chunks are 16 kB, or a larger
// power of two for a frame that needs more (one of over 64,000 variables
// would get a chunk of this size, and be taken for an arena: harmless, as
// no block of a domain lies in it).
constexpr int cArenaBits = 20;
constexpr size_t cObjectArena = size_t{1} << cArenaBits;
// Each arena is placed at a multiple of its size, so that the number of
// its megabyte names it: a bit per megabyte of the address space (below
// 2^47, the user space of x86-64 and of arm64's 48-bit layout), in leaves
// of 2^15 megabytes, made as arenas come there.
constexpr int cAddressBits = 47;
constexpr int cLeafBits = 15;
constexpr size_t cLeaves = size_t{1} << (cAddressBits - cArenaBits - cLeafBits);
constexpr size_t cLeafWords = (size_t{1} << cLeafBits) / 64;
using TLeaf = std::atomic<uint64_t>[cLeafWords];
std::atomic<TLeaf*> gArenaMap[cLeaves];

bool InArena(const void* block) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(block);
  if (address >> cAddressBits) return false;
  const uintptr_t megabyte = address >> cArenaBits;
  const TLeaf* leaf = gArenaMap[megabyte >> cLeafBits].load(std::memory_order_acquire);
  if (!leaf) return false;
  const uintptr_t bit = megabyte & ((uintptr_t{1} << cLeafBits) - 1);
  return ((*leaf)[bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1;
}

// Notes an arena's megabyte as one (`in`) or no longer; false when its
// leaf cannot be made, or the address is beyond the map.
bool NoteArena(const void* arena, bool in) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(arena);
  if (address >> cAddressBits) return false;
  const uintptr_t megabyte = address >> cArenaBits;
  std::atomic<TLeaf*>& slot = gArenaMap[megabyte >> cLeafBits];
  TLeaf* leaf = slot.load(std::memory_order_acquire);
  if (!leaf) {
    if (!in) return true;
    // Kept for the process's life (a few of them at most).
    auto* made = new (std::nothrow) std::atomic<uint64_t>[cLeafWords]();
    if (!made) return false;
    TLeaf* expected = nullptr;
    if (slot.compare_exchange_strong(expected, reinterpret_cast<TLeaf*>(made), std::memory_order_acq_rel)) {
      leaf = reinterpret_cast<TLeaf*>(made);
    } else {
      delete[] made;
      leaf = expected;
    }
  }
  const uintptr_t bit = megabyte & ((uintptr_t{1} << cLeafBits) - 1);
  const uint64_t mask = uint64_t{1} << (bit % 64);
  if (in) (*leaf)[bit / 64].fetch_or(mask, std::memory_order_relaxed);
  else (*leaf)[bit / 64].fetch_and(~mask, std::memory_order_relaxed);
  return true;
}

// A block of the wrapped allocator, `reserved` bytes of which were counted
// for it: in an arena, it counts nothing of its own; from malloc, its
// usable size.
void* Settled(void* block, size_t reserved) noexcept {
  if (!block || InArena(block)) {
    if (reserved) Release(reserved);
    return block;
  }
  const size_t usable = ::malloc_usable_size(block);
  if (usable >= reserved) Add(usable - reserved);
  else Release(reserved - usable);
  return block;
}

// The largest block CPython's object allocator serves from its arenas
// (SMALL_REQUEST_THRESHOLD): a larger one comes from malloc, and is counted
// before it is made (a huge one is refused without being tried).
constexpr size_t cSmallRequest = 512;

size_t Reserved(size_t size) noexcept { return size > cSmallRequest ? size : 0; }

// The requests CPython passes are at most PY_SSIZE_T_MAX bytes.
void* Malloc(void* context, size_t size) {
  const TDomain& domain = *static_cast<TDomain*>(context);
  if (!Fits(size)) return nullptr;
  const size_t reserved = Reserved(size);
  if (reserved) Add(reserved);
  return Settled(domain.Inner.malloc(domain.Inner.ctx, size), reserved);
}

void* Calloc(void* context, size_t count, size_t size) {
  const TDomain& domain = *static_cast<TDomain*>(context);
  if (size != 0 && count > static_cast<size_t>(PY_SSIZE_T_MAX) / size) return nullptr;
  const size_t total = count * size;
  if (!Fits(total)) return nullptr;
  const size_t reserved = Reserved(total);
  if (reserved) Add(reserved);
  return Settled(domain.Inner.calloc(domain.Inner.ctx, count, size), reserved);
}

size_t HeldBy(void* block) noexcept { return InArena(block) ? 0 : ::malloc_usable_size(block); }

void* Realloc(void* context, void* pointer, size_t size) {
  if (!pointer) return Malloc(context, size);
  const TDomain& domain = *static_cast<TDomain*>(context);
  const size_t old = HeldBy(pointer);
  if (size > old && !Fits(size - old)) return nullptr;
  const size_t reserved = Reserved(size);
  Add(reserved);
  void* block = domain.Inner.realloc(domain.Inner.ctx, pointer, size);
  if (!block) {
    Release(reserved);
    return nullptr;
  }
  Release(old);
  return Settled(block, reserved);
}

void Free(void* context, void* pointer) {
  if (!pointer) return;
  const TDomain& domain = *static_cast<TDomain*>(context);
  // A block of an arena (nearly every one) changes no count.
  if (const size_t held = HeldBy(pointer)) Release(held);
  domain.Inner.free(domain.Inner.ctx, pointer);
}

PyObjectArenaAllocator gArenaInner;

// An arena at a multiple of its size (the system's map of twice the size,
// cut to it); null when there is none.
void* MapArena() noexcept {
  void* map = ::mmap(nullptr, 2 * cObjectArena, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(map);
  const uintptr_t aligned = (start + cObjectArena - 1) & ~(cObjectArena - 1);
  if (aligned > start) ::munmap(map, aligned - start);
  const uintptr_t end = start + 2 * cObjectArena;
  if (end > aligned + cObjectArena) ::munmap(reinterpret_cast<void*>(aligned + cObjectArena), end - aligned - cObjectArena);
  void* arena = reinterpret_cast<void*>(aligned);
  if (!NoteArena(arena, true)) {
    ::munmap(arena, cObjectArena);
    return nullptr;  // the object allocator then takes its blocks from malloc
  }
  return arena;
}

// An arena is never refused: the small blocks it holds are refused once
// the count is full (it goes at most one arena beyond the limit). The data
// stacks' chunks may take at most half the limit: a recursion that ends at
// the limit unwinds by copying each of its frames into a frame object of
// the same size (for its traceback), which needs as much again; without
// that room CPython loses the MemoryError.
void* ArenaAlloc(void*, size_t size) {
  if (size == cObjectArena) {
    void* arena = MapArena();
    if (arena) gArenaBytes.fetch_add(size, std::memory_order_relaxed);
    return arena;
  }
  const size_t after = gFrameBytes.fetch_add(size, std::memory_order_relaxed) + size;
  if (after > gLimit / 2 || after + gHeld.load(std::memory_order_relaxed) +
                                    gArenaBytes.load(std::memory_order_relaxed) >
                                gLimit) {
    gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
    tRefused = true;
    // CPython 3.11 fails a call whose frame it could not place without
    // an error of its own.
    if (_PyThreadState_UncheckedGet()) PyErr_NoMemory();
    return nullptr;
  }
  void* block = gArenaInner.alloc(gArenaInner.ctx, size);
  if (!block) gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
  return block;
}

void ArenaFree(void*, void* pointer, size_t size) {
  if (!pointer) return;
  if (size == cObjectArena) {
    NoteArena(pointer, false);
    ::munmap(pointer, size);
    gArenaBytes.fetch_sub(size, std::memory_order_relaxed);
    return;
  }
  gArenaInner.free(gArenaInner.ctx, pointer, size);
  gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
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
