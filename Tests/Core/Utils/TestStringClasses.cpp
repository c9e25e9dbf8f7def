/*
 * Exercises string lists that hold interfaces, two string builders and a tokeniser. TThing counts
 * its living instances in an int of the test, so the list test can tell when the last reference to
 * an object has gone. Elsewhere scripts of calls run on one object: an expectation depends on the
 * position, length or buffer that the calls before it left behind, so steps cannot be moved
 * freely. Literals are UTF-8, while lengths and positions count UTF-16 units.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"
#include "Core/Utils/Kestro.Core.Utils.StringBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.StringTokeniser.h"

using namespace Kestro::Core;

namespace {

const char* const SmileUtf8 = "\xF0\x9F\x98\x80";

class IThing : public virtual IInterface {
 public:
  KS_INTERFACE(IThing, "{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}")
};

class TThing : public TInterfacedObject, public IThing {
 public:
  // The counter is kept by reference and must outlive the object, also one that a list still
  // holds.
  explicit TThing(int& alive) : FAlive(alive) { ++FAlive; }
  ~TThing() override { --FAlive; }

 private:
  int& FAlive;
};

// --- interfaced string list ------------------------------------------------------

TEST(InterfacedStringList, HoldsAndReleasesInterfaces) {
  // Shared by both rounds: the second can count from 0 only because the first round's list died
  // with its scope and released what it held.
  int alive = 0;
  for (bool hashed : {false, true}) {
    TRef<IInterfacedStringList> list =
        hashed ? MakeInterface<IInterfacedStringList, TBaseInterfacedStringList>(true)
               : MakeInterface<IInterfacedStringList, TInterfacedStringList>();
    TRef<IThing> x = MakeInterface<IThing, TThing>(alive);
    list->AddObject("one", x);
    list->Add("plain");
    list->AddObject("two", x);
    list->AddObject("Name=Value", MakeInterface<IThing, TThing>(alive));
    // Four items, but two objects: x is held twice and "plain" holds none.
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list->GetCount(), 4);
    EXPECT_EQ(list->IndexOf("ONE"), 0);
    EXPECT_EQ(list->IndexOfName("name"), 3);
    EXPECT_EQ(list->IndexOfObject(x), 0);
    EXPECT_EQ(list->IndexOfObject(nullptr), -1);
    EXPECT_FALSE(list->GetObject(1));
    EXPECT_TRUE(SameObject(list->GetObject(2), x));

    // Removing an interface held twice deletes only the first item.
    list->Remove(x);
    EXPECT_EQ(list->GetString(0), "plain");
    EXPECT_EQ(list->IndexOfObject(x), 1);
    // A null interface matches no item, not even "plain", which has no object, so nothing is
    // removed.
    list->Remove(nullptr);
    EXPECT_EQ(list->GetCount(), 3);
    // Deleting outside the list does nothing.
    list->Delete(-1);
    list->Delete(list->GetCount());
    EXPECT_EQ(list->GetCount(), 3);
    // The items are now plain, two and Name=Value; the last one held the sole reference to its
    // object.
    list->Delete(2);
    EXPECT_EQ(alive, 1);

    list->SetObject(0, x);
    list->Exchange(0, 1);
    EXPECT_EQ(list->GetString(1), "plain");
    EXPECT_TRUE(SameObject(list->GetObject(1), x));
    list->Insert(0, "b");
    list->InsertObject(0, "c", x);
    // Before sorting the items are c, b, two and plain. Objects move with their texts, so x is
    // then first met at c, index 1.
    list->Sort();
    EXPECT_EQ(list->GetText(), "b\r\nc\r\nplain\r\ntwo\r\n");
    EXPECT_EQ(list->IndexOfObject(x), 1);
    list->Move(1, 3);
    EXPECT_EQ(list->GetString(3), "c");
    int index = -1;
    EXPECT_TRUE(list->Find("b", index));
    EXPECT_EQ(index, 0);
    EXPECT_THROW(list->GetString(9), EStringListError);

    list->SetText("l1\r\nl2\n");
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_FALSE(list->GetObject(0));
    list->SetDuplicates(TDuplicates::dupError);
    EXPECT_EQ(list->GetDuplicates(), TDuplicates::dupError);
    list->AddObject("again", x);
    x = nullptr;
    EXPECT_EQ(alive, 1);
    list->Clear();
    EXPECT_EQ(alive, 0);
    list->AddObject("kept", MakeInterface<IThing, TThing>(alive));
  }
  EXPECT_EQ(alive, 0);  // destroying the list released the last one
}

// --- IQXStringBuilder ---------------------------------------------------------------

TEST(QXStringBuilder, GrowthAndTrim) {
  auto sb = CreateStringBuilder();
  EXPECT_EQ(sb->GetBufferLength(), 1024);
  EXPECT_TRUE(sb->IsEmptyString());
  sb->AddString(std::string(1024, 'x'));
  EXPECT_EQ(sb->GetBufferLength(), 1024);
  sb->AddChar('y');
  EXPECT_EQ(sb->GetBufferLength(), 2048);
  // 1025 units are in use, so 6025 are needed, more than twice 2048.
  sb->AddString(std::string(5000, 'z'));
  EXPECT_EQ(sb->GetBufferLength(), 6025);  // twice is too small: exactly what is needed
  EXPECT_EQ(sb->GetActualLength(), 6025);

  sb->Reset();
  EXPECT_EQ(sb->GetBufferLength(), 1024);
  sb->AddString("ab");
  // AsString also trims the buffer to the text, here from 1024 to 2 units, and the next growth
  // doubles that.
  EXPECT_EQ(sb->AsString(), "ab");
  EXPECT_EQ(sb->GetBufferLength(), 2);
  sb->AddString("c");
  EXPECT_EQ(sb->GetBufferLength(), 4);  // grows from the trimmed size
  EXPECT_EQ(sb->AsString(), "abc");

  sb->Reset();
  sb->AddLine("");
  EXPECT_EQ(sb->AsString(), "\r\n");
  sb->Reset();
  sb->AddString("");
  EXPECT_TRUE(sb->IsEmptyString());
  // Lengths count UTF-16 units.
  sb->AddString("\xC3\xA9");
  sb->AddChar(U'\U0001F600');
  sb->AddLine("!");
  EXPECT_EQ(sb->GetActualLength(), 6);
  EXPECT_EQ(sb->AsString(), std::string("\xC3\xA9") + SmileUtf8 + "!\r\n");
  sb->SetActualLength(1);
  EXPECT_EQ(sb->AsString(), "\xC3\xA9");
  // The AsString call just before trimmed the buffer to one unit, which is the limit applied here.
  sb->SetActualLength(100);
  EXPECT_EQ(sb->GetActualLength(), 1);  // never beyond the buffer
  EXPECT_EQ(sb->GetMyRefCount(), 1);
}

TEST(QXStringBuilder, SaveToFile) {
  const std::string path = KESTRO_TEST_BINARY_DIR "/builder.txt";
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto sb = CreateStringBuilder();
  sb->AddString("a\xC3\xA9");
  sb->SaveToFile(path, nullptr);
  // The length is given because the NUL bytes would end the literal, and the literal is split
  // because \xFE would take the a as a further hex digit.
  EXPECT_EQ(read(), std::string("\xFF\xFE" "a\0\xE9\0", 6));
  sb->SaveToFile(path, false, TEncoding::UTF8());
  EXPECT_EQ(read(), "a\xC3\xA9");
  sb->SaveToFile(path, true, TEncoding::UTF8());
  EXPECT_EQ(read(), "\xEF\xBB\xBF" "a\xC3\xA9");
  EXPECT_EQ(sb->GetBufferLength(), 2);
  std::remove(path.c_str());
}

// --- TKestroStringBuilder ---------------------------------------------------------------

TEST(KestroStringBuilder, ReplaceNoCase) {
  // A window is a zero-based start and a count of units: 4 and 3 cover the second word exactly,
  // while 4 and 2 cut off its d and leave the text as it was.
  struct Case {
    const char* text;
    const char* oldV;
    const char* newV;
    int start, count;  // -1: the whole text
    const char* expected;
  } cases[] = {
      {"Old old OLD", "old", "new", -1, -1, "new new new"},
      {"Old old OLD", "old", "x", -1, -1, "x x x"},
      {"Old old OLD", "old", "longer", -1, -1, "longer longer longer"},
      {"aaa", "a", "aa", -1, -1, "aaaaaa"},  // inserted text is not searched again
      {"Old old OLD", "old", "new", 4, 3, "Old new OLD"},
      {"Old old OLD", "old", "new", 4, 2, "Old old OLD"},  // the match must lie inside the window
      {"xOLDxold", "old", "new", 0, 4, "xnewxold"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", "e", -1, -1, "e"},
      {"abc", "b", "z", 0, 0, "abc"},
      {"abc", "", "z", -1, -1, "abc"},
  };
  for (const auto& c : cases) {
    TKestroStringBuilder sb(c.text);
    if (c.start < 0)
      sb.ReplaceNoCase(c.oldV, c.newV);
    else
      sb.ReplaceNoCase(c.oldV, c.newV, c.start, c.count);
    EXPECT_EQ(sb.ToString(), c.expected) << c.text << " " << c.oldV;
  }
  TKestroStringBuilder sb("abc");
  auto expectRange = [&](int start, int count, const std::string& text) {
    try {
      sb.ReplaceNoCase("a", "b", start, count);
      ADD_FAILURE() << text;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), text);
    }
  };
  // Both values are negative here; the message shows that the start is checked first.
  expectRange(-1, -1, "Parameter StartIndex cannot be a negative value");
  expectRange(0, -1, "Parameter Count cannot be a negative value");
  expectRange(2, 2, "Input buffer exceeded for StartIndex = 2, Count = 2");
  // The refused calls left abc as it was: 3 units and 2 for 😀.
  EXPECT_EQ(sb.Append(SmileUtf8).Length(), 5);
}

// --- tokeniser -------------------------------------------------------------------------

TEST(StringTokeniser, StepsAndBlanks) {
  auto t = CreateStringTokeniser("a b");
  EXPECT_EQ(t->Token(), u'a');
  EXPECT_EQ(t->PeekNextToken(), u' ');
  EXPECT_EQ(t->NextToken(), u' ');
  t->SkipBlanks();
  EXPECT_EQ(t->Token(), u'b');
  EXPECT_EQ(t->GetPosition(), 3);
  EXPECT_EQ(t->PeekNextToken(), u'\0');
  // The position is on the last character, and EOL turns true one step further.
  EXPECT_FALSE(t->EOL());
  EXPECT_EQ(t->NextToken(), u'\0');
  EXPECT_TRUE(t->EOL());
  EXPECT_EQ(t->RemainingString(), "");
  t->Reset();
  EXPECT_EQ(t->RemainingString(), "a b");

  // Only the space is a blank; positions count UTF-16 units.
  t->SetTheString(std::string("\t ") + SmileUtf8 + "x");
  t->SkipBlanks();
  EXPECT_EQ(t->GetPosition(), 1);
  t->NextToken();
  t->SkipBlanks();
  EXPECT_EQ(t->GetPosition(), 3);
  EXPECT_EQ(t->RemainingString(), std::string(SmileUtf8) + "x");
  // Two steps, since a step moves by one unit and 😀 is a surrogate pair.
  t->NextToken();
  t->NextToken();
  EXPECT_EQ(t->Token(), u'x');
  EXPECT_EQ(t->GetTheString(), std::string("\t ") + SmileUtf8 + "x");
}

TEST(StringTokeniser, SkipToToken) {
  auto t = CreateStringTokeniser("  key=val");
  EXPECT_EQ(t->SkipToTokenEx(u'=', false), "key");
  EXPECT_EQ(t->Token(), u'=');
  // The first call stopped on the = and did not step over it, so a second one finds nothing to
  // take and stays at 6.
  EXPECT_EQ(t->SkipToTokenEx(u'=', false), "");
  EXPECT_EQ(t->GetPosition(), 6);
  t->NextToken();
  EXPECT_EQ(t->SkipToToken(u';'), "val");
  EXPECT_TRUE(t->EOL());

  t->SetTheString("  key=val");
  EXPECT_EQ(t->SkipToTokenEx(u'=', true), "  key");

  t->SetTheString("a.b");
  EXPECT_EQ(t->SkipToToken(".["), "a");
  EXPECT_EQ(t->Token(), u'.');
  EXPECT_EQ(t->SkipToToken(".["), "");
  t->SetTheString("x");
  EXPECT_EQ(t->SkipToToken(".["), "x");
  EXPECT_TRUE(t->EOL());
  // The current character is always taken, even a token after blanks.
  t->SetTheString("  .a[b");
  // With blanks skipped the scan starts on the dot, takes it and stops at the bracket; with blanks
  // kept, below, the dot ends it.
  EXPECT_EQ(t->SkipToTokenEx(".[", false), ".a");
  EXPECT_EQ(t->Token(), u'[');
  t->SetTheString("  .a");
  EXPECT_EQ(t->SkipToTokenEx(".[", true), "  ");
  t->SetTheString(std::string(SmileUtf8) + "\xC3\xA9" ".z");
  EXPECT_EQ(t->SkipToToken("."), std::string(SmileUtf8) + "\xC3\xA9");
  EXPECT_EQ(t->GetPosition(), 4);
}

TEST(StringTokeniser, SkipToStringAndEOL) {
  auto t = CreateStringTokeniser("abc--def");
  EXPECT_EQ(t->SkipToString("--", false), "abc");
  EXPECT_EQ(t->Token(), u'd');
  t->Reset();
  EXPECT_EQ(t->SkipToString("--", true), "abc--");
  EXPECT_EQ(t->Token(), u'd');
  // Without a match the result is empty though the rest is consumed; SkipToToken returns the rest
  // instead.
  EXPECT_EQ(t->SkipToString("--", false), "");
  EXPECT_TRUE(t->EOL());

  t->SetTheString("x   rest of line");
  t->NextToken();
  EXPECT_EQ(t->SkipToEOL(), "rest of line");
  EXPECT_TRUE(t->EOL());
  // At the end the result is one NUL character, not an empty string.
  EXPECT_EQ(t->SkipToEOL(), std::string(1, '\0'));
}

TEST(StringTokeniser, CheckToken) {
  auto t = CreateStringTokeniser("(x)");
  // CheckToken steps first and compares then: from ( it moves to x and fails, and the failed call
  // keeps its step, so the next one moves to position 3.
  try {
    t->CheckToken(u')');
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Expected: ) but found : x");
  }
  t->CheckToken(u')');
  EXPECT_EQ(t->GetPosition(), 3);
}

}  // namespace
