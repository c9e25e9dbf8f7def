/*
 * Keeps the registry of action types: records are filed under categories sorted by name and
 * indexed by lowercased name and ID, with FLock guarding these structures. Registration files a
 * record under the lock, then notifies listeners and registers the class for serialization with
 * the lock released, so that callbacks can use the service. The constructor adds the standard
 * images first, which gives them indexes 0 to 14, and the icons of action types follow. The
 * accessors resolve the service through the IoC container, so RegisterTypes has to run before
 * them.
 */
#include "Core/Actions/Kestro.Core.Actions.Service.h"

#include <algorithm>
#include <cstring>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Utils/Kestro.Core.Utils.Constants.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

// The position in this array is the image's index in the list, because the constructor adds them
// in this order: BUILD is 0 and ExecuteCondition is 14. Reordering the names changes what a stored
// index shows.
const char* const cStandardImageResourceNames[15] = {
    "BUILD",       "ACTIONLIST", "STATUSRUNNING",      "STATUSCOMPLETE", "STATUSERROR",
    "STATUSERRORIGNORED", "STATUSSKIPPED", "TEXTNODE", "BREAKPOINT", "DISABLEDBREAKPOINT",
    "CURRENTBREAKPOINT", "WARNING", "ProgramOutput", "OtherMessages", "ExecuteCondition"};

namespace {

// Both hooks are process-wide and may be empty, so callers take a copy and test it before the
// call.
TGuardedValue<TRegisterPropertyEditorProc> gRegisterPropertyEditor;
TGuardedValue<TImageResourceLoader> gImageLoader;

TImageResourceLoader ImageLoader() { return gImageLoader.Get(); }

// Builds the value from the highest byte down, so the result does not depend on the machine's byte
// order: 28 00 00 00 (hex) gives 40. There is no bounds check, so the caller must ensure that
// offset + 4 bytes exist.
uint32_t ReadLE32(const std::string& data, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[offset + static_cast<size_t>(i)]);
  return v;
}

// A blank 16x16 32-bit BMP: the standard image used when no host supplies
// image resources.
TBitmap BlankImage() {
  // Four bytes per pixel give 1024 bytes, and rows of 64 bytes need no padding to a multiple of
  // four. With the 14-byte file header and the 40-byte info header the whole image is 1078 bytes.
  constexpr uint32_t pixels = 16 * 16 * 4;
  constexpr uint32_t headerSize = 14 + 40;
  std::string d(headerSize + pixels, '\0');
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[off + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  d[0] = 'B';
  d[1] = 'M';
  // Total size goes to offset 2, the start of the pixels (54) to 10, and the info header with its
  // length, width and height starts at 14. Fields not written keep the zero fill, which for the
  // compression field means uncompressed.
  put32(2, headerSize + pixels);
  put32(10, headerSize);
  put32(14, 40);
  put32(18, 16);
  put32(22, 16);
  d[26] = 1;   // planes
  d[28] = 32;  // bits per pixel
  put32(34, pixels);
  return TBitmap{d};
}

}  // namespace

TBitmap BlankBitmap16() { return BlankImage(); }

namespace {

std::string ClassKey(TQXActionClass cls) { return cls ? LowerCaseAZ(cls->Name()) : std::string(); }

// A custom ID takes precedence over the class name, so several custom actions can share one action
// class and still have separate entries in FByID.
std::string IDKey(const TQXActionTypeData& t) {
  return t.CustomActionID.empty() ? ClassKey(t.ActionClass) : LowerCaseAZ(t.CustomActionID);
}

// A view of one registered type (shares the record).
class TBuildActionTestInfo : public TInterfacedObject, public virtual IBuildActionInfo {
 public:
  // Shared ownership keeps this view usable after the type has been unregistered.
  explicit TBuildActionTestInfo(TQXActionTypeDataRef data) : FData(std::move(data)) {}
  TQXActionClass GetActionClass() override { return FData->ActionClass; }
  // A custom action can be registered without a class, hence the test for null.
  std::string GetActionClassName() override { return FData->ActionClass ? FData->ActionClass->Name() : std::string(); }
  std::string GetName() override { return FData->Name; }
  std::string GetCategory() override { return FData->Category; }
  std::string GetCustomActionID() override { return FData->CustomActionID; }
  int32_t GetImageIndex() override { return FData->ImageIndex; }
  std::string GetPackage() override { return FData->Package; }
  std::string GetKeywords() override { return FData->Keywords; }

