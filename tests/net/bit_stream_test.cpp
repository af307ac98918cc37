// The bit packer of game packets and messages: field sizes and values, the capacity and
// overflow rules, bounded reads of hostile data and the packet loader's checks.

#include "net/bit_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"

namespace {

std::vector<uint8_t> Bytes(const BitStream& s) {
  return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetByteLength());
}

// CRC word then data, as the packet framing hands them to LoadPacket.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& data) {
  const uint32_t crc = RQ::Crc32Bytes(data.data(), static_cast<std::ptrdiff_t>(data.size()));
  std::vector<uint8_t> out = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                              static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

BitStream Loaded(const std::vector<uint8_t>& data) {
  BitStream s;
  const auto framed = Framed(data);
  EXPECT_TRUE(s.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  return s;
}

TEST(BitStream, CapacityFromRecordSizeAndReset) {
  struct Case {
    int recordSize;
    int bytes;
  } cases[] = {{500, 480}, {484, 480}, {104, 100}, {4, 0}, {0, 0}, {10000, 480}};
  for (const Case& c : cases) {
    BitStream s(c.recordSize);
    EXPECT_EQ(s.GetByteCapacity(), c.bytes) << c.recordSize;
    EXPECT_EQ(s.GetBitCapacity(), c.bytes * 8) << c.recordSize;
    EXPECT_EQ(s.GetByteLength(), 0);
  }
  BitStream s;
  s.WriteU32(7);
  s.WriteBits(1u, 33);  // refused
  s.Reset(20);
  EXPECT_EQ(s.GetByteCapacity(), 20);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetByteLength(), 0);
  EXPECT_FALSE(s.HasOverflowed());
}

TEST(BitStream, LengthGrowsBitByBitAndAFullStreamOverflowsWithoutChange) {
  BitStream s;
  EXPECT_EQ(s.GetByteLength(), 0);
  s.WriteBool(true);
  EXPECT_EQ(s.GetByteLength(), 1);
  for (int i = 1; i < BitStream::kMaxBits; ++i) s.WriteBool((i % 3) == 0);
  EXPECT_EQ(s.GetByteLength(), 480);
  EXPECT_FALSE(s.HasOverflowed());
  const auto before = Bytes(s);
  EXPECT_TRUE(s.WriteBool(true));  // returns its argument even when refused
  EXPECT_TRUE(s.HasOverflowed());
  EXPECT_EQ(s.GetByteLength(), 480);
  EXPECT_EQ(s.GetPosition(), BitStream::kMaxBits);
  EXPECT_EQ(Bytes(s), before);
}

