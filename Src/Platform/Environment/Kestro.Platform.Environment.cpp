/*
 * Wraps getenv, setenv, unsetenv and environ so that they run under one recursive mutex and hand
 * back copies, not pointers into the environment. Reads treat an unusable name as unset, while
 * writes pass it through CheckVariableName and throw. Names and values are checked and copied into
 * std::string before the lock is taken, since the C calls need a terminating NUL that a
 * string_view does not promise.
 */
#include "Platform/Environment/Kestro.Platform.Environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Kestro::Platform {

namespace {
using TGuard = std::lock_guard<std::recursive_mutex>;

void CheckVariableName(std::string_view name) {
  std::string reason = TProcessEnvironment::InvalidNameReason(name);
  if (!reason.empty()) throw EEnvironmentError(reason);
}
}  // namespace

// Recursive, so that a thread already holding it for a compound step can still call the methods
// here.
std::recursive_mutex& TProcessEnvironment::Lock() noexcept {
  // Never destroyed: the environment may be touched during static destruction.
  static auto* lock = new std::recursive_mutex();
  return *lock;
}

bool TProcessEnvironment::IsValidName(std::string_view name) noexcept {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string TProcessEnvironment::InvalidNameReason(std::string_view name) {
  if (name.empty()) return "An environment variable name cannot be empty";
  if (name.find('\0') != std::string_view::npos)
    return "An environment variable name cannot hold a NUL character";
  if (name.find('=') != std::string_view::npos)
    return "An environment variable name cannot hold \"=\"";
  return {};
}

bool TProcessEnvironment::TryGet(std::string_view name, std::string& value) {
  value.clear();
  if (!IsValidName(name)) return false;
  std::string key(name);
  TGuard guard(Lock());
  const char* v = std::getenv(key.c_str());
  if (!v) return false;
  // Copied while the guard is held, as a later setenv or unsetenv may invalidate the pointer. A
  // variable set to "" still gives true, a difference Get cannot show.
  value = v;
  return true;
}

std::string TProcessEnvironment::Get(std::string_view name) {
  std::string value;
  TryGet(name, value);
  return value;
}

std::string TProcessEnvironment::GetAbsolutePath(std::string_view name) {
  std::string value = Get(name);
  // "/srv/x" passes; "srv/x" and "./x" give "".
  return (!value.empty() && value[0] == '/') ? value : std::string();
}

void TProcessEnvironment::Set(std::string_view name, std::string_view value) {
  CheckVariableName(name);
  if (value.find('\0') != std::string_view::npos)
    throw EEnvironmentError("An environment variable value cannot hold a NUL character");
  std::string key(name), text(value);
  TGuard guard(Lock());
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) throw EEnvironmentError(std::strerror(errno));
}

void TProcessEnvironment::Remove(std::string_view name) {
  CheckVariableName(name);
  std::string key(name);
  TGuard guard(Lock());
  if (::unsetenv(key.c_str()) != 0) throw EEnvironmentError(std::strerror(errno));
}

std::vector<std::string> TProcessEnvironment::Entries() {
  std::vector<std::string> entries;
  TGuard guard(Lock());
  // environ itself can be null, for instance after clearenv; the list is then empty.
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace Kestro::Platform
