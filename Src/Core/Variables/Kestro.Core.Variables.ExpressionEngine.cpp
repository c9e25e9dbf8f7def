#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"

#include <algorithm>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Boolean.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.DateTime.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Integer.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

using NT = TVariableSenseASTNodeType;

namespace {

// The levels of nesting taken on this thread, across engines (a variable's
// reset builds an engine of its own through its namespace).
thread_local int t_NestingDepth = 0;
thread_local TTextKind t_SeenKind = TTextKind::Project;

TRef<IDescriptor> TextDescriptor(std::string text, TTextKind kind) {
  return MakeObject<TTextDescriptor>(std::move(text), kind);
}

// The most guarded of two kinds (a value read at any depth of a text).
TTextKind MostGuarded(TTextKind a, TTextKind b) { return a > b ? a : b; }

// Read from the node's own range: the position getters hand out copies.
int StartOffset(const TRef<IASTVariableSenseBaseNode>& node) {
  return node->GetTextPositionRange()->GetStartPosition()->GetOffset();
}
int EndOffset(const TRef<IASTVariableSenseBaseNode>& node) {
  return node->GetTextPositionRange()->GetEndPosition()->GetOffset();
}

// The text form a variant-typed variable's value is evaluated as, by the
// variant type code of its untyped value.
TVariableType TypeOfVariant(uint16_t code, TVariableType fallback) {
  switch (code) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64:
      return TVariableType::btInteger;
    case varSingle: case varDouble: case varCurrency: return TVariableType::btDouble;
    case varDate: return TVariableType::btDateTime;
    case varOleStr: case varString: case varUString: return TVariableType::btString;
    case varBoolean: return TVariableType::btBoolean;
    default: return fallback;
  }
}

}  // namespace

std::string TExpressionNesting::TooDeepMessage() {
  return "Expressions are nested more than " + std::to_string(MaxDepth) +
         " levels deep (references inside references, or variables whose values refer to further variables).";
}

void TExpressionNesting::Enter() {
  if (t_NestingDepth >= MaxDepth) throw Exception(TooDeepMessage());
  ++t_NestingDepth;
}

void TExpressionNesting::Leave() noexcept {
  if (t_NestingDepth > 0) --t_NestingDepth;
}

int TExpressionNesting::Depth() noexcept { return t_NestingDepth; }

TOutsideValueWatch::TOutsideValueWatch() noexcept : FOuterSeen(t_SeenKind) { t_SeenKind = TTextKind::Project; }
TOutsideValueWatch::~TOutsideValueWatch() { t_SeenKind = MostGuarded(t_SeenKind, FOuterSeen); }
bool TOutsideValueWatch::Seen() const noexcept { return IsFromOutsideKind(t_SeenKind); }
TTextKind TOutsideValueWatch::Kind() const noexcept { return Seen() ? TTextKind::Outside : TTextKind::Made; }
void TOutsideValueWatch::NoteFromOutside(TTextKind kind) noexcept { t_SeenKind = MostGuarded(t_SeenKind, kind); }

TExpressionEngine::TExpressionEngine(const TRef<IExpressionEngineOptions>& options,
                                     const TRef<IObjectTypeResolver>& resolver,
                                     const TRef<IVariableNameSpace>& variableNameSpace,
                                     const TRef<IRootDescriptor>& rootDescriptor,
                                     const TRef<IVariableAntiRecursion>& antiRecursion, bool maskPasswordVars)
    : FOptions(options),
      FResolver(resolver),
      FRootDescriptor(rootDescriptor),
      FVariableNameSpace(variableNameSpace),
      FAntiRecursion(antiRecursion),
      FMaskPasswordVars(maskPasswordVars) {
  FParser.IgnoreDollar = options && options->GetIgnoreDollarExpressions();
  FParser.IgnorePercent = options && options->GetIgnorePercentExpressions();
}

const TRef<IVariableSenseParser>& TExpressionEngine::Parser() {
  if (!FParser.Parser) {
    auto parserOptions = MakeObject<TVariableSenseParserOptions>();
    parserOptions->SetIgnoreDollarExpressions(FParser.IgnoreDollar);
    parserOptions->SetIgnorePercentExpressions(FParser.IgnorePercent);
    FParser.Parser = TVariableSenseParser::CreateParser(parserOptions, FResolver, FAntiRecursion);
  }
  return FParser.Parser;
}

