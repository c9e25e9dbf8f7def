// The file-set list that the project, its proxy and the design service hand
// out, the design service itself, and the start-up of the file-set script
// names.
#pragma once

#include <vector>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"

namespace Kestro::Core {

class TQXFileSetList : public TInterfacedObject, public IQXFileSetList, public IQXFileSetListPrivate {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  // Raises outside the list.
  TRef<IQXFileSet> GetFileSet(int32_t index) override;
  TRef<IQXFileSet> GetFileSetByName(const std::string& name) override;
  void Add(const TRef<IQXFileSet>& fileSet) override;

 private:
  std::vector<TRef<IQXFileSet>> FItems;
};

// The file sets of the project that the process-wide project-object design
// service shows; an empty list while none is set.
class TQXFileSetDesignServices : public TInterfacedObject, public IQXFileSetDesignServices {
 public:
  TRef<IQXFileSetList> GetFileSetList() override;
};

namespace FileSets::List {
// The list (new per resolve) and the design service (shared) with the
// service container; the file-set object, patterns and filters with the
// serialization registry and the container.
void RegisterTypes();
// With the scripting service (when one is registered): the file set's
// GetFile as "File" and the named constants of the file-set enumerations.
void RegisterScriptFunctions();
// The named constants scripts use with file sets, in registration order.
const std::vector<std::pair<const char*, int32_t>>& ScriptConstants();
}  // namespace FileSets::List

}  // namespace Kestro::Core
