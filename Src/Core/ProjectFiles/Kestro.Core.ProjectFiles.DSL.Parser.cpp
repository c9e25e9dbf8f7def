/*
 * Reads the text project format by recursive descent, straight into live objects: MatchProject
 * creates the root, MatchObject reads a "begin" to "end" body, and MatchMembers hands each member
 * to MatchProperty, which reads a value, a script or a nested object. A false result means that
 * the text could not be followed; it travels up and ends the parse. Unknown names and values that
 * do not convert are noted as load problems instead, and reading goes on. The open objects, the
 * current member and a suspect value are shared state that feeds the messages, so an error has to
 * be reported before the parser moves on.
 */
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

// Works in one pass from left to right: the replacement goes to the output and is not searched
// again, so it may itself contain the text looked for. An empty search text would be found at the
// same place for ever and is refused first.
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

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The characters (code points, as an editor counts them) of text[from, to):
// a surrogate pair is one.
size_t CharactersIn(std::u16string_view text, size_t from, size_t to) {
  size_t count = to - from;
  // Starts one past the first unit, so that the unit looked back at lies inside the range. A
  // letter followed by a surrogate pair is 3 units and counts as 2.
  for (size_t i = from + 1; i < to; ++i)
    if (IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1])) --count;
  return count;
}

// `at` moved by up to `count` characters towards `limit` (before or after
// it), never to the middle of a surrogate pair.
size_t MoveByCharacters(std::u16string_view text, size_t at, size_t limit, size_t count) {
  for (; count > 0 && at != limit; --count) {
    if (limit < at) {
      --at;
      // A step that lands on the low half of a pair goes one unit further within the same count.
      if (at > limit && IsLowSurrogate(text[at]) && IsHighSurrogate(text[at - 1])) --at;
    } else {
      ++at;
      if (at < limit && IsLowSurrogate(text[at]) && IsHighSurrogate(text[at - 1])) ++at;
    }
  }
  return at;
}

}  // namespace

// The backslash has to be doubled first; later, the backslashes put before the other signs would
// be doubled too. The value a="b" becomes a\=\"b\".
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
  // In text made by EscapeString an escaped sign follows an odd run of backslashes, 2n + 1 of
  // them. This first step leaves n + 1, and the step for that sign takes away one more. So the
  // value \= is stored as \\\=, becomes \\= here and \= in the end.
  std::string s = ReplaceAll(std::move(value), "\\\\", "\\");
  s = ReplaceAll(s, "\\\"", "\"");
  s = ReplaceAll(s, "\\+", "+");
  s = ReplaceAll(s, "\\=", "=");
  return ReplaceAll(s, "\\>", ">");
}

TRef<ILexer<TDSLTokenKind>> TDSLParser::CreateLexer(const TRef<ITextReader>& reader) {
  // The text is kept beside the lexer because LineOf and PlaceOf work out lines, columns and
  // excerpts from it.
  FText = reader ? reader->GetOrigin() : nullptr;
  return MakeObject<TDSLLexer>(reader);
}

// Turns an offset counted from 1 into a line, its start and a column, and keeps the answer. A
// later offset is counted on from there, so asking in text order costs one walk over the text
// altogether; an earlier one starts again from the top. Offsets out of range are clamped to the
// text.
TDSLParser::TTextPlace TDSLParser::LineOf(int offset) {
  const TTextBuffer& text = FText;
  if (!text) return {};
  const size_t at = std::min(static_cast<size_t>(std::max(offset, 1) - 1), text->size());
  // The parse asks in the order of the text: count on from the last answer.
  if (at < FLastPlace.At) FLastPlace = TTextPlace();
  for (size_t i = FLastPlace.At; i < at; ++i) {
    const char16_t c = (*text)[i];
    if (c != u'\r' && c != u'\n') continue;
    if (c == u'\r' && i + 1 < text->size() && (*text)[i + 1] == u'\n') {
      if (i + 1 == at) break;  // between CR and LF: still the CR's line
      ++i;
    }
    ++FLastPlace.Line;
    FLastPlace.LineStart = i + 1;
  }
  // If this lies between a CR and its LF, the next walk resumes on the LF, which then counts that
  // line break once.
  FLastPlace.At = at;
  // A byte-order mark is no character of the line.
  const size_t shown = FLastPlace.Line == 1 && !text->empty() && (*text)[0] == 0xFEFF ? 1 : FLastPlace.LineStart;
  // At the offset of the mark itself the position lies before the shown start; the minimum keeps
  // the range from running backwards, and the column is 1.
  FLastPlace.Column = static_cast<int32_t>(CharactersIn(*text, std::min(at, shown), at)) + 1;
  return FLastPlace;
}

