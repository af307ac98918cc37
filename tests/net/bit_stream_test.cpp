// The bit packer of game packets and messages: field sizes and values, the capacity and
// overflow rules, bounded reads of hostile data and the packet loader's checks.

#include "net/wire/bit_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"

namespace {

// Takes whole bytes, so a last byte that is only partly written comes along with its padding bits.
std::vector<uint8_t> Bytes(const BitStream& s) {
  return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetByteLength());
}

// CRC word then data, as the packet framing hands them to LoadPacket.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& data) {
  const uint32_t crc = RQ::Crc32Bytes(data.data(), static_cast<std::ptrdiff_t>(data.size()));
  // Sized once and filled in place: g++ 12 at -O2 misreads a range insert behind a
  // four-byte initializer list as a copy past its end.
  std::vector<uint8_t> out(4 + data.size());
  // The checksum goes low byte first: 0x11223344 is stored as 44 33 22 11.
  for (int n = 0; n < 4; ++n) out[n] = static_cast<uint8_t>(crc >> (8 * n));
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that gives one
// back. After a failed load the caller gets the stream as it was, with no data in it.
BitStream Loaded(const std::vector<uint8_t>& data) {
  BitStream s;
  const auto framed = Framed(data);
  EXPECT_TRUE(s.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  return s;
}

// The constructor takes a record size that includes the 4 checksum bytes: 104 leaves 100 bytes for
// data. The result stops at 480 above and at 0 below.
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
  // Reset takes the data capacity itself, with no 4 bytes taken off, and clears the overflow flag
  // that the 33-bit write set.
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
  // Starts at 1 because one bit is already written. The loop fills the stream to its last bit, and
  // exactly full does not yet count as overflow.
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
  // Ranged ints are sent as the offset from the minimum, in just enough bits for the span: -3 in
  // -4..4 is offset 1 in 4 bits, since the span is 8. A net id takes 15 bits, 6 of owner and then
  // 9 of serial, and owner 255 is sent as 63. For 3:300 that is 3 + (300 << 6) = 0x4B03.
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*write)(BitStream&);
    // A compact int takes 9 bits from -127 to 128, 13 bits from -1023 to 1024, and 34 bits outside
    // that. The first bits choose the form: a set bit for the short one, clear then set for the
    // middle one, two clear bits for the full 32-bit value.
    int bits;
    // Worked for compact 129: 129 + 1023 = 1152, shifted up by two with the form bits 2 below
    // gives 0x1202, stored as 02 12. For the quantised 0.5 in 8 bits, 0.5 * 255 = 127.5 rounds up
    // to 128, which is 0x80.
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

// The length is a single byte, so 255 is the most it can announce. If it disagreed with the bytes
// that follow, the reader would lose its place in the stream.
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
  // Forty offsets cover every bit position within a byte and within a 32-bit word.
  for (int offset = 0; offset < 40; ++offset) {
    BitStream s;
    s.SetPosition(offset);
    s.WriteBits(0x55u, 7);
    s.WriteU32(0xDEADBEEFu);
    // -5000 needs the 34-bit form, the widest one, so this field crosses byte borders at any
    // offset.
    s.WriteCompactInt(-5000);
    s.WriteBits(int16_t{-300}, 11);
    // Owner 255 and serial 511 fill both parts of the id with ones. The reader has to turn the
    // 6-bit 63 back into 255.
    s.WriteNetId(0xFF0001FFu);
    s.SetPosition(offset);
    EXPECT_EQ(s.ReadBits(7), 0x55u) << offset;
    EXPECT_EQ(s.ReadU32(), 0xDEADBEEFu) << offset;
    int32_t compact = 0;
    EXPECT_TRUE(s.ReadCompactInt(compact));
    EXPECT_EQ(compact, -5000) << offset;
    int16_t small = 0;
    // The target is 16 bits wide and the field 11, so the sign has to be spread from bit 10.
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
  // A patterned fill instead of zeros shows a neighbouring bit that gets cleared as well as one
  // that gets set.
  std::memset(destination, 0xA5, sizeof destination);
  CopyBits(source, 6, destination, 13, 12);  // bits 6-17 of source: 0011 1111 1100
  uint64_t got = 0;
  std::memcpy(&got, destination, sizeof got);
  uint64_t want = 0xA5A5A5A5A5A5A5A5ull;
  const uint64_t run = 0x3FCull;  // source bits 6..17 as a value
  // Clears the 12 bits from 13 on and puts the run there; everything else must still be the
  // pattern.
  want = (want & ~(0xFFFull << 13)) | (run << 13);
  EXPECT_EQ(got, want);
}

