#include "Platform/Credentials/Kestro.Platform.SecretServiceStore.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RTL/Kestro.RTL.DynamicLibrary.h"

namespace Kestro::Platform {

namespace {

// libsecret, with the GLib it is built on, is loaded by the first use of the
// store rather than with the library: those are some ten shared libraries
// (and their start-up work) that a run without credentials never needs. The
// entry points are looked up by name; GLib's come through libsecret's own.
#define KS_SECRET_ENTRY_POINTS(X)                                                                             \
  X(g_cancellable_new) X(g_cancellable_cancel) X(g_object_unref) X(g_error_free) X(g_hash_table_new)            \
  X(g_str_hash) X(g_str_equal) X(g_hash_table_insert) X(g_hash_table_unref) X(g_hash_table_lookup)              \
  X(g_list_free_full) X(secret_service_get_sync) X(secret_service_clear_sync) X(secret_service_store_sync)      \
  X(secret_service_search_sync) X(secret_value_new) X(secret_value_get) X(secret_value_unref)                   \
  X(secret_item_get_secret) X(secret_item_get_attributes)

struct TSecretApi {
#define KS_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
  KS_SECRET_ENTRY_POINTS(KS_SECRET_MEMBER)
#undef KS_SECRET_MEMBER
};

[[noreturn]] void RaiseUnavailable(const std::string& reason) {
  throw ECredentialStoreUnavailable(std::string(kCredentialStoreUnavailable) + ": " + reason);
}

TSecretApi LoadSecret() {
  TSecretApi api;
  Core::TDynamicLibrary library("libsecret-1.so.0");
#define KS_SECRET_BIND(name) library.Bind(api.name, #name);
  KS_SECRET_ENTRY_POINTS(KS_SECRET_BIND)
#undef KS_SECRET_BIND
  if (!library.Error().empty()) RaiseUnavailable(library.Error());
  return api;
}

// The loaded library; raises "not available" when it cannot be loaded (a
// later call tries again).
const TSecretApi& Secret() {
  static const TSecretApi api = LoadSecret();
  return api;
}

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.kestro.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    s.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[4] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// A cancellable that a watchdog cancels when the call outlives the time-out.
class TTimedCall {
 public:
  explicit TTimedCall(uint32_t timeoutMs) : FCancellable(Secret().g_cancellable_new()) {
    FWatchdog = std::thread([this, timeoutMs] {
      std::unique_lock lock(FLock);
      if (!FDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FFinished; }))
        Secret().g_cancellable_cancel(FCancellable);
    });
  }
  ~TTimedCall() {
    {
      std::lock_guard guard(FLock);
      FFinished = true;
    }
    FDone.notify_all();
    FWatchdog.join();
    Secret().g_object_unref(FCancellable);
  }
  TTimedCall(const TTimedCall&) = delete;
  TTimedCall& operator=(const TTimedCall&) = delete;
  GCancellable* Cancellable() const { return FCancellable; }

 private:
  GCancellable* FCancellable;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FWatchdog;
};

// Owns a GError and turns it into text.
struct TError {
  GError* Error = nullptr;
  ~TError() {
    if (Error) Secret().g_error_free(Error);
  }
  std::string Text() const { return Error && Error->message ? Error->message : "unknown error"; }
};

// The attribute table of a look-up (target and type) or of a stored item.
class TAttributes {
 public:
  TAttributes(const std::string& target, uint32_t type)
      : FTable(Secret().g_hash_table_new(Secret().g_str_hash, Secret().g_str_equal)), FType(std::to_string(type)) {
    Put("target", target);
    Secret().g_hash_table_insert(FTable, const_cast<char*>("type"), FType.data());
  }
  ~TAttributes() { Secret().g_hash_table_unref(FTable); }
  TAttributes(const TAttributes&) = delete;
  TAttributes& operator=(const TAttributes&) = delete;
  void Put(const char* name, const std::string& value) {
    Secret().g_hash_table_insert(FTable, const_cast<char*>(name), const_cast<char*>(value.c_str()));
  }
  GHashTable* Table() const { return FTable; }

 private:
  GHashTable* FTable;
  std::string FType;
};

