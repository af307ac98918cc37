// Keyframe tracks over blocks that the data-set generator writes (tools/datagen/tracks.py):
// refusal of damaged blocks, sharing per block, the key readers and evaluation at the edges.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "object/compartments/anim_track.h"
#include "platform/print.h"

namespace {

// Keys with position (k, 10 k, -k) for stored key k (lead-in first): key index i of a track
// holds (i + 2, 10 (i + 2), -(i + 2)).
std::string AnimTrackKeys(int count, const char* rotation) {
  // Builds the JSON list the generator reads, with a comma before each key but the first. Two keys
  // give the positions [0, 0, 0] and [1, 10, -1]; x, y and z differ from key 1 on, so a swapped
  // component shows. The keys share one rotation.
  std::string keys = "[";
  for (int k = 0; k < count; ++k) {
    keys += (k ? ", " : "") + std::string("{\"position\": [") + std::to_string(k) + ", " +
            std::to_string(10 * k) + ", " + std::to_string(-k) + "], \"rotation\": " + rotation +
            "}";
  }
  return keys + "]";
}

class AnimTracks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string identity = "[1, 0, 0, 0]";
    // The blocks are generated once and shared by the tests, so a track must not change the bytes
    // it is made from.
    Blocks() = datagen::GenerateBlocks(
        "track",
        {{"float", "{\"format\": \"float\", \"flags\": 2, \"in_use\": 7, \"keys\": " +
                       AnimTrackKeys(9, identity.c_str()) + "}"},
         {"packed", "{\"exponent_base\": 127, \"flags\": 1, \"in_use\": -3, \"words\": "
                    "[[15360, 48128, 0, 32767, 0, 0, 0], [15360, 48128, 0, 0, 32767, 0, 0], "
                    "[0, 0, 0, 32767, 0, 0, 0], [0, 0, 0, 32767, 0, 0, 0]]}"},
         {"four_keys", "{\"format\": \"float\", \"keys\": " + AnimTrackKeys(4, identity.c_str()) +
                           "}"},
         {"base_239", "{\"exponent_base\": 239, \"words\": [[32767, 0, 0, 0, 0, 0, 0], "
                      "[0,0,0,0,0,0,0], [0,0,0,0,0,0,0], [0,0,0,0,0,0,0]]}"},
         {"format_1", "{\"format_code\": 1, \"words\": [[0,0,0,0,0,0,0]]}"},
         {"format_3_float", "{\"format\": \"float\", \"format_code\": 3, \"keys\": " +
                                AnimTrackKeys(4, identity.c_str()) + "}"},
         {"three_keys", "{\"format\": \"float\", \"keys\": " + AnimTrackKeys(3, identity.c_str()) +
                            "}"},
         {"zero_keys", "{\"words\": []}"},
         {"count_wraps", "{\"key_count\": 4294967295, \"words\": [[0,0,0,0,0,0,0]]}"},
         {"count_past_end", "{\"key_count\": 5, \"words\": [[0,0,0,0,0,0,0], [0,0,0,0,0,0,0], "
                            "[0,0,0,0,0,0,0], [0,0,0,0,0,0,0]]}"},
         {"cut_by_one", "{\"format\": \"float\", \"truncate\": 143, \"keys\": " +
                            AnimTrackKeys(4, identity.c_str()) + "}"},
         {"header_only", "{\"words\": [], \"truncate\": 15}"},
         {"base_240", "{\"exponent_base\": 240, \"words\": [[0,0,0,0,0,0,0], [0,0,0,0,0,0,0], "
                      "[0,0,0,0,0,0,0], [0,0,0,0,0,0,0]]}"}});
  }
  static std::map<std::string, std::vector<uint8_t>>& Blocks() {
    static std::map<std::string, std::vector<uint8_t>> blocks;
    return blocks;
  }
  // Frees the tracks but not the blocks, so each test starts at a count of 0, and a pointer from
  // Track is dead once its test ends.
  void TearDown() override { AnimTrack_FreeAll(); }

  static CAnimTrack* Track(const char* name) {
    std::vector<uint8_t>& block = Blocks()[name];
    return AnimTrack_GetOrCreate(block.data(), block.size());
  }
  // What making the track printed on "general".
  static std::string RefusalLine(const char* name) {
    PRINT_setchannel(kPrintChannelGeneral, true);
    PRINT_setdevice(kPrintDeviceConsole, true);
    testing::internal::CaptureStdout();
    CAnimTrack* track = Track(name);
    std::string out = testing::internal::GetCapturedStdout();
    PRINT_setchannel(kPrintChannelGeneral, false);
    // Checked after the capture has ended, since gtest's own failure text goes to stdout and would
    // otherwise land in the compared string.
    EXPECT_EQ(track, nullptr) << name;
    return out;
  }
};

