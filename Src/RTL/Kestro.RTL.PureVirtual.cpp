// The C++ runtime hook for a call of a pure virtual function.
#include <cstdio>
#include <exception>

// The slot of a pure virtual function in a vtable points here. The
// library's interfaces hold tens of thousands of such slots; bound to this
// definition of the library's own when the library is linked, they cost a
// start nothing, where each slot bound to the C++ runtime's definition is a
// symbol the dynamic loader looks up at every start. It does what the
// runtime's does: a call means an object used while it is constructed or
// destroyed.
extern "C" __attribute__((visibility("hidden"), noreturn)) void __cxa_pure_virtual() {
  std::fputs("pure virtual method called\n", stderr);
  std::terminate();
}
