// The services of package-defined actions: the process-wide keeper of the
// loaded action-definition packages (".pkg", and the enciphered ".pkgx").
//
// `LoadPackages` loads the packages of the known-package list (or of an
// exclusive list) and those found in the action-definition folder; each
// package's action types are indexed by lower-cased ID and registered with
// the action registry under the runtime class of their implementation kind
// (`CustomActionClasses`; a kind without a class is indexed only), its
// property-set types with the property-set registry and its options page
// with the options service. A package that names an associated plug-in has
// it loaded first, from the package's own folder only.
//
// Seven old action type IDs are mapped to their current IDs on look-up only.
// A package whose action ID is loaded already is dropped with a warning (the
// folder is scanned in name order, so which of two duplicates wins does not
// depend on the file system's order). Problems reach the error callback with
// the file's name; nothing is raised to the host while loading.
//
// Thread safety: look-ups take a shared lock, loading, reloading, unloading
// and clearing an exclusive one, so a reload during a run never shows a
// half-changed index. A thread that holds the exclusive lock may look up
// (callbacks and registry listeners run under it). Option pages are handed
// to the options service only after the lock is released, since that
// service asks these services for definitions under its own lock.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/CustomActions/Kestro.Core.CustomActions.Wrappers.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class IQXPackagesList;

// The runtime class of each implementation kind (atScript, atComObject,
// atDotNet, atRuntimeScript); null when the kind has none.
using TCustomActionClasses = std::array<TQXActionClass, 4>;
TCustomActionClasses GetCustomActionClasses();
void SetCustomActionClass(TQXUserActionImplType kind, TQXActionClass actionClass);

class TQXCustomActionServices : public TInterfacedObject,
                                public IQXCustomActionServices,
                                public IQXCustomActionPackages {
 public:
  TQXCustomActionServices();
  ~TQXCustomActionServices() override;

  bool GetLoaded() override { return FLoaded; }
  uint32_t GetLoadErrorCount() override { return FLoadErrorCount; }
  int32_t GetActionCount() override;
  bool LoadPackages(const std::string& folder, bool isIDE, bool verbose, const std::string& exclusive) override;
  bool ReloadPackage(const std::string& fileName) override;
  bool UnloadPackage(const std::string& fileName) override;
  void ReloadAllPackages() override;
  void LoadPackageFromStream(TStream& stream, const std::string& fileName, bool isIDE,
                             TRef<IQXUserActionPackageDef>& package) override;
  void LoadEncryptedPackageFromStream(TStream& stream, const std::string& fileName, bool isIDE,
                                      TRef<IQXUserActionPackageDef>& package) override;
  TRef<IQXUserActionDef> GetActionDef(const std::string& actionTypeID) override;
  TRef<IQXUserOptionsDef> GetOptionsDef(const std::string& optionTypeID) override;
  TRef<IQXUserActionPackageDef> GetActionPackage(const std::string& actionTypeID) override;
  TRef<IQXUserActionPackageDef> GetOptionsPackage(const std::string& optionTypeID) override;
  std::string ResolveActionTypeID(const std::string& actionTypeID) override;
  void Clear() override;
  void SetPackageErrorCallback(TPackageLoadErrorCallback callback) override;
  void SetPackageFeedbackCallback(TPackageLoadFeedbackProc callback) override;

  // A warning (through the error callback) when users other than its owner
  // may write the action-definition folder: a package there can run code.
  // False when it warned.
  bool CheckFolderSafety(const std::string& folder);

  bool FindOptionsPageOfActionType(const std::string& actionTypeID, std::string& category,
                                   std::string& title) override;

 private:
  class TWriteGuard;
  class TReadGuard;
  class TOptionPagesFlush;
  struct TPendingOptionPage {
    std::string Guid;
    std::string SearchKeywords;
    TBitmap Bitmap;
  };

  void LoadPackageFromFile(const std::string& fileName, bool isIDE, const std::string& description,
                           TRef<IQXUserActionPackageDef>& package);
  void RegisterPackage(TRef<IQXUserActionPackageDef>& package, bool isIDE, const std::string& description);
  bool UnloadPackageLocked(const std::string& fileName);
  bool ReloadPackageLocked(const std::string& fileName);
  TRef<IQXUserActionPackageDef> PackageOfFile(const std::string& fileName);
  void Report(TPackageErrorReason reason, const std::string& name, const std::string& text);
  void Feedback(const std::string& text);

  bool FLoaded = false;
  uint32_t FLoadErrorCount = 0;
  TStringList FPackages;                           // file name -> package, load order
  std::map<std::string, std::string> FActionIndex;  // lower-cased ID -> file name
  std::map<std::string, std::string> FOptionIndex;
  TPackageLoadErrorCallback FPackageErrorCallback;
  TPackageLoadFeedbackProc FPackageFeedbackCallback;
  TStringList FActionTypeAliases;

  std::vector<TPendingOptionPage> FPendingOptionPages;  // found under FLock, registered after
  mutable std::shared_mutex FLock;
  std::atomic<std::thread::id> FWriter{};
};

class TCustomActionPackageDef {
 public:
  // A new, empty package definition named `name`.
  static TRef<IQXUserActionPackageDef> NewActionPackageDef(const std::string& name);
};

namespace Actions::Custom::Service {
// Registers the services as a shared service (a second call raises the
// container's duplicate-registration error).
void RegisterTypes();
// Releases the shared instance.
void Shutdown();
// Puts the runtime classes of the script and native-object kinds into their
// slots (the .NET kind's slot belongs to the managed runtime's start-up).
void InitCustomActionServices();
}  // namespace Actions::Custom::Service

}  // namespace Kestro::Core
