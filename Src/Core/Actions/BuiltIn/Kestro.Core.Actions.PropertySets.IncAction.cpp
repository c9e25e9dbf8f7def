/*
 * Adds a whole number to one property of a property set and writes the sum back as text.
 * DoPropertySetOperation expands the property's name, reads and converts its value, adds to it and
 * sends a message with the new value. A name that does not expand or a value that is not an
 * integer fails the action before anything is written.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.IncAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetIncAction, TPropertySetBaseAction)
  using A = TQXPropertySetIncAction;
  KS_ACTION_CLASS(TQXPropertySetIncAction);
  c.Attribute(SerializeAs("action.propertyset.incvalue"));
  c.Property("TheProperty", &A::TheProperty, &A::TheProperty).Attribute(TExpandedTextAttribute());
  c.Property("IncrementBy", &A::IncrementBy, &A::IncrementBy).Default(1);
KS_END_CLASS

std::string TQXPropertySetIncAction::GetFormattedDescription() {
  return "PropertySet [ " + PropertySetName + " ] increment [ " + TheProperty + " ]";
}

bool TQXPropertySetIncAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  std::string name;
  if (!TryExpandExpression("The Property", TheProperty, name, false)) return false;
  // A property the set does not have counts as success: nothing is changed and no message is sent.
  if (!set->HasProperty(name)) return true;
  const std::string value = set->GetPropertyAsString(name, false);
  int32_t number = 0;
  try {
    number = StrToInt(value);
  } catch (const std::exception& e) {
    SendMessage("Error converting property value \"" + value + "\" to integer: " + e.what(), TStatusTag::Error);
    return false;
  }
  // The sum is made in 64 bits, so it cannot wrap: 2147483647 plus 1 gives "2147483648". A
  // negative IncrementBy counts down: "7" with -2 gives "5".
  const std::string next = std::to_string(static_cast<int64_t>(number) + IncrementBy);
  set->SetPropertyAsString(name, next, false);
  SendMessage("Property " + name + " is now " + next, TStatusTag::Information);
  return true;
}

namespace Actions::PropertySetIncAction {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Property Sets", &TQXPropertySetIncAction::StaticClassInfo(),
                                                          "PROPSETINC");
}
}  // namespace Actions::PropertySetIncAction

}  // namespace Kestro::Core
