// The player's life cycle on the gun level: placement at a start of a group with its script
// object, the spawn and its protection, death with the dropped weapon, the loadout of a round
// and of a class, the upgrade weapons, the pause, the squad and the markers. The starts are a
// generated property database built into the world; guns, arms, pools and Bullet are real.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gun_world.h"
#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"
#include "physics_kit/physics_kit.h"
#include "player/player_squad.h"
#include "player/player_tuning.h"

namespace spawn_death_test {
namespace {

using gunworld::kGrenade;
using gunworld::kRifle;

// The player's index in the gun world is 3.
constexpr int32_t kOwnIndex = 3;

// The game a life is spawned into.
class LifeServices : public gunworld::Services {
 public:
  // The overrides answer from plain fields, so a test changes the state of the game by assigning
  // to life between two calls on the player.
  bool IsNetworked() const override { return networked; }
  bool IsSessionHost() const override { return host; }
  bool IsRoundEndPending() const override { return roundEnd; }
  int32_t GetUnlockBonus(int32_t kind) const override { return kind == 0 ? kitBonus : 0; }
  int32_t GetSlotTeamByte(int32_t /*slot*/) const override { return teamByte; }
  // Logs the slot it is asked for, which lets a test tell a class taken from the slot from one the
  // player already had. The log is mutable because the query is const.
  int32_t GetSlotClassValue(int32_t slot) const override {
    classSlots.push_back(slot);
    return classValue;
  }
  void OnItemCarrierDied(CPlayer* /*player*/) override { hooks.push_back("carrier"); }
  void OnBodyActionDied(CPlayer* /*player*/) override { hooks.push_back("body action"); }
  // Squad calls are logged as text in the order they arrive, so one vector comparison checks the
  // calls, their order and that there are no extra ones.
  void SquadSetLeader(CSquad* squad, CPlayer* leader) override {
    squadCalls.push_back(Name(squad) + (leader != nullptr ? " leader player" : " leader none"));
  }
  void SquadIssueOrder(CSquad* squad, int32_t order, const RQ::Vector3& at) override {
    squadCalls.push_back(Name(squad) + " order " + std::to_string(order) +
                         (at.x == 0.0f && at.y == 0.0f && at.z == 0.0f ? " at zero" : " elsewhere"));
  }
  void SquadStopFollowing(CSquad* squad) override { squadCalls.push_back(Name(squad) + " stops"); }
  bool SquadHasMember(const CSquad* squad, const void* ai) const override {
    return squad == memberSquad && ai == memberAI;
  }
  // Every squad that is neither null nor squadA reads as "B", which is enough for the two made-up
  // squads below.
  std::string Name(const CSquad* squad) const {
    if (squad == nullptr) return "none";
    return squad == squadA ? "A" : "B";
  }

  bool networked = false;
  bool host = false;
  bool roundEnd = false;
  int32_t kitBonus = 0;
  int32_t teamByte = 0;
  int32_t classValue = 0;
  mutable std::vector<int32_t> classSlots;
  std::vector<std::string> hooks;
  std::vector<std::string> squadCalls;
  // Made-up addresses that stand for two different squads. There is no object behind them, so they
  // may be compared and passed on but not dereferenced.
  CSquad* squadA = reinterpret_cast<CSquad*>(uintptr_t{0x1000});
  CSquad* squadB = reinterpret_cast<CSquad*>(uintptr_t{0x2000});
  const CSquad* memberSquad = nullptr;
  const void* memberAI = nullptr;
};

// Group 1 has two starts, the second of the player's index; group 2 one without the index;
// the player's start carries two kits and the loadout: the rifle with 12 rounds and a grenade.
std::string StartsDb(int32_t kitsOfOwnStart) {
  const std::string own = std::to_string(kOwnIndex);
  // The type ids of the weapons go into the JSON as decimal numbers.
  const auto N = [](uint32_t v) { return std::to_string(v); };
  // The order of the instances matters: g1_first precedes g1_own, so taking the first of the group
  // and taking the one with the index give different results. The last three numbers of a
  // transform are the position. The different x values 10, 30 and 20 tell a test which start was
  // used.
  return R"({"classes": [
  {"name": "Player", "properties": [{"name": "ID", "type": 3}, {"name": "#3912017a", "type": 3},
    {"name": "#8e883391", "type": 3}, {"name": "#2eac092a", "type": 3},
    {"name": "#620975a3", "type": 3}, {"name": "#8e9071c6", "type": 3},
    {"name": "#a9ddbcd1", "type": 3}, {"name": "#0e11d0e3", "type": 2}]}],
 "instances": [
  {"name": "g1_first", "class": "Player", "values": {"ID": 0, "#3912017a": 1},
   "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0]},
  {"name": "g2_only", "class": "Player", "values": {"ID": 0, "#3912017a": 2, "#8e883391": 1},
   "transform": [1,0,0, 0,1,0, 0,0,1, 30,0,0]},
  {"name": "g1_own", "class": "Player", "values": {"ID": )" + own +
         R"(, "#3912017a": 1, "#8e883391": )" + std::to_string(kitsOfOwnStart) +
         R"(, "#2eac092a": )" + N(kRifle) + R"(, "#620975a3": 12, "#8e9071c6": )" + N(kGrenade) +
         R"(, "#a9ddbcd1": 1},
   "transform": [0,1,0, -1,0,0, 0,0,1, 20,5,0]}]})";
}

