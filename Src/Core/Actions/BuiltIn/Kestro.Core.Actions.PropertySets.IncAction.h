// PropertySet increment value: adds IncrementBy to an integer property of a set.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

namespace Kestro::Core {

class TQXPropertySetIncAction : public TPropertySetBaseAction {
  KS_REFLECT(TQXPropertySetIncAction)

 public:
  static std::string GetActionName() { return "PropertySet increment value"; }
  int32_t GetHelpTopicID() override { return 4760; }
  std::string GetFormattedDescription() override;

  std::string TheProperty;
  int32_t IncrementBy = 1;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

namespace Actions::PropertySetIncAction {
void RegisterAction();
}  // namespace Actions::PropertySetIncAction

}  // namespace Kestro::Core
