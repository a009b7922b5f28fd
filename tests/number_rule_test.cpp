#include "common/number_rule.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace kestrand {
namespace {

struct Case {
  const char* text;
  double value;
};

// The margin record's examples, then the forms that strtod would read differently.
constexpr Case kCases[] = {
    {"10", 10},
    {"2.5", 2.5},
    {"  7", 7},
    {"1 5", 15},
    {"15min", 15},
    {"abc", 0},
    {"", 0},
    {"\t-\n3 .\t25", -3.25},
    {"+4", 4},
    {"-0.5", -0.5},
    {".5", 0.5},
    {"5.", 5},
    {"1.2.3", 1.2},
    {"1e3", 1000},
    {"1E+2", 100},
    {"25E-1", 2.5},
    {"1D2", 100},
    {"1d-1", 0.1},
    {"1e", 1},
    {"1e+", 1},
    {"2E x", 2},
    {"&H1A", 26},
    {"&hff", 255},
    {"&O17", 15},
    {"&o8", 0},
    {"& H10", 16},
    {"&", 0},
    {"&X5", 0},
    {"0x1A", 0},
    {"inf", 0},
    {"infinity", 0},
    {"nan", 0},
    {"1,5", 1},
    {"--1", 0},
    {"+-1", 0},
    {"\r5", 0},
    {"0001.50", 1.5},
};

TEST(NumberRule, ReadsEachFormLikeTheRule) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value);
  }
}

TEST(NumberRule, IgnoresTheLocaleDecimalComma) {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed on this machine";
  }
  EXPECT_DOUBLE_EQ(ReadNumber("2.5"), 2.5);
  EXPECT_DOUBLE_EQ(ReadNumber("2,5"), 2);
  std::setlocale(LC_NUMERIC, "C");
}

TEST(NumberRule, HugeExponentsSaturate) {
  EXPECT_EQ(ReadNumber("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadNumber("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadNumber("1e-999"), 0.0);
  // Out of range either way whatever the exponent's sign: the digits count as well.
  const std::string zeros(400, '0');
  EXPECT_EQ(ReadNumber("1" + zeros + "e-5"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadNumber("-" + zeros + "7" + zeros + "D-80"),
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadNumber("0." + zeros + "1e+5"), 0.0);
  EXPECT_EQ(ReadNumber("." + zeros + zeros + "3"), 0.0);
  EXPECT_EQ(ReadNumber("1" + zeros), std::numeric_limits<double>::infinity());
}

TEST(NumberRule, FormattedNumbersReadBackExactly) {
  for (double value : {0.0, 1.0, 2.5, 0.1, 1.0 / 3.0, 12345.678, 1e-7, 525600.0}) {
    const std::string text = FormatNumber(value);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find_first_of("eE,"), std::string::npos);
    EXPECT_EQ(ReadNumber(text), value);
  }
}

}  // namespace
}  // namespace kestrand