 private:
  TQXActionTypeDataRef FData;
};

class TBuildActionTestCategory : public TInterfacedObject, public virtual IBuildActionCategory {
 public:
  // The action list is fixed at construction, so types registered later appear only in a newly
  // fetched category.
  TBuildActionTestCategory(std::string name, std::vector<TRef<IBuildActionInfo>> actions)
      : FName(std::move(name)), FActions(std::move(actions)) {}
  std::string GetName() override { return FName; }
  std::vector<TRef<IBuildActionInfo>> GetActions() override { return FActions; }

 private:
  std::string FName;
  std::vector<TRef<IBuildActionInfo>> FActions;
};

// Calls EndUpdate on a listener whatever the notification in between does.
template <class F>
void Notify(const TRef<IActionRegistrationNotifier>& listener, F&& notify) {
  // This stands outside the try block: when BeginUpdate itself throws, no update has begun and
  // EndUpdate is not called.
  listener->BeginUpdate();
  try {
    notify();
  } catch (...) {
    listener->EndUpdate();
    throw;
  }
  listener->EndUpdate();
}

}  // namespace

bool GetBitmapSize(const TBitmap& bitmap, int32_t& width, int32_t& height) {
  const std::string& d = bitmap.Data;
  // 26 bytes reach exactly to the end of the height field, which starts at offset 22 and is four
  // bytes long, so the reads below stay inside the data.
  if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return false;
  uint32_t headerSize = ReadLE32(d, 14);
  // The older 12-byte header stores width and height as 16-bit values at other offsets, so it is
  // rejected rather than misread.
  if (headerSize < 40) return false;
  width = static_cast<int32_t>(ReadLE32(d, 18));
  int32_t h = static_cast<int32_t>(ReadLE32(d, 22));
  // A negative height marks a bitmap whose rows run from top to bottom; -16 is reported as 16.
  height = h < 0 ? -h : h;
  return true;
}

void SetRegisterPropertyEditorProc(TRegisterPropertyEditorProc proc) { gRegisterPropertyEditor.Set(std::move(proc)); }

void SetImageResourceLoader(TImageResourceLoader loader) { gImageLoader.Set(std::move(loader)); }

// ---------------------------------------------------------------------------
// TQXImageList
// ---------------------------------------------------------------------------

int32_t TQXImageList::Count() const {
  std::lock_guard guard(FLock);
  return static_cast<int32_t>(FImages.size());
}

TBitmap TQXImageList::Get(int32_t index) const {
  std::lock_guard guard(FLock);
  // An index outside the list, including the -1 that stands for no image, gives an empty bitmap.
  if (index < 0 || static_cast<size_t>(index) >= FImages.size()) return {};
  return FImages[static_cast<size_t>(index)];
}

int32_t TQXImageList::Add(const TBitmap& image) {
  std::lock_guard guard(FLock);
  FImages.push_back(image);
  // The index is worked out under the same lock as the insertion, so two concurrent calls cannot
  // return the same one.
  return static_cast<int32_t>(FImages.size()) - 1;
}

void TQXImageList::Replace(int32_t index, const TBitmap& image) {
  std::lock_guard guard(FLock);
  if (index >= 0 && static_cast<size_t>(index) < FImages.size()) FImages[static_cast<size_t>(index)] = image;
}

// ---------------------------------------------------------------------------
// TCoreActionService
// ---------------------------------------------------------------------------

