#include "net/game/server_avatar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/game/level_net.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/net_avatar_support.h"
#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "physics/collision_filter.h"
#include "player/character/character.h"
#include "player/player_tuning.h"
#include "system/memory_manager.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {

using net_avatar_test::AvatarWorld;
using net_avatar_test::MatrixAt;

constexpr float kServerAvatarTestMaxHealth = 150.0f;
constexpr uint32_t kServerAvatarTestRifle = 0x77;

// What the fakes saw, in order.
std::vector<std::string> gServerAvatarEvents;
// The ground's height under every point; none when NaN.
float gServerAvatarGround = std::nanf("");
double gServerAvatarClock = 0.0;

int gServerAvatarBodiesMade = 0;
std::vector<NetAvatar*> gServerAvatarStrikes;

class ServerAvatarFakeBody : public ServerAvatarBody {
 public:
  bool IsArmed() const override { return armed; }
  void SetHeldWeapon(CWeapon* weapon) override { held = weapon; }
  bool IsAlive() const override { return true; }
  void SetAction(int32_t action) override {
    gServerAvatarEvents.push_back("action " + std::to_string(action));
  }
  void SetPose(uint32_t stance) override {
    gServerAvatarEvents.push_back("pose " + std::to_string(stance));
  }
  void SetLeanPose(bool lean) override {
    gServerAvatarEvents.push_back("lean pose " + std::to_string(lean));
  }
  void SetLean(float, float) override {}
  void SetSkin(uint32_t value) override { skin = value; }
  void Place(const RQ::Matrix4&, float, bool crouching) override { crouched = crouching; }
  bool armed = true;
  uint32_t skin = 0;
  bool crouched = false;
  CWeapon* held = reinterpret_cast<CWeapon*>(1);  // what the body was given last
};

bool ServerAvatarTestRay(const RQ::Vector3& from, const RQ::Vector3& to, RQ::Vector3* hit) {
  const float g = gServerAvatarGround;
  if (std::isnan(g) || g > from.z || g < to.z) return false;
  *hit = RQ::Vector3(from.x, from.y, g);
  return true;
}

class ServerAvatarTest : public testing::Test {
 protected:
  void SetUp() override {
    gServerAvatarEvents.clear();
    gServerAvatarBodiesMade = 0;
    gServerAvatarStrikes.clear();
    gServerAvatarGround = std::nanf("");
    gServerAvatarClock = 0.0;
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    GetPlayerTuning().maxHealthMultiplayer = kServerAvatarTestMaxHealth;
    weaponPool.Create("ServerAvatarTestWeapons", sizeof(CWeapon), 8, 0.0f);
    self = this;
    ServerAvatarServices s;
    s.castRay = &ServerAvatarTestRay;
    s.gravity = [] { return -9.81f; };
    s.makeBody = [](uint32_t, CServerAvatar*) -> ServerAvatarBody* {
      ++gServerAvatarBodiesMade;
      return new ServerAvatarFakeBody();
    };
    s.releaseBody = [](ServerAvatarBody* body) { delete body; };
    s.makeWeapon = [](uint32_t type, CGameObject* holder) {
      return self->MakeWeapon(type, holder);
    };
    s.releaseWeapon = [](CWeapon* weapon) { self->weaponPool.Release(weapon); };
    s.spawnPickup = [](uint32_t type, const RQ::Vector3& at, uint32_t rounds, uint32_t kind) {
      char text[96];
      std::snprintf(text, sizeof text, "pickup %x at %.2f rounds %u kind %u", type, at.z, rounds,
                    kind);
      gServerAvatarEvents.push_back(text);
    };
    s.gameTimeSeconds = [] { return gServerAvatarClock; };
    s.weaponStatCategory = [](uint32_t) { return 3; };
    s.spawnPoint = [](int32_t, RQ::Matrix4* out) {
      *out = MatrixAt(5.0f, 6.0f, 0.0f);
      return true;
    };
    s.dropCarriedFlag = [](CServerAvatar*) { gServerAvatarEvents.push_back("flag dropped"); };
    s.dropBomb = [](CServerAvatar*) { gServerAvatarEvents.push_back("bomb dropped"); };
    InstallServerAvatarServices(s);
    InstallServerAvatars();
    ServerAvatars_CreatePool();
  }
  void TearDown() override {
    avatars.clear();
    InstallServerAvatarFactory({});
    ServerAvatars_DestroyPool();
    InstallServerAvatarServices({});
    weaponPool.Destroy();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    ResetPlayerTuning();
  }

  CWeapon* MakeWeapon(uint32_t type, CGameObject* holder) {
    definitions.push_back(nextDefinition);
    definitions.back().typeId = type;
    WeaponCreateInfo info;
    info.typeId = type;
    info.definition = &definitions.back();
    info.owner = holder;
    info.ammunition = 0;
    CWeapon* weapon = nullptr;
    weaponPool.CreateObject(&weapon, info);
    return weapon;
  }

  // A console's avatar, alive, from the pool, with a body.
  CServerAvatar& Join(uint32_t owner) {
    NetAvatarCreateRecord r;
    r.avatarId = (owner << 24) | 19;
    r.infoId = (owner << 24) | 16;
    r.lifeId = (owner << 24) | 17;
    r.damageId = (owner << 24) | 18;
    r.alive = true;
    CServerAvatar* avatar = nullptr;
    EXPECT_NE(const_cast<ObjectPool&>(ServerAvatarPool()).CreateObject(&avatar, r), nullptr);
    avatar->BindOwner();
    avatar->SetTeam(1, true);
    avatars.emplace_back(avatar);
    return *avatar;
  }
  ServerAvatarFakeBody* BodyOf(CServerAvatar& a) {
    return static_cast<ServerAvatarFakeBody*>(a.Body());
  }

