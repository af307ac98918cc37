// The projectile generator and its target: the turn about an axis against the matrix form,
// the launch of arcing projectiles flown to their target on the ballistic curve, the thrown
// matrix, and the generator on the data set's rifle and bullet types (through their type
// handler) with timer ticks: its
// start, its shots at the first player, marks, bursts and pauses, one shot, and the targets it
// chooses among switched level objects; its muzzle flash and mesh actor at each shot.

#include "logic/proj_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/random.h"
#include "engine/resource_types.h"
#include "logic/logic_fixture.h"
#include "object/base/deferred_release.h"
#include "object/entity/gag_registry.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "server/match/match_helpers.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"
#include "weapons/weapon_types.h"

namespace {

using logic_fixture::Placed;

// The database writes weapon ids in decimal: 8193 is 0x2001, 8194 is 0x2002 and 8195 is 0x2003, so
// changing one of these constants means changing the instances' values too. The 77 of "unarmed"
// must stay an id that LoadRifle does not load.
constexpr uint32_t kRifle = 0x2001;
constexpr uint32_t kTargets = 930;

// Generators at the origin looking along +y (their transform's second row).
const char* const kGeneratorDatabase = R"({"classes": [
  {"name": "Gen", "properties": [{"name": "Group", "type": 6},
    {"name": "#8c97120a", "type": 3}, {"name": "#3543808e", "type": 3},
    {"name": "#6672b460", "type": 3}, {"name": "#b117d33b", "type": 3},
    {"name": "#14fbe435", "type": 3}, {"name": "#baa082bc", "type": 6},
    {"name": "#e83080d4", "type": 4}, {"name": "#0f5f25dd", "type": 4},
    {"name": "#c70eee44", "type": 4}, {"name": "#0b03954b", "type": 4},
    {"name": "#0e8b7ecb", "type": 4}, {"name": "#b7ade5ba", "type": 4},
    {"name": "#55e6a0bc", "type": 4}, {"name": "#3d90eb26", "type": 4},
    {"name": "#2c7f3620", "type": 3}, {"name": "#822450a9", "type": 2},
    {"name": "#b8d31f36", "type": 2}, {"name": "#29970e08", "type": 3},
    {"name": "#e94dda3d", "type": 3}, {"name": "#43a08cc6", "type": 3}]},
  {"name": "Target", "properties": [{"name": "Group", "type": 6}, {"name": "#3543808e", "type": 3}]}],
 "instances": [
  {"name": "at_player", "class": "Gen", "values": {"#8c97120a": 8193, "#3543808e": 1,
    "#b117d33b": 1, "#e83080d4": 60.0, "#0f5f25dd": 25.0, "#c70eee44": 100.0}},
  {"name": "bursts", "class": "Gen", "values": {"#8c97120a": 8193, "#3543808e": 1,
    "#c70eee44": 0.1, "#0e8b7ecb": 0.2, "#0b03954b": 0.1, "#b7ade5ba": 0.2}},
  {"name": "one_shot", "class": "Gen", "values": {"#8c97120a": 8193, "#6672b460": 1,
    "#c70eee44": 100.0, "#55e6a0bc": 0.5}},
  {"name": "unarmed", "class": "Gen", "values": {"#8c97120a": 77, "#3543808e": 1,
    "#c70eee44": 100.0}},
  {"name": "at_marks", "class": "Gen", "values": {"#8c97120a": 8193, "#3543808e": 1,
    "#14fbe435": 1, "#baa082bc": [930], "#e83080d4": 80.0, "#c70eee44": 100.0}},
  {"name": "visuals", "class": "Gen", "transform": [1,0,0, 0,1,0, 0,0,1, 3,4,5],
   "values": {"#8c97120a": 8193, "#3543808e": 1, "#c70eee44": 100.0, "#2c7f3620": 1,
    "#822450a9": "fx\\flash_small.mdl", "#b8d31f36": "props/gun_recoil"}},
  {"name": "no_visuals", "class": "Gen", "values": {"#8c97120a": 8193, "#3543808e": 1,
    "#c70eee44": 100.0, "#822450a9": "fx\\flash_small.mdl", "#b8d31f36": "props/gun_recoil"}},
  {"name": "mortar", "class": "Gen", "values": {"#8c97120a": 8194, "#3543808e": 1,
    "#b117d33b": 1, "#e83080d4": 80.0, "#c70eee44": 100.0}},
  {"name": "lobber", "class": "Gen", "values": {"#8c97120a": 8195, "#3543808e": 1,
    "#b117d33b": 1, "#e83080d4": 80.0, "#c70eee44": 100.0}},
  {"name": "at_random", "class": "Gen", "values": {"#8c97120a": 8193, "#3543808e": 1,
    "#14fbe435": 1, "#baa082bc": [931], "#29970e08": 1, "#e83080d4": 80.0,
    "#c70eee44": 100.0}},
  {"name": "at_tracked", "class": "Gen", "values": {"#8c97120a": 8193, "#3543808e": 1,
    "#e94dda3d": 1, "#43a08cc6": 2, "#e83080d4": 60.0, "#c70eee44": 100.0}},
  {"name": "mark_a", "class": "Target", "transform": [1,0,0, 0,1,0, 0,0,1, -4,20,0],
   "values": {"Group": [931], "#3543808e": 1}},
  {"name": "mark_b", "class": "Target", "transform": [1,0,0, 0,1,0, 0,0,1, 0,20,0],
   "values": {"Group": [931], "#3543808e": 1}},
  {"name": "mark_c", "class": "Target", "transform": [1,0,0, 0,1,0, 0,0,1, 4,20,0],
   "values": {"Group": [931], "#3543808e": 1}},
  {"name": "near_mark", "class": "Target", "transform": [1,0,0, 0,1,0, 0,0,1, 0,5,20],
   "values": {"Group": [930], "#3543808e": 1}},
  {"name": "far_mark", "class": "Target", "transform": [1,0,0, 0,1,0, 0,0,1, 0,20,0],
   "values": {"Group": [930], "#3543808e": 1}}]})";

