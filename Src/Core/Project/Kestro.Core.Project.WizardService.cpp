/*
 * Forwards the wizard calls of packages to the service the host has installed, held in one
 * process-wide reference behind a mutex. A forwarding call first takes its own reference through
 * `Service()` and then runs with the mutex free, so the service may call back into this class.
 */
#include "Core/Project/Kestro.Core.Project.WizardService.h"

namespace Kestro::Core {

namespace {
std::mutex gServiceLock;  // guards gService
TRef<IWizardService> gService;
}  // namespace

// The replaced service is moved into `old`, which outlives the locked block. If that was its last
// reference, its destructor runs with the mutex free; run under the lock, a destructor that calls
// `Service()` would block on itself.
void TCoreWizardService::SetService(const TRef<IWizardService>& service) {
  TRef<IWizardService> old;
  {
    std::lock_guard<std::mutex> g(gServiceLock);
    old = gService;
    gService = service;
  }
}

// Returns a counted reference, so a caller's service stays alive even when `SetService` replaces
// it during the call.
TRef<IWizardService> TCoreWizardService::Service() {
  std::lock_guard<std::mutex> g(gServiceLock);
  return gService;
}

const TClassInfo* TCoreWizardService::GetActionClass(const std::string& ActionName) {
  if (TRef<IWizardService> svc = Service()) return svc->GetActionClass(ActionName);
  // The root class: the class every class descends from has no information
  // of its own.
  return nullptr;
}

bool TCoreWizardService::InsertActionsInCurrentList(const std::vector<TRef<IInterface>>& AList,
                                                    int32_t ActionCount) {
  if (TRef<IWizardService> svc = Service()) return svc->InsertActionsInCurrentList(AList, ActionCount);
  return false;
}

void TCoreWizardService::DefineProjectVariable(const std::string& AName, const std::string& groupName,
                                               const std::string& DefaultValue) {
  if (TRef<IWizardService> svc = Service()) svc->DefineProjectVariable(AName, groupName, DefaultValue);
}

void TCoreWizardService::RegisterWizardClass(const TClassInfo* AClass, const std::string& AMenuText,
                                             const std::string& AMenuHint, const std::string& ABitmapResourceID,
                                             bool ARequiresProject) {
  if (TRef<IWizardService> svc = Service())
    svc->RegisterWizardClass(AClass, AMenuText, AMenuHint, ABitmapResourceID, ARequiresProject);
}

std::vector<TRef<IInterface>> TCoreWizardService::GetActionsOfType(const TClassInfo* AClass) {
  if (TRef<IWizardService> svc = Service()) return svc->GetActionsOfType(AClass);
  return {};
}

void TCoreWizardService::MarkSelectedProjectAsModified() {
  if (TRef<IWizardService> svc = Service()) svc->MarkSelectedProjectAsModified();
}

}  // namespace Kestro::Core