// Runs each test on the gun world with two additions: a world built from the generated starts, and
// life in place of the base services. Tests that need another database call Build again.
class SpawnDeathTest : public gunworld::World {
 protected:
  void SetUp() override {
    gunworld::World::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
    // checked here before building on a half-made world.
    if (HasFatalFailure()) return;
    Build(StartsDb(2));
    SetPlayerServices(&life);
  }
  void TearDown() override {
    // The base services go back in first, so the base teardown doesn't run against life, which is
    // destroyed with this fixture.
    SetPlayerServices(&services);
    for (PhysicsKit::Collidable* body : bodies_) PhysicsKit::RemoveBody(body);
    bodies_.clear();
    gunworld::World::TearDown();
    World_Clear();
    FlexProp_UnloadDatabase();
  }
  // Can be called repeatedly: the objects of the previous database are cleared before it is
  // unloaded, then the new one is loaded and its objects are built. A failed ASSERT returns from
  // Build only, and the caller carries on.
  void Build(const std::string& db) {
    World_Clear();
    FlexProp_UnloadDatabase();
    // Kept in a member because the loader receives a pointer into these bytes, which therefore
    // stay in place after this function returns.
    block_ = datagen::GenerateBlock("flexprop", db);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
  }
  void Ground() {
    // The body is remembered so that TearDown, or the next case of the drop test, can remove it
    // again.
    bodies_.push_back(PhysicsKit::AddBox({50, 50, 0.5f}, {0, 0, -0.5f}, PhysicsKit::Quat{}, 0.0f, 1));
  }
  RQ::Vector3 Position() {
    RQ::Vector3 at;
    player().GetPosition(at);
    return at;
  }
  // Gives "none" both without a script object and for a script object that has no world entry. The
  // placement test meets the second case for a group without a start.
  const char* EntryName() {
    ScriptObject* script = player().m_scriptHolder;
    WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
    return entry != nullptr ? entry->GetName() : "none";
  }
  // A new life off-line or in multiplayer: the reset at a start of group 1, then the spawn.
  void Life() {
    // The respawn looks for the start by m_playerIndex, so a test that wants g1_own sets the index
    // before calling Life.
    player().Respawn(1);
    player().Spawn();
  }
  // The mode is held twice, in the services and in the player's own flag, and both have to agree.
  // The networked and host values exist in the services alone.
  void Multiplayer(bool networked, bool host) {
    life.multiplayer = true;
    life.networked = networked;
    life.host = host;
    player().m_isMultiplayer = 1;
  }

  LifeServices life;
  std::vector<uint8_t> block_;
  std::vector<PhysicsKit::Collidable*> bodies_;
};

// ---- placement ----

TEST_F(SpawnDeathTest, PlaceAtStartTakesTheGroupsStartOfTheIndexElseItsFirstElseStays) {
  struct Case {
    int32_t group;
    int32_t index;
    const char* entry;
    float x;
  };
  const Case cases[] = {
      {1, kOwnIndex, "g1_own", 20.0f},  // the second start of the group has the index
      {1, 7, "g1_first", 10.0f},        // none has it: the group's first
      {2, kOwnIndex, "g2_only", 30.0f},
      {5, kOwnIndex, "none", 20.0f},    // no start of the group: where the last one put it
  };
  // Each case begins at x 20, set by this matrix. For group 5 that is why 20 is expected although
  // the case before it ended at 30. For g1_own, which also lies at 20, the entry name shows that
  // the start was really taken.
  RQ::Matrix4 at;
  at.Identity();
  at.m[12] = 20.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    player().m_playerIndex = c.index;
    player().SetWorldMatrix(at);
    // Set by hand so that the check below sees the placement clear it, including in the case where
    // no start is found.
    player().m_deathLatched = 1;
    player().PlaceAtStart(c.group);
    EXPECT_STREQ(EntryName(), c.entry);
    // A script object is made even when the group has no start; it then has no entry.
    EXPECT_NE(player().m_scriptHolder, nullptr);
    EXPECT_EQ(Position().x, c.x);
    EXPECT_EQ(player().m_deathLatched, 0);
    EXPECT_EQ(player().m_weakRef1.get(), static_cast<CGameObject*>(&player()));
  }
  // The own start faces along -x: its heading.
  player().m_playerIndex = kOwnIndex;
  // The second row of g1_own's matrix is -1, 0, 0, and this is the direction the heading is
  // computed from. The check against zero rules out a yaw that was never set.
  player().PlaceAtStart(1);
  EXPECT_FLOAT_EQ(player().m_yaw, RQ::Heading(-1.0f, 0.0f));
  EXPECT_NE(player().m_yaw, 0.0f);
}