// Builds the place that a message shows: line, column and an excerpt with the caret at the offset.
// Shortened ends are marked with dots: with 100 characters between the line's first word and the
// caret, the last 60 of them are shown after "...".
TProjectLoadProblem TDSLParser::PlaceOf(int offset) {
  TProjectLoadProblem place;
  const TTextBuffer& text = FText;
  if (!text) return place;
  const TTextPlace where = LineOf(offset);
  const size_t at = where.At, lineStart = where.LineStart;
  const int32_t line = where.Line;
  size_t lineEnd = text->find_first_of(u"\r\n", lineStart);
  if (lineEnd == std::u16string::npos) lineEnd = text->size();
  size_t shown = lineStart;
  if (line == 1 && shown < lineEnd && (*text)[shown] == 0xFEFF) ++shown;
  place.Line = line;
  place.Column = where.Column;
  // The line without its indentation and trailing blanks, at most 60
  // characters either side of the caret.
  size_t first = text->find_first_not_of(u" \t", shown);
  if (first == std::u16string::npos || first > at) first = std::min(at, lineEnd);
  size_t last = lineEnd;
  while (last > std::max(first, at) && ((*text)[last - 1] == u' ' || (*text)[last - 1] == u'\t')) --last;
  constexpr size_t room = 60;
  const size_t from = MoveByCharacters(*text, at, first, room);
  // The offset can lie past the line's end, between CR and LF; the maximum then leaves the text
  // after the caret empty.
  const size_t to = std::max(at, MoveByCharacters(*text, at, last, room));
  const std::u16string before = text->substr(from, at - from), after = text->substr(at, to - at);
  place.Excerpt = (from > first ? "..." : "") + Utf16ToUtf8(before) + ParseErrorCaret + Utf16ToUtf8(after) +
                  (to < last ? "..." : "");
  return place;
}

// Words the error from the parser's present state: the current token, the member name last read
// and the innermost open object. It has to be called while the token that did not fit is still the
// current one.
std::string TDSLParser::PlainDescription(TDSLParserErrorType errorType) {
  std::string found = "\"" + (FCurrentToken ? FCurrentToken->ToString() : std::string()) + "\"";
  if (!FCurrentToken || Is(TDSLTokenKind::tkEOF))
    found = "the end of the file";
  else if (Is(TDSLTokenKind::tkLineEnd))
    found = "the end of the line";
  const std::string object = FOpen.empty() ? std::string("the object") : "\"" + FOpen.back().Name + "\"";
  switch (errorType) {
    case TDSLParserErrorType::ExpectedProject: return "a project file begins with the word \"project\"";
    case TDSLParserErrorType::ExpectedBegin:
      return "expected \"begin\" after the object name \"" + FMemberName + "\", found " + found;
    case TDSLParserErrorType::ExpectedScriptBegin:
      return "expected \"beginscript\" after \"" + FMemberName + " >\", found " + found;
    case TDSLParserErrorType::ExpectedEnd:
      return "expected a property, an object or the \"end\" of " + object + ", found " + found;
    case TDSLParserErrorType::ExpectedScriptEnd:
      return "the script of \"" + FMemberName + "\" has no \"endscript\"";
    case TDSLParserErrorType::ExpectedEquals:
      return "expected \"=\" after the name \"" + FMemberName + "\", found " + found;
    case TDSLParserErrorType::ExpectedLineEnd: return "expected the line to end after \"end\", found " + found;
    case TDSLParserErrorType::ExpectedEqualsOrGreaterThanOrLineEnd:
      return "expected \"=\" and a value, \">\" and a script, or the end of the line (an object) after the name \"" +
             FMemberName + "\", found " + found;
    case TDSLParserErrorType::ExpectedText:
      return "\"" + FMemberName + " =\" has no value (a value with blanks is written in double quotes)";
    case TDSLParserErrorType::ExpectedPropertyName: return "expected a property name, found " + found;
    case TDSLParserErrorType::ProjectClassNotFound:
    case TDSLParserErrorType::NestingTooDeep: return GetErrorString(errorType, std::string(), std::string());
  }
  return GetErrorString(errorType, std::string(), std::string());
}

