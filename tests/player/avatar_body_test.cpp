// The avatar body on factory bodies of the generated soldier skeleton: the animation names it
// composes (checked against CRC-32 values from Python's zlib.crc32) and the sets it plays them
// from, the fallback, the movement sectors, the turn steps, the rules for finished layers,
// the aim's slopes, the hit test against its zones, death and the spawn reset, the held
// weapon, and the masks of two skeletons of different sizes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_image_writer.h"
#include "anim/anim_playback_records.h"
#include "anim/anim_records.h"
#include "engine/name_hash.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/body_masks.h"
#include "anim/character_operations.h"
#include "hit_world.h"
#include "object/scene/lod_manager.h"
#include "player/character/avatar_body.h"
#include "weapons/weapon.h"

namespace {

namespace kc = Kesta::Character;

constexpr uint32_t kBodyDefaultSet = 0xB580790Cu;
constexpr uint32_t kBodyFallback = 0x40352CF6u;

// Names and their CRC-32 (Python: zlib.crc32(name.encode())).
struct BodyName {
  const char* name;
  uint32_t hash;
};
const BodyName kBodyNames[] = {
    {"stand_idle", 0x40352CF6u},
    {"stand2crouch", 0x9697C9E3u},
    {"crouch_idle", 0x2EBD2CADu},
    {"prone_idle", 0x06CE2FE8u},
    {"stand_idle_iron_sights", 0x73B92432u},
    {"stand_fire", 0xC4CF902Cu},
    {"crouch_fire_iron_sights", 0x80EEB529u},
    {"prone_reload", 0x1370F115u},
    {"stand_mv_wpnready", 0x92F85EBEu},
    {"stand_melee", 0xF678D9FAu},
    {"stand_hit_arm_left", 0xB594C8EEu},
    {"stand_hit", 0x424D6C85u},
    {"stand_hit_back", 0x8210F561u},
    {"crouch_hit", 0xA14BD012u},
    {"stand_death_head", 0xA12DFD04u},
    {"stand_death_neck", 0x26CFDDCBu},
    {"stand_death_leg", 0x1D6E070Au},
    {"stand_death_stomach", 0x37422A12u},
    {"crouch_death", 0x220F7709u},
    {"stand_mv", 0x00E160CBu},
    {"crouch_mv", 0x6556E543u},
    {"stand_jump", 0x3BA29FF5u},
    {"crouch_reload", 0x0777339Cu},
    {"stand_turn_left_90", 0x3B39BF2Bu},
    {"stand_turn_right_45", 0xB7EE51B3u},
    {"stand_turn_left_180", 0x9E96C46Eu},
    {"crouch_turn_left_45", 0x225085E0u},
    {"crouch_turn_left_45_iron_sights", 0x5FF78EF5u},
    {"stand2prone", 0xF61E9EF9u},
    {"stand_hit_chest", 0x79A39942u},
    {"stand_hit_stomach", 0xF4ADBB8Du},
    {"stand_hit_leg_right", 0x939F2005u},
    {"prone_death", 0x2491B115u},
    {"stand_fire_iron_sights", 0xAC7458E8u},
    {"stand_reload", 0x5E38D98Bu},
};
// Registered in no set: its selection plays the fallback.
constexpr uint32_t kBodyUnregisteredProneMelee = 0x0C311F9Au;

uint32_t BodyHash(const std::string& name) {
  for (const BodyName& entry : kBodyNames) {
    if (name == entry.name) return entry.hash;
  }
  ADD_FAILURE() << "no hash for " << name;
  return 0;
}

// A player whose velocity the test sets.
class BodyOwner : public hitworld::TestPlayer {
 public:
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override {
    out = velocity;
    return out;
  }
  RQ::Vector3 velocity{0.0f, 0.0f, 0.0f};
};

// A weapon of a class (what picks the animation set).
struct BodyWeapon {
  explicit BodyWeapon(uint32_t weaponClass) : weapon(Info(weaponClass, &definition)) {}
  static WeaponCreateInfo Info(uint32_t weaponClass, WeaponDefinition* definition) {
    definition->weaponClassId = weaponClass;
    WeaponCreateInfo info;
    info.typeId = 0x500;
    info.definition = definition;
    return info;
  }
  WeaponDefinition definition;
  CWeapon weapon;
};

class AvatarBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.SetUp();
    AnimSystem_Init();
    AnimStore_Create();
    table_ = PlaybackLevelTable();
    ASSERT_TRUE(kc::RelocateLevelAnimationTable(table_.data(), static_cast<uint32_t>(table_.size())));
    still_ = Clip(kPlaybackStillClip);
    short_ = Clip(kPlaybackShortClip);
    const uint32_t sets[] = {kBodyDefaultSet, 0x5DD01248u, 0x49B68C51u, 0x6AEC1DBCu, 0x4EAB4129u};
    for (uint32_t set : sets) {
      for (const BodyName& entry : kBodyNames) Register(set, entry.hash, still_);
    }
  }
  void TearDown() override {
    for (CAvatarBody* body : bodies_) world_.Release(body);
    bodies_.clear();
    AnimContext_Reset();
    AnimPlayback_LevelEnd();
    AnimSystem_Shutdown();
    kc::ResetLevelAnimationTable();
    world_.TearDown();
    EXPECT_EQ(kc::AvatarBodyMaskSetCount(), 0u) << "the level's end forgets the masks";
  }

  const kc::Operation* Clip(uint32_t clip) {
    AnimImageWriter w = AnimRootedWriter();
    const uint32_t at = w.Begin("Kesta::Character::AnimationOperation");
    w.U32(1);
    w.U32(1);
    w.U32(0);
    w.U32(clip);
    w.U16(0);
    while (w.Here() < at + 48) w.U8(0);
    w.Patch32(0, at);
    w.U32(0);
    images_.push_back(std::make_unique<std::vector<uint8_t>>(w.bytes));
    walks_.push_back(std::make_unique<AnimRecordWalk>(WalkAnimRecord(*images_.back())));
    EXPECT_TRUE(walks_.back()->ok) << walks_.back()->error;
    return dynamic_cast<const kc::Operation*>(walks_.back()->root);
  }
  static void Register(uint32_t set, uint32_t hash, const kc::Operation* clip) {
    AnimSystem_Get()->RegisterAnimation(set, hash, clip);
  }

  // A body of the record, owned, reset for a life and standing at the origin facing +y.
  CAvatarBody* LiveBody(uint32_t record = hitworld::kBareRecord) {
    CAvatarBody* body = world_.MakeBody(record, hitworld::Placement(0, 0, 0, 0));
    if (body == nullptr) return nullptr;
    bodies_.push_back(body);
    body->SetOwner(&owner_, 1);
    body->ResetForSpawn();
    body->SetTransform(hitworld::Placement(0, 0, 0, 0));
    // The first active update chooses both layers once: done here, so that the tests see
    // only what they cause.
    body->UpdateAnimation(1.0f);
    return body;
  }
  // A row's body goes back to the factory (whose pool is small).
  void Done(CAvatarBody* body) {
    for (auto it = bodies_.begin(); it != bodies_.end(); ++it) {
      if (*it == body) {
        bodies_.erase(it);
        world_.Release(body);
        return;
      }
    }
  }
  // The graph advanced by the seconds, a tick an update.
  static void Run(CAvatarBody* body, float seconds) {
    const int ticks = static_cast<int>(std::ceil(seconds * 59.94f));
    for (int i = 0; i < ticks; ++i) body->UpdateAnimation(1.0f);
  }

  hitworld::World world_;
  BodyOwner owner_;
  std::vector<uint8_t> table_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> images_;
  std::vector<std::unique_ptr<AnimRecordWalk>> walks_;
  std::vector<CAvatarBody*> bodies_;
  const kc::Operation* still_ = nullptr;
  const kc::Operation* short_ = nullptr;
};

