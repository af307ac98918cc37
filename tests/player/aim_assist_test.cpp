// Aim assistance in a Bullet world with real soldiers and avatar bodies (see hit_world.h): the
// opponent rule, the view trace with its range and blocking walls, the lock heights, the
// aim-point tracking weights and the stick continuation with its decay and its stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "hit_world.h"
#include "physics/collision_filter.h"
#include "player/player.h"
#include "player/player_services.h"
#include "support/oracle_vector_file.h"

namespace {

using hitworld::World;

constexpr uint32_t kTopJointHash = 0xbfed3c6au;

class AssistServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  int32_t GetSlotTeamByte(int32_t) const override { return teamByte; }
  bool multiplayer = false;
  int32_t teamByte = 0;
};

// The level's player, its eye at (0, 0, 1.5) looking along +y.
class AssistPlayer : public CPlayer {
 public:
  AssistPlayer() {
    m_playerIndex = 1;
    m_health = 100.0f;
    m_mountMatrix.Identity();
    m_mountMatrix.m[14] = 1.5f;
    RQ::Matrix4 world;
    world.Identity();
    SetWorldMatrix(world);
  }
  using CPlayer::PassesLockTest;
  using CPlayer::RunViewTrace;
  using CPlayer::TurnTowardAimPoint;
};

// A layer the view trace takes but the clear-view rays pass through, as a character's hit
// zones are. Walls take layer 0, which every ray hits.
uint32_t LayerWhere(bool trace, bool clearView) {
  for (uint32_t layer = 1; layer < CGameCollisionFilter::kLayerCount; ++layer) {
    if (CGameCollisionFilter::RayHits(16388, layer) == trace &&
        CGameCollisionFilter::RayHits(16390, layer) == clearView &&
        CGameCollisionFilter::RayHits(16389, layer) == clearView) {
      return layer;
    }
  }
  return 0;
}

class AimAssistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services);
    world_.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    characterLayer_ = LayerWhere(true, false);
    ASSERT_NE(characterLayer_, 0u);
    player_ = std::make_unique<AssistPlayer>();
  }
  void TearDown() override {
    player_.reset();
    world_.TearDown();
    SetPlayerServices(nullptr);
  }
  // A soldier of the team standing at the place, with a thin box of the character layer
  // across the view at its y.
  CSoldier* SoldierAt(float x, float y, int32_t team = 2) {
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(x, y, 0, 0));
    if (soldier == nullptr) return nullptr;
    soldier->AI().SetTeam(team);
    soldier->AI().GetStatus().health = 100.0f;
    box_ = World::Wall(y, characterLayer_, soldier);
    return soldier;
  }

  AssistServices services;
  World world_;
  std::unique_ptr<AssistPlayer> player_;
  uint32_t characterLayer_ = 0;
  const uint32_t wallLayer_ = 0;
  PhysicsKit::Collidable* box_ = nullptr;
};

