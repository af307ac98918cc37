// The images that the data generator (tools/datagen/anim.py) writes from the stored layouts, as
// the fuzz seeds keep them: each registers whole, and its values are those the generator meant.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/character_data.h"
#include "anim/level_anim.h"
#include "engine/name_hash.h"
#include "anim_test_data.h"

namespace {

namespace kc = Kesta::Character;

// Registers generated banks, skeletons and object blocks and checks what can be read back from
// them. Each test loads a seed image, hands it to one of the kc::Register functions, then queries
// the returned object or the state behind AnimSystem_Get(). That state is reached through free
// functions and shared by the tests, so the fixture builds it before each one and takes it down
// after. The refusal test relies on this when it expects counts of exactly zero.
class AnimGeneratedData : public ::testing::Test {
 protected:
  void SetUp() override { AnimSystem_Init(); }
  // Runs after the test body's locals are destroyed, also when an ASSERT left the body early, so a
  // test's own StateRef is already released here.
  void TearDown() override {
    AnimPlayback_LevelEnd();
    AnimData_LevelEnd();
    AnimBanks_LevelEnd();
    AnimSystem_Shutdown();
  }
};

TEST_F(AnimGeneratedData, TheLocomotionBankRegistersWithItsClips) {
  const auto image = ReadAnimTestSeed("anim_bank", "locomotion.bnk");
  // The name is passed with a folder and an extension, yet the lookups below use the hash of plain
  // "Locomotion", so registration has to reduce the path to its stem.
  kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "anim\\Locomotion.bnk");
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->EntryCount(), 28u);
  // The result is an index, so 0 is a valid hit and only a negative value fails.
  EXPECT_GE(bank->FindEntry("RUN_TURN_LEFT_90"), 0);
  // The run and walk states of the locomotion table, hash-only rows among them.
  for (uint32_t entry : {0xC6D1E64Au, 0x6E0AB2BAu, 0x1335B519u, 0x6A1F8496u, 0x0D05EEC5u}) {
    EXPECT_TRUE(AnimSystem_Get()->HasAnimation(Crc32String("Locomotion"), entry)) << std::hex << entry;
  }
  EXPECT_TRUE(AnimSystem_Get()->HasAnimation(Crc32String("Locomotion"), Crc32String("WALK_TRANS_TO_RUN")));
  TransitionClip clip;
  // The key is the pair of entry hashes in from, to order, without the set's hash.
  ASSERT_TRUE(AnimSystem_Get()->FindTransition(Crc32String("WALK"), Crc32String("RUN"), &clip));
  EXPECT_EQ(clip.entryHash, Crc32String("WALK_TRANS_TO_RUN"));
  ASSERT_NE(bank->SharedTable(), nullptr);
  // RUN covers 4.0 units in 0.8 s along +y.
  const auto* run = dynamic_cast<const kc::AnimationData*>(bank->SharedTable()->Find(Crc32String("RUN")));
  ASSERT_NE(run, nullptr);
  EXPECT_NEAR(run->Duration(), 0.8f, 1e-6);
  const int32_t root = run->Joints()->Find(Crc32String("character_root"));
  ASSERT_GE(root, 0);
  const kc::Channel* path = run->Translation(static_cast<uint32_t>(root));
  ASSERT_NE(path, nullptr);
  // 4.0 units in 0.8 s is 5 units a second, so 0.4 s gives 2.0. The last sample lies past the end
  // and must hold 4.0; running on would give 7.5.
  const struct {
    float time;
    float y;
  } samples[] = {{0.0f, 0.0f}, {0.4f, 2.0f}, {0.8f, 4.0f}, {1.5f, 4.0f}};
  for (const auto& s : samples) {
    float out[4];
    path->Evaluate(kc::Locate(*run->Keys(), s.time), out);
    EXPECT_NEAR(out[1], s.y, 2e-3) << s.time;
    EXPECT_NEAR(out[0], 0.0f, 1e-6) << s.time;
    EXPECT_EQ(out[3], 1.0f);
  }
}

