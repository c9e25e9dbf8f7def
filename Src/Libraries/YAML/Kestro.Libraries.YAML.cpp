/*
 * Offers the library's entry points for loading YAML or JSON text and for writing node trees and
 * documents back in either form. Loads from strings, files and streams all end in LoadText, which
 * cleans the text and then picks the JSON reader or the YAML lexer and parser. Writes build a
 * short-lived writer from the document's own options, or from those passed in, with the shared
 * defaults as fallback. A list of documents is written with the options of its first one.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.IO.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.JSONReader.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Lexer.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Options.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Parser.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Writer.JSON.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Writer.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// Result is either one document or the list of all documents, and picks Parse or ParseAll at
// compile time. The steps depend on their order: the byte-order mark is dropped and bad bytes are
// replaced before either reader sees the text.
template <class Result>
Result LoadText(std::string_view text, const TRef<IYAMLParserOptions>& given, bool loneCRBreaksLine) {
  TRef<IYAMLParserOptions> options = given ? given : SharedDefaultParserOptions();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Bytes that are not UTF-8 read as U+FFFD; valid text is lexed in place.
  std::string sanitized;
  if (!IsCleanYAMLText(text)) {
    sanitized = SanitizeYAMLText(text);
    text = sanitized;
  }
  if (options->GetJSONMode()) {
    // A null result is not an error: the same text then goes on to the YAML lexer and parser,
    // which receive the same options.
    if (TRef<IYAMLDocument> doc = TJSONReader::TryLoad(text)) {
      // The two return types do not convert to each other, so the choice must be made at compile
      // time; a JSON text gives a list of one document.
      if constexpr (std::is_same_v<Result, TYAMLDocuments>)
        return TYAMLDocuments{doc};
      else
        return doc;
    }
  }
  TYAMLLexer lexer(text, options, loneCRBreaksLine);
  TYAMLParser parser(lexer, options);
  if constexpr (std::is_same_v<Result, TYAMLDocuments>)
    return parser.ParseAll();
  else
    return parser.Parse();
}

// Turns JSON mode on for names ending in .json. Other names return the options as they came,
// possibly null, and LoadText then falls back on the shared defaults. Options that were passed in
// are switched in place, so the caller's object keeps JSON mode afterwards.
TRef<IYAMLParserOptions> OptionsForFile(const std::string& fileName, const TRef<IYAMLParserOptions>& given) {
  if (!EndsTextAZ(".json", fileName)) return given;
  if (given) {
    given->SetJSONMode(true);
    return given;
  }
  // A new object is made so that JSON mode is not switched on in the shared defaults; the
  // duplicate-key behavior is carried over from them.
  auto options = MakeInterface<IYAMLParserOptions, TYAMLParserOptions>();
  options->SetDuplicateKeyBehavior(SharedDefaultParserOptions()->GetDuplicateKeyBehavior());
  options->SetJSONMode(true);
  return options;
}

// The file is closed again when this returns, so it is not held open during parsing.
std::string ReadFileText(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return ReadStreamAsUTF8(file);
}

}  // namespace

TRef<IYAMLParserOptions> TYAML::CreateParserOptions() { return MakeInterface<IYAMLParserOptions, TYAMLParserOptions>(); }
// Hands out the options that loads fall back on when given none, whereas CreateParserOptions makes
// a separate object to adjust for single calls.
TRef<IYAMLParserOptions> TYAML::DefaultParserOptions() { return SharedDefaultParserOptions(); }
TRef<IYAMLEmitOptions> TYAML::DefaultWriterOptions() { return SharedDefaultEmitOptions(); }
TRef<IYAMLEmitOptions> TYAML::CreateWriterOptions() { return MakeInterface<IYAMLEmitOptions, TYAMLEmitOptions>(); }

// The root node is made first, since the document is constructed around its interface.
// CreateSequence and CreateSet follow the same steps with another root type.
TRef<IYAMLDocument> TYAML::CreateMapping() {
  auto root = NewNode<TYAMLMapping>(nullptr, std::string());
  return MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(root->Intf()), nullptr, nullptr);
}
TRef<IYAMLDocument> TYAML::CreateSequence() {
  auto root = NewNode<TYAMLSequence>(nullptr, std::string());
  return MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(root->Intf()), nullptr, nullptr);
}
TRef<IYAMLDocument> TYAML::CreateSet() {
  auto root = NewNode<TYAMLSet>(nullptr, std::string());
  return MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(root->Intf()), nullptr, nullptr);
}

// Passes false for loneCRBreaksLine, so a CR without LF is not treated as a line break in a
// string; the file and stream loads pass true.
TRef<IYAMLDocument> TYAML::LoadFromString(std::string_view value, TRef<IYAMLParserOptions> parserOptions) {
  return LoadText<TRef<IYAMLDocument>>(value, parserOptions, false);
}
TYAMLDocuments TYAML::LoadAllFromString(std::string_view value, TRef<IYAMLParserOptions> parserOptions) {
  return LoadText<TYAMLDocuments>(value, parserOptions, false);
}
TRef<IYAMLDocument> TYAML::LoadFromFile(const std::string& fileName, TRef<IYAMLParserOptions> parserOptions) {
  auto options = OptionsForFile(fileName, parserOptions);
  // The text is held in a local for the whole call, because LoadText works on a view of it.
  std::string text = ReadFileText(fileName);
  return LoadText<TRef<IYAMLDocument>>(text, options, true);
}
TYAMLDocuments TYAML::LoadAllFromFile(const std::string& fileName, TRef<IYAMLParserOptions> parserOptions) {
  auto options = OptionsForFile(fileName, parserOptions);
  std::string text = ReadFileText(fileName);
  return LoadText<TYAMLDocuments>(text, options, true);
}
TRef<IYAMLDocument> TYAML::LoadFromStream(TStream& stream, TRef<IYAMLParserOptions> parserOptions) {
  // A stream has no name to judge by, so JSON mode depends on the options alone.
  std::string text = ReadStreamAsUTF8(stream);
  return LoadText<TRef<IYAMLDocument>>(text, parserOptions, true);
}
TYAMLDocuments TYAML::LoadAllFromStream(TStream& stream, TRef<IYAMLParserOptions> parserOptions) {
  std::string text = ReadStreamAsUTF8(stream);
  return LoadText<TYAMLDocuments>(text, parserOptions, true);
}

// --- YAML output ------------------------------------------------------------------

std::string TYAML::WriteToString(const TRef<IYAMLDocument>& doc) {
  TYAMLWriterImpl writer(doc->GetOptions());
  return writer.WriteToString(doc);
}

std::string TYAML::WriteToString(const TYAMLDocuments& docs) {
  // An empty list gives an empty text, and the return also protects the docs[0] access below.
  if (docs.empty()) return {};
  TRef<IYAMLEmitOptions> options = docs[0]->GetOptions();
  // Several documents need markers to stay apart when read back. This must happen before the
  // writer is built, as its constructor clones the options and would miss a later change.
  if (docs.size() > 1) options->SetEmitDocumentMarkers(true);
  TYAMLWriterImpl writer(options);
  std::string out;
  out.reserve(1024 * docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    // Each document's text already ends with a line break, so this one leaves an empty line
    // between two documents.
    if (i) out += "\r\n";
    out += writer.WriteToString(docs[i]);
  }
  return out;
}

std::string TYAML::WriteToString(const TRef<IYAMLValue>& value, TRef<IYAMLEmitOptions> options) {
  TYAMLWriterImpl writer(options ? options : SharedDefaultEmitOptions());
  return writer.WriteToString(value);
}

void TYAML::WriteToFile(const TRef<IYAMLDocument>& doc, const std::string& fileName) {
  TYAMLWriterImpl writer(doc->GetOptions());
  writer.WriteToFile(doc, fileName);
}

void TYAML::WriteToFile(const TYAMLDocuments& docs, const std::string& fileName) {
  // Returning before the file is opened means that an empty list neither creates a file nor
  // replaces an existing one.
  if (docs.empty()) return;
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  WriteToStream(docs, file);
}

void TYAML::WriteToFile(const TRef<IYAMLValue>& value, const std::string& fileName, TRef<IYAMLEmitOptions> options) {
  // Options that are null are replaced by the shared defaults; the writer clones whichever it
  // gets.
  TYAMLWriterImpl writer(options ? options : SharedDefaultEmitOptions());
  writer.WriteToFile(value, fileName);
}

void TYAML::WriteToStream(const TRef<IYAMLDocument>& doc, TStream& stream) {
  TYAMLWriterImpl writer(doc->GetOptions());
  writer.WriteToStream(doc, stream);
}

void TYAML::WriteToStream(const TYAMLDocuments& docs, TStream& stream) {
  if (docs.empty()) return;
  TRef<IYAMLEmitOptions> options = docs[0]->GetOptions();
  if (docs.size() > 1) options->SetEmitDocumentMarkers(true);
  // One writer serves all documents, so its options apply to each of them. Turning the byte-order
  // mark off after the first document changes the writer's clone, and the setting in the
  // document's own options stays as it was.
  TYAMLWriterImpl writer(options);
  for (const auto& doc : docs) {
    writer.WriteToStream(doc, stream);
    // A byte-order mark may only precede the first document.
    writer.Options()->SetWriteBOM(false);
  }
}

void TYAML::WriteToStream(const TRef<IYAMLValue>& value, TStream& stream, TRef<IYAMLEmitOptions> options) {
  TYAMLWriterImpl writer(options ? options : SharedDefaultEmitOptions());
  writer.WriteToStream(value, stream);
}

// --- JSON output ------------------------------------------------------------------

std::string TYAML::WriteToJSONString(const TRef<IYAMLDocument>& doc) {
  TJSONWriterImpl writer(doc->GetOptions());
  return writer.WriteToString(doc);
}

std::string TYAML::WriteToJSONString(const TYAMLDocuments& docs) {
  // No documents give an empty text, not an empty JSON array.
  if (docs.empty()) return {};
  TJSONWriterImpl writer(docs[0]->GetOptions());
  std::string out;
  out.reserve(512 * docs.size());
  // The result is one JSON array with a document per element, also for a list of one: a single
  // document holding 1 gives [1].
  out += '[';
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i) out += ',';
    out += writer.WriteToString(docs[i]);
  }
  out += ']';
  return out;
}

std::string TYAML::WriteToJSONString(const TRef<IYAMLValue>& value, TRef<IYAMLEmitOptions> options) {
  TJSONWriterImpl writer(options ? options : SharedDefaultEmitOptions());
  return writer.WriteToString(value);
}

void TYAML::WriteToJSONFile(const TRef<IYAMLDocument>& doc, const std::string& fileName) {
  TJSONWriterImpl writer(doc->GetOptions());
  writer.WriteToFile(doc, fileName);
}

void TYAML::WriteToJSONFile(const TYAMLDocuments& docs, const std::string& fileName) {
  // As with the YAML list, an empty list leaves the file system untouched.
  if (docs.empty()) return;
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  WriteToJSONStream(docs, file);
}

void TYAML::WriteToJSONFile(const TRef<IYAMLValue>& value, const std::string& fileName,
                            TRef<IYAMLEmitOptions> options) {
  TJSONWriterImpl writer(options ? options : SharedDefaultEmitOptions());
  writer.WriteToFile(value, fileName);
}

void TYAML::WriteToJSONStream(const TRef<IYAMLDocument>& doc, TStream& stream) {
  TJSONWriterImpl writer(doc->GetOptions());
  writer.WriteToStream(doc, stream);
}

void TYAML::WriteToJSONStream(const TYAMLDocuments& docs, TStream& stream) {
  if (docs.empty()) return;
  // The whole array is built in memory as UTF-8 and then written in one piece, so an exception
  // while building it leaves the stream unwritten.
  std::string text = WriteToJSONString(docs);
  const TEncoding* encoding = docs[0]->GetOptions()->GetEncoding();
  // For UTF-8 the text already has the right bytes and goes out without conversion; another
  // encoding converts it first.
  stream.WriteBytes(encoding == TEncoding::UTF8() ? text : encoding->GetBytes(text));
}

void TYAML::WriteToJSONStream(const TRef<IYAMLValue>& value, TStream& stream, TRef<IYAMLEmitOptions> options) {
  TJSONWriterImpl writer(options ? options : SharedDefaultEmitOptions());
  writer.WriteToStream(value, stream);
}

}  // namespace Kestro::YAML
