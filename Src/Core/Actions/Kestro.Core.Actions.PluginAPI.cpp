/*
 * Holds the host's show-page callback in a guarded global and gives two property editors their
 * value logic; the variables editor asks its component for the names anew on each call.
 */
#include "Core/Actions/Kestro.Core.Actions.PluginAPI.h"

#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {
TGuardedValue<TQXShowActionPropertiesMethod> gShowMethod;
}  // namespace

void SetQXShowActionPropertiesMethod(TQXShowActionPropertiesMethod method) { gShowMethod.Set(std::move(method)); }

TQXShowActionPropertiesMethod QXShowActionPropertiesMethod() { return gShowMethod.Get(); }

TStringList TVariablesListPropertyEditor::Names() const {
  TStringList names;
  if (TRef<IStringExpand> expand = FComponent.As<IStringExpand>())
    expand->GetVariablesList(names, /*editableVarsOnly=*/true, TVariableScopes(), /*includeTypeInfo=*/false,
                             TVariableTypes());
  return names;
}

void TVariablesListPropertyEditor::GetValues(const std::function<void(const std::string&)>& proc) const {
  TStringList names = Names();
  for (int i = 0; i < names.Count(); ++i) proc(names[i]);
}

void TVariablesListPropertyEditor::SetValue(const std::string& value) {
  TStringList names = Names();
  for (int i = 0; i < names.Count(); ++i)
    if (SameTextAZ(names[i], value)) {
      FValue.SetStrValue(value);
      return;
    }
  // With names A and B, storing C writes A; a component without IStringExpand has no names, so an
  // empty string is written.
  FValue.SetStrValue(names.Count() > 0 ? names[0] : std::string());
}

void TShowActionPropertiesEditor::Edit() {
  // Testing and calling one local copy means that a concurrent change of the callback cannot empty
  // it in between.
  if (TQXShowActionPropertiesMethod show = QXShowActionPropertiesMethod()) show(GetPage());
}

}  // namespace Kestro::Core
