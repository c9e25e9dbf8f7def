// The five filters, their list and the filter registry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Core/FileSets/FileSetsTestSupport.h"
#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Format.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

// The time fields keep their defaults here, so a date test has to set them itself or go through
// Written.
TFileSetSearchRec Entry(const std::string& name, int32_t attr = 0, int64_t size = 0) {
  TFileSetSearchRec r;
  r.Name = name;
  r.Attr = attr;
  r.Size = size;
  return r;
}

// The local seconds since 1970 of a local date and time.
int64_t LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
  // The braces zero the fields that are not set below. tm counts years from 1900 and months from
  // 0, so 2021-03-04 is stored as year 121, month 2, day 4.
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // With -1, mktime works out itself whether daylight saving applies on that date. A fixed 0 would
  // shift summer times by an hour in zones that use it.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

// Sets the seconds and the packed file date from one instant, so the two agree whichever of them a
// filter reads.
TFileSetSearchRec Written(int64_t seconds) {
  TFileSetSearchRec r = Entry("f.txt");
  r.LastWriteTime = seconds;
  UnixTimeToFileDate(seconds, r.Time);
  return r;
}

}  // namespace

TEST(FileSetFilters, AttribsNormaliseAndMatch) {
  auto f = MakeObject<TQXFileSetFilterAttribs>();
  // The stored form has four fixed places in the order r, s, h, a. A capital means the attribute
  // must be set, a small letter that it must be clear, a dot that it does not matter. Order in the
  // input is free, unknown characters are skipped and the last mention of a letter wins: "x-R?r"
  // first sets R, then r, and ends as "r...".
  const struct {
    const char* Written;
    const char* Stored;
  } texts[] = {{"hA", "..hA"}, {"", "...."}, {"rA", "r..A"}, {"RsHa", "RsHa"}, {"x-R?r", "r..."}, {"ahHA", "..HA"}};
  for (const auto& t : texts) {
    f->SetAttribs(t.Written);
    EXPECT_EQ(f->GetAttribs(), t.Stored) << t.Written;
  }
  // r and A: not read-only, archive set; archive is never set here, so
  // nothing passes. h alone: no dot names.
  f->SetAttribs("rA");
  EXPECT_FALSE(f->TestMatch(Entry("a.txt"), "/x/"));
  f->SetAttribs("h");
  EXPECT_FALSE(f->TestMatch(Entry(".a", faHiddenBit), "/x/"));
  EXPECT_TRUE(f->TestMatch(Entry("a"), "/x/"));
  // Asks for read-only set and archive clear. The first entry meets both; the second has no bits
  // at all and fails on the R.
  f->SetAttribs("R..a");
  EXPECT_TRUE(f->TestMatch(Entry("a", faReadOnlyBit), "/x/"));
  EXPECT_FALSE(f->TestMatch(Entry("a"), "/x/"));
  // Four dots ask for nothing, so an entry passes whatever bits it carries.
  f->SetAttribs("....");
  EXPECT_TRUE(f->TestMatch(Entry("a", faReadOnlyBit | faHiddenBit), "/x/"));
}

TEST(FileSetFilters, SizeTable) {
  struct Row {
    TFileSizeUnits Units;
    TSizeCompare By;
    uint32_t Size;
    int64_t Bytes;
    bool Pass;
  };
  // Size is multiplied by its unit and compared in exact bytes. 1500 bytes is therefore more than
  // 1 KB and not equal to it, as it would be if the file size were rounded down to whole units.
  // The 2 GB row needs 64-bit arithmetic, because 2147483648 does not fit a signed 32-bit integer.
  // An unknown unit or comparison rejects the file: 5 bytes would pass "more than 0" if unit 9
  // were taken for bytes.
  const Row rows[] = {
      {TFileSizeUnits::fsuKBs, TSizeCompare::scEqual, 1, 1024, true},
      {TFileSizeUnits::fsuKBs, TSizeCompare::scEqual, 1, 1500, false},
      {TFileSizeUnits::fsuKBs, TSizeCompare::scMore, 1, 1500, true},
      {TFileSizeUnits::fsuBytes, TSizeCompare::scLess, 10, 9, true},
      {TFileSizeUnits::fsuBytes, TSizeCompare::scLess, 10, 10, false},
      {TFileSizeUnits::fsuMBs, TSizeCompare::scLess, 1, 1048575, true},
      {TFileSizeUnits::fsuGBs, TSizeCompare::scEqual, 2, int64_t{2} << 30, true},
      {static_cast<TFileSizeUnits>(9), TSizeCompare::scMore, 0, 5, false},
      {TFileSizeUnits::fsuBytes, static_cast<TSizeCompare>(7), 0, 5, false},
  };
  auto f = MakeObject<TQXFileSetFilterSize>();
  for (const Row& r : rows) {
    // One filter serves all rows, so each row sets all three properties and nothing carries over.
    // This filter is matched without a Prepare call.
    f->Units = r.Units;
    f->CompareBy = r.By;
    f->Size = r.Size;
    EXPECT_EQ(f->TestMatch(Entry("f", 0, r.Bytes), "/"), r.Pass) << r.Bytes;
  }
}

