// What the server answers for its avatars: the game's rules behind the avatars' families (the
// multiplayer game manager's registration and respawn wait, kills, deaths, killers), bodies
// from the character factory, and the bounds of networked positions.

#include "server/match/server_avatar_install.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "game_doubles.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/server_avatar.h"
#include "net/wire/bit_stream.h"
#include "object/base/deferred_release.h"
#include "object/compartments/compartment.h"
#include "object/entity/damage_message.h"
#include "object/scene/scene_root.h"
#include "player/character/avatar_body.h"
#include "player/character_factory.h"
#include "player/player_tuning.h"
#include "server/app/composition_root.h"
#include "server/data/appearance_tables.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/server_net_messages.h"
#include "server/stats/score_counters.h"
#include "system/memory_manager.h"

namespace {

using testdoubles::FakeEntity;
using testdoubles::GameStateTest;

constexpr uint32_t kInstallTestUniform = 0x56F4B1E8u;  // theatre 2 of the first side

class ServerAvatarInstallTest : public GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    GetPlayerTuning().maxHealthMultiplayer = 100.0f;
    Settings().networked = 1;
    WireGameNetwork();
    ASSERT_TRUE(ServerAvatarServicesOfServerInstalled());
    ServerAvatars_CreatePool();
    MPGameMgr::Create();
    ASSERT_NE(MPGameMgr::Instance(), nullptr);
  }
  void TearDown() override {
    avatars.clear();
    MPGameMgr::Delete();
    ServerAvatars_DestroyPool();
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    DestroyFactory();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    ResetPlayerTuning();
    GameStateTest::TearDown();
  }

  // A console's avatar in a slot; alive or not.
  CServerAvatar& Join(uint32_t owner, int32_t slot, bool alive, uint32_t uniform = 0) {
    NetAvatarCreateRecord r;
    r.avatarId = (owner << 24) | 19;
    r.infoId = (owner << 24) | 16;
    r.lifeId = (owner << 24) | 17;
    r.damageId = (owner << 24) | 18;
    r.alive = alive;
    CServerAvatar* avatar = nullptr;
    EXPECT_NE(const_cast<ObjectPool&>(ServerAvatarPool()).CreateObject(&avatar, r), nullptr);
    avatar->BindOwner();
    avatar->SetSlotIndex(slot);
    avatar->SetUniform(uniform);
    avatar->SetTeam(3, true);
    avatars.emplace_back(avatar);
    return *avatar;
  }

  struct PoolRelease {
    void operator()(CServerAvatar* a) const {
      const_cast<ObjectPool&>(ServerAvatarPool()).Release(a);
    }
  };
  std::vector<std::unique_ptr<CServerAvatar, PoolRelease>> avatars;
};

// A console's registration asks a life for its dead player; the game manager's queue holds
// it once, and never a living one (a respawn would move him).
TEST_F(ServerAvatarInstallTest, ARegistrationQueuesADeadPlayerOnceAndNeverALivingOne) {
  MPGameMgr& manager = *MPGameMgr::Instance();
  const NetGameServices& net = GetNetGameServices();
  CServerAvatar& dead = Join(3, 1, false);
  CServerAvatar& living = Join(4, 2, true);
  manager.Reset(true, 10.0f, 0, 0, 0);
  Core().SetGameMode(kGameModeDeathmatch);  // a timer of his own
  net.addPlayer(&living);
  EXPECT_FALSE(manager.HasPlayer(&living));
  net.addPlayer(&dead);
  EXPECT_TRUE(manager.IsQueued(&dead));
  EXPECT_TRUE(manager.Slot(1).queued) << "queued by the slot index";
  manager.Update(200.0f);
  float wait = 0.0f;
  ASSERT_TRUE(net.respawnWait(&dead, &wait));
  EXPECT_NEAR(wait, (599.4f - 200.0f) / 59.94f, 1e-3);
  net.addPlayer(&dead);  // again: the wait goes on
  ASSERT_TRUE(net.respawnWait(&dead, &wait));
  EXPECT_NEAR(wait, (599.4f - 200.0f) / 59.94f, 1e-3);
  manager.Update(400.0f);
  EXPECT_TRUE(dead.IsAlive()) << "the queue's release spawned him";
  EXPECT_FALSE(manager.IsQueued(&dead));
  // A finished leave empties his slot.
  net.addPlayer(&living);
  living.AddHealth(-1000.0f);
  net.addPlayer(&living);
  ASSERT_TRUE(manager.HasPlayer(&living));
  net.removePlayer(&living);
  EXPECT_FALSE(manager.HasPlayer(&living));
  // An inactive manager respawns at once, and its timers tell no wait.
  manager.Reset(false, 10.0f, 0, 0, 0);
  EXPECT_FALSE(net.respawnWait(&living, &wait));
  net.addPlayer(&living);
  EXPECT_TRUE(living.IsAlive());
}

