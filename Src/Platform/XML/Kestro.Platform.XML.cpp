// The XML document layer over libxml2 and libxslt.
//
// Memory: libxml2 frees a node with its tree. Handles may outlive a node's
// place in the tree (a removed child, a node created but never inserted), so
// this layer never frees a node while its document data lives: detached
// nodes are remembered and freed, together with every tree the document ever
// held, when the last handle goes. Nodes are linked by hand because
// libxml2's own insertion merges adjacent text nodes and frees the inserted
// one, which would leave a caller's handle dangling.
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

#include <algorithm>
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

using Kestro::Core::Utf16Length;

namespace XmlInternal {

// Takes ownership of a string libxml2 allocated.
std::string TakeStr(xmlChar* s) {
  std::string r = Str(s);
  if (s) xmlFree(s);
  return r;
}

// --- parsing ---------------------------------------------------------------

// Nothing outside the document itself is ever loaded by the parser.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

xsltSecurityPrefsPtr gSecurityPrefs = nullptr;

void EnsureInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(&RefuseExternalEntity);
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, &OnXsltError);
    xsltSetLoaderFunc(&SafeXsltLoader);
    gSecurityPrefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(gSecurityPrefs);
    // Stylesheets may call node-set() in the urn:schemas-microsoft-com:xslt
    // namespace; it converts a result tree fragment to a node set.
    xsltRegisterExtModuleFunction(X("node-set"), X("urn:schemas-microsoft-com:xslt"), &xsltFunctionNodeSet);
  });
}

struct TDtdRefusal {
  bool Found = false;
  int Line = 0;
  int Column = 0;
};
thread_local TDtdRefusal* tDtdRefusal = nullptr;

// A document type declaration stops the parse before its internal subset
// (where entity declarations stand) is read.
void RefuseInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (tDtdRefusal && !tDtdRefusal->Found) {
    tDtdRefusal->Found = true;
    if (ctxt->input) {
      tDtdRefusal->Line = ctxt->input->line;
      tDtdRefusal->Column = ctxt->input->col;
    }
  }
  xmlStopParser(ctxt);
}

