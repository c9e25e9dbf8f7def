// The action type registry: the one catalogue of every action type the
// engine can create (built-in, plug-in and package-defined). Each type is a
// `TQXActionTypeData` record filed under a category and indexed by display
// name and by identifier (the custom action ID, else the class name), all
// keys compared without regard to A-Z case. The registry also keeps the
// 16x16 action images of the designer, the property-page classes of action
// classes, and tells listeners (a host's action palette) of every change.
//
// One shared `TCoreActionService` is registered in the service container
// under `ICoreActionService` (RegisterTypes, an InitCore step); the accessor
// functions below reach its five interfaces.
//
// Threads: registration and unregistration run on the thread that starts the
// engine or loads packages; look-ups may run on any thread at the same time.
// A reader-writer lock guards the tables, and records are shared, so a record
// handed out (a snapshot, a listener's ActionAdded) stays valid after its type
// is unregistered. Listeners are called without the lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <functional>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Types.h"
#include "Core/Utils/Kestro.Core.Utils.Bitmap.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

// The class of a designer property page (the designer is not part of this
// system: the registry only keeps the classes).
using TPropertyPageClass = const TClassInfo*;
using TPropertyPageClasses = std::vector<TPropertyPageClass>;

// One registered action type.
struct TQXActionTypeData {
  TQXActionTypeData(TQXActionClass actionClass, std::string name, std::string category, std::string package,
                    std::string customActionID, std::string keywords)
      : ActionClass(actionClass),
        Name(std::move(name)),
        Category(std::move(category)),
        CustomActionID(std::move(customActionID)),
        Package(std::move(package)),
        Keywords(std::move(keywords)) {}
  TQXActionClass ActionClass;
  std::string Name;
  std::string Category;
  std::string CustomActionID;
  int32_t ImageIndex = -1;
  std::string Package;
  std::string Keywords;
};
using TQXActionTypeDataRef = std::shared_ptr<const TQXActionTypeData>;

// What the services of package-defined actions register per type.
struct TCustomActionRegoRec {
  std::string Name;
  std::string Category;
  std::string Package;
  TQXActionClass ActionClass = nullptr;
  // A BMP owned by the caller, or null.
  const TBitmap* Bitmap = nullptr;
  std::string CustomActionID;
  std::string SerializeAs;
  std::string SearchKeyWords;
};

// The 15 standard images, in image-list order.
enum class TQXImageType : uint8_t {
  aiBuild = 0,
  aiActionList,
  aiStatusRunning,
  aiStatusCompleted,
  aiStatusError,
  aiStatusErrorIgnored,
  aiStatusSkipped,
  aiTextNode,
  aiBreakPoint,
  aiDisabledBreakPoint,
  aiCurrentBreakPoint,
  aiWarning,
  aiProgramOutput,
  aiOtherMessages,
  aiExecuteCondition,
};
// The resource names of the standard images, by ordinal.
extern const char* const cStandardImageResourceNames[15];

// The designer's 16x16 image list (BMP images), safe to read from any
// thread.
class TQXImageList {
 public:
  int32_t Count() const;
  // The image at an index; an empty bitmap out of range.
  TBitmap Get(int32_t index) const;
  int32_t Add(const TBitmap& image);
  void Replace(int32_t index, const TBitmap& image);

 private:
  mutable std::mutex FLock;  // guards FImages
  std::vector<TBitmap> FImages;
};

// A blank 16x16 BMP, the image of a type whose own image cannot be read.
TBitmap BlankBitmap16();

// The pixel size of a BMP; false when the bytes are not a BMP.
bool GetBitmapSize(const TBitmap& bitmap, int32_t& width, int32_t& height);

class IActionRegistrationNotifier : public virtual IInterface {
 public:
  KS_INTERFACE(IActionRegistrationNotifier, "{397B1984-BB05-4BCA-B507-F8607F607011}")
  virtual void BeginBulkUpdate() = 0;
  virtual void BeginUpdate() = 0;
  virtual void ActionAdded(const TQXActionTypeDataRef& typeData) = 0;
  virtual void ActionRemoved(const std::string& customActionID) = 0;
  virtual void EndUpdate() = 0;
  virtual void EndBulkUpdate() = 0;
};

