// Writes the aiming geometry of the soldiers' actions for the independent NumPy models of
// tests/oracles/test_ai_aim_oracle.py: headings of directions, mounted-gun weights, rigs turned
// to their targets (on real soldiers of the AI scene), the aim's blend toward the target and
// the first aim's small error. Run with AGFX_ORACLE_DIR set; without it these tests skip.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ai/ai_aimer.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai_scene.h"
#include "engine/math/quaternion.h"
#include "support/oracle_vector_file.h"

namespace ai_aim_oracle_vectors_test {
namespace {

TEST(OracleVectorsStateActions, HeadingsAndGunWeights) {
  VectorFile out("ai_aim_geometry.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(1061);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), coord(-30.0f, 30.0f),
      facing(0.0f, 6.2831853f), height(-15.0f, 15.0f);
  const float axes[][2] = {{0, 1}, {1, 0}, {-1, 0}, {0, -1}, {3, 3}, {-2, 5}, {1e-20f, 1}};
  for (const auto& a : axes) out.Word("heading").Floats({a[0], a[1], AIHeadingDegrees(a[0], a[1])}).End();
  for (int i = 0; i < 200; ++i) {
    const float x = unit(rng) * 10.0f, y = unit(rng) * 10.0f;
    out.Word("heading").Floats({x, y, AIHeadingDegrees(x, y)}).End();
  }
  for (int i = 0; i < 300; ++i) {
    const RQ::Vector3 rig(coord(rng), coord(rng), height(rng) * 0.2f);
    const float f = facing(rng);
    const RQ::Vector3 target(coord(rng), coord(rng), height(rng));
    const AIGunWeights w = AIGunAimWeights(rig, f, target);
    out.Word("gun").Floats({rig.x, rig.y, rig.z, f, target.x, target.y, target.z, w.yaw, w.pitch}).End();
  }
}

class OracleVectorsStateActionScene : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  aiscene::Scene scene;
};

TEST_F(OracleVectorsStateActionScene, TurnedRigsBlendsAndFirstAims) {
  VectorFile out("ai_aim_scene.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(1062);
  std::uniform_real_distribution<float> coord(-20.0f, 20.0f), off(0.0f, 3.0f),
      fraction(0.0f, 0.999f), turn(0.0f, 6.2831853f);

  // Rigs turned toward a fixed object: the rig's place and forward axis after the update.
  CSoldier* holder = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(holder, nullptr);
  CSoldierAI& ai = aiscene::Scene::AI(holder);
  hitworld::Target mark;
  for (int i = 0; i < 40; ++i) {
    const RQ::Vector3 r(coord(rng), coord(rng), 0.0f), p(coord(rng), coord(rng), off(rng));
    const float standOff = off(rng);
    mark.SetPosition(p);
    CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, r, turn(rng));
    CAIStateAction* action = PushStateAction(&ai, rig, 0x1234u, &mark, kNoVoiceEvent);
    ASSERT_NE(action, nullptr);
    action->turnToTarget = 1;
    action->standOff = standOff;
    action->loop = 1;
    scene.Frame();
    RQ::Matrix4 m;
    RQ::Quaternion(rig->rotation[0], rig->rotation[1], rig->rotation[2], rig->rotation[3]).ToMatrix(m);
    const RQ::Vector3 forward = m.Row(1);
    out.Word("turn")
        .Floats({r.x, r.y, r.z, p.x, p.y, p.z, standOff, rig->position[0], rig->position[1],
                 rig->position[2], forward.x, forward.y, forward.z})
        .End();
    ai.GetActionStack()->Clear();
  }

  // The aim's blend: one tick from a set direction toward the target, by the tracker's range.
  CSoldier* enemy = scene.Soldier(2, {4, 18, 0}, 3.14159265f);
  ASSERT_NE(enemy, nullptr);
  for (float range : {0.0f, 5.0f, 12.0f, 20.0f, 30.0f, 60.0f, 200.0f}) {
    scene.archetype.targetRange = range;
    CSoldier* shooter = scene.Soldier(1, {coord(rng) * 0.2f, coord(rng) * 0.2f, 0}, turn(rng));
    ASSERT_NE(shooter, nullptr);
    scene.Aim(shooter, enemy);
    CAIAimer& aimer = aiscene::Scene::AI(shooter).GetFireControl()->Aimer();
    aimer.TrackTarget(1.0f);
    for (float ticks : {0.5f, 1.0f, 2.0f, 7.0f}) {
      const RQ::Vector3 before(0.3f, -0.4f, 0.2f);
      aimer.SetTargetDirection(before);
      aimer.TrackTarget(ticks);
      const RQ::Vector3 a = aimer.AimDirection(), t = aimer.TargetDirection();
      out.Word("blend")
          .Floats({before.x, before.y, before.z, a.x, a.y, a.z, aimer.AimDistance(), range, ticks,
                   t.x, t.y, t.z})
          .End();
    }
    // The first aim after no target: the two drawn angles and the aim they gave.
    for (int k = 0; k < 5; ++k) {
      scene.Aim(shooter, nullptr);
      aimer.TrackTarget(1.0f);
      scene.Aim(shooter, enemy);
      const float fa = fraction(rng), fb = fraction(rng);
      scene.random.Clear();
      scene.random.Queue({fa, fb});
      aimer.TrackTarget(1.0f);
      const float angleA = -0.05f + 0.1f * fa, angleB = -0.05f + 0.1f * fb;
      const RQ::Vector3 a = aimer.AimDirection(), t = aimer.TargetDirection();
      out.Word("first").Floats({a.x, a.y, a.z, angleA, angleB, t.x, t.y, t.z}).End();
    }
    scene.Release(shooter);
  }
}

}  // namespace
}  // namespace ai_aim_oracle_vectors_test