constexpr uint32_t kBullet = 0x1001;
// A mortar and a grenade launcher beside the rifle: muzzle speed 0.8 m a tick, no spread; the
// shell falls (flag bit 2, an arcing type) and is thrown between 0.2 and 1 m a tick, the
// grenade does not fall.
constexpr uint32_t kMortar = 0x2002;
constexpr uint32_t kLobber = 0x2003;
constexpr uint32_t kShell = 0x3001;
constexpr uint32_t kGrenade = 0x3002;

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The rifle of the data set as its type handler reads it: muzzle speed 2, refire delay 6
// (hundredths), least spread 0.01 rad, firing the single-player bullet.
void LoadWeapon(RQ::CResourceTypeHandler* enemy, uint32_t typeKey, uint32_t id, float speed,
                float spread, uint32_t projectile) {
  // An ASSERT macro returns from the function it stands in, which is why this helper is void. A
  // failure here leaves LoadWeapon only and its caller runs on, so SetUp looks the rifle up again
  // afterwards.
  ASSERT_TRUE(enemy->OnEntryBegin(&typeKey, id));
  const uint32_t fields[][2] = {{WeaponKey::kMuzzleSpeed, FloatBits(speed)},
                                {WeaponKey::kRefireDelay, 6},
                                {WeaponKey::kMinSpread, FloatBits(spread)},
                                {EnemyWeaponKey::kBulletSingle, projectile}};
  // Feeds the handler one field at a time between the begin and end of the entry, the way a data
  // set entry is read. The handler gets the address of the pointer, and since the pointer is made
  // anew in each pass, every call starts at its own record.
  for (const auto& f : fields) {
    const uint32_t record[4] = {f[0], 5, 4, f[1]};
    const auto* field = reinterpret_cast<const RQ::FieldRecord*>(record);
    enemy->OnField(&typeKey, id, &field);
  }
  enemy->OnEntryEnd(&typeKey, id);
}

void LoadRifle() {
  RQ::CResourceTypeHandler* enemy = EnemyWeaponType_Handler();
  ASSERT_NE(enemy, nullptr);
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  // The summary comes before the entries and announces three of them, one for each LoadWeapon call
  // below. A fourth weapon needs this count raised.
  const RQ::TypeSummaryCount count{3, -1};
  enemy->OnTypeSummary(&typeKey, &count);
  LoadWeapon(enemy, typeKey, kRifle, 2.0f, 0.01f, kBullet);
  LoadWeapon(enemy, typeKey, kMortar, 0.8f, 0.0f, kShell);
  LoadWeapon(enemy, typeKey, kLobber, 0.8f, 0.0f, kGrenade);
  ProjectileManager& manager = ProjectileManager::Instance();
  // The type tables are sized before they are filled: one bullet type for the rifle, two thrown
  // types for the shell and the grenade. Each Begin call below takes one of these places, so the
  // counts and the calls have to change together.
  manager.AllocBulletTypes(1);
  ASSERT_NE(manager.BeginBulletType(kBullet), nullptr);
  manager.AllocThrownTypes(2);
  ThrownBulletType* shell = manager.BeginThrownType(kShell);
  ASSERT_NE(shell, nullptr);
  // These limits set the mortar's power: its muzzle speed of 0.8 lies three quarters of the way
  // from 0.2 to 1.0, which gives the 0.75 the arcing test expects.
  shell->minThrowSpeed = 0.2f;
  shell->maxThrowSpeed = 1.0f;
  shell->flags = ThrownBulletType::kFalls | ThrownBulletType::kTimedFuse;
  ThrownBulletType* grenade = manager.BeginThrownType(kGrenade);
  ASSERT_NE(grenade, nullptr);
  grenade->flags = ThrownBulletType::kTimedFuse;
}