// Each field's size on the wire and its bytes, least significant bit first.
TEST(BitStream, FieldSizesAndBytes) {
  struct Case {
    const char* name;
    void (*write)(BitStream&);
    int bits;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"bits 0", [](BitStream& s) { s.WriteBits(0xFFu, 0); }, 0, {}},
      {"bits 3", [](BitStream& s) { s.WriteBits(0xFDu, 3); }, 3, {0x05}},
      {"i8 -1 in 8", [](BitStream& s) { s.WriteBits(int8_t{-1}, 8); }, 8, {0xFF}},
      {"i16 -2 in 12", [](BitStream& s) { s.WriteBits(int16_t{-2}, 12); }, 12, {0xFE, 0x0F}},
      {"u32", [](BitStream& s) { s.WriteU32(0x12345678u); }, 32, {0x78, 0x56, 0x34, 0x12}},
      {"ranged 5..5", [](BitStream& s) { s.WriteRangedInt(5, 5, 5); }, 0, {}},
      {"ranged 1 of 0..3", [](BitStream& s) { s.WriteRangedInt(1, 0, 3); }, 2, {0x01}},
      {"ranged 14 of 0..14", [](BitStream& s) { s.WriteRangedInt(14, 0, 14); }, 4, {0x0E}},
      {"ranged -3 of -4..4", [](BitStream& s) { s.WriteRangedInt(-3, -4, 4); }, 4, {0x01}},
      {"ranged full span", [](BitStream& s) { s.WriteRangedInt(-1, INT32_MIN, INT32_MAX); }, 32,
       {0xFF, 0xFF, 0xFF, 0x7F}},
      {"compact 0", [](BitStream& s) { s.WriteCompactInt(0); }, 9, {0xFF, 0x00}},
      {"compact -127", [](BitStream& s) { s.WriteCompactInt(-127); }, 9, {0x01, 0x00}},
      {"compact 128", [](BitStream& s) { s.WriteCompactInt(128); }, 9, {0xFF, 0x01}},
      {"compact 129", [](BitStream& s) { s.WriteCompactInt(129); }, 13, {0x02, 0x12}},
      {"compact -1023", [](BitStream& s) { s.WriteCompactInt(-1023); }, 13, {0x02, 0x00}},
      {"compact 1024", [](BitStream& s) { s.WriteCompactInt(1024); }, 13, {0xFE, 0x1F}},
      {"compact 1025", [](BitStream& s) { s.WriteCompactInt(1025); }, 34,
       {0x04, 0x10, 0x00, 0x00, 0x00}},
      {"compact -1024", [](BitStream& s) { s.WriteCompactInt(-1024); }, 34,
       {0x00, 0xF0, 0xFF, 0xFF, 0x03}},
      {"qfloat 0.5 in 8", [](BitStream& s) { s.WriteQuantizedFloat(0.5f, 8, 0.0f, 1.0f); }, 8,
       {0x80}},
      {"qfloat raw", [](BitStream& s) { s.WriteQuantizedFloat(1.0f, 32, 5.0f, 6.0f); }, 32,
       {0x00, 0x00, 0x80, 0x3F}},
      {"qfloat NaN is min", [](BitStream& s) { s.WriteQuantizedFloat(NAN, 8, 0.0f, 1.0f); }, 8,
       {0x00}},
      {"qfloat above max", [](BitStream& s) { s.WriteQuantizedFloat(7.0f, 4, 0.0f, 1.0f); }, 4,
       {0x0F}},
      {"qfloat below min", [](BitStream& s) { s.WriteQuantizedFloat(-1e30f, 4, 0.0f, 1.0f); },
       4, {0x00}},
      {"qfloat empty range", [](BitStream& s) { s.WriteQuantizedFloat(3.0f, 4, 2.0f, 2.0f); },
       4, {0x00}},
      {"net id nobody 1", [](BitStream& s) { s.WriteNetId(0xFF000001u); }, 15, {0x7F, 0x00}},
      {"net id 3:300", [](BitStream& s) { s.WriteNetId((3u << 24) | 300u); }, 15, {0x03, 0x4B}},
      {"string abc", [](BitStream& s) { s.WriteString("abc"); }, 32, {0x03, 'a', 'b', 'c'}},
      {"string null", [](BitStream& s) { s.WriteString(nullptr); }, 8, {0x00}},
      {"wide string", [](BitStream& s) { s.WriteWideString(u"h\u00e9"); }, 40,
       {0x02, 'h', 0x00, 0xE9, 0x00}},
  };
  for (const Case& c : cases) {
    BitStream s;
    c.write(s);
    EXPECT_EQ(s.GetPosition(), c.bits) << c.name;
    EXPECT_EQ(Bytes(s), c.bytes) << c.name;
    EXPECT_FALSE(s.HasOverflowed()) << c.name;
  }
}

TEST(BitStream, LongStringSendsItsFirst255BytesWithAMatchingLength) {
  const std::string text(300, 'x');
  BitStream s;
  s.WriteString(text.c_str());
  EXPECT_EQ(s.GetPosition(), 8 + 255 * 8);
  s.SetPosition(0);
  char buffer[400];
  ASSERT_TRUE(s.ReadString(buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), text.substr(0, 255));
  EXPECT_EQ(s.GetPosition(), 8 + 255 * 8);
}

