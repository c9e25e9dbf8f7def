// The loader of plug-in packages: shared objects (".so") that add native
// actions, property pages, system variables and native object factories.
//
// A plug-in is loaded only from a resolved absolute path, never by a bare
// name through the library search path (a writable search folder would let
// anyone inject code). It is opened with RTLD_NOW | RTLD_LOCAL (every symbol
// bound at once, none leaking into other plug-ins) and RTLD_NODELETE: the
// engine's registries keep pointers into a plug-in's classes, so its code
// stays mapped until the process ends even when the plug-in is unloaded.
// The floating-point environment is saved before the load and restored after
// it, so a library that changes it cannot change the engine's arithmetic.
//
// The exports are looked up in this order: "QXPackageAbiVersion" (must
// answer the engine's version, see ...PackageABI.h), "Initialize" (required;
// the package's own start-up), then `QXRegister` (called with the load
// context; a plug-in without it stays loaded without a handle). Actions the
// plug-in registers are attributed to its path. Unloading unregisters the
// plug-in's action types and native factories first, then calls its
// "Finalize" export.
//
// Not safe for concurrent use: the host loads and unloads from one thread
// (the services of package-defined actions serialise their calls).
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

// A plug-in that cannot be loaded.
KS_DECLARE_EXCEPTION(EPackageError, Exception);

// A loaded module; 0 is none, 1 the "already loaded" answer of LoadPackage.
using TModuleHandle = uintptr_t;

// Entries "name=description" (or a bare name) whose object slot holds the
// module handle of the loaded package.
class TPackageList : public TStringList {
 public:
  int PackageIndex(const std::string& packageName) const;
  bool PackageInList(const std::string& packageName, bool checkLoaded) const;
  void RemovePackage(const std::string& packageName);
  // Appends the ";"-separated items (an empty item too, except after the
  // last ";"); the list is not emptied first.
  void LoadFromCommaDelimitedList(const std::string& exclusive);
  TModuleHandle GetHModules(int index) const;
  void SetHModules(int index, TModuleHandle value);
};

class TPackageLoadContext : public TInterfacedObject, public IPackageLoadContext {
 public:
  explicit TPackageLoadContext(bool isIDE) : FIsIDE(isIDE) {}
  bool GetIsIDE() override { return FIsIDE; }
  void AddSystemVariable(const std::string& name, const std::string& value, const std::string& comment) override;
  bool IsSystemVariableDefined(const std::string& name) override;

 private:
  bool FIsIDE;
};

class ICorePackageLoaderService : public virtual IInterface {
 public:
  KS_INTERFACE(ICorePackageLoaderService, "{A03B45EF-1856-4785-9DA5-FDA552B7019B}")
  // Loads the enabled plug-ins of the package list (or of the ";"-separated
  // exclusive list); always true.
  virtual bool LoadPackages(bool isIDE, bool verbose, const std::string& exclusive,
                            const TPackageLoadFeedbackProc& progress) = 0;
  virtual void UnloadAll() = 0;
  virtual bool IsPackageLoaded(const std::string& packageName) = 0;
  virtual void UnloadPackages(TPackageList* list) = 0;
  virtual TPackageList& GetKnownPackages() = 0;
  virtual TPackageList& GetDisabledPackages() = 0;
  virtual TPackageList& GetDynamicallyLoadedPackages() = 0;
  virtual TStringList& GetKnownPackageDescriptions() = 0;
  virtual TPackageLoadErrorCallback GetErrorCallback() = 0;
  virtual void SetErrorCallback(TPackageLoadErrorCallback callback) = 0;
  // Loads one plug-in (its exceptions reach the caller); 1 when it is loaded
  // already, 0 when it has no QXRegister.
  virtual TModuleHandle LoadPackage(const std::string& fileName, const TRef<IPackageLoadContext>& context) = 0;
};

class TCorePackageLoaderService : public TInterfacedObject, public ICorePackageLoaderService {
 public:
  TCorePackageLoaderService() = default;
  ~TCorePackageLoaderService() override;

  bool LoadPackages(bool isIDE, bool verbose, const std::string& exclusive,
                    const TPackageLoadFeedbackProc& progress) override;
  void UnloadAll() override;
  bool IsPackageLoaded(const std::string& packageName) override;
  void UnloadPackages(TPackageList* list) override;
  TPackageList& GetKnownPackages() override { return FKnownPackages; }
  TPackageList& GetDisabledPackages() override { return FDisabledPackages; }
  TPackageList& GetDynamicallyLoadedPackages() override { return FDynamicallyLoadedPackages; }
  TStringList& GetKnownPackageDescriptions() override { return FKnownPackageDescriptions; }
  TPackageLoadErrorCallback GetErrorCallback() override { return FErrorCallback; }
  void SetErrorCallback(TPackageLoadErrorCallback callback) override { FErrorCallback = std::move(callback); }
  TModuleHandle LoadPackage(const std::string& fileName, const TRef<IPackageLoadContext>& context) override;

  // The extension of a plug-in package on this platform.
  static constexpr const char* cPluginExtension = ".so";

 private:
  TPackageList FDynamicallyLoadedPackages;
  TPackageList FKnownPackages;
  TPackageList FDisabledPackages;
  TPackageLoadErrorCallback FErrorCallback;
  TStringList FKnownPackageDescriptions;
};

// Loads one plug-in from an absolute path (see the head of this file); 0
// when it has no QXRegister. Raises EPackageError naming the file.
TModuleHandle LoadPluginPackage(const std::string& path, const TRef<IPackageLoadContext>& context);
// Unregisters what the plug-in registered, calls its "Finalize" and closes
// it.
void UnloadPluginPackage(TModuleHandle module);

// The shared loader.
TRef<ICorePackageLoaderService> CorePackageLoaderService();

namespace Packages::LoaderService {
// Registers the loader as a shared service.
void RegisterTypes();
}  // namespace Packages::LoaderService

}  // namespace Kestro::Core