void AnimTrackExpectVector(const RQ::Vector3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST_F(AnimTracks, DamagedBlocksAreRefusedWithOneGeneralLine) {
  // The reasons also fix the order of the checks: format_1 has a single key but is refused for its
  // format. count_wraps holds 2^32 - 1, which would be -1 as a signed number and so too few; the
  // expected reason needs it read as unsigned.
  const struct {
    const char* block;
    const char* why;
  } cases[] = {
      {"format_1", "unknown key format"},
      {"format_3_float", "unknown key format"},
      {"three_keys", "fewer than four keys"},
      {"zero_keys", "fewer than four keys"},
      {"count_wraps", "keys pass the end of the block"},
      {"count_past_end", "keys pass the end of the block"},
      {"cut_by_one", "keys pass the end of the block"},
      {"header_only", "shorter than its header"},
      {"base_240", "packed exponent base out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalLine(c.block), std::string("AnimTrack - track block refused: ") + c.why + "\n")
        << c.block;
  }
  EXPECT_EQ(AnimTrack_GetOrCreate(nullptr, 100), nullptr);
  EXPECT_EQ(AnimTrack_Count(), 0u);
}

TEST_F(AnimTracks, SoundEdgeBlocksAreTaken) {
  CAnimTrack* four = Track("four_keys");
  ASSERT_NE(four, nullptr);
  // Two of the stored keys are lead-in and two are lead-out, which leaves 4 - 4 = 0 frames.
  EXPECT_EQ(four->GetFrameCount(), 0);
  RQ::Vector3 v;
  four->EvaluatePositionSpline(v, 0.5f);  // no frame: the first lead-out key
  AnimTrackExpectVector(v, 2.0f, 20.0f, -2.0f);

  CAnimTrack* top = Track("base_239");
  ASSERT_NE(top, nullptr);
  // Base 239 plus the largest exponent 15 gives field 254. Base 240 would give 255, which a float
  // keeps for infinity and NaN, and it is among the refused blocks.
  top->GetLeadInPosition(v);
  EXPECT_TRUE(std::isfinite(v.x));
  EXPECT_FLOAT_EQ(v.x, 0x1.fffffcp127f);  // e = 15, m = all ones: field 254, the largest
}

TEST_F(AnimTracks, OneTrackPerBlockUntilTheLevelEnds) {
  std::vector<uint8_t>& block = Blocks()["float"];
  const std::vector<uint8_t> before = block;
  CAnimTrack* first = Track("float");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Track("float"), first);
  CAnimTrack* packed = Track("packed");
  ASSERT_NE(packed, nullptr);
  EXPECT_NE(packed, first);
  EXPECT_EQ(AnimTrack_Count(), 2u);
  EXPECT_EQ(block, before);  // the block is never written

  // The in-use mark: the stored one when above 0, else 1.
  EXPECT_EQ(first->GetInUse(), 7);
  EXPECT_EQ(packed->GetInUse(), 1);
  // The flags value is 2 in the float block and 1 in the packed one, so bit 0 answers GetFlag0 and
  // bit 1 GetFlag1.
  EXPECT_FALSE(first->GetFlag0());
  EXPECT_TRUE(first->GetFlag1());
  EXPECT_TRUE(packed->GetFlag0());
  EXPECT_FALSE(packed->GetFlag1());

  AnimTrack_FreeAll();
  EXPECT_EQ(AnimTrack_Count(), 0u);
  // The pointers first and packed lead to freed tracks now. The new pointer is not compared with
  // first, as the allocator may hand out the same address again.
  CAnimTrack* again = Track("float");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(AnimTrack_Count(), 1u);
}

TEST_F(AnimTracks, KeyReadersExpandAndOrderTheStoredValues) {
  CAnimTrack* packed = Track("packed");
  ASSERT_NE(packed, nullptr);
  RQ::Vector3 v;
  packed->GetLeadInPosition(v);
  // 15360 is 0x3C00: exponent 7 in four bits, then 11 fraction bits with the top one set. 2^7 *
  // 1.5 = 192, and the fraction repeated below itself adds 2^7 * 2^-12 = 0.03125. 48128 is the
  // same with the sign bit set.
  EXPECT_FLOAT_EQ(v.x, 192.03125f);
  EXPECT_FLOAT_EQ(v.y, -192.03125f);
  EXPECT_FLOAT_EQ(v.z, 1.0f);  // 0x0000 at base 127: 2^0, never zero
  RQ::Quaternion q;
  packed->GetLeadInRotation(q);  // w large, x, y, z at 2^-16: normalised
  EXPECT_NEAR(q.w, 1.0f, 1e-6f);
  EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0f, 1e-6f);
  // Index -1 is the second stored key, where the large word is one place further on; this shows
  // that w is stored first and x next.
  packed->GetRotationKey(q, -1);  // x stored large
  EXPECT_NEAR(q.x, 1.0f, 1e-6f);
  EXPECT_LT(q.w, 1e-4f);

  CAnimTrack* floats = Track("float");
  ASSERT_NE(floats, nullptr);
  floats->GetRotationKey(q, 0);  // stored (w, x, y, z) = (1, 0, 0, 0)
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
}

