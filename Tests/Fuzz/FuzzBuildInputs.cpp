// Fuzzes the two readers of a build server's files: the first byte chooses
// the build context ('c') or the trigger files (anything else), the rest is
// the file. A load must succeed, answer false or raise one of the engine's
// errors; a loaded tree is read through end to end, and the trigger files
// are then taken from the context.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Core/Scripting/Kestro.Core.Scripting.TriggerFiles.h"
#include "Core/Scripting/Kestro.Core.Scripting.VentrixContext.h"

using namespace Kestro::Core;

namespace {

std::string InputFile() {
  static const std::string name = "/tmp/kestro-fuzz-build-inputs-" + std::to_string(::getpid()) + ".xml";
  return name;
}

void ReadContext(const TRef<IVentrixContext>& context) {
  TRef<IVentrixContextBuild> build = context->GetBuild();
  (void)build->GetVersion()->GetDotNet()->GetMajor();
  TRef<IVentrixContextChangeSets> sets = build->GetChangesSet();
  for (int32_t i = 0; i < sets->GetCount(); ++i) {
    TRef<IVentrixContextChangeSet> set = sets->GetChangeSets(i);
    (void)set->GetComment();
    for (int32_t f = 0; f < set->GetFiles()->GetCount(); ++f) (void)set->GetFiles()->GetFiles(f)->GetRelativePathToFile();
  }
  for (int32_t i = 0; i < context->GetAgentProperties()->GetCount(); ++i)
    (void)context->GetAgentProperties()->GetAgentProperty(i)->GetValue();
  for (int32_t i = 0; i < context->GetVariables()->GetCount(); ++i)
    (void)context->GetVariables()->GetVariableByName(context->GetVariables()->GetVariable(i)->GetName());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool context = data[0] == 'c';
  if (std::FILE* f = std::fopen(InputFile().c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  auto files = MakeObject<TQXTriggerFiles>();
  try {
    if (context) {
      TRef<IVentrixContext> loaded = NewVentrixContext();
      if (loaded->LoadFromFile(InputFile())) {
        ReadContext(loaded);
        files->LoadFromVentrixContext(loaded);
      }
    } else {
      files->LoadFromFile(InputFile());
    }
  } catch (const Exception&) {
    // Bad dates and missing names raise the engine's own errors: a clean
    // refusal.
  }
  std::remove(InputFile().c_str());
  for (int32_t i = 0; i < files->GetCount(); ++i) (void)files->GetItem(i)->ToXMLString();
  (void)files->ToString();
  return 0;
}
