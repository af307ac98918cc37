// The computer soldier's hit response on real data and real flights (see hit_world.h): the
// zone multipliers and the quarter head with its knock-off chances, the debug switches, the
// team and squad rules, the hit-count window, the statistics and feats of a local shooter with
// the quarter-second rule, a soldier killer's voice; and the drops of both character kinds
// (the drop joint, the toss without a direction or straight up, a full pool).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/random.h"
#include "hit_world.h"

namespace {

using hitworld::RecordingServices;
using hitworld::TestShooter;
using hitworld::World;

// Rays at a character standing at the origin facing +y, from 10 m in front of it.
struct HitSoldierShot {
  RQ::Vector3 at;  // where the ray crosses the character's plane y = 0
  // Shoot never reads this; it aims by the point alone. Only the statistics test uses the zone, to
  // work out the expected stat group and whether the hit was in the head.
  HitZoneIndex zone;
};
// With the factors set in SetUp, zone 1 scales damage by 5, zone 5 by 2, zone 17 by 3, and zones
// 20 and 12 by 7. Moving a point can change the zone struck and with it every expected amount.
const HitSoldierShot kSoldierHead{{0.0f, 0.0f, 1.68f}, 1};
const HitSoldierShot kSoldierArm{{-0.35f, 0.0f, 1.55f}, 5};
const HitSoldierShot kSoldierLeg{{0.1f, 0.0f, 0.3f}, 17};
const HitSoldierShot kSoldierHips{{0.05f, 0.0f, 1.0f}, 20};
const HitSoldierShot kSoldierChest{{0.0f, 0.0f, 1.4f}, 12};
// Half a metre to the side the ray meets no zone, hence -1, yet it still crosses the soldier's
// cylinder.
const HitSoldierShot kSoldierMiss{{0.5f, 0.0f, 1.0f}, -1};
// Once its animation has run, a soldier stands in its posed skeleton, at the soldier's scale.
const HitSoldierShot kAnimatedSoldierArm{kSoldierArm.at * CSoldier::kSkeletonScale, 5};

// A random state whose RandomRangeFloat (0, 100) draws about the value.
uint32_t HitSoldierStateFor(float value) {
  // Inverts the generator's scaling: 4.656613e-10 is about 1 / 2^31, so 95 becomes 0.95 * 2^31,
  // roughly 2040109465, which fits in 32 bits. A value of 0 would give state 0, which Shoot takes
  // as "leave the generator alone".
  return static_cast<uint32_t>(value / 100.0f / 4.656613e-10f);
}

// Gives each test a fresh world, recording services and a player shooter with a rifle. The usual
// path is Soldier, then Shoot, then Taken or the recorded statistics. Soldiers stand at the
// origin, so a test that loops over rows releases its soldier before the next row places another
// there.
class HitSoldier : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    // A fatal assertion inside world_.SetUp only returns from that function, so the failure has to
    // be checked here to stop the rest of the setup.
    ASSERT_FALSE(HasFatalFailure());
    PlayerTuning& tuning = GetPlayerTuning();
    // Four different primes, so that the damage taken shows which factor was applied.
    tuning.soldierHitFactor1 = 2.0f;
    tuning.soldierHitFactor2 = 3.0f;
    tuning.soldierHitFactor3 = 5.0f;
    tuning.soldierHitFactor4 = 7.0f;
    shooter_ = std::make_unique<TestShooter>();
    // The player index comes back as the first field of the statistics the tests look for, such as
    // {3, kStatHitsByZoneGroup, ...}.
    shooter_->m_playerIndex = 3;
    weapon_ = hitworld::MakeWeapon(kRifle);
    shooter_->weapon = &weapon_->weapon;
  }
  void TearDown() override {
    // The shooter points into weapon_, so it goes first. The services stay installed until the
    // world is down, and only then is the global pointer to this fixture's member cleared.
    shooter_.reset();
    weapon_.reset();
    world_.TearDown();
    SetPlayerServices(nullptr);
  }

  // Puts the AI in state 2, because state 3 switches off both the statistics and the fixed damage
  // of squad mode 2. The result may be null, so callers assert on it before use.
  CSoldier* Soldier(uint32_t record = hitworld::kBareRecord) {
    CSoldier* soldier = world_.MakeSoldier(record, hitworld::Placement(0, 0, 0, 0));
    if (soldier != nullptr) soldier->AI().GetStatus().state = 2;
    return soldier;
  }
  // A bullet at the shot's point, launched 10 m before it; the state is set after the launch.
  static CProjectileBullet* Shoot(const HitSoldierShot& shot, CGameObject* owner,
                                  int32_t bulletValue = -1, uint32_t randomState = 0) {
    // The bullet starts at y = 10 and flies towards -y, into the soldier's front. The single
    // update of one second below carries it through the whole flight, so the hit has been handled
    // when Shoot returns.
    CProjectileBullet* bullet = World::Launch(shot.at + RQ::Vector3(0.0f, 10.0f, 0.0f),
                                              RQ::Vector3(0.0f, -1.0f, 0.0f), owner);
    if (bullet == nullptr) return nullptr;
    // The value drives the hit-count window: 1 opens one, 0 counts within an open one. The default
    // of -1 is for tests that do not look at the window.
    bullet->SetHitZone(bulletValue);
    // Seeding after the launch makes the hit's own draw the first to use the state; a draw made
    // during the launch would otherwise shift it.
    if (randomState != 0) RandomSetState(randomState);
    bullet->PostPhysicsUpdate(1.0f);
    return bullet;
  }
  // Right only for a soldier that began with 100 health; tests that set another health check
  // something else.
  static float Taken(CSoldier& soldier) { return 100.0f - soldier.AI().GetStatus().health; }
  // One equal record is enough, so this shows that a statistic was counted but not that it was
  // counted just once.
  bool Counted(const RecordingServices::Stat& stat) const {
    for (const auto& s : services_.stats) {
      if (s == stat) return true;
    }
    return false;
  }

  static constexpr uint32_t kRifle = 0x25;
  RecordingServices services_;
  World world_;
  std::unique_ptr<TestShooter> shooter_;
  std::unique_ptr<hitworld::TestWeapon> weapon_;
};

