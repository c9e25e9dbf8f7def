// The list of live option pages and the expander of option texts.
#pragma once

#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.CriticalSection.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

// The process-wide lock of the options registry: registrations, the
// creation of the options list and its reset take it.
TCriticalSection& OptionsRegistryLock();

class TQXOptionsList : public TInterfacedObject, public IQXOptionsList, public IOptionsListInternal {
 public:
  TQXOptionsList() = default;

  // Creates one page per registered entry, in registration order (package
  // pages configured with their definition ID and file), keeps the first
  // page of each key, and loads them all.
  void Build(IQXOptionsDef& registry);

  TRef<IQXOptionsObject> GetOptions(const std::string& category, const std::string& name) override;
  int GetCount() override { return static_cast<int>(FOptionsLookup.size()); }
  TRef<IQXOptionsObject> GetItem(int index) override;
  TRef<IQXOptionsObject> FindOptions(const std::string& name) override;
  bool IsModified() override;
  void LoadOptions() override;
  // Each page's section is erased before the page writes it, so that it
  // holds exactly what the page writes; a section that another page of the
  // same file also uses is kept, so that one page's save never erases the
  // other's values.
  void SaveOptions(bool force, bool writeVersionMarker) override;
  void Clear() override;

 private:
  TStringList FOptionsList;  // key -> page, in registration order
  std::vector<TRef<IQXOptionsObject>> FOptionsLookup;

  bool SectionShared(const TRef<IQXOptionsObject>& page);
  void SavePage(const TRef<IQXOptionsWriter>& writer, const TRef<IQXOptionsObject>& page);
};

// Expands option texts against the global namespaces (Application, with
// Environment as its parent), without a project, through the variables
// layer's IGlobalNamespaceExpander service.
class TOptionStringExpand : public TInterfacedObject, public IStringExpand {
 public:
  std::string ExpandString(const std::string& text, bool raiseExceptions) override;
  std::string ExpandStringWithDefaultValues(const std::string& text, bool raiseExceptions) override;
  void GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes updatableScopes, bool includeTypeInfo,
                        TVariableTypes typeFilter) override;
  void GetVariablesNameDefaultValuePairs(TStringList& list) override;
};

}  // namespace Kestro::Core
