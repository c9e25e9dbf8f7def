// The project-object list, its services, XML objects and their registries.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/ProjectObjects/FakeProjectObject.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.XMLObject.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

// Makes a new object on each call, so two calls with the same name and category give two distinct
// objects. The tests on shared names rest on that and compare pointers, not names.
TRef<KestroTest::TFakeProjectObject> Obj(const std::string& name, const std::string& category) {
  return MakeObject<KestroTest::TFakeProjectObject>(name, category);
}

}  // namespace

TEST(ProjectObjectList, NamesAreCategoryAndNameIgnoringCase) {
  auto list = MakeObject<TQXProjectObjectList>();
  auto first = Obj("A", "FileSetObject");
  list->AddObject(first);
  // A second object of the name (a second define of it) is kept behind the
  // first; the same object is kept once.
  auto second = Obj("a", "fileSetObject");
  list->AddObject(second);
  list->AddObject(first);
  // Three adds leave two entries: first and second share a name but are different objects, and the
  // repeated add of first changes nothing.
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->CountObjects("a", "FILESETOBJECT"), 2);
  // With two matches the lookup by name returns the one added first, whatever the case of the text
  // asked for.
  EXPECT_EQ(list->GetObjectByName("a", "FILESETOBJECT").Get(), first.Get());
  auto other = Obj("a", "ListObject");
  list->AddObject(other);
  list->AddObject(nullptr);
  // The null is dropped without an error, so the count is 3 and not 4.
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->CountObjects("A", "ListObject"), 1);
  EXPECT_EQ(list->CountObjects("B", "ListObject"), 0);
  // This lookup takes no category, so A, a and the ListObject a match alike; the first added wins.
  EXPECT_EQ(list->FindObjectByName("A").Get(), first.Get());
  EXPECT_FALSE(list->IsDuplicateObject("", "X"));
  EXPECT_TRUE(list->IsDuplicateObject("A", "listobject"));
  // With three entries the valid indexes are 0 to 2. GetObject answers null on either side of that
  // range, while ProjectObjects raises for the same index 3.
  EXPECT_EQ(list->GetObject(3).Get(), nullptr);
  EXPECT_EQ(list->GetObject(-1).Get(), nullptr);
  EXPECT_THROW(list->ProjectObjects(3), EArgumentOutOfRangeException);
  list->ResetObjects();
  // A count of exactly 1 also shows that the repeated add of first left no second entry, which
  // would have been reset twice.
  EXPECT_EQ(first->Resets, 1);
  EXPECT_EQ(second->Resets, 1);
  EXPECT_EQ(other->Resets, 1);
  // Removing an object takes that one only, never another of its name.
  list->RemoveObject(second);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetObjectByName("A", "FileSetObject").Get(), first.Get());
  // second has already left the list. A removal that matched by name would now take first, so the
  // count has to stay at 2.
  list->RemoveObject(second);
  EXPECT_EQ(list->GetCount(), 2);
  // Deletion goes by name and category. Only first still has this pair, so other, which shares
  // just the name, stays and moves to index 0.
  list->DeleteObject("A", "FileSetObject");
  EXPECT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->ProjectObjects(0).Get(), other.Get());
}

// Holding an object of a shared name holds that object, not the first of
// its name.
TEST(ProjectObjectList, AcquireThisObjectHoldsThatOne) {
  auto list = MakeObject<TQXProjectObjectList>();
  auto first = Obj("Out", "FileSetObject");
  auto second = Obj("Out", "FileSetObject");
  list->AddObject(first);
  list->AddObject(second);
  ASSERT_EQ(list->AquireThisObject(second).Get(), second.Get());
  // The hold is counted on the entry of the object itself. Counting by name would show it on
  // first, the entry a lookup by name finds.
  EXPECT_EQ(list->GetLockRefCount(second), 1);
  EXPECT_EQ(list->GetLockRefCount(first), 0);
  list->ReleaseObject(second);
  EXPECT_EQ(list->GetLockRefCount(second), 0);
  // A new object with the same name and category was never added, so the answer is null and not a
  // listed object of that name.
  EXPECT_EQ(list->AquireThisObject(Obj("Out", "FileSetObject")).Get(), nullptr);
}

// Waiting makes sense only for an object that some thread can release. If a missing name were
// waited for, nothing would ever end the wait and this test would hang.
TEST(ProjectObjectList, AcquireMissingReturnsNullAtOnce) {
  auto list = MakeObject<TQXProjectObjectList>();
  EXPECT_EQ(list->AquireObject("missing", "X").Get(), nullptr);
}

