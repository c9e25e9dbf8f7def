/*
 * Runs four kinds of PDF job as actions: merging two files, stamping text on pages, turning RTF
 * into PDF and turning PDF into other formats. The class blocks near the top register the stored
 * properties. A run enters through the base class, which makes a document and passes it to the
 * action's DoPDFOperation. That method expands the property texts, checks the paths, and then does
 * the work inside a try block. Failures caught there become an error message and a false result,
 * and success is reported after the output is written.
 */
#include "Packages/PDF/Kestro.Packages.PDF.Actions.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Packages/PDF/Kestro.Packages.PDF.Converters.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace QXPDF {

using Kestro::Core::SerializeAsAlias;
using Kestro::Core::TExpandedTextAttribute;
using Kestro::Core::TStatusTag;

namespace {
namespace fs = std::filesystem;

// A number as a position text holds it ("12.5", " 40 "); false when
// the text is not one number.
bool ParseFloat(const std::string& text, double& value) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod skips leading blanks itself, so only trailing ones are stepped over by hand: " 40 "
  // gives 40 and stops at the last blank. The decimal sign follows the C locale.
  value = std::strtod(s, &end);
  // Nothing was read, as for "" or "abc". Without this test an empty text would pass as 0.
  if (end == s) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Leftover text such as the "pt" in "12.5pt" fails, as do "inf", "nan" and the overflowing
  // "1e999". The value has been assigned even then, so callers must test the result first.
  return *end == '\0' && std::isfinite(value);
}

// Whether a file can be made in the folder of `path` (tried with a
// temporary file that is removed at once). A device or pipe is written in
// place, with no file made: it is not opened here, as opening a pipe waits
// for its reader.
bool CanWriteBeside(const std::string& path) {
  Kestro::Core::TOutputTarget target;
  if (Kestro::Core::DecideOutputTarget(path, target) == 0 && target.Way == Kestro::Core::TOutputWay::InPlace)
    return true;
  try {
    // Throwing from the callback stops the write after the temporary file could be made but before
    // anything replaces the file at the path. An existing output therefore survives the test.
    WriteThroughTempFile(path, [](const std::string&) { throw EPDFError("probe"); });
  } catch (const EPDFError& e) {
    // The text tells the two failures apart: "probe" means the callback was reached, so the folder
    // accepts files; another message means it was not. Keep this string equal to the thrown one.
    return std::string(e.what()) == "probe";
  }
  return true;
}

