/*
 * Keeps one optional error record per thread: setting replaces it, and a successful read moves it
 * out, so each report is delivered at most once.
 */
#include "RTL/Kestro.RTL.ErrorInfo.h"

#include <optional>
#include <utility>

namespace Kestro::Core {

namespace {
thread_local std::optional<TErrorInfo> t_errorInfo;
}

void SetErrorInfo(TErrorInfo info) { t_errorInfo = std::move(info); }

bool GetErrorInfo(TErrorInfo& info) {
  if (!t_errorInfo) return false;
  info = std::move(*t_errorInfo);
  t_errorInfo.reset();
  return true;
}

void ClearErrorInfo() noexcept { t_errorInfo.reset(); }

}  // namespace Kestro::Core
