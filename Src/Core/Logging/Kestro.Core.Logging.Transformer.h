// Renders an XML log export to HTML with an XSLT 1.0 stylesheet: one of the
// two shipped ones ("ConvertLogToHTML.xsl" flat, "ConvertLogToHTMLTree.xsl"
// tree, in the "Stylesheets" folder beside the program, or else beside the
// library) or the user's own.
// Parameters reach the stylesheet as string values, never as expressions, and
// a stylesheet can neither write files nor reach the network.
#pragma once

#include <string>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

class TQXLogTransformer : public TInterfacedObject, public IQXLogTransformer {
 public:
  explicit TQXLogTransformer(TRef<IInterface> appInstance) : FAppInstance(std::move(appInstance)) {}
  bool Transform(const TRef<IStringExpand>& expander, const std::string& outputFile, const std::string& templateFile,
                 const TStringList* otherXMLParameters, TQXLogExportOptions options, TLogExportHtmlTheme theme,
                 TLogExportHTMLStyle style, TExportFormat format, const std::string& xmlFile) override;

  // The folder of the shipped stylesheets (with a trailing separator).
  static std::string StylesheetFolder();
  // Registers the transformer factory (shared) with the service container.
  static void RegisterTypes();

 private:
  TRef<IInterface> FAppInstance;  // the application instance it was made for
};

TRef<IQXLogTransformer> CreateLogTransformer(const TRef<IInterface>& appInstance);

}  // namespace Kestro::Core
