// What the parser needs of a host's option definition beyond
// `IOptionDefinition`: applying a value to the host's variable and telling
// whether that happened. Also the Boolean reading of option values.
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::CommandLine {

// Every option definition a host registers also implements this interface.
class IOptionDefInvoke : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IOptionDefInvoke, "{580B5B40-CD7B-41B8-AE53-2C6890141FF0}")
  // Applies the value text to the host's variable; raises an exception with
  // a message when the text is not acceptable.
  virtual void Invoke(const std::string& value) = 0;
  // Whether `Invoke` ran.
  virtual bool WasFound() = 0;
};

// True for "True", "T", "+", "Yes", "Y", "On", "Enable", "Enabled", "1", "-1"
// and the empty text, False for "False", "F", "-", "No", "N", "Off",
// "Disable", "Disabled", "0" (letter case ignored); any other text raises
// "Invalid value, not boolean".
bool StringToBoolean(std::string_view value);

}  // namespace Kestro::CommandLine
