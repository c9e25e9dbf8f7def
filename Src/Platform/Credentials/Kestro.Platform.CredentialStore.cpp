/*
 * Holds the process's one credential store behind a mutex, creating the default on first demand;
 * callers share ownership, so a replaced store lives until its last user lets go.
 */
#include "Platform/Credentials/Kestro.Platform.CredentialStore.h"

#include <mutex>

#include "Platform/Credentials/Kestro.Platform.SecretServiceStore.h"

namespace Kestro::Platform {

namespace {
std::mutex gStoreLock;
std::shared_ptr<ICredentialStore> gStore;
}  // namespace

std::shared_ptr<ICredentialStore> CredentialStore() {
  std::lock_guard guard(gStoreLock);
  if (!gStore) gStore = std::make_shared<TSecretServiceStore>();
  return gStore;
}

void SetCredentialStore(std::shared_ptr<ICredentialStore> store) {
  std::lock_guard guard(gStoreLock);
  gStore = std::move(store);
}

}  // namespace Kestro::Platform
