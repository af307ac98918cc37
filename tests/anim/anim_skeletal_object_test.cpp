// The skeletal object base: the joint operations written over GetSkeleton.

#include <gtest/gtest.h>

#include <string>

#include "anim/skeletal_object.h"
#include "anim_skeleton_records.h"
#include "engine/name_hash.h"

namespace {

namespace kc = Kesta::Character;

// An object that answers a skeleton instance it holds, or none.
class SkeletalTestObject : public CSkeletalObject {
 public:
  // The instance is borrowed and may be null, which the last test uses.
  explicit SkeletalTestObject(kc::SkeletonInstance* skeleton) : skeleton_(skeleton) {}
  kc::SkeletonInstance* GetSkeleton() override { return skeleton_; }

 private:
  kc::SkeletonInstance* skeleton_;
};

// Three joints in a line: the hips one up from the root, the object joint one along x from the
// hips. Members are destroyed in reverse, so the instance goes before its skeleton and the
// skeleton before the bytes it views.
struct SkeletalObjectFixture : ::testing::Test {
  void SetUp() override {
    bytes = SkeletonBlock({{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
                           {"hips", 0, {0, 0, 0, 1}, {0, 0, 1}},
                           {"JO_object_R", 1, {0, 0, 0, 1}, {1, 0, 0}}});
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check the
    // skeleton.
    ASSERT_NE(skeleton, nullptr) << error;
    instance.SetSkeleton(skeleton.get());
    lod.Init(instance, 0, 0);
    instance.SetLodMask(&lod);
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  kc::SkeletonInstance instance;
  kc::JointMask lod;
};

TEST_F(SkeletalObjectFixture, JointMatricesAreTheInstancesAndOutOfRangeIsNull) {
  SkeletalTestObject object(&instance);
  const float* all = instance.GlobalMatrices();
  ASSERT_NE(all, nullptr);
  // Equal pointers, not equal values: the object hands out the instance's own array, not a copy.
  EXPECT_EQ(object.GetJointMatrix(0), all);
  // 16 floats (64 bytes) a joint.
  EXPECT_EQ(reinterpret_cast<const char*>(object.GetJointMatrix(2)) - reinterpret_cast<const char*>(all), 128);
  for (int32_t joint : {0, 1, 2}) EXPECT_EQ(object.GetJointMatrixAlt(joint), object.GetJointMatrix(joint)) << joint;
  // Joint 3 is the first past the three that exist.
  for (int32_t joint : {-1, 3, 64}) EXPECT_EQ(object.GetJointMatrix(joint), nullptr) << joint;
  EXPECT_EQ(object.GetFadeValue(), 1.0f);
  EXPECT_EQ(object.GetAuxValue(), 1.0f);
}

TEST_F(SkeletalObjectFixture, GetJointMatricesPutsTheMaskIntoTheLevelOfDetailMask) {
  SkeletalTestObject object(&instance);
  kc::JointSet hips;
  hips.Add(1);
  // A given set adds just its joints to the mask, here the hips; a null set, further down, adds
  // them all.
  EXPECT_EQ(object.GetJointMatrices(&hips), instance.GlobalMatrices());
  EXPECT_FALSE(lod.Joints().Contains(0));
  EXPECT_TRUE(lod.Joints().Contains(1));
  EXPECT_EQ(object.GetJointMatrices(nullptr), instance.GlobalMatrices());
  for (uint32_t joint = 0; joint < 3; ++joint) EXPECT_TRUE(lod.Joints().Contains(joint)) << joint;
}

TEST_F(SkeletalObjectFixture, ByHashAndByNameFindTheJointOrAnswerNull) {
  SkeletalTestObject object(&instance);
  const float* hand = object.GetJointMatrixByHash(Crc32String("JO_object_R"));
  ASSERT_EQ(hand, instance.MatrixOf(2));
  // Elements 12 to 14 hold the position: x = 1 is the joint's own offset, z = 1 comes from the
  // hips.
  EXPECT_NEAR(hand[12], 1.0f, 1e-5);
  EXPECT_NEAR(hand[14], 1.0f, 1e-5);
  EXPECT_EQ(object.GetJointMatrixByName("hips"), instance.MatrixOf(1));
  // A missing joint answers null and leaves the level-of-detail mask as it was.
  EXPECT_EQ(object.GetJointMatrixByHash(Crc32String("lt_hand")), nullptr);
  // No fall-back names: the instance's own look-up would answer the object joint here.
  EXPECT_EQ(object.GetJointMatrixByName("rt_hand"), nullptr);
  EXPECT_EQ(object.GetJointMatrixByName(nullptr), nullptr);
  // By now two look-ups have succeeded as well, so this also shows that finding a joint adds
  // nothing to the mask.
  for (uint32_t joint = 0; joint < 3; ++joint) EXPECT_FALSE(lod.Joints().Contains(joint)) << joint;
}

// Each operation has to test GetSkeleton's answer before using it, even when the mask is null too.
TEST(SkeletalObjectWithoutSkeleton, EveryJointOperationAnswersNull) {
  SkeletalTestObject object(nullptr);
  EXPECT_EQ(object.GetJointMatrices(nullptr), nullptr);
  EXPECT_EQ(object.GetJointMatrix(0), nullptr);
  EXPECT_EQ(object.GetJointMatrixAlt(0), nullptr);
  EXPECT_EQ(object.GetJointMatrixByHash(Crc32String("character_root")), nullptr);
  EXPECT_EQ(object.GetJointMatrixByName("character_root"), nullptr);
}

}  // namespace
