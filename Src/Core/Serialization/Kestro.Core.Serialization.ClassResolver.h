// Classes registered on demand: a look-up of a class by its stored name or
// its class name that finds none asks the process's missing-class handler,
// which may register more classes (a host loads the plug-in that holds them)
// and then says so; the look-up is made once more. A handler that the
// handler's own work makes miss again is not asked again meanwhile.
#pragma once

#include <functional>
#include <string>

namespace Kestro::Core {

// Given the name looked up; true when it registered classes.
using TMissingClassHandler = std::function<bool(const std::string& name)>;

// Sets the process's handler (null: none).
void SetMissingClassHandler(TMissingClassHandler handler);

}  // namespace Kestro::Core
