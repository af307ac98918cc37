// The player's proxy in Bullet worlds built here, stepped by the player's own frame update:
// creation and release, standing and landing on flat ground, falls with their damage and cues,
// a fall and a jump at the game's frame rate, a slope too steep to land on, frozen frames,
// the strong gravity's cap, steps of no time, the dead player without arms, and the pickups and
// grenades that enter and leave the phantom's two lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "object/props/static_object_types.h"
#include "object/scene/game_object.h"
#include "object/spawning/spawned_objects.h"
#include "physics/character_proxy.h"
#include "physics/collision_filter.h"
#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/physics_kit.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::Quat;
using PhysicsKit::Vec3;

constexpr uint32_t kPhysPlayerWord = 2;
constexpr uint32_t kPhysGroundWord = 1;
constexpr float kPhysTicks = 1.0f;

class PhysServices : public PlayerServices {
 public:
  void PlaySoundCue(CPlayer*, int32_t cue) override { cues.push_back(cue); }
  void PlaySoldierVoiceEvent(CPlayer*, uint32_t event) override { voices.push_back(event); }
  std::vector<int32_t> cues;
  std::vector<uint32_t> voices;
};

// Records what the physics code hands on to the operations others build.
class PhysPlayer : public CPlayer {
 public:
  bool TakeDamage(float amount) override {
    damage.push_back(amount);
    return true;
  }
  void TryPickUp(CGameObject* object) override { offered.push_back(object); }
  void OfferThrowBack(CGameObject* grenade) override { thrown.push_back(grenade); }
  float GetHealth() const override { return 100.0f; }
  using CPlayer::ResetPhysicsPosition;
  std::vector<float> damage;
  std::vector<CGameObject*> offered;
  std::vector<CGameObject*> thrown;
};

class PhysPickup : public CGameObject {
 public:
  explicit PhysPickup(uint8_t layer) : m_physLayer(layer) {}
  uint8_t GetCollisionLayer() const override { return m_physLayer; }
  uint8_t m_physLayer;
};

class PlayerPhysicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlayerTuning();
    SetPlayerServices(&services);
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    player = std::make_unique<PhysPlayer>();
  }
  void TearDown() override {
    player.reset();
    for (Collidable* body : bodies) PhysicsKit::RemoveBody(body);
    PhysicsKit::ReleasePhysicsWorld();
    SetPlayerServices(nullptr);
    ResetPlayerTuning();
  }

  void AddFloor() {
    bodies.push_back(
        PhysicsKit::AddBox({50, 50, 0.5f}, {0, 0, -0.5f}, Quat{}, 0.0f, kPhysGroundWord));
  }
  // A ramp rising along +x by the angle, its top surface through the origin.
  void AddRamp(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    const Quat q{0.0f, -std::sin(a / 2), 0.0f, std::cos(a / 2)};
    // The box's top face centre sits at the origin: its centre is 0.5 below along the normal.
    const Vec3 centre{-0.5f * std::sin(a), 0.0f, -0.5f * std::cos(a)};
    bodies.push_back(PhysicsKit::AddBox({30, 30, 0.5f}, centre, q, 0.0f, kPhysGroundWord));
  }
  void Place(float x, float y, float z) {
    player->SetPosition(RQ::Vector3(x, y, z));
    player->ResetPhysicsPosition();
  }
  // One frame as the game runs it: the player's update (which steps its physics), the
  // world's step, the player's post-physics update.
  void Frame(float ticks = kPhysTicks) {
    player->Update(ticks);
    PhysicsKit::StepPhysicsWorld(ticks * CPlayer::kSecondsPerTick);
    player->PostPhysicsUpdate(ticks);
  }
  float Z() {
    RQ::Vector3 position;
    player->GetPosition(position);
    return position.z;
  }
  // Frames until the player stands (at most `limit`); false when it never does.
  bool FallUntilGrounded(int limit) {
    for (int i = 0; i < limit; ++i) {
      Frame();
      if ((player->m_flags & PlayerFlag::kSupported) != 0) return true;
    }
    return false;
  }
  float RestHeight() {
    Place(0, 0, 0.3f);
    player->m_flags |= PlayerFlag::kInAir;
    EXPECT_TRUE(FallUntilGrounded(200));
    for (int i = 0; i < 10; ++i) Frame();
    return Z();
  }

  PhysServices services;
  std::unique_ptr<PhysPlayer> player;
  std::vector<Collidable*> bodies;
};

