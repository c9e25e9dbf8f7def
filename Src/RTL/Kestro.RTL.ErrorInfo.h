// The calling thread's error information: what the last failing
// script-callable call left behind (description, interface ID, source, help
// file), for the caller that reads its failure code to pick up. Set by the
// objects that scripts call (TInterfacedErrorObject), read by the script
// bridges and the script hosts.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

struct TErrorInfo {
  std::string Description;
  TGUID InterfaceID;
  std::string Source;
  std::string HelpFile;
};

// Replaces the calling thread's error information.
void SetErrorInfo(TErrorInfo info);
// Takes the calling thread's error information (false when none is set);
// it is cleared by the call.
bool GetErrorInfo(TErrorInfo& info);
void ClearErrorInfo() noexcept;

}  // namespace Kestro::Core
