// Packet and file fields in both byte orders, read back from what was written.

#include "platform/byte_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ByteFields, EachOrderLaysOutItsBytesAndReadsThemBack) {
  // One buffer serves every step, so each write replaces the start of what the last one left.
  uint8_t bytes[8] = {};
  WriteBigEndian32(bytes, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(ReadBigEndian32(bytes), 0x11223344u);
  // The same four bytes read in the other order come out reversed, so a reader that merely undid
  // its own writer's mistake would be noticed.
  EXPECT_EQ(ReadLittleEndian32(bytes), 0x44332211u);
  WriteBigEndian16(bytes, 0xA1B2);
  EXPECT_EQ(bytes[0], 0xA1);
  EXPECT_EQ(ReadBigEndian16(bytes), 0xA1B2);
  WriteLittleEndian16(bytes, 0xA1B2);
  EXPECT_EQ(bytes[0], 0xB2);
  EXPECT_EQ(ReadLittleEndian16(bytes), 0xA1B2);
  WriteLittleEndian64(bytes, 0x0102030405060708ull);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
            (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ReadLittleEndian64(bytes), 0x0102030405060708ull);
  // High bits survive: no sign extension through int promotion.
  WriteLittleEndian32(bytes, 0xFFFFFFFEu);
  EXPECT_EQ(ReadLittleEndian32(bytes), 0xFFFFFFFEu);
  // The little-endian write left FE FF FF FF, whose first two bytes read big-endian as 0xFEFF.
  EXPECT_EQ(ReadBigEndian16(bytes), 0xFEFF);
}

TEST(ByteFields, NumbersOfAnyWidthReadBigEndian) {
  // Nine bytes, so that the widest case stays inside the array. At width 9 the leading 0x01 is
  // shifted out and 02 to 09 remain.
  const uint8_t bytes[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const struct {
    int width;
    uint64_t value;
  } widths[] = {
      {0, 0}, {1, 0x01}, {3, 0x010203}, {4, 0x01020304}, {8, 0x0102030405060708ull},
      // Wider than 64 bits: the low 64 are kept.
      {9, 0x0203040506070809ull},
  };
  for (const auto& c : widths) {
    EXPECT_EQ(ReadBigEndianOfWidth(bytes, c.width), c.value) << c.width << " bytes";
  }
  EXPECT_EQ(ReadBigEndianOfWidth(bytes, 4), ReadBigEndian32(bytes));
}

}  // namespace
