// The avatar body's hit response on real data and real flights: the generator's soldier
// skeleton and hit boxes read through the resource reader into the character factory, bullets
// of the projectile manager cast through a Bullet world with the game's collision filter. The
// zone of a table of rays (also written for the numpy oracle of tests/oracles), cover by the
// same segment's later hits, the zone multipliers, the knock-off of the drop model, the
// statistics of a local shooter with the quarter-second rules, and the dedicated server's score
// counters.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "hit_world.h"
#include "support/oracle_vector_file.h"

namespace {

using hitworld::RecordingServices;
using hitworld::TestPlayer;
using hitworld::TestShooter;
using hitworld::World;

// A ray against a body, in the body's own frame (facing +y, its right +x, z up): where it
// starts and where it flies, and the zone it must strike (-1: none).
struct HitBodyRay {
  const char* name;
  RQ::Vector3 from;
  RQ::Vector3 flight;
  int32_t zone;
};

const HitBodyRay kHitBodyRays[] = {
    {"head front", {0.0f, 1.5f, 1.68f}, {0, -1, 0}, 1},
    {"head back", {0.0f, -1.5f, 1.68f}, {0, 1, 0}, 0},
    {"hips from behind", {0.05f, -1.5f, 1.0f}, {0, 1, 0}, 19},
    {"hips front", {0.05f, 1.5f, 1.0f}, {0, -1, 0}, 20},
    {"chest from the side", {1.5f, 0.0f, 1.4f}, {-1, 0, 0}, 12},
    {"left upper arm", {-0.35f, 1.5f, 1.55f}, {0, -1, 0}, 5},
    {"right forearm", {0.62f, 1.5f, 1.55f}, {0, -1, 0}, 7},
    {"left thigh", {-0.1f, 1.5f, 0.7f}, {0, -1, 0}, 15},
    {"right calf", {0.1f, 1.5f, 0.3f}, {0, -1, 0}, 17},
    {"right foot", {0.1f, 1.5f, 0.05f}, {0, -1, 0}, 16},
    {"past the hips", {0.5f, 1.5f, 1.0f}, {0, -1, 0}, -1},
    {"the head beyond 3.0", {0.0f, 3.3f, 1.68f}, {0, -1, 0}, -1},
    {"the head within 3.0", {0.0f, 3.1f, 1.68f}, {0, -1, 0}, 1},
    {"from inside the hips", {0.0f, 0.0f, 1.0f}, {0, 1, 0}, -1},
    {"down across the chest", {0.6f, 0.6f, 2.2f}, {-0.5145f, -0.5145f, -0.6860f}, 12},
};

// The two places the table is cast at: the origin, and turned and moved.
struct HitBodyPose {
  const char* name;
  float x, y, z, heading;
};
const HitBodyPose kHitBodyPoses[] = {{"at the origin", 0, 0, 0, 0},
                                     {"turned and moved", 3.0f, -2.0f, 0.5f, 1.0f}};

RQ::Vector3 HitBodyToWorld(const RQ::Matrix4& m, const RQ::Vector3& local, bool point) {
  RQ::Vector3 out = m.Row(0) * local.x + m.Row(1) * local.y + m.Row(2) * local.z;
  return point ? out + m.Row(3) : out;
}

class HitBody : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    PlayerTuning& tuning = GetPlayerTuning();
    tuning.bodyHitFactor1 = 2.0f;
    tuning.bodyHitFactor2 = 3.0f;
    tuning.bodyHitFactor3 = 5.0f;
    tuning.bodyHitFactor4 = 7.0f;
  }
  void TearDown() override {
    world_.TearDown();
    SetPlayerServices(nullptr);
  }

  // A body of the record at the origin facing +y, owned by the victim and reset for a life.
  CAvatarBody* Body(uint32_t record = hitworld::kBareRecord) {
    CAvatarBody* body = world_.MakeBody(record, hitworld::Placement(0, 0, 0, 0));
    if (body != nullptr) {
      const RQ::Matrix4 placed = body->WorldMatrix();
      body->SetOwner(&victim_, -1);
      body->ResetForSpawn();
      body->SetTransform(placed);
    }
    return body;
  }
  // A bullet from 10 m along the ray's line, at the body standing at the origin.
  static CProjectileBullet* ShootAlong(const HitBodyRay& ray, CGameObject* shooter) {
    return World::Shoot(ray.from - ray.flight * 8.5f, ray.flight, shooter);
  }
  // The same with the generator's state set between the launch and the flight.
  static CProjectileBullet* ShootAlongAt(const HitBodyRay& ray, uint32_t randomState) {
    CProjectileBullet* bullet = World::Launch(ray.from - ray.flight * 8.5f, ray.flight, nullptr);
    RandomSetState(randomState);
    if (bullet != nullptr) bullet->PostPhysicsUpdate(1.0f);
    return bullet;
  }
  static const HitBodyRay& Ray(const char* name) {
    for (const HitBodyRay& ray : kHitBodyRays) {
      if (std::string(ray.name) == name) return ray;
    }
    ADD_FAILURE() << name;
    return kHitBodyRays[0];
  }
  std::vector<CDamageMessage>& Delivered() { return victim_.receiver.messages; }

  RecordingServices services_;
  World world_;
  TestPlayer victim_;
};