class ICoreActionService : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreActionService, "{5A0D023D-7839-468F-8C50-C3B2CBBB5517}")
  // The first registration of a class wins; later ones change nothing.
  virtual void RegisterAction(const std::string& category, TQXActionClass actionClass,
                              const std::string& iconResourceName) = 0;
  // The class of the type with that display name (any letter case); the one
  // registered last when several share it; null when unknown.
  virtual TQXActionClass FindActionClass(const std::string& name) = 0;
  virtual void RegisterPropertyPages(TQXActionClass actionClass, const TPropertyPageClasses& pages) = 0;
  // Passed on unchanged to the designer runtime's hook.
  virtual void RegisterPropertyEditor(const TTypeInfo* propertyType, TQXActionClass componentClass,
                                      const std::string& propertyName, const TClassInfo* editorClass) = 0;
};

class IBuildActionInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IBuildActionInfo, "{FFD04D00-1E09-4B7F-99CA-64D6D3FF1F28}")
  virtual TQXActionClass GetActionClass() = 0;
  virtual std::string GetActionClassName() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetCategory() = 0;
  virtual std::string GetCustomActionID() = 0;
  virtual int32_t GetImageIndex() = 0;
  virtual std::string GetPackage() = 0;
  virtual std::string GetKeywords() = 0;
};

class IBuildActionCategory : public virtual IInterface {
 public:
  KS_INTERFACE(IBuildActionCategory, "{71BB261A-F5D8-4487-A81A-AC8066EBBE3D}")
  virtual std::string GetName() = 0;
  virtual std::vector<TRef<IBuildActionInfo>> GetActions() = 0;
};

class ICoreActionServiceEx : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreActionServiceEx, "{CD2020C1-8307-4D56-86B7-9AF9B4D49A21}")
  // One snapshot per category, in category order.
  virtual void GetCategories(std::vector<TRef<IBuildActionCategory>>& list) = 0;
};

class IActionServiceInternal : public virtual IInterface {
 public:
  KS_INTERFACE(IActionServiceInternal, "{7B084DB6-E124-4291-9885-705977421D3B}")
  virtual void AddListener(const TRef<IActionRegistrationNotifier>& listener, bool replayExisting) = 0;
  virtual void RemoveListener(const TRef<IActionRegistrationNotifier>& listener) = 0;
  // False (and an empty list) when the class has no pages.
  virtual bool GetPropertyPageClasses(TQXActionClass actionClass, TPropertyPageClasses& pages) = 0;
  virtual TQXActionClass FindActionClass(const std::string& name) = 0;
  virtual std::string GetPackageByName(const std::string& name) = 0;
  virtual std::string GetPackageByID(const std::string& idOrClassName) = 0;
  virtual std::string GetCurrentPackageName() = 0;
  virtual void SetCurrentPackageName(const std::string& name) = 0;
  virtual std::string GetActionNameByID(const std::string& idOrClassName) = 0;
};

class ICoreActionImageManager : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreActionImageManager, "{2572857D-3839-4B3C-AC60-3CCC34281A7E}")
  // -1 when unknown.
  virtual int32_t GetImageIndexByID(const std::string& idOrClassName) = 0;
  virtual int32_t GetImageIndexByClass(TQXActionClass actionClass) = 0;
  virtual int32_t GetImageIndexByClassName(const std::string& idOrClassName) = 0;
  virtual void UpdateActionImageIndex(const TRef<IQXAction>& action) = 0;
  virtual std::shared_ptr<TQXImageList> GetImageList() = 0;
  virtual int32_t GetStandardImageIndex(TQXImageType image) = 0;
};

class ICoreCustomActionRegister : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreCustomActionRegister, "{577C9A2D-80DE-4D05-8414-AF7C33C676B4}")
  virtual void BeginUpdate() = 0;
  // Raises "Action [<name>] had no serialize as value" without SerializeAs.
  virtual void RegisterCustomAction(const TCustomActionRegoRec& rec) = 0;
  virtual void UnregisterCustomAction(const std::string& name, const std::string& category,
                                      const std::string& customActionID) = 0;
  virtual void EndUpdate() = 0;
};

// The designer runtime's property-editor registration (no designer here:
// a host that has one installs its hook; without one nothing happens).
using TRegisterPropertyEditorProc = std::function<void(const TTypeInfo* propertyType, TQXActionClass componentClass,
                                                       const std::string& propertyName, const TClassInfo* editorClass)>;
void SetRegisterPropertyEditorProc(TRegisterPropertyEditorProc proc);

