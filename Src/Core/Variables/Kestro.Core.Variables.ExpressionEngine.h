// The expression engine: turns one text into the descriptor whose text is
// the expanded text. It parses the text (the parser asks the resolver what
// each name is), evaluates each top-level reference to a descriptor, keeps
// the plain text between references, and joins the pieces. A text that is
// exactly one reference keeps that reference's typed descriptor. String
// variables, and a password's default, are expanded again when referenced
// (not a value handed over or set into a password: that is data, its text as
// written; nor the value a reset read from a default: a default is read
// once); the anti-recursion guard stops cycles and a depth limit stops
// chains that are too deep.
//
// One engine serves one expansion call on one thread; the expander builds it
// (with a fresh root descriptor and resolver) and it also serves as the
// expander callback with which variables expand their own texts during that
// expansion.
#pragma once

#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.AST.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parser.h"

namespace Kestro::Core {

class TExpressionEngineOptions : public TIgnoreExpressionsOptions<IExpressionEngineOptions> {};

// The nesting budget of expansion on one thread, shared by every engine
// and resolver there: each expansion of a text (also a variable's text
// expanded inside another one), each reference the parser reads inside
// another one and each function argument evaluated inside another one takes
// one level while it runs. Past `MaxDepth` levels the expansion fails with
// `TooDeepMessage` instead of exhausting the stack.
class TExpressionNesting {
 public:
  static constexpr int MaxDepth = 256;
  static std::string TooDeepMessage();
  // Takes a level; raises the error when none is left.
  static void Enter();
  static void Leave() noexcept;
  // The levels taken on this thread.
  static int Depth() noexcept;
};

// The most guarded kind of the values the expansions on this thread read
// (Kestro.Core.Utils.TextKind.h), at any depth (also inside the value of a
// project variable they read), while the watch stands: a variable's reset
// stores the text its default read as that kind of value. Watches may
// nest; an outer one sees what an inner one saw.
class TOutsideValueWatch {
 public:
  TOutsideValueWatch() noexcept;
  ~TOutsideValueWatch();
  TOutsideValueWatch(const TOutsideValueWatch&) = delete;
  TOutsideValueWatch& operator=(const TOutsideValueWatch&) = delete;
  // Whether a value from outside the project (or a password) was read.
  bool Seen() const noexcept;
  // The kind of a text stored from what was read: Outside when Seen (a
  // password among other text is found by the secrets list), Made else.
  TTextKind Kind() const noexcept;

 private:
  friend class TExpressionEngine;
  // Notes a value read of `kind`; only one from outside (or a password)
  // changes what the watch says, and only that touches the thread's state.
  static void Note(TTextKind kind) noexcept {
    if (IsFromOutsideKind(kind)) NoteFromOutside(kind);
  }
  static void NoteFromOutside(TTextKind kind) noexcept;
  TTextKind FOuterSeen;
};

class TExpressionEngine : public TWeakReferencedObject, public IExpressionEngine {
 public:

  // `options` may be null.
  TExpressionEngine(const TRef<IExpressionEngineOptions>& options, const TRef<IObjectTypeResolver>& resolver,
                    const TRef<IVariableNameSpace>& variableNameSpace, const TRef<IRootDescriptor>& rootDescriptor,
                    const TRef<IVariableAntiRecursion>& antiRecursion, bool maskPasswordVars);

  bool TryExpand(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                 TRef<IDescriptor>& descriptor, std::string& errorMessage) override;
  bool TryExpandDefaults(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                         TRef<IDescriptor>& descriptor, std::string& errorMessage) override;
  TRef<IDescriptor> ExpandExpression(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                                     bool throwIfNotParsable) override;
  TRef<IDescriptor> ExpandExpressionDefaults(const std::string& text,
                                             const TRef<IVariableAntiRecursion>& antiRecursion,
                                             bool throwIfNotParsable) override;
  TRef<IVariableNameSpace> GetVariableNameSpace() override { return FVariableNameSpace; }
  void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) override { FVariableNameSpace = value; }
  void PushState() override;
  void PopState() override;

  // The expander callback: expands `value` with a parser of its own (the
  // current one is restored afterwards); `variableNameSpace` is not used.
  std::string Expand(bool useDefault, const TRef<IVariableNameSpace>& variableNameSpace,
                     const TRef<IVariableAntiRecursion>& antiRecursion, const std::string& value,
                     bool raiseExceptions);
  // `Expand` as the callback type handed to variables; valid while this
  // engine lives.
  TVariableExpanderFunc ExpanderFunc();

  // The errors that expanding `text` meets in reading it, found with the
  // parser the expansion uses (names are looked up, nothing is evaluated).
  TRef<IParseErrors<TVariableSenseParserErrorType>> ParseErrors(const std::string& text);

