// Fuzzes the number rule of the margin record: ReadNumber never fails and never gives NaN,
// blanks never matter, decimal texts read as the C library reads them, short &H and &O texts
// read exactly, and FormatNumber gives a text that reads back to the same value.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/number_rule.h"
#include "fuzz/fuzz_support.h"

namespace {

using kestrand::FormatNumber;
using kestrand::ReadNumber;
using kestrand::fuzz::Escaped;

// The same double, bit for bit (so 0 and -0 differ).
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Show(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if ((text[i] | 0x20) != prefix[i]) return false;
  }
  return true;
}

void CheckRoundTrip(double value) {
  if (!std::isfinite(value)) return;
  const std::string text = FormatNumber(value);
  FUZZ_CHECK(text.find_first_of("eE") == std::string::npos, text);
  const double back = ReadNumber(text);
  FUZZ_CHECK(Same(back, value),
             Show(value) + " was written as " + text + ", read as " + Show(back));
}

// A decimal text (after a sign) read by strtod in the "C" locale, with D exponents as E. Texts
// that strtod reads otherwise than decimal (hexadecimal floats, inf, nan, leading white space)
// are left out.
void CheckAgainstStrtod(const std::string& compact, double value) {
  size_t i = 0;
  if (i < compact.size() && (compact[i] == '+' || compact[i] == '-')) ++i;
  const std::string_view rest = std::string_view(compact).substr(i);
  if (rest.empty() || !(rest[0] == '.' || (rest[0] >= '0' && rest[0] <= '9'))) return;
  if (StartsWithNoCase(rest, "0x")) return;
  std::string c_text = compact;
  for (char& c : c_text) {
    if (c == 'D' || c == 'd') c = 'e';
  }
  const double expected = std::strtod(c_text.c_str(), nullptr);
  FUZZ_CHECK(Same(value, expected),
             Escaped(compact) + " read as " + Show(value) + ", strtod gives " + Show(expected));
}

// &H and &O texts of few enough digits to be exact.
void CheckWholeNumber(const std::string& compact, double value) {
  if (compact.size() < 2 || compact[0] != '&') return;
  const char kind = static_cast<char>(compact[1] | 0x20);
  const int base = kind == 'h' ? 16 : kind == 'o' ? 8 : 0;
  if (base == 0) {
    FUZZ_CHECK(Same(value, 0.0), Escaped(compact));
    return;
  }
  uint64_t whole = 0;
  const char* first = compact.data() + 2;
  const auto [end, error] = std::from_chars(first, compact.data() + compact.size(), whole, base);
  if (error == std::errc::invalid_argument) {
    FUZZ_CHECK(Same(value, 0.0), Escaped(compact));
  } else if (error == std::errc{} && whole < (uint64_t{1} << 53)) {
    FUZZ_CHECK(Same(value, static_cast<double>(whole)),
               Escaped(compact) + " read as " + Show(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double value = ReadNumber(text);
  FUZZ_CHECK(!std::isnan(value), Escaped(text));

  std::string compact;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') compact += c;
  }
  FUZZ_CHECK(Same(ReadNumber(compact), value), "blanks changed the value of " + Escaped(text));

  if (!compact.empty() && compact[0] == '&') {
    CheckWholeNumber(compact, value);
  } else {
    CheckAgainstStrtod(compact, value);
    const bool starts_number =
        !compact.empty() && std::string_view("+-.0123456789").find(compact[0]) != std::string::npos;
    if (!starts_number) FUZZ_CHECK(Same(value, 0.0), Escaped(text));
  }
  CheckRoundTrip(value);

  // Any finite double, from the input's first eight bytes, survives FormatNumber.
  if (size >= sizeof(double)) {
    double any;
    std::memcpy(&any, data, sizeof any);
    CheckRoundTrip(any);
  }
  return 0;
}