// Read back at every alignment: values may straddle bytes and words.
TEST(BitStream, ValuesComeBackAtEveryOffset) {
  for (int offset = 0; offset < 40; ++offset) {
    BitStream s;
    s.SetPosition(offset);
    s.WriteBits(0x55u, 7);
    s.WriteU32(0xDEADBEEFu);
    s.WriteCompactInt(-5000);
    s.WriteBits(int16_t{-300}, 11);
    s.WriteNetId(0xFF0001FFu);
    s.SetPosition(offset);
    EXPECT_EQ(s.ReadBits(7), 0x55u) << offset;
    EXPECT_EQ(s.ReadU32(), 0xDEADBEEFu) << offset;
    int32_t compact = 0;
    EXPECT_TRUE(s.ReadCompactInt(compact));
    EXPECT_EQ(compact, -5000) << offset;
    int16_t small = 0;
    EXPECT_TRUE(s.ReadSignedBits(small, 11));
    EXPECT_EQ(small, -300) << offset;
    uint32_t id = 0;
    EXPECT_TRUE(s.ReadNetId(id));
    EXPECT_EQ(id, 0xFF0001FFu) << offset;
    EXPECT_FALSE(s.HasReadError());
  }
}

TEST(BitStream, CopyBitsKeepsTheBitsAroundTheRun) {
  uint8_t destination[8];
  const uint8_t source[3] = {0x00, 0xFF, 0x00};
  std::memset(destination, 0xA5, sizeof destination);
  CopyBits(source, 6, destination, 13, 12);  // bits 6-17 of source: 0011 1111 1100
  uint64_t got = 0;
  std::memcpy(&got, destination, sizeof got);
  uint64_t want = 0xA5A5A5A5A5A5A5A5ull;
  const uint64_t run = 0x3FCull;  // source bits 6..17 as a value
  want = (want & ~(0xFFFull << 13)) | (run << 13);
  EXPECT_EQ(got, want);
}

TEST(BitStream, SignedReads) {
  struct Case {
    uint32_t written;
    int bits;
    int32_t want;
  } cases[] = {{0x7, 3, -1}, {0x3, 3, 3}, {0x80000000u, 32, INT32_MIN}, {0x4, 3, -4}};
  for (const Case& c : cases) {
    BitStream s;
    s.WriteBits(c.written, c.bits);
    s.SetPosition(0);
    int32_t v = 0;
    EXPECT_TRUE(s.ReadSignedBits(v, c.bits));
    EXPECT_EQ(v, c.want) << c.written;
  }
  BitStream s;
  s.WriteBits(0xFFu, 8);
  s.SetPosition(0);
  int8_t full = 0;
  EXPECT_TRUE(s.ReadSignedBits(full, 8));
  EXPECT_EQ(full, -1);
  uint8_t narrow = 0;
  s.SetPosition(0);
  EXPECT_FALSE(s.ReadBits(narrow, 9));  // wider than its target
  EXPECT_TRUE(s.HasReadError());
}

TEST(BitStream, RangedReads) {
  BitStream s;
  int32_t v = 0;
  EXPECT_TRUE(s.ReadRangedInt(v, 5, 5));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(s.GetPosition(), 0);

  s.WriteBits(15u, 4);  // a hand signal of 15 where 0-14 are valid
  s.WriteRangedInt(-2, -4, 4);
  s.SetPosition(0);
  EXPECT_FALSE(s.ReadRangedInt(v, 0, 14));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(s.HasReadError());
  s.ClearReadError();
  EXPECT_TRUE(s.ReadRangedInt(v, -4, 4));
  EXPECT_EQ(v, -2);
}

