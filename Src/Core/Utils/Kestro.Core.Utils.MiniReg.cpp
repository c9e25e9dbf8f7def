/*
 * Maps registry-style calls onto one file-backed store for each root key. A call finds the store
 * through StoreOf, which gets its file name from RegStoreFileName, then splits the path into key
 * and value and passes both on; the enumerations pass the path whole. The typed setters and
 * getters go through SetTyped and GetTyped, so a value is read back only as the type it was stored
 * with. No store object is kept here between calls.
 */
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"

#include <charconv>
#include <optional>

#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Platform/Registry/Kestro.Platform.RegistryStore.h"

namespace Kestro::Core {

using Kestro::Platform::TRegistryStore;

namespace {

// These names become file names in RegStoreFileName, so changing one would put values stored
// earlier out of reach.
const char* RootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG:
      return "HKEY_CURRENT_CONFIG";
    default:
      return nullptr;
  }
}

// The store of a root key; none when the root is unknown or the user has no
// configuration folder.
std::optional<TRegistryStore> StoreOf(HKEY root) {
  std::string file = RegStoreFileName(root);
  if (file.empty()) return std::nullopt;
  return TRegistryStore(file);
}

// "A\B\C" gives key "A\B" and value "C"; "C" and "\C" both give an empty key, which stands for the
// root itself.
void SplitPath(const std::string& path, std::string& key, std::string& value) {
  size_t p = path.rfind('\\');
  if (p == std::string::npos) {
    key.clear();
    value = path;
  } else {
    key = path.substr(0, p);
    value = path.substr(p + 1);
  }
}

bool SetTyped(HKEY root, const std::string& name, uint32_t type, const std::string& data) {
  auto store = StoreOf(root);
  if (!store) return false;
  std::string key, value;
  SplitPath(name, key, value);
  return store->SetValue(key, value, type, data);
}

// The stored type and data of the value a path names.
bool Lookup(HKEY root, const std::string& name, uint32_t& type, std::string& data) {
  auto store = StoreOf(root);
  if (!store) return false;
  std::string key, value;
  SplitPath(name, key, value);
  return store->GetValue(key, value, type, data);
}

bool GetTyped(HKEY root, const std::string& name, uint32_t wanted, std::string& data) {
  uint32_t type = 0;
  std::string stored;
  // No conversion between types: a REG_EXPAND_SZ value is not found when REG_SZ is wanted. The
  // caller's data stays unchanged on failure.
  if (!Lookup(root, name, type, stored) || type != wanted) return false;
  data = std::move(stored);
  return true;
}

bool GetSingleString(HKEY root, const std::string& name, uint32_t type, std::string& value) {
  std::string data;
  if (!GetTyped(root, name, type, data)) return false;
  // Text after the first NUL is dropped, so "ab\0cd" reads as "ab".
  size_t nul = data.find('\0');
  value = nul == std::string::npos ? data : data.substr(0, nul);
  return true;
}

bool Enum(HKEY root, const std::string& name, std::string& resultList, bool keys) {
  auto store = StoreOf(root);
  if (!store) return false;
  std::vector<std::string> names;
  bool ok = keys ? store->EnumSubKeys(name, names) : store->EnumValueNames(name, names);
  if (!ok) return false;
  // Cleared only after the store has answered, so a failed call leaves the caller's text alone.
  // The names "A" and "B" give "A\r\nB", with no line break at the end.
  resultList.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) resultList += "\r\n";
    resultList += names[i];
  }
  return true;
}

}  // namespace

std::string RegStoreFileName(HKEY rootKey) {
  const char* root = RootName(rootKey);
  if (!root) return {};
  try {
    return TPathUtils::GetUserAppDataFolder() + "/Kestro/Registry/" + root + ".reg";
  } catch (const std::exception&) {
    // A missing user folder gives the same empty name as an unknown root; StoreOf turns both into
    // no store, so callers return false instead of raising.
    return {};
  }
}

