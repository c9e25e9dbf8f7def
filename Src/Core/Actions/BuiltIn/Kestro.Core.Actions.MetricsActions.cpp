/*
 * Sends the metrics of a stored line list when the action runs. Execute splits each line into
 * fields, has the registry map the first two to internal names, expands the third and sends it as
 * integer or text according to the fourth. Lines go out in list order and the first failure ends
 * the run, so metrics before it have already been sent. The description is built from the same
 * lines but parsed separately, so a change of line format has to be made in both places.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.MetricsActions.h"

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.Metrics.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXSetMetricsAction, TQXAction)
  using A = TQXSetMetricsAction;
  KS_ACTION_CLASS(TQXSetMetricsAction);
  c.Attribute(SerializeAs("action.metrics.record"));
  c.Property("MetricsList", &A::GetMetricsList, &A::SetMetricsList);
KS_END_CLASS

void TQXSetMetricsAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("MetricsList");
}

namespace {
// The four fields of a line: "|" separates them, and the whole is read as
// comma-separated text with every field quoted.
std::string Field(const TStringList& fields, int index) { return index < fields.Count() ? fields[index] : ""; }

// Quoting each field keeps commas and spaces inside it from splitting it: Build|a, b|5|0 becomes
// "Build","a, b","5","0" and yields four fields.
TStringList SplitLine(const std::string& line) {
  std::string quoted = "\"";
  for (char ch : line) quoted += ch == '|' ? std::string("\",\"") : std::string(1, ch);
  quoted += "\"";
  TStringList fields;
  fields.SetCommaText(quoted);
  return fields;
}
}  // namespace

bool TQXSetMetricsAction::Execute() {
  // An empty list is only a warning; the action still succeeds.
  if (FMetricsList.Count() == 0) {
    SendMessage("No Metrics to set!", TStatusTag::Warning);
    return true;
  }
  TRef<IQXMetricsRegistry> registry = QXMetricsRegistry();
  for (int i = 0; i < FMetricsList.Count(); ++i) {
    const TStringList fields = SplitLine(FMetricsList[i]);
    const std::string category = registry->InternalName(Field(fields, 0));
    const std::string metric = registry->InternalName(Field(fields, 1));
    const std::string rawValue = Field(fields, 2);
    int32_t type = 1;
    // A missing or non-numeric type field means string; the second assignment makes that hold
    // whatever the failed parse left in the variable.
    if (!TryStrToInt(Field(fields, 3), type)) type = 1;
    std::string value;
    if (!TryExpandExpression("Value", rawValue, value, false)) return false;
    if (type == 0) {
      int32_t number = 0;
      try {
        // StrToInt throws on text that is no integer. The message then shows the unexpanded field,
        // which is what the user finds in the project.
        number = StrToInt(value);
      } catch (const std::exception& e) {
        SendMessage("Error Sending Metric : " + category + "," + metric + "," + rawValue, TStatusTag::Error);
        SendMessage(e.what(), TStatusTag::Error);
        return false;
      }
      SendMetricInt(category, metric, number, false);
    } else if (type == 1) {
      SendMetricString(category, metric, value, false);
    }
  }
  return true;
}

std::string TQXSetMetricsAction::GetFormattedDescription() {
  std::string entries;
  for (int i = 0; i < FMetricsList.Count(); ++i) {
    TStringList parts;
    parts.SetDelimiter('|');
    parts.SetDelimitedText(FMetricsList[i]);
    const std::string entry = Field(parts, 0) + " - " + Field(parts, 1);
    if (!entries.empty()) entries += ",";
    // Brackets appear only when there are several entries: one gives Set Metrics [A - B], two give
    // Set Metrics [(A - B),(C - D)].
    entries += FMetricsList.Count() == 1 ? entry : "(" + entry + ")";
  }
  return GetActionName() + " [" + entries + "]";
}

namespace Actions::Metrics {
void RegisterActions() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Misc", &TQXSetMetricsAction::StaticClassInfo(),
                                                          "HCOMMENT");
}

void RegisterTypes() { TSerializationRegistry::RegisterClass(TQXSetMetricsAction::StaticClassInfo()); }
}  // namespace Actions::Metrics

}  // namespace Kestro::Core
