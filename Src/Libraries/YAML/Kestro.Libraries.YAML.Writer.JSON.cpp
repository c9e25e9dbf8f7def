/*
 * Walks a YAML value tree recursively and writes it as JSON text, compact or indented. Text
 * collects in FOut, which is passed to the sink in FWriter when it grows large and once more at
 * the end. The public methods come down to two, one for a string and one for a stream, which set
 * up a local sink, reset the state and start the walk. Sink, buffer and indent level are members,
 * so one writer object can serve only one write at a time.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Writer.JSON.h"

#include <cmath>

#include "RTL/Kestro.RTL.Format.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

// Pretty print and indent size are read once here; later changes to the caller's options do not
// reach them.
TJSONWriterImpl::TJSONWriterImpl(const TRef<IYAMLEmitOptions>& options) : FOptions(options->Clone()) {
  FPrettyPrint = FOptions->GetPrettyPrint();
  FIndentSize = FOptions->GetIndentSize();
  FOut.reserve(8192);
}

// FWriter must be set whenever there is text to flush, which holds only during a WriteToString or
// WriteToStream call.
void TJSONWriterImpl::FlushOut() {
  if (!FOut.empty()) {
    FWriter->Write(FOut);
    FOut.clear();
  }
}

void TJSONWriterImpl::NewLineAndIndent() {
  FOut += "\r\n";
  FOut.append(static_cast<size_t>(FIndentLevel) * static_cast<size_t>(FIndentSize), ' ');
}

// An empty collection stays "{}" or "[]" even when pretty printing. The level drops before the
// last line break, so the closing bracket lines up with the line that opened it. If an entry
// throws, the level stays raised, which is why a new write resets it.
template <class TEntries, class TWriteEntry>
void TJSONWriterImpl::WriteEntries(char open, char close, const TEntries& entries, TWriteEntry writeEntry) {
  FOut += open;
  if (!entries.empty()) {
    ++FIndentLevel;
    bool first = true;
    for (const auto& entry : entries) {
      if (!first) FOut += ',';
      first = false;
      if (FPrettyPrint) NewLineAndIndent();
      writeEntry(entry);
    }
    --FIndentLevel;
    if (FPrettyPrint) NewLineAndIndent();
  }
  FOut += close;
}

void TJSONWriterImpl::WriteValue(TYAMLValue* node, int depth) {
  // The root has depth 0, so depth 1000 is still written and 1001 throws.
  if (depth > MaxWriteDepth) throw Exception("Maximum nesting depth exceeded");
  // The size is checked only on entering a node, so one long string can take the buffer well past
  // this limit.
  if (FOut.size() > 65536) FlushOut();
  switch (node->GetValueType()) {
    case TYAMLValueType::vtMapping:
      WriteEntries('{', '}', node->AsMappingObject()->Pairs(), [&](const auto& pair) {
        FOut += '"';
        TYAMLCharUtils::EscapeStringForJSON(pair.first, FOut);
        FOut += FPrettyPrint ? "\": " : "\":";
        WriteValue(pair.second.Get(), depth + 1);
      });
      break;
    case TYAMLValueType::vtSequence:
    // JSON has no set type, so a set is written as an array.
    case TYAMLValueType::vtSet:
      WriteEntries('[', ']', node->AsSequenceObject()->Items(),
                   [&](const auto& item) { WriteValue(item.Get(), depth + 1); });
      break;
    case TYAMLValueType::vtNull: FOut += "null"; break;
    case TYAMLValueType::vtBoolean: FOut += node->AsBoolean() ? "true" : "false"; break;
    case TYAMLValueType::vtInteger: node->AppendIntegerDecimal(FOut); break;
    case TYAMLValueType::vtFloat: {
      // Text already in canonical form is copied as it is, which spares it the trip through a
      // double and back.
      if (IsCanonicalFloatText(node->GetRawValue())) {
        FOut += node->GetRawValue();
        break;
      }
      double v = node->AsFloat();
      // JSON has no NaN or infinity: such a value is written as null.
      if (std::isnan(v) || std::isinf(v))
        FOut += "null";
      else
        FOut += YAMLFloatToStr(v);
      break;
    }
    default:
      // Strings, timestamps and aliases (their anchor name) as JSON strings;
      // every text is escaped, timestamps too.
      FOut += '"';
      TYAMLCharUtils::EscapeStringForJSON(node->AsString(), FOut);
      FOut += '"';
      break;
  }
}

// The sink lives on this stack frame, so FWriter is cleared on both ways out and never points to a
// dead object. FOut is emptied first because a failed write can leave text in it.
std::string TJSONWriterImpl::WriteToString(const TRef<IYAMLValue>& value) {
  TYAMLStringWriter sink;
  FWriter = &sink;
  FIndentLevel = 0;
  FOut.clear();
  try {
    WriteValue(AsNodeObject(value.Get()), 0);
    FlushOut();
  } catch (...) {
    FWriter = nullptr;
    throw;
  }
  FWriter = nullptr;
  return sink.TakeText();
}

std::string TJSONWriterImpl::WriteToString(const TRef<IYAMLDocument>& doc) { return WriteToString(doc->GetRoot()); }

void TJSONWriterImpl::WriteToStream(const TRef<IYAMLValue>& value, TStream& stream) {
  TYAMLStreamWriter sink(stream, FOptions->GetWriteBOM(), FOptions->GetEncoding(), 8192);
  FWriter = &sink;
  FIndentLevel = 0;
  FOut.clear();
  try {
    WriteValue(AsNodeObject(value.Get()), 0);
    FlushOut();
    // The order matters: FlushOut hands the last text to the sink, and only then can the sink pass
    // it on to the stream. After an error, the stream may already hold the beginning of the
    // output.
    sink.Flush();
  } catch (...) {
    FWriter = nullptr;
    throw;
  }
  FWriter = nullptr;
}

void TJSONWriterImpl::WriteToStream(const TRef<IYAMLDocument>& doc, TStream& stream) {
  WriteToStream(doc->GetRoot(), stream);
}

void TJSONWriterImpl::WriteToFile(const TRef<IYAMLValue>& value, const std::string& fileName) {
  // The file is opened before the walk starts, so an error during writing leaves an empty or
  // partial file behind.
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  WriteToStream(value, file);
}

void TJSONWriterImpl::WriteToFile(const TRef<IYAMLDocument>& doc, const std::string& fileName) {
  WriteToFile(doc->GetRoot(), fileName);
}

}  // namespace Kestro::YAML