TEST_F(SpawnDeathTest, TheKitsAreTheStartsPlusTheDifficultyAndUnlockBonusesWithinTheMaximum) {
  struct Case {
    int32_t startKits;
    int32_t difficulty;
    int32_t unlock;
    int32_t group;
    int32_t kits;
  };
  // Read from the tuning so that the capped cases hold for whatever maximum is configured.
  const int32_t maximum = GetPlayerTuning().medkitMax;
  // The difficulty adds 2 kits at 0, 1 kit at 1 and none from 2 on. So 1 at the start with
  // difficulty 0 and unlock 1 gives 1 + 2 + 1 = 4, while 0 + 0 - 5 is raised to 0. With the
  // largest int32 as unlock bonus the plain sum would overflow, and the maximum is expected.
  const Case cases[] = {
      {1, 0, 0, 1, 3},  {1, 1, 0, 1, 2},  {1, 2, 0, 1, 1},         {1, 7, 0, 1, 1},
      {1, 0, 1, 1, 4},  {9, 0, 0, 1, maximum}, {0, 2, -5, 1, 0},
      {1, 0, 2147483647, 1, maximum},  // the sum saturates instead of turning negative
      {0, 1, 0, 5, 1},  // no start of the group: the bonuses alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.startKits << " kits, difficulty " << c.difficulty
                                    << ", unlock " << c.unlock << ", group " << c.group);
    // The number of kits is part of the database, so each case needs its own build.
    Build(StartsDb(c.startKits));
    player().m_playerIndex = kOwnIndex;
    life.difficulty = c.difficulty;
    life.kitBonus = c.unlock;
    player().PlaceAtStart(c.group);
    // The cap is applied to the expectation as well, so a row such as 4 kits stays right if the
    // tuned maximum is lower.
    EXPECT_EQ(player().m_medkitCount, std::min(c.kits, maximum));
  }
}

TEST_F(SpawnDeathTest, SixHundredLivesKeepOneScriptObjectAndTheirWeapons) {
  player().m_playerIndex = kOwnIndex;
  Life();
  // One complete life, update and flush comes before the counts are taken, so the baseline already
  // contains what a settled life holds and the loop can demand equality.
  player().Update(1.0f);
  DeferredRelease::FlushAll();
  const int32_t scripts = ScriptObject_LiveCount();
  const int32_t pooled = ScriptObjectPool_InUse();
  const int32_t weapons = player().InventoryCount();
  const int32_t weaponObjects = CCharacterFactory::Instance()->PlayerWeaponPool().Used();
  ASSERT_EQ(weapons, 2);
  for (int32_t i = 0; i < 600; ++i) {
    Life();
    // The last life's script object goes with the next update, when no handler of it runs.
    player().Update(1.0f);
    DeferredRelease::FlushAll();
  }
  // Exact equality makes a leak of even one object per life visible as a difference of 600.
  EXPECT_EQ(ScriptObject_LiveCount(), scripts);
  EXPECT_EQ(ScriptObjectPool_InUse(), pooled);
  EXPECT_EQ(player().InventoryCount(), weapons);
  // The script object still belongs to the start chosen by the respawn, although the spawn
  // off-line moves the player on to the level's first start.
  EXPECT_STREQ(EntryName(), "g1_own");
  EXPECT_EQ(CCharacterFactory::Instance()->PlayerWeaponPool().Used(), weaponObjects);
}

TEST_F(SpawnDeathTest, TheLastLivesScriptObjectOutlivesTheRespawnThatReplacedIt) {
  player().m_playerIndex = kOwnIndex;
  player().PlaceAtStart(1);
  // The raw pointer is kept past the object's release on purpose. After the update it serves as a
  // key for the liveness query and must not be dereferenced.
  ScriptObject* first = player().m_scriptHolder;
  ASSERT_NE(first, nullptr);
  player().PlaceAtStart(1);
  // Still there for a handler that may be running on it.
  EXPECT_TRUE(ScriptObject_IsLive(first));
  EXPECT_NE(player().m_scriptHolder, first);
  // The update is the point where a replaced script object is let go; until then two of them exist
  // side by side.
  player().Update(1.0f);
  EXPECT_FALSE(ScriptObject_IsLive(first));
}

