/*
 * Holds three string lists (known, disabled and removed packages) and moves them between memory
 * and the options files. Known entries are "path=description" with an expanded path, while the
 * changes made here put bare file names into the other two, so most lookups go through
 * PackageFileName. Load fills the lists in a fixed order, because disabling needs the known
 * entries and adding a package clears its removal record. Changes stay in memory until Save.
 */
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.PackageList.h"

#include <mutex>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

const char* const cKnownSection = "KnownPackages";
const char* const cDisabledSection = "DisabledPackages";
const char* const cRemovedSection = "RemovedActionDefPackages";

// Process-wide, so a change applies to existing list objects too. Empty means that the program's
// own folder is asked for on each call.
TGuardedValue<std::string> gApplicationFolder;

// Searches again after each deletion, because the list may hold duplicates and the indexes move.
void RemoveAll(TStringList& list, const std::string& name) {
  for (int i = list.IndexOf(name); i >= 0; i = list.IndexOf(name)) list.Delete(i);
}

// Decides whether Delete leaves a removal record; a ".so" plug-in gets none.
bool IsActionDefPackage(const std::string& path) {
  std::string ext = PackageFileExt(path);
  return SameTextAZ(ext, ".pkg") || SameTextAZ(ext, ".pkgx");
}

}  // namespace