// A console's life messages through the server's answers: its word that its dead player lives
// again waits for the game manager's respawn wait (which brings him back itself when it runs
// out), and its own death record books no kill for the killer it names.
TEST_F(ServerAvatarInstallTest, AConsolesLifeMessagesWaitForTheRespawnAndCreditNoKill) {
  MPGameMgr& manager = *MPGameMgr::Instance();
  const NetGameServices& net = GetNetGameServices();
  Core().SetMultiplayer(true);
  auto deliver = [](CServerAvatar& a, bool alive, uint32_t killer) {
    BitStream s;
    s.WriteBool(false);
    if (s.WriteBool(alive)) {
      uint32_t words[BitStream::kBlockWords] = {};
      RQ::Matrix4 m;
      m.Identity();
      m.m[12] = 3.0f;
      std::memcpy(words, m.m, sizeof words);
      s.WriteBlock(words);
    } else {
      if (s.WriteBool(killer != kNetNoAttacker)) s.WriteNetId(killer);
      s.WriteBool(false);
      s.WriteBool(false);
      s.WriteBool(false);
      s.WriteBool(true);
    }
    s.SetPosition(0);
    NetLifeState& life = a.GetLifeState();
    life.GetHandler()(static_cast<uint8_t>(a.GetOwnerIndex()), &s, &life, false);
  };
  const struct {
    const char* what;
    bool active;
    int32_t mode;
    float runTicks;  // the manager's frames before the console's word
    bool revives;
  } cases[] = {
      {"its own timer has not started", true, kGameModeDeathmatch, 0.0f, false},
      {"the shared timer has time left", true, kGameModeTeamPoints, 300.0f, false},
      {"no manager runs", false, kGameModeDeathmatch, 0.0f, true},
  };
  uint32_t owner = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager.Reset(c.active, 10.0f, 0, 0, 0);
    Core().SetGameMode(c.mode);
    CServerAvatar& dead = Join(owner, static_cast<int32_t>(owner), false);
    ++owner;
    if (c.runTicks > 0.0f) manager.Update(c.runTicks);
    deliver(dead, true, kNetNoAttacker);
    EXPECT_EQ(dead.IsAlive(), c.revives);
    EXPECT_EQ(dead.Refused().Count(NetClaim::kEarlyRevival), c.revives ? 0u : 1u);
    if (c.revives) continue;
    // Its registration queues it; the wait's end brings it back at a start point.
    net.addPlayer(&dead);
    manager.Update(600.0f);
    EXPECT_TRUE(dead.IsAlive()) << "the game manager's respawn";
  }

  CServerAvatar& killer = Join(7, 0, true);
  CServerAvatar& victim = Join(2, 1, true);
  deliver(victim, false, killer.NetId());
  EXPECT_FALSE(victim.IsAlive()) << "its death stands";
  EXPECT_LE(victim.GetHealth(), 0.0f);
  EXPECT_EQ(victim.Refused().Count(NetClaim::kKillCredit), 1u);
  EXPECT_EQ(Settings().playerScores[0].kills, 0) << "no kill for the killer it named";
  EXPECT_EQ(Settings().playerScores[1].deaths, 0);
}

// The booking of a kill and a death reaches the slots' score records only: the players' score
// counters take kills and deaths from the hit response alone, which would count them twice.
TEST_F(ServerAvatarInstallTest, KillsAndDeathsAreBookedInTheSlotsScoreRecords) {
  const NetGameServices& net = GetNetGameServices();
  Core().SetMultiplayer(true);
  Core().SetGameMode(kGameModeDeathmatch);
  GetScoreCounterTable().Clear();
  ScoreCounters* killerCounters = GetScoreCounterTable().Create(7);
  ScoreCounters* victimCounters = GetScoreCounterTable().Create(2);
  ASSERT_NE(killerCounters, nullptr);
  ASSERT_NE(victimCounters, nullptr);
  CServerAvatar& killer = Join(7, 0, true);
  CServerAvatar& victim = Join(2, 1, true);
  CDamageMessage damage;
  net.onPlayerKilled(&killer, &victim, damage);
  const ScoreRecord& k = Settings().playerScores[0];
  const ScoreRecord& v = Settings().playerScores[1];
  EXPECT_EQ(k.kills, 1);
  EXPECT_EQ(k.score, 1);
  EXPECT_EQ(v.deaths, 1);
  EXPECT_EQ(Settings().playerScores[7].kills, 0) << "not by the owner index";
  net.countDeath(&victim);  // a team change
  EXPECT_EQ(v.deaths, 2);
  EXPECT_EQ(Settings().accumulatedScores[1].deaths, 2);
  net.onPlayerKilled(nullptr, &victim, damage);
  EXPECT_EQ(v.deaths, 2) << "no killer: booked nowhere";
  for (const ScoreCounters* counters : {killerCounters, victimCounters}) {
    EXPECT_EQ(counters->Event(ScoreCounters::kKill), 0);
    EXPECT_EQ(counters->Event(ScoreCounters::kDeath), 0);
  }
  GetScoreCounterTable().Clear();
}