  struct PoolRelease {
    void operator()(CServerAvatar* a) const {
      const_cast<ObjectPool&>(ServerAvatarPool()).Release(a);
    }
  };
  static ServerAvatarTest* self;
  AvatarWorld world;
  ObjectPool weaponPool;
  // What the next weapon is made of: 5 in a clip, 20 in all, a shot each 6 ticks.
  WeaponDefinition nextDefinition = [] {
    WeaponDefinition d;
    d.clipSize = 5;
    d.maxRounds = 20;
    d.refireDelay = 6;
    d.pelletsPerShot = 1;
    return d;
  }();
  std::deque<WeaponDefinition> definitions;
  std::vector<std::unique_ptr<CServerAvatar, PoolRelease>> avatars;
};
ServerAvatarTest* ServerAvatarTest::self = nullptr;

TEST_F(ServerAvatarTest, AFreshAvatarHasTeamOneStanceTwoFullHealthAndNoWeapon) {
  CServerAvatar& a = Join(1);
  EXPECT_EQ(a.GetTeam(), 1);
  EXPECT_EQ(a.GetStance(), 2u);
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth);
  EXPECT_EQ(a.GetMaxHealth(), kServerAvatarTestMaxHealth);
  EXPECT_EQ(a.GetCurrentWeapon(), nullptr);
  EXPECT_FALSE(a.HoldsWeapon());
  EXPECT_EQ(a.GetDamageScale(), 1.0f);
  // Both player views answer this avatar.
  EXPECT_EQ(a.AsServerAvatar(), &a);
  EXPECT_EQ(static_cast<NetAvatar&>(a).AsPlayer()->GetHealth(), kServerAvatarTestMaxHealth);
  EXPECT_EQ(static_cast<CGameObject&>(a).AsPlayerBase(), static_cast<CPlayerBase*>(&a));
  EXPECT_EQ(std::string(ServerAvatarPool().Name()), "AvatFact-InetS");
  EXPECT_EQ(ServerAvatarPool().Capacity(), 32);
}

TEST_F(ServerAvatarTest, TheEmptyAvatarAnswersNothing) {
  CAvatar plain;
  EXPECT_EQ(plain.GetHealth(), 0.0f);
  EXPECT_FALSE(plain.TakeDamage(-10.0f, CDamageMessage()));
  EXPECT_FALSE(plain.TestFlags(~0u));
  EXPECT_EQ(plain.GetCurrentWeapon(), nullptr);
  EXPECT_EQ(plain.AsServerAvatar(), nullptr);
  EXPECT_EQ(plain.AsPlayer(), nullptr);
}

TEST_F(ServerAvatarTest, EveryDamageIsRefusedForTwoSecondsAfterSpawn) {
  CServerAvatar& a = Join(1);
  a.GetLifeState().SetAlive(false);
  a.Spawn();
  EXPECT_TRUE(a.IsAlive());
  EXPECT_EQ(a.WorldMatrix().m[12], 5.0f);
  const struct {
    float ticks;  // run before the hit
    bool refused;
  } cases[] = {{0.0f, true}, {60.0f, true}, {59.0f, true}, {0.5f, true}, {0.5f, false}};
  for (const auto& c : cases) {
    a.Update(c.ticks);
    const float before = a.GetHealth();
    EXPECT_EQ(a.TakeDamage(-10.0f, CDamageMessage()), !c.refused) << c.ticks;
    EXPECT_EQ(a.GetHealth(), c.refused ? before : before - 10.0f);
    EXPECT_FALSE(a.SetHealth(before - 20.0f) && c.refused);
  }
  EXPECT_EQ(a.SpawnProtection(), 0.0f);
  EXPECT_FALSE(a.TestFlags(CServerAvatar::kProtectedFlag));
}

TEST_F(ServerAvatarTest, DamageAndHealingAreClampedAndCountedAsHealthRemoved) {
  const struct {
    float start;
    float amount;
    float health;
    uint32_t damageCounted;
    uint32_t healingCounted;
    bool dies;
  } cases[] = {
      {150.0f, -200.0f, 0.0f, 150, 0, true},   // more than it has: one death
      {100.0f, -30.0f, 70.0f, 30, 0, false},
      {100.0f, 80.0f, 150.0f, 0, 50, false},   // healed up to the maximum only
      {150.0f, 10.0f, 150.0f, 0, 0, false},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    CServerAvatar& a = Join(owner++);
    a.SetHealth(c.start);
    EXPECT_TRUE(a.AddHealth(c.amount));
    EXPECT_EQ(a.GetHealth(), c.health) << c.start << " " << c.amount;
    EXPECT_EQ(a.GetDamageState().DamageCounter(), c.damageCounted);
    EXPECT_EQ(a.GetDamageState().HealingCounter(), c.healingCounted);
    EXPECT_EQ(a.IsAlive(), !c.dies);
    if (c.dies) {
      // Dead: more damage is refused and no second death is reported.
      EXPECT_FALSE(a.AddHealth(-5.0f));
      EXPECT_EQ(a.GetHealth(), 0.0f);
    }
  }
}

TEST_F(ServerAvatarTest, ANewLifeAfterADeathStartsWithFullHealthAndTakesDamageAgain) {
  CServerAvatar& a = Join(1);
  EXPECT_TRUE(a.AddHealth(-500.0f));
  EXPECT_FALSE(a.IsAlive());
  a.Update(200.0f);  // past any spawn protection
  a.Spawn();
  EXPECT_TRUE(a.IsAlive());
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth);
  a.Update(200.0f);
  EXPECT_TRUE(a.AddHealth(-30.0f));
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth - 30.0f);
  // Placed again while alive: the health stays.
  a.PlaceAt(MatrixAt(1.0f, 1.0f, 0.0f));
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth - 30.0f);
}

TEST_F(ServerAvatarTest, SelfDamageChangesHealthWithoutCountingItAgain) {
  CServerAvatar& a = Join(1);
  a.TakeSelfDamage(40.0f);
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth - 40.0f);
  EXPECT_EQ(a.GetDamageState().DamageCounter(), 0u);
  EXPECT_EQ(a.receivedDamage, 0);
}

