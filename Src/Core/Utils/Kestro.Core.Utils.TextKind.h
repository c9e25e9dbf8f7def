// What a text is, carried with the text wherever it flows (an expansion's
// pieces, a descriptor's value, a variable's value, a stack or queue item),
// so that the places that read text as syntax (a command line) or as an
// expression again (a list's "expand" flags) know it without asking where
// it came from.
//
// The kinds, from the least guarded to the most:
//   Project  the project's own text, as its file holds it: read once, where
//            the project wrote it (references are read, command-line syntax
//            is syntax). Only this kind is ever read as an expression.
//   Made     a value the project made (a variable the project set, a
//            default read once, a list of names the engine quoted): data,
//            never read as an expression again; put unquoted into a command
//            line it is the project's command-line text, as it always was.
//   Outside  a value that came from outside the project's file (a program's
//            output, a file's name or content, an INI file, a value handed
//            over, the environment, a persistent value, a build server's
//            trigger files): data, and never command-line syntax (a quote in
//            it is a character; outside quotes its blanks separate words).
//   Secret   a password's text as a whole (a password variable, a value
//            forced to a password, a credential's secret): data, never
//            syntax, and one argument (or part of one) wherever it stands.
//
// A text made of several texts takes the most guarded kind of them, except
// that a secret joined to other text is a value from outside: the secret's
// place in it is found by the secrets list (Kestro.Core.Utils.Secrets.h),
// which keeps it whole, while the rest of the text splits at its blanks.
#pragma once

#include <cstdint>
#include <string>

namespace Kestro::Core {

enum class TTextKind : uint8_t { Project = 0, Made = 1, Outside = 2, Secret = 3 };

// The kind of a text joined from a text of kind `a` and one of kind `b`,
// both not empty.
constexpr TTextKind JoinedTextKind(TTextKind a, TTextKind b) {
  if (a == b) return a;
  const TTextKind most = a > b ? a : b;
  return most == TTextKind::Secret ? TTextKind::Outside : most;
}

// The kind of a value taken from a text of kind `source` (a member's result,
// a part of it, a copy): never less guarded than `source`, and at least a
// value (a text read once is never read again).
constexpr TTextKind ValueTextKind(TTextKind source) {
  return source == TTextKind::Project ? TTextKind::Made : source;
}

// Whether a text of that kind is data that came from outside the project
// (Outside or Secret): never command-line syntax.
constexpr bool IsFromOutsideKind(TTextKind kind) { return kind >= TTextKind::Outside; }

// The name of a kind, for messages and tests.
constexpr const char* TextKindName(TTextKind kind) {
  switch (kind) {
    case TTextKind::Project: return "project text";
    case TTextKind::Made: return "value the project made";
    case TTextKind::Outside: return "value from outside";
    case TTextKind::Secret: return "password";
  }
  return "";
}

// A text with its kind.
struct TKindedText {
  std::string Text;
  TTextKind Kind = TTextKind::Made;
};

}  // namespace Kestro::Core
