// Writing the node tree as text: escaping, indentation, the declaration and
// the encoding of the whole text.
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

namespace XmlInternal {

// --- writing ---------------------------------------------------------------



// A carriage return in text is written as a character reference, as the
// parser would otherwise read it as a line feed; text that is only white
// space (indentation, which readers drop) keeps it as it is.
void EscapeText(std::string& out, const xmlChar* s) {
  if (!s) return;
  bool keepCR = IsBlankText(s);
  for (; *s; ++s) {
    switch (*s) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r':
        if (keepCR)
          out += '\r';
        else
          out += "&#13;";
        break;
      default: out += static_cast<char>(*s);
    }
  }
}

// Attribute values keep tabs and line breaks as character references, as
// the parser would otherwise turn them into spaces.
void EscapeAttr(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void WriteCData(std::string& out, const xmlChar* s) {
  // "]]>" cannot stand inside one section: it is split over two.
  std::string_view text = s ? C(s) : "";
  out += "<![CDATA[";
  size_t pos = 0;
  for (size_t hit; (hit = text.find("]]>", pos)) != std::string_view::npos; pos = hit + 2) {
    out.append(text.substr(pos, hit + 2 - pos));
    out += "]]><![CDATA[";
  }
  out.append(text.substr(pos));
  out += "]]>";
}

void WriteStartTag(std::string& out, xmlNodePtr n) {
  out += '<';
  out += QualifiedName(n);
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
    out += ns->prefix ? " xmlns:" + Str(ns->prefix) : std::string(" xmlns");
    out += "=\"";
    EscapeAttr(out, Str(ns->href));
    out += '"';
  }
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    out += ' ';
    out += QualifiedName(reinterpret_cast<xmlNodePtr>(a));
    out += "=\"";
    EscapeAttr(out, AttrValue(a));
    out += '"';
  }
}

// An element whose children go on lines of their own when indenting: it
// has element or CDATA children and no text but white space.
bool IndentsChildren(xmlNodePtr n) {
  bool structured = false;
  for (xmlNodePtr c = n->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE || c->type == XML_CDATA_SECTION_NODE)
      structured = true;
    else if (c->type == XML_TEXT_NODE && !IsBlankText(c->content))
      return false;
    else if (c->type == XML_ENTITY_REF_NODE)
      return false;
  }
  return structured;
}

void NewLine(std::string& out, const TWriteStyle& style, int level) {
  out += "\r\n";
  for (int i = 0; i < level; ++i) out.append(style.IndentText);
}

void WriteElement(std::string& out, xmlNodePtr n, const TWriteStyle& style, int level) {
  WriteStartTag(out, n);
  if (!n->children) {
    out += "/>";
    return;
  }
  out += '>';
  if (style.Indent && IndentsChildren(n)) {
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE) continue;  // blank by the test above
      NewLine(out, style, level + 1);
      WriteNode(out, c, style, level + 1);
      if (style.Flush && out.size() >= WritePiece) (*style.Flush)(out);
    }
    NewLine(out, style, level);
  } else {
    TWriteStyle flat;  // mixed content is written as it stands
    for (xmlNodePtr c = n->children; c; c = c->next) WriteNode(out, c, flat, level + 1);
  }
  out += "</";
  out += QualifiedName(n);
  out += '>';
}

void WriteNode(std::string& out, xmlNodePtr n, const TWriteStyle& style, int level) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
      WriteElement(out, n, style, level);
      break;
    case XML_TEXT_NODE:
      EscapeText(out, n->content);
      break;
    case XML_CDATA_SECTION_NODE:
      WriteCData(out, n->content);
      break;
    case XML_COMMENT_NODE:
      out += "<!--";
      if (n->content) out += C(n->content);
      out += "-->";
      break;
    case XML_PI_NODE:
      out += "<?";
      out += Str(n->name);
      if (n->content && *n->content) {
        out += ' ';
        out += C(n->content);
      }
      out += "?>";
      break;
    case XML_ENTITY_REF_NODE:
      out += '&';
      out += Str(n->name);
      out += ';';
      break;
    case XML_ATTRIBUTE_NODE: {
      TXmlAttribute a{QualifiedName(n), AttrValue(reinterpret_cast<xmlAttrPtr>(n))};
      out += a.Xml();
      break;
    }
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      for (xmlNodePtr c = n->children; c; c = c->next) {
        if (style.Indent && c->type == XML_PI_NODE && xmlStrEqual(c->name, X("xml"))) continue;
        if (style.Indent && c->type == XML_TEXT_NODE) continue;
        WriteNode(out, c, style, 0);
        out += "\r\n";
      }
      break;
    default:
      break;  // DTD parts never stand in a document of this layer
  }
}

