// The descriptors of the trigger files of a build-server run
// (%QXTriggerFiles.Count%, %QXTriggerFiles.File(0).UserName%).
#pragma once

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

class ITriggerFilesDescriptor : public virtual IInterface {
 public:
  KS_INTERFACE(ITriggerFilesDescriptor, "{2AF4764F-679B-430D-9CB0-9928F5D7DE29}")
};

class ITriggerFileInfoDescriptor : public virtual IInterface {
 public:
  KS_INTERFACE(ITriggerFileInfoDescriptor, "{27DC2373-1492-446D-B4E2-F0B6068B4E31}")
};

// The list: Count, FileName, and File(index) (any member name that starts
// with "File", compared case-sensitively, after FileName).
class TTriggerFilesDescriptor : public TBaseDescriptor, public virtual ITriggerFilesDescriptor {
 public:
  // What the list holds came from the build server: from outside.
  explicit TTriggerFilesDescriptor(const TRef<IQXTriggerFiles>& triggerFiles)
      : TBaseDescriptor(TTextKind::Outside), FTriggerFiles(triggerFiles) {}

  std::string GetObjectTypeName() override { return "TriggerFiles"; }
  TDescriptorNames GetMemberNames() override { return {"Count", "FileName", "File"}; }
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // The name of the file the list was loaded from.
  Variant GetValue() override { return Variant(FTriggerFiles->GetFileName()); }

 private:
  TRef<IQXTriggerFiles> FTriggerFiles;
};

// One trigger file, selected by the argument of File(index). Its four text
// members are made once and rewritten when a file is selected, so members
// taken before the arguments are known show the selected file. What a
// trigger file holds came from the build server: every value is data.
class TTriggerFileInfoDescriptor : public TBaseDescriptor,
                                   public virtual IFunctionDescriptor,
                                   public virtual ITriggerFileInfoDescriptor {
 public:
  explicit TTriggerFileInfoDescriptor(const TRef<IQXTriggerFiles>& triggerFiles);

  std::string GetObjectTypeName() override { return std::string(); }
  TDescriptorNames GetMemberNames() override { return {"FileName", "UserName", "Action", "Comment"}; }
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // The selected file's name; "" while none is selected.
  Variant GetValue() override;
  // Selects the file at the index given as the one argument.
  void SetParameters(const TDescriptorParameters& params) override;

 private:
  TRef<IQXTriggerFiles> FTriggerFiles;
  TDescriptorParameters FParameters;
  TRef<IQXTriggerFileInfo> FInfo;
  TRef<ITextDescriptor> FFileNameDesc;
  TRef<ITextDescriptor> FUserNameDesc;
  TRef<ITextDescriptor> FActionDesc;
  TRef<ITextDescriptor> FCommentDesc;
};

}  // namespace Kestro::Core