// The bytes as text, for quoting the line of a parse error.
std::string DecodeForErrorText(std::string_view bytes) {
  auto u8 = [](unsigned char c) { return c; };
  if (bytes.size() >= 2) {
    unsigned char b0 = u8(bytes[0]), b1 = u8(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return Kestro::Core::Utf16LEBytesToUtf8(bytes.substr(2));
    if (b0 == 0xFE && b1 == 0xFF) {
      std::string swapped(bytes.substr(2));
      for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
      return Kestro::Core::Utf16LEBytesToUtf8(swapped);
    }
    if (b0 == '<' && b1 == 0) return Kestro::Core::Utf16LEBytesToUtf8(bytes);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Kestro::Core::DecodeTextWithoutBom(bytes);
}

// Line `line` (1-based) of the text, without its line break.
std::string LineOf(const std::string& text, int line) {
  if (line < 1) return {};
  size_t pos = 0;
  for (int i = 1; i < line; ++i) {
    size_t nl = text.find_first_of("\r\n", pos);
    if (nl == std::string::npos) return {};
    pos = nl + ((text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n') ? 2 : 1);
  }
  size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// libxml2 counts columns in characters; the DOM counts UTF-16 code units.
int Utf16Column(const std::string& lineText, int column) {
  if (column <= 1) return column;
  size_t pos = 0;
  int chars = 0;
  while (chars < column - 1 && pos < lineText.size()) {
    Kestro::Core::DecodeUtf8(lineText, pos);
    ++chars;
  }
  return static_cast<int>(Utf16Length(std::string_view(lineText).substr(0, pos))) + 1 + (column - 1 - chars);
}

int LineOfOverfullTag(std::string_view text);

// UTF-16 little-endian bytes (after the byte-order mark) as UTF-8 into
// `out`. False, with `out` unspecified, for what the parser would read
// differently from its own decoding or would refuse: an odd length, an
// unpaired surrogate, or a control character other than tab, CR and LF.
bool Utf16LEToUtf8Exactly(std::string_view bytes, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  const size_t units = bytes.size() / 2;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  auto unit = [b](size_t i) { return static_cast<char32_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
  for (size_t i = 0; i < units; ++i) {
    const char32_t c = unit(i);
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return false;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || i + 1 == units) return false;
      const char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      ++i;
    }
  }
  // Checked: every surrogate is paired, so the runtime base's conversion
  // replaces nothing.
  out = Kestro::Core::Utf16LEBytesToUtf8(bytes);
  return true;
}

// Parses with the safe options. `text` true: the bytes are UTF-8 text and a
// declared encoding is ignored. Returns null on failure with `error` filled.
// Whether the parser may leave out white space between tags itself when
// the load drops white-space-only text anyway (the parser's rule is
// narrower than the load's: what it keeps, StripBlankText drops after).
// Its rule looks at the character after a run of blanks, which can cut a
// run before a carriage return, or after its first 300 characters, and drop
// a part of text that goes on: such text (a CR without LF after it, a run of
// 300 white-space characters) is parsed keeping every blank.
bool ParserMayDropBlanks(std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    run = IsSpaceTabOrLineBreak(c) ? run + 1 : 0;
    if (run >= 300) return false;
  }
  return true;
}

// The reader's own text for a limit of the parser that a document reached
// (too deep, an attribute value too long), from the parser's first message;
// empty for any other error. The parser's own text names an option of the
// library, and a later error it leads to names a consequence, not the cause.
std::string ParserLimitText(const std::string& message) {
  if (message.rfind("Excessive depth in document", 0) == 0) {
    std::string depth;
    for (char c : message.substr(std::strlen("Excessive depth in document")))
      if (c >= '0' && c <= '9')
        depth += c;
      else if (!depth.empty())
        break;
    return "The elements are nested deeper than the limit of " + (depth.empty() ? std::string("256") : depth) +
           " levels.";
  }
  if (message.rfind("AttValue length too long", 0) == 0)
    return "An attribute value is longer than the limit of " + std::to_string(XmlMaxTextBytes) + " bytes.";
  return {};
}

xmlDocPtr SafeParse(std::string_view bytes, const char* url, bool text, xmlDictPtr dict, TXmlParseError& error,
                    bool dropsBlankText) {
  EnsureInit();
  error = TXmlParseError{};
  if (url) error.Url = url;
  if (bytes.size() > XmlMaxDocumentBytes || bytes.size() > static_cast<size_t>(INT_MAX)) {
    error.ErrorCode = XML_ERR_NO_MEMORY;
    error.Reason = "The document is larger than the limit of " + std::to_string(XmlMaxDocumentBytes) + " bytes.";
    return nullptr;
  }
  // UTF-16 little-endian with its mark, the project files' encoding, is
  // decoded here once and handed to the parser as UTF-8 when the
  // declaration names UTF-16 or no encoding: the parser's own decoding
  // would give the same characters, only slower. Anything else goes to the
  // parser as it is.
  std::string decodedInput;
  bool ownDecoding = false;
  {
    // UTF-16 is looked at as text; other encodings keep ASCII as it is.
    const bool utf16 = !text && bytes.size() >= 2 &&
                       ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF') ||
                        (bytes[0] == '<' && bytes[1] == '\0') || (bytes[0] == '\0' && bytes[1] == '<'));
    // A second mark after the first is left to the parser as well.
    if (utf16 && bytes[0] == '\xFF' && Utf16LEToUtf8Exactly(bytes.substr(2), decodedInput) &&
        decodedInput.compare(0, 3, "\xEF\xBB\xBF") != 0) {
      std::string declared;
      if (std::optional<std::string> decl = DeclarationData(decodedInput, true))
        declared = PseudoAttribute(*decl, "encoding");
      ownDecoding = declared.empty() || SameAsciiNoCase(declared, "UTF-16") || SameAsciiNoCase(declared, "UTF16");
    }
    const int line = ownDecoding ? LineOfOverfullTag(decodedInput)
                     : utf16     ? LineOfOverfullTag(DecodeForErrorText(bytes))
                                 : LineOfOverfullTag(bytes);
    if (line > 0) {
      error.ErrorCode = XML_ERR_USER_STOP;
      error.Reason = "An element has more than " + std::to_string(XmlMaxAttributesPerElement) + " attributes.";
      error.Line = line;
      return nullptr;
    }
  }
  TLibxmlErrorScope scope;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  if (dict) {
    if (ctxt->dict) xmlDictFree(ctxt->dict);
    ctxt->dict = dict;
    xmlDictReference(dict);
  }
  ctxt->sax->internalSubset = &RefuseInternalSubset;
  TDtdRefusal refusal;
  TDtdRefusal* previous = tDtdRefusal;
  tDtdRefusal = &refusal;
  int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
  const char* encoding = nullptr;
  if (text) {
    options |= XML_PARSE_IGNORE_ENC;
    encoding = "UTF-8";
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  }
  std::string_view input = bytes;
  if (ownDecoding) {
    options |= XML_PARSE_IGNORE_ENC;
    encoding = "UTF-8";
    input = decodedInput;
  }
  // Only text whose characters are known here (UTF-8, or UTF-16 decoded
  // above) is looked at; other encodings keep every blank.
  if (dropsBlankText && (text || ownDecoding) && ParserMayDropBlanks(input)) options |= XML_PARSE_NOBLANKS;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, input.data(), static_cast<int>(input.size()), url, encoding, options);
  tDtdRefusal = previous;
  bool ok = doc != nullptr && ctxt->wellFormed && !refusal.Found && doc->intSubset == nullptr &&
            doc->extSubset == nullptr;
  // One rule for the length of text on every path (the parser checks it
  // on some input paths only).
  int longTextLine = 0;
  if (ok) {
    for (xmlNodePtr n = doc->children; n && longTextLine == 0;) {
      if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content &&
          std::strlen(reinterpret_cast<const char*>(n->content)) > XmlMaxTextBytes)
        longTextLine = n->line > 0 ? n->line : 1;
      if (n->children && n->type == XML_ELEMENT_NODE) {
        n = n->children;
        continue;
      }
      while (n && !n->next) n = n->parent && n->parent->type != XML_DOCUMENT_NODE ? n->parent : nullptr;
      if (n) n = n->next;
    }
    ok = longTextLine == 0;
  }
  if (!ok) {
    if (longTextLine > 0) {
      error.ErrorCode = XML_ERR_USER_STOP;
      error.Reason = "A text node is longer than " + std::to_string(XmlMaxTextBytes) + " bytes.";
      error.Line = longTextLine;
    } else if (refusal.Found) {
      error.ErrorCode = XML_ERR_USER_STOP;
      error.Reason = "DTD is prohibited.";
      error.Line = refusal.Line;
      error.LinePos = refusal.Column;
    } else {
      xmlErrorPtr last = &ctxt->lastError;
      error.ErrorCode = last->code != 0 ? last->code : XML_ERR_INTERNAL_ERROR;
      error.Reason = last->message ? last->message : "The document is not well-formed.";
      while (!error.Reason.empty() && (error.Reason.back() == '\n' || error.Reason.back() == '\r'))
        error.Reason.pop_back();
      error.Line = last->line;
      error.LinePos = last->int2;
      if (std::string limit = ParserLimitText(scope.FirstErrorMessage()); !limit.empty()) {
        error.ErrorCode = scope.FirstErrorCode();
        error.Reason = std::move(limit);
        error.Line = scope.FirstErrorLine();
        error.LinePos = scope.FirstErrorColumn();
      }
    }
    std::string decoded = DecodeForErrorText(bytes);
    error.SrcText = LineOf(decoded, error.Line);
    error.LinePos = Utf16Column(error.SrcText, error.LinePos);
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
}

bool IsBlankText(const xmlChar* s) {
  return !s || Kestro::Core::HasOnlySpacesTabsAndLineBreaks(reinterpret_cast<const char*>(s));
}

// Drops whitespace-only text nodes, except where xml:space="preserve".
void StripBlankText(xmlNodePtr parent, bool preserve) {
  xmlNodePtr child = parent->children;
  while (child) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && !preserve && IsBlankText(child->content)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      bool p = preserve;
      if (xmlChar* space = xmlGetNsProp(child, X("space"), XML_XML_NAMESPACE)) {
        if (xmlStrEqual(space, X("preserve")))
          p = true;
        else if (xmlStrEqual(space, X("default")))
          p = false;
        xmlFree(space);
      }
      StripBlankText(child, p);
    }
    child = next;
  }
}

