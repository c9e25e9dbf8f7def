/*
 * Passes an exception's details around an HRESULT return: SafeCallException parks them in a
 * per-thread slot, from which GetErrorInfo on the same thread takes them.
 */
#include "Core/Utils/Kestro.Core.Classes.InterfacedErrorObject.h"

#include <optional>

namespace Kestro::Core {

namespace {
thread_local std::optional<TErrorInfo> t_errorInfo;
}

void SetErrorInfo(TErrorInfo info) { t_errorInfo = std::move(info); }

bool GetErrorInfo(TErrorInfo& info) {
  if (!t_errorInfo) return false;
  // Taking the info empties the slot, so a second call returns false and leaves its argument
  // untouched.
  info = std::move(*t_errorInfo);
  t_errorInfo.reset();
  return true;
}

void ClearErrorInfo() noexcept { t_errorInfo.reset(); }

TInterfacedErrorObject::TInterfacedErrorObject() : FMyID(TGUID::NewIdentity()) {}

HRESULT TInterfacedErrorObject::InterfaceSupportsErrorInfo(const TGUID& iid) {
  return iid == FMyID ? S_OK : S_FALSE;
}

HRESULT TInterfacedErrorObject::SafeCallException(const std::exception& e) {
  SetErrorInfo(TErrorInfo{ExceptionMessage(e), FMyID, std::string(), std::string()});
  return E_UNEXPECTED;
}

}  // namespace Kestro::Core