// ---- spawn ----

TEST_F(SpawnDeathTest, OffLineTheSpawnPlacesTheLoadoutAtTheSidesStartAndClearsTheMarkers) {
  player().m_playerIndex = kOwnIndex;
  // The first marker gets number 1, the one checked below, so the unused state found there comes
  // from the new life.
  player().m_markers.Add(RQ::Vector3(1, 2, 3));
  Life();
  // The spawn's own placement is the level's first start.
  EXPECT_EQ(Position().x, 10.0f);
  EXPECT_EQ(player().m_deathLatched, 0);
  EXPECT_EQ(player().m_frozenFrames, 4u);
  EXPECT_EQ(player().m_fallTopZ, -99999.0f);
  EXPECT_EQ(player().m_fieldOfView, 30.0f);
  EXPECT_EQ(player().m_markers.At(1).used, 0);
  ASSERT_NE(player().m_currentWeapon, nullptr);
  EXPECT_EQ(player().m_currentWeapon->TypeId(), kRifle);
  ASSERT_NE(player().m_weaponSlot3, nullptr);
  EXPECT_EQ(player().m_weaponSlot3->TypeId(), kGrenade);
  EXPECT_EQ(player().GetHealth(), player().GetMaxHealth());
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kInvulnerable));
  // The layer shows the state of the player: 2 when alive off-line, 31 when alive in multiplayer,
  // and 19 after the server's death test.
  EXPECT_EQ(player().ProxyLayer(), 2u);
  EXPECT_EQ(player().m_headYawMax, GetPlayerTuning().headYawMax);
}

TEST_F(SpawnDeathTest, ARefusedSpawnChangesNothing) {
  Multiplayer(false, false);
  player().m_playerIndex = kOwnIndex;
  player().Respawn(1);
  // Raised after the respawn, so that the spawn alone meets the pending round end and is refused.
  life.roundEnd = true;
  // The latch and the dead flag are set by hand because a spawn that went through would clear the
  // latch, which makes an unwanted spawn visible.
  player().m_deathLatched = 1;
  player().m_flags = PlayerFlag::kDead;
  const RQ::Vector3 before = Position();
  player().Spawn();
  EXPECT_EQ(player().m_deathLatched, 1);
  EXPECT_EQ(player().m_flags, PlayerFlag::kDead);
  EXPECT_EQ(Position().x, before.x);
  // Also shows that in multiplayer the respawn does not hand out the loadout of the start: g1_own
  // has a rifle and a grenade, yet the inventory is empty.
  EXPECT_EQ(player().InventoryCount(), 0);
}

TEST_F(SpawnDeathTest, SpawnProtectionOnlyWhereTheDamageIsDecided) {
  struct Case {
    bool multiplayer;
    bool networked;
    bool host;
    bool protectedSpawn;
  };
  // Protection needs multiplayer and either no network or the host role. The unprotected cases
  // come after protected ones, so they also show that a spawn removes an old invulnerable flag.
  const Case cases[] = {
      {true, false, false, true},   // multiplayer without network
      {true, true, true, true},     // the server
      {true, true, false, false},   // a client
      {false, false, false, false}, // off-line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.multiplayer << c.networked << c.host);
    life.multiplayer = c.multiplayer;
    life.networked = c.networked;
    life.host = c.host;
    player().m_isMultiplayer = c.multiplayer ? 1 : 0;
    // Cleared for each case, since the unprotected ones expect exactly 0 and would otherwise read
    // the time left from the case before.
    player().m_protectTimer = 0.0f;
    Life();
    EXPECT_EQ(player().TestFlags(PlayerFlag::kInvulnerable), c.protectedSpawn);
    EXPECT_EQ(player().m_protectTimer, c.protectedSpawn ? 119.88f : 0.0f);
    // The layer follows the multiplayer mode alone; the client without protection is on 31 too.
    EXPECT_EQ(player().ProxyLayer(), c.multiplayer ? 31u : 2u);
  }
}

// ---- death ----

