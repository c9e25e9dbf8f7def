/*
 * Runs path queries such as $.items[?(@.price > 5)].name over the document model. The text is read
 * once, when a processor is built, into a flat chain of operators; a filter hangs off its operator
 * as an expression tree. A query then walks the chain recursively from the root node, one operator
 * per step, and a node that reaches the end of the chain joins the result sequence. Filters are
 * judged against the children of the node reached, and a path inside a filter runs as a query of
 * its own, with its own result and counters. Callers set FSingleMatch before InternalMatch, which
 * resets the remaining run state.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Path.h"

#include <cmath>

// PCRE2 requires this before its header is included: it maps the generic pcre2_ names to the 8-bit
// library, which takes the UTF-8 bytes of a std::string as they are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.IO.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// The deepest tree walked (a loaded document nests at most 256 deep): a
// deeper tree, or a collection that contains itself, ends the walk with an
// error instead of exhausting the stack.
constexpr int MaxWalkDepth = 1000;

// Being noreturn, it lets functions such as ParseFilterOperator and ParseOperand end in an error
// without a return value after it.
[[noreturn]] void PathError(const char* text) { throw EYAMLPathError(text); }

// "=~": the pattern (Perl-compatible, UTF-8) searched in the text. A
// pattern that does not compile matches nothing. The search keeps its work
// and memory within bounds and its own stack whatever the text's length:
// one that would pass them fails the query, naming the pattern.
bool RegexFound(const std::string& pattern, const std::string& text) {
  // The heap limit is given in KiB, so 256 * 1024 is 256 MiB. A search that passes a limit makes
  // pcre2_match return a negative code other than PCRE2_ERROR_NOMATCH, which ends in the exception
  // below.
  constexpr uint32_t cMatchLimit = 10000000, cDepthLimit = 10000000, cHeapLimitKiB = 256 * 1024;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // With PCRE2_MATCH_INVALID_UTF, bytes in the text that are not valid UTF-8 do not fail the
  // search; they just cannot be part of a match. The pattern itself must still be valid UTF-8 to
  // compile.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!code) return false;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  // Starts as an error, so that if either allocation below fails the query throws instead of
  // reporting that nothing matched.
  int rc = PCRE2_ERROR_NOMEMORY;
  if (data && context) {
    pcre2_set_match_limit(context, cMatchLimit);
    pcre2_set_depth_limit(context, cDepthLimit);
    pcre2_set_heap_limit(context, cHeapLimitKiB);
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, context);
  }
  // The PCRE2 free functions accept null, so this also serves when an allocation failed.
  // Everything is released before the throw below, which needs nothing but rc and the pattern
  // text.
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  PCRE2_UCHAR message[256];
  if (pcre2_get_error_message(rc, message, sizeof message) < 0) message[0] = 0;
  throw EYAMLPathError("The regular expression '" + pattern + "' could not be searched: " +
                       reinterpret_cast<const char*>(message));
}

// Codes 1 to 32 count, so tabs and line ends are skipped like spaces. Code 0 does not count, which
// makes SkipWhitespace stop there.
bool IsWs(char16_t c) { return c != 0 && c <= u' '; }

std::string ToUtf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// A result sequence keeps the node the query ran on alive, since that node
// is its parent.
class TResultSequence : public TYAMLSequence {
 public:
  // A null parent, as when a query runs on no node, leaves the hold empty.
  explicit TResultSequence(TYAMLValue* parent) : TYAMLSequence(parent, std::string()), FKeep(parent ? parent->Intf() : nullptr) {}

 private:
  TRef<IYAMLValue> FKeep;
};

// Reads a query text into the operator chain.
class TPathParser {
 public:
  explicit TPathParser(const std::string& text) : FReader(TInputReaderFactory::CreateFromString(text)) {}

  // Appends the operators in the order they are written, which is the order VisitOperator applies
  // them. A lone "$" adds none, and the query then yields the root node itself.
  void Parse(std::vector<TYAMLPathProcessor::TOperator>& ops) {
    SkipWhitespace();
    if (Cur() != u'$') PathError("A YAML path must start with a root ($) operator.");
    FReader->Read();
    while (!FReader->IsEOF()) {
      SkipWhitespace();
      char16_t c = Cur();
      if (c == u'$') PathError("Multiple root operators ($) in YAML path.");
      if (c == u'.') {
        ParseDotOperator(ops);
      } else if (c == u'[') {
        ParseBracketOperator(ops);
      } else {
        PathError("Operator in YAML path must start with dot (.) or bracket ([).");
      }
    }
  }

  // Lowest level of the filter grammar: or, and, not, then parentheses or a comparison. Each level
  // reads its left side through the next tighter one, so "@.a || @.b && @.c" becomes or(a, and(b,
  // c)). The right side recurses into the same level, so "a || b || c" groups as a || (b || c).
  std::unique_ptr<TYAMLPathProcessor::TFilterExpression> ParseOrExpression() {
    auto left = ParseAndExpression();
    SkipWhitespace();
    if (Cur() == u'|' && Peek(1) == u'|') {
      FReader->Skip(2);
      auto e = std::make_unique<TYAMLPathProcessor::TFilterExpression>();
      e->LogicalExpr.LogicalOp = TYAMLPathProcessor::TFilterLogical::flOr;
      e->LogicalExpr.Left = std::move(left);
      e->LogicalExpr.Right = ParseOrExpression();
      return e;
    }
    return left;
  }

 private:
  using TOp = TYAMLPathProcessor::TOperator;
  using TType = TYAMLPathProcessor::TOperatorType;
  using TExpr = TYAMLPathProcessor::TFilterExpression;
  using TOperand = TYAMLPathProcessor::TFilterOperand;
  using TFOp = TYAMLPathProcessor::TFilterOperator;

  char16_t Cur() { return FReader->Current(); }
  char16_t Peek(int n) { return FReader->Peek(n); }
  void SkipWhitespace() {
    while (IsWs(Cur())) FReader->Read();
  }
  // The caller passes the error text, so the same check can name what is missing at each place.
  void Expect(char16_t c, const char* error) {
    if (Cur() != c) PathError(error);
    FReader->Read();
  }

  // For ".." the first dot is consumed here and the second is left for the next round of Parse. So
  // "$..id" gives RecursiveDescent followed by ChildName "id", the pair VisitOperator looks for.
  void ParseDotOperator(std::vector<TOp>& ops) {
    FReader->Read();  // the dot
    TOp op;
    char16_t c = Cur();
    if (FReader->IsEOF()) PathError("Child operator in YAML path is missing a member name.");
    if (c == u'*') {
      FReader->Read();
      op.OperatorType = TType::Wildcard;
    } else if (c == u'.') {
      op.OperatorType = TType::RecursiveDescent;
    } else {
      // The name runs up to the next "$", "." or "[", spaces included. A member whose name holds
      // one of these needs the quoted form, as in $['a.b'].
      std::u16string name(1, FReader->Read());
      while (!FReader->IsEOF() && Cur() != u'$' && Cur() != u'.' && Cur() != u'[') name += FReader->Read();
      op.OperatorType = TType::ChildName;
      op.Name = ToUtf8(name);
    }
    ops.push_back(std::move(op));
  }

  // Returns false, with out untouched, when no number stands here, so that callers can try another
  // form. On success the spaces after the number are skipped too, and the caller sees the
  // separator directly.
  bool ParseInteger(int32_t& out) {
    SkipWhitespace();
    // Marks the place before the sign: a "-" without a digit after it is given back by Restore, as
    // if nothing had been read.
    FReader->Save();
    bool neg = false;
    if (Cur() == u'-') {
      neg = true;
      FReader->Read();
    }
    if (!(Cur() >= u'0' && Cur() <= u'9')) {
      FReader->Restore();
      return false;
    }
    FReader->ClearSave();
    int64_t v = 0;
    while (Cur() >= u'0' && Cur() <= u'9') {
      v = v * 10 + (FReader->Read() - u'0');
      // Tested after each digit, so v stays far below the int64 limit however long the number is.
      // 2147483647 passes and 2147483648 fails; since the sign is applied later, the lowest value
      // is -2147483647.
      if (v > INT32_MAX) PathError("Invalid index in YAML path.");
    }
    out = static_cast<int32_t>(neg ? -v : v);
    SkipWhitespace();
    return true;
  }

  // The first character after the bracket selects the form: "?" a filter, a quote a name or a
  // quoted star, "*" a wildcard, and otherwise an index, an index list or a slice. Each branch
  // consumes its own closing bracket, so Parse continues at the next operator.
  void ParseBracketOperator(std::vector<TOp>& ops) {
    FReader->Read();  // [
    SkipWhitespace();
    TOp op;
    char16_t c = Cur();
    if (c == u'?') {
      FReader->Read();
      SkipWhitespace();
      Expect(u'(', "Invalid filter expression in YAML path.");
      op.OperatorType = TType::Filter;
      op.FilterExpression = std::shared_ptr<TExpr>(ParseOrExpression().release());
      SkipWhitespace();
      Expect(u')', "Missing closing parenthesis in filter expression.");
      SkipWhitespace();
      Expect(u']', "Missing close bracket (]) in YAML path.");
    } else if (c == u'\'' || c == u'"') {
      char16_t q = FReader->Read();
      // A star straight after the quote means the wildcard, so ['*'] equals [*]. It must stand
      // alone: ['*a'] is refused.
      if (Cur() == u'*') {
        FReader->Read();
        if (Cur() != u'\'' && Cur() != u'"') PathError("Missing end quote in YAML path.");
        if (Cur() != q) PathError("Quote mismatch in YAML path.");
        FReader->Read();
        SkipWhitespace();
        Expect(u']', "Missing close bracket (]) in YAML path.");
        op.OperatorType = TType::Wildcard;
      } else {
        // Either kind of quote ends the name, and the check below demands that it is the kind that
        // opened it. A name therefore cannot contain a quote of either kind.
        std::u16string name;
        while (!FReader->IsEOF() && Cur() != u'\'' && Cur() != u'"') name += FReader->Read();
        if (FReader->IsEOF()) PathError("Missing end quote in YAML path.");
        if (name.empty()) PathError("Child operator in YAML path is missing a member name.");
        if (Cur() != q) PathError("Quote mismatch in YAML path.");
        FReader->Read();
        SkipWhitespace();
        Expect(u']', "Missing close bracket (]) in YAML path.");
        op.OperatorType = TType::ChildName;
        op.Name = ToUtf8(name);
      }
    } else if (c == u'*') {
      FReader->Read();
      SkipWhitespace();
      Expect(u']', "Missing close bracket (]) in YAML path.");
      op.OperatorType = TType::Wildcard;
    } else {
      int32_t first;
      // The character after the number decides: [2] is one index, [0,2] a list, [1:3] a slice. A
      // negative number is accepted for the slice alone; the other two refuse it, and
      // VisitOperator relies on that when it indexes.
      if (ParseInteger(first)) {
        if (Cur() == u']') {
          FReader->Read();
          if (first < 0) PathError("Negative array index in YAML path not allowed.");
          op.OperatorType = TType::ChildIndex;
          op.Index = first;
        } else if (Cur() == u',') {
          if (first < 0) PathError("Negative array index in YAML path not allowed.");
          op.OperatorType = TType::IndexList;
          op.Indices.push_back(first);
          // Each round consumes a comma and demands an index after it, so "[1,]" fails. The check
          // at the end of the round ensures that the loop stops on the closing bracket, which the
          // read below consumes.
          while (Cur() == u',') {
            FReader->Read();
            int32_t v;
            if (!ParseInteger(v)) PathError("Invalid index in YAML path.");
            if (v < 0) PathError("Negative array index in YAML path not allowed.");
            op.Indices.push_back(v);
            if (Cur() != u',' && Cur() != u']') PathError("Invalid index in YAML path.");
          }
          FReader->Read();  // ]
        } else if (Cur() == u':') {
          ParseSlice(op, first);
        } else {
          PathError("Invalid text between brackets in YAML path.");
        }
      } else if (Cur() == u':') {
        // A slice without a start, such as [:3], begins at item 0.
        ParseSlice(op, 0);
      } else {
        PathError("Invalid text between brackets in YAML path.");
      }
    }
    ops.push_back(std::move(op));
  }

  // Called with the first colon as the current character. A stop or step left out keeps the value
  // a new operator has. [1:5:2] gives Index 1, Stop 5 and Step 2, which selects items 1 and 3.
  void ParseSlice(TOp& op, int32_t start) {
    op.OperatorType = TType::Slice;
    op.Index = start;
    FReader->Read();  // :
    int32_t v;
    if (ParseInteger(v)) {
      op.Stop = v;
    } else {
      SkipWhitespace();
      // A missing stop is allowed before a second colon or the bracket, as in [1::2] or [1:]; any
      // other text is an error.
      if (Cur() != u':' && Cur() != u']') PathError("Invalid slice end value in YAML path.");
    }
    if (Cur() == u':') {
      FReader->Read();
      if (ParseInteger(v)) {
        op.Step = v;
      } else {
        SkipWhitespace();
        if (Cur() != u']') PathError("Invalid slice step value in YAML path.");
      }
    }
    SkipWhitespace();
    if (Cur() == u':') PathError("Too many slice arguments in YAML path.");
    Expect(u']', "Missing close bracket (]) in YAML path.");
  }

  // Binds tighter than "||" because ParseOrExpression reads its operands through here. Like there,
  // a chain nests to the right.
  std::unique_ptr<TExpr> ParseAndExpression() {
    auto left = ParseNotExpression();
    SkipWhitespace();
    if (Cur() == u'&' && Peek(1) == u'&') {
      FReader->Skip(2);
      auto e = std::make_unique<TExpr>();
      e->LogicalExpr.LogicalOp = TYAMLPathProcessor::TFilterLogical::flAnd;
      e->LogicalExpr.Left = std::move(left);
      e->LogicalExpr.Right = ParseAndExpression();
      return e;
    }
    return left;
  }

  // Negation covers a whole comparison, not just its first operand: "!@.a == 1" reads as not(@.a
  // == 1). The operand is stored in Left, and Right stays empty.
  std::unique_ptr<TExpr> ParseNotExpression() {
    SkipWhitespace();
    // The look ahead keeps "!=" from being taken for a negation.
    if (Cur() == u'!' && Peek(1) != u'=') {
      FReader->Read();
      auto e = std::make_unique<TExpr>();
      e->LogicalExpr.LogicalOp = TYAMLPathProcessor::TFilterLogical::flNot;
      e->LogicalExpr.Left = ParseNotExpression();
      return e;
    }
    return ParsePrimaryExpression();
  }

  std::unique_ptr<TExpr> ParsePrimaryExpression() {
    SkipWhitespace();
    if (Cur() == u'(') {
      // Limits the recursion that nested parentheses cause: 200 levels are read and the next is
      // refused. The count drops at each closing parenthesis, so groups side by side do not add
      // up. An error leaves it raised, but the parser is a temporary of the processor's
      // constructor and goes away with it.
      if (++FDepth > 200) PathError("Invalid filter expression in YAML path.");
      FReader->Read();
      auto e = ParseOrExpression();
      SkipWhitespace();
      Expect(u')', "Missing closing parenthesis in filter expression.");
      --FDepth;
      return e;
    }
    return ParseComparisonExpression();
  }

  // Tells where a comparison may stop. A single "&" or "|" does not count, since the logical
  // operators are written double.
  bool AtLogicalEnd() {
    char16_t c = Cur();
    return FReader->IsEOF() || c == u')' || (c == u'&' && Peek(1) == u'&') || (c == u'|' && Peek(1) == u'|');
  }

  // An operand with nothing after it, as in [?(@.active)], is marked as a truthiness check, and
  // EvaluateComparison then ignores the operator and the right side.
  std::unique_ptr<TExpr> ParseComparisonExpression() {
    auto e = std::make_unique<TExpr>();
    e->IsComparison = true;
    auto& cmp = e->Comparison;
    cmp.LeftOperand = ParseOperand();
    SkipWhitespace();
    if (AtLogicalEnd()) {
      cmp.LeftOperand.IsTruthinessCheck = true;
      return e;
    }
    cmp.Operator = ParseFilterOperator();
    SkipWhitespace();
    if (cmp.Operator == TFOp::foEmpty) {
      // "empty" may stand without a right side: "@.tags empty" gets the literal true and means the
      // same as "@.tags empty true".
      if (AtLogicalEnd() || Cur() == u']') {
        cmp.RightOperand.OperandType = TYAMLPathProcessor::TFilterOperandType::fotLiteral;
        cmp.RightOperand.BoolValue = true;
        return e;
      }
    }
    cmp.RightOperand = ParseOperand();
    return e;
  }

  TFOp ParseFilterOperator() {
    auto two = [&](char16_t a, char16_t b) { return Cur() == a && Peek(1) == b; };
    // The two-character operators are tried first; otherwise ">=" would be read as ">" and leave
    // the "=" to spoil the right operand. The comma expression moves the reader on and then yields
    // the operator.
    if (two(u'=', u'=')) return FReader->Skip(2), TFOp::foEquals;
    if (two(u'!', u'=')) return FReader->Skip(2), TFOp::foNotEquals;
    if (two(u'>', u'=')) return FReader->Skip(2), TFOp::foGreaterEq;
    if (two(u'<', u'=')) return FReader->Skip(2), TFOp::foLessEq;
    if (two(u'=', u'~')) return FReader->Skip(2), TFOp::foRegexMatch;
    if (Cur() == u'>') return FReader->Read(), TFOp::foGreater;
    if (Cur() == u'<') return FReader->Read(), TFOp::foLess;
    std::u16string word;
    while (!FReader->IsEOF() && Cur() != u' ' && Cur() != u'\t' && Cur() != u')' && Cur() != u']') word += FReader->Read();
    // The word operators are matched without regard to ASCII case, so "IN" and "in" are the same.
    // The word was read up to a space, tab, ")" or "]".
    std::string w = LowerCaseAZ(ToUtf8(word));
    if (w == "in") return TFOp::foIn;
    if (w == "nin") return TFOp::foNotIn;
    if (w == "contains") return TFOp::foContains;
    if (w == "size") return TFOp::foSize;
    if (w == "empty") return TFOp::foEmpty;
    PathError("Invalid filter operator in YAML path.");
  }

  // The first character decides the kind of operand: "@" or "$" a node or path, a quote or letter
  // a text, a digit or "-" a number, and t or f a boolean.
  TOperand ParseOperand() {
    using OT = TYAMLPathProcessor::TFilterOperandType;
    SkipWhitespace();
    TOperand o;
    if (FReader->IsEOF()) PathError("Invalid operand in filter expression.");
    char16_t c = Cur();
    // Collects the path text without checking it; ResolveOperand parses it at evaluation. Brackets
    // do not end it, so "@.a[0]" is taken whole, while a space, ")" or an operator character does.
    auto readPath = [&](std::u16string start) {
      while (!FReader->IsEOF()) {
        char16_t k = Cur();
        if (IsWs(k) || k == u')' || k == u'&' || k == u'|' || k == u'=' || k == u'!' || k == u'<' || k == u'>') break;
        start += FReader->Read();
      }
      return ToUtf8(start);
    };
    if (c == u'@' || c == u'$') {
      FReader->Read();
      if (Cur() == u'.') {
        o.OperandType = OT::fotPath;
        // The "@" is dropped and the "$" kept, which is how ResolveOperand later tells the two
        // apart: "@.price" is stored as ".price", "$.price" unchanged.
        o.Path = readPath(c == u'$' ? u"$" : u"");
      } else {
        o.OperandType = c == u'@' ? OT::fotCurrentItem : OT::fotRootItem;
      }
      return o;
    }
    o.OperandType = OT::fotLiteral;
    if (c == u'\'' || c == u'"') {
      FReader->Read();
      std::u16string text;
      while (!FReader->IsEOF() && Cur() != u'\'' && Cur() != u'"') text += FReader->Read();
      if (FReader->IsEOF()) PathError("Missing end quote in YAML path.");
      FReader->Read();
      o.StringValue = ToUtf8(text);
      o.IsStringLiteral = true;
      return o;
    }
    if ((c >= u'0' && c <= u'9') || c == u'-') {
      std::u16string num;
      num += FReader->Read();
      // Gathers whatever may belong to a number, in any order; the conversions below decide
      // whether it is one.
      while ((Cur() >= u'0' && Cur() <= u'9') || Cur() == u'.' || Cur() == u'e' || Cur() == u'E' || Cur() == u'+' ||
             Cur() == u'-')
        num += FReader->Read();
      std::string t = ToUtf8(num);
      o.IsNumericLiteral = true;
      o.StringValue = t;
      if (t.find('.') != std::string::npos) {
        // Fixed settings with a dot as separator, so that a query reads the same under every
        // regional setting.
        TFormatSettings fs = TFormatSettings::Invariant();
        fs.DecimalSeparator = '.';
        if (!TryStrToFloat(t, o.NumericValue, fs)) PathError("Invalid operand in filter expression.");
      } else {
        bool digits = !t.empty();
        // Without a dot the text must be digits after an optional minus, so "1e5" is refused here.
        // A lone "-" passes the loop, which has nothing to test, and is therefore refused by name
        // in the next line.
        for (size_t i = (t[0] == '-') ? 1 : 0; i < t.size(); ++i) digits = digits && t[i] >= '0' && t[i] <= '9';
        if (!digits || t == "-" || !TryStrToInt64(t, o.IntegerValue)) PathError("Invalid operand in filter expression.");
        o.IsIntegerLiteral = true;
        o.NumericValue = static_cast<double>(o.IntegerValue);
      }
      return o;
    }
    // Must come before the branch for bare words, which would otherwise take true and false as
    // texts.
    if (c == u't' || c == u'f' || c == u'T' || c == u'F') {
      std::u16string word;
      while (!FReader->IsEOF() && Cur() != u' ' && Cur() != u'\t' && Cur() != u')' && Cur() != u']') word += FReader->Read();
      std::string w = LowerCaseAZ(ToUtf8(word));
      if (w == "true") o.BoolValue = true;
      else if (w == "false") o.BoolValue = false;
      else PathError("Invalid operand in filter expression.");
      return o;
    }
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_') {
      std::u16string word;
      word += FReader->Read();
      while (!FReader->IsEOF() && TYAMLCharUtils::IsAlphaNumeric(Cur())) word += FReader->Read();
      o.StringValue = ToUtf8(word);
      o.IsStringLiteral = true;
      return o;
    }
    PathError("Invalid operand in filter expression.");
  }

  TRef<IInputReader> FReader;
  int FDepth = 0;
};

// The meaning of a filter that is just an operand, and of the right side of "empty". Null, false,
// zero, an empty text and an empty collection are not true; the text "false" is, because a string
// is judged by its length alone.
bool Truthy(TYAMLValue* v) {
  if (!v) return false;
  try {
    switch (v->GetValueType()) {
      case TYAMLValueType::vtNull: return false;
      case TYAMLValueType::vtBoolean: return v->AsBoolean();
      case TYAMLValueType::vtInteger: return v->AsInteger() != 0;
      case TYAMLValueType::vtFloat: return v->AsFloat() != 0;
      case TYAMLValueType::vtString: return !v->GetRawValue().empty();
      case TYAMLValueType::vtSequence:
      case TYAMLValueType::vtMapping:
      case TYAMLValueType::vtSet: return v->GetCount() > 0;
      default: return true;
    }
  } catch (const std::exception&) {
    // A number node whose text does not read is not a true value.
    return false;
  }
}

bool IsNumberKind(TYAMLValue* v) {
  return v->GetValueType() == TYAMLValueType::vtInteger || v->GetValueType() == TYAMLValueType::vtFloat;
}

// Values of the same kind are compared by value, an integer and a float as doubles, and other
// mixed kinds by their text. Two collections of the same kind do not compare equal, not even a
// node with itself.
bool ValuesEqual(TYAMLValue* a, TYAMLValue* b) {
  auto ta = a->GetValueType(), tb = b->GetValueType();
  if (ta == TYAMLValueType::vtNull && tb == TYAMLValueType::vtNull) return true;
  if (ta == tb) {
    switch (ta) {
      case TYAMLValueType::vtBoolean: return a->AsBoolean() == b->AsBoolean();
      case TYAMLValueType::vtInteger: return a->AsInteger() == b->AsInteger();
      case TYAMLValueType::vtString: return a->GetRawValue() == b->GetRawValue();
      // The tolerance hides rounding in binary fractions: 0.1 + 0.2 differs from 0.3 by less than
      // 1e-16 and still counts as equal.
      case TYAMLValueType::vtFloat: return std::fabs(a->AsFloat() - b->AsFloat()) < 1e-10;
      default: return false;
    }
  }
  if (IsNumberKind(a) && IsNumberKind(b)) {
    double x = ta == TYAMLValueType::vtInteger ? static_cast<double>(a->AsInteger()) : a->AsFloat();
    double y = tb == TYAMLValueType::vtInteger ? static_cast<double>(b->AsInteger()) : b->AsFloat();
    return std::fabs(x - y) < 1e-10;
  }
  return a->AsString() == b->AsString();
}

// Returns -1, 0 or 1. Anything but two numbers is ordered as text, so the strings "10" and "9"
// compare with "10" first. A NaN gives 0 against any number, so 0 alone does not prove equality.
int CompareValues(TYAMLValue* a, TYAMLValue* b) {
  if (IsNumberKind(a) && IsNumberKind(b)) {
    if (a->GetValueType() == TYAMLValueType::vtInteger && b->GetValueType() == TYAMLValueType::vtInteger) {
      // Two integers are compared as int64, because a double cannot tell all integers beyond 2^53
      // apart.
      int64_t x = a->AsInteger(), y = b->AsInteger();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    double x = a->GetValueType() == TYAMLValueType::vtInteger ? static_cast<double>(a->AsInteger()) : a->AsFloat();
    double y = b->GetValueType() == TYAMLValueType::vtInteger ? static_cast<double>(b->AsInteger()) : b->AsFloat();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return CompareUtf16(a->AsString(), b->AsString());
}

// Reads the right side of "size". A float loses its fraction, so 2.7 asks for 2, and a text is
// converted.
int64_t ReadAsInteger(TYAMLValue* v) {
  switch (v->GetValueType()) {
    case TYAMLValueType::vtInteger: return v->AsInteger();
    case TYAMLValueType::vtFloat: return static_cast<int64_t>(v->AsFloat());
    default: return StrToInt64(v->AsString());
  }
}

// Not the opposite of Truthy: a scalar is judged by its text, so the number 0 is not empty
// although Truthy holds it false.
bool IsEmptyValue(TYAMLValue* v) {
  if (TYAMLValue::IsCollectionKind(v->GetValueType())) return v->GetCount() == 0;
  return v->AsString().empty();
}

}  // namespace

// Parsing here means a malformed path throws before a node is looked at, and one processor can
// query many roots without parsing again.
TYAMLPathProcessor::TYAMLPathProcessor(const std::string& expression) {
  TPathParser(expression).Parse(FOperators);
}

void TYAMLPathProcessor::AddMatch(TYAMLValue* node) {
  FMatches->AddNode(TRef<TYAMLValue>(node));
  ++FMatchCount;
}

// Creates a new result sequence instead of clearing the old one, so a result already handed to a
// caller is not changed by the next run. A null root leaves it empty.
void TYAMLPathProcessor::InternalMatch(TYAMLValue* root) {
  FMatches = NewNode<TResultSequence>(root);
  FMatchCount = 0;
  FRootDocument = root;
  FVisits = 0;
  if (!root) return;
  VisitOperator(0, root, 0);
}

// Applies operator opIndex to one node and calls itself with the next operator for each child
// selected. For $.a[0] the calls are (0, root), (1, a) and (2, first item), and the last is past
// the chain, so it is a match. A node of the wrong kind for an operator yields no match and no
// error. Matches come in depth-first order.
void TYAMLPathProcessor::VisitOperator(size_t opIndex, TYAMLValue* node, int depth) {
  if (Done()) return;
  if (depth > MaxWalkDepth) throw EYAMLPathError("Maximum nesting depth exceeded");
  if (opIndex >= FOperators.size()) {
    AddMatch(node);
    return;
  }
  const TOperator& op = FOperators[opIndex];
  TYAMLSequence* seq = node->AsSequenceObject();
  TYAMLMapping* map = node->AsMappingObject();
  switch (op.OperatorType) {
    case TOperatorType::ChildName:
      if (map)
        if (TYAMLValue* v = map->FindNode(op.Name)) VisitOperator(opIndex + 1, v, depth + 1);
      break;
    case TOperatorType::ChildIndex:
      // The upper end is all that needs a test, since ParseBracketOperator refuses negative
      // indices. An index past the end selects nothing.
      if (seq && op.Index < seq->GetCount())
        VisitOperator(opIndex + 1, seq->Items()[static_cast<size_t>(op.Index)].Get(), depth + 1);
      break;
    case TOperatorType::IndexList:
      if (seq)
        for (int32_t i : op.Indices)
          if (i < seq->GetCount()) VisitOperator(opIndex + 1, seq->Items()[static_cast<size_t>(i)].Get(), depth + 1);
      break;
    case TOperatorType::Wildcard:
      // Tests the exact kind instead of the seq and map pointers, so a node of kind vtSet
      // contributes nothing.
      if (node->GetValueType() == TYAMLValueType::vtSequence) {
        for (const auto& item : seq->Items()) VisitOperator(opIndex + 1, item.Get(), depth + 1);
      } else if (node->GetValueType() == TYAMLValueType::vtMapping) {
        for (const auto& p : map->Pairs()) VisitOperator(opIndex + 1, p.second.Get(), depth + 1);
      }
      break;
    case TOperatorType::Slice:
      if (seq) {
        int32_t n = seq->GetCount();
        int32_t start = op.Index, stop = op.Stop, step = op.Step;
        if (start < 0) {
          // Negative positions count from the end. With 5 items, [-4:-2] gives start 1 and stop 3,
          // which selects items 1 and 2.
          start = n + start;
          stop = stop == -1 ? n : n + stop;
        } else if (stop == -1 || stop <= start) {
          stop = n;
        }
        // These two bounds keep the loop inside the items: with 3 items, [0:10] stops at 3, and a
        // start of -5 becomes -2 and then 0.
        stop = std::min(stop, n);
        start = std::max(start, 0);
        // A step of 0 would keep the loop at the same item for ever, and a negative one would run
        // below index 0.
        if (step <= 0) step = 1;
        // The counter is int64 so that adding a step near the int32 limit cannot overflow.
        for (int64_t i = start; i < stop; i += step)
          VisitOperator(opIndex + 1, seq->Items()[static_cast<size_t>(i)].Get(), depth + 1);
      }
      break;
    // The test is applied to the children, not to the node itself. For a mapping the values are
    // tested and passed on; the keys take no part.
    case TOperatorType::Filter:
      if (seq) {
        for (const auto& item : seq->Items())
          if (EvaluateFilterExpression(op.FilterExpression.get(), item.Get()))
            VisitOperator(opIndex + 1, item.Get(), depth + 1);
      } else if (map) {
        for (const auto& p : map->Pairs())
          if (EvaluateFilterExpression(op.FilterExpression.get(), p.second.Get()))
            VisitOperator(opIndex + 1, p.second.Get(), depth + 1);
      }
      break;
    // Searches the tree for the name held by the ChildName operator that follows. A pair with that
    // name passes this mapping to that operator, and other values are searched deeper with the
    // same operator. On {x: {id: 1}, id: 2}, $..id gives 1 and then 2, in document order.
    case TOperatorType::RecursiveDescent: {
      if (opIndex + 1 >= FOperators.size()) break;
      const TOperator& next = FOperators[opIndex + 1];
      if (next.OperatorType != TOperatorType::ChildName) break;
      // Nodes shared through aliases are walked again on every way that leads to them, so a
      // shallow document can still cost a great many steps. The depth limit does not catch that;
      // this count does.
      if (++FVisits > 100000000ull) throw EYAMLPathError("Alias expansion limit exceeded");
      if (seq) {
        for (const auto& item : seq->Items()) {
          if (Done()) return;
          VisitOperator(opIndex, item.Get(), depth + 1);
        }
      } else if (map) {
        for (const auto& p : map->Pairs()) {
          if (Done()) return;
          if (p.first == next.Name)
            VisitOperator(opIndex + 1, node, depth + 1);
          else
            VisitOperator(opIndex, p.second.Get(), depth + 1);
        }
      }
      break;
    }
  }
}

// A missing expression is false. "&&" and "||" skip the right side when the left one decides,
// which saves running its nested paths. A comparison whose values do not convert is false, so a
// negation around it is true.
bool TYAMLPathProcessor::EvaluateFilterExpression(const TFilterExpression* e, TYAMLValue* current) {
  if (!e) return false;
  if (e->IsComparison) return EvaluateComparison(e->Comparison, current);
  const auto& l = e->LogicalExpr;
  switch (l.LogicalOp) {
    case TFilterLogical::flAnd:
      return EvaluateFilterExpression(l.Left.get(), current) && EvaluateFilterExpression(l.Right.get(), current);
    case TFilterLogical::flOr:
      return EvaluateFilterExpression(l.Left.get(), current) || EvaluateFilterExpression(l.Right.get(), current);
    case TFilterLogical::flNot: return !EvaluateFilterExpression(l.Left.get(), current);
  }
  return false;
}

// Turns either side of a comparison into a node, so that the comparing functions deal with nodes
// alone. Items and the root are passed as they are; literals become new nodes without a parent.
TRef<TYAMLValue> TYAMLPathProcessor::ResolveOperand(const TFilterOperand& o, TYAMLValue* current) {
  switch (o.OperandType) {
    case TFilterOperandType::fotCurrentItem: return TRef<TYAMLValue>(current);
    case TFilterOperandType::fotRootItem: return TRef<TYAMLValue>(FRootDocument);
    case TFilterOperandType::fotPath: {
      try {
        bool fromRoot = !o.Path.empty() && o.Path[0] == '$';
        // A path relative to the item lacks the root sign and gets one here: ".price" is parsed as
        // "$.price" and run with the item as its root. The text is parsed anew for each item
        // tested.
        TYAMLPathProcessor sub(fromRoot ? o.Path : "$" + o.Path);
        sub.FSingleMatch = true;
        sub.InternalMatch(fromRoot ? FRootDocument : current);
        // The returned reference keeps the node alive after sub and its result sequence are gone.
        if (sub.FMatchCount > 0) return sub.FMatches->Items()[0];
      } catch (const std::exception&) {
        // A nested path never fails the query: it reads as null.
      }
      return TYAMLValue::CreateNull();
    }
    case TFilterOperandType::fotLiteral:
      break;
  }
  if (o.IsNumericLiteral) {
    // A number written with a dot but without a fraction becomes an integer node: 2.0 is treated
    // like 2, while 2.5 stays a float.
    if (!o.IsIntegerLiteral && o.NumericValue != std::trunc(o.NumericValue))
      return NewNode<TYAMLValue>(nullptr, TYAMLValueType::vtFloat, YAMLFloatToStr(o.NumericValue), std::string());
    int64_t v = o.IsIntegerLiteral ? o.IntegerValue : static_cast<int64_t>(o.NumericValue);
    return NewNode<TYAMLValue>(nullptr, TYAMLValueType::vtInteger, IntToStr(v), std::string());
  }
  if (o.IsStringLiteral && !o.StringValue.empty())
    return NewNode<TYAMLValue>(nullptr, TYAMLValueType::vtString, o.StringValue, std::string());
  return NewNode<TYAMLValue>(nullptr, TYAMLValueType::vtBoolean, o.BoolValue ? "true" : "false", std::string());
}

bool TYAMLPathProcessor::EvaluateComparison(const TFilterComparison& c, TYAMLValue* current) {
  try {
    TRef<TYAMLValue> left = ResolveOperand(c.LeftOperand, current);
    // Returns before the right side is resolved, because a bare operand has none.
    if (c.LeftOperand.IsTruthinessCheck) return Truthy(left.Get());
    TRef<TYAMLValue> right = ResolveOperand(c.RightOperand, current);
    TYAMLValue* a = left.Get();
    TYAMLValue* b = right.Get();
    switch (c.Operator) {
      case TFilterOperator::foEquals: return ValuesEqual(a, b);
      case TFilterOperator::foNotEquals: return !ValuesEqual(a, b);
      case TFilterOperator::foGreater: return CompareValues(a, b) > 0;
      case TFilterOperator::foLess: return CompareValues(a, b) < 0;
      // Equality is asked separately because it has a tolerance: 1.0 against 1.00000000001
      // compares as less, yet counts as equal, so ">=" holds. The result 0 of CompareValues is not
      // used, which keeps NaN from passing.
      case TFilterOperator::foGreaterEq: return CompareValues(a, b) > 0 || ValuesEqual(a, b);
      case TFilterOperator::foLessEq: return CompareValues(a, b) < 0 || ValuesEqual(a, b);
      case TFilterOperator::foContains: return a->AsString().find(b->AsString()) != std::string::npos;
      case TFilterOperator::foSize: {
        int64_t want = ReadAsInteger(b);
        int64_t have = TYAMLValue::IsCollectionKind(a->GetValueType()) ? a->GetCount() : YAMLUtf16Length(a->AsString());
        return have == want;
      }
      // A right side that is not true turns the question round: "@.tags empty false" selects the
      // items whose tags have content.
      case TFilterOperator::foEmpty: return Truthy(b) ? IsEmptyValue(a) : !IsEmptyValue(a);
      case TFilterOperator::foRegexMatch: return RegexFound(b->AsString(), a->AsString());
      case TFilterOperator::foIn:
      case TFilterOperator::foNotIn: {
        // The right side is a list: a sequence (through a path), or a text
        // of comma-separated items.
        bool found = false;
        // Items of a sequence are compared with ValuesEqual, so number kinds and the tolerance
        // count. Items of a text list are compared as exact text.
        if (TYAMLSequence* s = b->AsSequenceObject()) {
          for (const auto& item : s->Items()) found = found || ValuesEqual(a, item.Get());
        } else {
          std::string list = b->AsString();
          std::string text = a->AsString();
          size_t pos = 0;
          while (!found) {
            size_t comma = list.find(',', pos);
            // With the list "red, green" the first item is "red" and the next starts after the
            // comma as " green", trimmed to "green" below. The view points into list, which has to
            // stay unchanged during the loop. After a trailing comma pos equals the length, which
            // substr accepts, and the last item is empty.
            std::string_view item = std::string_view(list).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            found = item == text;
            if (comma == std::string::npos) break;
            pos = comma + 1;
          }
        }
        return c.Operator == TFilterOperator::foIn ? found : !found;
      }
    }
  } catch (const EYAMLPathError&) {
    // Must stand before the general handler: a regular expression search that hit its limits has
    // to fail the query, not read as a comparison that is false.
    throw;
  } catch (const std::exception&) {
    // Values whose text does not convert compare as false.
  }
  return false;
}

TRef<IYAMLSequence> TYAMLPathProcessor::Query(const TRef<IYAMLValue>& root) {
  FSingleMatch = false;
  InternalMatch(AsNodeObject(root.Get()));
  return TRef<IYAMLSequence>(FMatches);
}

// The return value tells whether something was found. Without a match the caller gets a YAML null
// node, not an empty reference.
bool TYAMLPathProcessor::QuerySingle(const TRef<IYAMLValue>& root, TRef<IYAMLValue>& match) {
  FSingleMatch = true;
  InternalMatch(AsNodeObject(root.Get()));
  if (FMatchCount > 0) {
    match = TRef<IYAMLValue>(FMatches->Items()[0]->Intf());
    return true;
  }
  match = TRef<IYAMLValue>(TYAMLValue::CreateNull()->Intf());
  return false;
}

TRef<IYAMLSequence> TYAMLPathProcessor::Query(const TRef<IYAMLValue>& root, const std::string& expression) {
  // An empty expression selects nothing; handed to the constructor it would be a syntax error,
  // because a path must start with "$".
  if (expression.empty()) return TRef<IYAMLSequence>(NewNode<TResultSequence>(AsNodeObject(root.Get())));
  TYAMLPathProcessor p(expression);
  return p.Query(root);
}

bool TYAMLPathProcessor::QuerySingle(const TRef<IYAMLValue>& root, const std::string& expression,
                                     TRef<IYAMLValue>& match) {
  if (expression.empty()) {
    match = TRef<IYAMLValue>(TYAMLValue::CreateNull()->Intf());
    return false;
  }
  // Parses the expression for this one call. To run the same path over many nodes, build one
  // processor and call its member QuerySingle.
  TYAMLPathProcessor p(expression);
  return p.QuerySingle(root, match);
}

}  // namespace Kestro::YAML
