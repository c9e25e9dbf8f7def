/*
 * Turns a project into indented text and loads one back from text. On the way out, WriteText
 * resets the shared buffer, indent and algorithm, then WriteObject recurses through the object
 * tree while Line and WriteValue append to that buffer, so one writer can serve only one write at
 * a time. WriteValue picks the form of each value: script block, bare word or quoted text. On the
 * way in, the file and stream loaders end in LoadFromText, which runs the parser and either
 * returns its project or throws.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.h"

#include <utility>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.Parser.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.StoredProperties.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextReader.h"

namespace Kestro::Core {

namespace {

// CR, LF and the pair CR LF each count as one break. The result holds at least one line, and a
// final break adds an empty one: "a\r\n" gives "a" and "".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

// Strips control characters as well as blanks. The cast to unsigned char keeps UTF-8 bytes above
// 127 from comparing as negative and being cut off.
std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A bare word ends at any of these characters (U+0000 included: the lexer
// takes it for the end of the text), so a value holding one is quoted.
bool EndsABareWord(const std::string& s) {
  // The explicit length 5 keeps the closing U+0000 in the set; without it the view would stop
  // before that character.
  return s.find_first_of(std::string_view("\t\n\r \0", 5)) != std::string::npos;
}

// A script block ends at the first word "endscript" (any letter case) and
// cannot hold U+0000; a script that does is written as a quoted value,
// which the reader takes for a script property as well.
bool FitsAScriptBlock(const std::string& script) {
  if (script.find('\0') != std::string::npos) return false;
  size_t at = 0;
  while (at < script.size()) {
    size_t start = script.find_first_not_of("\t\n\r ", at);
    if (start == std::string::npos) break;
    size_t end = script.find_first_of("\t\n\r ", start);
    if (end == std::string::npos) end = script.size();
    // Only a whole word of nine characters matches, so "endscript;" or "myendscript" does not rule
    // out the block form.
    if (end - start == 9 && LowerCaseAZ(script.substr(start, 9)) == "endscript") return false;
    at = end;
  }
  return true;
}

}  // namespace

// --- writer ------------------------------------------------------------------------

void TDSLWriter::Line(const std::string& text) {
  FText.append(static_cast<size_t>(FIndent), ' ');
  FText += text;
  FText += "\r\n";
}

// The root's "end" is the last text written, with no line break after it. Setting the indent to 0
// here also clears what an earlier write that threw left behind.
std::string TDSLWriter::WriteText(const TRef<ISerializable>& root, TCryptoAlgorithm algorithm) {
  FText.clear();
  FIndent = 0;
  FAlgorithm = algorithm;
  WriteObject(root, true);
  return std::move(FText);
}

void TDSLWriter::WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding) {
  if (!encoding) encoding = TEncoding::UTF8();
  // The whole text is built before the first byte goes out, so an object that cannot be written
  // throws with nothing yet added to the stream.
  std::string text = WriteText(project.As<ISerializable>(), project->GetCryptoAlgorithm());
  std::string preamble = encoding->GetPreamble();
  if (!preamble.empty()) stream.WriteBytes(preamble);
  stream.WriteBytes(encoding->GetBytes(text));
}

void TDSLWriter::WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                             const TEncoding* encoding) {
  TFileStream file(fileName, fmCreate);
  WriteToStream(project, file, encoding);
}

void TDSLWriter::WriteObject(const TRef<ISerializable>& object, bool isRoot) {
  IInterface* impl = object->GetImplementation();
  std::string name = GetSerializeName(impl);
  TObjectStateScope states(object, TObjectState::osWriting);
  // Thrown outside the try block, so this object's own level adds no prefix; the levels of its
  // parents still do.
  if (name.empty()) throw Exception("No serializationType for " + ClassNameOf(impl));
  try {
    Line(name);
    Line("begin");
    FIndent += 2;
    WriteProperties(impl);
    if (TRef<ICustomPropertyObject> custom = object.As<ICustomPropertyObject>())
      custom->WriteProperties(TRef<ICustomPropertyWriter>(this));
    // Children follow the object's own and custom properties, inside the same "begin" and "end".
    // Null children are passed over.
    object->GetChildren([this](const TRef<ISerializable>& child) {
      if (child) WriteObject(child, false);
    });
    FIndent -= 2;
    if (isRoot)
      FText += "end";
    else
      Line("end");
  } catch (const std::exception& e) {
    // Each level puts its name in front as the exception climbs, so a failure in B inside A reads
    // "A: B: text", the path to the object.
    throw Exception(name + ": " + e.what());
  }
}

void TDSLWriter::WriteProperties(IInterface* object) {
  ForEachStoredProperty(object, FAlgorithm, [this](const std::string& name, const std::string& value,
                                                   TStoredValueKind kind) {
    WriteValue(name, value, kind == TStoredValueKind::svScript);
  });
}

void TDSLWriter::WriteProperty(const std::string& name, TCustomPropType, const std::string& value) {
  // Custom properties carry the prefix "as." and are written as plain values, whatever their type.
  WriteValue("as." + name, value, false);
}

void TDSLWriter::WriteValue(const std::string& name, const std::string& value, bool isScript) {
  // An empty value leaves no line at all, so the text does not show that the property was empty.
  if (value.empty()) return;
  std::string lower = LowerCaseAZ(name);
  if (isScript && FitsAScriptBlock(value)) {
    Line(lower + " >");
    Line("beginscript");
    FIndent += 2;
    try {
      // Script lines go out unescaped, which is why FitsAScriptBlock must have accepted the text
      // first. Blank space around the whole script is dropped.
      for (const std::string& l : SplitLines(TrimText(value))) Line(l);
    } catch (...) {
      FIndent -= 2;
      Line("endscript");
      throw;
    }
    FIndent -= 2;
    Line("endscript");
    return;
  }
  std::string escaped = EscapeString(value);
  // The test runs on the escaped text, as that is what gets written. A value spelled like a
  // keyword, such as "begin", is quoted so that it is not read as one.
  if (!EndsABareWord(escaped) && GetKeyword(escaped, true) == TDSLTokenKind::tkText) {
    Line(lower + " = " + escaped);
    return;
  }
  FText.append(static_cast<size_t>(FIndent), ' ');
  FText += lower + " = ";
  int saved = FIndent;
  // Lines up the continued pieces under the first quote; the 3 is the width of " = ". For the name
  // "caption" at indent 2 the pieces start after 2 + 7 + 3 = 12 blanks.
  FIndent += static_cast<int>(Utf16Length(lower)) + 3;
  if (escaped.find_first_of("\r\n") != std::string::npos) {
    std::vector<std::string> lines = SplitLines(escaped);
    // Each line becomes its own quoted piece, with " +" after all but the last: a value of lines a
    // and b gives "a" + and, below it, "b". Escaping has already been done and adds no line
    // breaks, so the split cannot cut an escape in two.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) FText.append(static_cast<size_t>(FIndent), ' ');
      FText += "\"" + lines[i] + "\"";
      if (i + 1 < lines.size()) FText += " +";
      FText += "\r\n";
    }
  } else {
    FText += "\"" + escaped + "\"\r\n";
  }
  FIndent = saved;
}

// --- reader ------------------------------------------------------------------------

TRef<IQXProject> TDSLReader::LoadFromText(std::u16string text) {
  TRef<TTextReader> reader = MakeObject<TTextReader>(std::string());
  reader->SetContent16(std::move(text));
  TRef<TDSLParser> parser = MakeObject<TDSLParser>();
  auto result = parser->Parse(TRef<ITextReader>(reader.Get()));
  TRef<IParseErrors<TDSLParserErrorType>> errors = result->GetErrors();
  // Any one of the three fails the load: a reported error, an exception that ended the parse, or
  // no project. A partly read project is therefore not returned.
  if (errors->GetCount() > 0 || !parser->Failure().empty() || !parser->Project()) {
    std::string message = "Error parsing project. Errors Reported: ";
    int count = errors->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IParseError<TDSLParserErrorType>> e = errors->GetError(i);
      TRef<ITextPosition> start = e->GetTextPositionRange()->GetStartPosition();
      message += Format("Error %d [%d],[%d] %s", {i + 1, start->GetLine(), start->GetCharacter(), e->GetDescription()}) +
                 "\r\n";
    }
    // A member that failed without a parse error (a value an object refused,
    // a custom property that raised) fails the load too.
    if (count == 0) message += "Error 1 " + (parser->Failure().empty() ? std::string("No project found.") : parser->Failure()) + "\r\n";
    // The message lists the library's errors numbered from 1, while the parser's own list travels
    // beside it with true positions.
    throw EProjectSyntaxError(message, parser->SyntaxErrors());
  }
  return parser->Project();
}

TRef<IQXProject> TDSLReader::LoadFromStream(TStream& stream) {
  std::string storage;
  return LoadFromText(TTextReader::DecodeBytes(RemainingBytes(stream, storage)));
}

TRef<IQXProject> TDSLReader::LoadFromFile(const std::string& fileName) {
  TMemoryStream file;
  ReadProjectFile(fileName, file);
  return LoadFromStream(file);
}

TRef<IDSLWriter> TDSLWriterFactory::CreateWriter() { return MakeObject<TDSLWriter>(); }
TRef<IDSLReader> TDSLReaderFactory::CreateReader() { return MakeObject<TDSLReader>(); }

}  // namespace Kestro::Core