TEST_F(SpawnDeathTest, TheServerDropsWhatTheWeaponInHandHeldWhereTheGroundIs) {
  struct Case {
    const char* name;
    bool grenadeInHand;
    bool emptied;
    bool ground;
    uint32_t kind;  // 0: nothing dropped
  };
  const Case cases[] = {
      {"gun", false, false, true, 4},
      {"grenade", true, false, true, 10},
      {"empty gun", false, true, true, 0},
      {"no ground", false, false, false, 0},
  };
  Multiplayer(true, true);
  // In multiplayer the weapons come from these settings and not from the start: entry 0 is the
  // gun, entry 2 the grenade that ends up in m_weaponSlot3.
  life.loadout[0] = kRifle;
  life.loadout[2] = kGrenade;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ground of the previous case must go first, or the case without ground would still find a
    // drop point.
    for (PhysicsKit::Collidable* body : bodies_) PhysicsKit::RemoveBody(body);
    bodies_.clear();
    if (c.ground) Ground();
    Life();
    ASSERT_NE(player().m_currentWeapon, nullptr);
    // Puts the grenade in hand directly, without running a weapon switch.
    if (c.grenadeInHand) player().m_currentWeapon = player().m_weaponSlot3;
    CWeapon* gun = player().m_currentWeapon->Weapon();
    ASSERT_NE(gun, nullptr);
    // Both parts have to be zero, because the drop carries the sum of clip and reserve.
    if (c.emptied) {
      gun->SetClip(0);
      gun->SetReserve(0);
    }
    // Read before the death, which takes the rounds out of the weapon. The weapon ends empty in
    // every case, also where nothing is dropped for lack of ground.
    const int32_t ammo = gun->Clip() + gun->Reserve();
    const int32_t before = SpawnedObjectPool::ActiveCount();
    RQ::Vector3 point;
    EXPECT_EQ(player().FindDropPoint(&point), c.ground);
    player().Die();
    EXPECT_EQ(gun->Clip() + gun->Reserve(), 0);
    EXPECT_EQ(player().ProxyLayer(), 19u);
    if (c.kind == 0) {
      EXPECT_EQ(SpawnedObjectPool::ActiveCount(), before);
      continue;
    }
    ASSERT_EQ(SpawnedObjectPool::ActiveCount(), before + 1);
    SpawnedSlot* dropped = nullptr;
    // Walks to the end of the active list and takes the last slot as the new drop; the count above
    // has already shown that exactly one was added.
    for (SpawnedSlot* s = SpawnedObjectPool::GetActiveHead(); s != nullptr;
         s = SpawnedObjectPool::GetNext(s)) {
      dropped = s;
    }
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->description.category, c.kind);
    EXPECT_EQ(static_cast<int32_t>(dropped->description.words[0]), ammo);
    ASSERT_NE(dropped->Object(), nullptr);
    RQ::Vector3 at;
    dropped->Object()->GetPosition(at);
    EXPECT_NEAR(at.z, 0.3f, 1e-4f);
    // Given back so that the next case starts with no drop of this one in the list or the count.
    SpawnedObjectPool::Release(dropped);
  }
}

TEST_F(SpawnDeathTest, ThereIsNoDropPointUnderAPositionThatIsNoNumber) {
  Ground();
  RQ::Matrix4 at;
  at.Identity();
  RQ::Vector3 out;
  // The ordinary position comes first: it proves that the ground can be found, so the refusals
  // below are due to the coordinates.
  EXPECT_TRUE(player().FindDropPoint(&out));
  EXPECT_NEAR(out.z, 0.3f, 1e-4f);
  at.m[14] = std::numeric_limits<float>::quiet_NaN();
  player().SetWorldMatrix(at);
  EXPECT_FALSE(player().FindDropPoint(&out));
  // The height is made valid again so that the infinite x is the only bad coordinate. Elements 12
  // to 14 of the matrix are the translation.
  at.m[14] = 0.0f;
  at.m[12] = std::numeric_limits<float>::infinity();
  player().SetWorldMatrix(at);
  EXPECT_FALSE(player().FindDropPoint(&out));
}

TEST_F(SpawnDeathTest, DeathOffLineDropsNothingAndRunsTheModeHooksOnlyWhenCarrying) {
  Ground();
  player().m_playerIndex = kOwnIndex;
  Life();
  const int32_t before = SpawnedObjectPool::ActiveCount();
  // Marks the player as carrying, which is what makes the death call the carrier hook. The body
  // action is still off, so its hook must be absent.
  player().SetItemBlocked(true);
  player().Die();
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), before);
  EXPECT_EQ(life.hooks, (std::vector<std::string>{"carrier"}));
  EXPECT_EQ(player().m_viewMode, 2u);
  EXPECT_EQ(player().m_fieldOfView, 30.0f);
  ASSERT_NE(player().m_currentWeapon, nullptr);
  EXPECT_EQ(player().m_currentWeapon->Weapon()->FireState(), kWeaponFireHolding);
  // The next life is alive on its layer again.
  player().SetItemBlocked(false);
  // Set before the new life and still in effect at the death after it, so the spawn leaves this
  // field alone.
  player().m_bodyActionOn = 1;
  Life();
  EXPECT_EQ(player().ProxyLayer(), 2u);
  player().Die();
  // The log is not cleared between the deaths: "carrier" is from the first, and the second adds
  // only "body action".
  EXPECT_EQ(life.hooks, (std::vector<std::string>{"carrier", "body action"}));
}

