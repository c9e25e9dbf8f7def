#include <gtest/gtest.h>

#include "TestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"

using namespace Kestro::Core;
using KestroTest::MessageOf;

namespace {

class ICoreActionService : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreActionService, "{7C1E0A52-3B4D-4F6E-8A9B-0C1D2E3F4A51}")
  virtual int Id() = 0;
};
class IOtherService : public virtual IInterface {
 public:
  KS_INTERFACE(IOtherService, "{7C1E0A52-3B4D-4F6E-8A9B-0C1D2E3F4A52}")
  virtual TRef<ICoreActionService> Inner() = 0;
};
// Same name as ICoreActionService but for A-Z case, in another scope.
namespace cased {
class ICOREACTIONSERVICE : public virtual IInterface {
 public:
  KS_INTERFACE(ICOREACTIONSERVICE, "{7C1E0A52-3B4D-4F6E-8A9B-0C1D2E3F4A53}")
};
}  // namespace cased

std::atomic<int> g_made{0};
std::atomic<int> g_alive{0};

class TCoreActionService : public TInterfacedObject, public ICoreActionService {
 public:
  TCoreActionService() : FId(++g_made) { ++g_alive; }
  ~TCoreActionService() override { --g_alive; }
  int Id() override { return FId; }

 private:
  int FId;
};

// Resolves another service inside its constructor.
class TOtherService : public TInterfacedObject, public IOtherService {
 public:
  TOtherService() : FInner(TCoreIoC::Resolve<ICoreActionService>()) {}
  TRef<ICoreActionService> Inner() override { return FInner; }

 private:
  TRef<ICoreActionService> FInner;
};

class TNotAService : public TInterfacedObject {};

class TNeedsArgument : public TInterfacedObject, public ICoreActionService {
 public:
  explicit TNeedsArgument(int id) : FId(id) {}
  int Id() override { return FId; }

 private:
  int FId;
};

class TThrowing : public TInterfacedObject, public ICoreActionService {
 public:
  TThrowing() {
    if (g_made++ == 0) throw EArgumentException("first construction fails");
  }
  int Id() override { return 0; }
};

class IoC : public ::testing::Test {
 protected:
  void SetUp() override {
    TCoreIoC::ReleaseSingletons();
    g_made = 0;
  }
  void TearDown() override { TCoreIoC::ReleaseSingletons(); }
};

}  // namespace

TEST_F(IoC, KeysAndDuplicateRegistration) {
  EXPECT_EQ(TIocContainer::MakeKey("ICoreActionService", ""), "icoreactionservice");
  EXPECT_EQ(TIocContainer::MakeKey("ICoreActionService", "Fast\xC3\x89"), "icoreactionservice_fast\xC3\x89");

  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true);
  EXPECT_EQ(MessageOf([] { TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(false); }),
            "EIoCException: An implementation for type ICoreActionService with name  is already registered with IoC");
  // Interface names differing only in case collide ...
  EXPECT_EQ(MessageOf([] { TCoreIoCRegister::RegisterType<cased::ICOREACTIONSERVICE, TCoreActionService>(true); }),
            "EIoCException: An implementation for type ICOREACTIONSERVICE with name  is already registered with IoC");
  // ... and so do registration names.
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(false, "Fast");
  EXPECT_EQ(MessageOf([] { TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(false, "FAST"); }),
            "EIoCException: An implementation for type ICoreActionService with name FAST is already registered with IoC");
  // The failed registrations changed nothing: the shared one is still shared.
  EXPECT_EQ(TCoreIoC::Resolve<ICoreActionService>().Get(), TCoreIoC::Resolve<ICoreActionService>().Get());
  // The other-cased name finds the same shared instance, which is asked
  // afresh for that interface (the object does not implement it).
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<cased::ICOREACTIONSERVICE>(); }),
            "EIoCResolutionException: The Implementation registered for type ICoreActionService does not actually "
            "implement ICoreActionService");
  EXPECT_EQ(TCoreIoC::Resolve<ICoreActionService>()->Id(), TCoreIoC::Resolve<ICoreActionService>()->Id());
  EXPECT_NE(TCoreIoC::Resolve<ICoreActionService>("fast").Get(), TCoreIoC::Resolve<ICoreActionService>("Fast").Get());

  // Only A-Z fold: the characters beside them in the code table and
  // letters outside ASCII keep their case; names of every length up to
  // past a word compare whole.
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(false, "a@Z[\xC3\x89`z{");
  for (const char* same : {"A@z[\xC3\x89`Z{", "a@Z[\xC3\x89`z{"})
    EXPECT_TRUE(TCoreIoC::IsRegistered<ICoreActionService>(same)) << same;
  for (const char* other : {"a`Z[\xC3\x89`z{", "a@Z{\xC3\x89`z{", "a@Z[\xC3\xA9`z{", "a@Z[\xC3\x89@z{", "a@Z[\xC3\x89`z[",
                            "a@Z[\xC3\x89`z", "a@Z[\xC3\x89`z{ "})
    EXPECT_FALSE(TCoreIoC::IsRegistered<ICoreActionService>(other)) << other;
}

