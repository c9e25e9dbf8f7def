// PropertySet log current values: one message per property of a set.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

namespace Kestro::Core {

class TQXPropertySetLogAction : public TPropertySetBaseAction {
  KS_REFLECT(TQXPropertySetLogAction)

 public:
  static std::string GetActionName() { return "PropertySet log current values"; }
  int32_t GetHelpTopicID() override { return 4770; }
  std::string GetFormattedDescription() override;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

namespace Actions::PropertySetLogAction {
void RegisterAction();
}  // namespace Actions::PropertySetLogAction

}  // namespace Kestro::Core
