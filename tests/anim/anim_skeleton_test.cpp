// Skeleton blocks, skeleton instances (matrices, look-ups with their fall-backs, bounds,
// level-of-detail masks) and the joint mask in force.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/skeleton.h"
#include "anim_skeleton_records.h"
#include "platform/heap.h"
#include "system/block_cache.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

namespace kc = Kesta::Character;

std::vector<SkeletonJointDesc> SkeletonChain() {
  return {
      {"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
      {"hips", 0, {0.0f, 0.0f, 0.70710677f, 0.70710677f}, {0, 0, 1}},
      {"knee", 1, {0, 0, 0, 1}, {1, 0, 0}},
  };
}

std::unique_ptr<kc::Skeleton> SkeletonFrom(const std::vector<uint8_t>& bytes, std::string* error) {
  return kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), error);
}

void ExpectSkeletonPosition(const float* m, float x, float y, float z, const char* what) {
  ASSERT_NE(m, nullptr) << what;
  EXPECT_NEAR(m[12], x, 1e-4) << what;
  EXPECT_NEAR(m[13], y, 1e-4) << what;
  EXPECT_NEAR(m[14], z, 1e-4) << what;
}

TEST(AnimSkeleton, OneJointGivesTheIdentityScaleRootOnly) {
  const auto bytes = SkeletonBlock({{"character_root", -1, {0, 0, 0.6f, 0.8f}, {3, 4, 5}}});
  std::string error;
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton.get());
  ASSERT_EQ(instance.JointCount(), 1u);
  const float* m = instance.GlobalMatrices();
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
}

TEST(AnimSkeleton, ChildrenComposeWithTheirParents) {
  std::string error;
  const auto bytes = SkeletonBlock(SkeletonChain());  // the skeleton views these bytes
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  EXPECT_STREQ(skeleton->GetJoint(2).name.text, "knee");
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton.get());
  ExpectSkeletonPosition(instance.MatrixOf(1), 0, 0, 1, "hips");
  // The knee's offset along x is turned a quarter about z by the hips: +y, above the hips.
  ExpectSkeletonPosition(instance.MatrixOf(2), 0, 1, 1, "knee");
  const float* knee = instance.MatrixOf(2);
  EXPECT_NEAR(knee[0], 0.0f, 1e-5);
  EXPECT_NEAR(knee[1], 1.0f, 1e-5);  // its x axis is the world's y

  // A pose of a scaled character: the root's scale reaches every joint.
  kc::JointPose pose[kc::kPoseJoints];
  kc::SampleBindPose(*skeleton, pose, nullptr);
  instance.scale = 2.0f;
  instance.ComputePose(pose, nullptr);
  ExpectSkeletonPosition(instance.MatrixOf(2), 0, 2, 2, "scaled knee");

  // Skinning: inverse bind times global gives the bind offset back for an unturned joint.
  float skin[3 * 16];
  instance.scale = 1.0f;
  instance.ComputeBindPose(nullptr);
  kc::ComputeSkinningMatrices(*skeleton, instance.GlobalMatrices(), skin, nullptr);
  EXPECT_NEAR(skin[16 + 12], 0.0f, 1e-5);
  EXPECT_NEAR(skin[16 + 14], 0.0f, 1e-5);
}

