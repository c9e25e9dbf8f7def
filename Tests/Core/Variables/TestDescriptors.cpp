// The descriptor model: value descriptors and their member functions, the
// dynamic and root descriptors, and the descriptors of project objects.
#include <gtest/gtest.h>

#include "RTL/TimeZoneGuard.h"
#include "Core/Variables/ExpressionFakes.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Format.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Boolean.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.DateTime.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.FileSet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Integer.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Project.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.PropertySet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.TriggerFiles.h"

using namespace Kestro::Core;
using namespace Kestro::Core::ExpressionTesting;

namespace {

// The member `name` of `d`, called with `params` when it is a function.
TRef<IDescriptor> Member(const TRef<IDescriptor>& d, const std::string& name,
                         const TDescriptorParameters& params = {}) {
  // Stays null until the lookup succeeds, and a failed lookup returns null rather than throwing.
  // Errors raised by the lookup or by SetParameters are not caught and reach the test.
  TRef<IDescriptor> m;
  if (!d->TryGetMember(name, m)) return nullptr;
  // Runs even when params is empty, so a function looked up through this helper has had its
  // parameters set, if only to an empty list. Tests that need a function before its parameters are
  // known call TryGetMember directly.
  if (auto f = m.As<IFunctionDescriptor>()) f->SetParameters(params);
  return m;
}

// The marker "<no member>" keeps a missing member apart from one whose value is the empty string;
// several tests expect one or the other.
std::string MemberText(const TRef<IDescriptor>& d, const std::string& name,
                       const TDescriptorParameters& params = {}) {
  TRef<IDescriptor> m = Member(d, name, params);
  if (!m) return "<no member>";
  return m->ToString();
}

TRef<IDescriptor> Text(const std::string& s) { return MakeObject<TTextDescriptor>(s, TTextKind::Made); }


}  // namespace

// SubString takes a start counted from 1 and a length: "abcdef" with 2 and 3 gives "bcd", and a
// start of 0 acts as 1. A length past the end is cut, so 5 and 10 give "ef", while a start past
// the end, a negative length or text that is not a number gives an empty result. With one
// parameter the whole text comes back. Contains is case-sensitive and is true just for one
// non-empty parameter that occurs in the text.
TEST(TextDescriptor, SubStringContainsAndCaseFunctions) {
  // The case functions change A to Z and a to z and leave other letters as they are, so the sharp
  // s and the accented capital E come back unchanged. The dummy rows show its parameter being
  // appended, except to an empty text, which stays empty.
  struct Case {
    std::string text, member;
    TDescriptorParameters params;
    std::string expected;
  } cases[] = {
      {"abcdef", "SubString", {"2", "3"}, "bcd"},
      {"abcdef", "SubString", {"0", "2"}, "ab"},
      {"abcdef", "SubString", {"5", "10"}, "ef"},
      {"abcdef", "SubString", {"2"}, "abcdef"},
      {"abcdef", "SubString", {"x", "y"}, ""},
      {"abcdef", "SubString", {"9", "2"}, ""},
      {"abcdef", "SubString", {"2", "-1"}, ""},
      {"", "SubString", {"1", "2"}, ""},
      // UTF-16 positions: the emoji is two units.
      {"a\xF0\x9F\x98\x80" "b", "substring", {"2", "2"}, "\xF0\x9F\x98\x80"},
      {"\xC3\xA9t\xC3\xA9", "SubString", {"2", "2"}, "t\xC3\xA9"},
      {"abc", "Contains", {"B"}, "False"},
      {"abc", "Contains", {"b"}, "True"},
      {"abc", "Contains", {"b", "c"}, "False"},
      {"abc", "Contains", {""}, "False"},
      {"abc", "Contains", {}, "False"},
      {"stra\xC3\x9F" "e", "ToUpper", {}, "STRA\xC3\x9F" "E"},
      {"\xC3\x89" "Ab", "TOLOWER", {"ignored"}, "\xC3\x89" "ab"},
      {" \t x y \r\n", "Trim", {}, "x y"},
      {" \t x y \r\n", "TrimLeft", {}, "x y \r\n"},
      {" \t x y \r\n", "TrimRight", {}, " \t x y"},
      {"abc", "DUMMY", {"def"}, "abcdef"},
      {"abc", "dummy", {}, "abc"},
      {"", "dummy", {"x"}, ""},
  };
  // The text and member are added to the failure message because the loop runs many rows through
  // one expectation.
  for (const Case& c : cases)
    EXPECT_EQ(MemberText(Text(c.text), c.member, c.params), c.expected) << c.text << "." << c.member;
}

