// The two file-name matchers and the split of pattern texts.
#include <gtest/gtest.h>

#include <string>

#include "Core/FileSets/Kestro.Core.FileSets.Masks.h"
#include "Core/FileSets/Kestro.Core.FileSets.Patterns.h"
#include "TestSupport.h"

using namespace Kestro::Core;

TEST(FileSetMasks, IncludeMaskTable) {
  struct Row {
    const char* Mask;
    const char* Name;
    bool Match;
  };
  // These masks follow the old DOS habits. "*.*" also takes names without a dot, "*." takes only
  // those, and "readme.*" takes "readme" but not "readme2". Brackets are ordinary characters. "?"
  // stands for one whole character, so it covers the two bytes of é. Case is ignored for a to z,
  // but É and é stay different.
  const Row rows[] = {
      {"*.txt", "a.txt", true},          {"*.txt", "A.TXT", true},         {"*.TXT", "notes.txt", true},
      {"*.txt", "a.txt.bak", false},     {"*.*", "README", true},          {"*", ".hidden", true},
      {"*.", "README", true},            {"*.", "a.b", false},             {"readme.*", "readme", true},
      {"readme.*", "README.md", true},   {"readme.*", "readme2", false},   {"a?c", "abc", true},
      {"a?c", "ac", false},              {"a?c", "aéc", true},             {"my file*", "my file 2.doc", true},
      {"[a].txt", "[a].txt", true},      {"[a].txt", "a.txt", false},      {"v1.2.*", "v1.2.3", true},
      {"ÉTÉ*", "été.txt", false},        {"été*", "été.txt", true},        {"*~", "notes.txt~", true},
      {"b.log", "B.LOG", true},          {"b.log", "b.logs", false},       {"*a*b", "xaxxb", true},
  };
  for (const Row& r : rows) EXPECT_EQ(TIncludeMask(r.Mask).Matches(r.Name), r.Match) << r.Mask << " ~ " << r.Name;
}

TEST(FileSetMasks, ExcludeMaskTable) {
  struct Row {
    const char* Mask;
    const char* Name;
    bool Match;
  };
  // Here "*.*" needs a real dot, so README does not match, unlike with the include masks. Brackets
  // form a set, "!" negates it, and ranges ignore case: "[A-C]*" takes b.txt. An empty name
  // matches "*" but not "?".
  const Row rows[] = {
      {"*.*", "README", false},        {"*.*", "a.b", true},             {"*.TMP", "x.tmp", true},
      {"[a-c]*", "b.txt", true},       {"[a-c]*", "d.txt", false},       {"[!a]*", "a.txt", false},
      {"[!a]*", "z.txt", true},        {"[A-C]*", "b.txt", true},        {"a?c", "aéc", true},
      {"*.txt", "my notes.txt", true}, {"x[.]y", "x.y", true},           {"[é]t[é]", "été", true},
      {"obj", "OBJ", true},            {"?", "", false},                 {"*", "", true},
      {"a*", "a", true},
  };
  for (const Row& r : rows) EXPECT_EQ(TExcludeMask(r.Mask).Matches(r.Name), r.Match) << r.Mask << " ~ " << r.Name;
}

TEST(FileSetMasks, BadMasksAreClearErrors) {
  // The constructor raises, before any name is matched. Positions count from 1, so the unclosed
  // bracket after "ab" is at 3.
  EXPECT_EQ(KestroTest::MessageOf([] { TExcludeMask("ab[cd"); }),
            "EFileSetMaskError: 'ab[cd' is an invalid mask at (3)");
  EXPECT_NE(KestroTest::MessageOf([] { TIncludeMask(std::string(5000, '*')); }).find("too long"), std::string::npos);
  // The explicit length 3 keeps the NUL inside the string. Without it the text would end at the
  // NUL and the mask would be a valid "a".
  EXPECT_NE(KestroTest::MessageOf([] { TIncludeMask(std::string("a\0b", 3)); }).find("NUL"), std::string::npos);
}

TEST(FileSetMasks, ManyStarsStayLinear) {
  // A naive backtracking matcher takes exponential time here.
  const std::string mask = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  // With no b in the name, a match can only fail after every placement of the stars is ruled out.
  // Adding the b below must succeed, which shows that the matcher does not simply give up on long
  // input.
  const std::string name(3000, 'a');
  EXPECT_FALSE(TIncludeMask(mask).Matches(name));
  EXPECT_FALSE(TExcludeMask(mask).Matches(name));
  EXPECT_TRUE(TExcludeMask(mask).Matches(name + "b"));
}

