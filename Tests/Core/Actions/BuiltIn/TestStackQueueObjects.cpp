// Stack and queue objects: placement by type, the empty-text rules, errors,
// timed pops (driven by a clock, never by real time) and pops across
// threads, the list of lists and the type registry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.Lists.Interfaces.h"
#include "Core/Actions/FlowControl/FlowSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

TRef<TQXListObject> NewList(TQXListType type) {
  auto list = MakeObject<TQXListObject>();
  list->SetListType(type);
  return list;
}

std::vector<std::string> Items(TQXListObject& list) {
  TRef<IInterfacedStringList> items = list.GetListItems();
  std::vector<std::string> result;
  for (int i = 0; i < items->GetCount(); ++i) result.push_back(items->GetString(i));
  return result;
}

}  // namespace

// The script-side interface of lists is declared, not implemented.
TEST(StackQueueObject, ListAPIIsDeclaredOnly) {
  EXPECT_TRUE(IQXListAPI::IID == TGUID::FromString("{95941033-1D75-470A-B532-2E65DA9E34FA}"));
  auto list = MakeObject<TQXListObject>();
  EXPECT_FALSE(TRef<IInterface>(static_cast<IQXList*>(list.Get())).As<IQXListAPI>());
}

TEST(StackQueueObject, PlacementByType) {
  struct TCase {
    TQXListType type;
    std::function<void(TQXListObject&)> fill;
    std::vector<std::string> items;
  };
  auto pushABC = [](TQXListObject& l) {
    l.Push("A");
    l.Push("B");
    l.Push("C");
  };
  TStringList ab;
  ab.Add("A");
  ab.Add("");
  ab.Add("\r\n");
  ab.Add("B");
  const TCase cases[] = {
      {TQXListType::ltQueue, pushABC, {"A", "B", "C"}},
      {TQXListType::ltStack, pushABC, {"C", "B", "A"}},
      {TQXListType::ltStack, [&](TQXListObject& l) { l.Push(ab); }, {"B", "A"}},
      {TQXListType::ltQueue, [&](TQXListObject& l) { l.Push(ab); }, {"A", "B"}},
      {TQXListType::ltQueue, [](TQXListObject& l) { l.Push(""); l.Insert("", 0); }, {}},
      {TQXListType::ltQueue, [](TQXListObject& l) { l.AddListItems("a\r\n\r\nb"); }, {"a", "", "b"}},
      {TQXListType::ltStack, [](TQXListObject& l) { l.AddListItems("a\nb"); }, {"b", "a"}},
      {TQXListType::ltQueue, [](TQXListObject& l) { l.Push("A"); l.Push("C"); l.Insert("B", 1); }, {"A", "B", "C"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto list = NewList(cases[i].type);
    cases[i].fill(*list);
    EXPECT_EQ(Items(*list), cases[i].items) << "case " << i;
    EXPECT_EQ(list->GetCount(), static_cast<int32_t>(cases[i].items.size()));
    EXPECT_EQ(list->IsEmpty(), cases[i].items.empty());
    if (!cases[i].items.empty()) {
      EXPECT_EQ(list->Peek(), cases[i].items.front());
      EXPECT_EQ(list->Pop(0), cases[i].items.front());
    }
  }
  // Changing the type does not reorder.
  auto list = NewList(TQXListType::ltQueue);
  list->Push("A");
  list->Push("B");
  list->SetListType(TQXListType::ltStack);
  list->Push("C");
  EXPECT_EQ(Items(*list), (std::vector<std::string>{"C", "A", "B"}));
  list->Reset();
  EXPECT_TRUE(list->IsEmpty());
}

TEST(StackQueueObject, ErrorsOnEmptyAndBadIndex) {
  auto list = NewList(TQXListType::ltQueue);
  auto clock = std::make_shared<TFakeWaitClock>(/*startMs=*/5000);
  list->SetClock(clock);
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { list->Pop(0); }), "No items in the list.");
  EXPECT_EQ(message([&] { list->Peek(); }), "No items in the list");
  // Two seconds pass on the clock in slices of 10 ms.
  int waits = 0;
  clock->OnWait = [&] { ++waits; };
  EXPECT_EQ(message([&] { list->Pop(2); }), "No items in the list. Timed out after 2 seconds.");
  EXPECT_EQ(waits, 200);
  list->Push("A");
  EXPECT_NE(message([&] { list->Insert("x", 5); }), "no error");
  EXPECT_NE(message([&] { list->Insert("x", -1); }), "no error");
  EXPECT_EQ(Items(*list), std::vector<std::string>{"A"});
}

// A pop that waits is ended by a push from another thread.
TEST(StackQueueObject, TimedPopReceivesAPushFromAnotherThread) {
  auto list = NewList(TQXListType::ltQueue);
  auto clock = std::make_shared<TFakeWaitClock>(/*startMs=*/5000);
  list->SetClock(clock);
  TEvent waiting;
  std::atomic<bool> pushed{false};
  // The clock's time stands still until the item came, so the wait cannot
  // run out, whatever the scheduling.
  clock->OnWait = [&] {
    waiting.SetEvent();
    while (!pushed.load()) std::this_thread::yield();
  };
  std::thread pusher([&] {
    waiting.WaitFor();
    list->Push("late");
    pushed = true;
  });
  EXPECT_EQ(list->Pop(2), "late");
  pusher.join();
  EXPECT_TRUE(list->IsEmpty());
}

// Many threads push, pop, rename and retype one list at the same time;
// nothing is lost or duplicated.
TEST(StackQueueObject, ConcurrentUseKeepsEveryItem) {
  auto list = NewList(TQXListType::ltQueue);
  constexpr int kThreads = 4, kItems = 200;
  std::atomic<int> popped{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        list->Push(std::to_string(t) + ":" + std::to_string(i));
        list->SetName(t % 2 ? "Odd" : "Even");
        list->SetListType(i % 2 ? TQXListType::ltStack : TQXListType::ltQueue);
        (void)list->GetName();
        try {
          list->Pop(0);
          ++popped;
        } catch (const std::exception&) {
          // Another thread took the last item first.
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(popped.load() + list->GetCount(), kThreads * kItems);
}

TEST(StackQueueObject, ListOfListsAndTypeRegistry) {
  auto lists = MakeObject<TQXListList>();
  auto a = NewList(TQXListType::ltQueue);
  a->SetName("MyQueue");
  lists->AddList(TRef<IQXList>(a.Get()));
  EXPECT_EQ(lists->FindListByName("myqueue").Get(), static_cast<IQXList*>(a.Get()));
  EXPECT_FALSE(lists->FindListByName("other"));
  EXPECT_THROW(lists->GetList(1), std::exception);

  Actions::Lists::RegisterTypes();
  Actions::Lists::RegisterTypes();
  std::vector<std::pair<std::string, TQXListClass>> names;
  QXListTypeRegistry()->GetListTypeNames(names);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, "BaseList");
  EXPECT_EQ(QXListTypeRegistry()->FindListType("baselist"), &TQXListObject::StaticClassInfo());
  EXPECT_EQ(TSerializationRegistry::FindClass("list"), &TQXListObject::StaticClassInfo());
  EXPECT_EQ(a->TypeName(), "BaseList");
  EXPECT_EQ(a->Get_Category(), "ListObject");
}