TEST_F(HitBody, EachRayOfTheTableStrikesItsZoneWhereverTheBodyStands) {
  for (const HitBodyPose& pose : kHitBodyPoses) {
    const RQ::Matrix4 placement = hitworld::Placement(pose.x, pose.y, pose.z, pose.heading);
    CAvatarBody* body = world_.MakeBody(hitworld::kBareRecord, placement);
    ASSERT_NE(body, nullptr);
    for (const HitBodyRay& ray : kHitBodyRays) {
      SCOPED_TRACE(std::string(pose.name) + ", " + ray.name);
      const RQ::Vector3 from = HitBodyToWorld(placement, ray.from, true);
      const RQ::Vector3 flight = HitBodyToWorld(placement, ray.flight, false);
      CharacterZoneHit hit;
      const bool struck = body->CastHitZoneRay(from, from + flight * kCharacterZoneRayLength, &hit);
      ASSERT_EQ(struck, ray.zone >= 0);
      if (!struck) continue;
      const uint32_t side = CDamageMessage::SideOfFlight(body->WorldMatrix(), flight);
      EXPECT_EQ(static_cast<int32_t>(HitZoneOfJoint(hit.jointHash, side)), ray.zone);
      EXPECT_GT(hit.fraction, 0.0f);
      EXPECT_LT(hit.fraction, 1.0f);
      EXPECT_NEAR(hit.normal.Length(), 1.0f, 1e-5f);
      EXPECT_LT(Dot(hit.normal, flight), 0.0f) << "the entry face looks back at the ray";
    }
    world_.Release(body);
  }
}