TEST_F(ServerAvatarTest, SetClassKeepsOrRestoresHealth) {
  CServerAvatar& a = Join(1);
  a.SetHealth(60.0f);
  a.SetClass(4);  // the first class: full health
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth);
  a.SetHealth(60.0f);
  a.SetClass(4);
  EXPECT_EQ(a.GetHealth(), 60.0f);
  a.SetClass(5);
  EXPECT_EQ(a.GetHealth(), 60.0f);
  EXPECT_EQ(BodyOf(a)->skin, 5u);
  GetPlayerTuning().maxHealthMultiplayer = 50.0f;
  a.SetClass(6);
  EXPECT_EQ(a.GetHealth(), 50.0f);
}

TEST_F(ServerAvatarTest, ADeathGivesUpCarriedObjectsAndDropsTheWeaponOnTheGround) {
  const struct {
    uint32_t type;
    int16_t clip, reserve;
    float ground;  // NaN: no ground below
    const char* pickup;
  } cases[] = {
      {kServerAvatarTestRifle, 5, 20, -3.0f, "pickup 77 at -2.70 rounds 25 kind 4"},
      {0x55f0f69e, 1, 2, 0.0f, "pickup 55f0f69e at 0.30 rounds 3 kind 10"},
      {kServerAvatarTestRifle, 5, 20, std::nanf(""), nullptr},
      {kServerAvatarTestRifle, 0, 0, 0.0f, nullptr},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    gServerAvatarEvents.clear();
    CServerAvatar& a = Join(owner++);
    a.SetWeaponByType(c.type);
    ASSERT_NE(a.GetCurrentWeapon(), nullptr);
    a.GetCurrentWeapon()->SetClip(c.clip);
    a.GetCurrentWeapon()->SetReserve(c.reserve);
    a.SetFlagCarrier(true);
    a.SetBombCarrier(true);
    gServerAvatarGround = c.ground;
    a.Die(CDamageMessage());
    std::vector<std::string> expected = {"flag dropped", "bomb dropped", "action 7"};
    if (c.pickup != nullptr) expected.push_back(c.pickup);
    EXPECT_EQ(gServerAvatarEvents, expected);
    EXPECT_EQ(a.GetCurrentWeapon()->Clip(), 0);
    EXPECT_EQ(a.GetCurrentWeapon()->Reserve(), 0);
    // A second death changes nothing.
    gServerAvatarEvents.clear();
    a.Die(CDamageMessage());
    EXPECT_TRUE(gServerAvatarEvents.empty());
  }
}

TEST_F(ServerAvatarTest, ShotsNeedAWeaponAndAnArmedBodyAndGrenadesCountOncePerQuarterSecond) {
  const struct {
    uint32_t type;  // 0: no weapon
    bool armed;
    double secondShotAt;
    int counted;
    int actions;
  } cases[] = {
      {0, true, 1.0, 0, 0},
      {kServerAvatarTestRifle, false, 1.0, 0, 0},
      {0x564454f4, true, 1.0, 0, 0},  // thrown: never through here
      {kServerAvatarTestRifle, true, 0.1, 2, 2},
      {CServerAvatar::kRifleGrenadeType, true, 0.25, 1, 2},
      {CServerAvatar::kRifleGrenadeType, true, 0.3, 2, 2},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    gServerAvatarEvents.clear();
    gServerAvatarClock = 10.0;
    CServerAvatar& a = Join(owner++);
    BodyOf(a)->armed = c.armed;
    if (c.type != 0) a.SetWeaponByType(c.type);
    const RQ::Vector3 origin(1.0f, 2.0f, 3.0f);
    const RQ::Vector3 ahead(0.0f, 1.0f, 0.0f);
    a.FireShot(origin, ahead);
    gServerAvatarClock += c.secondShotAt;
    a.FireShot(origin, ahead);
    EXPECT_EQ(a.Stats().shots, c.counted) << std::hex << c.type;
    EXPECT_EQ(a.Stats().categoryShots[3], c.counted);
    int actions = 0;
    for (const std::string& e : gServerAvatarEvents) actions += e == "action 2" ? 1 : 0;
    EXPECT_EQ(actions, c.actions);
    if (c.actions > 0) {
      EXPECT_EQ(a.GetCurrentWeapon()->Clip(), 5 - c.actions) << "each shot fired at once";
      EXPECT_EQ(a.GetCurrentWeapon()->FireDirection().y, 1.0f);
      EXPECT_FLOAT_EQ(a.Countdown(), CServerAvatar::kShotCooldownSeconds);
    }
  }
}

// A console's weapon action (kind 0) plays the body's action 5 once and counts it once, and
// only with a weapon in an armed body.
TEST_F(ServerAvatarTest, AWeaponActionPlaysBodyActionFiveOnce) {
  const struct {
    const char* what;
    bool weapon;
    bool armed;
    int played;
  } cases[] = {
      {"a weapon in an armed body", true, true, 1},
      {"no weapon", false, true, 0},
      {"a body not armed", true, false, 0},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CServerAvatar& a = Join(owner);
    BodyOf(a)->armed = c.armed;
    if (c.weapon) a.SetWeaponByType(kServerAvatarTestRifle);
    gServerAvatarEvents.clear();
    world.Receive(static_cast<uint8_t>(owner), a, net_avatar_test::WeaponAction());
    int played = 0;
    for (const std::string& e : gServerAvatarEvents) played += e == "action 5" ? 1 : 0;
    EXPECT_EQ(played, c.played);
    EXPECT_EQ(a.Stats().weaponActions, c.played);
    EXPECT_EQ(a.Stats().weaponActionsAll, c.played);
    ++owner;
  }
}