// Provides the bytes of a named image resource of the module that holds a
// class (PNG or BMP). A host that ships images installs it; without one every
// icon load fails, so types get image index -1, and the standard images are
// blank 16x16 images.
using TImageResourceLoader = std::function<bool(TQXActionClass ownerClass, const std::string& resourceName,
                                                TBitmap& image)>;
void SetImageResourceLoader(TImageResourceLoader loader);

class TCoreActionService : public TInterfacedObject,
                           public virtual ICoreActionService,
                           public virtual ICoreActionServiceEx,
                           public virtual IActionServiceInternal,
                           public virtual ICoreActionImageManager,
                           public virtual ICoreCustomActionRegister {
 public:
  TCoreActionService();
  ~TCoreActionService() override;

  void RegisterAction(const std::string& category, TQXActionClass actionClass,
                      const std::string& iconResourceName) override;
  TQXActionClass FindActionClass(const std::string& name) override;
  void RegisterPropertyPages(TQXActionClass actionClass, const TPropertyPageClasses& pages) override;
  void RegisterPropertyEditor(const TTypeInfo* propertyType, TQXActionClass componentClass,
                              const std::string& propertyName, const TClassInfo* editorClass) override;

  void GetCategories(std::vector<TRef<IBuildActionCategory>>& list) override;

  void AddListener(const TRef<IActionRegistrationNotifier>& listener, bool replayExisting) override;
  void RemoveListener(const TRef<IActionRegistrationNotifier>& listener) override;
  bool GetPropertyPageClasses(TQXActionClass actionClass, TPropertyPageClasses& pages) override;
  std::string GetPackageByName(const std::string& name) override;
  std::string GetPackageByID(const std::string& idOrClassName) override;
  std::string GetCurrentPackageName() override;
  void SetCurrentPackageName(const std::string& name) override;
  std::string GetActionNameByID(const std::string& idOrClassName) override;

  int32_t GetImageIndexByID(const std::string& idOrClassName) override;
  int32_t GetImageIndexByClass(TQXActionClass actionClass) override;
  int32_t GetImageIndexByClassName(const std::string& idOrClassName) override;
  void UpdateActionImageIndex(const TRef<IQXAction>& action) override;
  std::shared_ptr<TQXImageList> GetImageList() override { return FImages; }
  int32_t GetStandardImageIndex(TQXImageType image) override { return static_cast<int32_t>(image); }

  void BeginUpdate() override;
  void RegisterCustomAction(const TCustomActionRegoRec& rec) override;
  void UnregisterCustomAction(const std::string& name, const std::string& category,
                              const std::string& customActionID) override;
  void EndUpdate() override;

 private:
  struct TCategory {
    std::string Name;
    std::vector<std::shared_ptr<TQXActionTypeData>> Types;
  };
  // Callers hold FLock exclusively.
  TCategory& GetOrCreateCategory(const std::string& name);
  void Index(const std::shared_ptr<TQXActionTypeData>& type);
  std::shared_ptr<TQXActionTypeData> FindByID(const std::string& idOrClassName) const;
  std::vector<TRef<IActionRegistrationNotifier>> Listeners() const;
  void NotifyAdded(const TQXActionTypeDataRef& type);

  mutable std::shared_mutex FLock;  // guards everything below except FImages
  std::vector<TRef<IActionRegistrationNotifier>> FListeners;
  std::vector<std::unique_ptr<TCategory>> FCategories;  // sorted, case-sensitive
  std::unordered_map<std::string, TCategory*> FCategoryByName;  // lower-cased keys
  std::unordered_map<std::string, std::shared_ptr<TQXActionTypeData>> FByName;
  std::unordered_map<std::string, std::shared_ptr<TQXActionTypeData>> FByID;
  std::unordered_map<TQXActionClass, TPropertyPageClasses> FPages;
  int32_t FFreeImageSlot = -1;
  std::string FCurrentPackageName = "Core";
  std::shared_ptr<TQXImageList> FImages;
};

// Accessors of the shared registry.
TRef<ICoreActionService> ActionService();
// Raise EAssertionFailed when the service lacks the interface.
TRef<IActionServiceInternal> ActionServiceInternal();
TRef<ICoreCustomActionRegister> CustomActionRegister();
// Null when the service lacks the interface.
TRef<ICoreActionImageManager> ActionImageManager();

namespace Actions::Service {
// Registers TCoreActionService as the shared ICoreActionService (InitCore).
void RegisterTypes();
// Releases the container's shared instance.
void Shutdown();
}  // namespace Actions::Service

}  // namespace Kestro::Core