TEST(TextDescriptor, LengthCountsUtf16UnitsAsInteger) {
  // The count is 1 for a, 2 for the emoji, 1 for b and 1 for the accented e, which makes 5. The
  // same text takes 8 bytes in UTF-8, so a byte count would fail here.
  TRef<IDescriptor> length = Member(Text("a\xF0\x9F\x98\x80" "b\xC3\xA9"), "Length");
  ASSERT_TRUE(length);
  EXPECT_EQ(length->GetObjectTypeName(), "integer");
  EXPECT_EQ(length->ToString(), "5");
}

TEST(TextDescriptor, ListsItsMembersButAlsoFindsDummy) {
  TRef<IDescriptor> t = Text("x");
  EXPECT_EQ(t->GetMemberNames(),
            (TDescriptorNames{"Length", "ToUpper", "ToLower", "Trim", "TrimLeft", "TrimRight", "SubString",
                              "Contains"}));
  EXPECT_TRUE(t->HasMember("substring"));
  // HasMember and TryGetMember disagree on this name, so code that asks HasMember first does not
  // get to the dummy function.
  EXPECT_FALSE(t->HasMember("dummy"));
  EXPECT_TRUE(Member(t, "dummy"));
  EXPECT_FALSE(Member(t, "Nope"));
  EXPECT_EQ(t->GetObjectTypeName(), "string");
  EXPECT_EQ(Member(t, "Contains")->GetObjectTypeName(), "boolean");
  // Each lookup makes a new member.
  EXPECT_NE(Member(t, "ToUpper").Get(), Member(t, "ToUpper").Get());
}

// Members can be taken from a function's result as well as from a plain text. The set differs:
// Length is typed float here but integer on a text descriptor, and Contains is not offered.
TEST(FunctionDescriptor, ChainsTextFunctionsAndMeasuresAsFloat) {
  TRef<IDescriptor> trim = Member(Text("  ab  "), "Trim");
  EXPECT_EQ(MemberText(trim, "ToUpper"), "AB");
  TRef<IDescriptor> length = Member(trim, "Length");
  ASSERT_TRUE(length);
  EXPECT_EQ(length->GetObjectTypeName(), "float");
  EXPECT_EQ(length->ToString(), "2");
  EXPECT_EQ(MemberText(trim, "SubString", {"2", "1"}), "b");
  EXPECT_FALSE(Member(trim, "Contains"));
  // The value is computed when read: later parameters are seen.
  TRef<IDescriptor> sub;
  // Calls TryGetMember rather than Member so that no parameters are set yet. ToUpper is then
  // attached to a SubString whose arguments are still to come.
  ASSERT_TRUE(Text("abcdef")->TryGetMember("SubString", sub));
  TRef<IDescriptor> upper;
  ASSERT_TRUE(sub->TryGetMember("ToUpper", upper));
  // Positions 3 and 4 of "abcdef" are "cd", which the ToUpper taken earlier turns into "CD". Had
  // it stored its value when it was made, this change would not show.
  sub.As<IFunctionDescriptor>()->SetParameters({"3", "2"});
  EXPECT_EQ(upper->ToString(), "CD");
}

// Round is a function like Trim, but its result is an integer, so the text members that a function
// descriptor can offer are withheld.
TEST(FunctionDescriptor, ValueThatIsNotTextHasNoMembers) {
  TRef<IDescriptor> round = Member(MakeObject<TNumericDescriptor>(2.4), "Round");
  ASSERT_TRUE(round);
  EXPECT_EQ(round->GetObjectTypeName(), "integer");
  EXPECT_FALSE(Member(round, "ToUpper"));
  EXPECT_FALSE(Member(round, "Length"));
}

