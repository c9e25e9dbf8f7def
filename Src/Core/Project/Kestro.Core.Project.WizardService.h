// The wizard service: the one entry point through which plug-in packages
// reach the designer's wizards, which create actions or variables in the
// project open in the designer. The designer host installs its
// `IWizardService` with `TCoreWizardService::SetService`; without one every
// call is harmless and gives an empty result, so packages may call it from a
// command-line run as well.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

// A wizard class of a package or the host.
class IWizard : public virtual IInterface {
 public:
  KS_INTERFACE(IWizard, "{44AD6164-6C60-46B8-8221-47BE0173BCD2}")
  virtual void Execute() = 0;
};

class IWizardService : public virtual IInterface {
 public:
  KS_INTERFACE(IWizardService, "{8221CDCF-BA6D-4887-9DF1-AB7D6BFEAD48}")
  // The action class of that name (a class reference).
  virtual const TClassInfo* GetActionClass(const std::string& ActionName) = 0;
  virtual bool InsertActionsInCurrentList(const std::vector<TRef<IInterface>>& AList, int32_t ActionCount) = 0;
  virtual void DefineProjectVariable(const std::string& AName, const std::string& groupName,
                                     const std::string& DefaultValue) = 0;
  virtual void RegisterWizardClass(const TClassInfo* AClass, const std::string& AMenuText,
                                   const std::string& AMenuHint, const std::string& ABitmapResourceID,
                                   bool ARequiresProject) = 0;
  virtual std::vector<TRef<IInterface>> GetActionsOfType(const TClassInfo* AClass) = 0;
  virtual void MarkSelectedProjectAsModified() = 0;
};

class TCoreWizardService {
 public:
  TCoreWizardService() = delete;

  // Without an installed service: the root class of every class (null).
  static const TClassInfo* GetActionClass(const std::string& ActionName);
  // Without an installed service: False.
  static bool InsertActionsInCurrentList(const std::vector<TRef<IInterface>>& AList, int32_t ActionCount);
  static void DefineProjectVariable(const std::string& AName, const std::string& groupName,
                                    const std::string& DefaultValue);
  static void RegisterWizardClass(const TClassInfo* AClass, const std::string& AMenuText,
                                  const std::string& AMenuHint, const std::string& ABitmapResourceID,
                                  bool ARequiresProject);
  // Without an installed service: an empty list.
  static std::vector<TRef<IInterface>> GetActionsOfType(const TClassInfo* AClass);
  static void MarkSelectedProjectAsModified();

  // The host's service (null removes it).
  static void SetService(const TRef<IWizardService>& service);
  static TRef<IWizardService> Service();
};

}  // namespace Kestro::Core
