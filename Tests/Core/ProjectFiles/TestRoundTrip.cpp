// Every stored property of every registered action class survives
// save -> load in every project format. The test walks the serialization
// registry, so a class is covered as soon as it registers.
#include <gtest/gtest.h>

#include "Core/ActionLists/Kestro.Core.Stepping.RootAction.h"
#include "Core/Actions/FileSets/Kestro.Core.Actions.FileSetDefineAction.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/ProjectFiles/Kestro.Core.Project.FileTypes.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/FilesTestSupport.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"

using namespace Kestro::Core;

namespace {

bool IsStoredKind(TTypeKind k) {
  switch (k) {
    case TTypeKind::tkString:
    case TTypeKind::tkStringList:
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkInt64:
    case TTypeKind::tkFloat:
      return true;
    default:
      return false;
  }
}

// Gives a property a value other than its default; false when the kind has
// none that the test can make.
bool SetOtherValue(IInterface* obj, const TPropInfo* p, int seed) {
  const TTypeInfo& t = p->PropType();
  switch (t.Kind()) {
    case TTypeKind::tkString:
      if (t.Name() == "TScriptProperty")
        SetPropAsString(obj, p, "line one\r\n  line two = \"x\"");
      else
        SetPropAsString(obj, p, "value " + std::to_string(seed) + " <a&b> \"q\" = +");
      return true;
    case TTypeKind::tkStringList:
      SetPropAsString(obj, p, "first\r\nsecond item\r\n");
      return true;
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkInt64:
      SetPropAsString(obj, p, std::to_string((p->HasDefault() ? p->Default() : 0) + 7 + seed));
      return true;
    case TTypeKind::tkChar:
      SetPropAsString(obj, p, "k");
      return true;
    case TTypeKind::tkEnumeration: {
      int64_t def = p->HasDefault() ? p->Default() : t.MinValue();
      int64_t other = def == t.MaxValue() ? t.MinValue() : def + 1;
      p->SetOrd(obj, other);
      return true;
    }
    case TTypeKind::tkFloat:
      SetPropAsString(obj, p, "2.5");
      return true;
    default:
      return false;
  }
}

std::string Normal(const TPropInfo* p, const std::string& text) {
  // Script texts come back without their surrounding white space and with a
  // final line break.
  if (p->PropType().Name() == "TScriptProperty") {
    size_t b = text.find_first_not_of(" \r\n\t"), e = text.find_last_not_of(" \r\n\t");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  }
  return text;
}

}  // namespace

TEST(RoundTrip, EveryStoredPropertyOfEveryActionClassInEveryFormat) {
  KestroTest::TTempFolder dir;
  int classes = 0;
  size_t properties = 0;
  for (const auto& [serializeName, cls] : TSerializationRegistry::RegisteredClasses()) {
    if (!cls->InheritsFrom(TQXAction::StaticClassInfo()) || !cls->CanCreate()) continue;
    if (cls->Implements<IRootAction>()) continue;
    ++classes;
    TRef<TQXProject> project = MakeObject<TQXProject>();
    TRef<IQXAction> action = cls->Create().As<IQXAction>();
    ASSERT_TRUE(action) << serializeName;
    IInterface* impl = action->GetImplementation();
    int seed = 0;
    std::vector<const TPropInfo*> checked;
    for (const TPropInfo* p : GetObjectTypeInfo(impl).Properties[0]) {
      if (!p->IsPublished() || !p->IsReadable() || !p->IsWritable() || !IsStoredKind(p->PropType().Kind())) continue;
      if (!SetOtherValue(impl, p, ++seed)) continue;
      if (p->IsStored(impl)) checked.push_back(p);
    }
    properties += checked.size();
    action->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
    for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
      std::string file = dir.File("p" + std::string(ext));
      ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
      TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
      TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
      ASSERT_TRUE(read) << serializeName << ext;
      for (const TPropInfo* p : checked)
        EXPECT_EQ(Normal(p, GetPropAsString(read->GetImplementation(), p)), Normal(p, GetPropAsString(impl, p)))
            << serializeName << "." << p->Name() << " in " << ext;
    }
  }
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
  define->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  auto set = MakeObject<TQXFileSetObject>();
  set->SetBaseDirectory("/tmp/fixture");
  set->SetSortBy(TFileSetSorting::fsNameNatural);
  set->SetSortAscending(true);
  auto include = set->GetPatternList()->AddFileSetPattern();
  include->SetItem("*.txt");
  include->SetRecurse(true);
  include->SetIncludedAttributes(TIncludedAttributes::FilesOnly);
  set->GetExcludePatternList()->AddFileSetPattern()->SetItem("obj\\");
  auto size = MakeObject<TQXFileSetFilterSize>();
  size->CompareBy = TSizeCompare::scMore;
  set->GetFilterList()->Add(size);
  auto attribs = MakeObject<TQXFileSetFilterAttribs>();
  attribs->SetAttribs("rH");
  set->GetFilterList()->Add(attribs);
  define->AddChildObject(TRef<ISerializable>(static_cast<ISerializable*>(set.Get())));
  define->SetFileSetName("Sources");
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    std::string file = dir.File("p" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    TRef<IQXFileSet> read = back->GetFileSetAPI()->GetFileSetByName("Sources");
    ASSERT_TRUE(read) << ext;
    EXPECT_EQ(read->GetBaseDirectory(), "/tmp/fixture") << ext;
    EXPECT_EQ(read->GetSortBy(), TFileSetSorting::fsNameNatural) << ext;
    EXPECT_TRUE(read->GetSortAscending()) << ext;
    ASSERT_EQ(read->GetPatternList()->GetCount(), 1) << ext;
    EXPECT_EQ(read->GetPatternList()->GetFileSetPattern(0)->GetItem(), "*.txt") << ext;
    EXPECT_TRUE(read->GetPatternList()->GetFileSetPattern(0)->GetRecurse()) << ext;
    EXPECT_EQ(read->GetPatternList()->GetFileSetPattern(0)->GetIncludedAttributes(), TIncludedAttributes::FilesOnly);
    ASSERT_EQ(read->GetExcludePatternList()->GetCount(), 1) << ext;
    EXPECT_EQ(read->GetExcludePatternList()->GetFileSetPattern(0)->GetItem(), "obj\\") << ext;
    ASSERT_EQ(read->GetFilterList()->GetCount(), 2) << ext;
    EXPECT_EQ(read->GetFilterList()->GetFileSetFilter(0)->GetTypeName(), "Size") << ext;
    auto* readAttribs = dynamic_cast<TQXFileSetFilterAttribs*>(read->GetFilterList()->GetFileSetFilter(1).Get());
    ASSERT_NE(readAttribs, nullptr) << ext;
    EXPECT_EQ(readAttribs->GetAttribs(), "r.H.") << ext;
  }
  // The text format writes every ordinal of the set, defaults included.
  std::string file = dir.File("p.rvp5");
  std::string text = KestroTest::ReadBytes(file);
  std::erase(text, '\0');  // UTF-16 text read as bytes
  EXPECT_NE(text.find("outputquoting = qtDouble"), std::string::npos);
  EXPECT_NE(text.find("fileset.patternlist"), std::string::npos);
}
