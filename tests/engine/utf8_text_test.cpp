// Cutting names to a byte limit without splitting a UTF-8 character.

#include "engine/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8CutCase {
  const char* text;
  size_t maxBytes;
  size_t kept;
};

TEST(Utf8Cut, KeepsWholeCharactersAndCutsOtherBytesAtTheLimit) {
  const Utf8CutCase cases[] = {
      {"plain", 3, 3},
      {"plain", 5, 5},
      {"plain", 9, 5},
      {"ab\xC3\xA9", 3, 2},          // 'é' would lose its second byte
      {"ab\xC3\xA9", 4, 4},
      {"a\xE2\x82\xAC", 2, 1},       // '€' after one and after two of its bytes
      {"a\xE2\x82\xAC", 3, 1},
      {"a\xF0\x9F\x99\x82", 4, 1},   // a four-byte character after three of them
      {"a\xF0\x9F\x99\x82", 5, 5},
      {"ab\xE9z", 3, 3},             // a Latin-1 byte is one character of its own
      {"ab\xE9\xE9", 3, 3},
      {"\x80\x80\x80\x80x", 2, 2},   // continuation bytes without a lead
      {"", 0, 0},
  };
  for (const Utf8CutCase& c : cases) {
    EXPECT_EQ(Utf8CutLength(c.text, c.maxBytes), c.kept)
        << "'" << c.text << "' cut to " << c.maxBytes;
  }
}

}  // namespace