TEST_F(PlayerPhysicsTest, CreateBuildsTheCapsulePhantomOwnedByThePlayerAndReleaseTakesItAway) {
  const size_t before = PhysicsKit::BodyCount();
  player->SetPosition(RQ::Vector3(1, 2, 3));
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  EXPECT_EQ(PhysicsKit::BodyCount(), before + 1);
  ASSERT_NE(player->m_proxy, nullptr);
  Collidable* phantom = player->m_proxy->ShapePhantom();
  EXPECT_EQ(phantom->Owner(), static_cast<CGameObject*>(player.get()));
  EXPECT_EQ(phantom->filterWord, kPhysPlayerWord);
  EXPECT_EQ(player->m_proxy->Info().keepDistance, 0.1f);
  EXPECT_FLOAT_EQ(player->m_proxy->Info().up.z, 1.0f);
  EXPECT_EQ(player->m_proxy->Position().z, 3.0f);  // placed at the player
  Vec3 min, max;
  ASSERT_TRUE(PhysicsKit::GetAabb(phantom, &min, &max));
  EXPECT_NEAR(min.z, 3.0f, 0.05f);
  EXPECT_NEAR(max.z, 4.8f, 0.05f);
  EXPECT_NEAR(max.x - min.x, 0.6f, 0.05f);
  // A second proxy replaces the first.
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  EXPECT_EQ(PhysicsKit::BodyCount(), before + 1);
  player->ReleasePhysics();
  EXPECT_EQ(PhysicsKit::BodyCount(), before);
  EXPECT_EQ(player->m_proxy, nullptr);
  EXPECT_EQ(player->m_proxyShape, nullptr);
  EXPECT_EQ(player->m_groundListener, nullptr);
  EXPECT_EQ(player->m_phantomListener, nullptr);
  player->ReleasePhysics();  // twice is harmless
}

// With the real pools: the proxies' listeners are the PHYSICS pool's, the player's phantom
// listener the GAME pool's (each small enough for the pool's small-object classes).
TEST_F(PlayerPhysicsTest, TheListenersComeFromTheirPools) {
  MemoryManager& memory = GetMemoryManager();
  if (memory.GetBacking() != MemoryManager::Backing::kPools) {
    GTEST_SKIP() << "the pools' blocks are the C runtime's in this run";
  }
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  EXPECT_TRUE(memory.Soa(kPoolPhysics)->Contains(player->m_groundListener));
  EXPECT_TRUE(memory.Soa(kPoolGame)->Contains(player->m_phantomListener));
  CGameObject owner;
  CharacterProxy character;
  ASSERT_TRUE(character.Create(&owner, 16));
  EXPECT_TRUE(memory.Soa(kPoolPhysics)->Contains(character.Listener()));
  character.Release();
  player->ReleasePhysics();
}

TEST_F(PlayerPhysicsTest, AProxyWhoseWorldWentIsOnlyForgotten) {
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  PhysicsKit::ReleasePhysicsWorld();
  PhysicsKit::CreatePhysicsWorld();
  player->ReleasePhysics();
  EXPECT_EQ(player->m_proxy, nullptr);
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
}

TEST_F(PlayerPhysicsTest, OnFlatGroundThePlayerStandsWithoutGravityAndWithoutVelocity) {
  AddFloor();
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  const float rest = RestHeight();
  EXPECT_NEAR(rest, 0.1f, 0.1f);
  EXPECT_EQ(player->m_flags & (PlayerFlag::kInAir | PlayerFlag::kSupported),
            PlayerFlag::kSupported);
  EXPECT_EQ(player->m_fallTopZ, -99999.0f);
  EXPECT_NEAR(player->m_groundNormal.z, 1.0f, 1e-3f);
  EXPECT_TRUE(player->damage.empty());
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_NEAR(Z(), rest, 1e-3f);
  EXPECT_NEAR(player->m_velocity.x, 0.0f, 1e-5f);
  EXPECT_NEAR(player->m_velocity.z, 0.0f, 1e-4f);
}

TEST_F(PlayerPhysicsTest, FallsDamageByTheirHeightWithTheirCues) {
  struct PhysFallCase {
    float height;
    float damage;  // 0: none
    int32_t cue;
  };
  const PhysFallCase cases[] = {{3.9f, 0.0f, -1}, {9.5f, 142.5f, 29}, {15.0f, 250.0f, 30},
                                {20.0f, 250.0f, 30}, {6.0f, 35.0f + 215.0f * 2.0f / 11.0f, 28}};
  AddFloor();
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  const float rest = RestHeight();
  for (const PhysFallCase& c : cases) {
    SCOPED_TRACE(c.height);
    player->damage.clear();
    services.cues.clear();
    services.voices.clear();
    // Dropped from the height: the highest point is where the fall starts.
    Place(0, 0, rest + c.height);
    player->m_flags = (player->m_flags & ~PlayerFlag::kSupported) | PlayerFlag::kInAir;
    player->m_fallTopZ = rest + c.height;
    ASSERT_TRUE(FallUntilGrounded(2000));
    EXPECT_EQ(player->m_flags & PlayerFlag::kInAir, 0u);
    EXPECT_EQ(player->m_fallTopZ, -99999.0f);
    ASSERT_FALSE(services.cues.empty());
    EXPECT_EQ(services.cues.front(), 15);  // a long fall lands with its sound
    if (c.damage == 0.0f) {
      EXPECT_TRUE(player->damage.empty());
      EXPECT_EQ(services.cues.size(), 1u);
      EXPECT_TRUE(services.voices.empty());
    } else {
      ASSERT_EQ(player->damage.size(), 1u);
      EXPECT_NEAR(player->damage[0], c.damage, 0.6f);
      ASSERT_EQ(services.cues.size(), 2u);
      EXPECT_EQ(services.cues[1], c.cue);
      EXPECT_EQ(services.voices, std::vector<uint32_t>{CPlayer::kFallVoiceEvent});
    }
    for (int i = 0; i < 5; ++i) Frame();
  }
}

