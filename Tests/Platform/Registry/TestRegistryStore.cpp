// The file-backed key and value store: typed values that round-trip through
// the file whatever their bytes, keys and names compared without regard to
// the case of A-Z, creation order, deletions, a store that cannot be written,
// and several writers sharing one file, whose lock file goes with them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FilesTestSupport.h"
#include "Platform/Registry/Kestro.Platform.RegistryStore.h"

using Kestro::Platform::TRegistryStore;
using KestroTest::TTempFolder;
using Names = std::vector<std::string>;

namespace {

TEST(RegistryStore, TypedValuesRoundTripThroughTheFile) {
  TTempFolder tmp;
  struct Case {
    const char* Name;
    uint32_t Type;
    std::string Data;
  };
  const Case cases[] = {
      {"Text", 1, "plain text"},
      {"Empty", 1, ""},
      {"Marks", 2, "%41 = [x] 100%\\path"},
      {"Lines", 7, std::string("one\0two\0\0", 9)},
      {"Binary", 3, std::string("\x00\x01\x7f\x80\xff\r\n\t", 9)},
      {"Unicode", 1, "Grüße 😀"},
      {"Odd = [name] %", 4, "\x2a\x00\x00\x00"},
  };
  {
    TRegistryStore store(tmp.File("store.reg"));
    EXPECT_EQ(store.FileName(), tmp.File("store.reg"));
    for (const Case& c : cases) EXPECT_TRUE(store.SetValue("Software\\Kestro\\Test", c.Name, c.Type, c.Data)) << c.Name;
  }
  // A new object reads what the first one wrote.
  const TRegistryStore reread(tmp.File("store.reg"));
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::string data = "old";
    ASSERT_TRUE(reread.GetValue("Software\\Kestro\\Test", c.Name, type, data)) << c.Name;
    EXPECT_EQ(type, c.Type) << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
  }
  Names names;
  ASSERT_TRUE(reread.EnumValueNames("Software\\Kestro\\Test", names));
  EXPECT_EQ(names, (Names{"Text", "Empty", "Marks", "Lines", "Binary", "Unicode", "Odd = [name] %"}));
  // One entry a line: no byte of a name or of the data breaks the file's
  // lines or sections.
  std::istringstream file(KestroTest::ReadBytes(tmp.File("store.reg")));
  int sections = 0, entries = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) continue;
    (line[0] == '[' ? sections : entries)++;
  }
  EXPECT_EQ(sections, 3);  // the key and its two parents
  EXPECT_EQ(entries, 7);
}

TEST(RegistryStore, KeysAndNamesIgnoreTheCaseOfAToZOnly) {
  TTempFolder tmp;
  TRegistryStore store(tmp.File("store.reg"));
  ASSERT_TRUE(store.SetValue("Software\\Kestro", "Value", 1, "first"));
  ASSERT_TRUE(store.SetValue("SOFTWARE\\kestro", "VALUE", 1, "second"));
  uint32_t type = 0;
  std::string data;
  ASSERT_TRUE(store.GetValue("software\\KESTRO", "value", type, data));
  EXPECT_EQ(data, "second");
  Names names;
  ASSERT_TRUE(store.EnumValueNames("Software\\Kestro", names));
  EXPECT_EQ(names, (Names{"Value"}));  // one value, under the name it was made with
  // Other letters keep their case.
  ASSERT_TRUE(store.SetValue("Software\\Kestro", "Ä", 1, "upper"));
  EXPECT_FALSE(store.GetValue("Software\\Kestro", "ä", type, data));
  EXPECT_FALSE(store.KeyExists("Software\\Keströ"));
}

