/*
 * Builds the live option pages from the registry, loads and saves them section by section, finds
 * them by name, and expands variables in option texts. A key list and a vector of references
 * describe the same pages and are tied together only by position, so they have to grow and be
 * emptied together. Loading marks a page that came from its former section, and saving uses that
 * mark to erase the former section. Text expansion keeps no state and passes its work to the
 * global namespace expander.
 */
#include "Core/Options/Kestro.Core.Options.Def.h"

#include <set>

#include "Core/Options/Kestro.Core.Options.GlobalExpansion.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

namespace Kestro::Core {

TCriticalSection& OptionsRegistryLock() {
  // Never freed: the library's unload code still takes it.
  static TCriticalSection* lock = new TCriticalSection;
  return *lock;
}

// --- TQXOptionsList --------------------------------------------------------------------

void TQXOptionsList::Build(IQXOptionsDef& registry) {
  for (int i = 0; i < registry.GetCount(); ++i) {
    TOptionInfo* info = registry.GetItem(i);
    if (!info || !info->OptionClass) continue;
    TRef<TQXOptionsObject> page = info->OptionClass->Create();
    // The definition ID fills in the page's name and properties and the type selects its file, so
    // both must be set before LoadOptions runs below.
    if (!info->OptionTypeID.empty()) {
      if (auto configure = page.As<ICustomOptionsObjectConfigure>()) {
        configure->SetOptionTypeID(info->OptionTypeID);
        configure->SetOptionType(info->OptionType);
      }
    }
    // This test has to come before both additions: skipping only one of them would shift the
    // positions GetOptions relies on.
    if (FOptionsList.IndexOf(info->Name) >= 0) continue;
    TRef<IQXOptionsObject> obj(page.Get());
    FOptionsList.AddObject(info->Name, TRef<IInterface>(obj.Get()));
    FOptionsLookup.push_back(obj);
  }
  LoadOptions();
}

TRef<IQXOptionsObject> TQXOptionsList::GetOptions(const std::string& category, const std::string& name) {
  // Registered names must have this form, for example "Runvale\Variables" for category "Runvale"
  // and name "Variables".
  int i = FOptionsList.IndexOf(category + "\\" + name);
  return i < 0 ? nullptr : FOptionsLookup[static_cast<size_t>(i)];
}

TRef<IQXOptionsObject> TQXOptionsList::GetItem(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FOptionsLookup[static_cast<size_t>(index)];
}

// Makes two passes, so a script name on a later page wins over a key match on an earlier one. The
// first wants the name as a whole item between bars, as "Foo" in "|Foo|Bar|"; the second accepts
// it anywhere in the section key, so "Script" finds "Scripting". Escaping makes characters such as
// "." match literally.
TRef<IQXOptionsObject> TQXOptionsList::FindOptions(const std::string& name) {
  std::string escaped = RegEx::Escape(name);
  RegExOptions options(RegExOption::IgnoreCase);
  for (const auto& page : FOptionsLookup)
    if (RegEx::IsMatch(page->GetScriptOptionsName(), "\\|" + escaped + "\\|", options)) return page;
  for (const auto& page : FOptionsLookup)
    if (RegEx::IsMatch(page->GetOptionKey(), escaped, options)) return page;
  return nullptr;
}

bool TQXOptionsList::IsModified() {
  for (const auto& page : FOptionsLookup)
    if (page->IsModified()) return true;
  return false;
}

namespace {

// For a page with key "Scripting" and former key "Runvale_General", the former section is read
// only when the file has no "Scripting" section; the upgrade mark then makes SavePage erase it.
void LoadPage(const TRef<IQXOptionsReader>& reader, const TRef<IQXOptionsObject>& page) {
  std::string key = page->GetOptionKey();
  if (!reader->HasKey(key)) {
    std::string old = page->GetOldVersionOptionKey();
    if (!old.empty() && reader->HasKey(old)) {
      key = old;
      page->SetWasUpgraded(true);
    }
  }
  reader->SetKey(key, false);
  page->LoadOptions(reader);
}

}  // namespace

void TQXOptionsList::LoadOptions() {
  for (TQXOptionType type : {ktUser, ktMachine}) {
    TRef<IQXOptionsReader> reader = NewOptionsReader(type);
    for (const auto& page : FOptionsLookup)
      if (page->GetOptionType() == type) LoadPage(reader, page);
  }
}

bool TQXOptionsList::SectionShared(const TRef<IQXOptionsObject>& page) {
  std::string key = page->GetOptionKey();
  // The same key in the user and the machine file names two separate sections, so the type has to
  // match as well.
  TQXOptionType type = page->GetOptionType();
  for (const auto& other : FOptionsLookup)
    if (other != page && other->GetOptionType() == type && SameTextAZ(other->GetOptionKey(), key)) return true;
  return false;
}

void TQXOptionsList::SavePage(const TRef<IQXOptionsWriter>& writer, const TRef<IQXOptionsObject>& page) {
  if (page->GetWasUpgraded()) writer->SetKey(page->GetOldVersionOptionKey(), true);
  // This selection must come last, as the page writes to the section selected most recently.
  writer->SetKey(page->GetOptionKey(), !SectionShared(page));
  page->SaveOptions(writer);
}

// Failures differ by file: a user page that raises is noted and the remaining pages are still
// written, while an exception from a machine page or from either page commit leaves the method at
// once. With `force`, machine pages are written even when the file is reported as not writable,
// and noted failures are not raised at the end.
void TQXOptionsList::SaveOptions(bool force, bool writeVersionMarker) {
  std::string errors;
  {
    TRef<IQXOptionsWriter> writer = NewOptionsWriter(ktUser);
    for (const auto& page : FOptionsLookup) {
      if (page->GetOptionType() != ktUser) continue;
      try {
        SavePage(writer, page);
      } catch (const std::exception&) {
        errors += "\r\n" + page->GetOptionsName() + " (failed writing to " + "Runvale" + " User INI)";
      }
    }
    writer->Commit();
  }
  {
    TRef<IQXOptionsWriter> writer = NewOptionsWriter(ktMachine);
    for (const auto& page : FOptionsLookup) {
      if (page->GetOptionType() != ktMachine) continue;
      if (IsCarrowmarkINIWritable() || force)
        SavePage(writer, page);
      else if (page->IsModified())  // an unchanged page needs no writing
        errors += "\r\n" + page->GetOptionsName() + " (failed writing to " + "Runvale" + " INI)";
    }
    writer->Commit();
  }
  if (writeVersionMarker) {
    try {
      TRef<IQXOptionsWriter> writer = NewOptionsWriter(ktMachine);
      writer->SetKey("Carrowmark", false);
      writer->WriteString("QXVersion", "7.0.0.2101");
      writer->Commit();
    } catch (const std::exception&) {
      // Failing to write the version marker does not fail the save.
    }
  }
  if (!force && !errors.empty())
    throw Exception(std::string("\r\n") + "The following options could not be saved: " + errors);
}

void TQXOptionsList::Clear() {
  FOptionsList.Clear();
  FOptionsLookup.clear();
}

// --- TOptionStringExpand -------------------------------------------------------------

std::string TOptionStringExpand::ExpandString(const std::string& text, bool raiseExceptions) {
  if (text.empty()) return std::string();
  return TCoreIoC::Resolve<IGlobalNamespaceExpander>()->ExpandGlobal(text, raiseExceptions, false);
}

std::string TOptionStringExpand::ExpandStringWithDefaultValues(const std::string& text, bool raiseExceptions) {
  if (text.empty()) return std::string();
  return TCoreIoC::Resolve<IGlobalNamespaceExpander>()->ExpandGlobal(text, raiseExceptions, true);
}

void TOptionStringExpand::GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes updatableScopes,
                                           bool includeTypeInfo, TVariableTypes typeFilter) {
  // An empty set stands for these four scopes; it matters only when `updatableOnly` is set.
  if (updatableScopes.IsEmpty())
    updatableScopes = TVariableScopes{TVariableScope::vtLocal, TVariableScope::vtParameters,
                                      TVariableScope::vtProject, TVariableScope::vtEnvironment};
  for (const auto& v : TCoreIoC::Resolve<IGlobalNamespaceExpander>()->GetGlobalVariables()) {
    if (!typeFilter.IsEmpty() && !typeFilter.Contains(v.VariableType)) continue;
    if (updatableOnly && (!updatableScopes.Contains(v.Scope) || v.IsMacro)) continue;
    list.Add(includeTypeInfo ? v.Name + "=" + v.TypeName : v.Name);
  }
}

void TOptionStringExpand::GetVariablesNameDefaultValuePairs(TStringList& list) {
  TStringList pairs;
  // Duplicates are ignored only in a sorted list, and a duplicate is a whole equal line: "A=1"
  // twice gives one entry, while "A=1" and "A=2" both stay. The separate list leaves the caller's
  // own sort settings unchanged.
  pairs.SetDuplicates(TDuplicates::dupIgnore);
  pairs.SetSorted(true);
  for (const auto& v : TCoreIoC::Resolve<IGlobalNamespaceExpander>()->GetGlobalVariables())
    pairs.Add(v.Name + "=" + v.DefaultValue);
  list.Clear();
  for (const auto& line : pairs) list.Add(line);
}

}  // namespace Kestro::Core
