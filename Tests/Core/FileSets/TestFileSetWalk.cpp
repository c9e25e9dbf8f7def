// The file set's walk, sort and text forms over temporary trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Core/FileSets/FileSetsTestSupport.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/FileSets/Kestro.Core.FileSets.Masks.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.FileSet.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Func.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using KestroTest::MakeSet;
using KestroTest::Relative;
using KestroTest::Sorted;
using Strings = std::vector<std::string>;

namespace {

// base: a.txt, b.log, README, sub/c.txt, x/sub/d.txt, sub/y/e.txt, obj/f.txt,
// src/obj/h.txt, src/t.tmp, src/k/u.tmp, .hid/g.txt
class FileSetTree : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts from this same tree
  // and may add, lock or delete entries without affecting the others.
  void SetUp() override {
    for (const char* f : {"a.txt", "b.log", "README", "sub/c.txt", "x/sub/d.txt", "sub/y/e.txt", "obj/f.txt",
                          "src/obj/h.txt", "src/t.tmp", "src/k/u.tmp", ".hid/g.txt"})
      KestroTest::WriteFile(Base(), f);
  }
  // Has to be free of a trailing separator: Relative() cuts base.size() + 1 characters from each
  // path, the one extra being the "/" after the base.
  const std::string& Base() const { return FTemp.Path(); }
  // Returns the matching files relative to the base. They are sorted here, so the expected rows do
  // not depend on the order in which the file system returns directory entries.
  Strings Walk(const Strings& includes, bool recurse, const Strings& excludes = {}) {
    auto set = MakeSet(Base(), includes, recurse, excludes);
    // Patterns list folders as well by default, so each include pattern is narrowed to files;
    // otherwise a row such as "*" would also return obj, src and the other folders.
    for (int32_t i = 0; i < set->GetPatternList()->GetCount(); ++i)
      set->GetPatternList()->GetFileSetPattern(i)->SetIncludedAttributes(TIncludedAttributes::FilesOnly);
    set->RefreshFileSet(nullptr);
    return Sorted(Relative(*set, Base()));
  }
  KestroTest::TTempFolder FTemp;
};

}  // namespace

TEST_F(FileSetTree, PatternRows) {
  struct Row {
    Strings Includes;
    bool Recurse;
    Strings Excludes;
    Strings Expected;
  };
  // A pattern without a leading backslash matches its folder at any depth: "sub\*.txt" finds
  // sub/c.txt and x/sub/d.txt. With a leading backslash it starts at the base, so only sub/c.txt
  // remains. Recursing adds what lies below the matched folder, here sub/y/e.txt. Excludes follow
  // the same anchoring: "obj\" drops both obj folders, "\obj\" keeps src/obj/h.txt. "\src\*.tmp"
  // does not reach into src/k, so src/k/u.tmp stays.
  const Row rows[] = {
      {{"*.txt"}, false, {}, {"a.txt"}},
      {{"*.txt"}, true, {}, {"a.txt", "obj/f.txt", "src/obj/h.txt", "sub/c.txt", "sub/y/e.txt", "x/sub/d.txt"}},
      {{"sub\\*.txt"}, false, {}, {"sub/c.txt", "x/sub/d.txt"}},
      {{"sub\\*.txt"}, true, {}, {"sub/c.txt", "sub/y/e.txt", "x/sub/d.txt"}},
      {{"\\sub\\*.txt"}, false, {}, {"sub/c.txt"}},
      {{"\\sub\\*.txt"}, true, {}, {"sub/c.txt", "sub/y/e.txt"}},
      {{"*.txt"}, true, {"obj\\"}, {"a.txt", "sub/c.txt", "sub/y/e.txt", "x/sub/d.txt"}},
      {{"*.txt"}, true, {"\\obj\\"}, {"a.txt", "src/obj/h.txt", "sub/c.txt", "sub/y/e.txt", "x/sub/d.txt"}},
      {{"*.tmp"}, true, {}, {"src/k/u.tmp", "src/t.tmp"}},
      {{"*.tmp"}, true, {"\\src\\*.tmp"}, {"src/k/u.tmp"}},
      {{"*.tmp"}, true, {"*.tmp"}, {}},
      {{"*"}, false, {"*.*"}, {"README"}},
      {{"*.TXT", "b.LOG"}, false, {}, {"a.txt", "b.log"}},
      {{"nothing\\*.txt"}, true, {}, {}},
      {{"C:\\data\\*.txt"}, true, {}, {}},
      {{}, true, {}, {}},
  };
  // The number of includes is printed because Row has no name of its own; it only narrows down
  // which row failed.
  for (const Row& r : rows) EXPECT_EQ(Walk(r.Includes, r.Recurse, r.Excludes), r.Expected) << r.Includes.size();
}

