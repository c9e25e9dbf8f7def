#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.Parser.h"

#include <iostream>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.StoredProperties.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The lines of a text split at CR LF, CR or LF; a text ending with a line
// break gives a last, empty line.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::u16string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string EscapeString(const std::string& value) {
  std::string s = ReplaceAll(value, "\\", "\\\\");
  s = ReplaceAll(s, "\"", "\\\"");
  s = ReplaceAll(s, "+", "\\+");
  s = ReplaceAll(s, "=", "\\=");
  return ReplaceAll(s, ">", "\\>");
}

std::string UnEscapeString(std::string value) {
  // Every escape starts with a backslash: most values have none.
  if (value.find('\\') == std::string::npos) return value;
  std::string s = ReplaceAll(std::move(value), "\\\\", "\\");
  s = ReplaceAll(s, "\\\"", "\"");
  s = ReplaceAll(s, "\\+", "+");
  s = ReplaceAll(s, "\\=", "=");
  return ReplaceAll(s, "\\>", ">");
}

TRef<ILexer<TDSLTokenKind>> TDSLParser::CreateLexer(const TRef<ITextReader>& reader) {
  return MakeObject<TDSLLexer>(reader);
}

std::string TDSLParser::GetErrorString(TDSLParserErrorType errorType, const std::string& gotText,
                                       const std::string&) {
  auto got = [&](const char* expected) { return std::string("Expected ") + expected + " but got \"" + gotText + "\"."; };
  switch (errorType) {
    case TDSLParserErrorType::ExpectedProject: return got("project");
    case TDSLParserErrorType::ExpectedBegin: return got("begin");
    case TDSLParserErrorType::ExpectedScriptBegin: return got("beginscript");
    case TDSLParserErrorType::ExpectedEnd: return got("end");
    case TDSLParserErrorType::ExpectedScriptEnd: return got("endscript");
    case TDSLParserErrorType::ExpectedEquals: return got("=");
    case TDSLParserErrorType::ExpectedLineEnd: return got("CRLF");
    case TDSLParserErrorType::ExpectedEqualsOrGreaterThanOrLineEnd: return got("= or > or CRLF");
    case TDSLParserErrorType::ExpectedText: return got("Text");
    case TDSLParserErrorType::ExpectedPropertyName: return got("Object Property Name");
    case TDSLParserErrorType::ProjectClassNotFound: return "Could not load the project seralization class.";
    case TDSLParserErrorType::NestingTooDeep:
      return "Objects are nested more than " + std::to_string(MaxDSLNestingDepth) + " levels deep.";
  }
  return "TDSLParser - Unhandled error has occurred.";
}

void TDSLParser::SkipWhiteSpace() {
  while (Is(TDSLTokenKind::tkWhiteSpace)) AdvanceToNext();
}
void TDSLParser::SkipLineEnds() {
  while (Is(TDSLTokenKind::tkLineEnd)) AdvanceToNext();
}
void TDSLParser::SkipWhiteSpaceAndLineEnds() {
  while (IsIn({TDSLTokenKind::tkWhiteSpace, TDSLTokenKind::tkLineEnd})) AdvanceToNext();
}

void TDSLParser::DoParse(const TRef<TParseData>&) {
  FProject = nullptr;
  FFailure.clear();
  FDepth = 0;
  MatchProject();
}

void TDSLParser::MatchProject() {
  AdvanceToNext();
  while (!IsIn({TDSLTokenKind::tkProject, TDSLTokenKind::tkEOF})) AdvanceToNext();
  if (Is(TDSLTokenKind::tkEOF)) {
    ReportError(TDSLParserErrorType::ExpectedProject);
    return;
  }
  const TClassInfo* cls = TSerializationRegistry::FindClass("project");
  if (!cls || !cls->Implements<ISerializable>() || !cls->CanCreate()) {
    ReportError(TDSLParserErrorType::ProjectClassNotFound);
    return;
  }
  TRef<ISerializable> project = cls->Create().As<ISerializable>();
  if (!project) {
    ReportError(TDSLParserErrorType::ProjectClassNotFound);
    return;
  }
  FProject = project.As<IQXProject>();
  AdvanceToNext();
  MatchObject(project, project);
}