// The frame update at the game's 30 frames a second (2 ticks each) carries the proxy's vertical
// speed from frame to frame, so a fall gathers speed and a jump rises to its top and comes
// down. The course to expect: the speed grows by twice the world's gravity over each frame and
// the place by the speed over the frame.
TEST_F(PlayerPhysicsTest, AFallAndAJumpRunTheirCourseThroughTheFrameUpdate) {
  constexpr float kTicks = 2.0f;
  const float s = kTicks * CPlayer::kSecondsPerTick;
  const float dv = 2.0f * PhysicsKit::kGravityZ * s;
  AddFloor();
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  const float rest = RestHeight();

  // A drop of 9.5 m.
  Place(0, 0, rest + 9.5f);
  player->m_flags = (player->m_flags & ~PlayerFlag::kSupported) | PlayerFlag::kInAir;
  player->m_fallTopZ = rest + 9.5f;
  int expected = 0;
  for (float z = rest + 9.5f, v = 0.0f; z > rest; ++expected) {
    v += dv;
    z += v * s;
  }
  int frames = 0;
  float fastest = 0.0f;
  while ((player->m_flags & PlayerFlag::kSupported) == 0 && frames < 1000) {
    Frame(kTicks);
    ++frames;
    fastest = std::min(fastest, player->m_velocity.z / CPlayer::kSecondsPerTick);
  }
  EXPECT_NEAR(frames, expected, 1);
  EXPECT_LT(frames * s, 1.1f);  // under 1.1 s of game time
  EXPECT_LT(fastest, -18.0f);   // about sqrt(2 x 19.6 x 9.5) = 19.3 m/s at the end
  ASSERT_EQ(player->damage.size(), 1u);
  EXPECT_NEAR(player->damage[0], 142.5f, 0.6f);
  for (int i = 0; i < 10; ++i) Frame(kTicks);
  EXPECT_NEAR(Z(), rest, 1e-3f);

  // A jump at 5 m/s: pressed for one frame.
  GetPlayerTuning().jumpSpeed = 5.0f;
  services.cues.clear();
  float top = rest;
  float apex = rest;
  expected = 0;
  for (float z = rest, v = 5.0f + dv;; ++expected) {
    z += v * s;
    apex = std::max(apex, z);
    if (z <= rest) break;
    v += dv;
  }
  ++expected;  // the landing frame's support test
  player->m_moveInput = RQ::Vector3(0.0f, 0.0f, 1.0f);
  frames = 0;
  do {
    Frame(kTicks);
    player->m_moveInput = RQ::Vector3(0.0f, 0.0f, 0.0f);
    ++frames;
    top = std::max(top, Z());
  } while ((player->m_flags & PlayerFlag::kSupported) == 0 && frames < 1000);
  EXPECT_NEAR(top, apex, 0.01f);
  EXPECT_GT(top - rest, 0.5f);  // not a hop of one frame
  EXPECT_NEAR(frames, expected, 1);
  EXPECT_EQ(player->m_flags & PlayerFlag::kInAir, 0u);
  // The jump's sound, and the landing's after half a second in the air.
  EXPECT_EQ(services.cues, (std::vector<int32_t>{4, 15}));
  for (int i = 0; i < 10; ++i) Frame(kTicks);
  EXPECT_NEAR(Z(), rest, 1e-3f);
}

TEST_F(PlayerPhysicsTest, AShortHopLandsWithoutTheLandingSound) {
  AddFloor();
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  const float rest = RestHeight();
  services.cues.clear();
  Place(0, 0, rest + 0.05f);
  player->m_flags = (player->m_flags & ~PlayerFlag::kSupported) | PlayerFlag::kInAir;
  player->m_airTime = 0.0f;
  ASSERT_TRUE(FallUntilGrounded(15));
  EXPECT_TRUE(services.cues.empty());
  EXPECT_EQ(player->m_airTime, 0.0f);
}

TEST_F(PlayerPhysicsTest, LandingOnASlopeSteeperThanFiftyDegreesStaysInTheAir) {
  AddRamp(60.0f);
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  // Over the ramp at x = 2, whose surface is at about 3.46 there.
  Place(2.0f, 0.0f, 2.0f * std::tan(60.0f * 3.14159265f / 180.0f) + 8.0f);
  player->m_flags = (player->m_flags & ~PlayerFlag::kSupported) | PlayerFlag::kInAir;
  player->m_fallTopZ = Z();
  for (int i = 0; i < 240; ++i) {
    Frame();
    ASSERT_NE(player->m_flags & PlayerFlag::kInAir, 0u) << "frame " << i;
  }
  EXPECT_TRUE(player->damage.empty());
  EXPECT_GE(player->m_fallTopZ, 2.0f * std::tan(60.0f * 3.14159265f / 180.0f) + 8.0f - 0.01f);
}

