// The PDF plug-in: its registration (loaded from its absolute path), the four
// actions' properties, descriptions, messages and results (checked with qpdf
// and pdftotext on PDFs the tests make), the safety of its writes, the
// converters' bounds, and the property-page models.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <thread>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Packages/PDF/Kestro.Packages.PDF.Actions.h"
#include "Packages/PDF/Kestro.Packages.PDF.Converters.h"
#include "Packages/PDF/Kestro.Packages.PDF.Frames.h"
#include "Packages/PDF/Kestro.Packages.PDF.Register.h"
#include "Packages/PDF/PDFTestSupport.h"

// Runs the plug-in's actions in process and compares the messages they send and the files they
// leave. The usual path is that MakePDF writes inputs in the fixture's folder, Merge, Stamp or
// Convert builds an action, Exec runs it and returns its messages, and PageCount, PageText or
// ReadFile then looks at the output. Many tests end by comparing Dir.Names(), which shows that no
// temporary file stayed behind. Other tests call TPDFDocument, ParsePageRange, HTMLToPangoMarkup
// or RunConverter directly. The converter time limit, PATH and the browse handler belong to the
// whole process, so a test that changes one sets it again before going on.
extern "C" void InitCore();

using namespace Kestro::Core;
using namespace QXPDF;
using namespace PDFTest;
using Strings = std::vector<std::string>;

namespace {

// A host reduced to the one answer that matters here, whether it is the designer. System variables
// are inert: none is ever defined and an added one is dropped, so registering with this context
// leaves no variables behind. The registration test passes one context of each kind to the same
// entry point.
class TContext : public TInterfacedObject, public virtual IPackageLoadContext {
 public:
  explicit TContext(bool isIDE) : FIsIDE(isIDE) {}
  bool GetIsIDE() override { return FIsIDE; }
  void AddSystemVariable(const std::string&, const std::string&, const std::string&) override {}
  bool IsSystemVariableDefined(const std::string&) override { return false; }

 private:
  bool FIsIDE;
};

// Runs an action and answers its messages, each as "<Tag>: <text>".
const char* const cTags[] = {"Information", "Success", "Warning", "Error", "Debug"};

// Takes the action through StartAction, DoExecute and EndAction in that order, with a new
// recording context each time. A test can therefore change properties on one action and run it
// again, and gets only the messages of the latest run. EndAction is told the expected result, not
// the one DoExecute gave.
template <class A>
Strings Exec(const TRef<A>& action, bool expected) {
  auto ctx = MakeObject<Testing::TRecordingActionContext>();
  action->StartAction(TRef<IQXActionContext>(ctx));
  // GoogleTest's ASSERT macros need a function that returns void, so a wrong result is recorded
  // with EXPECT and the run still goes on to EndAction and returns its messages.
  EXPECT_EQ(action->DoExecute(), expected) << action->GetDescription();
  action->EndAction(expected);
  Strings result;
  // Keeps the messages in the order they were sent and drops the other recorded calls. The tag's
  // number is the index into cTags, so that array must follow the order of the tag's enum and
  // needs an entry for each value that can be sent.
  for (const auto& c : ctx->Calls())
    if (c.Op == "SendMessage") result.push_back(std::string(cTags[static_cast<int>(c.Tag)]) + ": " + c.Text);
  return result;
}

// Leaves the three merge options at their defaults, under which neither outlines nor form fields
// are carried over. The caller gets the action itself, so it can set options before Exec.
TRef<TQXPDFMergeAction> Merge(const std::string& a, const std::string& b, const std::string& out) {
  auto m = MakeObject<TQXPDFMergeAction>();
  m->PDFFile1 = a;
  m->PDFFile2 = b;
  m->OutputPDFFile = out;
  return m;
}

// The position is text because the action parses it when it runs, which lets tests pass values
// such as "12.5" or "abc". It is in points from the top left of the page, so 72 is one inch from
// the left edge. With no page range set, only page 1 is stamped.
TRef<TQXPDFEditAction> Stamp(const std::string& in, const std::string& out, const std::string& text) {
  auto e = MakeObject<TQXPDFEditAction>();
  e->InputPDFFile = in;
  e->OutputPDFFile = out;
  e->HTMLTextOut = text;
  e->TextOutX = "72";
  e->TextOutY = "100";
  return e;
}

// For the JPEG, BMP and EMF types `out` names only the first page's file; later pages add a number
// before the extension, so p.bmp is followed by p_2.bmp.
TRef<TQXPDFConvertPDFToOtherAction> Convert(const std::string& in, const std::string& out, TPDFOutputType type) {
  auto c = MakeObject<TQXPDFConvertPDFToOtherAction>();
  c->SourcePDFFile = in;
  c->OutputFile = out;
  c->OutputType = type;
  return c;
}

class PDFActions : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the core services are
  // shared by its tests, while Dir is a new folder for each of them.
  static void SetUpTestSuite() { InitCore(); }
  TTempFolder Dir;
};

// --- registration -------------------------------------------------------------