  // Expands `text` (raising errors as ExpandExpression does) into its
  // pieces: each top-level reference's variable value, and the project's
  // text between them (as written, or what a function or object of the
  // text made). Neighbours of one kind are joined; empty pieces are left
  // out.
  std::vector<TExpandedPiece> ExpandPieces(const std::string& text,
                                           const TRef<IVariableAntiRecursion>& antiRecursion);

  // Whether the variable's value did not come from the project (see
  // TExpandedPiece::FromOutside).
  static bool IsFromOutside(const TRef<IVariable>& variable);
  // The kind of a reference to `variable` whose value `value` (as
  // GetVariableValue made it) is: the variable's own kind, or what its text
  // read at this use (a macro, a password's default); at least a value.
  static TTextKind ReferenceKind(const TRef<IVariable>& variable, const TRef<IDescriptor>& value);

  // Expands one variable directly; a variable already being expanded this
  // way is replaced by the variable it overrides (empty text when none).
  TRef<IDescriptor> ExpandVariable(const TRef<IVariable>& variable,
                                   const TRef<IVariableAntiRecursion>& antiRecursion);

 private:
  using TNode = TRef<IASTVariableSenseBaseNode>;
  // A piece of an expanded text: its value, and what kind of text it is.
  struct TPiece {
    TRef<IDescriptor> Value;
    TTextKind Kind;
  };
  using TPieces = std::vector<TPiece>;

  bool InternalTryExpand(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                         std::string& errorMessage, TRef<IDescriptor>& descriptor);
  void InternalExpandExpression(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                                TRef<IDescriptor>& descriptor, bool raise);
  // The pieces of `text`: its own text and each top-level reference's
  // value. With `joinable` the pieces may come joined (a caller that joins
  // them anyway).
  TPieces GetDescriptorsIn(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                           std::string& errorMessage, bool joinable = true);
  // The pieces as one descriptor of their joined kind (a lone piece keeps
  // its own descriptor).
  static TRef<IDescriptor> CoerceToSame(const TPieces& pieces);

  TRef<IDescriptor> GetValueOfVariableExpression(const TRef<IASTVariableExpressionNode>& node,
                                                 const TRef<IVariableAntiRecursion>& antiRecursion);
  TRef<IDescriptor> GetValueOfObjectExpression(const TRef<IASTObjectExpressionNode>& node,
                                               const TRef<IVariableAntiRecursion>& antiRecursion);
  TRef<IDescriptor> GetValueOfParameter(const TRef<IASTFunctionParameterNode>& node,
                                        const TRef<IVariableAntiRecursion>& antiRecursion);
  TNode LastChildPrepared(const TNode& node, const TRef<IVariableAntiRecursion>& antiRecursion);
  static TRef<IDescriptor> FunctionDescriptorOf(const TNode& functionNode);
  void PopulateFunctionParameters(const TNode& parent, const TRef<IVariableAntiRecursion>& antiRecursion);
  TDescriptorParameters EvaluateParameters(const TNode& functionNode,
                                           const TRef<IVariableAntiRecursion>& antiRecursion);
  TRef<IDescriptor> GetVariableValue(const TRef<IVariable>& variable,
                                     const TRef<IVariableAntiRecursion>& antiRecursion, bool useDefault,
                                     bool expand);
  // `source`, the text of `variable`, expanded under the guard (the
  // variable may not be read again inside it).
  TRef<IDescriptor> ExpandVariableText(const TRef<IVariable>& variable, std::string source,
                                       const TRef<IVariableAntiRecursion>& guard);
  // Whether the variable's value is data, never read again
  // (IVariableInternals::GetIsData).
  static bool IsData(const TRef<IVariable>& variable);
  // Whether the variable's default is data, never read as an expression
  // (IVariableInternals::SetDefaultAsData).
  static bool DefaultIsData(const TRef<IVariable>& variable);
  bool TryGetSimpleDescriptors(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                               TPieces& pieces);
  // The parser for the current level, made on first use: most texts are
  // expanded without one.
  const TRef<IVariableSenseParser>& Parser();

  // A parser level: the parser once made, and the options it is made with.
  struct TParserLevel {
    TRef<IVariableSenseParser> Parser;
    bool IgnoreDollar = false;
    bool IgnorePercent = false;
  };

  TRef<IExpressionEngineOptions> FOptions;
  std::vector<TParserLevel> FParserStack;
  TRef<IObjectTypeResolver> FResolver;
  TParserLevel FParser;
  TRef<IRootDescriptor> FRootDescriptor;
  TRef<IVariableNameSpace> FVariableNameSpace;
  std::vector<TRef<IVariable>> FExpandedVariables;
  bool FDefaults = false;
  TRef<IVariableAntiRecursion> FAntiRecursion;
  bool FMaskPasswordVars;
};

}  // namespace Kestro::Core
