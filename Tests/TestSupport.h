// Small helpers shared by the test programs.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace KestroTest {

// "<ClassName>: <Message>" of the engine exception that `f` raises, or
// "no exception". Lets a test compare class and text in one expectation.
template <class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const Kestro::Core::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no exception";
}

}  // namespace KestroTest
