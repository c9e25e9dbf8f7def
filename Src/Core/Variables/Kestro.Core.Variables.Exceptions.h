// The errors of variables and namespaces.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

// A variable's reset failed; carries the variable's name and the failure's
// message.
class EVariableResetException : public Exception {
 public:
  EVariableResetException(std::string varName, std::string msg);
  const char* ClassName() const noexcept override { return "EVariableResetException"; }
  const std::string& VariableName() const noexcept { return FVariableName; }

 private:
  std::string FVariableName;
};

KS_DECLARE_EXCEPTION(EVariableException, Exception);
KS_DECLARE_EXCEPTION(EVariableDoesNotExist, EVariableException);
KS_DECLARE_EXCEPTION(EVariableRecursionException, EVariableException);
KS_DECLARE_EXCEPTION(EVariableFormatException, EVariableException);
// A value that does not convert to the variable's type.
KS_DECLARE_EXCEPTION(EVariableTypeException, EVariableException);

// The defaults of a namespace refer to each other in a cycle, so no order
// of resetting them exists. (The run engine reports it under this name.)
KS_DECLARE_EXCEPTION(EQXVariableRecursionException, Exception);

}  // namespace Kestro::Core
