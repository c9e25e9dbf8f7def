/*
 * Checks object lifetime and locking: weak references to counted objects, objects that ignore
 * counting, error records kept per thread, and locks that their owner may enter again. TWidget
 * tracks its living instances in g_widgetsAlive, so a test can tell that an object was really
 * destroyed. The counter is shared, so a test has to let go of all its widgets before it ends, or
 * the exact counts in a later one would be wrong. The lock tests try from a second thread, because
 * the owning thread would simply get in again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.CriticalSection.h"
#include "Core/Utils/Kestro.Core.Utils.InterfacedErrorObject.h"
#include "Core/Utils/Kestro.Core.Utils.NonRefObject.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Utils/Kestro.Core.Utils.Sync.h"

using namespace Kestro::Core;

namespace {

// Virtual inheritance lets a class that joins this with other bases share one IInterface part,
// provided they inherit it virtually too.
class IWidget : public virtual IInterface {
 public:
  KS_INTERFACE(IWidget, "{5B0C2E4A-7D1F-4E8A-9C3B-1A2D3E4F5A60}")
  virtual int Value() = 0;
};
class IGadget : public virtual IInterface {
 public:
  KS_INTERFACE(IGadget, "{5B0C2E4A-7D1F-4E8A-9C3B-1A2D3E4F5A61}")
  virtual int Other() = 0;
};
// Nothing here implements this interface. It is used only with a null reference, to show that the
// error text carries the interface's name.
class IQXApplicationInstance : public virtual IInterface {
 public:
  KS_INTERFACE(IQXApplicationInstance, "{5B0C2E4A-7D1F-4E8A-9C3B-1A2D3E4F5A62}")
};

std::atomic<int> g_widgetsAlive{0};

class TWidget : public TWeakReferencedObject, public IWidget {
 public:
  explicit TWidget(int value = 7) : FValue(value) {
    ++g_widgetsAlive;
    // Hands itself out inside its constructor and drops the reference: the
    // construction guard must keep it alive.
    TRef<IWidget> self(this);
  }
  ~TWidget() override { --g_widgetsAlive; }
  int Value() override { return FValue; }

 private:
  int FValue;
};

// Counted, but not derived from TWeakReferencedObject, so a weak reference to it must be refused.
class TPlainWidget : public TInterfacedObject, public IWidget {
 public:
  int Value() override { return 1; }
};

}  // namespace

TEST(WeakReference, ConstructionGuardAndCounts) {
  // CreateOwned returns an object with a count of 0, which belongs to the caller, whereas
  // MakeObject returns a reference that already holds a count of 1.
  TWidget* raw = TWeakReferencedObject::CreateOwned<TWidget>();
  EXPECT_EQ(raw->GetRefCount(), 0);
  {
    TRef<IWidget> strong(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
    EXPECT_EQ(strong->Value(), 7);
    strong.Detach();  // keep the count of 1, so the object stays
  }
  EXPECT_EQ(g_widgetsAlive.load(), 1);
  // Gives back the count that Detach left behind. It goes from 1 to 0, which destroys the widget.
  raw->Release();
  EXPECT_EQ(g_widgetsAlive.load(), 0);
}

TEST(WeakReference, TargetDeathClearsEverySlot) {
  TRef<IWidget> target = MakeObject<TWidget>(42);
  auto w1 = MakeInterface<IWeakReference<IWidget>, TWeakReference<IWidget>>(target);
  auto w2 = MakeInterface<IWeakReference<IWidget>, TWeakReference<IWidget>>(target);
  EXPECT_TRUE(w1->IsAlive());
  ASSERT_TRUE(w2->Data());
  EXPECT_EQ(w2->Data()->Value(), 42);
  // The weak references hold no count; Data's reference was dropped again.
  EXPECT_EQ(target.As<TWidget>()->GetRefCount(), 2);  // target + the As<> temporary
  EXPECT_EQ(target.As<TWidget>()->WeakReferenceCount(), 2u);

  // This was the only strong reference, so the widget dies at once while both weak references live
  // on and must report it.
  target = nullptr;
  EXPECT_EQ(g_widgetsAlive.load(), 0);
  EXPECT_FALSE(w1->IsAlive());
  EXPECT_FALSE(w2->IsAlive());
  EXPECT_FALSE(w1->Data());
  EXPECT_FALSE(w2->Data());
}

TEST(WeakReference, SlotListExistsOnlyWhileSlotsAreRegistered) {
  TRef<TWidget> target = MakeObject<TWidget>();
  EXPECT_FALSE(target->HasWeakReferenceList());
  {
    // The list appears with the first weak reference. Each one takes its slot out again when it is
    // destroyed, so the end of a block is what lowers the count.
    auto a = MakeObject<TWeakReference<IWidget>>(TRef<IWidget>(target));
    EXPECT_TRUE(target->HasWeakReferenceList());
    {
      auto b = MakeObject<TWeakReference<IWidget>>(TRef<IWidget>(target));
      EXPECT_EQ(target->WeakReferenceCount(), 2u);
    }
    // Removing one leaves the other registered and working.
    EXPECT_EQ(target->WeakReferenceCount(), 1u);
    EXPECT_TRUE(a->Data());
  }
  EXPECT_FALSE(target->HasWeakReferenceList());
  EXPECT_EQ(target->GetRefCount(), 1);
}

TEST(WeakReference, ManySlotsLeaveInAnyOrderAndTheRestStayRegistered) {
  TRef<TWidget> target = MakeObject<TWidget>(5);
  std::vector<TRef<IWeakReference<IWidget>>> refs;
  for (int i = 0; i < 100; ++i)
    refs.push_back(MakeInterface<IWeakReference<IWidget>, TWeakReference<IWidget>>(TRef<IWidget>(target)));
  // Leave from the front, the back and the middle (the long list is indexed).
  for (size_t at : {size_t{0}, size_t{98}, size_t{40}, size_t{0}, size_t{50}}) refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(at));
  // Five of the 100 are gone, leaving 95. Clearing the even positions 0 to 94 removes 48 more, so
  // 47 remain. Assigning null keeps the odd positions where they are for the checks below.
  for (size_t i = 0; i < refs.size(); i += 2) refs[i] = nullptr;
  EXPECT_EQ(target->WeakReferenceCount(), 47u);
  for (size_t i = 1; i < refs.size(); i += 2) ASSERT_TRUE(refs[i]->Data()) << i;
  target = nullptr;
  for (size_t i = 1; i < refs.size(); i += 2) EXPECT_FALSE(refs[i]->IsAlive()) << i;
}

TEST(WeakReference, ErrorTexts) {
  try {
    MakeObject<TWeakReference<IQXApplicationInstance>>(TRef<IQXApplicationInstance>());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "[IQXApplicationInstance] passed to TWeakReference was nil");
  }
  TRef<IWidget> plain = MakeObject<TPlainWidget>();
  try {
    MakeObject<TWeakReference<IWidget>>(plain);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TWeakReference can only be used with objects derived from TWeakReferencedObject");
  }
  // One count is plain and the other the As<> temporary, so the failed constructor left no
  // reference behind.
  EXPECT_EQ(plain.As<TPlainWidget>()->GetRefCount(), 2);
}

TEST(WeakReference, FreeWhileReferencedRaisesInvalidPointer) {
  TWidget* owned = TWeakReferencedObject::CreateOwned<TWidget>(5);
  auto weak = MakeObject<TWeakReference<IWidget>>(owned);
  // Raises the count from 0 to 1. From here on the object is counted, and Free must refuse to
  // destroy it.
  owned->AddRef();
  EXPECT_THROW(owned->Free(), EInvalidPointer);
  // Nothing was cleared: the object and its weak reference still work.
  EXPECT_EQ(g_widgetsAlive.load(), 1);
  EXPECT_TRUE(weak->IsAlive());
  EXPECT_EQ(weak->Data()->Value(), 5);
  owned->Release();  // the last reference ends it
  EXPECT_EQ(g_widgetsAlive.load(), 0);
  EXPECT_FALSE(weak->IsAlive());
}

TEST(WeakReference, FreeEndsAnUncountedObject) {
  TWidget* owned = TWeakReferencedObject::CreateOwned<TWidget>(5);
  auto weak = MakeObject<TWeakReference<IWidget>>(owned);
  // IsAlive and Data can disagree: the object exists, yet no strong reference can be had. Code
  // that wants to use the object must test what Data returns.
  EXPECT_TRUE(weak->IsAlive());
  // An object nobody counts cannot be upgraded: a strong reference dropped
  // again would end the owner's object behind its back.
  EXPECT_FALSE(weak->Data());
  // With a count of 0 Free destroys the object and clears the weak reference, where a count of 1
  // would make it throw.
  owned->Free();
  EXPECT_EQ(g_widgetsAlive.load(), 0);
  EXPECT_FALSE(weak->IsAlive());
}

namespace {
class TNonCounted : public TNonReferenceCountedObject, public IWidget {
 public:
  int Value() override { return 3; }
};
class TScriptObject : public TInterfacedErrorObject, public IWidget {
 public:
  int Value() override { return 4; }
  HRESULT Fails() {
    // SafeCall turns the exception into a result code and records its text for GetErrorInfo, so
    // nothing is thrown at the caller.
    return SafeCall([] { throw EArgumentException("bad \xC3\xA9 argument \xF0\x9F\x98\x80"); });
  }
  HRESULT Works(int& out) {
    return SafeCall([&] { out = Value(); });
  }
};
}  // namespace

TEST(NonReferenceCountedObject, ReferencesNeverEndIt) {
  // The object lives on the stack, so a Release that deleted it would be fatal. AddRef and Release
  // answer -1 instead of a count.
  TNonCounted obj;
  {
    TRef<IWidget> a(&obj);
    EXPECT_EQ(obj.AddRef(), -1);
    EXPECT_EQ(obj.Release(), -1);
    void* p = nullptr;
    ASSERT_EQ(obj.QueryInterface(IWidget::IID, &p), S_OK);
    EXPECT_EQ(static_cast<IWidget*>(p)->Value(), 3);
    // p still holds the pointer from the query before, so the null below shows that a failed query
    // clears it.
    EXPECT_EQ(obj.QueryInterface(IGadget::IID, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(obj.Value(), 3);  // still alive after every reference went
}

TEST(InterfacedErrorObject, ErrorInfoOfFailingCalls) {
  auto obj = MakeObject<TScriptObject>();
  auto other = MakeObject<TScriptObject>();
  EXPECT_FALSE(obj->MyID() == other->MyID());
  // Only the object's own MyID gives S_OK. An interface it implements or the ID of another object
  // of the same class gives S_FALSE.
  EXPECT_EQ(obj->InterfaceSupportsErrorInfo(obj->MyID()), S_OK);
  EXPECT_EQ(obj->InterfaceSupportsErrorInfo(IWidget::IID), S_FALSE);
  EXPECT_EQ(obj->InterfaceSupportsErrorInfo(ISupportErrorInfo::IID), S_FALSE);
  EXPECT_EQ(obj->InterfaceSupportsErrorInfo(other->MyID()), S_FALSE);

  // The record belongs to the thread and could be left from earlier work, so it is cleared before
  // testing that a successful call leaves none.
  ClearErrorInfo();
  int out = 0;
  EXPECT_EQ(obj->Works(out), S_OK);
  EXPECT_EQ(out, 4);
  TErrorInfo info;
  EXPECT_FALSE(GetErrorInfo(info));

  EXPECT_EQ(obj->Fails(), E_UNEXPECTED);
  ASSERT_TRUE(GetErrorInfo(info));
  EXPECT_EQ(info.Description, "bad \xC3\xA9 argument \xF0\x9F\x98\x80");
  EXPECT_TRUE(info.InterfaceID == obj->MyID());
  EXPECT_EQ(info.Source, "");
  EXPECT_EQ(info.HelpFile, "");
  EXPECT_FALSE(GetErrorInfo(info));  // taken

  // The record is the calling thread's own.
  EXPECT_EQ(obj->Fails(), E_UNEXPECTED);
  // Starts as true so that the check fails if the other thread never stores its answer.
  bool seenElsewhere = true;
  std::thread([&] { TErrorInfo i; seenElsewhere = GetErrorInfo(i); }).join();
  EXPECT_FALSE(seenElsewhere);
  // The other thread's attempt took nothing, so the record is still here for this one.
  EXPECT_TRUE(GetErrorInfo(info));

  // It is weakly referenceable like every weak-referenced object.
  auto weak = MakeObject<TWeakReference<IWidget>>(TRef<IWidget>(obj));
  EXPECT_EQ(weak->Data()->Value(), 4);
}

TEST(CriticalSection, ReentrantAndPadded) {
  EXPECT_EQ(sizeof(TCriticalSection), 128u);
  TCriticalSection cs[2];
  EXPECT_EQ(reinterpret_cast<char*>(&cs[1]) - reinterpret_cast<char*>(&cs[0]), 128);
  cs[0].Acquire();
  EXPECT_TRUE(cs[0].TryEnter());  // re-entrant for its owner
  bool otherGot = true;
  // The join comes before otherGot is read, so a plain bool is enough.
  std::thread([&] { otherGot = cs[0].TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  // Acquire and the successful TryEnter each added a level, so two releases are needed before
  // another thread can get in.
  cs[0].Release();
  cs[0].Release();
  std::thread([&] {
    otherGot = cs[0].TryEnter();
    // A lock belongs to the thread that entered it, so this thread has to leave it before it ends.
    if (otherGot) cs[0].Leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(SafeMonitorTryEnter, NullAndHeldLocks) {
  EXPECT_FALSE(SafeMonitorTryEnter(nullptr));
  TRef<TWidget> obj = MakeObject<TWidget>();
  ASSERT_TRUE(SafeMonitorTryEnter(obj.Get()));
  bool otherGot = true;
  std::thread([&] { otherGot = SafeMonitorTryEnter(obj.Get()); }).join();
  EXPECT_FALSE(otherGot);
  // Balances the one successful try above. The failed try from the other thread needs no exit.
  obj->MonitorExit();
  std::thread([&] {
    otherGot = SafeMonitorTryEnter(obj.Get());
    if (otherGot) obj->MonitorExit();
  }).join();
  EXPECT_TRUE(otherGot);
}