struct SelectionRow {
  const char* what;
  int32_t stance;
  bool settled;  // a second pose request after the stance change
  bool iron;
  uint32_t weaponClass;
  HitZoneIndex zone;
  int32_t action;
  bool moving;
  bool jump;
  int32_t layer;
  const char* name;  // null: the fallback plays
  uint32_t set;
};

TEST_F(AvatarBodyTest, SelectionComposesTheNameOfStanceActionZoneAndWeaponClass) {
  constexpr int32_t B = CAvatarBody::kBaseLayer;
  constexpr int32_t U = CAvatarBody::kUpperBodyLayer;
  constexpr HitZoneIndex N = kHitZoneShapeNone;
  const SelectionRow rows[] = {
      {"standing still", 2, true, false, 0, N, 0, false, false, B, "stand_idle", kBodyDefaultSet},
      {"a stance change", 1, false, false, 0, N, 0, false, false, B, "stand2crouch", kBodyDefaultSet},
      {"to prone", 0, false, false, 0, N, 0, false, false, B, "stand2prone", kBodyDefaultSet},
      {"crouched", 1, true, false, 0, N, 0, false, false, B, "crouch_idle", kBodyDefaultSet},
      {"prone", 0, true, false, 0, N, 0, false, false, B, "prone_idle", kBodyDefaultSet},
      {"iron sights", 2, true, true, 0, N, 0, false, false, B, "stand_idle_iron_sights",
       kBodyDefaultSet},
      {"fire", 2, true, false, 0, N, 2, false, false, U, "stand_fire", kBodyDefaultSet},
      {"throw with sights", 2, true, true, 0, N, 5, false, false, U, "stand_fire_iron_sights",
       kBodyDefaultSet},
      {"crouched throw with sights", 1, true, true, 0, N, 5, false, false, U,
       "crouch_fire_iron_sights", kBodyDefaultSet},
      {"prone reload", 0, true, false, 0, N, 4, false, false, U, "prone_reload", kBodyDefaultSet},
      {"weapon ready", 2, true, false, 0, N, 3, false, false, U, "stand_mv_wpnready",
       kBodyDefaultSet},
      {"melee", 2, true, false, 0, N, 8, false, false, U, "stand_melee", kBodyDefaultSet},
      {"a melee the set lacks", 0, true, false, 0, N, 8, false, false, U, nullptr,
       kBodyDefaultSet},
      {"hit in zone 4, rifle set", 2, true, false, 0, 4, 6, false, false, B, "stand_hit_arm_left",
       kBodyDefaultSet},
      {"hit in zone 9", 2, true, false, 0x8F243751u, 9, 6, false, false, B, "stand_hit_chest",
       kBodyDefaultSet},
      {"hit in zone 20", 2, true, false, 0x51CE3554u, 20, 6, false, false, B, "stand_hit_stomach",
       kBodyDefaultSet},
      {"hit in zone 16, the other zoned set", 2, true, false, 0x985ED31Cu, 16, 6, false, false, B,
       "stand_hit_leg_right", 0x6AEC1DBCu},
      {"hit in zone 10, the other zoned set", 2, true, false, 0x985ED31Cu, 10, 6, false, false, B,
       "stand_hit_back", 0x6AEC1DBCu},
      {"hit in zone 4, a set without zones", 2, true, false, 0x03EAA50Au, 4, 6, false, false, B,
       "stand_hit", 0x5DD01248u},
      {"hit while crouched", 1, true, false, 0, 10, 6, false, false, B, "crouch_hit",
       kBodyDefaultSet},
      {"death by the head", 2, true, false, 0, 1, 7, false, false, B, "stand_death_head",
       kBodyDefaultSet},
      {"death by the neck", 2, true, false, 0, 8, 7, false, false, B, "stand_death_neck",
       kBodyDefaultSet},
      {"death by a leg", 2, true, false, 0, 13, 7, false, false, B, "stand_death_leg",
       kBodyDefaultSet},
      {"death without a zone", 2, true, false, 0, N, 7, false, false, B, "stand_death_stomach",
       kBodyDefaultSet},
      {"death while crouched", 1, true, false, 0, 1, 7, false, false, B, "crouch_death",
       kBodyDefaultSet},
      {"death while prone", 0, true, false, 0, 0, 7, false, false, B, "prone_death",
       kBodyDefaultSet},
      {"moving", 2, true, false, 0, N, 0, true, false, B, "stand_mv", kBodyDefaultSet},
      {"moving crouched", 1, true, false, 0, N, 0, true, false, B, "crouch_mv", kBodyDefaultSet},
      {"a jump standing still", 2, true, false, 0, N, 0, false, true, B, "stand_jump",
       kBodyDefaultSet},
      {"fire, a third set", 2, true, false, 0x902BB5DEu, N, 2, false, false, U, "stand_fire",
       0x49B68C51u},
      {"reload, the grenade set", 1, true, false, 0xED497BEAu, N, 4, false, false, U,
       "crouch_reload", 0x4EAB4129u},
      {"a class without a set", 2, true, false, 0x12345678u, N, 2, false, false, U, nullptr, 0u},
  };
  for (const SelectionRow& row : rows) {
    SCOPED_TRACE(row.what);
    CAvatarBody* body = LiveBody();
    ASSERT_NE(body, nullptr);
    BodyWeapon weapon(row.weaponClass);
    body->SetHeldWeapon(&weapon.weapon);
    EXPECT_EQ(body->HeldWeaponType(), row.weaponClass);
    body->SetPoseIndex(row.stance);
    if (row.settled) body->SetPoseIndex(row.stance);
    if (row.iron) body->SetPoseFlag(true);
    if (row.moving) {
      owner_.velocity = RQ::Vector3(0.0f, 0.05f, 0.0f);
      body->UpdateMovementDirection();
    }
    if (row.jump) body->SetJumping(true, true);
    body->SetLastHitZone(row.zone);
    if (row.action != 0) body->SetAction(row.action);
    EXPECT_EQ(body->PendingSet(row.layer), row.set);
    EXPECT_EQ(body->PendingAnimation(row.layer), row.name != nullptr ? BodyHash(row.name)
                                                                     : kBodyFallback)
        << std::hex << body->PendingAnimation(row.layer);
    EXPECT_TRUE(body->PendingFlag(row.layer));
    owner_.velocity = RQ::Vector3(0.0f, 0.0f, 0.0f);
    body->SetHeldWeapon(nullptr);
    Done(body);
  }
  EXPECT_NE(kBodyUnregisteredProneMelee, kBodyFallback);
}