TRef<IParseErrors<TVariableSenseParserErrorType>> TExpressionEngine::ParseErrors(const std::string& text) {
  return Parser()->Parse(text)->GetErrors();
}

// --- IExpressionEngine ---------------------------------------------------------

bool TExpressionEngine::TryExpand(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                                  TRef<IDescriptor>& descriptor, std::string& errorMessage) {
  descriptor = nullptr;
  errorMessage.clear();
  return InternalTryExpand(text, antiRecursion, errorMessage, descriptor);
}

bool TExpressionEngine::TryExpandDefaults(const std::string& text,
                                          const TRef<IVariableAntiRecursion>& antiRecursion,
                                          TRef<IDescriptor>& descriptor, std::string& errorMessage) {
  FDefaults = true;
  bool result = false;
  try {
    result = TryExpand(text, antiRecursion, descriptor, errorMessage);
  } catch (...) {
    FDefaults = false;
    throw;
  }
  FDefaults = false;
  return result;
}

TRef<IDescriptor> TExpressionEngine::ExpandExpression(const std::string& text,
                                                      const TRef<IVariableAntiRecursion>& antiRecursion,
                                                      bool throwIfNotParsable) {
  TRef<IDescriptor> descriptor;
  std::string errorMessage;
  if (!InternalTryExpand(text, antiRecursion, errorMessage, descriptor) && throwIfNotParsable)
    throw EInvalidExpressionException(errorMessage);
  return descriptor;
}

TRef<IDescriptor> TExpressionEngine::ExpandExpressionDefaults(const std::string& text,
                                                              const TRef<IVariableAntiRecursion>& antiRecursion,
                                                              bool throwIfNotParsable) {
  FDefaults = true;
  TRef<IDescriptor> result;
  try {
    result = ExpandExpression(text, antiRecursion, throwIfNotParsable);
  } catch (...) {
    FDefaults = false;
    throw;
  }
  FDefaults = false;
  return result;
}

void TExpressionEngine::PushState() {
  FParserStack.push_back(std::move(FParser));
  FParser = TParserLevel{nullptr, FOptions && FOptions->GetIgnoreDollarExpressions(), false};
}

void TExpressionEngine::PopState() {
  if (FParserStack.empty()) return;
  FParser = std::move(FParserStack.back());
  FParserStack.pop_back();
}

// --- expander callback ----------------------------------------------------------

std::string TExpressionEngine::Expand(bool useDefault, const TRef<IVariableNameSpace>&,
                                      const TRef<IVariableAntiRecursion>& antiRecursion, const std::string& value,
                                      bool raiseExceptions) {
  PushState();
  std::string result;
  try {
    TRef<IDescriptor> descriptor = useDefault ? ExpandExpressionDefaults(value, antiRecursion, raiseExceptions)
                                              : ExpandExpression(value, antiRecursion, raiseExceptions);
    if (descriptor) result = descriptor->ToString();
  } catch (...) {
    PopState();
    throw;
  }
  PopState();
  return result;
}

TVariableExpanderFunc TExpressionEngine::ExpanderFunc() {
  return [this](bool useDefault, const TRef<IVariableNameSpace>& ns, const TRef<IVariableAntiRecursion>& ar,
                const std::string& value, bool raise) { return Expand(useDefault, ns, ar, value, raise); };
}

TRef<IDescriptor> TExpressionEngine::ExpandVariable(const TRef<IVariable>& variable,
                                                    const TRef<IVariableAntiRecursion>& antiRecursion) {
  TRef<IVariable> used = variable;
  if (std::find(FExpandedVariables.begin(), FExpandedVariables.end(), variable) != FExpandedVariables.end()) {
    TRef<IVariable> overridden;
    if (!FVariableNameSpace || !FVariableNameSpace->TryFindOverridden(variable, overridden) || !overridden)
      return TextDescriptor(std::string(), TTextKind::Made);
    used = overridden;
  }
  FExpandedVariables.push_back(used);
  TRef<IDescriptor> result;
  try {
    result = GetVariableValue(used, antiRecursion, false, true);
  } catch (...) {
    FExpandedVariables.pop_back();
    throw;
  }
  FExpandedVariables.pop_back();
  return result;
}