// Round takes a half to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Floor goes
// down and Ceil goes up, so -0.5 becomes -1 and -0.1 becomes 0, printed without a minus sign. The
// last row shows that Round handles values beyond 32 bits.
TEST(NumericDescriptor, RoundFloorCeil) {
  struct Case {
    double value;
    const char* member;
    std::string expected;
  } cases[] = {{2.5, "Round", "2"},  {-2.5, "Round", "-2"}, {3.5, "ROUND", "4"},  {-0.5, "Floor", "-1"},
               {0.1, "Ceil", "1"},   {-0.1, "Ceil", "0"},   {7.0, "Floor", "7"}, {1e12, "Round", "1000000000000"}};
  for (const Case& c : cases)
    EXPECT_EQ(MemberText(MakeObject<TNumericDescriptor>(c.value), c.member), c.expected) << c.value << c.member;
  // A whole number prints without a decimal part, which is also why date parts typed as float can
  // be compared with plain digits.
  EXPECT_EQ(MakeObject<TNumericDescriptor>(5.0)->ToString(), "5");
  EXPECT_EQ(MakeObject<TNumericDescriptor>(2.25)->ToString(), "2.25");
  EXPECT_EQ(MakeObject<TNumericDescriptor>(1)->GetMemberNames(), (TDescriptorNames{"Round", "Floor", "Ceil"}));
}

TEST(NumericDescriptor, FloorAndCeilOutsideInt32Fail) {
  for (const char* member : {"Floor", "Ceil"}) {
    // 3e10 is above the int32 limit of 2147483647. The lookup still succeeds and the error comes
    // from GetValue, so a caller has to expect it when reading the value, not when finding the
    // member.
    TRef<IDescriptor> f = Member(MakeObject<TNumericDescriptor>(3e10), member);
    ASSERT_TRUE(f);
    EXPECT_THROW(f->GetValue(), EInvalidOp) << member;
  }
}

TEST(ValueDescriptors, IntegerAndBooleanHaveNoMembers) {
  TRef<IDescriptor> i = MakeObject<TIntegerDescriptor>(42);
  TRef<IDescriptor> b = MakeObject<TBooleanDescriptor>(true);
  EXPECT_EQ(i->ToString(), "42");
  EXPECT_EQ(b->ToString(), "True");
  EXPECT_EQ(b->GetObjectTypeName(), "boolean");
  EXPECT_TRUE(i->GetMemberNames().empty());
  EXPECT_FALSE(Member(i, "Round"));
  EXPECT_FALSE(Member(b, "Length"));
  // The variables start with values other than the defaults so that the reset can be seen.
  // TryGetValue on a descriptor of another type returns false and also overwrites its output,
  // turning 7 into 0, "x" into an empty text and the date 1 into MinDateTime. Callers cannot keep
  // a fallback value in the variable they pass.
  int64_t iv = 7;
  std::string text = "x";
  EXPECT_FALSE(TIntegerDescriptor::TryGetValue(b, iv));
  EXPECT_EQ(iv, 0);
  EXPECT_FALSE(TTextDescriptor::TryGetValue(i, text));
  EXPECT_EQ(text, "");
  TDateTime d = 1;
  EXPECT_FALSE(TDateTimeDescriptor::TryGetValue(i, d));
  EXPECT_EQ(d, MinDateTime);
}

TEST(DateTimeDescriptor, PartsReadAsFloats) {
  // The six parts are different numbers, so a member that returned the wrong part would be
  // noticed.
  TRef<IDescriptor> d = MakeObject<TDateTimeDescriptor>(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
  struct Case {
    const char* member;
    const char* expected;
  } cases[] = {{"Day", "5"}, {"Month", "3"}, {"year", "2024"}, {"Hour", "14"}, {"Minute", "7"}, {"Second", "9"}};
  for (const Case& c : cases) {
    TRef<IDescriptor> m = Member(d, c.member);
    ASSERT_TRUE(m) << c.member;
    EXPECT_EQ(m->GetObjectTypeName(), "float");
    EXPECT_EQ(m->ToString(), c.expected) << c.member;
  }
  // In this pattern mm stands for the month and nn for the minutes, giving 03 and 07.
  EXPECT_EQ(MemberText(d, "Format", {"yyyy-mm-dd hh:nn:ss"}), "2024-03-05 14:07:09");
  // Without a pattern, Format writes date and time as DateTimeToStr does. The next check uses a
  // value with no time of day, for which the date alone is written.
  EXPECT_EQ(MemberText(d, "Format"), DateTimeToStr(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)));
  EXPECT_EQ(MemberText(MakeObject<TDateTimeDescriptor>(EncodeDate(2024, 3, 5)), "Format"),
            DateToStr(EncodeDate(2024, 3, 5)));
}