TEST(ProjGeneratorMath, TheTurnAboutAnAxisIsTheMatrixRotation) {
  struct Row {
    RQ::Vector3 x, axis;
    float angle;
  };
  // One component of a unit vector along (1,1,1), so this axis has length 1 like the axes of the
  // other rows.
  const float third = 1.0f / std::sqrt(3.0f);
  const Row rows[] = {
      {{1, 0, 0}, {0, 0, 1}, 1.5707963f}, {{0, 1, 0}, {1, 0, 0}, 0.3f},
      {{1, 2, 3}, {third, third, third}, 2.0f}, {{0.2f, -0.7f, 0.1f}, {0, 1, 0}, -1.1f},
      {{0, 0, 1}, {0, 0, 1}, 0.9f},
  };
  for (const Row& row : rows) {
    RQ::Matrix4 m;
    m.Identity();
    RotateAboutAxis(m, row.axis, row.angle);
    // The rotation's image of x: the rows of R are its images of the world axes.
    const RQ::Vector3 expected = m.Row(0) * row.x.x + m.Row(1) * row.x.y + m.Row(2) * row.x.z;
    // With the first row, (1,0,0) turned a quarter about z, one reading of the matrix gives
    // (0,1,0) and the other (0,-1,0). The last row turns a vector about itself and must get it
    // back unchanged under both.
    const RQ::Vector3 turned = ProjGenerator_Turn(row.x, row.axis, row.angle);
    const RQ::Vector3 other = RQ::Vector3(m.m[0], m.m[4], m.m[8]) * row.x.x +
                              RQ::Vector3(m.m[1], m.m[5], m.m[9]) * row.x.y +
                              RQ::Vector3(m.m[2], m.m[6], m.m[10]) * row.x.z;
    // Either convention of the matrix: the turn is one of them, and keeps the length.
    const float e1 = (turned - expected).Length();
    const float e2 = (turned - other).Length();
    EXPECT_LT(std::min(e1, e2), 1e-5f) << row.angle;
    EXPECT_NEAR(turned.Length(), row.x.Length(), 1e-5f);
  }
}

// Solves a launch for each offset, then flies it by the formula instead of comparing angles: the
// time follows from the horizontal way, and the height at that time must be the target's. Either
// of the two launches that can reach a target would pass, as long as it hits.
TEST(ProjGeneratorMath, TheSolvedLaunchFliesToItsTargetOnTheBallisticCurve) {
  struct Row {
    const char* name;
    RQ::Vector3 offset;
    float speed;
  };
  const Row rows[] = {
      {"level", {40, 0, 0.0f}, 1.0f},     {"above", {30, 10, 12}, 1.0f},
      {"below", {-25, 5, -15}, 0.8f},     {"diagonal", {20, 20, 3}, 0.6f},
      {"straight up", {0, 0, 20}, 1.0f},
      // Both launches under 45 degrees: half the root's arcsine alone would lob it too high.
      {"far below", {51.36f, 39.14f, -32.96f}, 0.334f},
  };
  const double g = kGenGravity;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RQ::Vector3 L = ProjGenerator_SolveLaunch(row.offset, row.speed);
    EXPECT_NEAR(L.Length(), 1.0f, 1e-5f);
    const double h = std::hypot(row.offset.x, row.offset.y);
    // With no horizontal way to cover, the flight time below would be 0 divided by 0 or nearly so,
    // and there is no heading to compare. The vertical shot is therefore checked by its direction
    // alone.
    if (h < 1e-6) {
      EXPECT_NEAR(L.z, 1.0f, 1e-6f) << "a shot straight up leaves straight up";
      continue;
    }
    // Its horizontal heading is the target's.
    EXPECT_NEAR(L.x * row.offset.y - L.y * row.offset.x, 0.0f, 1e-5f);
    // The cross product above is also zero for a shot in exactly the opposite direction, so the
    // dot product has to be positive as well.
    EXPECT_GT(L.x * row.offset.x + L.y * row.offset.y, 0.0f);
    // On the curve z(t) = s·Lz·t − g t²/2, where the horizontal way is covered.
    const double horizontal = row.speed * std::hypot(L.x, L.y);
    const double t = h / horizontal;
    const double z = row.speed * L.z * t - 0.5 * g * t * t;
    // A level target is expected 0.01 below the launch height, not at 0. The tolerance grows with
    // the height: 0.02 for the level shot, 0.24 for the target 12 m up.
    const double target = row.offset.z == 0.0f ? -0.01 : row.offset.z;
    EXPECT_NEAR(z, target, 0.02 * std::max(1.0, std::fabs(target))) << L.x << " " << L.y << " " << L.z;
  }
  // Out of reach: the quarter-turn launch.
  const RQ::Vector3 far = ProjGenerator_SolveLaunch(RQ::Vector3(5000, 0, 0), 0.5f);
  EXPECT_NEAR(far.x, std::sin(3.14159265f / 4), 1e-5f);
  EXPECT_NEAR(far.z, std::cos(3.14159265f / 4), 1e-5f);
}