// A second thread waits for an object the first holds; once both released,
// the entry has no lock any more and a new acquire does not block.
TEST(ProjectObjectList, SecondThreadWaitsForTheHolder) {
  auto list = MakeObject<TQXProjectObjectList>();
  auto q = Obj("Q", "ListObject");
  list->AddObject(q);

  // Both threads append to the log, so each append takes this lock. The order of the two entries
  // is what proves that the second thread waited.
  std::mutex logLock;
  std::vector<std::string> log;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> g(logLock);
    log.push_back(what);
  };

  ASSERT_EQ(list->AquireObject("q", "listobject").Get(), q.Get());
  // Re-entrant for the holder.
  ASSERT_EQ(list->AquireObject("Q", "ListObject").Get(), q.Get());
  // Two acquires by this thread brought the count to 2. One release takes it to 1, so the object
  // is still held when the second thread starts.
  list->ReleaseObject(q);
  std::thread second([&] {
    // The acquire and the release run on the same thread, as they must: a release by a thread that
    // does not hold the object is refused.
    TRef<IProjectObject> got = list->AquireObject("Q", "ListObject");
    note("acquired by second");
    list->ReleaseObject(got);
  });
  // The second thread is counted on the entry while it waits.
  while (list->GetLockRefCount(q) < 2) std::this_thread::yield();
  // The note has to come before the release. The other way round, the second thread could wake and
  // write its entry first, and the order check would fail at random.
  note("released by first");
  list->ReleaseObject(q);
  // After the join no other thread touches the log, so it can be read below without the lock.
  second.join();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "released by first");
  EXPECT_EQ(log[1], "acquired by second");
  EXPECT_EQ(list->GetLockRefCount(q), 0);
  // An entry left locked by the earlier holders would block here or give a wrong count; the object
  // comes back at once instead.
  ASSERT_EQ(list->AquireObject("Q", "ListObject").Get(), q.Get());
  list->ReleaseObject(q);
}

TEST(ProjectObjectList, ReleaseByAThreadThatDoesNotHoldIsRefused) {
  auto list = MakeObject<TQXProjectObjectList>();
  auto q = Obj("Q", "ListObject");
  list->AddObject(q);
  list->AquireObject("Q", "ListObject");
  std::string failure;
  // MessageOf catches the exception inside the thread and returns its class and text. An exception
  // that left a std::thread function would end the whole process.
  std::thread other([&] { failure = KestroTest::MessageOf([&] { list->ReleaseObject(q); }); });
  other.join();
  EXPECT_EQ(failure, "EInvalidOperation: The project object \"Q\" is not held by this thread");
  // The refused release must not have lowered the count, or the real holder would lose its hold.
  // The release by this thread then still works and brings the count to 0.
  EXPECT_EQ(list->GetLockRefCount(q), 1);
  list->ReleaseObject(q);
  EXPECT_EQ(list->GetLockRefCount(q), 0);
}

TEST(ProjectObjectService, FallsBackToTheRootList) {
  // The root's service stands in for a root project through its list only:
  // the fallback goes through IQXProject, which the project tests cover; here
  // a service over a list without a root.
  auto list = MakeObject<TQXProjectObjectList>();
  auto service = MakeObject<TQXProjectObjectServiceImpl>(TRef<IQXProjectObjectListPrvIntf>(list.Get()), nullptr);
  auto fs = Obj("Files", "FileSetObject");
  // The service keeps its objects in the list it was given, so the checks can look at the counts
  // and holds on the list directly.
  service->RegisterObject(fs);
  EXPECT_TRUE(service->IsDuplicateObject("files", "filesetobject"));
  EXPECT_EQ(service->GetRegisteredObject("FILES", "FileSetObject").Get(), fs.Get());
  EXPECT_EQ(service->AquireProjectObject("Files", "FileSetObject").Get(), fs.Get());
  EXPECT_EQ(list->GetLockRefCount(fs), 1);
  service->ReleaseObject(fs);
  EXPECT_EQ(list->GetLockRefCount(fs), 0);
  service->UnRegisterObject(fs);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(service->GetRegisteredObject("Files", "FileSetObject").Get(), nullptr);
  // Two objects of one name: each is registered, counted and held as
  // itself, and unregistering one leaves the other.
  auto a = Obj("Out", "FileSetObject");
  auto b = Obj("Out", "FileSetObject");
  service->RegisterObject(a);
  service->RegisterObject(b);
  EXPECT_EQ(service->CountRegisteredObjects("out", "FileSetObject"), 2);
  // a was registered first and would be found by name; asking with the object itself holds b.
  EXPECT_EQ(service->AquireRegisteredObject(b).Get(), b.Get());
  EXPECT_EQ(list->GetLockRefCount(b), 1);
  service->ReleaseObject(b);
  service->UnRegisterObject(a);
  // With a gone, the same lookup by name now finds b, which shows that unregistering compared
  // objects and not names.
  EXPECT_EQ(service->GetRegisteredObject("Out", "FileSetObject").Get(), b.Get());
  EXPECT_EQ(service->CountRegisteredObjects("Out", "FileSetObject"), 1);
}

