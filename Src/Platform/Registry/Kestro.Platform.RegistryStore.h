// A file-backed store of keys and typed values, our stand-in for one root key
// of the Windows registry. Key paths are backslash-separated and compared
// without regard to the case of A-Z; value names likewise. Each operation
// reads the file, and every change writes it whole through a temporary file
// and a rename, under an exclusive lock on a side lock file "<file>.lock"
// (shared for reading), so that several processes of the user can share one
// store. The lock file is removed when its last holder lets go.
//
// File format (UTF-8 text, one entry a line; '%', '=', '[', ']' and control
// characters in names and data are written as %XX):
//   [Key\Path]
//   name=<type>:<data>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kestro::Platform {

class TRegistryStore {
 public:
  explicit TRegistryStore(std::string fileName);

  const std::string& FileName() const { return FFileName; }

  // The value's type and data; false when the key or value does not exist.
  bool GetValue(const std::string& key, const std::string& name, uint32_t& type, std::string& data) const;
  // Stores a value, creating the key and its missing parents. False when the
  // file cannot be written.
  bool SetValue(const std::string& key, const std::string& name, uint32_t type, const std::string& data);
  // Creates the key and its missing parents.
  bool CreateKey(const std::string& key);
  bool KeyExists(const std::string& key) const;
  // False when the value does not exist.
  bool DeleteValue(const std::string& key, const std::string& name);
  // Deletes a key that has no sub-keys (its values go with it). False when
  // it does not exist or has sub-keys.
  bool DeleteKey(const std::string& key);
  // Value names / direct sub-key names in the order they were created; false
  // when the key does not exist.
  bool EnumValueNames(const std::string& key, std::vector<std::string>& names) const;
  bool EnumSubKeys(const std::string& key, std::vector<std::string>& names) const;

 private:
  struct TValue {
    std::string Name;
    uint32_t Type = 0;
    std::string Data;
  };
  struct TKey {
    std::string Path;
    std::vector<TValue> Values;
  };
  using TKeys = std::vector<TKey>;

  TKeys Load() const;
  bool Save(const TKeys& keys) const;
  // Runs `change` on the loaded keys under the file lock and saves when it
  // returns true.
  template <class F>
  bool Modify(F&& change);

  std::string FFileName;
};

}  // namespace Kestro::Platform