// Straight up and straight down are the hard cases, because a side axis built from the cross
// product of the direction and world up would have length zero there.
TEST(ProjGeneratorMath, TheThrownMatrixIsOrthonormalAlsoStraightUp) {
  for (RQ::Vector3 d : {RQ::Vector3(0, 1, 0), RQ::Vector3(0.6f, 0, 0.8f), RQ::Vector3(0, 0, 1),
                        RQ::Vector3(0, 0, -1)}) {
    const RQ::Matrix4 m = ProjGenerator_ThrownMatrix(d, RQ::Vector3(1, 2, 3));
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        const float dot = RQ::Dot(m.Row(a), m.Row(b));
        if (a == b) {
          // The diagonal check asks for rows that have not collapsed: a zero row would pass every
          // perpendicularity check but has a dot product of 0 with itself.
          EXPECT_GT(dot, 1e-6f) << a;
        } else {
          EXPECT_NEAR(dot, 0.0f, 1e-6f) << a << b;
        }
      }
    }
    // Row 1 holds the flight direction unchanged, hence the exact comparison, and row 3 holds the
    // position. ThrownAlong relies on this layout to find a projectile by its direction.
    EXPECT_EQ(m.Row(1).x, d.x);
    EXPECT_FLOAT_EQ(m.Row(3).z, 3.0f);
  }
}

// Sets up all a generator needs to fire for real: registered types, loaded weapons, a physics
// world, projectile pools and a player in the scene. Tests place instances of the database through
// Made, send them messages and move time on with AdvanceTimers, one tick at a time.
class ProjGeneratorTest : public logic_fixture::LogicTest {
 protected:
  // Runs once for the suite and not before each test, so the tests share the database and have to
  // leave it unchanged. The visuals fixture inherits this and generates the same database for its
  // own suite.
  static void SetUpTestSuite() { Generate(kGeneratorDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    // Starting each test from the same random state makes the spread and the random choice of
    // marks repeat from run to run, so the statistical limits cannot fail by chance now and then.
    RandomSetState(kRandomInitialState);
    // The order matters from here on: the type registry exists before types register with it, the
    // handlers are registered before LoadRifle feeds them, and the projectile pools come last,
    // after the types and the physics world.
    RQ::ResourceTypes_Init();
    ProjectileBulletType_Register(nullptr);
    ThrownBulletType_Register();
    WeaponTypes_Register();
    SetWeaponServices(&weaponServices_);
    LoadRifle();
    // Stops the set-up if the rifle did not load, since a failed ASSERT inside LoadRifle ends only
    // that helper and not SetUp.
    ASSERT_NE(FindWeaponDefinition(kRifle), nullptr);
    PhysicsKit::CreatePhysicsWorld();
    ProjectileManager::Instance().CreatePools();
    // The player stands 10 m along +y, straight ahead of a generator at the origin, so the tests
    // without marks have a target in front of them from the first shot.
    player_.SetPosition(RQ::Vector3(0.0f, 10.0f, 0.0f));
    ASSERT_TRUE(QueueAddPlayer(&player_));
    SceneRoot::FlushSceneOps();
  }
  void TearDown() override {
    // Objects go before what they rest on: pending releases and the scene first, then the pools,
    // the loaded types and the physics world, and the registrations at the end. The reset also
    // takes player_ out of the scene before the fixture destroys it.
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    WeaponTypes_Release();
    PhysicsKit::ReleasePhysicsWorld();
    // The services object is a member of this fixture, so the global pointer to it has to be
    // cleared before the fixture goes away.
    SetWeaponServices(nullptr);
    WeaponTypes_Unregister();
    ThrownBulletType_Unregister();
    ProjectileBulletType_Unregister();
    RQ::ResourceTypes_Shutdown();
    logic_fixture::LogicTest::TearDown();
  }
  // Counts the bullets now taken from the pool, not all those ever fired. It equals the number of
  // shots only while no bullet has been given back.
  static int32_t Launched() { return ProjectileManager::Instance().BulletPool().Used(); }

  // Owns one instance of the database with its node: the constructor creates the node through the
  // factory, the destructor releases it while the placed object is still alive. Node and the type
  // hash have to belong together, because operator-> casts without a check. A generator is best
  // declared after its marks, so that it is released before the objects it points at.
  template <typename Node>
  struct Made {
    Made(const char* instance, uint32_t hash) : placed(instance), typeHash(hash) {
      // EXPECT is used because an ASSERT returns from its function, which a constructor does not
      // allow.
      EXPECT_TRUE(Node_Factory<Node>(&placed.object, typeHash, kFactoryCreate, 0));
    }
    ~Made() { Node_Factory<Node>(&placed.object, typeHash, kFactoryRelease, 0); }
    Node* operator->() const {
      return static_cast<Node*>(
          CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(placed.holder.Get(0))));
    }
    const char* State() const { return placed.holder.Get(0)->GetName(); }
    void Send(uint32_t id) { placed.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0); }
    Placed placed;
    uint32_t typeHash;
  };

  WeaponServices weaponServices_;
  CGameObject player_;
};

