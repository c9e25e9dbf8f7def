// Property sets, their type registry, the list and the services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/ProjectObjects/PropertySets/PropertySetFakes.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Keeps the new object behind its IPropertySet interface, as the lists and services hand sets out.
// TRef takes a reference of its own from the raw pointer, so the set outlives the temporary that
// MakeObject returned, which dies at the end of this statement.
template <class T>
TRef<IPropertySet> New(const std::string& name) {
  TRef<IPropertySet> set(MakeObject<T>().Get());
  set->Set_Name(name);
  return set;
}

// Runs a member as a late-bound caller would: the name becomes an ID, then the ID is invoked.
// Methods and property reads share this path, so Call(*set, "Count") works as well as Call(*set,
// "GetPropertyList"). A negative ID and a false result raise different messages, which tells a
// lookup failure from an invocation failure. An exception thrown by the member itself passes
// through unchanged, and some tests compare its text.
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
  // Commas plus one gives the number of names: 26 of the 29 remain, so three count as options.
  // LinkProductVersion is the one checked by name.
  EXPECT_EQ(std::count(noOptions.begin(), noOptions.end(), ',') + 1, 26);
  EXPECT_EQ(noOptions.find("LinkProductVersion"), std::string::npos);
  EXPECT_EQ(set->Get_Category(), "PropertySetObject");
  EXPECT_EQ(set->TypeName(), "Win32 Version Info");
  // The alias lookup ignores letter case. A name without an alias comes back as it was given, and
  // the version-number type below has no alias for FileTypeDLL although the info type has.
  EXPECT_EQ(set->GetPropertyAlias("filetypedll"), "DLL");
  EXPECT_EQ(set->GetPropertyAlias("CompanyName"), "CompanyName");
  EXPECT_EQ(New<TQXWin32VersionNumberPropertySetObject>("N")->GetPropertyAlias("FileTypeDLL"), "FileTypeDLL");
  // Excluding a name takes it out of the list.
  set->Get_ExcludedProperties()->Add("companyname");
  // The exclusion was added in lower case, so this also shows that excluded names match without
  // regard to case. No other property name contains "CompanyName", so a plain substring search is
  // enough.
  EXPECT_EQ(set->GetPropertyList().find("CompanyName"), std::string::npos);
}

TEST(PropertySet, LinkedProductVersionReadsAsTheNumbers) {
  TRef<IPropertySet> set = New<TQXWin32VersionInfoPropertySet>("V");
  set->SetPropertyAsString("ProductVersion", "9.9 beta", true);
  // The expression gives each name its place in the version: MajorVersion gets 1, MinorVersion 1 +
  // 1 = 2 because its second letter is i, ReleaseVersion 1 + 2 = 3 for the R, and BuildVersion 1 +
  // 3 = 4 for the B.
  for (const char* n : {"MajorVersion", "MinorVersion", "ReleaseVersion", "BuildVersion"})
    set->SetPropertyAsString(n, std::to_string(1 + (std::string(n)[1] == 'i') + 2 * (n[0] == 'R') + 3 * (n[0] == 'B')),
                             true);
  EXPECT_EQ(set->ToString(), "1.2.3.4");
  // While LinkProductVersion is True, the four numbers hide the text stored in ProductVersion but
  // do not overwrite it: "9.9 beta" is back as soon as the link is switched off.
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
  // A new set starts out linked: nothing has touched LinkFileVersion yet, and the file number
  // already follows the assembly number.
  EXPECT_EQ(set->GetPropertyAsString("FileMajorVersion", true), "5");
  set->SetPropertyAsString("LinkFileVersion", "False", true);
  set->SetPropertyAsString("MajorVersion", "6", true);
  set->SetPropertyAsString("RevisionVersion", "9", true);
  // Switching the link off leaves the file number at the 5 it had while linked. The later change
  // of MajorVersion to 6 no longer reaches it, and ToString is made from the assembly numbers.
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
  // An excluded property raises on reading even though the flag for raising is false here. A
  // property that does not exist raises only when that flag is true, as the two reads of "Nope"
  // below show.
  EXPECT_EQ(MessageOf([&] { set->GetPropertyAsString("CompanyName", false); }),
            "EPropertySetException: Property CompanyName is excluded from this property set.");
  set->SetPropertyAsString("CompanyName", "Acme", true);  // ignored
  EXPECT_FALSE(set->HasProperty("CompanyName"));
  EXPECT_TRUE(set->HasProperty("productname"));
  EXPECT_EQ(MessageOf([&] { set->GetPropertyAsString("Nope", true); }),
            "EPropertySetException: Object does not have a property named : Nope");
  EXPECT_EQ(set->GetPropertyAsString("Nope", false), "");
  // Writing is more lenient than reading: with the flag set to true, an unknown name raises on a
  // read but is passed over on a write. Only a value of the wrong kind makes a write to an
  // existing property fail.
  set->SetPropertyAsString("Nope", "1", true);  // no such property: ignored
  // A value that does not fit the property's type is refused and changes
  // nothing.
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"MajorVersion", "1.5"}, {"FileFlagDebug", "maybe"}, {"FileSubType", "-1"}, {"FileSubType", "4294967296"}}) {
    // MessageOf gives "no exception" when the call does not throw, so any other text means the
    // value was refused. The two FileSubType values lie just outside an unsigned 32-bit number: -1
    // is below 0, and 4294967296 is one above the maximum.
    EXPECT_NE(MessageOf([&] { set->SetPropertyAsString(bad.first, bad.second, true); }), "no exception") << bad.first;
  }
  EXPECT_EQ(set->GetPropertyAsString("MajorVersion", true), "0");
  // The largest unsigned 32-bit value must be stored and read back unchanged. Handling it as a
  // signed 32-bit integer would turn it into -1.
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
    // No case expects "unset", so the check on the type also proves that CanAcceptValue writes its
    // out parameter when it refuses the value or does not find the property.
    std::string type = "unset";
    EXPECT_EQ(set->CanAcceptValue(c.Name, c.Value, type), c.Accepted) << c.Name << "=" << c.Value;
    EXPECT_EQ(type, c.Type) << c.Name;
  }
}

