/*
 * Holds a list of changed files and serves it to scripts by member name. The list is filled from a
 * trigger XML file, from a build context or entry by entry through Add. Each entry has constant
 * fields, so it can be read without a lock once handed out, while the list's own lock covers its
 * fields. Script access takes two steps: GetIDOfName turns a name into a number, then
 * InvokeMethodOrGet turns the number into a value. The process-wide list sits in a guarded slot
 * that Instance fills on demand and ShutDown empties.
 */
#include "Core/Scripting/Kestro.Core.Scripting.TriggerFiles.h"

#include <filesystem>

#include "Core/Scripting/Kestro.Core.Scripting.VentrixContext.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Platform/XML/Kestro.Platform.XML.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

using Kestro::Platform::TXmlDocument;
using Kestro::Platform::TXmlNode;
using Kestro::Platform::TXmlNodeType;

namespace {

// The text of the first "value" of that type under the item's first
// "values" element; "" when there is none.
std::string ValueOfType(const TXmlNode& item, std::string_view type) {
  // The search ends at the first match even when its text is empty: with an empty "User" value
  // followed by a filled one, the result is "".
  for (const TXmlNode& value : XMLChildElements(XMLChildElement(item, "values"), "value"))
    if (value.GetAttribute("type") == type) return value.Text();
  return {};
}

// Skipping an empty value loses nothing, because ValueOfType gives "" for a missing one. The type
// is written unescaped, so callers must pass plain literals.
void AppendValue(std::string& xml, const char* type, const std::string& value) {
  if (value.empty()) return;
  xml += "<value type=\"";
  xml += type;
  xml += "\">";
  xml += EscapeForXML(value, /*escapeQuotes=*/false, /*asCData=*/false);
  xml += "</value>";
}

}  // namespace

// --- one file ----------------------------------------------------------------------------------

TQXTriggerFileInfo::TQXTriggerFileInfo(std::string fileName, std::string version, std::string userName,
                                       std::string comment, std::string action)
    : FFileName(std::move(fileName)),
      FVersion(std::move(version)),
      FUserName(std::move(userName)),
      FComment(std::move(comment)),
      FAction(std::move(action)) {}

// The version is left out: name, action, user and comment give "a.cpp|edit|dev|typo".
std::string TQXTriggerFileInfo::ToString() { return FFileName + "|" + FAction + "|" + FUserName + "|" + FComment; }

// Builds the same item shape that LoadFromFile reads. The name stands inside a quoted attribute,
// so its quotes must be escaped too; the values are element text and don't need that. The "values"
// element is written even when it stays empty.
std::string TQXTriggerFileInfo::ToXMLString() {
  std::string xml = "<FileModificationItem name=\"" + EscapeForXML(FFileName, /*escapeQuotes=*/true, false) + "\">";
  xml += "<values>";
  AppendValue(xml, "Version", FVersion);
  AppendValue(xml, "Action", FAction);
  AppendValue(xml, "User", FUserName);
  AppendValue(xml, "Comment", FComment);
  xml += "</values></FileModificationItem>";
  return xml;
}

namespace {
// These numbers are the IDs that callers get from a name lookup, so add a member at the end: one
// put in the middle shifts all those after it. Both enums can start at 100 because each class
// interprets only its own IDs.
enum : int32_t { fiToString = 100, fiFileName, fiVersion, fiUserName, fiComment, fiAction };
enum : int32_t { flItem = 100, flCount, flToString, flFileName, flTriggerName };
}  // namespace

int32_t TQXTriggerFileInfo::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> members = {{"ToString", fiToString}, {"FileName", fiFileName},
                                                       {"Version", fiVersion},   {"UserName", fiUserName},
                                                       {"Comment", fiComment},   {"Action", fiAction}};
  return FindDispatchID(members, name);
}