// ---- loadout ----

TEST_F(SpawnDeathTest, TheRoundsLoadoutRefillsOffLineAndByTheSlotsClassInMultiplayer) {
  // Off-line: health and the placement's loadout.
  player().m_playerIndex = kOwnIndex;
  player().PlaceAtStart(1);
  // Lowered so that the refill to the maximum can be seen.
  player().m_health = 1.0f;
  player().ResetLoadout();
  EXPECT_EQ(player().GetHealth(), player().GetMaxHealth());
  // The placement had already given both weapons, so 2 means that the reset replaces the loadout
  // and does not add to it.
  EXPECT_EQ(player().InventoryCount(), 2);
  // Multiplayer without a class: the own slot's class value, then the settings' loadout.
  Multiplayer(false, false);
  life.loadout[0] = kRifle;
  life.classValue = 0;
  // With -1 the player has no class and the reset must ask the services. The slot it asks for is
  // the player's index, and the answer 0 becomes the class.
  player().m_classIndex = -1;
  player().m_viewSide = 0;
  player().m_classWeaponsPending = 1;
  player().ResetLoadout();
  EXPECT_EQ(life.classSlots, (std::vector<int32_t>{kOwnIndex}));
  EXPECT_EQ(player().m_classIndex, 0);
  // The settings hold only the rifle, so one weapon shows that the grenade from the start's
  // loadout is gone.
  EXPECT_EQ(player().InventoryCount(), 1);
  EXPECT_EQ(player().m_viewSide, 2u);
  EXPECT_EQ(player().m_classWeaponsPending, 0);
  // With a class and arms: the inventory again, the slot not asked.
  ASSERT_NE(Arms(), nullptr);
  player().ResetLoadout();
  // The log still has the single query from before, since a known class is not looked up again.
  EXPECT_EQ(life.classSlots.size(), 1u);
  EXPECT_EQ(player().InventoryCount(), 1);
}

TEST_F(SpawnDeathTest, AClassRebuildGivesNewHiddenArmsAndTheLoadoutAndClassZero) {
  Multiplayer(false, false);
  life.loadout[0] = kRifle;
  ASSERT_NE(Arms(), nullptr);
  player().m_classIndex = 4;
  // Asks for the new arms to be created hidden; the weapon in hand must then carry the matching
  // hidden flag as well.
  player().m_hideNewArms = 1;
  player().RebuildForClass(4);
  ASSERT_NE(player().m_arms, nullptr);
  EXPECT_TRUE(player().m_arms->IsHidden());
  EXPECT_EQ(player().m_classIndex, 0);
  ASSERT_NE(player().m_currentWeapon, nullptr);
  EXPECT_NE(player().m_currentWeapon->Flags() & PlayerWeaponFlag::kHeldHidden, 0);
}