TEST(RegistryStore, KeysParentsOrderAndDeletion) {
  TTempFolder tmp;
  TRegistryStore store(tmp.File("store.reg"));
  uint32_t type = 0;
  std::string data;
  Names names;
  // Nothing exists in a store whose file is missing.
  EXPECT_FALSE(store.KeyExists("A"));
  EXPECT_FALSE(store.GetValue("A", "x", type, data));
  EXPECT_FALSE(store.EnumSubKeys("A", names));
  EXPECT_FALSE(store.EnumValueNames("A", names));

  ASSERT_TRUE(store.SetValue("A\\B\\C", "x", 4, "1"));
  ASSERT_TRUE(store.CreateKey("A\\Z"));
  ASSERT_TRUE(store.CreateKey("A\\B\\D"));
  for (const char* key : {"A", "A\\B", "A\\B\\C", "A\\Z", "A\\B\\D"}) EXPECT_TRUE(store.KeyExists(key)) << key;
  ASSERT_TRUE(store.EnumSubKeys("A", names));
  EXPECT_EQ(names, (Names{"B", "Z"}));  // direct sub-keys only, in the order made
  ASSERT_TRUE(store.EnumSubKeys("A\\B", names));
  EXPECT_EQ(names, (Names{"C", "D"}));
  ASSERT_TRUE(store.EnumValueNames("A\\Z", names));
  EXPECT_EQ(names, Names{});

  EXPECT_FALSE(store.DeleteValue("A\\B\\C", "missing"));
  EXPECT_FALSE(store.DeleteValue("A\\Missing", "x"));
  // A key with sub-keys stays.
  EXPECT_FALSE(store.DeleteKey("A\\B"));
  EXPECT_TRUE(store.KeyExists("A\\B\\C"));
  EXPECT_FALSE(store.DeleteKey("A\\Missing"));
  // A key without sub-keys goes with its values.
  ASSERT_TRUE(store.SetValue("A\\B\\C", "y", 4, "2"));
  EXPECT_TRUE(store.DeleteValue("A\\B\\C", "x"));
  ASSERT_TRUE(store.EnumValueNames("A\\B\\C", names));
  EXPECT_EQ(names, (Names{"y"}));
  EXPECT_TRUE(store.DeleteKey("A\\B\\C"));
  EXPECT_FALSE(store.KeyExists("A\\B\\C"));
  EXPECT_FALSE(store.GetValue("A\\B\\C", "y", type, data));
  ASSERT_TRUE(store.CreateKey("A\\B\\C"));
  ASSERT_TRUE(store.EnumValueNames("A\\B\\C", names));
  EXPECT_EQ(names, Names{});
  EXPECT_TRUE(store.DeleteKey("a\\b\\d"));
  ASSERT_TRUE(store.EnumSubKeys("A\\B", names));
  EXPECT_EQ(names, (Names{"C"}));
}

TEST(RegistryStore, MissingFoldersAreMadeAndAStoreThatCannotBeWrittenSaysSo) {
  TTempFolder tmp;
  TRegistryStore nested(tmp.File("made/below/store.reg"));
  EXPECT_TRUE(nested.SetValue("A", "x", 1, "v"));
  EXPECT_TRUE(TRegistryStore(tmp.File("made/below/store.reg")).KeyExists("A"));
  struct stat st {};
  ASSERT_EQ(::stat(tmp.File("made/below").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  KestroTest::WriteBytes(tmp.File("file"), "not a folder");
  TRegistryStore blocked(tmp.File("file/store.reg"));
  EXPECT_FALSE(blocked.SetValue("A", "x", 1, "v"));
  EXPECT_FALSE(blocked.CreateKey("A"));
  EXPECT_FALSE(blocked.KeyExists("A"));
  // A store that is a folder cannot be replaced.
  ASSERT_EQ(::mkdir(tmp.File("folder.reg").c_str(), 0700), 0);
  TRegistryStore folder(tmp.File("folder.reg"));
  EXPECT_FALSE(folder.SetValue("A", "x", 1, "v"));
}

// Writers in several processes and on several threads, each through a store
// object of its own: no write is lost, and the side lock file, removed by
// whoever lets go of it last, is gone afterwards (a lock taken on a file
// removed meanwhile would let two writers in at once, and a write be lost).
TEST(RegistryStore, WritersSharingTheFileLoseNothing) {
  TTempFolder tmp;
  constexpr int cProcesses = 3;
  constexpr int cThreads = 3;
  constexpr int cValues = 25;
  const std::string file = tmp.File("shared.reg");
  auto write = [&file](int writer) {
    TRegistryStore store(file);
    bool ok = true;
    for (int i = 0; i < cValues; ++i) {
      ok = store.SetValue("Shared\\W" + std::to_string(writer), "V" + std::to_string(i), 4, std::to_string(i)) && ok;
      uint32_t type = 0;
      std::string data;
      ok = store.GetValue("Shared\\W" + std::to_string(writer), "V0", type, data) && ok;
    }
    return ok;
  };
  // The processes start before any thread: a forked child has only the
  // thread that forked.
  std::vector<pid_t> children;
  for (int p = 0; p < cProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(write(cThreads + p) ? 0 : 1);
    children.push_back(child);
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < cThreads; ++w) writers.emplace_back([w, &write] { EXPECT_TRUE(write(w)) << w; });
  for (auto& writer : writers) writer.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const TRegistryStore store(file);
  for (int w = 0; w < cThreads + cProcesses; ++w) {
    Names names;
    ASSERT_TRUE(store.EnumValueNames("Shared\\W" + std::to_string(w), names)) << w;
    EXPECT_EQ(names.size(), static_cast<size_t>(cValues)) << w;
  }
  EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
}

}  // namespace
