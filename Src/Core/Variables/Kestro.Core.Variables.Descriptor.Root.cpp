#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"

#include <mutex>

#include "RTL/Kestro.RTL.Exceptions.h"

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.FileSet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Project.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.PropertySet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.TriggerFiles.h"

namespace Kestro::Core {

namespace {

// Merges `h` into `target` (the root or one of its dynamic members).
void MergeInto(const TRef<IDynamicDescriptor>& target, const TRef<IHierarchicalDescriptor>& h) {
  std::string name = h->GetName();
  TRef<IDescriptor> existing;
  if (!target->TryGetMember(name, existing) || !existing) {
    target->RegisterMember(name, h);
    return;
  }
  auto dynamic = existing.As<IDynamicDescriptor>();
  if (!dynamic) return;
  for (const std::string& n : h->GetMemberNames()) {
    TRef<IDescriptor> m;
    if (!h->TryGetMember(n, m)) m = nullptr;
    if (auto child = m.As<IHierarchicalDescriptor>())
      MergeInto(dynamic, child);
    else
      dynamic->RegisterMember(n, m);
  }
}

// Guards the trigger-files accessor below.
std::mutex& AccessorLock() {
  static std::mutex lock;
  return lock;
}
TTriggerFilesAccessor& Accessor() {
  static TTriggerFilesAccessor accessor;
  return accessor;
}

// The list while the scripting layer has installed none: always empty; it
// loads nothing and refuses additions.
class TEmptyTriggerFiles : public TInterfacedObject, public IQXTriggerFiles {
 public:
  int32_t GetCount() override { return 0; }
  bool LoadFromFile(const std::string&) override { return false; }
  bool LoadFromVentrixContext(const TRef<IVentrixContext>&) override { return false; }
  TRef<IQXTriggerFileInfo> GetItem(int32_t) override { return nullptr; }
  void Add(const std::string&, const std::string&, const std::string&, const std::string&,
           const std::string&) override {
    throw EInvalidOperation("No trigger-file list is installed");
  }
  std::string ToString() override { return std::string(); }
  std::string GetFileName() override { return std::string(); }
  std::string GetTriggerName() override { return std::string(); }
};

}  // namespace

TRef<IQXTriggerFiles> TriggerFiles() {
  if (TTriggerFilesAccessor accessor = TRootDescriptorFactory::GetTriggerFilesAccessor())
    if (TRef<IQXTriggerFiles> installed = accessor()) return installed;
  static const TRef<IQXTriggerFiles> empty = MakeInterface<IQXTriggerFiles, TEmptyTriggerFiles>();
  return empty;
}

void TRootDescriptor::AddInHierarchy(const TRef<IHierarchicalDescriptor>& hierarchicalDesc) {
  if (!hierarchicalDesc) return;
  MergeInto(TRef<IDynamicDescriptor>(static_cast<IDynamicDescriptor*>(this)), hierarchicalDesc);
}

void TRootDescriptorFactory::SetTriggerFilesAccessor(TTriggerFilesAccessor accessor) {
  std::lock_guard<std::mutex> guard(AccessorLock());
  Accessor() = std::move(accessor);
}

TTriggerFilesAccessor TRootDescriptorFactory::GetTriggerFilesAccessor() {
  std::lock_guard<std::mutex> guard(AccessorLock());
  return Accessor();
}

TRef<IRootDescriptor> TRootDescriptorFactory::For_Runtime(const TRef<IQXProject>& project) {
  TRef<TRootDescriptor> root = MakeObject<TRootDescriptor>("name");
  if (!project) return root;
  root->RegisterMember("RV", MakeObject<TProjectDescriptor>(project));

  if (TRef<IPropertySetService> service = project->GetPropertySetService()) {
    if (TRef<IPropertySetList> list = service->GetPropertySetList("")) {
      for (int32_t i = 0, n = list->Count(); i < n; ++i) {
        TRef<IPropertySet> set = list->PropertySets(i);
        if (!set) continue;
        std::string name = set->Get_Name();
        if (!root->HasMember(name)) root->RegisterMember(name, MakeObject<TPropertySetDescriptor>(set));
      }
    }
  }

  if (TRef<IQXFileSetService> service = project->GetFileSetAPI()) {
    if (TRef<IQXFileSetList> list = service->GetFileSetList()) {
      for (int32_t i = 0, n = list->GetCount(); i < n; ++i) {
        TRef<IQXFileSet> fileSet = list->GetFileSet(i);
        if (!fileSet) continue;
        std::string name = fileSet->Get_Name();
        if (!root->HasMember(name)) root->RegisterMember(name, MakeObject<TFileSetDescriptor>(fileSet));
      }
    }
  }

  if (!root->HasMember("QXTriggerFiles"))
    root->RegisterMember("QXTriggerFiles", MakeObject<TTriggerFilesDescriptor>(TriggerFiles()));
  return root;
}

}  // namespace Kestro::Core