TEST(FileSetFilters, DateComparesWithinGranularity) {
  auto f = MakeObject<TQXFileSetFilterDate>();
  // The date is given as a value and TheDateTimeAsStr is left alone, so Prepare needs no action to
  // look up variables and accepts null.
  f->TheDateTime = EncodeDateTime(2021, 3, 4, 10, 0, 0, 0);
  f->FileDateAttrib = TFileDateAttrib::daModified;
  f->When = TFilterWhen::swEqual;
  ASSERT_TRUE(f->Prepare(nullptr));
  EXPECT_TRUE(f->TestMatch(Written(LocalSeconds(2021, 3, 4, 10, 0, 0)), "/"));
  // Packed file dates keep seconds in steps of two, so a difference of 2 is the smallest that is
  // sure to survive packing.
  EXPECT_FALSE(f->TestMatch(Written(LocalSeconds(2021, 3, 4, 10, 0, 2)), "/"));
  // The allowed difference is inclusive: 10:00:02 is exactly 2 seconds away and now counts as
  // equal. The new value works without another Prepare, as do the later changes of When and
  // FileDateAttrib.
  f->Granularity = 2;
  EXPECT_TRUE(f->TestMatch(Written(LocalSeconds(2021, 3, 4, 10, 0, 2)), "/"));
  // Back to an exact comparison, so that the before and after checks do not depend on a tolerance.
  f->Granularity = 0;
  f->When = TFilterWhen::swBefore;
  EXPECT_TRUE(f->TestMatch(Written(LocalSeconds(2021, 3, 4, 9, 0, 0)), "/"));
  EXPECT_FALSE(f->TestMatch(Written(LocalSeconds(2021, 3, 4, 11, 0, 0)), "/"));
  f->When = TFilterWhen::swAfter;
  EXPECT_TRUE(f->TestMatch(Written(LocalSeconds(2021, 3, 4, 11, 0, 0)), "/"));
  // A created time that cannot be packed (before 1980) compares as -1.
  f->FileDateAttrib = TFileDateAttrib::daCreated;
  TFileSetSearchRec old = Entry("old");
  // Zero seconds is the start of 1970, which is too early for a packed date. When is still
  // swAfter, and -1 is not after any packed date, so the first check fails; with swBefore the same
  // -1 passes.
  old.CreationTime = 0;
  EXPECT_FALSE(f->TestMatch(old, "/"));
  f->When = TFilterWhen::swBefore;
  EXPECT_TRUE(f->TestMatch(old, "/"));
}

