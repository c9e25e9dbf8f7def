// The credential manager over a store in memory (argument checks, round
// trip, delete of a missing entry, masking), and the Secret Service store
// when no session bus can be reached.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "Platform/Credentials/Kestro.Platform.SecretServiceStore.h"
#include "Platform/Credentials/Kestro.Platform.CredentialManager.h"
#include "Platform/Credentials/MemoryCredentialStore.h"

using namespace Kestro::Platform;
using Kestro::Core::Exception;
using Kestro::Core::TRef;

namespace {

// The message of what `f` raises ("" when nothing).
template <class F>
std::string Raised(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// Sets (or unsets) an environment variable for a scope.
class TEnv {
 public:
  TEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = ::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~TEnv() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace

TEST(CredentialManager, ArgumentChecksInOrder) {
  KestroTest::TScopedMemoryCredentialStore scope;
  const auto L = TCredentialPersistence::LocalMachine;
  struct TCase {
    std::string app, user, secret, comment, error;
  };
  const TCase cases[] = {
      {"", "", "", "", "applicationName is required"},
      {"app", "", "", "", "userName is required"},
      {"app", "u", "", "", "secret is required"},
      {"app", "u", std::string(1281, 'x'), "", "The secret message has exceeded 2560 bytes."},
      // Counted in UTF-16 units: 1280 characters outside the BMP are 2560 units.
      {"app", "u", "s", std::string(256, 'c'), "The comment message has exceeded 256 characters."},
      {"app", "u", std::string(1280, 'x'), std::string(255, 'c'), ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Raised([&] { TCredentialManager::WriteCredential(c.app, c.user, c.secret, c.comment, L); }), c.error)
        << c.app << "/" << c.user << "/" << c.secret.size() << "/" << c.comment.size();
  EXPECT_EQ(scope.Store->Count(), 1u);
  // Two UTF-16 units per character above the BMP.
  std::string emoji;
  for (int i = 0; i < 641; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(Raised([&] { TCredentialManager::WriteCredential("e", "u", emoji, L); }),
            "The secret message has exceeded 2560 bytes.");
  EXPECT_EQ(Raised([] { TCredentialManager::DeleteCredential(""); }), "applicationName is required");
}

TEST(CredentialManager, RoundTripReplaceAndDelete) {
  KestroTest::TScopedMemoryCredentialStore scope;
  const std::string secret = "p\xC3\xA4sswörd€\xF0\x9F\x98\x80";
  TCredentialManager::WriteCredential("app", "user", secret, "note", TCredentialPersistence::Session,
                                      TCredentialType::DomainPassword);
  EXPECT_FALSE(TCredentialManager::ReadCredential("app", TCredentialType::Generic));
  TRef<ICredential> c = TCredentialManager::ReadCredential("app", TCredentialType::DomainPassword);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ApplicationName(), "app");
  EXPECT_EQ(c->UserName(), "user");
  EXPECT_EQ(c->Secret(), secret);
  EXPECT_EQ(c->Comment(), "note");
  EXPECT_EQ(c->CredentialType(), TCredentialType::DomainPassword);
  EXPECT_EQ(c->ToString(), "CredentialType: 2, ApplicationName: app, UserName: user, Secret: *****, Comment: note");

  // A second write replaces the entry (one per target and type).
  TCredentialManager::WriteCredential("app", "other", "s2", TCredentialPersistence::LocalMachine,
                                      TCredentialType::DomainPassword);
  EXPECT_EQ(TCredentialManager::ReadCredential("app", TCredentialType::DomainPassword)->UserName(), "other");
  EXPECT_EQ(scope.Store->Count(), 1u);

  TCredentialManager::DeleteCredential("app", TCredentialType::DomainPassword);
  EXPECT_FALSE(TCredentialManager::ReadCredential("app", TCredentialType::DomainPassword));
  EXPECT_EQ(Raised([] { TCredentialManager::DeleteCredential("app", TCredentialType::DomainPassword); }),
            "Element not found.");
  try {
    TCredentialManager::DeleteCredential("app");
    ADD_FAILURE();
  } catch (const ECredentialNotFound&) {
  }
}

// Without a session bus the Secret Service store neither crashes nor
// pretends: writing and deleting raise "Credential store not available",
// reading finds nothing.
TEST(SecretServiceStore, NoSessionBusMeansNotAvailable) {
  TEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-kestro-test/bus");
  TEnv display("DISPLAY", nullptr);
  TSecretServiceStore store;
  TCredentialRecord record;
  record.Target = "app";
  record.UserName = "u";
  record.Secret = "s3cret";
  try {
    store.Write(record);
    ADD_FAILURE() << "write succeeded without a store";
  } catch (const ECredentialStoreUnavailable& e) {
    EXPECT_EQ(e.Message().rfind("Credential store not available: ", 0), 0u) << e.Message();
    EXPECT_EQ(e.Message().find("s3cret"), std::string::npos);
  }
  EXPECT_FALSE(store.Read("app", 1, record));
  EXPECT_THROW(store.Delete("app", 1), ECredentialStoreUnavailable);
}

// libsecret is not loaded with the library but by the store's first use, in
// a process of its own (the test program is started again for the block).
TEST(SecretServiceStore, LibsecretIsLoadedByTheFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto loaded = [] { return dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
  EXPECT_EXIT(
      {
        TEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-kestro-test/bus");
        TEnv display("DISPLAY", nullptr);
        TSecretServiceStore store;
        if (loaded()) {
          std::fprintf(stderr, "loaded before the first use\n");
          std::_Exit(1);
        }
        TCredentialRecord record;
        bool found = store.Read("app", 1, record);
        std::fprintf(stderr, !found && loaded() ? "done\n" : "not loaded by the read\n");
        std::_Exit(!found && loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "done");
}

// With a session bus whose Secret Service answers (a desktop, or a CI job
// that starts one), the real store keeps and returns an entry; elsewhere
// the test is skipped and says why.
TEST(SecretServiceStore, RoundTripWhenAStoreIsReachable) {
  if (!::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: only the not-available path is tested";
  TSecretServiceStore store(10000);
  TCredentialRecord record;
  record.Target = "kestro-test-" + std::to_string(::getpid());
  record.UserName = "user";
  record.Secret = "p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x98\x80";
  record.Comment = "test entry";
  record.Persistence = 1;  // session: gone at log-out whatever happens here
  try {
    store.Write(record);
  } catch (const ECredentialStoreUnavailable& e) {
    GTEST_SKIP() << e.Message();
  }
  TCredentialRecord read;
  ASSERT_TRUE(store.Read(record.Target, 1, read));
  EXPECT_EQ(read.UserName, "user");
  EXPECT_EQ(read.Secret, record.Secret);
  EXPECT_EQ(read.Comment, "test entry");
  EXPECT_FALSE(store.Read(record.Target, 2, read));
  store.Delete(record.Target, 1);
  EXPECT_FALSE(store.Read(record.Target, 1, read));
  EXPECT_THROW(store.Delete(record.Target, 1), ECredentialNotFound);
}
