#pragma once

// The generated Locomotion bank registered, its own table relocated as the level's (the clips
// play from the level table), and the soldier skeleton: what the measuring and moving tests
// share. A fixture calls Start in SetUp (and returns on a fatal failure) and Stop in TearDown.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/skeleton.h"
#include "anim/soldier/soldier_masks.h"
#include "anim_test_data.h"

struct LocomotionBankWorld {
  void Start() {
    AnimSystem_Init();
    AnimStore_Create();
    Kesta::Character::LocomotionTuning::Get()->Clear();
    image = ReadAnimTestSeed("anim_bank", "locomotion.bnk");
    bank = Kesta::Character::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()),
                                                   "anim\\Locomotion.bnk");
    ASSERT_TRUE(bank);
    ASSERT_GE(image.size(), 32u);
    uint32_t tableAt = 0, tableSize = 0;
    std::memcpy(&tableAt, image.data() + 24, 4);
    std::memcpy(&tableSize, image.data() + 28, 4);
    ASSERT_LE(uint64_t{tableAt} + tableSize, image.size());
    ASSERT_TRUE(Kesta::Character::RelocateLevelAnimationTable(image.data() + tableAt, tableSize));
    skeletonBytes = ReadAnimTestSeed("skeleton_block", "soldier.skl");
    std::string error;
    skeleton = Kesta::Character::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
  }
  void Stop() {
    Kesta::Character::LocomotionTuning::Get()->Clear();
    Kesta::Character::ClearSoldierMasks();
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
