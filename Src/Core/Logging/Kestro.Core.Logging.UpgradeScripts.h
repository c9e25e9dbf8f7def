// The steps that bring a run-history file of an older schema version to
// version 109. Every step tests the version found when the upgrade began, so
// a file of version 1 runs every step in order.
#pragma once

#include "Core/Logging/Kestro.Core.Logging.TableGenerator.h"

namespace Kestro::Core {

// Runs the steps for a file whose admin row holds `version`. A failing step
// raises (EDatabaseError, or Exception "Could not upgrade table index : ..."
// for the unique index of step 4).
void UpgradeDatabase(int version, TLogDatabase& db, const TLogTableNames& names, const TDBProgressCallback& progress);

}  // namespace Kestro::Core
