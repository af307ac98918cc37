// Soldiers of the AI scene fighting: the bursts of "STAF" fly as the rifle's own bullets on the
// shooter's side's layer and strike the enemy soldier's body; "LOCF" fires only at a visible
// target in front and stops when it leaves; and a soldier walks a path with "LOCO" and "LOCF"
// from AttachMoveFire, hitting its enemy on the way, then its bursts strike the enemy again.
// The same bursts strike a player's body in a multiplayer game, whose hit response hands the
// damage to its player, and off-line the player himself.

#include <gtest/gtest.h>

#include <cmath>

#include "ai/ai_fire_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai_scene.h"
#include "object/entity/damage_message.h"
#include "player/character/ai_tracked_character.h"
#include "player/player.h"

namespace ai_fire_scene_test {
namespace {

using aiscene::Scene;
namespace kc = Kesta::Character;
constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.5707963f;
// The hit world's bullet type: what each rifle bullet takes off.
constexpr float kBulletDamage = hitworld::kBulletDamage;

class FireScene : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  static CAIAimer& Aimer(CSoldier* soldier) { return AI(soldier).GetFireControl()->Aimer(); }
  // Where the soldier stands: its feet.
  static RQ::Vector3 Where(CSoldier* soldier) { return soldier->FootPosition(); }
  // Health that the enemy soldiers start with: enough for many hits.
  CSoldier* Enemy(const RQ::Vector3& at, float heading = kPi) {
    const AIArchetype kept = scene.archetype;
    scene.archetype.health[0] = scene.archetype.health[1] = scene.archetype.health[2] = 1000;
    CSoldier* enemy = scene.Soldier(2, at, heading);
    scene.archetype = kept;
    return enemy;
  }
  Scene scene;
};

TEST_F(FireScene, ABurstsBulletsStrikeTheEnemySoldiersBody) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = Enemy({2, 14, 0});
  ASSERT_NE(enemy, nullptr);
  // The shooter's own perception finds the enemy.
  scene.Frame();
  ASSERT_EQ(AI(shooter).Perception().Tracker().GetTarget(), enemy->GetAITrackable());
  CWeapon* rifle = shooter->GetWeapon(0);
  EXPECT_EQ(rifle->ProjectileLayer(), 7) << "the allied soldiers' bullets";
  ASSERT_TRUE(AI(shooter).GetActionStack()->PushChain(new CAIFireBurstAction(5, 0, 0)));
  const int frames = scene.RunUntil([&] { return AI(shooter).GetActionStack()->IsEmpty(); }, 300);
  ASSERT_GT(frames, 0) << "the burst action finished";
  EXPECT_EQ(rifle->Clip(), 25) << "five rounds";
  // The last bullet may still be on its way when the weapon is ready again.
  for (int i = 0; i < 10; ++i) scene.Frame();
  EXPECT_NEAR(AI(enemy).Health(), 1000.0f - 5 * kBulletDamage, 1e-3f) << "each round struck";
  const CDamageMessage* last = AI(enemy).LastDamage();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->kind, kDamageBulletHit);
  EXPECT_EQ(last->GetSource(), shooter);
}

// A player's body as the AI sees it: the body's place, its chest as the point to fire at, and
// the player's side and health.
class TrackedPlayerBody final : public CAITrackedObject {
 public:
  TrackedPlayerBody(CAvatarBody* body, hitworld::TestPlayer* player)
      : CAITrackedObject(true), body_(body), player_(player) {}
  void GetPosition(RQ::Vector3* out) const override {
    if (out != nullptr) body_->GetPosition(*out);
  }
  void GetAimPoint(float, const RQ::Vector3&, RQ::Vector3* out) const override {
    if (out == nullptr) return;
    GetPosition(out);
    out->z += kChestHeight;
  }
  void GetShotPoint(float angle, const RQ::Vector3& eye, RQ::Vector3* out) const override {
    GetAimPoint(angle, eye, out);
  }
  int32_t GetSide() const override { return player_->team; }
  float GetHealth() const override { return player_->health; }
  CGameObject* GetOwner() const override { return player_; }

  static constexpr float kChestHeight = 1.4f;

 private:
  CAvatarBody* body_;
  hitworld::TestPlayer* player_;
};