// The weapon takes its projectile layer from its holder: the avatar stands on the local
// player's layer, so its bullets fly on the players' bullet layer, the one that meets the
// bodies' hit-zone phantoms (a holder without a layer would fire bullets that meet nothing).
TEST_F(ServerAvatarTest, ItsWeaponsBulletsFlyOnTheLayerThatMeetsTheBodiesHitZones) {
  CServerAvatar& a = Join(1);
  EXPECT_EQ(static_cast<int>(static_cast<CGameObject&>(a).GetCollisionLayer()), 2);
  a.SetWeaponByType(kServerAvatarTestRifle);
  ASSERT_NE(a.GetCurrentWeapon(), nullptr);
  const uint8_t layer = a.GetCurrentWeapon()->ProjectileLayer();
  EXPECT_EQ(static_cast<int>(layer), 4);
  EXPECT_TRUE(CGameCollisionFilter::RayHits(layer, kCharacterPhantomGroup));
  CGameObject noLayer;
  CWeapon* held = MakeWeapon(kServerAvatarTestRifle, &noLayer);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(CGameCollisionFilter::RayHits(held->ProjectileLayer(), kCharacterPhantomGroup));
  weaponPool.Release(held);
}

// A console may report shots and strikes after the server saw its player die: a dead avatar
// fires nothing, counts no shot and strikes nobody, however it died; a new life fires again.
TEST_F(ServerAvatarTest, ADeadAvatarNeitherFiresNorCountsNorStrikes) {
  const NetGameServices saved = GetNetGameServices();
  NetGameServices services;
  services.applyAreaDamage = [](NetAvatar* striker) { gServerAvatarStrikes.push_back(striker); };
  InstallNetGameServices(services);
  const struct {
    const char* how;
    bool alive;  // announced alive
    void (*end)(CServerAvatar&);
    bool fires;
  } cases[] = {
      {"living", true, [](CServerAvatar&) {}, true},
      {"killed", true, [](CServerAvatar& a) { a.AddHealth(-1000.0f); }, false},
      {"by its console", true,
       [](CServerAvatar& a) {
         a.GetLifeState().SetAlive(false);
         a.Kill(false, 0);
       },
       false},
      {"announced dead", false, [](CServerAvatar&) {}, false},
      {"dead, then alive again", true,
       [](CServerAvatar& a) {
         a.AddHealth(-1000.0f);
         a.Spawn();
       },
       true},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    CServerAvatar& a = Join(owner++);
    a.SetWeaponByType(kServerAvatarTestRifle);
    if (!c.alive) a.GetLifeState().SetAlive(false);
    c.end(a);
    if (!c.alive) {
      EXPECT_FALSE(a.IsAlive());
    }
    gServerAvatarStrikes.clear();
    gServerAvatarEvents.clear();
    EXPECT_EQ(a.FireShot(RQ::Vector3(1.0f, 2.0f, 3.0f), RQ::Vector3(0.0f, 1.0f, 0.0f)), c.fires)
        << c.how;
    NetAvatarUpdate strike;
    strike.strike = true;
    a.ApplyUpdate(strike, static_cast<uint8_t>(owner - 1));
    EXPECT_EQ(a.Stats().shots, c.fires ? 1 : 0) << c.how;
    EXPECT_EQ(gServerAvatarStrikes.size(), c.fires ? 1u : 0u) << c.how;
  }
  InstallNetGameServices(saved);
}

// A console's word that its player fired is checked against the server's copy of the weapon:
// its rounds (an empty clip reloads from the reserve), its refire timer (with the leeway that
// bunched packets need) and its heat. A shot beyond them fires nothing, counts no shot and is
// counted as a refused claim; time brings the weapon back.
TEST_F(ServerAvatarTest, ReportedShotsFireOnlyWithinTheWeaponsRoundsRateAndHeat) {
  struct Step {
    float ticksBefore;  // the avatar's frames run this long first
    int shots;          // reported at one instant
    int fired;
  };
  const struct {
    const char* what;
    int16_t clip, rounds, refire;
    float heatPerShot, heatLimit;
    std::vector<Step> steps;
  } cases[] = {
      // 20 rounds, 5 a clip: the clip reloads four times, the 21st shot has no round.
      {"rounds", 5, 20, 6, 0.0f, 1.0f, {{0.0f, 5, 5}, {6.0f, 5, 5}, {60.0f, 11, 10}}},
      // A shot a second: two at once fit the leeway, a third waits for the timer.
      {"rate", 5, 20, 60, 0.0f, 1.0f, {{0.0f, 3, 2}, {0.0f, 1, 0}, {60.0f, 2, 1}}},
      // Overheated at the second shot; cooling at twice the rate clears it.
      {"heat", 5, 20, 0, 1.0f, 2.0f, {{0.0f, 3, 2}, {0.5f, 1, 0}, {0.5f, 1, 1}}},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nextDefinition.clipSize = c.clip;
    nextDefinition.maxRounds = c.rounds;
    nextDefinition.refireDelay = c.refire;
    nextDefinition.heatPerShot = c.heatPerShot;
    nextDefinition.heatLimit = c.heatLimit;
    CServerAvatar& a = Join(owner++);
    a.SetWeaponByType(kServerAvatarTestRifle);
    ASSERT_NE(a.GetCurrentWeapon(), nullptr);
    EXPECT_EQ(a.WeaponRounds(), static_cast<uint32_t>(c.rounds)) << "a new weapon is full";
    int fired = 0;
    int refused = 0;
    for (const Step& step : c.steps) {
      if (step.ticksBefore > 0.0f) a.Update(step.ticksBefore);
      int now = 0;
      for (int i = 0; i < step.shots; ++i) {
        now += a.FireShot(RQ::Vector3(0.0f, 0.0f, 1.5f), RQ::Vector3(0.0f, 1.0f, 0.0f)) ? 1 : 0;
      }
      EXPECT_EQ(now, step.fired) << step.ticksBefore;
      fired += now;
      refused += step.shots - now;
    }
    EXPECT_EQ(a.Stats().shots, fired) << "only the shots fired count";
    EXPECT_EQ(a.Refused().Count(NetClaim::kShotLimits), static_cast<uint32_t>(refused));
  }
}

