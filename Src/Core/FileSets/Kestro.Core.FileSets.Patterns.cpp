/*
 * Splits pattern texts into a folder part and a name mask, and implements the pattern and pattern
 * list objects that hold those texts. A file set calls Prepare on a pattern to fill its expanded
 * text, which SplitFileSetPattern later takes apart for the walk. Scripts reach the same objects
 * through dispatch values: a name is looked up in a table of numeric ids, and InvokeMethodOrGet
 * acts on the id. Two helpers convert between objects and dispatch values, using the scripting
 * service when it is registered.
 */
#include "Core/FileSets/Kestro.Core.FileSets.Patterns.h"

#include "Core/FileSets/Kestro.Core.FileSets.Masks.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.Blanks.h"

namespace Kestro::Core {

// A null object gives an empty Variant. Without a scripting service the Variant carries the
// interface itself, so callers get a usable value either way.
Variant FileSetDispatchOf(const TRef<IInterface>& object) {
  if (!object) return Variant();
  if (TCoreIoC::IsRegistered<ICoreScriptingService>()) return CoreScriptingService()->GetDispatchWrapper(object, false);
  return Variant(object);
}

TRef<IInterface> FileSetObjectOf(const Variant& value) {
  if (!value.IsInterface()) return nullptr;
  TRef<IInterface> object = value.ToInterface();
  if (TCoreIoC::IsRegistered<ICoreScriptingService>())
    if (TRef<IInterface> inner = CoreScriptingService()->ObjectFromVar(value)) object = inner;
  return object;
}

// --- split ----------------------------------------------------------------------

TFileSetPatternParts SplitFileSetPattern(const std::string& text, bool defaultMask) {
  // Measured before trimming, so surrounding blanks count towards the limit. A text of exactly the
  // maximum length passes.
  if (text.size() > MaxFileSetPatternLength)
    throw EFileSetMaskError("The pattern is too long (" + std::to_string(text.size()) + " characters; at most " +
                            std::to_string(MaxFileSetPatternLength) + ")");
  if (text.find('\0') != std::string::npos) throw EFileSetMaskError("The pattern holds a NUL character");
  std::string s = TPathUtils::LocalPath(std::string(TrimControlsAndSpaces(text)));
  TFileSetPatternParts parts;
  std::string folder;
  const size_t last = s.rfind('/');
  if (!s.empty() && s.back() == '/') {
    folder = s;
    if (defaultMask) parts.Mask = "*.*";
  } else if (last == std::string::npos) {
    parts.Mask = s.empty() && defaultMask ? std::string("*.*") : s;
  } else {
    parts.Mask = s.substr(last + 1);
    folder = s.substr(0, last);
  }
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  // A ".." step would take the walk out of the base directory.
  const std::string padded = "/" + folder + "/";
  // The added slashes let one search find the step at the start, in the middle or at the end: ".."
  // becomes "/../". A name such as "a..b" does not match.
  if (padded.find("/../") != std::string::npos)
    throw EFileSetMaskError("The pattern \"" + text + "\" names a parent folder (\"..\"); patterns stay inside the "
                            "base directory");
  if (folder.empty()) return parts;
  // A leading slash ties the folder to the base directory; otherwise it may lie at any depth. At
  // most one of the two is set. Floating carries a slash at both ends so that a text search hits
  // whole names: "/src/" does not occur in "/mysrc/".
  if (folder[0] == '/')
    parts.Anchored = folder;
  else
    parts.Floating = "/" + folder + "/";
  return parts;
}

// --- pattern --------------------------------------------------------------------

Variant TQXFileSetPattern::GetDispatch() { return FileSetDispatchOf(TRef<IInterface>(static_cast<IQXFileSetPattern*>(this))); }

bool TQXFileSetPattern::Prepare(const TRef<IQXActionInternal>& action, bool isInclude) {
  // Names the pattern in the expansion call, by its comment when there is one and by its text
  // otherwise.
  const std::string label =
      std::string(isInclude ? "Include" : "Exclude") + " pattern \"" + (FComment.empty() ? FItem : FComment) + "\"";
  if (!action) {
    FExpandedItem = FItem;
    return true;
  }
  std::string expanded;
  const bool ok = action->TryExpandExpression(label, FItem, expanded, true);
  // Stored even when the expansion fails, so the caller must check the result before using the
  // expanded text.
  FExpandedItem = expanded;
  return ok;
}

// --- pattern list -----------------------------------------------------------------

TRef<IQXFileSetPattern> TQXFileSetPatternList::GetFileSetPattern(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

TRef<IQXFileSetPattern> TQXFileSetPatternList::AddFileSetPattern() {
  TRef<IQXFileSetPattern> p = MakeObject<TQXFileSetPattern>();
  // The list and the caller refer to the same object, so the caller can fill in the pattern after
  // it was added.
  FItems.push_back(p);
  return p;
}

Variant TQXFileSetPatternList::GetDispatch() {
  return FileSetDispatchOf(TRef<IInterface>(static_cast<IQXFileSetPatternList*>(this)));
}

void TQXFileSetPatternList::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  ProcFileSetItems(FItems, proc);
}

void TQXFileSetPatternList::AddChildObject(const TRef<ISerializable>& child) {
  // A child that is not taken as a pattern goes on to the base class.
  if (!AddFileSetItemChild<IQXFileSetPattern>(FItems, child)) TSerializableObject::AddChildObject(child);
}

Variant TQXFileSetPatternList::AddPattern() { return AddFileSetPattern()->GetDispatch(); }

void TQXFileSetPatternList::Delete(int32_t index) { DeleteFileSetItem(FItems, index); }

int32_t TQXFileSetPatternList::IndexOf(const Variant& value) {
  return IndexOfFileSetObject<IQXFileSetPattern>(FItems, value);
}

Variant TQXFileSetPatternList::GetPattern(int32_t index) {
  // Scripts get an empty Variant for a bad index, where GetFileSetPattern raises.
  if (index < 0 || static_cast<size_t>(index) >= FItems.size()) return Variant();
  return FItems[static_cast<size_t>(index)]->GetDispatch();
}

namespace FileSetPatternDispatch {
// The ids are a contract with InvokeMethodOrGet, which switches on the same numbers; change both
// together. The table is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const std::vector<TDispatchMember>& ListMembers() {
  static const std::vector<TDispatchMember> members = {
      {"AddPattern", 1}, {"Clear", 2}, {"Delete", 3}, {"IndexOf", 4}, {"GetPattern", 5}, {"Count", 6}, {"Name", 7}};
  return members;
}
}  // namespace FileSetPatternDispatch