TEST(OracleVectors, HitZoneRaysOfTheSampleSoldier) {
  VectorFile out("hit_zone_rays.txt");
  OPEN_OR_SKIP(out);
  RecordingServices services;
  SetPlayerServices(&services);
  World world;
  world.SetUp();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const HitZoneScaleFactors factors = CurrentHitZoneScaleFactors();
  out.Word("factors").Floats({factors.head, factors.torso, factors.arms, factors.legs}).End();
  for (const HitBodyPose& pose : kHitBodyPoses) {
    const RQ::Matrix4 placement = hitworld::Placement(pose.x, pose.y, pose.z, pose.heading);
    CAvatarBody* body = world.MakeBody(hitworld::kBareRecord, placement);
    ASSERT_NE(body, nullptr);
    const Kesta::Character::SkeletonInstance& skeleton = *body->GetSkeleton();
    out.Word("pose").Floats(body->WorldMatrix().m, 16).End();
    for (uint32_t joint = 0; joint < skeleton.JointCount(); ++joint) {
      const float* m = skeleton.MatrixOf(joint);
      ASSERT_NE(m, nullptr);
      out.Word("joint").Hex(skeleton.GetSkeleton()->GetJoint(joint).hash).Floats(m, 16).End();
    }
    for (const HitBodyRay& ray : kHitBodyRays) {
      const RQ::Vector3 from = HitBodyToWorld(placement, ray.from, true);
      const RQ::Vector3 flight = HitBodyToWorld(placement, ray.flight, false);
      const RQ::Vector3 to = from + flight * kCharacterZoneRayLength;
      CharacterZoneHit hit;
      const bool struck = body->CastHitZoneRay(from, to, &hit);
      const uint32_t side = CDamageMessage::SideOfFlight(body->WorldMatrix(), flight);
      out.Word("ray").Floats({from.x, from.y, from.z, to.x, to.y, to.z}).Int(struck ? 1 : 0);
      out.Hex(hit.jointHash)
          .Int(struck ? static_cast<int64_t>(HitZoneOfJoint(hit.jointHash, side)) : -1);
      out.Floats({hit.fraction, hit.normal.x, hit.normal.y, hit.normal.z, hit.point.x,
                  hit.point.y, hit.point.z})
          .End();
    }
    world.Release(body);
  }
  world.TearDown();
  SetPlayerServices(nullptr);
}

TEST_F(HitBody, ABulletTakesTheZoneUnlessTheSameSegmentMeetsCoverNearerToTheEntry) {
  struct Row {
    const char* name;
    float wallY;           // 0: no wall
    uint32_t filterWord;   // the wall's
    bool damaged;          // the victim took the hit
    bool wallReached;      // the bullet flew on to the wall
  };
  // The bullet flies along -y into the hips front; the cylinder's surface is at y = 0.75, the
  // zone's face at y = 0.13.
  const Row rows[] = {
      {"nothing else", 0.0f, 1, true, false},
      {"level geometry between the entry and the zone", 0.45f, 1, false, true},
      {"level geometry behind the body", -1.0f, 1, true, false},
      {"a collidable the cover word does not take", 0.45f, 6, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(CGameCollisionFilter::RayHits(hitworld::kPlayerBulletLayer, row.filterWord));
    Delivered().clear();
    victim_.health = 100.0f;
    CAvatarBody* body = Body();
    ASSERT_NE(body, nullptr);
    hitworld::Target wallOwner;
    PhysicsKit::Collidable* wall =
        row.wallY != 0.0f ? World::Wall(row.wallY, row.filterWord, &wallOwner) : nullptr;
    CProjectileBullet* bullet = ShootAlong(Ray("hips front"), nullptr);
    ASSERT_NE(bullet, nullptr);
    EXPECT_EQ(Delivered().size(), row.damaged ? 1u : 0u);
    EXPECT_EQ(wallOwner.sources.size(), row.wallReached ? 1u : 0u);
    EXPECT_EQ(body->LastHitZone(), row.damaged ? 20 : kHitZoneShapeNone);
    if (row.damaged && !Delivered().empty()) {
      const CDamageMessage& m = Delivered()[0];
      EXPECT_EQ(m.surface, 20u);
      EXPECT_EQ(m.jointHash, Crc32String("JO_pelvis"));
      EXPECT_NEAR(m.point.y, 0.13f, 1e-4f) << "the point where the zone was entered";
      EXPECT_FLOAT_EQ(m.amount, hitworld::kBulletDamage * 3.0f);
    }
    if (wall != nullptr) PhysicsKit::RemoveBody(wall);
    world_.Release(body);
  }
}

TEST_F(HitBody, ZonesScaleTheDamageByTheBodysTuning) {
  struct Row {
    const char* ray;
    bool multiplayer;
    float factor;
  };
  // Arms 1, legs and hips 2 (legs only in a networked multiplayer game, else halved), head 3
  // (no drop model to knock off here), the rest 4.
  const Row rows[] = {
      {"head front", false, 5.0f},      {"left upper arm", false, 2.0f},
      {"right forearm", true, 2.0f},    {"left thigh", false, 0.5f},
      {"right calf", true, 3.0f},       {"hips front", false, 3.0f},
      {"chest from the side", false, 7.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ray);
    services_.multiplayer = services_.networked = services_.server = row.multiplayer;
    Delivered().clear();
    victim_.health = 100.0f;
    CAvatarBody* body = Body();
    ASSERT_NE(body, nullptr);
    ASSERT_NE(ShootAlong(Ray(row.ray), nullptr), nullptr);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_FLOAT_EQ(Delivered()[0].amount, hitworld::kBulletDamage * row.factor);
    EXPECT_EQ(Delivered()[0].kind, kDamageBulletHit);
    world_.Release(body);
  }
}

TEST_F(HitBody, AHeadHitKnocksTheDropModelOffOnceAndHurtsLessThatTime) {
  struct Row {
    uint32_t randomState;  // RandomRange (0, 99) answers state % 99
    float firstFactor;
    bool dropped;
  };
  const Row rows[] = {{37, 0.75f, true}, {99 + 59, 0.75f, true}, {99 + 60, 1.0f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.randomState);
    Delivered().clear();
    victim_.health = 1000.0f;
    CAvatarBody* body = Body(hitworld::kHelmetRecord);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->DropModel(), static_cast<uint32_t>(hitworld::kHelmetModel));
    const int32_t thrownBefore = ThrownObjectPool().Used();
    ASSERT_NE(ShootAlongAt(Ray("head front"), row.randomState), nullptr);
    // A draw that would knock it off again.
    ASSERT_NE(ShootAlongAt(Ray("head back"), 37), nullptr);
    ASSERT_EQ(Delivered().size(), 2u);
    EXPECT_FLOAT_EQ(Delivered()[0].amount, hitworld::kBulletDamage * 5.0f * row.firstFactor);
    EXPECT_EQ(Delivered()[1].surface, 0u);
    EXPECT_FLOAT_EQ(Delivered()[1].amount, hitworld::kBulletDamage * 5.0f *
                                               (row.dropped ? 1.0f : 0.75f));
    EXPECT_TRUE(body->DropModelLost());
    EXPECT_EQ(ThrownObjectPool().Used(), thrownBefore + 1) << "one helmet, once";
    world_.Release(body);
  }
}

