/*
 * Expands property texts, reads one variable's text and lists the references that cannot be read,
 * each time through a chain built for that call: a root descriptor, a resolver over it, and an
 * engine over both. A text without "%" or "$" is answered before the chain is built. The string
 * forms end in RunPipeline, which turns the engine's descriptor into text, while the forms that
 * need pieces, a single variable or parse errors build the same chain themselves and call another
 * engine method. The state that links nested expansions is the anti-recursion guard: overloads
 * without one make it and forward, and the callback installed by RegisterTypes passes on the one
 * it receives.
 */
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.Resolver.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parser.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Picks the engine method RunPipeline calls. Masking of passwords is a separate flag, so it is not
// a mode here.
enum class TMode { Expand, Defaults };

// Only "%" and "$" start references: a text without either is its own
// expansion, and needs no pipeline.
bool IsPlain(std::string_view value) {
  // Two vectorised byte searches beat one search for either character.
  return !std::memchr(value.data(), '%', value.size()) && !std::memchr(value.data(), '$', value.size());
}

// One evaluation pipeline: root descriptor, resolver and engine, made for
// this call only.
std::string RunPipeline(const TRef<IExpressionEngineOptions>& engineOptions, const TRef<IQXProject>& project,
                        const TRef<IVariableNameSpace>& variableNamespace, const std::string& value,
                        const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions, bool mask,
                        TMode mode) {
  // Must stay ahead of the chain: a plain text comes back unchanged without the namespace, project
  // or guard being touched.
  if (IsPlain(value)) return value;
  // The root comes first because the resolver and the engine both take it; handing them the same
  // one makes names resolve against the objects the engine evaluates with.
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project, variableNamespace);
  // `mask` goes to the resolver here and to the engine below. Both need the same value, since a
  // password can be reached by a plain reference or through a member.
  auto resolver = MakeObject<TVariableSenseResolver>(variableNamespace, root, mask);
  auto engine = MakeObject<TExpressionEngine>(engineOptions, resolver, variableNamespace, root, antiRecursion, mask);
  // The guard is passed again although the engine was constructed with it: the constructor and the
  // expansion methods each take one, and both must be the caller's for a cycle that began further
  // out to be noticed.
  TRef<IDescriptor> descriptor = mode == TMode::Defaults
                                     ? engine->ExpandExpressionDefaults(value, antiRecursion, raiseExceptions)
                                     : engine->ExpandExpression(value, antiRecursion, raiseExceptions);
  // A null descriptor means nothing could be made of the text, and it reads as "" so that callers
  // who do not raise still get a string.
  return descriptor ? descriptor->ToString() : std::string();
}

// Called first by the expanding forms that require a namespace, so a null one is reported there
// and not deep inside the resolver.
void AssertNamespace(const TRef<IVariableNameSpace>& variableNamespace) {
  Assert(static_cast<bool>(variableNamespace), "Need a variable namespace");
}

}  // namespace

std::string TExpressionExpander::ExpandExpression(const TRef<IQXProject>& project,
                                                  const TRef<IVariableNameSpace>& variableNamespace,
                                                  const std::string& value,
                                                  const TRef<IVariableAntiRecursion>& antiRecursion,
                                                  bool raiseExceptions) {
  AssertNamespace(variableNamespace);
  return RunPipeline(nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, false,
                     TMode::Expand);
}

// Does not call AssertNamespace: a text without references returns from RunPipeline before the
// namespace is needed.
std::string TExpressionExpander::ExpandExpressionDefault(const TRef<IQXProject>& project,
                                                         const TRef<IVariableNameSpace>& variableNamespace,
                                                         const std::string& value,
                                                         const TRef<IVariableAntiRecursion>& antiRecursion,
                                                         bool raiseExceptions) {
  if (value.empty()) return std::string();
  return RunPipeline(nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, false,
                     TMode::Defaults);
}

std::string TExpressionExpander::SafeExpandExpression(const TRef<IQXProject>& project,
                                                      const TRef<IVariableNameSpace>& variableNamespace,
                                                      const std::string& value,
                                                      const TRef<IVariableAntiRecursion>& antiRecursion,
                                                      bool raiseExceptions) {
  // Differs from ExpandExpression in the mask flag alone; the mode is the same, so non-password
  // variables expand alike in both.
  AssertNamespace(variableNamespace);
  return RunPipeline(nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, true,
                     TMode::Expand);
}

std::string TExpressionExpander::ExpandExpression(const TRef<IQXProject>& project,
                                                  const TRef<IVariableNameSpace>& variableNamespace,
                                                  const std::string& value, bool raiseExceptions) {
  // Checked before the plain-text shortcut, so a null namespace is reported even for a text that
  // would not have used it.
  AssertNamespace(variableNamespace);
  // RunPipeline tests this too; testing here also saves creating a guard for a text that has
  // nothing to expand.
  if (IsPlain(value)) return value;
  return ExpandExpression(project, variableNamespace, value, NewVariableAntiRecursion(), raiseExceptions);
}