TEST_F(IoC, SharedAndNewInstances) {
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(false);
  auto a = TCoreIoC::Resolve<ICoreActionService>();
  auto b = TCoreIoC::Resolve<ICoreActionService>();
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_NE(a->Id(), b->Id());

  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true, "shared");
  auto s1 = TCoreIoC::Resolve<ICoreActionService>("shared");
  auto s2 = TCoreIoC::Resolve<ICoreActionService>("SHARED");
  EXPECT_EQ(s1.Get(), s2.Get());
}

TEST_F(IoC, ReleaseSingletonAndReleaseSingletons) {
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true);
  int aliveBefore = g_alive;
  auto first = TCoreIoC::Resolve<ICoreActionService>();
  TCoreIoC::ReleaseSingleton<ICoreActionService>();
  // The old instance lives on while held; the next resolution makes another.
  auto second = TCoreIoC::Resolve<ICoreActionService>();
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(second.Get(), TCoreIoC::Resolve<ICoreActionService>().Get());
  first = nullptr;
  second = nullptr;
  EXPECT_EQ(g_alive, aliveBefore + 1);  // the container still holds the shared one

  EXPECT_EQ(MessageOf([] { TCoreIoC::ReleaseSingleton<IOtherService>(); }),
            "EIoCResolutionException: No implementation registered for type IOtherService");

  TCoreIoC::ReleaseSingletons();
  EXPECT_EQ(g_alive, aliveBefore);
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>(); }),
            "EIoCResolutionException: No implementation registered for type ICoreActionService");
  // Registrations can be made again afterwards.
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true);
  EXPECT_TRUE(TCoreIoC::Resolve<ICoreActionService>());
}

TEST_F(IoC, ResolutionErrors) {
  TCoreIoCRegister::RegisterType<ICoreActionService, TNotAService>(false);
  TCoreIoCRegister::RegisterType<ICoreActionService, TNotAService>(true, "shared");
  TCoreIoCRegister::RegisterType<ICoreActionService, TNeedsArgument>(false, "args");
  TCoreIoCRegister::RegisterType<ICoreActionService>([] { return TRef<ICoreActionService>(); }, false, "null");
  TCoreIoCRegister::RegisterType<ICoreActionService>([] { return TRef<ICoreActionService>(); }, true, "nullshared");
  TCoreIoCRegister::RegisterType<ICoreActionService>(
      [] { return MakeInterface<ICoreActionService, TNeedsArgument>(99); }, false, "delegate");

  const std::string notImpl =
      "EIoCResolutionException: The Implementation registered for type ICoreActionService does not actually "
      "implement ICoreActionService";
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>(); }), notImpl);
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>("shared"); }), notImpl);
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>("args"); }),
            "EIoCResolutionException: The Implementation registered for type ICoreActionService has no "
            "parameterless constructor");
  const std::string noInstance =
      "EIoCResolutionException: The Activator Delegate registered for type ICoreActionService did not "
      "instantiate an instance";
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>("null"); }), noInstance);
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>("nullshared"); }), noInstance);
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>("unknown"); }),
            "EIoCResolutionException: No implementation registered for type ICoreActionService");
  EXPECT_EQ(TCoreIoC::Resolve<ICoreActionService>("delegate")->Id(), 99);
}

TEST_F(IoC, ConstructorFailureLeavesNoSharedInstance) {
  TCoreIoCRegister::RegisterType<ICoreActionService, TThrowing>(true);
  EXPECT_EQ(MessageOf([] { TCoreIoC::Resolve<ICoreActionService>(); }),
            "EArgumentException: first construction fails");
  // The lock was released and the next resolution constructs again.
  auto s = TCoreIoC::Resolve<ICoreActionService>();
  EXPECT_TRUE(s);
  EXPECT_EQ(g_made, 2);
  EXPECT_EQ(s.Get(), TCoreIoC::Resolve<ICoreActionService>().Get());
}

TEST_F(IoC, ConstructorResolvesAnotherService) {
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true);
  TCoreIoCRegister::RegisterType<IOtherService, TOtherService>(true);
  auto other = TCoreIoC::Resolve<IOtherService>();
  EXPECT_EQ(other->Inner().Get(), TCoreIoC::Resolve<ICoreActionService>().Get());
}

// Many threads resolve a shared service for the first time at once, while
// others release it: one object per generation, and no thread ever gets a
// dead one.
TEST_F(IoC, ThreadsShareOneInstanceAndSurviveRelease) {
  TCoreIoCRegister::RegisterType<ICoreActionService, TCoreActionService>(true);
  std::atomic<bool> go{false};
  std::vector<ICoreActionService*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      seen[t] = TCoreIoC::Resolve<ICoreActionService>().Get();
    });
  go = true;
  for (auto& th : threads) th.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(g_made, 1);

  // Resolvers keep using the shared instance while it is released again and
  // again; every resolution must yield a live object. The releases go on
  // until every resolver is through, however the threads are scheduled.
  threads.clear();
  std::atomic<int> done{0};
  std::atomic<long> checks{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto s = TCoreIoC::Resolve<ICoreActionService>();
        if (s->Id() > 0) ++checks;
      }
      ++done;
    });
  while (done.load() < 4) TCoreIoC::ReleaseSingleton<ICoreActionService>();
  for (auto& th : threads) th.join();
  EXPECT_EQ(checks.load(), 4 * 2000);
}