TEST(PropertySet, CustomSetFromAPackageDefinition) {
  EnsurePropertySetsRegistered();
  auto set = MakeObject<TQXCustomPropertySetObject>();
  set->Set_Name("Build");
  set->Setup(BuildInfoDef());
  // The serialize name comes from the type name, not from the set's own name "Build": "My
  // Build.Info" loses its blank and its dot, goes to lower case and gets the prefix
  // "propertyset.".
  EXPECT_EQ(set->GetSerializeName(), "propertyset.mybuildinfo");
  EXPECT_EQ(set->TypeName(), "My Build.Info");
  EXPECT_EQ(set->GetPropertyList(), "Count,Label,Ok");
  EXPECT_EQ(set->ToString(), "");
  // The script view: fixed members, then the store properties from ID 10.
  EXPECT_EQ(Call(*set, "GetPropertyList").ToString(), "Count,Label,Ok");
  // The script form takes just the name and the value, without the flag for raising that the C++
  // method has. The member name is in lower case to show that the lookup ignores case.
  Call(*set, "setpropertyasstring", {Variant(std::string("Count")), Variant(std::string("7"))});
  EXPECT_EQ(set->GetPropertyAsString("count", true), "7");
  // Store properties are numbered in sequence from 10, so Count is 10, Label 11 and Ok 12. The
  // write through ID 11 below therefore changes Label.
  EXPECT_EQ(set->GetIDOfName("label"), 11);
  EXPECT_EQ(Call(*set, "Count").ToInteger(), 7);
  EXPECT_TRUE(set->InvokePropertyPut(11, Variant(std::string("y"))));
  EXPECT_EQ(Call(*set, "getpropertyasstring", {Variant(std::string("Label"))}).ToString(), "y");
  EXPECT_TRUE(Call(*set, "hasproperty", {Variant(std::string("ok"))}).ToBoolean());
  EXPECT_EQ(Call(*set, "typename").ToString(), "My Build.Info");
  EXPECT_EQ(set->GetIDOfName("Missing"), -1);
  // The script form has no flag to silence it and raises for a missing name. Its message stops
  // after the property name, while the direct call below also names the set.
  EXPECT_EQ(MessageOf([&] { Call(*set, "getpropertyasstring", {Variant(std::string("Missing"))}); }),
            "Exception: Property :Missing not found");
  EXPECT_EQ(MessageOf([&] { set->GetPropertyAsString("Missing", true); }),
            "Exception: Property :Missing not found on PropertySet : Build");
  EXPECT_EQ(set->GetPropertyAsString("Missing", false), "");
  // Values are checked against the store type.
  EXPECT_NE(MessageOf([&] { set->SetPropertyAsString("Count", "many", true); }), "no exception");
  std::string type;
  // The acceptance check and the setter judge by the same store type: Count has code 2, an
  // integer, so "1.5" is refused here just as "many" was refused above.
  EXPECT_FALSE(set->CanAcceptValue("Count", "1.5", type));
  EXPECT_EQ(type, "Integer");
  EXPECT_TRUE(set->CanAcceptValue("Ok", "", type));
  EXPECT_EQ(type, "Boolean");
  // The reader's path: UpdateProperty ignores names the store lacks, and
  // Reset leaves the store alone.
  set->UpdateProperty("Dropped", "1");
  // Unlike SetPropertyAsString, UpdateProperty has no flag for raising. Label is in the store and
  // takes the value, and the Reset that follows must not bring back the default "x".
  set->UpdateProperty("Label", "z");
  set->Reset();
  EXPECT_EQ(set->GetPropertyAsString("Label", true), "z");
}

