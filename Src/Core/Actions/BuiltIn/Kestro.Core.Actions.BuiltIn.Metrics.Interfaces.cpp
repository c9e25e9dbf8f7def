/*
 * Holds the metric categories and their metrics in vectors behind one lock, and publishes each
 * registered name as a script constant. Registration changes the vectors under the lock, releases
 * it and then calls the scripting service. Look-ups take the same lock and hand out copies, so no
 * pointer into the vectors leaves the class.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.BuiltIn.Metrics.Interfaces.h"

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

void RegisterMetricConstant(const std::string& name, const std::string& value) {
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  CoreScriptingService()->RegisterConstant(name, Variant(value));
}

// The caller must hold FLock. The pointer leads into FCategories and is no longer valid once a
// category has been added.
TQXMetricsRegistry::TCategory* TQXMetricsRegistry::Find(const std::string& name) {
  for (TCategory& category : FCategories)
    if (SameTextAZ(category.Name, name)) return &category;
  return nullptr;
}

bool TQXMetricsRegistry::AddCategory(const std::string& name) {
  if (Find(name)) return false;
  FCategories.push_back({name, {}});
  return true;
}

void TQXMetricsRegistry::RegisterCategory(const std::string& name) {
  {
    std::lock_guard g(FLock);
    AddCategory(name);
  }
  // Constants are registered outside the lock: the scripting service may
  // call back into anything.
  RegisterMetricConstant("mc" + FriendlyName(name), name);
}

void TQXMetricsRegistry::RegisterMetric(const std::string& category, const std::string& metric,
                                        TQXMetricsValueType valueType) {
  {
    std::lock_guard g(FLock);
    AddCategory(category);
    // Looked up after AddCategory, which may move the vector's elements; by now the category
    // exists, so the result is not null.
    TCategory* entry = Find(category);
    bool present = false;
    for (const TMetric& m : entry->Metrics) present = present || SameTextAZ(m.Name, metric);
    // A metric that is already present keeps the value type of its first registration.
    if (!present) entry->Metrics.push_back({metric, valueType});
  }
  // Runs for known names as well. "Unit_Tests" with "Tests_Failed" gives mcUnitTests =
  // "Unit_Tests" and mnTestsFailed = "Tests_Failed".
  RegisterMetricConstant("mc" + FriendlyName(category), category);
  RegisterMetricConstant("mn" + FriendlyName(metric), metric);
}

bool TQXMetricsRegistry::IsMetricRegistered(const std::string& category, const std::string& metric) {
  TQXMetricsValueType type;
  return GetMetricType(category, metric, type);
}

bool TQXMetricsRegistry::GetMetricType(const std::string& category, const std::string& metric,
                                       TQXMetricsValueType& valueType) {
  std::lock_guard g(FLock);
  TCategory* entry = Find(category);
  if (!entry) return false;
  for (const TMetric& m : entry->Metrics)
    if (SameTextAZ(m.Name, metric)) {
      // Written only on a match; after a false result the caller's variable is as it was.
      valueType = m.ValueType;
      return true;
    }
  return false;
}

void TQXMetricsRegistry::GetCategories(TStringList& list) {
  std::lock_guard g(FLock);
  list.Clear();
  for (const TCategory& category : FCategories) list.Add(category.Name);
}

void TQXMetricsRegistry::GetMetrics(const std::string& category, TStringList& list, bool friendlyNames) {
  std::vector<std::string> names;
  {
    std::lock_guard g(FLock);
    TCategory* entry = Find(category);
    if (!entry) return;
    for (const TMetric& m : entry->Metrics) names.push_back(m.Name);
  }
  // The caller's list is filled from the copied names after the lock is released.
  list.Clear();
  for (const std::string& name : names) list.Add(friendlyNames ? FriendlyName(name) : name);
}

std::string TQXMetricsRegistry::FriendlyName(const std::string& name) {
  std::string result;
  for (char ch : name)
    if (ch != '_') result += ch;
  return result;
}

std::string TQXMetricsRegistry::InternalName(const std::string& name) {
  std::string result;
  for (size_t i = 0; i < name.size(); ++i) {
    // Each capital counts by itself, so "ExeURL" becomes "Exe_U_R_L". An underscore already there
    // is kept, so "File_Size" becomes "File__Size".
    if (i > 0 && name[i] >= 'A' && name[i] <= 'Z') result += '_';
    result += name[i];
  }
  return result;
}

TRef<IQXMetricsRegistry> QXMetricsRegistry() {
  // A local static is initialised once even when several threads make the first call together.
  static const TRef<IQXMetricsRegistry> registry = MakeInterface<IQXMetricsRegistry, TQXMetricsRegistry>();
  return registry;
}

}  // namespace Kestro::Core
