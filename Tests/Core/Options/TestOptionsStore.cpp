// The options store: keys, the line-break escape, commits under the file
// mutex, shared in-memory files across stores, threads and processes.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "Core/Options/OptionsTestSupport.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Re-reads the user file as a new process would.
TRef<IQXOptionsReader> FreshReader(TQXOptionType type) {
  TQXOptionsStore::CloseSharedFiles();
  return NewOptionsReader(type);
}

}  // namespace

TEST_F(OptionsTest, KeyStackAndLineBreaksRoundTripThroughTheFile) {
  TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
  EXPECT_EQ(w->GetFilename(), Folders().UserFile());
  w->SetKey("A", false);
  w->PushKey("B", false);
  w->WriteString("Text", "a\r\nb");
  w->WriteString("Lone", "x\ny\rz");
  w->WriteString("Inject", "v\n[Evil]\nk=1");
  w->PopKey();
  w->WriteInteger("Count", 3);
  w->Commit();
  EXPECT_EQ(ReadBytes(Folders().UserFile()),
            kBom + "[A_B]\r\nText=a{[CRLF]}b\r\nLone=x{[CRLF]}y{[CRLF]}z\r\nInject=v{[CRLF]}[Evil]{[CRLF]}k=1\r\n\r\n"
                   "[A]\r\nCount=3\r\n\r\n");

  TRef<IQXOptionsReader> r = FreshReader(ktUser);
  TStringList sections;
  r->GetSectionNames(sections);
  EXPECT_EQ(sections.ToStringArray(), (std::vector<std::string>{"A_B", "A"}));
  r->SetKey("A_B", false);
  EXPECT_EQ(r->ReadString("Text", ""), "a\r\nb");
  EXPECT_EQ(r->ReadString("Lone", ""), "x\r\ny\r\nz");
  EXPECT_EQ(r->ReadString("Missing", "x{[CRLF]}y"), "x\r\ny");
  TStringList names;
  r->ReadCurrentSectionNames(names);
  EXPECT_EQ(names.ToStringArray(), (std::vector<std::string>{"Text", "Lone", "Inject"}));
  EXPECT_TRUE(r->ValueExists("text"));
  EXPECT_FALSE(r->ValueExists(""));
  EXPECT_TRUE(r->HasKey("a"));  // whatever the current key
  EXPECT_FALSE(r->HasKey("B"));
}

TEST_F(OptionsTest, WithoutKeyEverythingRaisesKeyNameNotSet) {
  TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
  auto r = w.As<IQXOptionsReader>();
  w->PushKey("Only", false);  // without a key: as SetKey
  w->WriteBool("b", true);
  w->PopKey();                // empty stack: no key
  auto expectKeyError = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Key Name not set!");
    }
  };
  expectKeyError([&] { r->ReadString("b", ""); });
  expectKeyError([&] { r->ReadBool("b", false); });
  expectKeyError([&] { r->ValueExists("b"); });
  expectKeyError([&] {
    TStringList l;
    r->ReadCurrentSectionNames(l);
  });
  expectKeyError([&] { w->WriteString("b", "x"); });
  EXPECT_TRUE(r->HasKey("Only"));

  // An empty value name changes nothing and does not mark the store.
  auto store = TRef<TQXOptionsStore>(MakeObject<TQXOptionsStore>(ktMachine));
  store->SetKey("S", false);
  store->WriteInteger("", 5);
  EXPECT_FALSE(store->IsModified());
  store->WriteInteger("n", 5);
  EXPECT_TRUE(store->IsModified());
  store->Commit();
  EXPECT_FALSE(store->IsModified());
}

TEST_F(OptionsTest, EraseReplacesASectionsWholeContent) {
  {
    TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
    w->SetKey("Page", false);
    w->WriteString("Old", "1");
    w->WriteString("Kept", "1");
    w->Commit();
  }
  TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
  w->SetKey("Page", true);
  w->WriteString("Kept", "2");
  w->Commit();
  TRef<IQXOptionsReader> r = FreshReader(ktUser);
  r->SetKey("Page", false);
  EXPECT_FALSE(r->ValueExists("Old"));
  EXPECT_EQ(r->ReadString("Kept", ""), "2");
}

TEST_F(OptionsTest, StoresShareTheFileAndADroppedStoreCommits) {
  {
    TRef<IQXOptionsWriter> a = NewOptionsWriter(ktUser);
    TRef<IQXOptionsReader> b = NewOptionsReader(ktUser);
    a->SetKey("S", false);
    a->WriteFloat("f", 2.5);
    b->SetKey("S", false);
    EXPECT_DOUBLE_EQ(b->ReadFloat("f", 0), 2.5);  // same in-memory file
    EXPECT_FALSE(std::filesystem::exists(Folders().UserFile()));
  }  // `a` was modified: it commits as it goes
  TRef<IQXOptionsReader> r = FreshReader(ktUser);
  r->SetKey("S", false);
  EXPECT_DOUBLE_EQ(r->ReadFloat("f", 0), 2.5);
}

TEST_F(OptionsTest, UnchangedFileIsNotWritten) {
  WriteFile(Folders().UserFile(), "[S]\nk=v\n");
  TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
  w->SetKey("S", false);
  w->Commit();
  EXPECT_EQ(ReadBytes(Folders().UserFile()), "[S]\nk=v\n");  // untouched
  // A value written again as it was marks the in-memory file modified, but
  // the save finds nothing changed and writes nothing.
  w->WriteString("k", "v");
  w->Commit();
  EXPECT_EQ(ReadBytes(Folders().UserFile()), "[S]\nk=v\n");
  w->WriteString("k", "w");
  w->Commit();
  EXPECT_EQ(ReadBytes(Folders().UserFile()), kBom + "[S]\r\nk=w\r\n\r\n");
}