TCoreActionService::TCoreActionService() : FImages(std::make_shared<TQXImageList>()) {
  // The loader is read once here, so a host that supplies its own standard images must set it
  // before the service is created. A loader set later serves only the icons that RegisterAction
  // loads.
  TImageResourceLoader loader = ImageLoader();
  for (const char* name : cStandardImageResourceNames) {
    TBitmap image;
    // A blank image takes the place of one that cannot be loaded, since skipping it would shift
    // the indexes of the standard images after it.
    if (!loader || !loader(nullptr, name, image)) image = BlankImage();
    FImages->Add(image);
  }
}

TCoreActionService::~TCoreActionService() = default;

// The caller must hold FLock exclusively. Names that differ only in letter case share one
// category, which keeps the spelling it was first created with.
TCoreActionService::TCategory& TCoreActionService::GetOrCreateCategory(const std::string& name) {
  std::string key = LowerCaseAZ(name);
  auto it = FCategoryByName.find(key);
  if (it != FCategoryByName.end()) return *it->second;
  auto category = std::make_unique<TCategory>();
  category->Name = name;
  // The map can hold a plain pointer because the vector owns categories through unique_ptr:
  // inserting moves the owners, not the categories themselves.
  TCategory* raw = category.get();
  // Finds the first name that is not smaller, which keeps the vector sorted: with Files and Web
  // present, Registry goes between them. This comparison is case-sensitive, unlike the key.
  auto pos = std::find_if(FCategories.begin(), FCategories.end(),
                          [&](const std::unique_ptr<TCategory>& c) { return c->Name >= name; });
  FCategories.insert(pos, std::move(category));
  FCategoryByName[key] = raw;
  return *raw;
}

// The caller must hold FLock exclusively and have checked the ID for duplicates. Names are not
// checked, so a later type of the same name takes over the entry in FByName.
void TCoreActionService::Index(const std::shared_ptr<TQXActionTypeData>& type) {
  FByName[LowerCaseAZ(type->Name)] = type;
  FByID[IDKey(*type)] = type;
}

// Takes no lock itself; callers already hold FLock, which must not be locked again on the same
// thread.
std::shared_ptr<TQXActionTypeData> TCoreActionService::FindByID(const std::string& idOrClassName) const {
  auto it = FByID.find(LowerCaseAZ(idOrClassName));
  return it == FByID.end() ? nullptr : it->second;
}

// Returns a copy so that listeners are called without the lock and may add or remove listeners
// meanwhile. One removed after the copy was made can still receive that notification.
std::vector<TRef<IActionRegistrationNotifier>> TCoreActionService::Listeners() const {
  std::shared_lock guard(FLock);
  return FListeners;
}

void TCoreActionService::NotifyAdded(const TQXActionTypeDataRef& type) {
  // An exception from a listener leaves this loop, so the listeners after it are not told.
  for (const auto& listener : Listeners()) Notify(listener, [&] { listener->ActionAdded(type); });
}

// Works in two locked steps with the icon loaded between them, so that the host's loader runs
// without the lock. A class that is already registered is ignored silently.
void TCoreActionService::RegisterAction(const std::string& category, TQXActionClass actionClass,
                                        const std::string& iconResourceName) {
  if (!actionClass) throw EArgumentException("RegisterAction needs an action class");
  std::shared_ptr<TQXActionTypeData> type;
  {
    std::unique_lock guard(FLock);
    if (FByID.contains(ClassKey(actionClass))) return;
    GetOrCreateCategory(category);
    // The package name is read under the lock here, so the type belongs to the package that was
    // current when registration started.
    type = std::make_shared<TQXActionTypeData>(actionClass, ActionClassName(actionClass), category,
                                               FCurrentPackageName, std::string(), ActionClassKeywords(actionClass));
  }
  int32_t imageIndex = -1;
  // Outside this mode, or without a resource name, the loader is not called and the index stays
  // -1.
  if (_ISIDE() && !iconResourceName.empty()) {
    try {
      TBitmap image;
      TImageResourceLoader loader = ImageLoader();
      int32_t w = 0, h = 0;
      // Only images of exactly 16 by 16 are taken; a 32 by 32 icon leaves the type at -1.
      if (loader && loader(actionClass, iconResourceName, image) && GetBitmapSize(image, w, h) && w == 16 && h == 16)
        imageIndex = FImages->Add(image);
    } catch (const std::exception&) {
      // A missing or unreadable icon leaves the type without an image.
      imageIndex = -1;
    }
  }
  // The index is set before the record is filed, so no reader of the registry sees it change
  // afterwards.
  type->ImageIndex = imageIndex;
  {
    std::unique_lock guard(FLock);
    // Another thread may have registered the class meanwhile: first wins.
    if (FByID.contains(ClassKey(actionClass))) return;
    GetOrCreateCategory(category).Types.push_back(type);
    Index(type);
  }
  NotifyAdded(type);
  // The class's own serialize name, else its class name.
  TSerializationRegistry::RegisterClass(*actionClass,
                                        actionClass->Attribute<SerializeAs>() ? std::string() : actionClass->Name());
}