TEST_F(AimAssistTest, TheOpponentRule) {
  CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(0, 5, 0, 0));
  CAvatarBody* body = world_.MakeBody(hitworld::kBareRecord, hitworld::Placement(0, 6, 0, 0));
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(body, nullptr);
  hitworld::TestPlayer other;
  struct Case {
    const char* name;
    bool multiplayer;
    int32_t ownTeamByte;  // the player's team code is the byte + 1 in multiplayer, else 1
    int32_t soldierTeam;
    float soldierHealth;
    int32_t bodyTeam, bodySlot;
    bool bodyOwnedBySelf;
    bool soldierIsOpponent, bodyIsOpponent;
  } cases[] = {
      {"other teams", false, 0, 2, 100, 2, 4, false, true, true},
      {"same team", false, 0, 1, 100, 1, 4, false, false, false},
      {"team code 3 sees all", true, 2, 3, 100, 3, 4, false, true, true},
      {"a dead soldier", false, 0, 2, 0, 2, 4, false, false, true},
      {"another player of this index", false, 0, 2, 100, 2, 1, false, true, false},
      {"its own body", false, 0, 2, 100, 2, 4, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.multiplayer = c.multiplayer;
    services.teamByte = c.ownTeamByte;
    player_->m_isMultiplayer = c.multiplayer ? 1 : 0;
    soldier->AI().SetTeam(c.soldierTeam);
    soldier->AI().GetStatus().health = c.soldierHealth;
    other.team = c.bodyTeam;
    other.slot = c.bodySlot;
    body->SetOwner(c.bodyOwnedBySelf ? static_cast<CGameObject*>(player_.get()) : &other, 0);
    EXPECT_EQ(player_->IsOpponent(soldier), c.soldierIsOpponent);
    EXPECT_EQ(player_->IsOpponent(body), c.bodyIsOpponent);
  }
  CGameObject prop;
  EXPECT_FALSE(player_->IsOpponent(&prop));
  EXPECT_FALSE(player_->IsOpponent(nullptr));
}

TEST_F(AimAssistTest, TheViewTraceFindsOpponentsWithinEighteenUnitsAndNotBehindWalls) {
  struct Case {
    const char* name;
    float x, y;
    float wallY;  // 0: none
    bool found;
  } cases[] = {
      {"ahead", 0.0f, 10.0f, 0.0f, true},
      {"beside the ray", 0.5f, 10.0f, 0.0f, true},
      {"at 18 units", 0.0f, 18.0f, 0.0f, false},
      {"behind a wall", 0.0f, 10.0f, 5.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoldier* soldier = SoldierAt(c.x, c.y);
    ASSERT_NE(soldier, nullptr);
    PhysicsKit::Collidable* wall = c.wallY != 0.0f ? World::Wall(c.wallY, wallLayer_, nullptr) : nullptr;
    CGameObject* found = player_->RunViewTrace();
    EXPECT_EQ(found, c.found ? soldier : nullptr);
    if (c.found) {
      EXPECT_EQ(player_->m_viewObject.get(), soldier);
      // The soldier's own hit zones, or the box in front of it.
      EXPECT_GT(player_->m_lookTraceDistance, c.y - 1.0f);
      EXPECT_LT(player_->m_lookTraceDistance, c.y);
      EXPECT_NEAR(player_->m_lookTraceOffset, c.x * c.x, 1e-4f);
    }
    if (wall != nullptr) PhysicsKit::RemoveBody(wall);
    PhysicsKit::RemoveBody(box_);
    world_.Release(soldier);
    DeferredRelease::FlushAll();
  }
}

TEST_F(AimAssistTest, TheLockHoldsWithinTheTargetsHeightAndTheRayOffset) {
  CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(0, 5, 0, 0));
  ASSERT_NE(soldier, nullptr);
  const float* joint = soldier->GetJointMatrixByHash(kTopJointHash);
  ASSERT_NE(joint, nullptr);
  const float top = joint[14];
  // Not a character: no joint, its height is its base.
  CGameObject prop;
  struct Case {
    const char* name;
    CGameObject* target;
    float z, offsetSq;
    bool locks;
  } cases[] = {
      // The eye's height 1.5 against base - 0.8 .. top + 0.8.
      {"no joint, on the ground", &prop, 0.0f, 0.0f, false},
      {"no joint, raised to the eye", &prop, 1.0f, 0.0f, true},
      {"no joint, far above", &prop, 2.4f, 0.0f, false},
      {"the soldier's joint", soldier, 0.0f, 0.0f, top + 0.8f > 1.5f},
      {"the soldier's joint, sunk", soldier, -top - 0.8f + 1.4f, 0.0f, false},
      {"off the ray", &prop, 1.0f, 0.64f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target == soldier) {
      World::Place(*soldier, hitworld::Placement(0, 5, c.z, 0));
    } else {
      prop.SetWorldMatrix(hitworld::Placement(0, 5, c.z, 0));
    }
    player_->m_lookTraceOffset = c.offsetSq;
    EXPECT_EQ(player_->PassesLockTest(c.target), c.locks);
  }
  player_->m_health = 0.0f;
  prop.SetWorldMatrix(hitworld::Placement(0, 5, 1.0f, 0));
  EXPECT_FALSE(player_->PassesLockTest(&prop));
}

