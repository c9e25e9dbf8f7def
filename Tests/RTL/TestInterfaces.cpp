/*
 * Exercises reference-counted interface objects and the GUIDs that identify them. One test class
 * implements two interfaces; tests reach it through one, query it for the other, and watch its
 * lifetime through its reference count and a counter raised by its destructor. The remaining tests
 * check the text form of GUIDs and that generated identities do not repeat, including in a second
 * thread and a forked child.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

using namespace Kestro::Core;

namespace {
class IGreeter : public virtual IInterface {
 public:
  KS_INTERFACE(IGreeter, "{6A1D8E2B-0F1C-4C55-9B43-2E7A0D3C1F10}")
  virtual std::string Greet() = 0;
};
class ICounter : public virtual IInterface {
 public:
  KS_INTERFACE(ICounter, "{6A1D8E2B-0F1C-4C55-9B43-2E7A0D3C1F11}")
  virtual int Count() = 0;
};

// Every greeter destroyed in this process adds to this, so a test that reads it sets it to zero
// first.
int g_destroyed = 0;

class TGreeter : public TInterfacedObject, public IGreeter, public ICounter {
 public:
  // Hands itself out as an interface inside the constructor and drops it.
  TGreeter() { TRef<IGreeter> self(this); }
  ~TGreeter() override { ++g_destroyed; }
  std::string Greet() override { return "hi"; }
  int Count() override { return GetRefCount(); }
};
}  // namespace

TEST(Interfaces, ConstructionGuardKeepsObjectAlive) {
  g_destroyed = 0;
  {
    TRef<IGreeter> g = MakeObject<TGreeter>();
    // Still zero: the reference taken and dropped inside the constructor did not count down to a
    // delete before MakeObject could hand the object over.
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(g->Greet(), "hi");
    TRef<ICounter> c = g.As<ICounter>();
    ASSERT_TRUE(c);
    // One reference is held by g and one by c.
    EXPECT_EQ(c->Count(), 2);
    EXPECT_TRUE(SameObject(g, c));
  }
  EXPECT_EQ(g_destroyed, 1);
}

TEST(Interfaces, QueryInterfaceByGuid) {
  TRef<IGreeter> g = MakeObject<TGreeter>();
  void* p = nullptr;
  ASSERT_EQ(g->QueryInterface(ICounter::IID, &p), S_OK);
  // QueryInterface has already counted a reference for p. Adopt takes that one over without adding
  // another, which is why the count below is 2 and not 3.
  TRef<ICounter> c = TRef<ICounter>::Adopt(static_cast<ICounter*>(p));
  EXPECT_EQ(c->Count(), 2);
  // p still holds the counter's address from the first query, so the null check below proves that
  // a failed query clears it.
  EXPECT_EQ(g->QueryInterface(TGUID::FromString("{00000000-1111-2222-3333-444444444444}"), &p),
            E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(InterfaceNameOf(IGreeter::IID), "IGreeter");
}

TEST(Interfaces, GuidText) {
  TGUID g = TGUID::FromString("{6a1d8e2b-0f1c-4c55-9b43-2e7a0d3c1f10}");
  EXPECT_EQ(g.ToString(), "{6A1D8E2B-0F1C-4C55-9B43-2E7A0D3C1F10}");
  EXPECT_THROW(TGUID::FromString(std::string("{bad}")), EConvertError);
  TGUID out;
  EXPECT_FALSE(TGUID::TryFromString("6A1D8E2B-0F1C-4C55-9B43-2E7A0D3C1F10", out));
  TGUID a = TGUID::NewGuid(), b = TGUID::NewGuid();
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.ToString().size(), 38u);
  // The brace, eight digits, a dash, four digits and a dash fill indexes 0 to 14, so index 15 is
  // the version digit.
  EXPECT_EQ(a.ToString()[15], '4');
}

// Identities come from a seeded generator: still unique, still version 4 with
// the RFC 4122 variant, and never repeated between a forked child and its
// parent or between threads.
TEST(Interfaces, IdentityGuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string text = TGUID::NewIdentity().ToString();
    ASSERT_EQ(text.size(), 38u);
    ASSERT_EQ(text[15], '4');
    // Index 20 starts the fourth group. Its top two bits are binary 10 for this variant, which
    // leaves only 8, 9, A or B.
    ASSERT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    ASSERT_TRUE(seen.insert(text).second) << text;
  }
  std::string fromThread;
  std::thread([&] { fromThread = TGUID::NewIdentity().ToString(); }).join();
  EXPECT_TRUE(seen.insert(fromThread).second);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string text = TGUID::NewIdentity().ToString();
    ssize_t written = write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and buffered output inherited from the parent, and the status
    // tells whether the whole text was written.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // With the parent's write end closed, the read below meets end of file instead of hanging if the
  // child writes nothing.
  close(fds[1]);
  std::string inParent = TGUID::NewIdentity().ToString();
  char buffer[64] = {};
  ssize_t got = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 38);
  EXPECT_NE(std::string(buffer, 38), inParent);
  EXPECT_TRUE(seen.insert(std::string(buffer, 38)).second);
}
