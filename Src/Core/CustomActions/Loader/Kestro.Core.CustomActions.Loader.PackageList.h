// The persistent list of known packages: plug-in packages (".so") and
// action-definition packages (".pkg", ".pkgx"), each with a description,
// plus the disabled packages and the action-definition packages the user
// removed. Kept in the options files:
//
//   section "KnownPackages"            machine file  path = description
//   section "DisabledPackages"         user file     bare file name
//   section "RemovedActionDefPackages" machine file  bare file name
//
// Paths under the application folder are stored relative to it (only a
// leading application folder is taken off, so a path that merely contains
// it elsewhere is kept whole). Names are compared without regard to A-Z
// case, as the stored lists were written; file existence on Linux is
// case-sensitive. Records of removed packages are kept whether or not the
// file still exists, so a package the user removed stays removed.
//
// The list is a short-lived object: create, `Load`, change, `Save`.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class IQXPackagesList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXPackagesList, "{DA8E91A6-2A3F-4F65-8836-EC56B3583FE3}")
  // Errors of the options files reach the caller.
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual std::string GetDescription(int index) = 0;
  virtual std::string GetPackageFile(int index) = 0;
  virtual int GetCount() = 0;
  virtual void Add(const std::string& file, const std::string& description, bool enabled) = 0;
  // Records an action-definition package as removed.
  virtual void Delete(int index) = 0;
  virtual void EnablePackage(const std::string& file) = 0;
  virtual void DisablePackage(const std::string& file) = 0;
  virtual void Clear() = 0;
  virtual bool IsEnabled(int index) = 0;
  virtual bool IsPackageEnabled(const std::string& file) = 0;
  virtual bool IsKnownPackage(const std::string& file) = 0;
  // -1 when the package is not in the list.
  virtual int KnownPackageIndex(const std::string& packageFile) = 0;
  virtual bool IsRemovedActionDefPackage(const std::string& packageFile) = 0;
  virtual void AddRemovedActionDefPAckage(const std::string& packageFile) = 0;
};

class TQXPackagesList : public TInterfacedObject, public IQXPackagesList {
 public:
  TQXPackagesList();

  void Load() override;
  void Save() override;
  std::string GetDescription(int index) override;
  std::string GetPackageFile(int index) override;
  int GetCount() override { return FKnownPackages.Count(); }
  void Add(const std::string& file, const std::string& description, bool enabled) override;
  void Delete(int index) override;
  void EnablePackage(const std::string& file) override;
  void DisablePackage(const std::string& file) override;
  void Clear() override;
  bool IsEnabled(int index) override;
  bool IsPackageEnabled(const std::string& file) override;
  bool IsKnownPackage(const std::string& file) override { return KnownPackageIndex(file) >= 0; }
  int KnownPackageIndex(const std::string& packageFile) override;
  bool IsRemovedActionDefPackage(const std::string& packageFile) override;
  void AddRemovedActionDefPAckage(const std::string& packageFile) override;

  // A name without a leading "/" taken as relative to the application
  // folder; "" stays "".
  static std::string ExpandPath(const std::string& name);
  // The application folder (of the running program), with a trailing "/";
  // tests may set another one ("" restores the default).
  static std::string ApplicationFolder();
  static void SetApplicationFolder(const std::string& folder);

 private:
  int DisabledIndex(const std::string& name) const;

  TStringList FKnownPackages;
  TStringList FDisabledPackages;
  TStringList FRemovedActionDefPackages;
};

// A new, empty list (call Load to fill it).
TRef<IQXPackagesList> GetPackagesList();

// The bare file name of a path ("/a/b.pkg" gives "b.pkg").
std::string PackageFileName(const std::string& path);
// The extension with its dot (".pkg"), "" when there is none.
std::string PackageFileExt(const std::string& path);

}  // namespace Kestro::Core
