// Inside of the XML layer (Kestro.Platform.XML.h), shared by its units:
// parsing and the node tree (Kestro.Platform.XML.cpp), the writer
// (Kestro.Platform.XML.Writer.cpp), XPath selection
// (Kestro.Platform.XML.XPath.cpp) and XSLT (Kestro.Platform.XML.Xslt.cpp).
// Only those units include this header.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/XML/Kestro.Platform.XML.h"
#include "RTL/Kestro.RTL.Blanks.h"

namespace Kestro::Platform::XmlInternal {

inline const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline std::string Str(const xmlChar* s) { return s ? std::string(C(s)) : std::string(); }
inline bool SameAsciiNoCase(std::string_view a, std::string_view b) { return Kestro::Core::SameTextAZ(a, b); }
inline xmlNodePtr AsNode(xmlDocPtr d) { return reinterpret_cast<xmlNodePtr>(d); }

// Takes ownership of a string libxml2 allocated.
std::string TakeStr(xmlChar* s);

// --- error capture ---------------------------------------------------------

// Appends a printf-style message of libxml2 or libxslt (cut to 1023 bytes)
// to `target`. Called from their error callbacks, which must not throw into
// the C library: a message that does not fit in memory is dropped.
inline void AppendLibxmlMessage(std::string& target, const char* fmt, va_list ap) noexcept {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  try {
    target += buf;
  } catch (...) {
  }
}

// Collects libxml2's messages on this thread while it lives instead of
// letting them go to stderr.
class TLibxmlErrorScope {
 public:
  TLibxmlErrorScope() {
    FOldStructured = xmlStructuredError;
    FOldStructuredCtx = xmlStructuredErrorContext;
    FOldGeneric = xmlGenericError;
    FOldGenericCtx = xmlGenericErrorContext;
    xmlSetStructuredErrorFunc(this, &OnStructured);
    xmlSetGenericErrorFunc(this, &OnGeneric);
  }
  ~TLibxmlErrorScope() {
    xmlSetStructuredErrorFunc(FOldStructuredCtx, FOldStructured);
    xmlSetGenericErrorFunc(FOldGenericCtx, FOldGeneric);
  }
  TLibxmlErrorScope(const TLibxmlErrorScope&) = delete;
  TLibxmlErrorScope& operator=(const TLibxmlErrorScope&) = delete;

  const std::string& Messages() const { return FMessages; }
  // The first error (or fatal error) reported in the scope: its code is 0
  // when none was.
  int FirstErrorCode() const { return FFirstCode; }
  const std::string& FirstErrorMessage() const { return FFirstMessage; }
  int FirstErrorLine() const { return FFirstLine; }
  int FirstErrorColumn() const { return FFirstColumn; }

 private:
  // These run inside libxml2's C code: nothing may be thrown through it (a
  // message that cannot be kept for want of memory is dropped).
  static void Add(TLibxmlErrorScope* self, std::string msg) {
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    if (msg.empty()) return;
    if (!self->FMessages.empty()) self->FMessages += "; ";
    self->FMessages += msg;
  }
  static void OnStructured(void* ctx, xmlErrorPtr error) noexcept {
    try {
      auto* self = static_cast<TLibxmlErrorScope*>(ctx);
      if (error && error->level >= XML_ERR_ERROR && self->FFirstCode == 0 && error->code != 0) {
        self->FFirstCode = error->code;
        self->FFirstMessage = error->message ? error->message : "";
        self->FFirstLine = error->line;
        self->FFirstColumn = error->int2;
      }
      if (error && error->message) Add(self, error->message);
    } catch (...) {
    }
  }
  static void OnGeneric(void* ctx, const char* fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    // Generic messages arrive in pieces; keep them together.
    AppendLibxmlMessage(static_cast<TLibxmlErrorScope*>(ctx)->FMessages, fmt, ap);
    va_end(ap);
  }

