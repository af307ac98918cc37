#include "online/services/tag_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "tag_field_test_util.h"

namespace tag_field_test {
namespace {

// A record in a heap buffer of exactly `size` bytes, so that AddressSanitizer catches any
// write past the size the writer was given.
class Record {
 public:
  explicit Record(size_t size, const std::string& text = "") : buffer_(size, '\x7f') {
    memcpy(buffer_.data(), text.c_str(), text.size() + 1);
  }
  char* data() { return buffer_.data(); }
  int size() const { return static_cast<int>(buffer_.size()); }
  std::string text() const { return buffer_.data(); }

 private:
  std::vector<char> buffer_;
};

class TagField : public testing::Test {
 protected:
  void SetUp() override { TagFieldDivider('\n'); }
  void TearDown() override { TagFieldDivider('\n'); }
};

// ---- Finding keys -------------------------------------------------------------------------

struct FindCase {
  const char* record;
  const char* key;
  const char* expected;  // the value as text, or "<absent>"
};

TEST_F(TagField, FindMatchesWholeKeysFoldingCase) {
  const FindCase cases[] = {
      {"NAME=x\nAGE=3\n", "name", "x"},
      {"NAME=x\nAGE=3\n", "AME", "<absent>"},
      {"NAME=x\nAGE=3\n", "NAM", "<absent>"},
      {"NAME=x\nAGE=3\n", "age", "3"},
      {"XNAME=1 NAME=2", "NAME", "2"},
      {"A=1\tB=2", "B", "2"},
      {"  \r\nB=2", "B", "2"},
      {"A=x=y B=2", "B", "2"},
      {"A=x=y B=2", "x", "<absent>"},
      // A word without '=' belongs to the value before it.
      {"A=1 junk B=2", "B", "2"},
      // Only a-z are folded.
      {"\xc9T=1", "\xe9t", "<absent>"},
      {"\xc9T=1", "\xc9t", "1"},
      // A '=' after a blank or control character is malformed: the search stops there.
      {"A=1 =x B=2", "A", "1"},
      {"A=1 =x B=2", "B", "<absent>"},
      {"A=1\n=x\nB=2", "B", "<absent>"},
      // So is a '=' that starts the record.
      {"=x B=2", "B", "<absent>"},
      {"", "A", "<absent>"},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(ReadString(TagFieldFind(c.record, c.key)), c.expected)
        << "record \"" << c.record << "\" key " << c.key;
  }
  EXPECT_EQ(TagFieldFind(nullptr, "A"), nullptr);
  EXPECT_EQ(TagFieldFind("A=1", nullptr), nullptr);
  EXPECT_EQ(TagFieldFind("A=1", ""), nullptr);
}

TEST_F(TagField, QuotedKeyInsideValueIsNotAField) {
  const char* record = "NAME=\"x PERS=evil\" PERS=good\n";
  EXPECT_EQ(ReadString(TagFieldFind(record, "PERS")), "good");
  EXPECT_EQ(ReadString(TagFieldFind(record, "NAME")), "x PERS=evil");
  // Also when the quoted text holds a '=' after a blank, which would otherwise stop a search.
  EXPECT_EQ(ReadString(TagFieldFind("A=\"x =y\" B=2", "B")), "2");
  // A control character ends an unclosed quote, so the next line is still found.
  EXPECT_EQ(ReadString(TagFieldFind("A=\"x y\nB=2\n", "B")), "2");
}

TEST_F(TagField, FindWithIndexOrTwoParts) {
  const char* record = "OPID0=a\nOPID1=b\nPREFNAME=c\n";
  EXPECT_EQ(ReadString(TagFieldFindIdx(record, "OPID", 1)), "b");
  EXPECT_EQ(ReadString(TagFieldFindIdx(record, "opid", 0)), "a");
  EXPECT_EQ(TagFieldFindIdx(record, "OPID", 2), nullptr);
  EXPECT_EQ(ReadString(TagFieldFind2(record, "PREF", "NAME")), "c");
  EXPECT_EQ(ReadString(TagFieldFind2(record, nullptr, "OPID1")), "b");
  EXPECT_EQ(ReadString(TagFieldFind2(record, "OPID0", nullptr)), "a");
  // A joined key longer than 255 characters is not cut into a shorter, different key.
  const std::string longKey(255, 'K');
  const std::string longRecord = longKey + "=short\n";
  EXPECT_EQ(ReadString(TagFieldFind(longRecord.c_str(), longKey.c_str())), "short");
  EXPECT_EQ(TagFieldFindIdx(longRecord.c_str(), longKey.c_str(), 7), nullptr);
  EXPECT_EQ(TagFieldFind2(longRecord.c_str(), longKey.c_str(), "X"), nullptr);
}

// ---- The field writer ---------------------------------------------------------------------

TEST_F(TagField, WriteReplacesEveryCopyOfTheKey) {
  // A record from outside may carry a key twice; the value written must be the one found.
  Record r(64, "A=1\nB=2\na=3\n");
  EXPECT_GT(TagFieldSetNumber(r.data(), r.size(), "A", 4), 0);
  EXPECT_EQ(r.text(), "B=2\nA=4\n");
  Record twice(64, "A=1\nB=2\nA=3\n");
  EXPECT_EQ(TagFieldDelete(twice.data(), "a"), 0);
  EXPECT_EQ(twice.text(), "B=2\n");
}

TEST_F(TagField, ReplacedFieldMovesToTheEnd) {
  Record r(64);
  EXPECT_EQ(TagFieldSetString(r.data(), r.size(), "NAME", "a"), 7);
  EXPECT_EQ(TagFieldSetNumber(r.data(), r.size(), "AGE", 3), 13);
  EXPECT_EQ(TagFieldSetString(r.data(), r.size(), "name", "b"), 13);
  EXPECT_EQ(r.text(), "AGE=3\nname=b\n");
}

struct DividerCase {
  char divider;
  const char* afterSecondField;
  const char* afterReplacingFirst;
};

TEST_F(TagField, DividerPlacementInEachMode) {
  const DividerCase cases[] = {
      {'\n', "A=1\nB=2\n", "B=2\nA=3\n"},
      {'\t', "A=1\tB=2", "B=2\tA=3"},
      // The blank before the next field stays when a field is cut out of a blank record.
      {' ', "A=1 B=2", " B=2 A=3"},
  };
  for (const DividerCase& c : cases) {
    DividerScope scope(c.divider);
    Record r(32);
    TagFieldSetNumber(r.data(), r.size(), "A", 1);
    TagFieldSetNumber(r.data(), r.size(), "B", 2);
    EXPECT_EQ(r.text(), c.afterSecondField);
    TagFieldSetNumber(r.data(), r.size(), "A", 3);
    EXPECT_EQ(r.text(), c.afterReplacingFirst);
  }
  // A record without its final newline gets one before the new field.
  Record r(32, "A=1");
  TagFieldSetNumber(r.data(), r.size(), "B", 2);
  EXPECT_EQ(r.text(), "A=1\nB=2\n");
}

TEST_F(TagField, FieldThatExactlyFillsTheBufferIsWritten) {
  // "K=value\n" and the terminator: 9 bytes.
  Record exact(9);
  EXPECT_EQ(TagFieldSetString(exact.data(), exact.size(), "K", "value"), 8);
  EXPECT_EQ(exact.text(), "K=value\n");
  Record shorter(8);
  EXPECT_EQ(TagFieldSetString(shorter.data(), shorter.size(), "K", "value"), -1);
  EXPECT_EQ(shorter.text(), "");
  {
    DividerScope blanks(' ');
    Record noNewline(12, "A=1");
    EXPECT_EQ(TagFieldSetString(noNewline.data(), 11, "K", "value"), -1);
    EXPECT_EQ(TagFieldSetString(noNewline.data(), noNewline.size(), "K", "value"), 11);
    EXPECT_EQ(noNewline.text(), "A=1 K=value");
  }
  // The bare form (no key) needs room for its terminator only.
  Record bare(3);
  EXPECT_EQ(TagFieldSetNumber(bare.data(), bare.size(), nullptr, 42), 2);
  EXPECT_EQ(bare.text(), "42");
  EXPECT_EQ(TagFieldSetNumber(bare.data(), 2, nullptr, 42), -1);
}

TEST_F(TagField, WriteThatDoesNotFitLeavesTheRecordAsItWas) {
  const std::string before = "A=1\nB=2\nC=3\n";
  Record r(16, before);
  // Replacing B would need 4 + 4 + 2 + 6 + 1 + 1 = 18 bytes.
  EXPECT_EQ(TagFieldSetString(r.data(), r.size(), "B", "123456"), -1);
  EXPECT_EQ(r.text(), before);
  const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(TagFieldSetBinary(r.data(), r.size(), "A", data, 8), -1);
  EXPECT_EQ(TagFieldSetStructure(r.data(), r.size(), "C", data, 8, "l*"), -1);
  EXPECT_EQ(TagFieldSetFlags(r.data(), r.size(), "C", 0xFFFF), -1);
  EXPECT_EQ(r.text(), before);
  // What fits once the old field is gone is written.
  EXPECT_EQ(TagFieldSetString(r.data(), r.size(), "B", "1234"), 15);
  EXPECT_EQ(r.text(), "A=1\nC=3\nB=1234\n");
}

TEST_F(TagField, RefusedRecordsAndKeys) {
  struct Refusal {
    const char* record;
    const char* key;
  };
  const Refusal cases[] = {
      {"=x\n", "A"},          // starts with '='
      {"A=1 =x\n", "B"},      // malformed '=': what is written behind it cannot be found
      {"A=1 =x\n", "A"},
      {"A=1\n", ""},          // empty key
      {"A=1\n", "B C"},       // a blank would split the key
      {"A=1\n", "B=C"},       // so would '='
      {"A=1\n", "B\nC"},
  };
  for (const Refusal& c : cases) {
    Record r(64, c.record);
    EXPECT_EQ(TagFieldSetNumber(r.data(), r.size(), c.key, 5), -1) << c.record << " " << c.key;
    EXPECT_EQ(r.text(), c.record);
  }
  {
    // In a blank-divided record, a field behind an unclosed quote would be part of its value.
    DividerScope blanks(' ');
    Record r(64, "A=\"x y");
    EXPECT_EQ(TagFieldSetNumber(r.data(), r.size(), "B", 5), -1);
    EXPECT_EQ(TagFieldMerge(r.data(), r.size(), "B=5"), -1);
    EXPECT_EQ(r.text(), "A=\"x y");
  }
  {
    Record r(64, "A=\"x y");  // a newline divider ends the quote
    EXPECT_EQ(TagFieldSetNumber(r.data(), r.size(), "B", 5), 11);
    EXPECT_EQ(ReadString(TagFieldFind(r.data(), "B")), "5");
  }
  EXPECT_EQ(TagFieldSetNumber(nullptr, 64, "A", 5), -1);
  Record r(8, "A=1\n");
  EXPECT_EQ(TagFieldSetNumber(r.data(), 0, "B", 5), -1);
  // A record that is not terminated inside the size it comes with is refused.
  Record full(4, "A=1");
  EXPECT_EQ(TagFieldSetNumber(full.data(), 3, "B", 5), -1);
}

// ---- Text values --------------------------------------------------------------------------

struct TextCase {
  const char* text;
  const char* written;  // the record after writing key K
};

TEST_F(TagField, StringValuesAreQuotedAndEscaped) {
  const TextCase cases[] = {
      {"plain", "K=plain\n"},
      {"two words", "K=\"two words\"\n"},
      {"a,b", "K=\"a,b\"\n"},
      {"x=y%z", "K=x%3dy%25z\n"},
      {"say \"hi\"", "K=\"say %22hi%22\"\n"},
      {"tab\there", "K=tab%09here\n"},
      {"line\nbreak", "K=line%0abreak\n"},
      {"\x7f\xe9", "K=%7f\xe9\n"},
      {"", "K=\n"},
  };
  for (const TextCase& c : cases) {
    Record r(64);
    ASSERT_GT(TagFieldSetString(r.data(), r.size(), "K", c.text), 0) << c.text;
    EXPECT_EQ(r.text(), c.written);
    EXPECT_EQ(ReadString(TagFieldFind(r.data(), "K")), c.text);
  }
  // A null text deletes the key.
  Record r(64, "K=1\nL=2\n");
  EXPECT_EQ(TagFieldSetString(r.data(), r.size(), "K", nullptr), 0);
  EXPECT_EQ(r.text(), "L=2\n");
}

TEST_F(TagField, StringReaderBuffersAndDefaults) {
  char buffer[8];
  EXPECT_EQ(TagFieldGetString("abcdef", buffer, 4, nullptr), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(TagFieldGetString("abcdef", buffer, 1, nullptr), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(TagFieldGetString("abcdef", buffer, 0, nullptr), -1);
  EXPECT_EQ(TagFieldGetString("a%3db next", nullptr, 0, nullptr), 3);
  EXPECT_EQ(TagFieldGetString(nullptr, buffer, 8, "dflt"), 4);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(TagFieldGetString(nullptr, buffer, 8, nullptr), -1);
  // "%%" stands for '%'; a '%' without two hexadecimal digits is itself.
  EXPECT_EQ(ReadString("100%%"), "100%");
  EXPECT_EQ(ReadString("5%z"), "5%z");
  EXPECT_EQ(ReadString("%4A%4a"), "JJ");
}

TEST_F(TagField, RawValuesKeepTheirQuotes) {
  Record r(64);
  EXPECT_GT(TagFieldSetRaw(r.data(), r.size(), "A", "\"x y\" rest"), 0);
  EXPECT_GT(TagFieldSetRaw(r.data(), r.size(), "B", "one two"), 0);
  EXPECT_EQ(r.text(), "A=\"x y\"\nB=one\n");
  char buffer[16];
  EXPECT_EQ(TagFieldGetRaw(TagFieldFind(r.data(), "A"), buffer, sizeof buffer, nullptr), 5);
  EXPECT_STREQ(buffer, "\"x y\"");
  EXPECT_EQ(TagFieldGetRaw(nullptr, buffer, sizeof buffer, "d"), 1);
  EXPECT_EQ(TagFieldGetRaw(nullptr, buffer, sizeof buffer, nullptr), -1);
}

TEST_F(TagField, DelimitedListItems) {
  const char* value = "a,\"b,c\",d%2ce;x next=1";
  const struct {
    int index;
    char delimiter;
    const char* expected;
  } cases[] = {
      {0, ',', "a"}, {1, ',', "b,c"}, {2, ',', "d,e;x"}, {3, ',', "none"},
      {0, ';', "a,b,c,d,e"}, {1, ';', "x"}, {-1, ',', "none"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    TagFieldGetDelim(value, buffer, sizeof buffer, "none", c.index, c.delimiter);
    EXPECT_STREQ(buffer, c.expected) << c.index << c.delimiter;
  }
  char buffer[4];
  EXPECT_EQ(TagFieldGetDelim(nullptr, buffer, sizeof buffer, nullptr, 0, ','), -1);
}

// ---- Numbers, flags, addresses and codes --------------------------------------------------

TEST_F(TagField, Numbers64UseHexadecimalOutsideFourDigits) {
  const struct {
    int64_t number;
    const char* written;
  } cases[] = {
      {9999, "K=9999\n"},     {10000, "K=$2710\n"},    {-10000, "K=-$2710\n"},
      {-9999, "K=-9999\n"},   {0, "K=0\n"},
      {INT64_MIN, "K=-$8000000000000000\n"},  {INT64_MAX, "K=$7fffffffffffffff\n"},
  };
  for (const auto& c : cases) {
    Record r(64);
    TagFieldSetNumber64(r.data(), r.size(), "K", c.number);
    EXPECT_EQ(r.text(), c.written);
    EXPECT_EQ(TagFieldGetNumber64(TagFieldFind(r.data(), "K"), 1), c.number);
  }
  EXPECT_EQ(TagFieldGetNumber64("+$ff", 0), 255);
  const struct {
    const char* value;
    int64_t expected;
  } beyond[] = {
      {"9223372036854775808", INT64_MAX},  {"99999999999999999999", INT64_MAX},
      {"-9223372036854775809", INT64_MIN}, {"$10000000000000000", INT64_MAX},
      {"-$ffffffffffffffffff", INT64_MIN},
  };
  for (const auto& c : beyond) EXPECT_EQ(TagFieldGetNumber64(c.value, 0), c.expected) << c.value;
  EXPECT_EQ(TagFieldGetNumber64(nullptr, 77), 77);
}

TEST_F(TagField, NumberReader) {
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"$ff", 255}, {"-12", -12}, {"+7", 7}, {"42 rest", 42}, {"abc", 0},
      {"", 0},      {"$FFFFFFFF", -1}, {"-2147483648", INT32_MIN}, {"007", 7},
      // Out of range saturates, like the other readers, instead of wrapping to another number
      // (99999999999 wrapped reads 1215752191).
      {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"99999999999", INT32_MAX},
      {"-2147483649", INT32_MIN}, {"-99999999999", INT32_MIN},
      {"184467440737095516161", INT32_MAX}, {"$100000000", -1}, {"$123456789abcdef", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TagFieldGetNumber(c.value, 99), c.expected) << c.value;
  EXPECT_EQ(TagFieldGetNumber(nullptr, 99), 99);
  Record r(32);
  TagFieldSetNumber(r.data(), r.size(), "N", INT32_MIN);
  EXPECT_EQ(r.text(), "N=-2147483648\n");
}

TEST_F(TagField, FlagLetters) {
  Record r(64);
  TagFieldSetFlags(r.data(), r.size(), "F", 0x2010080);  // bits 7, 16 and 25
  EXPECT_EQ(r.text(), "F=GPY\n");
  TagFieldSetFlags(r.data(), r.size(), "F", 0xFFFFFFFF);
  EXPECT_EQ(r.text(), "F=@ABCDEFGHIJKLMNOPQRSTUVWXYZ0123-\n");
  TagFieldSetFlags(r.data(), r.size(), "F", 0);
  EXPECT_EQ(r.text(), "F=\n");
  EXPECT_EQ(TagFieldGetFlags("gpy", 0), 0x2010080u);
  EXPECT_EQ(TagFieldGetFlags("`a", 0), 3u);
  EXPECT_EQ(TagFieldGetFlags("AB!C", 0), 6u);
  EXPECT_EQ(TagFieldGetFlags("3-", 0), 0xC0000000u);
  EXPECT_EQ(TagFieldGetFlags(nullptr, 5), 5u);
}

TEST_F(TagField, DottedAddresses) {
  Record r(32);
  TagFieldSetAddress(r.data(), r.size(), "ADDR", 0xC0A80101);
  EXPECT_EQ(r.text(), "ADDR=192.168.1.1\n");
  EXPECT_EQ(TagFieldGetAddress("10.0.0.1", 0), 0x0A000001u);
  EXPECT_EQ(TagFieldGetAddress("1.2", 0), 0x0102u);
  EXPECT_EQ(TagFieldGetAddress("300.1", 0), (44u << 8) | 1);  // each part kept in 8 bits
  EXPECT_EQ(TagFieldGetAddress(nullptr, 9), 9u);
}

TEST_F(TagField, FourCharacterCodes) {
  Record r(32);
  TagFieldSetToken(r.data(), r.size(), "T", Code("auth"));
  EXPECT_EQ(r.text(), "T=auth\n");
  TagFieldSetToken(r.data(), r.size(), "T", 0x41200042);  // 'A', blank, 0, 'B'
  EXPECT_EQ(r.text(), "T=A%20%00B\n");
  EXPECT_EQ(TagFieldGetToken(TagFieldFind(r.data(), "T"), 0), 0x41200042u);
  TagFieldSetToken(r.data(), r.size(), "T", 0xE9253D22);
  EXPECT_EQ(r.text(), "T=%e9%25%3d%22\n");
  EXPECT_EQ(TagFieldGetToken(TagFieldFind(r.data(), "T"), 0), 0xE9253D22u);
  // A short code is padded with blanks; a leading blank or control gives the default.
  EXPECT_EQ(TagFieldGetToken("ab\nX=1", 0), Code("ab  "));
  EXPECT_EQ(TagFieldGetToken("ab%3d", 0), Code("ab= "));
  EXPECT_EQ(TagFieldGetToken(" abc", 7), 7u);
  EXPECT_EQ(TagFieldGetToken("\tabc", 7), 7u);
  EXPECT_EQ(TagFieldGetToken(nullptr, 7), 7u);
}

// ---- Dates --------------------------------------------------------------------------------

class TagFieldDate : public TagField {
 protected:
  void SetUp() override {
    TagField::SetUp();
    SetTimeSource(&clock_);
  }
  void TearDown() override {
    SetTimeSource(nullptr);
    TagField::TearDown();
  }
  static constexpr uint32_t kNow = 1234567890;  // 2009-02-13 23:31:30 UTC
  ManualTimeSource clock_{0, kNow};
};

TEST_F(TagFieldDate, WrittenInTheDottedForm) {
  const struct {
    uint32_t seconds;
    const char* written;
  } cases[] = {
      {0, "D=2009.2.13-23:31:30\n"},  // 0 means now
      {946684800, "D=2000.1.1-0:00:00\n"},
      {951782400, "D=2000.2.29-0:00:00\n"},
      {4294967295u, "D=2106.2.7-6:28:15\n"},
      {1, "D=1970.1.1-0:00:01\n"},
  };
  for (const auto& c : cases) {
    Record r(32);
    EXPECT_GT(TagFieldSetDate(r.data(), r.size(), "D", c.seconds), 0);
    EXPECT_EQ(r.text(), c.written);
  }
}

TEST_F(TagFieldDate, ReadInEveryForm) {
  const struct {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"2000.1.1-0:00:00", 946684800},
      {"2009.2.13-23:31:30", kNow},
      {"2009-02-13T23:31:30Z", kNow},
      {"20090213233130", kNow},  // compact: separators are passed only when not digits
      {"$499602d2", kNow},
      {"1234567890", kNow},
      {"1234567890\nX=1", kNow},
      {"2106.2.7-6:28:15", 4294967295u},
      // No date: the default.
      {"1970.1.1-0:00:00", 77},  // the epoch reads as 0, which means none
      {"2001.2.29-0:00:00", 77},
      {"2009.4.31-0:00:00", 77},
      {"2009.2.13-24:00:00", 77},
      {"2009.2.13-23:31:61", 77},  // accepted by the range check, but no such second
      {"1969.12.31-23:59:59", 77},
      {"2106.2.7-6:28:16", 77},
      {"$100000000", 77},
      {"hello", 77},
      {"", 77},
  };
  for (const auto& c : cases) EXPECT_EQ(TagFieldGetDate(c.value, 77), c.expected) << c.value;
  EXPECT_EQ(TagFieldGetDate(nullptr, 77), 77u);
  EXPECT_EQ(TagFieldGetDate("junk", 0), kNow);  // a default of 0 means now
}

TEST_F(TagFieldDate, PartsWithAnOffset) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(TagFieldGetDateParts("2009.2.13-23:31:30", &year, &month, &day, &hour, &minute,
                                 &second, 3600),
            0);
  EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second}),
            std::vector<int>({2009, 2, 14, 0, 31, 30}));
  EXPECT_EQ(TagFieldGetDateParts("bad", &year, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            -1);
  EXPECT_EQ(TagFieldGetDateParts("$499602d2", nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0),
            0);
  // Shifted outside the seconds a date can hold, instead of wrapping into another date.
  EXPECT_EQ(TagFieldGetDateParts("$10", &year, nullptr, nullptr, nullptr, nullptr, nullptr, -17), -1);
  EXPECT_EQ(TagFieldGetDateParts("$ffffffff", &year, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
            -1);
  EXPECT_EQ(TagFieldGetDateParts("$ffffffff", &year, &month, &day, &hour, &minute, &second, 0), 0);
  EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second}),
            std::vector<int>({2106, 2, 7, 6, 28, 15}));

  Record r(32);
  EXPECT_GT(TagFieldSetDateParts(r.data(), r.size(), "D", 2009, 2, 14, 0, 31, 30, 3600), 0);
  EXPECT_EQ(r.text(), "D=2009.2.13-23:31:30\n");
  const std::string before = r.text();
  EXPECT_EQ(TagFieldSetDateParts(r.data(), r.size(), "D", 2001, 2, 29, 0, 0, 0, 0), -1);
  EXPECT_EQ(TagFieldSetDateParts(r.data(), r.size(), "D", 2009, 13, 1, 0, 0, 0, 0), -1);
  EXPECT_EQ(TagFieldSetDateParts(r.data(), r.size(), "D", 1970, 1, 1, 0, 0, 10, 60), -1);
  EXPECT_EQ(r.text(), before);
}