TEST_F(PDFActions, LoadedFromItsPathRegistersFourActionsAndPagesOnlyForTheDesigner) {
  // RTLD_NOW resolves the library's undefined functions during the load, so a missing one fails
  // here with a readable dlerror text and not in the middle of a later call. RTLD_LOCAL keeps its
  // symbols out of the lookups of libraries loaded afterwards.
  void* lib = dlopen(QXPDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<TPackageEntryProc>(dlsym(lib, cPackageInitializeExport));
  auto fini = reinterpret_cast<TPackageEntryProc>(dlsym(lib, cPackageFinalizeExport));
  auto reg = reinterpret_cast<TPackageRegisterProc>(dlsym(lib, cPackageRegisterExport));
  // The type comes from the declaration in the header, so this cast follows a change of the
  // function's signature.
  auto res = reinterpret_cast<decltype(&QXGetResource)>(dlsym(lib, "QXGetResource"));
  ASSERT_TRUE(init && fini && reg && res);
  // Initialising comes before registering, and the matching finalise call is made before dlclose,
  // while its code is still mapped.
  init();
  TRef<IPackageLoadContext> outside = MakeObject<TContext>(false);
  reg(outside.Get());
  TPropertyPageClasses pages;
  // Registered from outside the designer, the actions must be known but have no property pages, so
  // this lookup has to fail. The same lookups succeed further down, after the second registration.
  EXPECT_FALSE(ActionServiceInternal()->GetPropertyPageClasses(&TQXPDFMergeAction::StaticClassInfo(), pages));

  std::vector<TRef<IBuildActionCategory>> categories;
  TRef<ICoreActionServiceEx> ex;
  ASSERT_TRUE(Supports(ActionService(), ex));
  ex->GetCategories(categories);
  Strings names;
  for (auto& c : categories)
    if (c->GetName() == "PDF")
      for (auto& a : c->GetActions()) names.push_back(a->GetName());
  // Sorted, so the check does not depend on the order in which the service lists its actions.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"Convert PDF", "Convert to PDF", "PDF Insert Text", "PDF Merge Files"}));
  // This compares addresses: the class the library registered has to be the very object this
  // program sees, not a second copy with the same name.
  EXPECT_EQ(ActionService()->FindActionClass("PDF Merge Files"), &TQXPDFMergeAction::StaticClassInfo());

  TRef<IPackageLoadContext> designer = MakeObject<TContext>(true);
  // The library that is already loaded and registered is registered again, this time for a
  // designer. The second call has to add the pages even though the actions are there already.
  reg(designer.Get());
  ASSERT_TRUE(ActionServiceInternal()->GetPropertyPageClasses(&TQXPDFEditAction::StaticClassInfo(), pages));
  EXPECT_EQ(pages, TPropertyPageClasses{&TPDFEditFrame::StaticClassInfo()});
  ASSERT_TRUE(ActionServiceInternal()->GetPropertyPageClasses(&TQXPDFConvertPDFToOtherAction::StaticClassInfo(), pages));
  EXPECT_EQ(pages, TPropertyPageClasses{&TPDFConvertPDFToOtherFrame::StaticClassInfo()});

  for (const char* name : {"PDF_MERGE", "PDF_CONVERTTO", "PDF_EDIT", "PDF_CONVERT"}) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(res(name, &data, &size)) << name;
    // A PNG file begins with the byte 0x89 followed by the letters PNG, so the comparison starts
    // at the second byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 1, 3), "PNG");
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_FALSE(res("PDF_OTHER", &data, &size));
  fini();
  dlclose(lib);
}

// A project stores each action under its lower-cased class name; the names
// earlier projects used load the same classes.
TEST_F(PDFActions, StoredUnderTheirClassNamesWithTheEarlierNamesAsAliases) {
  const std::pair<TQXActionClass, const char*> classes[] = {
      {&TQXPDFMergeAction::StaticClassInfo(), "action.pdf.merge"},
      {&TQXPDFEditAction::StaticClassInfo(), "action.pdf.inserttext"},
      {&TQXPDFConvertToPDFAction::StaticClassInfo(), "action.pdf.converttopdf"},
      {&TQXPDFConvertPDFToOtherAction::StaticClassInfo(), "action.pdf.convert"}};
  // Registering here keeps the test independent of the one that loads the library, so it also
  // passes when run alone.
  for (const auto& [cls, earlier] : classes) ActionService()->RegisterAction("PDF", cls, "");
  Strings names;
  // Checks both directions. The name found for a class must lead back to that class, and the
  // earlier name must lead to it too. For the merge action, "tqxpdfmergeaction" and
  // "action.pdf.merge" both load it, but only the first is given as the name to store.
  for (const auto& [cls, earlier] : classes) {
    names.push_back(TSerializationRegistry::FindSerializeName(*cls));
    EXPECT_EQ(TSerializationRegistry::FindClass(names.back()), cls);
    EXPECT_EQ(TSerializationRegistry::FindClass(earlier), cls) << earlier;
  }
  EXPECT_EQ(names, (Strings{"tqxpdfmergeaction", "tqxpdfeditaction", "tqxpdfconverttopdfaction",
                            "tqxpdfconvertpdftootheraction"}));
}

// --- properties and descriptions ---------------------------------------------------

TEST_F(PDFActions, NamesDescriptionsAndStoredProperties) {
  // The description shows properties as they were typed, so the variable ${B} appears unexpanded.
  auto m = Merge("a.pdf", "${B}", "out.pdf");
  EXPECT_EQ(m->GetDescription(), "PDF Merge Files [ a.pdf + ${B} => out.pdf ]");
  EXPECT_EQ(m->GetHelpTopicID(), 7960);
  EXPECT_EQ(m->GetQuickHelpFilename(), "Plugins\\PDFMerge.html");
  auto e = Stamp("in.pdf", "out.pdf", "x");
  e->TextOutX = "10";
  e->TextOutY = "20";
  EXPECT_EQ(e->GetDescription(), "PDF Insert Text [ Add text at 10,20 to in.pdf => out.pdf ]");
  // Editing in place makes the output name irrelevant, so the description loses its "=> out.pdf"
  // part.
  e->EditInputFile = true;
  EXPECT_EQ(e->GetDescription(), "PDF Insert Text [ Add text at 10,20 to in.pdf ]");
  auto r = MakeObject<TQXPDFConvertToPDFAction>();
  r->SourceFile = "notes.rtf";
  r->OutputPDFFile = "notes.pdf";
  EXPECT_EQ(r->GetDescription(), "Convert to PDF [ Convert notes.rtf to notes.pdf ]");
  EXPECT_EQ(r->GetHelpTopicID(), 7970);
  auto c = Convert("in.pdf", "out.tiff", TPDFOutputType::otTIFF);
  EXPECT_EQ(c->GetDescription(), "Convert PDF [ Converting in.pdf to TIFF => out.tiff ]");
  EXPECT_EQ(MakeObject<TQXPDFConvertPDFToOtherAction>()->OutputType, TPDFOutputType::otUnknown);
  Strings texts;
  // Walks the numbers 0 to 9, which pins each value of the enum to its text: 0 is Unknown, 4 is
  // Excel, 9 is XHTML. A value inserted in the middle would shift those after it and fail here.
  for (int i = 0; i <= 9; ++i) texts.push_back(OutputTypeToText(static_cast<TPDFOutputType>(i)));
  EXPECT_EQ(texts, (Strings{"Unknown", "HTML", "BMP", "EMF", "Excel", "JPEG", "RTF", "Text", "TIFF", "XHTML"}));
  // Published in the order a property page lists them.
  Strings props;
  // The class may declare other properties before or after these, so only the run of seven that
  // starts at InputPDFFile is compared.
  for (auto* p : TQXPDFEditAction::StaticClassInfo().DeclaredProperties()) props.push_back(p->Name());
  auto first = std::find(props.begin(), props.end(), "InputPDFFile");
  ASSERT_LE(first + 7, props.end());
  props.assign(first, first + 7);
  EXPECT_EQ(props, (Strings{"InputPDFFile", "OutputPDFFile", "HTMLTextOut", "TextOutX", "TextOutY", "PageRange",
                            "EditInputFile"}));
}

// --- merge -------------------------------------------------------------------------------

TEST_F(PDFActions, MergeKeepsPagesInOrderWithOutlinesAndFields) {
  MakePDF(Dir / "a.pdf", 2, "Alpha", true);
  MakePDF(Dir / "b.pdf", 3, "Beta", true);
  // Both files get a field called "name", which sets up the clash that the field options below are
  // checked against.
  AddTextField(Dir / "a.pdf", "name");
  AddTextField(Dir / "b.pdf", "name");
  auto m = Merge(Dir / "a.pdf", Dir / "b.pdf", Dir / "out.pdf");
  EXPECT_EQ(Exec(m, true), (Strings{"Success: Merged documents"}));
  EXPECT_EQ(PageCount(Dir / "out.pdf"), 5);
  // The first file has 2 pages, so page 3 of the result is page 1 of the second file.
  EXPECT_NE(PageText(Dir / "out.pdf", 3).find("Beta page 1"), std::string::npos);
  EXPECT_NE(PageText(Dir / "out.pdf", 2).find("Alpha page 2"), std::string::npos);
  EXPECT_TRUE(OutlineTitles(Dir / "out.pdf").empty());
  EXPECT_TRUE(FieldNames(Dir / "out.pdf").empty());

  m->IncludeOutlines = true;
  m->IncludeFormFields = true;
  // The same action runs again over its own earlier output, which has to be replaced and not added
  // to.
  Exec(m, true);
  EXPECT_EQ(OutlineTitles(Dir / "out.pdf"), (Strings{"Alpha 1", "Alpha 2", "Beta 1", "Beta 2", "Beta 3"}));
  // Without renaming, both fields keep the same name, and neither is dropped.
  EXPECT_EQ(FieldNames(Dir / "out.pdf"), (Strings{"name", "name"}));
  // With renaming, the field from the first file keeps its name and the second gets a different
  // one. What that name is stays open: only the difference is checked.
  m->RenameLikeNameFields = true;
  Exec(m, true);
  Strings names = FieldNames(Dir / "out.pdf");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "name");
  EXPECT_NE(names[1], "name");
  EXPECT_EQ(Dir.Names(), (Strings{"a.pdf", "b.pdf", "out.pdf"}));
}

