// The automation objects through which scripts and package-defined actions
// reach a project's file sets: the file-set service of a project, a list of
// file sets and the wrapper of one file set. Each answers late-bound calls
// through IQXDispatchMembers with fixed dispatch IDs.
#pragma once

#include <vector>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"

namespace Kestro::Core {

// One file set. It also offers the set's IProjectObject, so that an
// acquired wrapper can be handed back for release.
class TQXFileSetWrapperImpl : public TInterfacedObject,
                              public IFileSet,
                              public IProjectObject,
                              public IQXFileSetWrapperPrivate,
                              public IQXDispatchMembers {
 public:
  explicit TQXFileSetWrapperImpl(const TRef<IQXFileSet>& fileSet);

  void Refresh() override { FFileSet->Refresh(); }
  std::string ExpandedBaseDirectory() override { return FFileSet->GetExpandedBaseDirectory(); }
  std::string GetFileListEx(int32_t quoteType, int32_t separatorType) override;
  int64_t GetTotalSize() override { return static_cast<int64_t>(FFileSet->GetTotalSize()); }
  std::string GetFileList() override { return FFileSet->GetFileListAsString(); }
  int32_t Get_OutputSeparatorType() override { return static_cast<int32_t>(FFileSet->GetOutputSeparator()); }
  void Set_OutputSeparatorType(int32_t value) override;
  int32_t Get_OutputQuoteType() override { return static_cast<int32_t>(FFileSet->GetOutputQuoting()); }
  void Set_OutputQuoteType(int32_t value) override;
  std::string Name() override { return FFileSet->Get_Name(); }
  int32_t Count() override { return FFileSet->GetCount(); }
  std::string FileName(int32_t index) override { return FFileSet->GetFileName(index); }

  std::string Get_Category() override { return FFileSet->Get_Category(); }
  std::string Get_Name() override { return FFileSet->Get_Name(); }
  void Set_Name(const std::string& value) override { FFileSet->Set_Name(value); }
  void Reset() override { FFileSet->Reset(); }

  TRef<IQXFileSet> GetWrappedFileSet() override { return FFileSet; }

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 private:
  TRef<IQXFileSet> FFileSet;
};

class TQXFileSetListImpl : public TInterfacedObject, public IFileSetList, public IFileSetListPrivate, public IQXDispatchMembers {
 public:
  ~TQXFileSetListImpl() override { FItems.clear(); }
  int32_t Count() override { return static_cast<int32_t>(FItems.size()); }
  TRef<IFileSet> FindFileSetByName(const std::string& name) override;
  TRef<IFileSet> FileSets(int32_t index) override;
  void Add(const TRef<IFileSet>& fileSet) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::vector<TRef<IFileSet>> FItems;
};

// The file-set service of a project (no root project) or of a project proxy
// (with the root project, whose file sets follow the proxy's own in the
// look-ups by name and position).
class TQXFileSetServiceImpl : public TInterfacedObject, public IFileSetService, public IQXDispatchMembers {
 public:
  TQXFileSetServiceImpl(const TRef<IQXProjectObjectListPrvIntf>& projectObjectList,
                        const TRef<IProjectObjectService>& objectService, const TRef<IQXProject>& rootProject);

  TRef<IFileSetList> GetFileSetList() override;
  TRef<IFileSet> GetFileSetByName(const std::string& name) override;
  TRef<IFileSet> GetFileSetByIndex(int32_t index) override;
  int32_t GetFileSetIndex(const std::string& name) override;
  TRef<IFileSet> AquireFileSetByName(const std::string& name) override;
  TRef<IFileSet> AquireFileSetByIndex(int32_t index) override;
  void ReleaseFileSet(const TRef<IFileSet>& fileSet) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::vector<TRef<IQXFileSet>> InternalBuildList();
  TRef<IFileSet> Acquire(const TRef<IQXFileSet>& fileSet);

  TRef<IQXProjectObjectListPrvIntf> FProjObjList;
  TRef<IProjectObjectService> FObjectService;
  TRef<IQXProject> FRootProject;
};

namespace FileSetDispatch {
const std::vector<TDispatchMember>& ServiceMembers();
const std::vector<TDispatchMember>& ListMembers();
const std::vector<TDispatchMember>& WrapperMembers();
}  // namespace FileSetDispatch

}  // namespace Kestro::Core
