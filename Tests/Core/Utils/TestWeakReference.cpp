#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Kestro.Core.Classes.CriticalSection.h"
#include "Kestro.Core.Classes.InterfacedErrorObject.h"
#include "Kestro.Core.Classes.NonRefObject.h"
#include "Kestro.Core.Classes.WeakReference.h"
#include "Kestro.Core.Utils.Sync.h"

using namespace Kestro::Core;

namespace {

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

class TPlainWidget : public TInterfacedObject, public IWidget {
 public:
  int Value() override { return 1; }
};

}  // namespace

TEST(WeakReference, ConstructionGuardAndCounts) {
  TWidget* raw = TWeakReferencedObject::CreateOwned<TWidget>();
  EXPECT_EQ(raw->GetRefCount(), 0);
  {
    TRef<IWidget> strong(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
    EXPECT_EQ(strong->Value(), 7);
    strong.Detach();  // keep the count of 1, so the object stays
  }
  EXPECT_EQ(g_widgetsAlive.load(), 1);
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
  EXPECT_EQ(plain.As<TPlainWidget>()->GetRefCount(), 2);
}

TEST(WeakReference, FreeWhileReferencedRaisesInvalidPointer) {
  TWidget* owned = TWeakReferencedObject::CreateOwned<TWidget>(5);
  auto weak = MakeObject<TWeakReference<IWidget>>(owned);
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
  EXPECT_TRUE(weak->IsAlive());
  // An object nobody counts cannot be upgraded: a strong reference dropped
  // again would end the owner's object behind its back.
  EXPECT_FALSE(weak->Data());
  owned->Free();
  EXPECT_EQ(g_widgetsAlive.load(), 0);
  EXPECT_FALSE(weak->IsAlive());
}