bool TQXTriggerFileInfo::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>&) {
  switch (dispID) {
    case fiToString: result = Variant(ToString()); return true;
    case fiFileName: result = Variant(FFileName); return true;
    case fiVersion: result = Variant(FVersion); return true;
    case fiUserName: result = Variant(FUserName); return true;
    case fiComment: result = Variant(FComment); return true;
    case fiAction: result = Variant(FAction); return true;
    // An unknown ID leaves `result` untouched.
    default: return false;
  }
}

TDispatchMemberKind TQXTriggerFileInfo::GetMemberKind(TDispID dispID) {
  return dispID == fiToString ? TDispatchMemberKind::dmkMethod : TDispatchMemberKind::dmkProperty;
}

// --- the list -----------------------------------------------------------------------------------

int32_t TQXTriggerFiles::GetCount() {
  std::lock_guard guard(FLock);
  return static_cast<int32_t>(FItems.size());
}

bool TQXTriggerFiles::LoadFromFile(const std::string& fileName) {
  std::error_code ec;
  // With an error code, a failed check counts as "not there" instead of throwing. This exit comes
  // before the clearing, so a missing file keeps the current items, while an existing file that
  // cannot be parsed leaves the list empty.
  if (fileName.empty() || !std::filesystem::exists(fileName, ec)) return false;
  std::lock_guard guard(FLock);
  FItems.clear();
  TXmlDocument document = TXmlDocument::Create();
  if (!document.Load(fileName)) return false;
  FFileName = fileName;
  TXmlNode root = document.DocumentElement();
  if (std::optional<std::string> triggerName = root ? root.FindAttribute("TriggerName") : std::nullopt)
    FTriggerName = *triggerName;
  // The path begins with the root's name, so a document with another root matches nothing and the
  // load still returns true, with no items.
  for (const TXmlNode& item : document.SelectNodes("TriggerOutput/ArrayOfModifications/FileModificationItem"))
    FItems.push_back(MakeInterface<IQXTriggerFileInfo, TQXTriggerFileInfo>(
        item.GetAttribute("name"), ValueOfType(item, "Version"), ValueOfType(item, "User"),
        ValueOfType(item, "Comment"), ValueOfType(item, "Action")));
  return true;
}

bool TQXTriggerFiles::LoadFromVentrixContext(const TRef<IVentrixContext>& context) {
  if (!context) return false;
  TRef<IVentrixContextBuild> build = context->GetBuild();
  if (!build) return false;
  TRef<IVentrixContextChangeSets> changeSets = build->GetChangesSet();
  if (!changeSets) return false;
  // The entries are gathered in a local vector and moved in at the end, so the lock is not held
  // during the calls into the context, and readers see either the old items or the complete new
  // ones. The file name and trigger name are not touched.
  std::vector<TRef<IQXTriggerFileInfo>> items;
  for (int32_t c = 0; c < changeSets->GetCount(); ++c) {
    TRef<IVentrixContextChangeSet> changeSet = changeSets->GetChangeSets(c);
    TRef<IVentrixContextUser> user = changeSet->GetUser();
    std::string userName = user->GetFullname();
    if (userName.empty()) userName = user->GetName();
    TRef<IVentrixContextFiles> files = changeSet->GetFiles();
    for (int32_t f = 0; f < files->GetCount(); ++f) {
      TRef<IVentrixContextFile> file = files->GetFiles(f);
      items.push_back(MakeInterface<IQXTriggerFileInfo, TQXTriggerFileInfo>(
          file->GetRelativePathToFile(), changeSet->GetRepoChangeSetID(), userName, changeSet->GetComment(),
          file->GetActionName()));
    }
  }
  std::lock_guard guard(FLock);
  FItems = std::move(items);
  return false;
}

TRef<IQXTriggerFileInfo> TQXTriggerFiles::GetItem(int32_t index) {
  std::lock_guard guard(FLock);
  // The sign is tested before the cast, since -1 as size_t would become a huge number. For a list
  // of 3 the valid indexes are 0 to 2.
  if (index < 0 || static_cast<size_t>(index) >= FItems.size()) return nullptr;
  return FItems[static_cast<size_t>(index)];
}