TEST_F(AvatarBodyTest, AStanceSettlesAfterItsChangeAndAnActionIsUsedOnce) {
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Stance(), 2);
  body->SetPoseIndex(1);
  EXPECT_EQ(body->Stance(), 1) << "the change takes the target";
  // Out of range: refused, nothing re-selected.
  const uint32_t selections = body->Selections();
  body->SetPoseIndex(4);
  body->SetPoseIndex(-1);
  EXPECT_EQ(body->Selections(), selections);
  EXPECT_EQ(body->TargetStance(), 1);
  body->SetAction(2);
  EXPECT_EQ(body->Action(), 0);
  EXPECT_EQ(body->PreviousAction(), 2);
  EXPECT_TRUE(body->UpperBodyBusy());
  // A second melee right after a melee is ignored.
  body->SetAction(8);
  const uint32_t afterMelee = body->Selections();
  body->SetAction(8);
  EXPECT_EQ(body->Selections(), afterMelee);
}

TEST_F(AvatarBodyTest, QuantizeTurnExcludesEveryBandLimit) {
  struct Row {
    float a;
    float b;
    int32_t step;
  };
  const float k1 = 0.3926991f;
  const float k3 = 1.1780972f;
  const float k7 = 2.7488937f;
  const float k9 = 3.5342917f;
  const float k13 = 5.105088f;
  const float k15 = 5.8904862f;
  auto up = [](float x) { return std::nextafter(x, 10.0f); };
  auto down = [](float x) { return std::nextafter(x, -10.0f); };
  const Row rows[] = {
      {0, 0, 0},
      {0, k1, 0},        {0, up(k1), -45},
      {0, k3, -45},      {0, up(k3), -90},
      {0, k7, -90},      {0, up(k7), -180},
      {0, 3.1415927f, 180},
      {0, down(k9), 180}, {0, k9, 90},
      {0, down(k13), 90}, {0, k13, 45},
      {0, down(k15), 45}, {0, k15, 0},
      // The cases of the body turning from 0.
      {0, 1.0f, -45},    {0, 1.2f, -90},   {0, 3.0f, -180}, {0, 6.0f, 0},
      // The target below: the sign turns.
      {1.0f, 0, 45},     {2.0f, 0.1f, 90}, {4.0f, 0, -90},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CAvatarBody::QuantizeTurn(row.a, row.b), row.step) << row.a << " to " << row.b;
  }
}