// Both shots of a two-shot section fire, each on its own; the relay passes one on.
TEST_F(ServerAvatarTest, EveryShotOfASectionFires) {
  CServerAvatar& a = Join(1);
  a.SetWeaponByType(kServerAvatarTestRifle);
  NetAvatarUpdate u;
  u.hasShots = true;
  u.groupA = true;
  u.shotCount = 2;
  for (int i = 0; i < 2; ++i) {
    u.shotOrigin[i] = RQ::Vector3(0.2f * static_cast<float>(i), 0.0f, 1.6f);
    u.shotDirection[i] = RQ::Vector3(0.0f, 1.0f, 0.0f);
  }
  a.ApplyUpdate(u, 1);
  EXPECT_EQ(a.GetCurrentWeapon()->Clip(), 3);
  EXPECT_EQ(a.Stats().shots, 2);
  a.Update(2.0f);
  EXPECT_EQ(a.GetCurrentWeapon()->Clip(), 3) << "nothing more fires in the weapon's frame";
  EXPECT_NE(a.dirtyMask & kAvatarDirtyShots, 0u);
}

// A shot leaves from the avatar's eye: from its place up to a standing eye, and a short reach
// around it (the level's field steps allowed). From farther it is void: not fired, not passed
// on, and counted.
TEST_F(ServerAvatarTest, AShotFromOutOfTheAvatarsReachIsVoidAndCounted) {
  const struct {
    const char* what;
    RQ::Vector3 origin;
    bool fires;
  } cases[] = {
      {"from the eye", {10.0f, 20.0f, 1.6f}, true},
      {"lying down, a rifle ahead", {10.0f, 21.2f, 0.3f}, true},
      {"leaning at arm's length", {11.3f, 20.0f, 2.0f}, true},
      {"40 m away, in front of someone's head", {10.0f, 60.0f, 1.7f}, false},
      {"three metres aside", {13.0f, 20.0f, 1.6f}, false},
      {"four metres overhead", {10.0f, 20.0f, 5.8f}, false},
      {"below the feet", {10.0f, 20.0f, -2.5f}, false},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CServerAvatar& a = Join(owner++);
    a.SetWeaponByType(kServerAvatarTestRifle);
    a.PlaceAt(MatrixAt(10.0f, 20.0f, 0.0f));
    a.dirtyMask = 0;
    NetAvatarUpdate u;
    u.hasShots = true;
    u.shotCount = 1;
    u.shotOrigin[0] = c.origin;
    u.shotDirection[0] = RQ::Vector3(0.0f, 1.0f, 0.0f);
    a.ApplyUpdate(u, static_cast<uint8_t>(owner - 1));
    EXPECT_EQ(a.Stats().shots, c.fires ? 1 : 0);
    EXPECT_EQ(a.GetCurrentWeapon()->Clip(), c.fires ? 4 : 5);
    EXPECT_EQ((a.dirtyMask & kAvatarDirtyShots) != 0, c.fires) << "passed on";
    EXPECT_EQ(a.Refused().Count(NetClaim::kShotOrigin), c.fires ? 0u : 1u);
  }
}

// A drop takes the weapon's rounds out of it: a later death drops nothing more, and the
// weapon fires none of them.
TEST_F(ServerAvatarTest, ADroppedWeaponsRoundsAreNotDroppedAgainAtDeath) {
  gServerAvatarGround = 0.0f;
  static const uint32_t kTypes[] = {kServerAvatarTestRifle};
  SetNetWeaponTypeTable(kTypes, 1);
  CServerAvatar& a = Join(1);
  world.Deliver(1, &a, net_avatar_test::WeaponChange(0));
  ASSERT_NE(a.GetCurrentWeapon(), nullptr);
  gServerAvatarEvents.clear();
  world.Deliver(1, &a, net_avatar_test::WeaponDrop(500, {1.0f, 2.0f, 0.0f}));
  EXPECT_EQ(gServerAvatarEvents,
            (std::vector<std::string>{"pickup 77 at 0.30 rounds 20 kind 4"}));
  EXPECT_EQ(a.WeaponRounds(), 0u);
  EXPECT_FALSE(a.FireShot(RQ::Vector3(0.0f, 0.0f, 1.5f), RQ::Vector3(0.0f, 1.0f, 0.0f)));
  gServerAvatarEvents.clear();
  a.AddHealth(-1000.0f);
  EXPECT_EQ(gServerAvatarEvents, (std::vector<std::string>{"action 7"})) << "no second pickup";
  SetNetWeaponTypeTable(nullptr, 0);
}

// A weapon put away keeps its rounds, refire timer and heat through the life: changing to it
// again loads nothing. A new life's weapons are full.
TEST_F(ServerAvatarTest, AWeaponChangeKeepsTheRoundsOfTheLifeAndANewLifeFillsThem) {
  static const uint32_t kTypes[] = {kServerAvatarTestRifle, 0x88};
  SetNetWeaponTypeTable(kTypes, 2);
  nextDefinition.refireDelay = 600;  // ten seconds a shot
  CServerAvatar& a = Join(1);
  const RQ::Vector3 eye(0.0f, 0.0f, 1.5f);
  const RQ::Vector3 ahead(0.0f, 1.0f, 0.0f);
  a.SetWeaponByType(kServerAvatarTestRifle);
  ASSERT_TRUE(a.FireShot(eye, ahead));
  a.SetWeaponByType(0x88);
  EXPECT_EQ(a.WeaponRounds(), 20u) << "the other one is new and full";
  gServerAvatarClock += 1.0;
  a.SetWeaponByType(kServerAvatarTestRifle);
  EXPECT_EQ(a.WeaponRounds(), 19u);
  EXPECT_NEAR(a.GetCurrentWeapon()->RefireTimer(), 600.0f - 59.94f, 1e-3)
      << "a second away ran the timer down by its ticks";
  a.SetWeaponByType(kServerAvatarTestRifle);
  EXPECT_EQ(a.WeaponRounds(), 19u) << "the same weapon again is the same weapon";
  a.AddHealth(-1000.0f);
  EXPECT_EQ(a.WeaponRounds(), 0u) << "dropped where he died";
  a.Update(200.0f);
  a.Spawn();
  EXPECT_EQ(a.WeaponRounds(), 20u);
  a.SetWeaponByType(0x88);
  EXPECT_EQ(a.WeaponRounds(), 20u);
  // The console's own word that its player lives again starts a new life too.
  a.AddHealth(-1000.0f);
  a.GetLifeState().SetAlive(true);
  a.PlaceAt(MatrixAt(1.0f, 1.0f, 0.0f));
  EXPECT_EQ(a.WeaponRounds(), 20u);
  SetNetWeaponTypeTable(nullptr, 0);
}

