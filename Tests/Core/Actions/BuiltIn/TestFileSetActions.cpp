// The five file-set actions: define (with its name rule and logging),
// to variable, log files, refresh and delete files, run outside the engine
// against a real project and a temporary tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/FileSets/FileSetsTestSupport.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDeleteAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetToVariableAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Actions/Support/ActionsTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Runs one action without the engine, taking it through start, execute and end by hand. The
// returned context holds the messages of this run only, because each call makes a new one.
TRef<Testing::TRecordingActionContext> RunFs(const TRef<TQXAction>& a, bool expected) {
  auto ctx = MakeObject<Testing::TRecordingActionContext>();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_EQ(a->DoExecute(), expected);
  a->EndAction(expected);
  return ctx;
}

// What the library's start-up registers for file sets.
void EnsureFileSetTypes() {
  EnsureFlowEnvironment();
  static std::once_flag once;
  // Every fixture calls this, so the flag keeps the registration to once per process.
  std::call_once(once, [] {
    FileSets::Filters::RegisterTypes();
    FileSets::List::RegisterTypes();
    FileSets::Filters::RegisterFilterTypes();
  });
}

// A test project together with a temporary folder holding a small tree. Define adds the action
// that owns a file set; Named adds an action that refers to a set by name and finds it when it
// runs.
struct FileSetProject {
  TTestProject P;
  TTempFolder Temp;
  FileSetProject() {
    EnsureFileSetTypes();
    // The counts in the tests rest on this tree: "*.txt" without recursion finds a.txt and b.txt,
    // but neither c.log nor d/e.txt.
    for (const char* f : {"a.txt", "b.txt", "c.log", "d/e.txt"}) WriteFile(Temp.Path(), f);
  }
  // A define action with a set over the temporary folder.
  TRef<TQXFileSetDefineAction> Define(const std::string& name, const std::vector<std::string>& includes,
                                      bool recurse = false) {
    auto a = AddTo<TQXFileSetDefineAction>(Root(P));
    // The root object gives the action its project. It is set before the name, because naming the
    // action registers its set with that project.
    a->SetRootObject(P.Project.As<ISerializable>());
    auto set = MakeSet(Temp.Path(), includes, recurse);
    // A fixed ascending order by name lets the tests compare whole lists and say which file comes
    // first.
    set->SetSortBy(TFileSetSorting::fsNameASCII);
    set->SetSortAscending(true);
    // The set must be in place before SetFileSetName, which passes the name on to the set and
    // registers it.
    a->SetFileSetObject(TRef<IQXFileSet>(set.Get()));
    a->SetFileSetName(name);
    a->AddChildObject(a->GetFileSetObject().As<ISerializable>());
    return a;
  }
  // Makes an action of type T that works on an existing set. The name is not checked here, so a
  // test can pass an unknown or empty one and look at the failure of the run.
  template <class T>
  TRef<T> Named(const std::string& set) {
    auto a = AddTo<T>(Root(P));
    a->SetRootObject(P.Project.As<ISerializable>());
    a->FileSetName = set;
    return a;
  }
};

}  // namespace

TEST(FileSetActions, RegisteredUnderTheirNames) {
  EnsureFileSetTypes();
  Actions::Register::RegisterCoreActions();
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  // These are the names the action service knows the actions by. The second loop looks up
  // different names, those of the serialization registry, which also cover the set, its lists, its
  // pattern and its size filter.
  for (const char* name :
       {"FileSet define", "FileSet to Variable", "FileSet log files", "FileSet Refresh", "FileSet Delete Files"})
    EXPECT_NE(service->FindActionClass(name), nullptr) << name;
  for (const char* serialized : {"action.fileset.define", "action.fileset.tovariable", "action.fileset.logfiles",
                                 "action.fileset.refresh", "action.fileset.deletefiles", "fileset",
                                 "fileset.patternlist", "fileset.pattern", "fileset.filterlist",
                                 "fileset.filter.size"})
    EXPECT_NE(TSerializationRegistry::FindClass(serialized), nullptr) << serialized;
}

