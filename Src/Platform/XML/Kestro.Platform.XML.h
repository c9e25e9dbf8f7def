// The XML document layer of the engine: a DOM over libxml2 with the
// operations the engine's readers and writers need (documents, elements,
// attributes, text, CDATA, comments, XPath selection, loading and saving),
// and an XSL processor over libxslt.
//
// Text is UTF-8 in std::string everywhere. Node handles are cheap values that
// share ownership of their document: a node stays valid while any handle of
// its document lives, also after it has been removed from the tree. A
// document and its nodes may move between threads, but only one thread may
// use a document at a time.
//
// Parsing is safe for outside input: it never touches the network, never
// loads external entities or DTDs, and refuses documents that carry a
// document type declaration ("DTD is prohibited."), as the DOM the engine was
// written for does by default. XSL transformations may not write files,
// create folders or use the network.
//
// The declaration "<?xml ...?>" is a processing-instruction node named "xml"
// that stands first in the document: a loaded document that had one keeps it
// as such a node, and a writer appends one like any other node. Saving to
// bytes or to a file follows the encoding named in it: "UTF-16" gives UTF-16
// little-endian with a byte-order mark, "UTF-8" or no declaration gives UTF-8
// without a mark. The text form (`Xml`) is always UTF-8 text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Platform {

// A DOM operation that cannot be done (wrong node kind, a second root
// element, an XPath that does not compile, a file that cannot be written).
using Kestro::Core::Exception;
KS_DECLARE_EXCEPTION(EXmlError, Exception);

// Node kinds, numbered as the DOM numbers them.
enum class TXmlNodeType : int {
  Unknown = 0,
  Element = 1,
  Attribute = 2,
  Text = 3,
  CDataSection = 4,
  EntityReference = 5,
  Entity = 6,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
  DocumentType = 10,
  DocumentFragment = 11,
  Notation = 12,
};

// Why the last load failed. `ErrorCode` is 0 after a successful load.
struct TXmlParseError {
  int ErrorCode = 0;
  std::string Reason;   // the parser's message, without a trailing line break
  int Line = 0;         // 1-based line of the failure
  int LinePos = 0;      // 1-based column in UTF-16 code units
  std::string SrcText;  // the source line of the failure (UTF-8)
  std::string Url;      // the file name when the document came from a file
};

// One attribute of an element as `Attributes` lists it. Namespace
// declarations are listed as attributes named "xmlns" or "xmlns:prefix".
struct TXmlAttribute {
  std::string Name;   // qualified name
  std::string Value;  // the value as the document holds it
  // The attribute as it stands in a document: name="escaped value".
  std::string Xml() const;
};

class TXmlDocument;
class TXmlDocumentData;  // internal

class TXmlNode {
 public:
  TXmlNode() = default;
  // Handles are counted per node: a node outside the document's tree (made
  // and never inserted, or removed) is freed when its last handle, and the
  // last handle of any node inside it, goes.
  TXmlNode(const TXmlNode& other);
  TXmlNode(TXmlNode&& other) noexcept;
  TXmlNode& operator=(const TXmlNode& other);
  TXmlNode& operator=(TXmlNode&& other) noexcept;
  ~TXmlNode();

  explicit operator bool() const noexcept { return FNode != nullptr; }
  bool IsNull() const noexcept { return FNode == nullptr; }
  // Two handles of the same node.
  friend bool operator==(const TXmlNode& a, const TXmlNode& b) noexcept {
    return a.FNode == b.FNode && (a.FNode == nullptr || a.FData == b.FData);
  }

  TXmlNodeType NodeType() const;
  // The DOM node name: the qualified name of an element or attribute,
  // "#text", "#cdata-section", "#comment", "#document", a processing
  // instruction's target.
  std::string NodeName() const;
  // The 1-based line of the source text the node was parsed from; 0 for a
  // node made in memory.
  int Line() const;
  // The name without prefix (elements and attributes).
  std::string LocalName() const;
  std::string Prefix() const;
  std::string NamespaceURI() const;

  // The value of a text, CDATA, comment or attribute node, a processing
  // instruction's data; empty for other nodes.
  std::string NodeValue() const;
  // Sets the value of such a node; the text is taken as it is (no entity
  // references are parsed). Other nodes raise EXmlError.
  void SetNodeValue(std::string_view value);

  // The text of the node and its descendants (text and CDATA sections, in
  // document order).
  std::string Text() const;
  // Elements: replaces all children by one text node holding `text` as it
  // is. Text-like nodes and attributes: sets the value.
  void SetText(std::string_view text);

