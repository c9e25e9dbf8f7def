// Our settings of the Duktape engine, read at the end of its configuration
// header (the script host's build copies that header and includes this one
// where it asks for overrides).
//
// - A stop reaches a running script within one instruction, or one step of
//   a built-in's loop, whatever an instruction costs: the heap's user data
//   is a `TKestroDukHeapData` whose stop flag any thread may set; the engine
//   reads it before every instruction (one relaxed load) and, when it is
//   set, runs its execution-timeout hook, which throws on the script's own
//   thread. The built-ins that loop over a length a script chooses (the
//   array methods, the regular-expression matcher) read it in their loops
//   too (see the script host's build).
// - C++ exceptions in place of setjmp/longjmp: an engine error unwinds our
//   native functions like any exception, destructors included.
#pragma once

#include <atomic>

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) KestroDukStopRequested(udata)
#define DUK_USE_CPP_EXCEPTIONS

// The user data of every heap the script host makes.
struct TKestroDukHeapData {
  // Set by a stop (from any thread), cleared by the host between scripts.
  std::atomic<bool> Stop{false};
  // The script host that owns the heap.
  void* Host = nullptr;
};

inline bool KestroDukStopRequested(const void* udata) {
  return udata && static_cast<const TKestroDukHeapData*>(udata)->Stop.load(std::memory_order_relaxed);
}

// Throws the engine's execution-timeout error when a stop is pending and
// the thread runs a script (a call of the engine's own, outside any script,
// is left alone: nothing would catch the error there).
struct duk_hthread;
void KestroDukCheckStopInBuiltin(struct duk_hthread* thr);
