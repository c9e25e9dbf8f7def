#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.FileSet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Project.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.PropertySet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.TriggerFiles.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "RTL/Kestro.RTL.Unicode.h"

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

namespace {

// A name two or more objects of the project share that no define has bound
// where the text is read: reading it fails, saying so. Its members are those
// of the first object of the name, so that a check of a text's names (which
// reads no value) knows them.
class TUnsettledObjectDescriptor : public TBaseDescriptor {
 public:
  TUnsettledObjectDescriptor(const TRef<IDescriptor>& first, std::string error)
      : FFirst(first), FError(std::move(error)) {}
  std::string GetObjectTypeName() override { return FFirst->GetObjectTypeName(); }
  TDescriptorNames GetMemberNames() override { return FFirst->GetMemberNames(); }
  bool TryGetMember(const std::string&, TRef<IDescriptor>&) override { throw Exception(FError); }
  Variant GetValue() override { throw Exception(FError); }

 private:
  TRef<IDescriptor> FFirst;
  std::string FError;
};

// Registers in `root`, under each name of `objects` (in their order) that it
// does not hold yet, what the name means where `ns` reads it: the object a
// define has bound there, else the one object of the name, else (several,
// none bound) the first for a check of names and an unsettled name for a
// run. `describe` makes an object's descriptor.
template <class TObject, class TDescribe>
void RegisterObjectNames(TRootDescriptor& root, const std::vector<TRef<TObject>>& objects,
                         const TRef<IVariableNameSpace>& ns, TObjectNames names, TDescribe describe) {
  std::unordered_map<std::string, int32_t> counts;
  for (const TRef<TObject>& object : objects) ++counts[UpperCaseAZ(object->Get_Name())];
  for (const TRef<TObject>& object : objects) {
    const std::string name = object->Get_Name();
    if (root.HasMember(name)) continue;
    const std::string category = object->Get_Category();
    if (TRef<TObject> bound = BoundProjectObject(ns, name, category).template As<TObject>()) {
      root.RegisterMember(name, describe(bound));
      continue;
    }
    const int32_t count = counts[UpperCaseAZ(name)];
    if (count == 1 || names == TObjectNames::ForCheck)
      root.RegisterMember(name, describe(object));
    else
      root.RegisterMember(name, MakeObject<TUnsettledObjectDescriptor>(describe(object),
                                                                        UnsettledNameError(name, category, count)));
  }
}

}  // namespace

TRef<IRootDescriptor> TRootDescriptorFactory::For_Runtime(const TRef<IQXProject>& project,
                                                          const TRef<IVariableNameSpace>& ns, TObjectNames names) {
  TRef<TRootDescriptor> root = MakeObject<TRootDescriptor>("name");
  if (!project) return root;
  root->RegisterMember("RV", MakeObject<TProjectDescriptor>(project));

  if (TRef<IPropertySetService> service = project->GetPropertySetService()) {
    if (TRef<IPropertySetList> list = service->GetPropertySetList("")) {
      std::vector<TRef<IPropertySet>> sets;
      for (int32_t i = 0, n = list->Count(); i < n; ++i)
        if (TRef<IPropertySet> set = list->PropertySets(i)) sets.push_back(set);
      RegisterObjectNames(*root, sets, ns, names, [](const TRef<IPropertySet>& set) -> TRef<IDescriptor> {
        return MakeObject<TPropertySetDescriptor>(set);
      });
    }
  }

  if (TRef<IQXFileSetService> service = project->GetFileSetAPI()) {
    if (TRef<IQXFileSetList> list = service->GetFileSetList()) {
      std::vector<TRef<IQXFileSet>> sets;
      for (int32_t i = 0, n = list->GetCount(); i < n; ++i)
        if (TRef<IQXFileSet> fileSet = list->GetFileSet(i)) sets.push_back(fileSet);
      RegisterObjectNames(*root, sets, ns, names, [](const TRef<IQXFileSet>& set) -> TRef<IDescriptor> {
        return MakeObject<TFileSetDescriptor>(set);
      });
    }
  }

  if (!root->HasMember("QXTriggerFiles"))
    root->RegisterMember("QXTriggerFiles", MakeObject<TTriggerFilesDescriptor>(TriggerFiles()));
  return root;
}

}  // namespace Kestro::Core