// The data of the declaration at the start of the bytes ("" when none).
std::optional<std::string> DeclarationData(std::string_view bytes, bool text) {
  std::string head;
  std::string_view start = bytes.substr(0, 600);
  head = text ? std::string(start.substr(start.size() >= 3 && start.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0))
              : DecodeForErrorText(start);
  if (head.size() < 6 || head.compare(0, 5, "<?xml") != 0 || !IsSpaceTabOrLineBreak(head[5])) return std::nullopt;
  size_t end = head.find("?>");
  if (end == std::string::npos) return std::nullopt;
  std::string data = head.substr(6, end - 6);
  size_t b = 0, e = data.size();
  while (b < e && IsSpaceTabOrLineBreak(data[b])) ++b;
  while (e > b && IsSpaceTabOrLineBreak(data[e - 1])) --e;
  return data.substr(b, e - b);
}

bool CanHaveChildren(xmlNodePtr n) {
  return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

bool IsInsertable(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
      return true;
    default:
      return false;
  }
}

void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref) {
  node->parent = parent;
  if (!ref) {
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last)
      parent->last->next = node;
    else
      parent->children = node;
    parent->last = node;
  } else {
    node->next = ref;
    node->prev = ref->prev;
    if (ref->prev)
      ref->prev->next = node;
    else
      parent->children = node;
    ref->prev = node;
  }
}

std::string QualifiedName(xmlNodePtr n) {
  std::string name = Str(n->name);
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix)
    return Str(n->ns->prefix) + ":" + name;
  return name;
}

std::string AttrValue(xmlAttrPtr a) { return TakeStr(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a))); }

void SplitQName(std::string_view name, std::string_view& prefix, std::string_view& local) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = name;
  } else {
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
  }
}

xmlAttrPtr FindAttr(xmlNodePtr n, std::string_view name) {
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return a;
  return nullptr;
}

