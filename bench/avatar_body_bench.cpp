// One frame of 32 avatar bodies as the hosted server runs them: each takes its owner's place
// and aim, chooses its animation and runs its graph on a 32-joint body skeleton whose clips
// pose every joint. Reported in one run as shares of the 1 ms frame goal: the frame's p50 and
// p99 with the clips ("animated_p50", "animated_p99") and with the same bodies playing no
// clip of their own ("still_p50", "still_p99"), whose difference is the animation's cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_image_writer.h"
#include "anim/anim_records.h"
#include "anim/anim_registry.h"
#include "anim/anim_skeleton_records.h"
#include "anim/anim_system.h"
#include "anim/character_operations.h"
#include "anim/level_anim.h"
#include "bench_timings.h"
#include "engine/name_hash.h"
#include "object/base/object_pool.h"
#include "player/avatar.h"
#include "player/character/avatar_body.h"
#include "system/memory_manager.h"

namespace {

namespace kc = Kesta::Character;

constexpr int kBodyBenchBodies = 32;
constexpr int kBodyBenchStillFrames = 2000;
constexpr uint32_t kBodyBenchSet = 0xB580790Cu;
constexpr uint32_t kBodyBenchClip = 0xB0D10001u;

// A body skeleton of 32 joints: the names the masks know, then a chain of spares.
std::vector<SkeletonJointDesc> BodyBenchJoints() {
  std::vector<SkeletonJointDesc> joints;
  auto add = [&joints](const std::string& name, int32_t parent, float z) {
    joints.push_back(SkeletonJointDesc{name, parent, {0, 0, 0, 1}, {0, 0, z}});
  };
  add("character_root", -1, 0.0f);
  add("JO_pelvis", 0, 1.0f);
  const char* const legs[] = {"JO_hip_L", "JO_knee_L", "JO_ankle_L", "JO_ball_L",
                              "JO_hip_R", "JO_knee_R", "JO_ankle_R", "JO_ball_R"};
  for (int i = 0; i < 8; ++i) add(legs[i], i % 4 == 0 ? 1 : static_cast<int32_t>(joints.size()) - 1, -0.4f);
  add("JO_lumbar1", 1, 0.15f);
  add("JO_thoracic", static_cast<int32_t>(joints.size()) - 1, 0.2f);
  add("JO_neck", static_cast<int32_t>(joints.size()) - 1, 0.25f);
  add("JO_head", static_cast<int32_t>(joints.size()) - 1, 0.1f);
  add("JO_object_R", 11, 0.1f);
  add("JO_object_L", 11, 0.1f);
  while (joints.size() < 32) {
    add("JO_spare" + std::to_string(joints.size()), 11, 0.05f);
  }
  return joints;
}

// A body's player, standing still.
class BodyBenchOwner final : public CAvatar {
 public:
  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  bool SetHealth(float) override { return false; }
  bool AddHealth(float) override { return false; }
  CWeapon* GetCurrentWeapon() const override { return nullptr; }
  int32_t GetSlotIndex() const override { return 0; }
  int32_t GetTeam() const override { return 1; }
};

struct BodyBenchWorld {
  BodyBenchWorld() {
    MemoryManager_Startup();
    AnimSystem_Init();
    AnimStore_Create();
    const std::vector<SkeletonJointDesc> joints = BodyBenchJoints();
    skeletonBytes = SkeletonBlock(joints);
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
    // The level table: one clip of a second posing every joint, the pelvis bobbing; a clip's
    // joints are listed by ascending hash.
    std::vector<const SkeletonJointDesc*> listed;
    for (const SkeletonJointDesc& joint : joints) listed.push_back(&joint);
    std::sort(listed.begin(), listed.end(), [](const SkeletonJointDesc* a, const SkeletonJointDesc* b) {
      return Crc32String(a->name.c_str()) < Crc32String(b->name.c_str());
    });
    std::vector<uint32_t> hashes;
    for (const SkeletonJointDesc* joint : listed) hashes.push_back(Crc32String(joint->name.c_str()));
    AnimImageWriter t;
    t.U32(0);
    t.U32(0);
    t.U16(1);
    t.U16(0);
    t.U32(kBodyBenchClip);
    t.U32(0);
    const uint32_t at = anim_records::Animation(
        t, 1.0f, {0, 10, 20, 30}, hashes, [&listed](AnimImageWriter& w, uint32_t joint, bool rotation) {
          if (rotation) return anim_records::F4Constant(w, 0, 0, 0, 32767);
          if (listed[joint]->name == "JO_pelvis") {
            return anim_records::F3Channel(w, [](AnimImageWriter& c, int component) {
              return component == 2 ? anim_records::F1Channel(c, {1.0f, 0.97f, 1.0f, 0.97f})
                                    : anim_records::F1Constant(c, 0.0f);
            });
          }
          const float* offset = listed[joint]->translation;
          return anim_records::F3Constant(w, offset[0], offset[1], offset[2]);
        });
    t.Patch32(16, at);
    t.U32(0);
    table = t.bytes;
    kc::RelocateLevelAnimationTable(table.data(), static_cast<uint32_t>(table.size()));
    AnimImageWriter w = AnimRootedWriter();
    const uint32_t op = w.Begin("Kesta::Character::AnimationOperation");
    w.U32(1);
    w.U32(1);
    w.U32(0);
    w.U32(kBodyBenchClip);
    w.U16(0);
    while (w.Here() < op + 48) w.U8(0);
    w.Patch32(0, op);
    w.U32(0);
    operationBytes = w.bytes;
    walk = std::make_unique<AnimRecordWalk>(WalkAnimRecord(operationBytes));
    clip = dynamic_cast<const kc::Operation*>(walk->root);
    Register();
    pool.Create("AvatarBodyBench", sizeof(CAvatarBody), kBodyBenchBodies, 0.0f);
    pool.BuildFreeList();
    for (int i = 0; i < kBodyBenchBodies; ++i) {
      CAvatarBody* body = nullptr;
      pool.CreateObject(&body);
      if (body == nullptr || skeleton == nullptr) continue;
      body->GetSkeleton()->SetSkeleton(skeleton.get());
      body->SetupSkeleton();
      body->SetOwner(&owners[i], i);
      body->ResetForSpawn();
      bodies.push_back(body);
    }
  }
  void Register() {
    if (clip == nullptr) return;
    for (const char* name : {"stand_idle", "stand_mv", "stand_turn_left_45", "stand_turn_right_45"}) {
      AnimSystem_Get()->RegisterAnimation(kBodyBenchSet, Crc32String(name), clip);
    }
  }
  // Every body's frame: its owner's place, turning slowly, and its aim, then its update.
  void Frame(int frame) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      CAvatarBody* body = bodies[i];
      RQ::Matrix4 world;
      world.Identity();
      world.SetRotationZ(0.002f * static_cast<float>(frame + static_cast<int>(i)));
      world.m[12] = 3.0f * static_cast<float>(i);
      world.m[13] = 10.0f;
      body->SetTransform(world);
      body->SetAimPoint(RQ::Vector3(world.m[12], 20.0f, 1.5f));
      body->Update(2.0f);
    }
  }

  std::vector<uint8_t> skeletonBytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  std::vector<uint8_t> table;
  std::vector<uint8_t> operationBytes;
  std::unique_ptr<AnimRecordWalk> walk;
  const kc::Operation* clip = nullptr;
  ObjectPool pool;
  BodyBenchOwner owners[kBodyBenchBodies];
  std::vector<CAvatarBody*> bodies;
};

double BodyBenchSeconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_AvatarBodyFrame(benchmark::State& state) {
  static BodyBenchWorld world;
  BenchTimings animated;
  int frame = 0;
  world.Register();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    world.Frame(frame++);
    animated.Add(BodyBenchSeconds(start));
  }
  // The same bodies, their clips gone: each plays the reference pose.
  AnimSystem_Get()->ClearAnimations();
  for (CAvatarBody* body : world.bodies) body->ResetForSpawn();
  BenchTimings still;
  for (int i = 0; i < kBodyBenchStillFrames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    world.Frame(frame++);
    still.Add(BodyBenchSeconds(start));
  }
  world.Register();
  for (CAvatarBody* body : world.bodies) body->ResetForSpawn();
  // Shares of the 1 ms goal.
  state.counters["animated_p50"] = animated.Percentile(0.5) / 1e-3;
  state.counters["animated_p99"] = animated.Percentile(0.99) / 1e-3;
  state.counters["still_p50"] = still.Percentile(0.5) / 1e-3;
  state.counters["still_p99"] = still.Percentile(0.99) / 1e-3;
  state.counters["bodies"] = static_cast<double>(world.bodies.size());
}
BENCHMARK(BM_AvatarBodyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