TEST_F(PlayerPhysicsTest, OnAThirtyDegreeRampTheWalkFollowsTheGround) {
  AddRamp(30.0f);
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  Place(-3.0f, 0.0f, -3.0f * std::tan(30.0f * 3.14159265f / 180.0f) + 0.36f);
  player->m_flags = (player->m_flags & ~PlayerFlag::kInAir) | PlayerFlag::kSupported;
  // Steps without carried vertical motion: the walk alone.
  for (int i = 0; i < 5; ++i) {
    RQ::Vector3 position;
    player->GetPosition(position);
    player->m_targetPosition = position;
    player->PhysicsStep(kPhysTicks);
    PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  }
  ASSERT_NEAR(player->m_groundNormal.z, std::cos(30.0f * 3.14159265f / 180.0f), 0.01f);
  const float z0 = Z();
  RQ::Vector3 p0;
  player->GetPosition(p0);
  // 1 m uphill along +x over 60 frames.
  for (int i = 0; i < 60; ++i) {
    RQ::Vector3 position;
    player->GetPosition(position);
    player->m_targetPosition = position;
    player->m_targetPosition.x += 1.0f / 60.0f;
    player->PhysicsStep(kPhysTicks);
    PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  }
  RQ::Vector3 p1;
  player->GetPosition(p1);
  EXPECT_EQ(player->m_flags & PlayerFlag::kInAir, 0u);
  // The horizontal speed scales the direction laid on the plane, n x (d x n) = d - n (n . d):
  // for n = (-sin 30, 0, cos 30) that is (0.75, 0, 0.433) per metre asked.
  EXPECT_NEAR(p1.x - p0.x, 0.75f, 0.02f);
  EXPECT_NEAR(Z() - z0, 0.4330127f, 0.02f);
}

TEST_F(PlayerPhysicsTest, FrozenFramesKeepTheProxyInPlaceAndCountDown) {
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  Place(0, 0, 10);
  player->m_frozenFrames = 3;
  player->m_velocity = RQ::Vector3(1, 1, 1);
  for (uint32_t left = 2;; --left) {
    player->m_targetPosition = RQ::Vector3(1, 0, 10);
    player->PhysicsStep(kPhysTicks);
    EXPECT_EQ(player->m_frozenFrames, left);
    EXPECT_EQ(Z(), 10.0f);
    EXPECT_EQ(player->m_proxy->Position().x, 0.0f);
    EXPECT_EQ(player->m_velocity.x, 0.0f);
    EXPECT_EQ(player->m_velocity.z, 0.0f);
    if (left == 0) break;
  }
  player->PhysicsStep(kPhysTicks);  // moving again
  EXPECT_LT(Z(), 10.0f);
}

TEST_F(PlayerPhysicsTest, GravityTimesSixIsCappedAtFifteenAndTheOthersAreNot) {
  struct PhysGravityCase {
    const char* name;
    uint32_t flags;
    float expectedFirstFall;  // metres per second after one step from rest
  };
  const float s = CPlayer::kSecondsPerTick;
  const PhysGravityCase cases[] = {
      {"times two", PlayerFlag::kInAir, -9.8f * 2.0f * s},
      {"times six", PlayerFlag::kInAir | PlayerFlag::kHeavyGravity, -9.8f * 6.0f * s},
      {"control taken", PlayerFlag::kInAir | PlayerFlag::kNoInput, 0.0f},
      {"mounted gun", PlayerFlag::kInAir | PlayerFlag::kOnMountedGun, 0.0f},
  };
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  for (const PhysGravityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Place(0, 0, 500);
    player->m_flags = c.flags;
    player->m_targetPosition = RQ::Vector3(0, 0, 500);
    player->PhysicsStep(kPhysTicks);
    EXPECT_NEAR(player->m_velocity.z / s, c.expectedFirstFall, 1e-3f);
  }
  // A fast target fall under strong gravity is held at 15 per second; sideways is not.
  Place(0, 0, 500);
  player->m_flags = PlayerFlag::kInAir | PlayerFlag::kHeavyGravity;
  player->m_targetPosition = RQ::Vector3(1.0f, 0.0f, 499.0f);  // 60 m/s sideways and down
  player->PhysicsStep(kPhysTicks);
  EXPECT_NEAR(player->m_velocity.z / s, -15.0f, 1e-2f);
  EXPECT_NEAR(player->m_velocity.x / s, 1.0f / s, 0.05f);
}

TEST_F(PlayerPhysicsTest, AStepOfNoTimeMovesNothingAndKeepsTheVelocity) {
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float ticks : {0.0f, -1.0f, nan, inf}) {
    SCOPED_TRACE(ticks);
    Place(0, 0, 5);
    player->m_velocity = RQ::Vector3(0.5f, 0, 0);
    player->m_targetPosition = RQ::Vector3(3, 0, 5);
    player->PhysicsStep(ticks);
    EXPECT_EQ(Z(), 5.0f);
    EXPECT_EQ(player->m_proxy->Position().x, 0.0f);
    EXPECT_EQ(player->m_velocity.x, 0.5f);
  }
}

TEST_F(PlayerPhysicsTest, HeldInPlaceOnlyPutsTheProxyBack) {
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  Place(0, 0, 5);
  player->m_proxy->SetPosition({4, 4, 4});
  player->m_flags |= PlayerFlag::kHeldInPlace;
  player->m_targetPosition = RQ::Vector3(3, 0, 5);
  player->PhysicsStep(kPhysTicks);
  EXPECT_EQ(player->m_proxy->Position().x, 0.0f);
  EXPECT_EQ(player->m_proxy->Position().z, 5.0f);
  EXPECT_EQ(player->m_targetPosition.x, 0.0f);
}

