// XSLT over libxslt: stylesheets read like any other document, no file
// writing and no network access, error texts collected per thread.
#include "Platform/XML/Kestro.Platform.XML.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/XML/Kestro.Platform.XML.Internal.h"

#include <stdlib.h>

#include <cstdlib>

namespace Kestro::Platform {

namespace XmlInternal {

// libxslt reports through one process-wide function; it writes into the
// collector of the calling thread, if any.
thread_local std::string* tXsltMessages = nullptr;

// Registered once for the process with a null context, so the collector is found through the
// thread-local pointer; without one the message is dropped.
void OnXsltError(void*, const char* fmt, ...) noexcept {
  if (!tXsltMessages) return;
  va_list ap;
  va_start(ap, fmt);
  AppendLibxmlMessage(*tXsltMessages, fmt, ap);
  va_end(ap);
}

// The folders whose files document() may read during the transformation
// running on this thread (null outside one).
thread_local const std::vector<std::string>* tDocumentFolders = nullptr;

// Whether `path` (resolved, links followed) lies in one of the folders.
bool InAllowedFolder(const std::string& path) {
  if (!tDocumentFolders) return false;
  // Links and ".." are resolved on both sides before comparing; a path that does not exist gives
  // null and is refused.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  std::string resolved(real);
  std::free(real);
  for (const std::string& folder : *tDocumentFolders) {
    char* root = ::realpath(folder.c_str(), nullptr);
    if (!root) continue;
    std::string r(root);
    std::free(root);
    // The closing slash makes the prefix end at a folder name: "/data/" does not match
    // "/data2/x.xml", as plain "/data" would. The root already ends in one.
    if (r != "/" && !r.empty()) r += '/';
    if (resolved.compare(0, r.size(), r) == 0) return true;
  }
  return false;
}

// Makes its own string the calling thread's collector for its lifetime and then restores the
// previous one. Scopes may therefore nest, but must end in reverse order on the thread that opened
// them.
class TXsltErrorScope {
 public:
  TXsltErrorScope() : FOld(tXsltMessages) { tXsltMessages = &FMessages; }
  ~TXsltErrorScope() { tXsltMessages = FOld; }
  std::string Messages() const {
    std::string m = FMessages;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    return m;
  }

