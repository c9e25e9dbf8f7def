/*
 * Turns a list of argument strings into calls on the registry's option definitions. Arguments are
 * applied strictly in order, starting with the default command as the current one; a plain
 * argument that names a command switches it, and later lookups try that command first. Option
 * files feed their lines back through the same loop with the same result and current command, so a
 * command named inside a file stays in force after it. The check for required options must run
 * last, since it asks each definition whether it was found. Problems are collected as error lines
 * and parsing goes on.
 */
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.Parser.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.OptionDef.h"

namespace Kestro::CommandLine {

using Core::TRef;

namespace {

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Removes one enclosing pair of double or single quotes.
std::string Unquote(const std::string& value) {
  // A lone quote character is shorter than a pair and stays as it is, while two quotes with
  // nothing between them give an empty text.
  if (value.size() >= 2) {
    char f = value.front(), l = value.back();
    if ((f == '"' || f == '\'') && (l == '"' || l == '\'')) return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string ReadFileBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  // ApplyOptionFile calls this inside its try block, so the exception ends as an error line of the
  // result.
  if (!in) throw Core::Exception("Cannot open file \"" + fileName + "\"");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string TCommandLineParseResult::GetErrorText() {
  std::string text;
  // Every error ends with a line break, the last one included; without errors the text is empty.
  for (const auto& e : FErrors) text += e + "\r\n";
  return text;
}

TCommandLineParser::TCommandLineParser(std::string ANameValueSeparator)
    : FNameValueSeparator(std::move(ANameValueSeparator)) {}

TRef<ICommandLineParseResult> TCommandLineParser::Parse() { return Parse(ProcessArguments()); }

TRef<ICommandLineParseResult> TCommandLineParser::Parse(const std::vector<std::string>& values) {
  auto result = Core::MakeObject<TCommandLineParseResult>();
  TRef<ICommandDefinition> current = TOptionsRegistry::GetDefaultCommand().Command();
  ApplyArguments(values, *result, current);
  Validate(*result);
  return result;
}

TRef<IOptionDefinition> TCommandLineParser::FindOption(const std::string& name,
                                                       const TRef<ICommandDefinition>& current) {
  TRef<IOptionDefinition> option;
  if (current->TryGetOption(name, option)) return option;
  // The current command wins over a global option of the same name. The GetIsDefault test avoids
  // searching the default command twice.
  if (!current->GetIsDefault() && TOptionsRegistry::GetDefaultCommand().Command()->TryGetOption(name, option))
    return option;
  return nullptr;
}

TRef<IOptionDefinition> TCommandLineParser::FindOptionFileOption(const TRef<ICommandDefinition>& current) {
  auto search = [](const TRef<ICommandDefinition>& command) -> TRef<IOptionDefinition> {
    TOptionList all;
    command->GetAllRegisteredOptions(all);
    for (const auto& o : all)
      if (o->GetIsOptionFile()) return o;
    return nullptr;
  };
  if (auto o = search(current)) return o;
  if (!current->GetIsDefault()) return search(TOptionsRegistry::GetDefaultCommand().Command());
  return nullptr;
}

// Absolute paths also begin with "/", so the argument counts as an option only if its name is
// registered. With the separator ":", "/out:x" looks up "out", while "/home/a" looks up "home/a"
// and is otherwise a plain argument.
bool TCommandLineParser::SlashNamesOption(const std::string& arg, const TRef<ICommandDefinition>& current) {
  std::string name = arg.substr(1);
  if (FNameValueSeparator != " ") {
    size_t p = name.find(FNameValueSeparator);
    if (p != std::string::npos) name.resize(p);
  }
  return !name.empty() && FindOption(name, current) != nullptr;
}

bool TCommandLineParser::LooksLikeOption(const std::string& arg, const TRef<ICommandDefinition>& current) {
  if (arg.empty()) return false;
  // These two prefixes count without any lookup, so with the space separator a following "-5" is
  // not taken as a value.
  if (arg[0] == '-' || arg[0] == '@') return true;
  return arg[0] == '/' && SlashNamesOption(arg, current);
}

void TCommandLineParser::ApplyArguments(const std::vector<std::string>& values, TCommandLineParseResult& result,
                                        TRef<ICommandDefinition>& current) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& arg = values[i];
    if (arg.empty()) continue;

    std::string rest;
    bool fileArgument = false;
    // The longer prefix must be tested first, or "--x" would be looked up under the name "-x".
    if (StartsWith(arg, "--")) {
      rest = arg.substr(2);
    } else if (arg[0] == '-') {
      rest = arg.substr(1);
    } else if (arg[0] == '@') {
      rest = arg.substr(1);
      fileArgument = true;
    } else if (arg[0] == '/' && SlashNamesOption(arg, current)) {
      rest = arg.substr(1);
    } else {
      ApplyPlainArgument(arg, result, current);
      continue;
    }

    if (fileArgument) {
      // "@file" reads further arguments through the option-file option.
      TRef<IOptionDefinition> option = FindOptionFileOption(current);
      // The option found here shows that option files are accepted and lends its name to the error
      // below; the file itself is read directly.
      if (!option) {
        result.AddError("Unknown command line option : " + arg);
        continue;
      }
      std::string fileName = Unquote(rest);
      if (fileName.empty()) {
        result.AddError("Option [" + option->GetLongName() + "] expected a following " + FNameValueSeparator +
                        "<value> but none was found");
        continue;
      }
      ApplyOptionFile(fileName, result, current);
      continue;
    }

    std::string name, value;
    if (FNameValueSeparator == " ") {
      name = rest;
      // Only an option that takes a value takes the next argument: a flag
      // followed by a plain argument leaves that argument alone.
      TRef<IOptionDefinition> named = FindOption(name, current);
      // An unknown name takes the next argument too, so a mistyped option with a value gives one
      // error instead of a second one for the stray value.
      const bool takesValue = !named || named->GetHasValue() || named->GetIsOptionFile();
      // The increment consumes the value, so the loop does not treat it as an argument of its own.
      // An option at the end of the list gets no value.
      if (takesValue && i + 1 < values.size() && !values[i + 1].empty() && !LooksLikeOption(values[i + 1], current))
        value = values[++i];
    } else {
      // Splits at the first separator: with ":", "--out:C:x" gives the name "out" and the value
      // "C:x". An empty separator is never searched for, as it would match at position 0 and leave
      // the name empty.
      size_t p = FNameValueSeparator.empty() ? std::string::npos : rest.find(FNameValueSeparator);
      if (p == std::string::npos) {
        name = rest;
      } else {
        name = rest.substr(0, p);
        value = Unquote(rest.substr(p + FNameValueSeparator.size()));
      }
    }

    TRef<IOptionDefinition> option = FindOption(name, current);
    if (!option) {
      result.AddError("Unknown command line option : " + arg);
      continue;
    }
    // Catches both a missing value and one that is empty after unquoting. A value given to an
    // option that takes none is not refused here but passed on to Invoke.
    if (option->GetHasValue() && value.empty()) {
      result.AddError("Option [" + name + "] expected a following " + FNameValueSeparator +
                      "<value> but none was found");
      continue;
    }
    if (option->GetIsOptionFile()) {
      ApplyOptionFile(option->GetHasValue() ? value : name, result, current);
      continue;
    }
    InvokeOption(option, name, value, result);
  }
}

void TCommandLineParser::ApplyPlainArgument(const std::string& arg, TCommandLineParseResult& result,
                                            TRef<ICommandDefinition>& current) {
  // Command names are recognised only while the default command is current; after that, a word
  // equal to a command name is an ordinary parameter.
  if (current->GetIsDefault()) {
    if (TRef<ICommandDefinition> command = TOptionsRegistry::GetCommandByName(arg)) {
      current = command;
      result.SetCommand(command);
      // Positions are counted per command, so the next plain argument fills the first unnamed
      // option of the new command.
      FUnamedIndex = 0;
      return;
    }
  }
  const TOptionList& unnamed = current->GetUnNamedOptions();
  if (FUnamedIndex >= static_cast<int>(unnamed.size())) {
    result.AddError("Unknown option : " + arg);
    return;
  }
  // The position is used up even when setting the option fails, so later arguments keep their
  // places.
  TRef<IOptionDefinition> option = unnamed[static_cast<size_t>(FUnamedIndex++)];
  if (option->GetIsOptionFile()) {
    ApplyOptionFile(arg, result, current);
    return;
  }
  InvokeOption(option, option->GetLongName(), arg, result);
}

void TCommandLineParser::InvokeOption(const TRef<IOptionDefinition>& option, const std::string& name,
                                      const std::string& value, TCommandLineParseResult& result) {
  TRef<IOptionDefInvoke> invoke = option.As<IOptionDefInvoke>();
  try {
    // Thrown inside the try block so that a definition without the interface ends as an error
    // line, just like a value that Invoke rejects.
    if (!invoke) throw Core::EIntfCastError("Interface not supported");
    invoke->Invoke(value);
  } catch (const std::exception& e) {
    result.AddError("Error setting option : " + name + " to " + value + " : " + Core::ExceptionMessage(e));
  }
}

void TCommandLineParser::ApplyOptionFile(const std::string& fileName, TCommandLineParseResult& result,
                                         TRef<ICommandDefinition>& current) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined, or a folder, is
  // reported as not existing. Relative names are resolved against the working directory, not the
  // folder of the file that names them.
  if (!std::filesystem::is_regular_file(fileName, ec)) {
    result.AddError("Parameter File [" + fileName + "] does not exist");
    return;
  }
  // A file that names itself, directly or through others, would be read
  // without end: it is refused where it comes round again.
  std::string canonical = std::filesystem::weakly_canonical(fileName, ec).string();
  // Without a canonical path the name as written has to do. A cycle spelled differently each time
  // is then stopped by the depth limit below.
  if (ec) canonical = fileName;
  if (std::find(FOpenOptionFiles.begin(), FOpenOptionFiles.end(), canonical) != FOpenOptionFiles.end()) {
    result.AddError("Error parsing Parameter File [" + fileName + "] : The parameter file includes itself");
    return;
  }
  // The list holds the files still open, so with 16 of them open a seventeenth is refused.
  if (FOpenOptionFiles.size() >= MaxOptionFileDepth) {
    result.AddError("Error parsing Parameter File [" + fileName + "] : Parameter files are nested more than " +
                    std::to_string(MaxOptionFileDepth) + " deep");
    return;
  }
  FOpenOptionFiles.push_back(canonical);
  try {
    std::string bytes = ReadFileBytes(fileName);
    const Core::TEncoding* encoding = nullptr;
    // The result is the length of the byte order mark. When it is 0 the encoding is not used and
    // the text goes through DecodeTextWithoutBom.
    size_t bom = Core::TEncoding::GetBufferEncoding(bytes, encoding, Core::TEncoding::UTF8());
    std::string text = bom > 0 ? encoding->GetString(std::string_view(bytes).substr(bom))
                               : Core::DecodeTextWithoutBom(bytes);
    Core::TStringList lines;
    lines.SetText(text);
    // Each line is one whole argument: with the space separator, "--out" and its value stand on
    // two lines, and "--out x" on one line is looked up as "out x". An option on the last line
    // cannot take a value from outside the file.
    ApplyArguments(lines.ToStringArray(), result, current);
  } catch (const std::exception& e) {
    result.AddError("Error parsing Parameter File [" + fileName + "] : " + Core::ExceptionMessage(e));
  }
  // Reached after a caught exception as well, which keeps the list balanced. Once removed, the
  // same file may be read again later in the arguments.
  FOpenOptionFiles.pop_back();
}

void TCommandLineParser::Validate(TCommandLineParseResult& result) {
  auto missed = [](const TRef<IOptionDefinition>& o) {
    if (!o->GetRequired()) return false;
    TRef<IOptionDefInvoke> invoke = o.As<IOptionDefInvoke>();
    // A required definition that lacks the invoke interface cannot show that it was found, so it
    // counts as missed.
    return !invoke || !invoke->WasFound();
  };
  auto checkNamed = [&](const TRef<ICommandDefinition>& command) {
    for (const auto& o : command->GetRegisteredOptions())
      if (missed(o)) result.AddError("Required option [" + o->GetLongName() + "] was not specified");
  };
  auto checkUnnamed = [&](const TRef<ICommandDefinition>& command) {
    for (const auto& o : command->GetUnNamedOptions())
      if (missed(o)) {
        result.AddError("Required parameter <" + o->GetShortName() + "> was not specified");
        // Unnamed options are filled in order, so only the first gap is reported.
        return;
      }
  };
  // Global requirements hold even when a command was chosen; the command's own are checked in
  // addition.
  TRef<ICommandDefinition> global = TOptionsRegistry::GetDefaultCommand().Command();
  checkNamed(global);
  checkUnnamed(global);
  if (TRef<ICommandDefinition> command = result.GetCommand()) {
    checkUnnamed(command);
    checkNamed(command);
  }
}

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string item;
  bool first = true;
  // Linux ends each argument in this file with a NUL byte, so empty arguments survive: "prog",
  // "-a" and "" give "-a" and "". If the file cannot be opened, the list is empty.
  while (std::getline(in, item, '\0')) {
    if (first) {
      first = false;
      continue;
    }
    args.push_back(item);
  }
  return args;
}

}  // namespace Kestro::CommandLine