// Null means either that the name is unknown or that its record was registered without a class.
TQXActionClass TCoreActionService::FindActionClass(const std::string& name) {
  std::shared_lock guard(FLock);
  auto it = FByName.find(LowerCaseAZ(name));
  return it == FByName.end() ? nullptr : it->second->ActionClass;
}

void TCoreActionService::RegisterPropertyPages(TQXActionClass actionClass, const TPropertyPageClasses& pages) {
  std::unique_lock guard(FLock);
  // Creates the entry on first use and appends afterwards, so repeated calls for a class
  // accumulate pages in call order and duplicates are kept.
  auto& list = FPages[actionClass];
  list.insert(list.end(), pages.begin(), pages.end());
}

void TCoreActionService::RegisterPropertyEditor(const TTypeInfo* propertyType, TQXActionClass componentClass,
                                                const std::string& propertyName, const TClassInfo* editorClass) {
  // Without a host procedure the registration is dropped, not kept for a procedure set later.
  if (TRegisterPropertyEditorProc proc = gRegisterPropertyEditor.Get()) proc(propertyType, componentClass, propertyName, editorClass);
}

void TCoreActionService::GetCategories(std::vector<TRef<IBuildActionCategory>>& list) {
  list.clear();
  std::shared_lock guard(FLock);
  // Categories without types are listed too, with no actions, because unregistering a type does
  // not remove its category.
  for (const auto& category : FCategories) {
    std::vector<TRef<IBuildActionInfo>> infos;
    for (const auto& type : category->Types) infos.push_back(MakeInterface<IBuildActionInfo, TBuildActionTestInfo>(type));
    list.push_back(MakeInterface<IBuildActionCategory, TBuildActionTestCategory>(category->Name, std::move(infos)));
  }
}

void TCoreActionService::AddListener(const TRef<IActionRegistrationNotifier>& listener, bool replayExisting) {
  if (!listener) return;
  std::vector<TQXActionTypeDataRef> existing;
  {
    std::unique_lock guard(FLock);
    // Adding the listener and copying the existing types happen under one lock: a type filed
    // before it is in the copy, and one filed after it is announced through NotifyAdded.
    FListeners.push_back(listener);
    if (replayExisting)
      for (const auto& category : FCategories)
        for (const auto& type : category->Types) existing.push_back(type);
  }
  if (!replayExisting) return;
  // The whole replay runs inside one BeginUpdate and EndUpdate pair, without the lock.
  Notify(listener, [&] {
    for (const auto& type : existing) listener->ActionAdded(type);
  });
}

void TCoreActionService::RemoveListener(const TRef<IActionRegistrationNotifier>& listener) {
  std::unique_lock guard(FLock);
  // Only the first match is removed, so a listener added twice must be removed twice.
  auto it = std::find_if(FListeners.begin(), FListeners.end(),
                         [&](const TRef<IActionRegistrationNotifier>& l) { return SameObject(l, listener); });
  if (it != FListeners.end()) FListeners.erase(it);
}