// The shared proxy of the session's Secret Service (with a session opened
// for passing secrets).
SecretService* Service(GCancellable* cancellable) {
  TError error;
  SecretService* service = Secret().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error.Error);
  if (!service) RaiseUnavailable(error.Text());
  return service;
}

// Removes every item of the target and type; true when one was removed.
bool Clear(SecretService* service, const std::string& target, uint32_t type, GCancellable* cancellable) {
  TAttributes attributes(target, type);
  TError error;
  gboolean removed = Secret().secret_service_clear_sync(service, Schema(), attributes.Table(), cancellable, &error.Error);
  if (error.Error) RaiseUnavailable(error.Text());
  return removed != FALSE;
}

std::string Attribute(GHashTable* table, const char* name) {
  auto* value = static_cast<const char*>(Secret().g_hash_table_lookup(table, name));
  return value ? value : "";
}

}  // namespace

void TSecretServiceStore::Write(const TCredentialRecord& record) {
  TTimedCall call(FTimeoutMs);
  SecretService* service = Service(call.Cancellable());
  // One entry per target and type: an item with another user name would
  // otherwise stay beside the new one.
  try {
    Clear(service, record.Target, record.Type, call.Cancellable());
    TAttributes attributes(record.Target, record.Type);
    attributes.Put("user", record.UserName);
    attributes.Put("comment", record.Comment);
    SecretValue* value = Secret().secret_value_new(record.Secret.c_str(), static_cast<gssize>(record.Secret.size()),
                                          "text/plain");
    const std::string label = "Kestro credential: " + record.Target;
    TError error;
    gboolean stored = Secret().secret_service_store_sync(service, Schema(), attributes.Table(),
                                                record.Persistence == 1 ? SECRET_COLLECTION_SESSION : nullptr,
                                                label.c_str(), value, call.Cancellable(), &error.Error);
    Secret().secret_value_unref(value);
    if (!stored) RaiseUnavailable(error.Text());
  } catch (...) {
    Secret().g_object_unref(service);
    throw;
  }
  Secret().g_object_unref(service);
}

bool TSecretServiceStore::Read(const std::string& target, uint32_t type, TCredentialRecord& record) {
  // A store that cannot be reached holds nothing to read.
  try {
    Secret();
  } catch (const ECredentialStoreUnavailable&) {
    return false;
  }
  TTimedCall call(FTimeoutMs);
  SecretService* service = nullptr;
  try {
    service = Service(call.Cancellable());
  } catch (const ECredentialStoreUnavailable&) {
    return false;
  }
  TAttributes attributes(target, type);
  TError error;
  GList* items = Secret().secret_service_search_sync(
      service, Schema(), attributes.Table(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), call.Cancellable(),
      &error.Error);
  bool found = false;
  if (items) {
    auto* item = static_cast<SecretItem*>(items->data);
    if (SecretValue* value = Secret().secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* data = Secret().secret_value_get(value, &length);
      GHashTable* table = Secret().secret_item_get_attributes(item);
      record = TCredentialRecord{};
      record.Target = target;
      record.Type = type;
      record.Secret.assign(data ? data : "", data ? length : 0);
      record.UserName = Attribute(table, "user");
      record.Comment = Attribute(table, "comment");
      Secret().g_hash_table_unref(table);
      Secret().secret_value_unref(value);
      found = true;
    }
    Secret().g_list_free_full(items, Secret().g_object_unref);
  }
  Secret().g_object_unref(service);
  return found;
}

std::string TSecretServiceStore::Unreachable() {
  try {
    Secret();
    TTimedCall call(FTimeoutMs);
    Secret().g_object_unref(Service(call.Cancellable()));
  } catch (const ECredentialStoreUnavailable& e) {
    return e.Message();
  }
  return {};
}

void TSecretServiceStore::Delete(const std::string& target, uint32_t type) {
  TTimedCall call(FTimeoutMs);
  SecretService* service = Service(call.Cancellable());
  bool removed = false;
  try {
    removed = Clear(service, target, type, call.Cancellable());
  } catch (...) {
    Secret().g_object_unref(service);
    throw;
  }
  Secret().g_object_unref(service);
  if (!removed) throw ECredentialNotFound(kCredentialNotFound);
}

}  // namespace Kestro::Platform