// The top bit of the field is the sign: in 3 bits, 7 is -1, 4 is -4 and 3 stays 3.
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
  // A range of one value costs no bits, so it can be read even from an empty stream.
  EXPECT_TRUE(s.ReadRangedInt(v, 5, 5));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(s.GetPosition(), 0);

  s.WriteBits(15u, 4);  // a hand signal of 15 where 0-14 are valid
  s.WriteRangedInt(-2, -4, 4);
  s.SetPosition(0);
  // 0..14 needs 4 bits, which can also hold 15. The reader refuses it and gives the minimum.
  EXPECT_FALSE(s.ReadRangedInt(v, 0, 14));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(s.HasReadError());
  s.ClearReadError();
  // Unlike a read past the end, the refused value was consumed: the next field starts right after
  // it and reads correctly.
  EXPECT_TRUE(s.ReadRangedInt(v, -4, 4));
  EXPECT_EQ(v, -2);
}

// Values are clamped, scaled to 2^bits - 1 steps and rounded. For 2.9 in 5 bits over -3..3, 5.9 /
// 6 * 31 = 30.48 becomes step 30, which decodes as 30 * 6 / 31 - 3 = 2.806. With 32 bits the float
// goes raw and the range is ignored, so 123.25 survives.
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
    // Compared exactly, not nearly: a sender that keeps the quantised value must hold the same
    // float as its receivers.
    EXPECT_EQ(local, out) << c.value;
  }
  float raw = 7.5f;
  QuantizeFloat(raw, 32, 0.0f, 1.0f);
  EXPECT_EQ(raw, 7.5f);
  // Covers the three cases on one vector: a normal value, a NaN that becomes the minimum and a
  // value above the range that stops at the maximum.
  RQ::Vector3 v(0.5f, NAN, 9.0f);
  QuantizeVector(v, 8, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(v.x, 0.501960784f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(v.z, 1.0f);

  BitStream bad;
  // Widths outside 1 to 32 are refused: the writer flags it as overflow and the reader as a read
  // error.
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
  // Three raw floats, then 13 + 13 + 8 bits with a range for each axis, then 3 times 10 with a
  // shared range.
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
  // One step on an axis is its span divided by 2^bits - 1. The z value equals its maximum, so it
  // comes back exactly.
  EXPECT_NEAR(position.x, 0.0f, 200.0f / 8191);
  EXPECT_NEAR(position.y, 50.0f, 100.0f / 8191);
  EXPECT_EQ(position.z, 10.0f);
  EXPECT_NEAR(unit.y, 0.5f, 1.0f / 1023);
}

// A direction comes back as the direction that was written, within its quantum.
TEST(BitStream, DirectionsRoundTrip) {
  // The axes are included because straight up and down leave the heading undefined and the others
  // sit on quadrant borders. The 24 bits are two halves of 12; a full turn in 12 bits has steps of
  // about 0.0015, well inside the tolerance.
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
  // The field still takes its full width, so a bad direction does not shift the fields behind it.
  s.WriteDirection(RQ::Vector3(NAN, NAN, NAN), 16);  // must not hang
  EXPECT_EQ(s.GetPosition(), 16);
}

// The size counts the terminator, so 5 leaves room for \"hell\". The reader still consumes the
// whole string, and the 6-bit field behind it proves that the position is right.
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
    // The buffer is larger than any size passed, so the byte just behind the allowed part can be
    // checked for a stray write.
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
  // For wide strings the size counts 16-bit units: four hold three characters and the terminator.
  EXPECT_TRUE(w.ReadWideString(wide, 4));
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(w.GetPosition(), 8 + 16 * 6);
}