void TDSLParser::ReportError(TDSLParserErrorType errorType, const TRef<ITextPosition>& startPosition,
                             const TRef<ITextPosition>& endPosition, const std::string& gotText,
                             const std::string& expectedText) {
  // The base class may take the call without adding an error; the counts are compared so that no
  // entry is made here in that case.
  const int before = FParseData->GetErrors()->GetCount();
  TBaseParser::ReportError(errorType, startPosition, endPosition, gotText, expectedText);
  if (FParseData->GetErrors()->GetCount() == before) return;
  // The end of the file where an object's member or "end" belongs: the
  // objects left open are the news.
  if (errorType == TDSLParserErrorType::ExpectedEnd && Is(TDSLTokenKind::tkEOF) && !FOpen.empty()) {
    for (TProjectLoadProblem& problem : OpenAtEndProblems(FOpen)) FSyntaxErrors.push_back(std::move(problem));
    return;
  }
  TProjectLoadProblem error;
  if (FSuspect.Offset > 0) {
    // The slip that made the text read wrongly is the news, at its place.
    error = PlaceOf(FSuspect.Offset);
    error.Text = FSuspect.Description;
  } else {
    // A missing "project" is missing at the start.
    error = PlaceOf(errorType == TDSLParserErrorType::ExpectedProject ? 1 : startPosition->GetOffset());
    error.Text = PlainDescription(errorType);
  }
  FSyntaxErrors.push_back(std::move(error));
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

// Clears what an earlier parse left behind, as the remembered place of LineOf belongs to one text.
// FText is not reset at the start because CreateLexer sets it; it is dropped after the parse, so
// places have to be worked out before MatchProject returns.
void TDSLParser::DoParse(const TRef<TParseData>&) {
  FProject = nullptr;
  FFailure.clear();
  FDepth = 0;
  FSyntaxErrors.clear();
  FOpen.clear();
  FOpenAtEnd.clear();
  FMisplacedEndLine = 0;
  FSuspect = TSuspectValue();
  FMemberName.clear();
  FPropertyLines.clear();
  FLines = nullptr;
  FLastPlace = TTextPlace();
  MatchProject();
  FText = nullptr;
  FLines = nullptr;
}

// Describes the missing "end" lines from the open objects, outermost first. With three open it
// names the lines of the first and the third and says that 3 "end" lines are missing; with one
// open it gives just the first of these messages. A suspect value limited to its own line is left
// out, as it cannot have swallowed the rest of the file.
std::vector<TProjectLoadProblem> TDSLParser::OpenAtEndProblems(const std::vector<TOpenObject>& open) {
  std::vector<TProjectLoadProblem> found;
  if (open.empty()) return found;
  const TOpenObject& outer = open.front();
  found.emplace_back(outer.Line, "end of file inside \"" + outer.Name + "\" begun here; an \"end\" is missing");
  if (open.size() > 1) {
    const TOpenObject& inner = open.back();
    found.emplace_back(inner.Line, "end of file inside \"" + inner.Name + "\" begun here, the innermost object still open; " +
                                       std::to_string(open.size()) + " \"end\" lines are missing");
  }
  // A quoted value that runs to the end of the file took the rest of it.
  if (FSuspect.Offset > 0 && !FSuspect.ThisLineOnly) {
    const TProjectLoadProblem slip = PlaceOf(FSuspect.Offset);
    found.emplace_back(slip.Line, FSuspect.Description + " [" + slip.Excerpt + "]");
  }
  // Where the missing "end" most likely belongs: the first "end" that does
  // not stand in line with the "begin" it closes.
  if (FMisplacedEndLine > 0)
    found.emplace_back(FMisplacedEndLine, "this \"end\" closes \"" + FMisplacedEnd.Name + "\" begun on line " +
                                              std::to_string(FMisplacedEnd.Line) +
                                              " but is not in line with its \"begin\": an \"end\" before it may be "
                                              "missing");
  return found;
}

// Works from the copy in FOpenAtEnd, because FOpen has been emptied by now as the nested
// MatchObject calls returned.
void TDSLParser::AddOpenAtEndProblems() {
  if (TRef<IQXProjectLoadProblems> problems = FProject ? FProject.As<IQXProjectLoadProblems>() : nullptr)
    for (const TProjectLoadProblem& problem : OpenAtEndProblems(FOpenAtEnd)) problems->AddLoadProblem(problem.Line, problem.Text);
}

void TDSLParser::MatchProject() {
  // The lexer accepts "project" as a keyword just at the start of the text, so for a text that
  // begins otherwise this search runs to the end and reports the error there.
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
  // Set before the body is read, so that the members inside can add load problems and ask for the
  // encryption algorithm.
  FProject = project.As<IQXProject>();
  FLines = project.As<IQXProjectObjectLines>();
  const int32_t line = LineOf(FCurrentToken->GetStartOffset()).Line;
  AdvanceToNext();
  FMemberName = "project";
  if (MatchObject(project, project, "project", line)) NoteObjectLine(project, line);
  AddOpenAtEndProblems();
}

// Reads one body into an object that the caller has created. Once "begin" is matched, Loaded is
// called and the object states are cleared however the body ends, by success, failure or
// exception; before that point neither happens. The two scope exits take back the depth and the
// entry in FOpen on these ways out.
bool TDSLParser::MatchObject(const TRef<ISerializable>& object, const TRef<ISerializable>& root,
                             const std::string& name, int32_t line) {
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
  // A "begin" and an "end" stand at the start of their lines, where the
  // lexer's columns are true: the text is counted again (LineOf) only for
  // an "end" out of line with its "begin".
  FOpen.push_back({name, line, FCurrentToken->GetCharacter()});
  TScopeExit close([this] { FOpen.pop_back(); });
  // There is one list of property lines per nesting depth, reused by the next object at that
  // depth. A child at depth 2 fills list 1, which keeps its entries after the child returns, until
  // a sibling starts.
  if (FPropertyLines.size() < static_cast<size_t>(FDepth)) FPropertyLines.resize(static_cast<size_t>(FDepth));
  FPropertyLines[static_cast<size_t>(FDepth - 1)].clear();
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

// Called before the value is stored, so a property is listed with its line even when its value
// does not convert.
void TDSLParser::NotePropertyLine(const TPropInfo* prop) {
  if (FDepth > 0 && FSkippedDepth == 0) FPropertyLines[static_cast<size_t>(FDepth - 1)].push_back({prop, FMemberLine});
}

// Runs after MatchObject has lowered FDepth, so the finished object's list stands at index FDepth
// and not at FDepth - 1.
void TDSLParser::NoteObjectLine(const TRef<ISerializable>& object, int32_t line) {
  // The object's ID is final once its body is read.
  if (FSkippedDepth == 0 && FLines && static_cast<size_t>(FDepth) < FPropertyLines.size())
    FLines->SetObjectLine(object->GetObjectID(), line, FPropertyLines[static_cast<size_t>(FDepth)]);
}

bool TDSLParser::MatchMembers(const TRef<ISerializable>& object, const TRef<ISerializable>& root,
                              const TClassInfo* cls) {
  for (;;) {
    // The end of the text directly after a complete member is no syntax error: the open objects
    // return true one after another, and what was read is kept. The innermost one saves FOpen
    // first, before the returning calls take its entries away.
    if (Is(TDSLTokenKind::tkEOF)) {
      if (FOpenAtEnd.empty()) FOpenAtEnd = FOpen;
      return true;
    }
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
  // An "end" in another column than its "begin" is accepted. The first such case is remembered as
  // a hint for OpenAtEndProblems, and a line of 0 means that none was found yet.
  if (FMisplacedEndLine == 0 && !FOpen.empty() && FCurrentToken->GetCharacter() != FOpen.back().Column) {
    FMisplacedEnd = FOpen.back();
    FMisplacedEndLine = LineOf(FCurrentToken->GetStartOffset()).Line;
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
  // FMemberName keeps the file's spelling for messages, while the lower-case copy is used for
  // look-ups. What follows the name settles the form of the member: "=" a value, ">" a script, the
  // end of the line a nested object.
  std::string name = FCurrentToken->ToString();
  FMemberName = name;
  for (char& c : name) c = LowerAZ(c);
  FMemberLine = FCurrentToken->GetLine();
  // A slip noted on an earlier line explains no error of this one.
  if (FSuspect.Offset > 0 && FSuspect.ThisLineOnly && LineOf(FCurrentToken->GetStartOffset()).Line != FSuspect.Line)
    FSuspect = TSuspectValue();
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
    // An unknown class does not end the parse unless ClassNotFoundProc asks for the exception. Its
    // body is still parsed, so a syntax error inside it does end the parse.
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
    // While this count is above 0, load problems and the lines of objects, properties and texts
    // are not recorded.
    ++FSkippedDepth;
    TScopeExit leave([this] { --FSkippedDepth; });
    return MatchObject(skipped, root, name, FMemberLine);
  }
  if (!cls->Implements<ISerializable>() || !cls->CanCreate())
    throw Exception("Invalid Implememtation Class : " + cls->Name());
  TRef<ISerializable> child = cls->Create(TRef<IInterface>(parent.Get()), cls->Name()).As<ISerializable>();
  if (!child) throw Exception("Invalid Implememtation Class : " + cls->Name());
  // MatchObject clears this state once it has matched "begin"; if it fails earlier, on the nesting
  // depth or a missing "begin", the state is cleared below.
  child->SetObjectStates(TObjectStates{TObjectState::osReading});
  child->SetRootObject(root);
  const int32_t line = FMemberLine;  // the line of the class name
  if (!MatchObject(child, root, name, line)) {
    child->SetObjectStates(TObjectStates());
    return false;
  }
  // The child goes to its parent after its own body is complete. By then FOpen ends with the
  // parent again, whose name and line are passed along.
  NoteObjectLine(child, line);
  // Inside an object of an unknown class, which is itself left out, nothing
  // is named again.
  AddReadChild(parent, child, name, line, FOpen.empty() ? std::string() : FOpen.back().Name,
               FOpen.empty() ? 0 : FOpen.back().Line, FSkippedDepth == 0 ? FProject : nullptr);
  return true;
}

void TDSLParser::AddLoadProblem(const std::string& text) {
  if (FSkippedDepth > 0) return;
  if (TRef<IQXProjectLoadProblems> problems = FProject ? FProject.As<IQXProjectLoadProblems>() : nullptr)
    problems->AddLoadProblem(FMemberLine, text);
}

void TDSLParser::StoreValue(IInterface* object, const TPropInfo* prop, const std::string& value) {
  try {
    // A value that raises a problem here is still passed on to be set, so one property can yield
    // two load problems.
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
  // The value is read before the property is looked up, so that an unknown name still leaves the
  // parser at the next member.
  bool ok = ReadPropertyValue(value);
  try {
    std::string_view prop = name;
    IInterface* impl = object->GetImplementation();
    if (prop.starts_with("as.")) {
      if (!ok) throw Exception("Failed to read property " + name);
      // For "as.color" the look-up goes on with "color": an object with custom properties settles
      // the matter, whether it has that name or not; for other objects the published properties
      // are searched.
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
    // Decryption uses the algorithm that the project holds at this moment, so an algorithm given
    // further down in the file has no effect on this value.
    if (const SerializeEncrypted* enc = p->Attribute<SerializeEncrypted>();
        enc && p->PropType().Kind() == TTypeKind::tkString)
      value = DecryptStoredValue(*enc, FProject ? FProject->GetCryptoAlgorithm() : TCryptoAlgorithm::Blowfish, value);
    NotePropertyLine(p);
    StoreValue(impl, p, value);
    // A script written as quoted lines starts on the property's line.
    if (&p->PropType() == &TypeInfos::TScriptProperty()) NoteTextLine(object, FMemberLine);
    return true;
  } catch (const std::exception& e) {
    // The first failure is the one kept. Values that do not convert do not arrive here, because
    // StoreValue catches their exceptions itself.
    if (FFailure.empty()) {
      FFailure = e.what();
      FSyntaxErrors.push_back({FMemberLine, FFailure});
    }
    return false;
  }
}

bool TDSLParser::MatchScriptProperty(const TRef<ISerializable>& object, const std::string& name,
                                     const TClassInfo* cls) {
  std::string script;
  int32_t firstLine = 0;
  // The script is read up to its "endscript" before the name is looked up, so an unknown script
  // property is passed over as a whole, with one load problem.
  if (!ReadScriptProperty(script, firstLine)) return false;
  if (const TPropInfo* p = FindReadableProperty(cls, name)) {
    NotePropertyLine(p);
    StoreValue(object->GetImplementation(), p, script);
    NoteTextLine(object, firstLine);
  } else
    AddLoadProblem(UnknownPropertyProblem(name, cls));
  return true;
}

// Takes one unquoted word, or quoted texts joined by "+", which may stand on separate lines: "a" +
// "b" gives a, CR LF, b. A "+" that no quoted text follows ends the value with what was read so
// far.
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
    // In "Notes = first draft" the value is "first", and "draft" is then read as the next member's
    // name, so a plain error would be about "draft". The suspicion noted below makes ReportError
    // point at the value instead.
    const int start = FCurrentToken->GetStartOffset();
    AdvanceToNext();
    // More words on the line are read as the next member's name.
    if (Is(TDSLTokenKind::tkWhiteSpace) && FSuspect.Offset == 0) {
      const TDSLTokenKind next = LookAheadToken()->GetTokenKind();
      if (next != TDSLTokenKind::tkLineEnd && next != TDSLTokenKind::tkEOF)
        FSuspect = {start, LineOf(start).Line, true,
                    "the value of \"" + FMemberName + "\" holds blanks but is not quoted (write it in double quotes)"};
    }
    SkipLineEnds();
  } else if (Is(TDSLTokenKind::tkQuotedText)) {
    value = UnEscapeString(FCurrentToken->ToString());
    NoteOpenQuote();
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
      NoteOpenQuote();
    }
  } else {
    ReportError(TDSLParserErrorType::ExpectedText);
    return false;
  }
  SkipLineEnds();
  return true;
}

// Remembers a quoted text that is unclosed or spans lines as the likely cause of later trouble. It
// is no error in itself: the value is used as read, and a suspicion already held is not replaced.
void TDSLParser::NoteOpenQuote() {
  if (FSuspect.Offset > 0 || !FCurrentToken) return;
  if (!FText) return;
  const int start = FCurrentToken->GetStartOffset(), end = FCurrentToken->GetEndOffset();
  // The quoted text stands at [start - 1, end - 1) of the text, its closing
  // quote (when it has one) at end - 1: read in place, as every value is.
  const std::u16string_view text(*FText);
  // In the text x = "ab" the quoted text starts at offset 6 and ends before offset 8, so the
  // closing quote is found at index 7 and the opening one at offset 5, which is start - 1.
  const bool closed = start >= 1 && end >= start && static_cast<size_t>(end) <= text.size() &&
                      text[static_cast<size_t>(end - 1)] == u'"';
  if (closed && text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start)).find_first_of(u"\r\n") ==
                    std::u16string_view::npos)
    return;
  // The opening quote stands just before the token.
  const TProjectLoadProblem place = PlaceOf(start - 1);
  FSuspect = {start - 1, place.Line, false,
              closed ? "a quoted value is not closed on its line: it runs on to the next double quote, on line " +
                           std::to_string(PlaceOf(end).Line)
                     : std::string("a quoted value is not closed: it runs on to the end of the file")};
}

