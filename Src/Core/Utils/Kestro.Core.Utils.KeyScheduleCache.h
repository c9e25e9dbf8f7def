// What is made from the keys used last (key schedules, derived keys), so
// that enciphering many values with one key does that work once. An entry is
// found by the key it is made from; it is held in memory only, and keys
// leave the cache wiped. Thread-safe; the entries are shared read-only.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Crypto/Kestro.Platform.Crypto.h"

namespace Kestro::Core {

template <class TSchedule, size_t Capacity = 8>
class TKeyScheduleCache {
 public:
  ~TKeyScheduleCache() {
    for (auto& e : FEntries) Kestro::Platform::SecureWipe(e.first);
  }

  // The schedule for `cipherKey`, made by `make` (returning a
  // std::shared_ptr<const TSchedule>) when it is not kept.
  template <class Make>
  std::shared_ptr<const TSchedule> Get(std::string_view cipherKey, Make&& make) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (it->first == cipherKey) {
          FEntries.splice(FEntries.begin(), FEntries, it);
          return it->second;
        }
      }
    }
    std::shared_ptr<const TSchedule> made = make();
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.emplace_front(std::string(cipherKey), made);
    while (FEntries.size() > Capacity) {
      Kestro::Platform::SecureWipe(FEntries.back().first);
      FEntries.pop_back();
    }
    return made;
  }

 private:
  std::mutex FLock;  // guards FEntries
  std::list<std::pair<std::string, std::shared_ptr<const TSchedule>>> FEntries;  // most recent first
};

}  // namespace Kestro::Core