// ---- Fractions and binary data ------------------------------------------------------------

TEST_F(TagField, DecimalFractions) {
  const struct {
    double number;
    const char* written;
  } cases[] = {
      {1.5, "F=1.5\n"},     {2, "F=2.0\n"},          {-0.25, "F=-0.25\n"},
      {3.14159, "F=3.1416\n"}, {0.00001, "F=0.0\n"}, {123456.0001, "F=123456.0001\n"},
  };
  for (const auto& c : cases) {
    Record r(32);
    TagFieldSetFloat(r.data(), r.size(), "F", c.number);
    EXPECT_EQ(r.text(), c.written);
  }
  Record r(32);
  EXPECT_EQ(TagFieldSetFloat(r.data(), r.size(), "F", std::nan("")), -1);
  EXPECT_EQ(TagFieldSetFloat(r.data(), r.size(), "F", INFINITY), -1);
  EXPECT_DOUBLE_EQ(TagFieldGetFloat("1.5", 0), 1.5);
  EXPECT_DOUBLE_EQ(TagFieldGetFloat("-2.25 X=1", 0), -2.25);
  EXPECT_DOUBLE_EQ(TagFieldGetFloat("+3", 0), 3);
  EXPECT_DOUBLE_EQ(TagFieldGetFloat(".5", 0), 0.5);
  EXPECT_DOUBLE_EQ(TagFieldGetFloat("abc", 9), 0);
  EXPECT_DOUBLE_EQ(TagFieldGetFloat(nullptr, 9), 9);
}

