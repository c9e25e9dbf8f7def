// Every stored property of every registered action class survives
// save -> load in every project format. The test walks the serialization
// registry, so a class is covered as soon as it registers. Property sets,
// children of the actions that define them, survive the same way.
#include <gtest/gtest.h>

#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/ProjectObjects/PropertySets/PropertySetFakes.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/ProjectFiles/RoundTripSupport.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;

TEST(RoundTrip, EveryStoredPropertyOfEveryActionClassInEveryFormat) {
  // Both counters are filled in by the helper through references. They guard against a walk over
  // an empty registry, which would compare nothing and still pass.
  int classes = 0;
  size_t properties = 0;
  KestroTest::RoundTrip::ExpectEveryActionClassRoundTrips(classes, properties);
  EXPECT_GT(classes, 0);
  EXPECT_GT(properties, 5u);
}

// A define action's file set, with its two pattern lists and its filters,
// survives save -> load in every format and is registered in the loaded
// project under the action's name.
TEST(RoundTrip, FileSetTreeOfTheDefineAction) {
  KestroTest::TTempFolder dir;
  TRef<TQXProject> project = MakeObject<TQXProject>();
  auto define = MakeObject<TQXFileSetDefineAction>();
  // The define action is hung under the start list's root action first, so the file set and the
  // name it gets below belong to an action already inside the project.
  define->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  auto set = MakeObject<TQXFileSetObject>();
  set->SetBaseDirectory("/tmp/fixture");
  set->SetSortBy(TFileSetSorting::fsNameNatural);
  set->SetSortAscending(true);
  // AddFileSetPattern returns the pattern it has put into the list, so the setters below change
  // the stored entry.
  auto include = set->GetPatternList()->AddFileSetPattern();
  include->SetItem("*.txt");
  include->SetRecurse(true);
  include->SetIncludedAttributes(TIncludedAttributes::FilesOnly);
  // The value ends in a backslash, the character the text format escapes with, so a slip in
  // escaping would show at the end of the value.
  set->GetExcludePatternList()->AddFileSetPattern()->SetItem("obj\\");
  auto size = MakeObject<TQXFileSetFilterSize>();
  size->CompareBy = TSizeCompare::scMore;
  set->GetFilterList()->Add(size);
  auto attribs = MakeObject<TQXFileSetFilterAttribs>();
  attribs->SetAttribs("rH");
  set->GetFilterList()->Add(attribs);
  // The cast picks the ISerializable side of the set, the type AddChildObject is given here. The
  // set thereby becomes a child of the define action, as it is in a saved file.
  define->AddChildObject(TRef<ISerializable>(static_cast<ISerializable*>(set.Get())));
  // The name is given to the action and not to the set; it is the key the loaded project is asked
  // for below.
  define->SetFileSetName("Sources");
  // The extension alone picks the format: the writer and reader factories both get nothing but the
  // file name. The stream of checks is the same for each format, and the extension is printed on
  // most failures to tell them apart.
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    std::string file = dir.File("p" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    // No action is run between loading and this lookup, so loading by itself has to register the
    // set with the project.
    TRef<IQXFileSet> read = back->GetFileSetAPI()->GetFileSetByName("Sources");
    ASSERT_TRUE(read) << ext;
    EXPECT_EQ(read->GetBaseDirectory(), "/tmp/fixture") << ext;
    EXPECT_EQ(read->GetSortBy(), TFileSetSorting::fsNameNatural) << ext;
    EXPECT_TRUE(read->GetSortAscending()) << ext;
    // Counts are asserted before an index is used, here and below, so a lost entry ends the test
    // with a message and not with an access past the end.
    ASSERT_EQ(read->GetPatternList()->GetCount(), 1) << ext;
    EXPECT_EQ(read->GetPatternList()->GetFileSetPattern(0)->GetItem(), "*.txt") << ext;
    EXPECT_TRUE(read->GetPatternList()->GetFileSetPattern(0)->GetRecurse()) << ext;
    EXPECT_EQ(read->GetPatternList()->GetFileSetPattern(0)->GetIncludedAttributes(), TIncludedAttributes::FilesOnly);
    ASSERT_EQ(read->GetExcludePatternList()->GetCount(), 1) << ext;
    EXPECT_EQ(read->GetExcludePatternList()->GetFileSetPattern(0)->GetItem(), "obj\\") << ext;
    ASSERT_EQ(read->GetFilterList()->GetCount(), 2) << ext;
    // Filters come back in the order they were added: size at 0, attributes at 1.
    EXPECT_EQ(read->GetFilterList()->GetFileSetFilter(0)->GetTypeName(), "Size") << ext;
    // The list hands filters out by interface, and GetAttribs is read from the concrete class. The
    // cast also shows that the loaded filter is of the right class.
    auto* readAttribs = dynamic_cast<TQXFileSetFilterAttribs*>(read->GetFilterList()->GetFileSetFilter(1).Get());
    ASSERT_NE(readAttribs, nullptr) << ext;
    // The filter was set with "rH" and answers in a fixed four-character form with dots, so the
    // expected text differs from the one assigned.
    EXPECT_EQ(readAttribs->GetAttribs(), "r.H.") << ext;
  }
  // The text format writes every ordinal of the set, defaults included.
  std::string file = dir.File("p.rvp5");
  // Reads the file that the loop's first pass wrote; the temporary folder is still there because
  // dir lives until the test ends.
  std::string text = KestroTest::ReadBytes(file);
  // For ASCII characters each UTF-16 unit is the character's byte and a zero byte, so dropping the
  // zeros leaves text that can be searched with plain literals.
  std::erase(text, '\0');  // UTF-16 text read as bytes
  EXPECT_NE(text.find("outputquoting = qtDouble"), std::string::npos);
  EXPECT_NE(text.find("fileset.patternlist"), std::string::npos);
}