TEST_F(SpawnDeathTest, UpgradesComeOnceForEachSideWhenTheWeaponIsReady) {
  // The tuning table is shared and const, so the record is changed in place through a cast, and
  // the saved copy is written back at the end for the tests that follow.
  PlayerTuning& tuning = const_cast<PlayerTuning&>(GetPlayerTuning());
  PlayerClassTuning* record = const_cast<PlayerClassTuning*>(tuning.Class(0));
  ASSERT_NE(record, nullptr);
  const PlayerClassTuning kept = *record;
  // Team byte 1 selects the axis upgrades and 0 the allied ones. No allied grenade upgrade is set
  // here, which is why the second case expects the ordinary grenade.
  record->axisWeaponUpgrade1 = gunworld::kFull;
  record->alliedWeaponUpgrade1 = gunworld::kBare;
  record->axisGrenadeUpgrade = gunworld::kGrenadeB;
  struct Case {
    int32_t teamByte;
    uint32_t primary;
    uint32_t grenade;
  };
  const Case cases[] = {{1, gunworld::kFull, gunworld::kGrenadeB}, {0, gunworld::kBare, kGrenade}};
  Multiplayer(false, false);
  life.loadout[0] = kRifle;
  life.loadout[2] = kGrenade;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.teamByte);
    life.teamByte = c.teamByte;
    // Forgets the class from the previous case, so that the new life starts without one.
    player().m_classIndex = -1;
    Life();
    ASSERT_NE(player().m_weaponSlot1, nullptr);
    player().m_classWeaponsPending = 1;
    // Without this bit the weapon counts as not ready: the call must leave the rifle in place and
    // the request pending, so that a later frame can try again.
    player().m_weaponSlot1->SetFlagBits(PlayerWeaponFlag::kActionB, false);
    player().GiveUpgradeWeapons();
    EXPECT_EQ(player().m_classWeaponsPending, 1);
    EXPECT_EQ(player().m_weaponSlot1->TypeId(), kRifle);
    player().m_weaponSlot1->SetFlagBits(PlayerWeaponFlag::kActionB, true);
    player().GiveUpgradeWeapons();
    EXPECT_EQ(player().m_classWeaponsPending, 0);
    // Once: a second frame replaces nothing more.
    const int32_t held = player().InventoryCount();
    player().GiveUpgradeWeapons();
    EXPECT_EQ(player().InventoryCount(), held);
    // The gun in hand is exchanged by a switch to the upgrade, with the full load.
    EXPECT_NE(player().FindWeapon(c.primary), nullptr);
    // The gun upgrade is in the inventory and named as the pending switch, so slot 1 is not
    // checked for it here. The grenade is exchanged in its slot at once.
    EXPECT_EQ(player().m_pendingWeaponType, c.primary);
    ASSERT_NE(player().m_weaponSlot3, nullptr);
    EXPECT_EQ(player().m_weaponSlot3->TypeId(), c.grenade);
  }
  *record = kept;
}

TEST_F(SpawnDeathTest, APauseHidesOnceAndItsEndRestoresNothingUntilTheSpawn) {
  player().m_shellShock.phase = 2;
  player().SetPaused(true, 7);
  EXPECT_EQ(player().m_shellShock.phase, 0);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kHidden));
  // Removed by hand while the pause is still on, so that a second hiding by the next call would
  // show up.
  player().ClearFlags(PlayerFlag::kHidden);
  player().SetPaused(true, 8);
  // Already paused: not hidden again.
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kHidden));
  // The value is taken over on every pausing call, even when the player is already paused: 7
  // becomes 8.
  EXPECT_EQ(player().m_pauseValue, 8u);
  player().SetFlags(PlayerFlag::kHidden);
  player().SetPaused(false, 0);
  EXPECT_EQ(player().m_paused, 0);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kHidden));
  Life();
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kHidden));
}

// ---- look-at and spectating ----

TEST_F(SpawnDeathTest, ADestroyedLookAtObjectEndsTheLookAt) {
  // On the heap so that it can be destroyed while the player is still looking at it.
  auto* object = new CGameObject();
  RQ::Vector3 at(4.0f, 5.0f, 6.0f);
  object->SetPosition(at);
  player().LookAtObject(object, 10.0f);
  player().UpdateLookAt(1.0f);
  EXPECT_EQ(player().m_lookAtTimer, 9.0f);
  EXPECT_EQ(player().m_lookAtPoint.y, 5.0f);
  delete object;
  player().UpdateLookAt(1.0f);
  // The timer drops from 9 straight to 0 instead of counting on to 8. The last point looked at is
  // kept.
  EXPECT_EQ(player().m_lookAtTimer, 0.0f);
  EXPECT_EQ(player().m_lookAtPoint.y, 5.0f);
}

TEST_F(SpawnDeathTest, DroppingTheSpectatedObjectWithoutAnotherLeavesNone) {
  CGameObject watched;
  CGameObject other;
  player().m_spectateTarget = &watched;
  // An object that is not being watched must not end the spectating.
  player().DropSpectateTarget(&other);
  EXPECT_EQ(player().m_spectateTarget, &watched);
  player().DropSpectateTarget(&watched);
  EXPECT_EQ(player().m_spectateTarget, nullptr);
}

// ---- squad and markers ----

