// How an action hands a context object of the custom-action contract to
// the code that implements it: the context is filled with the action's
// information object, property store and project services, the call runs,
// and the context is emptied again, also when the call raised, so that it
// keeps no reference to the action.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

// A message of an action's code on one line: each CR LF becomes a space.
inline std::string ReplaceLineBreaks(const std::string& text) {
  return SuperFastStringReplace(text, "\r\n", " ", TReplaceFlag::rfReplaceAll);
}

// False (and `body` not run) when the context cannot be filled.
template <class C, class F>
bool WithCustomActionContext(const TRef<C>& context, const TRef<IActionInfo>& info,
                             const TRef<IPropertyStore>& store, TQXAction& action, F&& body) {
  auto builder = context.template As<ICustomActionContextBuilder>();
  if (!builder) return false;
  builder->Initialise(info, store, action.GetPropertySetService(), action.GetProjectObjectService(),
                      action.GetFileSetService());
  TScopeExit release([&] {
    try {
      builder->Initialise(nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (const std::exception& e) {
      // Releasing the context's references cannot fail the call it framed.
      TDiagnostics::_Log()->Warn("Releasing a custom-action context failed: " + std::string(e.what()));
    }
  });
  body(context);
  return true;
}

}  // namespace Kestro::Core
