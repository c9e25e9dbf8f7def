/*
 * Moves settings between the PDF actions and the controls of their designer pages, with one frame
 * class per action. ReadActionData fills the controls and keeps the action in FAction, which
 * Browse later passes to the file dialog; WriteActionData copies the controls back, so edits reach
 * the action only then. The dialog itself is a callback shared by the frames, installed through
 * SetBrowseForFile and guarded by a mutex. On the page that converts a PDF to other formats, the
 * output name and the radio buttons follow each other: a chosen file selects a button, and a
 * clicked button changes the extension.
 */
#include "Packages/PDF/Kestro.Packages.PDF.Frames.h"

#include <filesystem>
#include <mutex>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace QXPDF {

using Kestro::Core::TInterfacedObject;

const char* const cPDFBrowseFilter = "PDF Files (*.pdf)|*.pdf|All Files|*.*";
const char* const cRTFBrowseFilter = "RTF Files (*.rtf)|*.rtf|All Files|*.*";
// Labels and patterns alternate between bars, and a semicolon joins patterns of one entry. XHTML
// has no entry here, yet OutputChosen recognises its extensions when such a file is picked under
// All Files.
const char* const cOutputBrowseFilter =
    "HTML Files (*.htm,*.html)|*.htm;*.html|Bitmap Files (*.bmp)|*.bmp|Excel Files (*.xls)|*.xls|Jpeg Files "
    "(*.jpg)|*.jpg|EMF Files (*.emf)|*.emf|TIFF Files (*.tiff)|*.tiff|RTF Files (*.rtf)|*.rtf|Text Files "
    "(*.txt)|*.txt|All Files|*.*";

namespace {
std::mutex GBrowseLock;  // guards GBrowse
TBrowseForFile GBrowse;

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes of
  // UTF-8 names can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only the last extension is replaced, and a name without one gains it: with ".txt", "a.b.pdf"
// becomes "a.b.txt" and "report" becomes "report.txt".
std::string WithExtension(const std::string& name, const std::string& ext) {
  return std::filesystem::path(name).replace_extension(ext).string();
}

template <class A>
A& As(const TRef<IQXAction>& action) {
  // The designer hands each page its own action class; anything else is a
  // programming error of the caller.
  auto* a = dynamic_cast<A*>(action.Get());
  // A null action ends here too, because dynamic_cast of a null pointer gives null.
  if (!a) throw std::logic_error("The page was given an action of another class");
  return *a;
}
}  // namespace

// An empty callback turns browsing off: Browse then returns false. A Browse already running keeps
// the copy it took.
void SetBrowseForFile(TBrowseForFile browse) {
  std::lock_guard guard(GBrowseLock);
  GBrowse = std::move(browse);
}

KS_BEGIN_CLASS(TPDFFrame, TInterfacedObject)
KS_END_CLASS
KS_BEGIN_CLASS(TPDFMergeFrame, TPDFFrame)
KS_END_CLASS
KS_BEGIN_CLASS(TPDFEditFrame, TPDFFrame)
KS_END_CLASS
KS_BEGIN_CLASS(TPDFConvertToPDFFrame, TPDFFrame)
KS_END_CLASS
KS_BEGIN_CLASS(TPDFConvertPDFToOtherFrame, TPDFFrame)
KS_END_CLASS

bool TPDFFrame::Browse(TEditControl& edit, const std::string& filter) {
  TBrowseForFile browse;
  {
    // The callback is copied under the lock and called after it is released, so an open dialog
    // does not block SetBrowseForFile, and a callback may call that itself without deadlock.
    std::lock_guard guard(GBrowseLock);
    browse = GBrowse;
  }
  std::string chosen;
  // With no callback or a cancelled dialog the edit keeps its text, since the choice goes into a
  // separate string first.
  if (!browse || !browse(edit.Text, FAction, "Select File", filter, chosen)) return false;
  edit.Text = chosen;
  return true;
}

// --- merge ---------------------------------------------------------------------