TEST_F(TagField, HexadecimalBinary) {
  const unsigned char data[] = {0x00, 0xAB, 0x10};
  Record r(32);
  EXPECT_EQ(TagFieldSetBinary(r.data(), r.size(), "B", data, 3), 10);
  EXPECT_EQ(r.text(), "B=$00ab10\n");
  unsigned char out[4] = {};
  EXPECT_EQ(TagFieldGetBinary("$00AB10", out, sizeof out), 3);
  EXPECT_EQ(memcmp(out, data, 3), 0);
  EXPECT_EQ(TagFieldGetBinary("$00ab10", nullptr, 0), 3);
  EXPECT_EQ(TagFieldGetBinary("$abc", out, sizeof out), 1);  // a lone digit is dropped
  EXPECT_EQ(TagFieldGetBinary("$00ab10", out, 2), 2);        // stops when the buffer is full
  EXPECT_EQ(TagFieldGetBinary("00ab", out, sizeof out), -1);
  EXPECT_EQ(TagFieldGetBinary("$00", out, 0), -1);
  EXPECT_EQ(TagFieldGetBinary(nullptr, out, sizeof out), -1);
  EXPECT_EQ(TagFieldSetBinary(r.data(), r.size(), "B", data, -1), -1);
  EXPECT_EQ(TagFieldSetBinary(r.data(), r.size(), "B", nullptr, 3), -1);
}