TEST(FileSetFilters, DateFromVariableOrText) {
  auto f = MakeObject<TQXFileSetFilterDate>();
  auto action = MakeObject<KestroTest::FakeServingAction>();
  // The seconds are even, so the time is not changed by packing and can be compared for equality.
  const TDateTime when = EncodeDateTime(2022, 5, 6, 7, 8, 10, 0);
  action->Values["Stamp"] = Variant::FromDate(when);
  // The spaces around the name do not matter. A text that is just one variable takes the date from
  // the variable's value, and the empty message list shows that this path reports nothing.
  f->TheDateTimeAsStr = " %Stamp% ";
  f->When = TFilterWhen::swEqual;
  f->FileDateAttrib = TFileDateAttrib::daModified;
  ASSERT_TRUE(f->Prepare(action));
  EXPECT_TRUE(action->Messages.empty());
  EXPECT_TRUE(f->TestMatch(Written(LocalSeconds(2022, 5, 6, 7, 8, 10)), "/"));

  // A literal text is parsed instead. It is written by DateTimeToStr so that it has the format the
  // parser expects, and this path does report the date it uses.
  f->TheDateTimeAsStr = DateTimeToStr(when);
  ASSERT_TRUE(f->Prepare(action));
  EXPECT_EQ(action->Messages.back(), "Date filter using date: " + DateTimeToStr(when));
  EXPECT_TRUE(f->TestMatch(Written(LocalSeconds(2022, 5, 6, 7, 8, 10)), "/"));

  // An unreadable date makes Prepare return false with an error message; it does not raise.
  f->TheDateTimeAsStr = "not a date";
  EXPECT_FALSE(f->Prepare(action));
  // rfind from position 0 tests only how the message starts, which leaves the details after the
  // colon open.
  EXPECT_EQ(action->Messages.back().rfind("Error converting string to date/time: ", 0), 0u);
  EXPECT_EQ(action->Tags.back(), TStatusTag::Error);
}

TEST(FileSetFilters, PathContainsTable) {
  struct Row {
    const char* Text;
    bool RegExp;
    bool Case;
    const char* Path;
    bool Pass;
  };
  // The text is searched for anywhere in the folder and name together, which is how "src/" finds
  // /p/SRC/a.c. Without IsRegExp it is taken literally, so "[x]" matches the brackets themselves
  // and is not a character set. An empty text accepts every path.
  const Row rows[] = {
      {"\\.pas$", true, false, "/x/a.pas", true}, {"\\.pas$", true, false, "/x/A.PAS", true},
      {"\\.pas$", true, true, "/x/A.PAS", false}, {"src/", false, false, "/p/SRC/a.c", true},
      {"src/", false, true, "/p/SRC/a.c", false}, {"", false, true, "/anything", true},
      {"été", false, false, "/d/été.txt", true},  {"[x]", false, false, "/d/[x].txt", true},
  };
  for (const Row& r : rows) {
    // A new filter for each row keeps anything prepared for the previous text out of the next
    // check.
    auto f = MakeObject<TQXFileSetFilterPathContains>();
    f->CompareText = r.Text;
    f->IsRegExp = r.RegExp;
    f->CaseSensitive = r.Case;
    ASSERT_TRUE(f->Prepare(nullptr));
    const std::string path = r.Path;
    const size_t slash = path.rfind('/');
    // The path is cut after its last slash, so "/p/SRC/a.c" becomes the name "a.c" and the folder
    // "/p/SRC/". The folder keeps its trailing slash.
    EXPECT_EQ(f->TestMatch(Entry(path.substr(slash + 1)), path.substr(0, slash + 1)), r.Pass) << r.Text << " " << r.Path;
  }
  auto bad = MakeObject<TQXFileSetFilterPathContains>();
  bad->CompareText = "(unclosed";
  bad->IsRegExp = true;
  // A malformed expression still passes Prepare; the error comes with the first TestMatch.
  // MessageOf gives "no exception" when nothing was raised.
  ASSERT_TRUE(bad->Prepare(nullptr));
  EXPECT_NE(KestroTest::MessageOf([&] { bad->TestMatch(Entry("a"), "/"); }), "no exception");
}

TEST(FileSetFilters, ContainsReadsTheFile) {
  KestroTest::TTempFolder temp;
  // Only a.txt is created. The names sub and missing.txt used below have nothing behind them, so
  // any attempt to open them would show up as an error.
  KestroTest::WriteFile(temp.Path(), "a.txt", "Hello World");
  const std::string dir = temp.Path() + "/";
  auto f = MakeObject<TQXFileSetFilterContains>();
  // Finds "Hello World" despite the capital, because case is ignored unless CaseSensitive is set.
  f->CompareText = "hello";
  ASSERT_TRUE(f->Prepare(nullptr));
  EXPECT_TRUE(f->TestMatch(Entry("a.txt"), dir));
  f->CaseSensitive = true;
  ASSERT_TRUE(f->Prepare(nullptr));
  EXPECT_FALSE(f->TestMatch(Entry("a.txt"), dir));
  // A directory never passes and is no error.
  EXPECT_FALSE(f->TestMatch(Entry("sub", faDirectoryBit), dir));
  // A file that cannot be read ends the refresh with the open error.
  EXPECT_NE(KestroTest::MessageOf([&] { f->TestMatch(Entry("missing.txt"), dir); }), "no exception");
  // An empty text accepts without opening.
  f->CompareText = "";
  ASSERT_TRUE(f->Prepare(nullptr));
  EXPECT_TRUE(f->TestMatch(Entry("missing.txt"), dir));
}