// Cuts at the last slash of either kind. A path that ends in a slash gives "".
std::string PackageFileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PackageFileExt(const std::string& path) {
  // The folder is cut off first, so a dot in it is not taken for an extension: "/a.b/c" gives "".
  std::string name = PackageFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string TQXPackagesList::ApplicationFolder() {
  std::string folder = gApplicationFolder.Get();
  if (folder.empty()) folder = TPathUtils::GetAppPath();
  // ExpandPath, DisabledIndex and Save build on this slash; with it, "/opt/app/" is no prefix of
  // "/opt/app2/x.so".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void TQXPackagesList::SetApplicationFolder(const std::string& folder) { gApplicationFolder.Set(folder); }

std::string TQXPackagesList::ExpandPath(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  std::string folder = ApplicationFolder();
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + name;
}

TQXPackagesList::TQXPackagesList() = default;

std::string TQXPackagesList::GetDescription(int index) { return FKnownPackages.ValueFromIndex(index); }

std::string TQXPackagesList::GetPackageFile(int index) {
  const std::string& entry = FKnownPackages[index];
  size_t eq = entry.find('=');
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// Tries the bare file name, then the name put under the application folder, then, for a ".pkg",
// the name with "x" appended. The first hit wins; -1 means not disabled.
int TQXPackagesList::DisabledIndex(const std::string& name) const {
  int i = FDisabledPackages.IndexOf(PackageFileName(name));
  if (i < 0) i = FDisabledPackages.IndexOf(ApplicationFolder() + name);
  if (i < 0 && SameTextAZ(PackageFileExt(name), ".pkg")) i = FDisabledPackages.IndexOf(name + "x");
  return i;
}

// A bare name is settled by the loop at the end, even against an exact path match. With "/b/x.so"
// at 0 and "/opt/app/x.so" at 1 and the application folder "/opt/app/", "x.so" first gives 1, but
// the loop returns 0. A name with a slash never equals a bare file name, so for it the lookups
// before the loop decide.
int TQXPackagesList::KnownPackageIndex(const std::string& packageFile) {
  std::string expanded = ExpandPath(packageFile);
  int result = FKnownPackages.IndexOfName(expanded);
  if (result < 0) result = FKnownPackages.IndexOfName(PackageFileName(expanded));
  if (result < 0 && SameTextAZ(PackageFileExt(expanded), ".pkg")) result = FKnownPackages.IndexOfName(expanded + "x");
  // The first entry whose file name is the given name wins, whatever folder
  // it lies in.
  for (int i = 0; i < FKnownPackages.Count(); ++i)
    if (SameTextAZ(PackageFileName(GetPackageFile(i)), packageFile)) return i;
  return result;
}

void TQXPackagesList::Add(const std::string& file, const std::string& description, bool enabled) {
  std::string path = ExpandPath(file);
  // A package that is listed again no longer counts as removed. Load depends on this happening
  // before it reads the removal records.
  RemoveAll(FRemovedActionDefPackages, PackageFileName(path));
  FKnownPackages.Add(path + "=" + description);
  // Passing true does not lift an existing disabled record; EnablePackage does that for a known
  // package.
  if (!enabled) FDisabledPackages.Add(PackageFileName(path));
}

void TQXPackagesList::Delete(int index) {
  // Copied before the entry goes, since both the removal record and the disabled lookup need the
  // name.
  std::string name = GetPackageFile(index);
  FKnownPackages.Delete(index);
  if (IsActionDefPackage(name)) FRemovedActionDefPackages.Add(PackageFileName(name));
  int disabled = DisabledIndex(name);
  if (disabled >= 0) FDisabledPackages.Delete(disabled);
}

void TQXPackagesList::DisablePackage(const std::string& file) {
  int known = KnownPackageIndex(file);
  // Unknown packages are ignored, so Load does not take over disabled records of packages that are
  // no longer listed.
  if (known < 0) return;
  std::string name = PackageFileName(GetPackageFile(known));
  if (FDisabledPackages.IndexOf(name) < 0) FDisabledPackages.Add(name);
}

void TQXPackagesList::EnablePackage(const std::string& file) {
  int known = KnownPackageIndex(file);
  if (known < 0) {
    // An unknown package is added, with its own name as the description.
    Add(file, file, true);
    return;
  }
  int disabled = DisabledIndex(GetPackageFile(known));
  if (disabled >= 0) FDisabledPackages.Delete(disabled);
}

// Goes through Delete, so each ".pkg" and ".pkgx" entry is also recorded as removed. It is not a
// plain reset of the object.
void TQXPackagesList::Clear() {
  while (FKnownPackages.Count() > 0) Delete(0);
}

bool TQXPackagesList::IsEnabled(int index) { return DisabledIndex(GetPackageFile(index)) < 0; }

bool TQXPackagesList::IsPackageEnabled(const std::string& file) {
  int known = KnownPackageIndex(file);
  return known >= 0 && IsEnabled(known);
}

bool TQXPackagesList::IsRemovedActionDefPackage(const std::string& packageFile) {
  return FRemovedActionDefPackages.IndexOf(PackageFileName(packageFile)) >= 0;
}

void TQXPackagesList::AddRemovedActionDefPAckage(const std::string& packageFile) {
  int i = FKnownPackages.IndexOf(packageFile);
  if (i >= 0) FKnownPackages.Delete(i);
  FRemovedActionDefPackages.Add(PackageFileName(packageFile));
}

// The order matters: known packages come first because DisablePackage looks them up, and removal
// records come last because Add would erase them. The lists are not emptied beforehand, so Load is
// meant for a new object.
void TQXPackagesList::Load() {
  TStringList keys;
  TRef<IQXOptionsReader> machine = NewOptionsReader(ktMachine);
  machine->SetKey(cKnownSection, false);
  machine->ReadCurrentSectionNames(keys);
  for (int i = 0; i < keys.Count(); ++i) Add(keys[i], machine->ReadString(keys[i], keys[i]), true);

  TRef<IQXOptionsReader> user = NewOptionsReader(ktUser);
  user->SetKey(cDisabledSection, false);
  keys.Clear();
  user->ReadCurrentSectionNames(keys);
  for (int i = 0; i < keys.Count(); ++i) DisablePackage(keys[i]);

  // Every record is kept: a removed package stays removed whether or not
  // its file is still there.
  machine->SetKey(cRemovedSection, false);
  keys.Clear();
  machine->ReadCurrentSectionNames(keys);
  for (int i = 0; i < keys.Count(); ++i)
    if (FRemovedActionDefPackages.IndexOf(keys[i]) < 0) FRemovedActionDefPackages.Add(keys[i]);
}

void TQXPackagesList::Save() {
  // With the folder "/opt/app/" (9 characters), "/opt/app/p/x.so" is written as "p/x.so", which
  // Load expands again, and "/data/opt/app/x.so" stays whole. A key must be longer than the
  // folder, so it never becomes empty.
  std::string appFolder = ApplicationFolder();
  TRef<IQXOptionsWriter> machine = NewOptionsWriter(ktMachine);
  machine->SetKey(cKnownSection, true);
  for (int i = 0; i < FKnownPackages.Count(); ++i) {
    std::string key = GetPackageFile(i);
    // Only a leading application folder is taken off.
    if (!appFolder.empty() && key.size() > appFolder.size() && SameTextAZ(key.substr(0, appFolder.size()), appFolder))
      key = key.substr(appFolder.size());
    machine->WriteString(key, GetDescription(i));
  }
  machine->Commit();

  TRef<IQXOptionsWriter> user = NewOptionsWriter(ktUser);
  user->SetKey(cDisabledSection, true);
  for (int i = 0; i < FDisabledPackages.Count(); ++i) user->WriteString(FDisabledPackages[i], "");
  user->Commit();

  machine->SetKey(cRemovedSection, true);
  for (int i = 0; i < FRemovedActionDefPackages.Count(); ++i) machine->WriteString(FRemovedActionDefPackages[i], "");
  machine->Commit();
}

TRef<IQXPackagesList> GetPackagesList() { return MakeObject<TQXPackagesList>(); }

}  // namespace Kestro::Core
