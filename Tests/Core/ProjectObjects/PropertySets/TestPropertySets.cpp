// Property sets, their type registry, the list and the services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.PropertySets.Registry.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// A package property-set type as an action package would define it.
class FakePropertyDef : public TInterfacedObject, public IQXUserPropertyDef {
 public:
  FakePropertyDef(std::string name, int32_t type, std::string value)
      : Name(std::move(name)), Type(type), Value(std::move(value)) {}
  std::string GetName() override { return Name; }
  int32_t GetStoreType() override { return Type; }
  std::string GetDefaultValue() override { return Value; }
  std::string Name;
  int32_t Type;
  std::string Value;
};

class FakeSetDef : public TInterfacedObject, public IQXUserPropertySetDef {
 public:
  explicit FakeSetDef(std::string name) : Name(std::move(name)) {}
  std::string GetTypeName() override { return Name; }
  std::string GetSerializeName() override { return CustomPropertySetSerializeName(Name); }
  int32_t GetPropertyCount() override { return static_cast<int32_t>(Props.size()); }
  TRef<IQXUserPropertyDef> GetProperty(int32_t index) override { return Props.at(static_cast<size_t>(index)); }
  std::string Name;
  std::vector<TRef<IQXUserPropertyDef>> Props;
};

TRef<FakeSetDef> BuildInfoDef() {
  auto def = MakeObject<FakeSetDef>("My Build.Info");
  def->Props.push_back(MakeObject<FakePropertyDef>("Count", 2, "3"));
  def->Props.push_back(MakeObject<FakePropertyDef>("Label", 0, "x"));
  def->Props.push_back(MakeObject<FakePropertyDef>("Ok", 3, "True"));
  return def;
}

// The registries live in the process-wide container: register once.
void EnsureRegistered() {
  if (TCoreIoC::IsRegistered<IQXPropertySetTypeRegistry>()) return;
  PropertySets::RegisterTypes();
  PropertySets::RegisterPropertySetTypes();
}

template <class T>
TRef<IPropertySet> New(const std::string& name) {
  TRef<IPropertySet> set(MakeObject<T>().Get());
  set->Set_Name(name);
  return set;
}

Variant Call(IQXDispatchMembers& target, const std::string& member, std::vector<Variant> args = {}) {
  int32_t id = target.GetIDOfName(member);
  if (id < 0) throw Exception("unknown member " + member);
  Variant result;
  if (!target.InvokeMethodOrGet(id, result, args)) throw Exception("call failed: " + member);
  return result;
}

}  // namespace

TEST(PropertySet, Win32InfoListsItsPropertiesSortedAndHidesOptionsOnRequest) {
  TRef<IPropertySet> set = New<TQXWin32VersionInfoPropertySet>("V");
  const std::string all = set->GetPropertyList();
  EXPECT_EQ(all,
            "AutoUpdateFileVersionString,AutoUpdateProductVersionString,BuildVersion,CompanyName,CompileDate,"
            "FileDescription,FileFlagDebug,FileFlagPreRelease,FileFlagPrivate,FileFlagSpecial,FileSubType,"
            "FileTypeDLL,FileTypeDRV,FileTypeVXD,FileVersionString,IncludeCompileDate,InternalName,"
            "LegalCopyright,LegalTrademarks,LinkProductVersion,MajorVersion,MinorVersion,Name,OriginalFilename,"
            "ProductName,ProductVersion,ProductVersionString,ReleaseVersion,SpecialBuildDetails");
  EXPECT_EQ(set->Get_GetMemberNames()->Get_Count(), 29);
  std::string noOptions = set->GetPropertyListEx(true);
  EXPECT_EQ(std::count(noOptions.begin(), noOptions.end(), ',') + 1, 26);
  EXPECT_EQ(noOptions.find("LinkProductVersion"), std::string::npos);
  EXPECT_EQ(set->Get_Category(), "PropertySetObject");
  EXPECT_EQ(set->TypeName(), "Win32 Version Info");
  EXPECT_EQ(set->GetPropertyAlias("filetypedll"), "DLL");
  EXPECT_EQ(set->GetPropertyAlias("CompanyName"), "CompanyName");
  EXPECT_EQ(New<TQXWin32VersionNumberPropertySetObject>("N")->GetPropertyAlias("FileTypeDLL"), "FileTypeDLL");
  // Excluding a name takes it out of the list.
  set->Get_ExcludedProperties()->Add("companyname");
  EXPECT_EQ(set->GetPropertyList().find("CompanyName"), std::string::npos);
}

