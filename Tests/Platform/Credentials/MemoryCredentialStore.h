// A credential store in memory, for tests that must not need a desktop
// keyring. Same contract as the real store: entries keyed by target and
// type, "Element not found." on deleting a missing entry, and a switch that
// makes it behave as a store that cannot be reached.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "Platform/Credentials/Kestro.Platform.CredentialStore.h"

namespace KestroTest {

class TMemoryCredentialStore : public Kestro::Platform::ICredentialStore {
 public:
  bool Available = true;

  void Write(const Kestro::Platform::TCredentialRecord& record) override {
    std::lock_guard guard(FLock);
    CheckAvailable();
    FEntries[{record.Target, record.Type}] = record;
  }
  bool Read(const std::string& target, uint32_t type, Kestro::Platform::TCredentialRecord& record) override {
    std::lock_guard guard(FLock);
    auto it = FEntries.find({target, type});
    if (!Available || it == FEntries.end()) return false;
    record = it->second;
    return true;
  }
  void Delete(const std::string& target, uint32_t type) override {
    std::lock_guard guard(FLock);
    CheckAvailable();
    if (FEntries.erase({target, type}) == 0)
      throw Kestro::Platform::ECredentialNotFound(Kestro::Platform::kCredentialNotFound);
  }
  std::string Unreachable() override {
    std::string why;
    if (!Available) why.append(Kestro::Platform::kCredentialStoreUnavailable).append(": no store in this test");
    return why;
  }
  size_t Count() {
    std::lock_guard guard(FLock);
    return FEntries.size();
  }

 private:
  void CheckAvailable() {
    if (!Available) throw Kestro::Platform::ECredentialStoreUnavailable(Unreachable());
  }
  std::mutex FLock;
  std::map<std::pair<std::string, uint32_t>, Kestro::Platform::TCredentialRecord> FEntries;
};

// Puts a fresh memory store in place for the scope of a test.
class TScopedMemoryCredentialStore {
 public:
  TScopedMemoryCredentialStore() : Store(std::make_shared<TMemoryCredentialStore>()) {
    Kestro::Platform::SetCredentialStore(Store);
  }
  ~TScopedMemoryCredentialStore() { Kestro::Platform::SetCredentialStore(nullptr); }
  std::shared_ptr<TMemoryCredentialStore> Store;
};

}  // namespace KestroTest