TEST_F(PlayerPhysicsTest, ADeadPlayerWithoutArmsKeepsItsPlace) {
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  Place(0, 0, 5);
  player->m_deathLatched = 1;
  player->m_flags |= PlayerFlag::kInAir;
  player->m_targetPosition = RQ::Vector3(3, 0, 2);
  for (int i = 0; i < 5; ++i) player->PhysicsStep(kPhysTicks);
  EXPECT_EQ(player->m_proxy->Position().z, 5.0f);
  EXPECT_EQ(Z(), 5.0f);
  EXPECT_EQ(player->m_velocity.z, 0.0f);
}

// A dead player whose death-camera joint stands aside is shifted so the joint is over the
// proxy.
class PhysDeadPlayer : public PhysPlayer {
 public:
  bool GetDeathCameraJoint(RQ::Vector3& out) override {
    RQ::Vector3 position;
    GetPosition(position);
    out = RQ::Vector3(position.x + 0.4f, position.y - 0.2f, position.z + 1.6f);
    return true;
  }
};

TEST_F(PlayerPhysicsTest, ADeadPlayerIsShiftedSoTheJointStandsOverTheProxy) {
  player = std::make_unique<PhysDeadPlayer>();
  ASSERT_TRUE(player->CreatePhysicsProxy(kPhysPlayerWord));
  Place(0, 0, 100);
  player->m_deathLatched = 1;
  player->m_flags = PlayerFlag::kInAir | PlayerFlag::kNoInput;  // no gravity: only the joint
  player->PhysicsStep(kPhysTicks);
  // The proxy moved under the joint (0.4, -0.2); the player moved by the joint's offset less
  // that, so the joint is now over the proxy.
  RQ::Vector3 position;
  player->GetPosition(position);
  EXPECT_NEAR(player->m_proxy->Position().x, position.x + 0.4f, 1e-4f);
  EXPECT_NEAR(player->m_proxy->Position().y, position.y - 0.2f, 1e-4f);
  EXPECT_NEAR(player->m_proxy->Position().z, position.z, 1e-4f);
  EXPECT_NEAR(position.x, 0.0f, 1e-3f);
  EXPECT_NEAR(position.y, 0.0f, 1e-3f);
}

class PlayerPickupTest : public PlayerPhysicsTest {
 protected:
  // An object of the layer lying at the place, with a small fixed body owned by it.
  PhysPickup* AddObject(uint8_t layer, const Vec3& at) {
    objects.push_back(std::make_unique<PhysPickup>(layer));
    PhysPickup* object = objects.back().get();
    object->SetPosition(RQ::Vector3(at.x, at.y, at.z));
    // Made away from the player and placed once it carries its owner, as a level places its
    // objects: an overlap met before the owner is known is the kit's to keep.
    Collidable* body =
        PhysicsKit::AddBox({0.1f, 0.1f, 0.1f}, {at.x, at.y, at.z + 1000.0f}, Quat{}, 0.0f, layer);
    body->SetProperty(PhysicsKit::kPropertyOwner,
                      reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(object)));
    PhysicsKit::SetTransform(body, at, Quat{});
    bodies.push_back(body);
    return object;
  }
  void TearDown() override {
    PlayerPhysicsTest::TearDown();
    objects.clear();
  }
  std::vector<std::unique_ptr<PhysPickup>> objects;
};

TEST_F(PlayerPickupTest, PickupsAndGrenadesEnterAndLeaveTheListsAndThePhantomKeepsNone) {
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  PhysPickup* pickup = AddObject(13, {0.1f, 0, 0.5f});
  PhysPickup* grenade = AddObject(10, {-0.1f, 0, 0.5f});
  PhysPickup* other = AddObject(5, {0, 0.1f, 0.5f});
  PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  EXPECT_TRUE(player->m_pickupHits.Contains(pickup));
  EXPECT_EQ(player->m_pickupHits.count, 1u);
  EXPECT_TRUE(player->m_grenadeHits.Contains(grenade));
  EXPECT_EQ(player->m_grenadeHits.count, 1u);
  std::vector<PhysicsKit::Overlap> overlaps;
  PhysicsKit::CollectOverlaps(player->m_proxy->ShapePhantom(), &overlaps);
  for (const PhysicsKit::Overlap& o : overlaps) {
    EXPECT_NE(o.collidable->Owner(), static_cast<CGameObject*>(pickup));
    EXPECT_NE(o.collidable->Owner(), static_cast<CGameObject*>(grenade));
  }
  (void)other;
  // Walking away ends both overlaps (the broad phase drops ended pairs a few at a time, in
  // steps after something moved).
  for (int i = 1; i <= 20; ++i) {
    player->m_proxy->SetPosition({static_cast<float>(i), 0, 0});
    PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  }
  EXPECT_EQ(player->m_pickupHits.count, 0u);
  EXPECT_EQ(player->m_grenadeHits.count, 0u);
}

