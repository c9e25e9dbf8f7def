// The credential manager: writes, reads and deletes credentials (a user name
// and a secret under an application name) in the process's credential store
// (Kestro.Platform.CredentialStore.h), with the argument checks of the
// credential functions: a secret of at most 2560 bytes counted as UTF-16
// (1280 code units) and a comment of fewer than 256 characters.
//
// What it reads comes back as an `ICredential`, a copy made at once. Its
// text form never shows the secret.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Platform {

enum class TCredentialType : uint32_t { Generic = 1, DomainPassword = 2 };
enum class TCredentialPersistence : uint32_t { Session = 1, LocalMachine = 2, Enterprise = 3 };

inline constexpr size_t kMaxCredentialSecretBytes = 2560;
inline constexpr size_t kMaxCredentialCommentChars = 256;

class ICredential : public virtual Kestro::Core::IInterface {
 public:
  KS_INTERFACE(ICredential, "{6C0E5C4B-8F1F-4E8B-9B39-5A6D2E3F1C77}")
  virtual std::string ApplicationName() = 0;
  virtual std::string UserName() = 0;
  virtual std::string Secret() = 0;
  virtual std::string Comment() = 0;
  virtual TCredentialType CredentialType() = 0;
  // "CredentialType: <n>, ApplicationName: <name>, UserName: <user>,
  // Secret: *****, Comment: <comment>" (the secret is masked).
  virtual std::string ToString() = 0;
};

class TCredentialWrapper : public Kestro::Core::TInterfacedObject, public ICredential {
 public:
  TCredentialWrapper(std::string applicationName, std::string userName, std::string secret, std::string comment,
                     TCredentialType type);
  std::string ApplicationName() override { return FApplicationName; }
  std::string UserName() override { return FUserName; }
  std::string Secret() override { return FSecret; }
  std::string Comment() override { return FComment; }
  TCredentialType CredentialType() override { return FType; }
  std::string ToString() override;

 private:
  std::string FApplicationName;
  std::string FUserName;
  std::string FSecret;
  std::string FComment;
  TCredentialType FType;
};

class TCredentialManager {
 public:
  TCredentialManager() = delete;

  // Raises EArgumentException "applicationName is required", "userName is
  // required" or "secret is required" (checked in this order),
  // EArgumentOutOfRangeException "The secret message has exceeded 2560
  // bytes." or "The comment message has exceeded 256 characters.", and the
  // store's errors.
  static void WriteCredential(const std::string& applicationName, const std::string& userName,
                              const std::string& secret, TCredentialPersistence persistence);
  static void WriteCredential(const std::string& applicationName, const std::string& userName,
                              const std::string& secret, TCredentialPersistence persistence, TCredentialType type);
  static void WriteCredential(const std::string& applicationName, const std::string& userName,
                              const std::string& secret, const std::string& comment,
                              TCredentialPersistence persistence);
  static void WriteCredential(const std::string& applicationName, const std::string& userName,
                              const std::string& secret, const std::string& comment,
                              TCredentialPersistence persistence, TCredentialType type);
  // Null when there is no such credential or the store cannot be read.
  static Kestro::Core::TRef<ICredential> ReadCredential(const std::string& applicationName, TCredentialType type);
  // Why the credential store cannot be reached; empty when it can.
  static std::string StoreUnreachable();
  // Raises "applicationName is required", ECredentialNotFound for a missing
  // credential and the store's errors.
  static void DeleteCredential(const std::string& applicationName);
  static void DeleteCredential(const std::string& applicationName, TCredentialType type);
};

}  // namespace Kestro::Platform