bool TCoreActionService::GetPropertyPageClasses(TQXActionClass actionClass, TPropertyPageClasses& pages) {
  pages.clear();
  std::shared_lock guard(FLock);
  // The lookup is by the exact class, so pages registered for a base class are not returned for a
  // class derived from it.
  auto it = FPages.find(actionClass);
  if (it == FPages.end() || it->second.empty()) return false;
  pages = it->second;
  return true;
}

std::string TCoreActionService::GetPackageByName(const std::string& name) {
  std::shared_lock guard(FLock);
  auto it = FByName.find(LowerCaseAZ(name));
  return it == FByName.end() ? std::string() : it->second->Package;
}

std::string TCoreActionService::GetPackageByID(const std::string& idOrClassName) {
  std::shared_lock guard(FLock);
  auto type = FindByID(idOrClassName);
  return type ? type->Package : std::string();
}

std::string TCoreActionService::GetCurrentPackageName() {
  std::shared_lock guard(FLock);
  return FCurrentPackageName;
}

void TCoreActionService::SetCurrentPackageName(const std::string& name) {
  GuardedSet(FLock, FCurrentPackageName, name);
}

std::string TCoreActionService::GetActionNameByID(const std::string& idOrClassName) {
  std::shared_lock guard(FLock);
  auto type = FindByID(idOrClassName);
  return type ? type->Name : std::string();
}

int32_t TCoreActionService::GetImageIndexByID(const std::string& idOrClassName) {
  std::shared_lock guard(FLock);
  auto type = FindByID(idOrClassName);
  return type ? type->ImageIndex : -1;
}

int32_t TCoreActionService::GetImageIndexByClass(TQXActionClass actionClass) {
  if (!actionClass) return -1;
  // Searches by class name, which is the key of types registered without a custom ID.
  return GetImageIndexByID(actionClass->Name());
}

int32_t TCoreActionService::GetImageIndexByClassName(const std::string& idOrClassName) {
  return GetImageIndexByID(idOrClassName);
}

void TCoreActionService::UpdateActionImageIndex(const TRef<IQXAction>& action) {
  if (!action) return;
  // The class comes from the object behind the interface; when it is not registered, the action's
  // index is set to -1.
  action->SetimageIndex(GetImageIndexByClass(TClassInfo::Of(action->GetObjectImplmentation())));
}

// Brackets a batch of registrations for the listeners, separately from the BeginUpdate and
// EndUpdate pair around single notifications. The caller must pair this with EndUpdate, as no
// nesting is counted here.
void TCoreActionService::BeginUpdate() {
  for (const auto& listener : Listeners()) listener->BeginBulkUpdate();
}

void TCoreActionService::EndUpdate() {
  for (const auto& listener : Listeners()) listener->EndBulkUpdate();
}

void TCoreActionService::RegisterCustomAction(const TCustomActionRegoRec& rec) {
  std::shared_ptr<TQXActionTypeData> type;
  {
    std::unique_lock guard(FLock);
    // Duplicates return before the check below, so registering a known ID again does not throw
    // even when its serialize name is empty.
    if (FByID.contains(LowerCaseAZ(rec.CustomActionID))) return;
    // Thrown before anything is changed, so a rejected record leaves the registry and the free
    // image slot as they were.
    if (rec.SerializeAs.empty()) throw Exception("Action [" + rec.Name + "] had no serialize as value");
    type = std::make_shared<TQXActionTypeData>(rec.ActionClass, rec.Name, rec.Category, rec.Package,
                                               rec.CustomActionID, rec.SearchKeyWords);
    // Takes the free slot and clears it at once, so the next registration cannot use it too. If a
    // removed type had image 17, a new type with a valid bitmap gets 17 and the list does not
    // grow.
    int32_t slot = FFreeImageSlot;
    FFreeImageSlot = -1;
    int32_t imageIndex = -1;
    if (rec.Bitmap) {
      try {
        int32_t w = 0, h = 0;
        if (GetBitmapSize(*rec.Bitmap, w, h) && w == 16 && h == 16) {
          if (slot != -1 && slot < FImages->Count()) {
            FImages->Replace(slot, *rec.Bitmap);
            imageIndex = slot;
          } else {
            imageIndex = FImages->Add(*rec.Bitmap);
          }
        }
      } catch (const std::exception&) {
        // An image that cannot be taken leaves the type without one.
        imageIndex = -1;
      }
    }
    type->ImageIndex = imageIndex;
    GetOrCreateCategory(rec.Category).Types.push_back(type);
    Index(type);
  }
  NotifyAdded(type);
  // This runs after the lock is released, and a record without a class has nothing to register for
  // serialization.
  if (rec.ActionClass) TSerializationRegistry::RegisterClass(*rec.ActionClass, rec.SerializeAs);
}