// Uses one good pair of files and a series of second inputs that cannot be merged. From the first
// merge on, a.pdf has 3 pages, its own 2 and the one from b.pdf, and it is this larger file that
// the later failures must leave alone.
TEST_F(PDFActions, MergeIntoOneOfItsInputsAndBadInputs) {
  MakePDF(Dir / "a.pdf", 2, "Alpha");
  MakePDF(Dir / "b.pdf", 1, "Beta");
  // The output may be an input: it is read in full before it is replaced.
  EXPECT_EQ(Exec(Merge(Dir / "a.pdf", Dir / "b.pdf", Dir / "a.pdf"), true), (Strings{"Success: Merged documents"}));
  EXPECT_EQ(PageCount(Dir / "a.pdf"), 3);

  EXPECT_EQ(Exec(Merge(Dir / "a.pdf", Dir / "missing.pdf", Dir / "out.pdf"), false),
            (Strings{"Error: PDF File not found: " + Dir / "missing.pdf"}));
  // An empty name has no path to show, so the message gives the input's position instead.
  Strings empty = Exec(Merge(Dir / "a.pdf", "", Dir / "out.pdf"), false);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], "Error: PDF File 2 is empty");

  // Damaged and cut-short files: a clear error, nothing written, no
  // temporary file left.
  std::string whole = ReadFile(Dir / "b.pdf");
  // The first third still has the PDF header but has lost the cross-reference table and trailer,
  // which stand at the end of the file.
  std::ofstream(Dir / "cut.pdf", std::ios::binary) << whole.substr(0, whole.size() / 3);
  // Object 2 is a page tree node that lists itself as its only kid, so a walk that followed kids
  // without noticing the repeat would never end.
  std::ofstream(Dir / "loop.pdf", std::ios::binary)
      << "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [2 0 R] /Count 1 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  Shell("qpdf --encrypt secret owner 256 -- '" + Dir / "b.pdf" + "' '" + Dir / "locked.pdf" + "'");
  // Shell does not report a command's failure. Without this check, a qpdf that did not run would
  // turn the locked case into one of a missing file.
  ASSERT_TRUE(fs::exists(Dir / "locked.pdf"));
  const std::string before = ReadFile(Dir / "a.pdf");
  // The output is also the good first input, so a failure that came after the file had been
  // touched would show in the byte comparison below.
  for (const char* bad : {"cut.pdf", "loop.pdf", "locked.pdf"}) {
    Strings msgs = Exec(Merge(Dir / "a.pdf", Dir / bad, Dir / "a.pdf"), false);
    ASSERT_EQ(msgs.size(), 1u) << bad;
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test; the rest of the message depends on the kind of damage.
    EXPECT_EQ(msgs[0].rfind("Error: Error merging PDF files: ", 0), 0u) << msgs[0];
  }
  EXPECT_TRUE(before == ReadFile(Dir / "a.pdf"));
  EXPECT_EQ(Dir.Names(), (Strings{"a.pdf", "b.pdf", "cut.pdf", "locked.pdf", "loop.pdf"}));
}

// A file whose widget's parent is the page tree makes the annotation copy
// raise half-way through a merge, with objects of the file already in the
// output: the run goes on with an error that names the file, whichever
// input it is and whatever the options.
TEST_F(PDFActions, MergeOfADamagedFileFailsCleanlyAndNamesIt) {
  MakePDF(Dir / "a.pdf", 1, "Alpha");
  fs::copy_file(std::string(QXPDF_CORPUS) + "/damaged-widget.pdf", Dir / "damaged.pdf");
  // Each bit of the counter is one option: 1 for outlines, 2 for form fields, 4 for renaming. The
  // value 5, for example, merges with outlines and renaming but no fields. With three pairs of
  // inputs that makes 24 runs, and the folder listing at the end shows that none of them left an
  // output.
  for (int options = 0; options < 8; ++options) {
    for (const auto& [one, two] : {std::pair{"damaged.pdf", "a.pdf"}, std::pair{"a.pdf", "damaged.pdf"},
                                   std::pair{"damaged.pdf", "damaged.pdf"}}) {
      auto m = Merge(Dir / one, Dir / two, Dir / "out.pdf");
      m->IncludeOutlines = options & 1;
      m->IncludeFormFields = options & 2;
      m->RenameLikeNameFields = options & 4;
      Strings msgs = Exec(m, false);
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0].rfind("Error: Error merging PDF files: ", 0), 0u) << msgs[0];
      EXPECT_NE(msgs[0].find(Dir / "damaged.pdf"), std::string::npos) << msgs[0];
    }
  }
  EXPECT_EQ(Dir.Names(), (Strings{"a.pdf", "damaged.pdf"}));
}

// An input that is a folder or a device, or an output that is a folder, is
// named with what is wrong, before anything is read or reported as merged.
TEST_F(PDFActions, InputsAndOutputsThatAreNotFilesAreNamed) {
  MakePDF(Dir / "a.pdf", 1, "Alpha");
  fs::create_directory(Dir / "folder");
  EXPECT_EQ(Exec(Merge(Dir / "folder", Dir / "a.pdf", Dir / "out.pdf"), false),
            (Strings{"Error: PDF File 1 is a folder: " + Dir / "folder"}));
  // /dev/zero exists and never reaches an end, so an action that began to read before looking at
  // the kind of file would not return.
  EXPECT_EQ(Exec(Merge(Dir / "a.pdf", "/dev/zero", Dir / "out.pdf"), false),
            (Strings{"Error: PDF File 2 is not a regular file: /dev/zero"}));
  EXPECT_EQ(Exec(Merge(Dir / "a.pdf", Dir / "a.pdf", Dir / "folder"), false),
            (Strings{"Error: Output PDF File is a folder: " + Dir / "folder"}));
  EXPECT_EQ(Exec(Stamp(Dir / "folder", Dir / "out.pdf", "x"), false),
            (Strings{"Error: Input PDF File is a folder: " + Dir / "folder"}));
  EXPECT_EQ(Exec(Stamp(Dir / "a.pdf", Dir / "folder", "x"), false),
            (Strings{"Error: Output PDF File is a folder: " + Dir / "folder"}));
  EXPECT_EQ(Exec(Convert(Dir / "a.pdf", Dir / "folder", TPDFOutputType::otText), false),
            (Strings{"Error: Output File is a folder: " + Dir / "folder"}));
  EXPECT_EQ(Exec(Convert("/dev/zero", Dir / "out.txt", TPDFOutputType::otText), false),
            (Strings{"Error: Source PDF File is not a regular file: /dev/zero"}));
  auto r = MakeObject<TQXPDFConvertToPDFAction>();
  r->SourceFile = Dir / "folder";
  r->OutputPDFFile = Dir / "out.pdf";
  EXPECT_EQ(Exec(r, false), (Strings{"Error: Source File is a folder: " + Dir / "folder"}));
  // A merge whose write fails reports no success first.
  Strings msgs = Exec(Merge(Dir / "a.pdf", Dir / "a.pdf", Dir / "missing/out.pdf"), false);
  // Exactly one message means that "Merged documents" was not sent before the write was tried.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rfind("Error: Error merging PDF files: Cannot write in " + Dir / "missing", 0), 0u) << msgs[0];
  EXPECT_EQ(Dir.Names(), (Strings{"a.pdf", "folder"}));
  EXPECT_TRUE(fs::is_empty(Dir / "folder"));
}