 private:
  std::string* FOld;
  std::string FMessages;
};

// Stylesheets and the documents they read (xsl:import, xsl:include,
// document()) are parsed like every other document; the security
// preferences decide beforehand whether the file may be read at all.
xmlDocPtr SafeXsltLoader(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType type) noexcept {
  // Called from libxslt's C code: no exception may leave.
  try {
  if (!uri) return nullptr;
  std::string path;
  if (xmlURIPtr parsed = xmlParseURI(C(uri))) {
    // Another scheme, such as http, leaves the path empty and is refused below.
    if (parsed->scheme == nullptr || xmlStrEqual(X(parsed->scheme), X("file"))) path = Str(X(parsed->path));
    xmlFreeURI(parsed);
  } else {
    // Text that is not a valid URI, for example a name with a space, is taken as a plain path.
    path = C(uri);
  }
  if (path.empty()) {
    OnXsltError(nullptr, "Cannot load %s: only local files can be read\n", C(uri));
    return nullptr;
  }
  // document() reads only what the caller allowed; imports and includes
  // belong to the stylesheet the caller chose.
  if (type == XSLT_LOAD_DOCUMENT && !InAllowedFolder(path)) {
    OnXsltError(nullptr, "Cannot load %s: refused, document() may read files only in the folders allowed\n",
                path.c_str());
    return nullptr;
  }
  std::string bytes, readError;
  if (!ReadFileBytes(path, bytes, readError)) {
    OnXsltError(nullptr, "Cannot read %s: %s\n", path.c_str(), readError.c_str());
    return nullptr;
  }
  TXmlParseError error;
  // The caller's dictionary is shared because libxslt compares names by pointer; the URI becomes
  // the document's address, against which its own relative references are resolved.
  xmlDocPtr doc = SafeParse(bytes, C(uri), false, dict, error);
  if (!doc)
    OnXsltError(nullptr, "%s: %s (line %d, column %d)\n", path.c_str(), error.Reason.c_str(), error.Line,
                error.LinePos);
  return doc;
  } catch (...) {
    OnXsltError(nullptr, "Cannot load %s: out of memory\n", uri ? C(uri) : "");
    return nullptr;
  }
}

// Here the context is the string Transform passes in, which must live as long as the transform
// context.
void OnXsltTransformError(void* ctx, const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  AppendLibxmlMessage(*static_cast<std::string*>(ctx), fmt, ap);
  va_end(ap);
}

// Stylesheets see CDATA sections as text, as when the processor parses them.
void CDataToText(xmlNodePtr n) {
  for (xmlNodePtr c = n->children; c; c = c->next) {
    if (c->type == XML_CDATA_SECTION_NODE) {
      c->type = XML_TEXT_NODE;
      // Text nodes carry this static name; libxslt also looks at the name to tell ordinary text
      // from text written without escaping.
      c->name = xmlStringText;
    } else if (c->type == XML_ELEMENT_NODE) {
      CDataToText(c);
    }
  }
}

}  // namespace XmlInternal

// --- XSL -----------------------------------------------------------------------

void TXslTemplate::SetStylesheet(const TXmlDocument& stylesheet) {
  // Must come before the parse, since it installs the loader that xsl:import and xsl:include go
  // through.
  EnsureInit();
  xmlDocPtr source = NeedDoc(stylesheet.FData).Doc;
  // libxslt alters the tree it compiles and takes ownership of it, so it gets a copy and the
  // caller's document stays as it was.
  xmlDocPtr copy = xmlCopyDoc(source, 1);
  if (!copy) throw std::bad_alloc();
  for (xmlNodePtr c = copy->children; c;) {
    xmlNodePtr next = c->next;
    // Loading keeps the XML declaration as a node named "xml"; it is not a real processing
    // instruction, so it is taken out before libxslt sees the tree.
    if (c->type == XML_PI_NODE && xmlStrEqual(c->name, X("xml"))) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
  CDataToText(AsNode(copy));
  TLibxmlErrorScope scope;
  TXsltErrorScope xslt;
  xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
  if (!style) {
    // After a failed parse the copy still belongs to this method; after a successful one the
    // stylesheet frees it.
    xmlFreeDoc(copy);
    std::string why = xslt.Messages();
    if (why.empty()) why = scope.Messages();
    throw EXmlError("The stylesheet is not valid: " + why);
  }
  // Assigned only on success, so a rejected stylesheet leaves the previous one in place.
  FStyle = std::shared_ptr<void>(style, [](void* p) { xsltFreeStylesheet(static_cast<xsltStylesheetPtr>(p)); });
}

TXslProcessor TXslTemplate::CreateProcessor() const {
  if (!FStyle) throw EXmlError("The XSL template has no stylesheet");
  TXslProcessor p;
  // Shares ownership, so the processor keeps this stylesheet even if the template is given another
  // or destroyed.
  p.FStyle = FStyle;
  return p;
}

void TXslProcessor::SetInput(const TXmlNode& input) { FInput = input; }

// The value is plain text, not XPath: Transform has it quoted, so "1+1" reaches the stylesheet as
// those three characters.
void TXslProcessor::AddParameter(std::string_view name, std::string_view value) {
  FParams.emplace_back(std::string(name), std::string(value));
}

// Files in subfolders are covered too. The folder is not checked here; one that does not exist is
// skipped at lookup.
void TXslProcessor::AllowDocumentFolder(const std::string& folder) { FDocumentFolders.push_back(folder); }

// A missing stylesheet or input throws, while a transformation that fails returns false with the
// reason in FErrorText and FOutput empty.
bool TXslProcessor::Transform() {
  FOutput.clear();
  FErrorText.clear();
  if (!FStyle) throw EXmlError("The XSL processor has no stylesheet");
  if (!FInput) throw EXmlError("The XSL processor has no input");
  EnsureInit();
  auto* style = static_cast<xsltStylesheetPtr>(FStyle.get());
  xmlNodePtr inputNode = Need(FInput.FData, FInput.FNode);
  // A node other than a document is transformed as a document of its own.
  xmlDocPtr doc = inputNode->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(inputNode) : nullptr;
  xmlDocPtr temp = nullptr;
  if (!doc) {
    temp = xmlNewDoc(X("1.0"));
    xmlNodePtr copy = temp ? xmlDocCopyNode(inputNode, temp, 1) : nullptr;
    if (!copy) {
      if (temp) xmlFreeDoc(temp);
      throw std::bad_alloc();
    }
    LinkBefore(AsNode(temp), copy, nullptr);
    doc = temp;
  }
  TLibxmlErrorScope scope;
  TXsltErrorScope xslt;
  std::string messages;
  bool ok = false;
  xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc);
  if (ctxt) {
    xsltSetCtxtSecurityPrefs(gSecurityPrefs, ctxt);
    xsltSetTransformErrorFunc(ctxt, &messages, &OnXsltTransformError);
    std::vector<const char*> params;
    for (const auto& [name, value] : FParams) {
      params.push_back(name.c_str());
      params.push_back(value.c_str());
    }
    // libxslt expects name and value pairs ended by a null. The pointers borrow from FParams,
    // which must not change until the call is done.
    params.push_back(nullptr);
    if (xsltQuoteUserParams(ctxt, params.data()) == 0) {
      // The old list is put back afterwards, so a transformation nested on this thread does not
      // take away the outer one's folders.
      const std::vector<std::string>* previous = tDocumentFolders;
      tDocumentFolders = &FDocumentFolders;
      xmlDocPtr result = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, ctxt);
      tDocumentFolders = previous;
      // A result can come back even though an error or a terminating xsl:message stopped the run,
      // so the state is checked too.
      if (result && ctxt->state == XSLT_STATE_OK) {
        xmlChar* text = nullptr;
        int length = 0;
        if (xsltSaveResultToString(&text, &length, result, style) == 0) {
          // An empty result may leave the text null, which still counts as success with empty
          // output.
          if (text) FOutput.assign(C(text), static_cast<size_t>(length));
          ok = true;
        }
        if (text) xmlFree(text);
      }
      if (result) xmlFreeDoc(result);
    }
    xsltFreeTransformContext(ctxt);
  }
  // Freed only after the transform context, which refers to nodes of this document.
  if (temp) xmlFreeDoc(temp);
  if (!ok) {
    messages += xslt.Messages();
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r')) messages.pop_back();
    // The transformation's own errors come first, then libxslt's general ones; libxml2's messages
    // are used only when both are empty.
    FErrorText = messages.empty() ? scope.Messages() : messages;
    FOutput.clear();
  }
  return ok;
}

}  // namespace Kestro::Platform
