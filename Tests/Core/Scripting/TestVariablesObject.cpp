// The variables object of a script engine: names to DISPIDs per action,
// the snapshot name list, reads, writes and their failure codes.
#include <gtest/gtest.h>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Scripting/Kestro.Core.Scripting.VariablesCollection.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Scripting/ScriptingTestSupport.h"

namespace KestroTest {
namespace {

// An action whose variables are those of a namespace of its own.
class TNamespaceAction : public TQXAction {
 public:
  // Hands out the field as it stands, so the names the scripts see are whatever namespace a test
  // has put there.
  TRef<IVariableNameSpace> GetVariableNameSpace() override { return NameSpace; }
  TRef<IVariableNameSpace> NameSpace;
};

TRef<IVariableNameSpace> NewNamespace(const std::string& name, TVariableScope scope,
                                      const TRef<IVariableNameSpace>& parent = nullptr) {
  TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

// Makes a btString variable, so the value passed is kept as text.
void AddVar(const TRef<IVariableNameSpace>& ns, const std::string& name, const std::string& value) {
  ns->AddVariable(name, "", TVariableType::btString, "", value, false, false, false, "", "");
}

// Local is a child of Project and is the namespace the action hands out. Inner is therefore found
// directly and MyVar through the parent, and both are visible to the variables object.
class VariablesObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartCore();
    Project = NewNamespace("Project", TVariableScope::vtProject);
    AddVar(Project, "MyVar", "one");
    Local = NewNamespace("Local", TVariableScope::vtLocal, Project);
    AddVar(Local, "Inner", "two");
    Action = MakeObject<TNamespaceAction>();
    Action->NameSpace = Local;
    Object = TCoreIoC::Resolve<IVariablesScriptObject>();
    // The action has to be set before names are looked up, since its namespace is where they are
    // found; with no action even Inner is unknown.
    Object->SetAction(TRef<IQXAction>(Action.Get()));
    D = Object.As<IDispatch>();
  }
  // Folds a failed lookup into DISPID_UNKNOWN. The call is more than a query: it may hand out a
  // new DISPID, and it renews the object's list of names.
  TDispID IdOf(const std::string& name) {
    std::vector<TDispID> ids;
    return Succeeded(D->GetIDsOfNames({name}, ids)) ? ids[0] : DISPID_UNKNOWN;
  }
  // Passes the method and the property-get flag together, so one helper serves both the built-in
  // methods and the variables.
  HRESULT Get(TDispID id, std::vector<Variant> args, Variant& result) {
    return D->Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, &result, nullptr);
  }
  HRESULT Put(TDispID id, const Variant& value) {
    std::vector<Variant> args{value};
    return D->Invoke(id, DISPATCH_PROPERTYPUT, args, nullptr, nullptr);
  }

  TRef<IVariableNameSpace> Project, Local;
  TRef<TNamespaceAction> Action;
  TRef<IVariablesScriptObject> Object;
  TRef<IDispatch> D;
};

TEST_F(VariablesObjectTest, EachEngineHasItsOwnObject) {
  EXPECT_FALSE(SameObject(Object, TCoreIoC::Resolve<IVariablesScriptObject>()));
  uint32_t count = 0;
  EXPECT_EQ(D->GetTypeInfoCount(count), E_NOTIMPL);
}

TEST_F(VariablesObjectTest, VariableNamesGetDispIDsPerAction) {
  EXPECT_EQ(IdOf("getvariable"), 1);
  EXPECT_EQ(IdOf("GETVARIABLEBYINDEX"), 2);
  EXPECT_EQ(IdOf("GetCount"), 3);
  // Variables are numbered from 1000 in the order they are first asked for, without regard to
  // case: MyVar takes 1000 and keeps it, then Inner takes 1001.
  EXPECT_EQ(IdOf("myvar"), 1000);
  EXPECT_EQ(IdOf("MYVAR"), 1000);
  EXPECT_EQ(IdOf("Inner"), 1001);
  EXPECT_EQ(IdOf("Nope"), DISPID_UNKNOWN);
  std::vector<TDispID> ids;
  EXPECT_EQ(D->GetIDsOfNames({"MyVar", "Nope", "Inner"}, ids), DISP_E_UNKNOWNNAME);
  // The lookup stops at the first unknown name. MyVar gets its 1000, Nope fails, and Inner stays
  // DISPID_UNKNOWN although it already has 1001.
  EXPECT_EQ(ids, (std::vector<TDispID>{1000, DISPID_UNKNOWN, DISPID_UNKNOWN}));
  EXPECT_EQ(D->GetIDsOfNames({}, ids), DISP_E_UNKNOWNNAME);
  // A new action starts the numbering again.
  Object->SetAction(TRef<IQXAction>(Action.Get()));
  // Inner had 1001 before and is now the first name asked for, so it gets 1000. A DISPID must not
  // be kept across SetAction, even when the same action is set again.
  EXPECT_EQ(IdOf("Inner"), 1000);
  Object->SetAction(nullptr);
  EXPECT_EQ(IdOf("Inner"), DISPID_UNKNOWN);
}