TEST_F(AvatarBodyTest, TurningOnTheSpotPlaysTheStepsClip) {
  struct Row {
    int32_t stance;
    bool iron;
    float target;
    const char* name;
  };
  const Row rows[] = {
      {2, false, 1.2f, "stand_turn_left_90"},
      {2, false, -0.5f, "stand_turn_right_45"},
      {2, false, 3.0f, "stand_turn_left_180"},
      {1, false, 1.2f, "crouch_turn_left_45"},
      {1, true, 1.2f, "crouch_turn_left_45_iron_sights"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CAvatarBody* body = LiveBody();
    ASSERT_NE(body, nullptr);
    body->SetPoseIndex(row.stance);
    body->SetPoseIndex(row.stance);
    if (row.iron) body->SetPoseFlag(true);
    body->SetTransform(hitworld::Placement(0, 0, 0, row.target));
    EXPECT_NEAR(body->TargetHeading(), row.target, 1e-5f);
    body->UpdateMovementDirection();
    EXPECT_EQ(body->PendingAnimation(CAvatarBody::kBaseLayer), BodyHash(row.name));
    EXPECT_TRUE(body->IsTurning());
    EXPECT_EQ(body->TurnStep(), 0) << "the step is used up";
    Done(body);
  }
}

TEST_F(AvatarBodyTest, TheSectorKeepsItsRangeUntilTheMotionLeavesIt) {
  struct Row {
    float degrees;  // of the motion from the forward axis
    int32_t sector;
    int32_t value;
  };
  // From the forward sector: 91 degrees stays within its keep range, 92 leaves it.
  const Row rows[] = {{91.0f, 2, 1}, {-91.0f, 2, 1}, {92.0f, 1, 2}, {-92.0f, 3, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.degrees);
    CAvatarBody* body = LiveBody();
    ASSERT_NE(body, nullptr);
    owner_.velocity = RQ::Vector3(0.0f, 0.01f, 0.0f);
    body->UpdateMovementDirection();
    ASSERT_EQ(body->DirectionSector(), 2);
    EXPECT_EQ(body->PendingAnimation(CAvatarBody::kBaseLayer), BodyHash("stand_mv"));
    const float a = row.degrees * 3.14159265f / 180.0f;
    owner_.velocity = RQ::Vector3(0.01f * std::sin(a), 0.01f * std::cos(a), 0.0f);
    body->UpdateMovementDirection();
    EXPECT_EQ(body->DirectionSector(), row.sector);
    EXPECT_EQ(body->DirectionValue(), row.value);
    // Below the moving speed the body stands again.
    owner_.velocity = RQ::Vector3(0.0001f, 0.0f, 0.0f);
    body->UpdateMovementDirection();
    EXPECT_EQ(body->DirectionValue(), 0);
    EXPECT_EQ(body->PendingAnimation(CAvatarBody::kBaseLayer), BodyHash("stand_idle"));
    Done(body);
  }
  // A dead owner's velocity moves nothing.
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  owner_.health = 0.0f;
  owner_.velocity = RQ::Vector3(0.0f, 0.05f, 0.0f);
  body->UpdateMovementDirection();
  EXPECT_EQ(body->DirectionValue(), 0);
  owner_.health = 100.0f;
  owner_.velocity = RQ::Vector3(0.0f, 0.0f, 0.0f);
}

TEST_F(AvatarBodyTest, FinishedLayersChooseAgainAndADeadBodyChoosesNothing) {
  // Short clips for the turn and the fire: they end within the second.
  Register(kBodyDefaultSet, BodyHash("stand_turn_left_90"), short_);
  Register(kBodyDefaultSet, BodyHash("stand_fire"), short_);
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  // A finished upper clip frees the layer: a reload that is not allowed to interrupt plays.
  body->SetAction(2);
  ASSERT_TRUE(body->UpperBodyBusy());
  Run(body, 1.0f);
  EXPECT_FALSE(body->UpperBodyBusy());
  body->SetAction(4);
  EXPECT_EQ(body->PendingAnimation(CAvatarBody::kUpperBodyLayer), BodyHash("stand_reload"));
  EXPECT_TRUE(body->UpperBodyBusy()) << "the reload took the layer";

  // A finished turn clears the turn and chooses the base again.
  body->SetTransform(hitworld::Placement(0, 0, 0, 1.2f));
  body->UpdateMovementDirection();
  ASSERT_TRUE(body->IsTurning());
  // The still clip turns nothing: the target comes back so that no new turn follows.
  body->SetTransform(hitworld::Placement(0, 0, 0, 0));
  const uint32_t selections = body->Selections();
  Run(body, 1.0f);
  EXPECT_FALSE(body->IsTurning());
  EXPECT_GT(body->Selections(), selections);

  // Death: nothing is chosen again, however long the body lies.
  body->SetLastHitZone(0);
  body->SetAction(7);
  EXPECT_TRUE(body->IsDead());
  EXPECT_GT(body->GetRemainingTime(), 0.0f);
  const uint32_t dead = body->Selections();
  Run(body, 3.0f);
  EXPECT_EQ(body->Selections(), dead);
  EXPECT_EQ(body->GetRemainingTime(), 0.0f) << "the death clip has played out";
}

TEST_F(AvatarBodyTest, AimSlopesAreHeldToTheStancesRange) {
  struct Row {
    const char* what;
    int32_t stance;
    RQ::Vector3 point;
    RQ::Vector3 aim;
  };
  const float s1 = 100.0f / std::sqrt(1.0f + 0.839f * 0.839f);
  const float c1 = 100.0f / std::sqrt(1.0f + 0.176f * 0.176f);
  const float p1 = 100.0f / std::sqrt(1.0f + 0.268f * 0.268f);
  // A steep point just off the vertical is clamped like any other.
  const Row rows[] = {
      {"standing, high", 2, {0, 10, 10}, {0, s1, 0.839f * s1}},
      {"standing, steep off the axis", 2, {0.001f, 0, 10}, {s1, 0, 0.839f * s1}},
      {"standing, level", 2, {0, 5, 0}, {0, 100, 0}},
      {"crouched, low", 1, {0, -10, -10}, {0, -c1, -0.176f * c1}},
      {"prone, low", 0, {10, 0, -1}, {100, 0, 0}},
      {"prone, high", 0, {10, 0, 10}, {p1, 0, 0.268f * p1}},
      {"dead", 3, {10, 0, 10}, {100, 0, 0}},
      // Straight above: the raw direction stays.
      {"straight above", 2, {0, 0, 10}, {0, 0, 10}},
      {"on the flat limit", 2, {0.00001f, 0, 3}, {0.00001f, 0, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CAvatarBody* body = LiveBody();
    ASSERT_NE(body, nullptr);
    body->SetPoseIndex(row.stance);
    ASSERT_EQ(body->Stance(), row.stance);
    body->SetAimPoint(row.point);
    EXPECT_NEAR(body->AimPoint().x, row.aim.x, 1e-3f);
    EXPECT_NEAR(body->AimPoint().y, row.aim.y, 1e-3f);
    EXPECT_NEAR(body->AimPoint().z, row.aim.z, 1e-3f);
    // At the body's own position the previous point stays (no NaN for the aim).
    body->SetAimPoint(body->BodyPosition());
    EXPECT_NEAR(body->AimPoint().z, row.aim.z, 1e-3f);
    EXPECT_TRUE(std::isfinite(body->AimPoint().x));
    Done(body);
  }
}

TEST_F(AvatarBodyTest, TheHitTestNeedsASegmentAZoneAndAClearLine) {
  struct Row {
    const char* what;
    RQ::Vector3 from;
    RQ::Vector3 to;
    float wallY;  // 0: none
    bool hit;
  };
  // The body stands at the origin; its hips' zone faces -y at y = 0.13 (the cylinder's).
  const Row rows[] = {
      {"a zero segment", {0, -5, 1}, {0, -5, 1}, 0.0f, false},
      {"through the hips", {0, -5, 1}, {0, 5, 1}, 0.0f, true},
      {"ending short: the extension reaches", {0, -5, 1}, {0, -2, 1}, 0.0f, true},
      {"ending too short for the extension", {0, -9, 1}, {0, -8, 1}, 0.0f, false},
      {"a box between", {0, -5, 1}, {0, 5, 1}, -2.0f, false},
      {"a box behind", {0, -5, 1}, {0, 5, 1}, 2.0f, true},
      {"past the body", {3, -5, 1}, {3, 5, 1}, 0.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CAvatarBody* body = LiveBody();
    ASSERT_NE(body, nullptr);
    hitworld::World::Place(*body, body->WorldMatrix());
    PhysicsKit::Collidable* wall =
        row.wallY != 0.0f ? hitworld::World::Wall(row.wallY, 1, nullptr) : nullptr;
    CharacterZoneHit hit;
    RQ::Vector3 point;
    RQ::Vector3 normal;
    EXPECT_EQ(body->HitTest(row.from, row.to, &hit, &point, &normal), row.hit);
    if (row.hit) {
      EXPECT_LT(point.y, 0.5f);
      EXPECT_GT(point.y, -0.5f);
      EXPECT_NE(hit.jointHash, 0u);
    }
    if (wall != nullptr) PhysicsKit::RemoveBody(wall);
    Done(body);
  }
}

TEST_F(AvatarBodyTest, DeathHidesAndDetachesTheWeaponAndResetForSpawnRestoresTheBody) {
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(body->IsInactive());
  EXPECT_FALSE(body->IsFadedOut());
  EXPECT_EQ(body->GetCollisionLayer(), 18);
  BodyWeapon weapon(0);
  body->SetHeldWeapon(&weapon.weapon);
  body->SetSkinHidden(false);
  EXPECT_TRUE(body->SkinShown());
  body->SetLastHitZone(0);
  body->SetAction(7);
  EXPECT_EQ(body->PendingAnimation(CAvatarBody::kBaseLayer), BodyHash("stand_death_head"));
  EXPECT_TRUE(body->IsDead());
  EXPECT_EQ(body->GetCollisionLayer(), 19);
  EXPECT_FALSE(body->AimTask().IsEnabled());
  EXPECT_FALSE(body->SkinShown());
  EXPECT_EQ(body->GetAttachedObject("JO_object_R"), nullptr);

  body->ResetForSpawn();
  EXPECT_TRUE(body->AimTask().IsEnabled()) << "a life aims again";
  EXPECT_FALSE(body->IsDead());
  EXPECT_EQ(body->GetRemainingTime(), 0.0f);
  EXPECT_EQ(body->GetCollisionLayer(), 18);
  EXPECT_EQ(body->Stance(), 2);
  EXPECT_EQ(body->HeldWeapon(), nullptr);
  EXPECT_TRUE(body->SkinShown()) << "skin 1 is shown again";
  EXPECT_EQ(body->PendingAnimation(CAvatarBody::kBaseLayer), BodyHash("stand_idle"));
  // Chosen afresh after the reset.
  body->SetAction(2);
  EXPECT_EQ(body->PendingAnimation(CAvatarBody::kUpperBodyLayer), BodyHash("stand_fire"));
}

TEST_F(AvatarBodyTest, ANewBodyIsInactiveAndPlaysNothingUntilItsReset) {
  CAvatarBody* body = world_.MakeBody(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
  ASSERT_NE(body, nullptr);
  bodies_.push_back(body);
  EXPECT_TRUE(body->IsInactive());
  EXPECT_TRUE(body->IsFadedOut());
  EXPECT_EQ(body->DetailLevel(), 2u);
  EXPECT_EQ(body->Stance(), 2);
  EXPECT_EQ(body->SkinIndex(), -1);
  body->SetOwner(&owner_, 5);
  EXPECT_EQ(body->GetCollisionLayer(), 19);
  EXPECT_EQ(body->SkinIndex(), 5);
  body->SetAction(2);
  body->SetPoseIndex(1);
  EXPECT_EQ(body->Selections(), 0u);
  EXPECT_FALSE(body->PendingFlag(CAvatarBody::kBaseLayer));
  // A jump of an inactive body changes only the flag.
  body->SetJumping(true, true);
  EXPECT_TRUE(body->IsJumping());
  EXPECT_EQ(body->Selections(), 0u);
}

TEST_F(AvatarBodyTest, TheHeldWeaponIsTheOwnersAndTheSetFollowsItsClass) {
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  BodyWeapon weapon(0x03EAA50Au);
  body->SetHeldWeapon(&weapon.weapon);
  EXPECT_EQ(body->HeldWeapon(), &weapon.weapon);
  EXPECT_EQ(body->PendingSet(CAvatarBody::kBaseLayer), 0x5DD01248u);
  // Null takes the weapon out of the hand and chooses both layers again.
  const uint32_t selections = body->Selections();
  body->SetHeldWeapon(nullptr);
  EXPECT_EQ(body->HeldWeapon(), nullptr);
  EXPECT_GT(body->Selections(), selections);
  // A weapon destroyed elsewhere reads as none.
  {
    BodyWeapon passing(0);
    body->SetHeldWeapon(&passing.weapon);
  }
  EXPECT_EQ(body->HeldWeapon(), nullptr);
}

TEST_F(AvatarBodyTest, TwoSkeletonsOfDifferentSizesHaveMasksOfTheirOwn) {
  CAvatarBody* large = LiveBody(hitworld::kBareRecord);
  CAvatarBody* small = LiveBody(hitworld::kSmallSkeletonRecord);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  const kc::AvatarBodyMasks* a = kc::AvatarBodyMasksFor(*large->GetSkeleton());
  const kc::AvatarBodyMasks* b = kc::AvatarBodyMasksFor(*small->GetSkeleton());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(kc::AvatarBodyMaskSetCount(), 2u);
  const int32_t largeCount = static_cast<int32_t>(large->GetSkeleton()->JointCount());
  const int32_t smallCount = static_cast<int32_t>(small->GetSkeleton()->JointCount());
  ASSERT_LT(smallCount, largeCount);
  EXPECT_EQ(a->base.Joints().end, largeCount);
  EXPECT_LE(b->base.Joints().end, smallCount);
  EXPECT_LE(b->upper.Joints().end, smallCount);
  EXPECT_EQ(a->base.Priority(), 1u);
  EXPECT_EQ(a->upper.Priority(), 2u);
  // The legs are out of the upper body; the spine is in.
  const int32_t knee = large->GetSkeleton()->FindJointByName("JO_knee_L");
  const int32_t neck = large->GetSkeleton()->FindJointByName("JO_neck");
  EXPECT_FALSE(a->upper.Joints().Contains(knee));
  EXPECT_TRUE(a->upper.Joints().Contains(neck));
  // Both play on their own masks without reaching past their matrices.
  small->SetAction(2);
  large->SetAction(2);
  Run(small, 0.5f);
  Run(large, 0.5f);
  EXPECT_EQ(kc::AvatarBodyMaskSetCount(), 2u);
}

}  // namespace

namespace {

// Placed away from the origin, facing back along -y, animated: the zones stand where the body
// stands (the shots of the match hit the head at 1.7 and the chest at 1.45).
TEST_F(AvatarBodyTest, TheZonesFollowTheBodysPlaceWhileItsAnimationRuns) {
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  const RQ::Matrix4 placed = hitworld::Placement(10.0f, 22.0f, 0.0f, 3.14159265f);
  body->SetTransform(placed);
  for (int i = 0; i < 30; ++i) body->Update(1.0f);
  EXPECT_NEAR(body->WorldMatrix().m[12], 10.0f, 1e-4f);
  EXPECT_NEAR(body->WorldMatrix().m[13], 22.0f, 1e-4f);
  for (const float z : {1.7f, 1.45f}) {
    SCOPED_TRACE(z);
    RQ::Vector3 point;
    EXPECT_TRUE(body->HitTest(RQ::Vector3(10.0f, 20.0f, z), RQ::Vector3(10.0f, 22.0f, z), nullptr,
                              &point, nullptr));
    EXPECT_NEAR(point.x, 10.0f, 0.3f);
    EXPECT_NEAR(point.y, 22.0f, 0.5f);
  }
}

}  // namespace

namespace {

// A level table whose clip poses the body's own joints (the root turned by nothing, the pelvis
// at its bind height): the zones still stand where the body stands.
TEST_F(AvatarBodyTest, ClipsOfTheBodysOwnJointsKeepTheZonesInPlace) {
  kc::ResetLevelAnimationTable();
  constexpr uint32_t kOwnJointsClip = 0xD1D1D1D1u;
  AnimImageWriter t;
  t.U32(0);
  t.U32(0);
  t.U16(1);
  t.U16(0);
  t.U32(kOwnJointsClip);
  t.U32(0);
  const uint32_t at = anim_records::Animation(
      t, 1.0f, {0, 30}, {Crc32String("character_root"), Crc32String("JO_pelvis")},
      [](AnimImageWriter& w, uint32_t joint, bool rotation) {
        if (rotation) return anim_records::F4Constant(w, 0, 0, 0, 32767);
        return joint == 0 ? anim_records::F3Constant(w, 0, 0, 0) : anim_records::F3Constant(w, 0, 0, 1);
      });
  t.Patch32(16, at);
  t.U32(0);
  std::vector<uint8_t> own = t.bytes;
  ASSERT_TRUE(kc::RelocateLevelAnimationTable(own.data(), static_cast<uint32_t>(own.size())));
  const kc::Operation* clip = Clip(kOwnJointsClip);
  for (const BodyName& entry : kBodyNames) Register(kBodyDefaultSet, entry.hash, clip);

  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  body->SetTransform(hitworld::Placement(10.0f, 22.0f, 0.0f, 3.14159265f));
  for (int frame = 0; frame < 150; ++frame) {
    body->Update(1.0f);
    RQ::Vector3 point;
    ASSERT_TRUE(body->HitTest(RQ::Vector3(10.0f, 20.0f, 1.7f), RQ::Vector3(10.0f, 22.0f, 1.7f),
                              nullptr, &point, nullptr))
        << "frame " << frame;
  }
  kc::ResetLevelAnimationTable();
}

}  // namespace

namespace {

// The near fade reaches the nodes of what hangs on the body; the server has no camera, so an
// update puts it back to 1.
TEST_F(AvatarBodyTest, TheNearFadeReachesTheAttachedObjectsNodes) {
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  body->StowOnBack(static_cast<uint32_t>(hitworld::kHelmetModel));
  CGameObject* stowed = body->GetAttachedObject("JO_lumbar1");
  ASSERT_NE(stowed, nullptr);
  ASSERT_NE(stowed->AsStaticObject(), nullptr);
  RigidRenderNode* node = stowed->AsStaticObject()->RenderNodeOf();
  ASSERT_NE(node, nullptr);
  body->SetNearFade(0.25f);
  EXPECT_EQ(body->GetDetailScale(), 0.25f);
  EXPECT_EQ(node->NearFade(), 0.25f);
  body->Update(1.0f);
  EXPECT_EQ(body->NearFade(), 1.0f);
  EXPECT_EQ(node->NearFade(), 1.0f);
  body->DestroyLumbarAttachment();
}

// A body whose graph does not run (not yet reset for a life) shows a new detail level's
// joints at once; the same level again, or a live body, waits for the graph.
TEST_F(AvatarBodyTest, ADetailLevelPosesABodyThatDoesNotAnimateAtOnce) {
  CAvatarBody* idle = world_.MakeBody(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
  ASSERT_NE(idle, nullptr);
  bodies_.push_back(idle);
  CAvatarBody* live = LiveBody();
  ASSERT_NE(live, nullptr);
  // The root is in every detail mask.
  auto scribble = [](CAvatarBody* body) {
    float* root = const_cast<float*>(body->GetSkeleton()->MatrixOf(0));
    const float was = root[12];
    root[12] = 99.0f;
    return was;
  };
  auto root = [](CAvatarBody* body) { return body->GetSkeleton()->MatrixOf(0)[12]; };
  struct Row {
    CAvatarBody* body;
    uint32_t level;
    bool posed;
  };
  const Row rows[] = {{idle, 3, true}, {idle, 3, false}, {idle, 1, true}, {idle, 0, true},
                      {live, 1, false}, {live, 4, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.body == idle ? "idle" : "live") << " " << row.level);
    const float was = scribble(row.body);
    row.body->SetDetailLevel(row.level);
    EXPECT_EQ(row.body->DetailLevel(), row.level);
    if (row.posed) {
      EXPECT_EQ(root(row.body), was);
    } else {
      EXPECT_EQ(root(row.body), 99.0f);
      const_cast<float*>(row.body->GetSkeleton()->MatrixOf(0))[12] = was;
    }
  }
}

// A turn clip whose root turns a quarter left over its second: the body turns by the root's
// yaw of each frame, and the pose keeps the root unturned, so that the turn shows once.
TEST_F(AvatarBodyTest, ATurnClipsRootYawTurnsTheBodyOnce) {
  kc::ResetLevelAnimationTable();
  constexpr uint32_t kTurnClip = 0xD2D2D2D2u;
  AnimImageWriter t;
  t.U32(0);
  t.U32(0);
  t.U16(1);
  t.U16(0);
  t.U32(kTurnClip);
  t.U32(0);
  // The root from no turn to a quarter turn about z (sin and cos of 45 degrees); the pelvis at
  // its height.
  const uint32_t at = anim_records::Animation(
      t, 1.0f, {0, 30}, {Crc32String("character_root"), Crc32String("JO_pelvis")},
      [](AnimImageWriter& w, uint32_t joint, bool rotation) {
        if (rotation) {
          return joint == 0 ? anim_records::F4Channel(w, {{0, 0, 0, 32767}, {0, 0, 23170, 23170}})
                            : anim_records::F4Constant(w, 0, 0, 0, 32767);
        }
        return joint == 0 ? anim_records::F3Constant(w, 0, 0, 0) : anim_records::F3Constant(w, 0, 0, 1);
      });
  t.Patch32(16, at);
  t.U32(0);
  std::vector<uint8_t> turn = t.bytes;
  ASSERT_TRUE(kc::RelocateLevelAnimationTable(turn.data(), static_cast<uint32_t>(turn.size())));
  Register(kBodyDefaultSet, BodyHash("stand_turn_left_90"), Clip(kTurnClip));

  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  const float quarter = 1.5707964f;
  body->SetTransform(hitworld::Placement(0, 0, 0, quarter));
  body->UpdateMovementDirection();
  ASSERT_EQ(body->PendingAnimation(CAvatarBody::kBaseLayer), BodyHash("stand_turn_left_90"));
  ASSERT_TRUE(body->IsTurning());
  auto modelYaw = [](CAvatarBody* b) {
    const float* m = b->GetSkeleton()->MatrixOf(0);
    return std::atan2(m[1], m[0]);
  };
  float last = body->ShownHeading();
  for (int frame = 0; frame < 75; ++frame) {
    body->UpdateAnimation(1.0f);
    EXPECT_NEAR(modelYaw(body), 0.0f, 1e-4f) << "frame " << frame;
    const float world = std::atan2(body->WorldMatrix().m[1], body->WorldMatrix().m[0]);
    EXPECT_NEAR(world, body->ShownHeading(), 1e-4f) << "frame " << frame;
    EXPECT_GE(body->ShownHeading(), last - 1e-5f) << "a left turn only raises the heading";
    last = body->ShownHeading();
  }
  // Towards the target by the clip's quarter turn (less what the clip's blend-in held back),
  // and no further: the turn is over.
  EXPECT_FALSE(body->IsTurning());
  EXPECT_GT(body->ShownHeading(), quarter - 0.35f);
  EXPECT_LT(body->ShownHeading(), quarter + 1e-3f);
  kc::ResetLevelAnimationTable();
}

}  // namespace

namespace {

// The character's stance code is the proxy's; the body's animation stance is its own.
TEST_F(AvatarBodyTest, AnUpdateKeepsTheAnimationStanceApartFromTheStanceCode) {
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  body->SetPoseIndex(1);
  body->SetPoseIndex(1);
  ASSERT_EQ(body->Stance(), 1);
  for (int i = 0; i < 5; ++i) body->Update(1.0f);
  EXPECT_EQ(body->Stance(), 1);
  EXPECT_EQ(body->GetStance(), kCharacterDefaultStance);
}

}  // namespace

namespace {

// A new life of a body whose owner is not a player evaluates every detail level at once.
TEST_F(AvatarBodyTest, AResetEvaluatesTheDetailLevelsUnlessAPlayerOwnsTheBody) {
  CLodManager::Create(true);
  CLodManager* lod = CLodManager::Instance();
  ASSERT_NE(lod, nullptr);
  CAvatarBody* body = LiveBody();
  ASSERT_NE(body, nullptr);
  const int32_t before = lod->Evaluations();
  body->ResetForSpawn();
  EXPECT_EQ(lod->Evaluations(), before + 1);
  hitworld::TestShooter player;
  body->SetOwner(&player, 1);
  body->ResetForSpawn();
  EXPECT_EQ(lod->Evaluations(), before + 1) << "a player's body waits for the frame's update";
  body->SetOwner(&owner_, 1);
  CLodManager::Destroy();
}

}  // namespace
