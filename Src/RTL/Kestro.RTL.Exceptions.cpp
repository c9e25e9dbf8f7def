/*
 * Turns a caught exception into text, taking Message() from engine exceptions, whose text what()
 * would cut at an embedded NUL.
 */
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

std::string ExceptionMessage(const std::exception& e) {
  if (auto* ks = dynamic_cast<const Exception*>(&e)) return ks->Message();
  return e.what();
}

}  // namespace Kestro::Core
