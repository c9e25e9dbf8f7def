/*
 * Keeps an ordered list of file sets that can be read by index or by name, and builds such a list
 * on demand from the objects the project design service shows. Start-up has two independent steps.
 * Type registration covers the list, its design service, the patterns and the file-set object;
 * script registration hands one function and a table of named constants to the scripting service.
 */
#include "Core/FileSets/Kestro.Core.FileSets.List.h"

#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"
#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"
#include "Core/FileSets/Kestro.Core.FileSets.Patterns.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

TRef<IQXFileSet> TQXFileSetList::GetFileSet(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

TRef<IQXFileSet> TQXFileSetList::GetFileSetByName(const std::string& name) {
  // Scans in insertion order, so of two names that differ only in A-Z case the first added wins.
  // Entries need no null check because Add drops null references.
  for (const auto& fs : FItems)
    if (SameTextAZ(fs->Get_Name(), name)) return fs;
  return nullptr;
}

void TQXFileSetList::Add(const TRef<IQXFileSet>& fileSet) {
  if (fileSet) FItems.push_back(fileSet);
}

TRef<IQXFileSetList> TQXFileSetDesignServices::GetFileSetList() {
  // Each call builds a fresh list holding references to the same file-set objects; later changes
  // to the project's object list do not show in a list already handed out.
  TRef<TQXFileSetList> list = MakeObject<TQXFileSetList>();
  // A missing service, object list or entry, or an object without the file-set interface, is
  // passed over without an error.
  if (TRef<IProjectObjectDesignService> design = QXProjectObjectDesignServices())
    if (TRef<IProjectObjectList> objects = design->GetObjectList(TQXFileSetObject::Category))
      for (int32_t i = 0; i < objects->Get_Count(); ++i)
        if (TRef<IProjectObject> o = objects->ProjectObjects(i))
          if (TRef<IQXFileSet> fs = o.As<IQXFileSet>()) list->Add(fs);
  return list;
}

namespace FileSets::List {

void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXFileSetList, TQXFileSetList>(false);
  TCoreIoCRegister::RegisterType<IQXFileSetDesignServices, TQXFileSetDesignServices>(true);
  Patterns::RegisterTypes();
  Objects::RegisterTypes();
}

const std::vector<std::pair<const char*, int32_t>>& ScriptConstants() {
  // The numbers must equal the ordinals of the matching enumerations, so reordering an enumeration
  // means changing this table too. Values restart at 0 for each group.
  static const std::vector<std::pair<const char*, int32_t>> constants = {
      {"spCRLF", 0},    {"spCR", 1},          {"spLF", 2},          {"spComma", 3},     {"spSpace", 4},
      {"spTab", 5},     {"spColon", 6},       {"spSemiColon", 7},   {"spOther", 8},     {"spNone", 9},
      {"fsNone", 0},    {"fsNameNatural", 1}, {"fsNameASCII", 2},   {"fsSize", 3},      {"fsDate", 4},
      {"fsqtDouble", 0}, {"fsqtSingle", 1},   {"fsqtNone", 2},      {"swBefore", 0},    {"swAfter", 1},
      {"swEqual", 2},   {"daCreated", 0},     {"daModified", 1},    {"daAccessed", 2},  {"scLess", 0},
      {"scMore", 1},    {"scEqual", 2},       {"fsuBytes", 0},      {"fsuKBs", 1},      {"fsuMBs", 2},
      {"fsuGBs", 3}};
  return constants;
}

void RegisterScriptFunctions() {
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  TRef<ICoreScriptingService> scripting = CoreScriptingService();
  scripting->RegisterScriptFunction(TQXFileSetObject::StaticClassInfo(), "GetFile", "File");
  for (const auto& [name, value] : ScriptConstants()) scripting->RegisterConstant(name, Variant(value));
}

}  // namespace FileSets::List

}  // namespace Kestro::Core
