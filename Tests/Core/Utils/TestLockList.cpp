/*
 * Tests the list of named locks and the stack that refuses a name it already holds; both compare
 * names without regard to case, accented letters included. The lock tests use extra threads to
 * show who waits and who does not, and read Count to see that an entry lives only as long as
 * somebody holds or awaits it. One test works on the shared list from LockList(), the others on
 * lists of their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.AntiRecursionStack.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

using namespace Kestro::Core;

TEST(LockList, NamesIgnoreCaseAndLocksAreReentrant) {
  auto list = MakeObject<TQXLockList>();
  list->Lock("A");
  list->Lock("a");  // the same lock, re-entered
  list->Lock("\xC3\x89t\xC3\xA9");  // "Été"
  list->Lock("\xC3\xA9T\xC3\x89");  // "éTÉ": the same name
  EXPECT_EQ(list->Count(), 2u);

  std::atomic<bool> got{false};
  std::thread other([&] {
    list->Lock("A");
    got = true;
    list->Unlock("a");
  });
  // Waiting cannot prove that the thread is blocked, but it gives a wrongly granted lock time to
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  list->Unlock("A");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());  // one hold is left
  list->Unlock("a");
  // Joining comes after the second Unlock; before it, both threads would wait for each other.
  other.join();
  EXPECT_TRUE(got.load());

  list->Unlock("\xC3\x89T\xC3\x89");
  list->Unlock("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(list->Count(), 0u);  // every entry went with its last hold
  list->Unlock("never locked");  // nothing
  EXPECT_EQ(list->Count(), 0u);
}

TEST(LockList, DifferentNamesDoNotBlockEachOther) {
  auto list = MakeObject<TQXLockList>();
  list->Lock("X");
  std::thread([&] {
    list->Lock("Y");
    list->Unlock("Y");
  }).join();  // would hang if a waiter for X held the list
  std::atomic<bool> waiting{false};
  std::thread waiterForX([&] {
    waiting = true;
    list->Lock("X");
    list->Unlock("X");
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block on X
  std::thread([&] {
    list->Lock("Z");
    list->Unlock("Z");
  }).join();
  // X has to be released before the join, or the waiter would never end.
  list->Unlock("X");
  waiterForX.join();
  EXPECT_EQ(list->Count(), 0u);
}

// Threads serialise on one name; the waiters keep the record alive.
TEST(LockList, ThreadsSerialiseOnOneName) {
  TRef<IQXLockList> list = LockList();
  EXPECT_EQ(list.Get(), LockList().Get());
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        list->Lock(t % 2 ? "shared" : "SHARED");
        // Read and write are separate steps on a plain variable, so without mutual exclusion
        // updates could be lost and the total fall below 6 * 500 = 3000.
        long v = counter;
        counter = v + 1;
        list->Unlock("Shared");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 3000);
  EXPECT_EQ(list.As<TQXLockList>()->Count(), 0u);
}

// Only the holder releases a named lock: another thread's Unlock is refused
// and the holder's lock stays whole.
TEST(LockList, UnlockByAThreadThatDoesNotHoldTheLockIsRefused) {
  TRef<IQXLockList> list = MakeInterface<IQXLockList, TQXLockList>();
  list->Lock("Obj");
  std::thread([&] {
    EXPECT_THROW(list->Unlock("obj"), EInvalidOperation);
    EXPECT_EQ(list.As<TQXLockList>()->Count(), 1u);
  }).join();
  // A second hold by the owner; the two Unlocks that follow empty the list, so the refused one
  // took no hold away.
  list->Lock("OBJ");
  list->Unlock("Obj");
  list->Unlock("Obj");
  EXPECT_EQ(list.As<TQXLockList>()->Count(), 0u);
  EXPECT_NO_THROW(list->Unlock("Obj"));  // an unknown name does nothing
}

TEST(AntiRecursionStack, PushPopClear) {
  TRef<IQXAntiRecursionStack> s = MakeInterface<IQXAntiRecursionStack, TQXAntiRecursionStack>();
  EXPECT_TRUE(s->Push("X"));
  EXPECT_FALSE(s->Push("x"));
  EXPECT_TRUE(s->Push("\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_FALSE(s->Push("\xC3\x89\xF0\x9F\x98\x80"));
  // Names come back last first and in the spelling first pushed; the refused pushes left no entry
  // behind.
  EXPECT_EQ(s->Pop(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(s->Pop(), "X");
  EXPECT_EQ(s->Pop(), "");
  EXPECT_TRUE(s->Push("a"));
  EXPECT_TRUE(s->Push("b"));
  s->Clear();
  EXPECT_EQ(s->Pop(), "");
  EXPECT_TRUE(s->Push("a"));
}

TEST(AntiRecursionStack, EachRequestGetsANewStack) {
  // Drops singletons left by earlier tests before registering; the same call at the end leaves
  // none for later ones.
  TCoreIoC::ReleaseSingletons();
  AntiRecursionStack::RegisterTypes();
  auto a = TAntiRecursionStack::CreateStack();
  auto b = TAntiRecursionStack::CreateStack();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
  a->Push("X");
  // The name is already on the first stack, so success here shows that the two share nothing.
  EXPECT_TRUE(b->Push("X"));
  TCoreIoC::ReleaseSingletons();
}