TEST_F(ProjGeneratorTest, ItFiresAtTheFirstPlayerWithinItsSpreadAndMarksEveryFourthShot) {
  Made<ProjGenerator> gen("at_player", kProjGeneratorTypeHash);
  EXPECT_STREQ(gen.State(), "Inactive");
  gen.Send(kInitialiseEvent);
  EXPECT_STREQ(gen.State(), "Idle");
  EXPECT_TRUE(gen->SetupDone());
  EXPECT_TRUE(gen->IsBullet());
  // The rifle's refire delay of 6 hundredths of a second. At 60 ticks a second that is 3.6 ticks,
  // so eight shots take about 30 ticks and fit into the loop's limit of 40.
  EXPECT_FLOAT_EQ(gen->FireIntervalSeconds(), 0.06f);
  AdvanceTimers(1.0f);
  EXPECT_STREQ(gen.State(), "Active") << "a start delay of 0 waits one tick";
  EXPECT_EQ(gen->Shots(), 0);
  std::vector<int> kinds;
  for (int tick = 0; tick < 40 && gen->Shots() < 8; ++tick) {
    const int32_t before = gen->Shots();
    AdvanceTimers(1.0f);
    // Most ticks bring no shot; the checks below read the last shot, so they run only when the
    // count has moved.
    if (gen->Shots() == before) continue;
    kinds.push_back(gen->LastKind());
    RQ::Vector3 aim(0.0f, 10.0f, kGenPlayerAimRaise);
    aim.Normalize();
    // Rounding can lift the dot product of two unit vectors slightly above 1, where acos returns
    // NaN, hence the cap.
    const float angle = std::acos(std::min(1.0f, RQ::Dot(aim, gen->LastDirection())));
    EXPECT_NEAR(angle, 0.01f, 1e-3f) << "the spread's least angle off the aim";
    EXPECT_FLOAT_EQ(gen->LastPower(), 100.0f);
  }
  EXPECT_EQ(kinds, (std::vector<int>{4, 4, 4, 255, 4, 4, 4, 255}));
  EXPECT_EQ(Launched(), 8);
  gen.Send(kStopMessage);
  EXPECT_STREQ(gen.State(), "Idle");
  for (int tick = 0; tick < 10; ++tick) AdvanceTimers(1.0f);
  EXPECT_EQ(gen->Shots(), 8) << "idle, its timers' events are ignored";
}

TEST_F(ProjGeneratorTest, BurstsAndPausesAlternateAndOneShotReturnsToIdle) {
  {
    Made<ProjGenerator> gen("bursts", kProjGeneratorTypeHash);
    gen.Send(kInitialiseEvent);
    std::vector<bool> firing;
    for (int tick = 0; tick < 40; ++tick) {
      AdvanceTimers(1.0f);
      firing.push_back(gen->Firing());
    }
    // 0.1 s bursts (6 ticks) and 0.2 s pauses (12 ticks), from the tick it became active.
    int changes = 0;
    // Counted from the tick the generator starts, the first burst covers about ticks 0 to 5, the
    // pause 6 to 17, the second burst 18 to 23 and the next pause 24 to 35. That makes four
    // changes in 40 ticks; asking for three leaves room for a tick's shift at the ends.
    for (size_t i = 1; i < firing.size(); ++i) changes += firing[i] != firing[i - 1];
    EXPECT_GE(changes, 3);
    EXPECT_FALSE(firing[10]) << "in the first pause";
    EXPECT_TRUE(firing[22]) << "in the second burst";
  }
  Made<ProjGenerator> once("one_shot", kProjGeneratorTypeHash);
  once.Send(kInitialiseEvent);
  EXPECT_STREQ(once.State(), "Idle") << "not set to start by itself";
  // The second round shows that the generator can be triggered again after going back to idle.
  // Half a second is 30 ticks, so 29 must not bring the shot yet, and the ten that follow must
  // bring exactly one.
  for (int round = 1; round <= 2; ++round) {
    once.Send(kTriggerMessage);
    for (int tick = 0; tick < 29; ++tick) AdvanceTimers(1.0f);
    EXPECT_EQ(once->Shots(), round - 1) << "half a second's start delay";
    for (int tick = 0; tick < 10; ++tick) AdvanceTimers(1.0f);
    EXPECT_EQ(once->Shots(), round);
    EXPECT_STREQ(once.State(), "Idle");
  }
  Made<ProjGenerator> unarmed("unarmed", kProjGeneratorTypeHash);
  unarmed.Send(kInitialiseEvent);
  for (int tick = 0; tick < 10; ++tick) AdvanceTimers(1.0f);
  EXPECT_FALSE(unarmed->SetupDone());
  EXPECT_EQ(unarmed->Shots(), 0) << "a weapon type without a definition never fires";
}