TEST(PropertySetTypeRegistry, BuiltInTypesPackageTypesAndCreation) {
  EnsurePropertySetsRegistered();
  TRef<IQXPropertySetTypeRegistry> registry = TPropertySetServices::TypeRegistry();
  ASSERT_TRUE(registry);
  std::vector<std::string> types = registry->GetPropertySetTypes();
  // The registry is shared by the whole process, so package types may be in it already. The test
  // asks for at least four types and compares the first four, the built-in ones, in their order of
  // registration.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"Win32 Version Numbers", "Win32 Version Info", ".Net Assembly Numbers",
                                      ".Net Assembly Info"}));
  registry->RegisterPropertySetClass(PropertySetClassOf<TQXWin32VersionInfoPropertySet>());  // already there
  TRef<IPropertySet> info = registry->CreatePropertySet("win32 version info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->TypeName(), "Win32 Version Info");
  EXPECT_EQ(info->GetPropertyAsString("LinkProductVersion", true), "True");
  // An unknown type name gives a null reference, not an exception, so callers have to check the
  // result. A built-in type likewise has no package definition to return.
  EXPECT_EQ(registry->CreatePropertySet("Nobody's type").Get(), nullptr);
  EXPECT_EQ(registry->GetCustomPropertySetDef("Win32 Version Info").Get(), nullptr);

  // A package type: registered once, created with its store.
  auto def = BuildInfoDef();
  registry->RegisterCustomPropertySet(def);
  auto other = MakeObject<FakeSetDef>("my build.info");
  registry->RegisterCustomPropertySet(other);
  // The count in types was taken before the built-in class was registered again, so a growth of
  // exactly one proves two things: that repeat added nothing, and "my build.info" was taken as the
  // same type as "My Build.Info".
  EXPECT_EQ(registry->GetPropertySetTypes().size(), types.size() + 1);
  // The first definition wins: the registry still holds def, not the later one whose name differs
  // in letter case. Comparing pointers shows that it is the very same object.
  EXPECT_EQ(registry->GetCustomPropertySetDef("MY BUILD.INFO").Get(), static_cast<IQXUserPropertySetDef*>(def.Get()));
  TRef<IPropertySet> custom = registry->CreatePropertySet("My Build.Info");
  ASSERT_TRUE(custom);
  // The store is built from the definition, so Count starts with its default value of 3 without a
  // call to Setup here.
  EXPECT_EQ(custom->GetPropertyAsString("Count", true), "3");
  // The reader sets the type name first, which builds the store.
  auto read = MakeObject<TQXCustomPropertySetObject>();
  read->Set_CustomPropertySetTypeName("My Build.Info");
  EXPECT_EQ(read->GetPropertyList(), "Count,Label,Ok");
  auto unknown = MakeObject<TQXCustomPropertySetObject>();
  unknown->Set_CustomPropertySetTypeName("Not Loaded");
  // A type name that the registry does not know is kept and reported as it was given, although
  // there is no store to list properties from.
  EXPECT_EQ(unknown->TypeName(), "Not Loaded");
  EXPECT_EQ(unknown->GetPropertyList(), "");
}