bool TDSLParser::MatchObject(const TRef<ISerializable>& object, const TRef<ISerializable>& root) {
  SkipWhiteSpaceAndLineEnds();
  if (FDepth >= MaxDSLNestingDepth) {
    ReportError(TDSLParserErrorType::NestingTooDeep);
    return false;
  }
  ++FDepth;
  TScopeExit leave([this] { --FDepth; });
  if (!Is(TDSLTokenKind::tkBegin)) {
    ReportError(TDSLParserErrorType::ExpectedBegin);
    return false;
  }
  AdvanceToNext();
  const TClassInfo* cls = TClassInfo::Of(object->GetImplementation());
  bool ok = false;
  try {
    ok = MatchMembers(object, root, cls);
  } catch (...) {
    object->Loaded();
    object->SetObjectStates(TObjectStates());
    throw;
  }
  object->Loaded();
  object->SetObjectStates(TObjectStates());
  return ok;
}

bool TDSLParser::MatchMembers(const TRef<ISerializable>& object, const TRef<ISerializable>& root,
                              const TClassInfo* cls) {
  for (;;) {
    if (Is(TDSLTokenKind::tkEOF)) return true;
    SkipWhiteSpaceAndLineEnds();
    if (Is(TDSLTokenKind::tkText)) {
      if (!MatchProperty(object, root, cls)) return false;
    } else if (Is(TDSLTokenKind::tkEnd)) {
      return MatchObjectEnd();
    } else {
      ReportError(TDSLParserErrorType::ExpectedEnd);
      return false;
    }
  }
}

bool TDSLParser::MatchObjectEnd() {
  if (!Is(TDSLTokenKind::tkEnd)) {
    ReportError(TDSLParserErrorType::ExpectedEnd);
    return false;
  }
  AdvanceToNext();
  SkipWhiteSpace();
  if (Is(TDSLTokenKind::tkEOF)) return true;
  if (Is(TDSLTokenKind::tkLineEnd)) {
    AdvanceToNext();
    return true;
  }
  ReportError(TDSLParserErrorType::ExpectedLineEnd);
  return false;
}

bool TDSLParser::MatchProperty(const TRef<ISerializable>& object, const TRef<ISerializable>& root,
                               const TClassInfo* cls) {
  if (!Is(TDSLTokenKind::tkText)) {
    ReportError(TDSLParserErrorType::ExpectedPropertyName);
    return false;
  }
  std::string name = FCurrentToken->ToString();
  for (char& c : name) c = LowerAZ(c);
  FMemberLine = FCurrentToken->GetLine();
  AdvanceToNext();
  SkipWhiteSpace();
  if (Is(TDSLTokenKind::tkEquals)) return MatchPropertyValue(object, name, cls);
  if (Is(TDSLTokenKind::tkLineEnd)) return MatchObjectWithRecovery(object, root, name);
  if (Is(TDSLTokenKind::tkGreaterThan)) {
    AdvanceToNext();
    return MatchScriptProperty(object, name, cls);
  }
  ReportError(TDSLParserErrorType::ExpectedEqualsOrGreaterThanOrLineEnd);
  return false;
}