TEST(ProjectObjectDispatch, MemberIDsAndCalls) {
  auto list = MakeObject<TQXProjectObjectList>();
  auto a = Obj("A", "X");
  list->AddObject(a);
  struct Case {
    const char* Name;
    int32_t ID;
  };
  // Names are matched without regard to case or to the get_ form: Count and get_count share ID
  // 200. An unknown name gives -1.
  for (const Case& c : {Case{"Count", 200}, Case{"get_count", 200}, Case{"FindObjectByName", 201},
                        Case{"ProjectObjects", 202}, Case{"Nope", -1}})
    EXPECT_EQ(list->GetIDOfName(c.Name), c.ID) << c.Name;
  Variant result;
  ASSERT_TRUE(list->InvokeMethodOrGet(200, result, {}));
  EXPECT_EQ(result.ToInt64(), 1);
  ASSERT_TRUE(list->InvokeMethodOrGet(201, result, {Variant(std::string("a"))}));
  // The result holds a plain IInterface pointer. The cast goes through IProjectObject so that both
  // sides name the same base of the object; another path could give a different address.
  EXPECT_EQ(result.ToInterface().Get(), static_cast<IInterface*>(static_cast<IProjectObject*>(a.Get())));
  // An unknown ID is reported by the return value, not by an exception.
  EXPECT_FALSE(list->InvokeMethodOrGet(999, result, {}));

  auto service = MakeObject<TQXProjectObjectServiceImpl>(TRef<IQXProjectObjectListPrvIntf>(list.Get()), nullptr);
  // The IDs belong to one class: 201 is FindObjectByName on the list but RegisterObject here, so
  // an ID must be used on the object that gave it.
  for (const Case& c : {Case{"RegisterObject", 201}, Case{"UnRegisterObject", 202}, Case{"GetRegisteredObject", 203},
                        Case{"IsDuplicateObject", 204}, Case{"AquireProjectObject", 205},
                        Case{"ReleaseObject", 206}, Case{"Count", -1}})
    EXPECT_EQ(service->GetIDOfName(c.Name), c.ID) << c.Name;
  // An argument that is not a project object fails the call.
  EXPECT_FALSE(service->InvokeMethodOrGet(201, result, {Variant(std::string("text"))}));
  // The name a and category x find the object A of category X that was added to the list directly,
  // so the service's dispatch also reaches the list and ignores case.
  ASSERT_TRUE(service->InvokeMethodOrGet(204, result, {Variant(std::string("a")), Variant(std::string("x"))}));
  EXPECT_TRUE(result.ToBoolean());

  auto design = MakeObject<TQXProjectObjectDesignServiceImpl>();
  EXPECT_EQ(design->GetIDOfName("GetObjectList"), 200);
  EXPECT_EQ(design->GetIDOfName("GetRegisteredObject"), 201);
  // The design service was given no project, so a call that needs one raises an error naming the
  // class and method. The ID lookups above work without a project.
  EXPECT_EQ(KestroTest::MessageOf([&] { design->GetObjectList("x"); }),
            "Exception: FProject is nil in TQXProjectObjectDesignServiceImpl.GetObjectList");
}

