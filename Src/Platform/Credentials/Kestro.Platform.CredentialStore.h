// The store that keeps credentials (a user name and a secret under a target
// name) outside project files. The engine reaches it only through
// `ICredentialStore`; the process uses one store, by default the desktop's
// Secret Service (Kestro.Platform.SecretServiceStore.h). Hosts and tests may
// put another store in its place with SetCredentialStore.
//
// A store never falls back to a file or to a key of its own: when the
// desktop's store cannot be reached, writing and deleting raise
// ECredentialStoreUnavailable and reading finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Platform {

using Kestro::Core::EOSError;

// A store failure (the entry could not be written or removed).
KS_DECLARE_EXCEPTION(ECredentialStoreError, EOSError);
// No store can be reached ("Credential store not available: <reason>").
KS_DECLARE_EXCEPTION(ECredentialStoreUnavailable, ECredentialStoreError);
// Deleting an entry that does not exist ("Element not found.").
KS_DECLARE_EXCEPTION(ECredentialNotFound, ECredentialStoreError);

inline constexpr const char* kCredentialStoreUnavailable = "Credential store not available";
inline constexpr const char* kCredentialNotFound = "Element not found.";

// One entry. Type: 1 generic, 2 domain password; persistence: 1 session,
// 2 local machine, 3 enterprise. Entries are keyed by target and type.
struct TCredentialRecord {
  std::string Target;
  std::string UserName;
  std::string Secret;  // UTF-8 text
  std::string Comment;
  uint32_t Type = 1;
  uint32_t Persistence = 2;
};

class ICredentialStore {
 public:
  virtual ~ICredentialStore() = default;
  // Replaces the entry of the record's target and type. Raises
  // ECredentialStoreError (ECredentialStoreUnavailable when no store can be
  // reached).
  virtual void Write(const TCredentialRecord& record) = 0;
  // The entry of that target and type; false when there is none or the store
  // cannot be read.
  virtual bool Read(const std::string& target, uint32_t type, TCredentialRecord& record) = 0;
  // Removes the entry; raises ECredentialNotFound when there is none and
  // ECredentialStoreError when the store refuses.
  virtual void Delete(const std::string& target, uint32_t type) = 0;
  // Why no store can be reached now ("Credential store not available:
  // <reason>"); empty when one can. A read that found nothing asks, so that
  // its failure names the cause.
  virtual std::string Unreachable() = 0;
};

// The store in use: the one set last, else the Secret Service store.
std::shared_ptr<ICredentialStore> CredentialStore();
// Puts `store` in place of the default (null restores the default).
void SetCredentialStore(std::shared_ptr<ICredentialStore> store);

}  // namespace Kestro::Platform
