// Writes generated track blocks (tools/datagen/tracks.py, random keys) with our keys and
// evaluations for the NumPy oracle (tests/oracles), which decodes the blocks on its own.
// Without AGFX_ORACLE_DIR these tests are skipped.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "loading/datagen_files.h"
#include "object/compartments/anim_track.h"
#include "support/oracle_vector_file.h"

namespace {

// Builds a JSON list of count keys in the generator's input form. Positions lie within reach of
// zero on each axis; four normal draws divided by their length give a unit quaternion with no
// favoured direction.
std::string AnimTrackVectorKeys(std::mt19937& rng, int count, float reach) {
  std::uniform_real_distribution<float> place(-reach, reach);
  std::normal_distribution<float> turn(0.0f, 1.0f);
  std::string keys = "[";
  char text[256];
  for (int k = 0; k < count; ++k) {
    float q[4] = {turn(rng), turn(rng), turn(rng), turn(rng)};
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& c : q) c /= length;
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    // The comma is written before a key, so the first one (k = 0) has none and the list stays
    // valid.
    std::snprintf(text, sizeof text,
                  "%s{\"position\": [%.9g, %.9g, %.9g], \"rotation\": [%.9g, %.9g, %.9g, %.9g]}",
                  k ? ", " : "", static_cast<double>(place(rng)), static_cast<double>(place(rng)),
                  static_cast<double>(place(rng)), static_cast<double>(q[0]),
                  static_cast<double>(q[1]), static_cast<double>(q[2]), static_cast<double>(q[3]));
    keys += text;
  }
  return keys + "]";
}

TEST(OracleVectors, AnimTracks) {
  VectorFile out("anim_tracks.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(20261216);
  std::vector<std::pair<std::string, std::string>> descriptions;
  for (int i = 0; i < 6; ++i) {
    // 4, 7, 10, 13, 16 and 19 keys, each count once packed and once as floats.
    const int keys = 4 + 3 * i;
    descriptions.push_back({"packed" + std::to_string(i),
                            "{\"exponent_base\": 120, \"keys\": " +
                                AnimTrackVectorKeys(rng, keys, 200.0f) + "}"});
    descriptions.push_back({"float" + std::to_string(i),
                            "{\"format\": \"float\", \"keys\": " +
                                AnimTrackVectorKeys(rng, keys, 1000.0f) + "}"});
  }
  std::map<std::string, std::vector<uint8_t>> blocks =
      datagen::GenerateBlocks("track", descriptions);
  for (const auto& d : descriptions) {
    std::vector<uint8_t>& block = blocks[d.first];
    CAnimTrack* track = AnimTrack_GetOrCreate(block.data(), block.size());
    ASSERT_NE(track, nullptr) << d.first;
    out.Word("block").Bytes(std::string(block.begin(), block.end())).End();
    const int32_t frames = track->GetFrameCount();
    // Starts three below zero and runs past the frame count, so the answers for indices out of
    // range are written too.
    for (int32_t index = -3; index <= frames + 2; ++index) {
      RQ::Vector3 p;
      RQ::Quaternion q;
      track->GetPositionKey(p, index);
      track->GetRotationKey(q, index);
      out.Word("key").Int(index).Floats({p.x, p.y, p.z, q.x, q.y, q.z, q.w}).End();
    }
    std::uniform_real_distribution<float> when(-1.0f, static_cast<float>(frames) + 1.0f);
    for (int k = 0; k < 60; ++k) {
      // The first samples walk through the track in half frames, on the keys and midway between
      // them; the rest are random and may fall up to one frame outside. With 4 frames, k = 0 to 9
      // gives 0 to 4.5 and the other 50 are random.
      const float time = k < 2 * (frames + 1) ? 0.5f * static_cast<float>(k) : when(rng);
      RQ::Vector3 linear;
      RQ::Vector3 spline;
      RQ::Quaternion rotation;
      track->EvaluatePositionLinear(linear, time);
      track->EvaluatePositionSpline(spline, time);
      track->EvaluateRotation(rotation, time);
      out.Word("eval")
          .Floats({time, linear.x, linear.y, linear.z, spline.x, spline.y, spline.z, rotation.x,
                   rotation.y, rotation.z, rotation.w})
          .End();
    }
  }
  // Frees the tracks while blocks still holds the bytes they were made from.
  AnimTrack_FreeAll();
}

}  // namespace