xmlNsPtr FindNsDef(xmlNodePtr n, std::string_view name, bool& isDecl) {
  isDecl = false;
  std::string_view prefix;
  if (name == "xmlns") {
    isDecl = true;
  } else if (name.size() > 6 && name.substr(0, 6) == "xmlns:") {
    isDecl = true;
    prefix = name.substr(6);
  } else {
    return nullptr;
  }
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
    std::string_view p = ns->prefix ? std::string_view(C(ns->prefix)) : std::string_view();
    if (p == prefix) return ns;
  }
  return nullptr;
}

// Counts the attributes of each start tag in the text (ASCII-compatible
// bytes, or UTF-16 decoded first) and returns the 1-based line of the first
// tag with more than the limit, or 0. libxml2 checks an element's attributes
// for duplicates pair by pair, so a tag with tens of thousands would take
// seconds; such a document is refused before it is parsed.
int LineOfOverfullTag(std::string_view text) {
  int line = 1;
  size_t i = 0;
  const size_t n = text.size();
  auto skipPast = [&](std::string_view end) {
    size_t f = text.find(end, i);
    for (size_t k = i; k < (f == std::string_view::npos ? n : f); ++k)
      if (text[k] == '\n') ++line;
    i = f == std::string_view::npos ? n : f + end.size();
  };
  while (i < n) {
    char c = text[i];
    if (c == '\n') ++line;
    if (c != '<') {
      ++i;
      continue;
    }
    ++i;
    if (text.substr(i, 3) == "!--") {
      skipPast("-->");
    } else if (text.substr(i, 8) == "![CDATA[") {
      skipPast("]]>");
    } else if (i < n && (text[i] == '?' || text[i] == '!' || text[i] == '/')) {
      skipPast(">");
    } else {
      const int tagLine = line;
      size_t attributes = 0;
      char quote = 0;
      for (; i < n; ++i) {
        char t = text[i];
        if (t == '\n') ++line;
        if (quote) {
          if (t == quote) quote = 0;
        } else if (t == '"' || t == '\'') {
          quote = t;
        } else if (t == '=') {
          if (++attributes > XmlMaxAttributesPerElement) return tagLine;
        } else if (t == '>') {
          ++i;
          break;
        }
      }
    }
  }
  return 0;
}

char gDocumentSentinel;
void* const kDocumentNode = &gDocumentSentinel;

// --- TXmlNode -----------------------------------------------------------------

xmlNodePtr Resolve(const std::shared_ptr<TXmlDocumentData>& data, void* node) {
  if (node == kDocumentNode) return AsNode(data->Doc);
  return static_cast<xmlNodePtr>(node);
}

xmlNodePtr Need(const std::shared_ptr<TXmlDocumentData>& data, void* node) {
  if (!node) throw EXmlError("The XML node is null");
  return Resolve(data, node);
}

TXmlDocumentData& NeedDoc(const std::shared_ptr<TXmlDocumentData>& data) {
  if (!data) throw EXmlError("The XML document is null");
  return *data;
}

TXmlNode Detached(const std::shared_ptr<TXmlDocumentData>& data, xmlNodePtr n) {
  if (!n) throw std::bad_alloc();
  data->Detached.insert(n);
  return TXmlDocumentData::Make(data, n);
}

}  // namespace XmlInternal


void* TXmlNode::Handle() const { return FNode ? Resolve(FData, FNode) : nullptr; }

TXmlNode::TXmlNode(std::shared_ptr<TXmlDocumentData> data, void* node) : FData(std::move(data)), FNode(node) {
  Hold();
}
TXmlNode::TXmlNode(const TXmlNode& other) : FData(other.FData), FNode(other.FNode) { Hold(); }
TXmlNode::TXmlNode(TXmlNode&& other) noexcept : FData(std::move(other.FData)), FNode(other.FNode) {
  other.FNode = nullptr;
}
TXmlNode& TXmlNode::operator=(const TXmlNode& other) {
  if (this == &other) return *this;
  TXmlNode copy(other);
  return *this = std::move(copy);
}
TXmlNode& TXmlNode::operator=(TXmlNode&& other) noexcept {
  if (this == &other) return *this;
  Drop();
  FData = std::move(other.FData);
  FNode = other.FNode;
  other.FNode = nullptr;
  return *this;
}
TXmlNode::~TXmlNode() { Drop(); }

void TXmlNode::Hold() noexcept {
  if (!FData || !FNode || FNode == kDocumentNode) return;
  try {
    ++FData->Handles[static_cast<xmlNodePtr>(FNode)];
  } catch (...) {
    // Without its count the node is simply kept until the document goes.
  }
}

void TXmlNode::Drop() noexcept {
  if (!FData || !FNode || FNode == kDocumentNode) return;
  auto n = static_cast<xmlNodePtr>(FNode);
  auto it = FData->Handles.find(n);
  if (it == FData->Handles.end()) return;
  if (--it->second > 0) return;
  FData->Handles.erase(it);
  FData->Collect(n);
}