TEST(DateTimeDescriptor, ToUTCAndToLocalFollowTheTimeZone) {
  // The guard is declared first and lives to the end of the test, so the conversions below run in
  // the chosen zone and not in that of the machine.
  Kestro::Testing::TimeZoneGuard tz(Kestro::Testing::kParisTZ);
  auto fmt = [](const TRef<IDescriptor>& d) { return MemberText(d, "Format", {"yyyy-mm-dd hh:nn"}); };
  // The repeated hour at the end of summer time is taken as standard time.
  TRef<IDescriptor> utc = Member(MakeObject<TDateTimeDescriptor>(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0)), "ToUTC");
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->GetObjectTypeName(), "datetime");
  // 02:30 occurs twice that night, as 00:30 UTC in summer time and as 01:30 UTC in standard time.
  // The expected 01:30 fixes the choice on the second.
  EXPECT_EQ(fmt(utc), "2024-10-27 01:30");
  TRef<IDescriptor> local = Member(MakeObject<TDateTimeDescriptor>(EncodeDateTime(2024, 7, 1, 10, 0, 0, 0)), "ToLocal");
  // Summer time is two hours ahead of UTC in this zone, so 10:00 becomes 12:00.
  EXPECT_EQ(fmt(local), "2024-07-01 12:00");
  // A local time skipped by the start of summer time does not exist.
  TRef<IDescriptor> skipped = MakeObject<TDateTimeDescriptor>(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0));
  TRef<IDescriptor> m;
  // The conversion is done while the member is looked up, so the exception comes from TryGetMember
  // itself. This differs from Floor and Ceil, which fail when the value is read.
  EXPECT_THROW(skipped->TryGetMember("ToUTC", m), ELocalTimeInvalid);
}

TEST(DynamicDescriptor, RegistersCaseInsensitivelyKeepingTheFirstSpelling) {
  // The constructor argument is the name of the default member, the one whose value the descriptor
  // gives as its own.
  auto d = MakeObject<TDynamicDescriptor>("name");
  TRef<IDescriptor> d1 = Text("one"), d2 = Text("two");
  d->RegisterMember("Alpha", d1);
  d->RegisterMember("ALPHA", d2);
  EXPECT_EQ(d->GetMemberNames(), TDescriptorNames{"Alpha"});
  // Compares object identity: the second registration replaced the descriptor while the listed
  // name kept the spelling of the first.
  EXPECT_EQ(Member(d, "alpha").Get(), d2.Get());
  EXPECT_TRUE(d->HasMember("aLPHA"));
  EXPECT_EQ(d->GetObjectTypeName(), "object");
  // No default member registered: the value is empty.
  EXPECT_EQ(d->ToString(), "Empty TDynamicDescriptor descriptor");
  // NAME matches the default name "name" without regard to case, so from here on the descriptor
  // has a value.
  d->RegisterMember("NAME", Text("n"));
  EXPECT_EQ(d->ToString(), "n");
  // Only A to Z fold.
  d->RegisterMember("\xC3\xA9t\xC3\xA9", Text("e"));
  // The accented letters differ in their UTF-8 bytes and are not folded, so the capital form is a
  // different name.
  EXPECT_FALSE(Member(d, "\xC3\x89T\xC3\x89"));
}

TEST(RootDescriptor, WithoutProjectHasNoMembersAndNoValue) {
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(nullptr);
  // With no project even the built-in RV and QXTriggerFiles are absent, unlike in the next test.
  EXPECT_TRUE(root->GetMemberNames().empty());
  EXPECT_TRUE(root->GetValue().IsEmpty());
  EXPECT_EQ(root->ToString(), "Empty TRootDescriptor descriptor");
}

// Two names clash on purpose. The property set "rv" loses to the built-in RV, which is the
// project, and the file set "FILES" loses to the property set "Files". The losers are dropped from
// the list, not added twice, so two property sets, two file sets and two built-in names give four
// members.
TEST(RootDescriptor, PrecedenceOfProjectObjects) {
  auto project = MakeObject<FakeProject>("C:\\Work\\Build");
  project->AddPropertySet("rv")->Properties = {{"X", "1"}};
  project->AddPropertySet("Files")->Properties = {{"Kind", "props"}};
  project->AddFileSet("FILES", {"a.txt"});
  project->AddFileSet("Sources", {"b.c"});
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project);
  EXPECT_EQ(project->PropertySets->LastTypeNames, "");
  EXPECT_EQ(root->GetMemberNames(), (TDescriptorNames{"RV", "Files", "Sources", "QXTriggerFiles"}));
  EXPECT_EQ(Member(root, "rV")->GetObjectTypeName(), "project");
  EXPECT_EQ(Member(root, "files")->GetObjectTypeName(), "propertyset");
  EXPECT_EQ(Member(root, "Sources")->GetObjectTypeName(), "fileset");
  // No property set called Name: the root has no value.
  EXPECT_EQ(root->ToString(), "Empty TRootDescriptor descriptor");
}

