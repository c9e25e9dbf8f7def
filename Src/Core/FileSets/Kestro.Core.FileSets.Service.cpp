/*
 * Gives scripts and other callers access to a project's file sets by name or position, and lets
 * them acquire and release one. The service collects the engine's file sets from the
 * project-object lists anew for each call and hands each out inside a wrapper, which forwards to
 * the live set and keeps no copy of its data. A late-bound call first turns a member name into a
 * number through the tables at the end, then passes that number to InvokeMethodOrGet or
 * InvokePropertyPut, so tables and switches must agree. A file set taken through one of the Aquire
 * methods stays held until it is given to ReleaseFileSet.
 */
#include "Core/FileSets/Kestro.Core.FileSets.Service.h"

#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// A null interface becomes an empty Variant, so a look-up that finds nothing gives the script an
// empty value and not an error.
Variant AsVariant(const TRef<IInterface>& i) { return i ? Variant(i) : Variant(); }

// A missing argument reads as an empty string, so a look-up by name called without one searches
// for the empty name and does not fail.
std::string StringArg(const std::vector<Variant>& args, size_t i) {
  return i < args.size() ? args[i].ToString() : std::string();
}

// The file sets of a project-object list, in list order.
void AppendFileSets(const TRef<IInterface>& list, std::vector<TRef<IQXFileSet>>& out) {
  // A null list, or an object that is no project-object list, adds nothing. `out` is not cleared,
  // which lets InternalBuildList join two lists by calling this twice.
  TRef<IProjectObjectList> objects = list ? list.As<IProjectObjectList>() : nullptr;
  if (!objects) return;
  for (int32_t i = 0; i < objects->Get_Count(); ++i)
    if (TRef<IProjectObject> o = objects->ProjectObjects(i))
      if (SameTextAZ(o->Get_Category(), TQXFileSetObject::Category))
        if (TRef<IQXFileSet> fs = o.As<IQXFileSet>()) out.push_back(fs);
}

// Makes a new wrapper on each call, so two look-ups of one file set give different objects round
// the same set. Null passes through and never reaches the constructor, which would throw.
TRef<IFileSet> Wrap(const TRef<IQXFileSet>& fs) {
  return fs ? MakeInterface<IFileSet, TQXFileSetWrapperImpl>(fs) : nullptr;
}

}  // namespace

// --- wrapper ---------------------------------------------------------------------------

TQXFileSetWrapperImpl::TQXFileSetWrapperImpl(const TRef<IQXFileSet>& fileSet) : FFileSet(fileSet) {
  // The forwarding methods use FFileSet without a check and rely on this test.
  if (!FFileSet) throw EArgumentException("A file-set wrapper needs a file set");
}

std::string TQXFileSetWrapperImpl::GetFileListEx(int32_t quoteType, int32_t separatorType) {
  // Only the low byte of each number counts: 257 is read as 1.
  return FFileSet->GetFileListAsString(static_cast<TFileSetQuoteType>(static_cast<uint8_t>(quoteType)),
                                       static_cast<TFileSetSepType>(static_cast<uint8_t>(separatorType)));
}

void TQXFileSetWrapperImpl::Set_OutputSeparatorType(int32_t value) {
  // The setting goes to the file set itself, so other wrappers of the same set see the change too.
  FFileSet->SetOutputSeparator(static_cast<TFileSetSepType>(static_cast<uint8_t>(value & 0xFF)));
}

void TQXFileSetWrapperImpl::Set_OutputQuoteType(int32_t value) {
  FFileSet->SetOutputQuoting(static_cast<TFileSetQuoteType>(static_cast<uint8_t>(value & 0xFF)));
}

int32_t TQXFileSetWrapperImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(FileSetDispatch::WrapperMembers(), name);
}

// The numbers are those of WrapperMembers. False means an unknown number or too few arguments, and
// `result` is then left as it was; surplus arguments are ignored.
bool TQXFileSetWrapperImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 201: Refresh(); result = Variant(); return true;
    case 202: result = Variant(ExpandedBaseDirectory()); return true;
    case 203:
      if (args.size() < 2) return false;
      result = Variant(GetFileListEx(args[0].ToInteger(), args[1].ToInteger()));
      return true;
    case 204: result = Variant(GetTotalSize()); return true;
    case 205: result = Variant(GetFileList()); return true;
    case 206: result = Variant(Get_OutputSeparatorType()); return true;
    case 207: result = Variant(Get_OutputQuoteType()); return true;
    case 208: result = Variant(Name()); return true;
    case 209: result = Variant(Count()); return true;
    case 210:
      if (args.empty()) return false;
      result = Variant(FileName(args[0].ToInteger()));
      return true;
    case 211: result = Variant(Count() == 0); return true;
    default: return false;
  }
}

