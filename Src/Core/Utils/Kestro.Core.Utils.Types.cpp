/*
 * Maps each variable type to its fixed display text.
 */
#include "Core/Utils/Kestro.Core.Utils.Types.h"

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

const char* TVariableTypeHelper::Name(TVariableType type) {
  switch (type) {
    case TVariableType::btVariant: return "Variant";
    case TVariableType::btString: return "String";
    case TVariableType::btInteger: return "Integer";
    case TVariableType::btDouble: return "Double";
    case TVariableType::btDateTime: return "DateTime";
    case TVariableType::btBoolean: return "Boolean";
    case TVariableType::btPassword: return "Password";
  }
  // Reached only by a value outside the enumerators, such as 7 cast to the type, since every case
  // above returns.
  throw EArgumentException("Invalid Variable Type");
}

}  // namespace Kestro::Core
