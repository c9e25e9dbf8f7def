// The YAML writer: turns a node tree or a document into YAML text in block,
// flow or mixed layout, into a string, a stream or a file. Lines end with
// CR LF. Every string the library's own reader would type differently,
// split or refuse is quoted, so that a document written with the default
// options reads back equal.
#pragma once

#include <string>

#include "Libraries/YAML/Kestro.Libraries.YAML.StreamWriter.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

class TYAMLValue;

// True when the text cannot be written as a plain scalar (with the given
// option of quoting every string).
bool YAMLStringNeedsQuotes(std::string_view text, bool quoteStrings);
// The quoted form the writer uses: double quotes with escapes when the text
// holds control characters, a backslash or line-break-like characters,
// single quotes otherwise.
void AppendQuotedYAMLString(std::string& out, std::string_view text);

class TYAMLWriterImpl {
 public:
  explicit TYAMLWriterImpl(const TRef<IYAMLEmitOptions>& options);
  std::string WriteToString(const TRef<IYAMLValue>& value);
  std::string WriteToString(const TRef<IYAMLDocument>& doc);
  void WriteToFile(const TRef<IYAMLValue>& value, const std::string& fileName);
  void WriteToFile(const TRef<IYAMLDocument>& doc, const std::string& fileName);
  void WriteToStream(const TRef<IYAMLValue>& value, Kestro::Core::TStream& stream);
  void WriteToStream(const TRef<IYAMLDocument>& doc, Kestro::Core::TStream& stream);
  const TRef<IYAMLEmitOptions>& Options() const { return FOptions; }

 private:
  void WriteDocument(const TRef<IYAMLDocument>& doc);
  void WriteValue(TYAMLValue* node);
  void WriteMapping(TYAMLValue* node);
  void WriteSequence(TYAMLValue* node);
  void WriteSequenceMapping(TYAMLValue* node);
  void WriteSet(TYAMLValue* node);
  // Enters a collection and writes its comment lines; an empty collection
  // is then written as `empty`, a small one in flow style, each on a line
  // of its own. True when that line wrote the whole collection (the caller
  // still leaves the level with --FDepth).
  bool WriteOneLineCollection(TYAMLValue* node, int32_t count, const char* empty);
  // Ends the current line with `node` in flow style and its comment.
  void EndWithFlow(TYAMLValue* node);
  void WriteCommentLines(TYAMLValue* node);
  void WriteBlockScalarContent(std::string_view text);
  bool IsBlockScalar(TYAMLValue* node) const;
  std::string BlockScalarHeader() const;
  bool ShouldUseFlowStyle(TYAMLValue* node) const;
  void AppendScalar(std::string& out, TYAMLValue* node, bool inFlow) const;
  void AppendKey(std::string& out, std::string_view key) const;
  void AppendFlow(std::string& out, TYAMLValue* node, int depth) const;
  void AppendTag(std::string& out, TYAMLValue* node) const;
  void AppendComment(std::string& out, TYAMLValue* node) const;
  void SetLevel(int level);
  void Line();
  void Enter();

  TRef<IYAMLEmitOptions> FOptions;
  bool FQuoteStrings, FEmitTags, FEmitExplicitNull;
  TYAMLOutputFormat FFormat;
  int FIndentSize;
  int FIndentLevel = 0;
  std::string FCurrentIndent;
  TYAMLWriter* FWriter = nullptr;
  std::string FLine;
  int FDepth = 0;
};

}  // namespace Kestro::YAML
