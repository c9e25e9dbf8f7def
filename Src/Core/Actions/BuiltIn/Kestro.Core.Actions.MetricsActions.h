// Set Metrics: sends the metrics listed in the project, one per line as
// category|metric|value|type (type 0 integer, 1 or anything else that is no
// number: string; the value is expanded). Category and metric are written
// without underscores and turned into the registry's internal names
// (BuildInfo becomes Build_Info).
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class TQXSetMetricsAction : public TQXAction {
  KS_REFLECT(TQXSetMetricsAction)

 public:
  static std::string GetActionName() { return "Set Metrics"; }
  void GetHiddenProperties(TStringList& props) override;
  TStringList GetMetricsList() const { return FMetricsList; }
  void SetMetricsList(const TStringList& value) { FMetricsList.Assign(value); }

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override;

 private:
  TStringList FMetricsList;
};

namespace Actions::Metrics {
// Registers Set Metrics under "Misc"; the engine's own registration does
// not call it (a host may).
void RegisterActions();
// Makes the class known to the project formats only, so that a project
// holding Set Metrics loads and saves it whole although the action is not
// offered.
void RegisterTypes();
}  // namespace Actions::Metrics

}  // namespace Kestro::Core
