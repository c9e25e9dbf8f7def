/*
 * Gives file set actions a common run: Execute checks the name, looks the set up and holds it, and
 * passes it to the derived class's DoFileSetOperation. Lookup failures and standard exceptions
 * from the operation become error messages and a false result, so a derived class may simply
 * throw.
 */
#include "Core/FileSets/Kestro.Core.FileSets.FileSetBaseAction.h"

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TFileSetBaseAction, TQXAction)
  c.Property("FileSetName", &TFileSetBaseAction::FileSetName, &TFileSetBaseAction::FileSetName);
KS_END_CLASS

std::string TFileSetBaseAction::DisplayName() {
  // The lookup goes by the run-time class, so a derived action shows its own name; a class that is
  // not found gives an empty one.
  const TClassInfo* cls = TSerializationRegistry::FindClassByClassName(ClassName());
  return cls ? ActionClassName(cls) : std::string();
}

TRef<IQXFileSet> TFileSetBaseAction::GetFileSet() {
  TRef<IProjectObjectService> service = GetProjectObjectService();
  if (!service) return nullptr;
  TRef<IProjectObject> o = FindProjectObject(service, GetVariableNameSpace(), FileSetName, kFileSetCategory).Object;
  return o ? o.As<IQXFileSet>() : nullptr;
}

bool TFileSetBaseAction::Execute() {
  if (FileSetName.empty()) {
    SendMessage("File set name is not set", TStatusTag::Error);
    return false;
  }
  TRef<IProjectObjectService> service = GetProjectObjectService();
  if (!service) {
    SendMessage("File set object not found: " + FileSetName, TStatusTag::Error);
    return false;
  }
  // Lives until Execute returns, so the set stays held through the operation and through the
  // messages of the catch block.
  THeldProjectObject held(service, GetVariableNameSpace(), FileSetName, kFileSetCategory);
  if (!held.Object()) {
    SendMessage(held.Error().empty() ? "File set object not found: " + FileSetName : held.Error(), TStatusTag::Error);
    return false;
  }
  SendMessage("Using FileSet: " + FileSetName, TStatusTag::Information);
  try {
    TRef<IQXFileSet> set = held.Object().As<IQXFileSet>();
    if (!set) throw EInvalidOperation("The project object " + FileSetName + " is not a file set");
    return DoFileSetOperation(set);
  } catch (const std::exception& e) {
    SendMessage("File set operation failed:", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

}  // namespace Kestro::Core
