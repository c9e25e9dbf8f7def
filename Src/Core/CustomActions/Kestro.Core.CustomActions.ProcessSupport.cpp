/*
 * Small helpers without state of their own: they read a variant as a truth value, map code pages
 * to encodings, pass a built command line to a process and cut output into lines.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.ProcessSupport.h"

namespace Kestro::Core {

bool VariantIsTrue(const Variant& value) {
  if (value.IsEmptyOrNull()) return false;
  try {
    return value.ToBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

const TEncoding* EncodingOfCodePage(int32_t codePage) {
  switch (codePage) {
    case 65001: return TEncoding::UTF8();
    case 1200: return TEncoding::Unicode();
    case 1201: return TEncoding::BigEndianUnicode();
    case 20127: return TEncoding::ASCII();
    case 1252: return TEncoding::ANSI();
    default: return nullptr;
  }
}

void SetProcessCommandLine(const TRef<IProcess>& process, const TRef<ICommandLineBuilder>& commandLine) {
  process->SetParams(commandLine->GetAsString());
  process->SetArguments(commandLine->GetAsArguments());
}

void ForEachOutputLine(const std::string& data, const std::function<void(const std::string&)>& line) {
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      line(data.substr(start));
      return;
    }
    line(data.substr(start, end - start));
    // Steps over CR LF as one break: in "a\r\nb" the break is at 1 and the next line starts at 3.
    // Two LF in a row still give an empty line between them.
    start = end + (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1);
  }
}

}  // namespace Kestro::Core
