/*
 * Pins the conversions between text and signed 32-bit numbers, and the clamp from 64 bits. Text
 * that is not wholly a number, or is out of range, reads as 0, so the result alone cannot tell bad
 * input from a real zero. Leading spaces and one sign are accepted, while trailing spaces and tabs
 * are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text/numbers.h"

namespace {

struct TextCase {
  std::string Text;
  int32_t Number;
};

class TextToNumberTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextToNumberTest, ReadsTheWholeText) {
  EXPECT_EQ(TextToNumber(GetParam().Text), GetParam().Number) << "text \"" << GetParam().Text << "\"";
}

// $FFFFFFFF fills all 32 bits and reads as -1, while $100000000 needs a 33rd bit and gives 0. In
// -$10 the sign applies to the hexadecimal value, so 16 becomes -16.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToNumberTest,
    testing::Values(
        // Plain and signed decimals, leading blanks skipped.
        TextCase{"0", 0}, TextCase{"42", 42}, TextCase{"  42", 42}, TextCase{"+42", 42},
        TextCase{"-7", -7}, TextCase{"007", 7}, TextCase{" -0", 0},
        // The ends of the signed 32-bit range and just past them.
        TextCase{"2147483647", 2147483647}, TextCase{"-2147483648", std::numeric_limits<int32_t>::min()},
        TextCase{"2147483648", 0}, TextCase{"-2147483649", 0}, TextCase{"99999999999999999999", 0},
        // Hexadecimal: the 32 bits are the result.
        TextCase{"$ff", 255}, TextCase{"$FF", 255}, TextCase{"$7FFFFFFF", 2147483647},
        TextCase{"$FFFFFFFF", -1}, TextCase{"$80000000", std::numeric_limits<int32_t>::min()},
        TextCase{"$100000000", 0}, TextCase{"-$10", -16}, TextCase{"$", 0}, TextCase{"$fg", 0},
        // Anything that is not wholly a number.
        TextCase{"", 0}, TextCase{"   ", 0}, TextCase{"-", 0}, TextCase{"+", 0}, TextCase{"12 ", 0},
        TextCase{"12a", 0}, TextCase{"1 2", 0}, TextCase{"--1", 0}, TextCase{"+-1", 0},
        TextCase{"4.5", 0}, TextCase{"\t42", 0}, TextCase{"- 4", 0}));

TEST(NumberToTextTest, WritesPlainDecimals) {
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(42), "42");
  EXPECT_EQ(NumberToText(-7), "-7");
  EXPECT_EQ(NumberToText(2147483647), "2147483647");
  // The magnitude 2147483648 does not fit in int32_t, so negating the number before writing its
  // digits would overflow.
  EXPECT_EQ(NumberToText(std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST(NumberToTextTest, ReadsBackAsTheSameNumber) {
  for (int32_t n : {0, 1, -1, 255, -65536, 1000000, std::numeric_limits<int32_t>::max(),
                    std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(TextToNumber(NumberToText(n)), n);
  }
}

TEST(ClampToInt32Test, HoldsWideSumsAtTheEnds) {
  EXPECT_EQ(ClampToInt32(0), 0);
  EXPECT_EQ(ClampToInt32(-5), -5);
  EXPECT_EQ(ClampToInt32(2147483647LL), 2147483647);
  // One past the top stays at the top; plain narrowing would wrap it to -2147483648.
  EXPECT_EQ(ClampToInt32(2147483648LL), 2147483647);
  EXPECT_EQ(ClampToInt32(-2147483648LL), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ClampToInt32(-2147483649LL), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ClampToInt32(std::numeric_limits<int64_t>::max()), 2147483647);
}

}  // namespace
