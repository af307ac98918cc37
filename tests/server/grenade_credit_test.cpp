// A grenade's blast among the server's own avatars: real CServerAvatars whose bodies come from
// the character factory with the generator's soldier skeleton and hit boxes (each body stands
// in the Bullet world by its phantom), the server's player services, the
// player layer's answers to the explosion and the players' score counters. A grenade is
// thrown by A and set off beside B, a third player C and A himself, in a free-for-all and in a
// team game where C is A's team-mate.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/skeleton.h"
#include "engine/image/image_view.h"
#include "game_doubles.h"
#include "net/game/net_avatar.h"
#include "net/game/net_message_ids.h"
#include "net/game/server_avatar.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "object/base/deferred_release.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics/hit_zone_shapes.h"
#include "physics/world_physics.h"
#include "player/character/avatar_body.h"
#include "player/character_factory.h"
#include "player/explosion_hooks.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "server/app/composition_root.h"
#include "server/base/frame_clock.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/player_services_install.h"
#include "server/match/server_avatar_install.h"
#include "server/stats/score_counters.h"
#include "system/memory_manager.h"
#include "weapons/explosion.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"

namespace {

constexpr uint32_t kGrenadeCreditUniform = 0x56F4B1E8u;
constexpr uint32_t kGrenadeCreditType = 0x6a1;
constexpr float kGrenadeCreditDamage = 60.0f;
constexpr float kGrenadeCreditRadius = 5.0f;
// The grenade's damage kind, which is also its statistics category.
constexpr int32_t kGrenadeCreditKind = 3;

std::vector<uint8_t> GrenadeCreditSeed(const char* target, const char* name) {
  std::ifstream file(std::string(AGFX_SOURCE_DIR) + "/tests/fuzz/seeds/" + target + "/" + name,
                     std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

RQ::Matrix4 GrenadeCreditPlace(float x, float y) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  return m;
}

class GrenadeCreditTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    ResetGameTime();
    GetPlayerTuning().maxHealthMultiplayer = 100.0f;
    Settings().networked = 1;
    Core().SetMultiplayer(true);
    WireGameNetwork();
    // The session this machine serves.
    DestroyNetDriver();
    ResetNetIdRegistry();
    RegisterNetMessageIds();
    NetDriver* driver = CreateNetDriver();
    ASSERT_NE(driver, nullptr);
    driver->Start();
    GetSessionInfo()->SetServer();

    HitZoneSets_Init();
    RenderNodePools_Create();
    ::CreatePhysicsWorld(LevelWorldInfo());
    skeletonBytes_ = GrenadeCreditSeed("skeleton_block", "soldier.skl");
    boxes_ = GrenadeCreditSeed("hit_box_table", "soldier");
    ASSERT_FALSE(skeletonBytes_.empty());
    ASSERT_FALSE(boxes_.empty());
    std::string error;
    skeleton_ = Kesta::Character::Skeleton::Relocate(
        ImageView(skeletonBytes_.data(), skeletonBytes_.size()), &error);
    ASSERT_NE(skeleton_, nullptr) << error;
    shapeSet_ = CharacterShapeSet{ImageView(boxes_.data(), boxes_.size()), 0};
    CreateFactory();
    AnimObjectRecord record;
    record.id = kGrenadeCreditUniform;
    record.skeleton = skeleton_.get();
    record.shapeSet = &shapeSet_;
    CCharacterFactory::Instance()->Records().Add(record);
    CharacterPoolSettings pools;
    pools.networked = true;
    CCharacterFactory::Instance()->SetUpPools(pools);

    SetPlayerServices(&ServerPlayerServices());
    SetExplosionServices(&PlayerExplosionServices());
    SetThrownBulletServices(&PlayerThrownBulletServices());
    ProjectileManager& projectiles = ProjectileManager::Instance();
    projectiles.CreatePools();
    projectiles.AllocThrownTypes(1);
    ThrownBulletType* type = projectiles.BeginThrownType(kGrenadeCreditType);
    ASSERT_NE(type, nullptr);
    type->damage = kGrenadeCreditDamage;
    type->radius = kGrenadeCreditRadius;

    GetScoreCounterTable().Clear();
    ServerAvatars_CreatePool();
    MPGameMgr::Create();
  }
  void TearDown() override {
    avatars.clear();
    MPGameMgr::Delete();
    ServerAvatars_DestroyPool();
    GetScoreCounterTable().Clear();
    ProjectileManager& projectiles = ProjectileManager::Instance();
    projectiles.DestroyPools();
    projectiles.ReleaseTypes();
    SetThrownBulletServices(nullptr);
    SetExplosionServices(nullptr);
    SetPlayerServices(nullptr);
    DeferredRelease::FlushAll();
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    DestroyFactory();
    HitZoneSets_ReleaseAll();
    ::ReleasePhysicsWorld();
    RenderNodePools_Destroy();
    SceneRoot::ResetScene();
    DestroyNetDriver();
    ResetNetIdRegistry();
    ResetGameTime();
    ResetPlayerTuning();
    GameStateTest::TearDown();
  }

  // A console's living avatar of that team at (x, y), its body placed with it, past the
  // spawn's protection, with score counters under its player index.
  CServerAvatar& Join(uint32_t owner, int32_t team, float x, float y) {
    NetAvatarCreateRecord r;
    r.avatarId = (owner << 24) | 19;
    r.infoId = (owner << 24) | 16;
    r.lifeId = (owner << 24) | 17;
    r.damageId = (owner << 24) | 18;
    r.alive = true;
    CServerAvatar* avatar = nullptr;
    EXPECT_NE(const_cast<ObjectPool&>(ServerAvatarPool()).CreateObject(&avatar, r), nullptr);
    avatar->BindOwner();
    avatar->SetSlotIndex(static_cast<int32_t>(owner));
    avatar->SetUniform(kGrenadeCreditUniform);
    avatar->SetTeam(team, true);
    avatar->PlaceAt(GrenadeCreditPlace(x, y));
    avatar->ClearSpawnProtection();
    avatars.emplace_back(avatar);
    EXPECT_NE(GetScoreCounterTable().Create(static_cast<int32_t>(owner)), nullptr);
    return *avatar;
  }
  static ScoreCounters& CountersOf(CServerAvatar& a) {
    return *GetScoreCounterTable().Find(a.GetPlayerIndex());
  }