// The quarter on a head hit hangs on the model not being marked lost, not on there being one: the
// bare record has no model and still gets 5 * 0.25 = 1.25, while a soldier whose model is gone
// takes the full 5.
TEST_F(HitSoldier, ZonesScaleTheDamageAndAHeadWithItsDropModelOnTakesAQuarter) {
  struct Row {
    const char* name;
    HitSoldierShot shot;
    uint32_t record;
    bool dropLostBefore;
    float factor;
  };
  const Row rows[] = {
      {"a head, no drop model", kSoldierHead, hitworld::kBareRecord, false, 5.0f * 0.25f},
      {"a head, the drop model lost", kSoldierHead, hitworld::kHelmetRecord, true, 5.0f},
      {"an arm", kSoldierArm, hitworld::kBareRecord, false, 2.0f},
      {"a leg", kSoldierLeg, hitworld::kBareRecord, false, 3.0f},
      {"the hips", kSoldierHips, hitworld::kBareRecord, false, 7.0f},
      {"the chest", kSoldierChest, hitworld::kBareRecord, false, 7.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Soldier(row.record);
    ASSERT_NE(soldier, nullptr);
    if (row.dropLostBefore) {
      // The soldier's DropHeldItem marks the model lost by itself, so the shot that follows meets
      // a bare head. The same call on a CAvatarBody leaves the mark to its caller.
      ASSERT_TRUE(soldier->DropHeldItem(RQ::Vector3(0.0f, 1.0f, 0.0f)));
    }
    // A draw above both chances: nothing is knocked off.
    ASSERT_NE(Shoot(row.shot, nullptr, -1, HitSoldierStateFor(95.0f)), nullptr);
    EXPECT_FLOAT_EQ(Taken(*soldier), hitworld::kBulletDamage * row.factor);
    EXPECT_TRUE(soldier->AI().HitFlag());
    world_.Release(soldier);
  }
}

// A draw below the chance knocks the model off. The rows bracket two chances: for a player's shot
// or a networked game it lies between 30 and 70, for other shots between 5 and 30.
TEST_F(HitSoldier, AHeadHitKnocksTheModelOffByTheChanceOfTheGameAndTheShooter) {
  struct Row {
    const char* name;
    bool networked;
    bool byPlayer;
    float draw;
    bool dropped;
  };
  const Row rows[] = {
      {"a player's shot, a draw of 30", false, true, 30.0f, true},
      {"no player's shot, a draw of 30", false, false, 30.0f, false},
      {"no player's shot, a draw of 5", false, false, 5.0f, true},
      {"a networked game, a draw of 30", true, false, 30.0f, true},
      {"a player's shot, a draw of 70", false, true, 70.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_.networked = row.networked;
    CSoldier* soldier = Soldier(hitworld::kHelmetRecord);
    ASSERT_NE(soldier, nullptr);
    // Read anew for each row, since objects thrown in earlier rows may still occupy the pool.
    const int32_t thrownBefore = ThrownObjectPool().Used();
    ASSERT_NE(Shoot(kSoldierHead, row.byPlayer ? shooter_.get() : nullptr, -1,
                    HitSoldierStateFor(row.draw)),
              nullptr);
    EXPECT_EQ(soldier->DropModelLost(), row.dropped);
    EXPECT_EQ(ThrownObjectPool().Used(), thrownBefore + (row.dropped ? 1 : 0));
    // The hit that knocks the model off is itself still quartered; the loss counts from the next
    // hit on.
    EXPECT_FLOAT_EQ(Taken(*soldier), hitworld::kBulletDamage * 5.0f * 0.25f);
    // Once it is lost, the full head multiplier.
    if (row.dropped) {
      // A draw of 1 would pass either chance, so an unchanged pool below proves that a lost model
      // is not thrown twice. The damage adds up as 5 * 0.25 for the first hit and 5 for this one:
      // with a bullet of 10, 12.5 + 50 = 62.5, which is 10 * 5 * 1.25 once the quarter is taken
      // out as 5 * 0.25 + 5 = 6.25.
      ASSERT_NE(Shoot(kSoldierHead, nullptr, -1, HitSoldierStateFor(1.0f)), nullptr);
      EXPECT_FLOAT_EQ(Taken(*soldier), hitworld::kBulletDamage * 5.0f * 1.25f);
      EXPECT_EQ(ThrownObjectPool().Used(), thrownBefore + 1);
    }
    world_.Release(soldier);
  }
  services_.networked = false;
}

// Each row changes one condition against a plain arm hit. The shooter is of team 1, so an AI of
// team 1 takes nothing, while teams 2 and 3 take the normal amount. Squad mode 2 replaces the
// amount with the AI's fixed damage, but only for a player's shot at an AI that is not in state 3
// and has no archetype flag.
TEST_F(HitSoldier, SwitchesTeamsAndTheSquadModeDecideTheAmount) {
  struct Row {
    const char* name;
    HitSoldierShot shot;
    bool oneShot;
    bool headOnly;
    int32_t aiTeam;
    bool byPlayer;
    int32_t squadMode;
    uint32_t state;
    bool archetype;
    float taken;
  };
  const float arm = hitworld::kBulletDamage * 2.0f;
  const Row rows[] = {
      {"the one-shot switch", kSoldierArm, true, false, 3, false, 0, 2, false, 100.0f},
      {"head-only, an arm", kSoldierArm, false, true, 3, false, 0, 2, false, 0.0f},
      {"head-only, the head", kSoldierHead, false, true, 3, false, 0, 2, false, 12.5f},
      {"a shooter of the AI's team", kSoldierArm, false, false, 1, true, 0, 2, false, 0.0f},
      {"a shooter of the other team", kSoldierArm, false, false, 2, true, 0, 2, false, arm},
      {"an AI of no team", kSoldierArm, false, false, 3, true, 0, 2, false, arm},
      {"squad mode 2", kSoldierArm, false, false, 3, true, 2, 2, false, 42.0f},
      {"squad mode 2, state 3", kSoldierArm, false, false, 3, true, 2, 3, false, arm},
      {"squad mode 2, an archetype", kSoldierArm, false, false, 3, true, 2, 2, true, arm},
      {"squad mode 2, no player", kSoldierArm, false, false, 3, false, 2, 2, false, arm},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row sets all three switches, so nothing carries over from the row before.
    services_.oneShot = row.oneShot;
    services_.headOnly = row.headOnly;
    services_.squadMode = row.squadMode;
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    soldier->AI().SetTeam(row.aiTeam);
    soldier->AI().GetStatus().state = row.state;
    // Set in every row, and equal to no other expected amount, so a 42 can only come from the
    // squad rule.
    soldier->AI().GetStatus().fixedDamage = 42.0f;
    soldier->AI().SetArchetypeFlag(row.archetype);
    ASSERT_NE(Shoot(row.shot, row.byPlayer ? shooter_.get() : nullptr, -1,
                    HitSoldierStateFor(95.0f)),
              nullptr);
    EXPECT_FLOAT_EQ(Taken(*soldier), row.taken);
    world_.Release(soldier);
  }
}

// The statistic's amount is the running count within the window: the first three hits give 1, 2,
// 3, the hit after the window closes gives 1, and the hit that reopens it gives 1 again.
TEST_F(HitSoldier, HitsOfAWindowCountTogetherAndTheUpdateClosesIt) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  // Five arm hits at twice the bullet's damage could use up the normal 100 health, and a dead
  // soldier would spoil the counts.
  soldier->AI().GetStatus().health = 10000.0f;
  // A bullet of value 1 opens the window; hits while it is open count up.
  ASSERT_NE(Shoot(kSoldierArm, shooter_.get(), 1), nullptr);
  EXPECT_FLOAT_EQ(soldier->HitCountWindow(), CSoldier::kHitCountWindow);
  ASSERT_NE(Shoot(kSoldierArm, shooter_.get(), 0), nullptr);
  soldier->Update(0.1f);
  // The update takes its time step off the window, here 0.1 from 0.25. The second hit came with no
  // time passed in between.
  EXPECT_FLOAT_EQ(soldier->HitCountWindow(), 0.15f);
  // The update above has posed the skeleton, so from here on the shots must aim at the scaled arm.
  ASSERT_NE(Shoot(kAnimatedSoldierArm, shooter_.get(), 0), nullptr);
  soldier->Update(1.0f);
  // A step longer than the remaining 0.15 stops at exactly zero and does not go negative.
  EXPECT_EQ(soldier->HitCountWindow(), 0.0f);
  // Closed: a hit counts alone; a new window starts its count afresh.
  ASSERT_NE(Shoot(kAnimatedSoldierArm, shooter_.get(), 0), nullptr);
  ASSERT_NE(Shoot(kAnimatedSoldierArm, shooter_.get(), 1), nullptr);
  std::vector<int32_t> counts;
  for (const auto& stat : services_.stats) {
    // Filtered by kind because other statistics land in the same list; the order of recording is
    // kept, so the sequence can be compared.
    if (stat.stat == kStatHitsByZoneGroup) counts.push_back(stat.amount);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3, 1, 1}));
  world_.Release(soldier);
}