TEST(AnimSkeleton, LookupsFallBackAsTheHandNamesAndTheRootDemand) {
  std::vector<SkeletonJointDesc> joints = SkeletonChain();
  joints.push_back({"JO_object_L", 0, {0, 0, 0, 1}, {0.5f, 0, 0}});
  joints.push_back({"JO_gun", 0, {0, 0, 0, 1}, {100, 100, 100}});
  std::string error;
  const auto bytes = SkeletonBlock(joints);
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  kc::SkeletonInstance instance;
  struct LookupCase {
    const char* name;
    int32_t index;
    int32_t matrixOf;  // the joint whose matrix the name answers, -1 for null
  };
  // Before a skeleton is bound, nothing is found.
  EXPECT_EQ(instance.FindJointByName("hips"), -1);
  EXPECT_EQ(instance.GetJointMatrixByName("hips"), nullptr);
  EXPECT_FALSE(instance.IsAttachmentJoint(0));
  instance.SetSkeleton(skeleton.get());
  const LookupCase cases[] = {
      {"hips", 1, 1},
      {"lt_hand", -1, 3},
      {"rt_hand", -1, 0},        // no JO_object_R: the root
      {"nowhere", -1, 0},        // the root
      {"", -1, 0},
      {"JO_gun", 4, 4},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(instance.FindJointByName(c.name), c.index) << c.name;
    EXPECT_EQ(instance.GetJointMatrixByName(c.name), c.matrixOf < 0 ? nullptr : instance.MatrixOf(c.matrixOf))
        << c.name;
  }
  EXPECT_EQ(instance.FindJointByName(nullptr), -1);
  EXPECT_TRUE(instance.IsAttachmentJoint(3));
  EXPECT_TRUE(instance.IsAttachmentJoint(4));
  EXPECT_FALSE(instance.IsAttachmentJoint(1));
  EXPECT_FALSE(instance.IsAttachmentJoint(99));

  // Bounds leave out the gun held far away.
  float low[3];
  float high[3];
  ASSERT_TRUE(instance.GetBounds(low, high));
  EXPECT_NEAR(high[0], 0.1f, 1e-5);
  EXPECT_NEAR(high[1], 1.1f, 1e-5);
  EXPECT_NEAR(high[2], 1.1f, 1e-5);
  EXPECT_NEAR(low[0], -0.1f, 1e-5);

  // A skeleton without a root joint name answers null where the root would be.
  const auto bareBytes = SkeletonBlock({{"pelvis", -1, {0, 0, 0, 1}, {0, 0, 0}}});
  auto bare = SkeletonFrom(bareBytes, &error);
  ASSERT_NE(bare, nullptr) << error;
  kc::SkeletonInstance bareInstance;
  bareInstance.SetSkeleton(bare.get());
  EXPECT_EQ(bareInstance.GetJointMatrixByName("lt_hand"), nullptr);
}

TEST(AnimSkeleton, RebindingTheSameSkeletonKeepsTheMatricesAndMasksLimitWhatIsComputed) {
  std::string error;
  const auto bytes = SkeletonBlock(SkeletonChain());  // the skeleton views these bytes
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton.get());
  const float* matrices = instance.GlobalMatrices();
  instance.SetSkeleton(skeleton.get());
  EXPECT_EQ(instance.GlobalMatrices(), matrices);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(matrices) % 64, 0u);

  kc::JointMask lod;
  lod.Init(instance, 7, 1);
  EXPECT_TRUE(lod.IsInitialised());
  EXPECT_EQ(lod.Priority(), 7u);
  EXPECT_EQ(lod.KeepWeight(), 1u);
  instance.SetLodMask(&lod);
  kc::JointSet hipsOnly;
  hipsOnly.Add(1);
  EXPECT_EQ(instance.AddToLodMask(&hipsOnly), matrices);
  // A pose that moves every joint: only the hips follow it.
  kc::JointPose pose[kc::kPoseJoints];
  kc::SampleBindPose(*skeleton, pose, nullptr);
  pose[1].translation[2] = 5.0f;
  pose[2].translation[0] = 9.0f;
  instance.ComputePose(pose, nullptr);
  ExpectSkeletonPosition(instance.MatrixOf(1), 0, 0, 5, "hips moved");
  ExpectSkeletonPosition(instance.MatrixOf(2), 0, 1, 1, "knee kept");
  instance.AddToLodMask(nullptr);
  instance.ComputePose(pose, nullptr);
  ExpectSkeletonPosition(instance.MatrixOf(2), 0, 9, 5, "knee moved");

  // Without a skeleton every reader answers null.
  instance.SetSkeleton(nullptr);
  EXPECT_EQ(instance.GlobalMatrices(), nullptr);
  EXPECT_EQ(instance.GetJointMatrixByName("character_root"), nullptr);
  float low[3];
  float high[3];
  EXPECT_FALSE(instance.GetBounds(low, high));
  EXPECT_EQ(instance.AddToLodMask(nullptr), nullptr);
}

// A skeleton of `joints` joints in a row, each one up from its parent.
std::vector<SkeletonJointDesc> SkeletonRow(int joints) {
  std::vector<SkeletonJointDesc> row;
  for (int j = 0; j < joints; ++j) row.push_back({"joint" + std::to_string(j), j - 1, {0, 0, 0, 1}, {0, 0, 1}});
  return row;
}

bool SkeletonPoolsBacked() { return GetMemoryManager().GetBacking() == MemoryManager::Backing::kPools; }

