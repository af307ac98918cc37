// The hit zones read a real skeleton instance through its adapter.

#include "physics/hit_zone_joints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim/anim_skeleton_records.h"
#include "anim/skeleton.h"
#include "engine/name_hash.h"
#include "physics/hit_zone_shapes.h"
#include "system/memory_manager.h"

namespace {

// Binds a three-joint skeleton to an instance and checks what the adapter reports to the hit-zone
// code. The adapter is made first, so one object is asked both before and after the binding. A
// hand-laid table with one box then yields a set, whose zone resolves to the head joint and is
// posed from that joint's matrix.
TEST(HitZoneJoints, TheAdapterFindsJointsAndTheirMatricesAndPosesAZone) {
  MemoryManager_Startup();  // the instance's matrices come from the ANIM pool
  const std::vector<uint8_t> block = SkeletonBlock({
      {"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
      {"JO_pelvis", 0, {0, 0, 0, 1}, {0, 0, 1.0f}},
      {"JO_head", 1, {0, 0, 0, 1}, {0, 0, 0.5f}},
  });
  std::string error;
  const auto skeleton = Kesta::Character::Skeleton::Relocate(ImageView(block.data(), block.size()),
                                                             &error);
  ASSERT_NE(skeleton, nullptr) << error;
  Kesta::Character::SkeletonInstance instance;
  const SkeletonInstanceJoints joints(instance);
  // Unbound: nothing to find.
  EXPECT_EQ(joints.FindJoint(0xbfed3c6au), -1);
  EXPECT_EQ(joints.JointMatrix(0), nullptr);
  instance.SetSkeleton(skeleton.get());
  EXPECT_EQ(joints.FindJoint(0xbfed3c6au), 2);
  EXPECT_EQ(joints.FindJoint(Crc32String("JO_neck")), -1);
  EXPECT_EQ(joints.JointMatrix(-1), nullptr);
  EXPECT_EQ(joints.JointMatrix(3), nullptr);
  ASSERT_NE(joints.JointMatrix(2), nullptr);
  // Offsets add up along the chain: 1.0 for the pelvis plus 0.5 for the head.
  EXPECT_NEAR(joints.JointMatrix(2)[14], 1.5f, 1e-5f);

  // One head box, centre 0.1 along the joint's y: the physics z.
  std::vector<uint8_t> table(4 + 76, 0);
  table[2] = 1;
  const float floats[15] = {0.2f, 0.2f, 0.2f, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1f, 0};
  std::memcpy(table.data() + 4, floats, sizeof floats);
  // The name starts at the table's current end, byte 80 (4 + 76), so the offset is taken before
  // the text is appended.
  const uint32_t name = static_cast<uint32_t>(table.size());
  std::memcpy(table.data() + 4 + 68, &name, 4);
  for (const char c : std::string("JO_head")) table.push_back(static_cast<uint8_t>(c));
  table.push_back(0);
  HitZoneSets_Init();
  // The view is made after the last push_back, since growth can move the vector's storage.
  HitZoneSet* set =
      HitZoneSets_Find({{ImageView(table.data(), table.size()), 0}, 18, 0}, &joints);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Zone(0).joint, 2);
  set->UpdateFromSkeleton(joints);
  EXPECT_NEAR(set->Box(0).centre.z, 1.6f, 1e-5f);
  HitZoneSets_ReleaseAll();
}

}  // namespace
