/*
 * Gives the project's name and the directory part of it as text; with no project both are empty.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Project.h"

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

std::string TProjectDescriptor::PathOf(const std::string& projectName) {
  // C:\Work\a.x has its last backslash at 7, so the first 8 characters, C:\Work\, are kept; C:a.x
  // gives C: alone.
  size_t pos = projectName.find_last_of("\\:");
  return pos == std::string::npos ? std::string() : projectName.substr(0, pos + 1);
}

bool TProjectDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  if (SameTextAZ(name, "Name"))
    descriptor = MakeObject<TTextDescriptor>(FProject ? FProject->GetName() : std::string(), FKind);
  else if (SameTextAZ(name, "Path"))
    descriptor = MakeObject<TTextDescriptor>(PathOf(FProject ? FProject->GetName() : std::string()), FKind);
  // A descriptor that is still null means no name matched.
  return static_cast<bool>(descriptor);
}

Variant TProjectDescriptor::GetValue() { return Variant(FProject ? FProject->GetName() : std::string()); }

}  // namespace Kestro::Core