TEST(BitStream, Blocks) {
  uint32_t words[BitStream::kBlockWords];
  for (int i = 0; i < BitStream::kBlockWords; ++i) words[i] = 0x01010101u * static_cast<uint32_t>(i);
  BitStream s;
  // One leading bit puts the words off their byte borders.
  s.WriteBool(true);
  s.WriteBlock(words);
  EXPECT_EQ(s.GetPosition(), 1 + 512);
  s.SetPosition(1);
  uint32_t back[BitStream::kBlockWords] = {};
  EXPECT_TRUE(s.ReadBlock(back));
  EXPECT_EQ(std::memcmp(words, back, sizeof words), 0);

  // Each word is tested on its own: three fit into 100 bits, the rest do not.
  BitStream small(4 + 13);
  // 13 bytes hold 104 bits: three words make 96 and a fourth would need 128. A block can therefore
  // be left half written, unlike the fields in the next test.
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
    // Two bytes of capacity with 8 bits used leave 8 free. Every write in the table needs at least
    // 9, although the string's length byte alone would have fitted.
    BitStream s(4 + 2);  // 16 bits
    s.WriteBits(0x7Fu, 8);
    c.write(s);
    EXPECT_TRUE(s.HasOverflowed()) << c.name;
    EXPECT_EQ(s.GetPosition(), 8) << c.name;
    // The highest bit is the index of the last one written, so 8 bits give 7.
    EXPECT_EQ(s.GetHighestBit(), 7) << c.name;
    // The overflow flag does not block later writes: one that exactly fills the rest still goes
    // in.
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
  // 24 of 32 bits are used, so a 32-bit field cannot go in.
  s.WriteU32(1);  // does not fit
  EXPECT_TRUE(s.HasOverflowed());
  // Back to the mark, the 16-bit field is gone along with the overflow flag, and the stream is as
  // it was after the first byte.
  s.Truncate(mark);
  EXPECT_FALSE(s.HasOverflowed());
  EXPECT_EQ(s.GetByteLength(), 1);
  EXPECT_EQ(s.GetPosition(), 8);
  // Rewinding alone does not shorten the packet.
  s.WriteBits(0x1u, 12);
  // 20 bits are written, which makes three bytes, and moving the position back does not change
  // that.
  s.SetPosition(0);
  EXPECT_EQ(s.GetByteLength(), 3);
  // A mark behind the written data cuts nothing and leaves the position where it is.
  s.Truncate(100);
  EXPECT_EQ(s.GetByteLength(), 3);
  EXPECT_EQ(s.GetPosition(), 0);
}

// Bits taken back or left from an earlier packet never go out as a packet's padding.
TEST(BitStream, PaddingCarriesNothingOld) {
  BitStream s;
  s.WriteU32(0xFFFFFFFFu);
  // Three ones remain in the first byte. The five bits above them were ones as well and must have
  // been cleared, or the byte would read FF.
  s.Truncate(3);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x07}));
  s.WriteBool(false);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x07}));
  s.WriteU32(0xFFFFFFFFu);
  s.Reset();
  // After the reset one set bit gives 01, with nothing of the earlier 32 ones around it.
  s.WriteBool(true);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x01}));
}

// Hostile packets: every read stops at the data's end, yields 0 and consumes nothing.
TEST(BitStream, ReadsPastTheLoadedDataFailWithoutMoving) {
  struct Case {
    const char* name;
    // Gives true when the read went wrong, that is, when it succeeded or left a value other than
    // zero. The targets start non-zero where the value is checked, so a zero shows that the reader
    // wrote it.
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
    // After these 5 bits the next eight are three zeros and five ones, low bit first, so the
    // string readers see a length of 248 with 3 bits of data left.
    EXPECT_EQ(s.ReadBits(5), 0u);
    EXPECT_FALSE(c.read(s)) << c.name;
    EXPECT_TRUE(s.HasReadError()) << c.name;
    // Also holds for the readers that had already taken a length or the form bits: they go back to
    // where the field began.
    EXPECT_EQ(s.GetPosition(), 5) << c.name;
  }
  BitStream s = Loaded({0x01});
  EXPECT_EQ(s.ReadBits(7), 1u);
  // A clear bit and a failed read both give false here. Only the error flag or the overload with a
  // target tells them apart.
  EXPECT_FALSE(s.ReadBool());  // the last bit is clear
  EXPECT_FALSE(s.HasReadError());
  bool bit = true;
  EXPECT_FALSE(s.ReadBool(bit));
  EXPECT_FALSE(bit);
  EXPECT_TRUE(s.HasReadError());
  EXPECT_EQ(s.GetPosition(), 8);
  s.SetPosition(0);
  s.ClearReadError();
  // Zero bits is a valid read that gives 0 and moves nothing; 33 is more than the result can hold
  // and sets the error.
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
  // The checksum of these 481 bytes is correct, so it can only be the length that gets them
  // refused.
  auto tooLong = Framed(std::vector<uint8_t>(481, 1));
  EXPECT_FALSE(other.LoadPacket(tooLong.data(), static_cast<int>(tooLong.size())));
  // Flips one bit of data byte 96, behind the 4 checksum bytes. The length is still fine, so the
  // checksum has to catch it.
  framed[100] ^= 0x10;
  EXPECT_FALSE(other.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  // Three bytes cannot even hold the checksum.
  EXPECT_FALSE(other.LoadPacket(framed.data(), 3));
  EXPECT_FALSE(other.LoadPacket(nullptr, 8));
  EXPECT_EQ(other.GetPosition(), 2);  // refused packets leave the stream alone
  EXPECT_EQ(other.GetByteLength(), 1);

  // A packet of nothing but its checksum is accepted and gives an empty stream, whose first read
  // fails.
  BitStream empty = Loaded({});
  EXPECT_EQ(empty.GetByteLength(), 0);
  EXPECT_FALSE(empty.ReadBool());
}

}  // namespace