// The six are the .txt files outside .hid. With the flag set, .hid/g.txt joins them and sorts
// first, as "." comes before the letters. The same set is refreshed twice, so a refresh has to
// pick up changed settings.
TEST_F(FileSetTree, HiddenFoldersOnlyWithRecurseHiddenSystem) {
  auto set = MakeSet(Base(), {"*.txt"}, true);
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(Relative(*set, Base()).size(), 6u);
  set->SetRecurseHiddenSystem(true);
  set->RefreshFileSet(nullptr);
  const Strings all = Sorted(Relative(*set, Base()));
  EXPECT_EQ(all.front(), ".hid/g.txt");
}

// A hidden folder is still listed as an entry of its parent: .hid appears here although
// SetRecurseHiddenSystem is off. That flag decides about walking into it, not about naming it.
TEST_F(FileSetTree, MaskStarListsDirectoriesTooByDefault) {
  auto set = MakeSet(Base(), {"*"});
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(Sorted(Relative(*set, Base())),
            (Strings{".hid", "README", "a.txt", "b.log", "obj", "src", "sub", "x"}));
  set->GetPatternList()->GetFileSetPattern(0)->SetIncludedAttributes(TIncludedAttributes::DirectoriesOnly);
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(Sorted(Relative(*set, Base())), (Strings{".hid", "obj", "src", "sub", "x"}));
}

// All three patterns match a.txt. The first pattern to find a path fixes its position, and later
// matches add nothing.
TEST_F(FileSetTree, FoundTwiceIsListedOnceAtFirstPlace) {
  auto set = MakeSet(Base(), {"a.txt", "*.txt", "*.*"});
  set->RefreshFileSet(nullptr);
  const Strings got = Relative(*set, Base());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "a.txt");
  EXPECT_EQ(std::count(got.begin(), got.end(), "a.txt"), 1);
  // As an include, "*.*" also matches names without a dot, so the total equals the eight names
  // that "*" gives in the test above. As an exclude it does not: in PatternRows it leaves README
  // in the list.
  EXPECT_EQ(set->GetCount(), 8);  // a.txt, then the other 3 files and the 4 folders of base
}

