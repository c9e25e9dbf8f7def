// The parser of the text project format. It builds the project while it
// reads (there is no tree of objects and properties in between): every
// object in the text names its class by serialize name; the parser creates
// it through the serialization registry, sets its published properties by
// name and attaches it to its parent when its whole body has been read.
//
// Grammar (white space = blanks and tabs):
//   file        = "project" object-body ; text after the final end is not read
//   object-body = [white space, line ends] "begin" members "end"
//   member      = name [white space] ( "=" value | line-end object-body | ">" script )
//   end         = "end" [white space] ( line end | end of text )
//   value       = [white space] ( word | quoted { ["+" line ends] quoted } ) line ends
//   script      = [white space, line ends] "beginscript" lines "endscript"
// The end of the text is accepted in place of an object's end.
//
// Errors are collected with their positions (1-based lines, UTF-16
// columns); the parse goes on only as far as the failing object lets it.
// Unregistered classes are skipped with everything inside them unless the
// registry's class-not-found hook asks for an error. A property the class
// does not publish is ignored; a value that does not convert is reported on
// the standard output and leaves the property as it was. Skipped classes,
// values that do not convert and enumeration values that name no value are
// recorded on the project as load problems with their lines.
//
// The end of the text inside an open object is read as the grammar allows,
// and recorded as a load problem at the line of the outermost and of the
// innermost open object, since a missing "end" moves what follows into
// the wrong parent; a child object its parent does not take is recorded on
// the project as well (IQXProjectLoadProblems::AddRefusedChild).
//
// Beside the errors of the library (whose texts callers rely on), each
// error is kept as a load problem with its true line and column, a plain
// description and an excerpt of its line (SyntaxErrors).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.DSL.Lexer.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parsing.BaseParser.h"

namespace Kestro::Core {

enum class TDSLParserErrorType : uint8_t {
  ExpectedProject = 0,
  ExpectedBegin = 1,
  ExpectedScriptBegin = 2,
  ExpectedEnd = 3,
  ExpectedScriptEnd = 4,
  ExpectedEquals = 5,
  ExpectedLineEnd = 6,
  ExpectedEqualsOrGreaterThanOrLineEnd = 7,
  ExpectedText = 8,
  ExpectedPropertyName = 9,
  ProjectClassNotFound = 10,
  NestingTooDeep = 11,
};

// How deeply objects may nest in a text project (the project itself is the
// first level): the reader recurses once per level, so a deeper text is
// refused with an error where it passes the limit instead of running out of
// stack. The XML readers stop at the same depth.
inline constexpr int MaxDSLNestingDepth = 256;

enum class TDSLASTNodeType : uint8_t { atProject = 0 };

// The escaping of non-script values: backslash, double quote, "+", "=" and
// ">" get a backslash in front (in this order); UnEscapeString undoes it.
std::string EscapeString(const std::string& value);
std::string UnEscapeString(std::string value);

class TDSLParser : public TBaseParser<TDSLTokenKind, TDSLASTNodeType, TDSLParserErrorType> {
 public:
  // The project read (null when the text has no project).
  TRef<IQXProject> Project() const { return FProject; }
  // The message of an exception that ended the parse without a parse error
  // (empty when there was none).
  const std::string& Failure() const { return FFailure; }
  // The errors of the parse, each at its true line and column (the end of a
  // quoted value that spans lines does not shift them), with a plain
  // description and an excerpt of the line.
  const std::vector<TProjectLoadProblem>& SyntaxErrors() const { return FSyntaxErrors; }

 protected:
  TRef<ILexer<TDSLTokenKind>> CreateLexer(const TRef<ITextReader>& reader) override;
  void DoParse(const TRef<TParseData>& parseData) override;
  std::string GetErrorString(TDSLParserErrorType errorType, const std::string& gotText,
                             const std::string& expectedText) override;
  void ReportError(TDSLParserErrorType errorType, const TRef<ITextPosition>& startPosition,
                   const TRef<ITextPosition>& endPosition, const std::string& gotText,
                   const std::string& expectedText) override;
  using TBaseParser::ReportError;

 private:
  bool Is(TDSLTokenKind kind) { return FCurrentToken && FCurrentToken->GetTokenKind() == kind; }
  bool IsIn(TDSLTokenKinds kinds) { return FCurrentToken && kinds.Contains(FCurrentToken->GetTokenKind()); }
  void SkipWhiteSpace();
  void SkipLineEnds();
  void SkipWhiteSpaceAndLineEnds();