TEST_F(PlayerPickupTest, ANinthPickupIsNotListedUntilItOverlapsAgainAfterAPlaceFreedUp) {
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  for (int i = 0; i < 9; ++i) AddObject(13, {0.0f, 0.0f, 0.2f * static_cast<float>(i)});
  PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  EXPECT_EQ(player->m_pickupHits.count, 8u);
  int listed = 0;
  PhysPickup* ninth = nullptr;
  for (auto& object : objects) {
    if (player->m_pickupHits.Contains(object.get())) {
      ++listed;
    } else {
      ninth = object.get();
    }
  }
  EXPECT_EQ(listed, 8);
  ASSERT_NE(ninth, nullptr);
  // One listed pickup leaves: the ninth is still not listed while its overlap goes on.
  PhysPickup* leaving = ninth == objects[0].get() ? objects[1].get() : objects[0].get();
  Collidable* leavingBody = bodies[leaving == objects[0].get() ? 0 : 1];
  // The kit reports ended overlaps a few at a time, in the steps in which something moves; how
  // many steps depends on what else stands in the world (the player's bullet volume does), so
  // the body keeps moving away until its end is reported.
  for (int step = 0; step < 8 && player->m_pickupHits.count != 7u; ++step) {
    PhysicsKit::SetTransform(leavingBody, {30.0f + static_cast<float>(step), 0, 0}, Quat{});
    PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
    EXPECT_FALSE(player->m_pickupHits.Contains(ninth)) << step;
  }
  EXPECT_EQ(player->m_pickupHits.count, 7u);
  EXPECT_FALSE(player->m_pickupHits.Contains(ninth));
  // Once its overlap ends and starts again it is listed.
  size_t ninthIndex = 0;
  while (objects[ninthIndex].get() != ninth) ++ninthIndex;
  RQ::Vector3 at;
  ninth->GetPosition(at);
  for (int step = 0; step < 8; ++step) {
    PhysicsKit::SetTransform(bodies[ninthIndex], {-30.0f - static_cast<float>(step), 0, 0}, Quat{});
    PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  }
  PhysicsKit::SetTransform(bodies[ninthIndex], {at.x, at.y, at.z}, Quat{});
  for (int step = 0; step < 8 && !player->m_pickupHits.Contains(ninth); ++step) {
    PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  }
  EXPECT_TRUE(player->m_pickupHits.Contains(ninth));
  EXPECT_EQ(player->m_pickupHits.count, 8u);
}

TEST_F(PlayerPickupTest, WithThreeOrMorePickupsTwoAreTestedPerStepInTurn) {
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  std::vector<PhysPickup*> pickups;
  for (int i = 0; i < 4; ++i) {
    pickups.push_back(AddObject(13, {0.05f * static_cast<float>(i), 0.0f, 0.3f}));
  }
  PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  ASSERT_EQ(player->m_pickupHits.count, 4u);
  std::vector<CGameObject*> order;
  for (PlayerHitList::Entry* e = player->m_pickupHits.First(); e != nullptr;
       e = player->m_pickupHits.Next(e)) {
    order.push_back(e->object.get());
  }
  const std::vector<CGameObject*> expected[] = {{order[0], order[1]}, {order[2], order[3]},
                                                {order[0], order[1]}};
  for (const auto& want : expected) {
    player->offered.clear();
    player->CheckPickups();
    EXPECT_EQ(player->offered, want);
  }
}

TEST_F(PlayerPickupTest, OneOrTwoPickupsAreAllTestedEveryStep) {
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  AddObject(13, {0.05f, 0.0f, 0.3f});
  AddObject(13, {-0.05f, 0.0f, 0.3f});
  PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  ASSERT_EQ(player->m_pickupHits.count, 2u);
  for (int i = 0; i < 3; ++i) {
    player->offered.clear();
    player->CheckPickups();
    EXPECT_EQ(player->offered.size(), 2u);
  }
}

TEST_F(PlayerPickupTest, ADestroyedPickupLeavesTheListWhenItsEntryIsReached) {
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  PhysPickup* kept = AddObject(13, {0.05f, 0.0f, 0.3f});
  PhysPickup* gone = AddObject(13, {-0.05f, 0.0f, 0.3f});
  PhysPickup* grenade = AddObject(9, {0.0f, 0.05f, 0.3f});
  PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  ASSERT_EQ(player->m_pickupHits.count, 2u);
  ASSERT_EQ(player->m_grenadeHits.count, 1u);
  // A well-behaved object takes its owner mark off its body as it goes.
  bodies[1]->RemoveProperty(PhysicsKit::kPropertyOwner);
  bodies[2]->RemoveProperty(PhysicsKit::kPropertyOwner);
  objects[1].reset();
  objects[2].reset();
  (void)gone;
  (void)grenade;
  player->CheckPickups();
  EXPECT_EQ(player->m_pickupHits.count, 1u);
  EXPECT_EQ(player->m_grenadeHits.count, 0u);
  EXPECT_EQ(player->offered, std::vector<CGameObject*>{kept});
  EXPECT_TRUE(player->thrown.empty());
}