// The matrices are the ANIM pool's, 64-aligned and tagged "GlobalMatrices"; a rebind or the
// instance's end gives them back.
TEST(AnimSkeleton, GlobalMatricesComeFromTheAnimPool) {
  const auto bytes = SkeletonBlock(SkeletonChain());
  std::string error;
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  auto instance = std::make_unique<kc::SkeletonInstance>();
  instance->SetSkeleton(skeleton.get());
  const float* matrices = instance->GlobalMatrices();
  ASSERT_NE(matrices, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(matrices) % 64, 0u);
  if (SkeletonPoolsBacked()) {
    EXPECT_EQ(HEAP_blockheap(matrices), GetMemoryManager().HeapId(kPoolAnim));
    EXPECT_EQ(HEAP_requestedsize(matrices), 3u * 64u);
  }
  instance.reset();  // given back: a leak would show under the sanitizer
}

// When block cache 4's block is exactly the skeleton's n x 64 bytes, the matrices come from it
// while it has blocks, then from the pool; every block goes back where it came from.
TEST(AnimSkeleton, GlobalMatricesOfTheCachesSizeComeFromBlockCache4) {
  const int joints = 7;  // a size no other test's skeleton has
  const auto bytes = SkeletonBlock(SkeletonRow(joints));
  std::string error;
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  BlockCacheRecord* cache = BlockCache::Get(kc::kGlobalMatricesBlockCache);
  ASSERT_NE(cache, nullptr);
  if (cache->blockCount == 0) { ASSERT_TRUE(BlockCache::Create(kc::kGlobalMatricesBlockCache, kPoolAnim, joints * 64, 2)); }
  ASSERT_EQ(cache->blockSize, joints * 64u);
  const uint32_t inUse = cache->blocksInUse;
  std::vector<std::unique_ptr<kc::SkeletonInstance>> instances;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<kc::SkeletonInstance>());
    instances.back()->SetSkeleton(skeleton.get());
  }
  auto inCache = [cache](const float* m) {
    const auto* at = reinterpret_cast<const uint8_t*>(m);
    return at >= cache->rangeStart && at < cache->rangeEnd;
  };
  EXPECT_TRUE(inCache(instances[0]->GlobalMatrices()));
  EXPECT_TRUE(inCache(instances[1]->GlobalMatrices()));
  EXPECT_FALSE(inCache(instances[2]->GlobalMatrices()));  // the cache is empty: the pool's
  EXPECT_EQ(cache->blocksInUse, inUse + 2);
  ExpectSkeletonPosition(instances[1]->MatrixOf(joints - 1), 0, 0, joints - 1.0f, "top of the row");
  instances[0]->SetSkeleton(nullptr);
  EXPECT_EQ(cache->blocksInUse, inUse + 1);
  instances.clear();
  EXPECT_EQ(cache->blocksInUse, inUse);
}

// An exhausted ANIM pool leaves the skeleton bound without matrices, and every use of the
// instance answers for none.
TEST(AnimSkeleton, AnExhaustedPoolLeavesTheMatricesNull) {
  if (!SkeletonPoolsBacked()) GTEST_SKIP() << "the C runtime's blocks do not run out";
  const auto bytes = SkeletonBlock(SkeletonChain());
  std::string error;
  auto skeleton = SkeletonFrom(bytes, &error);
  ASSERT_NE(skeleton, nullptr) << error;
  // Take every block of the pool's heap that a 64-aligned request could have.
  testing::internal::CaptureStdout();
  std::vector<void*> taken;
  for (int32_t size = 1 << 18; size >= 16; size /= 2) {
    while (void* block = PoolAlloc(kPoolAnim, "exhaust", size, 0, 64, 0)) taken.push_back(block);
  }
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton.get());
  const std::string printed = testing::internal::GetCapturedStdout();
  for (void* block : taken) PoolFree(kPoolAnim, block);
  // The pool says so (its heap names no owner); nothing ends the program.
  EXPECT_NE(printed.find("Out of memory allocating 192 bytes from the 'ANIM' pool"), std::string::npos) << printed;
  EXPECT_EQ(instance.GetSkeleton(), skeleton.get());
  EXPECT_EQ(instance.JointCount(), 3u);
  EXPECT_EQ(instance.FindJointByName("knee"), 2);
  EXPECT_EQ(instance.GlobalMatrices(), nullptr);
  EXPECT_EQ(instance.MatrixOf(0), nullptr);
  EXPECT_EQ(instance.GetJointMatrixByName("knee"), nullptr);
  float low[3];
  float high[3];
  EXPECT_FALSE(instance.GetBounds(low, high));
  kc::JointPose pose[kc::kPoseJoints];
  instance.ComputePose(pose, nullptr);
  instance.ComputeBindPose(nullptr);
  EXPECT_EQ(instance.GlobalMatrices(), nullptr);
  // With room again, a new binding has its matrices.
  instance.SetSkeleton(nullptr);
  instance.SetSkeleton(skeleton.get());
  ExpectSkeletonPosition(instance.MatrixOf(1), 0, 0, 1, "hips");
}

