// Fuzzes the XML project format's reader with arbitrary bytes: every input
// gives a project or raises the engine's exception, with no sanitizer
// finding.
#include <cstdint>
#include <string>

#include "Fuzz/ProjectFuzzSupport.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.XML.h"

using namespace Kestro::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KestroFuzz::RegisterProjectClasses();
  TMemoryStream stream;
  stream.WriteBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    MakeObject<TXMLProjectReader>(TProjectFileVersion::rv5)->LoadFromStream(stream);
  } catch (const Exception&) {
  }
  return 0;
}