TEST_F(AnimGeneratedData, EveryOperatorAndEveryChannelClassRegisters) {
  const auto image = ReadAnimTestSeed("anim_bank", "operators.bnk");
  kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "Operators");
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->EntryCount(), 9u);
  // The shared clip is one object wherever it is used.
  const auto* sequence = dynamic_cast<const kc::CompoundOperation*>(bank->EntryOperation(2));
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->Operands()[0]->Child(), bank->EntryOperation(0));
  const auto* select = dynamic_cast<const kc::CompoundOperation*>(bank->EntryOperation(4));
  ASSERT_NE(select, nullptr);
  const auto* selection = dynamic_cast<const kc::SelectionOperator*>(select->GetOperator());
  ASSERT_NE(selection, nullptr);
  EXPECT_STREQ(selection->Parameter(0).name.text, "Stance");
  const auto* showcase = dynamic_cast<const kc::AnimationData*>(bank->SharedTable()->Find(Crc32String("SHOWCASE")));
  ASSERT_NE(showcase, nullptr);
  // Collects distinct type names. A three-component channel adds its own name and those of its
  // components, so the total at the end covers both levels.
  std::set<std::string> classes;
  for (uint32_t j = 0; j < showcase->JointCount(); ++j) {
    for (const kc::Channel* c : {showcase->Rotation(j), showcase->Translation(j)}) {
      ASSERT_NE(c, nullptr);
      classes.insert(c->GetTypeName());
      if (const auto* f3 = dynamic_cast<const kc::F3Channel*>(c)) {
        for (int i = 0; i < 3; ++i) classes.insert(f3->Component(i)->GetTypeName());
      }
      // Every rotation the generator wrote decodes to a unit quaternion at every key.
      if (c->GetFamily() == kc::Channel::Family::kF4 && std::string(c->GetTypeName()) != "Kesta::Character::F4Constant") {
        for (uint32_t k = 0; k < showcase->Keys()->Count(); ++k) {
          float q[4];
          // The position is built by hand with k as both key indices and a last member of zero, so
          // the stored key is tested without Locate.
          c->Evaluate(kc::KeyPosition{showcase->Keys()->Time(k), k, k, 0.0f}, q);
          EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-4) << c->GetTypeName();
        }
      }
    }
  }
  EXPECT_EQ(classes.size(), 16u);
}

TEST_F(AnimGeneratedData, TheSoldierSkeletonRegistersWithItsNamedJoints) {
  const auto block = ReadAnimTestSeed("skeleton_block", "soldier.skl");
  const kc::Skeleton* skeleton = kc::RegisterSkeletonData(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_NE(skeleton, nullptr);
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton);
  for (const char* name : {"JO_aim", "JO_neck", "JO_head", "JO_mag", "JO_jaw", "JO_lumbar1", "JO_thoracic"}) {
    // Joint 0 is valid too, so the test is for a non-negative index.
    EXPECT_GE(instance.FindJointByName(name), 0) << name;
  }
  EXPECT_EQ(skeleton->JointCount(), 32u);
  EXPECT_EQ(instance.FindJointByHash(0x95E6A2A3u), 6);
  EXPECT_EQ(instance.FindJointByHash(0x5E0664F6u), 24);
  // The head stands 1.0 + 0.15 + 0.2 + 0.25 + 0.1 above the root.
  const float* head = instance.GetJointMatrixByName("JO_head");
  ASSERT_NE(head, nullptr);
  // Elements 12 to 14 hold the translation, so 14 is the height along z: the five offsets add up
  // to 1.7.
  EXPECT_NEAR(head[14], 1.7f, 1e-5);
  // Compares addresses: both names must lead to the same matrix, not merely to equal values.
  EXPECT_EQ(instance.GetJointMatrixByName("lt_hand"), instance.GetJointMatrixByName("JO_object_L"));
}

// The damaged forms the generator writes are refused whole, with nothing kept.
TEST_F(AnimGeneratedData, TheGeneratorsDamagedFormsAreRefused) {
  // The target picks both the seed folder and the register function below. The final else takes
  // whatever is not a bank or a skeleton, so a new target needs its own branch.
  const struct {
    const char* target;
    const char* name;
  } cases[] = {
      {"anim_bank", "cut_half.bnk"},          {"anim_bank", "equal_keys.bnk"},
      {"anim_bank", "exploding.bnk"},  // a million tasks from one entry
      {"skeleton_block", "later_parent.skl"}, {"skeleton_block", "no_joints.skl"},
      {"anim_object_block", "cut.obj"},
  };
  for (const auto& c : cases) {
    const auto bytes = ReadAnimTestSeed(c.target, c.name);
    // An empty image could be refused for its size alone, and the case would then pass without
    // testing its damage.
    ASSERT_FALSE(bytes.empty()) << c.name;
    const auto size = static_cast<uint32_t>(bytes.size());
    // A std::string makes the comparisons below work on the text instead of on pointers.
    const std::string target = c.target;
    if (target == "anim_bank") {
      EXPECT_FALSE(kc::RegisterAnimationBank(bytes.data(), size, c.name)) << c.name;
      // The returned reference was a temporary that ended with the previous statement, so these
      // counts show only what registration itself left behind.
      EXPECT_EQ(kc::RegisteredBankCount(), 0u) << c.name;
      EXPECT_EQ(AnimSystem_Get()->SetCount(), 0u) << c.name;
    } else if (target == "skeleton_block") {
      EXPECT_EQ(kc::RegisterSkeletonData(bytes.data(), size), nullptr) << c.name;
    } else {
      EXPECT_EQ(kc::RegisterAnimObjectData(bytes.data(), size), nullptr) << c.name;
    }
  }
}

}  // namespace
