#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SetValuesAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetSetValuesAction, TPropertySetBaseAction)
  using A = TQXPropertySetSetValuesAction;
  KS_ACTION_CLASS(TQXPropertySetSetValuesAction);
  c.Attribute(SerializeAs("action.propertyset.setvalues"));
  c.Property("ValuesToSet", &A::GetValuesToSet, &A::SetValuesToSet);
  c.Property("SetValuesTo", &A::GetSetValuesTo, &A::SetSetValuesTo);
KS_END_CLASS

std::string TQXPropertySetSetValuesAction::GetFormattedDescription() {
  return GetActionName() + " [ " + PropertySetName + " ]";
}

bool TQXPropertySetSetValuesAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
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