  void MatchProject();
  // `name` and `line`: the object's serialize name as written and the line
  // it stands on.
  bool MatchObject(const TRef<ISerializable>& object, const TRef<ISerializable>& root, const std::string& name,
                   int32_t line);
  bool MatchMembers(const TRef<ISerializable>& object, const TRef<ISerializable>& root, const TClassInfo* cls);
  bool MatchObjectEnd();
  bool MatchProperty(const TRef<ISerializable>& object, const TRef<ISerializable>& root, const TClassInfo* cls);
  bool MatchObjectWithRecovery(const TRef<ISerializable>& parent, const TRef<ISerializable>& root,
                               const std::string& name);
  bool MatchPropertyValue(const TRef<ISerializable>& object, const std::string& name, const TClassInfo* cls);
  bool MatchScriptProperty(const TRef<ISerializable>& object, const std::string& name, const TClassInfo* cls);
  bool ReadPropertyValue(std::string& value);
  // `firstLine`: the line the body's first line was read from.
  bool ReadScriptProperty(std::string& value, int32_t& firstLine);
  // Notes where the text of `object`'s script starts in the file.
  void NoteTextLine(const TRef<ISerializable>& object, int32_t line);
  // Notes a quoted text (the current token) that does not close on its
  // line as the slip that explains a later error.
  void NoteOpenQuote();
  void StoreValue(IInterface* object, const TPropInfo* prop, const std::string& value);
  // Records on the project what the load could not read, at the line of
  // the member being read.
  // Records a load problem at the current member's line; nothing while an
  // object of an unknown class is being skipped.
  void AddLoadProblem(const std::string& text);
  struct TOpenObject {
    std::string Name;
    int32_t Line = 0;
    int32_t Column = 0;  // of its "begin", as the lexer counts it
  };
  // The problems of the objects `open` at the end of the text, outermost
  // first, with the slip that most likely left them open; and the same
  // recorded as load problems for those open when the parse ended.
  std::vector<TProjectLoadProblem> OpenAtEndProblems(const std::vector<TOpenObject>& open);
  void AddOpenAtEndProblems();

  // Where a 1-based UTF-16 offset of the text stands: its line and column,
  // counting every line break, the column in characters as an editor shows
  // them (a character outside the Basic Multilingual Plane is one); PlaceOf
  // adds the line's text with a caret there, cut between characters.
  struct TTextPlace {
    size_t At = 0;         // 0-based offset
    size_t LineStart = 0;  // 0-based offset of its line
    int32_t Line = 1, Column = 1;
  };
  TTextPlace LineOf(int offset);
  TProjectLoadProblem PlaceOf(int offset);
  // The plain description of an error of that kind at the current token.
  std::string PlainDescription(TDSLParserErrorType errorType);

  // A value read in a way that usually means a slip: an unquoted word
  // followed by more words on its line, a quoted text that runs over line
  // ends. An error after it is described as that slip, at its place.
  struct TSuspectValue {
    int Offset = 0;  // 0: none
    int32_t Line = 0;
    bool ThisLineOnly = false;  // a member on another line is read as it should be
    std::string Description;
  };

  TTextBuffer FText;  // the text being read, as the lexer reads it
  TTextPlace FLastPlace;  // the place LineOf found last
  std::vector<TProjectLoadProblem> FSyntaxErrors;
  std::vector<TOpenObject> FOpen;       // the objects being read, outermost first
  std::vector<TOpenObject> FOpenAtEnd;  // those open when the text ended
  TOpenObject FMisplacedEnd;            // the first "end" not in line with its object's "begin"
  int32_t FMisplacedEndLine = 0;
  TSuspectValue FSuspect;
  std::string FMemberName;
  // The lines of the properties of the object being read at each depth
  // (FDepth - 1 while its body is read), kept after its body for the caller
  // to record with the object's line once its object ID is final; each
  // level's store is reused by the next object at that depth.
  std::vector<std::vector<TPropertyLine>> FPropertyLines;
  // Notes the line of the current member, the published property `prop`.
  void NotePropertyLine(const TPropInfo* prop);
  // Records where the object just read at depth FDepth + 1 stands.
  void NoteObjectLine(const TRef<ISerializable>& object, int32_t line);
  TRef<IQXProjectObjectLines> FLines;  // the project's, where it keeps them
  TRef<IQXProject> FProject;
  std::string FFailure;
  int FDepth = 0;
  int FMemberLine = 0;  // line of the member name being read
  int FSkippedDepth = 0;  // > 0 while an object of an unknown class is skipped
};

}  // namespace Kestro::Core
