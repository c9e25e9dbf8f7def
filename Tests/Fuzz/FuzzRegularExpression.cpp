// Fuzzes the regular expressions with a pattern, a subject and a replacement
// template taken from the input (separated by NUL bytes; the first byte picks
// the options). Besides the sanitizers' checks it asserts what must hold for
// every input: only ERegularExpressionError is raised, every reported match
// lies inside the subject and is not empty, and a replace-all result is
// valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

using namespace Kestro::Core;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string_view NextPart(std::string_view& rest) {
  size_t nul = rest.find('\0');
  std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

void CheckMatch(const TRef<IMatch>& m, int subjectUnits) {
  if (!m->Success()) return;
  Check(m->Index() >= 1);
  Check(m->Length() >= 1);
  Check(m->Index() + m->Length() - 1 <= subjectUnits);
  Check(IsValidUtf8(m->Value()));
  for (auto groups = m->Groups()->GetEnumerator(); groups->MoveNext();) {
    TRef<IGroup> g = groups->Current();
    Check(g->Length() >= 0 && g->Index() >= 0);
    Check(g->Index() + g->Length() - 1 <= subjectUnits);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string pattern(NextPart(rest));
  const std::string subject(NextPart(rest));
  const std::string tmpl(NextPart(rest));

  RegExOptions options;
  if (flags & 1) options.Include(RegExOption::IgnoreCase);
  if (flags & 2) options.Include(RegExOption::MultiLine);
  if (flags & 4) options.Include(RegExOption::ExplicitCapture);
  if (flags & 8) options.Include(RegExOption::SingleLine);
  if (flags & 16) options.Include(RegExOption::IgnorePatternSpace);
  const int units = static_cast<int>(Utf16Length(SanitizeUtf8(subject)));
  try {
    TRef<IRegularExpression> re = RegEx::NewRegularExpression(pattern, options);
    CheckMatch(re->Match(subject), units);
    TRef<IMatchCollection> all = re->Matches(subject, 1 + (flags >> 5));
    for (int i = 0; i < all->Count() && i < 50; ++i) CheckMatch(all->Item(i), units);
    Check(IsValidUtf8(re->Replace(subject, tmpl)));
    re->Replace(subject, tmpl, 1 + (flags >> 6));
    re->Replace(subject, [&](const TRef<IMatch>& m) {
      CheckMatch(m, units);
      return m->Value();
    });
    re->Split(subject, flags >> 4);
  } catch (const ERegularExpressionError&) {
  }
  return 0;
}