// Keeps the dot: "Report.rtf" gives ".RTF", and a name without an extension gives an empty string.
std::string UpperExt(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::string OutputTypeToText(TPDFOutputType type) {
  // Indexed by the numeric value of TPDFOutputType, so the order must follow the enumeration. A
  // type added there needs its text at the same position here.
  static const char* const cTexts[] = {"Unknown", "HTML", "BMP", "EMF", "Excel", "JPEG", "RTF", "Text", "TIFF", "XHTML"};
  auto i = static_cast<size_t>(type);
  return i < std::size(cTexts) ? cTexts[i] : "Unknown";
}

KS_BEGIN_CLASS(TQXPDFBaseAction, TQXAction)
KS_END_CLASS

// The help of each action's output file says what it needs of the file's
// folder.
#define QXPDF_OUTPUT_FOLDER_HELP " Its folder must exist: the action does not create it, and fails when it is missing."

// The actions are stored under their lower-cased class names (they have no
// name of their own); the names of earlier projects still load them.
KS_BEGIN_CLASS(TQXPDFMergeAction, TQXPDFBaseAction)
  KS_ACTION_CLASS(TQXPDFMergeAction);
  c.Attribute(SerializeAsAlias("action.pdf.merge"));
  using A = TQXPDFMergeAction;
  // The expanded-text attribute marks the properties that DoPDFOperation passes through Expand
  // before use. Flags and the output type are used as stored and go without it.
  c.Property("PDFFile1", &A::PDFFile1, &A::PDFFile1).Attribute(TExpandedTextAttribute());
  c.Property("PDFFile2", &A::PDFFile2, &A::PDFFile2).Attribute(TExpandedTextAttribute());
  c.Property("OutputPDFFile", &A::OutputPDFFile, &A::OutputPDFFile).Attribute(TExpandedTextAttribute());
  c.Property("IncludeOutlines", &A::IncludeOutlines, &A::IncludeOutlines);
  c.Property("IncludeFormFields", &A::IncludeFormFields, &A::IncludeFormFields);
  c.Property("RenameLikeNameFields", &A::RenameLikeNameFields, &A::RenameLikeNameFields);
  // The part before "=" names the property and must match its registration above. The folder
  // sentence is joined on at compile time, so it has to remain a string literal.
  c.PropertyHelp({"OutputPDFFile=The PDF file the merged pages are written to." QXPDF_OUTPUT_FOLDER_HELP});
KS_END_CLASS

KS_BEGIN_CLASS(TQXPDFEditAction, TQXPDFBaseAction)
  KS_ACTION_CLASS(TQXPDFEditAction);
  c.Attribute(SerializeAsAlias("action.pdf.inserttext"));
  using A = TQXPDFEditAction;
  c.Property("InputPDFFile", &A::InputPDFFile, &A::InputPDFFile).Attribute(TExpandedTextAttribute());
  c.Property("OutputPDFFile", &A::OutputPDFFile, &A::OutputPDFFile).Attribute(TExpandedTextAttribute());
  c.Property("HTMLTextOut", &A::HTMLTextOut, &A::HTMLTextOut).Attribute(TExpandedTextAttribute());
  c.Property("TextOutX", &A::TextOutX, &A::TextOutX).Attribute(TExpandedTextAttribute());
  c.Property("TextOutY", &A::TextOutY, &A::TextOutY).Attribute(TExpandedTextAttribute());
  c.Property("PageRange", &A::PageRange, &A::PageRange).Attribute(TExpandedTextAttribute());
  c.Property("EditInputFile", &A::EditInputFile, &A::EditInputFile);
  c.PropertyHelp({"OutputPDFFile=The PDF file the stamped copy is written to (unless EditInputFile is true, which "
                  "changes the input file itself)." QXPDF_OUTPUT_FOLDER_HELP});
KS_END_CLASS

KS_BEGIN_CLASS(TQXPDFConvertToPDFAction, TQXPDFBaseAction)
  KS_ACTION_CLASS(TQXPDFConvertToPDFAction);
  c.Attribute(SerializeAsAlias("action.pdf.converttopdf"));
  using A = TQXPDFConvertToPDFAction;
  c.Property("OutputPDFFile", &A::OutputPDFFile, &A::OutputPDFFile).Attribute(TExpandedTextAttribute());
  c.Property("SourceFile", &A::SourceFile, &A::SourceFile).Attribute(TExpandedTextAttribute());
  c.PropertyHelp({"OutputPDFFile=The PDF file the conversion writes." QXPDF_OUTPUT_FOLDER_HELP});
KS_END_CLASS

KS_BEGIN_CLASS(TQXPDFConvertPDFToOtherAction, TQXPDFBaseAction)
  KS_ACTION_CLASS(TQXPDFConvertPDFToOtherAction);
  c.Attribute(SerializeAsAlias("action.pdf.convert"));
  using A = TQXPDFConvertPDFToOtherAction;
  c.Property("OutputFile", &A::OutputFile, &A::OutputFile).Attribute(TExpandedTextAttribute());
  c.Property("SourcePDFFile", &A::SourcePDFFile, &A::SourcePDFFile).Attribute(TExpandedTextAttribute());
  c.Property("OutputType", &A::OutputType, &A::OutputType);
  c.PropertyHelp({"OutputFile=The file the conversion writes (a format of a file per page writes page N beside it "
                  "as <name>_N.<ext>)." QXPDF_OUTPUT_FOLDER_HELP});
KS_END_CLASS

#undef QXPDF_OUTPUT_FOLDER_HELP

// --- base -------------------------------------------------------------------

TQXPDFBaseAction::TQXPDFBaseAction() { SetCanTerminate(true); }

// The document is local, so a run starts with a fresh one and it is destroyed on return, even when
// an exception passes through.
bool TQXPDFBaseAction::Execute() {
  TPDFDocument document;
  return DoPDFOperation(document);
}

bool TQXPDFBaseAction::Expand(const std::string& caption, const std::string& value, std::string& result,
                              bool allowEmpty) {
  // The flag changes sense here: allowEmpty true becomes false in the call. The page range and the
  // HTML text are the values that ask to be allowed empty.
  return TryExpandExpression(caption, value, result, !allowEmpty);
}

bool TQXPDFBaseAction::CheckExists(const std::string& caption, const std::string& path, const std::string& message) {
  std::error_code ec;
  // The error_code form does not throw: a missing file yields a status that the tests below can
  // sort. Links are followed, so a link to a regular file is accepted.
  const fs::file_status status = fs::status(fs::path(path), ec);
  if (fs::is_regular_file(status)) return true;
  if (path.empty() || !fs::exists(status))
    SendMessage(message + path, TStatusTag::Error);
  else if (fs::is_directory(status))
    SendMessage(caption + " is a folder: " + path, TStatusTag::Error);
  else
    SendMessage(caption + " is not a regular file: " + path, TStatusTag::Error);
  return false;
}

bool TQXPDFBaseAction::CheckOutput(const std::string& caption, const std::string& path) {
  std::error_code ec;
  // Only a folder is refused. A path that does not exist yet is normal for an output, and one that
  // cannot be examined passes too, leaving the write to report the failure.
  if (!fs::is_directory(fs::path(path), ec)) return true;
  SendMessage(caption + " is a folder: " + path, TStatusTag::Error);
  return false;
}

// --- merge --------------------------------------------------------------------

std::string TQXPDFMergeAction::GetFormattedDescription() {
  return TQXPDFBaseAction::GetFormattedDescription() + " [ " + PDFFile1 + " + " + PDFFile2 + " => " +
         OutputPDFFile + " ]";
}

bool TQXPDFMergeAction::DoPDFOperation(TPDFDocument& document) {
  std::string file1, file2, output;
  if (!Expand("PDF File 1", PDFFile1, file1)) return false;
  if (!CheckExists("PDF File 1", file1, "PDF File not found: ")) return false;
  if (!Expand("PDF File 2", PDFFile2, file2)) return false;
  if (!CheckExists("PDF File 2", file2, "PDF File not found: ")) return false;
  if (!Expand("Output PDF File", OutputPDFFile, output)) return false;
  if (!CheckOutput("Output PDF File", output)) return false;
  try {
    TMergeOptions options;
    options.IncludeOutlines = IncludeOutlines;
    options.RenameLikeNameFields = RenameLikeNameFields;
    options.IncludeFormFields = IncludeFormFields;
    document.Merge(file1, file2, options);
    // Reported once the result is written, so a failed write is never
    // preceded by a success.
    document.Save(output);
    SendMessage("Merged documents", TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    SendMessage(std::string("Error merging PDF files: ") + e.what(), TStatusTag::Error);
    return false;
  }
}

// --- insert text ----------------------------------------------------------------

std::string TQXPDFEditAction::GetFormattedDescription() {
  std::string s = TQXPDFBaseAction::GetFormattedDescription() + " [ Add text at " + TextOutX + "," + TextOutY +
                  " to " + InputPDFFile;
  if (!EditInputFile) s += " => " + OutputPDFFile;
  return s + " ]";
}

bool TQXPDFEditAction::DoPDFOperation(TPDFDocument& document) {
  std::string input, output, xText, yText, range, text;
  if (!Expand("Input PDF File", InputPDFFile, input)) return false;
  if (!CheckExists("Input PDF File", input, "Input File not found: ")) return false;
  if (EditInputFile) {
    // Output is the input itself, so OutputPDFFile is neither expanded nor checked and may hold
    // anything.
    output = input;
  } else if (!Expand("Output PDF File", OutputPDFFile, output) || !CheckOutput("Output PDF File", output)) {
    return false;
  }
  double x = 0, y = 0;
  if (!Expand("X Location", TextOutX, xText)) return false;
  if (!ParseFloat(xText, x)) {
    SendMessage("X location is not a valid integer: " + xText, TStatusTag::Error);
    return false;
  }
  if (!Expand("Y Location", TextOutY, yText)) return false;
  if (!ParseFloat(yText, y)) {
    SendMessage("Y location is not a valid integer: " + yText, TStatusTag::Error);
    return false;
  }
  if (!Expand("Page Range", PageRange, range, true)) return false;
  // An empty range means the first page, not the whole document.
  if (range.empty()) range = "1";
  // The input is read and the result written through a temporary file beside
  // the output, so the copy the steps ask for needs no separate file: a
  // failure leaves both the input and any existing output as they were.
  if (!EditInputFile && !CanWriteBeside(output)) {
    SendMessage("Error creating output file: " + output, TStatusTag::Error);
    return false;
  }
  if (!Expand("HTML Text", HTMLTextOut, text, true)) return false;
  try {
    document.Load(input);
    // The page range is resolved against the page count, so Load must come first. The callback
    // lets the stamping notice a request to terminate.
    document.InsertText(text, x, y, ParsePageRange(range, document.PageCount()),
                        [this] { return IsTerminateRequested(); });
    document.Save(output);
    SendMessage("Added text to " + output, TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    SendMessage(std::string("Error inserting text: ") + e.what(), TStatusTag::Error);
    return false;
  }
}

// --- convert to PDF ---------------------------------------------------------------

std::string TQXPDFConvertToPDFAction::GetFormattedDescription() {
  return TQXPDFBaseAction::GetFormattedDescription() + " [ Convert " + SourceFile + " to " + OutputPDFFile + " ]";
}

// The document is left unnamed because the conversion works from file paths and does not need it.
bool TQXPDFConvertToPDFAction::DoPDFOperation(TPDFDocument&) {
  std::string output, source;
  if (!Expand("PDF File", OutputPDFFile, output)) return false;
  if (!Expand("Source File", SourceFile, source)) return false;
  if (!CheckExists("Source File", source, "Source File not found: ")) return false;
  if (!CheckOutput("PDF File", output)) return false;
  // The type is judged by the extension alone, ignoring case, so "a.rtf" and "a.RTF" both pass;
  // the content is not looked at here.
  if (UpperExt(source) != ".RTF") {
    SendMessage("Source type unknown: " + fs::path(source).filename().string(), TStatusTag::Error);
    return false;
  }
  try {
    ConvertRTFToPDF(source, output, GetRunEvent());
    SendMessage("Converted RTF file to PDF", TStatusTag::Success);
    Sleep(1000);
    return true;
  } catch (const std::exception& e) {
    SendMessage(std::string("Error converting to PDF: ") + e.what(), TStatusTag::Error);
    return false;
  }
}

// --- convert PDF ------------------------------------------------------------------

std::string TQXPDFConvertPDFToOtherAction::GetFormattedDescription() {
  return TQXPDFBaseAction::GetFormattedDescription() + " [ Converting " + SourcePDFFile + " to " +
         OutputTypeToText(OutputType) + " => " + OutputFile + " ]";
}

bool TQXPDFConvertPDFToOtherAction::DoPDFOperation(TPDFDocument& document) {
  std::string source, output;
  if (!Expand("Source PDF File", SourcePDFFile, source)) return false;
  if (!CheckExists("Source PDF File", source, "Source File not found: ")) return false;
  if (!Expand("Output File", OutputFile, output)) return false;
  if (!CheckOutput("Output File", output)) return false;
  try {
    // Loading comes first because the page count is taken from the document, and a source that
    // fails to load is reported before a conversion starts.
    document.Load(source);
    if (OutputType == TPDFOutputType::otUnknown) {
      SendMessage("Unknown output type", TStatusTag::Error);
      return false;
    }
    SendMessage("Converting to " + OutputTypeToText(OutputType), TStatusTag::Information);
    SendMessage("Output to " + output, TStatusTag::Information);
    const int pages = document.PageCount();
    std::vector<std::string> written;
    ConvertPDF(source, pages, output, OutputType, GetRunEvent(), written);
    // Counts the pages of the source, not the files written, which can differ when one file holds
    // several pages.
    SendMessage("Processed " + std::to_string(pages) + " pages", TStatusTag::Success);
    document.Reset();
    return true;
  } catch (const std::exception& e) {
    SendMessage(std::string("Error converting: ") + e.what(), TStatusTag::Error);
    return false;
  }
}

}  // namespace QXPDF