// Hits with a category 8 weapon count at most once per quarter second: 10.0 - 9.9 = 0.1 is too
// soon, 10.0 - 9.7 = 0.3 is enough. A shooter with no earlier hit counts at once, and so does one
// whose last hit lies in the future (50.0 against a clock of 0.1). The rifle has no such limit.
// The rows at 31 and 29 bracket the distance that separates a far kill from a close one, and a
// head kill earns the head feat instead of the close one.
TEST_F(HitSoldier, ALocalShootersStatisticsAndFeats) {
  struct Row {
    const char* name;
    HitSoldierShot shot;
    uint32_t weapon;
    bool neverCounted;
    double lastCounted;
    double now;
    float health;           // the soldier's before the hit
    float shooterDistance;  // from the soldier
    bool teamMates;
    uint32_t flags;         // the shooter's
    uint32_t state;         // the AI's
    bool dedicated;
    bool hitCounted;
    bool killCounted;
    uint32_t feats;
  };
  const uint32_t eight = RecordingServices::kCategoryEightType;
  const Row rows[] = {
      {"a head hit", kSoldierHead, kRifle, false, 9.9, 10.0, 100, 5, false, 0, 2, false, true,
       false, kFeatHeadOrFarHit},
      {"an arm hit", kSoldierArm, kRifle, false, 9.9, 10.0, 100, 5, false, 0, 2, false, true,
       false, 0},
      {"category 8 within a quarter second", kSoldierArm, eight, false, 9.9, 10.0, 100, 5, false,
       0, 2, false, false, false, 0},
      {"category 8 after it", kSoldierArm, eight, false, 9.7, 10.0, 100, 5, false, 0, 2, false,
       true, false, 0},
      {"category 8 never counted", kSoldierArm, eight, true, 0.0, 0.1, 100, 5, false, 0, 2,
       false, true, false, 0},
      {"category 8 after a level restart", kSoldierArm, eight, false, 50.0, 0.1, 100, 5, false,
       0, 2, false, true, false, 0},
      {"team-mates in a team game", kSoldierArm, kRifle, false, 0.0, 10.0, 100, 5, true, 0, 2,
       false, false, false, 0},
      {"a shooter whose hits go uncounted", kSoldierHead, kRifle, false, 0.0, 10.0, 100, 5,
       false, CSoldier::kUncountedFlag, 2, false, false, false, 0},
      {"an AI in state 3", kSoldierHead, kRifle, false, 0.0, 10.0, 100, 5, false, 0, 3, false,
       false, false, 0},
      {"on a dedicated server", kSoldierHead, kRifle, false, 0.0, 10.0, 100, 5, false, 0, 2,
       true, false, false, 0},
      {"a far kill", kSoldierChest, kRifle, false, 0.0, 10.0, 1, 31, false, 0, 2, false, true,
       true, kFeatHeadOrFarHit},
      {"a close kill", kSoldierChest, kRifle, false, 0.0, 10.0, 1, 29, false, 0, 2, false, true,
       true, kFeatCloseKill},
      {"a close kill in the head", kSoldierHead, kRifle, false, 0.0, 10.0, 1, 5, false, 0, 2,
       false, true, true, kFeatHeadOrFarHit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_.Clear();
    services_.now = row.now;
    services_.teamGame = row.teamMates;
    // A dedicated server is modelled as networked and server together; both are reset by the rows
    // that follow.
    services_.networked = services_.server = row.dedicated;
    // The shooter gets the address of this local weapon, so it must stay alive until the shot has
    // been handled.
    auto weapon = hitworld::MakeWeapon(row.weapon);
    shooter_->weapon = &weapon->weapon;
    // Clearing means "never counted", which differs from a hit marked at time 0.0. The shooter is
    // shared by the rows, so its mark and its flags are wiped before the row's own are set.
    shooter_->LastCountedHit().Clear();
    if (!row.neverCounted) shooter_->LastCountedHit().Mark(row.lastCounted);
    shooter_->ClearFlags(0xFFFFFFFFu);
    shooter_->SetFlags(row.flags);
    // The feats measure from the shooter's position. The bullet itself is launched 10 m away in
    // every row, so only this line makes a kill far or close.
    shooter_->SetPosition(RQ::Vector3(0.0f, row.shooterDistance, 1.0f));
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    // Team-mates need the AI on the shooter's own team as well as the team game switch set above;
    // otherwise the AI is put on the other side.
    soldier->AI().SetTeam(row.teamMates ? shooter_->GetTeam() : 2);
    soldier->AI().GetStatus().state = row.state;
    soldier->AI().GetStatus().health = row.health;
    ASSERT_NE(Shoot(row.shot, shooter_.get(), -1, HitSoldierStateFor(95.0f)), nullptr);
    const int32_t category = services_.GetWeaponStatCategory(row.weapon);
    const int32_t group = HitZoneStatGroup(row.shot.zone);
    EXPECT_EQ(Counted({3, kStatHitsByZoneGroup, group, 1}), row.hitCounted);
    // Exactly one local record for a counted hit, even when the hit also kills.
    EXPECT_EQ(services_.localStats.size(), row.hitCounted ? 1u : 0u);
    if (row.hitCounted && !services_.localStats.empty()) {
      // The local statistics carry index 0 where the shared ones carry the player index 3, and are
      // keyed by weapon category, not by zone group.
      EXPECT_EQ(services_.localStats[0], (RecordingServices::Stat{0, kStatHitsByWeapon,
                                                                  category, 1}));
    }
    EXPECT_EQ(Counted({3, kStatKillsByWeapon, category, 1}), row.killCounted);
    // A head kill is an extra statistic beside the weapon's kill; a head hit that does not kill
    // leaves it uncounted.
    EXPECT_EQ(Counted({3, kStatHeadKills, 0, 1}), row.killCounted && IsHeadHitZone(row.shot.zone));
    EXPECT_EQ(services_.feats, row.feats);
    world_.Release(soldier);
  }
}

// The voice follows the victim's team: 2 gives kVoiceKilledAxis, 1 gives kVoiceKilledAllied. A
// victim of the killer's own team, or one that survives (a chest hit takes 70 of 100), gives none.
TEST_F(HitSoldier, ASoldierKillerOfTheOtherSideSpeaksAndAMissFliesOn) {
  struct Row {
    int32_t victimTeam;
    int32_t killerTeam;
    float health;
    std::vector<int32_t> voices;
  };
  const Row rows[] = {{2, 1, 1.0f, {CSoldier::kVoiceKilledAxis}},
                      {1, 2, 1.0f, {CSoldier::kVoiceKilledAllied}},
                      {1, 1, 1.0f, {}},
                      {2, 1, 100.0f, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.victimTeam) + " by " + std::to_string(row.killerTeam));
    services_.Clear();
    // At y = 30 the killer stands behind the launch point at y = 10, so its bullet flies away from
    // it.
    CSoldier* killer = world_.MakeSoldier(hitworld::kBareRecord,
                                          hitworld::Placement(0.0f, 30.0f, 0.0f, 0.0f));
    CSoldier* victim = Soldier();
    ASSERT_NE(killer, nullptr);
    ASSERT_NE(victim, nullptr);
    killer->AI().SetTeam(row.killerTeam);
    victim->AI().SetTeam(row.victimTeam);
    victim->AI().GetStatus().health = row.health;
    ASSERT_NE(Shoot(kSoldierChest, killer), nullptr);
    std::vector<int32_t> voices;
    for (const auto& voice : services_.voices) {
      // The speaker must be the killer, not the soldier that was hit.
      EXPECT_EQ(voice.speaker, static_cast<const void*>(killer));
      voices.push_back(voice.event);
    }
    EXPECT_EQ(voices, row.voices);
    world_.Release(victim);
    world_.Release(killer);
  }
  // A bullet that passes through the soldier's cylinder beside every zone flies on.
  hitworld::Target wallOwner;
  PhysicsKit::Collidable* wall = World::Wall(-2.0f, 1, &wallOwner);
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(Shoot(kSoldierMiss, shooter_.get()), nullptr);
  EXPECT_EQ(wallOwner.sources.size(), 1u);
  EXPECT_EQ(Taken(*soldier), 0.0f);
  // Passing through the cylinder sets the flag even though no zone was struck and no health was
  // lost.
  EXPECT_TRUE(soldier->AI().HitFlag());
  PhysicsKit::RemoveBody(wall);
  world_.Release(soldier);
}