// The root's default member is called Name, so a property set of that name supplies the text of
// the whole root, one property per line with a CRLF after it.
TEST(RootDescriptor, PropertySetNamedNameIsTheRootValue) {
  auto project = MakeObject<FakeProject>();
  project->AddPropertySet("Name")->Properties = {{"A", "1"}};
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project);
  EXPECT_EQ(root->ToString(), "A=1\r\n");
}

TEST(RootDescriptor, TriggerFilesComeFromTheInstalledAccessor) {
  auto project = MakeObject<FakeProject>();
  // The accessor is static and so shared with other tests, which is why the current one is kept
  // before it is replaced.
  TTriggerFilesAccessor saved = TRootDescriptorFactory::GetTriggerFilesAccessor();
  TRootDescriptorFactory::SetTriggerFilesAccessor(nullptr);
  // Before the scripting layer installs its list, the list is empty, never
  // missing.
  TRef<IDescriptor> none = Member(TRootDescriptorFactory::For_Runtime(project), "QXTriggerFiles");
  ASSERT_TRUE(none);
  TRef<IDescriptor> count = Member(none, "Count");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->ToString(), "0");
  // TriggerFiles gives a usable object even with a null accessor. Its item 0 is null rather than
  // an error, so callers must check the item, not the list.
  ASSERT_TRUE(TriggerFiles());
  EXPECT_EQ(TriggerFiles()->GetCount(), 0);
  EXPECT_EQ(TriggerFiles()->GetItem(0), nullptr);
  EXPECT_EQ(TriggerFiles()->GetFileName(), "");
  auto files = MakeObject<FakeTriggerFiles>();
  files->FileName = "trigger.xml";
  // The lambda captures the reference by value, so the fake stays alive for as long as the
  // accessor is installed.
  TRootDescriptorFactory::SetTriggerFilesAccessor([files] { return TRef<IQXTriggerFiles>(files); });
  TRef<IDescriptor> trigger = Member(TRootDescriptorFactory::For_Runtime(project), "qxtriggerfiles");
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->ToString(), "trigger.xml");
  EXPECT_EQ(TriggerFiles(), TRef<IQXTriggerFiles>(files));
  // A project object of that name comes first.
  project->AddFileSet("QXTriggerFiles", {"x"});
  // A new root is built after the file set is added. Here a project object wins over a built-in
  // name, the reverse of RV, which keeps its place against a property set called "rv".
  EXPECT_EQ(Member(TRootDescriptorFactory::For_Runtime(project), "QXTriggerFiles")->GetObjectTypeName(), "fileset");
  TRootDescriptorFactory::SetTriggerFilesAccessor(saved);
}

namespace {

// A dynamic descriptor that also carries a name. AddInHierarchy receives a whole tree without a
// separate name argument, so the place of the tree under the root comes from the tree itself.
class FakeHierarchical : public TDynamicDescriptor, public virtual IHierarchicalDescriptor {
 public:
  explicit FakeHierarchical(std::string name) : FName(std::move(name)) {}
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }

 private:
  std::string FName;
};

// Gives Build with a text member Label and a nested Inner that holds Deep. Every call makes new
// objects, so a merge in one part of the test cannot affect the tree used in another.
TRef<FakeHierarchical> BuildTree() {
  auto build = MakeObject<FakeHierarchical>("Build");
  build->RegisterMember("Label", Text("L"));
  auto inner = MakeObject<FakeHierarchical>("Inner");
  inner->RegisterMember("Deep", Text("D"));
  build->RegisterMember("Inner", inner);
  return build;
}

}  // namespace

