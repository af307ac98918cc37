// The acknowledgement window: how packets move it, what it marks, and its encoding.

#include "net/wire/ack_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/name_hash.h"

#include "net/wire/bit_stream.h"

namespace {

// Feeds the sequence numbers to a fresh window in list order. What Advance returns is dropped, so
// a refused duplicate or late packet shows only in the window that comes back.
AckWindow AckWindowAfter(const std::vector<uint32_t>& arrivals) {
  AckWindow w;
  for (uint32_t s : arrivals) w.Advance(s);
  return w;
}

TEST(AckWindow, ANewWindowHasLatestZeroAndEveryBitSet) {
  AckWindow w;
  EXPECT_EQ(w.latest, 0u);
  EXPECT_TRUE(w.AllReceived());
  EXPECT_EQ(w.EncodedBits(), 33);
}

// Bit n of the eight words stands for packet latest - 1 - n, with word 0 holding bits 0 to 15. For
// 18 after 1 the window moves by 17: packet 1 lands on bit 16, the lowest of word 1, and the
// missing packets 2 to 17 leave word 0 clear.
TEST(AckWindow, ArrivalsMoveTheBits) {
  const struct {
    const char* what;
    std::vector<uint32_t> arrivals;
    uint32_t latest;
    std::vector<uint16_t> words;
  } cases[] = {
      {"1 to 5 in order", {1, 2, 3, 4, 5}, 5,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      // 6 and 7 missing: bits 0 and 1 clear, bit 2 (packet 5) set.
      {"8 after 5", {1, 2, 3, 4, 5, 8}, 8,
       {0xFFFC, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"5 after 7 changes nothing", {1, 2, 3, 4, 6, 7, 5}, 7,
       {0xFFFD, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"a duplicate changes nothing", {1, 2, 2}, 2,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      // Bit 127 is packet latest - 128: the old latest lands there, every other bit clear.
      {"a gap of 128", {1, 129}, 129, {0, 0, 0, 0, 0, 0, 0, 0x8000}},
      {"a gap above 128 clears every bit", {1, 130}, 130, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a gap across the word boundary", {1, 18}, 18, {0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"the sequence wraps", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 1,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
  };
  for (const auto& c : cases) {
    const AckWindow w = AckWindowAfter(c.arrivals);
    EXPECT_EQ(w.latest, c.latest) << c.what;
    EXPECT_EQ(std::vector<uint16_t>(w.words, w.words + 8), c.words) << c.what;
  }
  AckWindow w = AckWindowAfter({1, 2, 3});
  EXPECT_FALSE(w.Advance(3));
  EXPECT_FALSE(w.Advance(1));
  // Half the sequence space behind is old too, not four billion packets ahead.
  EXPECT_FALSE(w.Advance(3 + 0x80000000u));
}

TEST(AckWindow, MarksLatestAndTheSetBitsBelowIt) {
  const AckWindow w = AckWindowAfter({1, 2, 3, 4, 5, 8});
  const struct {
    uint32_t t;
    bool marked;
  } cases[] = {{8, true}, {7, false}, {6, false}, {5, true}, {1, true}, {9, false},
               {0x80000000u, false}};
  for (const auto& c : cases) EXPECT_EQ(w.Marks(c.t), c.marked) << c.t;
  // Setting latest by hand keeps the all-ones words, so only the range check can turn packet 71
  // down: 200 - 1 - 72 is 127, the last bit.
  AckWindow far;
  far.latest = 200;
  EXPECT_TRUE(far.Marks(72));    // bit 127
  EXPECT_FALSE(far.Marks(71));  // below the window
}

TEST(AckWindow, EncodingSizesAndRoundTrip) {
  AckWindow oneMissing = AckWindowAfter({1});
  oneMissing.latest = 100;
  oneMissing.words[3] = 0xFFF7;
  // The gap from 40 to 300 clears every word and 0x1234 has clear bits too, so no word is full and
  // all eight are sent.
  AckWindow scattered = AckWindowAfter({1, 40, 300});
  scattered.words[0] = 0x1234;
  const struct {
    const char* what;
    AckWindow window;
    // A full window costs 32 bits for latest and one flag bit. With gaps there are 8 more bits,
    // then 16 for each word that is not 0xFFFF.
    int bits;
  } cases[] = {{"all received", AckWindow{}, 33},
               {"one missing packet in word 3", oneMissing, 32 + 1 + 8 + 16},
               {"nothing received", scattered, 32 + 1 + 8 + 8 * 16}};
  for (const auto& c : cases) {
    BitStream stream;
    c.window.Write(stream);
    EXPECT_EQ(stream.GetPosition(), c.bits) << c.what;
    EXPECT_EQ(c.window.EncodedBits(), c.bits) << c.what;
    stream.SetPosition(0);
    AckWindow back;
    ASSERT_TRUE(AckWindow::Read(stream, back)) << c.what;
    EXPECT_EQ(back, c.window) << c.what;
  }
  // Cut inside the words: refused.
  BitStream stream;
  scattered.Write(stream);
  // Ten bytes are 80 bits: 41 go before the words, leaving two whole words and 7 bits of a third.
  // The checksum covers just these bytes, so the loader accepts the packet and the refusal comes
  // from Read.
  const int cutBytes = 10;
  std::vector<uint8_t> framed(4 + cutBytes);
  const uint32_t crc = RQ::Crc32Bytes(stream.GetData(), cutBytes);
  std::memcpy(framed.data(), &crc, 4);
  std::memcpy(framed.data() + 4, stream.GetData(), cutBytes);
  BitStream loaded;
  ASSERT_TRUE(loaded.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  AckWindow back;
  EXPECT_FALSE(AckWindow::Read(loaded, back));
}

}  // namespace