void TPDFMergeFrame::ReadActionData(const TRef<IQXAction>& action) {
  FAction = action;
  auto& a = As<TQXPDFMergeAction>(action);
  edtFile1.Text = a.PDFFile1;
  edtFile2.Text = a.PDFFile2;
  edtOutput.Text = a.OutputPDFFile;
  cbOutlines.Checked = a.IncludeOutlines;
  cbFormFields.Checked = a.IncludeFormFields;
  cbRenameFields.Checked = a.RenameLikeNameFields;
}

void TPDFMergeFrame::WriteActionData(const TRef<IQXAction>& action) {
  // The cast comes before any assignment, so an action of another class raises with its settings
  // untouched.
  auto& a = As<TQXPDFMergeAction>(action);
  a.PDFFile1 = edtFile1.Text;
  a.PDFFile2 = edtFile2.Text;
  a.OutputPDFFile = edtOutput.Text;
  a.IncludeOutlines = cbOutlines.Checked;
  a.IncludeFormFields = cbFormFields.Checked;
  a.RenameLikeNameFields = cbRenameFields.Checked;
}

// --- insert text -------------------------------------------------------------------

void TPDFEditFrame::ReadActionData(const TRef<IQXAction>& action) {
  FAction = action;
  auto& a = As<TQXPDFEditAction>(action);
  edtFile1.Text = a.InputPDFFile;
  edtOutput.Text = a.OutputPDFFile;
  edtXLoc.Text = a.TextOutX;
  edtYLoc.Text = a.TextOutY;
  edtPageRange.Text = a.PageRange;
  chkEditInput.Checked = a.EditInputFile;
  memText = a.HTMLTextOut;
  UpdateControls();
}

void TPDFEditFrame::WriteActionData(const TRef<IQXAction>& action) {
  auto& a = As<TQXPDFEditAction>(action);
  a.InputPDFFile = edtFile1.Text;
  a.OutputPDFFile = edtOutput.Text;
  // Position and page range go back as typed; nothing is parsed or checked here.
  a.TextOutX = edtXLoc.Text;
  a.TextOutY = edtYLoc.Text;
  a.PageRange = edtPageRange.Text;
  a.EditInputFile = chkEditInput.Checked;
  a.HTMLTextOut = memText;
}

void TPDFEditFrame::chkEditInputClick() {
  // The handler flips the box itself, so a caller must not have changed Checked already.
  // UpdateControls follows the flip, as it follows the loading in ReadActionData.
  chkEditInput.Checked = !chkEditInput.Checked;
  UpdateControls();
}

// --- convert to PDF -------------------------------------------------------------------

void TPDFConvertToPDFFrame::ReadActionData(const TRef<IQXAction>& action) {
  FAction = action;
  auto& a = As<TQXPDFConvertToPDFAction>(action);
  edtFile1.Text = a.SourceFile;
  edtOutput.Text = a.OutputPDFFile;
}

void TPDFConvertToPDFFrame::WriteActionData(const TRef<IQXAction>& action) {
  auto& a = As<TQXPDFConvertToPDFAction>(action);
  a.SourceFile = edtFile1.Text;
  a.OutputPDFFile = edtOutput.Text;
}

// --- convert PDF --------------------------------------------------------------------------

TPDFConvertPDFToOtherFrame::TPDFConvertPDFToOtherFrame()
    : rbHTML{"HTML", true, false, TPDFOutputType::otHTML},
      rbBitmap{"Bitmap", true, false, TPDFOutputType::otBMP},
      rbXHTML{"XHTML", true, false, TPDFOutputType::otXHTML},
      rbEMF{"EMF", true, false, TPDFOutputType::otEMF},
      rbTIFF{"TIFF", true, false, TPDFOutputType::otTIFF},
      rbExcel{"Excel", true, false, TPDFOutputType::otExcel},
      rbJPG{"Jpeg", true, false, TPDFOutputType::otJPEG},
      rbRTF{"RTF", true, false, TPDFOutputType::otRTF},
      rbText{"Text", true, false, TPDFOutputType::otText},
      rbPNG{"PNG", false},
      rbSVG{"SVG", false},
      rbWMF{"WMF", false} {}

