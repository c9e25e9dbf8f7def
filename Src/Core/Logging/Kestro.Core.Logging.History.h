// The run-history collection: the small facade over a log archive that the
// application instance hands to hosts.
#pragma once

#include <mutex>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"

namespace Kestro::Core {

class TQXBuildHistoryCollection : public TInterfacedObject, public IQXBuildHistoryCollection {
 public:
  TRef<IQXLogArchive> GetLogArchive() override;
  void SetLogArchive(const TRef<IQXLogArchive>& value) override;
  void DeleteBuildLog(const std::string& buildLogID) override { Archive()->DeleteBuildLog(buildLogID); }
  int32_t GetCount() override { return Archive()->GetLogCount(); }
  TRef<IQXBuildHistoryItem> GetBuildHistoryItemByID(const std::string& index) override {
    return Archive()->GetBuildHistoryItemByID(index);
  }
  void ClearHistory() override { Archive()->Clear(); }

  // Registers the collection (a new one per resolution) with the service
  // container.
  static void RegisterTypes();

 private:
  // The archive; raises "No log archive set" when none is.
  TRef<IQXLogArchive> Archive();
  std::mutex FLock;  // guards FLogArchive
  TRef<IQXLogArchive> FLogArchive;
};

}  // namespace Kestro::Core
