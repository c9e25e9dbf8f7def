/*
 * Turns an XML log file into one HTML file. Transform rejects other formats, picks a stylesheet,
 * loads both documents, passes the caller's parameters and then the option flags to the XSLT
 * processor, and writes the result. Missing or unreadable input and failed output are raised as
 * ExportIOException, while a wrong format raises a plain Exception. The factory class lets the
 * service container create transformers through the same free function that other code calls
 * directly.
 */
#include "Core/Logging/Kestro.Core.Logging.Transformer.h"

#include <filesystem>

#include "Core/Options/Kestro.Core.Options.Logging.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.ProgramFile.h"

namespace Kestro::Core {

namespace {

// Only A to Z are folded ('A' is 65, plus 32 gives 'a', 97); bytes outside ASCII must match
// exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

class TQXLogTransformerFactory : public TInterfacedObject, public IQXLogTransformerFactory {
 public:
  TRef<IQXLogTransformer> CreateLogTransformer(const TRef<IInterface>& appInstance) override {
    // The qualified name is needed: inside this class the plain name finds the method itself,
    // which would call itself without end.
    return Kestro::Core::CreateLogTransformer(appInstance);
  }
};

}  // namespace

TRef<IQXLogTransformer> CreateLogTransformer(const TRef<IInterface>& appInstance) {
  return MakeInterface<IQXLogTransformer, TQXLogTransformer>(appInstance);
}

void TQXLogTransformer::RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXLogTransformerFactory, TQXLogTransformerFactory>(true);
}

// Beside the host program, where a host keeps its own; else beside the
// library, where an installed library keeps them for every host (which may
// be installed anywhere else).
std::string TQXLogTransformer::StylesheetFolder() {
  const std::string besideHost = TPathUtils::GetAppPath() + "Stylesheets";
  std::error_code ec;
  // With the error code overload, a folder that cannot be examined counts as absent instead of
  // throwing. The library's folder is not tested here; if it is missing too, Transform reports the
  // stylesheet as not found.
  if (std::filesystem::is_directory(besideHost, ec)) return TPathUtils::IncludeTrailingSeparator(besideHost);
  return TPathUtils::IncludeTrailingSeparator(
      (std::filesystem::path(LibraryFile()).parent_path() / "Stylesheets").string());
}

