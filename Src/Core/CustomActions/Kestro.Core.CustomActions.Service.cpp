/*
 * Keeps the loaded action packages and answers lookups of action and option definitions by type
 * id. A load reads a package definition, enters it in the package list under its file name and
 * loads its plug-in; then each action id is indexed to that file name and the action is handed to
 * the action register. Lookups walk the same path back: lower-cased id to file name, file name to
 * package, package to definition. One lock guards these tables, exclusive for changes and shared
 * for reads. Option pages found during a load are queued under the lock and registered only after
 * its release.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.PackageList.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Bitmap.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Read and replaced as a whole, outside the services' own lock, so it can be filled without a
// services object.
TGuardedValue<TCustomActionClasses> gCustomActionClasses;

// Each row maps an action type id to the id it is looked up under. ResolveActionTypeID follows one
// step only, so an id on the right must be a final one and not stand on the left of another row.
const char* const cAliases[][2] = {
    {"{297A4EA8-D222-452B-8757-BBC55790FE20}", "{C6516A51-70C0-4193-A8D8-6A3BFF720BE5}"},
    {"{5E1D04BC-74AE-491A-8EBB-D430FFB3AE65}", "{BD20ECE9-6FDE-4B6F-B22D-B3022535B108}"},
    {"{5F325C43-4F27-4318-82DB-42F2F5035A68}", "{C518E522-0427-4547-98E8-5BAA16E9F6D1}"},
    {"{474555C8-07CE-493D-829F-BBC0EA8197A0}", "{41DA050E-53DA-4D2C-AA0A-8436116A7CCB}"},
    {"{5E5CA468-F7D9-452A-9829-ECECBC3B52CC}", "{662542CC-9F40-4CE2-88E8-030F459BDD54}"},
    {"{75D47EA0-3937-4792-8C72-B97BE97FC434}", "{2AF3CFD0-3F53-4A91-A8C7-E9AB96CA84E0}"},
    {"{BF737FB0-F86A-40C1-AEB6-2E7E16130FE0}", "{AE963552-0AE8-4A4D-A924-42369BD486F5}"},
};

bool IsPackageFile(const std::string& name) {
  std::string ext = PackageFileExt(name);
  return SameTextAZ(ext, ".pkg") || SameTextAZ(ext, ".pkgx");
}

bool FileExists(const std::string& name) {
  // The overload with an error code does not throw: a missing path, a path that cannot be examined
  // and a directory all come out as false.
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}

// The bitmap of a type or page: its image text, or a blank 16x16 image when
// the text cannot be read.
TBitmap BitmapOf(const std::string& text) {
  TBitmap bitmap;
  try {
    TBitmapUtils::SetBitmapFromString(text, bitmap);
  } catch (const std::exception&) {
    bitmap = BlankBitmap16();
  }
  // Text that is read without an exception can still yield no pixels, so the blank image covers
  // that case too and callers need no check of their own.
  if (bitmap.Data.empty()) bitmap = BlankBitmap16();
  return bitmap;
}

// The file of a package's associated plug-in: a name resolved against the
// package's own folder, never looked up through the library search path.
std::string ResolveAssociatedPlugin(const std::string& packageFile, const std::string& name) {
  std::filesystem::path p(name);
  // An absolute name is taken as it stands. A relative one needs an absolute package path:
  // "lib/x.so" in "/opt/acts/a.pkg" gives "/opt/acts/lib/x.so", while a package known only as
  // "a.pkg" is refused, since the result would depend on the current directory.
  if (!p.is_absolute()) {
    std::filesystem::path folder = std::filesystem::path(packageFile).parent_path();
    if (folder.empty() || !folder.is_absolute())
      throw Exception("the plug-in " + name + " cannot be resolved: the package was not loaded from a folder");
    p = folder / p;
  }
  // Folds "." and ".." by text alone, without reading the disk: "/opt/acts/../x.so" becomes
  // "/opt/x.so". The existence check and the loader then see the same path.
  p = p.lexically_normal();
  if (!FileExists(p.string())) throw Exception("the plug-in " + p.string() + " does not exist");
  return p.string();
}

}  // namespace

TCustomActionClasses GetCustomActionClasses() { return gCustomActionClasses.Get(); }

// Copies the table, changes one slot and stores the whole again. RegisterPackage works on its own
// copy, so a class set here counts for packages whose action loop starts later.
void SetCustomActionClass(TQXUserActionImplType kind, TQXActionClass actionClass) {
  TCustomActionClasses classes = gCustomActionClasses.Get();
  classes[static_cast<size_t>(kind)] = actionClass;
  gCustomActionClasses.Set(classes);
}

// The exclusive lock, re-entrant for the thread that holds it.
class TQXCustomActionServices::TWriteGuard {
 public:
  explicit TWriteGuard(TQXCustomActionServices& s) : FServices(s) {
    // FWriter can equal this thread's id only if this thread stored it, so the test needs no lock.
    // A nested guard then takes nothing, and FOwns stays false so that its destructor releases
    // nothing.
    if (s.FWriter.load() == std::this_thread::get_id()) return;
    s.FLock.lock();
    s.FWriter.store(std::this_thread::get_id());
    FOwns = true;
  }
  ~TWriteGuard() {
    if (!FOwns) return;
    // The id is cleared while the lock is still held. Cleared after the unlock, it could wipe out
    // the id that the next writer had just stored, and that writer would then block on its own
    // nested guard.
    FServices.FWriter.store(std::thread::id());
    FServices.FLock.unlock();
  }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  TQXCustomActionServices& FServices;
  bool FOwns = false;
};

// The shared lock; nothing to take for the thread that holds the exclusive
// one.
class TQXCustomActionServices::TReadGuard {
 public:
  explicit TReadGuard(TQXCustomActionServices& s) : FServices(s) {
    // Only the exclusive holder is recognised. A thread that already has the shared lock is not,
    // so a method holding this guard must not call another that takes a guard; such methods use
    // the helpers without one, such as PackageOfFile.
    if (s.FWriter.load() == std::this_thread::get_id()) return;
    s.FLock.lock_shared();
    FOwns = true;
  }
  ~TReadGuard() {
    if (FOwns) FServices.FLock.unlock_shared();
  }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TQXCustomActionServices& FServices;
  bool FOwns = false;
};

// Registers the option pages that the operation it frames found, after the
// operation's lock is released: the options service takes its own lock and
// then asks these services for page definitions, so registering under this
// lock would take the two locks in both orders. Declared before the
// operation's write guard, so that it runs after the guard let go.
class TQXCustomActionServices::TOptionPagesFlush {
 public:
  explicit TOptionPagesFlush(TQXCustomActionServices& s) : FServices(s) {}
  ~TOptionPagesFlush() {
    // A nested operation leaves the pages to the outer one.
    if (FServices.FWriter.load() == std::this_thread::get_id()) return;
    std::vector<TPendingOptionPage> pages;
    {
      // The queue is emptied under the lock and worked through after this block ends, so a page is
      // taken by one flush only and the options service is called with the lock free.
      TWriteGuard guard(FServices);
      pages.swap(FServices.FPendingOptionPages);
    }
    if (pages.empty()) return;
    // Destructors must not let an exception out: it would end the process, above all when the
    // framed operation is itself leaving by an exception. A failure is therefore only logged.
    try {
      if (TRef<ICustomOptionsService> service = CustomOptionsService())
        for (const TPendingOptionPage& page : pages)
          service->RegisterCustomOptions(page.Guid, page.SearchKeywords, &page.Bitmap);
    } catch (const std::exception& e) {
      TDiagnostics::_Log()->Warn("Registering a package's option page failed: " + std::string(e.what()));
    }
  }
  TOptionPagesFlush(const TOptionPagesFlush&) = delete;
  TOptionPagesFlush& operator=(const TOptionPagesFlush&) = delete;

 private:
  TQXCustomActionServices& FServices;
};

TQXCustomActionServices::TQXCustomActionServices() {
  // Stored as "from=to" strings, the form that IndexOfName and ValueFromIndex work on.
  for (const auto& row : cAliases) FActionTypeAliases.Add(std::string(row[0]) + "=" + row[1]);
}

TQXCustomActionServices::~TQXCustomActionServices() = default;

// Only erLoadingError raises the count, with or without a callback; LoadPackages derives its
// result from it, so warnings do not make a load fail. During a load the callback runs under the
// exclusive lock: it may call back into these services on the same thread, but must not wait for
// another thread that needs them.
void TQXCustomActionServices::Report(TPackageErrorReason reason, const std::string& name, const std::string& text) {
  if (reason == TPackageErrorReason::erLoadingError) ++FLoadErrorCount;
  if (FPackageErrorCallback) FPackageErrorCallback(reason, name, text);
}

void TQXCustomActionServices::Feedback(const std::string& text) {
  if (FPackageFeedbackCallback) FPackageFeedbackCallback(text);
}

void TQXCustomActionServices::SetPackageErrorCallback(TPackageLoadErrorCallback callback) {
  TWriteGuard guard(*this);
  FPackageErrorCallback = std::move(callback);
}

void TQXCustomActionServices::SetPackageFeedbackCallback(TPackageLoadFeedbackProc callback) {
  TWriteGuard guard(*this);
  FPackageFeedbackCallback = std::move(callback);
}

int32_t TQXCustomActionServices::GetActionCount() {
  TReadGuard guard(*this);
  // Counts indexed ids, including those of actions whose kind has no class set and which were
  // therefore not passed to the action register.
  return static_cast<int32_t>(FActionIndex.size());
}

std::string TQXCustomActionServices::ResolveActionTypeID(const std::string& actionTypeID) {
  int i = FActionTypeAliases.IndexOfName(actionTypeID);
  return i < 0 ? actionTypeID : FActionTypeAliases.ValueFromIndex(i);
}

// Takes no lock; the caller must hold one. The indexes store file names, not packages, so a name
// that is no longer in FPackages gives null here.
TRef<IQXUserActionPackageDef> TQXCustomActionServices::PackageOfFile(const std::string& fileName) {
  int i = FPackages.IndexOf(fileName);
  return i < 0 ? nullptr : FPackages.Objects(i).As<IQXUserActionPackageDef>();
}

TRef<IQXUserActionPackageDef> TQXCustomActionServices::GetActionPackage(const std::string& actionTypeID) {
  TReadGuard guard(*this);
  auto it = FActionIndex.find(LowerCaseAZ(ResolveActionTypeID(actionTypeID)));
  return it == FActionIndex.end() ? nullptr : PackageOfFile(it->second);
}

TRef<IQXUserActionDef> TQXCustomActionServices::GetActionDef(const std::string& actionTypeID) {
  TReadGuard guard(*this);
  std::string id = ResolveActionTypeID(actionTypeID);
  auto it = FActionIndex.find(LowerCaseAZ(id));
  if (it == FActionIndex.end()) return nullptr;
  TRef<IQXUserActionPackageDef> package = PackageOfFile(it->second);
  // The package is asked for the resolved id: it does not know the aliases, so the id as passed in
  // could miss.
  return package ? package->FindActionByID(id) : nullptr;
}

TRef<IQXUserActionPackageDef> TQXCustomActionServices::GetOptionsPackage(const std::string& optionTypeID) {
  TReadGuard guard(*this);
  auto it = FOptionIndex.find(LowerCaseAZ(optionTypeID));
  return it == FOptionIndex.end() ? nullptr : PackageOfFile(it->second);
}

TRef<IQXUserOptionsDef> TQXCustomActionServices::GetOptionsDef(const std::string& optionTypeID) {
  // No guard here, because GetOptionsPackage takes its own. The reference it returns keeps the
  // package alive after that lock is released.
  TRef<IQXUserActionPackageDef> package = GetOptionsPackage(optionTypeID);
  return package ? package->GetOptions() : nullptr;
}

bool TQXCustomActionServices::FindOptionsPageOfActionType(const std::string& actionTypeID, std::string& category,
                                                          std::string& title) {
  TRef<IQXUserActionPackageDef> package = GetActionPackage(actionTypeID);
  TRef<IQXUserOptionsDef> options = package ? package->GetOptions() : nullptr;
  // On false, category and title keep whatever the caller had in them.
  if (!options) return false;
  category = options->GetCategory();
  title = options->GetOptionTitle();
  return true;
}

bool TQXCustomActionServices::CheckFolderSafety(const std::string& folder) {
  struct stat st {};
  // True means there is nothing to warn about, which includes an empty name, a missing folder and
  // a path that is not a directory.
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  // Looks at the write bits of group and others: mode 0755 passes, 0775 and 0777 lead to the
  // warning. The folder is only reported; the result leaves it to the caller whether to load from
  // it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  Report(TPackageErrorReason::erCustomErrorMessage, folder,
         "WARNING : The action-definition folder " + folder +
             " may be written by users other than its owner. A package placed there can run code; allow only its "
             "owner to write it.");
  return false;
}

// Works in one of two ways. With an exclusive list only those files are loaded, `known` stays
// null, and neither the folder nor the saved package list is touched. Otherwise the enabled
// packages of the list come first, then new files of the folder, and the list is saved if it
// changed.
bool TQXCustomActionServices::LoadPackages(const std::string& folder, bool isIDE, bool verbose,
                                           const std::string& exclusive) {
  TOptionPagesFlush flush(*this);
  TWriteGuard guard(*this);
  uint32_t errorsBefore = FLoadErrorCount;
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  TRef<ICoreCustomActionRegister> reg = CustomActionRegister();
  reg->BeginUpdate();
  // Pairs with BeginUpdate on every way out, exceptions included. Locals are destroyed in reverse
  // order, so this runs first, then the lock is released, then the option pages are registered.
  TScopeExit endUpdate([&] { reg->EndUpdate(); });

  TRef<IQXPackagesList> known;
  std::vector<std::string> candidates;
  if (!exclusive.empty()) {
    TPackageList items;
    items.LoadFromCommaDelimitedList(exclusive);
    for (int i = 0; i < items.Count(); ++i) candidates.push_back(items[i]);
  } else {
    known = GetPackagesList();
    known->Load();
    for (int i = 0; i < known->GetCount(); ++i)
      if (known->IsEnabled(i)) candidates.push_back(known->GetPackageFile(i));
  }

  std::vector<std::string> removed;
  bool changed = false;
  for (const std::string& file : candidates) {
    if (!IsPackageFile(file)) continue;
    if (!FileExists(file)) {
      // An entry is dropped from the list only when someone can be told about it. Without a
      // callback the missing file is skipped and stays listed.
      if (FPackageErrorCallback) {
        Report(TPackageErrorReason::erCustomErrorMessage, file,
               "WARNING : Package file " + file + " not found. This package has been removed from the Package Manager.");
        removed.push_back(file);
      }
      continue;
    }
    std::string description = file;
    if (known) {
      int k = known->KnownPackageIndex(file);
      if (k >= 0) description = known->GetDescription(k);
    }
    Feedback(verbose ? "Loading : " + file : "Loading : " + description + "...");
    TRef<IQXUserActionPackageDef> package;
    LoadPackageFromFile(file, isIDE, description, package);
  }

  if (known) {
    for (const std::string& file : removed) {
      // The position is looked up afresh for each file, because every Delete can shift the entries
      // behind it.
      int k = known->KnownPackageIndex(file);
      if (k >= 0) {
        known->Delete(k);
        changed = true;
      }
    }
    // The folder's packages in name order: which of two packages defining
    // one action type wins must not depend on the file system's order.
    std::vector<std::string> found;
    std::error_code ec;
    if (!dir.empty()) {
      // Uses the forms that report through error codes: a folder that cannot be opened yields no
      // packages, and an error on the way ends the scan with the names found so far, without
      // failing the load.
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) continue;
        std::string name = it->path().filename().string();
        if (IsPackageFile(name)) found.push_back(name);
      }
    }
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
      std::string path = dir + name;
      // The list also holds disabled packages, so this keeps them from coming back as new, as it
      // does for those the list remembers as removed.
      if (known->KnownPackageIndex(path) != -1 || known->IsRemovedActionDefPackage(path)) continue;
      Feedback("Loading new package from " + path + "...");
      TRef<IQXUserActionPackageDef> package;
      LoadPackageFromFile(path, isIDE, std::string(), package);
      // Null when the file could not be read or RegisterPackage dropped it. Such a file is not
      // listed, so the next load from this folder tries it again.
      if (package) {
        known->Add(path, package->GetName(), true);
        changed = true;
      }
    }
    if (changed) {
      try {
        known->Save();
      } catch (const std::exception&) {
        // The list is saved again at the next change.
      }
    }
  }
  FLoaded = true;
  // The count runs on across loads, so it is compared with its value at the start: 3 before and 5
  // after means two packages failed, and the result is false.
  return FLoadErrorCount == errorsBefore;
}

// Takes no lock and expects the caller to hold the exclusive one. Exceptions end here as a report,
// so one bad file does not stop a loop over many.
void TQXCustomActionServices::LoadPackageFromFile(const std::string& fileName, bool isIDE,
                                                  const std::string& description,
                                                  TRef<IQXUserActionPackageDef>& package) {
  package = nullptr;
  std::string error;
  try {
    TRef<IQXUserActionPackageDef> def = TCoreIoC::Resolve<IQXUserActionPackageDef>();
    if (def->LoadFromFile(fileName, error)) {
      package = def;
      RegisterPackage(package, isIDE, description);
      // Drops any text the reader left on success. RegisterPackage reports its own failures, which
      // must not be reported again below.
      error.clear();
    } else if (error.empty()) {
      error = "The package could not be read.";
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) Report(TPackageErrorReason::erLoadingError, fileName, error);
}

void TQXCustomActionServices::LoadPackageFromStream(TStream& stream, const std::string& fileName, bool isIDE,
                                                    TRef<IQXUserActionPackageDef>& package) {
  TOptionPagesFlush flush(*this);
  TWriteGuard guard(*this);
  package = nullptr;
  TRef<IQXUserActionPackageDef> def = TCoreIoC::Resolve<IQXUserActionPackageDef>();
  std::string error;
  bool ok = def->LoadFromStream(stream, std::string(), error);
  // The definition was read without a name. It must have one before RegisterPackage, which uses it
  // as the key in FPackages and both indexes, and as the base for finding the plug-in.
  def->SetFileName(fileName);
  // A failed read is not reported through the callback; the caller recognises it by the null
  // package.
  if (ok) {
    package = def;
    RegisterPackage(package, isIDE, std::string());
  }
}

void TQXCustomActionServices::LoadEncryptedPackageFromStream(TStream& stream, const std::string& fileName,
                                                             bool isIDE, TRef<IQXUserActionPackageDef>& package) {
  stream.SetPosition(0);
  TMemoryStream plain;
  PackageCipher::Decipher(stream, plain);
  // Deciphering leaves the memory stream at its end, so it is rewound before being read. The
  // deciphered package stays in memory, and the lock is taken only by the call below.
  plain.SetPosition(0);
  LoadPackageFromStream(plain, fileName, isIDE, package);
}

// Needs the exclusive lock. `package` is also an output: it is set to null when the plug-in fails
// or an action id is already taken, and that is how callers learn that the package was not
// accepted.
void TQXCustomActionServices::RegisterPackage(TRef<IQXUserActionPackageDef>& package, bool isIDE,
                                              const std::string& description) {
  if (!package) return;
  std::string file = package->GetFileName();
  FPackages.AddObject(file, package);

  std::string plugin = package->GetAssociatedBPL();
  if (!plugin.empty()) {
    try {
      TRef<IPackageLoadContext> context = MakeObject<TPackageLoadContext>(isIDE);
      // The plug-in is loaded before the class table is read below, so a class it sets while
      // loading is already there for the package's actions. A zero handle is turned into an
      // exception to share the same report.
      TModuleHandle handle = CorePackageLoaderService()->LoadPackage(ResolveAssociatedPlugin(file, plugin), context);
      if (handle == 0) throw Exception("An unknown error occured.");
    } catch (const std::exception& e) {
      Report(TPackageErrorReason::erLoadingError, file,
             std::string("Package associated BPL could not be loaded: ") + e.what());
      package = nullptr;
      return;
    }
  }

  TRef<IQXPropertySetTypeRegistry> propertySets = TCoreIoC::Resolve<IQXPropertySetTypeRegistry>();
  for (int32_t i = 0; i < package->GetPropertySetCount(); ++i)
    propertySets->RegisterCustomPropertySet(package->GetPropertySet(i));

  TCustomActionClasses classes = GetCustomActionClasses();
  TRef<ICoreCustomActionRegister> reg = CustomActionRegister();
  bool registered = false;
  for (int32_t i = 0; i < package->GetActionCount(); ++i) {
    TRef<IQXUserActionDef> action = package->GetAction(i);
    std::string key = LowerCaseAZ(action->GetActionID());
    // The first package to index an id keeps it, and the first duplicate ends this registration.
    // With actions A, B and C and B already taken, A stays registered for this file, while C and
    // the options are not reached.
    if (FActionIndex.contains(key)) {
      Report(TPackageErrorReason::erCustomErrorMessage, std::string(),
             "WARNING : " + file + (description.empty() ? std::string() : " (" + description + ")") +
                 " contains actions which are already loaded. The duplicate actions will not be loaded. To rectify, "
                 "go to Tools -> Package Manager and check for duplicate files.");
      package = nullptr;
      return;
    }
    // Indexed before the class check, so GetActionDef finds an action even when its kind has no
    // class to run it.
    FActionIndex[key] = file;
    TQXActionClass cls = classes[static_cast<size_t>(action->GetActionImplType())];
    if (!cls) continue;
    TBitmap bitmap = BitmapOf(action->GetIconString());
    TCustomActionRegoRec rec;
    rec.Name = action->GetActionName();
    rec.Category = action->GetCategory();
    rec.Package = file;
    rec.ActionClass = cls;
    // Points to a local of this loop pass, so it is valid only during the RegisterCustomAction
    // call below.
    rec.Bitmap = &bitmap;
    rec.CustomActionID = action->GetActionID();
    rec.SerializeAs = action->GetSerializeAs();
    rec.SearchKeyWords = action->GetSearchKeywords();
    reg->RegisterCustomAction(rec);
    registered = true;
  }

  TRef<IQXUserOptionsDef> options = package->GetOptions();
  // Options count only if at least one action went to the register and there is a property or page
  // to show.
  if (registered && options && (options->GetPropertyCount() > 0 || options->GetOptionPageCount() > 0)) {
    FOptionIndex[LowerCaseAZ(options->GetOptionGUID())] = file;
    // Registered once the lock is released (TOptionPagesFlush): the options
    // service asks these services for definitions under its own lock.
    FPendingOptionPages.push_back(
        {options->GetOptionGUID(), options->GetSearchKeywords(), BitmapOf(options->GetIconString())});
  }
}

// Needs the exclusive lock; false means that no such package is loaded.
bool TQXCustomActionServices::UnloadPackageLocked(const std::string& fileName) {
  int index = FPackages.IndexOf(fileName);
  if (index < 0) return false;
  TRef<IQXUserActionPackageDef> package = FPackages.Objects(index).As<IQXUserActionPackageDef>();
  TRef<ICoreCustomActionRegister> reg = CustomActionRegister();
  // The name as stored in the list, which is what the indexes hold. It is copied because the entry
  // is deleted at the end.
  std::string file = FPackages[index];
  for (int32_t i = 0; i < package->GetActionCount(); ++i) {
    TRef<IQXUserActionDef> action = package->GetAction(i);
    std::string key = LowerCaseAZ(action->GetActionID());
    auto it = FActionIndex.find(key);
    // Only the types this package owns: a duplicate dropped at load time
    // belongs to the package that loaded it first.
    if (it == FActionIndex.end() || !SameTextAZ(it->second, file)) continue;
    reg->UnregisterCustomAction(action->GetActionName(), action->GetCategory(), action->GetActionID());
    FActionIndex.erase(it);
  }
  if (TRef<IQXUserOptionsDef> options = package->GetOptions()) {
    auto it = FOptionIndex.find(LowerCaseAZ(options->GetOptionGUID()));
    // The option id may meanwhile point to another package that registered the same one later;
    // that entry must stay.
    if (it != FOptionIndex.end() && SameTextAZ(it->second, file)) FOptionIndex.erase(it);
  }
  FPackages.Delete(index);
  return true;
}

bool TQXCustomActionServices::UnloadPackage(const std::string& fileName) {
  TWriteGuard guard(*this);
  return UnloadPackageLocked(fileName);
}

bool TQXCustomActionServices::ReloadPackageLocked(const std::string& fileName) {
  TRef<IQXUserActionPackageDef> package = PackageOfFile(fileName);
  if (!package) throw Exception("Package file not loaded : " + fileName);
  // A package at least as new as its file counts as reloaded. Loaded at 10:00, a file changed at
  // 09:00 is left alone and one changed at 10:05 is read again. Existence is tested first, since a
  // missing file has no time to compare.
  if (FileExists(fileName) && package->GetLastLoaded() >= TFileInfo::GetFileDateTime(fileName)) return true;
  bool unloaded = UnloadPackageLocked(fileName);
  // A package whose file has gone is unloaded first and then reported, so its actions are no
  // longer offered after the exception.
  if (unloaded && !FileExists(fileName)) throw Exception("Package file not found : " + fileName);
  if (!unloaded) return false;
  TRef<IQXUserActionPackageDef> reloaded;
  LoadPackageFromFile(fileName, true, std::string(), reloaded);
  return reloaded != nullptr;
}

bool TQXCustomActionServices::ReloadPackage(const std::string& fileName) {
  TOptionPagesFlush flush(*this);
  TWriteGuard guard(*this);
  return ReloadPackageLocked(fileName);
}

void TQXCustomActionServices::ReloadAllPackages() {
  TOptionPagesFlush flush(*this);
  TWriteGuard guard(*this);
  TRef<ICoreCustomActionRegister> reg = CustomActionRegister();
  reg->BeginUpdate();
  TScopeExit endUpdate([&] { reg->EndUpdate(); });
  TStringList failures;
  std::vector<std::string> files;
  // The names are copied first because each reload deletes and adds entries in FPackages, which
  // would upset a loop over the list itself. They are taken from last to first.
  for (int i = FPackages.Count() - 1; i >= 0; --i) files.push_back(FPackages[i]);
  for (const std::string& file : files) {
    if (SameTextAZ(file, PackageFileName(file))) continue;
    // One failure does not keep the others from being reloaded; all are gathered and raised as a
    // single exception at the end. Option pages of the packages that did load are still registered
    // while that exception leaves the method.
    try {
      if (!ReloadPackageLocked(file)) failures.Add(file);
    } catch (const std::exception& e) {
      failures.Add(file + ": " + e.what());
    }
  }
  if (failures.Count() > 0) {
    std::string text = "The following packages failed to reload:\r\n";
    for (int i = 0; i < failures.Count(); ++i) text += failures[i] + "\r\n";
    throw Exception(text);
  }
}

// The list and both indexes are emptied together, since an index entry is of use only while its
// file name is in FPackages. The aliases and the error count stay.
void TQXCustomActionServices::Clear() {
  TWriteGuard guard(*this);
  FPackages.Clear();
  FActionIndex.clear();
  FOptionIndex.clear();
  FPackageErrorCallback = nullptr;
  FPackageFeedbackCallback = nullptr;
}

TRef<IQXUserActionPackageDef> TCustomActionPackageDef::NewActionPackageDef(const std::string& name) {
  // Created through the container, as in the load methods. The new definition is not in the
  // services' tables, so lookups do not find it.
  TRef<IQXUserActionPackageDef> package = TCoreIoC::Resolve<IQXUserActionPackageDef>();
  package->SetName(name);
  return package;
}

namespace Actions::Custom::Service {

void RegisterTypes() {
  // The flag asks for one shared instance, the one that Shutdown releases. The lock and tables
  // belong to the object, so all users have to share it.
  TCoreIoCRegister::RegisterType<IQXCustomActionServices, TQXCustomActionServices>(true);
}

void Shutdown() { TCoreIoC::ReleaseSingleton<IQXCustomActionServices>(); }

}  // namespace Actions::Custom::Service

}  // namespace Kestro::Core
