/*
 * Keeps one process-wide function for editing a text field, which EditTextField calls; with none
 * set it returns false.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.DesignSupport.ZoomEdit.h"

#include <mutex>

#include "Core/Actions/BuiltIn/Kestro.Core.DesignSupport.ZoomEdit.Private.h"

namespace Kestro::Core::DesignSupport {

namespace {
std::mutex gHookLock;
TEditTextFieldFunc gEditTextFieldFunc;
}  // namespace

void SetEditTextFieldFunc(TEditTextFieldFunc func) {
  std::lock_guard guard(gHookLock);
  gEditTextFieldFunc = std::move(func);
}

TEditTextFieldFunc GetEditTextFieldFunc() {
  std::lock_guard guard(gHookLock);
  return gEditTextFieldFunc;
}

bool EditTextField(const TRef<IInterface>& owner, std::string& text, bool flag1, bool flag2,
                   const TRef<IStringExpand>& expander, int32_t option) {
  // The function is copied under the lock and called after its release, so it may run long or
  // replace the hook without a deadlock.
  TEditTextFieldFunc func = GetEditTextFieldFunc();
  return func ? func(owner, text, flag1, flag2, expander, option) : false;
}

}  // namespace Kestro::Core::DesignSupport