// --- expansion ------------------------------------------------------------------------

bool TExpressionEngine::InternalTryExpand(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                                          std::string& errorMessage, TRef<IDescriptor>& descriptor) {
  errorMessage.clear();
  descriptor = nullptr;
  if (text.empty()) {
    descriptor = TextDescriptor(std::string(), TTextKind::Project);
    return true;
  }
  try {
    TExpressionNesting::Enter();
    TScopeExit level([] { TExpressionNesting::Leave(); });
    TPieces pieces = GetDescriptorsIn(text, antiRecursion, errorMessage);
    descriptor = pieces.empty() ? TextDescriptor(text, TTextKind::Project) : CoerceToSame(pieces);
    // A text that is one function reference keeps the function's
    // descriptor, whose value is computed when read: read it here once, so
    // that its failure is this expansion's error and not the caller's.
    // (A joined text is a new text descriptor: only a lone piece can be one.)
    if (pieces.size() == 1 && descriptor && descriptor.As<IFunctionDescriptor>()) descriptor->GetValue();
    return errorMessage.empty();
  } catch (const Exception& e) {
    errorMessage = e.Message();
    descriptor = nullptr;
    return false;
  }
}

void TExpressionEngine::InternalExpandExpression(const std::string& text,
                                                 const TRef<IVariableAntiRecursion>& antiRecursion,
                                                 TRef<IDescriptor>& descriptor, bool raise) {
  std::string errorMessage;
  if (!InternalTryExpand(text, antiRecursion, errorMessage, descriptor) && raise) throw Exception(errorMessage);
}

namespace {

// The first top-level reference that the parse did not complete: one that
// an error starts in, that has no end, that does not end with its closing
// token (recovery can end a reference on the text after it), or that runs
// to the end of the text where an error was reported. -1 when every
// reference is complete.
int FirstFailingReference(const TRef<IASTNodeList<TVariableSenseASTNodeType>>& children,
                          const TRef<IParseErrors<TVariableSenseParserErrorType>>& errors,
                          const std::u16string& text) {
  std::vector<int> errorStarts;
  for (int i = 0, n = errors->GetCount(); i < n; ++i)
    errorStarts.push_back(errors->GetError(i)->GetTextPositionRange()->GetStartPosition()->GetOffset());
  const int length = static_cast<int>(text.size());
  for (int i = 0, n = children->GetCount(); i < n; ++i) {
    TRef<IASTVariableSenseBaseNode> child = children->GetItem(i);
    if (child->GetNodeType() == NT::Escaped) continue;
    if (auto node = child.As<IASTVariableSenseNode>(); node && node->GetIsInvalid()) return i;
    int start = StartOffset(child), end = EndOffset(child);
    if (start < 1 || end - start < 2 || end - 1 > length) return i;
    for (int e : errorStarts)
      if (start <= e && e < end) return i;
    // Reaching the end of the text inside the reference: a complete one
    // that ends the text leaves no error at the end.
    if (end - 1 == length)
      for (int e : errorStarts)
        if (e == end) return i;
    char16_t closing = text[static_cast<size_t>(start - 1)] == u'%' ? u'%' : u')';
    if (text[static_cast<size_t>(end - 2)] != closing) return i;
  }
  return -1;
}

}  // namespace