// A shot fired point-blank strikes the soldier from within its hit-zone cylinder; the
// soldier's own shots, which start within its own cylinder, fly through it, even across its
// own arms and chest.
TEST_F(HitSoldier, APointBlankShotStrikesAndTheSoldiersOwnShotsFlyThroughIt) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  // Its own bullet, from a muzzle at its right arm across its chest to a wall on its left.
  hitworld::Target wallOwner;
  PhysicsKit::Collidable* wall =
      PhysicsKit::AddBox({0.02f, 3.0f, 3.0f}, {-2.0f, 0.0f, 0.0f}, PhysicsKit::Quat{}, 0.0f, 1);
  ASSERT_NE(wall, nullptr);
  // The cast to CGameObject* comes before the cast to an integer, so that reading the property
  // back as a CGameObject* gives the right address even if that base is not at the start of
  // Target.
  wall->SetProperty(PhysicsKit::kPropertyOwner,
                    reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(&wallOwner)));
  ASSERT_NE(World::Shoot(RQ::Vector3(0.3f, 0.05f, 1.5f), RQ::Vector3(-1.0f, 0.0f, 0.0f), soldier),
            nullptr);
  EXPECT_EQ(Taken(*soldier), 0.0f);
  // Unlike a stranger's near miss, the soldier's own bullet does not even raise the hit flag.
  EXPECT_FALSE(soldier->AI().HitFlag());
  EXPECT_EQ(wallOwner.sources.size(), 1u);
  PhysicsKit::RemoveBody(wall);
  // Another's, from a muzzle 0.3 before its chest.
  ASSERT_NE(World::Shoot(kSoldierChest.at + RQ::Vector3(0.0f, 0.3f, 0.0f),
                         RQ::Vector3(0.0f, -1.0f, 0.0f), shooter_.get()),
            nullptr);
  // Any loss will do: the point of this check is that a bullet starting inside the cylinder is not
  // ignored.
  EXPECT_GT(Taken(*soldier), 0.0f);
  world_.Release(soldier);
}

