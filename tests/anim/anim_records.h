#pragma once

// Record writers for the tests of tests/anim, from the stored layouts.

#include <initializer_list>
#include <vector>

#include "anim_image_writer.h"

namespace anim_records {

inline uint32_t KeyList(AnimImageWriter& w, const std::vector<uint16_t>& frames) {
  const uint32_t at = w.Begin("Kesta::Character::KeyList");
  w.U16(static_cast<uint16_t>(frames.size()));
  for (uint16_t f : frames) w.U16(f);
  return at;
}

inline uint32_t JointList(AnimImageWriter& w, const std::vector<uint32_t>& hashes) {
  const uint32_t at = w.Begin("Kesta::Character::JointList");
  w.U16(static_cast<uint16_t>(hashes.size()));
  w.U16(0);
  for (uint32_t h : hashes) w.U32(h);
  return at;
}

inline uint32_t F1Channel(AnimImageWriter& w, const std::vector<float>& values) {
  const uint32_t at = w.Begin("Kesta::Character::F1Channel");
  w.U16(static_cast<uint16_t>(values.size()));
  w.U16(0);
  for (float v : values) w.F32(v);
  return at;
}

inline uint32_t F1Constant(AnimImageWriter& w, float v) {
  const uint32_t at = w.Begin("Kesta::Character::F1Constant");
  w.F32(v);
  return at;
}

inline uint32_t F3Constant(AnimImageWriter& w, float x, float y, float z) {
  const uint32_t at = w.Begin("Kesta::Character::F3Constant");
  w.F32(x);
  w.F32(y);
  w.F32(z);
  return at;
}

// An F3Channel whose components are the three records written by `components` right after it.
template <typename Components>
uint32_t F3Channel(AnimImageWriter& w, Components components) {
  const uint32_t at = w.Begin("Kesta::Character::F3Channel");
  w.U32(0);
  w.U32(0);
  w.U32(0);
  for (int i = 0; i < 3; ++i) w.Patch32(at + 4 + 4 * i, components(w, i));
  return at;
}

// Quaternions given as q16 codes per key.
inline uint32_t F4Channel(AnimImageWriter& w, const std::vector<std::vector<int16_t>>& keys) {
  const uint32_t at = w.Begin("Kesta::Character::F4Channel");
  w.U16(static_cast<uint16_t>(keys.size()));
  for (const auto& key : keys) {
    for (int16_t c : key) w.I16(c);
  }
  w.U16(0);  // the class counts 8 + 8n bytes
  return at;
}

inline uint32_t F4Constant(AnimImageWriter& w, int16_t x, int16_t y, int16_t z, int16_t q) {
  const uint32_t at = w.Begin("Kesta::Character::F4Constant");
  w.I16(x);
  w.I16(y);
  w.I16(z);
  w.I16(q);
  return at;
}

// An AnimationData of the given joints: the record, its key list and joint list, then per joint
// the channels that `channels(w, joint, rotation?)` writes (0 for none).
template <typename Channels>
uint32_t Animation(AnimImageWriter& w, float duration, const std::vector<uint16_t>& frames,
                   const std::vector<uint32_t>& hashes, Channels channels, uint32_t storedJointCount = ~0u) {
  const uint32_t n = static_cast<uint32_t>(hashes.size());
  const uint32_t at = w.Begin("Kesta::Character::AnimationData");
  w.U32(0);
  w.F32(duration);
  w.U32(0);
  w.U32(0);
  w.U32(storedJointCount == ~0u ? n : storedJointCount);
  for (uint32_t i = 0; i < n; ++i) {
    w.U32(0);
    w.U32(0);
  }
  w.Patch32(at + 12, KeyList(w, frames));
  w.Patch32(at + 16, JointList(w, hashes));
  for (uint32_t i = 0; i < n; ++i) {
    w.Patch32(at + 24 + 8 * i, channels(w, i, true));
    w.Patch32(at + 28 + 8 * i, channels(w, i, false));
  }
  return at;
}

}  // namespace anim_records