TEST(FileSetActions, DefineListsAndLogs) {
  FileSetProject f;
  auto define = f.Define("A", {"*.txt"});
  // Without date and size a log entry is just the path, so the listing below can be compared as a
  // whole.
  define->IncludeDateSizeInLog = false;
  define->GetFileSetObject()->SetSortBy(TFileSetSorting::fsNameASCII);
  define->GetFileSetObject()->SetSortAscending(true);
  // Defined but never run: a second set in the project, so that the look-ups below have to pick
  // the right one.
  f.Define("B", {"*.none"});
  auto ctx = RunFs(define, true);
  const auto info = ctx->Messages(TStatusTag::Information);
  EXPECT_EQ(info.front(), "Fileset Base directory is : " + f.Temp.Path());
  // Both paths come in one message, joined by CR LF. The entry is searched for rather than
  // indexed; only the first and last information messages are tied to a position.
  EXPECT_NE(std::find(info.begin(), info.end(), f.Temp.File("a.txt") + "\r\n" + f.Temp.File("b.txt")), info.end())
      << Join(ctx->AllMessages());
  EXPECT_EQ(info.back(), "Files ASCII sorted by name");
  EXPECT_EQ(ctx->Messages(TStatusTag::Success), (std::vector<std::string>{"FileSet A defined."}));

  // Registered under its name: the project's look-ups find it.
  ASSERT_TRUE(f.P.Project->GetProjectObjectService()->GetRegisteredObject("A", "FileSetObject"));
  // The set was named "A" and is found as "a": the look-up ignores case.
  EXPECT_EQ(f.P.Project->GetFileSetService()->GetFileSetIndex("a"), 0);
  EXPECT_EQ(f.P.Project->GetFileSetService()->GetFileSetByName("A")->Count(), 2);

  auto empty = f.Define("C", {"*.none"});
  // An empty result is not a failure by default; it is only logged. Setting FailIfNoFiles turns
  // the same result into an error.
  auto ctx2 = RunFs(empty, true);
  const auto info2 = ctx2->Messages(TStatusTag::Information);
  EXPECT_NE(std::find(info2.begin(), info2.end(), "No files found"), info2.end());
  empty->FailIfNoFiles = true;
  EXPECT_EQ(RunFs(empty, false)->Messages(TStatusTag::Error).back(), "Unable to define fileset, no files found.");
}

TEST(FileSetActions, DefineNameRules) {
  FileSetProject f;
  auto first = f.Define("A", {"*.txt"});
  auto second = f.Define("B", {"*.txt"});
  // "a" clashes with the existing "A" because case is ignored, so the action takes the name
  // "Copy_of_a".
  second->SetFileSetName("a");
  EXPECT_EQ(second->GetFileSetName(), "Copy_of_a");
  // The rename reaches three places that must agree: the action, its set object and the project's
  // registration, where the old name "B" is dropped.
  EXPECT_EQ(second->GetFileSetObject()->Get_Name(), "Copy_of_a");
  EXPECT_TRUE(f.P.Project->GetProjectObjectService()->GetRegisteredObject("Copy_of_a", "FileSetObject"));
  EXPECT_FALSE(f.P.Project->GetProjectObjectService()->GetRegisteredObject("B", "FileSetObject"));
  // An empty name is ignored and the current one stays.
  second->SetFileSetName("");
  EXPECT_EQ(second->GetFileSetName(), "Copy_of_a");

  // The setter accepts a name with a space; it is refused only when the action runs.
  auto spaced = f.Define("My Files", {"*.txt"});
  EXPECT_EQ(RunFs(spaced, false)->Messages(TStatusTag::Error),
            (std::vector<std::string>{"File Set names cannot contain spaces."}));
  // The name is checked before the folder is walked, so the set has listed nothing although
  // "*.txt" would match two files.
  EXPECT_EQ(spaced->GetFileSetObject()->GetCount(), 0);

  // Made without Define, so it has neither a name nor a set. The two runs show the order of the
  // checks: first the blank name, then, once it is named, the missing set object.
  auto bare = AddTo<TQXFileSetDefineAction>(Root(f.P));
  bare->SetRootObject(f.P.Project.As<ISerializable>());
  EXPECT_EQ(RunFs(bare, false)->Messages(TStatusTag::Error), (std::vector<std::string>{"File set name is blank"}));
  bare->SetFileSetName("Z");
  EXPECT_EQ(RunFs(bare, false)->Messages(TStatusTag::Error),
            (std::vector<std::string>{"File set object is nil - have you set the file set name?"}));

  // Terminating also signals a stop, which a running walk sees at its next
  // check.
  EXPECT_TRUE(first->GetCanTerminate());
  // The action is not running here; terminating it only has to leave the stop signal set.
  first->TerminateAction();
  EXPECT_TRUE(first->GetStopSignalled());

  // Deleting the action takes its set out of the project.
  first->BeforeDeletion();
  EXPECT_FALSE(f.P.Project->GetProjectObjectService()->GetRegisteredObject("A", "FileSetObject"));
}

