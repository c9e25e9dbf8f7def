// PropertySet define: owns a property set, carries it as its child object in
// the project file and registers it with the project's objects under its
// name; when it runs, the name means its set from then on (see
// Kestro.Core.Variables.ObjectScope.h). A name given on edit that another
// set of the project already has becomes "Copy_of_" + the name (repeated
// while it still clashes); a name read from a file is taken as it stands.
// The set always carries the action's name.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"

namespace Kestro::Core {

class TQXPropertySetDefineAction : public TQXAction {
  KS_REFLECT(TQXPropertySetDefineAction)

 public:
  static std::string GetActionName() { return "PropertySet define"; }
  std::string GetQuickHelpFilename() override { return "PropertySets.html"; }
  int32_t GetHelpTopicID() override { return 4690; }
  std::string GetFormattedDescription() override;

  void BeforeDestruction() override;
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;

  std::string GetPropertySetName() const { return FPropertySetName; }
  void SetPropertySetName(const std::string& value);
  TStringList GetExcludedProperties() const { return FExcludedProperties; }
  void SetExcludedProperties(const TStringList& value) { FExcludedProperties.Assign(value); }

  // The owned set (null until one is given or read).
  TRef<IPropertySet> GetPropertySet() const { return FPropertySet; }
  // Takes `set` as the owned set: names it and registers it.
  void SetPropertySet(const TRef<IPropertySet>& set);

 protected:
  bool Execute() override;

 private:
  void ApplyExcluded();
  std::string FPropertySetName;
  TStringList FExcludedProperties;
  TRef<IPropertySet> FPropertySet;
};

namespace Actions::PropertySetDefine {
void RegisterAction();
}  // namespace Actions::PropertySetDefine

}  // namespace Kestro::Core