TEST_F(ServerAvatarInstallTest, TheKillerIsTheNetworkPartBehindTheSource) {
  const NetGameServices& net = GetNetGameServices();
  CreateFactory();
  AnimObjectRecord record;
  record.id = kInstallTestUniform;
  CCharacterFactory::Instance()->Records().Add(record);
  CharacterPoolSettings pools;
  pools.networked = true;
  CCharacterFactory::Instance()->SetUpPools(pools);
  CServerAvatar& shooter = Join(5, 0, true, kInstallTestUniform);
  ASSERT_NE(ServerAvatarFactoryBody(shooter.Body()), nullptr);
  FakeEntity gun(1);
  const struct {
    const char* what;
    CGameObject* source;
    uint32_t killer;
  } cases[] = {
      {"the avatar", &shooter, shooter.NetId()},
      {"its body", ServerAvatarFactoryBody(shooter.Body()), shooter.NetId()},
      {"a gun", &gun, kNetNoAttacker},
      {"nothing", nullptr, kNetNoAttacker},
  };
  for (const auto& c : cases) {
    CDamageMessage damage;
    damage.SetSource(c.source, nullptr, 10.0f);
    EXPECT_EQ(net.sourceNetId(damage), c.killer) << c.what;
  }
  EXPECT_EQ(net.directionToOctant(1.0f, 0.0f, 0.0f), 6u);
  EXPECT_EQ(net.directionToOctant(-0.5f, -1.0f, 0.0f), 1u);
  EXPECT_EQ(net.findAvatar(shooter.NetId()), nullptr) << "no avatar manager holds it";
}

// Character kind 1 for the uniform (the first of the first side when it has none), owned by the
// avatar, the class as skin; no record gives no body, and a reset of the factory's pools
// takes the body away from under the avatar.
TEST_F(ServerAvatarInstallTest, TheBodyComesFromTheCharacterFactoryForTheUniform) {
  CreateFactory();
  CCharacterFactory& factory = *CCharacterFactory::Instance();
  for (uint32_t id : {kInstallTestUniform, kAppearanceFirstOfFirstSide}) {
    AnimObjectRecord record;
    record.id = id;
    factory.Records().Add(record);
  }
  CharacterPoolSettings pools;
  pools.networked = true;
  factory.SetUpPools(pools);
  const struct {
    uint32_t uniform;
    bool body;
  } cases[] = {{kInstallTestUniform, true}, {0, true}, {0x12345678u, false}};
  uint32_t owner = 1;
  for (const auto& c : cases) {
    const int32_t used = factory.AvatarBodyPool().Used();
    CServerAvatar& a = Join(owner, static_cast<int32_t>(owner), true, c.uniform);
    ++owner;
    CAvatarBody* body = ServerAvatarFactoryBody(a.Body());
    ASSERT_EQ(body != nullptr, c.body) << std::hex << c.uniform;
    EXPECT_EQ(factory.AvatarBodyPool().Used(), used + (c.body ? 1 : 0));
    if (!c.body) {
      EXPECT_EQ(a.Body(), nullptr);
      a.SetWeaponByType(0x77);  // everything else still works
      EXPECT_FALSE(a.IsBodyArmed());
      continue;
    }
    EXPECT_EQ(body->GetOwner(), static_cast<CGameObject*>(&a));
    EXPECT_TRUE(body->IsInScene()) << "the world's passes update it";
    EXPECT_EQ(a.GetCharacter(), body);
    a.SetClass(6);
    EXPECT_EQ(ServerAvatarBodySkin(a.Body()), 6u);
    a.SetStance(1);
    EXPECT_EQ(body->PoseIndex(), 1);
    a.PlayBodyAction(7);
    EXPECT_EQ(body->Action(), 7);
    EXPECT_TRUE(a.Body()->IsAlive());
    a.AddHealth(-1000.0f);
    EXPECT_FALSE(a.Body()->IsAlive());
  }
  // The pools' reset destroys every body: the avatars drive none afterwards.
  factory.ResetPools();
  EXPECT_EQ(factory.AvatarBodyPool().Used(), 0);
  CServerAvatar& first = *avatars[0];
  EXPECT_EQ(ServerAvatarFactoryBody(first.Body()), nullptr);
  first.PlayBodyAction(2);
  first.Update(2.0f);
  EXPECT_EQ(first.GetCharacter(), nullptr);
  avatars.clear();  // their bodies' adapters let go of nothing twice
}

