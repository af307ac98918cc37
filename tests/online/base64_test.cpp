// Base64: the RFC 4648 test vectors, Python's base64 module as a second implementation for
// every length from 0 to 64, the texts the decoder must refuse, and outputs that are too
// small.

#include "online/core/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/online_test_support.h"

namespace base64_test {
namespace {

using online_test::PeerProcess;

std::string Encode(const std::string& data, int32_t outSize = 256) {
  std::vector<char> out(static_cast<size_t>(outSize) + 1, 'X');
  const int32_t n = Base64Encode(static_cast<int32_t>(data.size()), data.data(), out.data(), outSize);
  if (n < 0) return "<refused>";
  EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(n));
  return std::string(out.data(), static_cast<size_t>(n));
}

bool Decode(const std::string& text, std::string* bytes, int32_t outSize = 256) {
  std::vector<char> out(static_cast<size_t>(outSize) + 1, '\x5A');
  int32_t n = -1;
  const bool ok = Base64Decode(static_cast<int32_t>(text.size()), text.data(), out.data(), outSize, &n);
  EXPECT_EQ(out[static_cast<size_t>(outSize)], '\x5A') << "written past the capacity";
  *bytes = ok ? std::string(out.data(), static_cast<size_t>(n)) : std::string();
  if (!ok) {
    EXPECT_EQ(n, 0);
  }
  return ok;
}

// RFC 4648, section 10.
TEST(Base64Test, StandardVectors) {
  const struct {
    const char* data;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.data), c.text);
    std::string back;
    EXPECT_TRUE(Decode(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.data);
  }
}

// Python's encoder over bytes that reach every character of the alphabet, lengths 0 to 64.
TEST(Base64Test, AgreesWithPythonForEveryLengthUpTo64) {
  // Each line starts with "=", so that the empty text of length 0 is not taken for a line
  // that did not come in time (Python may take seconds to start on a busy machine).
  PeerProcess python({"python3", "-c",
                      "import base64\n"
                      "for n in range(65):\n"
                      "    print('=' + base64.b64encode(bytes((i * 37 + n * 11) % 256 for i in range(n))).decode())\n"});
  for (int n = 0; n <= 64; ++n) {
    std::string data;
    for (int i = 0; i < n; ++i) data.push_back(static_cast<char>((i * 37 + n * 11) % 256));
    const std::string line = python.ReadLine(60);
    ASSERT_EQ(line.substr(0, 1), "=") << "length " << n << ": no line from Python";
    const std::string expected = line.substr(1);
    ASSERT_EQ(Encode(data), expected) << "length " << n;
    ASSERT_EQ(static_cast<int32_t>(expected.size()), Base64EncodedLength(n));
    std::string back;
    ASSERT_TRUE(Decode(expected, &back)) << expected;
    EXPECT_EQ(back, data) << "length " << n;
  }
  EXPECT_EQ(python.Finish(), 0);
}

TEST(Base64Test, RefusesTextsOutsideTheRules) {
  const char* cases[] = {
      "Zm9vY",      // 5 characters
      "Zm9",        // not a whole group
      "Zg==Zm9v",   // "=" before the last group
      "Zm8=Zm9v",   // the same with one "="
      "Zm=v",       // "=" third only
      "Z===",       // three "="
      "====",       // padding alone
      "Zm9v\nYmFy", // a line break
      "Zm9v YmE=",  // a blank, length 9
      "Zm9-",       // the URL-safe alphabet is not this one
      "Zm9_",
      "Zm\x80v",    // a byte from 128 up
  };
  for (const char* text : cases) {
    std::string bytes;
    EXPECT_FALSE(Decode(text, &bytes)) << text;
  }
  // A character outside the alphabet refuses the text even in a group that is not the last.
  std::string bytes;
  EXPECT_FALSE(Decode(std::string("Zm9\0Zm9v", 8), &bytes));
}

TEST(Base64Test, RefusesOutputsThatDoNotFit) {
  // The encoder needs room for the terminator as well.
  EXPECT_EQ(Encode("foo", 5), "Zm9v");
  EXPECT_EQ(Encode("foo", 4), "<refused>");
  EXPECT_EQ(Encode("f", 4), "<refused>");
  EXPECT_EQ(Encode("", 1), "");
  char none[1] = {'X'};
  EXPECT_EQ(Base64Encode(0, "", none, 0), -1);
  EXPECT_EQ(none[0], 'X');

  std::string bytes;
  EXPECT_TRUE(Decode("Zm9vYmE=", &bytes, 5));
  EXPECT_EQ(bytes, "fooba");
  EXPECT_FALSE(Decode("Zm9vYmE=", &bytes, 4));
  EXPECT_FALSE(Decode("Zm9vYmFy", &bytes, 5));
  EXPECT_TRUE(Decode("", &bytes, 0));
  EXPECT_FALSE(Base64Decode(-4, "Zm9v", nullptr, 0));
}

}  // namespace
}  // namespace base64_test