void TDSLParser::NoteTextLine(const TRef<ISerializable>& object, int32_t line) {
  if (FSkippedDepth == 0 && line > 0 && FLines) FLines->SetTextLine(object->GetObjectID(), line);
}

bool TDSLParser::ReadScriptProperty(std::string& value, int32_t& firstLine) {
  value.clear();
  firstLine = 0;
  SkipWhiteSpaceAndLineEnds();
  // Columns count from 1: a "beginscript" in column 5 stands behind 4 blanks and gives 6, those 4
  // and two more. The column has to be taken before the parser leaves this token.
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
  // The script is put together again from its tokens. The word "endscript" ends it wherever it
  // stands on its own, even in the middle of a line.
  while (!IsIn({TDSLTokenKind::tkEndScript, TDSLTokenKind::tkEOF})) {
    // The indentation before "endscript" is dropped; otherwise the script would end with a line of
    // blanks.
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
  // Each line loses up to the "beginscript" line's indentation and two
  // blanks more; then the indentation that all lines with more than blanks
  // still share is taken off too (a script indented deeper, as editors
  // indent, reads as it would alone: to Python an indentation every line
  // shares is an error).
  std::vector<std::u16string> lines = SplitLines(Utf8ToUtf16(collected));
  // With a limit of 6, a line behind 8 blanks keeps 2, and one behind 3 loses just those 3. A line
  // of nothing but blanks has no other character to find, so the limit applies, and erase stops at
  // the line's end.
  for (std::u16string& line : lines)
    line.erase(0, std::min(line.find_first_not_of(u' '), static_cast<size_t>(k)));
  std::u16string_view shared;
  // Tells "no line seen yet" from "nothing shared", which an empty shared text alone could not.
  bool first = true;
  for (const std::u16string& line : lines) {
    const size_t text = line.find_first_not_of(u" \t");
    if (text == std::u16string::npos) continue;
    const std::u16string_view indentation(line.data(), text);
    if (first) shared = indentation;
    size_t same = 0;
    while (same < shared.size() && same < indentation.size() && shared[same] == indentation[same]) ++same;
    // The common start shrinks from line to line: indentations of 4 and 2 blanks leave 2. Blanks
    // and tabs are compared as they stand, so a tab and a blank share nothing.
    shared = shared.substr(0, same);
    first = false;
  }
  std::u16string result;
  for (size_t n = 0; n < lines.size(); ++n) {
    if (n > 0) result += u"\r\n";
    const std::u16string& line = lines[n];
    // Lines with nothing but blanks took no part in finding the shared indentation and may be
    // shorter or differ from it, so the cut goes just as far as the characters agree.
    size_t cut = 0;
    while (cut < shared.size() && cut < line.size() && line[cut] == shared[cut]) ++cut;
    result.append(line, cut);
  }
  value = Utf16ToUtf8(result);
  return true;
}

}  // namespace Kestro::Core