// Uses a registry of its own, so the broken entry does not get into the shared one that other
// tests read. Registration accepts an entry without a class. The failure comes on creation, and
// its message repeats the name as the caller spelled it, "broken", not the registered "Broken".
TEST(PropertySetTypeRegistry, AnEntryWithoutAClassFails) {
  auto registry = MakeObject<TQXPropertySetTypeRegistry>();
  registry->RegisterPropertySetClass(TPropertySetClass{[] { return std::string("Broken"); }, nullptr});
  EXPECT_EQ(MessageOf([&] { registry->CreatePropertySet("broken"); }),
            "EPropertySetException: Invalid property set type : broken");
}

TEST(PropertySetService, ListsFilterByTypeAndFindByName) {
  EnsurePropertySetsRegistered();
  EXPECT_EQ(SplitPropertySetTypeNames(GetWin32PropertySetsStrs()),
            (std::vector<std::string>{"Win32 Version Numbers", "Win32 Version Info"}));
  // Both blanks and commas separate names, and double quotes hold a name together. Type names such
  // as "Win32 Version Info" contain blanks, so without quotes each would fall apart into three
  // names.
  EXPECT_EQ(SplitPropertySetTypeNames("A B,\"C, D\""), (std::vector<std::string>{"A", "B", "C, D"}));
  EXPECT_TRUE(SplitPropertySetTypeNames("").empty());

  auto objects = MakeObject<TQXProjectObjectList>();
  auto netSet = New<TQXDotNetVersionNumberPropertySetObject>("Net");
  auto infoSet = New<TQXWin32VersionInfoPropertySet>("Info");
  // This set is left out of objects on purpose and is used further down in a list of its own. In
  // the project it would disturb the counts and indexes checked first.
  auto numbers = New<TQXWin32VersionNumberPropertySetObject>("info");  // same name, other case: other object
  objects->AddObject(TRef<IProjectObject>(netSet.Get()));
  objects->AddObject(TRef<IProjectObject>(infoSet.Get()));
  auto numbersSet = New<TQXWin32VersionNumberPropertySetObject>("Nums");
  objects->AddObject(TRef<IProjectObject>(numbersSet.Get()));
  auto service = MakeObject<TQXPropertySetServiceImpl>(objects, nullptr);

  // The filter drops the .NET set and keeps the project's order. Info and Nums, at 1 and 2 in the
  // project, therefore become 0 and 1 in the returned list, so an index from one must not be used
  // in the other.
  TRef<IPropertySetList> win32 = service->GetPropertySetList(GetWin32PropertySetsStrs());
  ASSERT_EQ(win32->Count(), 2);
  EXPECT_EQ(win32->PropertySets(0)->Get_Name(), "Info");
  EXPECT_EQ(win32->PropertySets(1)->Get_Name(), "Nums");
  // The list raises for an index past its end, while the service's GetPropertySetByIndex below
  // returns null for 3 and for -1.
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
  // The same method has ID 200 on the design service and 101 on the project's service. An ID is
  // valid for the class it was asked from and must not be carried over to the other.
  EXPECT_EQ(MakeObject<TPropertySetDesignService>()->GetIDOfName("GetPropertySetList"), 200);
}

TEST(PropertySetDesignService, ListsTheCurrentDesignProjectOnly) {
  EnsurePropertySetsRegistered();
  // Clears the design services, so there is no current design project. The design service must
  // still return a list that can be counted, not a null reference.
  SetQXProjectObjectDesignServices(nullptr);
  EXPECT_EQ(TPropertySetServices::DesignService()->GetPropertySetList("")->Count(), 0);
}

namespace {
// Joins the published names in the order the type information holds them, without sorting.
// Comparing the result with GetPropertyList therefore checks the order as well as the names.
std::string PublishedNames(IInterface* set) {
  std::string names;
  for (const TPropInfo* p : GetObjectTypeInfo(set).Properties[0])
    if (p->IsPublished()) names += (names.empty() ? "" : ",") + p->Name();
  return names;
}

// Records each written property as name:type=value; in the order of the calls, so one string
// comparison covers names, types, values and order.
class RecordingWriter : public TInterfacedObject, public ICustomPropertyWriter {
 public:
  void WriteProperty(const std::string& name, TCustomPropType type, const std::string& value) override {
    Text += name + ":" + KsTypeInfo<TCustomPropType>().EnumName(static_cast<int64_t>(type)) + "=" + value + ";";
  }
  std::string Text;
};
}  // namespace

