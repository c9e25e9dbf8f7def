// The one scope guard: runs an action when the scope it guards ends, on
// every way out (return, exception), exactly once. It can be neither copied
// nor moved, so the action cannot run twice.
//
//   TScopeExit restore([&] { FDepth = saved; });
//   TScopeExit removeFile([&] { ::unlink(path.c_str()); });
//   ... removeFile.Dismiss();   // keep the file after all
//
// The action must not throw (it runs in a destructor).
#pragma once

#include <utility>

namespace Kestro::Core {

template <class F>
class [[nodiscard]] TScopeExit {
 public:
  explicit TScopeExit(F action) noexcept(noexcept(F(std::move(action)))) : FAction(std::move(action)) {}
  ~TScopeExit() {
    if (FArmed) FAction();
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  TScopeExit(TScopeExit&&) = delete;
  TScopeExit& operator=(TScopeExit&&) = delete;

  // The action will not run.
  void Dismiss() noexcept { FArmed = false; }

 private:
  F FAction;
  bool FArmed = true;
};

}  // namespace Kestro::Core
