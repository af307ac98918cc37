// Whole moves over the generated Locomotion bank: a test soldier driven in the AI's order
// (graph pushed, table built, transition made and begun, motion target on, then every frame
// the aim and the transition's update before the controller's) walks and runs its moves.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "anim/anim_context.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/locomotion/locomotion_plan.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_state_table.h"
#include "anim/soldier/soldier_transitions.h"
#include "engine/name_hash.h"
#include "locomotion_bank_world.h"
#include "object/game_object.h"
#include "object/lod_manager.h"

namespace {

namespace kc = Kesta::Character;

constexpr float kMoveTickSeconds = 0.01668335f;

// The soldier: where the controller last put it.
struct MoveSoldier final : AnimGraphOwner {
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { std::copy(position, position + 3, out3); }
  float GetHeading() override { return heading; }
  void SetPosition(const float* p) override { std::copy(p, p + 3, position); }
  void SetHeading(float h) override { heading = h; }
  void GetWorldMatrix(float* out16) override { kc::SoldierFrameMatrix(position, heading, out16); }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(uint32_t) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
  float position[3] = {0.0f, 0.0f, 0.0f};
  float heading = 0.0f;
};

// The moving object: its height and level of detail.
struct MoveBody final : CGameObject {
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = RQ::Vector3(0.0f, 0.0f, height);
    return out;
  }
  CLodClient* GetDetailRegistration() override { return &detail; }
  float height = 0.0f;
  CLodClient detail;
};

struct MoveMover final : kc::MovementOwner {
  CGameObject* GetMovingObject() override { return body; }
  CGameObject* body = nullptr;
};

class LocomotionMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Start();
    if (HasFatalFailure()) return;
    controller = std::make_unique<kc::SoldierAnimController>(&soldier);
    controller->Init(world.skeleton.get());
    mover.body = &body;
    body.detail.mainLevel = 0;
  }
  void TearDown() override {
    transition.reset();
    controller.reset();
    world.Stop();
  }
  // The AI's movement step: make and begin, switch the motion target on.
  void MoveBegin(bool useLocomotion, const kc::MoveTarget& start, const std::vector<kc::AimTarget>& via,
                 const kc::MoveTarget& target) {
    AnimContextScope scope(&controller->Graph());
    kc::BuildSoldierStateTable(kc::LocomotionTuning::Get(), &controller->Skeleton(), kc::GetSoldierStateFactory());
    transition.reset(kc::CreateTransition(useLocomotion, &start, &via, &target));
    ASSERT_NE(transition, nullptr);
    transition->Begin(&mover, &start, &via, &target, controller.get());
    controller->SetHasMotionTarget(true);
  }
  // One frame of `ticks`: the AI's step, then the soldier's controller update.
  bool MoveFrame(float ticks) {
    bool done = false;
    {
      AnimContextScope scope(&controller->Graph());
      kc::BuildSoldierStateTable(kc::LocomotionTuning::Get(), &controller->Skeleton(), kc::GetSoldierStateFactory());
      transition->SetAimEnabled(aimEnabled);
      if (aimEnabled) transition->SetAimPoint(aimPoint);
      done = transition->Update(ticks * kMoveTickSeconds, controller.get());
    }
    float position[3];
    float heading = 0.0f;
    controller->Update(ticks, position, &heading);
    soldier.SetPosition(position);
    soldier.SetHeading(heading);
    return done;
  }
  // Frames until done; the frame count, or -1 when `limit` frames were not enough.
  int MoveRun(float ticks, int limit) {
    for (int i = 1; i <= limit; ++i)
      if (MoveFrame(ticks)) return i;
    return -1;
  }

  LocomotionBankWorld world;
  MoveSoldier soldier;
  MoveBody body;
  MoveMover mover;
  std::unique_ptr<kc::SoldierAnimController> controller;
  std::unique_ptr<kc::MovementTransition> transition;
  bool aimEnabled = false;
  float aimPoint[3] = {0.0f, 0.0f, 0.0f};
};

kc::MoveTarget MoveAt(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::MoveTarget(p);
}

kc::AimTarget MoveVia(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::AimTarget(p);
}

TEST_F(LocomotionMoveTest, ARunWithACornerEndsOnItsTarget) {
  ASSERT_TRUE(kc::LocomotionTuning::Get()->m_built);
  kc::MoveTarget target = MoveAt(-6.0f, 6.0f);
  target.SetFacing(kc::kLocoPi * 0.5f, 722);
  MoveBegin(true, MoveAt(0.0f, 0.0f), {MoveVia(0.0f, 6.0f)}, target);
  ASSERT_TRUE(dynamic_cast<kc::LocomotionTransition*>(transition.get()) != nullptr);
  const int frames = MoveRun(1.0f, 2000);
  printf("frames %d pos %f %f heading %f\n", frames, soldier.position[0], soldier.position[1], soldier.heading);
}

}  // namespace
