#include "Platform/System/Kestro.Platform.WoW64Redirect.h"

#include "Platform/System/Kestro.Platform.WindowsFacts.h"

namespace Kestro::Platform {

TWow64Redirect::TWow64Redirect() : FIs64Bit(Kestro::Platform::WindowsFacts::HasWow64Redirection) {}

TWow64Redirect::~TWow64Redirect() { RestoreRedirection(); }

// Linux has no redirection layer (`Is64Bit` is false): there is nothing to
// switch off, so the object never counts as switched off and releasing it
// restores nothing.
void TWow64Redirect::DisableRedirection() {}

void TWow64Redirect::RestoreRedirection() {}

TRef<IWow64Redirect> NewWow64Redirect() { return MakeInterface<IWow64Redirect, TWow64Redirect>(); }

}  // namespace Kestro::Platform