TEST(PropertySet, LinkedProductVersionReadsAsTheNumbers) {
  TRef<IPropertySet> set = New<TQXWin32VersionInfoPropertySet>("V");
  set->SetPropertyAsString("ProductVersion", "9.9 beta", true);
  for (const char* n : {"MajorVersion", "MinorVersion", "ReleaseVersion", "BuildVersion"})
    set->SetPropertyAsString(n, std::to_string(1 + (std::string(n)[1] == 'i') + 2 * (n[0] == 'R') + 3 * (n[0] == 'B')),
                             true);
  EXPECT_EQ(set->ToString(), "1.2.3.4");
  EXPECT_EQ(set->GetPropertyAsString("ProductVersion", true), "1.2.3.4");
  set->SetPropertyAsString("LinkProductVersion", "False", true);
  EXPECT_EQ(set->GetPropertyAsString("productversion", true), "9.9 beta");
  // Reset restores the initial values, the name stays.
  set->Reset();
  EXPECT_EQ(set->GetPropertyAsString("LinkProductVersion", true), "True");
  EXPECT_EQ(set->GetPropertyAsString("MajorVersion", true), "0");
  EXPECT_EQ(set->GetPropertyAsString("IncludeCompileDate", true), "True");
  EXPECT_EQ(set->GetPropertyAsString("FileFlagDebug", true), "False");
  EXPECT_EQ(set->Get_Name(), "V");
}

TEST(PropertySet, DotNetNumbersFollowTheAssemblyNumbersWhileLinked) {
  TRef<IPropertySet> set = New<TQXDotNetVersionInfoPropertySetObject>("N");
  set->SetPropertyAsString("MajorVersion", "5", true);
  EXPECT_EQ(set->GetPropertyAsString("FileMajorVersion", true), "5");
  set->SetPropertyAsString("LinkFileVersion", "False", true);
  set->SetPropertyAsString("MajorVersion", "6", true);
  set->SetPropertyAsString("RevisionVersion", "9", true);
  EXPECT_EQ(set->GetPropertyAsString("FileMajorVersion", true), "5");
  EXPECT_EQ(set->ToString(), "6.0.0.9");
  EXPECT_EQ(set->TypeName(), ".Net Assembly Info");
  EXPECT_EQ(New<TQXDotNetVersionNumberPropertySetObject>("x")->GetPropertyList(),
            "BuildVersion,FileBuildVersion,FileMajorVersion,FileMinorVersion,FileRevisionVersion,LinkFileVersion,"
            "MajorVersion,MinorVersion,Name,RevisionVersion");
}