// The contents are 10, 3, 2 and 1 bytes long, so each size is distinct and the total is 16.
TEST_F(FileSetTree, SortsAndTextForms) {
  KestroTest::WriteFile(Base(), "n/file10", "0123456789");
  KestroTest::WriteFile(Base(), "n/file9", "012");
  KestroTest::WriteFile(Base(), "n/file1", "01");
  KestroTest::WriteFile(Base(), "n/file", "0");
  auto set = MakeSet(Base(), {"\\n\\*"});
  set->SetSortBy(TFileSetSorting::fsNameNatural);
  set->SetSortAscending(true);
  set->RefreshFileSet(nullptr);
  // Natural order compares digit runs as numbers, so file9 precedes file10, where a plain text
  // comparison would put file10 first. The name without a number comes last.
  EXPECT_EQ(Relative(*set, Base()), (Strings{"n/file1", "n/file9", "n/file10", "n/file"}));
  set->SetSortBy(TFileSetSorting::fsSize);
  set->SetSortAscending(false);
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(Relative(*set, Base()), (Strings{"n/file10", "n/file9", "n/file1", "n/file"}));
  EXPECT_EQ(set->GetTotalSize(), 16u);
  set->SetSortBy(TFileSetSorting::fsNone);
  set->RefreshFileSet(nullptr);
  // OriginalOrder is the position at which the walk found the entry. Without sorting it equals the
  // index, which StopMidWalkKeepsPartialUnsortedList relies on to recognise an unsorted list.
  for (size_t i = 0; i < set->Entries().size(); ++i)
    EXPECT_EQ(set->Entries()[i].Rec.OriginalOrder, static_cast<int64_t>(i));

  set->SetSortBy(TFileSetSorting::fsNameASCII);
  set->SetSortAscending(true);
  set->RefreshFileSet(nullptr);
  const std::string p0 = set->GetFileName(0), p1 = set->GetFileName(1);
  // spOther without a separator text puts nothing between the names, so the first two take their
  // own lengths plus four quote characters.
  EXPECT_EQ(set->GetFileListAsString(TFileSetQuoteType::qtDouble, TFileSetSepType::spOther).substr(0, p0.size() + p1.size() + 4),
            "\"" + p0 + "\"\"" + p1 + "\"");
  EXPECT_EQ(set->GetFileListAsString(TFileSetQuoteType::qtSingle, TFileSetSepType::spSemiColon).substr(0, p0.size() + 3),
            "'" + p0 + "';");
  EXPECT_EQ(set->GetFileListAsString(TFileSetQuoteType::qtNone, std::string(" | ")).substr(0, p0.size() + 3),
            p0 + " | ");
  // An index outside the list gives an empty name from GetFileName but an exception from GetFile,
  // so callers of GetFile must check the range first.
  EXPECT_EQ(set->GetFileName(-1), "");
  EXPECT_EQ(set->GetFileName(set->GetCount()), "");
  EXPECT_NE(KestroTest::MessageOf([&] { set->GetFile(set->GetCount()); }), "no exception");
  set->Reset();
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_EQ(set->GetTotalSize(), 0u);
  EXPECT_EQ(set->GetFileListAsString(), "");
}

TEST_F(FileSetTree, ExpandsThroughTheServingAction) {
  auto action = Kestro::Core::MakeObject<KestroTest::FakeServingAction>();
  action->Variables = {{"Root", Base()}, {"Ext", "log"}};
  // MakeSet stores the references as plain text; they are expanded during the refresh, through the
  // action passed to it. The include becomes "*.log".
  auto set = MakeSet("%Root%", {"*.%Ext%"});
  set->RefreshFileSet(action);
  EXPECT_EQ(Relative(*set, Base()), (Strings{"b.log"}));
  EXPECT_EQ(set->GetExpandedBaseDirectory(), Base());
  EXPECT_EQ(action->Messages.front(), "Fileset Base directory is : " + Base());
}

// A base directory written on Windows ("%Root%\sub") names the same folder
// as with "/": the set lists the files inside it.
TEST_F(FileSetTree, BackslashesInTheBaseDirectorySeparateFolders) {
  auto action = Kestro::Core::MakeObject<KestroTest::FakeServingAction>();
  action->Variables = {{"Root", Base()}};
  auto set = MakeSet("%Root%\\sub\\", {"*.txt"});
  set->RefreshFileSet(action);
  EXPECT_EQ(Relative(*set, Base() + "/sub"), (Strings{"c.txt"}));
  // The expanded base keeps its trailing separator, yet the listed paths must not double it: with
  // "sub//c.txt" the relative name above would come out as "/c.txt".
  EXPECT_EQ(set->GetExpandedBaseDirectory(), Base() + "/sub/");
}

TEST_F(FileSetTree, FailedPreparationRaisesAndListsNothing) {
  auto action = Kestro::Core::MakeObject<KestroTest::FakeServingAction>();
  auto set = MakeSet(Base(), {""});
  // The exception text is general; the reason, with the pattern concerned, arrives as a message on
  // the action.
  EXPECT_EQ(KestroTest::MessageOf([&] { set->RefreshFileSet(action); }), "Exception: Failed to prepare FileSet.");
  EXPECT_EQ(action->Messages.back(), "Include pattern \"\" is empty");
  EXPECT_EQ(set->GetCount(), 0);
}

