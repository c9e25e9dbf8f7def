// The two small grammars of the insert-text action: page ranges and the HTML
// subset of the text (see Kestro.Packages.PDF.Document.h).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "Packages/PDF/Kestro.Packages.PDF.Document.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace QXPDF {

namespace {

// Accepts plain digits only, so a sign or a blank fails. The limit of nine digits keeps the
// largest value, 999999999, within a 32-bit int, so std::stoi cannot throw. On failure n is
// unchanged.
bool ParseNumber(const std::string& s, int& n) {
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  n = std::stoi(s);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Escapes the five characters that are special in markup, so neither text nor an attribute value
// can end its surroundings early. Dropping the carriage return turns CR LF into a single line
// feed.
void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    case '\r': break;
    default: out += c;
  }
}

// The value of attribute `name` in the inside of a tag ("font size=3 ..."),
// quoted or not; empty when absent.
std::string Attribute(const std::string& tag, const std::string& name) {
  // The search runs on a lower-case copy of the same length, so its positions also fit the
  // original tag, from which the value is cut with its case kept. The name must be passed in lower
  // case.
  std::string lower = Lower(tag);
  size_t pos = 0;
  while ((pos = lower.find(name, pos)) != std::string::npos) {
    // White space must come before the name, so looking for "size" does not stop at "fontsize=3".
    bool startOk = pos > 0 && std::isspace(static_cast<unsigned char>(lower[pos - 1]));
    size_t p = pos + name.size();
    while (p < lower.size() && lower[p] == ' ') ++p;
    if (startOk && p < lower.size() && lower[p] == '=') {
      ++p;
      while (p < lower.size() && lower[p] == ' ') ++p;
      if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
        char q = tag[p];
        // Without a closing quote the value runs to the end of the tag.
        size_t end = tag.find(q, p + 1);
        return tag.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
      }
      size_t end = p;
      while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) ++end;
      return tag.substr(p, end - p);
    }
    pos = p;
  }
  return {};
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) AppendEscaped(out, c);
  return out;
}

// HTML font sizes 1..7 in points.
const char* const cFontSizes[] = {"8pt", "10pt", "12pt", "14pt", "18pt", "24pt", "36pt"};

}  // namespace

// Collects the pages in a set, so the result is ascending and free of duplicates: "3,1-2,2" in a
// document of five pages gives 1, 2, 3. A bad item throws, and no partial list is returned.
std::vector<int> ParsePageRange(const std::string& range, int pageCount) {
  std::string text;
  for (char c : range)
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  if (text.empty()) text = "1";
  std::set<int> pages;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last item start moves one past the end, which stops the loop. A trailing comma
    // leaves start equal to the size, so one more, empty item is read and rejected.
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    size_t dash = item.find('-');
    int from = 0, to = 0;
    bool ok;
    if (dash == std::string::npos) {
      ok = ParseNumber(item, from);
      to = from;
    } else {
      ok = ParseNumber(item.substr(0, dash), from);
      std::string upper = item.substr(dash + 1);
      // An open end such as "3-" runs to the last page; an open start such as "-3" fails because
      // its first number is empty.
      if (upper.empty())
        to = pageCount;
      else
        ok = ok && ParseNumber(upper, to);
    }
    if (!ok) throw EPDFError("Page range \"" + range + "\" is not valid at \"" + item + "\"");
    if (from < 1 || to < from) throw EPDFError("Page range \"" + range + "\" is not valid at \"" + item + "\"");
    // Checked before the pages are added, so "1-999999999" throws instead of filling the set.
    if (to > pageCount)
      throw EPDFError("Page range \"" + range + "\" goes past the last page (" + std::to_string(pageCount) + ")");
    for (int p = from; p <= to; ++p) pages.insert(p);
  }
  return {pages.begin(), pages.end()};
}

