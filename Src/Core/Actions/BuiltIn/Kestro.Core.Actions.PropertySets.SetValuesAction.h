// PropertySet assign properties: sets the chosen properties of a set. Each line of
// ValuesToSet is a property name, "=" and a flag; a line whose flag reads as
// True sets its property to the expanded line of the same index in
// SetValuesTo.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

namespace Kestro::Core {

class TQXPropertySetSetValuesAction : public TPropertySetBaseAction {
  KS_REFLECT(TQXPropertySetSetValuesAction)

 public:
  static std::string GetActionName() { return "PropertySet assign properties"; }
  int32_t GetHelpTopicID() override { return 4780; }
  std::string GetFormattedDescription() override;

  TStringList GetValuesToSet() const { return FValuesToSet; }
  void SetValuesToSet(const TStringList& value) { FValuesToSet.Assign(value); }
  TStringList GetSetValuesTo() const { return FSetValuesTo; }
  void SetSetValuesTo(const TStringList& value) { FSetValuesTo.Assign(value); }

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;

 private:
  TStringList FValuesToSet;
  TStringList FSetValuesTo;
};

namespace Actions::PropertySetSetValuesAction {
void RegisterAction();
}  // namespace Actions::PropertySetSetValuesAction

}  // namespace Kestro::Core
