// The last log row written for each action: action id (exact text) ->
// (instance, log id). One entry per action, so only the newest instance is
// remembered.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Kestro::Core {

class TLogIdCache {
 public:
  void Add(const std::string& key, int32_t instanceID, int64_t logID);
  // The cached log id when the entry's instance equals `instanceID`, else -1.
  int64_t TestCache(const std::string& actionID, int32_t instanceID) const;
  void Clear() { FCache.clear(); }

 private:
  struct TEntry {
    int32_t InstanceID;
    int64_t LogID;
  };
  std::unordered_map<std::string, TEntry> FCache{4096};
};

}  // namespace Kestro::Core