  // A's grenade set off at (x, y, 0.5).
  static void Blast(CServerAvatar& thrower, float x, float y) {
    CProjectile* p = ProjectileManager::Instance().Fire(
        kGrenadeCreditType, kWeaponClassGrenade, false, RQ::Vector3(x, y, 0.5f),
        RQ::Vector3(0, 1, 0), 1.0f, 9, 1.0f, &thrower, kProjectileNewNetworkId);
    ASSERT_NE(p, nullptr);
    CThrownBullet* grenade = p->AsThrownBullet();
    ASSERT_NE(grenade, nullptr);
    grenade->SetPosition(RQ::Vector3(x, y, 0.5f));
    grenade->Detonate();
    DeferredRelease::FlushAll();
  }

  struct PoolRelease {
    void operator()(CServerAvatar* a) const {
      const_cast<ObjectPool&>(ServerAvatarPool()).Release(a);
    }
  };
  std::vector<uint8_t> skeletonBytes_;
  std::vector<uint8_t> boxes_;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton_;
  CharacterShapeSet shapeSet_;
  std::vector<std::unique_ptr<CServerAvatar, PoolRelease>> avatars;
};

// Two grenades of 60 by A: B beside both blasts takes 60 from each, once per blast, through
// his body's phantom standing for him, and dies of the second; C beside them too;
// A, farther off, is hurt by his own grenade and lives. A is credited one hit per blast and
// the kill of every enemy, each enemy who dies a death; a team-mate and the thrower himself
// nothing.
TEST_F(GrenadeCreditTest, AGrenadeKillCreditsTheThrowerOnceAndTheVictimsDeathOnly) {
  struct Case {
    const char* what;
    bool teamGame;
    int32_t teamC;
    int kills;  // A's, after the second blast
  };
  const Case cases[] = {
      {"free-for-all: C is an enemy", false, 3, 2},
      {"team game: C is A's team-mate", true, 1, 1},
  };
  uint32_t owner = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Core().SetTeamGame(c.teamGame);
    const int32_t teamA = c.teamGame ? 1 : 3;
    const int32_t teamB = c.teamGame ? 2 : 3;
    const float x0 = 40.0f * static_cast<float>(owner);
    CServerAvatar& a = Join(owner++, teamA, x0, -3.8f);
    CServerAvatar& b = Join(owner++, teamB, x0 + 1.0f, 0.0f);
    CServerAvatar& cee = Join(owner++, c.teamC, x0 - 1.0f, 0.0f);
    ASSERT_NE(ServerAvatarFactoryBody(b.Body()), nullptr) << "bodies from the factory";
    // The frame's passes bring the bodies and their shapes to where the avatars stand.
    ::UpdateWorld(1.0f);

    Blast(a, x0, 0.0f);
    EXPECT_FLOAT_EQ(b.GetHealth(), 100.0f - kGrenadeCreditDamage) << "once";
    EXPECT_FLOAT_EQ(cee.GetHealth(), 100.0f - kGrenadeCreditDamage);
    const float aAfterOne = a.GetHealth();
    EXPECT_LT(aAfterOne, 100.0f) << "his own grenade reaches him";
    EXPECT_GT(aAfterOne, 100.0f - kGrenadeCreditDamage) << "less, farther off";
    EXPECT_EQ(CountersOf(a).Event(ScoreCounters::kHit), 1) << "one hit for the blast";
    EXPECT_EQ(CountersOf(a).Event(ScoreCounters::kKill), 0);

    Blast(a, x0, 0.0f);
    EXPECT_FLOAT_EQ(b.GetHealth(), 0.0f);
    EXPECT_FLOAT_EQ(cee.GetHealth(), 0.0f);
    EXPECT_GT(a.GetHealth(), 0.0f);
    EXPECT_FLOAT_EQ(a.GetHealth(), 100.0f - 2.0f * (100.0f - aAfterOne));
    ScoreCounters& countsA = CountersOf(a);
    EXPECT_EQ(countsA.Event(ScoreCounters::kHit), 2);
    EXPECT_EQ(countsA.Weapon(ScoreCounters::kHits, kGrenadeCreditKind), 2);
    EXPECT_EQ(countsA.Weapon(ScoreCounters::kHeadHits, kGrenadeCreditKind), 0);
    EXPECT_EQ(countsA.Event(ScoreCounters::kKill), c.kills);
    EXPECT_EQ(countsA.Weapon(ScoreCounters::kKills, kGrenadeCreditKind), c.kills);
    EXPECT_EQ(countsA.Event(ScoreCounters::kDeath), 0);
    EXPECT_EQ(CountersOf(b).Event(ScoreCounters::kDeath), 1);
    EXPECT_EQ(CountersOf(cee).Event(ScoreCounters::kDeath), c.teamGame ? 0 : 1);
    for (CServerAvatar* victim : {&b, &cee}) {
      EXPECT_EQ(CountersOf(*victim).Event(ScoreCounters::kHit), 0);
      EXPECT_EQ(CountersOf(*victim).Event(ScoreCounters::kKill), 0);
    }
    EXPECT_EQ(ProjectileManager::Instance().ThrownPool().Used(), 0);
  }
}

}  // namespace