// A pseudo-attribute of declaration data (encoding="UTF-16").
std::string PseudoAttribute(std::string_view data, std::string_view name) {
  size_t pos = 0;
  while ((pos = data.find(name, pos)) != std::string_view::npos) {
    bool startOk = pos == 0 || IsSpaceTabOrLineBreak(data[pos - 1]);
    size_t p = pos + name.size();
    while (p < data.size() && IsSpaceTabOrLineBreak(data[p])) ++p;
    if (startOk && p < data.size() && data[p] == '=') {
      ++p;
      while (p < data.size() && IsSpaceTabOrLineBreak(data[p])) ++p;
      if (p < data.size() && (data[p] == '"' || data[p] == '\'')) {
        char q = data[p];
        size_t end = data.find(q, p + 1);
        if (end != std::string_view::npos) return std::string(data.substr(p + 1, end - p - 1));
      }
    }
    pos += name.size();
  }
  return {};
}

TUtfKind KindOfEncoding(std::string_view e) {
  if (e.empty() || SameAsciiNoCase(e, "UTF-8") || SameAsciiNoCase(e, "UTF8")) return TUtfKind::Utf8;
  if (SameAsciiNoCase(e, "UTF-16") || SameAsciiNoCase(e, "UTF16") || SameAsciiNoCase(e, "UTF-16LE") ||
      SameAsciiNoCase(e, "Unicode"))
    return TUtfKind::Utf16LE;
  if (SameAsciiNoCase(e, "UTF-16BE")) return TUtfKind::Utf16BE;
  return TUtfKind::Other;
}

// Writes the bytes to `fileName` through a temporary file in the same folder
// and a rename.
void WriteFileReplacing(const std::string& fileName, std::string_view bytes) {
  if (int err = Kestro::Core::ReplaceFileContents(fileName, bytes))
    throw EXmlError("Cannot write the file " + fileName + ": " + Kestro::Core::SysErrorMessage(err));
}

}  // namespace XmlInternal

// --- TXmlAttribute ------------------------------------------------------------

std::string TXmlAttribute::Xml() const {
  std::string out = Name + "=\"";
  EscapeAttr(out, Value);
  out += '"';
  return out;
}

std::string TXmlNode::Xml() const {
  std::string out;
  WriteNode(out, Need(FData, FNode), TWriteStyle{}, 0);
  return out;
}

std::string TXmlDocument::DeclaredEncoding() const {
  xmlDocPtr doc = NeedDoc(FData).Doc;
  for (xmlNodePtr c = doc->children; c; c = c->next)
    if (c->type == XML_PI_NODE && xmlStrEqual(c->name, X("xml"))) return PseudoAttribute(Str(c->content), "encoding");
  return {};
}

namespace {

// The document's text in its declared encoding; UTF-16 files carry a
// byte-order mark, others are written without one.
std::string EncodeAsDeclared(const TXmlDocument& doc, std::string_view text) {
  std::string encoding = doc.DeclaredEncoding();
  TUtfKind kind = KindOfEncoding(encoding);
  return XmlEncodeText(text, encoding, kind == TUtfKind::Utf16LE || kind == TUtfKind::Utf16BE);
}

}  // namespace

std::string TXmlDocument::SaveToBytes() const { return EncodeAsDeclared(*this, Xml()); }