TXmlNodeType TXmlNode::NodeType() const {
  xmlNodePtr n = Need(FData, FNode);
  switch (n->type) {
    case XML_ELEMENT_NODE: return TXmlNodeType::Element;
    case XML_ATTRIBUTE_NODE: return TXmlNodeType::Attribute;
    case XML_TEXT_NODE: return TXmlNodeType::Text;
    case XML_CDATA_SECTION_NODE: return TXmlNodeType::CDataSection;
    case XML_ENTITY_REF_NODE: return TXmlNodeType::EntityReference;
    case XML_ENTITY_NODE: return TXmlNodeType::Entity;
    case XML_PI_NODE: return TXmlNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return TXmlNodeType::Comment;
    case XML_DOCUMENT_NODE: return TXmlNodeType::Document;
    case XML_DOCUMENT_TYPE_NODE: return TXmlNodeType::DocumentType;
    case XML_DOCUMENT_FRAG_NODE: return TXmlNodeType::DocumentFragment;
    case XML_NOTATION_NODE: return TXmlNodeType::Notation;
    default: return TXmlNodeType::Unknown;
  }
}

int TXmlNode::Line() const {
  long line = xmlGetLineNo(Need(FData, FNode));
  return line > 0 ? static_cast<int>(line) : 0;
}

std::string TXmlNode::NodeName() const {
  xmlNodePtr n = Need(FData, FNode);
  switch (n->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    default: return QualifiedName(n);
  }
}

std::string TXmlNode::LocalName() const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return NodeName();
  std::string name = Str(n->name);
  size_t colon = name.find(':');  // a prefix written into the name itself
  return (colon == std::string::npos || n->ns) ? name : name.substr(colon + 1);
}

std::string TXmlNode::Prefix() const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return {};
  if (n->ns) return Str(n->ns->prefix);
  std::string name = Str(n->name);
  size_t colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

std::string TXmlNode::NamespaceURI() const {
  xmlNodePtr n = Need(FData, FNode);
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) return Str(n->ns->href);
  return {};
}

std::string TXmlNode::NodeValue() const {
  xmlNodePtr n = Need(FData, FNode);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return Str(n->content);
    case XML_ATTRIBUTE_NODE:
      return AttrValue(reinterpret_cast<xmlAttrPtr>(n));
    default:
      return {};
  }
}

void TXmlNode::SetNodeValue(std::string_view value) {
  xmlNodePtr n = Need(FData, FNode);
  std::string v(value);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // For these kinds libxml2 copies the text without reading entities.
      xmlNodeSetContentLen(n, X(v.c_str()), static_cast<int>(v.size()));
      break;
    case XML_ATTRIBUTE_NODE:
      if (!n->parent) throw EXmlError("The attribute does not belong to an element");
      xmlSetNsProp(n->parent, n->ns, n->name, X(v.c_str()));
      break;
    default:
      throw EXmlError("A node of this kind has no value to set: " + NodeName());
  }
}

std::string TXmlNode::Text() const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type == XML_DOCUMENT_NODE) {
    std::string all;
    for (xmlNodePtr c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) all += TakeStr(xmlNodeGetContent(c));
    return all;
  }
  return TakeStr(xmlNodeGetContent(n));
}

void TXmlNode::SetText(std::string_view text) {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE) {
    SetNodeValue(text);
    return;
  }
  while (xmlNodePtr c = n->children) {
    xmlUnlinkNode(c);
    FData->Detached.insert(c);
  }
  if (!text.empty()) {
    xmlNodePtr t = xmlNewDocTextLen(n->doc, X(std::string(text).c_str()), static_cast<int>(text.size()));
    if (!t) throw std::bad_alloc();
    LinkBefore(n, t, nullptr);
  }
}

TXmlDocument TXmlNode::OwnerDocument() const {
  if (!FData) return TXmlDocument();
  return TXmlDocument(FData);
}

TXmlNode TXmlNode::ParentNode() const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type == XML_DOCUMENT_NODE || n->type == XML_ATTRIBUTE_NODE) return TXmlNode();
  return TXmlDocumentData::Make(FData, n->parent);
}

TXmlNode TXmlNode::FirstChild() const {
  xmlNodePtr n = Need(FData, FNode);
  return n->type == XML_ATTRIBUTE_NODE ? TXmlNode() : TXmlDocumentData::Make(FData, n->children);
}

TXmlNode TXmlNode::LastChild() const {
  xmlNodePtr n = Need(FData, FNode);
  return n->type == XML_ATTRIBUTE_NODE ? TXmlNode() : TXmlDocumentData::Make(FData, n->last);
}

TXmlNode TXmlNode::NextSibling() const {
  xmlNodePtr n = Need(FData, FNode);
  return n->type == XML_DOCUMENT_NODE || n->type == XML_ATTRIBUTE_NODE ? TXmlNode()
                                                                        : TXmlDocumentData::Make(FData, n->next);
}

TXmlNode TXmlNode::PreviousSibling() const {
  xmlNodePtr n = Need(FData, FNode);
  return n->type == XML_DOCUMENT_NODE || n->type == XML_ATTRIBUTE_NODE ? TXmlNode()
                                                                        : TXmlDocumentData::Make(FData, n->prev);
}

