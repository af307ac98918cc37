/*
 * Checks the text helpers: hashing, ASCII case folding, bounded writing, time and printf-style
 * formatting, UTF-8 and UTF-16 conversion, and an owning string buffer. Most tests run a table of
 * inputs through one function and compare text and length. Capacities and limits count the
 * terminator, while returned lengths leave it out. The wide formatter hands out a buffer that its
 * next call reuses, so its results are copied or compared before another call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ascii.h"
#include "engine/bounded_writer.h"
#include "engine/format_text.h"
#include "engine/string_buffer.h"
#include "engine/string_hash.h"
#include "engine/time_text.h"
#include "engine/utf_convert.h"

namespace {

TEST(HashString, CheckValues) {
  EXPECT_EQ(HashString("abc"), 0xED131F5Bu);
  EXPECT_EQ(HashString(""), 0u);
  // Null and the empty text share the hash 0, so the hash alone cannot tell them apart.
  EXPECT_EQ(HashString(nullptr), 0u);
  // Bytes above 127 enter as negative characters (values from an independent implementation).
  EXPECT_EQ(HashString("Kesta::Character::F1Channel"), 0xFC3B9679u);
  EXPECT_EQ(HashString("\xE9t\xE9"), 0x3D00D7ADu);
}

TEST(Ascii, FoldsOnlyTheTwentySixLetters) {
  // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges, so a bound that is
  // off by one folds one of them.
  const struct {
    char c;
    char upper;
    char lower;
  } cases[] = {{'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'M', 'M', 'm'}, {'@', '@', '@'},
               {'[', '[', '['}, {'`', '`', '`'}, {'{', '{', '{'}, {'5', '5', '5'},
               {'\xE9', '\xE9', '\xE9'}, {'\xC9', '\xC9', '\xC9'}};
  for (auto c : cases) {
    EXPECT_EQ(AsciiToUpper(c.c), c.upper) << c.c;
    EXPECT_EQ(AsciiToLower(c.c), c.lower) << c.c;
    // An unsigned argument must give an unsigned result: 0xE9 stays 233, whereas a signed char
    // would compare as -23.
    EXPECT_EQ(AsciiToUpper(static_cast<uint8_t>(c.c)), static_cast<uint8_t>(c.upper)) << c.c;
  }
}

TEST(BoundedWriter, KeepsWhatFitsBeforeTheTerminator) {
  const struct {
    size_t capacity;
    const char* text;
    const char* kept;
  } cases[] = {{1, "abc", ""}, {3, "ab", "ab"}, {3, "abc", "ab"}, {8, "abc", "abc"}};
  for (auto c : cases) {
    char buffer[8];
    // The capacity passed may be smaller than the array but must not exceed its 8 characters.
    BoundedWriter<char> out(buffer, c.capacity);
    out.Put(c.text);
    EXPECT_STREQ(out.Finish(), c.kept) << c.capacity << " " << c.text;
    EXPECT_EQ(out.Length(), std::strlen(c.kept));
  }
  char16_t wide[4];
  BoundedWriter<char16_t> out(wide, 4);
  // Byte 0xE9 must become U+00E9; sign extension would make it U+FFE9. Four units hold three
  // characters and the terminator, so the '!' is dropped.
  out.PutNarrow("\xE9t\xE9!");
  EXPECT_EQ(std::u16string(out.Finish()), u"\u00e9t\u00e9") << "bytes widen unsigned";
}

TEST(FormatTime, SecondsWithTenthsThenMinutes) {
  // There are 60 ticks to a second. Tenths are cut, not rounded: 59 ticks are 0.983 s and give
  // 0.9. The minute form starts before a full minute, as 3597 ticks are 59.95 s. Its seconds
  // follow neither plain cutting nor plain rounding: 61.67 s gives 1:01, but 666.67 s gives 11:07.
  const struct {
    float ticks;
    const char* text;
  } cases[] = {
      {120.0f, "2.0"}, {3700.0f, "1:01"}, {9000.0f, "2:30"}, {0.0f, "0.0"},
      {59.0f, "0.9"},  {3596.0f, "59.9"}, {3597.0f, "1:00"}, {40000.0f, "11:07"},
  };
  for (const auto& c : cases) EXPECT_STREQ(FormatTime(c.ticks), c.text) << c.ticks;
}

TEST(FormatTime, ValuesBeyondAnIntegerStillGiveAText) {
  // Converting a float outside an integer's range is undefined in C++, so these inputs must be
  // caught before any conversion. Only the existence of a text is required.
  EXPECT_NE(FormatTime(std::numeric_limits<float>::infinity()), nullptr);
  EXPECT_NE(FormatTime(std::numeric_limits<float>::quiet_NaN()), nullptr);
  EXPECT_NE(FormatTime(-1e30f), nullptr);
}

TEST(FormatText, NarrowFormatsAndTruncates) {
  EXPECT_STREQ(FormatText("%s %d/%02x", "map", 7, 10), "map 7/0a");
  const std::string long_text(3000, 'q');
  EXPECT_EQ(std::string(FormatText("%s", long_text.c_str())), long_text.substr(0, 1023));
}

TEST(FormatText, WideTakesUtf16Arguments) {
  // Each result is copied at once: the next call reuses the buffer.
  auto wide = [](const char16_t* text) { return std::u16string(text); };
  // The '#' flag adds its own 0x after the literal one, and the width of 8 includes it, leaving
  // six digits: 0x001234.
  EXPECT_EQ(wide(FormatTextWide(u"SNF:$0x%#08x", 0x1234)), u"SNF:$0x0x001234");
  EXPECT_EQ(wide(FormatTextWide(u"%s: %s", u"Joe", u"gr\u00FC\u00DF dich")),
            u"Joe: gr\u00FC\u00DF dich");
  EXPECT_EQ(wide(FormatTextWide(u"[%4s][%-4s][%.1s]", u"ab", u"ab", u"ab")), u"[  ab][ab  ][a]");
  EXPECT_EQ(wide(FormatTextWide(u"%hs %S", "narrow", "42")), u"narrow 42");
  EXPECT_EQ(wide(FormatTextWide(u"%c %d%%", u'\u20AC', 100)), u"\u20AC 100%");
  // The star takes its width, 5, from the arguments before the value 7. The last value needs 40
  // bits, so reading it as 32 would lose digits.
  EXPECT_EQ(wide(FormatTextWide(u"%d|%*d|%.2f|%llx", -5, 5, 7, 3.5, 0xFFFFFFFFFFull)),
            u"-5|    7|3.50|ffffffffff");
  EXPECT_EQ(wide(FormatTextWide(u"%s", static_cast<const char16_t*>(nullptr))), u"(null)");
  // Unsupported conversions are copied as text and must read no argument, as none is passed; %n in
  // particular must not write through a pointer.
  EXPECT_EQ(wide(FormatTextWide(u"%n %q")), u"%n %q");
  EXPECT_EQ(wide(FormatTextWide(u"end %")), u"end %");
}

TEST(FormatText, WideTruncatesAt1023Units) {
  const std::u16string long_text(2000, u'w');
  EXPECT_EQ(std::u16string(FormatTextWide(u"%s", long_text.c_str())), long_text.substr(0, 1023));
  // The width does not fit a 32-bit integer, so it has to be capped while it is parsed; the
  // padding then fills the buffer to its last usable unit.
  EXPECT_EQ(std::u16string(FormatTextWide(u"%99999999999d", 1)).size(), 1023u);
}

TEST(Utf8ToUtf16, ConvertsOneTwoAndThreeByteSequences) {
  char16_t out[16];
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC", out, 16), 3u);
  EXPECT_EQ(std::u16string(out), u"a\u00E9\u20AC");
}

TEST(Utf8ToUtf16, StopsWhereTheInputOrTheRoomEnds) {
  // A lead byte is trusted about its length, and only the low six bits of what follows are used:
  // C3 41 gives (3 << 6) | 1 = 0xC1. Conversion stops at an invalid lead or a cut sequence and
  // keeps what came before.
  const struct {
    const char* name;
    const char* input;
    uint32_t limit;
    const char16_t* expected;
  } cases[] = {
      {"limit 1 writes only the terminator", "abc", 1, u""},
      {"room for two and the terminator", "abcd", 3, u"ab"},
      {"exact fit", "abc", 4, u"abc"},
      {"four-byte lead is invalid", "a\xF0\x9F\x98\x80z", 16, u"a"},
      {"continuation byte as lead", "ab\x80z", 16, u"ab"},
      {"two-byte sequence cut by the end", "ab\xC3", 16, u"ab"},
      {"three-byte sequence cut by the end", "a\xE2\x82", 16, u"a"},
      {"continuation not validated", "\xC3\x41z", 16, u"\u00C1z"},
      {"null source", nullptr, 4, u""},
  };
  for (const auto& c : cases) {
    char16_t out[16];
    // The filler makes a missing terminator visible as extra characters.
    for (char16_t& unit : out) unit = u'#';
    const uint32_t written = Utf8ToUtf16(c.input, out, c.limit);
    EXPECT_EQ(std::u16string(out), std::u16string(c.expected)) << c.name;
    EXPECT_EQ(written, std::u16string(c.expected).size()) << c.name;
  }
  char16_t untouched = u'#';
  // With a limit of 0 there is no room even for the terminator, so nothing is written.
  EXPECT_EQ(Utf8ToUtf16("abc", &untouched, 0), 0u);
  EXPECT_EQ(untouched, u'#');
}

TEST(Utf16ToUtf8, EncodesByUnitAndStopsBeforeWhatDoesNotFit) {
  // The three characters take 1 + 2 + 3 bytes, so a limit of 7 is exact and 6 drops the whole last
  // one. Surrogate halves become three bytes each, six for the pair, where standard UTF-8 has
  // four.
  const struct {
    const char* name;
    const char16_t* input;
    uint32_t limit;
    const char* expected;
  } cases[] = {
      {"all lengths", u"a\u00E9\u20AC", 16, "a\xC3\xA9\xE2\x82\xAC"},
      {"three-byte unit does not fit", u"a\u00E9\u20AC", 6, "a\xC3\xA9"},
      {"exact fit", u"a\u00E9\u20AC", 7, "a\xC3\xA9\xE2\x82\xAC"},
      {"limit 1", u"abc", 1, ""},
      {"surrogates one by one", u"\U0001F600", 16, "\xED\xA0\xBD\xED\xB8\x80"},
      {"null source", nullptr, 4, ""},
  };
  for (const auto& c : cases) {
    char out[16];
    const uint32_t written = Utf16ToUtf8(c.input, out, c.limit);
    EXPECT_STREQ(out, c.expected) << c.name;
    EXPECT_EQ(written, std::string(c.expected).size()) << c.name;
  }
  char untouched = '#';
  EXPECT_EQ(Utf16ToUtf8(u"abc", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(StringBuffer, OwnsACopyAndTellsNullFromEmpty) {
  StringBuffer none(nullptr);
  EXPECT_EQ(none.Text(), nullptr);
  EXPECT_EQ(none.Length(), 0u);

  char source[] = "level";
  StringBuffer copy(source);
  source[0] = 'X';
  EXPECT_STREQ(copy.Text(), "level");
  EXPECT_EQ(copy.Length(), 5u);

  copy.Assign("");
  ASSERT_NE(copy.Text(), nullptr);
  EXPECT_EQ(copy.Length(), 0u);

  copy.Assign("abcdef");
  // The new copy must be complete before the old block is freed, because the source points into
  // it.
  copy.Assign(copy.Text() + 2);  // a text taken from the buffer itself
  EXPECT_STREQ(copy.Text(), "cdef");
  EXPECT_EQ(copy.Length(), 4u);

  copy.Clear();
  EXPECT_EQ(copy.Text(), nullptr);
  EXPECT_EQ(copy.Length(), 0u);
}

}  // namespace
