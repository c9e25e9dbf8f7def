// Path queries over the document model, in the manner of JSONPath:
// $ root, .name, .*, .., ['name'], [n], [n,m], [start:stop:step], [*] and
// [?( filter )]. A query is parsed once into a chain of operators and applied
// by a depth-first walk that collects the matching nodes, in visiting order,
// into a result sequence. Query texts that cannot be read raise
// EYAMLPathError; matching raises it only when it would pass a bound (the
// depth of the tree, the expansion of aliases, the work of a filter's
// regular expression).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

class TYAMLValue;
class TYAMLSequence;

class TYAMLPathProcessor {
 public:
  enum class TOperatorType { ChildName, ChildIndex, RecursiveDescent, Wildcard, IndexList, Slice, Filter };
  enum class TFilterOperator {
    foEquals, foNotEquals, foGreater, foGreaterEq, foLess, foLessEq, foRegexMatch, foIn, foNotIn, foContains,
    foSize, foEmpty
  };
  enum class TFilterLogical { flAnd, flOr, flNot };
  enum class TFilterOperandType { fotCurrentItem, fotRootItem, fotLiteral, fotPath };

  struct TFilterExpression;
  struct TFilterOperand {
    TFilterOperandType OperandType = TFilterOperandType::fotLiteral;
    std::string StringValue;
    double NumericValue = 0;
    bool BoolValue = false;
    std::string Path;
    bool IsTruthinessCheck = false;
    bool IsNumericLiteral = false;
    bool IsStringLiteral = false;
    bool IsIntegerLiteral = false;
    int64_t IntegerValue = 0;
  };
  struct TFilterComparison {
    TFilterOperand LeftOperand;
    TFilterOperator Operator = TFilterOperator::foEquals;
    TFilterOperand RightOperand;
  };
  struct TFilterLogicalExpression {
    TFilterLogical LogicalOp = TFilterLogical::flAnd;
    std::unique_ptr<TFilterExpression> Left, Right;
  };
  struct TFilterExpression {
    bool IsComparison = false;
    TFilterComparison Comparison;
    TFilterLogicalExpression LogicalExpr;
  };
  struct TOperator {
    TOperatorType OperatorType = TOperatorType::ChildName;
    std::string Name;
    std::vector<int32_t> Indices;
    int32_t Index = 0;  // also the start of a slice
    int32_t Stop = -1;
    int32_t Step = 1;
    std::shared_ptr<TFilterExpression> FilterExpression;
  };

  explicit TYAMLPathProcessor(const std::string& expression);
  TRef<IYAMLSequence> Query(const TRef<IYAMLValue>& root);
  bool QuerySingle(const TRef<IYAMLValue>& root, TRef<IYAMLValue>& match);

  // An empty expression gives an empty result (or false with a null match).
  static TRef<IYAMLSequence> Query(const TRef<IYAMLValue>& root, const std::string& expression);
  static bool QuerySingle(const TRef<IYAMLValue>& root, const std::string& expression, TRef<IYAMLValue>& match);

 private:
  void InternalMatch(TYAMLValue* root);
  void VisitOperator(size_t op, TYAMLValue* node, int depth);
  void AddMatch(TYAMLValue* node);
  bool Done() const { return FSingleMatch && FMatchCount > 0; }
  bool EvaluateFilterExpression(const TFilterExpression* e, TYAMLValue* current);
  bool EvaluateComparison(const TFilterComparison& c, TYAMLValue* current);
  TRef<TYAMLValue> ResolveOperand(const TFilterOperand& o, TYAMLValue* current);

  std::vector<TOperator> FOperators;
  TRef<TYAMLSequence> FMatches;
  int32_t FMatchCount = 0;
  bool FSingleMatch = false;
  TYAMLValue* FRootDocument = nullptr;
  uint64_t FVisits = 0;
};

}  // namespace Kestro::YAML
