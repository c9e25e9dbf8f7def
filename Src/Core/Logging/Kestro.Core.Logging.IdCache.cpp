#include "Core/Logging/Kestro.Core.Logging.IdCache.h"

namespace Kestro::Core {

void TLogIdCache::Add(const std::string& key, int32_t instanceID, int64_t logID) {
  FCache[key] = TEntry{instanceID, logID};
}

int64_t TLogIdCache::TestCache(const std::string& actionID, int32_t instanceID) const {
  auto it = FCache.find(actionID);
  if (it == FCache.end() || it->second.InstanceID != instanceID) return -1;
  return it->second.LogID;
}

}  // namespace Kestro::Core