// The marks are placed so that the two ways of measuring disagree. In space the near mark is about
// 20.6 m away, the root of 5² + 20², and the far one 20 m, so a choice by full distance would take
// the far one.
TEST_F(ProjGeneratorTest, ItAimsAtTheHorizontallyNearestMarkAndDropsOneSwitchedOff) {
  Made<ProjTarget> near("near_mark", kProjTargetTypeHash);
  Made<ProjTarget> far("far_mark", kProjTargetTypeHash);
  Made<ProjGenerator> gen("at_marks", kProjGeneratorTypeHash);
  gen.Send(kInitialiseEvent);
  AdvanceTimers(1.0f);
  AdvanceTimers(1.0f);
  ASSERT_EQ(gen->Shots(), 1);
  // 5 m off horizontally though 20 m up wins over 20 m on the ground.
  EXPECT_EQ(gen->TargetObject(), &near.placed.object);
  near.Send(kStopMessage);
  EXPECT_FALSE(near->targetActive);
  // Five ticks are longer than the refire interval of 3.6, so at least one more shot falls after
  // the mark was switched off and the generator has had to aim again.
  for (int tick = 0; tick < 5; ++tick) AdvanceTimers(1.0f);
  EXPECT_EQ(gen->TargetObject(), &far.placed.object);
  RQ::Vector3 towards = gen->LastDirection();
  // The direction to the far mark is +y, which the spread of 0.01 rad hardly changes. Aimed at the
  // near mark, y would be only about 0.24.
  EXPECT_GT(towards.y, 0.99f);
}

// The thrown projectile in the scene that flies along d, or null.
CThrownBullet* ThrownAlong(const RQ::Vector3& d) {
  // A projectile just fired may still be waiting in the scene's queue, and the search would miss
  // it without this flush.
  SceneRoot::FlushSceneOps();
  struct Find : ScenePredicate {
    RQ::Vector3 d;
    CThrownBullet* found = nullptr;
    bool Test(CGameObject* object) override {
      auto* projectile = dynamic_cast<CProjectile*>(object);
      CThrownBullet* thrown = projectile != nullptr ? projectile->AsThrownBullet() : nullptr;
      // Compares the forward row with d within a small tolerance. Projectiles that are not thrown
      // ones are passed over, and found stays null when nothing matches.
      if (thrown == nullptr || (thrown->WorldMatrix().Row(1) - d).Length() > 1e-5f) return false;
      found = thrown;
      return true;
    }
  } find;
  find.d = d;
  SceneRoot::FindInScene(find);
  return find.found;
}

TEST_F(ProjGeneratorTest, AnArcingShellLeavesOnItsSolvedLaunchWithItsPowerAndThrownMatrix) {
  struct Row {
    const char* instance;
    bool arcing;
    float power;
  };
  // Power (0.8 - 0.2) / (1 - 0.2) for the falling shell; 1 for the grenade, straight at the aim.
  const Row rows[] = {{"mortar", true, 0.75f}, {"lobber", false, 1.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.instance);
    Made<ProjGenerator> gen(row.instance, kProjGeneratorTypeHash);
    gen.Send(kInitialiseEvent);
    ASSERT_TRUE(gen->SetupDone());
    EXPECT_FALSE(gen->IsBullet());
    AdvanceTimers(1.0f);
    // The first tick uses up the start delay, the second fires the first shot.
    AdvanceTimers(1.0f);
    ASSERT_EQ(gen->Shots(), 1);
    EXPECT_EQ(gen->LastKind(), 9);
    EXPECT_FLOAT_EQ(gen->LastPower(), row.power);
    const RQ::Vector3 offset(0.0f, 10.0f, kGenPlayerAimRaise);
    RQ::Vector3 aim = offset;
    aim.Normalize();
    // Both weapons have no spread, so the fired direction can be compared almost exactly: with the
    // solver's launch for the falling shell, with the plain line to the raised aim point for the
    // grenade.
    const RQ::Vector3 expected = row.arcing ? ProjGenerator_SolveLaunch(offset, 0.8f) : aim;
    const RQ::Vector3 fired = gen->LastDirection();
    EXPECT_LT((fired - expected).Length(), 1e-5f) << fired.x << " " << fired.y << " " << fired.z;
    if (row.arcing) {
      EXPECT_GT(fired.z, aim.z + 0.1f) << "the shell is lobbed high above the aim";
    }
    // The address of row less the start of the array is its index, so the pool holds 1 after the
    // mortar and 2 after the lobber. The shell stays in flight after its generator has been
    // released.
    EXPECT_EQ(ProjectileManager::Instance().ThrownPool().Used(), &row - rows + 1);
    EXPECT_EQ(Launched(), 0);
    CThrownBullet* shell = ThrownAlong(fired);
    ASSERT_NE(shell, nullptr) << "its world matrix's forward row is the fired direction";
    const RQ::Matrix4& m = shell->WorldMatrix();
    const RQ::Matrix4 want = ProjGenerator_ThrownMatrix(fired, RQ::Vector3(0.0f, 0.0f, 0.0f));
    // Only the three axis rows are compared. Row 3 is the position, for which the expected matrix
    // was simply given the origin.
    for (int r = 0; r < 3; ++r) {
      EXPECT_LT((m.Row(r) - want.Row(r)).Length(), 1e-5f) << "row " << r;
    }
    EXPECT_EQ(shell->GetCollisionLayer(), 9);
  }
}

