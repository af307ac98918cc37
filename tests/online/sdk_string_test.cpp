/*
 * Checks the bounded string helpers at the edges of their buffers: formatting, comparing and
 * searching without regard to case, copying and appending. Buffers are a few bytes long, so cut
 * results, zero sizes and missing terminators come up directly. Calls that build on an earlier
 * result share one buffer, so their order matters.
 */
#include "online/core/sdk_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SdkSnprintf, AlwaysTerminatesAndTellsACutText) {
  char buffer[8];
  EXPECT_EQ(SdkSnprintf(buffer, sizeof buffer, "%s-%d", "ab", 12), 5);
  EXPECT_STREQ(buffer, "ab-12");
  // Eight bytes hold seven characters and the null. A cut gives a negative result, where the C
  // library's snprintf would return the full length, 10.
  EXPECT_LT(SdkSnprintf(buffer, sizeof buffer, "%s", "0123456789"), 0);
  EXPECT_STREQ(buffer, "0123456");
  char one[1] = {'x'};
  EXPECT_LT(SdkSnprintf(one, 1, "%s", "abc"), 0);
  EXPECT_STREQ(one, "");
  EXPECT_EQ(SdkSnprintf(one, 1, "%s", ""), 0);
  char untouched = 'x';
  // With size 0 there is no room even for the null, so nothing may be written.
  EXPECT_LT(SdkSnprintf(&untouched, 0, "abc"), 0);
  EXPECT_EQ(untouched, 'x');
}

TEST(SdkStrICmp, FoldsOnlyAToZ) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // '[' and '{' are 0x20 apart just as 'A' and 'a' are, so folding by that bit alone would call
  // them equal. "a" against "B" is negative only after folding, as 'a' is the larger byte.
  const Case cases[] = {
      {"KEY", "key", 0},         {"Key1", "kEY1", 0},   {"abc", "abd", -1},
      {"abc", "ab", 1},          {"", "", 0},           {"\xC4", "\xE4", -1},  // not folded
      {"[", "{", -1},            {"a", "B", -1},
  };
  for (const Case& c : cases) {
    const int result = SdkStrICmp(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
  }
  // The first six characters, "hello " with its blank, agree; the seventh is 't' against 'w'.
  EXPECT_EQ(SdkStrNICmp("HELLO there", "hello world", 6), 0);
  EXPECT_NE(SdkStrNICmp("HELLO there", "hello world", 7), 0);
  EXPECT_EQ(SdkStrNICmp("a", "b", 0), 0);
  EXPECT_EQ(SdkStrNICmp("ab", "AB", 10), 0);
}

TEST(SdkStrIStr, FindsTheFirstOccurrenceRegardlessOfCase) {
  const char* text = "Content-Length: 5\r\ncontent-type: x";
  // The first line is 17 characters plus CR and LF, so the second starts at 19.
  EXPECT_EQ(SdkStrIStr(text, "CONTENT-TYPE"), text + 19);
  EXPECT_EQ(SdkStrIStr(text, "content"), text);
  EXPECT_EQ(SdkStrIStr(text, "missing"), nullptr);
  EXPECT_EQ(SdkStrIStr(text, ""), nullptr);
  EXPECT_EQ(SdkStrIStr("", "a"), nullptr);
  EXPECT_EQ(SdkStrIStr(nullptr, "a"), nullptr);
  EXPECT_EQ(SdkStrIStr("ab", "abc"), nullptr);
}

TEST(SdkStrCopyAndCat, StayInsideTheirBuffers) {
  char buffer[6];
  // Leaves no stray null in the buffer, so the terminator must come from the copy.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(SdkStrNCopy(buffer, "abcdefgh", sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "abcde");

  EXPECT_EQ(SdkStrSubCopy(buffer, sizeof buffer, "abcdefgh", 3), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(SdkStrSubCopy(buffer, sizeof buffer, "abcdefgh", 100), 5);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(SdkStrSubCopy(buffer, sizeof buffer, "ab", 100), 2);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(SdkStrSubCopy(buffer, 0, "zz", 2), 0);
  EXPECT_STREQ(buffer, "ab");

  EXPECT_EQ(SdkStrCat(buffer, sizeof buffer, "cd"), 4);
  EXPECT_STREQ(buffer, "abcd");
  // "abcd" and the null leave one free byte of six: 'e' fits and the rest is dropped.
  EXPECT_EQ(SdkStrCat(buffer, sizeof buffer, "efgh"), 5);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(SdkStrSubCat(buffer, 0, "x", 1), 0);

  char two[8] = "ab";
  EXPECT_EQ(SdkStrSubCat(two, sizeof two, "cdef", 2), 4);
  EXPECT_STREQ(two, "abcd");

  // No null within the four bytes: the append cuts the text to three characters to terminate it,
  // and "e" finds no room.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(SdkStrCat(unterminated, sizeof unterminated, "e"), 3);
  EXPECT_EQ(std::string(unterminated), "abc");
}

}  // namespace