TEST_F(VariablesObjectTest, ReadsAndWritesGoThroughTheNamespace) {
  Variant value;
  EXPECT_EQ(Get(1, {Variant("myvar")}, value), S_OK);
  EXPECT_EQ(value.ToString(), "one");
  // An unknown variable name gives E_INVALIDARG and sets the result to Null, while a missing
  // argument gives E_FAIL.
  EXPECT_EQ(Get(1, {Variant("Undefined")}, value), E_INVALIDARG);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(Get(1, {}, value), E_FAIL);

  const TDispID inner = IdOf("INNER");
  EXPECT_EQ(Get(inner, {}, value), S_OK);
  EXPECT_EQ(value.ToString(), "two");
  EXPECT_EQ(Put(inner, Variant("changed")), S_OK);
  // Reads from the namespace itself, which shows that the put reached the variable and not a copy
  // inside the script object.
  EXPECT_EQ(Local->GetVariableValue("Inner").ToString(), "changed");
  EXPECT_EQ(Put(IdOf("GetCount"), Variant(1)), E_FAIL);  // the methods are read-only
  EXPECT_EQ(Put(1500, Variant(1)), E_FAIL);              // never handed out
  EXPECT_EQ(Get(1500, {}, value), E_FAIL);
  EXPECT_EQ(Get(50, {}, value), S_OK);  // another low DISPID: Null
  EXPECT_TRUE(value.IsNull());
  std::vector<Variant> none;
  EXPECT_EQ(D->Invoke(DISPID_UNKNOWN, DISPATCH_METHOD, none, &value, nullptr), DISP_E_MEMBERNOTFOUND);
  // 0x10 is none of the flags for method, get, put or putref (1, 2, 4 and 8), so even a valid
  // DISPID is refused.
  EXPECT_EQ(D->Invoke(inner, 0x10, none, &value, nullptr), DISP_E_MEMBERNOTFOUND);

  // A variable removed after its DISPID was handed out fails.
  Local->RemoveVariable("Inner");
  // The DISPID still stands for the name, but the variable is looked up on each call, so the
  // outcome is a failure and not an old value.
  EXPECT_EQ(Get(inner, {}, value), E_FAIL);
  EXPECT_EQ(Put(inner, Variant("x")), E_FAIL);
}

// SetVariableAsWritten keeps the value's text as written (data, never read
// as an expression again), a value from outside the project; a value put as
// a property is data as well, one the project made.
TEST_F(VariablesObjectTest, SetVariableAsWrittenKeepsTheTextAsWritten) {
  const TDispID setter = IdOf("setvariableaswritten");
  EXPECT_EQ(setter, 4);
  EXPECT_EQ(Object.As<IDispatchMemberInfo>()->GetMemberKind(setter), TDispatchMemberKind::dmkMethod);
  auto written = [&](const std::string& name) {
    return Local->ResolveVariable(name).As<IVariableInternals>()->GetIsWrittenText();
  };
  Variant value;
  // These texts contain percent signs or the start of a call. %MyVar% even names an existing
  // variable, yet it must come back as typed and not as "one".
  for (const char* text : {"50% done", "100%", "$(date", "%MyVar%"}) {
    EXPECT_EQ(Get(setter, {Variant("Inner"), Variant(text)}, value), S_OK) << text;
    EXPECT_EQ(Local->GetVariableValue("Inner").ToString(), text);
    EXPECT_TRUE(written("Inner")) << text;
  }
  // The number is stored as the text 7. MyVar is found through the parent, so the value lands in
  // Project.
  EXPECT_EQ(Get(setter, {Variant("MyVar"), Variant(7)}, value), S_OK);
  EXPECT_EQ(Project->GetVariableValue("MyVar").ToString(), "7");
  EXPECT_TRUE(written("MyVar"));
  EXPECT_EQ(Put(IdOf("Inner"), Variant("50% done")), S_OK);
  // Inner still carried the mark from the loop above; a property put clears it but leaves the
  // value flagged as data.
  EXPECT_FALSE(written("Inner"));
  EXPECT_TRUE(Local->ResolveVariable("Inner").As<IVariableInternals>()->GetIsData());
  EXPECT_EQ(Local->GetVariableValue("Inner").ToString(), "50% done");
  EXPECT_EQ(Get(setter, {Variant("Undefined"), Variant("x")}, value), E_INVALIDARG);
  EXPECT_EQ(Get(setter, {Variant("Inner")}, value), E_FAIL);
}

TEST_F(VariablesObjectTest, TheNameListIsASnapshotTakenAtLookUp) {
  Variant value;
  const TDispID count = IdOf("GetCount");
  EXPECT_EQ(Get(count, {}, value), S_OK);
  EXPECT_EQ(value.ToInteger(), 2);
  AddVar(Local, "Later", "3");
  EXPECT_EQ(Get(count, {}, value), S_OK);
  EXPECT_EQ(value.ToInteger(), 2);  // not counted until looked up again
  // Only the side effect matters here: looking up any name takes a new snapshot, which now
  // includes Later.
  IdOf("GetVariableByIndex");
  EXPECT_EQ(Get(count, {}, value), S_OK);
  EXPECT_EQ(value.ToInteger(), 3);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get(2, {Variant(i)}, value), S_OK);
    names.push_back(value.ToString());
  }
  // Sorted first, so the test does not depend on the order in which the object lists the names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Inner", "Later", "MyVar"}));
  // With three names the valid indexes are 0 to 2; one past the end and a negative index both
  // fail.
  EXPECT_EQ(Get(2, {Variant(3)}, value), E_FAIL);
  EXPECT_EQ(Get(2, {Variant(-1)}, value), E_FAIL);
}

TEST_F(VariablesObjectTest, MemberKindsTellMethodsFromVariables) {
  TRef<IDispatchMemberInfo> kinds = Object.As<IDispatchMemberInfo>();
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->GetMemberKind(1), TDispatchMemberKind::dmkMethod);
  EXPECT_EQ(kinds->GetMemberKind(3), TDispatchMemberKind::dmkMethod);
  EXPECT_EQ(kinds->GetMemberKind(IdOf("MyVar")), TDispatchMemberKind::dmkProperty);
}

}  // namespace
}  // namespace KestroTest
