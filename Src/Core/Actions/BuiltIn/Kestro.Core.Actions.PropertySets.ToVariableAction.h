// PropertySet to Variable: joins chosen properties of a set into a variable, with
// a prefix, a separator, a suffix and values padded on the left.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

namespace Kestro::Core {

class TQXPropertySetToVariableAction : public TPropertySetBaseAction {
  KS_REFLECT(TQXPropertySetToVariableAction)

 public:
  static std::string GetActionName() { return "PropertySet to Variable"; }
  int32_t GetHelpTopicID() override { return 4790; }
  std::string GetFormattedDescription() override;

  TStringList GetChosenProperties() const { return FChosenProperties; }
  void SetChosenProperties(const TStringList& value) { FChosenProperties.Assign(value); }
  TVariableName QXVariable;
  std::string Prefix;
  std::string Suffix;
  std::string Separator;
  std::string PadLength;
  std::string PadCharacter;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;

 private:
  // A name stands in ChosenProperties (blank lines are no choice).
  bool HasChosenProperty() const;
  TStringList FChosenProperties;
};

namespace Actions::PropertySetToVariableAction {
void RegisterAction();
}  // namespace Actions::PropertySetToVariableAction

}  // namespace Kestro::Core