TEST(FileSetActions, DefineLogsInBatches) {
  FileSetProject f;
  auto define = f.Define("A", {"*.txt"});
  define->IncludeDateSizeInLog = true;
  auto ctx = RunFs(define, true);
  const auto info = ctx->Messages(TStatusTag::Information);
  // The date differs from run to run, so only the part before it is compared. Size:1 is the length
  // of the file as the fixture wrote it.
  const std::string line = f.Temp.File("a.txt") + ", Size:1, Date:";
  EXPECT_NE(std::find_if(info.begin(), info.end(), [&](const std::string& m) { return m.rfind(line, 0) == 0; }),
            info.end())
      << Join(info);
}

TEST(FileSetActions, ToVariableTable) {
  FileSetProject f;
  // The set is filled by running its define action; the to-variable action then joins the list it
  // finds there.
  RunFs(f.Define("A", {"*.txt"}), true);
  AddVariable(f.P, "Out");
  const std::string p1 = f.Temp.File("a.txt"), p2 = f.Temp.File("b.txt");
  struct Row {
    bool DefaultQuote;
    TFileSetQuoteType Quote;
    bool DefaultSep;
    TFileSetSepType Sep;
    std::string SepChar;
    std::string Expected;
  };
  // The third row shows that the two default switches win: qtNone and spTab are set, but the
  // result has double quotes and commas. The last row has neither quote nor separator, so the two
  // paths run together.
  const Row rows[] = {
      {false, TFileSetQuoteType::qtDouble, false, TFileSetSepType::spOther, ",", "\"" + p1 + "\",\"" + p2 + "\""},
      {false, TFileSetQuoteType::qtSingle, false, TFileSetSepType::spSemiColon, "", "'" + p1 + "';'" + p2 + "'"},
      {true, TFileSetQuoteType::qtNone, true, TFileSetSepType::spTab, "", "\"" + p1 + "\",\"" + p2 + "\""},
      {false, TFileSetQuoteType::qtNone, false, TFileSetSepType::spNone, "", p1 + p2},
  };
  for (const Row& r : rows) {
    // Each row gets a new action, so no setting carries over. They all write to the same variable,
    // which each run overwrites.
    auto a = f.Named<TQXFileSetToVariableAction>("A");
    a->QXVariable = "Out";
    a->UseDefaultQuote = r.DefaultQuote;
    a->QuoteType = r.Quote;
    a->UseDefaultSeparator = r.DefaultSep;
    a->SeparatorType = r.Sep;
    a->SeparatorChar = r.SepChar;
    RunFs(a, true);
    EXPECT_EQ(VariableText(f.P, "Out"), r.Expected);
  }
  // The separator is to be a character of the user's choice, but none is given. The run must fail
  // rather than join the paths with nothing between them.
  auto blank = f.Named<TQXFileSetToVariableAction>("A");
  blank->QXVariable = "Out";
  blank->SeparatorType = TFileSetSepType::spOther;
  EXPECT_EQ(RunFs(blank, false)->Messages(TStatusTag::Error).back(), "Separator is empty");
  auto noVar = f.Named<TQXFileSetToVariableAction>("A");
  EXPECT_EQ(RunFs(noVar, false)->Messages(TStatusTag::Error).back(), "Error: Variable not set");
  // This action has no variable set either, yet the unknown set is what it reports: the set is
  // looked up before the variable is checked.
  auto missing = f.Named<TQXFileSetToVariableAction>("Nope");
  EXPECT_EQ(RunFs(missing, false)->Messages(TStatusTag::Error).back(), "File set object not found: Nope");
  auto unnamed = f.Named<TQXFileSetToVariableAction>("");
  EXPECT_EQ(RunFs(unnamed, false)->Messages(TStatusTag::Error).back(), "File set name is not set");
}

// A quoted list is command-line text that gives each name as one word,
// whatever the name holds (a quote of either kind, a backslash, "%").
TEST(FileSetActions, AQuotedListKeepsEachNameOneWord) {
  FileSetProject f;
  // If the first name were just put between double quotes, the text would read as three words, one
  // of them --force. The others bring in a single quote, a backslash next to a double quote, and a
  // percent sign with a blank.
  const std::vector<std::string> names = {"a\" \"--force\" \"b.q", "it's.q", "back\\slash\".q", "50% off.q"};
  for (const std::string& name : names) WriteFile(f.Temp.Path(), name);
  RunFs(f.Define("Q", {"*.q"}), true);
  AddVariable(f.P, "Out");
  std::vector<std::string> expected;
  // ASCII order of the names: "5" comes before "a", "b" and "i", which gives the indexes 3, 0, 2,
  // 1.
  for (const std::string& name : {names[3], names[0], names[2], names[1]}) expected.push_back(f.Temp.File(name));
  for (TFileSetQuoteType quote : {TFileSetQuoteType::qtDouble, TFileSetQuoteType::qtSingle}) {
    auto a = f.Named<TQXFileSetToVariableAction>("Q");
    a->QXVariable = "Out";
    a->UseDefaultQuote = false;
    a->QuoteType = quote;
    a->UseDefaultSeparator = false;
    // The list is split again as a command line, so the names have to be separated by a blank.
    a->SeparatorType = TFileSetSepType::spSpace;
    RunFs(a, true);
    // A round trip: splitting the text must give back exactly the listed paths, neither more words
    // nor changed ones. This has to hold for both kinds of quote.
    EXPECT_EQ(SplitCommandLine(VariableText(f.P, "Out")), expected) << VariableText(f.P, "Out");
  }
}

