/*
 * Resolves the members of the trigger-file list and of one file selected from it. The list makes a
 * new file descriptor for each File lookup, so two references do not share a selection. That
 * descriptor hands out its four text members at once, and SetParameters later picks the file and
 * writes its details into those same objects.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.TriggerFiles.h"

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Integer.h"

namespace Kestro::Core {

bool TTriggerFilesDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  if (SameTextAZ(name, "Count"))
    descriptor = MakeObject<TIntegerDescriptor>(FTriggerFiles->GetCount(), FKind);
  else if (SameTextAZ(name, "FileName"))
    descriptor = MakeObject<TTextDescriptor>(FTriggerFiles->GetFileName(), FKind);
  else if (name.rfind("File", 0) == 0)
    descriptor = MakeObject<TTriggerFileInfoDescriptor>(FTriggerFiles);
  return static_cast<bool>(descriptor);
}

// The base class is initialised before the members, so FKind already holds Outside when the four
// texts take it.
TTriggerFileInfoDescriptor::TTriggerFileInfoDescriptor(const TRef<IQXTriggerFiles>& triggerFiles)
    : TBaseDescriptor(TTextKind::Outside),
      FTriggerFiles(triggerFiles),
      FFileNameDesc(MakeObject<TTextDescriptor>("", FKind)),
      FUserNameDesc(MakeObject<TTextDescriptor>("", FKind)),
      FActionDesc(MakeObject<TTextDescriptor>("", FKind)),
      FCommentDesc(MakeObject<TTextDescriptor>("", FKind)) {}

bool TTriggerFileInfoDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  if (SameTextAZ(name, "FileName")) descriptor = FFileNameDesc;
  else if (SameTextAZ(name, "UserName")) descriptor = FUserNameDesc;
  else if (SameTextAZ(name, "Action")) descriptor = FActionDesc;
  else if (SameTextAZ(name, "Comment")) descriptor = FCommentDesc;
  return static_cast<bool>(descriptor);
}

Variant TTriggerFileInfoDescriptor::GetValue() {
  return Variant(FInfo ? FInfo->GetFileName() : std::string());
}

void TTriggerFileInfoDescriptor::SetParameters(const TDescriptorParameters& params) {
  FParameters = params;
  if (params.size() != 1)
    throw Exception(Format("No known definition of File takes [%d] argument(s). File function is defined as "
                           "File(index : integer).",
                           {static_cast<int>(params.size())}));
  FInfo = nullptr;
  int32_t index = 0;
  // An argument that is not an integer selects index 0, the first file.
  if (!TryStrToInt(params[0], index)) index = 0;
  int32_t count = FTriggerFiles->GetCount();
  // With three files, 0 to 2 are accepted; 3 and -1 go on to the checks below.
  if (index >= 0 && index < count) {
    FInfo = FTriggerFiles->GetItem(index);
    if (FInfo) {
      FFileNameDesc->SetTextValue(FInfo->GetFileName());
      FUserNameDesc->SetTextValue(FInfo->GetUserName());
      FActionDesc->SetTextValue(FInfo->GetAction());
      FCommentDesc->SetTextValue(FInfo->GetComment());
    }
    return;
  }
  // A list with no first item, such as an empty one, accepts an out-of-range index quietly: FInfo
  // stays null and GetValue gives "". Otherwise the index is an error.
  if (!FTriggerFiles->GetItem(0)) return;
  throw Exception(Format("Invalid File index. The trigger files contains [%d] items, the requested index [%s] "
                         "is invalid.",
                         {count, params[0]}));
}

}  // namespace Kestro::Core
