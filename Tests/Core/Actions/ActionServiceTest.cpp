// The action type registry: categories, indexes, images, listeners,
// custom-action registration, and look-ups racing registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Actions/TestActionClasses.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core::Testing {

// Classes registered under various names (the registry keys classes by name).
class TRunListTestAction : public TQXAction {
  KS_REFLECT(TRunListTestAction)
 public:
  static std::string GetActionName() { return "Run Action List"; }
};
// Returns the same action name as TRunListTestAction, which leaves a look-up by that name with two
// candidates. CategoriesAndLookUps relies on this clash.
class TSameNameTestAction : public TQXAction {
  KS_REFLECT(TSameNameTestAction)
 public:
  static std::string GetActionName() { return "Run Action List"; }
};
class TZipTestAction : public TQXAction {
  KS_REFLECT(TZipTestAction)
 public:
  static std::string GetActionName() { return "Zip Files"; }
};

KS_BEGIN_CLASS(TRunListTestAction, TQXAction)
  KS_ACTION_CLASS(TRunListTestAction);
KS_END_CLASS
KS_BEGIN_CLASS(TSameNameTestAction, TQXAction)
  KS_ACTION_CLASS(TSameNameTestAction);
KS_END_CLASS
KS_BEGIN_CLASS(TZipTestAction, TQXAction)
  KS_ACTION_CLASS(TZipTestAction);
  // Gives the class a serialize name different from its class name; CategoriesAndLookUps finds the
  // class again through this exact string.
  c.Attribute(SerializeAs("action.test.zip"));
KS_END_CLASS

