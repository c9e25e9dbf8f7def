#include "Core/FileSets/Kestro.Core.FileSets.FileSetBaseAction.h"

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TFileSetBaseAction, TQXAction)
  c.Property("FileSetName", &TFileSetBaseAction::FileSetName, &TFileSetBaseAction::FileSetName);
KS_END_CLASS

std::string TFileSetBaseAction::DisplayName() {
  const TClassInfo* cls = TSerializationRegistry::FindClassByClassName(ClassName());
  return cls ? ActionClassName(cls) : std::string();
}

TRef<IQXFileSet> TFileSetBaseAction::GetFileSet() {
  TRef<IProjectObjectService> service = GetProjectObjectService();
  if (!service) return nullptr;
  TRef<IProjectObject> o = service->GetRegisteredObject(FileSetName, kFileSetCategory);
  return o ? o.As<IQXFileSet>() : nullptr;
}

bool TFileSetBaseAction::Execute() {
  if (FileSetName.empty()) {
    SendMessage("File set name is not set", TStatusTag::Error);
    return false;
  }
  TRef<IProjectObjectService> service = GetProjectObjectService();
  TRef<IProjectObject> held = service ? service->AquireProjectObject(FileSetName, kFileSetCategory) : nullptr;
  if (!held) {
    SendMessage("File set object not found: " + FileSetName, TStatusTag::Error);
    return false;
  }
  TScopeExit release([&] { service->ReleaseObject(held); });
  SendMessage("Using FileSet: " + FileSetName, TStatusTag::Information);
  try {
    TRef<IQXFileSet> set = held.As<IQXFileSet>();
    if (!set) throw EInvalidOperation("The project object " + FileSetName + " is not a file set");
    return DoFileSetOperation(set);
  } catch (const std::exception& e) {
    SendMessage("File set operation failed:", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

}  // namespace Kestro::Core