  // The node written as XML text (a document: every top-level node followed
  // by CR LF).
  std::string Xml() const;

  TXmlDocument OwnerDocument() const;
  TXmlNode ParentNode() const;
  TXmlNode FirstChild() const;
  TXmlNode LastChild() const;
  TXmlNode NextSibling() const;
  TXmlNode PreviousSibling() const;
  bool HasChildNodes() const;
  std::vector<TXmlNode> ChildNodes() const;
  size_t ChildCount() const;

  // Tree edits. A node that already stands somewhere is moved; a node of
  // another document is copied (deep) into this one and the copy is
  // inserted. Each returns the inserted (or removed) node. A document holds
  // at most one element; a node cannot be put inside itself.
  TXmlNode AppendChild(const TXmlNode& child);
  // `refChild` null: append.
  TXmlNode InsertBefore(const TXmlNode& child, const TXmlNode& refChild);
  TXmlNode RemoveChild(const TXmlNode& child);
  TXmlNode ReplaceChild(const TXmlNode& newChild, const TXmlNode& oldChild);
  // A copy in the same document, not yet in the tree.
  TXmlNode CloneNode(bool deep) const;

  // Attributes of an element, by qualified name ("name", "p:name",
  // "xmlns", "xmlns:p"). `GetAttribute` gives the empty text when absent.
  bool HasAttribute(std::string_view name) const;
  std::string GetAttribute(std::string_view name) const;
  std::optional<std::string> FindAttribute(std::string_view name) const;
  // The value is taken as it is. "xmlns" / "xmlns:p" declare a namespace.
  void SetAttribute(std::string_view name, std::string_view value);
  void RemoveAttribute(std::string_view name);
  // Namespace declarations first (in their order), then the other
  // attributes in document order.
  std::vector<TXmlAttribute> Attributes() const;

  // XPath 1.0 with this node as context. An expression that does not
  // compile, or that yields no node set, raises EXmlError.
  std::vector<TXmlNode> SelectNodes(std::string_view xpath) const;
  // The first node of `SelectNodes`, or a null node.
  TXmlNode SelectSingleNode(std::string_view xpath) const;

  // The libxml2 node (xmlNodePtr; the document's xmlDocPtr for a document
  // node), for code of this layer.
  void* Handle() const;

 protected:
  friend class TXmlDocumentData;
  friend class TXmlDocument;
  friend class TXslProcessor;
  TXmlNode(std::shared_ptr<TXmlDocumentData> data, void* node);
  void Hold() noexcept;
  void Drop() noexcept;

  std::shared_ptr<TXmlDocumentData> FData;
  void* FNode = nullptr;
};

// Limits of every load (files, bytes, text and the documents a stylesheet
// reads): a larger document, or an element with more attributes, fails the
// load with a clear error before it is parsed, and so does a text node
// longer than its limit (on every path alike). Only regular files are read
// (a named pipe or a device is refused at once). The document limit stays
// below what the parser can address (2 GiB) and well above any project file
// the writers make for a project that fits in memory.
inline constexpr size_t XmlMaxDocumentBytes = size_t{2047} * 1024 * 1024;
inline constexpr size_t XmlMaxAttributesPerElement = 10000;
inline constexpr size_t XmlMaxTextBytes = 10000000;

class TXmlDocument : public TXmlNode {
 public:
  // A null document; use `Create` for a new empty one.
  TXmlDocument() = default;
  static TXmlDocument Create();

  // Loading keeps white space only when asked (default: whitespace-only text
  // nodes are dropped unless xml:space="preserve" is in force).
  bool GetPreserveWhiteSpace() const;
  void SetPreserveWhiteSpace(bool value);

  // Each load replaces the document's content. On failure the document is
  // empty, the result is false and `ParseError` says why.
  bool Load(const std::string& fileName);
  // Bytes in any encoding the byte-order mark or declaration names.
  bool LoadBytes(std::string_view bytes);
  // The bytes from the stream's position to its end, as `LoadBytes`, read
  // with the limits of `Load`: a text past its limit stops the read there
  // (nothing more is read from the stream). `name` names the document in
  // errors (may be empty). The stream's own errors raise.
  bool LoadStream(Core::TStream& stream, const std::string& name = {});
  // Text that is already decoded (UTF-8): a declared encoding is ignored.
  bool LoadXML(std::string_view text);
  const TXmlParseError& ParseError() const;
  // The number of subtrees the document keeps outside its tree (made or
  // removed, with a handle still pointing into them).
  size_t DetachedCount() const;