TEST(PropertySet, ExcludedMissingAndIllFittingValues) {
  TRef<IPropertySet> set = New<TQXWin32VersionInfoPropertySet>("V");
  set->Get_ExcludedProperties()->Add("CompanyName");
  EXPECT_EQ(MessageOf([&] { set->GetPropertyAsString("CompanyName", false); }),
            "EPropertySetException: Property CompanyName is excluded from this property set.");
  set->SetPropertyAsString("CompanyName", "Acme", true);  // ignored
  EXPECT_FALSE(set->HasProperty("CompanyName"));
  EXPECT_TRUE(set->HasProperty("productname"));
  EXPECT_EQ(MessageOf([&] { set->GetPropertyAsString("Nope", true); }),
            "EPropertySetException: Object does not have a property named : Nope");
  EXPECT_EQ(set->GetPropertyAsString("Nope", false), "");
  set->SetPropertyAsString("Nope", "1", true);  // no such property: ignored
  // A value that does not fit the property's type is refused and changes
  // nothing.
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"MajorVersion", "1.5"}, {"FileFlagDebug", "maybe"}, {"FileSubType", "-1"}, {"FileSubType", "4294967296"}}) {
    EXPECT_NE(MessageOf([&] { set->SetPropertyAsString(bad.first, bad.second, true); }), "no exception") << bad.first;
  }
  EXPECT_EQ(set->GetPropertyAsString("MajorVersion", true), "0");
  set->SetPropertyAsString("FileSubType", "4294967295", true);
  EXPECT_EQ(set->GetPropertyAsString("FileSubType", true), "4294967295");
  EXPECT_EQ(MessageOf([] { New<TQXWin32VersionNumberPropertySetObject>("x")->SetPropertyAsString("x", "1", true); }),
            "no exception");
}

TEST(PropertySet, CanAcceptValueByPropertyKind) {
  TRef<IPropertySet> set = New<TQXWin32VersionInfoPropertySet>("V");
  set->Get_ExcludedProperties()->Add("InternalName");
  struct Case {
    const char* Name;
    const char* Value;
    bool Accepted;
    const char* Type;
  } cases[] = {
      {"FileFlagDebug", "", true, "Boolean"}, {"FileFlagDebug", "True", true, "Boolean"},
      {"FileFlagDebug", "yes please", false, "Boolean"}, {"MajorVersion", "1.5", false, "Integer"},
      {"MajorVersion", "-7", true, "Integer"}, {"CompanyName", "anything", true, "String"},
      {"InternalName", "x", false, ""}, {"Unknown", "x", false, ""},
  };
  for (const Case& c : cases) {
    std::string type = "unset";
    EXPECT_EQ(set->CanAcceptValue(c.Name, c.Value, type), c.Accepted) << c.Name << "=" << c.Value;
    EXPECT_EQ(type, c.Type) << c.Name;
  }
}

TEST(PropertySet, CustomSetFromAPackageDefinition) {
  EnsureRegistered();
  auto set = MakeObject<TQXCustomPropertySetObject>();
  set->Set_Name("Build");
  set->Setup(BuildInfoDef());
  EXPECT_EQ(set->GetSerializeName(), "propertyset.mybuildinfo");
  EXPECT_EQ(set->TypeName(), "My Build.Info");
  EXPECT_EQ(set->GetPropertyList(), "Count,Label,Ok");
  EXPECT_EQ(set->ToString(), "");
  // The script view: fixed members, then the store properties from ID 10.
  EXPECT_EQ(Call(*set, "GetPropertyList").ToString(), "Count,Label,Ok");
  Call(*set, "setpropertyasstring", {Variant(std::string("Count")), Variant(std::string("7"))});
  EXPECT_EQ(set->GetPropertyAsString("count", true), "7");
  EXPECT_EQ(set->GetIDOfName("label"), 11);
  EXPECT_EQ(Call(*set, "Count").ToInteger(), 7);
  EXPECT_TRUE(set->InvokePropertyPut(11, Variant(std::string("y"))));
  EXPECT_EQ(Call(*set, "getpropertyasstring", {Variant(std::string("Label"))}).ToString(), "y");
  EXPECT_TRUE(Call(*set, "hasproperty", {Variant(std::string("ok"))}).ToBoolean());
  EXPECT_EQ(Call(*set, "typename").ToString(), "My Build.Info");
  EXPECT_EQ(set->GetIDOfName("Missing"), -1);
  EXPECT_EQ(MessageOf([&] { Call(*set, "getpropertyasstring", {Variant(std::string("Missing"))}); }),
            "Exception: Property :Missing not found");
  EXPECT_EQ(MessageOf([&] { set->GetPropertyAsString("Missing", true); }),
            "Exception: Property :Missing not found on PropertySet : Build");
  EXPECT_EQ(set->GetPropertyAsString("Missing", false), "");
  // Values are checked against the store type.
  EXPECT_NE(MessageOf([&] { set->SetPropertyAsString("Count", "many", true); }), "no exception");
  std::string type;
  EXPECT_FALSE(set->CanAcceptValue("Count", "1.5", type));
  EXPECT_EQ(type, "Integer");
  EXPECT_TRUE(set->CanAcceptValue("Ok", "", type));
  EXPECT_EQ(type, "Boolean");
  // The reader's path: UpdateProperty ignores names the store lacks, and
  // Reset leaves the store alone.
  set->UpdateProperty("Dropped", "1");
  set->UpdateProperty("Label", "z");
  set->Reset();
  EXPECT_EQ(set->GetPropertyAsString("Label", true), "z");
}

