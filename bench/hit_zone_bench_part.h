#pragma once

// The hit zones' share of a 32-player frame: each frame every character's set is posed from
// its skeleton (32 UpdateFromSkeleton) and 100 bullet rays are cast through the phantoms of
// the characters they pass. Header only, for the frame benchmarks to call inside their own
// timed frame; it makes its phantoms in the kit's world when one exists.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "physics/hit_zone_shapes.h"
#include "physics_kit/physics_kit.h"

class HitZoneBenchPart {
 public:
  static constexpr int kCharacters = 32;
  static constexpr int kRaysPerFrame = 100;

  HitZoneBenchPart() {
    // A soldier's sixteen boxes, from the pelvis up a chain of joints, arms and legs.
    static const char* const kJoints[] = {
        "JO_pelvis",  "JO_lumbar1", "JO_thoracic", "JO_neck",   "JO_head",    "JO_shoulder_L",
        "JO_elbow_L", "JO_wrist_L", "JO_shoulder_R", "JO_elbow_R", "JO_wrist_R", "JO_hip_L",
        "JO_knee_L",  "JO_ankle_L", "JO_hip_R",   "JO_knee_R"};
    const int count = static_cast<int>(sizeof(kJoints) / sizeof(kJoints[0]));
    table_.assign(4 + 76 * static_cast<size_t>(count), 0);
    table_[2] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
      const float floats[15] = {0.3f, 0.15f, 0.2f, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.05f, 0};
      uint8_t* record = table_.data() + 4 + 76 * i;
      std::memcpy(record, floats, sizeof floats);
      const uint32_t name = static_cast<uint32_t>(table_.size());
      std::memcpy(record + 68, &name, 4);
      table_.insert(table_.end(), kJoints[i], kJoints[i] + std::strlen(kJoints[i]) + 1);
      joints_.hashes.push_back(Crc32String(kJoints[i]));
    }
    joints_.matrices.resize(static_cast<size_t>(count) * 16);
    Animate(0);
    HitZoneSets_ReleaseAll();
    for (int c = 0; c < kCharacters; ++c) {
      auto phantom = std::make_unique<HitZonePhantom>();
      phantom->Create({this, PhysicsKit::GetPhysicsWorld(),
                       {{ImageView(table_.data(), table_.size()), 0}, 18, 0}, &joints_});
      phantoms_.push_back(std::move(phantom));
    }
  }
  ~HitZoneBenchPart() {
    phantoms_.clear();
    HitZoneSets_ReleaseAll();
  }
  HitZoneBenchPart(const HitZoneBenchPart&) = delete;
  HitZoneBenchPart& operator=(const HitZoneBenchPart&) = delete;

  // One frame; answers how many rays struck a zone.
  int Frame(uint32_t frame) {
    Animate(frame);
    for (int c = 0; c < kCharacters; ++c) {
      const float x = static_cast<float>(c % 8) * 4.0f;
      const float y = static_cast<float>(c / 8) * 4.0f;
      const float turn = 0.1f * static_cast<float>(frame + static_cast<uint32_t>(c));
      const float cs = std::cos(turn), sn = std::sin(turn);
      const float world[16] = {cs, sn, 0, 0, -sn, cs, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
      phantoms_[c]->SetPosition({x, y, 0});
      phantoms_[c]->Pose(world, joints_);
    }
    int struck = 0;
    for (int r = 0; r < kRaysPerFrame; ++r) {
      const int c = (r * 7 + static_cast<int>(frame)) % kCharacters;
      const float x = static_cast<float>(c % 8) * 4.0f;
      const float y = static_cast<float>(c / 8) * 4.0f;
      const float z = 0.3f + 0.015f * static_cast<float>(r % 100);
      HitZoneRayHit hit;
      if (phantoms_[c]->CastRay({{x - 20.0f, y + 0.03f * (r % 5), z}, {x + 20.0f, y, z}}, &hit)) {
        ++struck;
      }
    }
    return struck;
  }

 private:
  class Joints final : public HitZoneJoints {
   public:
    int32_t FindJoint(uint32_t hash) const override {
      for (size_t i = 0; i < hashes.size(); ++i) {
        if (hashes[i] == hash) return static_cast<int32_t>(i);
      }
      return -1;
    }
    const float* JointMatrix(int32_t joint) const override {
      return joint >= 0 && static_cast<size_t>(joint) < hashes.size() ? &matrices[joint * 16u]
                                                                     : nullptr;
    }
    std::vector<uint32_t> hashes;
    std::vector<float> matrices;
  };

  // Joints stacked up the body, swaying a little from frame to frame.
  void Animate(uint32_t frame) {
    for (size_t j = 0; j < joints_.hashes.size(); ++j) {
      const float a = 0.05f * std::sin(0.2f * static_cast<float>(frame) + static_cast<float>(j));
      const float c = std::cos(a), s = std::sin(a);
      const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0,
                           0.1f * static_cast<float>(j % 3) - 0.1f, 0,
                           0.2f + 0.1f * static_cast<float>(j), 1};
      std::memcpy(&joints_.matrices[j * 16], m, sizeof m);
    }
  }

  std::vector<uint8_t> table_;
  Joints joints_;
  std::vector<std::unique_ptr<HitZonePhantom>> phantoms_;
};