TEST(PropertySet, PublishedPropertiesAreTheListWithTypesAndSerializeNames) {
  EnsurePropertySetsRegistered();
  struct Case {
    TRef<IPropertySet> Set;
    const char* SerializeName;
  } cases[] = {{New<TQXWin32VersionNumberPropertySetObject>("a"), "propertyset.win32.numbers"},
               {New<TQXWin32VersionInfoPropertySet>("b"), "propertyset.win32.info"},
               {New<TQXDotNetVersionNumberPropertySetObject>("c"), "propertyset.dotnet.numbers"},
               {New<TQXDotNetVersionInfoPropertySetObject>("d"), "propertyset.dotnet.info"}};
  for (const Case& c : cases) {
    // The type information functions work on the implementing object. The pointer is a plain one
    // and takes no reference of its own; c.Set keeps the object alive while it is used.
    IInterface* impl = c.Set.As<ISerializable>()->GetImplementation();
    // The Win32 Info set hides no published property of its own, so the two
    // lists agree for every type.
    EXPECT_EQ(PublishedNames(impl), c.Set->GetPropertyList()) << c.SerializeName;
    EXPECT_EQ(GetSerializeName(impl), c.SerializeName);
    // The way back from name to class must lead to the class the object really has, or a saved set
    // would be read as another type.
    EXPECT_EQ(TSerializationRegistry::FindClass(c.SerializeName), TClassInfo::Of(impl));
  }
  IInterface* info = cases[1].Set.As<ISerializable>()->GetImplementation();
  const TClassInfo& cls = *TClassInfo::Of(info);
  EXPECT_EQ(cls.FindProperty("MajorVersion")->PropType().Name(), "Integer");
  EXPECT_EQ(cls.FindProperty("FileSubType")->PropType().Name(), "Cardinal");
  EXPECT_EQ(cls.FindProperty("IncludeCompileDate")->PropType().Name(), "Boolean");
  EXPECT_EQ(cls.FindProperty("CompanyName")->PropType().Name(), "string");
  // The serializer's path reads and writes the same values as the set's own.
  SetPropAsString(info, cls.FindProperty("MajorVersion"), "7");
  EXPECT_EQ(cases[1].Set->GetPropertyAsString("MajorVersion", true), "7");
  // The link also holds when ProductVersion is read through the type information: MajorVersion was
  // just set to 7 and the link is True from the start, which gives 7.0.0.0.
  EXPECT_EQ(GetPropAsString(info, cls.FindProperty("ProductVersion")), "7.0.0.0");
  SetPropAsString(info, cls.FindProperty("FileSubType"), "4294967295");
  EXPECT_EQ(cases[1].Set->GetPropertyAsString("FileSubType", true), "4294967295");
  // The .NET link holds on the serializer's path too.
  IInterface* net = cases[2].Set.As<ISerializable>()->GetImplementation();
  SetPropAsString(net, TClassInfo::Of(net)->FindProperty("BuildVersion"), "12");
  EXPECT_EQ(cases[2].Set->GetPropertyAsString("FileBuildVersion", true), "12");
}

TEST(PropertySet, ScriptMembersOfTheBuiltInTypes) {
  TRef<IPropertySet> set = New<TQXWin32VersionInfoPropertySet>("V");
  IInterface* impl = set.As<ISerializable>()->GetImplementation();
  const TClassInfo& cls = *TClassInfo::Of(impl);
  struct Case {
    const char* Method;
    std::vector<std::string> Params;
  } cases[] = {{"TypeName", {}},
               {"GetPropertyAsString", {"APropertyName", "RaiseExceptions"}},
               {"HasProperty", {"APropertyName"}},
               {"SetPropertyAsString", {"AName", "Value", "RaiseExceptions"}}};
  for (const Case& c : cases) {
    const TMethodInfo* m = cls.FindMethod(c.Method);
    // Stops the test if the method is not found, because the pointer is dereferenced just below.
    ASSERT_TRUE(m) << c.Method;
    std::vector<std::string> params;
    for (const TParamInfo& p : m->Params()) params.push_back(p.Name);
    EXPECT_EQ(params, c.Params) << c.Method;
  }
  // The arguments go by position, in the order of the parameter names checked above: property
  // name, value, then the flag for raising.
  std::vector<Variant> args{Variant(std::string("CompanyName")), Variant(std::string("Acme")), Variant(true)};
  cls.FindMethod("setpropertyasstring")->Invoke(impl, args);
  args = {Variant(std::string("companyname")), Variant(true)};
  EXPECT_EQ(cls.FindMethod("GetPropertyAsString")->Invoke(impl, args).ToString(), "Acme");
  args = {Variant(std::string("Nope"))};
  EXPECT_FALSE(cls.FindMethod("HasProperty")->Invoke(impl, args).ToBoolean());
  args = {};
  EXPECT_EQ(cls.FindMethod("TypeName")->Invoke(impl, args).ToString(), "Win32 Version Info");
  // Without a scripting service the script object is the set itself.
  auto* base = dynamic_cast<TQXPropertySetObject*>(impl);
  // One object can have a different address for each of its interfaces, so both sides are brought
  // to IPropertySet before the pointers are compared.
  EXPECT_EQ(base->GetDispatchObject().ToInterface().As<IPropertySet>().Get(), set.Get());
  EXPECT_EQ(set->GetObject().ToInterface().As<IPropertySet>().Get(), set.Get());
}