TEST_F(TagField, SevenBitBinary) {
  const unsigned char one[] = {0xFF};
  Record r(32);
  TagFieldSetBinary7(r.data(), r.size(), "B", one, 1);
  EXPECT_EQ(r.text(), "B=^\xff\x81\n");
  const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
  TagFieldSetBinary7(r.data(), r.size(), "B", seven, 7);
  const char* value = TagFieldFind(r.data(), "B");
  EXPECT_EQ(strlen(value), 1 + 8 + 1u);  // '^', eight characters, the newline
  EXPECT_EQ(TagFieldGetBinary(value, nullptr, 0), 7);
  unsigned char out[7] = {};
  EXPECT_EQ(TagFieldGetBinary(value, out, sizeof out), 7);
  EXPECT_EQ(memcmp(out, seven, 7), 0);
  EXPECT_EQ(TagFieldSetBinary7(r.data(), r.size(), "B", seven, -1), -1);
}

// ---- Structures ---------------------------------------------------------------------------

#pragma pack(push, 1)
struct Lbw {
  uint32_t l;
  uint8_t b;
  uint16_t w;
};
#pragma pack(pop)

TEST_F(TagField, StructureWriterExamples) {
  const Lbw lbw = {1, 0, 0x1234};
  const uint32_t words[] = {5, 0x12345678, 0, 0xFFFFFFFF, 0xFFFF0000};
  const unsigned char text[] = {'a', '=', 'b', 0, 'x', 7};
  const uint16_t halves[] = {0x1234, 0, 5};
  const struct {
    const void* data;
    int size;
    const char* format;
    const char* written;
  } cases[] = {
      {&lbw, sizeof lbw, "lbw", "S=1,,1234\n"},
      {halves, sizeof halves, "www", "S=1234,5\n"},  // the comma is the zero's
      {words, 12, "#cfg=l*", "S=5,12345678\n"},  // trailing commas removed
      {words, 20, "l*", "S=5,12345678,-1,ffff0000\n"},
      {words, 10, "l*", "S=5,12345678\n"},  // stops at the end of the data block
      {text, 6, "5sb", "S=a%3db,7\n"},      // text bytes after the first zero are skipped
      {text, 6, "2a2s2b", "S=b,787\n"},      // a full-width number needs no comma
      {text, 6, "", "S=\n"},
  };
  for (const auto& c : cases) {
    Record r(64);
    EXPECT_GT(TagFieldSetStructure(r.data(), r.size(), "S", c.data, c.size, c.format), 0);
    EXPECT_EQ(r.text(), c.written) << c.format;
  }
}

