// Fuzzes the expression lexer and parser with arbitrary bytes as property
// text. Besides the sanitizers' checks it asserts what must hold for every
// input: nothing is raised, the tokens cover the text exactly, the tree has
// only references at its top in text order, and the resolver's saved states
// are balanced.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/VariableSense/ParsingFakes.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Lexer.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Parser.h"

using namespace Kestro::Core;
using namespace Kestro::Core::Testing;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

TRef<FakeResolver> MakeResolver() {
  auto r = MakeObject<FakeResolver>();
  // Two of these names hold parentheses or dots, characters a lexer could take for syntax, so
  // input that names them can still match a known variable.
  for (const char* name : {"A", "S", "Name", "ProgramFiles(x86)", "My.Dotted"}) r->AddVariable(name);
  r->AddNamespace("Project");
  r->AddVariable("X", TVariableScope::vtProject, "Project");
  r->AddNamespace("Environment");
  r->AddVariable("PATH", TVariableScope::vtEnvironment, "Environment");
  auto rv = r->AddObject("RV");
  rv->Add("Name", FakeDescriptor::TKind::Property);
  rv->Add("Fn", FakeDescriptor::TKind::Function);
  rv->Add("Sub", FakeDescriptor::TKind::Property)->Add("Fn", FakeDescriptor::TKind::Function);
  return r;
}

// The expected text is the input with its UTF-8 repaired and cut at the first NUL, so the bytes a,
// NUL, b must give tokens that join to "a". Offsets count from 1, and each token must start at the
// end offset of the one before it.
void CheckTokens(const std::string& text) {
  std::string sanitized = SanitizeUtf8(text);
  size_t nul = sanitized.find('\0');
  if (nul != std::string::npos) sanitized.resize(nul);
  auto lexer = MakeObject<TVariableSenseLexer>(text);
  std::string joined;
  int expectedStart = 1;
  for (;;) {
    TRef<IToken<TTokenKind>> token = lexer->Next();
    Check(token->GetStartOffset() == expectedStart);
    Check(token->GetLength() >= 0);
    expectedStart = token->GetEndOffset();
    // The end token's start is checked above, but its value stays out of the joined text.
    if (token->GetTokenKind() == TTokenKind::tkEOF) break;
    joined += token->GetValue();
  }
  Check(joined == sanitized);
}

void CheckTree(const TRef<IASTNode<TVariableSenseASTNodeType>>& node, int depth) {
  // The bound stops the recursion before a very deep or cyclic tree exhausts the stack; a node at
  // depth 1000 aborts the run.
  Check(depth < 1000);
  for (int i = 0; i < node->GetChildNodeCount(); ++i)
    CheckTree(node->GetChildNodes()->GetItem(i), depth + 1);
}

void CheckParse(const std::string& text, bool ignorePercent, bool ignoreDollar) {
  auto options = MakeObject<TVariableSenseParserOptions>();
  options->SetIgnorePercentExpressions(ignorePercent);
  options->SetIgnoreDollarExpressions(ignoreDollar);
  // Each parse gets a new resolver, so the state depth checked below counts only what this parse
  // saved and released.
  auto resolver = MakeResolver();
  auto parser = TVariableSenseParser::CreateParser(options, resolver, nullptr);
  TRef<IVariableSenseParseData> data;
  try {
    data = parser->Parse(text);
  } catch (...) {
    std::abort();  // bad input must be recorded, never raised
  }
  Check(resolver->StateDepth == 0);
  auto source = data->GetAST();
  Check(static_cast<bool>(source));
  int last = 0;
  for (int i = 0; i < source->GetChildNodeCount(); ++i) {
    auto child = source->GetChildNodes()->GetItem(i);
    auto type = child->GetNodeType();
    Check(type == TVariableSenseASTNodeType::VariableExpression ||
          type == TVariableSenseASTNodeType::ObjectExpression ||
          type == TVariableSenseASTNodeType::Escaped);
    int start = child->GetStartTextPosition()->GetOffset();
    // Offsets start at 1, so the initial 0 accepts a child at the very start of the text, while
    // two children with the same start fail.
    Check(start > last);
    last = start;
  }
  CheckTree(source, 0);
  // With position 0, rfind can match only at the start, so this tests that each description begins
  // with the prefix.
  for (int i = 0; i < data->GetErrors()->GetCount(); ++i)
    Check(data->GetErrors()->GetError(i)->GetDescription().rfind(ParseErrorPrefix, 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CheckTokens(text);
  CheckParse(text, false, false);
  CheckParse(text, true, false);
  CheckParse(text, false, true);
  return 0;
}
