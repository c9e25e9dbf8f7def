/*
 * Turns values into package XML and back, and supplies the naming and error helpers that the
 * definition classes share. Writers and readers come in pairs: what SetEscapedAttribute stores is
 * read by EscapedAttribute, and what AddTextElement stores is read by TextElement with the same
 * raw flag. Mixing the pairs gives back text with its escapes still in it or unescapes text that
 * was never escaped.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core::PackageFormat {

using Kestro::Platform::TXmlNodeType;

std::string Escaped(std::string_view text) { return EscapeForXML(text, /*escapeQuotes=*/true, /*asCData=*/false); }

std::string Unescaped(std::string_view text) { return UnEscapeForXML(text); }

void SetEscapedAttribute(const TXmlNode& element, std::string_view name, std::string_view value) {
  // The parameter is const, so the attribute is set through a local handle that refers to the same
  // node.
  TXmlNode e = element;
  e.SetAttribute(name, Escaped(value));
}

std::optional<std::string> EscapedAttribute(const TXmlNode& element, std::string_view name) {
  std::optional<std::string> value = element.FindAttribute(name);
  if (value) *value = Unescaped(*value);
  return value;
}

std::optional<std::string> RawAttribute(const TXmlNode& element, std::string_view name) {
  return element.FindAttribute(name);
}

bool BoolAttribute(const TXmlNode& element, std::string_view name, bool def) {
  std::optional<std::string> value = element.FindAttribute(name);
  return value ? StrToBoolDef(*value, def) : def;
}

int32_t IntAttribute(const TXmlNode& element, std::string_view name, int32_t def) {
  std::optional<std::string> value = element.FindAttribute(name);
  return value ? StrToIntDef(*value, def) : def;
}

void AddTextElement(TXmlDocument& document, const TXmlNode& parent, std::string_view name, std::string_view value,
                    bool raw) {
  // The element is attached before its content is added. A parser does not expand entities inside
  // CDATA, so escaped text keeps its escapes there and TextElement has to undo them.
  TXmlNode element = AddChild(document, parent, name);
  // A raw value holding "]]>" cannot stand in one CDATA section; it loses
  // one bracket there, as an escaped value never holds the sequence at all.
  element.AppendChild(document.CreateCDATASection(raw ? EscapeForXML(value, false, /*asCData=*/true) : Escaped(value)));
}

std::optional<std::string> TextElement(const TXmlNode& parent, std::string_view name, bool raw) {
  for (TXmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TXmlNodeType::Element || child.NodeName() != name) continue;
    TXmlNode first = child.FirstChild();
    // The first element with this name decides. If it is empty or starts with anything but CDATA,
    // the search ends, even when a later sibling of the same name would qualify.
    if (!first || first.NodeType() != TXmlNodeType::CDataSection) return std::nullopt;
    return raw ? first.NodeValue() : Unescaped(first.NodeValue());
  }
  return std::nullopt;
}

TXmlNode AddChild(TXmlDocument& document, const TXmlNode& parent, std::string_view name) {
  TXmlNode p = parent;
  return p.AppendChild(document.CreateElement(name));
}

// The null-parent case lets one save method serve both for nesting in a package and for a document
// of its own, as XmlOf needs.
TXmlNode AppendOrRoot(TXmlDocument& document, const TXmlNode& parent, std::string_view name) {
  if (parent) return AddChild(document, parent, name);
  return document.AppendChild(document.CreateElement(name));
}

std::vector<TXmlNode> Select(const TXmlNode& parent, std::string_view path) {
  // Paths are one or two element names ("action", "properties/property"):
  // walked directly, in document order, without an XPath compilation per
  // call.
  std::vector<TXmlNode> found;
  size_t slash = path.find('/');
  // For "properties/property" the slash is at 10, so the first name is "properties" and the rest
  // starts at 11. Without a slash, npos makes this the whole path.
  std::string_view first = path.substr(0, slash);
  for (TXmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TXmlNodeType::Element || child.NodeName() != first) continue;
    if (slash == std::string_view::npos) {
      found.push_back(child);
      continue;
    }
    // Matches under one parent are added before the next parent is visited, which keeps document
    // order.
    std::vector<TXmlNode> inner = Select(child, path.substr(slash + 1));
    found.insert(found.end(), inner.begin(), inner.end());
  }
  return found;
}

std::string XmlOf(const std::function<void(TXmlDocument&)>& write) {
  TXmlDocument document = NewXMLDocument();
  write(document);
  return document.Xml();
}

std::string UniqueName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  // With "Page" and "Page1" taken, "Page2" is returned. The number is always added to the original
  // name, so it never grows into "Page12" by stacking suffixes.
  for (int64_t i = 1;; ++i) {
    std::string candidate = name + std::to_string(i);
    if (!taken(candidate)) return candidate;
  }
}

void RaiseAlreadyExists(std::string_view what, const std::string& name) {
  throw Exception(std::string(what) + " : " + name + " - already exists!");
}

void RaiseListRange() { throw EArgumentOutOfRangeException("Argument out of range"); }

}  // namespace Kestro::Core::PackageFormat