TEST(RootDescriptor, AddInHierarchyMergesTrees) {
  // No member Build: the whole tree becomes it.
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(nullptr);
  auto tree = BuildTree();
  root->AddInHierarchy(tree);
  // The root holds the very tree that was passed in, not a copy, so later changes to the tree show
  // through the root.
  EXPECT_EQ(Member(root, "build").Get(), static_cast<IDescriptor*>(tree.Get()));

  // A dynamic member Build: Label is registered in it and Inner merged.
  root = TRootDescriptorFactory::For_Runtime(nullptr);
  // The targets are plain dynamic descriptors without a name of their own, which is enough for
  // merging. Afterwards Build holds Label and Inner, and Inner holds both its old Other and the
  // new Deep.
  auto existing = MakeObject<TDynamicDescriptor>();
  auto existingInner = MakeObject<TDynamicDescriptor>();
  existingInner->RegisterMember("Other", Text("O"));
  existing->RegisterMember("Inner", existingInner);
  root->RegisterMember("Build", existing);
  root->AddInHierarchy(BuildTree());
  // Reads through the descriptors made above instead of through the root, which proves that they
  // were extended in place and not replaced.
  EXPECT_EQ(MemberText(existing, "Label"), "L");
  EXPECT_EQ(MemberText(existingInner, "Deep"), "D");
  EXPECT_EQ(MemberText(existingInner, "Other"), "O");

  // A member Build that is not dynamic: nothing changes.
  root = TRootDescriptorFactory::For_Runtime(nullptr);
  // A text descriptor cannot take members, so the incoming tree is dropped without an error and
  // the existing member stays.
  TRef<IDescriptor> text = Text("t");
  root->RegisterMember("Build", text);
  root->AddInHierarchy(BuildTree());
  EXPECT_EQ(Member(root, "Build").Get(), text.Get());
}

// The path is the name up to and including its last backslash or, as in "C:Build", the drive
// colon. A forward slash does not separate, so "/home/x/b" has an empty path. The value of the
// descriptor is the full name.
TEST(ProjectDescriptor, NameAndPath) {
  struct Case {
    std::string name, path;
  } cases[] = {{"C:\\Work\\Build", "C:\\Work\\"}, {"Build", ""}, {"C:Build", "C:"}, {"/home/x/b", ""}};
  for (const Case& c : cases) {
    TRef<IDescriptor> d = MakeObject<TProjectDescriptor>(MakeObject<FakeProject>(c.name));
    EXPECT_EQ(d->ToString(), c.name);
    EXPECT_EQ(MemberText(d, "name"), c.name);
    EXPECT_EQ(MemberText(d, "PATH"), c.path) << c.name;
  }
}

class FileSetDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files = MakeObject<FakeFileSet>("Files", std::vector<std::string>{"a.txt", "b.txt"});
    // The file set gets its own quoting and separator, double quotes and semicolon, so that a
    // result can show whether these settings or the arguments of a call were used.
    Files->Quoting = TFileSetQuoteType::qtDouble;
    Files->Separator = TFileSetSepType::spSemiColon;
    Desc = MakeObject<TFileSetDescriptor>(Files);
  }
  // The lookup, the setting of parameters and the reading of the value all run inside the lambda,
  // so an error from any of these steps ends up as text in the result.
  std::string Call(const std::string& member, const TDescriptorParameters& params) {
    return ErrorOrText([&] { return MemberText(Desc, member, params); });
  }
  // Turns a raised Exception into "error: " and its message, so that one table can hold both
  // results and failures. Exceptions of other types pass through and fail the test.
  template <class F>
  std::string ErrorOrText(F f) {
    try {
      return f();
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
  }

  TRef<FakeFileSet> Files;
  TRef<IDescriptor> Desc;
};

