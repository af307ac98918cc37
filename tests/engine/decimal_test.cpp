/*
 * Checks a decimal parser that skips blanks, takes one sign, reads digits up to a given length and
 * reports the value, whether digits were found and how many characters it used. A table fixes the
 * edge cases, a second group checks the 32-bit helpers on the result, and random texts are
 * compared with strtoll. The value stops at plus or minus kDecimalLimit instead of overflowing.
 */
#include "engine/decimal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

namespace {

struct Case {
  const char* text;
  size_t maxLength;
  int64_t value;
  bool digits;
  // Characters consumed, with leading blanks and the sign counted: two spaces, a tab, a newline
  // and "-17" make 7. Without a digit it is 0, even when blanks or a sign were passed.
  size_t length;
};

const Case kCases[] = {
    {"0", SIZE_MAX, 0, true, 1},
    {"  \t\n-17xyz", SIZE_MAX, -17, true, 7},
    {"+2147483647", SIZE_MAX, INT32_MAX, true, 11},
    {"-2147483648", SIZE_MAX, INT32_MIN, true, 11},
    {"2147483648", SIZE_MAX, INT64_C(2147483648), true, 10},
    {"4294967295", SIZE_MAX, INT64_C(4294967295), true, 10},
    // Digits beyond the limit hold the value there, however many follow.
    {"99999999999999999999999999999", SIZE_MAX, kDecimalLimit, true, 29},
    {"-99999999999999999999999999999", SIZE_MAX, -kDecimalLimit, true, 30},
    {"", SIZE_MAX, 0, false, 0},
    {"-", SIZE_MAX, 0, false, 0},
    {"  +x", SIZE_MAX, 0, false, 0},
    {"--5", SIZE_MAX, 0, false, 0},
    {"12_34", SIZE_MAX, 12, true, 2},
    // The bound: nothing past the given length is read.
    {"12345", 3, 123, true, 3},
    {"  7", 2, 0, false, 0},
    {"-9", 1, 0, false, 0},
};

TEST(Decimal, ReadsSignAndDigitsWithinItsBoundAndHoldsAtTheLimit) {
  for (const Case& c : kCases) {
    const DecimalNumber number = ParseDecimal(c.text, c.maxLength);
    EXPECT_EQ(number.value, c.value) << '"' << c.text << "\" " << c.maxLength;
    EXPECT_EQ(number.digits, c.digits) << '"' << c.text << '"';
    EXPECT_EQ(number.length, c.length) << '"' << c.text << '"';
  }
  EXPECT_FALSE(ParseDecimal(nullptr).digits);
}

TEST(Decimal, The32BitRangeIsToldAndClampedAtBothEnds) {
  EXPECT_TRUE(ParseDecimal("2147483647").FitsInt32());
  EXPECT_FALSE(ParseDecimal("2147483648").FitsInt32());
  EXPECT_TRUE(ParseDecimal("-2147483648").FitsInt32());
  EXPECT_FALSE(ParseDecimal("-2147483649").FitsInt32());
  EXPECT_EQ(ParseDecimal("2147483648").ClampedInt32(), INT32_MAX);
  EXPECT_EQ(ParseDecimal("-99999999999999").ClampedInt32(), INT32_MIN);
  EXPECT_EQ(ParseDecimal("-12").ClampedInt32(), -12);
}

// The C library's strtoll is the oracle wherever its value is below the limit.
TEST(Decimal, AgreesWithStrtollBelowTheLimit) {
  std::mt19937 random(20261215);
  const std::string alphabet = "0123456789+- \t x";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int size = static_cast<int>(random() % 16);
    for (int i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would make later
    // rounds be skipped.
    errno = 0;
    const long long expected = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || expected > kDecimalLimit || expected < -kDecimalLimit) continue;
    const DecimalNumber number = ParseDecimal(text.c_str());
    ASSERT_EQ(number.value, expected) << '"' << text << '"';
    // strtoll leaves end at the start of the text when it finds no number, which matches length 0
    // and digits false.
    ASSERT_EQ(number.length, static_cast<size_t>(end - text.c_str())) << '"' << text << '"';
    ASSERT_EQ(number.digits, end != text.c_str()) << '"' << text << '"';
  }
}

}  // namespace
