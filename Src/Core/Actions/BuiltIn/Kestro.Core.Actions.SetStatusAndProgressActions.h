// The two actions that talk to the host's run display: "Set Estimated
// Progress Total (Deprecated)" and "Set Run Status Message". What the host
// does with the total, the message, its colour and boldness is its own
// affair: it installs the hooks below; without them the actions still
// succeed (and the status message still goes out as the Build_Info /
// Build_Status metric).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Utils/Kestro.Core.Utils.System.h"

namespace Kestro::Core {

using TSetEstimatedProgressTotalMethod = std::function<void(int32_t total)>;
using TSetBuildStatusMethodEx =
    std::function<void(const std::string& message, bool setColour, TColor colour, bool setBold, bool isBold)>;

// The host hooks (empty functions remove them); safe to set from any thread.
void SetEstimatedProgressTotalMethod(TSetEstimatedProgressTotalMethod method);
TSetEstimatedProgressTotalMethod GetEstimatedProgressTotalMethod();
void SetBuildStatusMethodEx(TSetBuildStatusMethodEx method);
TSetBuildStatusMethodEx GetBuildStatusMethodEx();

class TQXSetEstimatedProgressTotalAction : public TQXAction {
  KS_REFLECT(TQXSetEstimatedProgressTotalAction)

 public:
  static std::string GetActionName() { return "Set Estimated Progress Total (Deprecated)"; }
  std::string GetQuickHelpFilename() override { return "Plugins\\SetEstimatedProgressTotal.html"; }
  int32_t GetHelpTopicID() override { return 6920; }
  std::string EstimatedProgressTotal = "100";

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override { return GetActionName() + " to " + EstimatedProgressTotal; }
};

class TQXSetBuildStatusMessage : public TQXAction {
  KS_REFLECT(TQXSetBuildStatusMessage)

 public:
  static std::string GetActionName() { return "Set Run Status Message"; }
  std::string GetQuickHelpFilename() override { return "Plugins\\SetRunStatusMessage.html"; }
  int32_t GetHelpTopicID() override { return 6910; }
  std::string StatusMessage;
  bool SetBold = false;
  bool IsBold = false;
  bool SetColour = false;
  TColor TheColour = 0;

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override { return GetActionName() + " to \"" + StatusMessage + "\""; }
};

namespace Actions::SetStatusAndProgress {
// Both actions under "Runvale IDE": progress total first.
void RegisterAction();
}  // namespace Actions::SetStatusAndProgress

}  // namespace Kestro::Core