TEST_F(AimAssistTest, TrackingTurnsBackByTheDistanceWeight) {
  struct Case {
    float d, weight;
  } cases[] = {{1.4f, 0.0f}, {3.25f, 0.5f}, {5.0f, 1.0f}, {14.0f, 1.0f}, {16.0f, 0.5f},
               {18.5f, 0.0f}};
  const float angle = 0.2f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    AssistPlayer player;
    CGameObject target;
    RQ::Matrix4 at;
    at.Identity();
    at.m[12] = -std::sin(angle) * c.d;
    at.m[13] = std::cos(angle) * c.d;
    target.SetWorldMatrix(at);
    player.m_lockTarget = &target;
    player.m_aimPoint = RQ::Vector3(at.m[12], at.m[13], 0.0f);
    player.TurnTowardAimPoint();
    EXPECT_NEAR(player.m_yaw, angle * c.weight, 1e-4f);
    EXPECT_NEAR(player.m_pitch, 0.0f, 1e-6f);
    // The view turned left by that angle: forward is (-sin, cos).
    EXPECT_NEAR(player.GetForward().x, -std::sin(angle * c.weight), 1e-4f);
  }
}

TEST_F(AimAssistTest, TheAssistTargetIsTheMostCentralOpponentWithinFourteenUnits) {
  RQ::Matrix4 identity;
  identity.Identity();
  // Soldiers in the scene at (distance, heading) from the player, each a case.
  struct Case {
    const char* name;
    float distance, heading;
    float wallY;  // 0: none
    bool found;
  } cases[] = {
      {"ahead within 14", 13.8f, 0.0f, 0.0f, true},
      {"ahead at 14", 14.0f, 0.0f, 0.0f, false},
      {"inside the cone", 8.0f, 0.6981317f, 0.0f, true},   // 40 degrees
      {"outside the cone", 8.0f, 0.7155850f, 0.0f, false},  // 41 degrees
      {"behind a wall", 8.0f, 0.0f, 4.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoldier* soldier = world_.MakeSoldier(
        hitworld::kBareRecord,
        hitworld::Placement(-std::sin(c.heading) * c.distance, std::cos(c.heading) * c.distance, 0, 0));
    ASSERT_NE(soldier, nullptr);
    soldier->AI().SetTeam(2);
    soldier->AI().GetStatus().health = 100.0f;
    ASSERT_TRUE(QueueReparent(soldier, nullptr, 0, false, identity));
    PhysicsKit::Collidable* wall = c.wallY != 0.0f ? World::Wall(c.wallY, wallLayer_, nullptr) : nullptr;
    player_->FindAimAssistTarget();
    EXPECT_EQ(player_->m_aimTarget.get(), c.found ? soldier : nullptr);
    if (wall != nullptr) PhysicsKit::RemoveBody(wall);
    QueueDetach(soldier);
    world_.Release(soldier);
    DeferredRelease::FlushAll();
  }
  // Of two in the cone the more central; the averages keep the inputs of the last one's sign.
  CSoldier* wide = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(-4, 8, 0, 0));
  CSoldier* central = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(1, 9, 0, 0));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(central, nullptr);
  for (CSoldier* soldier : {wide, central}) {
    soldier->AI().SetTeam(2);
    soldier->AI().GetStatus().health = 100.0f;
    ASSERT_TRUE(QueueReparent(soldier, nullptr, 0, false, identity));
  }
  const float ring[3][2] = {{0.5f, 0.0f}, {0.3f, -0.1f}, {-0.2f, 0.0f}};
  std::copy(&ring[0][0], &ring[0][0] + 6, &player_->m_aimInputRing[0][0]);
  player_->m_aimInputIndex = 0;
  player_->FindAimAssistTarget();
  EXPECT_EQ(player_->m_aimTarget.get(), central);
  // Yaw: 0.5 and 0.3 share the sign of 0.5; pitch: the current 0 takes every non-zero one.
  EXPECT_FLOAT_EQ(player_->m_aimInputAverage[0], 0.4f);
  EXPECT_FLOAT_EQ(player_->m_aimInputAverage[1], -0.1f);
  EXPECT_FLOAT_EQ(player_->m_aimDecay, std::sqrt(0.16f + 0.01f) * 2.3809524f);
  // A lock target is taken as it is.
  player_->m_lockTarget = wide;
  player_->FindAimAssistTarget();
  EXPECT_EQ(player_->m_aimTarget.get(), wide);
  QueueDetach(wide);
  QueueDetach(central);
}