TEST(PropertySet, StoreTypeCodesOfACustomSet) {
  auto def = MakeObject<FakeSetDef>("Codes");
  // Codes 1 and 2 are both reported as Integer, 4 as DateTime and 5 as Float. Code 9 belongs to no
  // known type: the property exists, but its value is refused in the same way as that of a missing
  // one.
  def->Add("One", 1, "0").Add("Two", 2, "0").Add("When", 4, "").Add("Ratio", 5, "0.5").Add("Odd", 9, "");
  auto set = MakeObject<TQXCustomPropertySetObject>();
  set->Setup(def);
  struct Case {
    const char* Name;
    const char* Value;
    bool Accepted;
    const char* Type;
  } cases[] = {{"One", "12", true, "Integer"},  {"One", "abc", false, "Integer"}, {"One", "1.5", false, "Integer"},
               {"Two", "-3", true, "Integer"},  {"Ratio", "2.25", true, "Float"}, {"Ratio", "x", false, "Float"},
               {"When", "x", false, "DateTime"}, {"Odd", "1", false, ""},          {"Missing", "1", false, ""}};
  for (const Case& c : cases) {
    std::string type = "unset";
    EXPECT_EQ(set->CanAcceptValue(c.Name, c.Value, type), c.Accepted) << c.Name << "=" << c.Value;
    EXPECT_EQ(type, c.Type) << c.Name;
  }
  // Code 1 holds an integer: the script view reads it as a number.
  set->SetPropertyAsString("One", "12", true);
  Variant v;
  ASSERT_TRUE(set->InvokeMethodOrGet(set->GetIDOfName("one"), v, {}));
  EXPECT_EQ(v.ToInteger(), 12);
  EXPECT_NE(MessageOf([&] { set->SetPropertyAsString("One", "a list", true); }), "no exception");
}

TEST(PropertySet, CustomSetWritesItsStoreAndKeepsValuesOfAnUnloadedType) {
  EnsurePropertySetsRegistered();
  auto set = MakeObject<TQXCustomPropertySetObject>();
  set->Setup(BuildInfoDef());
  set->UpdateProperty("Count", "7");
  auto writer = MakeObject<RecordingWriter>();
  set->WriteProperties(TRef<ICustomPropertyWriter>(writer.Get()));
  // A Boolean store property is written with the string type: Ok appears as ptString with the text
  // True, while Count keeps its integer type.
  EXPECT_EQ(writer->Text, "Count:ptInteger=7;Label:ptString=x;Ok:ptString=True;");
  EXPECT_EQ(GetSerializeName(set.Get()), "propertyset.mybuildinfo");

  // No package defines "Gone Type": the values read are written back as they
  // came, and the set keeps an empty store.
  auto orphan = MakeObject<TQXCustomPropertySetObject>();
  orphan->Set_CustomPropertySetTypeName("Gone Type");
  orphan->UpdateProperty("Count", "7");
  orphan->UpdateProperty("Note", "a b");
  // The name matches the earlier "Count" without regard to case, so the value 7 is replaced by 8.
  // The entry keeps its first spelling and its place before Note, as the text written below shows.
  // With no definition to give types, both values go out as strings.
  orphan->UpdateProperty("count", "8");
  EXPECT_EQ(orphan->GetPropertyList(), "");
  EXPECT_EQ(GetSerializeName(orphan.Get()), "propertyset.gonetype");
  auto orphanWriter = MakeObject<RecordingWriter>();
  orphan->WriteProperties(TRef<ICustomPropertyWriter>(orphanWriter.Get()));
  EXPECT_EQ(orphanWriter->Text, "Count:ptString=8;Note:ptString=a b;");
}