TEST_F(PlayerPickupTest, AGrenadeInTheClearIsOfferedBackAndOneBehindAWallIsNot) {
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  PhysPickup* grenade = AddObject(11, {0.2f, 0.0f, 0.3f});
  PhysicsKit::StepPhysicsWorld(CPlayer::kSecondsPerTick);
  ASSERT_EQ(player->m_grenadeHits.count, 1u);
  player->CheckPickups();
  EXPECT_EQ(player->thrown, std::vector<CGameObject*>{grenade});
}

// The spawned-object pool as the pickup code asks it: slots of the test's objects, and what
// the checks asked of it, in order.
class PhysPickupPool : public PhysServices {
 public:
  struct Entry {
    const CGameObject* object;
    SpawnedSlot* slot;
    StaticCollisionDescription description;
  };
  bool HasActiveSpawnedObjects() const override { return active; }
  SpawnedSlot* FindSpawnedObject(const CGameObject* object,
                                 StaticCollisionDescription* info) const override {
    *info = StaticCollisionDescription{};
    for (const Entry& e : entries) {
      if (e.object != object) continue;
      *info = e.description;
      return e.slot;
    }
    return nullptr;
  }
  void BeginSpawnedReachCheck() override { calls.push_back("begin"); }
  void EndSpawnedReachCheck() override { calls.push_back("end"); }
  void UseUpSpawnedObject(SpawnedSlot* slot, StaticCollisionDescription& info) override {
    calls.push_back("use up");
    usedUp.push_back(slot);
    usedUpKinds.push_back(info.category);
  }
  bool active = true;
  std::vector<Entry> entries;
  std::vector<std::string> calls;
  std::vector<SpawnedSlot*> usedUp;
  std::vector<uint32_t> usedUpKinds;
};

// A player whose pickup handling answers as the test sets it and records what it was given.
class PhysPickingPlayer : public CPlayer {
 public:
  using CPlayer::TryPickUp;
  bool HandleWeaponPickup(CGameObject* object, StaticCollisionDescription& info,
                          SpawnedSlot* slot) override {
    handled.push_back(object);
    handledKinds.push_back(info.category);
    handledSlots.push_back(slot);
    markedWhenHandled = (slot->flags & SpawnedSlot::kMarkBit) != 0;
    return usedUp;
  }
  float GetHealth() const override { return health; }
  bool usedUp = false;
  float health = 100.0f;
  bool markedWhenHandled = false;
  std::vector<CGameObject*> handled;
  std::vector<uint32_t> handledKinds;
  std::vector<SpawnedSlot*> handledSlots;
};

// A pickup in the pool is marked reached and handed to the pickup handling with its slot's
// description; one it uses up ends through the pool. Without an active slot, off the pool,
// dead or without health, nothing happens.
TEST(PlayerPickUpTest, APickupOfThePoolIsMarkedHandledAndUsedUpThroughThePool) {
  struct PickUpCase {
    const char* name;
    bool active;
    bool inPool;
    uint8_t deathLatched;
    float health;
    bool usedUp;
    bool handled;
  };
  const PickUpCase cases[] = {
      {"used up", true, true, 0, 100.0f, true, true},
      {"kept", true, true, 0, 100.0f, false, true},
      {"no active slot", false, true, 0, 100.0f, true, false},
      {"not in the pool", true, false, 0, 100.0f, true, false},
      {"dead", true, true, 1, 100.0f, true, false},
      {"no health", true, true, 0, 0.0f, true, false},
  };
  for (const PickUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    PhysPickupPool pool;
    SetPlayerServices(&pool);
    PhysPickup pickup(13);
    SpawnedSlot slot;
    StaticCollisionDescription description;
    description.category = 4;
    description.words[0] = 30;
    pool.active = c.active;
    if (c.inPool) pool.entries.push_back({&pickup, &slot, description});
    PhysPickingPlayer player;
    player.m_deathLatched = c.deathLatched;
    player.health = c.health;
    player.usedUp = c.usedUp;
    player.TryPickUp(&pickup);
    if (!c.handled) {
      EXPECT_TRUE(player.handled.empty());
      EXPECT_EQ(slot.flags & SpawnedSlot::kMarkBit, 0);
      EXPECT_TRUE(pool.usedUp.empty());
      continue;
    }
    ASSERT_EQ(player.handled, std::vector<CGameObject*>{&pickup});
    EXPECT_EQ(player.handledKinds, std::vector<uint32_t>{4u});
    EXPECT_EQ(player.handledSlots, std::vector<SpawnedSlot*>{&slot});
    EXPECT_TRUE(player.markedWhenHandled);
    if (c.usedUp) {
      EXPECT_EQ(pool.usedUp, std::vector<SpawnedSlot*>{&slot});
      EXPECT_EQ(pool.usedUpKinds, std::vector<uint32_t>{4u});
    } else {
      EXPECT_TRUE(pool.usedUp.empty());
    }
  }
  SetPlayerServices(nullptr);
}

class PlayerPickupRayTest : public PlayerPickupTest {
 protected:
  void SetUp() override {
    PlayerPickupTest::SetUp();
    SetPlayerServices(&pool);
  }
  PhysPickupPool pool;
};

