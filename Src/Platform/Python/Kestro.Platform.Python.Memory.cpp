// The memory limit of the interpreter: one process-wide count of the bytes
// the interpreter holds, and refusals where it is full, so that a script
// cannot take the program that runs it down by allocating without end.
//
// Every object and buffer of a script comes from CPython's "mem" and
// "object" domains, both served by its object allocator (the preinitialised
// configuration asks for it by name), and that allocator takes its memory
// from two sources: its arenas (1 MiB each, from the arena allocator, for
// the blocks of up to 512 bytes: nearly every object) and the raw domain
// (the larger blocks, and the small ones once no arena can be had). The
// count is what those two sources hold: each arena as the arena allocator
// gives it, and each raw block by its usable size, which the block itself
// tells at its free. The two domains themselves are left as they are: a
// wrapper there would run at every allocation and free of every object,
// where the loops of scripts spend much of their time, for blocks that
// change no count; the sources are asked far more rarely. No block carries
// a header of its own either: that would move every small object up a size
// class, and the collector of cycles, which walks them all, would pay.
//
// Where the count is full, a new arena is refused: the object allocator
// then asks the raw domain for each small block, and the raw domain refuses
// the blocks that do not fit, so that small and large blocks alike meet the
// limit. A refused raw block must be one that the interpreter turns into a
// MemoryError, and CPython ends the process when it cannot get some raw
// blocks: a thread state for a thread that calls into Python without one
// (it cannot raise an error there, having no thread to raise it on). So a
// raw block is refused only on the thread that holds the interpreter's lock
// by its own thread state: there, every request of the object allocator
// and of the interpreter (a thread state that a new Python thread is
// given, a lock, a decoded file name) fails into a MemoryError. Blocks of
// threads without the lock are counted but never refused: a thread state,
// the interpreter's own bookkeeping, the working memory of an extension
// module that lets other threads run meanwhile; none of them is a script's
// object or buffer, which are made with the lock held, so they leave no way
// around the limit.
// Raw functions may run without the lock, on any thread, so their count is
// changed by locked adds; they are called far less often than an object is
// made.
//
// The frames of Python calls live elsewhere: on each thread's data stack,
// whose chunks come from the arena allocator, as the object allocator's
// arenas do. That allocator is wrapped, and counts every block.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Environment/Kestro.Platform.Environment.h"