bool TDSLParser::MatchObjectWithRecovery(const TRef<ISerializable>& parent, const TRef<ISerializable>& root,
                                         const std::string& name) {
  const TClassInfo* cls = TSerializationRegistry::FindClass(name);
  if (!cls) {
    if (ClassNotFoundProc) {
      bool raise = false;
      ClassNotFoundProc(name, raise);
      if (raise) throw ESerializableClassNotFound(name, "class : " + name + " not registered");
    }
    AddLoadProblem("unknown class \"" + name + "\": it and everything inside it were not loaded");
    // The unregistered object is read into a throw-away object, so that it
    // is skipped with its properties and children.
    // What stands inside it is covered by that one problem.
    TRef<ISerializable> skipped = MakeObject<TSerializableObject>();
    ++FSkippedDepth;
    TScopeExit leave([this] { --FSkippedDepth; });
    return MatchObject(skipped, root);
  }
  if (!cls->Implements<ISerializable>() || !cls->CanCreate())
    throw Exception("Invalid Implememtation Class : " + cls->Name());
  TRef<ISerializable> child = cls->Create(TRef<IInterface>(parent.Get()), cls->Name()).As<ISerializable>();
  if (!child) throw Exception("Invalid Implememtation Class : " + cls->Name());
  child->SetObjectStates(TObjectStates{TObjectState::osReading});
  child->SetRootObject(root);
  const int32_t line = FMemberLine;  // the line of the class name
  if (!MatchObject(child, root)) {
    child->SetObjectStates(TObjectStates());
    return false;
  }
  if (FSkippedDepth == 0)
    if (TRef<IQXProjectObjectLines> lines = FProject ? FProject.As<IQXProjectObjectLines>() : nullptr)
      lines->SetObjectLine(child->GetObjectID(), line);
  parent->AddChildObject(child);
  return true;
}

void TDSLParser::AddLoadProblem(const std::string& text) {
  if (FSkippedDepth > 0) return;
  if (TRef<IQXProjectLoadProblems> problems = FProject ? FProject.As<IQXProjectLoadProblems>() : nullptr)
    problems->AddLoadProblem(FMemberLine, text);
}

void TDSLParser::StoreValue(IInterface* object, const TPropInfo* prop, const std::string& value) {
  try {
    const std::string unknown = UnknownValueProblem(prop, value);
    if (!unknown.empty()) AddLoadProblem(unknown);
    SetPropAsString(object, prop, value);
  } catch (const std::exception& e) {
    // A value that does not convert leaves the property as it was; the load
    // goes on.
    std::cout << e.what() << std::endl;
    AddLoadProblem(prop->Name() + ": " + e.what());
  }
}

bool TDSLParser::MatchPropertyValue(const TRef<ISerializable>& object, const std::string& name,
                                    const TClassInfo* cls) {
  std::string value;
  bool ok = ReadPropertyValue(value);
  try {
    std::string_view prop = name;
    IInterface* impl = object->GetImplementation();
    if (prop.starts_with("as.")) {
      if (!ok) throw Exception("Failed to read property " + name);
      prop.remove_prefix(3);
      if (TRef<ICustomPropertyObject> custom = object.As<ICustomPropertyObject>()) {
        const std::string custName(prop);
        if (custom->HasProperty(custName)) custom->UpdateProperty(custName, value);
        return true;
      }
    }
    const TPropInfo* p = FindReadableProperty(cls, prop);
    if (!p) {
      // A misspelt name must not vanish without a word.
      AddLoadProblem(UnknownPropertyProblem(name, cls));
      return ok;
    }
    if (!ok) throw Exception("Failed to read property " + name);
    if (p->PropType().Kind() == TTypeKind::tkEnumeration)
      value = TSerializationRegistry::GetEnumValueAlias(p->PropType(), value);
    if (const SerializeEncrypted* enc = p->Attribute<SerializeEncrypted>();
        enc && p->PropType().Kind() == TTypeKind::tkString)
      value = DecryptStoredValue(*enc, FProject ? FProject->GetCryptoAlgorithm() : TCryptoAlgorithm::Blowfish, value);
    StoreValue(impl, p, value);
    // A script written as quoted lines starts on the property's line.
    if (&p->PropType() == &TypeInfos::TScriptProperty()) NoteTextLine(object, FMemberLine);
    return true;
  } catch (const std::exception& e) {
    if (FFailure.empty()) FFailure = e.what();
    return false;
  }
}