TEST(PropertySetTypeRegistry, BuiltInTypesPackageTypesAndCreation) {
  EnsureRegistered();
  TRef<IQXPropertySetTypeRegistry> registry = TPropertySetServices::TypeRegistry();
  ASSERT_TRUE(registry);
  std::vector<std::string> types = registry->GetPropertySetTypes();
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"Win32 Version Numbers", "Win32 Version Info", ".Net Assembly Numbers",
                                      ".Net Assembly Info"}));
  registry->RegisterPropertySetClass(PropertySetClassOf<TQXWin32VersionInfoPropertySet>());  // already there
  TRef<IPropertySet> info = registry->CreatePropertySet("win32 version info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->TypeName(), "Win32 Version Info");
  EXPECT_EQ(info->GetPropertyAsString("LinkProductVersion", true), "True");
  EXPECT_EQ(registry->CreatePropertySet("Nobody's type").Get(), nullptr);
  EXPECT_EQ(registry->GetCustomPropertySetDef("Win32 Version Info").Get(), nullptr);

  // A package type: registered once, created with its store.
  auto def = BuildInfoDef();
  registry->RegisterCustomPropertySet(def);
  auto other = MakeObject<FakeSetDef>("my build.info");
  registry->RegisterCustomPropertySet(other);
  EXPECT_EQ(registry->GetPropertySetTypes().size(), types.size() + 1);
  EXPECT_EQ(registry->GetCustomPropertySetDef("MY BUILD.INFO").Get(), static_cast<IQXUserPropertySetDef*>(def.Get()));
  TRef<IPropertySet> custom = registry->CreatePropertySet("My Build.Info");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->GetPropertyAsString("Count", true), "3");
  // The reader sets the type name first, which builds the store.
  auto read = MakeObject<TQXCustomPropertySetObject>();
  read->Set_CustomPropertySetTypeName("My Build.Info");
  EXPECT_EQ(read->GetPropertyList(), "Count,Label,Ok");
  auto unknown = MakeObject<TQXCustomPropertySetObject>();
  unknown->Set_CustomPropertySetTypeName("Not Loaded");
  EXPECT_EQ(unknown->TypeName(), "Not Loaded");
  EXPECT_EQ(unknown->GetPropertyList(), "");
}

TEST(PropertySetTypeRegistry, AnEntryWithoutAClassFails) {
  auto registry = MakeObject<TQXPropertySetTypeRegistry>();
  registry->RegisterPropertySetClass(TPropertySetClass{[] { return std::string("Broken"); }, nullptr});
  EXPECT_EQ(MessageOf([&] { registry->CreatePropertySet("broken"); }),
            "EPropertySetException: Invalid property set type : broken");
}