  xmlStructuredErrorFunc FOldStructured;
  void* FOldStructuredCtx;
  xmlGenericErrorFunc FOldGeneric;
  void* FOldGenericCtx;
  std::string FMessages;
  int FFirstCode = 0;
  std::string FFirstMessage;
  int FFirstLine = 0;
  int FFirstColumn = 0;
};

// --- parsing -------------------------------------------------------------------

// Sets up libxml2 and libxslt once per process: no external entities, the
// XSLT security preferences and error handlers.
void EnsureInit();
// The XSLT security preferences EnsureInit sets up (no writing, no network).
extern xsltSecurityPrefsPtr gSecurityPrefs;
// Parses a whole document with no network, no external entities and no
// internal subset; on failure returns nullptr and fills `error`.
// `dropsBlankText`: the caller drops white-space-only text (StripBlankText)
// after the parse, so the parser may leave out some of it already.
xmlDocPtr SafeParse(std::string_view bytes, const char* url, bool text, xmlDictPtr dict, TXmlParseError& error,
                    bool dropsBlankText = false);
// Reads a whole regular file of at most XmlMaxDocumentBytes. A file that
// holds an attribute value or a text whose length surely passes
// XmlMaxTextBytes is refused where the read meets it (the rest is not read):
// `error` says why with the line, and `tooLong`, when given, receives the
// parse error the document would have failed with.
bool ReadFileBytes(const std::string& fileName, std::string& bytes, std::string& error,
                   TXmlParseError* tooLong = nullptr);
// The same for the bytes from a stream's position to its end: the text
// limit stops the read as it does a file's, so a source that makes its
// bytes as it is read (deciphering) makes no more of them past the limit.
// `name` is the document's name in errors. The stream's own errors raise.
bool ReadStreamBytes(Core::TStream& stream, const std::string& name, std::string& bytes, std::string& error,
                     TXmlParseError* tooLong = nullptr);
// XML's white space is the runtime base's spaces, tabs and line breaks.
using Kestro::Core::IsSpaceTabOrLineBreak;
bool IsBlankText(const xmlChar* s);
void StripBlankText(xmlNodePtr parent, bool preserve);
std::optional<std::string> DeclarationData(std::string_view bytes, bool text);

// --- the node tree ---------------------------------------------------------------

bool CanHaveChildren(xmlNodePtr n);
bool IsInsertable(xmlNodePtr n);
void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref);
std::string QualifiedName(xmlNodePtr n);
std::string AttrValue(xmlAttrPtr a);
void SplitQName(std::string_view name, std::string_view& prefix, std::string_view& local);
xmlAttrPtr FindAttr(xmlNodePtr n, std::string_view name);
xmlNsPtr FindNsDef(xmlNodePtr n, std::string_view name, bool& isDecl);
// The handle of the document node itself.
extern void* const kDocumentNode;

// --- writing ---------------------------------------------------------------------

struct TWriteStyle {
  bool Indent = false;
  std::string_view IndentText;
  // When set, an indenting element hands the text written so far to it
  // once that passes WritePiece bytes (always after a whole child node).
  const std::function<void(std::string&)>* Flush = nullptr;
};
inline constexpr size_t WritePiece = size_t{1} << 20;

void EscapeText(std::string& out, const xmlChar* s);
void EscapeAttr(std::string& out, std::string_view s);
void WriteCData(std::string& out, const xmlChar* s);
void WriteNode(std::string& out, xmlNodePtr n, const TWriteStyle& style, int level);
std::string PseudoAttribute(std::string_view data, std::string_view name);
enum class TUtfKind { Utf8, Utf16LE, Utf16BE, Other };
TUtfKind KindOfEncoding(std::string_view e);
void WriteFileReplacing(const std::string& fileName, std::string_view bytes);

// --- XSLT ------------------------------------------------------------------------