std::string TExpressionExpander::ExpandExpressionDefault(const TRef<IQXProject>& project,
                                                         const TRef<IVariableNameSpace>& variableNamespace,
                                                         const std::string& value, bool raiseExceptions) {
  if (IsPlain(value)) return value;
  return ExpandExpressionDefault(project, variableNamespace, value, NewVariableAntiRecursion(), raiseExceptions);
}

std::string TExpressionExpander::SafeExpandExpression(const TRef<IQXProject>& project,
                                                      const TRef<IVariableNameSpace>& variableNamespace,
                                                      const std::string& value, bool raiseExceptions) {
  AssertNamespace(variableNamespace);
  if (IsPlain(value)) return value;
  return SafeExpandExpression(project, variableNamespace, value, NewVariableAntiRecursion(), raiseExceptions);
}

std::vector<TExpandedPiece> TExpressionExpander::ExpandExpressionPieces(
    const TRef<IQXProject>& project, const TRef<IVariableNameSpace>& variableNamespace, const std::string& value) {
  AssertNamespace(variableNamespace);
  // A plain text is one piece of the project's own text. An empty one gives no pieces, in line
  // with ExpandPieces, which leaves empty pieces out.
  if (IsPlain(value)) return value.empty() ? std::vector<TExpandedPiece>{} : std::vector<TExpandedPiece>{{value, false}};
  // One guard serves both the engine's constructor and the ExpandPieces call, so the whole
  // expansion is tracked in one place.
  TRef<IVariableAntiRecursion> antiRecursion = NewVariableAntiRecursion();
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project, variableNamespace);
  auto resolver = MakeObject<TVariableSenseResolver>(variableNamespace, root, false);
  auto engine = MakeObject<TExpressionEngine>(nullptr, resolver, variableNamespace, root, antiRecursion, false);
  return engine->ExpandPieces(value, antiRecursion);
}

std::string TExpressionExpander::ReadVariableText(const TRef<IVariableNameSpace>& variableNamespace,
                                                  const TRef<IVariable>& variable,
                                                  const TRef<IVariableAntiRecursion>& antiRecursion) {
  AssertNamespace(variableNamespace);
  if (!variable) return std::string();
  // Reusing the caller's guard lets a cycle that leads back through this read be caught. A new
  // guard knows only what happens from here on.
  TRef<IVariableAntiRecursion> guard = antiRecursion ? antiRecursion : NewVariableAntiRecursion();
  // The pipeline of an expansion (RunPipeline), reading the one variable.
  TRef<IQXProject> project = variableNamespace->GetProject().As<IQXProject>();
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project, variableNamespace);
  auto resolver = MakeObject<TVariableSenseResolver>(variableNamespace, root, false);
  auto engine = MakeObject<TExpressionEngine>(nullptr, resolver, variableNamespace, root, guard, false);
  // The variable object is expanded directly instead of by parsing its name, so no name look-up
  // can pick another variable in its place.
  TRef<IDescriptor> value = engine->ExpandVariable(variable, guard);
  return value ? value->ToString() : std::string();
}

std::string TExpressionExpander::ExpandExpressionWithOptions(const TRef<IExpressionExpanderOptions>& options,
                                                             const TRef<IQXProject>& project,
                                                             const TRef<IVariableNameSpace>& variableNamespace,
                                                             const std::string& value, bool raiseExceptions) {
  TRef<IVariableAntiRecursion> antiRecursion = NewVariableAntiRecursion();
  AssertNamespace(variableNamespace);
  // The expander's options and the engine's are different interfaces, so the two flags are copied
  // across. With null `options` the engine's options keep their initial values.
  auto engineOptions = MakeObject<TExpressionEngineOptions>();
  if (options) {
    engineOptions->SetIgnoreDollarExpressions(options->GetIgnoreDollarExpressions());
    engineOptions->SetIgnorePercentExpressions(options->GetIgnorePercentExpressions());
  }
  return RunPipeline(engineOptions, project, variableNamespace, value, antiRecursion, raiseExceptions, false,
                     TMode::Expand);
}