TEST_F(FileSetTree, StopMidWalkKeepsPartialUnsortedList) {
  for (int i = 0; i < 40; ++i) KestroTest::WriteFile(Base(), "many/f" + std::to_string(i) + ".txt");
  auto set = MakeSet(Base(), {"\\many\\*.txt"});
  set->SetSortBy(TFileSetSorting::fsNameASCII);
  set->SetSortAscending(false);
  auto full = Kestro::Core::MakeObject<KestroTest::FakeServingAction>();
  set->RefreshFileSet(full);
  // The complete run counts how often the walk asks for a stop, so the second run can be stopped
  // about halfway without assuming how many checks one file costs.
  const int checks = full->Checks;
  // A new action is needed because Checks keeps counting across refreshes; reusing the first one
  // would stop the walk at once.
  auto stopping = Kestro::Core::MakeObject<KestroTest::FakeServingAction>();
  stopping->StopAfter = checks / 2;
  set->RefreshFileSet(stopping);
  // Half of 40 files is about 20; the wide bounds allow for checks that are not tied to a file.
  EXPECT_GT(set->GetCount(), 10);
  EXPECT_LT(set->GetCount(), 30);
  // A descending name sort was asked for, but a stopped walk skips it, so the entries stay in the
  // order found.
  for (size_t i = 0; i < set->Entries().size(); ++i)
    EXPECT_EQ(set->Entries()[i].Rec.OriginalOrder, static_cast<int64_t>(i));
}