// ---- the stick continuation ----

class Continuation : public AimAssistTest {
 protected:
  // The target at the heading (radians, positive to the left) 10 units away.
  void TargetAt(float heading) {
    RQ::Matrix4 at;
    at.Identity();
    at.m[12] = -std::sin(heading) * 10.0f;
    at.m[13] = std::cos(heading) * 10.0f;
    at.m[14] = 1.5f;
    target_->SetWorldMatrix(at);
    player_->m_aimTarget = target_.get();
  }
  void Average(float yaw, float pitch) {
    player_->m_aimInputAverage[0] = yaw;
    player_->m_aimInputAverage[1] = pitch;
    player_->m_aimDecay = std::sqrt(yaw * yaw + pitch * pitch) * 2.3809524f;
  }
  std::unique_ptr<CGameObject> target_ = std::make_unique<CGameObject>();
};

TEST_F(Continuation, TheTurnDecaysToNothingWithinPointFourTwoSeconds) {
  TargetAt(1.5f);
  Average(0.5f, 0.0f);
  const float dt = 1.0f / 60.0f;
  float previous = 0.5f;
  int32_t frames = 0;
  while (player_->m_aimTarget && frames < 100) {
    float yaw = 0.0f;
    float pitch = 0.0f;
    player_->ApplyAimAssist(&yaw, &pitch, dt);
    ++frames;
    if (player_->m_aimTarget) {
      EXPECT_NEAR(previous - yaw, dt * 0.5f * 2.3809524f, 1e-5f) << frames;
      EXPECT_EQ(pitch, 0.0f);
      previous = yaw;
    }
  }
  EXPECT_LE(static_cast<float>(frames) * dt, 0.42f + dt);
  EXPECT_GE(frames, 25);
  for (const auto& entry : player_->m_aimInputRing) {
    EXPECT_EQ(entry[0], 0.0f);
    EXPECT_EQ(entry[1], 0.0f);
  }
}

TEST_F(Continuation, TheTurnStopsTwoDegreesShortOfTheTarget) {
  TargetAt(0.08726646f);  // 5 degrees to the left
  Average(6.0f, 0.0f);
  const float dt = 1.0f / 60.0f;
  float yaw = 0.0f;
  float pitch = 0.0f;
  player_->ApplyAimAssist(&yaw, &pitch, dt);
  // This frame would turn 0.1 rad past the 3 degrees left to go: cut to them, and the end.
  const float v = 6.0f - dt * 6.0f * 2.3809524f;
  EXPECT_NEAR(yaw, v * 0.05235988f / (dt * 6.0f), 1e-3f);
  EXPECT_FALSE(player_->m_aimTarget);
}