namespace {

// Records what a listener hears.
class TRecordingListener : public TInterfacedObject, public virtual IActionRegistrationNotifier {
 public:
  // One entry per call, in call order. Additions are recorded by type name and removals by id, so
  // the same custom action shows up as "Added Custom x" and later "Removed x".
  std::vector<std::string> Heard;
  void BeginBulkUpdate() override { Heard.push_back("BeginBulk"); }
  void BeginUpdate() override { Heard.push_back("Begin"); }
  void ActionAdded(const TQXActionTypeDataRef& typeData) override { Heard.push_back("Added " + typeData->Name); }
  void ActionRemoved(const std::string& id) override { Heard.push_back("Removed " + id); }
  void EndUpdate() override { Heard.push_back("End"); }
  void EndBulkUpdate() override { Heard.push_back("EndBulk"); }
};

// Builds just the 54 header bytes of a BMP, with no pixel data. Only the signature, the info
// header size, the width and the height are filled in; every other byte stays zero.
TBitmap Image(int32_t w, int32_t h) {
  std::string d(54, '\0');
  // Writes the value lowest byte first, as BMP requires, whatever the byte order of the machine:
  // 40 at offset 14 becomes 28 00 00 00 (hex) in bytes 14 to 17.
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[off + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  d[0] = 'B';
  d[1] = 'M';
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  return TBitmap{d};
}

// Derives name and serialize name from the id, so "a" gives "Custom a" and "action.custom.a". The
// record holds the caller's bitmap pointer, which must stay valid while the record is in use; null
// means no image.
TCustomActionRegoRec Custom(const std::string& id, const TBitmap* bitmap) {
  TCustomActionRegoRec rec;
  rec.Name = "Custom " + id;
  rec.Category = "Packages";
  rec.Package = "pkg";
  // Every custom action shares this one class, so only the id and the strings made from it tell
  // two registrations apart.
  rec.ActionClass = &TScriptedTestAction::StaticClassInfo();
  rec.Bitmap = bitmap;
  rec.CustomActionID = id;
  rec.SerializeAs = "action.custom." + id;
  return rec;
}

TEST(ActionService, CategoriesAndLookUps) {
  TRef<TCoreActionService> service = MakeObject<TCoreActionService>();
  service->RegisterAction("Zip", &TZipTestAction::StaticClassInfo(), "");
  service->RegisterAction("File Sets", &TRunListTestAction::StaticClassInfo(), "");
  // Differs from the category above only in case. Both actions must land in one category, which
  // keeps the spelling registered first.
  service->RegisterAction("file sets", &TSameNameTestAction::StaticClassInfo(), "");
  service->RegisterAction("archive", &TScriptedTestAction::StaticClassInfo(), "");
  // A second registration of a class changes nothing.
  service->RegisterAction("Other", &TZipTestAction::StaticClassInfo(), "");

  std::vector<TRef<IBuildActionCategory>> categories;
  service->GetCategories(categories);
  std::vector<std::string> names;
  for (const auto& c : categories) names.push_back(c->GetName());
  // The order is case-sensitive: "archive" comes after "Zip" because capitals sort before small
  // letters. The list also shows that the repeated registration created no "Other" category.
  EXPECT_EQ(names, (std::vector<std::string>{"File Sets", "Zip", "archive"}));
  EXPECT_EQ(categories[0]->GetActions().size(), 2u);
  EXPECT_EQ(categories[1]->GetActions()[0]->GetActionClassName(), "TZipTestAction");
  // "Core" is the package reported when no current package name was set before registering.
  EXPECT_EQ(categories[1]->GetActions()[0]->GetPackage(), "Core");
  EXPECT_EQ(categories[2]->GetActions()[0]->GetKeywords(), "test scripted");

  // Names are matched without regard to case, and of the two classes sharing this name the one
  // registered later is returned.
  EXPECT_EQ(service->FindActionClass("run action list"), &TSameNameTestAction::StaticClassInfo());
  EXPECT_EQ(service->FindActionClass("nothing"), nullptr);
  // For a type registered by class, the id is the class name, again matched without regard to
  // case.
  EXPECT_EQ(service->GetActionNameByID("tziptestaction"), "Zip Files");
  EXPECT_EQ(service->GetPackageByName("Zip Files"), "Core");
  // Outside the designer registered types have no image; the standard ones are there.
  EXPECT_EQ(service->GetImageIndexByClass(&TZipTestAction::StaticClassInfo()), -1);
  // The standard images take indexes 0 to 14, so the first custom image can expect index 15.
  EXPECT_EQ(service->GetImageList()->Count(), 15);
  EXPECT_EQ(service->GetStandardImageIndex(TQXImageType::aiExecuteCondition), 14);
  // Registration makes the class readable by its serialize name.
  EXPECT_EQ(TSerializationRegistry::FindClass("action.test.zip"), &TZipTestAction::StaticClassInfo());

  service->SetCurrentPackageName("Plugin");
  // A second service is needed because the first already holds TZipTestAction and would ignore
  // another registration, package included.
  TRef<TCoreActionService> other = MakeObject<TCoreActionService>();
  other->SetCurrentPackageName("Plugin");
  other->RegisterAction("X", &TZipTestAction::StaticClassInfo(), "");
  EXPECT_EQ(other->GetPackageByID("TZipTestAction"), "Plugin");
}

TEST(ActionService, PropertyPagesConcatenate) {
  TRef<TCoreActionService> service = MakeObject<TCoreActionService>();
  TPropertyPageClasses pages;
  EXPECT_FALSE(service->GetPropertyPageClasses(&TZipTestAction::StaticClassInfo(), pages));
  EXPECT_TRUE(pages.empty());
  const TClassInfo* a = &TRunListTestAction::StaticClassInfo();
  const TClassInfo* b = &TSameNameTestAction::StaticClassInfo();
  service->RegisterPropertyPages(&TZipTestAction::StaticClassInfo(), {a});
  service->RegisterPropertyPages(&TZipTestAction::StaticClassInfo(), {b, a});
  EXPECT_TRUE(service->GetPropertyPageClasses(&TZipTestAction::StaticClassInfo(), pages));
  // Later pages are appended in the order given and duplicates are kept: {a} followed by {b, a}
  // gives {a, b, a}.
  EXPECT_EQ(pages, (TPropertyPageClasses{a, b, a}));
}

TEST(ActionService, CustomActionsReuseTheFreedImageSlot) {
  TRef<TCoreActionService> service = MakeObject<TCoreActionService>();
  TBitmap small = Image(16, 16);
  TBitmap large = Image(32, 32);
  service->RegisterCustomAction(Custom("a", &small));
  EXPECT_EQ(service->GetImageIndexByID("A"), 15);
  EXPECT_EQ(TSerializationRegistry::FindClass("action.custom.a"), &TScriptedTestAction::StaticClassInfo());
  service->UnregisterCustomAction("Custom a", "Packages", "a");
  EXPECT_EQ(service->GetImageIndexByID("a"), -1);
  service->RegisterCustomAction(Custom("b", &small));
  // Index 15, freed by "a", is taken again, so the list grows to 16 images and not 17.
  EXPECT_EQ(service->GetImageIndexByID("b"), 15);
  EXPECT_EQ(service->GetImageList()->Count(), 16);
  // The id alone is enough to unregister; name and category may be empty.
  service->UnregisterCustomAction("", "", "b");
  service->RegisterCustomAction(Custom("c", &large));
  // The 32x32 image yields no index, yet it consumes the free slot 15. The next 16x16 image is
  // therefore appended at 16.
  EXPECT_EQ(service->GetImageIndexByID("c"), -1);
  service->RegisterCustomAction(Custom("d", &small));
  EXPECT_EQ(service->GetImageIndexByID("d"), 16);  // the slot was used up

  TCustomActionRegoRec bad = Custom("e", nullptr);
  bad.SerializeAs.clear();
  try {
    service->RegisterCustomAction(bad);
    // FAIL returns from the test without throwing, so the handler below sees only what
    // RegisterCustomAction raised.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Action [Custom e] had no serialize as value");
  }
  // Unregistering under a wrong category removes the type from its own
  // category and creates no other.
  service->UnregisterCustomAction("", "Nowhere", "d");
  std::vector<TRef<IBuildActionCategory>> categories;
  service->GetCategories(categories);
  // Must be fatal, since the next line indexes the first element. A single category shows that
  // neither "Nowhere" nor anything from the rejected "e" was left behind.
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0]->GetActions().size(), 1u);  // "c"
}

