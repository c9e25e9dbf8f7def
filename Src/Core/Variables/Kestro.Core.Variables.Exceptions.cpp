/*
 * Builds the reset error: the base takes the message, this class the name.
 */
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"

namespace Kestro::Core {

EVariableResetException::EVariableResetException(std::string varName, std::string msg)
    : Exception(std::move(msg)), FVariableName(std::move(varName)) {}

}  // namespace Kestro::Core