namespace Kestro::Platform::PythonHost {

namespace {

constexpr size_t cMegabyte = size_t{1024} * 1024;
constexpr size_t cMinimumLimitMB = 64;
constexpr size_t cMaximumLimitMB = size_t{1024} * 1024;

// The raw domain's allocator wrapped: the C library's (the preinitialised
// configuration asks for it with the object allocator), whose blocks tell
// their usable size.
PyMemAllocatorEx gRawInner;
// The bytes of the raw domain's blocks. Signed: a block taken before the
// wrapper was installed (by the preinitialisation) may be given back
// through it, which takes away what was never added.
std::atomic<ptrdiff_t> gRawBytes{0};
// The bytes of the object allocator's arenas and of the data stacks'
// chunks (see ArenaAlloc).
std::atomic<size_t> gArenaBytes{0};
std::atomic<size_t> gFrameBytes{0};
size_t gLimit = 0;  // set once, before the interpreter starts
size_t gLimitMB = 0;
// Whether an allocation of this thread was refused since the flag was
// last cleared.
thread_local bool tRefused = false;

size_t Counted() noexcept {
  const ptrdiff_t raw = gRawBytes.load(std::memory_order_relaxed);
  return (raw > 0 ? static_cast<size_t>(raw) : 0) + gArenaBytes.load(std::memory_order_relaxed) +
         gFrameBytes.load(std::memory_order_relaxed);
}

// Whether this thread holds the interpreter's lock by its own thread state
// (the state that holds the lock is the one running Python code, on the
// thread it was made for).
bool HoldsInterpreter() noexcept {
  const PyThreadState* holder = _PyThreadState_UncheckedGet();
  return holder && holder->thread_id == PyThread_get_thread_ident();
}

// Whether a raw block of `bytes` more may be had: false, noted as refused,
// when it does not fit and this thread may be refused (see above).
bool RawFits(size_t bytes) noexcept {
  if (Counted() + bytes <= gLimit || !HoldsInterpreter()) return true;
  tRefused = true;
  return false;
}

void CountRaw(ptrdiff_t bytes) noexcept { gRawBytes.fetch_add(bytes, std::memory_order_relaxed); }

ptrdiff_t Usable(void* block) noexcept { return static_cast<ptrdiff_t>(::malloc_usable_size(block)); }

// The requests reach the wrapper at most PY_SSIZE_T_MAX bytes each (the
// raw functions refuse larger ones), so no sum below overflows.
void* RawMalloc(void*, size_t size) {
  if (!RawFits(size)) return nullptr;
  void* block = gRawInner.malloc(gRawInner.ctx, size);
  if (block) CountRaw(Usable(block));
  return block;
}

void* RawCalloc(void*, size_t count, size_t size) {
  if (!RawFits(count * size)) return nullptr;
  void* block = gRawInner.calloc(gRawInner.ctx, count, size);
  if (block) CountRaw(Usable(block));
  return block;
}

void* RawRealloc(void*, void* pointer, size_t size) {
  const ptrdiff_t old = pointer ? Usable(pointer) : 0;
  if (size > static_cast<size_t>(old) && !RawFits(size - static_cast<size_t>(old))) return nullptr;
  void* block = gRawInner.realloc(gRawInner.ctx, pointer, size);
  // A block that could not be moved is kept as it was.
  if (block) CountRaw(Usable(block) - old);
  return block;
}

void RawFree(void*, void* pointer) {
  if (!pointer) return;
  CountRaw(-Usable(pointer));
  gRawInner.free(gRawInner.ctx, pointer);
}

PyObjectArenaAllocator gArenaInner;

// The arenas of CPython's object allocator: 1 MiB on 64-bit systems
// (ARENA_BITS 20 in 3.11). The data stack's chunks are 16 kB, or a larger
// power of two for a frame that needs more (one of over 64,000 variables
// would get a chunk of this size, and be taken for an arena).
constexpr size_t cObjectArena = size_t{1} << 20;

// An arena is refused once it does not fit, on any thread: the object
// allocator then takes its small blocks from the raw domain, which refuses
// them as above. The data stacks' chunks may take at most half the limit:
// a recursion that ends at the limit unwinds by copying each of its frames
// into a frame object of the same size (for its traceback), which needs as
// much again; without that room CPython loses the MemoryError.
void* ArenaAlloc(void*, size_t size) {
  if (size == cObjectArena) {
    if (Counted() + size > gLimit) return nullptr;
    void* arena = gArenaInner.alloc(gArenaInner.ctx, size);
    if (arena) gArenaBytes.fetch_add(size, std::memory_order_relaxed);
    return arena;
  }
  const size_t after = gFrameBytes.fetch_add(size, std::memory_order_relaxed) + size;
  if (after > gLimit / 2 || Counted() > gLimit) {
    gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
    tRefused = true;
    // CPython 3.11 fails a call whose frame it could not place without
    // an error of its own; the chunks are taken with the lock held.
    if (_PyThreadState_UncheckedGet()) PyErr_NoMemory();
    return nullptr;
  }
  void* block = gArenaInner.alloc(gArenaInner.ctx, size);
  if (!block) gFrameBytes.fetch_sub(size, std::memory_order_relaxed);
  return block;
}

void ArenaFree(void*, void* pointer, size_t size) {
  if (!pointer) return;
  gArenaInner.free(gArenaInner.ctx, pointer, size);
  (size == cObjectArena ? gArenaBytes : gFrameBytes).fetch_sub(size, std::memory_order_relaxed);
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
  PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &gRawInner);
  PyMemAllocatorEx raw{nullptr, &RawMalloc, &RawCalloc, &RawRealloc, &RawFree};
  PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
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
