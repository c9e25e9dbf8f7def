// Alternate signal stacks. A handler of a fault can only run where the
// faulting thread has stack left; a thread that overran its stack has none,
// and the fault then ends the process before any handler speaks. A thread
// given a stack of its own for signal handlers (kept until the thread ends)
// has its overrun reported like any other fault, by a handler installed
// with SA_ONSTACK.
#pragma once

namespace Kestro::Core {

// Gives the calling thread an alternate signal stack, unless it has one
// (its own, or one a sanitizer's runtime set up). Each thread of the engine
// calls it as it starts; a host's main thread calls it before it installs
// its handlers. Does nothing where no memory is left for the stack.
void EnsureSignalStack();

}  // namespace Kestro::Core
