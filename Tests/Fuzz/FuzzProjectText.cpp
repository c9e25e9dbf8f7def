// Fuzzes the text project format's reader with arbitrary bytes. Every input
// must either give a project or raise the engine's exception: no crash, no
// other exception, no sanitizer finding. A project that loads must save and
// load again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Fuzz/ProjectFuzzSupport.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.h"

using namespace Kestro::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KestroFuzz::RegisterProjectClasses();
  TMemoryStream stream;
  stream.WriteBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  stream.SetPosition(0);
  TRef<IQXProject> project;
  try {
    project = TDSLReaderFactory::CreateReader()->LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream written;
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, written, TEncoding::UTF8());
  written.SetPosition(0);
  if (!TDSLReaderFactory::CreateReader()->LoadFromStream(written)) std::abort();
  return 0;
}