bool TDSLParser::MatchScriptProperty(const TRef<ISerializable>& object, const std::string& name,
                                     const TClassInfo* cls) {
  std::string script;
  int32_t firstLine = 0;
  if (!ReadScriptProperty(script, firstLine)) return false;
  if (const TPropInfo* p = FindReadableProperty(cls, name)) {
    StoreValue(object->GetImplementation(), p, script);
    NoteTextLine(object, firstLine);
  } else
    AddLoadProblem(UnknownPropertyProblem(name, cls));
  return true;
}

bool TDSLParser::ReadPropertyValue(std::string& value) {
  value.clear();
  if (!Is(TDSLTokenKind::tkEquals)) {
    ReportError(TDSLParserErrorType::ExpectedEquals);
    return false;
  }
  AdvanceToNext();
  SkipWhiteSpace();
  if (Is(TDSLTokenKind::tkText)) {
    value = UnEscapeString(FCurrentToken->ToString());
    AdvanceToNext();
    SkipLineEnds();
  } else if (Is(TDSLTokenKind::tkQuotedText)) {
    value = UnEscapeString(FCurrentToken->ToString());
    for (;;) {
      AdvanceToNext();
      SkipWhiteSpace();
      if (!Is(TDSLTokenKind::tkPlus)) {
        SkipLineEnds();
        break;
      }
      AdvanceToNext();
      SkipWhiteSpace();
      SkipLineEnds();
      SkipWhiteSpace();
      if (!Is(TDSLTokenKind::tkQuotedText)) break;
      value += "\r\n" + UnEscapeString(FCurrentToken->ToString());
    }
  } else {
    ReportError(TDSLParserErrorType::ExpectedText);
    return false;
  }
  SkipLineEnds();
  return true;
}

void TDSLParser::NoteTextLine(const TRef<ISerializable>& object, int32_t line) {
  if (FSkippedDepth == 0 && line > 0)
    if (TRef<IQXProjectObjectLines> lines = FProject ? FProject.As<IQXProjectObjectLines>() : nullptr)
      lines->SetTextLine(object->GetObjectID(), line);
}

bool TDSLParser::ReadScriptProperty(std::string& value, int32_t& firstLine) {
  value.clear();
  firstLine = 0;
  SkipWhiteSpaceAndLineEnds();
  int k = (FCurrentToken ? FCurrentToken->GetCharacter() : 1) + 1;
  if (!Is(TDSLTokenKind::tkBeginScript)) {
    ReportError(TDSLParserErrorType::ExpectedScriptBegin);
    return false;
  }
  AdvanceToNext();
  SkipWhiteSpace();
  SkipLineEnds();
  if (FCurrentToken) firstLine = FCurrentToken->GetLine();
  std::string collected;
  while (!IsIn({TDSLTokenKind::tkEndScript, TDSLTokenKind::tkEOF})) {
    if (GetPrevTokenKind() == TDSLTokenKind::tkLineEnd && Is(TDSLTokenKind::tkWhiteSpace) &&
        LookAheadToken()->GetTokenKind() == TDSLTokenKind::tkEndScript) {
      AdvanceToNext();
      break;
    }
    collected += TokenString(FCurrentToken);
    AdvanceToNext();
  }
  if (!Is(TDSLTokenKind::tkEndScript)) {
    ReportError(TDSLParserErrorType::ExpectedScriptEnd);
    return false;
  }
  AdvanceToNext();
  // Remove the indentation of the body.
  std::u16string result;
  std::vector<std::u16string> lines = SplitLines(Utf8ToUtf16(collected));
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::u16string& line = lines[n];
    int len = static_cast<int>(line.size());
    int i = 1;
    if (len > 0) {
      i = len;
      for (int pos = 1; pos <= len - 1; ++pos)
        if (line[static_cast<size_t>(pos - 1)] != u' ') {
          i = pos;
          break;
        }
    }
    if (std::min(i, k) == len) {
      if (n > 0) result += u"\r\n";
      continue;
    }
    if (n > 0) result += u"\r\n";
    result += line.substr(static_cast<size_t>(std::min(i - 1, k)));
  }
  value = Utf16ToUtf8(result);
  return true;
}

}  // namespace Kestro::Core
