// The last log row written for each action: action id (exact text) ->
// (instance, log id). One entry per action, so only the newest instance is
// remembered.
//
// Every row a run writes asks it once or twice, so it is one flat table with
// open addressing and the key texts side by side in one buffer: an entry
// costs no allocation of its own, and a look-up no more than one hash and
// one comparison in the common case. Most questions are about the action
// just started or its list, so the last two slots used are tried first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kestro::Core {

class TLogIdCache {
 public:
  void Add(std::string_view key, int32_t instanceID, int64_t logID);
  // The cached log id when the entry's instance equals `instanceID`, else -1.
  int64_t TestCache(std::string_view actionID, int32_t instanceID) const;
  void Clear();
  size_t Count() const { return FCount; }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    uint32_t KeyAt = 0;
    uint32_t KeyLength = 0;
    int64_t LogID = 0;
    int32_t InstanceID = 0;
    bool Used = false;
  };
  // The slot of `key`, or the empty slot where it would go.
  size_t Find(std::string_view key, uint64_t hash) const;
  // The used slot `index` when it holds `key`.
  bool Holds(size_t index, std::string_view key) const;
  void Grow();

  std::vector<TSlot> FSlots;  // size 0 or a power of two, at most half full
  std::string FKeys;          // the key texts, one after the other
  size_t FCount = 0;
  static constexpr size_t kNone = ~size_t{0};
  mutable size_t FLastAdded = kNone, FLastFound = kNone;  // slots; kNone when unknown
};

}  // namespace Kestro::Core