// Only 206 and 207 can be written; the same numbers read the values in InvokeMethodOrGet.
bool TQXFileSetWrapperImpl::InvokePropertyPut(int32_t dispID, const Variant& value) {
  switch (dispID) {
    case 206: Set_OutputSeparatorType(value.ToInteger()); return true;
    case 207: Set_OutputQuoteType(value.ToInteger()); return true;
    default: return false;
  }
}

// --- list ---------------------------------------------------------------------------------

TRef<IFileSet> TQXFileSetListImpl::FindFileSetByName(const std::string& name) {
  // With duplicate names the first in list order wins.
  for (const auto& fs : FItems)
    if (SameTextAZ(fs->Name(), name)) return fs;
  return nullptr;
}

TRef<IFileSet> TQXFileSetListImpl::FileSets(int32_t index) {
  // With three file sets, 0 to 2 are valid; -1 and 3 give null.
  if (index < 0 || static_cast<size_t>(index) >= FItems.size()) return nullptr;
  return FItems[static_cast<size_t>(index)];
}

void TQXFileSetListImpl::Add(const TRef<IFileSet>& fileSet) {
  // Dropping null here keeps FItems free of null entries, which FindFileSetByName needs because it
  // calls Name() on each without a check.
  if (fileSet) FItems.push_back(fileSet);
}

int32_t TQXFileSetListImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(FileSetDispatch::ListMembers(), name);
}

// Numbers have a meaning only within one class: 201 is Count here but Refresh on the wrapper.
bool TQXFileSetListImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 201: result = Variant(Count()); return true;
    case 202: result = AsVariant(FindFileSetByName(StringArg(args, 0))); return true;
    case 203:
      if (args.empty()) return false;
      result = AsVariant(FileSets(args[0].ToInteger()));
      return true;
    default: return false;
  }
}

// --- service ------------------------------------------------------------------------------

TQXFileSetServiceImpl::TQXFileSetServiceImpl(const TRef<IQXProjectObjectListPrvIntf>& projectObjectList,
                                             const TRef<IProjectObjectService>& objectService,
                                             const TRef<IQXProject>& rootProject)
    : FProjObjList(projectObjectList), FObjectService(objectService), FRootProject(rootProject) {}

// The order of the two steps fixes both positions and precedence. With two file sets of its own
// and three in the root project, position 2 is the root's first, and a name found in both gives
// the project's own.
std::vector<TRef<IQXFileSet>> TQXFileSetServiceImpl::InternalBuildList() {
  std::vector<TRef<IQXFileSet>> sets;
  AppendFileSets(TRef<IInterface>(FProjObjList.Get()), sets);
  if (FRootProject)
    if (TRef<IGetProjectObjListPriv> root = FRootProject.As<IGetProjectObjListPriv>())
      AppendFileSets(TRef<IInterface>(root->GetProjectObjList().Get()), sets);
  return sets;
}

// Holds the project's own file sets only, so its count can be lower than the number of positions
// GetFileSetByIndex accepts. The list is filled once: file sets added to the project later do not
// appear in it.
TRef<IFileSetList> TQXFileSetServiceImpl::GetFileSetList() {
  TRef<TQXFileSetListImpl> list = MakeObject<TQXFileSetListImpl>();
  std::vector<TRef<IQXFileSet>> own;
  AppendFileSets(TRef<IInterface>(FProjObjList.Get()), own);
  for (const auto& fs : own) list->Add(Wrap(fs));
  return list;
}

TRef<IFileSet> TQXFileSetServiceImpl::GetFileSetByName(const std::string& name) {
  for (const auto& fs : InternalBuildList())
    if (SameTextAZ(fs->Get_Name(), name)) return Wrap(fs);
  return nullptr;
}

TRef<IFileSet> TQXFileSetServiceImpl::GetFileSetByIndex(int32_t index) {
  std::vector<TRef<IQXFileSet>> sets = InternalBuildList();
  if (index < 0 || static_cast<size_t>(index) >= sets.size()) return nullptr;
  return Wrap(sets[static_cast<size_t>(index)]);
}