TEST_F(HitBody, OwnShotsFlyThroughAndDeadOrNonBulletHitsAreIgnored) {
  hitworld::Target wallOwner;
  PhysicsKit::Collidable* wall = World::Wall(-1.0f, 1, &wallOwner);
  CAvatarBody* body = Body();
  ASSERT_NE(body, nullptr);
  // The body's own player's bullet reaches the wall behind it.
  ASSERT_NE(ShootAlong(Ray("hips front"), &victim_), nullptr);
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(wallOwner.sources.size(), 1u);
  // A dead player's body stops the bullet and takes nothing.
  victim_.health = 0.0f;
  ASSERT_NE(ShootAlong(Ray("hips front"), nullptr), nullptr);
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(wallOwner.sources.size(), 1u);
  // A projectile that is not a bullet is ignored.
  victim_.health = 100.0f;
  class Grenade : public CProjectile {
   public:
    void PassThrough(ContactList&) override { ++passed; }
    int passed = 0;
  } grenade;
  ContactList contact;
  body->OnHitBy(&grenade, contact);
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(grenade.passed, 0);
  // A body without a player takes nothing either.
  body->SetOwner(nullptr, -1);
  ASSERT_NE(ShootAlong(Ray("hips front"), nullptr), nullptr);
  EXPECT_TRUE(Delivered().empty());
  PhysicsKit::RemoveBody(wall);
  world_.Release(body);
}