TEST_F(Continuation, ATurnAwayFromTheTargetOrAGoneTargetEndsIt) {
  struct Case {
    const char* name;
    float heading, yaw, pitch;
  } cases[] = {
      {"the target is to the right", -0.5f, 0.5f, 0.0f},
      {"the target is to the left", 0.5f, -0.5f, 0.0f},
      {"the target is below", 0.0f, 0.0f, 0.5f},
      {"no turn at all", 0.5f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetAt(c.heading);
    target_->SetWorldMatrix([&] {
      RQ::Matrix4 m = target_->WorldMatrix();
      m.m[14] = 0.0f;
      return m;
    }());
    Average(c.yaw, c.pitch);
    float yaw = 0.0f;
    float pitch = 0.0f;
    player_->ApplyAimAssist(&yaw, &pitch, 1.0f / 60.0f);
    EXPECT_FALSE(player_->m_aimTarget);
    EXPECT_EQ(yaw, 0.0f);
  }
  // Destroyed in the middle of the assist: the reference lets go and the input passes.
  TargetAt(1.5f);
  Average(0.5f, 0.0f);
  target_.reset();
  EXPECT_FALSE(player_->m_aimTarget);
  float yaw = 0.25f;
  float pitch = 0.0f;
  player_->ApplyAimAssist(&yaw, &pitch, 1.0f / 60.0f);
  EXPECT_EQ(yaw, 0.25f);
}

// Random geometries of the turn back toward the aim point, for the numpy oracle of
// tests/oracles/test_player_aim_oracle.py.
TEST(OracleVectors, AimPointTracking) {
  VectorFile file("player_aim.txt");
  OPEN_OR_SKIP(file);
  std::mt19937 rng(94);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < 200; ++i) {
    AssistPlayer player;
    const float yaw = u(rng) * 3.0f;
    const float pitch = u(rng) * 0.6f;
    const RQ::Vector3 at(u(rng) * 5.0f, u(rng) * 5.0f, u(rng));
    RQ::Matrix4 world;
    world.Identity();
    const float rows[12] = {std::cos(yaw), std::sin(yaw), 0, 0, -std::sin(yaw), std::cos(yaw),
                            0, 0, 0, 0, 1, 0};
    for (int k = 0; k < 12; ++k) world.m[k] = rows[k];
    world.m[12] = at.x;
    world.m[13] = at.y;
    world.m[14] = at.z;
    player.SetWorldMatrix(world);
    player.m_yaw = yaw;
    player.m_pitch = pitch;
    // A target 1 to 20 units off, and an aim point about as far in a nearby direction.
    const float distance = 1.0f + (u(rng) + 1.0f) * 9.5f;
    const float heading = yaw + u(rng) * 0.8f;
    const float rise = u(rng) * 0.4f;
    CGameObject target;
    RQ::Matrix4 t;
    t.Identity();
    t.m[12] = at.x - std::sin(heading) * std::cos(rise) * distance;
    t.m[13] = at.y + std::cos(heading) * std::cos(rise) * distance;
    t.m[14] = at.z + std::sin(rise) * distance;
    target.SetWorldMatrix(t);
    player.m_lockTarget = &target;
    const float aimHeading = heading + u(rng) * 0.3f;
    const float aimRise = rise + u(rng) * 0.3f;
    const float aimDistance = distance * (1.0f + u(rng) * 0.1f);
    player.m_aimPoint = RQ::Vector3(at.x - std::sin(aimHeading) * std::cos(aimRise) * aimDistance,
                                    at.y + std::cos(aimHeading) * std::cos(aimRise) * aimDistance,
                                    at.z + std::sin(aimRise) * aimDistance);
    player.TurnTowardAimPoint();
    file.Word("track")
        .Floats({at.x, at.y, at.z, yaw, pitch, t.m[12], t.m[13], t.m[14], player.m_aimPoint.x,
                 player.m_aimPoint.y, player.m_aimPoint.z, player.m_yaw, player.m_pitch})
        .End();
  }
}

}  // namespace