TEST(FileSetFilters, ContainsFilterOverAWalkWithDirectories) {
  KestroTest::TTempFolder temp;
  KestroTest::WriteFile(temp.Path(), "a.txt", "needle");
  KestroTest::WriteFile(temp.Path(), "b.txt", "hay");
  // This also creates the folder d, which the mask "*" meets at the top level. The filter has to
  // turn it down without trying to read it. c.txt holds the searched text but stays out of the
  // result, because the pattern does not reach into subfolders.
  KestroTest::WriteFile(temp.Path(), "d/c.txt", "needle");
  auto set = KestroTest::MakeSet(temp.Path(), {"*"});
  auto contains = MakeObject<TQXFileSetFilterContains>();
  contains->CompareText = "NEEDLE";
  set->GetFilterList()->Add(contains);
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(KestroTest::Relative(*set, temp.Path()), (std::vector<std::string>{"a.txt"}));
}

TEST(FileSetFilters, RegistryAndListScriptFunctions) {
  TRef<IQXFileSetFilterRegistry> registry = TCoreFileSets::FilterRegistry();
  TStringList types;
  // The old line must disappear: GetFilterTypes replaces the contents of the list and does not
  // append to them.
  types.Add("stale");
  registry->GetFilterTypes(types);
  EXPECT_EQ(types.Text(), "Contains\r\nPath Contains\r\nAttributes\r\nDate/Time\r\nSize\r\n");
  // Registering a class a second time adds no second entry, so the count stays at five.
  registry->RegisterFilter(TQXFileSetFilterSize::StaticClassInfo());
  registry->GetFilterTypes(types);
  EXPECT_EQ(types.Count(), 5);
  // Type names are found without regard to case. An unknown name gives an empty reference, not an
  // error.
  EXPECT_EQ(registry->CreateFilter("date/time")->GetFilterInfo(), "Select files that match a certain date/time");
  EXPECT_FALSE(registry->CreateFilter("Nope"));
  EXPECT_EQ(registry->GetFilterFrame("Size"), nullptr);

  auto list = MakeObject<TQXFileSetFilterList>();
  Variant r;
  // The call itself succeeds for an unknown type. The script sees the failure only as an empty
  // result, and the list stays unchanged.
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("AddFilter"), r, {Variant("Nope")}));
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(list->GetCount(), 0);
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("AddFilter"), r, {Variant("size")}));
  EXPECT_EQ(list->GetCount(), 1);
  Variant index;
  // r still holds the filter that AddFilter returned, so this looks up the very object in the
  // list.
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("IndexOf"), index, {r}));
  EXPECT_EQ(index.ToInteger(), 0);
  // Index 3 is past the end of a list of one. Reading there gives an empty result and deleting
  // there does nothing; neither raises.
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("GetFilter"), r, {Variant(3)}));
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_FALSE(list->GetFileSetFilter(3));
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("Delete"), r, {Variant(3)}));
  EXPECT_EQ(list->GetCount(), 1);
}

