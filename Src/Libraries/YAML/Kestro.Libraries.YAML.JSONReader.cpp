#include "Libraries/YAML/Kestro.Libraries.YAML.JSONReader.h"

#include <tuple>
#include <vector>

#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Parser.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.TagInfo.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// Thrown inside the reader when the text is left to the parser.
struct TGiveUp {};

// What may follow a literal or a number: a blank, a line break, the end of a
// collection or a comma (the parser's lexer ends these tokens there too).
inline bool IsDelimiter(char c) {
  return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

class TReader {
 public:
  TReader(std::string_view text, TYAMLNodeArena* arena)
      : FPos(text.data()), FEnd(text.data() + text.size()), FArena(arena) {}

  TRef<TYAMLValue> Root() {
    SkipBlanks();
    TRef<TYAMLValue> root = Value(nullptr, 1);
    SkipBlanks();
    if (FPos != FEnd) throw TGiveUp();
    return root;
  }

 private:
  [[noreturn]] static void GiveUp() { throw TGiveUp(); }
  char Cur() const { return FPos < FEnd ? *FPos : '\0'; }

  // The blanks the JSON lexer skips between tokens.
  void SkipBlanks() {
    if (FPos < FEnd && static_cast<unsigned char>(*FPos) <= ' ') FPos = SkipJSONBlanks(FPos, FEnd);
  }

  TRef<TYAMLValue> Value(TYAMLValue* parent, int depth) {
    if (depth > TYAMLParser::MaxNestingDepth || FPos >= FEnd) GiveUp();
    switch (*FPos) {
      case '{': return Object(parent, depth);
      case '[': return Array(parent, depth);
      case '"': {
        ++FPos;
        return Scalar(parent, TYAMLValueType::vtString, String());
      }
      case 't': return Literal(parent, "true", TYAMLValueType::vtBoolean);
      case 'f': return Literal(parent, "false", TYAMLValueType::vtBoolean);
      case 'n': return Literal(parent, "null", TYAMLValueType::vtNull);
      default: return Number(parent);
    }
  }

  TRef<TYAMLValue> Scalar(TYAMLValue* parent, TYAMLValueType type, std::string_view text) {
    return NewNodeIn<TYAMLValue>(FArena, parent, type, text, FArena);
  }

  static const std::string& NoTag() {
    static const std::string none;
    return none;
  }

  TRef<TYAMLValue> Literal(TYAMLValue* parent, std::string_view word, TYAMLValueType type) {
    if (static_cast<size_t>(FEnd - FPos) < word.size() || std::string_view(FPos, word.size()) != word) GiveUp();
    FPos += word.size();
    if (FPos < FEnd && !IsDelimiter(*FPos)) GiveUp();
    // A null keeps no text.
    return Scalar(parent, type, type == TYAMLValueType::vtNull ? std::string_view() : word);
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, typed as the parser types
  // its text.
  TRef<TYAMLValue> Number(TYAMLValue* parent) {
    const char* const start = FPos;
    const char* p = FPos;
    auto digits = [&] {
      const char* s = p;
      while (p < FEnd && *p >= '0' && *p <= '9') ++p;
      return p > s;
    };
    if (*p == '-') ++p;
    if (p < FEnd && *p == '0') {
      ++p;
    } else if (!digits()) {
      GiveUp();
    }
    if (p < FEnd && *p == '.') {
      ++p;
      if (!digits()) GiveUp();
    }
    if (p < FEnd && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < FEnd && (*p == '+' || *p == '-')) ++p;
      if (!digits()) GiveUp();
    }
    if (p < FEnd && !IsDelimiter(*p)) GiveUp();
    std::string_view text(start, static_cast<size_t>(p - start));
    const TYAMLValueType type = IsScalarValueJSON(text);
    if (type != TYAMLValueType::vtInteger && type != TYAMLValueType::vtFloat) GiveUp();
    if (type == TYAMLValueType::vtFloat && !FloatTextInRange(text)) GiveUp();
    FPos = p;
    return Scalar(parent, type, text);
  }

  // The text of a string whose opening quote has been read (in the input, or
  // in a buffer valid until the next call when it has escapes); moves past
  // the closing quote.
  std::string_view String() {
    const char* s = FPos;
    const char* p = JSONStringRunEnd(s, FEnd);
    if (p < FEnd && *p == '"') {
      FPos = p + 1;
      return std::string_view(s, static_cast<size_t>(p - s));
    }
    std::string& out = FDecoded;
    out.assign(s, p);
    for (;;) {
      // A control character or the end: the parser reports it.
      if (p >= FEnd || *p != '\\' || p + 1 >= FEnd) GiveUp();
      ++p;
      switch (*p++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          size_t n = AppendUnicodeEscape(p, FEnd, out);
          if (n == 0) GiveUp();
          p += n;
          break;
        }
        default: GiveUp();
      }
      s = p;
      p = JSONStringRunEnd(p, FEnd);
      out.append(s, p);
      if (p < FEnd && *p == '"') {
        FPos = p + 1;
        return out;
      }
    }
  }

  TRef<TYAMLValue> Array(TYAMLValue* parent, int depth) {
    auto seq = NewNodeIn<TYAMLSequence>(FArena, parent, NoTag());
    ++FPos;  // [
    SkipBlanks();
    const size_t base = FItems.size();
    if (Cur() == ']') {
      ++FPos;
      return TRef<TYAMLValue>(std::move(seq));
    }
    for (;;) {
      FItems.push_back(Value(seq.Get(), depth + 1));
      SkipBlanks();
      char c = Cur();
      ++FPos;
      if (c == ']') break;
      if (c != ',') GiveUp();
      SkipBlanks();
    }
    seq->TakeItems(FItems.data() + base, FItems.size() - base);
    FItems.resize(base);
    return TRef<TYAMLValue>(std::move(seq));
  }

  TRef<TYAMLValue> Object(TYAMLValue* parent, int depth) {
    auto mapping = NewNodeIn<TYAMLMapping>(FArena, parent, NoTag());
    ++FPos;  // {
    SkipBlanks();
    const size_t base = FPairs.size();
    if (Cur() == '}') {
      ++FPos;
      return TRef<TYAMLValue>(std::move(mapping));
    }
    for (;;) {
      if (Cur() != '"') GiveUp();
      ++FPos;
      // The key goes to its place among the pairs at once; nested values may
      // move that storage, so it is found again by position.
      const size_t slot = FPairs.size();
      FPairs.emplace_back(std::piecewise_construct, std::forward_as_tuple(String(), FArena),
                          std::forward_as_tuple());
      SkipBlanks();
      if (Cur() != ':') GiveUp();
      ++FPos;
      SkipBlanks();
      auto value = Value(mapping.Get(), depth + 1);
      FPairs[slot].second = std::move(value);
      SkipBlanks();
      char c = Cur();
      ++FPos;
      if (c == '}') break;
      if (c != ',') GiveUp();
      SkipBlanks();
    }
    mapping->StorePairs(FPairs.data() + base, FPairs.size() - base);
    FPairs.resize(base);
    return TRef<TYAMLValue>(std::move(mapping));
  }

  const char* FPos;
  const char* const FEnd;
  TYAMLNodeArena* const FArena;
  // Children of the open collections, moved into each when it closes so
  // that its storage is sized once.
  std::vector<TRef<TYAMLValue>> FItems;
  std::vector<TYAMLMapping::TPair> FPairs;
  std::string FDecoded;
};

}  // namespace

TRef<IYAMLDocument> TJSONReader::TryLoad(std::string_view text) {
  TRef<TYAMLValue> root;
  {
    TYAMLArenaLoad load;
    try {
      root = TReader(text, load.Arena).Root();
    } catch (const TGiveUp&) {
      return nullptr;
    }
  }
  TYAMLTagDirectives directives;
  AddDefaultTagDirectives(directives);
  return MakeInterface<IYAMLDocument, TYAMLDocument>(TRef<IYAMLValue>(root->Intf()), TYAMLVersionDirective::YAML_1_2(),
                                                     &directives);
}

}  // namespace Kestro::YAML