TEST(RoundTrip, PropertySetsInEveryFormat) {
  KestroTest::TTempFolder dir;
  TRef<IQXPropertySetTypeRegistry> registry = TPropertySetServices::TypeRegistry();
  ASSERT_TRUE(registry);
  // The custom type has to be registered before the sets are made, since the last of them is
  // created by its type name, "My Build.Info".
  registry->RegisterCustomPropertySet(KestroTest::BuildInfoDef());

  // Makes a named set of the given type and fills it from pairs of text, whatever the member's own
  // type is; "77" and "False" go through the same call.
  auto make = [&](const std::string& type, const std::string& name,
                  std::vector<std::pair<std::string, std::string>> values) {
    TRef<IPropertySet> set = registry->CreatePropertySet(type);
    set->Set_Name(name);
    // Pairs are applied in the order given. In "Net", for example, LinkFileVersion is set to False
    // before FileMajorVersion gets 9.
    for (const auto& [n, v] : values) set->SetPropertyAsString(n, v, true);
    return set;
  };
  // The values are picked to strain the formats: quotes, angle brackets and an ampersand that need
  // escaping, a line break, and 4294967295, the largest unsigned 32-bit number, which a signed
  // 32-bit one cannot hold.
  std::vector<TRef<IPropertySet>> sets = {
      make("Win32 Version Info", "Ver",
           {{"MajorVersion", "1"}, {"BuildVersion", "77"}, {"LinkProductVersion", "False"},
            {"ProductVersion", "1.0 \"beta\" <x>"}, {"CompanyName", "Acme & Co"}, {"FileSubType", "4294967295"},
            {"FileFlagDebug", "True"}, {"IncludeCompileDate", "False"}, {"SpecialBuildDetails", "line1\r\nline2"}}),
      // Unlinked file numbers that differ from the assembly numbers.
      make(".Net Assembly Numbers", "Net",
           {{"MajorVersion", "5"}, {"LinkFileVersion", "False"}, {"FileMajorVersion", "9"}, {"RevisionVersion", "3"}}),
      make("Win32 Version Numbers", "Nums", {{"ReleaseVersion", "4"}, {"AutoUpdateFileVersionString", "False"}}),
      make(".Net Assembly Info", "NetInfo", {{"Title", "T"}, {"MinorVersion", "2"}}),
      make("My Build.Info", "Build", {{"Count", "7"}, {"Label", "two words"}, {"Ok", "False"}}),
  };

  TRef<TQXProject> project = MakeObject<TQXProject>();
  // The holder class is looked up in the serialization registry by its name in the text format, so
  // this test depends on that class having been registered.
  const TClassInfo* holderClass = TSerializationRegistry::FindClass("action.test.setholder");
  ASSERT_TRUE(holderClass);
  TRef<IQXAction> holder = holderClass->Create().As<IQXAction>();
  // The holder keeps the sets it receives as children.
  for (const auto& s : sets) holder.As<ISerializable>()->AddChildObject(s.As<ISerializable>());
  holder->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());

  // In the text format each set is an object named by its serialize name;
  // a package-defined set stores its type name and then its store values.
  const std::string text = MakeObject<TDSLWriter>()->WriteText(project.As<ISerializable>(), project->GetCryptoAlgorithm());
  // Most entries end in CR LF, so the name or value has to end its line as well; a longer name
  // that merely starts the same would not match. Members of the custom set carry the prefix "as.",
  // and a value with a blank is quoted while 7 is not.
  for (const char* expected : {"propertyset.win32.info\r\n", "propertyset.dotnet.numbers\r\n",
                               "propertyset.win32.numbers\r\n", "propertyset.dotnet.info\r\n",
                               "propertyset.mybuildinfo\r\n", "custompropertysettypename = \"My Build.Info\"\r\n",
                               "as.count = 7\r\n", "as.label = \"two words\"\r\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;

  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    std::string file = dir.File("sets" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    // Index 0 is the holder, the one action this test puts under the root action.
    TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
    ASSERT_TRUE(read) << ext;
    std::vector<TRef<IPropertySet>> readSets;
    // GetChildren reports children through a callback. As gives an empty reference for a child
    // that is no property set, and such a child is passed over.
    read.As<ISerializable>()->GetChildren([&](const TRef<ISerializable>& child) {
      if (TRef<IPropertySet> s = child.As<IPropertySet>()) readSets.push_back(s);
    });
    // Equal sizes are asserted first because the loop indexes readSets with the positions of sets.
    ASSERT_EQ(readSets.size(), sets.size()) << ext;
    for (size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(readSets[i]->TypeName(), sets[i]->TypeName()) << ext;
      EXPECT_EQ(readSets[i]->Get_Name(), sets[i]->Get_Name()) << ext;
      EXPECT_EQ(readSets[i]->GetPropertyList(), sets[i]->GetPropertyList()) << ext;
      // Member names are taken from the original set, so a member that was lost or changed on the
      // way shows up under its own name.
      TRef<IStringsObject> names = sets[i]->Get_GetMemberNames();
      for (int32_t k = 0; k < names->Get_Count(); ++k)
        EXPECT_EQ(readSets[i]->GetPropertyAsString(names->Get_Item(k), true),
                  sets[i]->GetPropertyAsString(names->Get_Item(k), true))
            << sets[i]->Get_Name() << "." << names->Get_Item(k) << " in " << ext;
    }
  }
}