TEST_F(FileSetTree, SymlinkLoopsAreNeverFollowed) {
  // This link points back to the base. Walking into it would list a.txt again as sub/loop/a.txt, a
  // different path that the duplicate check would not catch, and so on without end.
  ASSERT_EQ(symlink(Base().c_str(), (Base() + "/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink("../x", (Base() + "/sub/y/up").c_str()), 0);
  auto set = MakeSet(Base(), {"*.txt"}, true);
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(set->GetCount(), 6);
  // A link is listed as the entry it is, not walked into.
  auto links = MakeSet(Base(), {"sub\\loop", "sub\\y\\up"}, true);
  links->RefreshFileSet(nullptr);
  EXPECT_EQ(Sorted(Relative(*links, Base())), (Strings{"sub/loop", "sub/y/up"}));
}

TEST_F(FileSetTree, UnreadableFolderIsReportedAndWalkGoesOn) {
  ASSERT_EQ(chmod((Base() + "/obj").c_str(), 0), 0);
  // Returns a bool instead of using EXPECT macros, because it may run in a child process whose
  // test failures the parent would not see. Five files are expected: the usual six without
  // obj/f.txt.
  auto walk = [&] {
    auto action = Kestro::Core::MakeObject<KestroTest::FakeServingAction>();
    auto set = MakeSet(Base(), {"*.txt"}, true);
    set->RefreshFileSet(action);
    return set->GetCount() == 5 && set->WalkErrors().size() == 1 &&
           set->WalkErrors()[0].find("/obj") != std::string::npos && action->Tags.back() == TStatusTag::Warning;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(walk());
  } else {
    // Permissions do not bind the superuser: walk as an ordinary user.
    ASSERT_EQ(chmod(Base().c_str(), 0755), 0);
    // Dropping privileges cannot be undone for the process, so it happens in a child and the
    // remaining tests keep theirs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is changed first, since after setuid the process would no longer have the right
      // to change it.
      const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && walk();
      // _exit ends the child without running destructors or exit handlers, so it neither tears
      // down the fixture's folder nor goes on with the test program. The exit status carries the
      // result.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Restores access so that the folder's contents can be listed and removed again.
  chmod((Base() + "/obj").c_str(), 0755);
}

namespace {
// Removes the rest of the folder, and a sibling folder, the first time it
// is asked: entries already read by the walk vanish under it.
class VanishingFilter : public TInterfacedObject, public IQXFileSetFilter {
 public:
  explicit VanishingFilter(std::string base) : FBase(std::move(base)) {}
  // Accepts every entry, so whatever is absent from the list was lost through deletion and not
  // through filtering. The entry being tested is the one spared in its folder.
  bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) override {
    if (Fired) return true;
    Fired = true;
    for (const auto& e : std::filesystem::directory_iterator(directory))
      if (e.path().filename() != entry.Name) std::filesystem::remove_all(e.path());
    std::filesystem::remove_all(FBase + "/x");
    return true;
  }
  std::string GetTypeName() override { return "Vanishing"; }
  std::string GetFilterInfo() override { return {}; }
  bool Prepare(const TRef<IQXActionInternal>&) override { return true; }
  Variant GetDispatch() override { return Variant(); }
  bool Fired = false;

 private:
  std::string FBase;
};
}  // namespace

TEST_F(FileSetTree, FilesVanishingDuringTheWalkAreSkipped) {
  for (int i = 0; i < 20; ++i) KestroTest::WriteFile(Base(), "many/f" + std::to_string(i) + ".txt");
  // The order matters: the filter has to fire inside many. If it fired on x/sub/d.txt first, all
  // 20 files of many would survive.
  auto set = MakeSet(Base(), {"many\\*.txt", "\\x\\*.txt"}, true);
  set->GetFilterList()->Add(MakeObject<VanishingFilter>(Base()));
  set->RefreshFileSet(nullptr);
  // Only the entry that triggered the deletion is left. The 19 others and the x folder are gone,
  // and a vanished entry is no walk error, unlike an unreadable folder.
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_TRUE(set->WalkErrors().empty());
}

TEST_F(FileSetTree, EmptyBaseDirectoryListsNothing) {
  auto set = MakeSet("", {"*.*"}, true);
  set->Refresh();  // never prepared: no walk from the root of the file system
  EXPECT_EQ(set->GetCount(), 0);
}

TEST_F(FileSetTree, BadInputIsAClearError) {
  struct Row {
    std::string Base;
    std::string Include;
    std::string Exclude;
    const char* Expect;
  };
  // The length 6 is needed for the "/tmp" row: built from the literal alone, the string would end
  // at the NUL and be a valid path.
  const Row rows[] = {
      {Base(), "..\\*.txt", "", "parent folder"},
      {Base(), "\\sub\\..\\..\\*", "", "parent folder"},
      {std::string("/tmp\0x", 6), "*.txt", "", "NUL"},
      {Base(), std::string(5000, 'a'), "", "too long"},
      {Base(), "*.txt", "[abc", "invalid mask"},
  };
  for (const Row& r : rows) {
    auto set = MakeSet(r.Base, {r.Include}, true, r.Exclude.empty() ? Strings{} : Strings{r.Exclude});
    // No action is passed, so the reason itself must be in the exception; there is nowhere else to
    // report it.
    EXPECT_NE(KestroTest::MessageOf([&] { set->RefreshFileSet(nullptr); }).find(r.Expect), std::string::npos)
        << r.Include;
  }
}

// Needs a file system that distinguishes case. Masks ignore case, so "*.txt" finds both, but the
// duplicate check compares paths exactly and keeps both.
TEST_F(FileSetTree, NamesDifferingInCaseAreTwoFiles) {
  KestroTest::WriteFile(Base(), "A.txt");
  auto set = MakeSet(Base(), {"*.txt"});
  set->RefreshFileSet(nullptr);
  EXPECT_EQ(Sorted(Relative(*set, Base())), (Strings{"A.txt", "a.txt"}));
}

// The expression language's file-set members over a real, walked set.
TEST_F(FileSetTree, ExpressionMembersReadTheRealSet) {
  auto set = MakeSet(Base(), {"*.txt", "*.log"});
  // Used by the members when a call names no separator; the quoting is left at its default, double
  // quotes.
  set->SetOutputSeparator(TFileSetSepType::spSemiColon);
  set->RefreshFileSet(nullptr);
  const std::string a = Base() + "/a.txt", b = Base() + "/b.log";
  ASSERT_EQ(set->GetCount(), 2);
  TRef<IDescriptor> d = MakeObject<TFileSetDescriptor>(TRef<IQXFileSet>(set.Get()));
  // Looks a member up as an expression would. Only functions take parameters; plain properties
  // such as Count skip that step and are read directly through ToString.
  auto member = [&](const std::string& name, const TDescriptorParameters& params) {
    TRef<IDescriptor> m;
    if (!d->TryGetMember(name, m)) return std::string("<no member>");
    if (auto f = m.As<IFunctionDescriptor>()) f->SetParameters(params);
    return m->ToString();
  };
  EXPECT_EQ(member("Count", {}), "2");
  EXPECT_EQ(member("IsEmpty", {}), "False");
  EXPECT_EQ(member("AllFiles", {"single", "comma"}), "'" + a + "','" + b + "'");
  EXPECT_EQ(member("AllFiles", {}), "\"" + a + "\";\"" + b + "\"");
  // The index counts from zero, so 1 is the second file.
  EXPECT_EQ(member("File", {"1", "none"}), b);
  // The set's own text ignores the separator chosen above: one unquoted path per line, with a line
  // end after the last one too.
  EXPECT_EQ(d->ToString(), a + "\r\n" + b + "\r\n");
  set->Reset();
  // The descriptor refers to the set and holds no copy of the list, so the reset shows through the
  // existing descriptor.
  EXPECT_EQ(member("IsEmpty", {}), "True");
}

TEST(FileSetObject, PropertiesChildrenAndScriptNames) {
  auto set = MakeObject<TQXFileSetObject>();
  set->SetBaseDirectory("/data");
  // Property names are matched without regard to case. The second argument decides what an unknown
  // name does: true raises, false gives an empty string.
  EXPECT_EQ(set->GetPropertyAsString("basedirectory", true), "/data");
  EXPECT_EQ(set->GetPropertyAsString("OutputQuoting", true), "qtDouble");
  EXPECT_EQ(set->GetPropertyAsString("OutputSeparator", true), "spComma");
  EXPECT_EQ(set->GetPropertyAsString("Nope", false), "");
  EXPECT_EQ(KestroTest::MessageOf([&] { set->GetPropertyAsString("Nope", true); }),
            "Exception: Object does not have a property named : Nope");
  EXPECT_TRUE(set->HasProperty("SortBy"));
  EXPECT_FALSE(set->HasProperty("Nope"));
  EXPECT_EQ(set->Get_Category(), "FileSetObject");

  // A loaded pattern list named PATTERNLIST in any case is the include list.
  auto include = MakeObject<TQXFileSetPatternList>();
  include->SetName("PatternList");
  auto other = MakeObject<TQXFileSetPatternList>();
  other->SetName("Anything");
  set->AddChildObject(TRef<ISerializable>(static_cast<ISerializable*>(include.Get())));
  set->AddChildObject(TRef<ISerializable>(static_cast<ISerializable*>(other.Get())));
  EXPECT_EQ(set->GetPatternList().Get(), static_cast<IQXFileSetPatternList*>(include.Get()));
  // Any other name, here "Anything", makes the list the exclude list.
  EXPECT_EQ(set->GetExcludePatternList().Get(), static_cast<IQXFileSetPatternList*>(other.Get()));
  std::vector<std::string> children;
  set->GetChildren([&](const TRef<ISerializable>& c) { children.push_back(GetSerializeName(c.Get())); });
  // Both pattern lists have the same serialize name, so only their Name can tell include from
  // exclude when they are added back.
  EXPECT_EQ(children, (std::vector<std::string>{"fileset.patternlist", "fileset.patternlist", "fileset.filterlist"}));

  EXPECT_FALSE(TFileSetCodeCompletion::ShowInCodeCompletion("patternlist"));
  EXPECT_TRUE(TFileSetCodeCompletion::ShowInCodeCompletion("Count"));
  EXPECT_TRUE(TFileSetCodeCompletion::IsFileSetClass(TQXFileSetObject::StaticClassInfo()));

  std::map<std::string, int32_t> constants;
  for (const auto& [name, value] : FileSets::List::ScriptConstants()) constants[name] = value;
  // Checked before the lookups below, since operator[] on a map adds a missing name with value 0
  // and would change the size. The values looked up are all nonzero, so a missing constant still
  // fails.
  EXPECT_EQ(constants.size(), 31u);
  EXPECT_EQ(constants["fsqtSingle"], 1);
  EXPECT_EQ(constants["spSemiColon"], 7);
  EXPECT_EQ(constants["fsuGBs"], 3);
  EXPECT_EQ(constants["daAccessed"], 2);
}