TEST(PropertySetService, ListsFilterByTypeAndFindByName) {
  EnsureRegistered();
  EXPECT_EQ(SplitPropertySetTypeNames(GetWin32PropertySetsStrs()),
            (std::vector<std::string>{"Win32 Version Numbers", "Win32 Version Info"}));
  EXPECT_EQ(SplitPropertySetTypeNames("A B,\"C, D\""), (std::vector<std::string>{"A", "B", "C, D"}));
  EXPECT_TRUE(SplitPropertySetTypeNames("").empty());

  auto objects = MakeObject<TQXProjectObjectList>();
  auto netSet = New<TQXDotNetVersionNumberPropertySetObject>("Net");
  auto infoSet = New<TQXWin32VersionInfoPropertySet>("Info");
  auto numbers = New<TQXWin32VersionNumberPropertySetObject>("info");  // same name, other case: other object
  objects->AddObject(TRef<IProjectObject>(netSet.Get()));
  objects->AddObject(TRef<IProjectObject>(infoSet.Get()));
  auto numbersSet = New<TQXWin32VersionNumberPropertySetObject>("Nums");
  objects->AddObject(TRef<IProjectObject>(numbersSet.Get()));
  auto service = MakeObject<TQXPropertySetServiceImpl>(objects, nullptr);

  TRef<IPropertySetList> win32 = service->GetPropertySetList(GetWin32PropertySetsStrs());
  ASSERT_EQ(win32->Count(), 2);
  EXPECT_EQ(win32->PropertySets(0)->Get_Name(), "Info");
  EXPECT_EQ(win32->PropertySets(1)->Get_Name(), "Nums");
  EXPECT_NE(MessageOf([&] { win32->PropertySets(2); }), "no exception");
  EXPECT_EQ(service->GetPropertySetList("")->Count(), 3);
  EXPECT_EQ(service->GetPropertySetList(GetDotNetPropertySetStrs())->Count(), 1);
  EXPECT_EQ(service->GetPropertySetByName("INFO").Get(), infoSet.Get());
  EXPECT_EQ(service->GetPropertySetByName("none").Get(), nullptr);
  EXPECT_EQ(service->GetPropertySetIndex("nums"), 2);
  EXPECT_EQ(service->GetPropertySetIndex("none"), -1);
  EXPECT_EQ(service->GetPropertySetByIndex(0).Get(), netSet.Get());
  EXPECT_EQ(service->GetPropertySetByIndex(3).Get(), nullptr);
  EXPECT_EQ(service->GetPropertySetByIndex(-1).Get(), nullptr);

  // Two sets whose names differ only in letter case: the first is found.
  auto list = MakeObject<TQXPropertySetList>();
  list->Add(infoSet);
  list->Add(numbers);
  EXPECT_EQ(list->FindPropertySetByName("INFO").Get(), infoSet.Get());

  // The same through the dispatch IDs.
  EXPECT_EQ(service->GetIDOfName("getpropertysetlist"), 101);
  EXPECT_EQ(service->GetIDOfName("GetPropertySetByIndex"), 104);
  EXPECT_EQ(Call(*service, "GetPropertySetIndex", {Variant(std::string("Info"))}).ToInteger(), 1);
  TRef<IInterface> viaScript = Call(*service, "GetPropertySetList", {Variant(GetWin32PropertySetsStrs())}).ToInterface();
  auto scriptList = viaScript.As<IQXDispatchMembers>();
  ASSERT_TRUE(scriptList);
  EXPECT_EQ(scriptList->GetIDOfName("COUNT"), 201);
  EXPECT_EQ(Call(*scriptList, "Count").ToInteger(), 2);
  EXPECT_EQ(Call(*scriptList, "FindPropertySetByName", {Variant(std::string("nums"))})
                .ToInterface()
                .As<IPropertySet>()
                ->Get_Name(),
            "Nums");
  EXPECT_EQ(Call(*scriptList, "PropertySets", {Variant(int32_t{0})}).ToInterface().As<IPropertySet>()->Get_Name(),
            "Info");
  EXPECT_EQ(MakeObject<TPropertySetDesignService>()->GetIDOfName("GetPropertySetList"), 200);
}

TEST(PropertySetDesignService, ListsTheCurrentDesignProjectOnly) {
  EnsureRegistered();
  SetQXProjectObjectDesignServices(nullptr);
  EXPECT_EQ(TPropertySetServices::DesignService()->GetPropertySetList("")->Count(), 0);
}
