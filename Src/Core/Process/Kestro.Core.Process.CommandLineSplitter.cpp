#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"

#include <algorithm>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

namespace Kestro::Core {

void TCommandLineSplitter::AddText(std::string_view text) {
  for (char c : text) {
    switch (FState) {
      case TState::Blank:
      case TState::Word:
        if (c == ' ' || c == '\t' || c == '\n') {
          if (FState == TState::Word) {
            FWords.push_back(std::move(FWord));
            FWord.clear();
          }
          FState = TState::Blank;
        } else if (c == '\\') {
          FEscapeFrom = FState;
          FState = TState::Escape;
        } else if (c == '\'') {
          FState = TState::Single;
        } else if (c == '"') {
          FState = TState::Double;
        } else {
          FWord += c;
          FState = TState::Word;
        }
        break;
      case TState::Escape:
        // A backslash-new-line is removed; it does not start a word.
        if (c != '\n') {
          FWord += c;
          FState = TState::Word;
        } else {
          FState = FEscapeFrom;
        }
        break;
      case TState::Single:
        if (c == '\'')
          FState = TState::Word;
        else
          FWord += c;
        break;
      case TState::Double:
        if (c == '"')
          FState = TState::Word;
        else if (c == '\\')
          FState = TState::DoubleEscape;
        else
          FWord += c;
        break;
      case TState::DoubleEscape:
        if (c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n') {
          if (c != '\n') FWord += c;
          FState = TState::Double;
        } else {
          FWord += '\\';
          FState = TState::Double;
          AddText(std::string_view(&c, 1));
        }
        break;
    }
  }
}

void TCommandLineSplitter::AddWordText(std::string_view text) {
  if (FState == TState::Blank || FState == TState::Word) {
    FWord.append(text);
    FState = TState::Word;
    return;
  }
  // Inside a quote or after a backslash the text reads as the single-quoted
  // word it stands for.
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'')
      quoted += "'\\''";
    else
      quoted += ch;
  }
  AddText(quoted + "'");
}

bool TCommandLineSplitter::Finish(std::vector<std::string>& words, std::string& error) {
  words.clear();
  error.clear();
  switch (FState) {
    case TState::Escape:
      error = "Trailing backslash in command line";
      break;
    case TState::Single:
      error = "Unterminated single quote in command line";
      break;
    case TState::Double:
    case TState::DoubleEscape:
      error = "Unterminated double quote in command line";
      break;
    case TState::Word:
      FWords.push_back(std::move(FWord));
      break;
    case TState::Blank:
      break;
  }
  const bool ok = error.empty();
  if (ok) words = std::move(FWords);
  FWords.clear();
  FWord.clear();
  FState = TState::Blank;
  return ok;
}

namespace {

// `value`'s characters as the splitter reads them inside `quote`: in single
// quotes a quote ends the quoted text, so it becomes an escaped quote and
// the quote begins again; in double quotes a backslash escapes a quote and
// a backslash.
void AppendQuotedText(std::string& text, std::string_view value, char quote) {
  for (char c : value) {
    if (quote == '\'' && c == '\'')
      text += "'\\''";
    else if (quote == '"' && (c == '"' || c == '\\'))
      text.append({'\\', c});
    else
      text += c;
  }
}

}  // namespace

std::string QuotedWord(std::string_view value, char quote) {
  if (quote != '\'' && quote != '"') return std::string(value);
  std::string text(1, quote);
  text.reserve(value.size() + 2);
  AppendQuotedText(text, value, quote);
  text += quote;
  return text;
}

std::string TCommandLineSplitter::QuoteValue(std::string_view value, TTextKind kind,
                                             const std::vector<TSecretTexts::TPlace>& whole,
                                             std::vector<std::string>* forms) const {
  std::string text;
  text.reserve(value.size() + 2);
  TState state = FState;
  const bool outsideQuotes = state == TState::Blank || state == TState::Word;
  if (kind == TTextKind::Made && whole.empty() && outsideQuotes) return std::string(value);
  // The places kept whole: a Secret is one place from end to end.
  const std::vector<TSecretTexts::TPlace> all{{0, value.size()}};
  const std::vector<TSecretTexts::TPlace>& places = kind == TTextKind::Secret ? all : whole;
  size_t at = 0;
  if ((state == TState::Escape || state == TState::DoubleEscape) && !value.empty()) {
    // The typed backslash takes the first character: as it is, either way.
    text += value.front();
    at = 1;
    state = state == TState::Escape ? TState::Word : TState::Double;
  }
  const char quote = state == TState::Single ? '\'' : state == TState::Double ? '"' : '\0';
  // Emits value[from, to): inside quotes as quoted text; outside them with
  // its quotes and backslashes escaped, its blanks left to separate words
  // except in a place kept whole, whose blanks are escaped and whose line
  // breaks are quoted (a backslash before one would remove it).
  auto emit = [&](size_t from, size_t to, bool kept) {
    if (from >= to) return;
    const std::string_view part = value.substr(from, to - from);
    if (quote) {
      AppendQuotedText(text, part, quote);
      return;
    }
    for (char c : part) {
      if (kept && c == '\n') {
        text += "'\n'";
        continue;
      }
      if (c == '"' || c == '\'' || c == '\\' || (kept && (c == ' ' || c == '\t'))) text += '\\';
      text += c;
    }
  };
  for (const TSecretTexts::TPlace& place : places) {
    const size_t from = std::max(place.At, at), to = std::min(place.At + place.Length, value.size());
    if (from >= to) continue;
    emit(at, from, false);
    // The form the place takes in the line: from its first character (the
    // one a typed backslash took, when it starts the value) to its last.
    const size_t formStart = place.At < at ? text.size() - 1 : text.size();
    emit(from, to, true);
    if (forms) {
      std::string form = text.substr(formStart);
      if (form != value.substr(place.At, to - place.At)) forms->push_back(std::move(form));
    }
    at = to;
  }
  emit(at, value.size(), false);
  return text;
}

void TCommandLineText::AddText(std::string_view text) {
  FSplitter.AddText(text);
  FText.append(text);
}

void TCommandLineText::AddValue(std::string_view value, TTextKind kind) {
  const std::vector<TSecretTexts::TPlace> secrets = TSecretTexts::Find(value);
  std::vector<std::string> forms;
  std::string quoted = FSplitter.QuoteValue(value, kind, secrets, &forms);
  // Only the secret's own form is a secret: the rest of the value (its
  // other lines, the words beside it) is shown as it is.
  for (const std::string& form : forms) TSecretTexts::Add(form);
  FSplitter.AddText(quoted);
  FText += quoted;
}

bool TrySplitCommandLine(std::string_view text, std::vector<std::string>& words, std::string& error) {
  TCommandLineSplitter splitter;
  splitter.AddText(text);
  return splitter.Finish(words, error);
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string error;
  if (!TrySplitCommandLine(text, words, error)) throw EArgumentException(error);
  return words;
}

}  // namespace Kestro::Core