int32_t TQXFileSetPatternList::GetIDOfName(const std::string& name) {
  return FindDispatchID(FileSetPatternDispatch::ListMembers(), name);
}

bool TQXFileSetPatternList::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 1: result = AddPattern(); return true;
    case 5:
      // GetPattern needs its index; without one the call is reported as not handled.
      if (args.empty()) return false;
      result = GetPattern(args[0].ToInteger());
      return true;
    case 7: result = Variant(FName); return true;
    // Clear, Delete, IndexOf and Count (2, 3, 4 and 6) go to the shared list helper, as do unknown
    // ids.
    default: return InvokeFileSetListMember(*this, dispID, result, args);
  }
}

KS_BEGIN_CLASS(TQXFileSetPattern, TSerializableObject)
  using P = TQXFileSetPattern;
  c.Attribute(SerializeAs("fileset.pattern"));
  c.Interfaces<IQXFileSetPattern>();
  c.Property("Item", &P::GetItem, &P::SetItem);
  c.Property("Comment", &P::GetComment, &P::SetComment);
  c.Property("Recurse", &P::GetRecurse, &P::SetRecurse);
  c.Property("IncludedAttributes", &P::GetIncludedAttributes, &P::SetIncludedAttributes);
  c.Property("DirectoriesOnly", &P::GetDirectoriesOnly, &P::SetDirectoriesOnly).Stored(false);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetPatternList, TSerializableObject)
  using L = TQXFileSetPatternList;
  c.Attribute(SerializeAs("fileset.patternlist"));
  c.Interfaces<IQXFileSetPatternList, IQXDispatchMembers>();
  c.Property("Name", &L::GetName, &L::SetName);
  c.Property("Count", &L::GetCount).Stored(false);
  // These five method names also stand in ListMembers and RegisterScriptFunctions, so a rename
  // must reach all three places.
  c.Method("AddPattern", &L::AddPattern, {});
  c.Method("Clear", &L::Clear, {});
  c.Method("Delete", &L::Delete, {"index"});
  c.Method("IndexOf", &L::IndexOf, {"value"});
  c.Method("GetPattern", &L::GetPattern, {"index"});
KS_END_CLASS

namespace FileSets::Patterns {
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXFileSetPattern::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TQXFileSetPatternList::StaticClassInfo());
  TCoreIoCRegister::RegisterType<IQXFileSetPattern, TQXFileSetPattern>(false);
  TCoreIoCRegister::RegisterType<IQXFileSetPatternList, TQXFileSetPatternList>(false);
}

void RegisterScriptFunctions() {
  // Does nothing without a scripting service, so that service has to be registered before this is
  // called.
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  TRef<ICoreScriptingService> scripting = CoreScriptingService();
  for (const char* name : {"AddPattern", "Clear", "Delete", "IndexOf", "GetPattern"})
    scripting->RegisterScriptFunction(TQXFileSetPatternList::StaticClassInfo(), name, name);
}
}  // namespace FileSets::Patterns

}  // namespace Kestro::Core
