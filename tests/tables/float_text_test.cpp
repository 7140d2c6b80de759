/*
 * Checks the parsers that turn typed text into numbers: ParseFloatText with a given decimal
 * separator, and ParseIntegerText within 32 bits. Both return an empty optional for text they
 * refuse. The float cases are rows of data run through one parameterized test, once for a comma
 * and once for a point.
 */
#include "tables/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace tables {
namespace {

struct FloatCase {
  std::string text;
  char separator;
  std::optional<double> expected;  // nullopt: refused
};

// Lets the test framework show a failing case as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const FloatCase& c) {
  return out << "'" << c.text << "' with '" << c.separator << "'";
}

class FloatTextTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatTextTest, ReadsOrRefuses) {
  const FloatCase& c = GetParam();
  const auto actual = ParseFloatText(c.text, c.separator);
  // An ASSERT, so that the test stops before an empty optional is dereferenced below.
  ASSERT_EQ(actual.has_value(), c.expected.has_value())
      << (actual ? "read " + std::to_string(*actual) : std::string("refused"));
  if (c.expected) {
    // Allows a few units in the last place and takes -0.0 as equal to 0, so the sign of zero needs
    // its own test.
    EXPECT_DOUBLE_EQ(*actual, *c.expected);
  }
}

// Blanks at the ends are skipped, a tab is not. "-,5E1" reads as -0.5 times 10, which is -5. Too
// large a value (1E400) is refused, while one too small (1E-400) becomes 0. The twenty-digit
// exponents do not fit in 64 bits, yet a zero mantissa or a negative exponent still gives 0.
INSTANTIATE_TEST_SUITE_P(
    Comma, FloatTextTest,
    testing::Values(FloatCase{"7,85", ',', 7.85}, FloatCase{"7.85", ',', std::nullopt},
                    FloatCase{"1,5E2", ',', 150}, FloatCase{"1,5e-2", ',', 0.015},
                    FloatCase{"  -3,25  ", ',', -3.25}, FloatCase{"+4", ',', 4},
                    FloatCase{",5", ',', 0.5}, FloatCase{"7,", ',', 7}, FloatCase{"-,5E1", ',', -5},
                    FloatCase{"7,E1", ',', 70},
                    // A number needs a digit, and so does an exponent.
                    FloatCase{",", ',', std::nullopt}, FloatCase{"-,", ',', std::nullopt},
                    FloatCase{" , ", ',', std::nullopt}, FloatCase{",E5", ',', std::nullopt},
                    FloatCase{"2E", ',', std::nullopt}, FloatCase{"2E+", ',', std::nullopt},
                    FloatCase{"2e- ", ',', std::nullopt}, FloatCase{"2,5E", ',', std::nullopt},
                    FloatCase{"1.234,5", ',', std::nullopt}, FloatCase{"1,2,3", ',', std::nullopt},
                    FloatCase{"12a", ',', std::nullopt}, FloatCase{"E5", ',', std::nullopt},
                    FloatCase{"+", ',', std::nullopt}, FloatCase{"-E1", ',', std::nullopt},
                    FloatCase{" ", ',', std::nullopt}, FloatCase{"1 2", ',', std::nullopt},
                    FloatCase{"\t1", ',', std::nullopt}, FloatCase{"1,5E2,0", ',', std::nullopt},
                    FloatCase{"--1", ',', std::nullopt}, FloatCase{"0x10", ',', std::nullopt},
                    FloatCase{"1E400", ',', std::nullopt}, FloatCase{"1E-400", ',', 0},
                    FloatCase{"0E99999999999999999999", ',', 0},
                    FloatCase{"1E-99999999999999999999", ',', 0}));

// The separator is strict in both directions: a comma is refused here even as a thousands mark, as
// in "1,234.5". "NaN" and "inf", which strtod would accept, are refused too.
INSTANTIATE_TEST_SUITE_P(
    Point, FloatTextTest,
    testing::Values(FloatCase{"7.85", '.', 7.85}, FloatCase{"7,85", '.', std::nullopt},
                    FloatCase{"1.5E2", '.', 150}, FloatCase{".", '.', std::nullopt},
                    FloatCase{"-.", '.', std::nullopt}, FloatCase{".e5", '.', std::nullopt},
                    FloatCase{"1e", '.', std::nullopt}, FloatCase{".5e1", '.', 5},
                    FloatCase{"1,234.5", '.', std::nullopt}, FloatCase{"1..2", '.', std::nullopt},
                    FloatCase{" 10 ", '.', 10}, FloatCase{"-0.0", '.', 0},
                    FloatCase{"NaN", '.', std::nullopt}, FloatCase{"inf", '.', std::nullopt}));

TEST(FloatText, NeverYieldsNegativeZero) {
  const auto value = ParseFloatText("-0,0", ',');
  ASSERT_TRUE(value);
  // signbit is needed because -0.0 == 0.0 holds.
  EXPECT_FALSE(std::signbit(*value));
}

TEST(IntegerText, ReadsWithinThirtyTwoBits) {
  EXPECT_EQ(ParseIntegerText(" -42 "), -42);
  EXPECT_EQ(ParseIntegerText("+2147483647"), 2147483647);
  // The suffix makes the literal long long before the minus is applied; 2147483648 does not fit in
  // an int.
  EXPECT_EQ(ParseIntegerText("-2147483648"), -2147483648LL);
  EXPECT_FALSE(ParseIntegerText("2147483648"));
  // Too long even for 64 bits, so the overflow has to be noticed while reading, not by a range
  // check afterwards.
  EXPECT_FALSE(ParseIntegerText("99999999999999999999999"));
  EXPECT_FALSE(ParseIntegerText("1,0"));
  EXPECT_FALSE(ParseIntegerText("-"));
  EXPECT_FALSE(ParseIntegerText(""));
}

}  // namespace
}  // namespace tables
