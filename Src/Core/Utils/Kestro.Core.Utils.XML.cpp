/*
 * Creates, searches, writes, re-indents, escapes and transforms XML on top of the platform's
 * document layer. The functions share no state: a document or node is passed in, and the result is
 * a value, a change to the tree, or bytes on a stream or in a file. Both indented writers go
 * through IndentedText, and EscapeForXML cleans its input with StripInvalidXML first.
 * TransformXMLtoHTML is the longest path: it loads a stylesheet, builds a processor from it, feeds
 * in the document and writes the output file, reporting failures as text rather than as
 * exceptions.
 */
#include "Core/Utils/Kestro.Core.Utils.XML.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

namespace Kestro::Core {

using Kestro::Platform::EXmlError;
using Kestro::Platform::TXmlNodeType;
using Kestro::Platform::TXslProcessor;

TXmlDocument NewXMLDocument(bool raiseOnFailure) {
  try {
    return TXmlDocument::Create();
  } catch (const std::exception&) {
    if (raiseOnFailure) throw Exception("Error : MSXML Version 6 and 4 could not be loaded");
    return TXmlDocument();
  }
}

TXslTemplate NewXSLTemplate() { return TXslTemplate(); }

TXmlDocument GetEmptyXMLDoc() {
  // The result has no root element yet; the caller has to append one.
  TXmlDocument doc = TXmlDocument::Create();
  doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
  return doc;
}

bool XMLLoadFromStream(TXmlDocument& document, TStream& stream) { return document.LoadStream(stream); }

void XMLSaveToStream(const TXmlDocument& document, TStream& stream) { stream.WriteBytes(document.SaveToBytes()); }

bool XMLHasAttribute(const TXmlNode& element, std::string_view name) { return element.HasAttribute(name); }

std::vector<TXmlNode> XMLChildElements(const TXmlNode& element, std::string_view name) {
  std::vector<TXmlNode> result;
  if (!element) return result;
  // Only direct children are looked at, and names are compared exactly, so case counts.
  for (TXmlNode child = element.FirstChild(); child; child = child.NextSibling())
    if (child.NodeType() == TXmlNodeType::Element && child.NodeName() == name) result.push_back(child);
  return result;
}

TXmlNode XMLChildElement(const TXmlNode& element, std::string_view name) {
  if (!element) return {};
  // Stops at the first match without building a list, which makes it the cheaper choice when one
  // element is enough.
  for (TXmlNode child = element.FirstChild(); child; child = child.NextSibling())
    if (child.NodeType() == TXmlNodeType::Element && child.NodeName() == name) return child;
  return {};
}

// --- indented writer ----------------------------------------------------------

namespace {

constexpr const char* kNilDocument = "TXMLHelper.WriteDocument: Document60 cannot be nil";

std::string IndentedText(const TXmlDocument& document, std::string_view encoding) {
  return Kestro::Platform::XmlDeclaration(encoding, true) + "\r\n" + Kestro::Platform::XmlWriteIndented(document);
}

}  // namespace

void TXMLHelper::WriteDocumentToStream(const TXmlDocument& document, TStream* stream, std::string_view encoding,
                                       bool byteOrderMark) {
  // Both null checks come before the first write, so a refused call leaves the stream untouched.
  if (!document) throw Exception(kNilDocument);
  if (!stream) throw Exception("TXMLHelper.WriteDocument: stream cannot be nil");
  // The same name goes into the declaration and to the encoder, so that the declaration agrees
  // with the bytes that follow.
  std::string_view name = encoding.empty() ? std::string_view("UTF-16") : encoding;
  stream->WriteBytes(Kestro::Platform::XmlEncodeText(IndentedText(document, name), name, byteOrderMark));
}

std::string TXMLHelper::WriteDocumentToString(const TXmlDocument& document) {
  if (!document) throw Exception(kNilDocument);
  return IndentedText(document, "UTF-16");
}

// --- namespaces -------------------------------------------------------------------

std::string GetNamespacesFromDocumentRootNode(const TXmlDocument& document, std::string_view defaultPrefix) {
  std::string result;
  if (!document) return result;
  TXmlNode root = document.DocumentElement();
  if (!root) return result;
  for (const auto& attr : root.Attributes()) {
    if (attr.Name.compare(0, 5, "xmlns") != 0) continue;
    // A default declaration has no prefix to print, so it gets the caller's: xmlns="urn:a" with
    // the prefix d becomes xmlns:d="urn:a" and a space.
    if (attr.Name.size() <= 5 || attr.Name[5] != ':') {
      result += "xmlns:";
      result += defaultPrefix;
      result += "=\"" + attr.Value + "\" ";
    } else {
      result += attr.Xml() + " ";
    }
  }
  return result;
}

// --- pretty format ---------------------------------------------------------------

namespace {

bool IsElementOrCData(const TXmlNode& n) {
  TXmlNodeType t = n.NodeType();
  return t == TXmlNodeType::Element || t == TXmlNodeType::CDataSection;
}

std::string LineBreakAndIndent(int indent) { return "\r\n" + std::string(indent > 0 ? indent : 0, ' '); }

}  // namespace

// Works depth first. With step 2 and indent 0, an element a holding only an empty element b gets a
// line break and two spaces before b, and a bare line break before the end tag of a. The indent is
// raised for the children and lowered again afterwards, so after a normal return the caller finds
// its own value unchanged.
void PrettyFormatXML(TXmlNode node, int step, int& indent) {
  if (!node || node.NodeType() == TXmlNodeType::Text || !node.HasChildNodes()) return;
  // The loop below inserts and removes children, so it walks this list taken beforehand and not
  // the live sibling chain.
  std::vector<TXmlNode> children = node.ChildNodes();
  bool structured = false;
  for (const auto& c : children)
    if (IsElementOrCData(c)) structured = true;
  // Without an element or CDATA child the text is the node's real content, and added white space
  // would change it.
  if (!structured) return;
  TXmlDocument doc = node.OwnerDocument();
  indent += step;
  for (const auto& child : children) {
    TXmlNodeType t = child.NodeType();
    if (t == TXmlNodeType::Text) {
      // Text goes whatever it holds, not only when blank. This also clears the breaks of an
      // earlier run, so formatting twice does not pile them up.
      node.RemoveChild(child);
    } else if (t == TXmlNodeType::Element || t == TXmlNodeType::CDataSection) {
      node.InsertBefore(doc.CreateTextNode(LineBreakAndIndent(indent)), child);
      if (t == TXmlNodeType::Element) PrettyFormatXML(child, step, indent);
    }
  }
  indent -= step;
  // This last break puts the node's end tag on its own line, at the node's own depth.
  node.AppendChild(doc.CreateTextNode(LineBreakAndIndent(indent)));
}

// --- escaping -------------------------------------------------------------------------

std::string StripInvalidXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // A surrogate written as three bytes (ED A0..BF xx): not UTF-8, but what a
  // converter that let a UTF-16 surrogate through would write.
  auto encodedSurrogate = [&](size_t i, char16_t& unit) {
    // The length test must stay first: it guards the byte reads, and also the second call below,
    // whose start may lie past the end of the text.
    if (i + 2 >= text.size() || byte(i) != 0xED || byte(i + 1) < 0xA0 || byte(i + 1) > 0xBF ||
        (byte(i + 2) & 0xC0) != 0x80)
      return false;
    // The last six bits of the second and third bytes fill the low twelve bits of the unit: ED A0
    // BD gives D83D, and ED B8 80 gives DE00.
    unit = static_cast<char16_t>(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
    return true;
  };
  while (pos < text.size()) {
    char16_t high, low;
    if (encodedSurrogate(pos, high)) {
      // A high surrogate followed by a low one is one valid character.
      if (high < 0xDC00 && encodedSurrogate(pos + 3, low) && low >= 0xDC00) {
        // The pair is written back as one proper UTF-8 character: D83D and DE00 make 0x10000 +
        // 0xF400 + 0x200, which is U+1F600.
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00));
        pos += 6;
      } else {
        // An unpaired surrogate becomes one space, not three, and all its bytes are skipped.
        out += ' ';
        pos += 3;
      }
      continue;
    }
    size_t start = pos;
    char32_t cp = DecodeUtf8(text, pos);
    // A replacement character has two sources: bytes that could not be decoded, and a real U+FFFD
    // in the text. Only the real one is spelled EF BF BD, and it is kept.
    bool decodedReplacement = cp == ReplacementChar && text.substr(start, pos - start) != "\xEF\xBF\xBD";
    bool valid = !decodedReplacement && (cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0xFFFD) || cp >= 0x10000);
    if (valid)
      out.append(text.substr(start, pos - start));
    else
      out += ' ';
  }
  return out;
}