// Players have bodies in a multiplayer game, where a soldier's bullets fly on the players'
// layer: a burst strikes the body through its hit zones, and the body's hit response hands each
// round's damage to its player. Off-line, the same soldier's bullets fly on its side's layer,
// which the bodies' hit zones do not take.
TEST_F(FireScene, ABurstsBulletsStrikeAPlayersBodyAndItsHitResponseHandsOverTheDamage) {
  struct Row {
    const char* name;
    bool multiplayer;
    uint8_t bulletLayer;
    size_t hits;
  } rows[] = {{"a multiplayer game on the dedicated server", true, 4, 4},
              {"off-line", false, 7, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hitworld::RecordingServices& game = scene.Services();
    game.multiplayer = game.networked = game.server = row.multiplayer;
    CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(shooter, nullptr);
    EXPECT_EQ(shooter->GetWeapon(0)->ProjectileLayer(), row.bulletLayer);
    hitworld::TestPlayer player;
    player.team = 2;
    player.health = 1000.0f;
    CAvatarBody* body = scene.PlayerBody(&player, {-2, 14, 0}, kPi);
    ASSERT_NE(body, nullptr);
    TrackedPlayerBody tracked(body, &player);
    AI(shooter).Perception().Tracker().SetTarget(&tracked, 1.0f, true, -1);
    ASSERT_TRUE(AI(shooter).GetActionStack()->PushChain(new CAIFireBurstAction(4, 0, 0)));
    ASSERT_GT(scene.RunUntil([&] { return AI(shooter).GetActionStack()->IsEmpty(); }, 300), 0);
    for (int i = 0; i < 10; ++i) scene.Frame();
    EXPECT_EQ(shooter->GetWeapon(0)->Clip(), 26) << "four rounds";
    const std::vector<CDamageMessage>& taken = player.receiver.messages;
    ASSERT_EQ(taken.size(), row.hits);
    for (const CDamageMessage& m : taken) {
      EXPECT_EQ(m.kind, kDamageBulletHit);
      EXPECT_EQ(m.GetSource(), shooter);
      EXPECT_GT(m.amount, 0.0f);
      EXPECT_LT(m.surface, static_cast<uint32_t>(kHitZoneShapeNone)) << "through a hit zone";
    }
    EXPECT_EQ(player.health < 1000.0f, row.hits > 0);
    EXPECT_EQ(body->LastHitZone() != kHitZoneShapeNone, row.hits > 0);
    scene.Release(shooter);
  }
}

// The level's own player off-line: its capsule in the world, its eye 1.6 m above its place.
class ScenePlayer final : public CPlayer {
 public:
  using CPlayer::ResetPhysicsPosition;
  bool GetAttachPoint(uint32_t, RQ::Matrix4& out) const override {
    out.Identity();
    out.m[14] = kEyeHeight;
    return true;
  }
  // Alive all along: the damage goes to the player's script object, which the scene has not.
  float GetHealth() const override { return 100.0f; }
  static constexpr float kEyeHeight = 1.6f;
};

// Off-line, an enemy soldier's bullets fly on its side's layer, which the player's capsule
// takes: each round of a burst stops at the player (the wall behind it is never reached) and
// the player's hit response answers it (its hurt voice); an allied soldier's bullets fly on.
TEST_F(FireScene, AnEnemySoldiersBurstStrikesThePlayerOffline) {
  constexpr int32_t kHurtVoice = 0;
  struct Row {
    const char* name;
    int32_t shooterSide;
    size_t hurt;
  } rows[] = {{"an enemy", 2, 4}, {"an ally", 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* shooter = scene.Soldier(row.shooterSide, {0, 0, 0});
    ASSERT_NE(shooter, nullptr);
    ScenePlayer player;
    ASSERT_TRUE(player.CreatePhysicsProxy(2));
    player.SetPosition(RQ::Vector3(2, 14, 0));
    player.ResetPhysicsPosition();
    PhysicsKit::Collidable* wall = scene.Box({0, 17, 2}, {6, 0.2f, 2});
    CAITrackedPlayer tracked(&player);
    AI(shooter).Perception().Tracker().SetTarget(&tracked, 1.0f, true, -1);
    scene.Services().voices.clear();
    ASSERT_TRUE(AI(shooter).GetActionStack()->PushChain(new CAIFireBurstAction(4, 0, 0)));
    ASSERT_GT(scene.RunUntil([&] { return AI(shooter).GetActionStack()->IsEmpty(); }, 300), 0);
    for (int i = 0; i < 10; ++i) scene.Frame();
    EXPECT_EQ(shooter->GetWeapon(0)->Clip(), 26) << "four rounds";
    size_t hurt = 0;
    for (const auto& voice : scene.Services().voices) {
      if (voice.speaker == static_cast<const void*>(&player) && voice.event == kHurtVoice) ++hurt;
    }
    EXPECT_EQ(hurt, row.hurt);
    EXPECT_EQ(scene.Level().sources.empty(), row.hurt > 0) << "the wall behind the player";
    scene.RemoveBox(wall);
    scene.Release(shooter);
  }
}

TEST_F(FireScene, ABurstThroughAWallStrikesNothing) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = Enemy({0, 14, 0});
  ASSERT_NE(enemy, nullptr);
  scene.Aim(shooter, enemy);
  scene.Box({0, 7, 2}, {4, 0.2f, 2});
  ASSERT_TRUE(AI(shooter).GetActionStack()->PushChain(new CAIFireBurstAction(5, 0, 0)));
  ASSERT_GT(scene.RunUntil([&] { return AI(shooter).GetActionStack()->IsEmpty(); }, 300), 0);
  for (int i = 0; i < 10; ++i) scene.Frame();
  EXPECT_EQ(shooter->GetWeapon(0)->Clip(), 25) << "fired";
  EXPECT_EQ(AI(enemy).Health(), 1000.0f) << "into the wall";
  EXPECT_FALSE(scene.Level().sources.empty()) << "which the bullets reached";
}

TEST_F(FireScene, MoveFireShootsOnlyAtAVisibleTargetInFront) {
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    bool wall;
    bool fires;
  } rows[] = {
      {"ahead", {1, 12, 0}, false, true},
      {"ahead to one side", {9, 8, 0}, false, true},
      {"behind", {1, -12, 0}, false, false},
      {"ahead behind a wall", {1, 12, 0}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
    CSoldier* enemy = Enemy(row.enemy);
    ASSERT_NE(enemy, nullptr);
    PhysicsKit::Collidable* wall = row.wall ? scene.Box({0, 6, 2}, {6, 0.2f, 2}) : nullptr;
    // Whether it is seen is the shooter's own sight's answer.
    scene.Aim(shooter, enemy, false);
    ASSERT_TRUE(AI(shooter).GetActionStack()->PushChain(new CAIMoveFireAction()));
    for (int i = 0; i < 90; ++i) scene.Frame();
    EXPECT_EQ(AI(shooter).GetActionStack()->Count(), 1) << "never finishes by itself";
    EXPECT_EQ(shooter->GetWeapon(0)->Clip() < 30, row.fires);
    EXPECT_EQ(AI(enemy).Health() < 1000.0f, row.fires);
    if (wall != nullptr) scene.RemoveBox(wall);
    scene.Release(shooter);
    scene.Release(enemy);
  }
}

TEST_F(FireScene, MoveFireStopsABurstWhenTheTargetFallsBehindAndStartsTheNextAtOnce) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = Enemy({0, 15, 0});
  ASSERT_NE(enemy, nullptr);
  scene.Aim(shooter, enemy);
  AI(shooter).burstMin = AI(shooter).burstMax = 20;
  auto* fire = new CAIMoveFireAction();
  ASSERT_TRUE(AI(shooter).GetActionStack()->PushChain(fire));
  scene.Frame();
  ASSERT_TRUE(Aimer(shooter).Bursting());
  EXPECT_FLOAT_EQ(fire->RefireDelay(), CAIMoveFireAction::kRefireDelay);
  EXPECT_EQ(Aimer(shooter).Rounds(), 20u);
  // Turned away, the next update stops the burst with rounds left.
  shooter->SetHeading(kPi);
  scene.Frame();
  EXPECT_FALSE(Aimer(shooter).Bursting());
  EXPECT_EQ(fire->RefireDelay(), 0.0f);
  const int16_t clip = shooter->GetWeapon(0)->Clip();
  EXPECT_GT(clip, 10) << "the burst was cut short";
  for (int i = 0; i < 10; ++i) scene.Frame();
  EXPECT_EQ(shooter->GetWeapon(0)->Clip(), clip) << "nothing fired at a target behind";
  // Facing it again, the spent delay lets the next burst start in the next update.
  shooter->SetHeading(0.0f);
  scene.Frame();
  EXPECT_TRUE(Aimer(shooter).Bursting());
}