TEST_F(TagField, StructureReader) {
  Lbw lbw = {9, 9, 9};
  EXPECT_EQ(TagFieldGetStructure("1,,1234", &lbw, sizeof lbw, "lbw"), 7);
  const uint32_t l = lbw.l;  // copies: the packed fields cannot bind to references
  const uint32_t b = lbw.b;
  const uint32_t w = lbw.w;
  EXPECT_EQ(l, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(w, 0x1234u);

  // A full-width number takes no comma: the one after it ends the zero that follows.
  uint16_t halves[3] = {9, 9, 9};
  EXPECT_EQ(TagFieldGetStructure("1234,5", halves, sizeof halves, "www"), 6);
  EXPECT_EQ(std::vector<uint16_t>(halves, halves + 3), std::vector<uint16_t>({0x1234, 0, 5}));

  uint32_t words[4] = {9, 9, 9, 9};
  EXPECT_EQ(TagFieldGetStructure("5,-1 X=1", words, sizeof words, "l*"), 8);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4),
            std::vector<uint32_t>({5, 0xFFFFFFFF, 0, 0}));  // the rest zero-filled

  unsigned char text[6];
  memset(text, 9, sizeof text);
  EXPECT_EQ(TagFieldGetStructure("a%3db,7", text, sizeof text, "5sb"), 6);
  const unsigned char expected[6] = {'a', '=', 'b', 0, 0, 7};
  EXPECT_EQ(memcmp(text, expected, 6), 0);

  // Counting without a block; a negative size then allows 65535 bytes.
  EXPECT_EQ(TagFieldGetStructure("1,2,3", nullptr, -1, "l*"), 12);
  EXPECT_EQ(TagFieldGetStructure("1,2,3", nullptr, 8, "l*"), 8);
  // A negative size with a real block would write past it.
  EXPECT_EQ(TagFieldGetStructure("1,2,3", words, -1, "l*"), -1);
  // A repeated item that takes no bytes does not loop for ever.
  EXPECT_EQ(TagFieldGetStructure("a,b", text, sizeof text, "0s*b"), 1);
  EXPECT_EQ(TagFieldGetStructure(nullptr, words, sizeof words, "l*"), 0);
}

