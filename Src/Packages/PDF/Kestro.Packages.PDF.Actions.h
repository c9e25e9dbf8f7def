// The PDF actions, all in category "PDF": merge two files, insert text, convert
// an RTF file to PDF, and convert a PDF file to another format. Each run makes
// and frees its own document, so runs share nothing.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Packages/PDF/Kestro.Packages.PDF.Document.h"

namespace QXPDF {

using Kestro::Core::TQXAction;

// The formats a PDF converts to (stored by ordinal: never reorder).
enum class TPDFOutputType : uint8_t { otUnknown, otHTML, otBMP, otEMF, otExcel, otJPEG, otRTF, otText, otTIFF, otXHTML };
KS_ENUM_INFO(TPDFOutputType, "otUnknown", "otHTML", "otBMP", "otEMF", "otExcel", "otJPEG", "otRTF", "otText",
             "otTIFF", "otXHTML")
std::string OutputTypeToText(TPDFOutputType type);

class TQXPDFBaseAction : public TQXAction {
  KS_REFLECT(TQXPDFBaseAction)

 public:
  TQXPDFBaseAction();

 protected:
  bool Execute() override;
  // The action's work on a fresh document; its success.
  virtual bool DoPDFOperation(TPDFDocument& document) = 0;
  // Expands a property with the empty check (`allowEmpty` false); false when
  // the expansion failed (it has reported why).
  bool Expand(const std::string& caption, const std::string& value, std::string& result, bool allowEmpty = false);
  // Whether an input is a file that can be read; when it is missing, reports
  // `message` and the path; when it is a folder or not a regular file (a
  // device, a pipe), says so with the property's caption and the path.
  bool CheckExists(const std::string& caption, const std::string& path, const std::string& message);
  // Whether an output may be written at `path`; a folder there is reported
  // with the property's caption and the path.
  bool CheckOutput(const std::string& caption, const std::string& path);
};

class TQXPDFMergeAction : public TQXPDFBaseAction {
  KS_REFLECT(TQXPDFMergeAction)

 public:
  static std::string GetActionName() { return "PDF Merge Files"; }
  int32_t GetHelpTopicID() override { return 7960; }
  std::string GetQuickHelpFilename() override { return "Plugins\\PDFMerge.html"; }
  std::string GetFormattedDescription() override;

  std::string PDFFile1, PDFFile2, OutputPDFFile;
  bool IncludeOutlines = false, IncludeFormFields = false, RenameLikeNameFields = false;

 protected:
  bool DoPDFOperation(TPDFDocument& document) override;
};

class TQXPDFEditAction : public TQXPDFBaseAction {
  KS_REFLECT(TQXPDFEditAction)

 public:
  static std::string GetActionName() { return "PDF Insert Text"; }
  int32_t GetHelpTopicID() override { return 7980; }
  std::string GetQuickHelpFilename() override { return "Plugins\\PDFInsertText.html"; }
  std::string GetFormattedDescription() override;

  std::string InputPDFFile, OutputPDFFile, HTMLTextOut, TextOutX, TextOutY, PageRange;
  bool EditInputFile = false;

 protected:
  bool DoPDFOperation(TPDFDocument& document) override;
};

class TQXPDFConvertToPDFAction : public TQXPDFBaseAction {
  KS_REFLECT(TQXPDFConvertToPDFAction)

 public:
  static std::string GetActionName() { return "Convert to PDF"; }
  int32_t GetHelpTopicID() override { return 7970; }
  std::string GetQuickHelpFilename() override { return "Plugins\\ConvertToPDF.html"; }
  std::string GetFormattedDescription() override;

  std::string OutputPDFFile, SourceFile;

 protected:
  bool DoPDFOperation(TPDFDocument& document) override;
};

class TQXPDFConvertPDFToOtherAction : public TQXPDFBaseAction {
  KS_REFLECT(TQXPDFConvertPDFToOtherAction)

 public:
  static std::string GetActionName() { return "Convert PDF"; }
  int32_t GetHelpTopicID() override { return 7990; }
  std::string GetQuickHelpFilename() override { return "Plugins\\ConvertPDF.html"; }
  std::string GetFormattedDescription() override;

  std::string OutputFile, SourcePDFFile;
  TPDFOutputType OutputType = TPDFOutputType::otUnknown;

 protected:
  bool DoPDFOperation(TPDFDocument& document) override;
};

}  // namespace QXPDF