void TCoreActionService::UnregisterCustomAction(const std::string& name, const std::string& category,
                                                const std::string& customActionID) {
  // Listeners are told first, while the record can still be looked up, and before the lock is
  // taken. They are told even when no such type is found below.
  for (const auto& listener : Listeners()) Notify(listener, [&] { listener->ActionRemoved(customActionID); });
  std::unique_lock guard(FLock);
  std::shared_ptr<TQXActionTypeData> type;
  // A given ID alone decides; the name is used only when the ID is empty.
  if (!customActionID.empty()) {
    auto it = FByID.find(LowerCaseAZ(customActionID));
    if (it != FByID.end()) type = it->second;
  } else {
    auto it = FByName.find(LowerCaseAZ(name));
    if (it != FByName.end()) type = it->second;
  }
  if (!type) return;
  auto byName = FByName.find(LowerCaseAZ(type->Name));
  // The entry is erased only while it still points to this record. If types A and B were both
  // named Copy, the entry belongs to B, and removing A must leave it in place.
  if (byName != FByName.end() && byName->second == type) FByName.erase(byName);
  auto byID = FByID.find(IDKey(*type));
  if (byID != FByID.end() && byID->second == type) FByID.erase(byID);
  // The record leaves the category it is filed under (whatever category the
  // caller named), and no category is created for the removal.
  (void)category;
  auto cat = FCategoryByName.find(LowerCaseAZ(type->Category));
  if (cat != FCategoryByName.end()) {
    auto& types = cat->second->Types;
    // Compares record pointers, so another type with the same name stays. The local reference
    // keeps the record alive for the read of its image index below.
    types.erase(std::remove(types.begin(), types.end(), type), types.end());
  }
  // The image stays in the list so that other indexes do not shift. One slot is remembered: after
  // removing types with images 17 and then 18, only 18 is reused.
  if (type->ImageIndex != -1) FFreeImageSlot = type->ImageIndex;
}

// ---------------------------------------------------------------------------
// Accessors and registration
// ---------------------------------------------------------------------------

TRef<ICoreActionService> ActionService() { return TCoreIoC::Resolve<ICoreActionService>(); }

TRef<IActionServiceInternal> ActionServiceInternal() {
  auto result = ActionService().As<IActionServiceInternal>();
  // The registered service has to implement this second interface as well, so a replacement that
  // offers only ICoreActionService fails here rather than at a later call.
  Assert(static_cast<bool>(result), "Assertion failure (Kestro.Core.Actions.Service.cpp)");
  return result;
}

TRef<ICoreCustomActionRegister> CustomActionRegister() {
  auto result = ActionService().As<ICoreCustomActionRegister>();
  Assert(static_cast<bool>(result), "Assertion failure (Kestro.Core.Actions.Service.cpp)");
  return result;
}

// Unlike the two accessors above, this one returns the result of the interface query without
// asserting it.
TRef<ICoreActionImageManager> ActionImageManager() { return ActionService().As<ICoreActionImageManager>(); }

namespace Actions::Service {
void RegisterTypes() { TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true); }
void Shutdown() { TCoreIoC::ReleaseSingleton<ICoreActionService>(); }
}  // namespace Actions::Service

}  // namespace Kestro::Core