TEST_F(FileSetDescriptorTest, AllFilesAndFileFunctions) {
  const std::string allFilesCount =
      "error: No known definition of AllFiles takes [3] argument(s). AllFiles function is defined as "
      "AllFiles(quoteChr : TFileSetQuoteType = None; sepType: TFileSetSepType = None).";
  const std::string fileCount =
      "error: No known definition of File takes [%d] argument(s). File function is defined as "
      "File(fileIndex : integer; quoteChr : TFileSetQuoteType = None).";
  // Works on a copy of the template, so it can be used again with another number; %d is replaced
  // by plain text search, not by a format call.
  auto fileCountFor = [&](int n) {
    std::string s = fileCount;
    return s.replace(s.find("%d"), 2, std::to_string(n));
  };
  // Takes the index as text because the message repeats the argument as it was given, even when it
  // is "x" and not a number.
  auto badIndex = [](const std::string& index) {
    return "error: Invalid FileSet index. The fileset contains [2] items, the requested index [" + index +
           "] is invalid.";
  };
  // Arguments left out of AllFiles fall back on the file set's own settings, so "single" alone
  // gives 'a.txt';'b.txt' with the semicolon kept. File without a quote argument gives the bare
  // name instead. The quote words are case-sensitive, so "Double" is refused, while member names
  // are not, so "file" works. Valid indexes run from 0 to 1 here.
  struct Case {
    std::string member;
    TDescriptorParameters params;
    std::string expected;
  } cases[] = {
      {"AllFiles", {"double", "comma"}, "\"a.txt\",\"b.txt\""},
      {"AllFiles", {}, "\"a.txt\";\"b.txt\""},
      {"AllFiles", {"single"}, "'a.txt';'b.txt'"},
      {"AllFiles", {"none", "none"}, "a.txtb.txt"},
      {"AllFiles", {"none", "tab"}, "a.txt\tb.txt"},
      {"AllFiles", {"none", "crlf"}, "a.txt\r\nb.txt"},
      {"AllFiles", {"double", "comma", "x"}, allFilesCount},
      {"AllFiles", {"Double"},
       "error: Invalid FileSet quote type. AllFiles accepts 'double, single, or none', the requested quote type "
       "[Double] is invalid."},
      {"AllFiles", {"none", "pipe"},
       "error: Invalid FileSet seperator type. AllFiles accepts 'CRLF, CR, LF, Comma, Space, Tab, Colon, "
       "SemiColon, or None', the requested seperator type [pipe] is invalid."},
      {"File", {"1"}, "b.txt"},
      {"file", {"1", "single"}, "'b.txt'"},
      {"File", {"0", "none"}, "a.txt"},
      {"File", {"2"}, badIndex("2")},
      {"File", {"-1"}, badIndex("-1")},
      {"File", {"x"}, badIndex("x")},
      {"File", {}, fileCountFor(0)},
      {"File", {"1", "double", "x"}, fileCountFor(3)},
      {"File", {"1", "Single"},
       "error: Invalid FileSet quote type. Files accepts 'double, single, or none', the requested quote type "
       "[Single] is invalid."},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.member, c.params), c.expected) << c.member;
}

