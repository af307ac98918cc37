#pragma once

// The generated Locomotion bank and the soldier skeleton (a BankWorld): what the measuring and
// moving tests share.

#include <gtest/gtest.h>

#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_masks.h"
#include "anim_test_data.h"

// The controllers fill the one tuning table and the soldier masks, which outlive a test: each
// test starts with an empty table and leaves neither behind.
struct LocomotionBankWorld : BankWorld {
  void Start() {
    Kesta::Character::LocomotionTuning::Get()->Clear();
    BankWorld::Start("locomotion.bnk", "anim\\Locomotion.bnk", "soldier.skl");
  }
  void Stop() {
    Kesta::Character::LocomotionTuning::Get()->Clear();
    Kesta::Character::ClearSoldierMasks();
    BankWorld::Stop();
  }
};
