// The JSON writer: a node tree or a document's root as JSON text, compact or
// pretty-printed (CR LF and IndentSize blanks per level). Sets become arrays.
// Non-finite floats, which JSON cannot hold, are written as null.
#pragma once

#include <string>

#include "Libraries/YAML/Kestro.Libraries.YAML.StreamWriter.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

class TYAMLValue;

class TJSONWriterImpl {
 public:
  explicit TJSONWriterImpl(const TRef<IYAMLEmitOptions>& options);
  std::string WriteToString(const TRef<IYAMLValue>& value);
  std::string WriteToString(const TRef<IYAMLDocument>& doc);
  void WriteToFile(const TRef<IYAMLValue>& value, const std::string& fileName);
  void WriteToFile(const TRef<IYAMLDocument>& doc, const std::string& fileName);
  void WriteToStream(const TRef<IYAMLValue>& value, Kestro::Core::TStream& stream);
  void WriteToStream(const TRef<IYAMLDocument>& doc, Kestro::Core::TStream& stream);

 private:
  void WriteValue(TYAMLValue* node, int depth);
  // `open`, the entries separated by commas (each on its own indented line
  // when pretty-printing), `close`; an empty collection stays on one line.
  template <class TEntries, class TWriteEntry>
  void WriteEntries(char open, char close, const TEntries& entries, TWriteEntry writeEntry);
  void NewLineAndIndent();
  void FlushOut();

  TRef<IYAMLEmitOptions> FOptions;
  bool FPrettyPrint;
  int FIndentSize;
  int FIndentLevel = 0;
  TYAMLWriter* FWriter = nullptr;
  std::string FOut;
};

}  // namespace Kestro::YAML
