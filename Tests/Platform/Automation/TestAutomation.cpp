// The late-binding layer: member tables, the dispatch semantics of
// hand-numbered objects, the client helpers, the automation face of any
// object, and the registry of in-process classes.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Automation/Kestro.Platform.Automation.ClassFactory.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

using namespace Kestro::Core;

namespace AutomationTest {
// An interface of objects that have members but no `IDispatch` of their own.
class IMarker : public virtual IInterface {
 public:
  // DispatchOfAnyObject asks the adapter for the IID declared here, which is how it gets from the
  // adapter back to the object.
  KS_INTERFACE(IMarker, "{0D3C8E53-6A3B-4F7B-9B0E-3C6B1D1E9A11}")
  virtual int Mark() = 0;
};
}  // namespace AutomationTest
using AutomationTest::IMarker;

namespace {

// The table is built on the first call and shared by the counters after that. "Fail" and "Refuse"
// differ in how they fail: ID 4 throws, while ID 5 has no case in the switch and so ends in its
// default.
const std::vector<TDispatchMember>& CounterMembers() {
  static const std::vector<TDispatchMember> table = {
      {"Value", 1}, {"Add", 2}, {"Swap", 3}, {"Fail", 4}, {"Refuse", 5}};
  return table;
}

// A small hand-numbered object: a readable and writable value, a method with
// two arguments, one with output arguments, one that raises and one that
// refuses.
class TCounter : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  // No match mode is given, and the default ignores case: "add" finds 2.
  int32_t GetIDOfName(const std::string& name) override { return FindDispatchID(CounterMembers(), name); }
  // Reads and calls are handled in InvokeMethodOrGetByRef instead, because Swap has to write to
  // its arguments and this overload gets them as const.
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override { return false; }
  // Only ID 1 can be written. False for another ID makes Invoke return E_FAIL with "Member 2
  // cannot be written". A value that is no number, such as "x", throws in ToInteger before the
  // assignment, so Value keeps its old content.
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override {
    if (dispID != 1) return false;
    Value = value.ToInteger();
    return true;
  }
  std::string ClassName() const override { return "TCounter"; }
  int32_t Value = 0;
  // A test clears this to play a released object. IsDispatchTargetAlive reports it, and Invoke and
  // GetIDsOfNames then answer RPC_E_DISCONNECTED.
  bool Alive = true;

 protected:
  bool InvokeMethodOrGetByRef(int32_t dispID, Variant& result, std::vector<Variant>& args) override {
    switch (dispID) {
      case 1:
        result = Variant(Value);
        return true;
      case 2:
        // The name and the count 2 go into the error text: a call with the single argument 1 fails
        // with "Add expects 2 arguments". An argument such as "one" passes the count and fails in
        // ToInteger as a type mismatch.
        result = Variant(DispatchArg(args, 0, "Add", 2).ToInteger() + DispatchArg(args, 1, "Add", 2).ToInteger());
        return true;
      case 3:
        // The check must come before the swap, which would reach past the end of the vector with
        // fewer than two arguments. Three arguments are refused too.
        CheckArgCount(args, "Swap", 2);
        // The vector belongs to the caller, so the exchange is visible there after Invoke. The
        // result stays as it was.
        std::swap(args[0], args[1]);
        return true;
      case 4:
        // The exception leaves this method and Invoke turns it into DISP_E_EXCEPTION, with this
        // text as the description.
        throw Exception("counter broke");
      default:
        // Reached by 5, which the table knows, and by 99, which it does not. Invoke answers both
        // with E_FAIL and "The call of member ... failed".
        return false;
    }
  }
  bool IsDispatchTargetAlive() override { return Alive; }
};


// The member interface is implemented directly, without TDispatchMembersImpl, so DispatchOf has to
// put an adapter in front of such an object.
class TPlainMembers : public TInterfacedObject, public IQXDispatchMembers, public IMarker {
 public:
  // Unlike the table look-up of TCounter, this comparison is exact: "mark" would give -1, the
  // answer for an unknown name.
  int32_t GetIDOfName(const std::string& name) override { return name == "Mark" ? 7 : -1; }
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>&) override {
    if (dispID != 7) return false;
    result = Variant(Mark());
    return true;
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  int Mark() override { return 42; }
};