TEST_F(SpawnDeathTest, SettingTheSquadReleasesTheOldAndLeadsAndOrdersTheNew) {
  CPlayer* first = &player();
  // The player has to be in the queue at index 0 so that the squad finds a player to make its
  // leader.
  ASSERT_TRUE(QueueAddPlayer(first));
  ASSERT_EQ(GetPlayerByIndex(0), first);
  PlayerSquad squad;
  struct Step {
    CSquad* next;
    std::vector<std::string> calls;
  };
  // On a change the old squad is first stopped and loses its leader, and only then does the new
  // one get its leader and order 8. Setting null does the first half alone.
  const Step steps[] = {
      {life.squadA, {"A leader player", "A order 8 at zero"}},
      {life.squadA, {}},  // the same squad: no new order
      {life.squadB, {"A stops", "A leader none", "B leader player", "B order 8 at zero"}},
      {nullptr, {"B stops", "B leader none"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(life.Name(step.next));
    life.squadCalls.clear();
    // Reset before each step, so a 1 afterwards was written by SetSquad. That happens on each real
    // change, including the one to no squad, but not when the squad stays the same.
    squad.follow = 0;
    squad.SetSquad(step.next);
    EXPECT_EQ(life.squadCalls, step.calls);
    EXPECT_EQ(squad.Squad(), step.next);
    EXPECT_EQ(squad.follow, step.calls.empty() ? 0 : 1);
  }
  // The queue is not part of this test's objects, so the player is taken out before the fixture
  // goes.
  QueueRemovePlayer(first);
}

// A soldier as the squad sees it: its AI record.
class SquadSoldier : public CGameObject {
 public:
  // The AI is given as a number that is only compared as a pointer; 0 stands for a soldier without
  // AI.
  explicit SquadSoldier(uintptr_t ai) : ai_(ai) {}
  CSoldierAIInterface* GetAI() override { return reinterpret_cast<CSoldierAIInterface*>(ai_); }

 private:
  uintptr_t ai_;
};

TEST_F(SpawnDeathTest, TheSquadContainsTheSoldierWhoseAIIsAMember) {
  PlayerSquad squad;
  SquadSoldier member(0x3000);
  SquadSoldier stranger(0x4000);
  SquadSoldier noAI(0);
  life.memberSquad = life.squadA;
  life.memberAI = member.GetAI();
  EXPECT_FALSE(squad.Contains(&member));  // no squad
  squad.squad = life.squadA;
  EXPECT_TRUE(squad.Contains(&member));
  EXPECT_FALSE(squad.Contains(&stranger));
  EXPECT_FALSE(squad.Contains(&noAI));
  // The same soldier and AI, but asked of the other squad, so membership depends on both pointers.
  squad.squad = life.squadB;
  EXPECT_FALSE(squad.Contains(&member));
}

TEST(PlayerMarkers, FiveMarkersTheFreedNumberNextAndNumbersOutsideIgnored) {
  PlayerMarkers markers;
  // Numbers run from 1 to 5, which leaves 0 free to report that no marker was available.
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(markers.Add(RQ::Vector3(n, 0, 0)), n);
  EXPECT_EQ(markers.Add(RQ::Vector3(9, 9, 9)), 0);
  markers.Remove(0);
  markers.Remove(6);
  // The lowest int32, written as a difference because 2147483648 does not fit an int. Turning this
  // number into an index by subtracting 1 would overflow, so the range has to be checked first.
  markers.Remove(-2147483647 - 1);
  // Still full, so none of the removals outside the range freed a marker.
  EXPECT_EQ(markers.Add(RQ::Vector3(9, 9, 9)), 0);
  markers.Remove(3);
  EXPECT_EQ(markers.At(3).position.x, 3.0f);  // a freed marker keeps its place
  EXPECT_EQ(markers.Add(RQ::Vector3(7, 0, 0)), 3);
  EXPECT_EQ(markers.At(3).position.x, 7.0f);
  markers.m_reviveCount = 2;
  markers.Clear();
  for (int32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(markers.At(n).used, 0);
    EXPECT_EQ(markers.At(n).position.x, 0.0f);
  }
  // Clearing resets the markers but leaves the count of revives as it was.
  EXPECT_EQ(markers.m_reviveCount, 2);
}

TEST(PlayerMarkers, RevivesStayWithinZeroAndTheMaximum) {
  struct Case {
    int32_t count;
    int32_t n;
    bool added;
    int32_t after;
  };
  // A count of 9 with 1 and one of 10 with -1 are refused and stay as they are. Below that the sum
  // is held between 0 and 9: 8 + 5 gives 9, 3 - 5 gives 0, and the extreme amounts must not wrap.
  // Adding to 0 the lowest int32 counts as added although the count stays 0.
  const Case cases[] = {
      {9, 1, false, 9},  {10, -1, false, 10}, {8, 1, true, 9}, {8, 5, true, 9},
      {3, -5, true, 0},  {3, 2147483647, true, 9}, {0, -2147483647 - 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " + " << c.n);
    PlayerMarkers markers;
    markers.m_reviveMax = PlayerMarkers::kReviveLimit;
    markers.m_reviveCount = c.count;
    EXPECT_EQ(markers.AddRevives(c.n), c.added);
    EXPECT_EQ(markers.m_reviveCount, c.after);
  }
}

}  // namespace
}  // namespace spawn_death_test