namespace {

bool IsSimpleNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Most texts are plain text around %NAME% references to variables. Those
// are expanded here without the parser, with the same result: the name is
// looked up as the parser's resolver looks up a lone name (as a variable
// first), and the value is read as for a parsed reference. Anything else
// (a "$", a member, a namespace, "%%", "!", a name that is no variable, an
// open reference, text the parser would read differently) leaves `pieces`
// untouched and answers False, and the parser takes the text.
bool TExpressionEngine::TryGetSimpleDescriptors(const std::string& text,
                                                const TRef<IVariableAntiRecursion>& antiRecursion,
                                                TPieces& pieces) {
  if (FParser.IgnorePercent || !FVariableNameSpace) return false;
  struct TReference {
    size_t Open, Close;  // byte offsets of the two "%"
    TRef<IVariable> Variable;
  };
  std::vector<TReference> references;
  bool ascii = true;
  for (size_t i = 0, n = text.size(); i < n; ++i) {
    const char c = text[i];
    if (c == '$' || c == '\0') return false;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c != '%') continue;
    size_t close = i + 1;
    while (close < n && IsSimpleNameChar(text[close])) ++close;
    if (close == i + 1 || close == n || text[close] != '%') return false;
    references.push_back({i, close, nullptr});
    i = close;
  }
  // The parser reads text as UTF-16: bytes that are not UTF-8 come out
  // changed, which only the parser's path reproduces.
  if (!ascii && !IsValidUtf8(text)) return false;
  for (TReference& reference : references) {
    const std::string name = text.substr(reference.Open + 1, reference.Close - reference.Open - 1);
    if (!FVariableNameSpace->TryResolveVariable(name, reference.Variable) || !reference.Variable) return false;
  }
  // A text that is one reference keeps the value's own descriptor; any
  // other is joined into one text here, as `CoerceToSame` would join the
  // pieces.
  if (references.size() == 1 && references[0].Open == 0 && references[0].Close + 1 == text.size()) {
    TRef<IDescriptor> value = GetVariableValue(references[0].Variable, antiRecursion, false, true);
    const TTextKind kind = ReferenceKind(references[0].Variable, value);
    TOutsideValueWatch::Note(kind);
    pieces.push_back({std::move(value), kind});
    return true;
  }
  std::string joined;
  joined.reserve(text.size());
  size_t from = 0;
  TTextKind kind = TTextKind::Project;
  bool any = false;
  auto join = [&](TTextKind piece) {
    kind = any ? JoinedTextKind(kind, piece) : piece;
    any = true;
  };
  for (const TReference& reference : references) {
    if (reference.Open > from) join(TTextKind::Project);
    joined.append(text, from, reference.Open - from);
    if (TRef<IDescriptor> value = GetVariableValue(reference.Variable, antiRecursion, false, true)) {
      std::string piece = value->ToString();
      if (!piece.empty()) join(ReferenceKind(reference.Variable, value));
      joined += piece;
    }
    from = reference.Close + 1;
  }
  if (from < text.size()) join(TTextKind::Project);
  joined.append(text, from, std::string::npos);
  TOutsideValueWatch::Note(kind);
  pieces.push_back({TextDescriptor(std::move(joined), kind), kind});
  return true;
}

TExpressionEngine::TPieces TExpressionEngine::GetDescriptorsIn(const std::string& text,
                                                               const TRef<IVariableAntiRecursion>& antiRecursion,
                                                               std::string& errorMessage, bool joinable) {
  TPieces pieces;
  errorMessage.clear();
  // Only "%" and "$" start references: a text without either has none, and
  // the parse (which would find none) is left out.
  if (text.find_first_of("%$") == std::string::npos) return pieces;
  // The quick path joins its pieces: it serves only a caller that takes
  // them joined.
  if (joinable && TryGetSimpleDescriptors(text, antiRecursion, pieces)) return pieces;
  auto add = [&](TRef<IDescriptor> piece, TTextKind kind) {
    TOutsideValueWatch::Note(kind);
    pieces.push_back({std::move(piece), kind});
  };
  TRef<IVariableSenseParseData> parse = Parser()->Parse(text);
  TRef<IASTVariableSenseBaseNode> source = parse->GetAST();
  TRef<IParseErrors<TVariableSenseParserErrorType>> errors = parse->GetErrors();
  for (int i = 0, n = errors->GetCount(); i < n; ++i) {
    if (i > 0) errorMessage += "|";
    errorMessage += errors->GetError(i)->GetDescription();
  }
  if (!source || source->GetChildNodeCount() == 0) return pieces;

  const std::u16string text16 = Utf8ToUtf16(text);
  const int length = static_cast<int>(text16.size());
  // Characters from..to (1-based, inclusive) as written.
  auto addText = [&](int from, int to) {
    from = std::max(from, 1);
    to = std::min(to, length);
    if (to >= from)
      add(TextDescriptor(Utf16ToUtf8(std::u16string_view(text16).substr(static_cast<size_t>(from - 1),
                                                                        static_cast<size_t>(to - from + 1))),
                         TTextKind::Project),
          TTextKind::Project);
  };

  TRef<IASTNodeList<TVariableSenseASTNodeType>> children = source->GetChildNodes();
  // With raising off the text must survive a reference the parser could
  // not read: from that reference on, the text is kept as written.
  const int failing = errors->GetCount() > 0 ? FirstFailingReference(children, errors, text16) : -1;
  int prevEnd = 1;
  for (int i = 0, n = children->GetCount(); i < n; ++i) {
    TRef<IASTVariableSenseBaseNode> child = children->GetItem(i);
    const int start = StartOffset(child);
    addText(prevEnd, start - 1);
    if (i == failing) {
      addText(start, length);
      return pieces;
    }
    switch (child->GetNodeType()) {
      case NT::VariableExpression: {
        // A variable's value, or a member's result: of the kind of the
        // value it came from.
        auto reference = child.As<IASTVariableExpressionNode>();
        TRef<IASTVariableSenseBaseNode> last = child->GetChildNodes()->Last();
        TRef<IDescriptor> value = GetValueOfVariableExpression(reference, antiRecursion);
        TTextKind kind = value ? value->GetTextKind() : TTextKind::Made;
        if (last && last->GetNodeType() == NT::VariableName && reference->GetVariable())
          kind = ReferenceKind(reference->GetVariable(), value);
        add(value, kind);
        break;
      }
      case NT::ObjectExpression: {
        TRef<IDescriptor> value = GetValueOfObjectExpression(child.As<IASTObjectExpressionNode>(), antiRecursion);
        add(value, value ? value->GetTextKind() : TTextKind::Made);
        break;
      }
      case NT::Escaped:
        add(TextDescriptor(child.As<IASTEscapedNode>()->GetUnEscapedValue(), TTextKind::Project),
            TTextKind::Project);
        break;
      default: break;
    }
    prevEnd = EndOffset(child);
  }
  addText(prevEnd, length);
  return pieces;
}