// These forms carry the index and options in the member name. With no option the file set's own
// settings apply, so File1 is quoted, unlike File called with "1". Once an option is given, what
// is left out counts as none: "AllFiles:sep=comma" has no quotes. An unknown option value such as
// "Double" also counts as none, and a bad index means no member; neither raises an error. A name
// that merely ends in AllFiles is accepted too.
TEST_F(FileSetDescriptorTest, OlderMemberForms) {
  struct Case {
    std::string member, expected;
  } cases[] = {
      {"File1", "\"b.txt\""},
      {"File1:quote=none", "b.txt"},
      {"file0:quote=single", "'a.txt'"},
      {"File7", "<no member>"},
      {"Filex", "<no member>"},
      {"AllFiles:sep=comma", "a.txt,b.txt"},
      {"AllFiles:quote=double:sep=space", "\"a.txt\" \"b.txt\""},
      {"allfiles:quote=Double", "a.txtb.txt"},
      {"MyAllFiles", "\"a.txt\";\"b.txt\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.member, {}), c.expected) << c.member;
}

TEST_F(FileSetDescriptorTest, CountIsEmptyAndValue) {
  EXPECT_EQ(MemberText(Desc, "count"), "2");
  EXPECT_EQ(Member(Desc, "Count")->GetObjectTypeName(), "integer");
  EXPECT_EQ(MemberText(Desc, "IsEmpty"), "False");
  // The plain value puts a CRLF after each name, the last included, and ignores the quoting and
  // separator set in the fixture. An empty file set gives an empty text.
  EXPECT_EQ(Desc->ToString(), "a.txt\r\nb.txt\r\n");
  TRef<IDescriptor> empty = MakeObject<TFileSetDescriptor>(MakeObject<FakeFileSet>("E", std::vector<std::string>{}));
  EXPECT_EQ(MemberText(empty, "IsEmpty"), "True");
  EXPECT_EQ(MemberText(empty, "Count"), "0");
  EXPECT_EQ(empty->ToString(), "");
}

TEST(PropertySetDescriptor, MembersAreTheSetsProperties) {
  auto set = MakeObject<FakePropertySet>("Build");
  set->Properties = {{"Version", "1.2"}, {"Label", "x"}};
  set->Excluded = {"Secret"};
  TRef<IDescriptor> d = MakeObject<TPropertySetDescriptor>(set);
  EXPECT_EQ(d->GetObjectTypeName(), "propertyset");
  EXPECT_EQ(d->GetMemberNames(), (TDescriptorNames{"Version", "Label"}));
  EXPECT_EQ(MemberText(d, "Version"), "1.2");
  EXPECT_EQ(MemberText(d, "Missing"), "<no member>");
  // Looking up an excluded property raises, whereas a name the set does not know is just not
  // found. Code that probes for members has to be ready for both outcomes.
  EXPECT_EQ(ErrorOf([&] { MemberText(d, "Secret"); }), "Property Secret is excluded from this property set.");
  EXPECT_EQ(d->ToString(), "Version=1.2\r\nLabel=x\r\n");
}

TEST(TriggerFilesDescriptor, SelectsAFileByIndex) {
  auto files = MakeObject<FakeTriggerFiles>();
  files->FileName = "t.xml";
  files->Add("src/a.c", "ann", "edit", "fix");
  files->Add("src/b.c", "bob", "add", "new");
  TRef<IDescriptor> list = MakeObject<TTriggerFilesDescriptor>(files);
  EXPECT_EQ(MemberText(list, "Count"), "2");
  EXPECT_EQ(MemberText(list, "fileName"), "t.xml");
  EXPECT_EQ(list->GetObjectTypeName(), "TriggerFiles");
  // Any name starting with File (case-sensitive) is the function.
  TRef<IDescriptor> m;
  // The prefix test does not ignore case, so "file" is not found although "fileName" was accepted
  // above.
  EXPECT_TRUE(list->TryGetMember("Files", m));
  EXPECT_FALSE(list->TryGetMember("file", m));

  TRef<IDescriptor> file;
  // Taken directly, because Member would set an empty parameter list, and this part of the test
  // needs a function with no arguments given yet.
  ASSERT_TRUE(list->TryGetMember("File", file));
  EXPECT_EQ(file->GetObjectTypeName(), "");
  TRef<IDescriptor> user;
  ASSERT_TRUE(file->TryGetMember("UserName", user));  // taken before the argument is known
  EXPECT_EQ(user->ToString(), "");
  // Selects the second file, since indexes start at 0. The user descriptor taken before reads
  // through the function, so it changes from empty to "bob" without a new lookup.
  file.As<IFunctionDescriptor>()->SetParameters({"1"});
  EXPECT_EQ(user->ToString(), "bob");
  EXPECT_EQ(file->ToString(), "src/b.c");
  EXPECT_EQ(MemberText(file, "Action"), "add");
  EXPECT_EQ(MemberText(file, "comment"), "new");

  auto fn = file.As<IFunctionDescriptor>();
  // The index and the number of arguments are checked as soon as the parameters are set, before
  // any value is read. With two files, 0 and 1 are the valid indexes.
  EXPECT_EQ(ErrorOf([&] { fn->SetParameters({"5"}); }),
            "Invalid File index. The trigger files contains [2] items, the requested index [5] is invalid.");
  EXPECT_EQ(ErrorOf([&] { fn->SetParameters({"-1"}); }),
            "Invalid File index. The trigger files contains [2] items, the requested index [-1] is invalid.");
  EXPECT_EQ(ErrorOf([&] { fn->SetParameters({"1", "2"}); }),
            "No known definition of File takes [2] argument(s). File function is defined as File(index : integer).");
}

TEST(TriggerFilesDescriptor, EmptyListSelectsNothingWithoutError) {
  TRef<IDescriptor> list = MakeObject<TTriggerFilesDescriptor>(MakeObject<FakeTriggerFiles>());
  // Index 0 is out of range for an empty list too, yet it raises nothing, while index 5 on a list
  // of two does. The function exists but has no file selected, so its text and its members read as
  // empty.
  TRef<IDescriptor> file = Member(list, "File", {"0"});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ToString(), "");
  EXPECT_EQ(MemberText(file, "FileName"), "");
}