// An output that is a link stays a link (the file it names gets the
// result); a named pipe gets the bytes in place, from a merge and from a
// converter, and stays a pipe.
TEST_F(PDFActions, OutputsThroughLinksAndPipes) {
  MakePDF(Dir / "a.pdf", 1, "Alpha");
  fs::create_directory(Dir / "real");
  // The target is relative, so it is resolved from the folder that holds the link and not from the
  // working directory. It does not exist yet: the merge has to create the file through a link that
  // points at nothing.
  fs::create_symlink("real/out.pdf", Dir / "link.pdf");
  EXPECT_EQ(Exec(Merge(Dir / "a.pdf", Dir / "a.pdf", Dir / "link.pdf"), true), (Strings{"Success: Merged documents"}));
  // Renaming a finished temporary file onto the link's own name would have put a regular file in
  // its place.
  EXPECT_TRUE(fs::is_symlink(Dir / "link.pdf"));
  EXPECT_EQ(PageCount(Dir / "real/out.pdf"), 2);

  const std::string fifo = Dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs `write` while a thread empties the pipe, and returns the bytes that came through. The
  // thread is needed because a pipe holds a limited amount: with nobody reading, an action that
  // writes more than that would wait forever.
  auto readPipe = [&](const std::function<void()>& write) {
    // The test holds a writer of its own until the action is over, and
    // opens the reader before the action runs (neither open waits, as each
    // finds the other end): the reader sees the end only when the holder
    // closes, whatever the action did to the name, and however late its
    // thread starts.
    const int holder = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::string got;
    // The loop ends on 0, when every writer has closed, or on a negative result. The fd test
    // covers a failed open, in which case `got` stays empty and the caller's checks fail.
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
    });
    write();
    ::close(holder);
    // Must follow the closing of the holder, as the reader sees no end while that is open. It must
    // also come before the return, since until then the thread may still be adding to `got`.
    reader.join();
    return got;
  };
  const std::string merged =
      readPipe([&] { EXPECT_EQ(Exec(Merge(Dir / "a.pdf", Dir / "a.pdf", fifo), true), (Strings{"Success: Merged documents"})); });
  EXPECT_EQ(merged.rfind("%PDF", 0), 0u);
  const std::string text = readPipe([&] { Exec(Convert(Dir / "a.pdf", fifo, TPDFOutputType::otText), true); });
  EXPECT_NE(text.find("Alpha page 1"), std::string::npos) << text;
  struct stat st {};
  // An ordinary file under the same name would pass a plain existence check, so the type is
  // tested, and with lstat so that a link is not followed.
  EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(Dir.Names(), (Strings{"a.pdf", "link.pdf", "pipe", "real"}));
}

// --- insert text ------------------------------------------------------------------------------

TEST_F(PDFActions, InsertTextAtTopLeftPositionOnTheRange) {
  MakePDF(Dir / "in.pdf", 3, "Doc");
  // The page must show "STAMP & co": the bold tag is consumed and the entity becomes a plain
  // ampersand.
  auto e = Stamp(Dir / "in.pdf", Dir / "out.pdf", "<b>STAMP</b> &amp; co");
  e->TextOutX = "12.5";
  // An empty range means the first page only, so page 2 must stay unstamped.
  e->PageRange = "";
  EXPECT_EQ(Exec(e, true), (Strings{"Success: Added text to " + Dir / "out.pdf"}));
  EXPECT_NE(PageText(Dir / "out.pdf", 1).find("STAMP & co"), std::string::npos);
  EXPECT_EQ(PageText(Dir / "out.pdf", 2).find("STAMP"), std::string::npos);
  EXPECT_EQ(PageText(Dir / "in.pdf", 1).find("STAMP"), std::string::npos);
  // Where the word is: its box starts at x, a little below y (the line's
  // ascent above the capitals), measured from the top left in points.
  std::string bbox = Shell("pdftotext -q -bbox -f 1 -l 1 '" + Dir / "out.pdf" + "' -");
  // With -bbox, pdftotext writes each word as an element with its box in the attributes. The
  // search finds the word's text and then goes back to the opening tag in front of it to read the
  // left and top edges.
  size_t at = bbox.find(">STAMP<");
  ASSERT_NE(at, std::string::npos) << bbox;
  size_t open = bbox.rfind("<word", at);
  double xMin = 0, yMin = 0;
  ASSERT_EQ(sscanf(bbox.c_str() + open, "<word xMin=\"%lf\" yMin=\"%lf\"", &xMin, &yMin), 2);
  EXPECT_NEAR(xMin, 12.5, 2.0);
  EXPECT_GE(yMin, 100.0 - 1.0);
  EXPECT_LE(yMin, 100.0 + 6.0);

  // And drawn there: in a 72-dpi grey rendering of the page (one pixel a
  // point) the ink of the text starts at x and just below y.
  Shell("pdftoppm -q -r 72 -gray -f 1 -l 1 -singlefile '" + Dir / "out.pdf" + "' '" + Dir / "page" + "'");
  std::string pgm = ReadFile(Dir / "page.pgm");
  fs::remove(Dir / "page.pgm");
  int w = 0, h = 0, max = 0, used = 0;
  // A binary PGM has a short text header, one whitespace character and then a byte for each pixel.
  // %n stores the length of the header and is not counted in sscanf's result, hence 3. The pixels
  // start one byte after it, at used + 1.
  ASSERT_EQ(sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &max, &used), 3);
  const unsigned char* px = reinterpret_cast<const unsigned char*>(pgm.data()) + used + 1;
  ASSERT_GE(pgm.size(), static_cast<size_t>(used + 1 + w * h));
  // Starting from the far edges means that a page without ink leaves w and h here, which fail the
  // checks below.
  int inkLeft = w, inkTop = h;
  // Only the top 200 rows are scanned, because the page's own line of text is drawn at y 400 and
  // would otherwise count as ink. Values under 128 are darker than middle grey, which leaves out
  // the faint edges of smoothed letters.
  for (int yy = 0; yy < 200; ++yy)
    for (int xx = 0; xx < w; ++xx)
      if (px[yy * w + xx] < 128) {
        inkLeft = std::min(inkLeft, xx);
        inkTop = std::min(inkTop, yy);
      }
  EXPECT_NEAR(inkLeft, 13, 2);
  EXPECT_GE(inkTop, 100);
  EXPECT_LE(inkTop, 106);

  // A range with an open end runs to the last page, here pages 2 and 3.
  e->PageRange = "2-";
  e->EditInputFile = true;
  // With EditInputFile set the output name plays no part: this one has an unclosed "${" and the
  // run still succeeds.
  e->OutputPDFFile = "${NeverExpanded";
  EXPECT_EQ(Exec(e, true), (Strings{"Success: Added text to " + Dir / "in.pdf"}));
  EXPECT_EQ(PageText(Dir / "in.pdf", 1).find("STAMP"), std::string::npos);
  EXPECT_NE(PageText(Dir / "in.pdf", 3).find("STAMP"), std::string::npos);
  EXPECT_EQ(Dir.Names(), (Strings{"in.pdf", "out.pdf"}));
}