bool TExpressionEngine::IsFromOutside(const TRef<IVariable>& variable) {
  return variable && IsFromOutsideKind(VariableValueKind(variable));
}

TTextKind TExpressionEngine::ReferenceKind(const TRef<IVariable>& variable, const TRef<IDescriptor>& value) {
  // The value GetVariableValue made carries the variable's kind (a value
  // stored, an environment's, a password's), or that of what its text read
  // at this use (a macro, a default not yet read): at least a value.
  return value ? ValueTextKind(value->GetTextKind()) : VariableValueKind(variable);
}

std::vector<TExpandedPiece> TExpressionEngine::ExpandPieces(const std::string& text,
                                                            const TRef<IVariableAntiRecursion>& antiRecursion) {
  std::vector<TExpandedPiece> result;
  if (text.find_first_of("%$") == std::string::npos) {
    if (!text.empty()) result.push_back({text, TTextKind::Project});
    return result;
  }
  try {
    TExpressionNesting::Enter();
    TScopeExit level([] { TExpressionNesting::Leave(); });
    std::string errorMessage;
    TPieces pieces = GetDescriptorsIn(text, antiRecursion, errorMessage, /*joinable=*/false);
    if (!errorMessage.empty()) throw EInvalidExpressionException(errorMessage);
    // No piece: the parser found no reference, and the text is its own
    // expansion (as InternalTryExpand takes it).
    if (pieces.empty()) result.push_back({text, TTextKind::Project});
    for (const TPiece& piece : pieces) {
      std::string value = piece.Value ? piece.Value->ToString() : std::string();
      if (value.empty()) continue;
      // Two passwords side by side are two: each stays whole.
      if (!result.empty() && result.back().Kind == piece.Kind && piece.Kind != TTextKind::Secret)
        result.back().Text += value;
      else
        result.push_back({std::move(value), piece.Kind});
    }
  } catch (const EInvalidExpressionException&) {
    throw;
  } catch (const Exception& e) {
    // As ExpandExpression reports every failure of its expansion.
    throw EInvalidExpressionException(e.Message());
  }
  return result;
}