TEST_F(ServerAvatarTest, OverEmptySpaceItFallsNoFasterThanFifteenPerSecondUntilGround) {
  CServerAvatar& a = Join(1);
  a.PlaceAt(MatrixAt(0.0f, 0.0f, 10.0f));
  gServerAvatarGround = 9.0f;
  float z = a.WorldMatrix().m[14];
  const float ticks = 2.0f;
  const float step = ticks / 59.94f;
  for (int i = 0; i < 200 && a.IsOffGround() + (i == 0); ++i) {
    a.Update(ticks);
    const float now = a.WorldMatrix().m[14];
    EXPECT_LE(z - now, 15.0f * step + 1e-4f) << i;
    EXPECT_GE(a.VerticalSpeed(), CServerAvatar::kFallSpeedLimit);
    z = now;
  }
  EXPECT_FALSE(a.IsOffGround());
  EXPECT_EQ(a.WorldMatrix().m[14], 9.0f);
  EXPECT_EQ(a.VerticalSpeed(), 0.0f);
  EXPECT_EQ(a.GroundHeight(), 9.0f);
}

TEST_F(ServerAvatarTest, StanceAndLeanReachTheBodyOnlyWhenTheyChange) {
  CServerAvatar& a = Join(1);
  gServerAvatarEvents.clear();
  a.SetStance(2);
  a.SetStance(1);
  a.SetLeanFlag(true);  // no weapon: the body keeps its pose
  a.SetLeanFlag(false);
  a.SetWeaponByType(kServerAvatarTestRifle);
  a.SetLeanFlag(true);
  a.SetLeanFlag(true);
  EXPECT_EQ(gServerAvatarEvents, (std::vector<std::string>{"pose 1", "lean pose 1"}));
}

TEST_F(ServerAvatarTest, TheManagerTakesServerAvatarsFromThePoolAndGivesThemBack) {
  AvatarManager manager;
  AvatarAnnouncement a;
  a.create = true;
  a.avatarId = (2u << 24) | 19;
  a.infoId = (2u << 24) | 16;
  a.lifeId = (2u << 24) | 17;
  a.damageId = (2u << 24) | 18;
  a.team = 2;
  a.uniform = 7;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "%s", "Hauptmann");
  ASSERT_TRUE(manager.OnCreate(2, a));
  ServerAvatar* entry = manager.FindByPlayerIndex(2);
  ASSERT_NE(entry, nullptr);
  auto* avatar = dynamic_cast<CServerAvatar*>(entry->avatar);
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->GetTeam(), 2);
  EXPECT_EQ(avatar->GetUniform(), 7u);
  EXPECT_EQ(std::string(avatar->GetName()), "Hauptmann");
  EXPECT_EQ(ServerAvatarPool().Used(), 1);
  manager.RemoveAvatar(a.avatarId, true);
  EXPECT_EQ(avatar->GetHealth(), 0.0f) << "he died where he stood";
  manager.Update(2.0f);
  EXPECT_EQ(ServerAvatarPool().Used(), 0);
}


AvatarAnnouncement ServerAvatarAnnouncement(uint32_t owner, const char* name) {
  AvatarAnnouncement a;
  a.create = true;
  a.avatarId = (owner << 24) | 19;
  a.infoId = (owner << 24) | 16;
  a.lifeId = (owner << 24) | 17;
  a.damageId = (owner << 24) | 18;
  a.team = 3;
  a.uniform = 7;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  return a;
}

CGameObject* SceneObjectOf(const AvatarManager& manager, uint32_t owner) {
  ServerAvatar* entry = manager.FindByPlayerIndex(static_cast<int32_t>(owner));
  return entry != nullptr ? dynamic_cast<CServerAvatar*>(entry->avatar) : nullptr;
}

// A console's rename (message 16 with the name only), as it reaches the player-info object.
net_avatar_test::AvatarTestMessage RenameMessage(const char* name) {
  BitStream s;
  s.WriteBool(false);  // class
  s.WriteBool(false);  // team
  s.WriteBool(true);
  s.WriteString(name);
  s.WriteBool(false);  // uniform
  return net_avatar_test::Finish(s);
}