// --- vectors for the second implementation (tools/client/bitstream.py) ----------------------
// tests/tools/test_bitstream.py runs these with AGFX_ORACLE_DIR set: the C++ writes operation
// lists with the bytes they gave and what it read back; Python encodes and decodes the same.
// It then hands us its own streams (AGFX_BITSTREAM_PEER_FILE) to decode and re-encode.
// One line per operation: "<op> <args> @<position after> = <what was read back>".

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "support/oracle_vector_file.h"

namespace {

// No bytes are written as a dash, because an empty word would vanish when the line is split at
// blanks.
std::string HexOf(const uint8_t* bytes, size_t n) {
  if (n == 0) return "-";
  std::string out;
  char digits[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

// Undoes HexOf, two digits a byte. A single digit left at the end is ignored, and text that is not
// hex makes stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Passes floats as their bit pattern, so that both implementations compare exact values and a NaN
// survives the text. 0.5 becomes 3f000000.
std::string FloatHex(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", u);
  return text;
}

float HexFloat(const std::string& hex) {
  const uint32_t u = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// One operation as text. The arguments stay strings and are decoded on request, because their
// meaning depends on the kind: Int reads decimal, Hex and Float read hex, Vec takes three floats
// in a row. Nothing checks the index, so a line must carry every argument its kind uses.
struct Op {
  std::string kind;
  std::vector<std::string> args;
  int Int(size_t i) const { return static_cast<int>(std::stol(args[i])); }
  uint32_t Hex(size_t i) const { return static_cast<uint32_t>(std::stoul(args[i], nullptr, 16)); }
  float Float(size_t i) const { return HexFloat(args[i]); }
  RQ::Vector3 Vec(size_t i) const { return RQ::Vector3(Float(i), Float(i + 1), Float(i + 2)); }
};

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Joins pairs of bytes, low byte first: 68 00 e9 00 becomes two characters. An odd last byte is
// dropped.
std::u16string Wide(const std::vector<uint8_t>& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

// Turns an operation into the matching stream call. The value comes first in the arguments, then
// widths, then ranges; Read uses the same positions, so a change to one has to be made in the
// other and in RandomOp.
void Write(BitStream& s, const Op& op) {
  const std::string& k = op.kind;
  if (k == "bits") {
    s.WriteBits(op.Hex(0), op.Int(1));
  } else if (k == "signed") {
    s.WriteBits(static_cast<int32_t>(std::stol(op.args[0])), op.Int(1));
  } else if (k == "bool") {
    s.WriteBool(op.Int(0) != 0);
  } else if (k == "u32") {
    s.WriteU32(op.Hex(0));
  } else if (k == "ranged") {
    s.WriteRangedInt(op.Int(0), op.Int(1), op.Int(2));
  } else if (k == "compact") {
    s.WriteCompactInt(op.Int(0));
  } else if (k == "qfloat") {
    s.WriteQuantizedFloat(op.Float(0), op.Int(1), op.Float(2), op.Float(3));
  } else if (k == "vector") {
    s.WriteVector(op.Vec(0));
  } else if (k == "qvector") {
    // Arguments 0 to 2 are the value, 3 to 5 the bits of each axis, 6 to 8 the minimum and 9 to 11
    // the maximum.
    const int bits[3] = {op.Int(3), op.Int(4), op.Int(5)};
    s.WriteQuantizedVector(op.Vec(0), bits, op.Vec(6), op.Vec(9));
  } else if (k == "dir") {
    s.WriteDirection(op.Vec(0), op.Int(3));
  } else if (k == "string") {
    // c_str ends at the first zero byte, so a text with a zero inside would be cut.
    s.WriteString(Text(FromHex(op.args[0])).c_str());
  } else if (k == "wstring") {
    s.WriteWideString(Wide(FromHex(op.args[0])).c_str());
  } else if (k == "block") {
    uint32_t words[BitStream::kBlockWords];
    for (int i = 0; i < BitStream::kBlockWords; ++i) words[i] = op.Hex(static_cast<size_t>(i));
    s.WriteBlock(words);
  } else if (k == "netid") {
    s.WriteNetId(op.Hex(0));
  } else {
    // An unknown kind fails the test but writes nothing, and the remaining operations still run.
    ADD_FAILURE() << "unknown operation " << k;
  }
}

// What the reader gives for the operation, in the file's notation.
std::string Read(BitStream& s, const Op& op) {
  // Takes only widths and ranges from the arguments, not the value that was written. The success
  // results of the readers are not used here; callers look at the stream's error flag instead.
  const std::string& k = op.kind;
  std::ostringstream out;
  if (k == "bits") {
    char text[16];
    // Plain hex without leading zeros, as for u32, while net ids, blocks and floats are padded to
    // eight digits. The text is compared as it is, so the other side has to pad the same way.
    std::snprintf(text, sizeof text, "%x", s.ReadBits(op.Int(1)));
    out << text;
  } else if (k == "signed") {
    int32_t v = 0;
    s.ReadSignedBits(v, op.Int(1));
    out << v;
  } else if (k == "bool") {
    out << (s.ReadBool() ? 1 : 0);
  } else if (k == "u32") {
    char text[16];
    std::snprintf(text, sizeof text, "%x", s.ReadU32());
    out << text;
  } else if (k == "ranged") {
    int32_t v = 0;
    s.ReadRangedInt(v, op.Int(1), op.Int(2));
    out << v;
  } else if (k == "compact") {
    int32_t v = 0;
    s.ReadCompactInt(v);
    out << v;
  } else if (k == "qfloat") {
    float v = 0;
    s.ReadQuantizedFloat(v, op.Int(1), op.Float(2), op.Float(3));
    out << FloatHex(v);
  } else if (k == "vector" || k == "qvector" || k == "dir") {
    RQ::Vector3 v;
    if (k == "vector") {
      s.ReadVector(v);
    } else if (k == "qvector") {
      const int bits[3] = {op.Int(3), op.Int(4), op.Int(5)};
      s.ReadQuantizedVector(v, bits, op.Vec(6), op.Vec(9));
    } else {
      s.ReadDirection(v, op.Int(3));
    }
    out << FloatHex(v.x) << ' ' << FloatHex(v.y) << ' ' << FloatHex(v.z);
  } else if (k == "string") {
    // Room for the longest string the length byte allows, 255, and its terminator.
    char buffer[256];
    s.ReadString(buffer, sizeof buffer);
    out << HexOf(reinterpret_cast<const uint8_t*>(buffer), std::strlen(buffer));
  } else if (k == "wstring") {
    char16_t buffer[256];
    s.ReadWideString(buffer, 256);
    std::vector<uint8_t> bytes;
    for (int i = 0; buffer[i] != 0; ++i) {
      // Low byte first, the order in which Wide puts the characters together again.
      bytes.push_back(static_cast<uint8_t>(buffer[i]));
      bytes.push_back(static_cast<uint8_t>(buffer[i] >> 8));
    }
    out << HexOf(bytes.data(), bytes.size());
  } else if (k == "block") {
    uint32_t words[BitStream::kBlockWords];
    s.ReadBlock(words);
    char text[16];
    for (int i = 0; i < BitStream::kBlockWords; ++i) {
      std::snprintf(text, sizeof text, "%08x", words[i]);
      out << (i ? " " : "") << text;
    }
  } else if (k == "netid") {
    uint32_t id = 0;
    s.ReadNetId(id);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", id);
    out << text;
  }
  return out.str();
}

// Stops at the position or the equals sign, so it takes a bare operation as well as a recorded
// line and ignores the results behind it.
Op Parse(const std::string& line) {
  std::istringstream in(line);
  Op op;
  in >> op.kind;
  std::string word;
  while (in >> word && word[0] != '@' && word != "=") op.args.push_back(word);
  return op;
}

// Writes the operations into a stream of `capacity` bytes and records each with its position
// and what reading it back gives.
void WriteStream(VectorFile& file, int capacity, const std::vector<std::string>& lines) {
  // The constructor takes 4 bytes off for the checksum, so they are added to get the wanted
  // capacity.
  BitStream s(capacity + 4);
  std::vector<std::pair<Op, int>> written;  // operation, position before (-1: did not fit)
  std::vector<int> after;
  for (const std::string& line : lines) {
    const Op op = Parse(line);
    const int before = s.GetPosition();
    // The overflow flag stays set: a copy with it cleared tells whether this write was refused.
    BitStream trial = s;
    // Truncating at the full capacity cuts no data and only clears the flag on the copy.
    trial.Truncate(trial.GetBitCapacity());
    Write(trial, op);
    const bool refused = trial.HasOverflowed();
    // The real stream gets the write even when it was refused, because a block may still store the
    // words that fit.
    Write(s, op);
    written.emplace_back(op, refused ? -1 : before);
    // Taken from the stream and not worked out, so a partly stored block records where it really
    // stopped.
    after.push_back(s.GetPosition());
  }
  // Reads from a copy, so the position and error flag of the written stream are not touched before
  // its bytes and flags go into the file.
  BitStream r = s;
  std::vector<std::string> results;
  for (const auto& [op, before] : written) {
    if (before < 0) {
      // Keeps one result for each line even when there is nothing to read, since the loop below
      // pairs them by index.
      results.push_back("-");
      continue;
    }
    // Jumps to the recorded start instead of reading on, because refused operations are skipped
    // and a block among them may have left words in between.
    r.SetPosition(before);
    results.push_back(Read(r, op));
    EXPECT_FALSE(r.HasReadError()) << op.kind;
  }
  char head[32];
  std::snprintf(head, sizeof head, "stream %d", capacity);
  file.Word(head).End();
  for (size_t i = 0; i < lines.size(); ++i) {
    // For example \"compact 128 @32 = 128\" when the field ended at bit 32.
    std::string line = lines[i] + " @" + std::to_string(after[i]) + " = " + results[i];
    file.Word(line.c_str()).End();
  }
  const std::string bytes = HexOf(s.GetData(), static_cast<size_t>(s.GetByteLength()));
  // The closing line holds the bytes, whether anything was refused and the index of the highest
  // bit written.
  file.Word("end").Word(bytes.c_str()).Int(s.HasOverflowed() ? 1 : 0).Int(s.GetHighestBit()).End();
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::string F(float f) { return FloatHex(f); }

// Makes one operation line of a random kind with arguments in the order Write expects. Most cases
// are weighted towards borders and odd values, because evenly spread numbers would seldom hit
// them.
std::string RandomOp(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  std::ostringstream op;
  switch (pick(0, 13)) {
    case 0: {
      const int n = pick(0, 32);
      op << "bits " << Hex32(static_cast<uint32_t>(rng())) << ' ' << n;
      break;
    }
    case 1: {
      const int n = pick(1, 32);
      // The remainder stays below 2^(n-1) in size, so it fits a signed field of n bits; for n = 1
      // it is 0. The limit of 30 keeps the shift out of the int's sign bit when n is 32.
      op << "signed " << static_cast<int32_t>(rng()) % (1 << std::min(n - 1, 30)) << ' ' << n;
      break;
    }
    case 2: op << "bool " << pick(0, 1); break;
    case 3: op << "u32 " << Hex32(static_cast<uint32_t>(rng())); break;
    case 4: {
      const int lo = pick(-100000, 100000);
      // Half of the ranges span at most 20 and the others up to 200000. A span of 0 can come up
      // and gives a field without bits.
      const int hi = lo + pick(0, pick(0, 1) ? 20 : 200000);
      op << "ranged " << pick(lo, hi) << ' ' << lo << ' ' << hi;
      break;
    }
    case 5: {
      // Each width reaches just past a border: 130 past the 9-bit form, 1100 past the 13-bit form,
      // and the last falls almost wholly into the 34-bit one.
      const int widths[] = {130, 1100, 2000000000};
      const int w = widths[pick(0, 2)];
      op << "compact " << pick(-w, w);
      break;
    }
    case 6: {
      // Ranges near the origin compared with their span: a decoded value then quantises again
      // to the same integer, so that re-encoding is exact.
      const int bits = pick(0, 5) == 0 ? 32 : pick(1, 20);
      const float span = real(0.01f, 2000.0f);
      const float lo = -real(0.0f, 3.0f) * span;
      const float hi = lo + span;
      // Goes up to a tenth of the span outside the range on either side, so clamping gets its
      // share.
      float v = real(lo - 0.1f * span, hi + 0.1f * span);
      if (pick(0, 20) == 0) v = NAN;
      // Comes after the NaN line on purpose: raw floats replace it, so a NaN is only sent in a
      // quantised field, where it becomes the minimum.
      if (bits == 32) v = real(-1e6f, 1e6f);
      op << "qfloat " << F(v) << ' ' << bits << ' ' << F(lo) << ' ' << F(hi);
      break;
    }
    case 7:
      op << "vector " << F(real(-1e5f, 1e5f)) << ' ' << F(real(-1, 1)) << ' ' << F(real(0, 1e-3f));
      break;
    case 8: {
      op << "qvector";
      // Minimums at or below zero, with z starting at 0. The four loops below must keep the order
      // value, bits, minimum, maximum.
      const float lo[3] = {-real(0, 2000), -real(0, 2000), 0.0f};
      const float span[3] = {real(1, 4000), real(1, 4000), real(1, 300)};
      for (int i = 0; i < 3; ++i) op << ' ' << F(real(lo[i], lo[i] + span[i]));
      for (int i = 0; i < 3; ++i) op << ' ' << pick(1, 16);
      for (int i = 0; i < 3; ++i) op << ' ' << F(lo[i]);
      for (int i = 0; i < 3; ++i) op << ' ' << F(lo[i] + span[i]);
      break;
    }
    case 9: {
      float x = real(-1, 1), y = real(-1, 1), z = real(-1, 1);
      if (pick(0, 6) == 0) x = z = 0.0f;  // straight up or down
      const float n = std::sqrt(x * x + y * y + z * z);
      // Skips the division for a zero vector, which would otherwise turn into NaN.
      if (n > 0.0f) {
        x /= n;
        y /= n;
        z /= n;
      }
      op << "dir " << F(x) << ' ' << F(y) << ' ' << F(z) << ' ' << pick(2, 40);
      break;
    }
    case 10: {
      // Eight times in nine the length is at most 20, otherwise anything up to the limit of 255.
      std::vector<uint8_t> text(static_cast<size_t>(pick(0, pick(0, 8) ? 20 : 255)));
      // Starts at 1, since a zero byte would end the text early when Write passes it on as a C
      // string.
      for (uint8_t& c : text) c = static_cast<uint8_t>(pick(1, 255));
      op << "string " << HexOf(text.data(), text.size());
      break;
    }
    case 11: {
      std::vector<uint8_t> text;
      const int n = pick(0, 12);
      for (int i = 0; i < n; ++i) {
        const int c = pick(1, 0xFFFF);
        text.push_back(static_cast<uint8_t>(c));
        text.push_back(static_cast<uint8_t>(c >> 8));
      }
      op << "wstring " << HexOf(text.data(), text.size());
      break;
    }
    case 12:
      op << "block";
      for (int i = 0; i < BitStream::kBlockWords; ++i) op << ' ' << Hex32(static_cast<uint32_t>(rng()));
      break;
    default: {
      // About a quarter belong to owner 255, which has its own code on the wire. The serial stays
      // within its 9 bits, up to 511.
      const uint32_t owner = pick(0, 3) == 0 ? 255u : static_cast<uint32_t>(pick(0, 31));
      op << "netid " << Hex32((owner << 24) | static_cast<uint32_t>(pick(0, 511)));
      break;
    }
  }
  return op.str();
}

TEST(OracleVectors, BitStreamOperationTable) {
  VectorFile file("bit_stream_table.txt");
  OPEN_OR_SKIP(file);
  WriteStream(file, 480,
              {"qfloat " + F(0.5f) + " 8 " + F(0.0f) + " " + F(1.0f),
               "netid ff000001",
               "compact 128", "compact 129", "compact -1023", "compact 1025", "compact -1024",
               "compact -2147483648",
               "string 68656c6c6f",
               "bits 0 30", "bits 55 7", "bits ffffffff 32",
               "ranged 5 5 5", "ranged 14 0 14", "ranged -1 -2147483648 2147483647",
               "signed -300 11", "signed -1 32", "bool 1", "u32 deadbeef",
               "qfloat 7fc00000 8 " + F(0.0f) + " " + F(1.0f),
               "qfloat " + F(9.0f) + " 12 " + F(-1.0f) + " " + F(1.0f),
               "qfloat " + F(-1e30f) + " 12 " + F(-1.0f) + " " + F(1.0f),
               "qfloat " + F(3.0f) + " 4 " + F(2.0f) + " " + F(2.0f),
               "qfloat " + F(-123.5f) + " 32 " + F(0.0f) + " " + F(1.0f),
               "vector " + F(1.5f) + " " + F(-2.0f) + " " + F(1e-30f),
               "qvector " + F(0.0f) + " " + F(50.0f) + " " + F(10.0f) + " 13 13 8 " +
                   F(-100.0f) + " " + F(0.0f) + " " + F(0.0f) + " " + F(100.0f) + " " +
                   F(100.0f) + " " + F(10.0f),
               "dir 00000000 00000000 3f800000 24", "dir 3f800000 00000000 00000000 24",
               "dir bf800000 00000000 00000000 16", "dir 00000000 00000000 bf800000 16",
               "dir 00000000 3f800000 00000000 20", "dir 00000000 bf800000 00000000 20",
               "dir " + F(0.48f) + " " + F(0.6f) + " " + F(-0.64f) + " 30",
               "wstring 6800e900", "string -",
               "block 00000001 00000002 00000004 00000008 00000010 00000020 00000040 00000080 "
               "00000100 00000200 00000400 00000800 00001000 00002000 00004000 80000000"});
  // A small stream filled up: the write that does not fit leaves it alone, smaller ones follow.
  WriteStream(file, 6, {"u32 01020304", "compact 100000", "string 616263", "bits 3 3",
                        "netid 01000002", "bool 1", "bool 0", "bool 1", "bool 1", "bool 1"});
}

TEST(OracleVectors, BitStreamRandomSequences) {
  VectorFile file("bit_stream_random.txt");
  OPEN_OR_SKIP(file);
  std::mt19937 rng(20261215);
  for (int stream = 0; stream < 60; ++stream) {
    // Every fourth stream has the full size, the others a random one from a single byte up.
    const int capacity = stream % 4 == 0 ? 480 : std::uniform_int_distribution<int>(1, 480)(rng);
    std::vector<std::string> ops;
    // Until a write is refused, then a few more (smaller ones may still fit).
    BitStream probe(capacity + 4);
    // -1 while nothing has been refused; after that it counts down the operations still to add.
    int extra = -1;
    while (extra != 0 && ops.size() < 400) {
      ops.push_back(RandomOp(rng));
      Write(probe, Parse(ops.back()));
      if (extra > 0) --extra;
      // Set after the countdown step above, so the refused operation does not count and four more
      // follow it.
      if (extra < 0 && probe.HasOverflowed()) extra = 4;
    }
    WriteStream(file, capacity, ops);
  }
}

// Python's streams, read and written again here: the values it expects and the same bytes.
TEST(OracleVectors, BitStreamFromPython) {
  const char* path = std::getenv("AGFX_BITSTREAM_PEER_FILE");
  // Without the variable there is nothing to compare and the test is skipped, but a path that is
  // set and cannot be opened fails it.
  if (path == nullptr) GTEST_SKIP() << "AGFX_BITSTREAM_PEER_FILE is not set";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int capacity = 0;
  struct Expected {
    Op op;
    std::string readBack;  // "-": refused
    int after;
  };
  std::vector<Expected> ops;
  int streams = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "stream") {
      words >> capacity;
      // A stream's operations are collected first and checked when its end line brings the bytes.
      ops.clear();
    } else if (first == "end") {
      std::string hex;
      words >> hex;
      const std::vector<uint8_t> data = FromHex(hex);
      // Through the packet loader, with Python's CRC.
      const uint32_t crc = RQ::Crc32Bytes(data.data(), static_cast<std::ptrdiff_t>(data.size()));
      BitStream loaded(capacity + 4);
      const auto framed = Framed(data);
      ASSERT_TRUE(loaded.LoadPacket(framed.data(), static_cast<int>(framed.size()))) << crc;
      BitStream again(capacity + 4);
      for (const auto& [op, expected, after] : ops) {
        if (expected == "-") {
          // The write has to be repeated here too, because a block that ran out of space leaves
          // its first words in the stream and the bytes are compared as a whole.
          Write(again, op);  // refused again, or the same words of a block
          // Moves past whatever the refused operation left, to the position the peer recorded.
          loaded.SetPosition(after);
          continue;
        }
        const int before = loaded.GetPosition();
        EXPECT_EQ(Read(loaded, op), expected) << streams << ": " << op.kind << " at " << before;
        // Re-encode what was read, as values.
        Op value = op;
        BitStream view = loaded;
        view.SetPosition(before);
        if (op.kind == "qfloat" || op.kind == "vector" || op.kind == "qvector" ||
            op.kind == "bits" || op.kind == "u32" || op.kind == "netid") {
          std::istringstream got(expected);
          // One value for the single-number kinds, three for the vectors.
          for (size_t i = 0; i < (op.kind == "qfloat" || op.kind == "bits" ||
                                  op.kind == "u32" || op.kind == "netid" ? 1u : 3u); ++i) {
            got >> value.args[i];
          }
        }
        if (op.kind == "dir") {
          // Angles do not survive the trigonometry exactly: copy the field's bits.
          const int half = op.Int(3) / 2;
          view.SetPosition(before);
          again.WriteBits(view.ReadBits(half), half);
          again.WriteBits(view.ReadBits(half), half);
          continue;
        }
        Write(again, value);
      }
      EXPECT_FALSE(loaded.HasReadError()) << streams;
      // Equal text means equal bytes, including the padding of the last one and anything a refused
      // block left behind.
      EXPECT_EQ(HexOf(again.GetData(), static_cast<size_t>(again.GetByteLength())), hex)
          << "stream " << streams;
      ++streams;
    } else if (!first.empty()) {
      const size_t eq = line.find(" = ");
      const size_t at = line.find(" @");
      // Parse stops at the position, which is picked out separately here: atoi starts behind the @
      // and ends at the next blank. A line without results gets an empty expectation and position
      // 0.
      ops.push_back({Parse(line), eq == std::string::npos ? "" : line.substr(eq + 3),
                     at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 2)});
    }
  }
  // An empty or misunderstood file would run no comparison and pass, so a minimum number of
  // streams is required.
  EXPECT_GT(streams, 10);
}

}  // namespace
