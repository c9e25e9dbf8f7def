// The one entry to the expression language: turns a property text with
// variable references and expressions (%Name%, $(Name), namespace-qualified
// names, object paths and functions) into its expanded text against a
// variable namespace and a project.
//
// Every call builds its own root descriptor, resolver, parser and engine and
// drops them when it returns; nothing is cached between calls, so calls are
// re-entrant and any thread may expand (a guard object must not be shared
// between threads). Nested expansions (a variable whose default refers to
// other variables) come back here through the namespace's expander with the
// same anti-recursion guard, so a reference cycle is caught.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"

namespace Kestro::Core {

class IExpressionExpanderOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IExpressionExpanderOptions, "{38BDD785-EAD2-46C6-838F-DBE1CE080BDA}")
  // "$(" references are read as plain text.
  virtual bool GetIgnoreDollarExpressions() = 0;
  virtual void SetIgnoreDollarExpressions(bool value) = 0;
  // "%" references are read as plain text.
  virtual bool GetIgnorePercentExpressions() = 0;
  virtual void SetIgnorePercentExpressions(bool value) = 0;
};

class TExpressionExpanderOptions : public TIgnoreExpressionsOptions<IExpressionExpanderOptions> {};

// `project` may be null (no project objects). `variableNamespace` is where
// name look-ups start; a null namespace fails the assertion "Need a variable
// namespace" (except in the Default form with an empty text). With
// `raiseExceptions` an expansion error raises (EInvalidExpressionException
// for parse errors, the error itself otherwise); without it the result is the
// text as far as it could be expanded (a reference that cannot be read stays
// as written) or "" when nothing could be made of it.
class TExpressionExpander {
 public:
  TExpressionExpander() = delete;

  static std::string ExpandExpression(const TRef<IQXProject>& project,
                                      const TRef<IVariableNameSpace>& variableNamespace, const std::string& value,
                                      const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions);
  // Every variable reference yields the variable's default value; an empty
  // `value` gives "" without building anything.
  static std::string ExpandExpressionDefault(const TRef<IQXProject>& project,
                                             const TRef<IVariableNameSpace>& variableNamespace,
                                             const std::string& value,
                                             const TRef<IVariableAntiRecursion>& antiRecursion,
                                             bool raiseExceptions);
  // Password variables read "*****" (a plain reference) or "****" (through a
  // member).
  static std::string SafeExpandExpression(const TRef<IQXProject>& project,
                                          const TRef<IVariableNameSpace>& variableNamespace,
                                          const std::string& value,
                                          const TRef<IVariableAntiRecursion>& antiRecursion, bool raiseExceptions);

  // The same with a new anti-recursion guard.
  static std::string ExpandExpression(const TRef<IQXProject>& project,
                                      const TRef<IVariableNameSpace>& variableNamespace, const std::string& value,
                                      bool raiseExceptions);
  // ExpandExpression (with a new guard) with the kind of the whole text
  // (Kestro.Core.Utils.TextKind.h): the project's text where it read no
  // value, else the kind its pieces join to (a text that is one password
  // is a Secret, one read from a file name or a program's output is from
  // outside).
  static TKindedText ExpandExpressionKinded(const TRef<IQXProject>& project,
                                            const TRef<IVariableNameSpace>& variableNamespace,
                                            const std::string& value, bool raiseExceptions);
  static std::string ExpandExpressionDefault(const TRef<IQXProject>& project,
                                             const TRef<IVariableNameSpace>& variableNamespace,
                                             const std::string& value, bool raiseExceptions);
  static std::string SafeExpandExpression(const TRef<IQXProject>& project,
                                          const TRef<IVariableNameSpace>& variableNamespace,
                                          const std::string& value, bool raiseExceptions);

  // ExpandExpression (with a new guard, raising), in pieces: the project's
  // text and each variable value a top-level reference put in, in order, so
  // that a caller that reads the result as syntax (a command line) can take
  // a value as data (TExpandedPiece).
  static std::vector<TExpandedPiece> ExpandExpressionPieces(const TRef<IQXProject>& project,
                                                            const TRef<IVariableNameSpace>& variableNamespace,
                                                            const std::string& value);

  // The text of `variable` as a reference to it in `variableNamespace`
  // reads it (under `antiRecursion`, a new guard when null), for a reader
  // that is no property text: a script or a member of the variable. A
  // password's default that the project wrote is read there ("%T%-pw"
  // reads t-pw, "ab%%cd" ab%cd) and noted as a secret, as for an action;
  // a password handed over or set is its text as written.
  static std::string ReadVariableText(const TRef<IVariableNameSpace>& variableNamespace,
                                      const TRef<IVariable>& variable,
                                      const TRef<IVariableAntiRecursion>& antiRecursion = nullptr);

  // With a new guard; `options` says which reference forms are read.
  static std::string ExpandExpressionWithOptions(const TRef<IExpressionExpanderOptions>& options,
                                                 const TRef<IQXProject>& project,
                                                 const TRef<IVariableNameSpace>& variableNamespace,
                                                 const std::string& value, bool raiseExceptions);

  static TRef<IExpressionExpanderOptions> CreateOptions();

  // What keeps `value` from expanding, found as the run finds it (the
  // run's own engine and parser, the "%%" and "$$(" escapes read as the
  // run reads them) without evaluating anything: each reference to a name
  // that neither `variableNamespace` (with the namespaces it reaches) nor
  // the project's objects and the built-in functions define, once per
  // name, and each place the text cannot be read at all (a "$(" that opens
  // no reference, a reference left open). Empty for a text that expands.
  struct TProblem {
    bool UnknownName = false;  // else the text cannot be read there
    std::string Name;          // the unknown name
    std::string Message;       // the parser's description, without "[Expression Error]: "
    int32_t Character = 0;     // where, counted in UTF-16 code units from 1
  };
  static std::vector<TProblem> ParseProblems(const TRef<IQXProject>& project,
                                             const TRef<IVariableNameSpace>& variableNamespace,
                                             const std::string& value);
};

// What a text that cannot be expanded is told: most such texts meant a
// literal "%" or "$(".
inline constexpr const char* ExpansionEscapesHint = "(a literal \"%\" is written \"%%\", a literal \"$(\" \"$$(\")";

namespace ExpressionExpander {
// Installs the expander as the one with which every variable namespace
// expands its variables' texts (ExpandExpressionDefault when a variable asks
// for defaults, ExpandExpression otherwise). Called once at start-up; until
// then namespaces have no expander.
void RegisterTypes();
}  // namespace ExpressionExpander

}  // namespace Kestro::Core