namespace {

// One parse error as a problem, its place counted from `base` on.
TExpressionExpander::TProblem ProblemOf(const TRef<IParseError<TVariableSenseParserErrorType>>& error, size_t base) {
  using ET = TVariableSenseParserErrorType;
  TExpressionExpander::TProblem problem;
  problem.Message = error->GetDescription();
  // The place is the news; the category is known.
  if (constexpr std::string_view category = "[Expression Error]: "; problem.Message.starts_with(category))
    problem.Message.erase(0, category.size());
  // Offsets count from 1 within the text that was parsed, and `base` is the number of UTF-16 units
  // already cut off before it. With base 5, an error at offset 2 is character 7 of the whole text.
  problem.Character = static_cast<int32_t>(base) + error->GetTextPositionRange()->GetStartPosition()->GetOffset();
  // Only these error types can set UnknownName. The others leave it false, which also makes
  // ParseProblems stop after them.
  switch (error->GetErrorType()) {
    case ET::UnknownNameSpaceOrObject:
    case ET::UnknownVariableOrObject:
    case ET::UnknownVariable:
    case ET::UnknownObject:
    case ET::UnknownProperty: {
      // The description quotes the name; a blank one is no name but a
      // reference without one ("50% done").
      const size_t open = problem.Message.find('"'), close = problem.Message.find('"', open + 1);
      // Takes what stands between the first two quotes: in `Unknown "Foo"` open is 8 and close 12,
      // so 3 characters from 9 are read. Without a pair of quotes Name stays empty and the problem
      // does not count as an unknown name.
      if (open != std::string::npos && close != std::string::npos)
        problem.Name = problem.Message.substr(open + 1, close - open - 1);
      // Trimming serves this test only; Name keeps the text as quoted.
      problem.UnknownName = !TrimControlsAndSpaces(problem.Name).empty();
      break;
    }
    default: break;
  }
  return problem;
}

}  // namespace

std::vector<TExpressionExpander::TProblem> TExpressionExpander::ParseProblems(
    const TRef<IQXProject>& project, const TRef<IVariableNameSpace>& variableNamespace, const std::string& value) {
  std::vector<TProblem> problems;
  // A null namespace gives an empty list here instead of failing the assertion, so an empty list
  // does not prove that a check took place.
  if (IsPlain(value) || !variableNamespace) return problems;
  // The pipeline of an expansion (RunPipeline), parsing only.
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project, variableNamespace, TObjectNames::ForCheck);
  auto resolver = MakeObject<TVariableSenseResolver>(variableNamespace, root, false);
  auto engine = MakeObject<TExpressionEngine>(nullptr, resolver, variableNamespace, root, NewVariableAntiRecursion(),
                                              false);
  // The run stops at the first reference it cannot read. A check reads on
  // after a reference whose only fault is its unknown name, from the text
  // after its closing "%" or ")", so that every unknown name is named.
  std::string_view rest = value;
  size_t base = 0;  // UTF-16 units of `value` before `rest`
  while (!IsPlain(rest)) {
    TRef<IParseErrors<TVariableSenseParserErrorType>> errors = engine->ParseErrors(std::string(rest));
    const int count = errors ? errors->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
      TProblem problem = ProblemOf(errors->GetError(i), base);
      // Only unknown names are merged, and against all earlier passes too, because `problems`
      // spans the whole walk. A repeated name is skipped but does not end the walk, so names after
      // it are still found.
      if (problem.UnknownName && std::any_of(problems.begin(), problems.end(), [&](const TProblem& p) {
            return p.UnknownName && SameTextAZ(p.Name, problem.Name);
          }))
        continue;
      problems.push_back(std::move(problem));
    }
    // No error means the rest can be read to its end; a last error of another kind gives no sure
    // place to resume. Base 0 is enough because only the flag is looked at.
    if (count == 0 || !ProblemOf(errors->GetError(count - 1), 0).UnknownName) break;
    // The error ends at the reference's closing token.
    const int closing = errors->GetError(count - 1)->GetTextPositionRange()->GetEndPosition()->GetOffset();
    // `closing` counts UTF-16 units from 1, while `rest` is indexed in bytes. For "%é%" closing is
    // 3, so unit index 2 becomes byte 3, the second "%". An end before the first character is
    // mapped to the text's size, which stops the walk below.
    const size_t at = closing >= 1 ? ByteOffsetOfUtf16(rest, static_cast<size_t>(closing - 1)) : rest.size();
    // Resuming anywhere but just after a closing token could read the tail of one reference as the
    // start of another.
    if (at >= rest.size() || (rest[at] != '%' && rest[at] != ')')) break;
    // The two advance in different units: `base` in UTF-16 units, `rest` in bytes. For "%é%" that
    // is 3 and 4. At least one byte goes each time, so the loop ends.
    base += static_cast<size_t>(closing);
    rest.remove_prefix(at + 1);
  }
  return problems;
}

TRef<IExpressionExpanderOptions> TExpressionExpander::CreateOptions() {
  return MakeObject<TExpressionExpanderOptions>();
}

namespace ExpressionExpander {

void RegisterTypes() {
  // The lambda captures nothing, so it holds no object alive and can be installed before any
  // project exists. It forwards the guard it is given; a new one here would hide a cycle that runs
  // through several variables.
  SetNamespaceExpressionExpander([](bool useDefault, const TRef<IQXProject>& project,
                                    const TRef<IVariableNameSpace>& variableNamespace, const std::string& value,
                                    const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions) {
    return useDefault
               ? TExpressionExpander::ExpandExpressionDefault(project, variableNamespace, value, antiRecursion,
                                                              raiseExceptions)
               : TExpressionExpander::ExpandExpression(project, variableNamespace, value, antiRecursion,
                                                       raiseExceptions);
  });
}

}  // namespace ExpressionExpander

}  // namespace Kestro::Core
