/*
 * Assigns chosen values to a property set from two lists paired by line number.
 * DoPropertySetOperation announces how many lines are chosen, then leaves the rest to
 * PropertySetActions::ApplyValueLines. The load actions apply their defaults with the same helper,
 * so a change there affects both.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SetValuesAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetSetValuesAction, TPropertySetBaseAction)
  using A = TQXPropertySetSetValuesAction;
  KS_ACTION_CLASS(TQXPropertySetSetValuesAction);
  c.Attribute(SerializeAs("action.propertyset.setvalues"));
  // With `A=True`, `B=False` and `C=True` here, property C takes the third line of SetValuesTo, so
  // the line for B must be there even though it is not used.
  c.Property("ValuesToSet", &A::GetValuesToSet, &A::SetValuesToSet);
  c.Property("SetValuesTo", &A::GetSetValuesTo, &A::SetSetValuesTo);
  c.PropertyHelp({"ValuesToSet=The set's properties, one `Name=True` (set it) or `Name=False` (leave it) line "
                  "each",
                  "SetValuesTo=The value of each property, on the line of the same number as its line in "
                  "ValuesToSet: the project's text, read when the action runs (`%Name%` and `$(Name)` give the "
                  "variable's value; `%%` is a literal `%`). A property set's values are values from outside the "
                  "project wherever they are used, as the values an INI file or the registry gives: never read "
                  "again and never command-line syntax"});
KS_END_CLASS

std::string TQXPropertySetSetValuesAction::GetFormattedDescription() {
  return GetActionName() + " [ " + PropertySetName + " ]";
}

bool TQXPropertySetSetValuesAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  // Sent before any value is set, so the number is of lines chosen, not of values accepted:
  // `A=True` and `B=False` count as 1.
  SendMessage("Setting " + std::to_string(PropertySetActions::CountChosen(FValuesToSet)) +
                  " property values on PropertySet " + set->Get_Name(),
              TStatusTag::Information);
  return PropertySetActions::ApplyValueLines(*this, set, FValuesToSet, FSetValuesTo);
}

namespace Actions::PropertySetSetValuesAction {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction(
      "Property Sets", &TQXPropertySetSetValuesAction::StaticClassInfo(), "PROPSETSETVALS");
}
}  // namespace Actions::PropertySetSetValuesAction

}  // namespace Kestro::Core