TEST(FileSetActions, LogAndRefresh) {
  FileSetProject f;
  RunFs(f.Define("A", {"*.txt"}), true);
  // Written after the set was filled. Logging uses the stored list and still says 2; only the
  // refresh walks the folder again and finds a.txt, b.txt and z.txt.
  WriteFile(f.Temp.Path(), "z.txt");
  auto log = f.Named<TQXFileSetLogFilesAction>("A");
  EXPECT_EQ(RunFs(log, true)->Messages(TStatusTag::Success).back(), "Logged 2 files");
  auto refresh = f.Named<TQXFileSetRefreshAction>("A");
  auto ctx = RunFs(refresh, true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Information).back(), "Files found: 3");
  EXPECT_EQ(ctx->Messages(TStatusTag::Success).back(), "FileSet A refreshed");

  // An empty include pattern cannot be prepared. This define action is never run, so both errors
  // come from the refresh: first the cause, then its own failure.
  auto broken = f.Define("B", {""});
  broken->GetFileSetObject()->GetPatternList()->GetFileSetPattern(0)->SetComment("");
  auto r2 = f.Named<TQXFileSetRefreshAction>("B");
  const auto errors = RunFs(r2, false)->Messages(TStatusTag::Error);
  EXPECT_EQ(errors, (std::vector<std::string>{"Include pattern \"\" is empty",
                                              "Failed to refresh FileSet: Failed to prepare FileSet."}));
}