// After a rename the player is the name he is shown by, for every look-up: the join's name no
// longer finds him, the new one does, and a name longer than the commands' 12-character field
// is found by its first 12. Another console cannot rename him.
TEST_F(ServerAvatarTest, ARenamedPlayerIsFoundByTheNameTheOthersAreShown) {
  const struct {
    uint8_t sender;
    const char* renamed;  // as the console sends it
    const char* shown;    // what the avatar keeps and the others see
    const char* finds;    // names that find him afterwards
    const char* misses;   // a name that no longer finds him
  } cases[] = {
      {2, "Evil", "Evil", "Evil", "Sergeant"},
      {2, "abcdefghijklmnopqrst", "abcdefghijklmno", "abcdefghijkl", "Sergeant"},
      {2, "abcdefghijklmnopqrst", "abcdefghijklmno", "abcdefghijklmno", "abcdefghijk"},
      {3, "Evil", "Sergeant", "Sergeant", "Evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renamed);
    AvatarManager manager;
    ASSERT_TRUE(manager.OnCreate(2, ServerAvatarAnnouncement(2, "Sergeant")));
    ServerAvatar* entry = manager.FindByPlayerIndex(2);
    ASSERT_NE(entry, nullptr);
    auto* avatar = dynamic_cast<CServerAvatar*>(entry->avatar);
    ASSERT_NE(avatar, nullptr);
    world.Deliver(c.sender, &avatar->GetPlayerInfo(), RenameMessage(c.renamed));
    EXPECT_STREQ(avatar->GetName(), c.shown);
    EXPECT_STREQ(entry->Name(), c.shown) << "one name: the avatar's";
    EXPECT_EQ(manager.FindByName(c.finds), entry);
    EXPECT_TRUE(entry->IsNamed(c.finds));
    EXPECT_EQ(manager.FindByName(c.misses), nullptr);
    manager.Reset();
  }
}

// The scene's player table, the slots and the score records' index are one order: a join
// appends, a finished leave closes the gap, the level's reset empties both.
TEST_F(ServerAvatarTest, TheScenesPlayerTableStaysInStepWithTheSlots) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "scene operations deferred" : "scene operations at once");
    AvatarManager manager;
    if (deferred) SceneRoot::BeginDeferral();
    for (uint32_t owner : {4u, 2u, 6u}) {
      ASSERT_TRUE(
          manager.OnCreate(static_cast<uint8_t>(owner), ServerAvatarAnnouncement(owner, "p")));
    }
    if (deferred) {
      EXPECT_EQ(SceneRoot::PlayerCount(), 0) << "queued with the scene's other operations";
      SceneRoot::FlushSceneOps();
    }
    ASSERT_EQ(SceneRoot::PlayerCount(), 3);
    const uint32_t order[] = {4, 2, 6};
    for (int32_t slot = 0; slot < 3; ++slot) {
      CGameObject* object = SceneObjectOf(manager, order[slot]);
      EXPECT_EQ(SceneRoot::GetPlayerObject(slot), object) << slot;
      EXPECT_EQ(manager.FindPlayerByNetId((order[slot] << 24) | 19),
                object->AsPlayerInterface());
      EXPECT_EQ(object->AsPlayerInterface()->GetSlotIndex(), slot);
      EXPECT_TRUE(object->IsInScene());
    }
    EXPECT_EQ(manager.FindPlayerByNetId((5u << 24) | 19), nullptr);

    // The second leaves: once finished, the third is slot 1 in both tables.
    CGameObject* third = SceneObjectOf(manager, 6);
    manager.RemoveAvatar((2u << 24) | 19, true);
    if (deferred) SceneRoot::BeginDeferral();
    manager.Update(1.0f);
    if (deferred) SceneRoot::FlushSceneOps();
    ASSERT_EQ(SceneRoot::PlayerCount(), 2);
    EXPECT_EQ(SceneRoot::GetPlayerObject(0), SceneObjectOf(manager, 4));
    EXPECT_EQ(SceneRoot::GetPlayerObject(1), third);
    EXPECT_EQ(third->AsPlayerInterface()->GetSlotIndex(), 1);
    EXPECT_EQ(manager.FindPlayerByNetId((2u << 24) | 19), nullptr);
    EXPECT_EQ(manager.FindPlayerByNetId((6u << 24) | 19), third->AsPlayerInterface());

    // The level's reset: out of the scene and back to the pool, with nothing reported.
    const size_t sent = world.sent.size();
    if (deferred) SceneRoot::BeginDeferral();
    manager.Reset();
    if (deferred) SceneRoot::FlushSceneOps();
    EXPECT_EQ(SceneRoot::PlayerCount(), 0);
    EXPECT_EQ(ServerAvatarPool().Used(), 0);
    EXPECT_EQ(world.sent.size(), sent);
  }
}

// A join whose scene entry is still queued when the level's reset gives the avatar back: the
// queued operation dies with it.
TEST_F(ServerAvatarTest, AnAvatarGivenBackWhileItsEntryIsQueuedNeverReachesTheScene) {
  AvatarManager manager;
  SceneRoot::BeginDeferral();
  ASSERT_TRUE(manager.OnCreate(2, ServerAvatarAnnouncement(2, "p")));
  manager.Reset();
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(SceneRoot::PlayerCount(), 0);
  EXPECT_EQ(SceneRoot::RootPointer()->FirstChild(), nullptr);
  EXPECT_EQ(ServerAvatarPool().Used(), 0);
}

// The session's teardown takes the avatars out before the scene clears; a scene cleared
// first still never deletes a pooled avatar (its pool and manager give it back, once).
TEST_F(ServerAvatarTest, PooledAvatarsLeaveBeforeTheSceneClearsWhichNeverDeletesThem) {
  for (bool levelEndFirst : {true, false}) {
    SCOPED_TRACE(levelEndFirst ? "level end, then the scene" : "the scene alone");
    CreateNetManagers();
    AvatarManager* manager = GetAvatarManager();
    ASSERT_NE(manager, nullptr);
    for (uint32_t owner : {1u, 3u}) {
      ASSERT_TRUE(
          manager->OnCreate(static_cast<uint8_t>(owner), ServerAvatarAnnouncement(owner, "p")));
    }
    ASSERT_EQ(SceneRoot::PlayerCount(), 2);
    if (levelEndFirst) AvatarManager_LevelEnd();
    SceneRoot::ClearScene();
    EXPECT_EQ(SceneRoot::PlayerCount(), 0);
    EXPECT_EQ(ServerAvatarPool().Used(), levelEndFirst ? 0 : 2);
    EXPECT_EQ(manager->Count(), levelEndFirst ? 0 : 2);
    DestroyNetManagers();
    EXPECT_EQ(ServerAvatarPool().Used(), 0);
  }
  AvatarManager_LevelEnd();  // without a manager: nothing
}