std::string EscapeForXML(std::string_view text, bool escapeQuotes, bool asCData) {
  // Cleaning comes first, so both branches below work on characters that XML can hold.
  std::string clean = StripInvalidXML(text);
  std::string out;
  out.reserve(clean.size() + clean.size() / 8);
  if (asCData) {
    size_t pos = 0;
    for (size_t hit; (hit = clean.find("]]>", pos)) != std::string::npos; pos = hit + 3) {
      out.append(clean, pos, hit - pos);
      out += "]>";
    }
    out.append(clean, pos, std::string::npos);
    return out;
  }
  // One pass gives the same as replacing "&" first and then the others.
  for (char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'':
        // Quotes need escaping only inside attribute values, so the caller decides.
        if (escapeQuotes)
          out += "&#39;";
        else
          out += c;
        break;
      case '"':
        if (escapeQuotes)
          out += "&quot;";
        else
          out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string UnEscapeForXML(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&#39;", '\''}, {"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}};
  // Most values hold neither an entity nor a line break: they stay as they are.
  if (text.find_first_of("&\r\n") == std::string_view::npos) return std::string(text);
  // Entities never overlap and no replacement forms a new one, so one pass
  // equals replacing them one kind after the other.
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        // A match is replaced and stepped over, and its result is not looked at again: "&amp;lt;"
        // becomes "&lt;" and not "<". An ampersand that starts none of these entities is copied as
        // it is.
        if (text.compare(i, entity.size(), entity) == 0) {
          plain += ch;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) plain += text[i++];
  }
  // Line breaks: CR LF to LF first, then every LF to CR LF.
  std::string out;
  out.reserve(plain.size() + plain.size() / 16);
  for (size_t i = 0; i < plain.size(); ++i) {
    // A CR before an LF is dropped because the LF writes its own, so CR LF is not doubled. A CR
    // without an LF is copied unchanged.
    if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') continue;
    if (plain[i] == '\n') out += '\r';
    out += plain[i];
  }
  return out;
}

// --- transformation ---------------------------------------------------------------

bool TransformXMLtoHTML(const std::string& outputFile, const std::string& xslFile, const TXmlDocument& document,
                        std::string& errorText) {
  // Each stage has its own error prefix, so that errorText tells which one failed. Text from an
  // earlier call is cleared first.
  errorText.clear();
  TXmlDocument style;
  try {
    style = TXmlDocument::Create();
  } catch (const std::exception& e) {
    errorText = "Error creating stylesheet DOM : " + ExceptionMessage(e);
    return false;
  }
  if (!style.Load(xslFile)) {
    const auto& pe = style.ParseError();
    errorText = "Error parsing xslt file - reason: " + pe.Reason + ", source text: " + pe.SrcText + "\r\n" +
                "XSLT file: " + xslFile;
    return false;
  }
  TXslTemplate tmpl = NewXSLTemplate();
  try {
    tmpl.SetStylesheet(style);
  } catch (const std::exception& e) {
    errorText = "Error assigning stylesheet : " + ExceptionMessage(e);
    return false;
  }
  TXslProcessor processor;
  try {
    processor = tmpl.CreateProcessor();
    // document() in the stylesheet may read the files beside it.
    processor.AllowDocumentFolder(TPathUtils::GetParentDir(TPathUtils::ExpandFileName(xslFile)));
  } catch (const std::exception& e) {
    errorText = "Error creating processor : " + ExceptionMessage(e);
    return false;
  }
  try {
    // Thrown only to be caught just below, so a null document is reported like other input errors.
    if (!document) throw EXmlError("The input document is null");
    processor.SetInput(document);
  } catch (const std::exception& e) {
    errorText = "Error assigning processor input : " + ExceptionMessage(e);
    return false;
  }
  // The old output is removed before the new file is created, so it is gone even if the
  // transformation then fails. The result of the removal is ignored, since there may be no old
  // file.
  try {
    ::unlink(outputFile.c_str());
    TFileStream output(outputFile, fmCreate);
    if (!processor.Transform()) {
      // The processor's messages say what went wrong, where it has any.
      errorText = processor.ErrorText().empty() ? std::string("Error transforming xml")
                                                : "Error transforming xml : " + processor.ErrorText();
      return false;
    }
    // Reached only after a successful transformation, so no partial result is written from a
    // failed one.
    output.WriteBytes(processor.Output());
  } catch (const std::exception& e) {
    errorText = "Error transforming xml : " + ExceptionMessage(e);
    return false;
  }
  struct stat st;
  return ::stat(outputFile.c_str(), &st) == 0;
}

}  // namespace Kestro::Core