// The body stands where the avatar stands, facing its heading, aims ahead, wears the owner's
// index as skin, walks at the console's reported velocity and starts every life afresh.
TEST_F(ServerAvatarInstallTest, TheBodyFollowsTheAvatarAndStartsEachLifeAfresh) {
  CreateFactory();
  CCharacterFactory& factory = *CCharacterFactory::Instance();
  AnimObjectRecord record;
  record.id = kInstallTestUniform;
  factory.Records().Add(record);
  CharacterPoolSettings pools;
  pools.networked = true;
  factory.SetUpPools(pools);
  CServerAvatar& a = Join(3, 0, true, kInstallTestUniform);
  CAvatarBody* body = ServerAvatarFactoryBody(a.Body());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->SkinIndex(), 3) << "the owner index";
  EXPECT_FALSE(body->IsInactive()) << "made ready for a life";
  EXPECT_EQ(body->HeldWeapon(), nullptr);

  const float h = 0.5f;
  RQ::Matrix4 m;
  m.Identity();
  m.SetRotationZ(h);
  m.m[12] = 10.0f;
  m.m[13] = 20.0f;
  m.m[14] = 1.0f;
  a.PlaceAt(m);
  EXPECT_NEAR(body->BodyPosition().x, 10.0f, 1e-4f);
  EXPECT_NEAR(body->BodyPosition().y, 20.0f, 1e-4f);
  EXPECT_NEAR(body->TargetHeading(), h, 1e-5f);
  // Level: along the forward axis (the second row), carried out to 100.
  const RQ::Vector3 forward = m.Row(1);
  EXPECT_NEAR(body->AimPoint().x, 10.0f + forward.x * 100.0f, 1e-2f);
  EXPECT_NEAR(body->AimPoint().y, 20.0f + forward.y * 100.0f, 1e-2f);
  EXPECT_NEAR(body->AimPoint().z, 1.0f, 1e-3f);
  EXPECT_FALSE(body->IsJumping()) << "placed on the ground";

  // The console's velocity is the avatar's.
  a.GetMovement().velocity = RQ::Vector3(0.25f, -0.5f, 0.0f);
  RQ::Vector3 v;
  a.GetVelocity(v);
  EXPECT_EQ(v.x, 0.25f);
  EXPECT_EQ(v.y, -0.5f);

  a.AddHealth(-1000.0f);
  EXPECT_TRUE(body->IsDead());
  a.Spawn();
  EXPECT_FALSE(body->IsDead()) << "a new life resets the body";
  EXPECT_EQ(body->Stance(), 2);
  avatars.clear();
  EXPECT_EQ(factory.AvatarBodyPool().Used(), 0) << "the avatar gave its body back";
}

TEST_F(ServerAvatarInstallTest, TheBaseCompartmentsBoundsBoundThePositionsWhenTheyCan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    bool live;
    float bounds[6];
    bool usable;
  } cases[] = {
      {"live", true, {-100, 100, -50, 50, 0, 5}, true},
      {"not live", false, {-100, 100, -50, 50, 0, 5}, false},
      {"no extent in z", true, {-100, 100, -50, 50, 0, 0}, false},
      {"inverted in x", true, {100, -100, -50, 50, 0, 5}, false},
      {"not finite", true, {-100, nan, -50, 50, 0, 5}, false},
  };
  for (const auto& c : cases) {
    CCompartment base;
    base.m_live = c.live;
    for (int i = 0; i < 6; ++i) base.m_bounds[i] = c.bounds[i];
    NetLevelBounds out;
    ASSERT_EQ(BaseCompartmentBounds(&base, &out), c.usable) << c.what;
    if (c.usable) {
      EXPECT_EQ(out.min.x, -100.0f);
      EXPECT_EQ(out.max.y, 50.0f);
      EXPECT_EQ(out.max.z, 5.0f);
    }
  }
  NetLevelBounds out;
  EXPECT_FALSE(BaseCompartmentBounds(nullptr, &out));
  EXPECT_EQ(GetBaseCompartment(), nullptr) << "no streamer: no base compartment";
}

TEST_F(ServerAvatarInstallTest, TheWeaponTableGoesWithTheLevel) {
  InstallNetWeaponTypes();  // no player weapon types loaded
  EXPECT_EQ(NetWeaponTypeAt(0), 0u);
  const uint32_t ids[] = {10, 20};
  SetNetWeaponTypeTable(ids, 2);
  EXPECT_EQ(NetWeaponTypeAt(1), 20u);
  ClearNetWeaponTypes();
  EXPECT_EQ(NetWeaponTypeAt(1), 0u);
}

}  // namespace