TRef<IDescriptor> TExpressionEngine::CoerceToSame(const TPieces& pieces) {
  if (pieces.size() == 1) {
    // A lone reference keeps its value's own descriptor, unless the
    // reference knows its value to be more guarded than the descriptor
    // says (a variable from outside that holds a number).
    const TPiece& lone = pieces.front();
    if (!lone.Value || lone.Value->GetTextKind() >= lone.Kind) return lone.Value;
    return TextDescriptor(lone.Value->ToString(), lone.Kind);
  }
  std::string joined;
  TTextKind kind = TTextKind::Project;
  bool any = false;
  // A reference without a value (null piece) contributes no text.
  for (const TPiece& piece : pieces) {
    if (!piece.Value) continue;
    std::string text = piece.Value->ToString();
    if (text.empty()) continue;
    kind = any ? JoinedTextKind(kind, piece.Kind) : piece.Kind;
    any = true;
    joined += text;
  }
  return TextDescriptor(std::move(joined), kind);
}

// --- node values ------------------------------------------------------------------------

// The last child of a reference or argument node, after the functions among
// its children have received their arguments; null for none.
TRef<IASTVariableSenseBaseNode> TExpressionEngine::LastChildPrepared(const TNode& node,
                                                                     const TRef<IVariableAntiRecursion>& antiRecursion) {
  if (!node) return nullptr;
  if (node->GetChildNodeCount() > 0) PopulateFunctionParameters(node, antiRecursion);
  return node->GetChildNodes()->Last();
}

// The function descriptor of a function node (null when it has none).
TRef<IDescriptor> TExpressionEngine::FunctionDescriptorOf(const TNode& functionNode) {
  auto function = functionNode.As<IASTFunctionExpressionNode>();
  return function ? TRef<IDescriptor>(function->GetDescriptor().As<IFunctionDescriptor>()) : nullptr;
}

TRef<IDescriptor> TExpressionEngine::GetValueOfVariableExpression(const TRef<IASTVariableExpressionNode>& node,
                                                                  const TRef<IVariableAntiRecursion>& antiRecursion) {
  TRef<IASTVariableSenseBaseNode> last = LastChildPrepared(node, antiRecursion);
  if (!last) return nullptr;
  switch (last->GetNodeType()) {
    case NT::VariableName: {
      TRef<IVariable> variable = node->GetVariable();
      if (!variable) {
        auto name = last.As<IASTNameNode>();
        return TextDescriptor(name ? name->GetName() : std::string(), TTextKind::Project);
      }
      auto vd = node->GetDescriptor().As<IVariableDescriptor>();
      return GetVariableValue(variable, antiRecursion, vd && vd->GetUseDefault(), node->GetExpandExpression());
    }
    case NT::FunctionExpression: return FunctionDescriptorOf(last);
    default: return nullptr;
  }
}

TRef<IDescriptor> TExpressionEngine::GetValueOfObjectExpression(const TRef<IASTObjectExpressionNode>& node,
                                                                const TRef<IVariableAntiRecursion>& antiRecursion) {
  TRef<IASTVariableSenseBaseNode> last = LastChildPrepared(node, antiRecursion);
  if (!last) return nullptr;
  TRef<IDescriptor> value;
  switch (last->GetNodeType()) {
    case NT::ObjectName: value = last.As<IASTObjectNameNode>()->GetDescriptor(); break;
    case NT::ObjectProperty: value = last.As<IASTObjectPropertyNode>()->GetDescriptor(); break;
    case NT::FunctionExpression: value = FunctionDescriptorOf(last); break;
    default: throw Exception("Unknown node type passed to GetValueOf IASTObjectExpressionNode.");
  }
  if (value) TOutsideValueWatch::Note(value->GetTextKind());
  return value;
}

TRef<IDescriptor> TExpressionEngine::GetValueOfParameter(const TRef<IASTFunctionParameterNode>& node,
                                                         const TRef<IVariableAntiRecursion>& antiRecursion) {
  TExpressionNesting::Enter();
  TScopeExit level([] { TExpressionNesting::Leave(); });
  // Only the last piece of an argument counts.
  TRef<IASTVariableSenseBaseNode> last = LastChildPrepared(node, antiRecursion);
  if (!last) return nullptr;
  switch (last->GetNodeType()) {
    case NT::ObjectExpression:
      return GetValueOfObjectExpression(last.As<IASTObjectExpressionNode>(), antiRecursion);
    case NT::ObjectName: return last.As<IASTObjectNameNode>()->GetDescriptor();
    case NT::ObjectProperty: return last.As<IASTObjectPropertyNode>()->GetDescriptor();
    case NT::VariableExpression:
      return GetValueOfVariableExpression(last.As<IASTVariableExpressionNode>(), antiRecursion);
    case NT::FunctionExpression:
      return FunctionDescriptorOf(last);
    case NT::Literal: return TextDescriptor(last.As<IASTLiteralNode>()->GetStringLiteral(), TTextKind::Project);
    default: throw Exception("Unknown node type passed to GetValueOf IASTFunctionParameterNode.");
  }
}