void TQXTriggerFiles::Add(const std::string& fileName, const std::string& version, const std::string& userName,
                          const std::string& action, const std::string& comment) {
  // The constructor takes the comment before the action, the reverse of this method's parameters.
  // All are strings, so the compiler would not notice a swap.
  auto item = MakeInterface<IQXTriggerFileInfo, TQXTriggerFileInfo>(fileName, version, userName, comment, action);
  std::lock_guard guard(FLock);
  FItems.push_back(std::move(item));
}

std::string TQXTriggerFiles::ToString() {
  std::vector<TRef<IQXTriggerFileInfo>> items;
  {
    // Only the references are copied under the lock. The text is then built without it, which
    // works because an entry's fields never change, and other threads aren't held up by a long
    // list.
    std::lock_guard guard(FLock);
    items = FItems;
  }
  std::string text;
  for (const TRef<IQXTriggerFileInfo>& item : items) text += item->ToString() + "\r\n";
  return text;
}

std::string TQXTriggerFiles::GetFileName() { return GuardedGet(FLock, FFileName); }

std::string TQXTriggerFiles::GetTriggerName() { return GuardedGet(FLock, FTriggerName); }

int32_t TQXTriggerFiles::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> members = {{"Item", flItem},
                                                       {"Count", flCount},
                                                       {"ToString", flToString},
                                                       {"FileName", flFileName},
                                                       {"TriggerName", flTriggerName}};
  return FindDispatchID(members, name);
}

bool TQXTriggerFiles::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case flItem: {
      // An index is needed: a call without one is refused.
      if (args.empty()) return false;
      TRef<IQXTriggerFileInfo> item = GetItem(args[0].ToInteger());
      // An index outside the list is a successful call that answers null, unlike a missing index,
      // which makes the call fail.
      result = item ? Variant::FromDispatch(item) : Variant::Null();
      return true;
    }
    // The getters called from here take FLock themselves. It is not a recursive mutex, so this
    // method must not hold it around them.
    case flCount: result = Variant(GetCount()); return true;
    case flToString: result = Variant(ToString()); return true;
    case flFileName: result = Variant(GetFileName()); return true;
    case flTriggerName: result = Variant(GetTriggerName()); return true;
    default: return false;
  }
}

TDispatchMemberKind TQXTriggerFiles::GetMemberKind(TDispID dispID) {
  // Item counts as a method because it takes an index. Any ID other than these two is reported as
  // a property, even an unknown one.
  return dispID == flItem || dispID == flToString ? TDispatchMemberKind::dmkMethod
                                                  : TDispatchMemberKind::dmkProperty;
}

// --- the process-wide list -------------------------------------------------------------------------

namespace TriggerFilesUnit {

namespace {
// A static inside a function is built on first use, so the slot is ready even for a call made
// while other globals are still being initialised.
TGuardedValue<TRef<IQXTriggerFiles>>& Slot() {
  static TGuardedValue<TRef<IQXTriggerFiles>> slot;
  return slot;
}
}  // namespace

TRef<IQXTriggerFiles> Instance() {
  return Slot().GetOrMake([] { return MakeInterface<IQXTriggerFiles, TQXTriggerFiles>(); });
}

// Drops only the slot's own reference; a caller that still holds the old list keeps it, apart from
// the one Instance makes next.
void ShutDown() { Slot().Set(nullptr); }

// Hands over the function rather than a list, so each call through it gets the list that is
// current then, also after ShutDown.
void RegisterTypes() { TRootDescriptorFactory::SetTriggerFilesAccessor(&Instance); }

}  // namespace TriggerFilesUnit

std::string XmlFileRootName(const std::string& fileName) {
  TXmlDocument document = TXmlDocument::Create();
  if (!document.Load(fileName)) return {};
  const TXmlNode root = document.DocumentElement();
  // A document without a root element gives the same empty answer as an unreadable file.
  return root ? root.NodeName() : std::string();
}

}  // namespace Kestro::Core
