/*
 * Fills the metrics registry from a fixed table in which the metrics of a category share one value
 * type. Running it again adds no duplicates, because the registry skips names it already holds.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.Metrics.Constants.h"

#include <initializer_list>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.Metrics.Interfaces.h"

namespace Kestro::Core::Metrics {

namespace {
void Register(const char* category, TQXMetricsValueType type, std::initializer_list<const char*> metrics) {
  TRef<IQXMetricsRegistry> registry = QXMetricsRegistry();
  // Registered on its own first, so a category with an empty metric list, such as Variables,
  // exists too.
  registry->RegisterCategory(category);
  for (const char* metric : metrics) registry->RegisterMetric(category, metric, type);
}
}  // namespace

void RegisterMetrics() {
  using V = TQXMetricsValueType;
  Register("Build_Duration", V::vtString, {"BuildDuration"});
  Register("Compiler", V::vtInteger, {"Hints", "Warnings", "Errors", "Lines"});
  // "Warnings" and "Errors" also belong to Compiler. A metric name needs to be unique only within
  // its category, and both registrations yield the same script constant, mnWarnings with the value
  // "Warnings".
  Register("Help_Compilers", V::vtInteger,
           {"Warnings", "Topics", "Graphics", "Notes", "Local_Links", "Internet_Links", "File_Size", "Keywords",
            "Files_Indexed", "Files_Skipped", "Files_Filtered", "Files_Downloaded", "Unique_Words", "Total_Words",
            "Ave_Unique_Words_Per_Page", "Ave_Words_Per_Page", "Errors", "Total_Bytes"});
  Register("Unit_Tests", V::vtInteger, {"Tests_Successful", "Tests_Failed", "Tests_Not_Run", "Tests_Run_Time"});
  Register("Static_Analysis", V::vtInteger, {"Messages"});
  Register("Variables", V::vtInteger, {});
  Register("Artifacts", V::vtString,
           {"File", "Folder", "URL", "Installer", "Exe_File", "Zip_File", "Rar_File", "Jar_File", "War_File",
            "Html_File", "Txt_File"});
  Register("Build_Info", V::vtString, {"Custom_Message", "Build_Version", "Download_Url", "Website"});
}

}  // namespace Kestro::Core::Metrics