TEST(ActionService, ListenersHearEveryChange) {
  TRef<TCoreActionService> service = MakeObject<TCoreActionService>();
  service->RegisterAction("Zip", &TZipTestAction::StaticClassInfo(), "");
  TRef<TRecordingListener> quiet = MakeObject<TRecordingListener>();
  TRef<TRecordingListener> replayed = MakeObject<TRecordingListener>();
  service->AddListener(TRef<IActionRegistrationNotifier>(quiet), false);
  // Passing true replays the types already registered, bracketed like a live change; with false
  // the listener hears only later changes.
  service->AddListener(TRef<IActionRegistrationNotifier>(replayed), true);
  EXPECT_TRUE(quiet->Heard.empty());
  EXPECT_EQ(replayed->Heard, (std::vector<std::string>{"Begin", "Added Zip Files", "End"}));

  TBitmap small = Image(16, 16);
  service->BeginUpdate();
  service->RegisterCustomAction(Custom("x", &small));
  service->UnregisterCustomAction("", "", "x");
  service->EndUpdate();
  // The explicit update arrives as the bulk pair, while each registration or removal inside it
  // still sends its own Begin and End.
  EXPECT_EQ(quiet->Heard, (std::vector<std::string>{"BeginBulk", "Begin", "Added Custom x", "End", "Begin",
                                                    "Removed x", "End", "EndBulk"}));
  // A newly made reference is passed here, so the listener is recognised by the object behind it.
  service->RemoveListener(TRef<IActionRegistrationNotifier>(quiet));
  service->RegisterCustomAction(Custom("y", &small));
  EXPECT_EQ(quiet->Heard.size(), 8u);
}

TEST(ActionService, LookUpsRaceRegistrationsSafely) {
  TRef<TCoreActionService> service = MakeObject<TCoreActionService>();
  std::atomic<bool> done{false};
  // Written only by the reader thread and read here only after the join, so it needs no lock.
  std::vector<TRef<IBuildActionCategory>> kept;
  std::thread reader([&] {
    while (!done.load()) {
      // Results are ignored because the type may or may not be registered at that moment; the
      // calls exist to overlap with the writer.
      service->GetImageIndexByID("r1");
      service->FindActionClass("Custom r1");
      service->GetPackageByName("Custom r2");
      std::vector<TRef<IBuildActionCategory>> categories;
      service->GetCategories(categories);
      // A snapshot stays readable after its types are unregistered.
      for (const auto& c : categories)
        for (const auto& info : c->GetActions()) (void)info->GetName().size();
      kept = categories;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Cycles through r0, r1 and r2, the last two being those the reader asks for. Each is removed
    // before the next is added, so at most one exists at a time.
    std::string id = "r" + std::to_string(i % 3);
    service->RegisterCustomAction(Custom(id, nullptr));
    service->UnregisterCustomAction("", "", id);
  }
  done = true;
  // Must precede the loop over kept, and the thread must end before the locals it captured by
  // reference go away.
  reader.join();
  for (const auto& c : kept)
    for (const auto& info : c->GetActions()) EXPECT_FALSE(info->GetName().empty());
}

}  // namespace
}  // namespace Kestro::Core::Testing
