/*
 * Keeps keys and typed values in a text file that is parsed again when an operation needs it, so
 * no copy of the contents lives between calls. Lookups take the process mutex, then a shared file
 * lock, and search the list Load builds. Changes go through Modify, which holds both locks from
 * loading to saving and writes only if the change reports success. Keys form one flat list where
 * nesting exists only in the path text, so adding a key also adds its missing ancestors, and a key
 * with children cannot be deleted.
 */
#include "Platform/Registry/Kestro.Platform.RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "RTL/Kestro.RTL.LockFile.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Platform {

using Kestro::Core::SameTextAZ;

namespace {

// Guards every read and write of the store files by the threads of this
// process; the lock file serialises processes.
std::mutex gStoreMutex;

// Strips the backslashes at both ends, so "\A\B\" becomes "A\B". A path of backslashes alone
// becomes empty, which the methods below take as the root.
std::string TrimKey(const std::string& key) {
  size_t b = 0, e = key.size();
  while (b < e && key[b] == '\\') ++b;
  while (e > b && key[e - 1] == '\\') --e;
  return key.substr(b, e - b);
}

// Escapes what Load splits on, line breaks included, so "a=b" is written as "a%3Db". A colon needs
// no escape: the one that matters follows the decimal type.
std::string Encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // As a signed char, a UTF-8 byte above 0x7F would be negative, pass the control character test
    // and index before the digit table.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '%' || c == '=' || c == '[' || c == ']') {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hexValue = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      };
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Makes the folders above `file` (private to this user). A folder that
// cannot be made shows when the file is opened.
void MakeFolders(const std::string& file) {
  size_t p = file.rfind('/');
  if (p == std::string::npos || p == 0) return;
  Kestro::Core::CreateFolders(file.substr(0, p), 0700);
}

// An exclusive (or shared) lock on the store's side lock file for a scope.
// The file goes with its last holder (Kestro.RTL.LockFile.h): a lock taken
// on a file that was removed meanwhile is let go and the file now at the
// path taken instead.
class TFileLock {
 public:
  TFileLock(const std::string& file, bool exclusive) : FPath(file + ".lock") {
    MakeFolders(file);
    for (;;) {
      // A flock belongs to the open file description, so without O_CLOEXEC a program started
      // meanwhile could keep the lock held.
      FFd.Reset(::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!FFd) return;  // no lock file can be made there: the store is read without one
      int result = 0;
      while ((result = ::flock(FFd.Get(), exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
      }
      if (result != 0 || Kestro::Core::SameFileAtPath(FFd.Get(), FPath)) return;
    }
  }
  ~TFileLock() { Kestro::Core::CloseLockFile(FFd.Release(), FPath); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  std::string FPath;
  Kestro::Core::TOwnedFd FFd;
};

bool IsChildOf(const std::string& child, const std::string& parent) {
  // The root's own entry has an empty path and must not count as a child of itself.
  if (parent.empty()) return !child.empty() && child.find('\\') == std::string::npos;
  // The backslash must come right after the parent's length: for parent "A\B", "A\B\C" passes and
  // "A\BC" does not.
  if (child.size() <= parent.size() + 1 || child[parent.size()] != '\\') return false;
  if (!SameTextAZ(std::string_view(child).substr(0, parent.size()), parent)) return false;
  // A further backslash means a deeper descendant, not a direct child.
  return child.find('\\', parent.size() + 1) == std::string::npos;
}

}  // namespace

TRegistryStore::TRegistryStore(std::string fileName) : FFileName(std::move(fileName)) {}

TRegistryStore::TKeys TRegistryStore::Load() const {
  TKeys keys;
  std::ifstream in(FFileName, std::ios::binary);
  // A file that cannot be opened reads as an empty store, which lets the first change create it.
  if (!in) return keys;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      keys.push_back({Decode(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    if (keys.empty()) continue;
    // "Count=4:12:30" splits at the first '=' and the first ':' after it, giving type 4 and data
    // "12:30". Lines lacking either are skipped.
    size_t eq = line.find('=');
    size_t colon = eq == std::string::npos ? eq : line.find(':', eq);
    if (colon == std::string::npos) continue;
    TValue v;
    v.Name = Decode(line.substr(0, eq));
    v.Type = static_cast<uint32_t>(std::strtoul(line.substr(eq + 1, colon - eq - 1).c_str(), nullptr, 10));
    v.Data = Decode(line.substr(colon + 1));
    keys.back().Values.push_back(std::move(v));
  }
  return keys;
}

bool TRegistryStore::Save(const TKeys& keys) const {
  MakeFolders(FFileName);
  std::ostringstream out;
  for (const auto& k : keys) {
    out << '[' << Encode(k.Path) << "]\n";
    for (const auto& v : k.Values) out << Encode(v.Name) << '=' << v.Type << ':' << Encode(v.Data) << '\n';
  }
  return Kestro::Core::ReplaceFileContents(FFileName, out.str(), 0600) == 0;
}

// `change` must not call the store's public methods that lock: gStoreMutex is not recursive. A
// false result means either that `change` declined, leaving the file untouched, or that saving
// failed.
template <class F>
bool TRegistryStore::Modify(F&& change) {
  std::lock_guard<std::mutex> guard(gStoreMutex);
  TFileLock lock(FFileName, true);
  TKeys keys = Load();
  if (!change(keys)) return false;
  return Save(keys);
}

namespace {
// The result points into the vector, so adding or erasing a key can invalidate it. The container
// type is deduced because TKeys is private to the class.
template <class Keys>
auto FindKey(Keys& keys, const std::string& path) -> decltype(&keys[0]) {
  for (auto& k : keys)
    if (SameTextAZ(k.Path, path)) return &k;
  return nullptr;
}
}  // namespace

// `type` and `data` keep their former contents when the result is false.
bool TRegistryStore::GetValue(const std::string& key, const std::string& name, uint32_t& type,
                              std::string& data) const {
  std::lock_guard<std::mutex> guard(gStoreMutex);
  TFileLock lock(FFileName, false);
  TKeys keys = Load();
  const TKey* k = FindKey(keys, TrimKey(key));
  if (!k) return false;
  for (const auto& v : k->Values) {
    if (SameTextAZ(v.Name, name)) {
      type = v.Type;
      data = v.Data;
      return true;
    }
  }
  return false;
}

bool TRegistryStore::SetValue(const std::string& key, const std::string& name, uint32_t type,
                              const std::string& data) {
  std::string path = TrimKey(key);
  return Modify([&](TKeys& keys) {
    std::string partial;
    // For "A\B\C" the prefixes tried are "A", "A\B" and "A\B\C". The last one sets `start` past
    // the end, which stops the loop.
    for (size_t start = 0; start <= path.size() && !path.empty();) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      partial = path.substr(0, end);
      if (!FindKey(keys, partial)) keys.push_back({partial, {}});
      start = end + 1;
    }
    TKey* k = FindKey(keys, path);
    // Reached for an empty path, which the loop skips: values of the root live under an entry
    // saved as "[]".
    if (!k) {
      keys.push_back({path, {}});
      k = &keys.back();
    }
    for (auto& v : k->Values) {
      if (SameTextAZ(v.Name, name)) {
        v.Type = type;
        v.Data = data;
        return true;
      }
    }
    k->Values.push_back({name, type, data});
    return true;
  });
}

bool TRegistryStore::CreateKey(const std::string& key) {
  std::string path = TrimKey(key);
  // This check takes and releases the locks itself, so it has to come before Modify. It also
  // answers for the root, so the loop below never sees an empty path. A key added in between is
  // found again by FindKey and not duplicated.
  if (KeyExists(path)) return true;
  return Modify([&](TKeys& keys) {
    for (size_t start = 0; start <= path.size();) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      std::string partial = path.substr(0, end);
      if (!FindKey(keys, partial)) keys.push_back({partial, {}});
      start = end + 1;
    }
    return true;
  });
}

bool TRegistryStore::KeyExists(const std::string& key) const {
  std::string path = TrimKey(key);
  if (path.empty()) return true;  // the root key itself
  std::lock_guard<std::mutex> guard(gStoreMutex);
  TFileLock lock(FFileName, false);
  TKeys keys = Load();
  return FindKey(keys, path) != nullptr;
}

bool TRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  std::string path = TrimKey(key);
  return Modify([&](TKeys& keys) {
    TKey* k = FindKey(keys, path);
    if (!k) return false;
    for (auto it = k->Values.begin(); it != k->Values.end(); ++it) {
      if (SameTextAZ(it->Name, name)) {
        k->Values.erase(it);
        return true;
      }
    }
    return false;
  });
}

bool TRegistryStore::DeleteKey(const std::string& key) {
  std::string path = TrimKey(key);
  if (path.empty()) return false;
  return Modify([&](TKeys& keys) {
    // Looking for direct children is enough, since SetValue and CreateKey add every ancestor of a
    // new key.
    for (const auto& k : keys)
      if (IsChildOf(k.Path, path)) return false;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (SameTextAZ(it->Path, path)) {
        keys.erase(it);
        return true;
      }
    }
    return false;
  });
}

bool TRegistryStore::EnumValueNames(const std::string& key, std::vector<std::string>& names) const {
  names.clear();
  std::string path = TrimKey(key);
  std::lock_guard<std::mutex> guard(gStoreMutex);
  TFileLock lock(FFileName, false);
  TKeys keys = Load();
  const TKey* k = FindKey(keys, path);
  // The root exists even without an entry; it then simply has no values.
  if (!k) return path.empty();
  for (const auto& v : k->Values) names.push_back(v.Name);
  return true;
}

bool TRegistryStore::EnumSubKeys(const std::string& key, std::vector<std::string>& names) const {
  names.clear();
  std::string path = TrimKey(key);
  std::lock_guard<std::mutex> guard(gStoreMutex);
  TFileLock lock(FFileName, false);
  TKeys keys = Load();
  if (!path.empty() && !FindKey(keys, path)) return false;
  // Only the last part is returned: under "A", "A\B" is cut at 2 to give "B", while the root's
  // children are taken whole.
  for (const auto& k : keys)
    if (IsChildOf(k.Path, path)) names.push_back(k.Path.substr(path.empty() ? 0 : path.size() + 1));
  return true;
}

}  // namespace Kestro::Platform