// Returns true or throws; a failed transformation never comes back as false.
bool TQXLogTransformer::Transform(const TRef<IStringExpand>& expander, const std::string& outputFile,
                                  const std::string& templateFile, const TStringList* otherXMLParameters,
                                  TQXLogExportOptions options, TLogExportHtmlTheme theme, TLogExportHTMLStyle style,
                                  TExportFormat format, const std::string& xmlFile) {
  // Checked before any file is touched, so a wrong format leaves an existing output file as it
  // was.
  switch (format) {
    case TExportFormat::efHTML: break;
    case TExportFormat::efXML: throw Exception("XML is no longer transformed!");
    case TExportFormat::efText: throw Exception("Text is no longer transformed!");
    default:
      throw Exception("Invalid Export format in TQXLogTransformer.Transform : " +
                      std::to_string(static_cast<int>(format)));
  }
  std::string stylesheet = templateFile;
  // A template given by the caller overrides `style`; the style is looked at only when there is
  // none.
  if (stylesheet.empty()) {
    const std::string folder = StylesheetFolder();
    switch (style) {
      case TLogExportHTMLStyle::Flat: stylesheet = folder + "ConvertLogToHTML.xsl"; break;
      case TLogExportHTMLStyle::Tree: stylesheet = folder + "ConvertLogToHTMLTree.xsl"; break;
      // An empty option falls back to the tree stylesheet. The bare name of the flat one, in any
      // letter case, is looked up in the shipped folder; for example "convertlogtohtml.xsl"
      // matches. Other text is used as the path just as it stands.
      case TLogExportHTMLStyle::Custom: {
        std::string custom = LogOptions()->GetDefaultHTMLExportTemplate();
        if (custom.empty()) stylesheet = folder + "ConvertLogToHTMLTree.xsl";
        else if (SameTextAscii(custom, "ConvertLogToHTML.xsl")) stylesheet = folder + "ConvertLogToHTML.xsl";
        else stylesheet = custom;
        break;
      }
    }
  }
  std::error_code ec;
  if (!std::filesystem::exists(xmlFile, ec)) throw ExportIOException("XML file not found: " + xmlFile);
  TXmlDocument xml = TXmlDocument::Create();
  if (!xml.Load(xmlFile))
    throw ExportIOException("Failed to load XML file  : " + xml.ParseError().Reason + "\r\n File : " + xmlFile);
  if (!std::filesystem::exists(stylesheet, ec)) throw ExportIOException("Stylesheet not found: " + stylesheet);
  TXmlDocument xsl = TXmlDocument::Create();
  if (!xsl.Load(stylesheet))
    throw ExportIOException("Failed to load XML file  : " + xsl.ParseError().Reason + "\r\n File : " + stylesheet);
  TXslTemplate templ;
  templ.SetStylesheet(xsl);
  Kestro::Platform::TXslProcessor processor = templ.CreateProcessor();
  processor.SetInput(xml);
  if (otherXMLParameters) {
    for (int i = 0; i < otherXMLParameters->Count(); ++i) {
      const std::string& line = (*otherXMLParameters)[i];
      // Splits at the first '=', so "Title=a=b" gives the name "Title" and the value "a=b". A line
      // without '=' becomes a name with an empty value.
      size_t eq = line.find('=');
      std::string name = eq == std::string::npos ? line : line.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      if (expander) {
        name = expander->ExpandString(name, true);
        value = expander->ExpandString(value, true);
      }
      // Tested after the expansion, because a name made only of variables may expand to nothing.
      if (name.empty()) continue;
      processor.AddParameter(name, value);
    }
  }
  // Stylesheets receive the text "1" or "0". Both are non-empty strings, which XPath takes as
  // true, so a stylesheet has to compare the value rather than test it alone.
  auto flag = [&](TQXLogExportOption o) { return (options & o) ? "1" : "0"; };
  processor.AddParameter("ErrorsOnly", flag(eoErrorActionsOnly));
  processor.AddParameter("IncludeOutput", flag(eoIncludeActionOutput));
  processor.AddParameter("IncludeActionRunTime", flag(eoIncludeActionRunTime));
  processor.AddParameter("IncludeActionStartTime", flag(eoIncludeActionStartTime));
  processor.AddParameter("IncludeActionEndTime", flag(eoIncludeActionEndTime));
  processor.AddParameter("IncludeActionType", flag(eoIncludeActionType));
  processor.AddParameter("IncludeHeading", flag(eoIncludeHeading));
  processor.AddParameter("IncludeSummary", flag(eoIncludeSummary));
  processor.AddParameter("LineNumbers", flag(eoIncludeLineNumbers));
  processor.AddParameter("IncludeSearch", flag(eoIncludeSearch));
  // For another theme value no parameter is passed, which leaves the stylesheet's own default in
  // force.
  if (theme == TLogExportHtmlTheme::Dark) processor.AddParameter("Theme", "Dark");
  else if (theme == TLogExportHtmlTheme::Light) processor.AddParameter("Theme", "Light");
  // Errors of the transformation and of the file write are both rethrown from here as
  // ExportIOException, so callers need to handle just one type for them.
  try {
    bool ok = processor.Transform();
    if (!ok) throw Exception(processor.ErrorText());
    // A non-zero result is an errno-style code, which the generic category turns into readable
    // text.
    if (int err = ReplaceFileContents(outputFile, processor.Output()); err != 0)
      throw Exception(outputFile + " : " + std::error_code(err, std::generic_category()).message());
    return ok;
  } catch (const std::exception& e) {
    throw ExportIOException("Error createing output file : " + ExceptionMessage(e));
  }
}

}  // namespace Kestro::Core