bool TXmlNode::HasChildNodes() const { return FirstChild() ? true : false; }

std::vector<TXmlNode> TXmlNode::ChildNodes() const {
  std::vector<TXmlNode> out;
  xmlNodePtr n = Need(FData, FNode);
  if (n->type == XML_ATTRIBUTE_NODE) return out;
  for (xmlNodePtr c = n->children; c; c = c->next) out.push_back(TXmlDocumentData::Make(FData, c));
  return out;
}

size_t TXmlNode::ChildCount() const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type == XML_ATTRIBUTE_NODE) return 0;
  size_t count = 0;
  for (xmlNodePtr c = n->children; c; c = c->next) ++count;
  return count;
}

TXmlNode TXmlNode::AppendChild(const TXmlNode& child) { return InsertBefore(child, TXmlNode()); }

TXmlNode TXmlNode::InsertBefore(const TXmlNode& child, const TXmlNode& refChild) {
  xmlNodePtr parent = Need(FData, FNode);
  xmlNodePtr node = Need(child.FData, child.FNode);
  xmlNodePtr ref = refChild ? Resolve(refChild.FData, refChild.FNode) : nullptr;
  if (!CanHaveChildren(parent)) throw EXmlError("A node of this kind cannot have children: " + NodeName());
  if (!IsInsertable(node)) throw EXmlError("A node of this kind cannot be inserted: " + child.NodeName());
  if (ref && ref->parent != parent) throw EXmlError("The reference node is not a child of this node");
  if (node == ref) return child;
  if (node->doc != parent->doc) {
    // A node of another document is copied in.
    xmlNodePtr copy = xmlDocCopyNode(node, parent->doc, 1);
    if (!copy) throw std::bad_alloc();
    FData->Detached.insert(copy);
    node = copy;
  }
  for (xmlNodePtr a = parent; a; a = a->parent)
    if (a == node) throw EXmlError("A node cannot be inserted inside itself");
  if (node->type == XML_PI_NODE && xmlStrEqual(node->name, X("xml"))) {
    // The declaration can only open a document.
    xmlNodePtr first = parent->children == node ? node->next : parent->children;
    if (parent->type != XML_DOCUMENT_NODE || (ref ? ref != first : first != nullptr))
      throw EXmlError("The XML declaration can only stand first in a document");
  }
  if (parent->type == XML_DOCUMENT_NODE) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE || node->type == XML_ENTITY_REF_NODE)
      throw EXmlError("Text cannot stand at the top level of a document");
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c != node)
          throw EXmlError("Only one top level element is allowed in an XML document");
    }
  }
  if (node->parent) xmlUnlinkNode(node);
  LinkBefore(parent, node, ref);
  FData->Attached(node);
  if (node->type == XML_ELEMENT_NODE && parent->doc) xmlReconciliateNs(parent->doc, node);
  return TXmlDocumentData::Make(FData, node);
}

TXmlNode TXmlNode::RemoveChild(const TXmlNode& child) {
  xmlNodePtr parent = Need(FData, FNode);
  xmlNodePtr node = Need(child.FData, child.FNode);
  if (node->parent != parent || node->type == XML_ATTRIBUTE_NODE)
    throw EXmlError("The node to remove is not a child of this node");
  xmlUnlinkNode(node);
  FData->Detached.insert(node);
  return TXmlDocumentData::Make(FData, node);
}

TXmlNode TXmlNode::ReplaceChild(const TXmlNode& newChild, const TXmlNode& oldChild) {
  xmlNodePtr oldNode = Need(oldChild.FData, oldChild.FNode);
  xmlNodePtr newNode = Need(newChild.FData, newChild.FNode);
  if (oldNode->parent != Need(FData, FNode)) throw EXmlError("The node to replace is not a child of this node");
  if (newNode == oldNode) return oldChild;
  // The old child leaves first, so that a document's only element can be
  // replaced by another.
  xmlNodePtr next = oldNode->next;
  TXmlNode removed = RemoveChild(oldChild);
  try {
    InsertBefore(newChild, TXmlDocumentData::Make(FData, next));
  } catch (...) {
    LinkBefore(Need(FData, FNode), oldNode, next);
    FData->Attached(oldNode);
    throw;
  }
  return removed;
}

TXmlNode TXmlNode::CloneNode(bool deep) const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type == XML_DOCUMENT_NODE) throw EXmlError("A document cannot be cloned as a node");
  xmlNodePtr copy = xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
  if (!copy) throw std::bad_alloc();
  FData->Detached.insert(copy);
  return TXmlDocumentData::Make(FData, copy);
}

bool TXmlNode::HasAttribute(std::string_view name) const { return FindAttribute(name).has_value(); }

std::string TXmlNode::GetAttribute(std::string_view name) const { return FindAttribute(name).value_or(std::string()); }