// The text is laid out a paragraph at a time: each line sits below the one
// before at the height of its own font (a tag that spans lines keeps its
// font on each, an empty line too), and a terminate between paragraphs ends
// the drawing with an error.
TEST_F(PDFActions, InsertTextLaysOutParagraphsAndStopsBetweenThem) {
  MakePDF(Dir / "in.pdf", 1, "Doc");
  TPDFDocument doc;
  doc.Load(Dir / "in.pdf");
  // Gives six lines: First, Big, an empty one, Bigger, "Last x" and y. The large font spans a
  // break and the empty line, and the bold tag is split over the last two lines.
  doc.InsertText("First<br><font size=7>Big<br><br>Bigger</font><br>Last <b>x<br>y</b>", 72, 100, {1});
  doc.Save(Dir / "out.pdf");
  std::string bbox = Shell("pdftotext -q -bbox -f 1 -l 1 '" + Dir / "out.pdf" + "' -");
  // Answers the top edge of a word's box, or -1 if the word is not on the page, which then fails
  // the comparisons that use it.
  auto top = [&](const std::string& word) {
    size_t at = bbox.find(">" + word + "<");
    if (at == std::string::npos) return -1.0;
    double xMin = 0, yMin = 0;
    sscanf(bbox.c_str() + bbox.rfind("<word", at), "<word xMin=\"%lf\" yMin=\"%lf\"", &xMin, &yMin);
    return yMin;
  };
  const double first = top("First"), big = top("Big"), bigger = top("Bigger"), last = top("Last"), y = top("y");
  ASSERT_GT(first, 99.0) << bbox;
  // The distance between the tops of two neighbouring lines is the height of the upper one. So y
  // minus Last measures a line in the normal font, and Last minus Bigger one in the large font. By
  // the same rule the step from First to Big has to be a normal height.
  const double line12 = y - last, line36 = last - bigger;
  EXPECT_GT(line12, 12.0);
  EXPECT_GT(line36, 2.5 * line12);
  EXPECT_NEAR(big - first, line12, 0.5);
  // Two lines of the large font: the empty one keeps it.
  EXPECT_NEAR(bigger - big, 2 * line36, 0.5);

  int asked = 0;
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  try {
    // The callback answers true on its third call. The count checked afterwards must be exactly 3:
    // the drawing stops at once and does not ask again, although 50 lines were given.
    doc.InsertText(text, 72, 100, {1}, [&] { return ++asked == 3; });
    ADD_FAILURE() << "not stopped";
  } catch (const EPDFError& e) {
    EXPECT_EQ(std::string(e.what()), "The text was not drawn: the action was terminated");
  }
  EXPECT_EQ(asked, 3);
  try {
    // One byte over the limit of 65536. The short line in front shows that the limit is applied to
    // each line, not just to the first.
    doc.InsertText("short\n" + std::string(65537, 'x'), 72, 100, {1});
    ADD_FAILURE() << "a line too long was drawn";
  } catch (const EPDFError& e) {
    EXPECT_EQ(std::string(e.what()), "A line of the text is longer than 65536 bytes: break it with <br> or a line break");
  }
}

// One action is reused, and each step puts right the value that failed before, so that the next
// check is the one reached. The positions have to be numbers from end to end: "2y" is refused
// although it begins with a digit.
TEST_F(PDFActions, InsertTextRefusesBadPositionsAndRangesLeavingTheInput) {
  MakePDF(Dir / "in.pdf", 2, "Doc");
  const std::string before = ReadFile(Dir / "in.pdf");
  auto e = Stamp(Dir / "in.pdf", Dir / "out.pdf", "x");
  e->TextOutX = "abc";
  EXPECT_EQ(Exec(e, false), (Strings{"Error: X location is not a valid integer: abc"}));
  e->TextOutX = "1";
  e->TextOutY = "2y";
  EXPECT_EQ(Exec(e, false), (Strings{"Error: Y location is not a valid integer: 2y"}));
  e->TextOutY = "1";
  e->OutputPDFFile = Dir / "missing/out.pdf";
  EXPECT_EQ(Exec(e, false), (Strings{"Error: Error creating output file: " + Dir / "missing/out.pdf"}));
  e->EditInputFile = true;
  // For a document of 2 pages these are a page past the end, a page before the first, a range that
  // runs backwards and a list with an item that is not a number.
  for (const char* range : {"3", "0", "2-1", "1,x"}) {
    e->PageRange = range;
    Strings msgs = Exec(e, false);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].rfind("Error: Error inserting text: Page range", 0), 0u) << msgs[0];
  }
  e->PageRange = "1";
  e->HTMLTextOut = "<span";  // kept as text, not a broken tag
  EXPECT_TRUE(Exec(e, true).size() == 1);
  EXPECT_TRUE(before != ReadFile(Dir / "in.pdf"));
  e->InputPDFFile = Dir / "none.pdf";
  EXPECT_EQ(Exec(e, false), (Strings{"Error: Input File not found: " + Dir / "none.pdf"}));
  EXPECT_EQ(Dir.Names(), (Strings{"in.pdf"}));
}

// Both actions must report that they cannot write and leave the folder empty, although they fail
// with different messages: inserting text names the output file, merging names the place it could
// not write in.
TEST_F(PDFActions, AReadOnlyFolderFailsCleanly) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  MakePDF(Dir / "in.pdf", 1, "Doc");
  fs::create_directory(Dir / "ro");
  // Read and execute without write: the folder can be listed and entered, but nothing can be
  // created in it.
  fs::permissions(Dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(Exec(Stamp(Dir / "in.pdf", Dir / "ro/out.pdf", "x"), false),
            (Strings{"Error: Error creating output file: " + Dir / "ro/out.pdf"}));
  Strings msgs = Exec(Merge(Dir / "in.pdf", Dir / "in.pdf", Dir / "ro/out.pdf"), false);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rfind("Error: Error merging PDF files: Cannot write in ", 0), 0u) << msgs[0];
  // TTempFolder's clean-up adds permissions only on its own top folder, so this one is made
  // writable again here; anything a run had left inside could not be removed otherwise.
  fs::permissions(Dir / "ro", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(Dir / "ro"));
}