// Damage reaches a player as a damage message (positive amount) handed to its receiver.
TEST_F(ServerAvatarTest, TheReceiverAppliesADamageMessageOnceNegated) {
  CServerAvatar& a = Join(1);
  CGameObject& object = a;
  CEventReceiver* receiver = object.GetEventReceiver();
  ASSERT_NE(receiver, nullptr);
  EXPECT_STREQ(receiver->GetName(), "n/a");
  CDamageMessage hit;
  hit.amount = 30.0f;
  receiver->HandleEvent(hit);
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth - 30.0f);
  EXPECT_EQ(a.GetDamageState().DamageCounter(), 30u) << "counted as the health removed";
  receiver->HandleEvent(CFloatMessage(50.0f));
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth - 30.0f) << "not a damage message";
  a.SetFlags(CServerAvatar::kProtectedFlag);
  receiver->HandleEvent(hit);
  EXPECT_EQ(a.GetHealth(), kServerAvatarTestMaxHealth - 30.0f) << "protected";
  a.ClearFlags(CServerAvatar::kProtectedFlag);
  hit.amount = 500.0f;
  receiver->HandleEvent(hit);
  EXPECT_FALSE(a.IsAlive());
}

TEST_F(ServerAvatarTest, LooksMakeANewBodyOnlyForANewClassOrUniformAndItHoldsNoWeaponYet) {
  CServerAvatar& a = Join(1);
  EXPECT_EQ(gServerAvatarBodiesMade, 1);
  EXPECT_EQ(BodyOf(a)->held, nullptr);
  a.SetWeaponByType(kServerAvatarTestRifle);
  EXPECT_EQ(BodyOf(a)->held, a.GetCurrentWeapon()) << "the body holds the new weapon";
  EXPECT_TRUE(a.IsBodyArmed());
  const struct {
    const char* what;
    void (*change)(CServerAvatar&);
    int bodies;
  } cases[] = {
      {"the same looks", [](CServerAvatar&) {}, 1},
      {"a new uniform", [](CServerAvatar& x) { x.SetUniform(9); }, 2},
      // The body takes a new class as skin at once; the looks keep that body.
      {"a new class", [](CServerAvatar& x) { x.SetClass(3); }, 2},
      {"the same again", [](CServerAvatar&) {}, 2},
  };
  for (const auto& c : cases) {
    c.change(a);
    a.SetTeam(1, true);
    EXPECT_EQ(gServerAvatarBodiesMade, c.bodies) << c.what;
  }
  EXPECT_EQ(BodyOf(a)->skin, 3u);
  EXPECT_EQ(BodyOf(a)->held, nullptr) << "a new body holds no weapon model";
  EXPECT_NE(a.GetCurrentWeapon(), nullptr) << "the avatar keeps its weapon";
}

TEST_F(ServerAvatarTest, TheRespawnQueuesReleaseSpawnsAndAStrikeGoesToTheAreaDamage) {
  CServerAvatar& a = Join(1);
  PlayerInterface& player = a;
  EXPECT_EQ(player.GetCharacter(), nullptr) << "the fake body is no character";
  EXPECT_EQ(player.GetNetAvatar(), static_cast<NetAvatar*>(&a));
  EXPECT_EQ(a.GetPlayerInterface(), &player);
  EXPECT_EQ(a.GetSceneObject(), static_cast<CGameObject*>(&a));
  a.AddHealth(-1000.0f);
  ASSERT_FALSE(a.IsAlive());
  player.RespawnNow();
  EXPECT_TRUE(a.IsAlive());
  EXPECT_EQ(a.WorldMatrix().m[12], 5.0f) << "at the start point";
  EXPECT_TRUE(a.TestFlags(CServerAvatar::kProtectedFlag));

  NetGameServices services;
  services.applyAreaDamage = [](NetAvatar* striker) { gServerAvatarStrikes.push_back(striker); };
  InstallNetGameServices(services);
  a.SetWeaponByType(kServerAvatarTestRifle);
  NetAvatarUpdate strike;
  strike.strike = true;
  a.ApplyUpdate(strike, 1);
  EXPECT_EQ(gServerAvatarStrikes, (std::vector<NetAvatar*>{&a}));
  BodyOf(a)->armed = false;
  a.ApplyUpdate(strike, 1);
  EXPECT_EQ(gServerAvatarStrikes.size(), 1u) << "an unarmed body strikes nobody";
}

// The last load step tells every peer but the owner each avatar's class, team and name.
TEST_F(ServerAvatarTest, TheLastLoadStepResendsClassTeamAndNameOfEachAvatar) {
  AvatarManager manager;
  ASSERT_TRUE(manager.OnCreate(2, ServerAvatarAnnouncement(2, "Hauptmann")));
  auto* a = dynamic_cast<CServerAvatar*>(manager.FindByPlayerIndex(2)->avatar);
  a->SetClass(5);
  world.sent.clear();
  NetAvatar_SendInfo(0);
  NetAvatar_SendInfo(1);   // no such scene player
  NetAvatar_SendInfo(-1);
  ASSERT_EQ(world.sent.size(), 1u);
  const SentMessage& m = world.sent[0];
  EXPECT_EQ(m.target, (2u << 24) | 16);
  EXPECT_EQ(m.mask, PeerMaskExcept(2));
  BitStream s = net_avatar_test::Message({m.bytes, m.bits});
  EXPECT_TRUE(s.ReadBool());
  EXPECT_EQ(s.ReadBits(4), 5u);
  EXPECT_TRUE(s.ReadBool());
  EXPECT_EQ(s.ReadBits(2), 3u);
  EXPECT_FALSE(s.ReadBool()) << "no team change";
  EXPECT_TRUE(s.ReadBool());
  char name[16] = {};
  s.ReadString(name, sizeof name);
  EXPECT_STREQ(name, "Hauptmann");
  EXPECT_FALSE(s.ReadBool()) << "no uniform";
  EXPECT_EQ(s.GetPosition(), m.bits);
  manager.Reset();
}

}  // namespace
