// The process environment, read and written under one process-wide lock.
//
// The C library's getenv, setenv and unsetenv are not safe against each
// other on several threads, so every access of the engine goes through this
// layer. Names are case-sensitive, as Linux has them. A name Linux cannot
// hold (empty, or holding "=" or a NUL character) is never found and cannot
// be written; a value holding a NUL character cannot be written either.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Platform {

using Core::Exception;
// A name or value the environment cannot hold.
KS_DECLARE_EXCEPTION(EEnvironmentError, Exception);

class TProcessEnvironment {
 public:
  TProcessEnvironment() = delete;

  // Not empty and free of "=" and NUL.
  static bool IsValidName(std::string_view name) noexcept;
  // Why a name cannot be used ("" for a valid name).
  static std::string InvalidNameReason(std::string_view name);

  // The value of `name`; false (and `value` empty) when it is not set.
  static bool TryGet(std::string_view name, std::string& value);
  // The value, or "" when it is not set.
  static std::string Get(std::string_view name);
  // The value when it is an absolute path, else "" (folders that variables
  // name are only taken when they cannot depend on the current folder).
  static std::string GetAbsolutePath(std::string_view name);
  // Sets `name` to `value`. Raises EEnvironmentError for a name or value the
  // environment cannot hold, with the reason as its message.
  static void Set(std::string_view name, std::string_view value);
  // Removes `name` (nothing when absent). Raises EEnvironmentError for a
  // name the environment cannot hold.
  static void Remove(std::string_view name);
  // Every entry "NAME=value" in the environment's order.
  static std::vector<std::string> Entries();

  // The lock every access above takes; callers hold it to make several
  // accesses one step.
  static std::recursive_mutex& Lock() noexcept;
};

}  // namespace Kestro::Platform
