// Decision actions: If .. Then compares one or more terms, If Prev Action
// Failed looks at the outcome of the previous sibling, Else runs its
// children when the decision before it (or the enclosing Switch) did not
// take its branch. A decision that did not take its branch marks itself
// completed-skipped and steers past its children.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/FlowControl/Kestro.Core.Actions.FlowControlBase.h"

namespace Kestro::Core {

enum class TQXIfTermJoiner : uint8_t { jwAnd = 0, jwOr = 1 };
KS_ENUM_INFO(TQXIfTermJoiner, "jwAnd", "jwOr")

enum class TQXIfOperator : uint8_t {
  coEqual = 0,
  coNotEqual,
  coLessThan,
  coLessThanOrEqual,
  coGreaterThan,
  coGreaterThanOrEqual,
  coRegExpMatch,
  coNotRegExpMatch,
  coIsSubstring,
  coNotSubstring,
  coIsCSVMember,
  coNotCSVMember,
  coStartsWith,
  coNotStartsWith,
  coEndsWith,
  coNotEndsWith,
};
KS_ENUM_INFO(TQXIfOperator, "coEqual", "coNotEqual", "coLessThan", "coLessThanOrEqual", "coGreaterThan",
             "coGreaterThanOrEqual", "coRegExpMatch", "coNotRegExpMatch", "coIsSubstring", "coNotSubstring",
             "coIsCSVMember", "coNotCSVMember", "coStartsWith", "coNotStartsWith", "coEndsWith", "coNotEndsWith")

enum class TQXIfComparisonType : uint8_t { ctString, ctInteger, ctFloat, ctBoolean, ctDateTime };

// The stored text of an operator, and the operator of a stored text: a text
// of the table or one of the two older texts for the regular expressions,
// blanks around it ignored, letter case significant. A text the table does
// not hold (`!=`, `==`, `ne` written for `<>`) names no operator: read as
// `=` it would turn the condition round without a word, so TryIfOperatorFromText
// gives false for it and IfOperatorFromText raises EConvertError naming it
// and the operators there are.
std::string IfOperatorText(TQXIfOperator op);
bool TryIfOperatorFromText(const std::string& text, TQXIfOperator& op);
TQXIfOperator IfOperatorFromText(const std::string& text);
std::string IfComparisonTypeName(TQXIfComparisonType type);

// How two expanded texts compare: the type both parse as and the outcome of
// the operator. Raises for a regular expression that does not compile.
bool EvaluateIfTerm(const std::string& left, TQXIfOperator op, const std::string& right,
                    TQXIfComparisonType& type);

class TQXIfThenAction : public TQXAction, public virtual IDecisionAction {
  KS_REFLECT(TQXIfThenAction)

 public:
  TQXIfThenAction();
  static std::string GetActionName() { return "If .. Then"; }
  TQXActionType GetActionType() override { return TQXActionType::atIfThenAction; }
  std::string GetQuickHelpFilename() override { return "IfThenAction.html"; }
  int32_t GetHelpTopicID() override { return 2900; }
  void GetHiddenProperties(TStringList& props) override;
  std::string GetFormattedDescription() override;
  bool TestResult() override { return FResult; }

  // The number of terms (the shorter lists are padded first).
  int32_t GetTermCount();
  void DeleteTerm(int32_t index);
  TQXIfOperator GetOperators(int32_t index);
  void SetOperators(int32_t index, TQXIfOperator op);
  std::string GetLHS(int32_t index);
  std::string GetRHS(int32_t index);
  void SetLHS(int32_t index, const std::string& value);
  void SetRHS(int32_t index, const std::string& value);
  // Read-only views of the left and right texts, one entry per term.
  TStringList GetLHSValues() { return Values(FLHS); }
  TStringList GetRHSValues() { return Values(FRHS); }
  // Adds a term at the end.
  void AddTerm(const std::string& left, TQXIfOperator op, const std::string& right);

  // --- stored forms: one line per term, each ending in CR LF ---
  std::string GetOperatorsStorageString() { return Store(FOperators); }
  // Raises (IfOperatorFromText's error) for a line that names no operator,
  // the operators left as they were: a reader reports the value as not
  // loaded, at its line.
  void SetOperatorsStorageString(const std::string& v);
  std::string GetLHSStorageString() { return Store(FLHS); }
  void SetLHSStorageString(const std::string& v) { FLHS = Parse(v); }
  std::string GetRHSStorageString() { return Store(FRHS); }
  void SetRHSStorageString(const std::string& v) { FRHS = Parse(v); }
  // Written only when they differ from a new action's single empty term.
  bool IsOperatorsStored() { return GetOperatorsStorageString() != "=\r\n"; }
  bool IsLHSStored() { return GetLHSStorageString() != "\r\n"; }
  bool IsRHSStored() { return GetRHSStorageString() != "\r\n"; }
  // The first term (older files carry it this way).
  TQXIfOperator GetOperator() { return GetOperators(0); }
  void SetOperator(TQXIfOperator op) { SetOperators(0, op); }
  std::string GetValue1() { return GetLHS(0); }
  void SetValue1(const std::string& v) { SetLHS(0, v); }
  std::string GetValue2() { return GetRHS(0); }
  void SetValue2(const std::string& v) { SetRHS(0, v); }

  TQXIfTermJoiner TermJoiner = TQXIfTermJoiner::jwOr;
  bool ShortCircuitEvaluation = true;
  bool ResultInLogTitle = true;

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 private:
  static std::string Store(const std::vector<std::string>& list);
  static std::vector<std::string> Parse(const std::string& text);
  void Pad();
  TStringList Values(const std::vector<std::string>& list);
  bool EvaluateTerm(int32_t index, bool& value);

  std::vector<std::string> FLHS{""};
  std::vector<std::string> FRHS{""};
  std::vector<std::string> FOperators{"="};
  bool FResult = false;
};

class TQXIfPrevFailedAction : public TQXFlowControlAction, public virtual IDecisionAction {
  KS_REFLECT(TQXIfPrevFailedAction)

 public:
  static std::string GetActionName() { return "If Prev Action Failed"; }
  TQXActionType GetActionType() override { return TQXActionType::atIfThenAction; }
  std::string GetQuickHelpFilename() override { return "PrevActionFailed.html"; }
  int32_t GetHelpTopicID() override { return 3050; }
  bool TestResult() override { return FResult; }
  TRef<IQXAction> GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) override;
  using TQXAction::GetNextAction;

 protected:
  bool Execute() override;

 private:
  bool FResult = false;
};

class TQXElseAction : public TQXFlowControlAction, public virtual IDecisionAction {
  KS_REFLECT(TQXElseAction)

 public:
  static std::string GetActionName() { return "Else"; }
  TQXActionType GetActionType() override { return TQXActionType::atElseAction; }
  std::string GetQuickHelpFilename() override { return "ElseAction.html"; }
  int32_t GetHelpTopicID() override { return 3010; }
  bool TestResult() override { return FResult; }

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 private:
  bool FResult = false;
};

namespace Actions::IfThen {
void RegisterAction();
}  // namespace Actions::IfThen

}  // namespace Kestro::Core
