#pragma once

// What several animation tests share: the generated banks and skeletons committed as fuzz seeds,
// read whole, the graph bank's world, and a graph owner that stands still at the origin.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/skeleton.h"

inline std::vector<uint8_t> ReadAnimTestSeed(const char* target, const char* name) {
  const std::string path = std::string(AGFX_SOURCE_DIR) + "/tests/fuzz/seeds/" + target + "/" + name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Answers its skeleton (none unless set), the origin, heading 0, the identity and zeros.
struct StillAnimOwner : AnimGraphOwner {
  Kesta::Character::SkeletonInstance* skeleton = nullptr;
  Kesta::Character::SkeletonInstance* GetSkeletonInstance() override { return skeleton; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override {
    for (int i = 0; i < 16; ++i) out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
};

// A generated bank registered under its level name, its own table relocated as the level's (the
// clips play from the level table), and a generated skeleton: the world that the graph,
// locomotion and rig tests build theirs on. A fixture calls Start in SetUp (and returns on a
// fatal failure) and Stop in TearDown, after whatever plays on the bank is gone.
struct BankWorld {
  void Start(const char* bankSeed, const char* bankName, const char* skeletonSeed) {
    AnimSystem_Init();
    AnimStore_Create();
    image = ReadAnimTestSeed("anim_bank", bankSeed);
    bank = Kesta::Character::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), bankName);
    ASSERT_TRUE(bank);
    // The table's offset and size stand at 24 and 28.
    ASSERT_GE(image.size(), 32u);
    uint32_t tableAt = 0, tableSize = 0;
    std::memcpy(&tableAt, image.data() + 24, 4);
    std::memcpy(&tableSize, image.data() + 28, 4);
    ASSERT_LE(uint64_t{tableAt} + tableSize, image.size());
    ASSERT_TRUE(Kesta::Character::RelocateLevelAnimationTable(image.data() + tableAt, tableSize));
    skeletonBytes = ReadAnimTestSeed("skeleton_block", skeletonSeed);
    std::string error;
    skeleton = Kesta::Character::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
  }
  void Stop() {
    bank = Kesta::Character::StateRef();
    AnimContext_Reset();
    AnimPlayback_LevelEnd();
    AnimData_LevelEnd();
    AnimBanks_LevelEnd();
    AnimSystem_Shutdown();
  }

  std::vector<uint8_t> image, skeletonBytes;
  Kesta::Character::StateRef bank;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton;
};

// The generated graph bank and the soldier skeleton.
struct GraphBankWorld : BankWorld {
  void Start() { BankWorld::Start("graph.bnk", "anim\\Graph.bnk", "soldier.skl"); }
};
