// The base of the actions that work on a file set defined elsewhere in the
// project: they name it, hold it (the project-object list's lock) for the
// length of their operation and release it on every path.
#pragma once

#include <string>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TFileSetBaseAction : public TQXAction {
  KS_REFLECT(TFileSetBaseAction)

 public:
  std::string GetQuickHelpFilename() override { return "FileSets.html"; }
  // The set the name means to this action (FindProjectObject), without
  // holding it; null when none.
  TRef<IQXFileSet> GetFileSet();

  std::string FileSetName;

 protected:
  bool Execute() override;
  virtual bool DoFileSetOperation(const TRef<IQXFileSet>& fileSet) = 0;
  // The display name of the most derived class.
  std::string DisplayName();
  std::string GetFormattedDescription() override { return DisplayName() + " [ " + FileSetName + " ]"; }
};

}  // namespace Kestro::Core
