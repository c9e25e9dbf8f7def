/*
 * Reports a property set's current values as messages and changes nothing in it. The names come
 * from the PropertyNames helper that the save actions also use, so the list shown is the list a
 * save would write.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LogAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetLogAction, TPropertySetBaseAction)
  KS_ACTION_CLASS(TQXPropertySetLogAction);
  c.Attribute(SerializeAs("action.propertyset.logvalues"));
KS_END_CLASS

std::string TQXPropertySetLogAction::GetFormattedDescription() {
  return GetActionName() + " [ " + PropertySetName + " ]";
}

bool TQXPropertySetLogAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  // With no names to list, no message is sent and the action still succeeds. Each value goes into
  // its message whole, however long it is.
  for (const std::string& name : PropertySetActions::PropertyNames(set))
    SendMessage("Property " + name + " is set to " + set->GetPropertyAsString(name, false), TStatusTag::Information);
  return true;
}

namespace Actions::PropertySetLogAction {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Property Sets", &TQXPropertySetLogAction::StaticClassInfo(),
                                                          "PROPSETLOG");
}
}  // namespace Actions::PropertySetLogAction

}  // namespace Kestro::Core
