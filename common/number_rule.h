// The number reading rule of the options file's margin record, shared by the programs.
#pragma once

#include <string>
#include <string_view>

namespace kestrand {

// Reads a number from text, whatever the locale: blanks, tabs and line feeds are ignored
// wherever they stand; then an optional sign, digits, an optional "." fraction and an optional
// E or D exponent, up to the first character that cannot continue the number. A leading &H or
// &O reads a hexadecimal or octal whole number instead. No number at the start gives 0.
// A number too large for a double gives plus or minus infinity.
double ReadNumber(std::string_view text);

// A plain decimal text with "." (no exponent) that ReadNumber reads back to the same value.
// value must be finite.
std::string FormatNumber(double value);

}  // namespace kestrand
