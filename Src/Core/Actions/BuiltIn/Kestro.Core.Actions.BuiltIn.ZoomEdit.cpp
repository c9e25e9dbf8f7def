/*
 * Keeps one process-wide editor callback and passes text edits on to it.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.ZoomEdit.h"

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.ZoomEdit.Private.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core::DesignSupport {

namespace {
TGuardedValue<TEditTextFieldFunc> gEditTextFieldFunc;
}  // namespace

void SetEditTextFieldFunc(TEditTextFieldFunc func) { gEditTextFieldFunc.Set(std::move(func)); }

TEditTextFieldFunc GetEditTextFieldFunc() { return gEditTextFieldFunc.Get(); }

bool EditTextField(const TRef<IInterface>& owner, std::string& text, bool flag1, bool flag2,
                   const TRef<IStringExpand>& expander, int32_t option) {
  // Works on its own copy, so another thread that removes the editor between the test and the call
  // cannot leave an empty function to be called.
  TEditTextFieldFunc func = GetEditTextFieldFunc();
  return func ? func(owner, text, flag1, flag2, expander, option) : false;
}

}  // namespace Kestro::Core::DesignSupport