TEST_F(TagField, StructureWriterRefusesMissingSize) {
  const uint32_t words[2] = {1, 2};
  Record r(64, "A=1\n");
  EXPECT_EQ(TagFieldSetStructure(r.data(), r.size(), "S", words, -1, "l*"), -1);
  EXPECT_EQ(TagFieldSetStructure(r.data(), r.size(), "S", nullptr, 8, "l*"), -1);
  EXPECT_EQ(TagFieldSetStructure(r.data(), r.size(), "S", words, 8, nullptr), -1);
  EXPECT_EQ(r.text(), "A=1\n");
  Record empty(64);
  const unsigned char zeros[5] = {};
  EXPECT_GT(TagFieldSetStructure(empty.data(), empty.size(), "S", zeros, 5, "0s*b"), 0);
  EXPECT_EQ(empty.text(), "S=\n");
}

TEST_F(TagField, StructureLayout) {
  TagFieldStructItem items[8];
  ASSERT_EQ(TagFieldStructLayout("#x=lb2w2s3a b", items, 8), 6);
  const std::vector<std::pair<char, int>> expected = {
      {'l', 0}, {'b', 4}, {'w', 5}, {'w', 7}, {'s', 9}, {'b', 14}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(items[i].type, expected[i].first) << i;
    EXPECT_EQ(items[i].offset, expected[i].second) << i;
  }
  EXPECT_EQ(TagFieldStructLayout("lbw", items, 2), 2);
  EXPECT_EQ(TagFieldStructLayout("bl*w", items, 8), 2);
}

// ---- Formatter ----------------------------------------------------------------------------

TEST_F(TagField, FormatterExamples) {
  Record r(128);
  EXPECT_EQ(TagFieldFormat(r.data(), r.size(), "INGAME=%d MESGS=%d MESGTYPES=%f USERS=%d",
                           {1, 2, 0x6u, 3}),
            38);
  EXPECT_EQ(r.text(), "INGAME=1\nMESGS=2\nMESGTYPES=AB\nUSERS=3\n");

  EXPECT_EQ(TagFieldFormat(r.data(), r.size(), "~ROOM=%d", {5}), 7);
  EXPECT_EQ(r.text(), "INGAME=1\nMESGS=2\nMESGTYPES=AB\nUSERS=3\nROOM=5\n");

  Record noNewline(64, "A=1");
  TagFieldFormat(noNewline.data(), noNewline.size(), "~B=%d", {2});
  EXPECT_EQ(noNewline.text(), "A=1\nB=2\n");

  Record list(64, "LIST=1\n");
  EXPECT_EQ(TagFieldFormat(list.data(), list.size(), ",%d", {2}), 3);
  EXPECT_EQ(list.text(), "LIST=1,2\n");
  Record open(64, "LIST=\n");
  TagFieldFormat(open.data(), open.size(), ",%d", {7});
  EXPECT_EQ(open.text(), "LIST=7\n");
}