// The newest thrown object under the scene root.
CThrownObject* HitSoldierNewestThrown() {
  // Returns the first thrown object in sibling order, which is the newest only as long as new
  // children are linked in front of older ones. Null when there is none.
  for (CGameObject* child = SceneRoot::RootPointer()->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    CStaticObject* object = child->AsStaticObject();
    if (object != nullptr && object->AsThrownObject() != nullptr) return object->AsThrownObject();
  }
  return nullptr;
}

// The spin axis is up crossed with the direction, made unit length: (0.6, 0.8, 0) gives (-0.8,
// 0.6, 0). A vertical toss has no horizontal part and so no spin. A zero, NaN or infinite velocity
// falls back to straight up, as it cannot be normalised.
TEST(HitSoldierToss, TheDirectionIsTheVelocitysOrUpAndTheSpinItsHorizontalPerpendicular) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    RQ::Vector3 velocity, direction, spin;
  };
  const Row rows[] = {
      {"along x", {4, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {"level and slanted", {3, 4, 0}, {0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}},
      {"rising", {0, 2, 2}, {0, 0.70710677f, 0.70710677f}, {-1, 0, 0}},
      {"none", {0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
      {"straight down", {0, 0, -3}, {0, 0, -1}, {0, 0, 0}},
      {"not a number", {nan, 1, 0}, {0, 0, 1}, {0, 0, 0}},
      {"endless", {inf, 0, 0}, {0, 0, 1}, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RQ::Vector3 direction, spin;
    CharacterTossAxes(row.velocity, &direction, &spin);
    // A NaN result fails EXPECT_NEAR too, so the last two rows also prove that bad input does not
    // leak through.
    EXPECT_NEAR(direction.x, row.direction.x, 1e-6f);
    EXPECT_NEAR(direction.y, row.direction.y, 1e-6f);
    EXPECT_NEAR(direction.z, row.direction.z, 1e-6f);
    EXPECT_NEAR(spin.x, row.spin.x, 1e-6f);
    EXPECT_NEAR(spin.y, row.spin.y, 1e-6f);
    EXPECT_NEAR(spin.z, row.spin.z, 1e-6f);
  }
}

TEST_F(HitSoldier, ADropLeavesFromTheHelmetJointOrTheBodyAndIsTossedWithoutNaN) {
  struct Row {
    const char* name;
    uint32_t record;
    RQ::Vector3 velocity;
    bool atJoint;
    bool spins;
  };
  const Row rows[] = {
      {"a level flight", hitworld::kHelmetRecord, {0, -30, 0}, true, true},
      {"no velocity", hitworld::kHelmetRecord, {0, 0, 0}, true, false},
      {"a vertical velocity", hitworld::kHelmetRecord, {0, 0, 5}, true, false},
      {"no drop joint", hitworld::kSmallSkeletonRecord, {1, 0, 0}, false, true},
  };
  // Off the origin and turned, so a drop placed in local instead of world space would show.
  const RQ::Matrix4 placement = hitworld::Placement(2.0f, 3.0f, 0.0f, 0.5f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CAvatarBody* body = world_.MakeBody(row.record, placement);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->DropHeldItem(row.velocity));
    EXPECT_FALSE(body->DropModelLost()) << "the body's caller marks it";
    CThrownObject* thrown = HitSoldierNewestThrown();
    ASSERT_NE(thrown, nullptr);
    EXPECT_EQ(thrown->Parent(), SceneRoot::RootPointer());
    EXPECT_EQ(thrown->Mode(), kThrownPhysical);
    EXPECT_NE(thrown->Flags() & CThrownObject::kFadeOutBit, 0);
    // Without a drop joint the object starts at the body's own origin, the translation row of its
    // placement.
    RQ::Vector3 expected = placement.Row(3);
    if (row.atJoint) {
      // JO_helmet stands 1.85 above the feet.
      expected = expected + placement.Row(2) * 1.85f;
    }
    const RQ::Vector3 at = thrown->WorldMatrix().Row(3);
    EXPECT_NEAR(at.x, expected.x, 1e-4f);
    EXPECT_NEAR(at.y, expected.y, 1e-4f);
    EXPECT_NEAR(at.z, expected.z, 1e-4f);
    ASSERT_NE(thrown->Body(), nullptr);
    ASSERT_TRUE(thrown->Body()->HasBody());
    const PhysicsKit::Vec3 v = PhysicsKit::LinearVelocity(thrown->Body()->Body());
    const PhysicsKit::Vec3 w = PhysicsKit::AngularVelocity(thrown->Body()->Body());
    // The rows without a horizontal velocity are the ones at risk here: normalising a zero vector
    // would put NaN into the physics body.
    for (float c : {v.x, v.y, v.z, w.x, w.y, w.z}) {
      EXPECT_TRUE(std::isfinite(c));
    }
    EXPECT_GT(v.z, 0.0f) << "always some lift";
    // No horizontal velocity must give exactly no sideways motion and no rotation, leaving just
    // the lift checked above.
    if (!row.spins) {
      EXPECT_EQ(v.x, 0.0f);
      EXPECT_EQ(v.y, 0.0f);
      EXPECT_EQ(w.x, 0.0f);
      EXPECT_EQ(w.y, 0.0f);
      EXPECT_EQ(w.z, 0.0f);
    }
    // Once is once: the second drop of a body is the caller's to refuse, DropHeldItemOnce
    // marks the model lost whatever happens.
    EXPECT_TRUE(body->DropHeldItemOnce(row.velocity));
    EXPECT_TRUE(body->DropModelLost());
    // Once the mark is set, plain DropHeldItem refuses as well; before it, the same body could be
    // dropped from twice.
    EXPECT_FALSE(body->DropHeldItem(row.velocity));
    EXPECT_FALSE(body->DropHeldItemOnce(row.velocity));
    world_.Release(body);
  }
}

// A failed drop leaves the model in place for both kinds of character, so it can be tried again.
// DropHeldItemOnce is the exception: it marks the model lost even when nothing could be thrown.
TEST_F(HitSoldier, NoDropWithoutAModelOrAThrownObject) {
  CAvatarBody* bare = world_.MakeBody(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(bare->DropHeldItem(RQ::Vector3(1, 0, 0)));
  CSoldier* soldier = Soldier(hitworld::kHelmetRecord);
  CAvatarBody* body = world_.MakeBody(hitworld::kHelmetRecord, hitworld::Placement(0, 0, 0, 0));
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(body, nullptr);
  // A full pool of thrown objects gives none: nothing is lost.
  std::vector<CStaticObject*> filling;
  while (CStaticObject* object = SpawnStaticObject(hitworld::kHelmetModel, nullptr, -1)) {
    filling.push_back(object);
  }
  // Equality with the capacity shows that the loop ended on a full pool and not on some other
  // failure to spawn.
  ASSERT_EQ(static_cast<int32_t>(filling.size()), ThrownObjectPool().Capacity());
  EXPECT_FALSE(body->DropHeldItem(RQ::Vector3(1, 0, 0)));
  EXPECT_FALSE(body->DropModelLost());
  EXPECT_FALSE(soldier->DropHeldItem(RQ::Vector3(1, 0, 0)));
  EXPECT_FALSE(soldier->DropModelLost());
  EXPECT_FALSE(body->DropHeldItemOnce(RQ::Vector3(1, 0, 0)));
  EXPECT_TRUE(body->DropModelLost());
  for (CStaticObject* object : filling) object->Destroy(0);
  // Destroyed objects are released later, so the flush is needed to free their slots before the
  // next drop.
  DeferredRelease::FlushAll();
  // The earlier refusal did not use up the soldier's model: with room in the pool the drop
  // succeeds, and only now is it marked lost.
  EXPECT_TRUE(soldier->DropHeldItem(RQ::Vector3(1, 0, 0)));
  EXPECT_TRUE(soldier->DropModelLost());
  EXPECT_FALSE(soldier->DropHeldItem(RQ::Vector3(1, 0, 0)));
  world_.Release(soldier);
  world_.Release(body);
  world_.Release(bare);
}

}  // namespace