// With neither IDispatch nor members, DispatchOf gives null for this object unless a wrapper
// factory is installed.
class TPlainObject : public TInterfacedObject, public IMarker {
 public:
  int Mark() override { return 1; }
};

}  // namespace

TEST(AutomationMembers, TableLookUpIgnoresAZCaseUnlessExact) {
  const std::vector<TDispatchMember> table = {{"Get_Name", 200}, {"Set_Name", 201}};
  struct Case {
    const char* Name;
    TNameMatch Match;
    int32_t Expected;
  } cases[] = {{"Get_Name", TNameMatch::Exact, 200},        {"get_name", TNameMatch::Exact, -1},
               {"get_name", TNameMatch::IgnoreCaseAZ, 200}, {"SET_NAME", TNameMatch::IgnoreCaseAZ, 201},
               {"Name", TNameMatch::IgnoreCaseAZ, -1},      {"", TNameMatch::Exact, -1}};
  // The whole name has to match, so "Name" does not find "Get_Name" even when case is ignored. The
  // same "get_name" gives -1 or 200 depending on the mode alone.
  for (const Case& c : cases) EXPECT_EQ(FindDispatchID(table, c.Name, c.Match), c.Expected) << c.Name;
}

TEST(AutomationMembers, NamesToIDs) {
  auto counter = MakeObject<TCounter>();
  std::vector<TDispID> ids;
  EXPECT_EQ(counter->GetIDsOfNames({"add"}, ids), S_OK);
  EXPECT_EQ(ids, std::vector<TDispID>({2}));
  // The IDs before the first unknown name stay filled.
  EXPECT_EQ(counter->GetIDsOfNames({"Value", "Nope", "Add"}, ids), DISP_E_UNKNOWNNAME);
  // The look-up stops at "Nope": "Value" has its 1, while "Add" stays -1 although the table knows
  // it.
  EXPECT_EQ(ids, std::vector<TDispID>({1, -1, -1}));
  // An empty list of names counts as a failure, not as a success with nothing to do.
  EXPECT_EQ(counter->GetIDsOfNames({}, ids), DISP_E_UNKNOWNNAME);
  uint32_t count = 7;
  EXPECT_EQ(counter->GetTypeInfoCount(count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST(AutomationMembers, InvokeFlagsChooseReadOrWrite) {
  auto counter = MakeObject<TCounter>();
  // A value other than the initial 0 shows that the reads below return the field's current
  // content.
  counter->Value = 5;
  struct Case {
    uint16_t Flags;
    HRESULT Expected;
  } cases[] = {{DISPATCH_METHOD, S_OK},
               {DISPATCH_PROPERTYGET, S_OK},
               {DISPATCH_METHOD | DISPATCH_PROPERTYGET, S_OK},
               {0, DISP_E_MEMBERNOTFOUND},
               {DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},
               {0x10, DISP_E_MEMBERNOTFOUND}};
  for (const Case& c : cases) {
    // Invoke takes the arguments by non-const reference and may change them, so each round gets a
    // new vector.
    std::vector<Variant> args;
    Variant result;
    EXPECT_EQ(counter->Invoke(1, c.Flags, args, &result, nullptr), c.Expected) << c.Flags;
    if (c.Expected == S_OK) {
      EXPECT_EQ(result.ToInteger(), 5);
    }
  }
  // A put flag wins over DISPATCH_METHOD, while put together with get is refused above. The cast
  // is needed because | yields an int and the elements of the list must have one type.
  for (uint16_t put : {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, uint16_t(DISPATCH_PROPERTYPUT | DISPATCH_METHOD)}) {
    // The value depends on the flag, so a write that did not happen would show:
    // DISPATCH_PROPERTYPUT is 4 and writes 104, DISPATCH_PROPERTYPUTREF is 8 and writes 108.
    std::vector<Variant> args{Variant(int32_t(put) + 100)};
    EXPECT_EQ(counter->Invoke(1, put, args, nullptr, nullptr), S_OK);
    EXPECT_EQ(counter->Value, put + 100);
  }
  std::vector<Variant> none;
  // DISPID_UNKNOWN is turned down as not found. Another ID without a member, such as 99, reaches
  // the object and comes back as E_FAIL.
  EXPECT_EQ(counter->Invoke(DISPID_UNKNOWN, DISPATCH_METHOD, none, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(AutomationMembers, FailuresCarryCodeSourceAndDescription) {
  auto counter = MakeObject<TCounter>();
  struct Case {
    TDispID ID;
    uint16_t Flags;
    std::vector<Variant> Args;
    HRESULT Expected;
    // Null stands for a text that only has to be present, as with the conversion errors.
    const char* Description;
  } cases[] = {
      {4, DISPATCH_METHOD, {}, DISP_E_EXCEPTION, "counter broke"},
      {2, DISPATCH_METHOD, {Variant(1)}, DISP_E_BADPARAMCOUNT, "Add expects 2 arguments"},
      {3, DISPATCH_METHOD, {Variant(1), Variant(2), Variant(3)}, DISP_E_BADPARAMCOUNT, "Swap expects 2 arguments"},
      {2, DISPATCH_METHOD, {Variant("one"), Variant(2)}, DISP_E_TYPEMISMATCH, nullptr},
      {5, DISPATCH_METHOD, {}, E_FAIL, "The call of member 5 failed"},
      {99, DISPATCH_METHOD, {}, E_FAIL, "The call of member 99 failed"},
      {2, DISPATCH_PROPERTYPUT, {Variant(1)}, E_FAIL, "Member 2 cannot be written"},
      {1, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT, "A property write needs a value"},
      {1, DISPATCH_PROPERTYPUT, {Variant("x")}, DISP_E_TYPEMISMATCH, nullptr},
  };
  // The cases are not const because Invoke needs a vector it may write to.
  for (Case& c : cases) {
    TExcepInfo info;
    Variant result;
    EXPECT_EQ(counter->Invoke(c.ID, c.Flags, c.Args, &result, &info), c.Expected) << c.ID;
    // The first condition that holds decides. A failure raised as an exception names the
    // exception's class. One that Invoke reports itself names the object through ClassName(). The
    // test for ID 1 separates the write without a value, which has the same code as a wrong count
    // in Add or Swap but comes from Invoke.
    EXPECT_EQ(info.Source, c.Expected == DISP_E_EXCEPTION ? "Exception"
                           : c.Expected == DISP_E_BADPARAMCOUNT && c.ID != 1 ? "EDispatchError"
                           : c.Expected == DISP_E_TYPEMISMATCH ? "EVariantTypeCastError"
                                                                : "TCounter");
    if (c.Description) {
      EXPECT_EQ(info.Description, c.Description);
    } else {
      EXPECT_FALSE(info.Description.empty());
    }
  }
  TExcepInfo info;
  std::vector<Variant> none;
  counter->Invoke(4, DISPATCH_METHOD, none, nullptr, &info);
  EXPECT_EQ(info.Code, kEngineErrorCode);
}

// A failing call names its member by the name the caller mapped to it on
// this thread; a call whose name was not the last one mapped here (another
// member, another object, another thread) gives the member's number.
TEST(AutomationMembers, AFailureNamesTheMemberByTheNameItWasCalledBy) {
  auto counter = MakeObject<TCounter>();
  auto other = MakeObject<TCounter>();
  struct Case {
    TCounter* Mapped;  // the object whose name was mapped last, or null
    const char* Name;
    TDispID Called;
    uint16_t Flags;
    const char* Description;
  } cases[] = {
      {counter.Get(), "refuse", 5, DISPATCH_METHOD, "The call of member refuse failed"},
      {counter.Get(), "Add", 2, DISPATCH_PROPERTYPUT, "Member Add cannot be written"},
      {counter.Get(), "Value", 5, DISPATCH_METHOD, "The call of member 5 failed"},
      {other.Get(), "Refuse", 5, DISPATCH_METHOD, "The call of member 5 failed"},
      {nullptr, "", 5, DISPATCH_METHOD, "The call of member 5 failed"},
  };
  for (const Case& c : cases) {
    if (c.Mapped) {
      std::vector<TDispID> ids;
      // The spelling of the caller is kept: after "refuse" is mapped the error says "refuse",
      // although the table has "Refuse".
      ASSERT_EQ(c.Mapped->GetIDsOfNames({c.Name}, ids), S_OK) << c.Name;
    } else {
      // The name is mapped to the right object and ID, but on another thread. On this thread the
      // last mapping is still the one to the other counter from the row before, so the number is
      // expected. The join makes sure that the mapping is done before the call.
      std::thread([&] {
        std::vector<TDispID> ids;
        ASSERT_EQ(counter->GetIDsOfNames({"Refuse"}, ids), S_OK);
      }).join();
    }
    std::vector<Variant> args;
    // Without a value the write would fail earlier, with DISP_E_BADPARAMCOUNT instead of E_FAIL.
    if (c.Flags == DISPATCH_PROPERTYPUT) args.push_back(Variant(1));
    TExcepInfo info;
    EXPECT_EQ(counter->Invoke(c.Called, c.Flags, args, nullptr, &info), E_FAIL) << c.Description;
    EXPECT_EQ(info.Description, c.Description);
  }
  // Through the client helpers, as scripts call members.
  try {
    Automation::Call(TRef<IDispatch>(counter.Get()), "Refuse");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(ExceptionMessage(e), "The call of member Refuse failed");
  }
}

TEST(AutomationMembers, OutputArgumentsAreWrittenBack) {
  auto counter = MakeObject<TCounter>();
  // One text and one number make the exchange visible in both the values and their types.
  std::vector<Variant> args{Variant("a"), Variant(2)};
  EXPECT_EQ(counter->Invoke(3, DISPATCH_METHOD, args, nullptr, nullptr), S_OK);
  EXPECT_EQ(args[0].ToInteger(), 2);
  EXPECT_EQ(args[1].ToString(), "a");
}

TEST(AutomationMembers, ReleasedSubjectFailsEveryCall) {
  auto counter = MakeObject<TCounter>();
  counter->Alive = false;
  std::vector<TDispID> ids;
  // The name is a known one, so the error can only come from the cleared flag, which counts for
  // name look-ups as well as for calls.
  EXPECT_EQ(counter->GetIDsOfNames({"Value"}, ids), RPC_E_DISCONNECTED);
  TExcepInfo info;
  std::vector<Variant> none;
  EXPECT_EQ(counter->Invoke(1, DISPATCH_PROPERTYGET, none, nullptr, &info), RPC_E_DISCONNECTED);
  EXPECT_EQ(info.Description, "The object has been released");
  try {
    Automation::Get(TRef<IDispatch>(counter.Get()), "Value");
    FAIL() << "no error";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), RPC_E_DISCONNECTED);
  }
}

TEST(AutomationClient, CallsByNameAndRaisesWithSourceAndDescription) {
  auto counter = MakeObject<TCounter>();
  TRef<IDispatch> disp(counter.Get());
  Automation::Put(disp, "value", Variant(9));
  EXPECT_EQ(Automation::Get(disp, "VALUE").ToInteger(), 9);
  EXPECT_EQ(Automation::Call(disp, "Add", {Variant(2), Variant(3)}).ToInteger(), 5);
  std::vector<Variant> swapArgs{Variant(1), Variant(2)};
  // The vector is passed by reference, so the swapped values arrive in swapArgs.
  Automation::Invoke(*disp, "Swap", swapArgs);
  EXPECT_EQ(swapArgs[0].ToInteger(), 2);

  try {
    Automation::Call(disp, "Fail");
    FAIL() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_EXCEPTION);
    EXPECT_EQ(e.Source(), "Exception");
    EXPECT_EQ(e.Message(), "counter broke");
  }
  try {
    Automation::Call(disp, "Missing");
    FAIL() << "no error";
  } catch (const EOleSysError& e) {
    // The call ends at the name look-up, before any member is invoked. The message repeats the
    // name as the caller wrote it.
    EXPECT_EQ(e.ErrorCode(), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(e.Message(), "Unknown name: Missing");
  }
  try {
    // A null object is reported as an exception with E_POINTER.
    Automation::Call(nullptr, "Value");
    FAIL() << "no error";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_POINTER);
  }
}

TEST(AutomationClient, DispatchOfAnyObject) {
  EXPECT_FALSE(DispatchOf(nullptr));
  auto counter = MakeObject<TCounter>();
  // An object that has IDispatch is returned as it is, so the pointers are equal and no adapter
  // comes between.
  EXPECT_EQ(DispatchOf(TRef<IInterface>(counter.Get())).Get(), static_cast<IDispatch*>(counter.Get()));

  // An object with members only gets an adapter that answers by name and
  // leads back to the object's own interfaces.
  auto plain = MakeObject<TPlainMembers>();
  TRef<IDispatch> adapter = DispatchOf(TRef<IInterface>(plain.Get()));
  ASSERT_TRUE(adapter);
  EXPECT_EQ(Automation::Call(adapter, "Mark").ToInteger(), 42);
  void* back = nullptr;
  ASSERT_EQ(adapter->QueryInterface(IMarker::IID, &back), S_OK);
  // QueryInterface hands out a reference of its own. Adopt takes that one over without adding
  // another, so it is released with the temporary.
  EXPECT_EQ(TRef<IMarker>::Adopt(static_cast<IMarker*>(back)).Get(), static_cast<IMarker*>(plain.Get()));

  // Without members the installed wrapper factory decides.
  auto bare = MakeObject<TPlainObject>();
  EXPECT_FALSE(DispatchOf(TRef<IInterface>(bare.Get())));
  // The lambda holds its own reference to the counter, which stays valid for as long as the
  // factory is installed.
  SetDispatchWrapperFactory([counter](const TRef<IInterface>&) { return TRef<IDispatch>(counter.Get()); });
  EXPECT_EQ(DispatchOf(TRef<IInterface>(bare.Get())).Get(), static_cast<IDispatch*>(counter.Get()));
  // The factory is shared by the whole process. Left installed, it would change what DispatchOf
  // returns for plain objects in later tests.
  SetDispatchWrapperFactory(nullptr);
  EXPECT_FALSE(DispatchOf(TRef<IInterface>(bare.Get())));
}

namespace {
constexpr TGUID kCounterClass = TGUID::FromString("{5E7A2C41-0B8D-4F55-A1E2-6C0D9F3B7A10}");
struct CoCounter : TCoClassCreator<IDispatch, kCounterClass> {};
// Shares the class ID with CoCounter but asks for an interface that TCounter lacks, so the object
// is created and the request then fails with E_NOINTERFACE.
struct CoMarkerOfCounter : TCoClassCreator<IMarker, kCounterClass> {};
}  // namespace

TEST(AutomationClasses, CreateByClassIDAndName) {
  // Removing a class that is not registered is allowed, and it gives the first part of the test a
  // known start.
  TComClassRegistry::Unregister(kCounterClass);
  try {
    CoCounter::Create();
    FAIL() << "no error";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(e.Message(), "Class not registered {5E7A2C41-0B8D-4F55-A1E2-6C0D9F3B7A10}");
  }
  // The function runs once per creation and makes a new counter each time, so a and b below are
  // different objects.
  TComClassRegistry::Register(kCounterClass, "Tests.Counter", [] { return TRef<IInterface>(MakeObject<TCounter>()); });
  EXPECT_TRUE(TComClassRegistry::IsRegistered(kCounterClass));
  TRef<IDispatch> a = CoCounter::Create(), b = CoCounter::Create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());

  TGUID found;
  // Names of classes are found without regard to case.
  EXPECT_TRUE(TComClassRegistry::ProgIDToClassID("tests.COUNTER", found));
  EXPECT_EQ(found, kCounterClass);
  EXPECT_TRUE(TComClassRegistry::CreateObject(std::string("Tests.Counter")).As<IDispatch>());

  // The parameter is generic because each lambda passed in has a type of its own. A missing error
  // is recorded and the remaining checks still run.
  auto expectError = [](auto&& create, HRESULT code) {
    try {
      create();
      ADD_FAILURE() << "no error";
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode(), code) << e.Message();
    }
  };
  expectError([] { CoMarkerOfCounter::Create(); }, E_NOINTERFACE);
  // An unknown name has its own code, CO_E_CLASSSTRING, different from the REGDB_E_CLASSNOTREG of
  // an unknown class ID.
  expectError([] { TComClassRegistry::CreateObject(std::string("Tests.Nothing")); }, CO_E_CLASSSTRING);
  // Creation on another machine is refused even though the class is registered at this point.
  expectError([] { CoCounter::CreateRemote("far-away"); }, E_NOTIMPL);
  // The registry outlives the test, so the class is taken out again.
  TComClassRegistry::Unregister(kCounterClass);
  EXPECT_FALSE(TComClassRegistry::IsRegistered(kCounterClass));
}
