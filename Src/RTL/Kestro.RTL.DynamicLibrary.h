// A system library that is loaded when first needed rather than with the
// engine (whose every start would otherwise pay for it and for everything it
// depends on), and whose entry points are looked up by name.
//
//   TDynamicLibrary curl("libcurl.so.4");
//   curl.Bind(api.easy_init, "curl_easy_init");
//   if (!curl.Error().empty()) throw ...(curl.Error());
//
// The library stays loaded for the life of the process.
#pragma once

#include <string>

namespace Kestro::Core {

class TDynamicLibrary {
 public:
  // Loads `file`, a name the dynamic loader looks up as for a program's
  // own libraries.
  explicit TDynamicLibrary(const char* file);

  // Sets `entry` to the entry point of that name; on failure leaves it null
  // and, as for a library that did not load, keeps the first error.
  template <class TFunction>
  void Bind(TFunction& entry, const char* name) {
    entry = reinterpret_cast<TFunction>(Address(name));
  }

  // Empty while the library and every entry point bound so far are there,
  // else why not: "<file> cannot be loaded: <reason>" or "<file> lacks <name>".
  const std::string& Error() const { return FError; }

 private:
  void* Address(const char* name);

  std::string FFile;
  void* FHandle = nullptr;
  std::string FError;
};

}  // namespace Kestro::Core
