// The hook a designer installs to edit a text field in a larger editor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core::DesignSupport {

// (owner component, text to edit (changed in place), two editor flags, the
// expander that shows expanded values, an editor option) -> edited.
using TEditTextFieldFunc = std::function<bool(const TRef<IInterface>& owner, std::string& text, bool flag1, bool flag2,
                                              const TRef<IStringExpand>& expander, int32_t option)>;

// Installs (or, with an empty function, removes) the designer's editor.
void SetEditTextFieldFunc(TEditTextFieldFunc func);
TEditTextFieldFunc GetEditTextFieldFunc();

}  // namespace Kestro::Core::DesignSupport