TEST(FileSetPatterns, SplitTable) {
  struct Row {
    const char* Text;
    bool DefaultMask;
    const char* Anchored;
    const char* Floating;
    const char* Mask;
  };
  // The text after the last separator is the mask, the rest is the folder, and backslashes become
  // slashes. A leading separator gives Anchored, with no slash at the end; otherwise the folder
  // goes to Floating with a slash on both sides. That is why "C:\data" floats. DefaultMask fills
  // an empty mask with "*.*". Outer spaces are trimmed and inner ones kept.
  const Row rows[] = {
      {"*.pas", true, "", "", "*.pas"},          {"\\src\\*.pas", true, "/src", "", "*.pas"},
      {"src\\*.pas", true, "", "/src/", "*.pas"}, {"src\\", true, "", "/src/", "*.*"},
      {"", true, "", "", "*.*"},                 {"src\\", false, "", "/src/", ""},
      {"  src/*.c  ", true, "", "/src/", "*.c"}, {"/a b/c d/*.txt", true, "/a b/c d", "", "*.txt"},
      {"C:\\data\\*.txt", true, "", "/C:/data/", "*.txt"}, {"obj\\", false, "", "/obj/", ""},
      {"\\obj\\", false, "/obj", "", ""},        {"x..y\\*.txt", true, "", "/x..y/", "*.txt"},
  };
  for (const Row& r : rows) {
    TFileSetPatternParts p = SplitFileSetPattern(r.Text, r.DefaultMask);
    EXPECT_EQ(p.Anchored, r.Anchored) << r.Text;
    EXPECT_EQ(p.Floating, r.Floating) << r.Text;
    EXPECT_EQ(p.Mask, r.Mask) << r.Text;
  }
}

TEST(FileSetPatterns, ParentStepsAreRefused) {
  for (const char* text : {"..\\*.txt", "\\..\\*", "a/../../etc/*", "sub/../x/*", "../"})
    EXPECT_NE(KestroTest::MessageOf([&] { SplitFileSetPattern(text, true); }).find("parent folder"), std::string::npos)
        << text;
}

TEST(FileSetPatterns, DirectoriesOnlyMapsToIncludedAttributes) {
  auto p = MakeObject<TQXFileSetPattern>();
  // A new pattern includes both kinds, a state that SetDirectoriesOnly cannot restore: false gives
  // files only. Setting false on a new pattern is therefore a real change.
  EXPECT_EQ(p->GetIncludedAttributes(), TIncludedAttributes::FilesAndDirectories);
  p->SetDirectoriesOnly(false);
  EXPECT_EQ(p->GetIncludedAttributes(), TIncludedAttributes::FilesOnly);
  p->SetDirectoriesOnly(true);
  EXPECT_TRUE(p->GetDirectoriesOnly());
}

TEST(FileSetPatterns, ListScriptFunctions) {
  auto list = MakeObject<TQXFileSetPatternList>();
  // The items p0, p1 and p2 make it visible later which pattern was removed.
  for (int i = 0; i < 3; ++i) list->AddFileSetPattern()->SetItem("p" + std::to_string(i));
  Variant r;
  // The member is found although it is written in small letters. Index 3 is one past the end, so
  // the call succeeds and removes nothing.
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("delete"), r, {Variant(3)}));
  EXPECT_EQ(list->GetCount(), 3);
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("GetPattern"), r, {Variant(1)}));
  ASSERT_TRUE(r.IsInterface());
  Variant index;
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("IndexOf"), index, {r}));
  EXPECT_EQ(index.ToInteger(), 1);
  // A value that is not an object gives -1, the same answer as for something not in the list.
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("IndexOf"), index, {Variant("text")}));
  EXPECT_EQ(index.ToInteger(), -1);
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("GetPattern"), r, {Variant(7)}));
  EXPECT_TRUE(r.IsEmpty());
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("AddPattern"), r, {}));
  EXPECT_EQ(list->GetCount(), 4);
  // Removing the first pattern moves the others down, so p1 is now at index 0.
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("Delete"), r, {Variant(0)}));
  EXPECT_EQ(list->GetFileSetPattern(0)->GetItem(), "p1");
  EXPECT_EQ(list->GetIDOfName("NoSuchMember"), -1);
}
