// Editing a text field in the designer's larger editor: forwards to the
// editor the designer installed (Kestro.Core.Actions.BuiltIn.ZoomEdit.Private.h).
#pragma once

#include <cstdint>
#include <string>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core::DesignSupport {

// The installed editor's result; false (text unchanged) without one.
bool EditTextField(const TRef<IInterface>& owner, std::string& text, bool flag1, bool flag2,
                   const TRef<IStringExpand>& expander, int32_t option);

}  // namespace Kestro::Core::DesignSupport