TEST(BitStream, QuantizedFloats) {
  struct Case {
    float value;
    int bits;
    float min, max;
    float decoded;
  } cases[] = {
      {0.5f, 8, 0.0f, 1.0f, 0.501960784f},
      {0.0f, 8, 0.0f, 1.0f, 0.0f},
      {1.0f, 8, 0.0f, 1.0f, 1.0f},
      {-3.0f, 5, -3.0f, 3.0f, -3.0f},
      {2.9f, 5, -3.0f, 3.0f, 2.8064516f},
      {123.25f, 32, 0.0f, 1.0f, 123.25f},
      {2.0f, 4, 0.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    BitStream s;
    s.WriteQuantizedFloat(c.value, c.bits, c.min, c.max);
    EXPECT_EQ(s.GetPosition(), c.bits);
    s.SetPosition(0);
    float out = -1.0f;
    EXPECT_TRUE(s.ReadQuantizedFloat(out, c.bits, c.min, c.max));
    EXPECT_FLOAT_EQ(out, c.decoded) << c.value << " in " << c.bits;
    // What the sender keeps equals what the receiver decodes.
    float local = c.value;
    QuantizeFloat(local, c.bits, c.min, c.max);
    EXPECT_EQ(local, out) << c.value;
  }
  float raw = 7.5f;
  QuantizeFloat(raw, 32, 0.0f, 1.0f);
  EXPECT_EQ(raw, 7.5f);
  RQ::Vector3 v(0.5f, NAN, 9.0f);
  QuantizeVector(v, 8, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(v.x, 0.501960784f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(v.z, 1.0f);

  BitStream bad;
  bad.WriteQuantizedFloat(1.0f, 0, 0.0f, 1.0f);
  EXPECT_TRUE(bad.HasOverflowed());
  EXPECT_EQ(bad.GetByteLength(), 0);
  float out = 0.0f;
  EXPECT_FALSE(bad.ReadQuantizedFloat(out, 33, 0.0f, 1.0f));
  EXPECT_TRUE(bad.HasReadError());
}

TEST(BitStream, VectorsAndPerAxisQuantizedPositions) {
  BitStream s;
  s.WriteVector(RQ::Vector3(1.5f, -2.0f, 1e-30f));
  const int bits[3] = {13, 13, 8};
  s.WriteQuantizedVector(RQ::Vector3(0.0f, 50.0f, 10.0f), bits, RQ::Vector3(-100, 0, 0),
                         RQ::Vector3(100, 100, 10));
  s.WriteQuantizedVector(RQ::Vector3(0.25f, 0.5f, 0.75f), 10, 0.0f, 1.0f);
  EXPECT_EQ(s.GetPosition(), 96 + 34 + 30);
  s.SetPosition(0);
  RQ::Vector3 raw, position, unit;
  EXPECT_TRUE(s.ReadVector(raw));
  EXPECT_TRUE(s.ReadQuantizedVector(position, bits, RQ::Vector3(-100, 0, 0),
                                    RQ::Vector3(100, 100, 10)));
  EXPECT_TRUE(s.ReadQuantizedVector(unit, 10, 0.0f, 1.0f));
  EXPECT_EQ(raw.x, 1.5f);
  EXPECT_EQ(raw.y, -2.0f);
  EXPECT_EQ(raw.z, 1e-30f);
  EXPECT_NEAR(position.x, 0.0f, 200.0f / 8191);
  EXPECT_NEAR(position.y, 50.0f, 100.0f / 8191);
  EXPECT_EQ(position.z, 10.0f);
  EXPECT_NEAR(unit.y, 0.5f, 1.0f / 1023);
}

// A direction comes back as the direction that was written, within its quantum.
TEST(BitStream, DirectionsRoundTrip) {
  const RQ::Vector3 cases[] = {
      {0, 0, 1},        {1, 0, 0},       {-1, 0, 0},      {0, 0, -1},
      {0.6f, 0, 0.8f},  {0, 1, 0},       {0, -1, 0},      {0.48f, 0.6f, -0.64f},
      {-0.36f, -0.8f, 0.48f},
  };
  for (const RQ::Vector3& d : cases) {
    BitStream s;
    s.WriteDirection(d, 24);
    EXPECT_EQ(s.GetPosition(), 24);
    s.SetPosition(0);
    RQ::Vector3 out;
    EXPECT_TRUE(s.ReadDirection(out, 24));
    EXPECT_NEAR(out.x, d.x, 0.005f) << d.x << " " << d.y << " " << d.z;
    EXPECT_NEAR(out.y, d.y, 0.005f) << d.x << " " << d.y << " " << d.z;
    EXPECT_NEAR(out.z, d.z, 0.005f) << d.x << " " << d.y << " " << d.z;
  }
  BitStream s;
  s.WriteDirection(RQ::Vector3(NAN, NAN, NAN), 16);  // must not hang
  EXPECT_EQ(s.GetPosition(), 16);
}

TEST(BitStream, StringsIntoSmallBuffers) {
  struct Case {
    const char* text;
    int size;
    const char* got;
  } cases[] = {{"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
               {"hello", 1, ""},       {"", 4, ""}};
  for (const Case& c : cases) {
    BitStream s;
    s.WriteString(c.text);
    s.WriteBits(0x2Au, 6);
    s.SetPosition(0);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(s.ReadString(buffer, c.size));
    EXPECT_STREQ(buffer, c.got) << c.text << " into " << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    EXPECT_EQ(s.GetPosition(), 8 + 8 * static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(s.ReadBits(6), 0x2Au);
  }
  BitStream w;
  w.WriteWideString(u"abcdef");
  w.SetPosition(0);
  char16_t wide[4];
  EXPECT_TRUE(w.ReadWideString(wide, 4));
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(w.GetPosition(), 8 + 16 * 6);
}

TEST(BitStream, Blocks) {
  uint32_t words[BitStream::kBlockWords];
  for (int i = 0; i < BitStream::kBlockWords; ++i) words[i] = 0x01010101u * static_cast<uint32_t>(i);
  BitStream s;
  s.WriteBool(true);
  s.WriteBlock(words);
  EXPECT_EQ(s.GetPosition(), 1 + 512);
  s.SetPosition(1);
  uint32_t back[BitStream::kBlockWords] = {};
  EXPECT_TRUE(s.ReadBlock(back));
  EXPECT_EQ(std::memcmp(words, back, sizeof words), 0);

  // Each word is tested on its own: three fit into 100 bits, the rest do not.
  BitStream small(4 + 13);
  small.WriteBlock(words);
  EXPECT_TRUE(small.HasOverflowed());
  EXPECT_EQ(small.GetPosition(), 96);
}

// A write that does not fit changes nothing, whatever its kind; a smaller one still fits.
TEST(BitStream, OverflowingWritesWriteNothing) {
  struct Case {
    const char* name;
    void (*write)(BitStream&);
  } cases[] = {
      {"bits", [](BitStream& s) { s.WriteBits(1u, 9); }},
      {"compact", [](BitStream& s) { s.WriteCompactInt(100000); }},
      {"vector", [](BitStream& s) { s.WriteVector(RQ::Vector3(1, 2, 3)); }},
      {"qvector", [](BitStream& s) { s.WriteQuantizedVector(RQ::Vector3(), 3, 0, 1); }},
      {"direction", [](BitStream& s) { s.WriteDirection(RQ::Vector3(0, 0, 1), 10); }},
      {"string", [](BitStream& s) { s.WriteString("a"); }},
      {"wide string", [](BitStream& s) { s.WriteWideString(u"a"); }},
      {"net id", [](BitStream& s) { s.WriteNetId(1); }},
      {"bits from", [](BitStream& s) {
         const uint8_t b[2] = {1, 2};
         s.WriteBitsFrom(b, 9);
       }},
  };
  for (const Case& c : cases) {
    BitStream s(4 + 2);  // 16 bits
    s.WriteBits(0x7Fu, 8);
    c.write(s);
    EXPECT_TRUE(s.HasOverflowed()) << c.name;
    EXPECT_EQ(s.GetPosition(), 8) << c.name;
    EXPECT_EQ(s.GetHighestBit(), 7) << c.name;
    s.WriteBits(0x3u, 8);
    EXPECT_EQ(s.GetPosition(), 16) << c.name;
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x7F, 0x03})) << c.name;
  }
}

TEST(BitStream, TruncateTakesBackAFieldAndClearsOverflow) {
  BitStream s(4 + 4);
  s.WriteBits(0xABu, 8);
  const int mark = s.GetPosition();
  s.WriteBits(0xFFFFu, 16);
  s.WriteU32(1);  // does not fit
  EXPECT_TRUE(s.HasOverflowed());
  s.Truncate(mark);
  EXPECT_FALSE(s.HasOverflowed());
  EXPECT_EQ(s.GetByteLength(), 1);
  EXPECT_EQ(s.GetPosition(), 8);
  // Rewinding alone does not shorten the packet.
  s.WriteBits(0x1u, 12);
  s.SetPosition(0);
  EXPECT_EQ(s.GetByteLength(), 3);
  s.Truncate(100);
  EXPECT_EQ(s.GetByteLength(), 3);
  EXPECT_EQ(s.GetPosition(), 0);
}

// Hostile packets: every read stops at the data's end, yields 0 and consumes nothing.
TEST(BitStream, ReadsPastTheLoadedDataFailWithoutMoving) {
  struct Case {
    const char* name;
    bool (*read)(BitStream&);
  } cases[] = {
      {"bits", [](BitStream& s) { return s.ReadBits(12) != 0 || !s.HasReadError(); }},
      {"u32", [](BitStream& s) { return s.ReadU32() != 0 || !s.HasReadError(); }},
      {"compact", [](BitStream& s) {
         int32_t v = 1;
         return s.ReadCompactInt(v) || v != 0;
       }},
      {"ranged", [](BitStream& s) {
         int32_t v = 1;
         return s.ReadRangedInt(v, 0, 100000) || v != 0;
       }},
      {"qfloat", [](BitStream& s) {
         float v = 1;
         return s.ReadQuantizedFloat(v, 12, 0, 1) || v != 0;
       }},
      {"vector", [](BitStream& s) {
         RQ::Vector3 v(1, 1, 1);
         return s.ReadVector(v) || v.x != 0;
       }},
      {"direction", [](BitStream& s) {
         RQ::Vector3 v;
         return s.ReadDirection(v, 16);
       }},
      {"net id", [](BitStream& s) {
         uint32_t v = 1;
         return s.ReadNetId(v) || v != 0;
       }},
      {"string", [](BitStream& s) {
         char b[8] = "xxxxxxx";
         return s.ReadString(b, 8) || b[0] != 0;
       }},
      {"wide string", [](BitStream& s) {
         char16_t b[8] = u"xxxxxxx";
         return s.ReadWideString(b, 8) || b[0] != 0;
       }},
      {"block", [](BitStream& s) {
         uint32_t w[16];
         return s.ReadBlock(w) || w[0] != 0;
       }},
  };
  for (const Case& c : cases) {
    // 11 bits after a 5-bit field: two clear bits (a compact int of 34 bits), then a length
    // byte that promises more than is there.
    BitStream s = Loaded({0x00, 0xFF});
    EXPECT_EQ(s.ReadBits(5), 0u);
    EXPECT_FALSE(c.read(s)) << c.name;
    EXPECT_TRUE(s.HasReadError()) << c.name;
    EXPECT_EQ(s.GetPosition(), 5) << c.name;
  }
  BitStream s = Loaded({0x01});
  EXPECT_EQ(s.ReadBits(7), 1u);
  EXPECT_FALSE(s.ReadBool());  // the last bit is clear
  EXPECT_FALSE(s.HasReadError());
  bool bit = true;
  EXPECT_FALSE(s.ReadBool(bit));
  EXPECT_FALSE(bit);
  EXPECT_TRUE(s.HasReadError());
  EXPECT_EQ(s.GetPosition(), 8);
  s.SetPosition(0);
  s.ClearReadError();
  EXPECT_EQ(s.ReadBits(0), 0u);
  EXPECT_FALSE(s.HasReadError());
  EXPECT_EQ(s.ReadBits(33), 0u);
  EXPECT_TRUE(s.HasReadError());
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(BitStream, LoadPacketChecksLengthAndChecksum) {
  std::vector<uint8_t> data(480);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  BitStream s;
  auto framed = Framed(data);
  ASSERT_TRUE(s.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  EXPECT_EQ(Bytes(s), data);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetBitsLeft(), 480 * 8);

  BitStream other;
  other.WriteBits(0x3u, 2);
  auto tooLong = Framed(std::vector<uint8_t>(481, 1));
  EXPECT_FALSE(other.LoadPacket(tooLong.data(), static_cast<int>(tooLong.size())));
  framed[100] ^= 0x10;
  EXPECT_FALSE(other.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  EXPECT_FALSE(other.LoadPacket(framed.data(), 3));
  EXPECT_FALSE(other.LoadPacket(nullptr, 8));
  EXPECT_EQ(other.GetPosition(), 2);  // refused packets leave the stream alone
  EXPECT_EQ(other.GetByteLength(), 1);

  BitStream empty = Loaded({});
  EXPECT_EQ(empty.GetByteLength(), 0);
  EXPECT_FALSE(empty.ReadBool());
}

}  // namespace