// These are plain functions on strings, so the test needs neither the fixture's folder nor
// InitCore.
TEST(PDFGrammar, PageRangesAndHTML) {
  EXPECT_EQ(ParsePageRange("", 5), (std::vector<int>{1}));
  // Spaces are ignored, and the result is sorted with repeats removed, so page 2, named twice
  // here, appears once.
  EXPECT_EQ(ParsePageRange(" 4, 1-2 ,2", 5), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(ParsePageRange("3-", 5), (std::vector<int>{3, 4, 5}));
  // With 5 pages, "1-9" is refused and not cut down to the last page. A range may leave out its
  // end, as "3-" does, but not its start, so "-2" fails.
  for (const char* bad : {"0", "6", "a", "1-9", "3-2", "1,,2", "-2"}) EXPECT_THROW(ParsePageRange(bad, 5), EPDFError) << bad;
  // Tag names match in either case. The &lt; stays escaped because the result is markup too, while
  // the numeric forms become letters: 65 is A, and hexadecimal 42 is 66, which is B.
  EXPECT_EQ(HTMLToPangoMarkup("<B>Build</b> 12<br>a &lt; b &#65;&#x42;"), "<b>Build</b> 12\na &lt; b AB");
  EXPECT_EQ(HTMLToPangoMarkup("<font face=\"Serif\" color=red size=5>x</font>"),
            "<span font_family=\"Serif\" foreground=\"red\" size=\"18pt\">x</span>");
  // Pango accepts only properly nested tags, so when </i> arrives with <b> still open, the bold is
  // closed first and opened again after it. The bold left open at the end is closed, the bare
  // ampersand is escaped and the unknown div is dropped, keeping its text.
  EXPECT_EQ(HTMLToPangoMarkup("<i>open <b>both</i> & <div>x</div>"), "<i>open <b>both</b></i><b> &amp; x</b>");
  // The Windows line end becomes one newline and the paragraph tag adds another, which leaves an
  // empty line between a and b.
  EXPECT_EQ(HTMLToPangoMarkup("a\r\n<p>b"), "a\n\nb");
}

// --- conversions -----------------------------------------------------------------------------

TEST_F(PDFActions, ConvertToTIFFTextAndTheOtherFormats) {
  MakePDF(Dir / "in.pdf", 3, "Doc");
  EXPECT_EQ(Exec(Convert(Dir / "in.pdf", Dir / "out.tiff", TPDFOutputType::otTIFF), true),
            (Strings{"Information: Converting to TIFF", "Information: Output to " + Dir / "out.tiff",
                     "Success: Processed 3 pages"}));
  TIFF* tif = TIFFOpen((Dir / "out.tiff").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  int dirs = 0;
  // TIFFOpen already stands on the first page's directory, so the body runs once before moving on;
  // a while loop would count one page too few.
  do {
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    ++dirs;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  EXPECT_EQ(dirs, 3);

  Exec(Convert(Dir / "in.pdf", Dir / "out.txt", TPDFOutputType::otText), true);
  std::string text = ReadFile(Dir / "out.txt");
  EXPECT_NE(text.find("Doc page 1"), std::string::npos);
  EXPECT_NE(text.find("Doc page 3"), std::string::npos);
  Exec(Convert(Dir / "in.pdf", Dir / "out.html", TPDFOutputType::otHTML), true);
  EXPECT_NE(ReadFile(Dir / "out.html").find("Doc page 2"), std::string::npos);
  Exec(Convert(Dir / "in.pdf", Dir / "out.xhtml", TPDFOutputType::otXHTML), true);
  EXPECT_NE(ReadFile(Dir / "out.xhtml").find("xhtml"), std::string::npos);
  Exec(Convert(Dir / "in.pdf", Dir / "out.rtf", TPDFOutputType::otRTF), true);
  std::string rtf = ReadFile(Dir / "out.rtf");
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(rtf.find("Doc page 3"), std::string::npos);
  Exec(Convert(Dir / "in.pdf", Dir / "out.xlsx", TPDFOutputType::otExcel), true);
  // An .xlsx workbook is a ZIP archive, and those begin with the letters PK.
  EXPECT_EQ(ReadFile(Dir / "out.xlsx").substr(0, 2), "PK");
  Exec(Convert(Dir / "in.pdf", Dir / "p.jpg", TPDFOutputType::otJPEG), true);
  // FF D8 is the marker that opens each JPEG stream. The third page's file is read, which checks
  // the numbering as well.
  EXPECT_EQ(ReadFile(Dir / "p_3.jpg").substr(0, 2), "\xFF\xD8");
  Exec(Convert(Dir / "in.pdf", Dir / "p.bmp", TPDFOutputType::otBMP), true);
  std::string bmp = ReadFile(Dir / "p_2.bmp");
  // The two BMP headers take 14 and 40 bytes, so anything over 54 has pixel data too, and the read
  // of byte 28 below is within the file. That byte is the low half of the bits per pixel.
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<int>(bmp[28]), 32);
  Exec(Convert(Dir / "in.pdf", Dir / "p.emf", TPDFOutputType::otEMF), true);
  // An EMF header carries the signature " EMF", with its leading space, at offset 40.
  EXPECT_EQ(ReadFile(Dir / "p.emf").substr(40, 4), " EMF");
  // The first page keeps the name that was asked for and numbering starts with _2 for the second,
  // so there is no file ending in _1. The listing also shows that no work files were left.
  EXPECT_EQ(Dir.Names(), (Strings{"in.pdf", "out.html", "out.rtf", "out.tiff", "out.txt", "out.xhtml", "out.xlsx",
                                  "p.bmp", "p.emf", "p.jpg", "p_2.bmp", "p_2.emf", "p_2.jpg", "p_3.bmp", "p_3.emf",
                                  "p_3.jpg"}));

  EXPECT_EQ(Exec(Convert(Dir / "in.pdf", Dir / "u.out", TPDFOutputType::otUnknown), false),
            (Strings{"Error: Unknown output type"}));
  EXPECT_FALSE(fs::exists(Dir / "u.out"));
}

// Page images are rendered a few pages at a time, and the files of a batch
// are gone before the next is rendered: a long document never has all its
// pages in memory or in the work folder. A stand-in renderer on PATH logs
// each call (its page range and the page files already there) and hands on
// to the real one.
TEST_F(PDFActions, PageImagesAreRenderedAndFreedABatchAtATime) {
  // 19 pages do not divide evenly, so the batches of 8 have to come out as 1 to 8, 9 to 16 and a
  // short last one, 17 to 19.
  MakePDF(Dir / "in.pdf", 19, "Doc");
  fs::create_directory(Dir / "bin");
  const std::string real = Shell("command -v pdftoppm");
  ASSERT_FALSE(real.empty());
  // The loop over the arguments leaves the last one, the output prefix, in `prefix`, and the page
  // files are counted in that prefix's folder. The log takes arguments 3, 5 and 7, which are the
  // resolution and the first and last page. A change in the order of the options passed to
  // pdftoppm therefore changes the log and the expected text below.
  std::ofstream(Dir / "bin/pdftoppm") << "#!/bin/sh\n"
                                          "prefix=; for a; do prefix=$a; done\n"
                                          "echo \"$3 $5 $7 $(ls \"$(dirname \"$prefix\")\" | grep -c '[.]ppm$')\" >> '"
                                       << Dir / "calls.log" << "'\nexec " << real.substr(0, real.size() - 1) << " \"$@\"\n";
  fs::permissions(Dir / "bin/pdftoppm", fs::perms::owner_all);
  // Copied into a string because getenv points into the environment, which the next line changes.
  const std::string path = getenv("PATH");
  setenv("PATH", (Dir / "bin:" + path).c_str(), 1);
  Strings tiff = Exec(Convert(Dir / "in.pdf", Dir / "out.tiff", TPDFOutputType::otTIFF), true);
  const std::string tiffCalls = ReadFile(Dir / "calls.log");
  // The script appends to its log, so the file is removed to let the second conversion start with
  // an empty one.
  fs::remove(Dir / "calls.log");
  Exec(Convert(Dir / "in.pdf", Dir / "p.bmp", TPDFOutputType::otBMP), true);
  const std::string bmpCalls = ReadFile(Dir / "calls.log");
  // PATH is put back before the checks, as an ASSERT that failed would leave the test at once and
  // pass the changed value on to later tests.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(tiff.back(), "Success: Processed 19 pages");
  // -r 96, then the range; no page file is left from the batch before.
  EXPECT_EQ(tiffCalls, "96 1 8 0\n96 9 16 0\n96 17 19 0\n");
  EXPECT_EQ(bmpCalls, tiffCalls);

  TIFF* tif = TIFFOpen((Dir / "out.tiff").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  int dirs = 0;
  do {
    uint16_t page = 0, pages = 0;
    TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages);
    // The stored page number counts from 0, so it runs from 0 to 18 while the total stays 19. A
    // number that started again with each batch would fail at the ninth page.
    EXPECT_EQ(page, dirs);
    EXPECT_EQ(pages, 19);
    ++dirs;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  EXPECT_EQ(dirs, 19);
  // Each BMP is its own page.
  Shell("pdftoppm -q -r 96 -f 17 -l 17 -singlefile '" + Dir / "in.pdf" + "' '" + Dir / "page17" + "'");
  std::string ppm = ReadFile(Dir / "page17.ppm");
  // Page 17 is the first of the third batch, so an index that was not carried over from batch to
  // batch would give another page's picture here.
  std::string bmp = ReadFile(Dir / "p_17.bmp");
  int w = 0, h = 0, max = 0, used = 0;
  ASSERT_EQ(sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used), 3);
  std::vector<uint8_t> rgb(ppm.begin() + used + 1, ppm.end());
  // Compared inside EXPECT_TRUE so that a difference does not print two whole images.
  EXPECT_TRUE(bmp == MakeBMP32(w, h, rgb));
}

// Each way a converter can end badly has to arrive as an EPDFError with a message of its own: too
// slow, stopped, a failing exit code, a crash, or a program that cannot be found. The ADD_FAILURE
// after each call is reached only if nothing was raised.
TEST_F(PDFActions, ConvertersAreBoundedAndStoppable) {
  // A converter that does not end in time is ended with its process tree;
  // one whose action is terminated is ended at once.
  SetConverterTimeout(1);
  try {
    RunConverter({"sleep", "30"}, nullptr);
    ADD_FAILURE() << "no time-out";
  } catch (const EPDFError& e) {
    EXPECT_NE(std::string(e.what()).find("sleep did not finish within"), std::string::npos) << e.what();
  }
  // The limit set above stays in force for the process, so without this line later conversions
  // would be cut off as well.
  SetConverterTimeout(120000);
  auto terminate = std::make_shared<TEvent>(true, true);
  try {
    RunConverter({"sleep", "30"}, terminate);
    ADD_FAILURE() << "not stopped";
  } catch (const EPDFError& e) {
    // The wording tells this end from a time-out, which says "did not finish within".
    EXPECT_EQ(std::string(e.what()), "sleep was stopped");
  }
  try {
    // What the program wrote to its error output is added to the message, without the newline that
    // echo puts at the end.
    RunConverter({"sh", "-c", "echo broken >&2; exit 3"}, nullptr);
    ADD_FAILURE();
  } catch (const EPDFError& e) {
    EXPECT_EQ(std::string(e.what()), "sh failed (exit code 3): broken");
  }
  try {
    // $$ is the shell's own process number, so the converter itself dies from the signal and not a
    // child of it. Signal 11 is reported as a crash, separately from an exit code.
    RunConverter({"sh", "-c", "kill -SEGV $$"}, nullptr);
    ADD_FAILURE();
  } catch (const EPDFError& e) {
    EXPECT_EQ(std::string(e.what()), "sh crashed (signal 11)");
  }
  EXPECT_THROW(RunConverter({"no-such-converter-program"}, nullptr), EPDFError);
  // Checked before any program runs.
  MakePDF(Dir / "in.pdf", 1, "Doc");
  auto r = MakeObject<TQXPDFConvertToPDFAction>();
  r->OutputPDFFile = Dir / "out.pdf";
  r->SourceFile = Dir / "in.pdf";
  // The file exists, so it is the extension that is refused, and this message gives only the file
  // name without its folder.
  EXPECT_EQ(Exec(r, false), (Strings{"Error: Source type unknown: in.pdf"}));
  // An extension in capitals is accepted as RTF, so the run gets as far as finding that the file
  // is missing.
  r->SourceFile = Dir / "missing.RTF";
  EXPECT_EQ(Exec(r, false), (Strings{"Error: Source File not found: " + Dir / "missing.RTF"}));
}

// One run of LibreOffice (slow): a good RTF becomes a PDF, a file it cannot
// read fails cleanly.
TEST_F(PDFActions, RTFToPDFThroughLibreOffice) {
  std::ofstream(Dir / "Notes.RTF") << "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 Release notes 5.0\\par}";
  auto r = MakeObject<TQXPDFConvertToPDFAction>();
  r->SourceFile = Dir / "Notes.RTF";
  r->OutputPDFFile = Dir / "Notes.pdf";
  EXPECT_EQ(Exec(r, true), (Strings{"Success: Converted RTF file to PDF"}));
  EXPECT_NE(PageText(Dir / "Notes.pdf", 1).find("Release notes 5.0"), std::string::npos);
  // Nothing that LibreOffice made on the way may remain beside the two files. Names are sorted by
  // byte value, so the capitals of RTF come before pdf.
  EXPECT_EQ(Dir.Names(), (Strings{"Notes.RTF", "Notes.pdf"}));
}

// Excel output is the binary workbook a user opens as .xls (written by
// LibreOffice Calc), one sheet per page; an output named .xlsx gets the
// Office Open XML workbook.
TEST_F(PDFActions, ExcelOutputIsABinaryWorkbookUnlessXLSXIsAsked) {
  MakePDF(Dir / "in.pdf", 3, "Doc");
  EXPECT_EQ(Exec(Convert(Dir / "in.pdf", Dir / "out.xls", TPDFOutputType::otExcel), true).back(),
            "Success: Processed 3 pages");
  // ReadXLS gives an empty result for a file that is not such a workbook, so a wrong format shows
  // up as a version of 0 in the checks below and not as a crash.
  TXLSWorkbook book = ReadXLS(Dir / "out.xls");
  EXPECT_EQ(book.Version, 0x0600);
  EXPECT_EQ(book.Kind, 0x0005);
  EXPECT_EQ(book.Sheets, (Strings{"Page 1", "Page 2", "Page 3"}));
  EXPECT_NE(book.Stream.find("Doc page 2"), std::string::npos);
  // The extension alone chooses between the two workbook formats, since the output type is otExcel
  // in both runs, and its case does not matter.
  Exec(Convert(Dir / "in.pdf", Dir / "out.XLSX", TPDFOutputType::otExcel), true);
  EXPECT_EQ(ReadFile(Dir / "out.XLSX").substr(0, 2), "PK");
  EXPECT_EQ(Dir.Names(), (Strings{"in.pdf", "out.XLSX", "out.xls"}));
}

// --- page models ---------------------------------------------------------------------------------

TEST(PDFPages, ReadWriteAndTheFormatLogic) {
  auto edit = MakeObject<TQXPDFEditAction>();
  edit->OutputPDFFile = "o.pdf";
  edit->EditInputFile = false;
  edit->HTMLTextOut = "a\r\nb";
  auto page = MakeObject<TPDFEditFrame>();
  page->ReadActionData(TRef<IQXAction>(edit));
  EXPECT_EQ(page->PageName(), "Insert Text Options");
  EXPECT_TRUE(page->edtOutput.Enabled);
  // Each call of the click handler turns the check box over. Three calls starting from unchecked
  // leave it checked, which is what the action receives when the page is written back. The output
  // box is enabled only while the input is not being edited in place.
  page->chkEditInputClick();
  EXPECT_FALSE(page->edtOutput.Enabled);
  page->chkEditInputClick();
  EXPECT_TRUE(page->edtOutput.Enabled);
  page->chkEditInputClick();
  page->edtXLoc.Text = "5";
  page->WriteActionData(TRef<IQXAction>(edit));
  EXPECT_TRUE(edit->EditInputFile);
  EXPECT_EQ(edit->TextOutX, "5");
  // The text goes through the page's control and back, and has to keep its Windows line end.
  EXPECT_EQ(edit->HTMLTextOut, "a\r\nb");

  auto conv = MakeObject<TQXPDFConvertPDFToOtherAction>();
  auto cp = MakeObject<TPDFConvertPDFToOtherFrame>();
  cp->ReadActionData(TRef<IQXAction>(conv));
  // A new action has no type yet, and the page shows HTML for it. Writing the page back then
  // stores HTML, even though the user chose nothing.
  EXPECT_TRUE(cp->rbHTML.Checked);
  cp->WriteActionData(TRef<IQXAction>(conv));
  EXPECT_EQ(conv->OutputType, TPDFOutputType::otHTML);
  // With no output name there is no extension to replace, so the box stays empty. Once it holds
  // report.pdf, the same click turns that into report.xls.
  cp->RadioMouseUp(cp->rbExcel);
  EXPECT_EQ(cp->edtOutput.Text, "");
  cp->edtOutput.Text = "report.pdf";
  cp->RadioMouseUp(cp->rbExcel);
  EXPECT_EQ(cp->edtOutput.Text, "report.xls");
  EXPECT_TRUE(cp->rbExcel.Checked && !cp->rbHTML.Checked);
  // A chosen file works the other way round, as its extension selects the format without regard to
  // case. This one is also rewritten, from .HTML to .htm, while .xhtm below stays as it is.
  cp->OutputChosen("/x/page.HTML");
  EXPECT_EQ(cp->edtOutput.Text, "/x/page.htm");
  EXPECT_TRUE(cp->rbHTML.Checked);
  cp->OutputChosen("doc.xhtm");
  EXPECT_EQ(cp->edtOutput.Text, "doc.xhtm");
  EXPECT_TRUE(cp->rbXHTML.Checked);
  cp->OutputChosen("pic.Txt");
  EXPECT_TRUE(cp->rbText.Checked);
  // An unknown extension leaves the earlier choice, here Text, as it was.
  cp->OutputChosen("odd.zip");
  EXPECT_TRUE(cp->rbText.Checked);
  // A hidden button keeps the action's type.
  cp->OutputChosen("pic.png");
  // The output types include no PNG, so writing the page with this button checked must not touch
  // the type the action already has: the JPEG set below survives.
  EXPECT_TRUE(cp->rbPNG.Checked);
  conv->OutputType = TPDFOutputType::otJPEG;
  cp->WriteActionData(TRef<IQXAction>(conv));
  EXPECT_EQ(conv->OutputType, TPDFOutputType::otJPEG);
  EXPECT_EQ(cp->edtOutput.Text, "pic.png");

  // Browsing through the host's dialog.
  std::string seenFilter;
  // The handler stands in for the host's file dialog: it records what it was asked, fills in a
  // name, and answers true as if the user had accepted.
  SetBrowseForFile([&](const std::string&, const TRef<IQXAction>&, const std::string& title, const std::string& filter,
                       std::string& chosen) {
    seenFilter = title + "|" + filter;
    chosen = "/out/report.TIFF";
    return true;
  });
  cp->BrowseOutput();
  // The browsed name goes through the same choice of format, but .TIFF is kept as it was typed.
  EXPECT_EQ(cp->edtOutput.Text, "/out/report.TIFF");
  EXPECT_TRUE(cp->rbTIFF.Checked);
  EXPECT_EQ(seenFilter, std::string("Select File|") + cOutputBrowseFilter);
  auto merge = MakeObject<TPDFMergeFrame>();
  // The same handler serves the merge page, where the name goes into the box unchanged although it
  // is not a PDF: the filter only guides the dialog.
  merge->BrowseFile2();
  EXPECT_EQ(merge->edtFile2.Text, "/out/report.TIFF");
  EXPECT_EQ(seenFilter, "Select File|PDF Files (*.pdf)|*.pdf|All Files|*.*");
  // The handler refers to the local seenFilter, so it has to be taken out before this test
  // returns. From here on no dialog is available.
  SetBrowseForFile(nullptr);
  auto rtf = MakeObject<TPDFConvertToPDFFrame>();
  // The pages' fixed texts.
  auto captions = [](std::initializer_list<const std::string*> texts) {
    Strings out;
    for (const std::string* t : texts) out.push_back(*t);
    return out;
  };
  EXPECT_EQ(captions({&merge->grpFiles.Caption, &merge->lblFile1.Caption, &merge->lblFile2.Caption,
                      &merge->grpOutput.Caption, &merge->grpOptions.Caption}),
            (Strings{"PDF files to merge", "File 1", "File 2", "Output file", "Options"}));
  EXPECT_EQ(captions({&page->grpSource.Caption, &page->grpOutput.Caption, &page->grpText.Caption,
                      &page->lblXLoc.Caption, &page->lblYLoc.Caption, &page->lblPageRange.Caption,
                      &page->lblText.Caption, &page->lblNote.Caption}),
            (Strings{"Source file", "Output PDF file", "Insert text", "X location", "Y location", "Page range",
                     "HTML formatted text", "NOTE: Co-ordinates are\nmeasured from the top\nleft hand corner"}));
  EXPECT_EQ(captions({&rtf->grpSource.Caption, &rtf->grpOutput.Caption, &rtf->lblFormats.Caption}),
            (Strings{"Source file", "Output PDF file", "The following formats are supported: RTF"}));
  EXPECT_EQ(captions({&cp->grpSource.Caption, &cp->grpOutput.Caption, &cp->grpFormat.Caption}),
            (Strings{"Source PDF file", "Output file", "Output format"}));
  // With no handler installed, browsing does nothing and the box stays empty.
  rtf->BrowseFile1();
  EXPECT_EQ(rtf->edtFile1.Text, "");
  EXPECT_EQ(rtf->PageName(), "Convert Options");
}

}  // namespace