bool RegSetString(HKEY rootKey, const std::string& name, const std::string& value) {
  return SetTyped(rootKey, name, REG_SZ, value);
}
bool RegSetExpandString(HKEY rootKey, const std::string& name, const std::string& value) {
  return SetTyped(rootKey, name, REG_EXPAND_SZ, value);
}
bool RegSetMultiString(HKEY rootKey, const std::string& name, const std::string& value) {
  return SetTyped(rootKey, name, REG_MULTI_SZ, value);
}
bool RegSetDWORD(HKEY rootKey, const std::string& name, uint32_t value) {
  // Kept as decimal text, which RegGetDWORD parses back.
  return SetTyped(rootKey, name, REG_DWORD, std::to_string(value));
}

bool RegGetString(HKEY rootKey, const std::string& name, std::string& value) {
  return GetSingleString(rootKey, name, REG_SZ, value);
}
bool RegGetExpandString(HKEY rootKey, const std::string& name, std::string& value) {
  return GetSingleString(rootKey, name, REG_EXPAND_SZ, value);
}
bool RegGetMultiString(HKEY rootKey, const std::string& name, std::string& value) {
  std::string data;
  if (!GetTyped(rootKey, name, REG_MULTI_SZ, data)) return false;
  // Items end at a doubled NUL, as the registry's own terminator.
  size_t end = data.find(std::string_view("\0\0", 2));
  // "a\0b\0\0" gives "a\0b". An empty item also ends the list, since it makes a doubled NUL:
  // "a\0\0b" gives "a".
  value = end == std::string::npos ? data : data.substr(0, end);
  return true;
}
bool RegGetDWORD(HKEY rootKey, const std::string& name, uint32_t& value) {
  std::string data;
  if (!GetTyped(rootKey, name, REG_DWORD, data)) return false;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(data.data(), data.data() + data.size(), v);
  // The whole text must be a number that fits 32 bits: empty text, "12x" and "4294967296" all
  // fail, and the caller's value stays unchanged.
  if (ec != std::errc() || ptr != data.data() + data.size()) return false;
  value = v;
  return true;
}

bool RegValueExists(HKEY rootKey, const std::string& name) {
  uint32_t type = 0;
  std::string data;
  return Lookup(rootKey, name, type, data);
}

uint32_t RegGetValueType(HKEY rootKey, const std::string& name) {
  uint32_t type = 0;
  std::string data;
  return Lookup(rootKey, name, type, data) ? type : 0;
}

// Only the part before the last backslash is checked: "A\B" asks about key "A", and "A\B\" asks
// about key "A\B".
bool RegKeyExists(HKEY rootKey, const std::string& name) {
  auto store = StoreOf(rootKey);
  if (!store) return false;
  std::string key, value;
  SplitPath(name, key, value);
  return store->KeyExists(key);
}

bool RegDelValue(HKEY rootKey, const std::string& name) {
  auto store = StoreOf(rootKey);
  if (!store) return false;
  std::string key, value;
  SplitPath(name, key, value);
  return store->DeleteValue(key, value);
}

bool RegDelKey(HKEY rootKey, const std::string& name) {
  auto store = StoreOf(rootKey);
  if (!store) return false;
  std::string key, sub;
  SplitPath(name, key, sub);
  // A path ending in a backslash names no sub-key and is refused, as is one whose parent key does
  // not exist.
  if (sub.empty() || !store->KeyExists(key)) return false;
  // Directly under the root there is no parent path, so the separator is left out: "B" rather than
  // "\B".
  return store->DeleteKey(key.empty() ? sub : key + "\\" + sub);
}

bool RegEnumValues(HKEY rootKey, const std::string& name, std::string& resultList) {
  // The path is not split here: "A\B" lists the values of key "A\B", whereas RegGetString would
  // read value "B" of key "A".
  return Enum(rootKey, name, resultList, false);
}

bool RegEnumKeys(HKEY rootKey, const std::string& name, std::string& resultList) {
  return Enum(rootKey, name, resultList, true);
}

}  // namespace Kestro::Core
