/*
 * Evaluates conditions and decides whether child actions run. A condition is kept as three
 * parallel text lists, left, operator and right, which are padded to one length before terms are
 * read by index. On a run, Execute expands and compares the terms and folds the outcomes into
 * FResult; the choice of the next action then reads FResult, so Execute has to come first.
 * TestResult exposes the same flag, and Else uses it, or asks the enclosing Switch, to take the
 * opposite branch. The free functions convert operators to and from their texts and compare two
 * texts that are already expanded.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.IfThenAction.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXIfThenAction, TQXAction)
  KS_ACTION_CLASS(TQXIfThenAction);
  c.Interfaces<IDecisionAction>();
  c.Attribute(SerializeAs("action.ifthen"));
  using A = TQXIfThenAction;
  c.Property("OperatorsStorageString", &A::GetOperatorsStorageString, &A::SetOperatorsStorageString)
      .Stored(&A::IsOperatorsStored);
  c.Property("LHSStorageString", &A::GetLHSStorageString, &A::SetLHSStorageString)
      .Stored(&A::IsLHSStored).Attribute(TExpandedTextAttribute());
  c.Property("RHSStorageString", &A::GetRHSStorageString, &A::SetRHSStorageString)
      .Stored(&A::IsRHSStored).Attribute(TExpandedTextAttribute());
  // The defaults given here repeat the initialisers of the three fields in the class; a change to
  // one side needs the same change on the other.
  c.Property("TermJoiner", &A::TermJoiner, &A::TermJoiner).Default(TQXIfTermJoiner::jwOr);
  c.Property("ShortCircuitEvaluation", &A::ShortCircuitEvaluation, &A::ShortCircuitEvaluation).Default(true);
  c.Property("ResultInLogTitle", &A::ResultInLogTitle, &A::ResultInLogTitle).Default(true);
  // The last five properties are views of data that the three storage strings already carry, so
  // none of them is stored a second time.
  c.Property("LHSValues", TypeInfos::TStrings(), &A::GetLHSValues).Stored(false);
  c.Property("RHSValues", TypeInfos::TStrings(), &A::GetRHSValues).Stored(false);
  c.Property("Operator", &A::GetOperator, &A::SetOperator).Stored(false);
  c.Property("Value1", &A::GetValue1, &A::SetValue1).Stored(false).Attribute(TExpandedTextAttribute());
  c.Property("Value2", &A::GetValue2, &A::SetValue2).Stored(false).Attribute(TExpandedTextAttribute());
KS_END_CLASS

KS_BEGIN_CLASS(TQXIfPrevFailedAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXIfPrevFailedAction);
  c.Interfaces<IDecisionAction>();
  c.Attribute(SerializeAs("action.if.prevfailed"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXElseAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXElseAction);
  c.Interfaces<IDecisionAction>();
  c.Attribute(SerializeAs("action.else"));
KS_END_CLASS

namespace {

// The position of a text is the numeric value of its TQXIfOperator, and both directions of the
// conversion index by it. A new operator needs its text at the same place as in the enum. The
// texts are also what gets stored, so rewording one makes existing data unreadable unless the old
// wording is still accepted in TryIfOperatorFromText.
const char* const kOperatorTexts[] = {"=",
                                      "<>",
                                      "<",
                                      "<=",
                                      ">",
                                      ">=",
                                      "matches Regular Expression",
                                      "does not match Regular Expression",
                                      "is in",
                                      "is not in",
                                      "is in CSV",
                                      "is not in CSV",
                                      "starts with",
                                      "does not start with",
                                      "ends with",
                                      "does not end with"};

// Relies on the six relational operators standing first in the enum, with coGreaterThanOrEqual as
// the last of them.
bool IsRelational(TQXIfOperator op) { return static_cast<int>(op) <= static_cast<int>(TQXIfOperator::coGreaterThanOrEqual); }

std::string Trim(const std::string& s) { return std::string(TrimControlsAndSpaces(s)); }

bool ParseBooleanWord(const std::string& s, bool& value) {
  if (SameTextAZ(s, "true")) {
    value = true;
    return true;
  }
  if (SameTextAZ(s, "false")) {
    value = false;
    return true;
  }
  return false;
}

// The outcome of a relational operator on a three-way comparison.
bool Relate(TQXIfOperator op, int cmp) {
  switch (op) {
    case TQXIfOperator::coEqual: return cmp == 0;
    case TQXIfOperator::coNotEqual: return cmp != 0;
    case TQXIfOperator::coLessThan: return cmp < 0;
    case TQXIfOperator::coLessThanOrEqual: return cmp <= 0;
    case TQXIfOperator::coGreaterThan: return cmp > 0;
    // Only coGreaterThanOrEqual is meant to arrive here; EvaluateIfTerm returns for the text
    // operators before it calls Relate, and EvaluateTerm checks IsRelational.
    default: return cmp >= 0;
  }
}

template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Texts longer than 33 characters are shown as their first 30 and "...".
std::string Display(const std::string& s) {
  if (Utf16Length(s) <= 33) return s;
  // The length is counted in UTF-16 units while the text is walked in UTF-8 bytes, so the cut
  // falls between characters and not inside one. Forty ASCII letters give 30 letters and "...". A
  // four-byte character counts as two units, so one that starts at unit 29 is still taken whole
  // and 31 units are kept.
  size_t chars = 0, i = 0;
  while (i < s.size() && chars < 30) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    chars += len == 4 ? 2 : 1;
    i += len;
  }
  return s.substr(0, i) + "...";
}

// The variable name when the whole text is one variable reference.
bool SingleVariable(const std::string& text, std::string& name) {
  // Both "%Name%" and "$(Name)" give "Name". The pattern is anchored at both ends, so "%A% days"
  // or "%A%%B%" does not match, and neither does a name holding a dot or an exclamation mark.
  TRef<IMatch> m = RegEx::Match(text, "^(?:%|\\$\\()([^%.!)]+)(?:%|\\))$");
  if (!m || !m->Success()) return false;
  name = m->Groups()->Item(Variant(int32_t(1)))->Value();
  return true;
}

}  // namespace

std::string IfOperatorText(TQXIfOperator op) { return kOperatorTexts[static_cast<int>(op)]; }

bool TryIfOperatorFromText(const std::string& text, TQXIfOperator& op) {
  const std::string t = Trim(text);
  for (size_t i = 0; i < std::size(kOperatorTexts); ++i)
    if (t == kOperatorTexts[i]) {
      op = static_cast<TQXIfOperator>(i);
      return true;
    }
  // These two older wordings are read but not written: IfOperatorText gives the table's wording
  // for the same operators.
  if (t == "matches RegExp") {
    op = TQXIfOperator::coRegExpMatch;
    return true;
  }
  if (t == "does not match RegExp") {
    op = TQXIfOperator::coNotRegExpMatch;
    return true;
  }
  return false;
}

TQXIfOperator IfOperatorFromText(const std::string& text) {
  TQXIfOperator op = TQXIfOperator::coEqual;
  if (TryIfOperatorFromText(text, op)) return op;
  // The operators are named, so that the slip can be put right from the
  // message alone.
  std::string known;
  for (const char* t : kOperatorTexts) known += (known.empty() ? "\"" : ", \"") + std::string(t) + "\"";
  throw EConvertError("\"" + text + "\" is no operator of If .. Then (" + known + ")");
}

std::string IfComparisonTypeName(TQXIfComparisonType type) {
  switch (type) {
    case TQXIfComparisonType::ctInteger: return "integer";
    case TQXIfComparisonType::ctFloat: return "floating point";
    case TQXIfComparisonType::ctBoolean: return "boolean";
    case TQXIfComparisonType::ctDateTime: return "datetime";
    default: return "string";
  }
}

bool EvaluateIfTerm(const std::string& l, TQXIfOperator op, const std::string& r, TQXIfComparisonType& type) {
  // Text operators return from the switch below without touching the type again, so they report a
  // string comparison.
  type = TQXIfComparisonType::ctString;
  switch (op) {
    case TQXIfOperator::coRegExpMatch:
    case TQXIfOperator::coNotRegExpMatch: {
      bool found = false;
      try {
        found = RegEx::IsMatch(l, r, RegExOption::IgnoreCase);
      } catch (const std::exception& e) {
        // The pattern is put into the message because the library's own text need not name it.
        // EvaluateTerm catches this and turns it into a failed term.
        throw Exception("Could not evaluate expression \"" + r + "\" : " + e.what());
      }
      return op == TQXIfOperator::coRegExpMatch ? found : !found;
    }
    // The left text is looked for inside the right one, with letter case significant. An empty
    // left text is found in every right text.
    case TQXIfOperator::coIsSubstring: return r.find(l) != std::string::npos;
    case TQXIfOperator::coNotSubstring: return r.find(l) == std::string::npos;
    case TQXIfOperator::coIsCSVMember:
    case TQXIfOperator::coNotCSVMember: {
      TStringList items;
      std::string text = r;
      // Commas become line breaks so that the string list does the splitting. Quotes get no
      // special treatment and blanks are not trimmed here: "a, b" gives "a" and " b", and the left
      // text "b" equals neither.
      std::replace(text.begin(), text.end(), ',', '\n');
      items.SetText(text);
      bool found = false;
      for (int i = 0; i < items.Count() && !found; ++i) found = SameTextAZ(items[i], l);
      return op == TQXIfOperator::coIsCSVMember ? found : !found;
    }
    // The right text is the prefix or suffix and is passed first; the left text is the one
    // examined. Swapping the arguments would reverse the question.
    case TQXIfOperator::coStartsWith: return StartsTextAZ(r, l);
    case TQXIfOperator::coNotStartsWith: return !StartsTextAZ(r, l);
    case TQXIfOperator::coEndsWith: return EndsTextAZ(r, l);
    case TQXIfOperator::coNotEndsWith: return !EndsTextAZ(r, l);
    default: break;
  }
  int64_t li = 0, ri = 0;
  double lf = 0, rf = 0;
  bool lb = false, rb = false;
  // The order of the attempts decides the type, and both sides must parse for it to count. "10"
  // and "9" compare as integers, so 10 is greater, where a text comparison would put "10" first.
  // Trying integers before floating point also keeps large values exact: 9007199254740993 and
  // 9007199254740992 differ here but are the same double.
  if (TryStrToInt64(l, li) && TryStrToInt64(r, ri)) {
    type = TQXIfComparisonType::ctInteger;
    return Relate(op, Cmp(li, ri));
  }
  // Reached when at least one side is no integer: "1" and "1.0" are equal here, though their texts
  // differ.
  if (TryStrToFloat(l, lf) && TryStrToFloat(r, rf)) {
    type = TQXIfComparisonType::ctFloat;
    return Relate(op, Cmp(lf, rf));
  }
  // False orders before true, as 0 before 1. Only the two words count, so "1" against "true" goes
  // on to the text comparison.
  if (ParseBooleanWord(l, lb) && ParseBooleanWord(r, rb)) {
    type = TQXIfComparisonType::ctBoolean;
    return Relate(op, Cmp(static_cast<int>(lb), static_cast<int>(rb)));
  }
  return Relate(op, CompareTextAZ(l, r));
}

// --- TQXIfThenAction ------------------------------------------------------------------

TQXIfThenAction::TQXIfThenAction() { SetExpandActionLogTitle(false); }

void TQXIfThenAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("OperatorsStorageString");
  props.Add("LHSStorageString");
  props.Add("RHSStorageString");
}

std::string TQXIfThenAction::Store(const std::vector<std::string>& list) {
  std::string s;
  // The last item ends in a line break too. One empty text is therefore stored as a lone CR LF,
  // which stays distinct from an empty list.
  for (auto& item : list) s += item + "\r\n";
  return s;
}

void TQXIfThenAction::SetOperatorsStorageString(const std::string& v) {
  std::vector<std::string> operators = Parse(v);
  // The operator returned is dropped; the call is made for the exception it raises before
  // FOperators is replaced.
  for (const std::string& op : operators) IfOperatorFromText(op);
  FOperators = std::move(operators);
}

std::vector<std::string> TQXIfThenAction::Parse(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  std::vector<std::string> out;
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

void TQXIfThenAction::Pad() {
  // The lists can differ in length because each is loaded and set on its own. With three left
  // texts, one right text and two operators, all grow to three: the missing right texts are empty
  // and the missing operator is "=".
  const size_t n = std::max({FLHS.size(), FRHS.size(), FOperators.size()});
  FLHS.resize(n);
  FRHS.resize(n);
  FOperators.resize(n, "=");
}

TStringList TQXIfThenAction::Values(const std::vector<std::string>& list) {
  // The argument refers to one of the lists that Pad may lengthen, so padding has to be finished
  // before the loop takes its iterators.
  Pad();
  TStringList values;
  for (const std::string& v : list) values.Add(v);
  return values;
}

int32_t TQXIfThenAction::GetTermCount() {
  // After this call all three lists have the same length, which lets callers index them directly
  // up to the count.
  Pad();
  return static_cast<int32_t>(FLHS.size());
}

void TQXIfThenAction::DeleteTerm(int32_t index) {
  // The count also pads the lists, so the three erase calls below have an element at this index
  // and the later terms stay aligned. Deleting the only term is allowed and leaves none, which
  // Execute reports as an error.
  if (index < 0 || index >= GetTermCount()) return;
  FLHS.erase(FLHS.begin() + index);
  FRHS.erase(FRHS.begin() + index);
  FOperators.erase(FOperators.begin() + index);
}

TQXIfOperator TQXIfThenAction::GetOperators(int32_t index) {
  if (FOperators.empty()) FOperators.push_back("=");
  // An index outside the list reads as "=", the same operator Pad fills in for a missing one.
  if (index < 0 || static_cast<size_t>(index) >= FOperators.size()) return TQXIfOperator::coEqual;
  return IfOperatorFromText(FOperators[index]);
}

void TQXIfThenAction::SetOperators(int32_t index, TQXIfOperator op) {
  if (index < 0) return;
  // Setting an operator past the end fills the gap with "=". The other two lists catch up at the
  // next Pad.
  if (FOperators.size() <= static_cast<size_t>(index)) FOperators.resize(index + 1, "=");
  FOperators[index] = IfOperatorText(op);
}

std::string TQXIfThenAction::GetLHS(int32_t index) {
  Pad();
  return index >= 0 && static_cast<size_t>(index) < FLHS.size() ? FLHS[index] : std::string();
}

std::string TQXIfThenAction::GetRHS(int32_t index) {
  Pad();
  return index >= 0 && static_cast<size_t>(index) < FRHS.size() ? FRHS[index] : std::string();
}

void TQXIfThenAction::SetLHS(int32_t index, const std::string& value) {
  if (index < 0) return;
  if (FLHS.size() <= static_cast<size_t>(index)) FLHS.resize(index + 1);
  FLHS[index] = value;
}

void TQXIfThenAction::SetRHS(int32_t index, const std::string& value) {
  if (index < 0) return;
  if (FRHS.size() <= static_cast<size_t>(index)) FRHS.resize(index + 1);
  FRHS[index] = value;
}

void TQXIfThenAction::AddTerm(const std::string& left, TQXIfOperator op, const std::string& right) {
  // Taken once, before the setters lengthen the lists, so that all three parts land at the same
  // index. A new action already holds one empty term, so the first call on it adds term 1 and not
  // term 0.
  const int32_t n = GetTermCount();
  SetLHS(n, left);
  SetRHS(n, right);
  SetOperators(n, op);
}

std::string TQXIfThenAction::GetFormattedDescription() {
  // Needed for its padding even when the single-term form below does not use the number. Two terms
  // joined by or read "If [a] = [1]  or  [b] = [2]".
  const int32_t n = GetTermCount();
  if (FOperators.size() == 1)
    return "If [" + FLHS[0] + "] " + IfOperatorText(GetOperators(0)) + " [" + FRHS[0] + "]";
  std::string s = "If";
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) s += TermJoiner == TQXIfTermJoiner::jwOr ? "  or " : "  and ";
    s += " [" + FLHS[i] + "] " + IfOperatorText(GetOperators(i)) + " [" + FRHS[i] + "]";
  }
  return s;
}

bool TQXIfThenAction::EvaluateTerm(int32_t i, bool& value) {
  const std::string number = std::to_string(i + 1);
  std::string l, r;
  // The return value of this method says whether the term could be evaluated, and value carries
  // the outcome. A failed expansion leaves value untouched.
  if (!TryExpandExpression("Term " + number + " left hand value", FLHS[i], l, false)) return false;
  if (!TryExpandExpression("Term " + number + " rigth and value", FRHS[i], r, false)) return false;
  const std::string ld = Display(l), rd = Display(r);
  const TQXIfOperator op = GetOperators(i);
  try {
    TQXIfComparisonType type = TQXIfComparisonType::ctString;
    std::string lv, rv;
    // When both sides are nothing but a date-time variable, the stored values are compared as
    // numbers, so the order does not depend on how a date is written as text. The check uses the
    // unexpanded texts, since the variable names are gone after expansion. A literal date on
    // either side takes the ordinary path.
    if (IsRelational(op) && SingleVariable(FLHS[i], lv) && SingleVariable(FRHS[i], rv) &&
        GetVariableType(lv) == TVariableType::btDateTime && GetVariableType(rv) == TVariableType::btDateTime) {
      type = TQXIfComparisonType::ctDateTime;
      value = Relate(op, Cmp(GetVariableValue(lv).ToDouble(), GetVariableValue(rv).ToDouble()));
    } else {
      value = EvaluateIfTerm(l, op, r, type);
    }
    if (IsRelational(op))
      SendMessage("     " + ld + " " + IfOperatorText(op) + " " + rd + "  [" + IfComparisonTypeName(type) +
                      " comparison evaluates " + (value ? "true" : "false") + "]",
                  TStatusTag::Information);
    else
      SendMessage("     \"" + ld + "\" " + IfOperatorText(op) + " \"" + rd + "\"", TStatusTag::Information);
  } catch (const std::exception& e) {
    // A bad regular expression or a failed conversion ends as a logged error and a failed term;
    // the exception does not leave this method.
    SendMessage(std::string("Error : ") + e.what(), TStatusTag::Error);
    return false;
  }
  return true;
}

bool TQXIfThenAction::Execute() {
  // Cleared first, so a run that stops before its first outcome does not leave the result of an
  // earlier run for TestResult.
  FResult = false;
  const int32_t n = GetTermCount();
  if (n == 0) {
    SendMessage("Error : No terms specified for evaluation.", TStatusTag::Error);
    return false;
  }
  SendMessage("Expression:", TStatusTag::Information);
  std::string header = "     If ";
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) header += TermJoiner == TQXIfTermJoiner::jwOr ? "or " : "and ";
    header += "( " + FLHS[i] + " " + IfOperatorText(GetOperators(i)) + " " + FRHS[i] + " ) ";
  }
  SendMessage(header, TStatusTag::Information);
  SendMessage("Expanded Values:", TStatusTag::Information);
  for (int32_t i = 0; i < n; ++i) {
    bool value = false;
    // A term that cannot be evaluated fails the whole action; it is not counted as false.
    if (!EvaluateTerm(i, value)) return false;
    // The first outcome is taken as it is. Starting from the cleared FResult instead would make
    // every "and" condition false.
    if (i == 0)
      FResult = value;
    else if (TermJoiner == TQXIfTermJoiner::jwAnd)
      FResult = FResult && value;
    else
      FResult = FResult || value;
    // Stops once no later term can change the outcome: false, true, false joined by or ends after
    // the second term. The terms left over are neither expanded nor logged, so an error in one of
    // them goes unnoticed. With the option off, such an error still fails the action.
    if (ShortCircuitEvaluation &&
        ((TermJoiner == TQXIfTermJoiner::jwAnd && !FResult) || (TermJoiner == TQXIfTermJoiner::jwOr && FResult)))
      break;
  }
  if (ResultInLogTitle)
    if (TRef<IQXActionContext> ctx = GetActionContext())
      ctx->SendSetActionLogTitleMessage(TRef<IQXAction>(static_cast<IQXAction*>(this)),
                                        GetActionLogTitle() + "  [ " + BooleanText(FResult) + " ]");
  SendMessage(FResult ? "Expression evaluated True - child actions will be run"
                      : "Expression evaluated False - child actions will be skipped",
              TStatusTag::Success);
  // A false condition is no failure: the action returns true and only its status says that the
  // branch was skipped.
  if (!FResult) SetActionStatus(TQXActionStatus::bsCompletedSkipped);
  return true;
}

void TQXIfThenAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  // Before the children, a false result passes control to the parent, which skips them. In the
  // other cases next keeps the value it came with.
  if (state == TQXNextActionSourceState::nsBeforeChildren && !FResult) next = TQXNextAction::naDelegateToParent;
}

// --- TQXIfPrevFailedAction ----------------------------------------------------------

bool TQXIfPrevFailedAction::Execute() {
  FResult = false;
  TRef<IQXAction> prev = PrevCountedSibling(TRef<IQXAction>(static_cast<IQXAction*>(this)));
  if (!prev) {
    SendMessage("Error : Action has no Previous Sibling!", TStatusTag::Error);
    SetActionStatus(TQXActionStatus::bsCompletedSkipped);
    return false;
  }
  const TQXActionStatus s = prev->GetActionStatus();
  // An ignored error still counts as a failure here, so the children run for it as well. A
  // previous action that was merely skipped does not count.
  FResult = s == TQXActionStatus::bsError || s == TQXActionStatus::bsErrorIgnored;
  SendMessage(FResult ? "Previous action failed, child actions will be run"
                      : "Previous action succeeded, child actions will not be run",
              TStatusTag::Success);
  if (!FResult) SetActionStatus(TQXActionStatus::bsCompletedSkipped);
  return true;
}

TRef<IQXAction> TQXIfPrevFailedAction::GetNextAction(const TRef<IQXActionContext>& context,
                                                     const TRef<IQXAction>& action) {
  if (FResult) return TQXFlowControlAction::GetNextAction(context, action);
  TRef<IQXAction> parent = GetParent();
  if (!parent) return nullptr;
  // The parent is asked for what follows this action, so the children are passed over and the run
  // goes on behind them.
  return parent->GetNextAction(context, TRef<IQXAction>(static_cast<IQXAction*>(this)));
}

// --- TQXElseAction --------------------------------------------------------------------

bool TQXElseAction::Execute() {
  FResult = false;
  bool ok = true;
  TRef<IQXAction> parent = GetParent();
  if (TRef<IQXSwitchAction> switchA = parent ? parent.As<IQXSwitchAction>() : nullptr) {
    // Else answers for the cases before it, so a sibling after it is an error and FResult stays
    // false.
    if (GetNextSibling()) {
      SendMessage("Error : Else must be the last child of Switch!", TStatusTag::Error);
      ok = false;
    } else {
      FResult = !switchA->CaseFound();
    }
  } else {
    TRef<IQXAction> prev = GetPrevSibling();
    // Walks back past disabled siblings and past actions of other types, so other steps may stand
    // between the decision and its Else. If Prev Action Failed reports the same action type as If
    // .. Then and is found here too; another Else is not.
    while (prev && !(prev->GetEnabled() && prev->GetActionType() == TQXActionType::atIfThenAction))
      prev = prev->GetPrevSibling();
    TRef<IDecisionAction> decision = prev ? prev.As<IDecisionAction>() : nullptr;
    if (!decision) {
      SendMessage(
          "Error : Previous Sibling Action must be an \"If Then\" Action, or the Parent Action must be a Switch "
          "Action!",
          TStatusTag::Error);
      ok = false;
    } else {
      FResult = !decision->TestResult();
    }
  }
  // The error paths arrive here with FResult still false, so they are marked as skipped too, while
  // ok carries the failure to the caller.
  if (!FResult) SetActionStatus(TQXActionStatus::bsCompletedSkipped);
  return ok;
}

void TQXElseAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  // The same steering as in If .. Then, but FResult here is already the negated outcome of the
  // earlier decision.
  if (state == TQXNextActionSourceState::nsBeforeChildren && !FResult) next = TQXNextAction::naDelegateToParent;
}

namespace Actions::IfThen {
void RegisterAction() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Flow Control", &TQXIfThenAction::StaticClassInfo(), "IFTHENACTION");
  service->RegisterAction("Flow Control", &TQXElseAction::StaticClassInfo(), "ELSEACTION");
  service->RegisterAction("Flow Control", &TQXIfPrevFailedAction::StaticClassInfo(), "PREVFAILEDACTION");
}
}  // namespace Actions::IfThen

}  // namespace Kestro::Core
