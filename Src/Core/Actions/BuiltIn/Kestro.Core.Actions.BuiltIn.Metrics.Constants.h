// The built-in metrics: 8 categories and 43 metrics that hosts register
// with the metrics registry at start-up (the engine itself does not).
#pragma once

namespace Kestro::Core::Metrics {
void RegisterMetrics();
}  // namespace Kestro::Core::Metrics
