/*
 * Expands a "%" template into text, converting typed arguments with a set of format settings. The
 * Format overloads all end in a TFormatter whose Run copies plain characters and hands each
 * specifier to Specifier. That method parses the parts from left to right, draws arguments through
 * NextArg, lets Convert make the text and then pads it. The argument position is shared state, so
 * the order in which parts are read decides which argument each one gets.
 */
#include "RTL/Kestro.RTL.Format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "RTL/Kestro.RTL.Format.Internal.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using namespace FormatInternal;

// Only the date and time layouts differ from the defaults; number and currency fields keep their
// initial values.
TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "yyyy-mm-dd";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  return s;
}

// Built on the first call and returned by reference, so a change made through it shows in later
// calls that pass no settings.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

// Serves a single Format call: it borrows the template, arguments and settings, and its argument
// position is never reset.
class TFormatter {
 public:
  TFormatter(std::string_view fmt, std::span<const TFormatArg> args, const TFormatSettings& s)
      : FFmt(fmt), FArgs(args), FSettings(s) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < FFmt.size()) {
      const char c = FFmt[i];
      if (c != '%') {
        out += c;
        ++i;
        continue;
      }
      ++i;
      if (i >= FFmt.size()) Invalid();
      if (FFmt[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Specifier moves i past the type letter, so the loop resumes on the text after it.
      out += Specifier(i);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(FFmt) + "' invalid or incompatible with argument");
  }
  [[noreturn]] void Missing() const {
    throw EConvertError("No argument for format '" + std::string(FFmt) + "'");
  }

  const TFormatArg& NextArg() {
    if (FArgIndex >= FArgs.size()) Missing();
    return FArgs[FArgIndex++];
  }

  // A number or "*" (an integer argument); -1 when neither is there.
  int ReadNumber(size_t& i) {
    if (i < FFmt.size() && FFmt[i] == '*') {
      ++i;
      const TFormatArg& a = NextArg();
      // Only the Integer kind is accepted, so the narrowing below loses nothing; a 64-bit argument
      // raises.
      if (a.Kind() != TFormatArg::TKind::Integer) Invalid();
      return static_cast<int>(a.AsInt());
    }
    if (i >= FFmt.size() || FFmt[i] < '0' || FFmt[i] > '9') return -1;
    int64_t v = 0;
    while (i < FFmt.size() && FFmt[i] >= '0' && FFmt[i] <= '9') {
      v = v * 10 + (FFmt[i] - '0');
      // Checked at each digit, so v stays below about ten million and cannot overflow however long
      // the run of digits is.
      if (v > 1000000) Invalid();
      ++i;
    }
    return static_cast<int>(v);
  }

  std::string Specifier(size_t& i) {
    // This number may be an index or a width until a ":" settles it: "%1:8d" selects argument 1
    // and then reads width 8, while "%8d" keeps 8 as the width.
    int n = ReadNumber(i);
    if (i < FFmt.size() && FFmt[i] == ':') {
      ++i;
      if (n < 0) Invalid();
      // Indexes count from 0 and the move lasts: "%1:s %s" takes arguments 1 and 2. NextArg
      // reports an index past the end.
      FArgIndex = static_cast<size_t>(n);
      n = -1;
    }
    bool left = false;
    if (n < 0) {
      if (i < FFmt.size() && FFmt[i] == '-') {
        left = true;
        ++i;
      }
      n = ReadNumber(i);
    }
    const int width = n;
    int prec = -1;
    if (i < FFmt.size() && FFmt[i] == '.') {
      ++i;
      prec = ReadNumber(i);
      if (prec < 0) Invalid();
    }
    if (i >= FFmt.size()) Invalid();
    const char type = UpperAZ(FFmt[i]);
    ++i;
    // Fetched after any "*", so "%*.*f" consumes width, precision and value in that order.
    const TFormatArg& arg = NextArg();
    std::string text = Convert(type, arg, prec);
    if (width > 0) {
      // Counted in UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but one column here.
      // Longer text is not cut.
      const size_t len = Utf16Length(text);
      if (len < static_cast<size_t>(width)) {
        const std::string pad(static_cast<size_t>(width) - len, ' ');
        text = left ? text + pad : pad + text;
      }
    }
    return text;
  }

  // Expects digits without a sign, so that -5 with precision 3 becomes "-005". Digits already long
  // enough stay whole.
  static std::string PadDigits(std::string digits, int prec) {
    if (prec > 0 && static_cast<int>(digits.size()) < prec)
      digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    return digits;
  }

  std::string Convert(char type, const TFormatArg& arg, int prec) {
    using K = TFormatArg::TKind;
    const K kind = arg.Kind();
    const bool isInt = kind == K::Integer || kind == K::Int64 || kind == K::UInt64;
    switch (type) {
      case 'D': {
        if (!isInt) Invalid();
        if (kind == K::UInt64) return PadDigits(std::to_string(static_cast<uint64_t>(arg.AsInt())), prec);
        const int64_t v = arg.AsInt();
        // Negated as unsigned because the lowest int64_t has no positive counterpart; its
        // magnitude 9223372036854775808 still comes out right.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return (v < 0 ? "-" : "") + PadDigits(std::to_string(mag), prec);
      }
      case 'U': {
        if (!isInt) Invalid();
        // An Integer is held sign-extended to 64 bits, so it is cut to 32 first: -1 gives
        // 4294967295, whereas an Int64 of -1 gives 18446744073709551615.
        const uint64_t v = kind == K::Integer
                               ? static_cast<uint64_t>(static_cast<uint32_t>(arg.AsInt()))
                               : static_cast<uint64_t>(arg.AsInt());
        return PadDigits(std::to_string(v), prec);
      }
      case 'X': {
        if (!isInt) Invalid();
        const uint64_t v = kind == K::Integer
                               ? static_cast<uint64_t>(static_cast<uint32_t>(arg.AsInt()))
                               : static_cast<uint64_t>(arg.AsInt());
        return PadDigits(IntToHex(v, 0), prec);
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        // Integers are not converted: "%f" with the argument 5 raises, 5.0 works.
        if (kind != K::Extended) Invalid();
        const double v = arg.AsFloat();
        // E and G pass the specifier's precision as FloatToStrF's precision, 15 if absent; F, N
        // and M fix that at 18 and pass it as the digits instead.
        switch (type) {
          case 'E':
            return FloatToStrF(v, TFloatFormat::ffExponent, prec < 0 ? 15 : prec, 3, FSettings);
          case 'F':
            return FloatToStrF(v, TFloatFormat::ffFixed, 18, prec < 0 ? 2 : prec, FSettings);
          case 'G':
            return FloatToStrF(v, TFloatFormat::ffGeneral, prec < 0 ? 15 : prec, 0, FSettings);
          case 'N':
            return FloatToStrF(v, TFloatFormat::ffNumber, 18, prec < 0 ? 2 : prec, FSettings);
          default:
            return FloatToStrF(v, TFloatFormat::ffCurrency, 18,
                               prec < 0 ? FSettings.CurrencyDecimals : prec, FSettings);
        }
      }
      case 'P': {
        if (kind != K::Pointer) Invalid();
        // Zero-filled to two digits per pointer byte, 16 on a 64-bit platform; the specifier's
        // precision has no effect.
        return IntToHex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg.AsPointer())),
                        static_cast<int>(sizeof(void*) * 2));
      }
      case 'S': {
        std::string text;
        if (kind == K::String)
          text = std::string(arg.AsText());
        else if (kind == K::Char)
          text = CodePointToUtf8(static_cast<char32_t>(arg.AsInt()));
        else
          Invalid();
        // Precision is a maximum length here, applied before padding: "%5.3s" with "abcdef" gives
        // two blanks and "abc".
        if (prec >= 0 && Utf16Length(text) > static_cast<size_t>(prec)) text = Utf16Copy(text, 1, prec);
        return text;
      }
      default:
        Invalid();
    }
  }

  std::string_view FFmt;
  std::span<const TFormatArg> FArgs;
  const TFormatSettings& FSettings;
  // Next argument to take, advanced by values and "*" alike.
  size_t FArgIndex = 0;
};

}  // namespace

std::string Format(std::string_view fmt, std::span<const TFormatArg> args,
                   const TFormatSettings& settings) {
  return TFormatter(fmt, args, settings).Run();
}

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings) {
  // The span points into the list's own array, which lives until the caller's full expression
  // ends, long enough for this call.
  return Format(fmt, std::span<const TFormatArg>(args.begin(), args.size()), settings);
}

std::string Format(std::string_view fmt, std::span<const TFormatArg> args) {
  return Format(fmt, args, FormatSettings());
}

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  return Format(fmt, std::span<const TFormatArg>(args.begin(), args.size()), FormatSettings());
}

// --- FormatDateTime ------------------------------------------------------------

}  // namespace Kestro::Core
