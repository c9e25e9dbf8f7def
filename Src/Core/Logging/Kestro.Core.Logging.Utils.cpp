/*
 * Flattens text in one pass over its bytes.
 */
#include "Core/Logging/Kestro.Core.Logging.Utils.h"

namespace Kestro::Core {

std::string SafeSQLString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The pair becomes one blank; a lone CR or LF is kept.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\'' || c == '"') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace Kestro::Core