// All three marks lie ahead, mark_b at 20 m and the others at about 20.4 m, so a choice of the
// nearest would take mark_b every time. Retarget and ChooseAim are called directly, without
// timers, to draw 3000 times without firing.
TEST_F(ProjGeneratorTest, ARandomChoiceTakesEachMarkAboutEquallyOften) {
  Made<ProjTarget> a("mark_a", kProjTargetTypeHash);
  Made<ProjTarget> b("mark_b", kProjTargetTypeHash);
  Made<ProjTarget> c("mark_c", kProjTargetTypeHash);
  Made<ProjGenerator> gen("at_random", kProjGeneratorTypeHash);
  gen.Send(kInitialiseEvent);
  const ScriptObject* marks[3] = {&a.placed.object, &b.placed.object, &c.placed.object};
  int counts[3] = {0, 0, 0};
  constexpr int kDraws = 3000;
  for (int i = 0; i < kDraws; ++i) {
    gen->Retarget();
    gen->ChooseAim();
    for (int k = 0; k < 3; ++k) counts[k] += gen->TargetObject() == marks[k];
  }
  // Each 1/3: the three counts within three standard deviations (26 each) of 1000.
  EXPECT_EQ(counts[0] + counts[1] + counts[2], kDraws);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(counts[k], kDraws / 3, 78) << "mark " << k;
  // Without a retarget the choice is kept while it stays in the cone.
  gen->Retarget();
  gen->ChooseAim();
  const ScriptObject* kept = gen->TargetObject();
  // If each call drew afresh, the same mark would turn up 50 times in a row with a chance of one
  // in 3 to the power of 50.
  for (int i = 0; i < 50; ++i) {
    gen->ChooseAim();
    EXPECT_EQ(gen->TargetObject(), kept);
  }
}

// AI-tracked objects of a table: index, health, side and aim point.
struct TrackedRow {
  int32_t index;
  float health;
  uint32_t side;
  RQ::Vector3 aim;
};
// The lookup is installed as a plain function pointer and can carry no state, so the table lives
// here as a static. It outlasts a test, which is why the test assigns the whole table before using
// it.
std::vector<TrackedRow>& TrackedRows() {
  static std::vector<TrackedRow> rows;
  return rows;
}
// Returns false and leaves the outputs alone for an index not in the table. The tables are sparse,
// starting at index 2 or later, so a false at one index does not mean that the higher ones are
// empty too.
bool TrackedAt(int32_t index, float* health, uint32_t* side, RQ::Vector3* aim) {
  for (const TrackedRow& row : TrackedRows()) {
    if (row.index != index) continue;
    *health = row.health;
    *side = row.side;
    *aim = row.aim;
    return true;
  }
  return false;
}

TEST_F(ProjGeneratorTest, ItAimsAtTheNearestLivingTrackedObjectOfItsSideAndKeepsIt) {
  const ProjTrackedObjects tracked{&TrackedAt};
  ProjGenerator_InstallTracked(&tracked);
  TrackedRows() = {
      {2, 50.0f, 1, {0.0f, 8.0f, 0.0f}},     // the wrong side
      {3, 50.0f, 2, {0.0f, 20.0f, 0.0f}},    // the one
      {4, 0.0f, 2, {0.0f, 5.0f, 0.0f}},      // dead
      {9, 10.0f, 2, {15.0f, 15.0f, 0.0f}},   // farther on the ground
      {11, 10.0f, 2, {0.0f, -6.0f, 0.0f}},   // the nearest, but behind the generator
  };
  Made<ProjGenerator> gen("at_tracked", kProjGeneratorTypeHash);
  gen.Send(kInitialiseEvent);
  // The nearest one fails the cone: the index stays as it was (unset).
  gen->Retarget();
  // The nearest object is picked first and the cone tested afterwards: row 11, 6 m behind, wins
  // the pick and then fails, and the choice does not fall back to row 3, although that one lies
  // straight ahead.
  ProjGenerator::Aim aim = gen->ChooseAim();
  EXPECT_EQ(gen->TargetIndex(), -1);
  EXPECT_FLOAT_EQ(aim.distance, 1.0f) << "no target: along the forward axis";
  TrackedRows().pop_back();
  gen->Retarget();
  aim = gen->ChooseAim();
  // With row 11 gone, 3 wins at 20 m against 9 at about 21.2 m. Rows 2 and 4 are nearer still but
  // drop out by side and health.
  EXPECT_EQ(gen->TargetIndex(), 3);
  // Exactly 20: the aim point of a tracked object is used as given, without the raise added when
  // aiming at the player.
  EXPECT_FLOAT_EQ(aim.distance, 20.0f);
  EXPECT_NEAR(aim.direction.y, 1.0f, 1e-6f);
  // A nearer one comes: the kept target stays until the next retarget.
  TrackedRows().push_back({12, 10.0f, 2, {0.0f, 7.0f, 0.0f}});
  gen->ChooseAim();
  EXPECT_EQ(gen->TargetIndex(), 3);
  gen->Retarget();
  gen->ChooseAim();
  EXPECT_EQ(gen->TargetIndex(), 12);
  // The kept one leaves the cone for far behind: the choice is made afresh at once.
  TrackedRows() = {{12, 10.0f, 2, {0.0f, -30.0f, 0.0f}}, {3, 50.0f, 2, {0.0f, 20.0f, 0.0f}}};
  gen->ChooseAim();
  EXPECT_EQ(gen->TargetIndex(), 3);
  // None left: no index.
  TrackedRows().clear();
  gen->Retarget();
  gen->ChooseAim();
  EXPECT_EQ(gen->TargetIndex(), -1);
  // The installed table is a local variable of this test, so it is taken out before it goes out of
  // scope.
  ProjGenerator_InstallTracked(nullptr);
}