namespace {

class TOtherXMLObject : public TQXXMLObject {
  KS_REFLECT(TOtherXMLObject)
 public:
  std::string GetTypeName() const override { return "T2"; }
};
// Its type name differs from that of TOtherXMLObject in case only, which makes the two collide in
// the type registry.
class TSameNameXMLObject : public TQXXMLObject {
  KS_REFLECT(TSameNameXMLObject)
 public:
  std::string GetTypeName() const override { return "t2"; }
};

// A published design service that lists given objects.
class FakeDesign : public TInterfacedObject, public IProjectObjectDesignService {
 public:
  TRef<IProjectObject> GetRegisteredObject(const std::string&, const std::string&) override { return nullptr; }
  // Builds a new list from Objects on each call, so a test can change Objects between calls. The
  // check on the category fails the running test if the caller asks for anything but XML objects.
  TRef<IProjectObjectList> GetObjectList(const std::string& category) override {
    EXPECT_EQ(category, "XMLObject");
    auto list = MakeObject<TQXProjectObjectList>();
    for (const auto& o : Objects) list->AddObject(o);
    return list;
  }
  std::vector<TRef<IProjectObject>> Objects;
};

}  // namespace

KS_BEGIN_CLASS(TOtherXMLObject, TQXXMLObject)
KS_END_CLASS
KS_BEGIN_CLASS(TSameNameXMLObject, TQXXMLObject)
KS_END_CLASS

TEST(XMLObjects, BaseObjectAndTypeRegistry) {
  auto doc = MakeObject<TQXXMLObject>();
  doc->SetName("Doc1");
  EXPECT_EQ(doc->TypeName(), "BaseXMLObject");
  EXPECT_EQ(doc->Get_Category(), "XMLObject");
  EXPECT_EQ(doc->Get_Name(), "Doc1");
  EXPECT_TRUE(doc->GetXMLObject().IsNull());

  auto registry = MakeObject<TQXXMLObjectTypeRegistry>();
  // Four registrations give two classes. The third is dropped because t2 equals T2 when case is
  // ignored, and the fourth repeats the first; the class registered first keeps the name.
  registry->RegisterXMLObjectClass(&TQXXMLObject::StaticClassInfo());
  registry->RegisterXMLObjectClass(&TOtherXMLObject::StaticClassInfo());
  registry->RegisterXMLObjectClass(&TSameNameXMLObject::StaticClassInfo());
  registry->RegisterXMLObjectClass(&TQXXMLObject::StaticClassInfo());
  std::vector<std::pair<std::string, TQXXMLObjectClass>> classes;
  registry->GetClassList(classes);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].first, "BaseXMLObject");
  EXPECT_EQ(classes[1].second, &TOtherXMLObject::StaticClassInfo());
  EXPECT_EQ(registry->GetClass("T2"), &TOtherXMLObject::StaticClassInfo());
  EXPECT_EQ(registry->GetClass("nope"), nullptr);
  // The script-side interface is declared, not implemented.
  EXPECT_TRUE(IQXXMLObjectAPI::IID == TGUID::FromString("{17D507BD-9F79-4C9C-81BD-C88F306603C0}"));
  // The query starts from the object's IInterface, as a script caller's would, and must come back
  // empty.
  EXPECT_FALSE(TRef<IInterface>(static_cast<IQXXMLObject*>(doc.Get())).As<IQXXMLObjectAPI>());
}

TEST(XMLObjects, DesignTimeListFiltersByTypeName) {
  auto services = MakeObject<TQXXMLObjectDesignServices>();
  EXPECT_EQ(services->GetXMLObjectList("")->GetCount(), 0);  // nothing published

  auto design = MakeObject<FakeDesign>();
  auto base = MakeObject<TQXXMLObject>();
  base->SetName("Base");
  auto other = MakeObject<TOtherXMLObject>();
  other->SetName("Other");
  design->Objects = {TRef<IProjectObject>(base.Get()), TRef<IProjectObject>(other.Get())};
  // This publishes the fake for the whole process, not just for this test, so it has to be
  // withdrawn at the end.
  SetQXProjectObjectDesignServices(design);
  EXPECT_EQ(services->GetXMLObjectList("")->GetCount(), 2);
  // The filter is a comma-separated list of type names compared without case; an empty one lets
  // everything through. Here basexmlobject matches Base, T3 matches nothing, and T2 is left out.
  TRef<IQXXMLObjectList> some = services->GetXMLObjectList("basexmlobject,T3");
  ASSERT_EQ(some->GetCount(), 1);
  EXPECT_EQ(some->GetXMLObject(0)->GetName(), "Base");
  EXPECT_EQ(services->GetXMLObjectList("BaseXMLObject,T2")->GetCount(), 2);
  EXPECT_EQ(services->GetXMLObjectList("BaseXMLObject,T2")->FindXMLObjectByName("OTHER")->TypeName(), "T2");
  SetQXProjectObjectDesignServices(nullptr);
  EXPECT_EQ(services->GetXMLObjectList("")->GetCount(), 0);
}