std::string TXmlDocument::SaveToBytesIndented(std::string_view indentText) const {
  xmlNodePtr document = AsNode(NeedDoc(FData).Doc);
  // Writes the document's text, handing it to `sink` piece by piece.
  auto write = [&](const std::function<void(std::string&)>* sink) {
    TWriteStyle indented;
    indented.Indent = true;
    indented.IndentText = indentText;
    indented.Flush = sink;
    std::string out;
    for (xmlNodePtr c = document->children; c; c = c->next) {
      WriteNode(out, c, c->type == XML_ELEMENT_NODE ? indented : TWriteStyle{}, 0);
      out += "\r\n";
    }
    if (sink) (*sink)(out);
    return out;
  };
  if (KindOfEncoding(DeclaredEncoding()) != TUtfKind::Utf16LE) return EncodeAsDeclared(*this, write(nullptr));
  // UTF-16 (the project files' encoding): the text is written twice in
  // pieces, once to count its code units and once into bytes of exactly
  // that size, so that a large document's text is never held whole beside
  // its bytes.
  size_t units = 0;
  const std::function<void(std::string&)> count = [&](std::string& piece) {
    units += Kestro::Core::Utf16Length(piece);
    piece.clear();
  };
  write(&count);
  std::string bytes(2 + 2 * units, '\0');
  bytes.replace(0, 2, "\xFF\xFE");
  size_t used = 2;
  const std::function<void(std::string&)> encode = [&](std::string& piece) {
    // Room for the piece's longest form; the exact size is set at the end.
    if (used + 2 * piece.size() > bytes.size()) bytes.resize(used + 2 * piece.size());
    used += Kestro::Core::Utf8ToUtf16LEBytes(piece, bytes.data() + used);
    piece.clear();
  };
  write(&encode);
  bytes.resize(used);
  return bytes;
}

void TXmlDocument::Save(const std::string& fileName) const { WriteFileReplacing(fileName, SaveToBytes()); }

// --- writing helpers --------------------------------------------------------------

std::string XmlWriteIndented(const TXmlNode& node, std::string_view indentText) {
  std::string out;
  TWriteStyle style;
  style.Indent = true;
  style.IndentText = indentText;
  if (!node) throw EXmlError("The XML node is null");
  WriteNode(out, static_cast<xmlNodePtr>(node.Handle()), style, 0);
  return out;
}

std::string XmlDeclaration(std::string_view encoding, bool standalone) {
  std::string d = "<?xml version=\"1.0\"";
  if (!encoding.empty()) d += " encoding=\"" + std::string(encoding) + "\"";
  if (standalone) d += " standalone=\"yes\"";
  d += "?>";
  return d;
}

std::string XmlEncodeText(std::string_view text, std::string_view encoding, bool byteOrderMark) {
  switch (KindOfEncoding(encoding)) {
    case TUtfKind::Utf8:
      // Bytes that are no UTF-8 would make the file unreadable.
      return (byteOrderMark ? std::string("\xEF\xBB\xBF") : std::string()) + Kestro::Core::SanitizeUtf8(text);
    case TUtfKind::Utf16LE: {
      // Written in place after the mark: a large document's bytes are made
      // once, not copied behind the mark.
      const size_t mark = byteOrderMark ? 2 : 0;
      std::string bytes(mark + 2 * text.size(), '\0');
      if (byteOrderMark) bytes.replace(0, 2, "\xFF\xFE");
      bytes.resize(mark + Kestro::Core::Utf8ToUtf16LEBytes(text, bytes.data() + mark));
      return bytes;
    }
    case TUtfKind::Utf16BE: {
      std::string bytes = Kestro::Core::Utf8ToUtf16LEBytes(text);
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
      return (byteOrderMark ? std::string("\xFE\xFF") : std::string()) + bytes;
    }
    case TUtfKind::Other:
      break;
  }
  EnsureInit();
  std::string name(encoding);
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
  if (!handler) throw EXmlError("Unsupported encoding: " + name);
  std::string valid = Kestro::Core::SanitizeUtf8(text);
  xmlBufferPtr in = xmlBufferCreateSize(valid.size() + 1);
  xmlBufferPtr out = xmlBufferCreateSize(valid.size() + 16);
  if (!in || !out) {
    if (in) xmlBufferFree(in);
    if (out) xmlBufferFree(out);
    xmlCharEncCloseFunc(handler);
    throw std::bad_alloc();
  }
  xmlBufferAdd(in, X(valid.c_str()), static_cast<int>(valid.size()));
  bool failed = false;
  while (xmlBufferLength(in) > 0) {
    int before = xmlBufferLength(in);
    // Characters the encoding lacks come out as character references.
    xmlCharEncOutFunc(handler, out, in);
    if (xmlBufferLength(in) == before) {
      failed = true;
      break;
    }
  }
  std::string result(C(xmlBufferContent(out)), static_cast<size_t>(xmlBufferLength(out)));
  xmlBufferFree(in);
  xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  if (failed) throw EXmlError("The text cannot be written in the encoding " + name);
  return result;
}

}  // namespace Kestro::Platform