// The visuals over the real static objects and mesh actors: the flash model of the data set's
// type, hidden until a shot shows it for one tick; the actor activated at the shot.
class ProjGeneratorVisualsTest : public ProjGeneratorTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it starts the type registry that the static object type
    // registers with. The pools and handlers made below are taken down in TearDown before the
    // base's own.
    ProjGeneratorTest::SetUp();
    StaticObjectType_Register();
    CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
    const uint32_t typeKey = kStaticObjectTypeKey;
    const RQ::TypeSummaryCount count{1, -1};
    handler.OnTypeSummary(&typeKey, &count);
    // The entry is begun and ended without any fields, so the flash model exists as a type with
    // whatever its defaults are.
    ASSERT_TRUE(handler.OnEntryBegin(&typeKey, kFlashModel));
    handler.OnEntryEnd(&typeKey, kFlashModel);
    RenderNodePools_Create();
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    CreateMeshActorTypeHandler();
    ASSERT_TRUE(GagRegistry_Create());
  }
  void TearDown() override {
    // Objects waiting for release have to be freed while their handlers and pools still exist.
    DeferredRelease::FlushAll();
    GagRegistry_Destroy();
    DeleteMeshActorTypeHandler();
    StaticObjectPools_Destroy();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    ProjGeneratorTest::TearDown();
  }
  const uint32_t kFlashModel = FileBaseNameHash("flash_small.mdl");
};

TEST_F(ProjGeneratorVisualsTest, EachShotShowsTheFlashForATickAndActivatesTheActor) {
  // The hash leaves out the folder, so the path in the database and the bare file name of the
  // loaded type lead to the same model.
  ASSERT_EQ(FileBaseNameHash("fx\\flash_small.mdl"), kFlashModel);
  {
    Made<ProjGenerator> gen("visuals", kProjGeneratorTypeHash);
    gen.Send(kInitialiseEvent);
    CStaticObject* flash = gen->FlashObject();
    ASSERT_NE(flash, nullptr);
    CMeshActor* actor = gen->MeshActor();
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->EntityId(), FileBaseNameHash("props/gun_recoil"));
    EXPECT_EQ(MeshActorTypes_Handler()->Pool().Used(), 1);
    EXPECT_FALSE(flash->IsVisible()) << "hidden until the first shot";
    EXPECT_EQ(flash->Body(), nullptr);
    // The flash is already placed at the generator, which stands at (3,4,5), before the first shot
    // shows it.
    EXPECT_FLOAT_EQ(flash->WorldMatrix().Row(3).y, 4.0f);
    EXPECT_TRUE(actor->IsHidden());

    AdvanceTimers(1.0f);  // the start delay
    AdvanceTimers(1.0f);  // the first shot
    ASSERT_EQ(gen->Shots(), 1);
    EXPECT_TRUE(flash->IsVisible());
    EXPECT_TRUE(gen->FlashTimer().IsActive());
    EXPECT_GE(flash->OwnFader().value, 0.1f);
    EXPECT_LE(flash->OwnFader().value, 0.5f);
    // Turned about its own Y axis at the generator's place.
    const RQ::Matrix4& placed = flash->WorldMatrix();
    // A turn about Y leaves the Y axis where it was, so row 1 still points along +y whatever the
    // angle, while rows 0 and 2 turn and stay perpendicular.
    EXPECT_NEAR(placed.Row(1).y, 1.0f, 1e-5f);
    EXPECT_NEAR(RQ::Dot(placed.Row(0), placed.Row(2)), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(placed.Row(3).x, 3.0f);
    EXPECT_FALSE(actor->IsHidden()) << "the shot activates the actor";
    EXPECT_TRUE(actor->IsInScene());

    AdvanceTimers(1.0f);
    EXPECT_FALSE(flash->IsVisible()) << "shown for one tick";
  }
  // The closing brace above released the generator, and with it the actor has to return to its
  // pool.
  EXPECT_EQ(MeshActorTypes_Handler()->Pool().Used(), 0) << "the generator gives its actor back";

  // This instance names the same flash model and actor as "visuals" but lacks the switch, so the
  // names alone must build nothing, and firing must work without them.
  Made<ProjGenerator> plain("no_visuals", kProjGeneratorTypeHash);
  plain.Send(kInitialiseEvent);
  EXPECT_EQ(plain->FlashObject(), nullptr) << "without the visuals switch nothing is built";
  EXPECT_EQ(plain->MeshActor(), nullptr);
  AdvanceTimers(1.0f);
  AdvanceTimers(1.0f);
  EXPECT_EQ(plain->Shots(), 1);
}

}  // namespace