void TExpressionEngine::PopulateFunctionParameters(const TNode& parent,
                                                   const TRef<IVariableAntiRecursion>& antiRecursion) {
  TRef<IASTNodeList<TVariableSenseASTNodeType>> children = parent->GetChildNodes();
  for (int i = 0, n = children->GetCount(); i < n; ++i) {
    TNode child = children->GetItem(i);
    if (child->GetNodeType() != NT::FunctionExpression) continue;
    TDescriptorParameters params = EvaluateParameters(child, antiRecursion);
    if (auto fd = FunctionDescriptorOf(child).As<IFunctionDescriptor>()) fd->SetParameters(params);
  }
}

TDescriptorParameters TExpressionEngine::EvaluateParameters(const TNode& functionNode,
                                                            const TRef<IVariableAntiRecursion>& antiRecursion) {
  TDescriptorParameters params;
  TRef<IASTNodeList<TVariableSenseASTNodeType>> children = functionNode->GetChildNodes();
  for (int i = 0, n = children->GetCount(); i < n; ++i) {
    TRef<IDescriptor> value =
        GetValueOfParameter(children->GetItem(i).As<IASTFunctionParameterNode>(), antiRecursion);
    // An argument without a value ends the list.
    if (!value) break;
    params.push_back(value->ToString());
  }
  return params;
}