TEST_F(TagField, FormatterValueKinds) {
  const char* source = "NAME=\"a b\" X=1\n";
  const struct {
    const char* format;
    std::vector<TagFieldValue> values;
    const char* written;
  } cases[] = {
      {"NAME=%s", {"a b=c"}, "NAME=\"a b%3dc\"\n"},
      {"T=%t A=%a", {Code("auth"), 0x7F000001u}, "T=auth\nA=127.0.0.1\n"},
      {"N=#", {-4}, "N=-4\n"},
      {"D=%e", {946684800u}, "D=2000.1.1-0:00:00\n"},
      {"N=%i%x", {source, "NAME"}, "N=\"a b\"\n"},
      {"N=%i%x", {source, "NONE"}, "N=\n"},
      {"%r", {"A=1 B=2"}, "A=1 B=2\n"},
      {"A=%d   \t B=%d", {1, 2}, "A=1\nB=2\n"},  // one divider for a run of blanks
      {"P=100%", {}, "P=100%\n"},
      {"A=%d B=%d", {1}, "A=1\nB=\n"},       // a value not given stops the formatter
      {"A=%d B=%d", {1, "two"}, "A=1\nB=\n"},  // so does one of the wrong kind
  };
  for (const auto& c : cases) {
    Record r(64);
    int written = 0;
    switch (c.values.size()) {
      case 0: written = TagFieldFormat(r.data(), r.size(), c.format); break;
      case 1: written = TagFieldFormat(r.data(), r.size(), c.format, {c.values[0]}); break;
      default:
        written = TagFieldFormat(r.data(), r.size(), c.format, {c.values[0], c.values[1]});
        break;
    }
    EXPECT_EQ(r.text(), c.written) << c.format;
    EXPECT_EQ(written, static_cast<int>(strlen(c.written)));
  }
}

TEST_F(TagField, FormatterStaysInsideItsBuffer) {
  // A value that does not fit is not written; the record stays terminated.
  Record small(8);
  TagFieldFormat(small.data(), small.size(), "A=%d", {123456789});
  EXPECT_EQ(small.text(), "A=\n");
  Record tiny(4);
  EXPECT_EQ(TagFieldFormat(tiny.data(), tiny.size(), "ABCDEFGH"), 3);
  EXPECT_EQ(tiny.text(), "ABC");
  DividerScope blanks(' ');
  Record r(64);
  EXPECT_EQ(TagFieldFormat(r.data(), r.size(), "A=%d B=%d", {1, 2}), 7);
  EXPECT_EQ(r.text(), "A=1 B=2");
}

// ---- Whole-record operations --------------------------------------------------------------

TEST_F(TagField, DivideRewritesDividers) {
  const struct {
    const char* record;
    char divider;
    const char* divided;
  } cases[] = {
      {"A=1\nB=2\n", '\t', "A=1\tB=2"},
      {"A=1\nB=2\n", '\n', "A=1\nB=2\n"},
      {"A=1\r\n\r\nB=2", ' ', "A=1 B=2"},
      // After a line holding only '=', every line end is one newline (CR LF counts as one).
      {"A=1\r\nB=2\r\n=\r\nline1\r\n\r\nline2\r\n", '\t', "A=1\tB=2\t=\nline1\n\nline2\n"},
      {"A=1\n=\n\n\nbody", '\t', "A=1\t=\n\n\nbody"},
  };
  for (const auto& c : cases) {
    std::string text = c.record;
    EXPECT_EQ(TagFieldDivide(text.data(), c.divider), static_cast<int>(strlen(c.divided)));
    EXPECT_STREQ(text.c_str(), c.divided);
  }
}

TEST_F(TagField, MergeReplacesAndAppends) {
  Record r(64, "A=1\nB=2\nC=3\n");
  EXPECT_EQ(TagFieldMerge(r.data(), r.size(), "b=9\nD=4\n"), 1);
  EXPECT_EQ(r.text(), "A=1\nC=3\nb=9\nD=4\n");
  EXPECT_EQ(TagFieldMerge(r.data(), r.size(), ""), 0);
  EXPECT_EQ(TagFieldMerge(r.data(), r.size(), nullptr), 0);
  Record malformed(64, "A=1 =x\n");
  EXPECT_EQ(TagFieldMerge(malformed.data(), malformed.size(), "B=1\n"), -1);
  EXPECT_EQ(malformed.text(), "A=1 =x\n");

  // What does not fit leaves the record as it was.
  const std::string before = "A=1\nB=2\n";
  Record full(16, before);
  EXPECT_EQ(TagFieldMerge(full.data(), full.size(), "B=3\nLONGKEY=1\n"), -1);
  EXPECT_EQ(full.text(), before);
  EXPECT_EQ(TagFieldMerge(full.data(), full.size(), "B=3\nLONG=1\n"), 1);
  EXPECT_EQ(full.text(), "A=1\nB=3\nLONG=1\n");

  DividerScope blanks(' ');
  Record words(64, "A=1 B=2 C=3");
  EXPECT_EQ(TagFieldMerge(words.data(), words.size(), "A=5 C=6"), 1);
  EXPECT_EQ(words.text(), " B=2 A=5 C=6");
}

// A second record that would leave the merged one unwritable is refused and changes nothing;
// the record then still takes writes.
TEST_F(TagField, MergeRefusesASecondRecordThatWouldBlockLaterWrites) {
  const struct {
    char divider;
    const char* second;
  } cases[] = {
      {'\n', "B=1 =x\n"},      {'\n', "=B\n"},        {'\n', "B=1\n\n=\nC=2\n"},
      {'\n', "  =1"},          {' ', "B=1 =x"},        {' ', "B=\"open quote"},
  };
  for (const auto& c : cases) {
    DividerScope divider(c.divider);
    Record r(64, "A=1");
    EXPECT_EQ(TagFieldMerge(r.data(), r.size(), c.second), -1) << c.second;
    EXPECT_EQ(r.text(), "A=1") << c.second;
    EXPECT_GT(TagFieldSetNumber(r.data(), r.size(), "N", 5), 0) << c.second;
    EXPECT_EQ(TagFieldGetNumber(TagFieldFind(r.data(), "N"), 0), 5) << c.second;
  }
  // A quote that a control-character divider ends is no obstacle.
  Record r(64, "A=1\n");
  EXPECT_EQ(TagFieldMerge(r.data(), r.size(), "B=\"open"), 1);
  EXPECT_GT(TagFieldSetNumber(r.data(), r.size(), "N", 5), 0);
  EXPECT_EQ(TagFieldGetNumber(TagFieldFind(r.data(), "N"), 0), 5);
}

