#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"

#include <cstring>
#include <string_view>

#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.Resolver.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parser.h"

namespace Kestro::Core {

namespace {

enum class TMode { Expand, Defaults };

// Only "%" and "$" start references: a text without either is its own
// expansion, and needs no pipeline.
bool IsPlain(const std::string& value) {
  // Two vectorised byte searches beat one search for either character.
  return !std::memchr(value.data(), '%', value.size()) && !std::memchr(value.data(), '$', value.size());
}

// One evaluation pipeline: root descriptor, resolver and engine, made for
// this call only.
std::string RunPipeline(const TRef<IExpressionEngineOptions>& engineOptions, const TRef<IQXProject>& project,
                        const TRef<IVariableNameSpace>& variableNamespace, const std::string& value,
                        const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions, bool mask,
                        TMode mode) {
  if (IsPlain(value)) return value;
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project);
  auto resolver = MakeObject<TVariableSenseResolver>(variableNamespace, root, mask);
  auto engine = MakeObject<TExpressionEngine>(engineOptions, resolver, variableNamespace, root, antiRecursion, mask);
  TRef<IDescriptor> descriptor = mode == TMode::Defaults
                                     ? engine->ExpandExpressionDefaults(value, antiRecursion, raiseExceptions)
                                     : engine->ExpandExpression(value, antiRecursion, raiseExceptions);
  return descriptor ? descriptor->ToString() : std::string();
}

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
  AssertNamespace(variableNamespace);
  return RunPipeline(nullptr, project, variableNamespace, value, antiRecursion, raiseExceptions, true,
                     TMode::Expand);
}

std::string TExpressionExpander::ExpandExpression(const TRef<IQXProject>& project,
                                                  const TRef<IVariableNameSpace>& variableNamespace,
                                                  const std::string& value, bool raiseExceptions) {
  AssertNamespace(variableNamespace);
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

std::string TExpressionExpander::ExpandExpressionWithOptions(const TRef<IExpressionExpanderOptions>& options,
                                                             const TRef<IQXProject>& project,
                                                             const TRef<IVariableNameSpace>& variableNamespace,
                                                             const std::string& value, bool raiseExceptions) {
  TRef<IVariableAntiRecursion> antiRecursion = NewVariableAntiRecursion();
  AssertNamespace(variableNamespace);
  auto engineOptions = MakeObject<TExpressionEngineOptions>();
  if (options) {
    engineOptions->SetIgnoreDollarExpressions(options->GetIgnoreDollarExpressions());
    engineOptions->SetIgnorePercentExpressions(options->GetIgnorePercentExpressions());
  }
  return RunPipeline(engineOptions, project, variableNamespace, value, antiRecursion, raiseExceptions, false,
                     TMode::Expand);
}

std::vector<std::string> TExpressionExpander::UnknownNames(const TRef<IQXProject>& project,
                                                           const TRef<IVariableNameSpace>& variableNamespace,
                                                           const std::string& value) {
  std::vector<std::string> unknown;
  if (IsPlain(value) || !variableNamespace) return unknown;
  TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(project);
  auto resolver = MakeObject<TVariableSenseResolver>(variableNamespace, root, false);
  TRef<IVariableSenseParser> parser = TVariableSenseParser::CreateParser(MakeObject<TVariableSenseParserOptions>(),
                                                                         resolver, NewVariableAntiRecursion());
  TRef<IParseErrors<TVariableSenseParserErrorType>> errors = parser->Parse(value)->GetErrors();
  using ET = TVariableSenseParserErrorType;
  for (int i = 0, n = errors ? errors->GetCount() : 0; i < n; ++i) {
    TRef<IParseError<TVariableSenseParserErrorType>> error = errors->GetError(i);
    switch (error->GetErrorType()) {
      case ET::UnknownNameSpaceOrObject:
      case ET::UnknownVariableOrObject:
      case ET::UnknownVariable:
      case ET::UnknownObject: {
        std::string text = error->GetDescription();
        // The name and the place are the news; the category is known.
        if (constexpr std::string_view category = "[Expression Error]: "; text.starts_with(category))
          text.erase(0, category.size());
        unknown.push_back(std::move(text));
        break;
      }
      default: break;
    }
  }
  return unknown;
}

TRef<IExpressionExpanderOptions> TExpressionExpander::CreateOptions() {
  return MakeObject<TExpressionExpanderOptions>();
}

namespace ExpressionExpander {

void RegisterTypes() {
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