TEST_F(HitBody, ALocalShootersHitsCountOnceAQuarterSecondForTheLimitedWeapons) {
  struct Row {
    const char* name;
    uint32_t weapon;
    bool teamGame;
    int32_t shooterTeamByte;  // the shooter's team is the byte + 1 in multiplayer
    bool multiplayer;
    bool neverCounted;
    double lastCounted;
    double now;
    bool counted;
  };
  constexpr uint32_t kRifle = 0x21;
  const Row rows[] = {
      {"a rifle within the quarter second", kRifle, false, 0, false, false, 9.9, 10.0, true},
      {"the rifle grenade within it", CAvatarBody::kRifleGrenadeType, false, 0, false, false,
       9.9, 10.0, false},
      {"the other limited type within it", CAvatarBody::kSecondLimitedType, false, 0, false,
       false, 9.8, 10.0, false},
      {"the rifle grenade after it", CAvatarBody::kRifleGrenadeType, false, 0, false, false,
       9.7, 10.0, true},
      {"the rifle grenade never counted", CAvatarBody::kRifleGrenadeType, false, 0, false,
       true, 0.0, 0.1, true},
      {"the rifle grenade after a level restart", CAvatarBody::kRifleGrenadeType, false, 0,
       false, false, 100.0, 0.1, true},
      {"a team-mate in a team game", kRifle, true, 0, true, false, 0.0, 10.0, false},
      {"an enemy in a team game", kRifle, true, 1, true, false, 0.0, 10.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_.Clear();
    services_.teamGame = row.teamGame;
    services_.multiplayer = row.multiplayer;
    services_.slotTeamByte = row.shooterTeamByte;
    services_.now = row.now;
    Delivered().clear();
    victim_.health = 100.0f;
    victim_.team = 1;
    auto shooter = std::make_unique<TestShooter>();
    shooter->m_playerIndex = 2;
    auto weapon = hitworld::MakeWeapon(row.weapon);
    shooter->weapon = &weapon->weapon;
    if (!row.neverCounted) shooter->LastCountedHit().Mark(row.lastCounted);
    CAvatarBody* body = Body();
    ASSERT_NE(body, nullptr);
    const uint32_t selections = body->Selections();
    ASSERT_NE(ShootAlong(Ray("left thigh"), shooter.get()), nullptr);
    ASSERT_EQ(Delivered().size(), 1u) << "the damage is delivered either way";
    const int32_t category = services_.GetWeaponStatCategory(row.weapon);
    if (row.counted) {
      EXPECT_EQ(services_.stats, (std::vector<RecordingServices::Stat>{{2, 1, 3, 1}}));
      EXPECT_EQ(services_.localStats,
                (std::vector<RecordingServices::Stat>{{0, 2, category, 1}}));
      EXPECT_EQ(shooter->LastCountedHit().Seconds(), row.now);
    } else {
      EXPECT_TRUE(services_.stats.empty());
      EXPECT_TRUE(services_.localStats.empty());
    }
    EXPECT_EQ(services_.voices, (std::vector<RecordingServices::Voice>{{0, body, 3}}));
    // The hit reaction was chosen and played (on the base layer).
    EXPECT_EQ(body->PreviousAction(), CAvatarBody::kHitAction);
    EXPECT_EQ(body->Selections(), selections + 1u);
    world_.Release(body);
  }
}

TEST_F(HitBody, AOneShotChargeTakesTheWholeHealthAndTheKillCountsOffline) {
  struct Row {
    const char* name;
    bool networked;
    bool server;
    bool killDelivered;
    bool killCounted;
  };
  const Row rows[] = {{"off-line", false, false, true, true},
                      {"on a networked client", true, false, false, false},
                      {"on a networked host", true, true, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_.Clear();
    services_.networked = row.networked;
    services_.server = row.server;
    Delivered().clear();
    victim_.health = 64.0f;
    auto shooter = std::make_unique<TestShooter>();
    shooter->m_playerIndex = 5;
    shooter->SetOneShotCharges(1);
    auto weapon = hitworld::MakeWeapon(0x23);
    shooter->weapon = &weapon->weapon;
    CAvatarBody* body = Body();
    ASSERT_NE(body, nullptr);
    ASSERT_NE(ShootAlong(Ray("left upper arm"), shooter.get()), nullptr);
    EXPECT_EQ(shooter->OneShotCharges(), 0);
    ASSERT_EQ(Delivered().size(), row.killDelivered ? 1u : 0u);
    if (row.killDelivered) {
      EXPECT_FLOAT_EQ(Delivered()[0].amount, 64.0f);
    }
    const RecordingServices::Stat kill{5, 3, 0x23 % 16, 1};
    bool counted = false;
    for (const auto& stat : services_.stats) counted = counted || stat == kill;
    EXPECT_EQ(counted, row.killCounted);
    // A dead player's body plays no hit reaction; a living one does.
    EXPECT_EQ(body->PreviousAction(), row.killDelivered ? 0 : CAvatarBody::kHitAction);
    world_.Release(body);
  }
}

TEST_F(HitBody, TheDedicatedServerCountsIntoTheNetworkedPlayersScoreCounters) {
  services_.networked = services_.server = services_.multiplayer = true;
  TestPlayer shooter;
  shooter.slot = 4;
  RecordingServices::NetRecord* shooterRecord = services_.AddRecord(&shooter);
  RecordingServices::NetRecord* victimRecord = services_.AddRecord(&victim_);
  struct Row {
    const char* name;
    uint32_t weapon;
    const char* ray;
    bool sameTeam;
    double now;
    float health;
    std::vector<RecordingServices::Score> shooterEvents;
    std::vector<RecordingServices::Score> victimEvents;
  };
  const uint32_t grenade = CAvatarBody::kRifleGrenadeType;
  const int32_t grenadeCategory = static_cast<int32_t>(grenade % 16);
  const Row rows[] = {
      {"a head hit", 0x21, "head front", false, 1.0, 100.0f, {{1, 1, 0}}, {}},
      {"a team-mate's hit counts too", 0x21, "left thigh", true, 1.05, 100.0f, {{1, 1, 3}}, {}},
      {"a rifle grenade's first", grenade, "right calf", false, 2.0, 100.0f,
       {{1, grenadeCategory, 4}}, {}},
      {"and its second within a quarter second", grenade, "right calf", false, 2.2, 100.0f,
       {}, {}},
      {"a kill", 0x21, "hips front", false, 3.0, 1.0f, {{1, 1, 5}, {3, 1, -1}},
       {{10, -1, -1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_.Clear();
    services_.now = row.now;
    auto weapon = hitworld::MakeWeapon(row.weapon);
    shooter.weapon = &weapon->weapon;
    shooter.team = row.sameTeam ? victim_.team : victim_.team + 1;
    victim_.health = row.health;
    CAvatarBody* body = Body();
    ASSERT_NE(body, nullptr);
    ASSERT_NE(ShootAlong(Ray(row.ray), &shooter), nullptr);
    EXPECT_EQ(Delivered().size() > 0, true);
    EXPECT_EQ(shooterRecord->events, row.shooterEvents);
    EXPECT_EQ(victimRecord->events, row.victimEvents);
    // A networked shooter is no local player: the statistics take nothing.
    EXPECT_TRUE(services_.stats.empty());
    EXPECT_TRUE(services_.localStats.empty());
    world_.Release(body);
  }
  // A shooter without a session record counts nothing, and the victim's death still counts.
  TestPlayer stranger;
  victim_.health = 1.0f;
  services_.Clear();
  CAvatarBody* body = Body();
  ASSERT_NE(body, nullptr);
  ASSERT_NE(ShootAlong(Ray("hips front"), &stranger), nullptr);
  EXPECT_TRUE(shooterRecord->events.empty());
  EXPECT_EQ(victimRecord->events, (std::vector<RecordingServices::Score>{{10, -1, -1}}));
  world_.Release(body);
}

int gHitBodyVolumeCalls = 0;
void HitBodyVolumeCallback(CGameObject*, CGameObject*) { ++gHitBodyVolumeCalls; }

TEST_F(HitBody, ABulletReportedByAPlayersVolumeGoesOnToStrikeABodyInTheSameFlight) {
  // A ray word of 0 meets every layer: the volume's and the body's phantom.
  constexpr uint8_t kEveryLayer = 0;
  TestPlayer bystander;
  bystander.SetPosition(RQ::Vector3(0.0f, 5.0f, 1.0f));
  CPlayerBulletVolume volume;
  volume.SetUp(&bystander, CPlayerBulletVolume::kPlayerLayer, CPlayerBulletVolume::kPlayerRadius,
               0.5f, &HitBodyVolumeCallback);
  volume.Update(1.0f);
  gHitBodyVolumeCalls = 0;
  CAvatarBody* body = Body();
  ASSERT_NE(body, nullptr);
  const HitBodyRay& ray = Ray("head front");
  ASSERT_NE(World::Shoot(ray.from - ray.flight * 8.5f, ray.flight, nullptr, kEveryLayer),
            nullptr);
  EXPECT_EQ(gHitBodyVolumeCalls, 1);
  ASSERT_EQ(Delivered().size(), 1u);
  EXPECT_EQ(Delivered()[0].surface, 1u);
  // Released, the volume lets the next bullet by unseen, and the body is struck again.
  volume.Release();
  ASSERT_NE(World::Shoot(ray.from - ray.flight * 8.5f, ray.flight, nullptr, kEveryLayer),
            nullptr);
  EXPECT_EQ(gHitBodyVolumeCalls, 1);
  EXPECT_EQ(Delivered().size(), 2u);
  world_.Release(body);
}

TEST_F(HitBody, OutsideABulletsCastTheRayStartsAtTheContactsPoint) {
  CAvatarBody* body = Body();
  ASSERT_NE(body, nullptr);
  CProjectileBullet* bullet =
      World::Launch(RQ::Vector3(0.0f, 5.0f, 1.68f), RQ::Vector3(0.0f, -1.0f, 0.0f), nullptr);
  ASSERT_NE(bullet, nullptr);
  CDamageMessage message;
  message.point = RQ::Vector3(0.0f, 1.0f, 1.68f);
  RQ::Vector3 point, normal;
  ASSERT_TRUE(body->TestHitZones(bullet, message, &point, &normal));
  EXPECT_EQ(message.surface, 1u);
  EXPECT_NEAR(point.y, 0.13f, 1e-4f);
  EXPECT_NEAR(normal.y, 1.0f, 1e-5f);
  world_.Release(body);
}

}  // namespace

namespace {

// A shot fired point-blank starts its cast within the body's hit-zone cylinder (radius 0.75;
// the cast begins 0.25 behind the muzzle): it strikes the zone all the same, on either side of
// the cylinder's edge.
TEST_F(HitBody, APointBlankShotStrikesFromWithinTheCylinderAndAtItsEdge) {
  CAvatarBody* body = Body();
  ASSERT_NE(body, nullptr);
  TestShooter shooter;
  struct PointBlankShot {
    const char* name;
    float muzzle;  // in front of the body's axis, at the head; the head's face is at 0.13
  };
  const PointBlankShot shots[] = {{"outside", 1.2f},
                                  {"just outside the edge", 0.505f},
                                  {"just inside the edge", 0.495f},
                                  {"well inside", 0.3f}};
  for (const PointBlankShot& shot : shots) {
    SCOPED_TRACE(shot.name);
    Delivered().clear();
    victim_.health = 100.0f;
    ASSERT_NE(World::Shoot(RQ::Vector3(0.0f, shot.muzzle, 1.68f), RQ::Vector3(0.0f, -1.0f, 0.0f),
                           &shooter),
              nullptr);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(Delivered()[0].surface, 1u);  // the head's front
  }
  world_.Release(body);
}

}  // namespace
