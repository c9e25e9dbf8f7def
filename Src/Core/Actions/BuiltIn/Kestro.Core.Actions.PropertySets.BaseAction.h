// The base of the property-set actions that work on a set defined elsewhere
// in the project: it finds the set by its stored name, holds it for the
// whole operation (so parallel branches that use the same set take turns),
// and hands it to the descendant's DoPropertySetOperation.
//
// Also the pieces the descendants share: the property list of a set (its
// "ObjectID" and "Name" left out), the default values of the loaders, and
// where an INI file name without a folder is looked for (the project's
// folder).
#pragma once

#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"

namespace Kestro::Core {

inline constexpr const char* kPropertySetObjectCategory = "PropertySetObject";

class TPropertySetBaseAction : public TQXAction {
  KS_REFLECT(TPropertySetBaseAction)

 public:
  std::string GetQuickHelpFilename() override { return "PropertySets.html"; }
  std::string PropertySetName;

 protected:
  bool Execute() override;
  virtual bool DoPropertySetOperation(const TRef<IPropertySet>& set) = 0;
  // The set name of the current run (PropertySetName expanded).
  const std::string& RunSetName() const { return FRunSetName; }

 private:
  std::string FRunSetName;
};

namespace PropertySetActions {
// The set's properties in order, without "ObjectID" and "Name".
std::vector<std::string> PropertyNames(const TRef<IPropertySet>& set);
// "ObjectID" or "Name" (letter case ignored).
bool IsSkipped(const std::string& name);
// Sets the properties chosen by `valuesToSet` (lines "name=flag"; a flag
// that reads as True chooses the line) to the expanded line of the same
// index in `setValuesTo`, with a message per property. False at the first
// expansion or write that fails (after its messages).
bool ApplyValueLines(TQXAction& action, const TRef<IPropertySet>& set, const TStringList& valuesToSet,
                     const TStringList& setValuesTo);
// The number of chosen lines.
int CountChosen(const TStringList& valuesToSet);
// The value the lines give property `name`: its expanded value when its
// line is chosen, else "".
std::string ChosenValueOf(TQXAction& action, const TStringList& valuesToSet, const TStringList& setValuesTo,
                          const std::string& name);
// A file name without a folder is taken from the project's folder.
std::string ResolveIniFileName(TQXAction& action, const std::string& fileName);
}  // namespace PropertySetActions

}  // namespace Kestro::Core