// Renaming onto a key the record already has leaves one field of it: the renamed one.
TEST_F(TagField, RenameOntoAnExistingKeyReplacesIt) {
  const struct {
    char divider;
    const char* record;
    const char* key;
    const char* newKey;
    const char* renamed;
    const char* value;
  } cases[] = {
      {'\n', "A=1\nB=2\n", "A", "B", "B=1\n", "1"},
      {'\n', "B=2\nA=1\n", "A", "b", "b=1\n", "1"},
      {'\n', "B=2\nA=1\nB=3\nC=4\n", "a", "B", "B=1\nC=4\n", "1"},
      {' ', "A=1 B=2 C=3", "C", "A", " B=2 A=3", "3"},
      // A key renamed to itself in other letters keeps its field.
      {'\n', "name=x\nAGE=3\n", "NAME", "NAME", "NAME=x\nAGE=3\n", "x"},
  };
  for (const auto& c : cases) {
    DividerScope divider(c.divider);
    Record r(32, c.record);
    EXPECT_EQ(TagFieldRename(r.data(), r.size(), c.key, c.newKey), 0) << c.record;
    EXPECT_EQ(r.text(), c.renamed) << c.record;
    char value[8] = "";
    TagFieldGetString(TagFieldFind(r.data(), c.newKey), value, sizeof value, "<absent>");
    EXPECT_STREQ(value, c.value) << c.record;
  }
  // Room counts the field that goes: without it the longer key would not fit.
  Record tight(10, "A=1\nBB=2\n");
  EXPECT_EQ(TagFieldRename(tight.data(), tight.size(), "A", "BB"), 0);
  EXPECT_EQ(tight.text(), "BB=1\n");
}

TEST_F(TagField, RenameAndDelete) {
  Record r(16, "A=1\nB=2\n");
  EXPECT_EQ(TagFieldRename(r.data(), r.size(), "a", "LONG"), 0);
  EXPECT_EQ(r.text(), "LONG=1\nB=2\n");
  EXPECT_EQ(TagFieldRename(r.data(), r.size(), "X", "Y"), -1);
  EXPECT_EQ(TagFieldRename(r.data(), r.size(), "B", "LONGER"), -1);  // would overflow
  EXPECT_EQ(TagFieldRename(r.data(), r.size(), "B", "C D"), -1);
  EXPECT_EQ(r.text(), "LONG=1\nB=2\n");

  EXPECT_EQ(TagFieldDelete(r.data(), "long"), 0);
  EXPECT_EQ(r.text(), "B=2\n");
  EXPECT_EQ(TagFieldDelete(r.data(), "long"), -1);
  EXPECT_EQ(TagFieldDelete(r.data(), "B"), 0);
  EXPECT_EQ(r.text(), "");
  // Deleting never brings a field behind a malformed '=' into view (found by fuzzing: the
  // '=' came to stand first in the record).
  Record hidden(32, "B=\r\n=\r\nB=2\r\n");
  EXPECT_EQ(TagFieldDelete(hidden.data(), "B"), 0);
  EXPECT_EQ(hidden.text(), "=\r\nB=2\r\n");
  EXPECT_EQ(TagFieldFind(hidden.data(), "B"), nullptr);
  EXPECT_EQ(TagFieldDelete(hidden.data(), "B"), -1);
  Record words(32, "A=1 junk B=2 C=3");
  EXPECT_EQ(TagFieldDelete(words.data(), "B"), 0);
  EXPECT_EQ(words.text(), "A=1 junk  C=3");  // the blank before the next field stays
  EXPECT_EQ(TagFieldDelete(words.data(), "C"), 0);
  EXPECT_EQ(words.text(), "A=1 junk  ");
}

TEST_F(TagField, FirstKeyFirstFieldAndUnnamed) {
  char key[8];
  EXPECT_EQ(TagFieldGetFirstKey("  NAME=x AGE=1", key, sizeof key), 4);
  EXPECT_STREQ(key, "NAME");
  EXPECT_EQ(TagFieldGetFirstKey("LONGKEYNAME=1", key, 5), 4);
  EXPECT_STREQ(key, "LONG");
  EXPECT_EQ(TagFieldGetFirstKey("no fields", key, sizeof key), 0);
  EXPECT_STREQ(key, "");

  const char* record = "USER=ann\nID=3\n";
  EXPECT_EQ(TagFieldFirstField(record, key, sizeof key), record + 5);
  EXPECT_STREQ(key, "USER");
  EXPECT_EQ(TagFieldFirstField("", key, sizeof key), nullptr);
  const char* unnamed = "=abc";
  EXPECT_EQ(TagFieldFirstField(unnamed, key, sizeof key), unnamed + 1);
  EXPECT_STREQ(key, "");

  EXPECT_STREQ(TagFieldGetUnnamed("=abc X=1", "d"), "abc X=1");
  EXPECT_STREQ(TagFieldGetUnnamed("A=1 =  x", "d"), "x");
  EXPECT_STREQ(TagFieldGetUnnamed("A=1 B=2", "d"), "d");
}

TEST_F(TagField, CopyAndDividerSetting) {
  char buffer[4];
  EXPECT_EQ(TagFieldCopy(buffer, sizeof buffer, "abcdef"), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(TagFieldCopy(buffer, 0, "abc"), 0);
  EXPECT_EQ(TagFieldCopy(buffer, sizeof buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(TagFieldDivider('\t'), '\n');
  EXPECT_EQ(TagFieldDivider('\n'), '\t');
}

}  // namespace
}  // namespace tag_field_test
