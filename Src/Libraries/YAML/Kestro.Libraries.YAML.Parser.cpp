/*
 * Builds a tree of YAML nodes from the lexer's tokens by recursive descent, for one document or
 * for a whole stream. FCurrentToken is the token being looked at, and one more can be peeked to
 * see whether a scalar is a key. ParseValue chooses the method for each node by token kind, and
 * those methods call it again for their children; each leaves the first token it does not own as
 * the current one. Block structure is decided by comparing token indentation, flow structure by
 * brackets and commas. Comments, anchors, directives and node counts are kept in members shared by
 * all these methods.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Parser.h"

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.TagInfo.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;
using TK = TYAMLTokenKind;

namespace {

// An RFC 8259 number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumber(std::string_view s) {
  // The index i moves over one part of the number after another, and any part that is begun but
  // not finished fails at once.
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero is taken alone, so for "012" the index stops at 1 and the comparison at the end
  // fails.
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    size_t f = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    // The point needs a digit after it: for "1." both f and i are 2.
    if (i == f) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    // The exponent needs a digit too: for "1e+" both e and i are 3.
    if (i == e) return false;
  }
  // Leftover characters make the text no number: "12ab" stops at 2 of 4.
  return i == n;
}

bool IsLetterOrUnderscore(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

TYAMLParser::TYAMLParser(TYAMLLexer& lexer, const TRef<IYAMLParserOptions>& options)
    : FOptions(options), FJSONMode(options && options->GetJSONMode()), FLexer(lexer) {
  // ParseAll resets the directives only from its second document on, so the first one relies on
  // this call.
  InitializeDirectiveDefaults();
  // Loads the first token, because the parsing methods expect FCurrentToken to be filled when they
  // start.
  NextToken();
}


// The error is placed at the current token, so a check must raise before it moves on. Code that
// has already moved on throws with a line and column saved earlier.
void TYAMLParser::RaiseParseError(std::string_view message) const {
  throw EYAMLParseException(message, FCurrentToken.Line, FCurrentToken.Column);
}

void TYAMLParser::NextToken() {
  // Must be read before the lexer is asked for more: it is the line reached so far, which
  // CheckForSameLineComment compares with the line of a comment that follows.
  FLastTokenLine = FLexer.GetLine();
  FLexer.NextToken(FCurrentToken);
}

void TYAMLParser::ExpectToken(TK kind) {
  if (!Is(kind)) RaiseParseError(Format("Expected %s but got %s", {TokenKindName(kind), TokenKindName(FCurrentToken.TokenKind)}));
  NextToken();
}

bool TYAMLParser::MatchToken(TK kind) {
  bool match = Is(kind);
  NextToken();
  return match;
}

// Comments passed on the way are queued, not lost; the next collection created may take them.
void TYAMLParser::SkipNewlines() {
  for (;;) {
    if (Is(TK::NewLine)) {
      NextToken();
    } else if (Is(TK::Comment)) {
      ProcessComment(FCurrentToken.Value);
      NextToken();
    } else {
      return;
    }
  }
}

void TYAMLParser::SkipNewlinesAndIndents() {
  SkipNewlines();
  // Takes any number of indents, unlike SkipNewlinesAroundIndent, which takes at most one and
  // leaves a second one current.
  while (Is(TK::Indent)) {
    NextToken();
    SkipNewlines();
  }
}

void TYAMLParser::SkipNewlinesAroundIndent() {
  SkipNewlines();
  if (Is(TK::Indent)) NextToken();
  SkipNewlines();
}

// The colon is only peeked at, so the key stays current and the caller can still read its text,
// indentation and position.
bool TYAMLParser::IsKeyStart() {
  return (Is(TK::Value) || Is(TK::QuotedString)) && FLexer.PeekTokenKind() == TK::Colon;
}

void TYAMLParser::ProcessComment(const std::string& text) {
  if (!text.empty()) FPendingComments.push_back(text);
}

// Hands the queued comments to a new collection. While FIsDocumentLevel is set, a collection
// without a parent leaves them in the queue; the first one with a parent takes them and clears the
// flag.
void TYAMLParser::AssignPendingCommentsToCollection(TYAMLCollection* collection) {
  if (FPendingComments.empty()) return;
  if (FIsDocumentLevel && !collection->ParentObject()) return;
  for (auto& c : FPendingComments) collection->AddComment(c);
  FPendingComments.clear();
  FIsDocumentLevel = false;
}

void TYAMLParser::StoreInMapping(TYAMLMapping& mapping, std::string_view key, TRef<TYAMLValue> value) {
  TYAMLMapping::TPair pair(TYAMLText(key, FArena), std::move(value));
  mapping.Store(pair);
}

// Must be called before the children are parsed, so that comments standing before the collection
// are offered to it first and not to a nested one. It also counts the collection as one node.
template <class T>
TRef<T> TYAMLParser::NewCollection(TYAMLValue* parent, const std::string& tag) {
  auto collection = NewNodeIn<T>(FArena, parent, tag);
  CountNode();
  AssignPendingCommentsToCollection(collection.Get());
  return collection;
}

// To be called right after the node's last token is consumed. A comment on a later line is left
// alone, and SkipNewlines queues it afterwards.
void TYAMLParser::CheckForSameLineComment(TYAMLValue* node) {
  if (Is(TK::Comment) && FCurrentToken.Line == FLastTokenLine) {
    if (!FCurrentToken.Value.empty()) node->SetComment(FCurrentToken.Value);
    NextToken();
  }
}

TRef<TYAMLValue> TYAMLParser::ParseValue(TYAMLValue* parent, const std::string& tag) {
  // The indentation of the enclosing dash is meant for this value only. It is taken and reset at
  // once, so values nested deeper see -1, which no indentation is at or below.
  const int32_t itemIndent = FItemIndent;
  FItemIndent = -1;
  SkipNewlinesAndIndents();
  // Each nested value costs a level of the call stack, so the depth is bounded. The guard below
  // gives the level back on every return and on every exception thrown after it is set up.
  if (++FDepth > MaxNestingDepth) RaiseParseError("Maximum nesting depth exceeded");
  struct TDepthGuard {
    int& D;
    ~TDepthGuard() { --D; }
  } guard{FDepth};
  switch (FCurrentToken.TokenKind) {
    case TK::EOF_:
      if (FJSONMode) RaiseParseError("Unexpected end of input in JSON");
      CountNode();
      return NewScalar(parent, TYAMLValueType::vtNull, std::string(), tag, FCurrentToken.Line, FCurrentToken.Column);
    case TK::Value:
    case TK::QuotedString:
      // A scalar followed by a colon is the first key of a block mapping. Keys of a flow mapping
      // do not come here, as ParseFlowMapping reads them itself.
      if (FLexer.PeekTokenKind() == TK::Colon) {
        if (FJSONMode) RaiseParseError("Invalid syntax: object key-value pairs must be inside braces in JSON");
        return ParseMapping(parent, tag, itemIndent);
      }
      return ParseScalar(parent, tag);
    case TK::SequenceItem: return ParseSequence(parent, tag);
    case TK::LBracket: return ParseFlowSequence(parent, tag);
    case TK::RBracket: RaiseParseError("Unexpected closing bracket \"]\" - no matching opening bracket");
    case TK::LBrace: return ParseFlowMapping(parent, tag);
    case TK::RBrace: RaiseParseError("Unexpected closing brace \"}\" - no matching opening brace");
    case TK::Literal:
    case TK::Folded: return ParseScalar(parent, tag);
    // An anchor or a tag on a sequence item leaves the value it marks in
    // the item.
    case TK::Anchor: FItemIndent = itemIndent; return ParseAnchoredValue(parent);
    case TK::Alias: return ParseAlias();
    case TK::Tag: FItemIndent = itemIndent; return ParseTaggedValue(parent);
    case TK::SetItem: return ParseSet(parent, tag);
    default: RaiseParseError(std::string("Unexpected token in value context : ") + TokenKindName(FCurrentToken.TokenKind));
  }
}

// A scalar whose tag does not fit its text (a !!int tag on a word) fails the
// load as a parse error at the scalar.
TRef<TYAMLValue> TYAMLParser::NewScalar(TYAMLValue* parent, TYAMLValueType type, std::string text,
                                        const std::string& tag, int32_t line, int32_t column) {
  if (tag.empty()) return NewNodeIn<TYAMLValue>(FArena, parent, type, text, FArena);
  try {
    return NewNodeIn<TYAMLValue>(FArena, parent, type, std::move(text), tag);
  } catch (const EYAMLParseException&) {
    // This one already has its position. The handler below would catch it as well, since it
    // derives from Exception, so this handler has to come first.
    throw;
  } catch (const Kestro::Core::Exception& e) {
    throw EYAMLParseException(e.Message(), line, column);
  }
}

TRef<TYAMLValue> TYAMLParser::ParseScalar(TYAMLValue* parent, const std::string& tag) {
  TYAMLValueType type;
  std::string text;
  // Saved now because the checks below run after the scalar's tokens are consumed, when
  // FCurrentToken is already the next one.
  const int32_t line = FCurrentToken.Line, column = FCurrentToken.Column;
  if (Is(TK::Value)) {
    text = std::move(FCurrentToken.Value);
    NextToken();
    int joined = 1;
    // Value tokens that follow each other form one scalar with a single space between them: "red"
    // and "green" give "red green", and the type is then decided from the joined text.
    while (Is(TK::Value)) {
      text += ' ';
      text += FCurrentToken.Value;
      ++joined;
      NextToken();
    }
    // Several words at the root that start with a letter or underscore are taken as a key whose
    // colon was forgotten: "name John" reports the key "name". Below a parent, as in a sequence
    // item, the same text is an ordinary string.
    if (!parent && joined > 1 && IsLetterOrUnderscore(text[0]))
      throw EYAMLParseException("Missing colon after key \"" + text.substr(0, text.find(' ')) + "\"", line, column);
    type = IsScalarValue(text, FJSONMode);
    if (FJSONMode) {
      bool bad = false;
      // In JSON mode a bare word that reads as a string is an error, since strings must be quoted
      // there.
      if (type == TYAMLValueType::vtString) {
        bad = true;
        // Gives prefixed numbers their own message: "0x1F" has length 4 and an x at index 1. A
        // bare "0x" is too short for this test and gets the general message below.
        if (text.size() > 2 && text[0] == '0' && std::string_view("bBoOxX").find(text[1]) != std::string_view::npos)
          throw EYAMLParseException("Invalid number format in JSON: \"" + text +
                                        "\". JSON does not support hex, octal, or binary number literals.",
                                    line, column);
      } else if (type == TYAMLValueType::vtInteger || type == TYAMLValueType::vtFloat) {
        // Being classed as a number is not enough in JSON mode, where the stricter grammar of
        // IsJSONNumber applies.
        bad = !IsJSONNumber(text);
      }
      if (bad)
        throw EYAMLParseException("Invalid literal value in JSON: \"" + text +
                                      "\". JSON only supports true, false, null, numbers, and quoted strings.",
                                  line, column);
    } else if (type == TYAMLValueType::vtString && (text[0] == '@' || TooManySpecialCharacters(text))) {
      throw EYAMLParseException("Invalid characters in unquoted string: \"" + text + "\"", line, column);
    }
  } else {
    // Quoted and block scalars are strings whatever they contain, so a quoted 123 is not turned
    // into a number.
    type = TYAMLValueType::vtString;
    text = std::move(FCurrentToken.Value);
    NextToken();
  }
  // Whichever spelling of null was written, the node keeps no text.
  if (type == TYAMLValueType::vtNull) text.clear();
  // Every later read and write of a float converts its text: one beyond the
  // range of a double is refused here, where its position is known.
  if (type == TYAMLValueType::vtFloat && !FloatTextInRange(text))
    throw EYAMLParseException("Invalid float value \"" + text + "\": beyond the range of a double", line, column);
  CountNode();
  auto node = NewScalar(parent, type, std::move(text), tag, line, column);
  // Has to run before anyone skips newlines, since SkipNewlines would queue the comment for a
  // later collection.
  CheckForSameLineComment(node.Get());
  return node;
}

TRef<TYAMLValue> TYAMLParser::ParseMapping(TYAMLValue* parent, const std::string& tag, int32_t itemIndent) {
  auto mapping = NewCollection<TYAMLMapping>(parent, tag);
  // The indentation of the first key. A later key that is less indented ends the mapping and is
  // left to the caller.
  const int32_t refIndent = FCurrentToken.IndentLevel;
  const bool errorOnDuplicates = FOptions && FOptions->GetDuplicateKeyBehavior() == TYAMLDuplicateKeyBehavior::dkError;
  for (;;) {
    if (FJSONMode && !Is(TK::QuotedString)) RaiseParseError("Object keys must be quoted strings in JSON");
    // Only the plain key << merges; a quoted one is an ordinary key.
    const bool mergeKey = Is(TK::Value) && FCurrentToken.Value == "<<";
    // Kept for a failing merge, which is noticed only after the value has been parsed.
    const int32_t keyLine = FCurrentToken.Line, keyColumn = FCurrentToken.Column;
    std::string key = std::move(FCurrentToken.Value);
    // Tested before moving on, so the error points at the repeated key and its value is not parsed
    // at all.
    if (errorOnDuplicates && mapping->ContainsKey(key)) RaiseParseError("duplicated mapping key : \"" + key + "\"");
    // The column the key stands at decides whether a following key is
    // nested under it (a key on a dash line stands after the dash).
    const int32_t keyIndent = std::max(FCurrentToken.IndentLevel, FCurrentToken.Column - 1);
    NextToken();
    ExpectToken(TK::Colon);
    SkipNewlinesAroundIndent();
    TRef<TYAMLValue> value;
    // Decides whether the key has no value. A key at column 3 with IndentLevel 0 has keyIndent 2:
    // a following key with IndentLevel 2 is its sibling and leaves it null, one with 4 becomes its
    // value. A dash may stand level with the key: with keyIndent 0, itemIndent -1 and a dash at 0,
    // neither comparison holds and the sequence is parsed as the value.
    bool empty = Is(TK::EOF_) || Is(TK::DocStart) || Is(TK::DocEnd) ||
                 (IsKeyStart() && FCurrentToken.IndentLevel <= keyIndent) ||
                 (Is(TK::SequenceItem) &&
                  (FCurrentToken.IndentLevel < keyIndent || FCurrentToken.IndentLevel <= itemIndent));
    if (empty) {
      CountNode();
      value = NewNodeIn<TYAMLValue>(FArena, mapping.Get(), TYAMLValueType::vtNull, std::string(), std::string());
    } else {
      value = ParseValue(mapping.Get(), std::string());
    }
    // The merge key itself is not stored; only what its mapping holds is brought in.
    if (mergeKey) {
      if (TYAMLMapping* source = value->AsMappingObject()) {
        // Merged scalars are read and rendered anew: one whose text does not
        // read as its type fails the load here.
        try {
          mapping->MergeFrom(*source);
        } catch (const Kestro::Core::Exception& e) {
          throw EYAMLParseException(e.Message(), keyLine, keyColumn);
        }
      }
    } else {
      StoreInMapping(*mapping, key, std::move(value));
    }
    // The next key usually stands on a new line behind an indent token, and the test below can
    // only see it once both are skipped.
    SkipNewlinesAroundIndent();
    // A mapping that starts on a dash line holds the keys right of the dash;
    // a key at the dash's own column belongs to the mapping that holds the
    // sequence (a sequence written at its key's indentation ends there).
    if (!(IsKeyStart() && FCurrentToken.IndentLevel >= refIndent && FCurrentToken.IndentLevel > itemIndent)) break;
  }
  return TRef<TYAMLValue>(std::move(mapping));
}

TRef<TYAMLValue> TYAMLParser::ParseSequence(TYAMLValue* parent, const std::string& tag) {
  auto seq = NewCollection<TYAMLSequence>(parent, tag);
  // Each further item must have its dash at exactly this indentation; a dash elsewhere ends the
  // sequence.
  const int32_t refIndent = FCurrentToken.IndentLevel;
  for (;;) {
    const int32_t dashLine = FCurrentToken.Line;
    NextToken();  // the dash
    // The item's value may start on a later line, so dashLine is what later tells an empty item
    // from one whose value follows below.
    SkipNewlinesAndIndents();
    // A dash with nothing after it on its line, followed by the next item,
    // a key or a document marker that is not deeper, holds null.
    bool empty = Is(TK::EOF_) || Is(TK::DocStart) || Is(TK::DocEnd) ||
                 (FCurrentToken.Line > dashLine && FCurrentToken.IndentLevel <= refIndent &&
                  (Is(TK::SequenceItem) || IsKeyStart()));
    if (empty) {
      CountNode();
      seq->AddNode(NewNodeIn<TYAMLValue>(FArena, seq.Get(), TYAMLValueType::vtNull, std::string(), std::string()));
    } else {
      // ParseValue resets this member as soon as it reads it, so it is set again for every item. A
      // mapping inside the item uses it to stop at keys that are not right of the dash.
      FItemIndent = refIndent;
      seq->AddNode(ParseValue(seq.Get(), std::string()));
    }
    SkipNewlinesAroundIndent();
    if (!(Is(TK::SequenceItem) && FCurrentToken.IndentLevel == refIndent)) break;
  }
  return TRef<TYAMLValue>(std::move(seq));
}

// Reads block set items, each introduced by its own marker token, as long as the marker keeps the
// indentation of the first one.
TRef<TYAMLValue> TYAMLParser::ParseSet(TYAMLValue* parent, const std::string& tag) {
  auto set = NewCollection<TYAMLSet>(parent, tag);
  const int32_t refIndent = FCurrentToken.IndentLevel;
  for (;;) {
    // The marker is still current here, so the peek shows what follows it on its line; an item
    // that starts on the next line is refused.
    if (FLexer.PeekTokenKind() == TK::NewLine) RaiseParseError("complex keys in non flow format are not currently supported");
    NextToken();  // ?
    SkipNewlines();
    set->AddNode(ParseValue(set.Get(), std::string()));
    SkipNewlinesAroundIndent();
    if (!(Is(TK::SetItem) && FCurrentToken.IndentLevel == refIndent)) break;
  }
  return TRef<TYAMLValue>(std::move(set));
}

// Checks what stands on the same line after the root's closing bracket or brace, with messages
// that name it. A newline or comment passes, and what comes after that is left to CheckRootEnd.
void TYAMLParser::CheckAfterRootFlow(bool sequence) {
  if (Is(TK::EOF_) || Is(TK::NewLine) || Is(TK::Comment)) return;
  if (Is(TK::Value) || Is(TK::QuotedString))
    RaiseParseError(sequence ? "Unexpected text after closing bracket" : "Unexpected text after closing brace");
  if (Is(TK::Comma))
    RaiseParseError(sequence ? "Unexpected comma after closing bracket" : "Unexpected comma after closing brace");
  if (Is(TK::RBracket)) RaiseParseError("Unexpected closing bracket \"]\" - no matching opening bracket");
  if (Is(TK::RBrace)) RaiseParseError("Unexpected closing brace \"}\" - no matching opening brace");
  RaiseParseError(std::string(sequence ? "Unexpected token after closing bracket: " : "Unexpected token after closing brace: ") +
                  TokenKindName(FCurrentToken.TokenKind));
}

TRef<TYAMLValue> TYAMLParser::ParseFlowSequence(TYAMLValue* parent, const std::string& tag) {
  auto seq = NewCollection<TYAMLSequence>(parent, tag);
  NextToken();  // [
  SkipNewlines();
  if (!Is(TK::RBracket)) {
    if (FJSONMode && Is(TK::Comma)) RaiseParseError("Missing array element: array cannot start with comma in JSON");
    for (;;) {
      if (Is(TK::Indent)) NextToken();
      // Outside JSON mode this is allowed: in [a: 1, b] ParseValue sees the key and returns a
      // mapping with one pair as the first element, which ends at the comma.
      if (FJSONMode && IsKeyStart()) RaiseParseError("Invalid syntax: object key-value pairs are not allowed in JSON arrays");
      seq->AddNode(ParseValue(seq.Get(), std::string()));
      SkipNewlinesAroundIndent();
      if (!Is(TK::Comma)) break;
      NextToken();
      SkipNewlinesAroundIndent();
      // Both tests come before the loop turns, so the message speaks of the missing element;
      // ParseValue would only report an unexpected token or bracket.
      if (FJSONMode && Is(TK::Comma)) RaiseParseError("Missing array element: consecutive commas are not allowed in JSON");
      if (FJSONMode && Is(TK::RBracket)) RaiseParseError("Missing array element: trailing comma is not allowed in JSON");
    }
  }
  if (!Is(TK::RBracket)) {
    // Reached outside JSON mode when the text ends early: ParseValue returns null at the end of
    // the text, no comma follows and the loop breaks.
    if (Is(TK::EOF_)) RaiseParseError("Unexpected end of file in flow sequence (missing \"]\")");
    RaiseParseError("Expected \",\" or \"]\" in flow sequence");
  }
  NextToken();
  CheckForSameLineComment(seq.Get());
  // Without a parent this is the root, so nothing but a comment may follow on the line.
  if (!parent) CheckAfterRootFlow(true);
  return TRef<TYAMLValue>(std::move(seq));
}

TRef<TYAMLValue> TYAMLParser::ParseFlowMapping(TYAMLValue* parent, const std::string& tag) {
  auto mapping = NewCollection<TYAMLMapping>(parent, tag);
  NextToken();  // {
  SkipNewlines();
  if (!Is(TK::RBrace)) {
    for (;;) {
      if (Is(TK::Indent)) NextToken();
      // Asked before the general key test, so that a text cut off after the brace or a comma gets
      // its own message.
      if (Is(TK::EOF_)) RaiseParseError("Unexpected end of file in flow mapping (expected key)");
      if (!Is(TK::Value) && !Is(TK::QuotedString)) RaiseParseError("Expected key in flow mapping");
      if (FJSONMode && !Is(TK::QuotedString)) RaiseParseError("Object keys must be quoted strings in JSON");
      std::string key = std::move(FCurrentToken.Value);
      NextToken();
      // Newlines are accepted on both sides of the colon, so key, colon and value may stand on
      // three lines.
      SkipNewlines();
      ExpectToken(TK::Colon);
      SkipNewlines();
      auto value = ParseValue(mapping.Get(), std::string());
      StoreInMapping(*mapping, key, std::move(value));
      SkipNewlinesAroundIndent();
      if (!Is(TK::Comma)) break;
      NextToken();
      SkipNewlines();
    }
  }
  if (!Is(TK::RBrace)) RaiseParseError("Expected \",\" or \"}\" in flow mapping");
  NextToken();
  CheckForSameLineComment(mapping.Get());
  if (!parent) CheckAfterRootFlow(false);
  return TRef<TYAMLValue>(std::move(mapping));
}

TRef<TYAMLValue> TYAMLParser::ParseAnchoredValue(TYAMLValue* parent) {
  std::string name = std::move(FCurrentToken.Value);
  NextToken();
  // The growth of this counter while the value is parsed gives the size of the anchored tree. For
  // [1, 2] it is 3: the sequence and its two scalars.
  const uint64_t before = FNodeCount;
  auto value = ParseValue(parent, std::string());
  if (FAnchorMap.count(name)) RaiseParseError(Format("Anchor \"%s\" already defined", {name}));
  // Entered only after the value is complete, so an alias inside the value cannot refer to the
  // anchor being defined, and no node comes to contain itself this way.
  FAnchorMap.emplace(std::move(name), std::make_pair(value, FNodeCount - before));
  return value;
}

// Returns the anchored node itself, not a copy, so all its aliases share one object and its parent
// is not changed here.
TRef<TYAMLValue> TYAMLParser::ParseAlias() {
  auto it = FAnchorMap.find(FCurrentToken.Value);
  if (it == FAnchorMap.end()) RaiseParseError(Format("Undefined alias \"%s\"", {FCurrentToken.Value}));
  const uint64_t size = it->second.second;
  // Counts an alias as if its tree were written out. If a is [1, 2] with size 3, then b as [*a,
  // *a] has size 1 + 3 + 3 = 7, and one *b adds 7 more, for a total of 13. Adding to FNodeCount as
  // well is what makes b's size include the trees behind its aliases.
  FAliasExpansion += size;
  FNodeCount += size;
  // Nested aliases can multiply the expanded size at each level while the text stays short; this
  // limit bounds that growth.
  if (FAliasExpansion > MaxAliasExpansion) RaiseParseError("Alias expansion limit exceeded");
  NextToken();
  return it->second.first;
}

TRef<TYAMLValue> TYAMLParser::ParseTaggedValue(TYAMLValue* parent) {
  std::string tag = std::move(FCurrentToken.Value);
  NextToken();
  SkipNewlines();
  auto value = ParseValue(parent, tag);
  // A value written with set items is a set already. Only a mapping or sequence under this tag has
  // to be rebuilt.
  if (!SameTextAZ(tag, "!!set") || value->GetValueType() == TYAMLValueType::vtSet) return value;
  if (TYAMLMapping* m = value->AsMappingObject()) {
    // The keys become the items, as strings, and the values are dropped: {a: 1, b: 2} gives a set
    // of "a" and "b".
    auto set = NewNodeIn<TYAMLSet>(FArena, parent, std::string("!!set"));
    for (const auto& p : m->Pairs())
      set->AddNode(NewNodeIn<TYAMLValue>(FArena, set.Get(), TYAMLValueType::vtString, p.first, std::string()));
    return TRef<TYAMLValue>(std::move(set));
  }
  // Each item is entered by its text as a string, so the number 1 becomes "1".
  if (TYAMLSequence* s = value->AsSequenceObject()) {
    auto set = NewNodeIn<TYAMLSet>(FArena, parent, std::string("!!set"));
    for (const auto& item : s->Items())
      set->AddNode(NewNodeIn<TYAMLValue>(FArena, set.Get(), TYAMLValueType::vtString, item->AsString(), std::string()));
    return TRef<TYAMLValue>(std::move(set));
  }
  RaiseParseError("Cannot apply !!set tag to scalar value");
}

// --- directives ---------------------------------------------------------------------

void TYAMLParser::InitializeDirectiveDefaults() {
  // Every document starts from version 1.2 and the default tag handles. Must run before the
  // document's own directives are processed, as it would wipe them out.
  FYAMLVersion = TYAMLVersionDirective::YAML_1_2();
  FHasYAMLDirective = false;
  FTagDirectives.clear();
  AddDefaultTagDirectives(FTagDirectives);
}

void TYAMLParser::ProcessDirective(const std::string& line) {
  // Drops the leading character of the directive; the text must not be empty, or substr throws.
  // From "%TAG !e! tag:x" the name is "TAG" and the argument "!e! tag:x".
  std::string_view body = std::string_view(line).substr(1);
  size_t space = body.find(' ');
  std::string name(body.substr(0, space));
  std::string argument;
  if (space != std::string_view::npos) {
    std::string_view a = body.substr(space + 1);
    while (!a.empty() && static_cast<unsigned char>(a.front()) <= ' ') a.remove_prefix(1);
    while (!a.empty() && static_cast<unsigned char>(a.back()) <= ' ') a.remove_suffix(1);
    argument = a;
  }
  // A directive with another name is ignored without an error.
  if (SameTextAZ(name, "YAML")) ParseYAMLDirective(argument);
  else if (SameTextAZ(name, "TAG")) ParseTAGDirective(argument);
}

void TYAMLParser::ParseYAMLDirective(const std::string& argument) {
  if (FHasYAMLDirective) RaiseParseError("Multiple YAML directives are not allowed in the same document");
  // Splits at the first point: "1.2" gives 1 and 2, while "1.2.3" leaves "2.3" as the minor part,
  // which is no integer and is refused.
  size_t dot = argument.find('.');
  if (dot == std::string::npos) RaiseParseError("Invalid YAML directive format, expected \"major.minor\"");
  int32_t major, minor;
  if (!TryStrToInt(argument.substr(0, dot), major) || !TryStrToInt(argument.substr(dot + 1), minor))
    RaiseParseError("Invalid YAML version numbers");
  std::string version = Format("%d.%d", {major, minor});
  // Accepts major version 1 with any minor version from 1 up: 1.1 and 1.3 pass, 2.0 is
  // unsupported, and 1.0 and 0.9 are incompatible.
  if (major > 1) RaiseParseError(Format("Unsupported YAML version %s - major version %d not supported", {version, major}));
  if (major < 1 || (major == 1 && minor < 1)) RaiseParseError(Format("Incompatible YAML version %s", {version}));
  FYAMLVersion = MakeInterface<IYAMLVersionDirective, TYAMLVersionDirective>(major, minor);
  FHasYAMLDirective = true;
}

void TYAMLParser::ParseTAGDirective(const std::string& argument) {
  if (argument.empty()) RaiseParseError("TAG directive requires handle and prefix");
  std::vector<std::string> items;
  std::string current;
  bool quoted = false;
  for (char c : argument) {
    // Quotes keep spaces from splitting an item, and they remain part of its text.
    if (c == '"') {
      quoted = !quoted;
      current += c;
    } else if (c == ' ' && !quoted) {
      // Runs of spaces add no empty items, so handle[0] below has a character to read. The clear
      // is needed because a moved-from string has no specified content.
      if (!current.empty()) items.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) items.push_back(std::move(current));
  // Items after the second are ignored.
  if (items.size() < 2) RaiseParseError("TAG directive requires both handle and prefix");
  const std::string& handle = items[0];
  if (handle[0] != '!') RaiseParseError("TAG handle must start with \"!\"");
  // The single "!" and "!!" pass, as does "!e!"; "!e" is refused.
  if (handle.size() > 1 && handle.back() != '!') RaiseParseError("Named TAG handle must end with \"!\"");
  auto directive = MakeInterface<IYAMLTagDirective, TYAMLTagDirective>(handle, items[1]);
  // A handle defined again replaces the earlier entry, which is also how a document overrides a
  // default handle.
  for (auto& d : FTagDirectives) {
    if (d->GetHandle() == handle) {
      d = directive;
      return;
    }
  }
  FTagDirectives.push_back(directive);
}

// --- documents ------------------------------------------------------------------------

// After a root value only a document marker or the end may follow.
void TYAMLParser::CheckRootEnd() {
  SkipNewlinesAndIndents();
  if (Is(TK::EOF_) || Is(TK::DocStart) || Is(TK::DocEnd)) return;
  RaiseParseError("Unexpected text after document root");
}

TRef<TYAMLValue> TYAMLParser::ParseDocumentRoot() {
  // The null parent marks the root: ParseScalar and the flow methods apply their root checks by
  // it.
  auto root = ParseValue(nullptr, std::string());
  CheckRootEnd();
  return root;
}

// Reads a single document. Anything after its end marker, or from the next start marker on, is
// left unread.
TRef<IYAMLDocument> TYAMLParser::Parse() {
  try {
    InitializeDirectiveDefaults();
    // Takes newlines and directives first, so that a text holding nothing else is recognised as
    // empty below. A comment ends this loop, and the later one continues with comments included.
    while (Is(TK::NewLine) || Is(TK::Directive)) {
      if (Is(TK::Directive)) ProcessDirective(FCurrentToken.Value);
      NextToken();
    }
    TRef<TYAMLValue> root;
    if (Is(TK::EOF_)) {
      if (FJSONMode) RaiseParseError("Unexpected end of input in JSON");
      // An empty text is a document whose root is null; only JSON mode demands a value.
      root = TYAMLValue::CreateNull();
    } else {
      for (;;) {
        if (Is(TK::Directive)) ProcessDirective(FCurrentToken.Value);
        else if (!Is(TK::NewLine) && !Is(TK::Comment)) break;
        else if (Is(TK::Comment)) ProcessComment(FCurrentToken.Value);
        NextToken();
      }
      if (Is(TK::DocStart)) NextToken();
      SkipNewlines();
      root = ParseDocumentRoot();
      if (Is(TK::DocEnd)) NextToken();
    }
    return MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(root->Intf()), FYAMLVersion, &FTagDirectives);
  } catch (const EYAMLParseException&) {
    // Passed on as it is to keep its message and position. Other standard exceptions become a
    // parse error at the current token.
    throw;
  } catch (const std::exception&) {
    RaiseParseError("Unexpected parsing error");
  }
}

// Reads documents until the end of the text. It returns at least one document or throws, and an
// error text names the document by its number, counted from 1.
TYAMLDocuments TYAMLParser::ParseAll() {
  TYAMLDocuments docs;
  int number = 0;
  try {
    SkipNewlines();
    while (!Is(TK::EOF_)) {
      ++number;
      if (number > 1) {
        // Anchors belong to one document, so an alias cannot reach back into an earlier one. The
        // alias expansion total is not reset here and so adds up over the whole stream.
        FAnchorMap.clear();
        InitializeDirectiveDefaults();
      }
      SkipNewlines();
      while (Is(TK::Directive)) {
        ProcessDirective(FCurrentToken.Value);
        NextToken();
        SkipNewlines();
      }
      // Directives or comments at the very end start no further document.
      if (Is(TK::EOF_)) break;
      bool started = false;
      if (Is(TK::DocStart)) {
        started = true;
        NextToken();
        SkipNewlines();
      }
      // A start marker followed by another marker or the end stands for a null document: two start
      // markers and then x give two documents, null and x. An end marker without a start adds none
      // and is just consumed below.
      if (!Is(TK::DocStart) && !Is(TK::DocEnd) && !Is(TK::EOF_)) {
        auto root = ParseDocumentRoot();
        docs.push_back(
            MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(root->Intf()), FYAMLVersion, &FTagDirectives));
      } else if (started) {
        if (FJSONMode) RaiseParseError("Unexpected end of input in JSON");
        docs.push_back(MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(TYAMLValue::CreateNull()->Intf()),
                                                                  FYAMLVersion, &FTagDirectives));
        if (Is(TK::EOF_)) break;
      }
      if (Is(TK::DocEnd)) NextToken();
      SkipNewlines();
    }
  } catch (const EYAMLParseException& e) {
    // The original line and column are passed on; only the text gains the document number.
    throw EYAMLParseException(Format("Error in document %d: %s", {number, std::string(e.what())}), e.Line(), e.Column());
  } catch (const std::exception&) {
    // Every failure of a load is a parse error, as for a single document.
    throw EYAMLParseException(Format("Error in document %d: %s", {number, std::string("Unexpected parsing error")}),
                              FCurrentToken.Line, FCurrentToken.Column);
  }
  // A text with no documents still yields one, with a null root, the default version and no tag
  // directives; in JSON mode it is an error.
  if (docs.empty()) {
    if (FJSONMode) throw EYAMLParseException("Unexpected end of input in JSON", FCurrentToken.Line, FCurrentToken.Column);
    docs.push_back(MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(TYAMLValue::CreateNull()->Intf()),
                                                              TYAMLVersionDirective::YAML_1_2(), nullptr));
  }
  return docs;
}

}  // namespace Kestro::YAML