// Reads the text once from left to right, copying plain characters escaped and translating known
// tags. An unknown tag is dropped but its content stays: "<h1>x</h1>" gives "x".
std::string HTMLToPangoMarkup(const std::string& html) {
  std::string out;
  // The Pango tags opened, so that every close matches and all close at the end.
  std::vector<std::string> open;
  // Pango needs properly nested tags while the input may overlap them. For "<b>x<i>y</b>z" the
  // closing b writes "</i></b><i>", so z stays italic. A close without an open tag is ignored.
  auto close = [&](const std::string& pangoTag) {
    auto it = std::find(open.rbegin(), open.rend(), pangoTag);
    if (it == open.rend()) return;
    // The index of the matching tag, counted from the outermost: with b and i open, closing b
    // gives 0.
    size_t keep = static_cast<size_t>(open.rend() - it) - 1;
    for (size_t i = open.size(); i > keep; --i) out += "</" + open[i - 1] + ">";
    std::vector<std::string> reopen(open.begin() + static_cast<long>(keep) + 1, open.end());
    open.resize(keep);
    for (auto& t : reopen) {
      // Tags closed only to reach the matching one are opened again (with no
      // attributes: <span> loses its font, which is rare in practice).
      out += "<" + t + ">";
      open.push_back(t);
    }
  };
  size_t i = 0;
  // The next '>' at or after i, found once: a text of many '<' without one
  // is read in a single pass.
  size_t nextClose = html.find('>');
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      // Searches again only once the known '>' lies behind i. When none was found, none can follow
      // later either, so the search is not repeated.
      if (nextClose != std::string::npos && nextClose < i) nextClose = html.find('>', i);
      size_t end = nextClose;
      if (end == std::string::npos) {
        out += "&lt;";
        ++i;
        continue;
      }
      std::string inside = html.substr(i + 1, end - i - 1);
      i = end + 1;
      bool closing = !inside.empty() && inside[0] == '/';
      std::string body = closing ? inside.substr(1) : inside;
      // The name ends at the first character that is no letter or digit, so "br/" reads as "br".
      size_t nameEnd = 0;
      while (nameEnd < body.size() && std::isalnum(static_cast<unsigned char>(body[nameEnd]))) ++nameEnd;
      std::string name = Lower(body.substr(0, nameEnd));
      std::string pango;
      if (name == "b" || name == "strong") pango = "b";
      else if (name == "i" || name == "em") pango = "i";
      else if (name == "u") pango = "u";
      else if (name == "s" || name == "strike") pango = "s";
      else if (name == "sub" || name == "sup" || name == "big" || name == "small" || name == "tt") pango = name;
      else if (name == "code") pango = "tt";
      else if (name == "font") pango = "span";
      if (name == "br") {
        out += '\n';
      } else if (name == "p") {
        // A paragraph starts on a new line unless nothing has been written yet; its closing tag
        // writes nothing.
        if (!closing && !out.empty()) out += '\n';
      } else if (!pango.empty() && closing) {
        close(pango);
      } else if (!pango.empty()) {
        if (pango == "span") {
          std::string attrs;
          std::string face = Attribute(body, "face"), color = Attribute(body, "color"), size = Attribute(body, "size");
          if (!face.empty()) attrs += " font_family=\"" + Escaped(face) + "\"";
          if (!color.empty()) attrs += " foreground=\"" + Escaped(color) + "\"";
          int n = 0;
          // Only a single digit from 1 to 7 counts, so "+1" and "10" set no size; "3" picks index
          // 2, "12pt".
          if (size.size() == 1 && ParseNumber(size, n) && n >= 1 && n <= 7) attrs += std::string(" size=\"") + cFontSizes[n - 1] + "\"";
          out += "<span" + attrs + ">";
        } else {
          out += "<" + pango + ">";
        }
        open.push_back(pango);
      }
      continue;
    }
    if (c == '&') {
      // An entity is short: look for its ';' only that far.
      size_t semi = html.substr(i, 11).find(';');
      // The position was relative to the cut-out piece. Its 11 characters hold even "&#x10FFFF;",
      // which takes 10.
      if (semi != std::string::npos) semi += i;
      if (semi != std::string::npos) {
        std::string entity = html.substr(i + 1, semi - i - 1);
        std::string decoded;
        if (entity == "amp") decoded = "&amp;";
        else if (entity == "lt") decoded = "&lt;";
        else if (entity == "gt") decoded = "&gt;";
        else if (entity == "quot") decoded = "&quot;";
        else if (entity == "apos") decoded = "&apos;";
        else if (entity == "nbsp") Kestro::Core::AppendUtf8(decoded, 0xA0);
        else if (entity.size() > 1 && entity[0] == '#') {
          bool hex = entity[1] == 'x' || entity[1] == 'X';
          std::string digits = entity.substr(hex ? 2 : 1);
          // Seven digits at most keep the value within 32 bits in either base, so std::stoul does
          // not throw.
          bool ok = !digits.empty() && digits.size() <= 7 && std::all_of(digits.begin(), digits.end(), [&](unsigned char d) {
            return hex ? std::isxdigit(d) != 0 : std::isdigit(d) != 0;
          });
          if (ok) {
            std::string esc;
            // A reference to NUL reads as U+FFFD, like one to a surrogate or
            // past U+10FFFF.
            const auto cp = static_cast<char32_t>(static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
            Kestro::Core::AppendUtf8(esc, cp == 0 ? Kestro::Core::ReplacementChar : cp);
            // A reference can spell a markup character, so it is escaped again: "&#60;" becomes
            // "&lt;".
            decoded = esc == "&" ? "&amp;" : esc == "<" ? "&lt;" : esc == ">" ? "&gt;" : esc;
          }
        }
        if (!decoded.empty()) {
          out += decoded;
          i = semi + 1;
          continue;
        }
      }
      // Anything not decoded keeps its ampersand as text: "&foo;" becomes "&amp;foo;".
      out += "&amp;";
      ++i;
      continue;
    }
    AppendEscaped(out, c);
    ++i;
  }
  for (size_t k = open.size(); k > 0; --k) out += "</" + open[k - 1] + ">";
  return out;
}

}  // namespace QXPDF
