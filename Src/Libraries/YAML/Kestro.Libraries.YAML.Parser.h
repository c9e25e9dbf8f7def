// The YAML parser: builds the document model from the lexer's tokens, one
// document (`Parse`) or every document of a stream (`ParseAll`). Recursive
// descent driven by token kinds and the indentation the lexer attaches to
// each token: block and flow collections, sets, anchors and aliases (shared
// nodes), the merge key, tags, %YAML and %TAG directives, comments kept on
// nodes, the duplicate-key policy and a strict JSON mode.
//
// Bounds: collections nest at most 256 deep; the nodes reachable through
// aliases may add at most 1,000,000 nodes to a document, so that a document
// built to explode through aliases fails to load instead of making writers
// and queries run for ever. Text after the root value other than a document
// marker is an error, never silently dropped.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Lexer.h"

namespace Kestro::YAML {

class TYAMLParser {
 public:
  TYAMLParser(TYAMLLexer& lexer, const TRef<IYAMLParserOptions>& options);
  TYAMLParser(const TYAMLParser&) = delete;
  TYAMLParser& operator=(const TYAMLParser&) = delete;
  TRef<IYAMLDocument> Parse();
  TYAMLDocuments ParseAll();

  static constexpr int MaxNestingDepth = 256;
  static constexpr uint64_t MaxAliasExpansion = 1000000;

 private:
  [[noreturn]] void RaiseParseError(std::string_view message) const;
  void NextToken();
  void ExpectToken(TYAMLTokenKind kind);
  bool MatchToken(TYAMLTokenKind kind);
  void SkipNewlines();
  // Line ends and comments, at most one indent, then line ends and comments
  // again (the gap between a key and its value or between two entries).
  void SkipNewlinesAroundIndent();
  // Line ends, comments and any number of indents.
  void SkipNewlinesAndIndents();
  bool Is(TYAMLTokenKind kind) const { return FCurrentToken.TokenKind == kind; }
  bool IsKeyStart();

  TRef<TYAMLValue> ParseValue(TYAMLValue* parent, const std::string& tag);
  TRef<TYAMLValue> ParseScalar(TYAMLValue* parent, const std::string& tag);
  TRef<TYAMLValue> NewScalar(TYAMLValue* parent, TYAMLValueType type, std::string text, const std::string& tag,
                             int32_t line, int32_t column);
  TRef<TYAMLValue> ParseFlowSequence(TYAMLValue* parent, const std::string& tag);
  TRef<TYAMLValue> ParseFlowMapping(TYAMLValue* parent, const std::string& tag);
  TRef<TYAMLValue> ParseSequence(TYAMLValue* parent, const std::string& tag);
  TRef<TYAMLValue> ParseSet(TYAMLValue* parent, const std::string& tag);
  TRef<TYAMLValue> ParseMapping(TYAMLValue* parent, const std::string& tag, int32_t itemIndent);
  TRef<TYAMLValue> ParseAnchoredValue(TYAMLValue* parent);
  TRef<TYAMLValue> ParseAlias();
  TRef<TYAMLValue> ParseTaggedValue(TYAMLValue* parent);
  TRef<TYAMLValue> ParseDocumentRoot();
  void CheckRootEnd();
  void CheckAfterRootFlow(bool sequence);

  void ProcessComment(const std::string& text);
  void AssignPendingCommentsToCollection(TYAMLCollection* collection);
  // A new, counted collection node of type T under `parent`; the comments
  // read before it become its own.
  template <class T>
  TRef<T> NewCollection(TYAMLValue* parent, const std::string& tag);
  void CheckForSameLineComment(TYAMLValue* node);
  // Stores a key read by this load (its text kept in the load's arena).
  void StoreInMapping(TYAMLMapping& mapping, std::string_view key, TRef<TYAMLValue> value);
  void InitializeDirectiveDefaults();
  void ProcessDirective(const std::string& line);
  void ParseYAMLDirective(const std::string& argument);
  void ParseTAGDirective(const std::string& argument);
  void CountNode() { ++FNodeCount; }

  TRef<IYAMLParserOptions> FOptions;
  bool FJSONMode;
  TYAMLLexer& FLexer;
  TYAMLToken FCurrentToken;
  std::unordered_map<std::string, std::pair<TRef<TYAMLValue>, uint64_t>> FAnchorMap;
  std::vector<std::string> FPendingComments;
  int32_t FLastTokenLine = 0;
  bool FIsDocumentLevel = true;
  TRef<IYAMLVersionDirective> FYAMLVersion;
  bool FHasYAMLDirective = false;
  TYAMLTagDirectives FTagDirectives;
  int FDepth = 0;
  int32_t FItemIndent = -1;
  uint64_t FNodeCount = 0;
  uint64_t FAliasExpansion = 0;
  // Memory of the nodes this load creates; the parser's hold on it ends
  // with the parser, also when the constructor fails.
  TYAMLArenaLoad FArenaHold;
  TYAMLNodeArena* const FArena = FArenaHold.Arena;
};

}  // namespace Kestro::YAML