// The position suits GetFileSetByIndex and AquireFileSetByIndex, which build the same order, as
// long as the project-object lists do not change in between.
int32_t TQXFileSetServiceImpl::GetFileSetIndex(const std::string& name) {
  std::vector<TRef<IQXFileSet>> sets = InternalBuildList();
  for (size_t i = 0; i < sets.size(); ++i)
    if (SameTextAZ(sets[i]->Get_Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

// Without an object service nothing is locked and the set is just wrapped; ReleaseFileSet does
// nothing in that case either. With one, the object is requested by name and category, and the
// wrapper holds what the service returned, not the argument.
TRef<IFileSet> TQXFileSetServiceImpl::Acquire(const TRef<IQXFileSet>& fileSet) {
  if (!fileSet) return nullptr;
  if (!FObjectService) return Wrap(fileSet);
  TRef<IProjectObject> held = FObjectService->AquireProjectObject(fileSet->Get_Name(), TQXFileSetObject::Category);
  if (!held) return nullptr;
  // Both the type check and the making of the wrapper stand inside the try, since either can throw
  // once the object is held.
  try {
    TRef<IQXFileSet> set = held.As<IQXFileSet>();
    if (!set) throw EInvalidOperation("The project object " + held->Get_Name() + " is not a file set");
    return Wrap(set);
  } catch (...) {
    // The caller gets nothing to release with: the lock goes back now.
    FObjectService->ReleaseObject(held);
    throw;
  }
}

// The first file set with the name decides: if it cannot be acquired the result is null, and no
// later one of that name is tried.
TRef<IFileSet> TQXFileSetServiceImpl::AquireFileSetByName(const std::string& name) {
  for (const auto& fs : InternalBuildList())
    if (SameTextAZ(fs->Get_Name(), name)) return Acquire(fs);
  return nullptr;
}

TRef<IFileSet> TQXFileSetServiceImpl::AquireFileSetByIndex(int32_t index) {
  std::vector<TRef<IQXFileSet>> sets = InternalBuildList();
  if (index < 0 || static_cast<size_t>(index) >= sets.size()) return nullptr;
  return Acquire(sets[static_cast<size_t>(index)]);
}

void TQXFileSetServiceImpl::ReleaseFileSet(const TRef<IFileSet>& fileSet) {
  if (!FObjectService || !fileSet) return;
  TRef<IProjectObject> object;
  // The wrapper interface must be asked for first: a wrapper is itself an IProjectObject, so the
  // other branch would hand the service the wrapper in place of the set inside it.
  if (TRef<IQXFileSetWrapperPrivate> w = fileSet.As<IQXFileSetWrapperPrivate>())
    object = w->GetWrappedFileSet().As<IProjectObject>();
  else
    object = fileSet.As<IProjectObject>();
  if (object) FObjectService->ReleaseObject(object);
}

int32_t TQXFileSetServiceImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(FileSetDispatch::ServiceMembers(), name);
}

// Scripts reach only the look-ups by this route; acquiring and releasing have no number here.
bool TQXFileSetServiceImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 200: result = AsVariant(GetFileSetList()); return true;
    case 201: result = AsVariant(GetFileSetByName(StringArg(args, 0))); return true;
    case 202:
      if (args.empty()) return false;
      result = AsVariant(GetFileSetByIndex(args[0].ToInteger()));
      return true;
    case 203: result = Variant(GetFileSetIndex(StringArg(args, 0))); return true;
    default: return false;
  }
}

namespace FileSetDispatch {

// A new member needs an entry here and a case with the same number in InvokeMethodOrGet; with the
// entry alone, the name is found but the call returns false.
const std::vector<TDispatchMember>& ServiceMembers() {
  static const std::vector<TDispatchMember> members = {
      {"GetFileSetList", 200}, {"GetFileSetByName", 201}, {"GetFileSetByIndex", 202}, {"GetFileSetIndex", 203}};
  return members;
}

const std::vector<TDispatchMember>& ListMembers() {
  static const std::vector<TDispatchMember> members = {{"Count", 201}, {"FindFileSetByName", 202}, {"FileSets", 203}};
  return members;
}

const std::vector<TDispatchMember>& WrapperMembers() {
  static const std::vector<TDispatchMember> members = {
      {"Refresh", 201},  {"ExpandedBaseDirectory", 202}, {"GetFileListEx", 203},       {"GetTotalSize", 204},
      {"GetFileList", 205}, {"OutputSeparatorType", 206}, {"OutputQuoteType", 207}, {"Name", 208},
      {"Count", 209},    {"FileName", 210},              {"IsEmpty", 211}};
  return members;
}

}  // namespace FileSetDispatch

}  // namespace Kestro::Core