TEST(AnimSkeleton, DamagedBlocksAreRefused) {
  struct SkeletonRefusalCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<SkeletonJointDesc> tooMany;
  for (int j = 0; j < 65; ++j) tooMany.push_back({"j" + std::to_string(j), j - 1, {0, 0, 0, 1}, {0, 0, 0}});
  auto selfParent = SkeletonChain();
  selfParent[2].parent = 2;
  auto laterParent = SkeletonChain();
  laterParent[1].parent = 2;
  auto badParent = SkeletonChain();
  badParent[1].parent = -2;
  auto cut = SkeletonBlock(SkeletonChain());
  cut.resize(cut.size() - 40);
  auto huge = SkeletonBlock(SkeletonChain());
  huge[8] = 0xFF;
  huge[9] = 0xFF;
  auto nullJoint = SkeletonBlock(SkeletonChain());
  std::memset(nullJoint.data() + 16, 0, 4);
  auto wrongFamily = SkeletonBlock(SkeletonChain());
  // The first joint's rotation pointer aimed at its translation's first component.
  {
    uint32_t record = 0;
    std::memcpy(&record, wrongFamily.data() + 12, 4);
    uint32_t translation = 0;
    std::memcpy(&translation, wrongFamily.data() + record + 84, 4);
    std::memcpy(wrongFamily.data() + record + 80, wrongFamily.data() + translation + 4, 4);
    std::memcpy(wrongFamily.data() + record + 84, wrongFamily.data() + translation + 4, 4);
  }
  const SkeletonRefusalCase cases[] = {
      {"no joints", SkeletonBlock({}), "0 joints"},
      {"65 joints", SkeletonBlock(tooMany), "65 joints"},
      {"a joint its own parent", SkeletonBlock(selfParent), "does not come before it"},
      {"a parent after its joint", SkeletonBlock(laterParent), "does not come before it"},
      {"a parent below -1", SkeletonBlock(badParent), "does not come before it"},
      {"a joint record inside the header part", SkeletonBlock(SkeletonChain(), {-1, true}), "inside the part"},
      {"a block cut short", cut, "passes the image's end"},
      {"a count past the block", huge, "joints"},
      {"a joint without a record", nullJoint, "has no record"},
      {"a scalar where the bind rotation belongs", wrongFamily, "not a quaternion channel"},
      {"a header cut short", std::vector<uint8_t>(6, 0), "shorter than its header"},
  };
  for (const SkeletonRefusalCase& c : cases) {
    std::string error;
    EXPECT_EQ(SkeletonFrom(c.bytes, &error), nullptr) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(AnimSkeleton, TheMaskInForceIsRestoredWhenItsScopeEnds) {
  kc::ClearJointMaskInForce();
  kc::JointMask outer;
  kc::JointMask inner;
  EXPECT_EQ(kc::GetJointMaskInForce(), nullptr);
  {
    kc::JointMaskInForceScope a(&outer);
    EXPECT_EQ(kc::GetJointMaskInForce(), &outer);
    {
      kc::JointMaskInForceScope b(&inner);
      EXPECT_EQ(kc::GetJointMaskInForce(), &inner);
    }
    EXPECT_EQ(kc::GetJointMaskInForce(), &outer);
  }
  EXPECT_EQ(kc::GetJointMaskInForce(), nullptr);
  kc::SetJointMaskInForce(&outer);
  kc::ClearJointMaskInForce();
  EXPECT_EQ(kc::GetJointMaskInForce(), nullptr);
  // The global masks: every one of them answers, one past them none.
  const uint32_t count = kc::GlobalJointMaskCount();
  EXPECT_GE(count, 5u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_NE(kc::GlobalJointMask(i), nullptr) << i;
  EXPECT_EQ(kc::GlobalJointMask(count), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(kc::ScratchPose()) % 16, 0u);
}

}  // namespace