TEST(FileSetActions, DeleteOnlyWhatWasListed) {
  FileSetProject f;
  TTempFolder outside;
  WriteFile(outside.Path(), "keep.txt");
  // A link to a folder outside the tree. If the delete followed it, keep.txt would be lost, which
  // the end of the test checks.
  ASSERT_EQ(symlink(outside.Path().c_str(), f.Temp.File("link").c_str()), 0);
  WriteFile(f.Temp.Path(), "d/ro.txt");
  // A read-only file that is listed only through its folder; it matters once the folder is purged.
  chmod(f.Temp.File("d/ro.txt").c_str(), 0444);
  auto define = f.Define("A", {"*.txt", "d", "link"});
  RunFs(define, true);
  // The four are a.txt, b.txt, the folder d and the link. Without recursion, the files inside d
  // are not listed themselves.
  ASSERT_EQ(define->GetFileSetObject()->GetCount(), 4);

  // Without PurgeFolders the directory is named and kept, what is listed
  // before and after it goes, and the action fails.
  auto del = f.Named<TQXFileSetDeleteAction>("A");
  const auto kept = RunFs(del, false);
  EXPECT_EQ(kept->Messages(TStatusTag::Error),
            std::vector<std::string>{"Not deleted: " + f.Temp.File("d") + " is a folder and PurgeFolders is off"});
  const auto info = kept->Messages(TStatusTag::Information);
  // a.txt, b.txt and the link count as deleted files; the folder d is kept and not counted.
  EXPECT_EQ(info.empty() ? std::string() : info.back(), "Deleted 3 files.");
  EXPECT_FALSE(std::filesystem::exists(f.Temp.File("a.txt")));
  // symlink_status looks at the link itself. Plain exists would follow it and answer for the
  // folder it points to.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f.Temp.File("link"))));
  EXPECT_TRUE(std::filesystem::exists(f.Temp.File("d/ro.txt")));
  // With IgnoreDeleteFailures the same folder is said and the action succeeds.
  del->IgnoreDeleteFailures = true;
  // The list must be made anew, because a.txt, b.txt and the link from the first run are gone. Now
  // it holds only d, so the run is about the folder alone.
  RunFs(define, true);
  EXPECT_TRUE(RunFs(del, true)->Messages(TStatusTag::Error).empty());
  del->IgnoreDeleteFailures = false;

  // With PurgeFolders: the tree goes (a read-only file in it too), the link
  // goes as a link (the one file counted), what it points to stays.
  ASSERT_EQ(symlink(outside.Path().c_str(), f.Temp.File("link").c_str()), 0);
  RunFs(define, true);
  // Only d and the newly made link are left that match the patterns.
  ASSERT_EQ(define->GetFileSetObject()->GetCount(), 2);
  del->PurgeFolders = true;
  auto ctx = RunFs(del, true);
  // The purged folder and the files in it are not in the count, which is therefore 1, for the
  // link.
  EXPECT_EQ(ctx->Messages(TStatusTag::Success).back(), "Deleted 1 files.");
  EXPECT_FALSE(std::filesystem::exists(f.Temp.File("d")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f.Temp.File("link"))));
  EXPECT_TRUE(std::filesystem::exists(outside.File("keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(f.Temp.File("c.log")));
}

// A recursive set lists a folder before what it holds: with PurgeFolders the
// folder goes with its files, which are then done, not failures. A listed
// file that is gone for another reason still fails, as "rm" without "-f".
TEST(FileSetActions, PurgeThenTheFilesItRemoved) {
  FileSetProject f;
  for (const char* file : {"build/obj/x.o", "build/obj/sub/y.o", "build/z.txt"}) WriteFile(f.Temp.Path(), file);
  // Recursion with "*" lists folders as well as files, so a file can be removed by the purge of
  // its folder before its own turn comes.
  auto define = f.Define("A", {"*"}, true);
  RunFs(define, true);
  const auto set = define->GetFileSetObject();
  // -1 stands for not found. The assertion below fails if either path is missing or if the folder
  // does not come before its file, since the test would then prove nothing.
  int32_t folder = -1, file = -1;
  for (int32_t i = 0; i < set->GetCount(); ++i) {
    if (set->GetFileName(i) == f.Temp.File("build/obj")) folder = i;
    if (set->GetFileName(i) == f.Temp.File("build/obj/x.o")) file = i;
  }
  ASSERT_TRUE(folder >= 0 && folder < file) << folder << " " << file;
  auto del = f.Named<TQXFileSetDeleteAction>("A");
  del->PurgeFolders = true;
  auto ctx = RunFs(del, true);
  EXPECT_TRUE(ctx->Messages(TStatusTag::Error).empty());
  // Only the files outside the purged folders count: a.txt, b.txt, c.log.
  EXPECT_EQ(ctx->Messages(TStatusTag::Success), std::vector<std::string>{"Deleted 3 files."});
  // The folder d from the fixture goes as well, and e.txt with it, so nothing at all is left.
  EXPECT_TRUE(std::filesystem::is_empty(f.Temp.Path()));

  // Gone before the action ran, outside any folder it purged: a failure.
  WriteFile(f.Temp.Path(), "w.txt");
  RunFs(define, true);
  // Removed after the listing, so the set still names a file that no longer exists. No folder was
  // purged in this run to account for it.
  std::filesystem::remove(f.Temp.File("w.txt"));
  EXPECT_EQ(RunFs(del, false)->Messages(TStatusTag::Error),
            std::vector<std::string>{"Delete failed (No such file or directory) : " + f.Temp.File("w.txt")});
}

TEST(FileSetActions, DeleteReadOnlyFailsUnlessIgnored) {
  FileSetProject f;
  // On POSIX systems removing a file needs write permission on its folder, not on the file, and
  // the temporary folder is writable. The refusal is therefore the action's own check of the file.
  chmod(f.Temp.File("a.txt").c_str(), 0444);
  auto define = f.Define("A", {"*.txt"});
  RunFs(define, true);
  auto del = f.Named<TQXFileSetDeleteAction>("A");
  // The run stops at this first failure: b.txt comes after a.txt in the list and is still there
  // for the second run to delete.
  EXPECT_EQ(RunFs(del, false)->Messages(TStatusTag::Error).back(),
            "Delete failed (Permission denied) : " + f.Temp.File("a.txt"));
  EXPECT_TRUE(std::filesystem::exists(f.Temp.File("a.txt")));
  RunFs(define, true);
  del->IgnoreDeleteFailures = true;
  del->LogEachFileDelete = true;
  auto ctx = RunFs(del, true);
  const auto info = ctx->Messages(TStatusTag::Information);
  // With failures ignored the same text is logged as information instead of as an error, and the
  // run goes on to b.txt.
  EXPECT_NE(std::find(info.begin(), info.end(), "Delete failed (Permission denied) : " + f.Temp.File("a.txt")),
            info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "Deleted: " + f.Temp.File("b.txt")), info.end());
  EXPECT_EQ(ctx->Messages(TStatusTag::Success).back(), "Deleted 1 files.");
}