TEST_F(OptionsTest, DamagedUserFileReadsAsTheIniClassesRead) {
  WriteFile(Folders().UserFile(), std::string("junk=1\n[S]\nk=1\nk=2\n\x00\x01\xFF\n[S]\nj=3", 30));
  TRef<IQXOptionsReader> r = NewOptionsReader(ktUser);
  r->SetKey("S", false);
  EXPECT_EQ(r->ReadInteger("k", 0), 2);
  EXPECT_EQ(r->ReadInteger("j", 0), 3);
  EXPECT_EQ(r->ReadInteger("junk", 9), 9);
}

TEST_F(OptionsTest, ThreadsWritingOneSharedFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
      w->SetKey("T" + std::to_string(t), false);
      for (int i = 0; i < 200; ++i) w->WriteInteger("v" + std::to_string(i), i * t);
      w->Commit();
    });
  }
  for (auto& th : threads) th.join();
  TRef<IQXOptionsReader> r = FreshReader(ktUser);
  for (int t = 0; t < 4; ++t) {
    r->SetKey("T" + std::to_string(t), false);
    TStringList names;
    r->ReadCurrentSectionNames(names);
    ASSERT_EQ(names.Count(), 200);
    EXPECT_EQ(r->ReadInteger("v199", -1), 199 * t);
  }
}

TEST_F(OptionsTest, CommitWaitsForTheFileMutexOfAnotherProcess) {
  std::string marker = Folders().Root() + "/released";
  std::filesystem::remove(marker);
  // The file is opened (which also takes the mutex briefly) before the
  // other process holds the mutex.
  TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
  w->SetKey("S", false);
  w->WriteString("k", "v");
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Holds the options file's mutex, then writes a marker and lets go.
    TFileMutex m;
    m.Acquire(Folders().UserFile());
    char c = 1;
    (void)!::write(toParent[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);
    ::usleep(300 * 1000);
    WriteFile(marker, "x");
    m.Release();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  (void)!::write(toChild[1], &c, 1);
  w->Commit();  // must wait until the other process released the mutex
  EXPECT_TRUE(std::filesystem::exists(marker));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST_F(OptionsTest, TwoProcessesCommittingTheSameFileKeepItWhole) {
  auto writer = [](int id) {
    TQXOptionsStore::CloseSharedFiles();
    for (int round = 0; round < 40; ++round) {
      TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
      w->SetKey("P" + std::to_string(id), true);
      for (int i = 0; i < 50; ++i) w->WriteString("k" + std::to_string(i), std::to_string(round) + "\r\nline");
      w->Commit();
    }
  };
  pid_t pids[2];
  for (int id = 0; id < 2; ++id) {
    pids[id] = ::fork();
    ASSERT_GE(pids[id], 0);
    if (pids[id] == 0) {
      int code = 0;
      try {
        writer(id);
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each commit replaced the file whole: it parses, and the section of the
  // process that committed last is complete with its last round's values.
  std::string bytes = ReadBytes(Folders().UserFile());
  ASSERT_EQ(bytes.compare(0, 3, kBom), 0);
  TRef<IQXOptionsReader> r = FreshReader(ktUser);
  TStringList sections;
  r->GetSectionNames(sections);
  ASSERT_GE(sections.Count(), 1);
  int complete = 0;
  for (const auto& s : sections) {
    r->SetKey(s, false);
    TStringList names;
    r->ReadCurrentSectionNames(names);
    if (names.Count() == 50 && r->ReadString("k49", "") == "39\r\nline") ++complete;
  }
  EXPECT_GE(complete, 1);
}

TEST_F(OptionsTest, UnreadableFileFailsNamingIt) {
  TQXOptionsStore::CloseSharedFiles();
  std::filesystem::remove(Folders().UserFile());
  std::filesystem::create_directories(Folders().UserFile());  // a folder where the file should be
  try {
    NewOptionsReader(ktUser);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(Folders().UserFile()), std::string::npos) << e.what();
  }
  std::filesystem::remove(Folders().UserFile());
}

TEST_F(OptionsTest, WithoutAConfigurationFolderDefaultsAreReadAndOnlySavingFails) {
  // The user's folder is below a home that does not exist: the options read
  // as their defaults, a store with nothing to save commits quietly, and a
  // change cannot be saved, the error saying what is missing; nothing is made.
  TTempFolder tmp;
  const std::string missing = tmp.File("missing/x");
  TQXOptionsStore::CloseSharedFiles();
  {
    TScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    TScopedEnv home("HOME", missing);
    TRef<IQXOptionsWriter> w = NewOptionsWriter(ktUser);
    EXPECT_EQ(w->GetFilename(), "");
    auto r = w.As<IQXOptionsReader>();
    r->SetKey("A", false);
    EXPECT_EQ(r->ReadString("Name", "default"), "default");
    w->Commit();
    w->WriteString("Name", "changed");
    EXPECT_EQ(MessageOf([&] { w->Commit(); }),
              "Exception: Cannot save the options: Unable to get Application Data folder path for user : The home "
              "folder ($HOME) cannot be used: No such file or directory (" + missing + ")");
    TQXOptionsStore::CloseSharedFiles();
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.File("missing")));
}
