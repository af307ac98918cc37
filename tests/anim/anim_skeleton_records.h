#pragma once

// Skeleton blocks for the tests, from the stored layout: the header with its joint pointers
// (the part the walk starts with), then per joint its 96-byte record, its name and its two bind
// channels.

#include <string>
#include <vector>

#include "anim_records.h"
#include "engine/name_hash.h"

struct SkeletonJointDesc {
  std::string name;
  int32_t parent;
  float rotation[4];     // unit quaternion, stored as q16
  float translation[3];  // stored as three F1 constants
};

struct SkeletonBlockOptions {
  int storedCount = -1;         // the count word; -1: the number of joints
  bool jointInsideStart = false;  // the last joint's record placed inside the header part
};

inline std::vector<uint8_t> SkeletonBlock(const std::vector<SkeletonJointDesc>& joints,
                                          SkeletonBlockOptions options = {}) {
  AnimImageWriter w;
  const uint32_t n = static_cast<uint32_t>(joints.size());
  w.U32(0);
  w.U32(0);
  w.U16(static_cast<uint16_t>(options.storedCount >= 0 ? options.storedCount : int(n)));
  w.U16(0);
  for (uint32_t j = 0; j < n; ++j) w.U32(0);
  const uint32_t start = n == 0 ? 16 : 16 + 96 * (n - 1);
  while (w.Here() < start) w.U8(0);
  for (uint32_t j = 0; j < n; ++j) {
    const SkeletonJointDesc& joint = joints[j];
    w.Align();
    const uint32_t at = w.Here();
    w.Patch32(12 + 4 * j, (options.jointInsideStart && j + 1 == n) ? 12 + 4 * n : at);
    // The inverse bind matrix: the identity moved back by the joint's own offset.
    const float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                               -joint.translation[0], -joint.translation[1], -joint.translation[2], 1};
    for (float v : inverse) w.F32(v);
    w.U32(0);
    w.U32(static_cast<uint32_t>(joint.name.size()));
    w.U32(Crc32String(joint.name.c_str()));
    w.I32(joint.parent);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.Patch32(at + 64, w.Text(joint.name.c_str()));
    std::vector<std::vector<int16_t>> keys = {{}};
    for (float c : joint.rotation) keys[0].push_back(static_cast<int16_t>(c * 32767.0f));
    w.Patch32(at + 80, anim_records::F4Channel(w, keys));
    w.Patch32(at + 84, anim_records::F3Channel(w, [&](AnimImageWriter& out, int i) {
      return anim_records::F1Constant(out, joint.translation[i]);
    }));
  }
  w.U32(0);
  return w.bytes;
}
