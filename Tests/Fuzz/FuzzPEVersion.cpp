// Fuzzes the reader of Windows executables' version resources with the
// image taken from the input: loading must fail cleanly or succeed, and the
// queries of a loaded image must stay inside it (the sanitizers check the
// reads).
#include <cstdint>
#include <string>
#include <vector>

#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.VersionInfo.h"

using namespace Kestro::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPEVersionResource resource;
  if (!resource.Load(data, size)) return 0;
  std::vector<uint8_t> value;
  std::string text;
  resource.Query("\\", value);
  if (resource.Query("\\VarFileInfo\\Translation", value) && value.size() >= 4) {
    const char* hex = "0123456789ABCDEF";
    std::string block = "\\StringFileInfo\\";
    for (int i : {1, 0, 3, 2})
      for (int shift : {4, 0}) block += hex[(value[static_cast<size_t>(i)] >> shift) & 0xF];
    for (const char* name : {"CompanyName", "ProductVersion", "FileDescription"})
      resource.QueryText(block + "\\" + name, text);
  }
  return 0;
}
