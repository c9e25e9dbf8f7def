/*
 * Stands between callers and the process's credential store: a write is checked here, flattened
 * into a record and passed to whichever store CredentialStore() returns at that moment. The
 * shorter WriteCredential overloads fill in an empty comment or the generic type and end in the
 * six-argument one, so the limits are kept in one place. Reading goes the other way, from a record
 * to a reference-counted object that no longer depends on the store. No state is kept between
 * calls.
 */
#include "Platform/Credentials/Kestro.Platform.CredentialManager.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/Credentials/Kestro.Platform.CredentialStore.h"

namespace Kestro::Platform {

using Kestro::Core::EArgumentException;
using Kestro::Core::EArgumentOutOfRangeException;
using Kestro::Core::MakeObject;
using Kestro::Core::TRef;

TCredentialWrapper::TCredentialWrapper(std::string applicationName, std::string userName, std::string secret,
                                       std::string comment, TCredentialType type)
    : FApplicationName(std::move(applicationName)),
      FUserName(std::move(userName)),
      FSecret(std::move(secret)),
      FComment(std::move(comment)),
      FType(type) {}

// The type is printed as its number, 1 for a generic credential. The mask has a fixed width, so it
// does not give away the secret's length either.
std::string TCredentialWrapper::ToString() {
  return "CredentialType: " + std::to_string(static_cast<uint32_t>(FType)) + ", ApplicationName: " +
         FApplicationName + ", UserName: " + FUserName + ", Secret: *****, Comment: " + FComment;
}

void TCredentialManager::WriteCredential(const std::string& applicationName, const std::string& userName,
                                         const std::string& secret, TCredentialPersistence persistence) {
  WriteCredential(applicationName, userName, secret, std::string(), persistence, TCredentialType::Generic);
}

void TCredentialManager::WriteCredential(const std::string& applicationName, const std::string& userName,
                                         const std::string& secret, TCredentialPersistence persistence,
                                         TCredentialType type) {
  WriteCredential(applicationName, userName, secret, std::string(), persistence, type);
}

void TCredentialManager::WriteCredential(const std::string& applicationName, const std::string& userName,
                                         const std::string& secret, const std::string& comment,
                                         TCredentialPersistence persistence) {
  WriteCredential(applicationName, userName, secret, comment, persistence, TCredentialType::Generic);
}

void TCredentialManager::WriteCredential(const std::string& applicationName, const std::string& userName,
                                         const std::string& secret, const std::string& comment,
                                         TCredentialPersistence persistence, TCredentialType type) {
  // All checks come before the store is asked for, so a refused call leaves an existing entry as
  // it was.
  if (applicationName.empty()) throw EArgumentException("applicationName is required");
  if (userName.empty()) throw EArgumentException("userName is required");
  if (secret.empty()) throw EArgumentException("secret is required");
  // The secret is measured as UTF-16, two bytes a code unit, whatever its size in UTF-8: 1280
  // units make 2560 bytes and pass, 1281 make 2562 and are refused.
  if (Kestro::Core::Utf16Length(secret) * 2 > kMaxCredentialSecretBytes)
    throw EArgumentOutOfRangeException("The secret message has exceeded 2560 bytes.");
  // Unlike the secret's limit this bound is exclusive: 255 code units pass, 256 do not.
  if (Kestro::Core::Utf16Length(comment) >= kMaxCredentialCommentChars)
    throw EArgumentOutOfRangeException("The comment message has exceeded 256 characters.");
  TCredentialRecord record;
  record.Target = applicationName;
  record.UserName = userName;
  record.Secret = secret;
  record.Comment = comment;
  // The enum values are the numbers the record uses, so a cast is enough. The type is part of an
  // entry's key; renumbering the enum would lose entries already stored.
  record.Type = static_cast<uint32_t>(type);
  record.Persistence = static_cast<uint32_t>(persistence);
  CredentialStore()->Write(record);
}

TRef<ICredential> TCredentialManager::ReadCredential(const std::string& applicationName, TCredentialType type) {
  TCredentialRecord record;
  // Null stands for a missing entry as well as for a store that cannot be read; StoreUnreachable()
  // tells the two apart.
  if (!CredentialStore()->Read(applicationName, static_cast<uint32_t>(type), record)) return nullptr;
  return TRef<ICredential>(MakeObject<TCredentialWrapper>(record.Target, record.UserName, record.Secret,
                                                          record.Comment, static_cast<TCredentialType>(record.Type)));
}

std::string TCredentialManager::StoreUnreachable() { return CredentialStore()->Unreachable(); }

void TCredentialManager::DeleteCredential(const std::string& applicationName) {
  DeleteCredential(applicationName, TCredentialType::Generic);
}

// Removes the entry of this type alone: deleting the generic one leaves a domain password under
// the same name in place.
void TCredentialManager::DeleteCredential(const std::string& applicationName, TCredentialType type) {
  if (applicationName.empty()) throw EArgumentException("applicationName is required");
  CredentialStore()->Delete(applicationName, static_cast<uint32_t>(type));
}

}  // namespace Kestro::Platform