TEST(PropertySetService, LateBoundCallsThroughTheAutomationLayer) {
  EnsurePropertySetsRegistered();
  auto set = MakeObject<TQXCustomPropertySetObject>();
  set->Set_Name("Build");
  set->Setup(BuildInfoDef());
  // The cast picks one interface of the object as the starting point, and As then asks the object
  // for IDispatch, as a script host would receive it.
  TRef<IDispatch> script = TRef<IInterface>(static_cast<IPropertySet*>(set.Get())).As<IDispatch>();
  ASSERT_TRUE(script);
  EXPECT_EQ(Automation::Call(script, "GetPropertyList").ToString(), "Count,Label,Ok");
  Automation::Call(script, "setpropertyasstring", {Variant(std::string("Count")), Variant(std::string("7"))});
  EXPECT_EQ(Automation::Get(script, "count").ToInteger(), 7);
  Automation::Put(script, "Label", Variant(std::string("z")));
  EXPECT_EQ(set->GetPropertyAsString("Label", true), "z");
  // Looks for the message inside the text and does not compare the whole, so the automation layer
  // may add its own words around it.
  EXPECT_NE(MessageOf([&] { Automation::Call(script, "getpropertyasstring", {Variant(std::string("X"))}); })
                .find("Property :X not found"),
            std::string::npos);
  EXPECT_EQ(Automation::DispIDOf(*script, "Missing"), -1);

  auto objects = MakeObject<TQXProjectObjectList>();
  objects->AddObject(TRef<IProjectObject>(static_cast<IPropertySet*>(set.Get())));
  auto service = MakeObject<TQXPropertySetServiceImpl>(objects, nullptr);
  TRef<IDispatch> serviceScript = TRef<IInterface>(static_cast<IPropertySetService*>(service.Get())).As<IDispatch>();
  ASSERT_TRUE(serviceScript);
  EXPECT_EQ(Automation::DispIDOf(*serviceScript, "getpropertysetbyname"), 102);
  EXPECT_EQ(Automation::Call(serviceScript, "GetPropertySetIndex", {Variant(std::string("build"))}).ToInteger(), 0);
  TRef<IDispatch> list =
      Automation::Call(serviceScript, "GetPropertySetList", {Variant(std::string(""))}).ToInterface().As<IDispatch>();
  ASSERT_TRUE(list);
  EXPECT_EQ(Automation::Get(list, "Count").ToInteger(), 1);
  // The list holds one set, so index 5 is out of range. The list's exception must reach the caller
  // through the automation layer too.
  EXPECT_NE(MessageOf([&] { Automation::Call(list, "PropertySets", {Variant(int32_t{5})}); }), "no exception");
}

// A package-defined set is built through its own interface, found by its
// GUID; the lists the services hand out are filled through their private
// interface.
TEST(PropertySet, CustomSetAndListInterfaces) {
  EnsurePropertySetsRegistered();
  auto set = MakeObject<TQXCustomPropertySetObject>();
  void* found = nullptr;
  // On success QueryInterface adds a reference to the object, and the TRef built from the raw
  // pointer adds another. The Release below gives back the first; without it the count would not
  // reach zero and the set would not be freed.
  ASSERT_EQ(set->QueryInterface(TGUID::FromString("{E501A226-D469-499A-887A-B3947F0EDC39}"), &found), S_OK);
  TRef<IQXCustomPropertySet> custom(static_cast<IQXCustomPropertySet*>(found));
  custom->Release();  // the reference QueryInterface added
  custom->Setup(BuildInfoDef());
  EXPECT_EQ(set->GetPropertyList(), "Count,Label,Ok");

  TRef<IPropertySetList> list = MakeInterface<IPropertySetList, TQXPropertySetList>();
  // The public list interface is used here for counting and finding, and Add is reached through
  // the private one. Both belong to the same object, so a set added through filling shows up in
  // list.
  TRef<IQXPropertySetListPrivate> filling = list.As<IQXPropertySetListPrivate>();
  ASSERT_TRUE(filling);
  set->Set_Name("Build");
  filling->Add(TRef<IPropertySet>(set.Get()));
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->FindPropertySetByName("build"), TRef<IPropertySet>(set.Get()));
}
