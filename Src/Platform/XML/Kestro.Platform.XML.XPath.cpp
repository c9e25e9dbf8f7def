// XPath selection on the node tree, with the document's selection namespaces.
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

namespace Kestro::Platform {

// Evaluates XPath expressions against the node tree and hands the matches back as node handles
// that share the document's data. The prefixes an expression may use come from the document:
// SetSelectionNamespaces parses them into SelectionNamespaces, and SelectNodes registers that list
// with a new context on each call, so they must be set before the selection that needs them.
// SelectSingleNode runs the same full selection and keeps its first match. Bad expressions and bad
// declarations are reported as EXmlError.
std::vector<TXmlNode> TXmlNode::SelectNodes(std::string_view xpath) const {
  xmlNodePtr n = Need(FData, FNode);
  EnsureInit();
  TLibxmlErrorScope scope;
  xmlXPathContextPtr ctx = xmlXPathNewContext(n->doc ? n->doc : FData->Doc);
  if (!ctx) throw std::bad_alloc();
  ctx->node = n;
  for (const auto& [prefix, uri] : FData->SelectionNamespaces)
    xmlXPathRegisterNs(ctx, X(prefix.c_str()), X(uri.c_str()));
  std::string expr(xpath);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr.c_str()), ctx);
  // Freed before the result is examined, so the throws below cannot leak it.
  xmlXPathFreeContext(ctx);
  if (!result) {
    std::string why = scope.Messages().empty() ? std::string("invalid expression") : scope.Messages();
    throw EXmlError("Invalid XPath expression \"" + expr + "\": " + why);
  }
  std::vector<TXmlNode> out;
  // A valid expression may still give a number, string or boolean, as count(item) does; the object
  // must be freed before the throw.
  if (result->type != XPATH_NODESET) {
    xmlXPathFreeObject(result);
    throw EXmlError("The XPath expression \"" + expr + "\" does not give a set of nodes");
  }
  // The set may be null when nothing matched, which gives an empty vector.
  if (xmlNodeSetPtr set = result->nodesetval) {
    for (int i = 0; i < set->nodeNr; ++i) {
      xmlNodePtr r = set->nodeTab[i];
      if (r->type == XML_NAMESPACE_DECL) continue;  // copies that die with the result
      out.push_back(TXmlDocumentData::Make(FData, r));
    }
  }
  xmlXPathFreeObject(result);
  return out;
}

// Gives a null node when nothing matches, but an invalid expression still throws.
TXmlNode TXmlNode::SelectSingleNode(std::string_view xpath) const {
  auto nodes = SelectNodes(xpath);
  return nodes.empty() ? TXmlNode() : nodes.front();
}

void TXmlDocument::SetSelectionNamespaces(std::string_view declarations) {
  auto& data = NeedDoc(FData);
  std::vector<std::pair<std::string, std::string>> found;
  size_t pos = 0;
  while ((pos = declarations.find("xmlns:", pos)) != std::string_view::npos) {
    size_t eq = declarations.find('=', pos);
    if (eq == std::string_view::npos) break;
    // For xmlns:a='urn:x', pos is 0 and eq is 7, so the prefix is the one character at 6; the
    // quotes stand at 8 and 14, and the URI is the 5 characters from 9.
    std::string_view prefix = declarations.substr(pos + 6, eq - pos - 6);
    while (!prefix.empty() && IsSpaceTabOrLineBreak(prefix.back())) prefix.remove_suffix(1);
    size_t q = eq + 1;
    while (q < declarations.size() && IsSpaceTabOrLineBreak(declarations[q])) ++q;
    if (q >= declarations.size() || (declarations[q] != '"' && declarations[q] != '\''))
      throw EXmlError("Invalid selection namespaces: " + std::string(declarations));
    // The closing quote must be of the opening kind, so the other kind may occur inside the URI.
    size_t end = declarations.find(declarations[q], q + 1);
    if (end == std::string_view::npos) throw EXmlError("Invalid selection namespaces: " + std::string(declarations));
    found.emplace_back(std::string(prefix), std::string(declarations.substr(q + 1, end - q - 1)));
    pos = end + 1;
  }
  // Replaces the earlier list as a whole, and only once the text has been parsed, so a throw above
  // leaves the old namespaces in force.
  data.SelectionNamespaces = std::move(found);
}

}  // namespace Kestro::Platform
