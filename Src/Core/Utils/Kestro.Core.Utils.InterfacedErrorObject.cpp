/*
 * Ties error reports to their object: the ID drawn at construction tags the reports and is the
 * only one answered with S_OK.
 */
#include "Core/Utils/Kestro.Core.Utils.InterfacedErrorObject.h"

namespace Kestro::Core {

TInterfacedErrorObject::TInterfacedErrorObject() : FMyID(TGUID::NewIdentity()) {}

HRESULT TInterfacedErrorObject::InterfaceSupportsErrorInfo(const TGUID& iid) {
  return iid == FMyID ? S_OK : S_FALSE;
}

HRESULT TInterfacedErrorObject::SafeCallException(const std::exception& e) {
  SetErrorInfo(TErrorInfo{ExceptionMessage(e), FMyID, std::string(), std::string()});
  return E_UNEXPECTED;
}

}  // namespace Kestro::Core
