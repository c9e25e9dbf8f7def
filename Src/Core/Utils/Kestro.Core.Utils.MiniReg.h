// A minimal registry access layer. Linux has no registry: every root key is
// a file-backed store of our own in the user's configuration folder
// (<user application-data folder>/Kestro/Registry/<ROOT NAME>.reg).
//
// Every path names a key and a value relative to a root key, split at the
// path's last backslash: "SOFTWARE\Maker\Setting" is the value "Setting" of
// the key "SOFTWARE\Maker"; a path ending in a backslash names the key's
// default (unnamed) value. A path without a backslash names a value of the
// root key itself. Every function returns false when the key cannot be
// opened or created or the operation fails.
//
// Strings are stored as text; a multi-string holds its items separated by
// NUL characters ("a\0b").
#pragma once

#include <cstdint>
#include <string>

namespace Kestro::Core {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

bool RegSetString(HKEY rootKey, const std::string& name, const std::string& value);
bool RegSetExpandString(HKEY rootKey, const std::string& name, const std::string& value);
bool RegSetMultiString(HKEY rootKey, const std::string& name, const std::string& value);
bool RegSetDWORD(HKEY rootKey, const std::string& name, uint32_t value);

// Read only when the stored type matches. A single string ends at its first
// NUL; a multi-string gives all its items (NUL-separated).
bool RegGetString(HKEY rootKey, const std::string& name, std::string& value);
bool RegGetExpandString(HKEY rootKey, const std::string& name, std::string& value);
bool RegGetMultiString(HKEY rootKey, const std::string& name, std::string& value);
bool RegGetDWORD(HKEY rootKey, const std::string& name, uint32_t& value);

bool RegValueExists(HKEY rootKey, const std::string& name);
// The stored type; 0 when the value does not exist.
uint32_t RegGetValueType(HKEY rootKey, const std::string& name);
// The key part of the path exists.
bool RegKeyExists(HKEY rootKey, const std::string& name);
// Deletes the last path element as a value / as a sub-key of the key part
// (a key that has sub-keys is not deleted).
bool RegDelValue(HKEY rootKey, const std::string& name);
bool RegDelKey(HKEY rootKey, const std::string& name);
// The whole path as a key: its value names / sub-key names joined by CR LF,
// in creation order.
bool RegEnumValues(HKEY rootKey, const std::string& name, std::string& resultList);
bool RegEnumKeys(HKEY rootKey, const std::string& name, std::string& resultList);

// The file that stores a root key (for diagnostics and tests); "" for an
// unknown root.
std::string RegStoreFileName(HKEY rootKey);

}  // namespace Kestro::Core
