// The managed runtime on Mono: start, domains, assemblies, calls both ways,
// exceptions, unloading. Each test runs in a process of its own (one runtime
// per process).
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

const std::string cSample = std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Sample.dll";

// The runtime is started on the first call only, since a second Start returns false even while it
// runs. A failure is thrown because the fatal assertions of the test library need a function that
// returns void. Each call creates a new domain.
TRef<TManagedDomain> StartedDomain(const std::string& name = "Runvale5") {
  TManagedRuntime& runtime = TManagedRuntime::Instance();
  if (!runtime.IsStarted()) {
    bool started = runtime.Start("v4.0.30319");
    if (!started) throw Exception("runtime did not start: " + runtime.LoadError());
  }
  return runtime.CreateDomain(name, KESTRO_MANAGED_TEST_DIR);
}

// The type is asked for in another case than its real name, Kestro.Tests.Sample.Greeter, and is
// still found. Each call makes a new instance whose count of greetings starts at 1.
TRef<TManagedObject> NewGreeter(const TRef<TManagedDomain>& domain) {
  TRef<IManagedAssembly> assembly = domain->Load(cSample);
  EXPECT_TRUE(assembly);
  return ManagedObjectOf(assembly->CreateInstance("kestro.tests.sample.GREETER"));
}

// An engine object that managed code calls back.
class TEngineSide : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override { return FindDispatchID({{"Text", 1}, {"Twice", 2}}, name); }
  // The overload with const arguments is enough here, as neither member writes to its arguments.
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override {
    if (id == 1) result = Variant("engine");
    // A call without an argument makes at() throw instead of reading past the end.
    if (id == 2) result = Variant(args.at(0).ToInteger() * 2);
    return true;
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

TEST(TestCLR, CallsMethodsPropertiesAndValuesBothWays) {
  TRef<TManagedDomain> domain = StartedDomain();
  ASSERT_TRUE(domain);
  TRef<TManagedObject> greeter = NewGreeter(domain);
  ASSERT_TRUE(greeter);
  EXPECT_EQ("Kestro.Tests.Sample.Greeter", greeter->TypeName());
  EXPECT_EQ("Hello wörld #1", greeter->Call("Hello", {Variant("wörld")}).ToString());
  EXPECT_EQ("Hello x #2", greeter->Call("Hello", {Variant("x")}).ToString());  // one instance keeps its state
  EXPECT_EQ(5, greeter->Call("Add", {Variant(2), Variant(3)}).ToInteger());
  // 2.5 and 1.25 are exact in binary.
  EXPECT_DOUBLE_EQ(1.25, greeter->Call("Half", {Variant(2.5)}).ToDouble());
  EXPECT_FALSE(greeter->Call("Not", {Variant(true)}).ToBoolean());
  // 2 to the power of 40 is 1099511627776, too large for 32 bits, so the value must cross as a
  // 64-bit number.
  EXPECT_EQ(int64_t(1) << 40, greeter->Call("Big").ToInt64());
  EXPECT_TRUE(greeter->Call("Nothing").IsNull());
  EXPECT_EQ("Runvale5", greeter->Call("Domain").ToString());
  std::vector<Variant> byRef{Variant(21)};
  // The argument is passed by reference: 21 goes in and the managed side leaves 42 in the same
  // element. The returned value is not looked at.
  greeter->InvokeMember("Twice", DISPATCH_METHOD, byRef);
  EXPECT_EQ(42, byRef[0].ToInteger());

  std::vector<Variant> put{Variant("set")};
  greeter->InvokeMember("Name", DISPATCH_PROPERTYPUT, put);
  // Call without arguments also reads a property, here the value just written.
  EXPECT_EQ("set", greeter->Call("Name").ToString());
  // Through the automation face, as scripts reach it.
  EXPECT_EQ(7, Automation::Call(TRef<IDispatch>(greeter.Get()), "Add", {Variant(3), Variant(4)}).ToInteger());
  // An explicit interface member through the interface.
  EXPECT_EQ("Greetings, you", greeter->Call("Greet", {Variant("you")}, "Kestro.Tests.Sample.IGreeter").ToString());
  EXPECT_TRUE(greeter->Implements("Kestro.Tests.Sample.IGreeter"));
  EXPECT_FALSE(greeter->Implements("System.IDisposable"));

  // Engine objects go in and come back as themselves; managed ones likewise.
  TRef<IInterface> engine(MakeObject<TEngineSide>().Get());
  // The text before the slash is what member 1 of TEngineSide returns.
  EXPECT_EQ("engine/42", greeter->Call("CallBack", {Variant::FromDispatch(engine)}).ToString());
  // The pointers are compared, so a wrapper around the engine object would not pass.
  EXPECT_EQ(engine.Get(), greeter->Call("Keep", {Variant::FromDispatch(engine)}).ToInterface().Get());
  TRef<TManagedObject> other = ManagedObjectOf(greeter->Call("Other"));
  ASSERT_TRUE(other);
  EXPECT_EQ("other", other->Call("Name").ToString());
}

TEST(TestCLR, ManagedErrorsComeBackWithTheirDetailsAndLeaveTheDomainUsable) {
  TRef<TManagedDomain> domain = StartedDomain();
  TRef<TManagedObject> greeter = NewGreeter(domain);
  try {
    greeter->Call("Boom");
    FAIL() << "no exception";
  } catch (const ECLRException& e) {
    // Position 0 means that the message starts with this text: the type name, then the exception's
    // own message. The inner exception follows on a line of its own.
    EXPECT_EQ(0u, e.Message().find("System.InvalidOperationException: boom")) << e.Message();
    EXPECT_NE(std::string::npos, e.Message().find("\r\nSystem.ArgumentException: inner cause")) << e.Message();
    EXPECT_EQ("Kestro.Tests.Managed.Sample", e.Source());
    EXPECT_NE(std::string::npos, e.StackTrace().find("Boom")) << e.StackTrace();
    // The bare message, without the type name that Message() puts in front.
    EXPECT_EQ("boom", e.ManagedMessage());
  }
  // An unknown member, a missing type, a throwing constructor, a missing
  // assembly and a file that is not an assembly.
  EXPECT_NE(std::string::npos, KestroTest::MessageOf([&] { greeter->Call("NoSuchMethod"); }).find("MissingMethodException"));
  TRef<IManagedAssembly> assembly = domain->Load(cSample);
  // A missing type is no error: CreateInstance gives an Empty value and GetType gives null. A
  // constructor that throws does raise an exception.
  EXPECT_TRUE(assembly->CreateInstance("No.Such.Type").IsEmpty());
  EXPECT_FALSE(assembly->GetType("No.Such.Type"));
  EXPECT_NE(std::string::npos, KestroTest::MessageOf([&] { assembly->CreateInstance("Kestro.Tests.Sample.Throwing"); })
                                   .find("System.NotSupportedException: no instances"));
  EXPECT_NE(std::string::npos, KestroTest::MessageOf([&] { domain->Load("No.Such.Assembly"); }).find("FileNotFoundException"));
  EXPECT_NE(std::string::npos,
            KestroTest::MessageOf([&] { domain->Load(std::string(KESTRO_FIXTURES_DIR) + "/../TestSupport.h"); })
                .find("BadImageFormatException"));
  // The greeter is still the same object and this is its first successful greeting, so none of the
  // failures above changed its count.
  EXPECT_EQ("Hello y #1", greeter->Call("Hello", {Variant("y")}).ToString());
}

TEST(TestCLR, UnloadedDomainsRefuseCallsAndANewDomainServes) {
  TRef<TManagedDomain> domain = StartedDomain();
  TRef<TManagedObject> greeter = NewGreeter(domain);
  // Calls from another thread (attached on its first call).
  std::string fromThread;
  // The lambda writes to a local variable by reference, so the join has to come before that
  // variable is read.
  std::thread caller([&] { fromThread = greeter->Call("Hello", {Variant("thread")}).ToString(); });
  caller.join();
  EXPECT_EQ("Hello thread #1", fromThread);
  domain->Unload();
  EXPECT_TRUE(domain->IsUnloaded());
  // The greeter is still held after its domain is gone. Calling it raises an ordinary exception,
  // which MessageOf returns with the class name in front.
  EXPECT_EQ("ECLRException: The application domain in which the thread was running has been unloaded.",
            KestroTest::MessageOf([&] { greeter->Call("Hello", {Variant("z")}); }));
  // The name of an unloaded domain can be used again.
  TRef<TManagedDomain> next = TManagedRuntime::Instance().CreateDomain("Runvale5", KESTRO_MANAGED_TEST_DIR);
  // The count starts over at 1. The old greeter had already reached 1, so state carried over would
  // give 2.
  EXPECT_EQ("Hello z #1", NewGreeter(next)->Call("Hello", {Variant("z")}).ToString());
}

TEST(TestCLR, AMissingRuntimeLibraryFailsToStartWithItsName) {
  TManagedRuntime& runtime = TManagedRuntime::Instance();
  // The name has to be set before Start, which loads the library.
  runtime.SetLibraryName("libno-such-mono.so.9");
  EXPECT_FALSE(runtime.Start("v4.0.30319"));
  EXPECT_FALSE(runtime.IsStarted());
  EXPECT_EQ(0u, runtime.LoadError().find("The Mono runtime (libno-such-mono.so.9) cannot be loaded")) << runtime.LoadError();
  // Without a started runtime there is no default domain, and the result is null.
  EXPECT_FALSE(runtime.DefaultDomain());
}

TEST(TestCLR, StartsOnceAndNotAgainAfterStop) {
  TManagedRuntime& runtime = TManagedRuntime::Instance();
  ASSERT_TRUE(runtime.Start("v4.0.30319"));
  // False does not mean that the runtime is down, which is why StartedDomain asks IsStarted first.
  EXPECT_FALSE(runtime.Start("v4.0.30319"));  // the running runtime is untouched
  EXPECT_TRUE(runtime.IsStarted());
  ASSERT_TRUE(runtime.DefaultDomain());
  EXPECT_TRUE(runtime.DefaultDomain()->IsDefault());
  runtime.Stop();
  // Stop is final for the process: CanStart tells so beforehand, and the Start below is refused.
  EXPECT_FALSE(runtime.CanStart());
  EXPECT_FALSE(runtime.Start("v4.0.30319"));
}

}  // namespace
