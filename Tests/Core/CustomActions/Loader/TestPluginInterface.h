// The interface of the test plug-in's native object, shared by the plug-in
// and its tests.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core::Testing {

class IGreeter : public virtual IInterface {
 public:
  KS_INTERFACE(IGreeter, "{6C1E5B0A-7D3F-4B8E-9A21-3F4D5E6A7B8C}")
  virtual std::string Greet(const std::string& name) = 0;
};

}  // namespace Kestro::Core::Testing