// Each kind is reached by its own interface (found by its GUID) whose
// getters and setters are the stored properties.
TEST(FileSetFilters, EachKindHasItsOwnInterface) {
  TRef<IQXFileSetFilterRegistry> registry = TCoreFileSets::FilterRegistry();
  // Whether the filter answers the GUID (the reference it hands out is
  // given back at once, through the interface it was handed out as).
  auto query = [](const TRef<IQXFileSetFilter>& f, const char* guid) {
    void* p = nullptr;
    const TGUID iid = TGUID::FromString(guid);
    if (f->QueryInterface(iid, &p) != S_OK) return false;
    f->Release();  // every interface of the object shares its one count
    return true;
  };
  // Reads the property by name through the class information of the implementing object. This
  // shows that an interface setter writes the stored property itself and not a separate copy.
  auto stored = [](const TRef<IQXFileSetFilter>& f, const char* name) {
    IInterface* impl = f.As<ISerializable>()->GetImplementation();
    return GetPropAsString(impl, TClassInfo::Of(impl)->FindProperty(name));
  };

  TRef<IQXFileSetFilter> contains = registry->CreateFilter("Contains");
  ASSERT_TRUE(query(contains, "{067C72F3-DE9F-4AEB-B7CD-9C771DFB9526}"));
  // This GUID belongs to the Size filter, as its own check further down shows. A filter must not
  // answer for another kind.
  EXPECT_FALSE(query(contains, "{A3382534-1764-45DF-90B4-5B594425BB76}"));
  auto c = contains.As<IQXFileSetFilterContains>();
  c->SetCompareText("needle");
  c->SetCaseSensitive(true);
  EXPECT_EQ(stored(contains, "CompareText"), "needle");
  EXPECT_EQ(stored(contains, "CaseSensitive"), "True");
  EXPECT_TRUE(c->GetCaseSensitive());

  TRef<IQXFileSetFilter> path = registry->CreateFilter("Path Contains");
  ASSERT_TRUE(query(path, "{ADDB9F94-48AD-4498-8B6D-06704A19E649}"));
  auto pc = path.As<IQXFileSetFilterPathContains>();
  // The setter and the getter spell the name differently (Regexp and RegExp), but both reach the
  // stored property IsRegExp.
  pc->SetIsRegexp(true);
  pc->SetCompareText("a.*b");
  EXPECT_TRUE(pc->GetIsRegExp());
  EXPECT_EQ(stored(path, "IsRegExp"), "True");
  EXPECT_EQ(pc->GetCompareText(), "a.*b");

  TRef<IQXFileSetFilter> attribs = registry->CreateFilter("Attributes");
  ASSERT_TRUE(query(attribs, "{E68F6904-1819-47EB-8529-671AB20CD634}"));
  attribs.As<IQXFileSetFilterAttribs>()->SetAttribs("rH");
  // Compared with the stored text and not with "rH", because SetAttribs normalises what it is
  // given, here to "r.H.".
  EXPECT_EQ(attribs.As<IQXFileSetFilterAttribs>()->GetAttribs(), stored(attribs, "Attribs"));

  TRef<IQXFileSetFilter> date = registry->CreateFilter("Date/Time");
  ASSERT_TRUE(query(date, "{95FB3E48-A592-4124-846C-0C394422F2E3}"));
  auto d = date.As<IQXFileSetFilterDate>();
  d->SetWhen(TFilterWhen::swAfter);
  d->SetGranularity(60);
  d->SetFileDateAttrib(TFileDateAttrib::daModified);
  d->SetTheDateTimeAsStr("%When%");
  // 2.5 has an exact binary form, so the getter can be compared with plain equality.
  d->SetTheDateTime(2.5);
  // Enumerated properties read as the names of their values, not as numbers.
  EXPECT_EQ(stored(date, "When"), "swAfter");
  EXPECT_EQ(stored(date, "Granularity"), "60");
  EXPECT_EQ(stored(date, "FileDateAttrib"), "daModified");
  EXPECT_EQ(d->GetTheDateTimeAsStr(), "%When%");
  EXPECT_EQ(d->GetTheDateTime(), 2.5);

  TRef<IQXFileSetFilter> size = registry->CreateFilter("Size");
  ASSERT_TRUE(query(size, "{A3382534-1764-45DF-90B4-5B594425BB76}"));
  auto s = size.As<IQXFileSetFilterSize>();
  s->SetCompareBy(TSizeCompare::scMore);
  s->SetSize(10);
  s->SetUnits(TFileSizeUnits::fsuMBs);
  EXPECT_EQ(stored(size, "CompareBy"), "scMore");
  EXPECT_EQ(stored(size, "Size"), "10");
  EXPECT_EQ(stored(size, "Units"), "fsuMBs");
  EXPECT_TRUE(s->GetSize() == 10 && s->GetUnits() == TFileSizeUnits::fsuMBs && s->GetCompareBy() == TSizeCompare::scMore);
}
