// Shared XML routines: document and XSL template factories, loading and
// saving through streams, the indented writer, namespace listing, escaping,
// pretty-formatting a DOM subtree, and XML-to-HTML transformation. The DOM
// itself is the platform's document layer (Kestro::Platform::TXmlDocument).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Streams.h"
#include "Platform/XML/Kestro.Platform.XML.h"

namespace Kestro::Core {

using Kestro::Platform::TXmlDocument;
using Kestro::Platform::TXmlNode;
using Kestro::Platform::TXslTemplate;

// A new empty document (XPath selection). When no document can be made:
// raises "Error : MSXML Version 6 and 4 could not be loaded" if
// `raiseOnFailure`, else gives a null document.
TXmlDocument NewXMLDocument(bool raiseOnFailure = true);
// A new XSL template without a stylesheet.
TXslTemplate NewXSLTemplate();
// A new document holding only the declaration
// <?xml version="1.0" encoding="UTF-8"?>.
TXmlDocument GetEmptyXMLDoc();

// Loads the document from the stream's position to its end; the result is
// whether it parsed (the document's ParseError says why not).
bool XMLLoadFromStream(TXmlDocument& document, TStream& stream);
// Writes the document at the stream's position, in its declared encoding.
void XMLSaveToStream(const TXmlDocument& document, TStream& stream);

bool XMLHasAttribute(const TXmlNode& element, std::string_view name);
// The child elements of `element` named exactly `name`, in document order
// (none for a null element).
std::vector<TXmlNode> XMLChildElements(const TXmlNode& element, std::string_view name);
// The first of them, or a null node.
TXmlNode XMLChildElement(const TXmlNode& element, std::string_view name);

class TXMLHelper {
 public:
  // Writes the document indented (a tab per level, CR LF line breaks) after
  // the declaration <?xml version="1.0" encoding="..." standalone="yes"?>.
  // `encoding` empty: "UTF-16". With `byteOrderMark` the encoding's mark
  // comes first. A null document raises "TXMLHelper.WriteDocument:
  // Document60 cannot be nil", a null stream "TXMLHelper.WriteDocument:
  // stream cannot be nil".
  static void WriteDocumentToStream(const TXmlDocument& document, TStream* stream, std::string_view encoding,
                                    bool byteOrderMark);
  // The same as text; the declaration names "UTF-16".
  static std::string WriteDocumentToString(const TXmlDocument& document);
};

// The root element's namespace declarations as text: the default namespace
// as xmlns:<defaultPrefix>="...", a prefixed one as written; each followed by
// a space. Empty without a root element.
std::string GetNamespacesFromDocumentRootNode(const TXmlDocument& document, std::string_view defaultPrefix);

// Re-indents the node's subtree in place: before each element or CDATA
// child a line break (CR LF) and `indent` spaces; text children of such
// nodes are removed; text-only nodes stay as they are.
void PrettyFormatXML(TXmlNode node, int step, int& indent);

// Every character XML cannot hold becomes a space: all below U+0020 except
// tab, line feed and carriage return (form feed too), U+FFFE, U+FFFF, and
// unpaired surrogates or bytes that are no UTF-8. Characters beyond the BMP
// stay.
std::string StripInvalidXML(std::string_view text);
// StripInvalidXML, then: as CDATA only "]]>" becomes "]>"; otherwise "&",
// "<", ">" become entities and, with `escapeQuotes`, "'" becomes "&#39;"
// and the double quote "&quot;".
std::string EscapeForXML(std::string_view text, bool escapeQuotes, bool asCData);
// "&quot;", "&#39;", "&gt;", "&lt;", then "&amp;" back to their characters
// (one level only), then every line break as CR LF.
std::string UnEscapeForXML(std::string_view text);

// Transforms the document with the stylesheet in `xslFile` into
// `outputFile`. False with `errorText` set when anything fails; true when
// the output file exists afterwards.
bool TransformXMLtoHTML(const std::string& outputFile, const std::string& xslFile, const TXmlDocument& document,
                        std::string& errorText);

}  // namespace Kestro::Core