void OnXsltError(void*, const char* fmt, ...) noexcept;
xmlDocPtr SafeXsltLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) noexcept;
void OnXsltTransformError(void* ctx, const char* fmt, ...) noexcept;
void CDataToText(xmlNodePtr n);

}  // namespace Kestro::Platform::XmlInternal

namespace Kestro::Platform {

using namespace XmlInternal;

// --- document data -------------------------------------------------------------

class TXmlDocumentData {
 public:
  xmlDocPtr Doc = nullptr;
  std::vector<xmlDocPtr> Retired;          // earlier content, kept for old handles
  std::unordered_set<xmlNodePtr> Detached;  // roots of the subtrees outside the document's tree
  std::unordered_map<xmlNodePtr, uint32_t> Handles;  // live TXmlNode handles per node
  bool PreserveWhiteSpace = false;
  TXmlParseError ParseError;
  std::vector<std::pair<std::string, std::string>> SelectionNamespaces;

  TXmlDocumentData() {
    EnsureInit();
    Doc = xmlNewDoc(X("1.0"));
    if (!Doc) throw std::bad_alloc();
  }
  ~TXmlDocumentData() { FreeAll(); }
  TXmlDocumentData(const TXmlDocumentData&) = delete;
  TXmlDocumentData& operator=(const TXmlDocumentData&) = delete;

  void FreeAll() {
    // Roots of detached subtrees are found before anything is freed.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr n : Detached)
      if (n->parent == nullptr) roots.push_back(n);
    for (xmlNodePtr n : roots) {
      if (n->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
      else
        xmlFreeNode(n);
    }
    Detached.clear();
    for (xmlDocPtr d : Retired) xmlFreeDoc(d);
    Retired.clear();
    if (Doc) xmlFreeDoc(Doc);
    Doc = nullptr;
  }

  // A node leaves the detached set once it is linked into a tree.
  void Attached(xmlNodePtr n) { Detached.erase(n); }

  // Called when the last handle of `n` went: frees the detached subtree `n`
  // belongs to once no handle points into it any more.
  void Collect(xmlNodePtr n) noexcept {
    if (Detached.empty()) return;
    xmlNodePtr top = n;
    while (top->parent) top = top->parent;
    auto it = Detached.find(top);
    if (it == Detached.end()) return;
    for (const auto& [held, count] : Handles) {
      xmlNodePtr t = held;
      while (t->parent) t = t->parent;
      if (t == top) return;
    }
    Detached.erase(it);
    if (top->type == XML_ATTRIBUTE_NODE)
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(top));
    else
      xmlFreeNode(top);
  }

  // Puts new content in place. When no other handle exists, the old content
  // goes at once; otherwise it stays for the handles that point into it.
  void Replace(xmlDocPtr next, bool alone) {
    if (alone) {
      FreeAll();
    } else {
      Retired.push_back(Doc);
    }
    Doc = next;
  }

  TXmlNode Wrap(const std::shared_ptr<TXmlDocumentData>& self, xmlNodePtr n) const {
    if (!n) return TXmlNode();
    if (n == AsNode(Doc)) return TXmlNode(self, kDocumentNode);
    return TXmlNode(self, n);
  }
  static TXmlNode Make(const std::shared_ptr<TXmlDocumentData>& self, xmlNodePtr n) { return self->Wrap(self, n); }
};

namespace XmlInternal {

// The node a handle stands for (the document node for kDocumentNode).
xmlNodePtr Resolve(const std::shared_ptr<TXmlDocumentData>& data, void* node);
// As Resolve; raises EXmlError for a null handle.
xmlNodePtr Need(const std::shared_ptr<TXmlDocumentData>& data, void* node);
TXmlDocumentData& NeedDoc(const std::shared_ptr<TXmlDocumentData>& data);
// Remembers a node outside the tree and hands out its handle.
TXmlNode Detached(const std::shared_ptr<TXmlDocumentData>& data, xmlNodePtr n);

}  // namespace XmlInternal

}  // namespace Kestro::Platform
