#pragma once

// The clips of the playback tests, as a level animation table: a root that walks along x and
// turns about z, clips that stand still, and a clip of no length.

#include <cmath>
#include <vector>

#include "anim_records.h"
#include "engine/name_hash.h"

// The skeleton's joint 0 in these tests.
inline uint32_t PlaybackRootHash() { return Crc32String("root"); }
constexpr uint32_t kPlaybackWalkClip = 0xC1100001u;  // 1.0 s: x 0, 1, 2; turn 0, 45, 90 deg
constexpr uint32_t kPlaybackStillClip = 0xC1100002u;  // 1.0 s, root at (1, 2, 3)
constexpr uint32_t kPlaybackEmptyClip = 0xC1100003u;  // 0 s
constexpr uint32_t kPlaybackShortClip = 0xC1100004u;  // 0.8 s, root at (1, 2, 3)

// q16 codes of a turn about z.
inline std::vector<int16_t> PlaybackTurnCodes(float degrees) {
  const float half = degrees * 3.14159265f / 360.0f;
  return {0, 0, static_cast<int16_t>(std::sin(half) * 32767.0f), static_cast<int16_t>(std::cos(half) * 32767.0f)};
}

inline std::vector<uint8_t> PlaybackLevelTable() {
  struct Clip {
    uint32_t hash;
    float duration;
    std::vector<uint16_t> frames;
    bool walks;
  };
  const std::vector<Clip> clips = {
      {kPlaybackWalkClip, 1.0f, {0, 15, 30}, true},
      {kPlaybackStillClip, 1.0f, {0, 30}, false},
      {kPlaybackEmptyClip, 0.0f, {0}, false},
      {kPlaybackShortClip, 0.8f, {0, 24}, false},
  };
  AnimImageWriter t;
  t.U32(0);
  t.U32(0);
  t.U16(static_cast<uint16_t>(clips.size()));
  t.U16(0);
  for (const Clip& clip : clips) {
    t.U32(clip.hash);
    t.U32(0);
  }
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& clip = clips[i];
    const uint32_t at = anim_records::Animation(
        t, clip.duration, clip.frames, {PlaybackRootHash()}, [&clip](AnimImageWriter& w, uint32_t, bool rotation) {
          if (!clip.walks) {
            return rotation ? anim_records::F4Constant(w, 0, 0, 0, 32767) : anim_records::F3Constant(w, 1, 2, 3);
          }
          if (rotation) return anim_records::F4Channel(w, {PlaybackTurnCodes(0), PlaybackTurnCodes(45), PlaybackTurnCodes(90)});
          return anim_records::F3Channel(w, [](AnimImageWriter& c, int component) {
            return component == 0 ? anim_records::F1Channel(c, {0.0f, 1.0f, 2.0f}) : anim_records::F1Constant(c, 0.0f);
          });
        });
    t.Patch32(static_cast<uint32_t>(12 + 8 * i + 4), at);
  }
  t.U32(0);
  return t.bytes;
}
