// The process-wide registry of known metric categories and metric names
// (build durations, compiler warnings, test counts, artifacts ...). Metrics
// travel to the host and the run history as metric messages sent by actions;
// the registry only lists the names a designer offers and makes them script
// constants: "mc" + category and "mn" + metric, each without its "_", with
// the name as value.
//
// Names compare ignoring A-Z case; categories and metrics keep their
// registration order. Registrations are never removed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.TypeInfo.h"

namespace Kestro::Core {

enum class TQXMetricsValueType : uint8_t { vtInteger = 0, vtString = 1 };
KS_ENUM_INFO(TQXMetricsValueType, "vtInteger", "vtString")

class IQXMetricsRegistry : public virtual IInterface {
 public:
  KS_INTERFACE(IQXMetricsRegistry, "{07775061-2E5B-4742-81FD-89A209AEDE60}")
  // Adds the category unless it exists.
  virtual void RegisterCategory(const std::string& name) = 0;
  // Adds the category when missing, then the metric unless the category has
  // it.
  virtual void RegisterMetric(const std::string& category, const std::string& metric,
                              TQXMetricsValueType valueType) = 0;
  virtual bool IsMetricRegistered(const std::string& category, const std::string& metric) = 0;
  // Replaces the list's items by the category names.
  virtual void GetCategories(TStringList& list) = 0;
  // Replaces the list's items by the category's metric names (without "_"
  // with `friendlyNames`); an unknown category leaves the list untouched.
  virtual void GetMetrics(const std::string& category, TStringList& list, bool friendlyNames) = 0;
  // The name without any "_".
  virtual std::string FriendlyName(const std::string& name) = 0;
  // "_" inserted before every capital A-Z but the first character
  // (CodeCoverage becomes Code_Coverage).
  virtual std::string InternalName(const std::string& name) = 0;
};

class TQXMetricsRegistry : public TInterfacedObject, public IQXMetricsRegistry {
 public:
  void RegisterCategory(const std::string& name) override;
  void RegisterMetric(const std::string& category, const std::string& metric,
                      TQXMetricsValueType valueType) override;
  bool IsMetricRegistered(const std::string& category, const std::string& metric) override;
  void GetCategories(TStringList& list) override;
  void GetMetrics(const std::string& category, TStringList& list, bool friendlyNames) override;
  std::string FriendlyName(const std::string& name) override;
  std::string InternalName(const std::string& name) override;
  // The value type of a registered metric; false when unknown.
  bool GetMetricType(const std::string& category, const std::string& metric, TQXMetricsValueType& valueType);

 private:
  struct TMetric {
    std::string Name;
    TQXMetricsValueType ValueType;
  };
  struct TCategory {
    std::string Name;
    std::vector<TMetric> Metrics;
  };
  // Adds the category if missing; true when it was added. FLock held.
  bool AddCategory(const std::string& name);
  TCategory* Find(const std::string& name);

  std::mutex FLock;  // guards FCategories
  std::vector<TCategory> FCategories;
};

// The single registry, made on first use.
TRef<IQXMetricsRegistry> QXMetricsRegistry();

// Registers a script constant through the scripting service when one is
// registered (a process without scripts has no constants to keep).
void RegisterMetricConstant(const std::string& name, const std::string& value);

}  // namespace Kestro::Core