std::optional<std::string> TXmlNode::FindAttribute(std::string_view name) const {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE) return std::nullopt;
  bool isDecl;
  if (xmlNsPtr ns = FindNsDef(n, name, isDecl)) return Str(ns->href);
  if (isDecl) return std::nullopt;
  if (xmlAttrPtr a = FindAttr(n, name)) return AttrValue(a);
  return std::nullopt;
}

void TXmlNode::SetAttribute(std::string_view name, std::string_view value) {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE) throw EXmlError("Only elements have attributes");
  if (name.empty()) throw EXmlError("An attribute needs a name");
  std::string v(value);
  bool isDecl;
  if (xmlNsPtr ns = FindNsDef(n, name, isDecl)) {
    if (ns->href) xmlFree(const_cast<xmlChar*>(ns->href));
    ns->href = xmlStrdup(X(v.c_str()));
    return;
  }
  if (isDecl) {
    std::string prefix = name.size() > 6 ? std::string(name.substr(6)) : std::string();
    if (!xmlNewNs(n, X(v.c_str()), prefix.empty() ? nullptr : X(prefix.c_str())))
      throw EXmlError("Cannot declare the namespace " + std::string(name));
    return;
  }
  if (xmlAttrPtr a = FindAttr(n, name)) {
    xmlSetNsProp(n, a->ns, a->name, X(v.c_str()));
    return;
  }
  std::string_view prefix, local;
  SplitQName(name, prefix, local);
  xmlNsPtr ns = nullptr;
  if (!prefix.empty()) ns = xmlSearchNs(n->doc, n, X(std::string(prefix).c_str()));
  std::string attrName(ns ? local : name);
  if (!xmlNewNsProp(n, ns, X(attrName.c_str()), X(v.c_str()))) throw std::bad_alloc();
}

void TXmlNode::RemoveAttribute(std::string_view name) {
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE) return;
  bool isDecl;
  if (FindNsDef(n, name, isDecl) || isDecl) return;  // declarations stay: nodes may use them
  if (xmlAttrPtr a = FindAttr(n, name)) {
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
    FData->Detached.insert(reinterpret_cast<xmlNodePtr>(a));
  }
}

std::vector<TXmlAttribute> TXmlNode::Attributes() const {
  std::vector<TXmlAttribute> out;
  xmlNodePtr n = Need(FData, FNode);
  if (n->type != XML_ELEMENT_NODE) return out;
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
    out.push_back({ns->prefix ? "xmlns:" + Str(ns->prefix) : std::string("xmlns"), Str(ns->href)});
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    out.push_back({QualifiedName(reinterpret_cast<xmlNodePtr>(a)), AttrValue(a)});
  return out;
}

// --- TXmlDocument ---------------------------------------------------------------

TXmlDocument::TXmlDocument(std::shared_ptr<TXmlDocumentData> data) : TXmlNode(std::move(data), kDocumentNode) {}

TXmlDocument TXmlDocument::Create() { return TXmlDocument(std::make_shared<TXmlDocumentData>()); }

bool TXmlDocument::GetPreserveWhiteSpace() const { return NeedDoc(FData).PreserveWhiteSpace; }
void TXmlDocument::SetPreserveWhiteSpace(bool value) { NeedDoc(FData).PreserveWhiteSpace = value; }
const TXmlParseError& TXmlDocument::ParseError() const { return NeedDoc(FData).ParseError; }
size_t TXmlDocument::DetachedCount() const { return NeedDoc(FData).Detached.size(); }

namespace {

bool LoadInto(const std::shared_ptr<TXmlDocumentData>& data, std::string_view bytes, const char* url, bool text) {
  TXmlParseError error;
  xmlDocPtr doc = SafeParse(bytes, url, text, nullptr, error, !data->PreserveWhiteSpace);
  bool alone = data.use_count() <= 1;
  if (!doc) {
    data->ParseError = std::move(error);
    xmlDocPtr empty = xmlNewDoc(X("1.0"));
    if (!empty) throw std::bad_alloc();
    data->Replace(empty, alone);
    return false;
  }
  if (!data->PreserveWhiteSpace) StripBlankText(AsNode(doc), false);
  if (auto decl = DeclarationData(bytes, text)) {
    // The declaration stays a node of the document, as writers expect.
    xmlNodePtr pi = xmlNewDocPI(doc, X("xml"), X(decl->c_str()));
    if (!pi) {
      xmlFreeDoc(doc);
      throw std::bad_alloc();
    }
    LinkBefore(AsNode(doc), pi, doc->children);
  }
  data->ParseError = std::move(error);
  data->Replace(doc, alone);
  return true;
}

}  // namespace

