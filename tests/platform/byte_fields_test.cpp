// Packet and file fields in both byte orders, read back from what was written.

#include "platform/byte_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ByteFields, EachOrderLaysOutItsBytesAndReadsThemBack) {
  uint8_t bytes[8] = {};
  WriteBigEndian32(bytes, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(ReadBigEndian32(bytes), 0x11223344u);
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
  EXPECT_EQ(ReadBigEndian16(bytes), 0xFEFF);
}

}  // namespace
