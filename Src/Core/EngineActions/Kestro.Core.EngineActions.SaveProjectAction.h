// Save Project writes the running project while it runs: back to its own
// file (and then its information file too), or as a copy to another file.
// Behind a per-run project proxy the real project is saved. The writer
// builds the whole file first and replaces the old one only once that
// succeeded, so a failed save never leaves a damaged project file.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TQXSaveProjectAction : public TQXAction {
  KS_REFLECT(TQXSaveProjectAction)

 public:
  static std::string GetActionName() { return "Save Runvale Project"; }
  std::string GetQuickHelpFilename() override { return "SaveProject.html"; }
  int32_t GetHelpTopicID() override { return 5200; }
  bool CanRunUnderAsync() override { return false; }
  std::string GetFormattedDescription() override;

  // True: save a copy to TargetPath; false: save to the project's own file.
  bool SaveAs = false;
  // The copy's file; expanded at run time.
  std::string TargetPath;

 protected:
  bool Execute() override;
};

namespace Actions::SaveProject {
void RegisterAction();
}  // namespace Actions::SaveProject

}  // namespace Kestro::Core