  // The root element, or a null node.
  TXmlNode DocumentElement() const;

  // New nodes of this document, not yet in the tree. Text is taken as it
  // is: no entity references are parsed.
  TXmlNode CreateElement(std::string_view name);
  // An element in a namespace; a prefix in `qualifiedName` names it.
  TXmlNode CreateElementNS(std::string_view namespaceURI, std::string_view qualifiedName);
  TXmlNode CreateTextNode(std::string_view text);
  TXmlNode CreateCDATASection(std::string_view text);
  TXmlNode CreateComment(std::string_view text);
  TXmlNode CreateProcessingInstruction(std::string_view target, std::string_view data);
  // A copy of a node of any document, owned by this one.
  TXmlNode ImportNode(const TXmlNode& node, bool deep);

  // Prefixes for XPath selection, in the form
  // "xmlns:a='urn:a' xmlns:b=\"urn:b\"".
  void SetSelectionNamespaces(std::string_view declarations);

  // The encoding the declaration names ("" without one).
  std::string DeclaredEncoding() const;
  // The document as bytes in its declared encoding (see above).
  std::string SaveToBytes() const;
  // As SaveToBytes, with each top-level element written as XmlWriteIndented
  // writes it; the document itself stays as it is.
  std::string SaveToBytesIndented(std::string_view indentText) const;
  // Writes `SaveToBytes` to the file through a temporary file and a rename,
  // so that a failure leaves an existing file as it was. Raises EXmlError.
  void Save(const std::string& fileName) const;

 private:
  friend class TXmlNode;
  friend class TXslTemplate;
  explicit TXmlDocument(std::shared_ptr<TXmlDocumentData> data);
};

// --- writing -------------------------------------------------------------

// The node written indented: each element or CDATA child of an element
// that has no text of its own starts on a new line (CR LF) indented by one
// `indentText` per level; whitespace-only text between such children is
// dropped; elements with text keep their content as it is. A top-level
// "xml" declaration node is left out (the caller writes its own).
std::string XmlWriteIndented(const TXmlNode& node, std::string_view indentText = "\t");

// The declaration text the writers put first:
// <?xml version="1.0" encoding="..." standalone="yes"?> (encoding and
// standalone only when given).
std::string XmlDeclaration(std::string_view encoding, bool standalone);

// UTF-8 text as bytes of `encoding` ("UTF-8", "UTF-16" (little-endian),
// "UTF-16BE", or any encoding libxml2 knows; empty: UTF-8), with the
// byte-order mark first when `byteOrderMark` is true and the encoding has
// one. Characters an 8-bit encoding lacks become character references
// (which stand for the character in text and attribute values only). An
// encoding that is not known raises EXmlError.
std::string XmlEncodeText(std::string_view text, std::string_view encoding, bool byteOrderMark);

// --- XSL transformations -------------------------------------------------

class TXslProcessor;

// A compiled stylesheet.
class TXslTemplate {
 public:
  TXslTemplate() = default;
  bool IsNull() const noexcept { return !FStyle; }
  // Compiles the stylesheet document (a copy is taken). Raises EXmlError with
  // the compiler's messages when it is not a valid stylesheet.
  void SetStylesheet(const TXmlDocument& stylesheet);
  TXslProcessor CreateProcessor() const;

 private:
  friend class TXslProcessor;
  std::shared_ptr<void> FStyle;  // xsltStylesheet
};

class TXslProcessor {
 public:
  TXslProcessor() = default;
  void SetInput(const TXmlNode& input);
  // A parameter passed to the stylesheet as a string value.
  void AddParameter(std::string_view name, std::string_view value);
  // Lets document() in the stylesheet read files below `folder`; without
  // any such folder document() reads no file at all.
  void AllowDocumentFolder(const std::string& folder);
  // Runs the transformation. False when it failed; `ErrorText` then holds
  // the processor's messages.
  bool Transform();
  // The result as bytes in the stylesheet's output encoding.
  const std::string& Output() const noexcept { return FOutput; }
  const std::string& ErrorText() const noexcept { return FErrorText; }

 private:
  friend class TXslTemplate;
  std::shared_ptr<void> FStyle;
  TXmlNode FInput;
  std::vector<std::pair<std::string, std::string>> FParams;
  std::vector<std::string> FDocumentFolders;
  std::string FOutput;
  std::string FErrorText;
};

}  // namespace Kestro::Platform
