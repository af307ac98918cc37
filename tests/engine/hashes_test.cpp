/*
 * Checks name hashes and checksums against known check values, against zlib and against each
 * other. The CRC-32 functions take a finished value as the previous one, so a text can be hashed
 * in parts, each result fed into the next call. Texts end at their terminator and may be null,
 * buffers come with a length, and empty input gives back the previous or starting value. The
 * buffer CRC has a table way and a carry-less-multiply way that must agree at every length. The
 * 16-bit CRCs and Adler-32 follow the same pattern with their own starting values.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/checksums.h"
#include "engine/name_hash.h"

namespace {

TEST(NameHash, StandardCheckValuesAndEmptyTexts) {
  EXPECT_EQ(Crc32String("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32String(""), 0u);
  EXPECT_EQ(Crc32String(nullptr), 0u);
  EXPECT_EQ(Crc32StringUpper(""), 0u);
  EXPECT_EQ(Crc32StringUpper(nullptr), 0u);
  // The second argument is the previous hash and the third the case flag; with nothing to add, the
  // previous hash comes back.
  EXPECT_EQ(RQ::HashName(nullptr, 0x1234, 1), 0x1234u);
  EXPECT_EQ(RQ::HashName("", 0x1234, 0), 0x1234u);
}

TEST(NameHash, UpperCaseFormFoldsOnlyLetters) {
  EXPECT_EQ(Crc32StringUpper("level"), Crc32String("LEVEL"));
  EXPECT_EQ(Crc32StringUpper("Map_01-a"), Crc32String("MAP_01-A"));
  // Bytes above 'z' and below 'a' pass unchanged.
  EXPECT_EQ(Crc32StringUpper("{`\xE9"), Crc32String("{`\xE9"));
}

TEST(NameHash, CaseFlagZeroMasksEveryByte) {
  EXPECT_EQ(RQ::HashName("abc", 0, 1), Crc32String("abc"));
  // Flag 0 clears bit 0x20 of each byte, letter or not, so it differs from the upper-case form as
  // soon as a digit occurs.
  EXPECT_NE(RQ::HashName("a0", 0, 0), Crc32StringUpper("a0"));
  // The digit 0 (0x30) enters as 0x10.
  EXPECT_EQ(RQ::HashName("a0", 0, 0), Crc32String("A\x10"));
  EXPECT_EQ(RQ::HashName("Level", 0, 0), RQ::HashName("LEVEL", 0, 0));
  EXPECT_EQ(RQ::NameKey("Default").value, Crc32String("Default"));
  EXPECT_EQ(RQ::NameKey("INVALID").value, Crc32String("INVALID"));
}

TEST(NameHash, ContinuedFormsEqualTheWholeText) {
  const char* text = "weapons/thompson";
  const std::size_t split = 7;
  const uint32_t head = Crc32Update(text, split, 0);
  EXPECT_EQ(Crc32Update(text + split, std::strlen(text) - split, head), Crc32String(text));
  // std::string(text, split) makes a terminated copy of "weapons", as this form has no length to
  // stop at.
  EXPECT_EQ(RQ::HashName(text + split, RQ::HashName(std::string(text, split).c_str(), 0, 1), 1),
            Crc32String(text));
  EXPECT_EQ(RQ::Crc32Buffer(text, static_cast<std::ptrdiff_t>(std::strlen(text)), 0),
            Crc32String(text));
}

// Buffers go 16 bytes at a time, texts a byte at a time: both agree at every length around
// the block size and from every start alignment.
TEST(NameHash, BufferFormAgreesWithTheByteWiseTextFormAtEveryLengthAndAlignment) {
  std::string bytes;
  // Values run from 1 to 255, never 0, since a zero byte would end the text form early.
  for (int i = 0; i < 128; ++i) bytes += static_cast<char>(1 + (i * 97 + 13) % 255);
  // Sixteen consecutive starts cover every remainder modulo 16, wherever the string's memory
  // begins; the last byte read is at 15 + 80 - 1 = 94.
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; length <= 80; ++length) {
      const std::string text = bytes.substr(start, length);
      EXPECT_EQ(Crc32Update(bytes.data() + start, length, 0), Crc32String(text.c_str()))
          << start << " " << length;
    }
  }
  // Continuing from a previous value across a block boundary.
  const uint32_t head = Crc32Update(bytes.data(), 21, 0);
  EXPECT_EQ(Crc32Update(bytes.data() + 21, 90, head), Crc32String(bytes.substr(0, 111).c_str()));
}

// Both ways of the buffer form against zlib's CRC-32: the lengths around the folding's minimum
// of 64 bytes and its 16-byte steps, every start alignment, a continued value, and a large
// buffer. The folding runs only where the processor has carry-less multiply.
TEST(NameHash, TablesAndFoldingAgreeWithZlib) {
  std::mt19937 random(90);
  std::vector<uint8_t> bytes(70000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const auto zlibCrc = [&](std::size_t start, std::size_t length, uint32_t previous) {
    return static_cast<uint32_t>(
        crc32(previous, bytes.data() + start, static_cast<uInt>(length)));
  };
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 272; ++length) lengths.push_back(length);
  for (std::size_t length : {1023u, 1024u, 4096u, 4111u, 65536u, 69000u}) lengths.push_back(length);
  uint32_t folded = 0;
  // A trial call decides whether folding is available; once it is, the call must succeed for every
  // length, even those below 64.
  const bool folds = Crc32UpdateByFolding(bytes.data(), 64, 0, &folded);
  for (std::size_t start : {0u, 1u, 3u, 8u, 15u}) {
    for (std::size_t length : lengths) {
      // A previous value of zero alone would not show a way that drops it.
      for (uint32_t previous : {0u, 0x9E3779B9u}) {
        const uint32_t expected = zlibCrc(start, length, previous);
        const uint8_t* at = bytes.data() + start;
        EXPECT_EQ(Crc32UpdateByTables(at, length, previous), expected) << start << " " << length;
        EXPECT_EQ(Crc32Update(at, length, previous), expected) << start << " " << length;
        if (folds) {
          ASSERT_TRUE(Crc32UpdateByFolding(at, length, previous, &folded));
          EXPECT_EQ(folded, expected) << "folding " << start << " " << length;
        }
      }
    }
  }
  // A buffer hashed in two parts of uneven lengths equals the whole.
  const uint32_t head = Crc32Update(bytes.data(), 1000, 0);
  EXPECT_EQ(Crc32Update(bytes.data() + 1000, 50001, head), zlibCrc(0, 51001, 0));
  // Comes last so that the table checks have already run; the skip only reports that folding was
  // not compared.
  if (!folds) GTEST_SKIP() << "no carry-less multiply on this processor: tables only";
}

TEST(NameHash, EmptyBuffersReturnThePreviousValue) {
  EXPECT_EQ(Crc32Update("abc", 0, 7), 7u);
  EXPECT_EQ(Crc32Update(nullptr, 3, 7), 7u);
  EXPECT_EQ(RQ::Crc32Buffer("abc", 0, 9), 9u);
  // The length is signed here, and a negative one counts as empty.
  EXPECT_EQ(RQ::Crc32Buffer("abc", -1, 9), 9u);
  EXPECT_EQ(RQ::Crc32Buffer(nullptr, 3, 9), 9u);
}

TEST(NameHash, MsbFirstCrc) {
  EXPECT_EQ(CRC32_msb("123456789", 9), 0x74527081u);
  // Three bytes are too few to fill the first 32-bit word, and the result is 0.
  EXPECT_EQ(CRC32_msb("123", 3), 0u);
  EXPECT_EQ(CRC32_msb(nullptr, 8), 0u);
  // Four bytes alone are their own complement twice over.
  EXPECT_EQ(CRC32_msb("\x12\x34\x56\x78", 4), 0x12345678u);
}

struct TextChecksum {
  const char* name;
  uint32_t (*function)(const char*);
  const char* text;
  uint32_t expected;
};

TEST(Checksums, StringFormsGiveTheirCheckValues) {
  // In the Adler-32 row the letters of "Wikipedia" add up to 919, and with the starting 1 the low
  // half is 920 = 0x0398. Null and empty texts give the starting value: 0xFFFF, 0 or 1.
  const TextChecksum cases[] = {
      {"CCITT", Crc16CcittString, "123456789", 0x29B1},
      {"ARC", Crc16ArcString, "123456789", 0xBB3D},
      {"right 0x1021", Crc16Right1021String, "abc", 0x065F},
      {"Adler-32", Adler32String, "Wikipedia", 0x11E60398},
      {"CCITT empty", Crc16CcittString, "", 0xFFFF},
      {"CCITT null", Crc16CcittString, nullptr, 0xFFFF},
      {"ARC empty", Crc16ArcString, "", 0},
      {"right 0x1021 null", Crc16Right1021String, nullptr, 0},
      {"Adler-32 empty", Adler32String, "", 1},
      {"Adler-32 upper null", Adler32StringUpper, nullptr, 1},
      {"CCITT upper empty", Crc16CcittStringUpper, "", 0xFFFF},
      {"ARC upper null", Crc16ArcStringUpper, nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.function(c.text), c.expected) << c.name;
}

TEST(Checksums, UpperCaseFormsEqualThePlainFormOfTheUpperText) {
  const std::pair<uint32_t (*)(const char*), uint32_t (*)(const char*)> forms[] = {
      {Crc16CcittStringUpper, Crc16CcittString},
      {Crc16ArcStringUpper, Crc16ArcString},
      {Crc16Right1021StringUpper, Crc16Right1021String},
      {Adler32StringUpper, Adler32String},
  };
  for (const auto& [upper, plain] : forms) {
    EXPECT_EQ(upper("data/level_a.str"), plain("DATA/LEVEL_A.STR"));
    // The two forms must differ on lower-case text, or the line above would also pass with a plain
    // form that folds by itself.
    EXPECT_NE(upper("abc"), plain("abc"));
  }
}

TEST(Checksums, BufferFormsContinueAndKeepThePreviousValueOnEmptyInput) {
  const char text[] = "123456789";
  const struct {
    const char* name;
    uint32_t (*buffer)(const void*, std::size_t, uint32_t);
    // The buffer forms do not set a starting value themselves, so the caller passes it: 0xFFFF for
    // CCITT, 1 for Adler-32.
    uint32_t start;
    uint32_t whole;
  } forms[] = {
      {"ARC", CRC16_update, 0, 0xBB3D},
      {"CCITT", Crc16CcittBuffer, 0xFFFF, 0x29B1},
      {"right 0x1021", Crc16Right1021Buffer, 0, Crc16Right1021String(text)},
      {"Adler-32", Adler32Buffer, 1, Adler32String(text)},
  };
  for (const auto& f : forms) {
    EXPECT_EQ(f.buffer(text, 9, f.start), f.whole) << f.name;
    EXPECT_EQ(f.buffer(text + 4, 5, f.buffer(text, 4, f.start)), f.whole) << f.name;
    EXPECT_EQ(f.buffer(text, 0, 0x1234), 0x1234u) << f.name;
    EXPECT_EQ(f.buffer(nullptr, 9, 0x1234), 0x1234u) << f.name;
  }
}

TEST(Checksums, AdlerReducesLongRunsOfHighBytes) {
  // 0xFF bytes make the sums grow fastest; lengths around the 5552-byte run catch an overflow.
  for (std::size_t length : {5551u, 5552u, 5553u, 11105u, 70000u}) {
    std::string data(length, '\xFF');
    // The reference sums are 64 bits wide and reduced after each byte, so they cannot overflow. In
    // 32 bits, starting from the largest reduced sums of 65520 each, 5552 bytes of 0xFF raise b to
    // 4294690200, just below 2^32, and one byte more passes it.
    uint64_t a = 1, b = 0;
    for (unsigned char c : data) {
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
    EXPECT_EQ(Adler32Buffer(data.data(), data.size(), 1), static_cast<uint32_t>((b << 16) | a))
        << length;
  }
}

}  // namespace