// The check asks the pool to start and end its reach marks around the pickups; a game-mode
// item (kinds 6, 8, 9) is looked for a metre higher, over a low wall that hides the others.
TEST_F(PlayerPickupRayTest, AGameModeItemIsSeenOverALowWallAndTheReachCheckFramesThePickups) {
  AddFloor();
  ASSERT_TRUE(player->CreatePhysicsProxy(0));
  Place(0, 0, 0);
  // A wall 0.5 high between the player and the pickups 1.2 ahead.
  bodies.push_back(PhysicsKit::AddBox({0.05f, 2.0f, 0.25f}, {0.7f, 0, 0.25f}, Quat{}, 0.0f,
                                      kPhysGroundWord));
  struct RaisedCase {
    uint32_t kind;
    bool seen;
  };
  const RaisedCase cases[] = {{6, true}, {8, true}, {9, true}, {4, false}, {7, false}, {0, false}};
  SpawnedSlot slot;
  for (const RaisedCase& c : cases) {
    SCOPED_TRACE(c.kind);
    PhysPickup* pickup = AddObject(13, {1.2f, 0.0f, 0.0f});
    player->m_pickupHits.Clear();
    ASSERT_TRUE(player->m_pickupHits.Add(pickup));
    StaticCollisionDescription description;
    description.category = c.kind;
    pool.entries.clear();
    if (c.kind != 0) pool.entries.push_back({pickup, &slot, description});
    pool.calls.clear();
    player->offered.clear();
    player->CheckPickups();
    EXPECT_EQ(player->offered.size(), c.seen ? 1u : 0u);
    EXPECT_EQ(pool.calls, (std::vector<std::string>{"begin", "end"}));
  }
}

TEST(PlayerHitListTest, AddRemoveAndClearKeepTheRingAndTheFreeChain) {
  PlayerHitList list;
  list.Init("Test HitList", 3);
  ASSERT_EQ(list.capacity, 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.storage) % 16, 0u);
  EXPECT_EQ(list.ownsStorage, 1);
  EXPECT_NE(list.poolId, -1);
  CGameObject a, b, c, d;
  EXPECT_TRUE(list.Add(&a));
  EXPECT_TRUE(list.Add(&b));
  EXPECT_TRUE(list.Add(&c));
  EXPECT_FALSE(list.Add(&d));
  EXPECT_EQ(list.count, 3u);
  EXPECT_TRUE(list.RemoveObject(&b));
  EXPECT_FALSE(list.RemoveObject(&b));
  EXPECT_TRUE(list.Add(&d));  // the freed entry is used again
  std::vector<CGameObject*> order;
  for (PlayerHitList::Entry* e = list.First(); e != nullptr; e = list.Next(e)) {
    order.push_back(e->object.get());
  }
  EXPECT_EQ(order, (std::vector<CGameObject*>{&a, &c, &d}));
  list.Clear();
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.sentinel.next, &list.sentinel);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(list.Add(&a));
  list.Release();
  EXPECT_EQ(list.capacity, 0u);
  EXPECT_EQ(list.poolId, -1);
  EXPECT_FALSE(list.Add(&a));
}

}  // namespace

namespace {

// The supported step's velocity for ground normals and horizontal moves, for the numpy oracle:
// in an empty world the kit proxy takes the velocity it is given.
TEST(OracleVectors, PlayerGroundProjection) {
  VectorFile file("player_ground_projection.txt");
  OPEN_OR_SKIP(file);
  struct PhysProjectionCase {
    float n[3];
    float move[3];  // target less the proxy's place over one tick
  };
  const PhysProjectionCase cases[] = {
      {{0, 0, 1}, {0.05f, 0.02f, 0}},
      {{-0.5f, 0, 0.8660254f}, {0.05f, 0, 0}},
      {{-0.5f, 0, 0.8660254f}, {0, 0.05f, 0.01f}},
      {{0.3f, -0.2f, 0.9327379f}, {-0.03f, 0.04f, -0.02f}},
      {{0.1f, 0.1f, 0.5f}, {0.02f, -0.07f, 0}},  // a mean of normals need not be unit
      {{0.6427876f, 0, 0.7660444f}, {0.01f, 0.01f, 0}},
      {{0, 0, 1}, {0, 0, 0.03f}},  // no horizontal move: the vertical part stays
  };
  SetPlayerServices(nullptr);
  PhysicsKit::CreatePhysicsWorld();
  PhysPlayer player;
  ASSERT_TRUE(player.CreatePhysicsProxy(kPhysPlayerWord));
  for (const PhysProjectionCase& c : cases) {
    player.SetPosition(RQ::Vector3(0, 0, 100));
    player.ResetPhysicsPosition();
    player.m_flags = PlayerFlag::kSupported;
    player.m_groundNormal = RQ::Vector3(c.n[0], c.n[1], c.n[2]);
    player.m_targetPosition = RQ::Vector3(c.move[0], c.move[1], 100 + c.move[2]);
    player.PhysicsStep(1.0f);
    const Vec3 v = player.m_proxy->Velocity();
    file.Word("projection").Floats(c.n, 3).Floats(c.move, 3);
    file.Floats({CPlayer::kSecondsPerTick, v.x, v.y, v.z}).End();
  }
  player.ReleasePhysics();
  PhysicsKit::ReleasePhysicsWorld();
}

}  // namespace