// Check clears only the buttons listed here, so a new button must be added or it could stay
// checked beside another.
std::vector<TRadioControl*> TPDFConvertPDFToOtherFrame::Buttons() {
  return {&rbHTML, &rbBitmap, &rbXHTML, &rbEMF, &rbTIFF, &rbExcel, &rbJPG, &rbRTF, &rbText, &rbPNG, &rbSVG, &rbWMF};
}

void TPDFConvertPDFToOtherFrame::Check(TRadioControl& button) {
  for (TRadioControl* b : Buttons()) b->Checked = b == &button;
}

void TPDFConvertPDFToOtherFrame::ReadActionData(const TRef<IQXAction>& action) {
  FAction = action;
  auto& a = As<TQXPDFConvertPDFToOtherAction>(action);
  edtFile1.Text = a.SourcePDFFile;
  edtOutput.Text = a.OutputFile;
  // HTML is the fallback when no visible button has the action's type. For otTIFF, HTML is checked
  // first, then the loop reaches rbTIFF and Check moves the mark there.
  Check(rbHTML);
  for (TRadioControl* b : Buttons())
    if (b->Visible && b->Type == a.OutputType) Check(*b);
}

void TPDFConvertPDFToOtherFrame::WriteActionData(const TRef<IQXAction>& action) {
  auto& a = As<TQXPDFConvertPDFToOtherAction>(action);
  a.SourcePDFFile = edtFile1.Text;
  a.OutputFile = edtOutput.Text;
  // A hidden button stands for no output type: the action keeps its own.
  for (TRadioControl* b : Buttons())
    if (b->Checked && b->Visible) a.OutputType = b->Type;
}

void TPDFConvertPDFToOtherFrame::BrowseOutput() {
  std::string before = edtOutput.Text;
  // Browse has already stored the new name; OutputChosen then matches the button to it. Cancelling
  // leaves both alone.
  if (Browse(edtOutput, cOutputBrowseFilter)) OutputChosen(edtOutput.Text);
}

void TPDFConvertPDFToOtherFrame::OutputChosen(const std::string& fileName) {
  edtOutput.Text = fileName;
  // Upper case makes the match ignore case: "Page.Aspx" becomes "Page.htm" with HTML checked. An
  // extension not listed keeps the current button.
  const std::string ext = Upper(std::filesystem::path(fileName).extension().string());
  if (ext == ".HTM" || ext == ".HTML" || ext == ".ASPX" || ext == ".ASP") {
    edtOutput.Text = WithExtension(fileName, ".htm");
    Check(rbHTML);
  } else if (ext == ".BMP") {
    Check(rbBitmap);
  } else if (ext == ".PNG") {
    Check(rbPNG);
  } else if (ext == ".XLS") {
    Check(rbExcel);
  } else if (ext == ".EMF") {
    Check(rbEMF);
  } else if (ext == ".WMF") {
    Check(rbWMF);
  } else if (ext == ".TIFF") {
    Check(rbTIFF);
  } else if (ext == ".XHTML" || ext == ".XHTM") {
    Check(rbXHTML);
  } else if (ext == ".SVG") {
    Check(rbSVG);
  } else if (ext == ".RTF") {
    Check(rbRTF);
  } else if (ext == ".TXT") {
    Check(rbText);
  } else if (ext == ".JPG") {
    Check(rbJPG);
  }
}

void TPDFConvertPDFToOtherFrame::RadioMouseUp(TRadioControl& button) {
  Check(button);
  if (edtOutput.Text.empty()) return;
  static const std::pair<const char*, const char*> cExtensions[] = {
      {"HTML", ".html"}, {"Bitmap", ".bmp"}, {"XHTML", ".xhtml"}, {"Excel", ".xls"}, {"WMF", ".wmf"}, {"EMF", ".emf"},
      {"Jpeg", ".jpg"},  {"PNG", ".png"},    {"TIFF", ".tiff"},   {"RTF", ".rtf"},   {"Text", ".txt"}, {"SVG", ".svg"}};
  // The caption is the key, so a caption changed in the constructor must change in this table too,
  // or the name keeps its old extension. Clicking Jpeg turns "out.htm" into "out.jpg".
  for (auto& [caption, ext] : cExtensions)
    if (button.Caption == caption) edtOutput.Text = WithExtension(edtOutput.Text, ext);
}

}  // namespace QXPDF
