// Credentials in the desktop's Secret Service (GNOME Keyring, KWallet,
// KeePassXC ...) through libsecret over the D-Bus session bus.
//
// Each entry is one item of our own schema with the attributes "target",
// "type" (1 generic, 2 domain password), "user" and "comment"; the secret is
// the item's text. Session persistence stores into the "session" collection
// (gone at log-out); local-machine and enterprise persistence store into the
// default collection (there is no roaming store on this platform).
//
// No call waits for ever: a call that the service does not answer within
// the time-out is cancelled and counts as the store not being available.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Credentials/Kestro.Platform.CredentialStore.h"

namespace Kestro::Platform {

class TSecretServiceStore : public ICredentialStore {
 public:
  explicit TSecretServiceStore(uint32_t timeoutMs = 30000) : FTimeoutMs(timeoutMs) {}
  void Write(const TCredentialRecord& record) override;
  bool Read(const std::string& target, uint32_t type, TCredentialRecord& record) override;
  void Delete(const std::string& target, uint32_t type) override;
  std::string Unreachable() override;

 private:
  uint32_t FTimeoutMs;
};

}  // namespace Kestro::Platform