TEST_F(AnimTracks, KeyIndicesAndTimesStayInsideTheStoredKeys) {
  CAnimTrack* track = Track("float");  // 5 frames: keys -2 .. 6 hold 0 .. 8
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->GetFrameCount(), 5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    int32_t index;
    float raw;      // GetPositionKey
    float clamped;  // GetPositionKeyClamped
  } keys[] = {{-2, 0, 0}, {-1, 1, 1},  {0, 2, 2},         {4, 6, 6},         {5, 7, 7},
              {6, 8, 7},  {7, 8, 7},   {INT32_MIN, 0, 0}, {INT32_MAX, 8, 7}, {-3, 0, 0}};
  // Raw reads stop at the stored ends, -2 and 6; clamped ones stop at 5, so index 6 gives 8 raw
  // and 7 clamped. INT32_MAX matters because adding the lead-in offset of 2 to it before clamping
  // would overflow.
  for (const auto& k : keys) {
    RQ::Vector3 v;
    track->GetPositionKey(v, k.index);
    EXPECT_FLOAT_EQ(v.x, k.raw) << k.index;
    track->GetPositionKeyClamped(v, k.index);
    EXPECT_FLOAT_EQ(v.x, k.clamped) << k.index;
    RQ::Quaternion q;
    track->GetRotationKeyClamped(q, k.index);
    EXPECT_FLOAT_EQ(q.w, 1.0f);
  }

  // From 0 to 5 the x value is time + 2, so 4.75 gives 6.75. Finite times past the end hold key 5,
  // while NaN and both infinities fall back to the start. 1e30 does not fit an int32, and
  // converting it unclamped would be undefined.
  const struct {
    float time;
    float linear;  // x of the linear evaluation; the spline agrees on these keys
  } times[] = {{-1.0f, 2.0f}, {nan, 2.0f},    {-inf, 2.0f},   {inf, 2.0f},    {0.0f, 2.0f},
               {0.25f, 2.25f}, {3.5f, 5.5f},  {4.75f, 6.75f}, {5.0f, 7.0f},   {1e30f, 7.0f},
               {2.1e9f, 7.0f}, {-2.1e9f, 2.0f}};
  for (const auto& t : times) {
    RQ::Vector3 v;
    track->EvaluatePositionLinear(v, t.time);
    EXPECT_FLOAT_EQ(v.x, t.linear) << t.time;
    EXPECT_FLOAT_EQ(v.y, 10.0f * t.linear) << t.time;
    // Catmull-Rom reproduces evenly spaced keys on a line.
    track->EvaluatePositionSpline(v, t.time);
    // The spline blends four keys, so at 4.75 it reaches key 6, the last one stored. The tolerance
    // covers the rounding of the cubic.
    EXPECT_NEAR(v.x, t.linear, 1e-5f) << t.time;
    EXPECT_NEAR(v.z, -t.linear, 1e-5f) << t.time;
    RQ::Quaternion q;
    track->EvaluateRotation(q, t.time);
    EXPECT_FLOAT_EQ(q.w, 1.0f) << t.time;
  }
}

}  // namespace
