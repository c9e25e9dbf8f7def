// Our settings of the Duktape engine, read at the end of its configuration
// header (the script host's build copies that header and includes this one
// where it asks for overrides).
//
// - The interrupt counter with the execution-timeout hook: the engine asks
//   `KestroDuktapeTimeoutCheck` every few thousand instructions whether to
//   stop; the script host answers from an atomic flag that any thread may
//   set, and the engine then throws on the script's own thread.
// - C++ exceptions in place of setjmp/longjmp: an engine error unwinds our
//   native functions like any exception, destructors included.
#pragma once

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) KestroDuktapeTimeoutCheck(udata)
#define DUK_USE_CPP_EXCEPTIONS

duk_bool_t KestroDuktapeTimeoutCheck(void* udata);