namespace {

// A read that failed before the parse: the document is empty, and the error
// is the limit the read met, or `reason`.
bool FailRead(const std::shared_ptr<TXmlDocumentData>& data, const std::string& name, std::string reason,
              TXmlParseError tooLong) {
  TXmlParseError error;
  error.ErrorCode = XML_IO_LOAD_ERROR;
  error.Reason = std::move(reason);
  error.Url = name;
  // A text past its limit fails the load as the parse would have.
  if (!tooLong.Reason.empty()) error = std::move(tooLong);
  xmlDocPtr empty = xmlNewDoc(X("1.0"));
  if (!empty) throw std::bad_alloc();
  data->Replace(empty, data.use_count() <= 1);
  data->ParseError = std::move(error);
  return false;
}

}  // namespace

bool TXmlDocument::Load(const std::string& fileName) {
  NeedDoc(FData);
  std::string bytes, readError;
  TXmlParseError tooLong;
  if (!ReadFileBytes(fileName, bytes, readError, &tooLong))
    return FailRead(FData, fileName, "Cannot open the file " + fileName + ": " + readError, std::move(tooLong));
  return LoadInto(FData, bytes, fileName.c_str(), false);
}

bool TXmlDocument::LoadStream(Core::TStream& stream, const std::string& name) {
  NeedDoc(FData);
  std::string bytes, readError;
  TXmlParseError tooLong;
  if (!ReadStreamBytes(stream, name, bytes, readError, &tooLong))
    return FailRead(FData, name, "Cannot read the document: " + readError, std::move(tooLong));
  return LoadInto(FData, bytes, name.empty() ? nullptr : name.c_str(), false);
}

bool TXmlDocument::LoadBytes(std::string_view bytes) {
  NeedDoc(FData);
  return LoadInto(FData, bytes, nullptr, false);
}

bool TXmlDocument::LoadXML(std::string_view text) {
  NeedDoc(FData);
  return LoadInto(FData, text, nullptr, true);
}

TXmlNode TXmlDocument::DocumentElement() const {
  xmlDocPtr doc = NeedDoc(FData).Doc;
  return TXmlDocumentData::Make(FData, xmlDocGetRootElement(doc));
}

void CheckName(std::string_view name) {
  if (name.empty() || xmlValidateQName(X(std::string(name).c_str()), 0) != 0)
    throw EXmlError("Not a valid XML name: \"" + std::string(name) + "\"");
}

TXmlNode TXmlDocument::CreateElement(std::string_view name) {
  CheckName(name);
  xmlDocPtr doc = NeedDoc(FData).Doc;
  return Detached(FData, xmlNewDocNode(doc, nullptr, X(std::string(name).c_str()), nullptr));
}

TXmlNode TXmlDocument::CreateElementNS(std::string_view namespaceURI, std::string_view qualifiedName) {
  CheckName(qualifiedName);
  xmlDocPtr doc = NeedDoc(FData).Doc;
  std::string_view prefix, local;
  SplitQName(qualifiedName, prefix, local);
  TXmlNode e = Detached(FData, xmlNewDocNode(doc, nullptr, X(std::string(local).c_str()), nullptr));
  if (!namespaceURI.empty()) {
    xmlNodePtr n = static_cast<xmlNodePtr>(e.Handle());
    std::string p(prefix), uri(namespaceURI);
    xmlNsPtr ns = xmlNewNs(n, X(uri.c_str()), p.empty() ? nullptr : X(p.c_str()));
    if (!ns) throw std::bad_alloc();
    xmlSetNs(n, ns);
  } else if (!prefix.empty()) {
    throw EXmlError("A prefixed name needs a namespace: \"" + std::string(qualifiedName) + "\"");
  }
  return e;
}

TXmlNode TXmlDocument::CreateTextNode(std::string_view text) {
  xmlDocPtr doc = NeedDoc(FData).Doc;
  return Detached(FData, xmlNewDocTextLen(doc, X(std::string(text).c_str()), static_cast<int>(text.size())));
}

TXmlNode TXmlDocument::CreateCDATASection(std::string_view text) {
  xmlDocPtr doc = NeedDoc(FData).Doc;
  return Detached(FData, xmlNewCDataBlock(doc, X(std::string(text).c_str()), static_cast<int>(text.size())));
}

TXmlNode TXmlDocument::CreateComment(std::string_view text) {
  xmlDocPtr doc = NeedDoc(FData).Doc;
  return Detached(FData, xmlNewDocComment(doc, X(std::string(text).c_str())));
}

TXmlNode TXmlDocument::CreateProcessingInstruction(std::string_view target, std::string_view data) {
  CheckName(target);
  xmlDocPtr doc = NeedDoc(FData).Doc;
  return Detached(FData, xmlNewDocPI(doc, X(std::string(target).c_str()), X(std::string(data).c_str())));
}

TXmlNode TXmlDocument::ImportNode(const TXmlNode& node, bool deep) {
  xmlDocPtr doc = NeedDoc(FData).Doc;
  xmlNodePtr source = Need(node.FData, node.FNode);
  if (source->type == XML_DOCUMENT_NODE) throw EXmlError("A document cannot be imported as a node");
  return Detached(FData, xmlDocCopyNode(source, doc, deep ? 1 : 2));
}

}  // namespace Kestro::Platform