TEST_F(FireScene, ASoldierWalksItsPathFiringOnTheMoveAndItsBurstsStrikeTheEnemy) {
  CSoldier* walker = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = Enemy({14, 10, 0}, -kHalfPi);
  ASSERT_NE(enemy, nullptr);
  CSoldierAI& ai = AI(walker);
  // The walker has seen its enemy before it sets off.
  scene.Frame();
  ASSERT_EQ(ai.Perception().Tracker().GetTarget(), enemy->GetAITrackable());
  CWeapon* rifle = walker->GetWeapon(0);
  rifle->SetClip(4);
  rifle->SetReserve(0);

  // North, then west: the enemy stands east of the first leg, behind the second.
  const float start[3] = {0, 0, 0}, corner[3] = {0, 8, 0}, end[3] = {-8, 8, 0};
  kc::MoveTarget to(end);
  to.SetFacing(kHalfPi, 722);
  auto* move = new CAILocomotionAction(kc::MoveTarget(start), to, 1);
  move->AppendPathPoint(kc::AimTarget(corner));
  ASSERT_TRUE(move->MakeTransition());
  ASSERT_TRUE(ai.GetActionStack()->PushChain(move));
  AttachMoveFire(&ai, move);
  EXPECT_EQ(rifle->Clip(), 15) << "topped up to half a clip for the move";
  EXPECT_EQ(rifle->Reserve(), 60);
  EXPECT_EQ(move->Target(), enemy) << "the move follows the target";
  ASSERT_NE(move->next, nullptr);
  ASSERT_EQ(move->next->GetTypeCode(), AIActionCode::kMoveFire);

  float nearestCorner = 1e9f;
  const int frames = scene.RunUntil(
      [&] {
        nearestCorner = std::min(nearestCorner, (Where(walker) - RQ::Vector3(0, 8, 0)).Length());
        return ai.GetActionStack()->IsEmpty();
      },
      1200);
  ASSERT_GT(frames, 0) << "the walk ended";
  EXPECT_LT(nearestCorner, 1.5f);
  EXPECT_LT((Where(walker) - RQ::Vector3(-8, 8, 0)).Length(), 0.5f) << "at the path's end";
  for (int i = 0; i < 10; ++i) scene.Frame();
  const float afterWalk = AI(enemy).Health();
  const int16_t spentWalking = static_cast<int16_t>(15 - rifle->Clip());
  EXPECT_GT(spentWalking, 0) << "it fired on the move";
  EXPECT_LT(afterWalk, 1000.0f) << "and hit on the move";
  EXPECT_FALSE(Aimer(walker).Bursting()) << "its last burst is over";

  // At the end, reloaded, it turns to the enemy and its bursts strike the body.
  rifle->SetClip(30);
  for (int burst = 0; burst < 2; ++burst) {
    ASSERT_TRUE(ai.GetActionStack()->PushChain(new CAIFireBurstAction(3, 0, 0)));
    ASSERT_GT(scene.RunUntil([&] { return ai.GetActionStack()->IsEmpty(); }, 300), 0);
  }
  for (int i = 0; i < 10; ++i) scene.Frame();
  // (The move's motion target holds the soldier's facing until its next state request; the
  // burst's aim was taken at its start.)
  EXPECT_NEAR(AI(enemy).Health(), afterWalk - 6 * kBulletDamage, 1e-3f);
}

TEST_F(FireScene, AMoveWithoutAMovingWeaponRoundsOrTargetGetsNoMoveFire) {
  struct Row {
    const char* name;
    bool armed;
    int16_t clip;
    bool target;
  } rows[] = {{"unarmed", false, 0, true}, {"no target", true, 30, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* walker = scene.Soldier(1, {0, 0, 0}, 0.0f, row.armed);
    CSoldier* enemy = Enemy({0, 10, 0});
    ASSERT_NE(enemy, nullptr);
    if (row.armed) walker->GetWeapon(0)->SetClip(row.clip);
    if (row.target) scene.Aim(walker, enemy);
    const float start[3] = {0, 0, 0}, end[3] = {0, 4, 0};
    auto* move = new CAILocomotionAction(kc::MoveTarget(start), kc::MoveTarget(end), 1);
    ASSERT_TRUE(AI(walker).GetActionStack()->PushChain(move));
    AttachMoveFire(&AI(walker), move);
    EXPECT_EQ(move->next, nullptr);
    EXPECT_EQ(move->Target(), nullptr);
    AI(walker).GetActionStack()->Clear();
    scene.Release(walker);
    scene.Release(enemy);
  }
}

}  // namespace
}  // namespace ai_fire_scene_test