TRef<IDescriptor> TExpressionEngine::GetVariableValue(const TRef<IVariable>& variable,
                                                      const TRef<IVariableAntiRecursion>& antiRecursion,
                                                      bool useDefault, bool expand) {
  // Callers normally hand the guard of their chain; without one the
  // engine's own serves.
  TRef<IVariableAntiRecursion> guard = antiRecursion ? antiRecursion : FAntiRecursion;
  if (!guard) guard = NewVariableAntiRecursion();
  const bool defaults = useDefault || FDefaults;
  // What the variable holds (read after its value: a macro's reading makes
  // its kind); a default is the project's text.
  auto kind = [&] { return defaults ? TTextKind::Made : VariableValueKind(variable); };
  TVariableType type = variable->GetVariableType();
  if (type == TVariableType::btVariant && variable->CanConvertToString())
    type = TypeOfVariant(variable->GetVariantType(), type);
  const TVariableExpanderFunc expander = ExpanderFunc();
  auto asString = [&] { return variable->GetAsString(expander, guard, true); };
  auto asVariant = [&] { return variable->GetAsVariant(expander, guard, true); };
  auto text = [&](std::string value) {
    const TTextKind k = kind();
    TOutsideValueWatch::Note(k);
    return TextDescriptor(std::move(value), k);
  };
  auto noted = [&](TRef<IDescriptor> value) {
    TOutsideValueWatch::Note(value->GetTextKind());
    return value;
  };
  switch (type) {
    case TVariableType::btVariant: return TextDescriptor(std::string(), TTextKind::Made);
    case TVariableType::btInteger:
      if (!variable->GetFormatString().empty()) return text(asString());
      return noted(MakeObject<TIntegerDescriptor>(asVariant().ToInt64(), kind()));
    case TVariableType::btDouble:
      if (!variable->GetFormatString().empty()) return text(asString());
      return noted(MakeObject<TNumericDescriptor>(asVariant().ToDouble(), kind()));
    case TVariableType::btDateTime:
      if (!variable->GetFormatString().empty()) return text(asString());
      return noted(MakeObject<TDateTimeDescriptor>(asVariant().ToDouble(), kind()));
    case TVariableType::btBoolean: return noted(MakeObject<TBooleanDescriptor>(asVariant().ToBoolean(), kind()));
    case TVariableType::btPassword: {
      TOutsideValueWatch::Note(TTextKind::Secret);
      if (FMaskPasswordVars) return TextDescriptor("*****", TTextKind::Secret);
      // Read in clear for the action that uses it, and noted as it stands
      // and as read, so that wherever a text made from it is shown the
      // password is masked (and an error met in reading it quotes none of
      // it). A password handed over or set is data, its text as written;
      // the default the project wrote is the project's text, read here as
      // a string's is ("%%" is "%", "%T%" the value of T). Whatever it
      // reads, the whole is the password: one secret.
      const bool written = defaults ? DefaultIsData(variable) : IsData(variable);
      std::string value = defaults ? variable->GetDefaultValue() : asString();
      TSecretTexts::Add(value);
      if (written || !expand) return TextDescriptor(std::move(value), TTextKind::Secret);
      TRef<IDescriptor> expanded = ExpandVariableText(variable, std::move(value), guard);
      std::string read = expanded ? expanded->ToString() : std::string();
      TSecretTexts::Add(read);
      return TextDescriptor(std::move(read), TTextKind::Secret);
    }
    case TVariableType::btString: break;
  }
  // An environment value is the system's text, data as a value handed over
  // is: inserted as written, never read as an expression (a commit message
  // "fix: see %DeployPw%" would otherwise hand the password over, and a
  // "$(x)" of no variable would fail the action).
  if (variable->GetVariableScope() == TVariableScope::vtEnvironment) {
    TOutsideValueWatch::Note(TTextKind::Outside);
    return TextDescriptor(defaults ? variable->GetDefaultValue() : asString(), TTextKind::Outside);
  }
  // The masking form shows a variable whose default refers to a password
  // through its default, expanded with the passwords masked: its value would
  // show the password in clear.
  const bool secret = FMaskPasswordVars && TVariableNamespace::IsSecret(variable, FVariableNameSpace);
  if (!expand) {
    if (secret) return TextDescriptor("*****", TTextKind::Secret);
    return text(defaults ? variable->GetDefaultValue() : asString());
  }

  // A value stored into the variable is data, and so is a default a reset
  // read (also a macro's, read just now), and a default that is data
  // itself: its text as it stands. Asked after the value is had, as a
  // macro's reading makes it so.
  std::string source = defaults || secret ? variable->GetDefaultValue() : asString();
  // A default that is data is read as it stands; from outside the project
  // or made by it, the guarded kind.
  if (!secret && (defaults ? DefaultIsData(variable) : IsData(variable))) {
    if (!defaults) return text(std::move(source));
    TOutsideValueWatch::Note(TTextKind::Outside);
    return TextDescriptor(std::move(source), TTextKind::Outside);
  }
  return ExpandVariableText(variable, std::move(source), guard);
}

bool TExpressionEngine::IsData(const TRef<IVariable>& variable) {
  auto internals = variable.As<IVariableInternals>();
  return internals && internals->GetIsData();
}

bool TExpressionEngine::DefaultIsData(const TRef<IVariable>& variable) {
  auto internals = variable.As<IVariableInternals>();
  return internals && internals->GetDefaultIsData();
}

TRef<IDescriptor> TExpressionEngine::ExpandVariableText(const TRef<IVariable>& variable, std::string source,
                                                        const TRef<IVariableAntiRecursion>& guard) {
  // A value without "%" or "$" refers to nothing: it is its own expansion,
  // and no reference to guard against comes from it.
  if (source.find_first_of("%$") == std::string::npos) return TextDescriptor(std::move(source), TTextKind::Made);
  const bool guarded = !variable->GetIsMacro();
  const std::string key = guarded ? UnicodeLowerCase(variable->GetFullName()) : std::string();
  if (guarded && !guard->TryPushVariable(key))
    throw EVariableRecursionException("Recursive Variable reference found : " + variable->GetName());
  TRef<IDescriptor> result;
  try {
    InternalExpandExpression(source, guard, result, true);
  } catch (...) {
    if (guarded && !guard->TryPopVariable(key))
      throw EVariableRecursionException("Recursion protection failed : " + variable->GetName());
    throw;
  }
  if (guarded && !guard->TryPopVariable(key))
    throw EVariableRecursionException("Recursion protection failed : " + variable->GetName());
  return result;
}

}  // namespace Kestro::Core
