// The player's health off-line and on a server or client: the setter's floor and protection,
// statistic 5, self damage and directed damage through script holders, projectile hits
// (own shots, from behind, the death latch), medkits and the octants of hit directions.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/projectiles.h"
#include "weapons/weapon_types.h"

namespace {

// Drives the player's health code directly, without a physics world or a running level. The
// fixture installs known tuning and a services object that answers questions about the session
// from plain flags and records the calls made to it. Damage is caught by an inbox behind a script
// holder, which only records it, so health does not fall from a delivered message and tests write
// m_health themselves. Recorders keep adding up within a test, so a count covers everything since
// the last clear.
constexpr float kHealthTestMaximum = 100.0f;

// One recorded statistic call. The amount is a step to add when set is false and the new value
// when set is true.
struct HealthTestStat {
  int32_t player, stat, sub, amount;
  bool set;
};

// With the flags at their defaults this is an off-line game without invulnerability; a test
// changes a flag before the call it should affect.
class HealthTestServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  bool IsNetworked() const override { return networked; }
  bool IsSessionHost() const override { return host; }
  bool IsInvulnerabilityOn() const override { return invulnerability; }
  void AddPlayerStat(int32_t p, int32_t s, int32_t sub, int32_t a) override {
    stats.push_back({p, s, sub, a, false});
  }
  void SetPlayerStat(int32_t p, int32_t s, int32_t sub, int32_t v) override {
    stats.push_back({p, s, sub, v, true});
  }
  void FireVoiceEvent(CPlayer*, int32_t event, uint32_t set) override {
    voices.push_back(event);
    // Only the set of the latest voice event is kept, while the events themselves accumulate.
    voiceSet = set;
  }
  void ShakeCameraByKind(CGameObject* camera, int32_t kind) override {
    shakes.push_back(kind);
    shakenCamera = camera;
  }
  void SendPlayerTextId(CPlayer*, uint32_t id) override { texts.push_back(id); }
  uint32_t PlaySoundAlias(CPlayer*, uint32_t alias, float, const uint8_t (&)[4]) override {
    aliases.push_back(alias);
    return 0;
  }
  bool multiplayer = false, networked = false, host = false, invulnerability = false;
  std::vector<HealthTestStat> stats;
  std::vector<int32_t> voices;
  uint32_t voiceSet = 0;
  std::vector<int32_t> shakes;
  CGameObject* shakenCamera = nullptr;
  std::vector<uint32_t> texts;
  std::vector<uint32_t> aliases;
};

// A component that keeps a copy of every damage message its holder passes on.
class HealthTestInbox : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override {
    ids.push_back(message.GetTypeId());
    // The associated object is an address held as an integer. The type id must match before the
    // cast, or another message's data would be read as damage.
    if (message.GetTypeId() == CDamageMessage::kTypeId && message.GetAssociatedObject() != 0) {
      // Copied by value, so the test can inspect the message after the call that sent it has
      // returned.
      damage.push_back(*reinterpret_cast<const CDamageMessage*>(message.GetAssociatedObject()));
    }
  }
  std::vector<uint32_t> ids;
  std::vector<CDamageMessage> damage;
};

// A script object of kind 1 with its holder and the inbox as its component.
struct HealthTestScript {
  // The parts are linked by the addresses of this struct's own members, so an instance must not be
  // copied or moved once built.
  HealthTestScript() : holder("HealthTest") {
    holder.Append(&inbox);
    object.m_pHolder = &holder;
    object.m_kind = kScriptKindComponent;
  }
  HealthTestInbox inbox;
  CComponentHolder holder;
  ScriptObject object;
};

// A player whose death is counted.
class HealthTestPlayer : public CPlayer {
 public:
  // Replaces the real death handling with a counter. Since nothing here sets m_deathLatched, a
  // latch seen by a test was set by the code around the call to Die.
  void Die() override { ++deaths; }
  int deaths = 0;
};

// A damageable target with a script object, for directed damage.
class HealthTestTarget : public CGameObject {
 public:
  // The script object is borrowed, and null stands for a target that cannot receive damage
  // messages.
  explicit HealthTestTarget(ScriptObject* object) : object_(object) {}
  ScriptObject* GetScriptObjectRef() override { return object_; }

 private:
  ScriptObject* object_;
};

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    // The tuning is shared by the whole process, so it is reset before the test's values go in and
    // again in TearDown.
    ResetPlayerTuning();
    GetPlayerTuning().maxHealthNormal = kHealthTestMaximum;
    // A fraction of the maximum: 0.5 of 100 heals 50 points per medkit.
    GetPlayerTuning().medkitHealPercent = 0.5f;
    GetPlayerTuning().medkitMax = 3;
    SetPlayerServices(&services);
  }
  void TearDown() override {
    // The services are a member of the fixture, so the global pointer to them is cleared before
    // the fixture is destroyed. Players local to a test body are already gone by then.
    SetPlayerServices(nullptr);
    SceneRoot::ResetScene();
    ResetPlayerTuning();
  }
  HealthTestServices services;
};

// Floor, protection and the side that decides, as one table.
struct HealthFloorCase {
  const char* name;
  // Two separate protections: invulnerability is the services' answer for the game, while
  // protectedFlag sets kInvulnerable on the player itself and works together with protectedHealth.
  bool invulnerability, protectedFlag, networked, host;
  float protectedHealth, start, value;
  float expected;
  // What SetHealth must return: false when the health stays as it was, whether refused or already
  // equal.
  bool changed;
};

// With a protected health of 30, a drop from 50 to 10 is refused off-line and on the host, leaving
// 50, but a networked client stops at 30. With invulnerability on, the floor is 5 even when the
// protected health is 40, so a request for 0 gives 5.
const HealthFloorCase kHealthFloorCases[] = {
    {"plain clamp below", false, false, false, false, 0, 50, -20, 0, true},
    {"plain clamp above", false, false, false, false, 0, 50, 400, 100, true},
    {"same value", false, false, false, false, 0, 50, 50, 50, false},
    {"invulnerable floor 5", true, false, false, false, 0, 50, -1000, 5, true},
    {"invulnerable beats protection", true, true, true, false, 40, 50, 0, 5, true},
    {"protected single player refuses", false, true, false, false, 30, 50, 10, 50, false},
    {"protected server refuses", false, true, true, true, 30, 50, 10, 50, false},
    {"protected host not server refuses", false, true, true, true, 30, 50, 10, 50, false},
    {"protected client floors", false, true, true, false, 30, 50, 10, 30, true},
    {"protected heal passes", false, true, false, false, 30, 50, 80, 80, true},
};

TEST_F(HealthTest, TheSetterKeepsItsFloorAndRefusesProtectedDamageWhereThisSideDecides) {
  for (const HealthFloorCase& c : kHealthFloorCases) {
    SCOPED_TRACE(c.name);
    // The services outlive a row, so all three flags are written every time; the player is new for
    // each row.
    services.invulnerability = c.invulnerability;
    services.networked = c.networked;
    services.host = c.host;
    CPlayer player;
    // Written directly, so the starting value does not pass through the setter under test.
    player.m_health = c.start;
    player.m_protectedHealth = c.protectedHealth;
    if (c.protectedFlag) player.m_flags |= PlayerFlag::kInvulnerable;
    EXPECT_EQ(player.SetHealth(c.value), c.changed);
    EXPECT_EQ(player.GetHealth(), c.expected);
  }
}

TEST_F(HealthTest, AFloorAboveTheMaximumWins) {
  // The maximum of 0 lies below the floor of 5, which shows the order of the clamps: 100 is cut to
  // 0 and then raised to 5. With the floor applied first the result would be 0.
  GetPlayerTuning().maxHealthNormal = 0.0f;  // a level without tuning
  services.invulnerability = true;
  CPlayer player;
  EXPECT_TRUE(player.SetHealth(-50.0f));
  EXPECT_EQ(player.GetHealth(), 5.0f);
  EXPECT_FALSE(player.AddHealth(100.0f));
  EXPECT_EQ(player.GetHealth(), 5.0f);
}

TEST_F(HealthTest, StatisticFiveCountsHitsSinceTheLastFullHealOutsideMultiplayer) {
  CPlayer player;
  player.m_playerIndex = 0;
  player.m_health = 100.0f;
  // Health goes 100, 90, 80, 85, then 585 capped to 100. The two drops each add 1 and the return
  // to full sets 0, which makes three records from five calls.
  player.AddHealth(-10.0f);
  player.AddHealth(-10.0f);
  player.AddHealth(5.0f);    // a partial heal is neither
  player.AddHealth(500.0f);  // to full: reset
  player.AddHealth(0.0f);    // full again without change: nothing
  // Stops the test here on a wrong count, since the checks below index the records.
  ASSERT_EQ(services.stats.size(), 3u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_FALSE(services.stats[k].set);
    EXPECT_EQ(services.stats[k].stat, 5);
    EXPECT_EQ(services.stats[k].amount, 1);
  }
  EXPECT_TRUE(services.stats[2].set);
  EXPECT_EQ(services.stats[2].stat, 5);
  EXPECT_EQ(services.stats[2].amount, 0);

  services.stats.clear();
  services.multiplayer = true;
  CPlayer online;
  // Multiplayer has its own maximum. At 100 the drop to 90 and the return to full are the changes
  // that would be recorded off-line, so the empty list is due to the mode alone.
  GetPlayerTuning().maxHealthMultiplayer = 100.0f;
  online.m_health = 100.0f;
  online.AddHealth(-10.0f);
  online.AddHealth(10.0f);
  EXPECT_TRUE(services.stats.empty());
}

TEST_F(HealthTest, SelfDamageGoesToTheOwnStatesAsKindFiveAndShakesTheCamera) {
  CGameObject camera;
  ASSERT_TRUE(QueueAddCamera(&camera));
  HealthTestScript script;
  CPlayer player;
  // Without a script holder nothing happens, not even the shake.
  EXPECT_FALSE(player.TakeDamage(20.0f));
  EXPECT_TRUE(services.shakes.empty());
  player.m_scriptHolder = &script.object;
  EXPECT_TRUE(player.TakeDamage(20.0f));
  ASSERT_EQ(script.inbox.damage.size(), 1u);
  EXPECT_EQ(script.inbox.damage[0].kind, kDamageFromSource);
  EXPECT_EQ(script.inbox.damage[0].amount, 20.0f);
  EXPECT_EQ(script.inbox.damage[0].GetSource(), static_cast<CGameObject*>(&player));
  // A single entry for two calls: the refused damage added no shake.
  EXPECT_EQ(services.shakes, std::vector<int32_t>{3});
  EXPECT_EQ(services.shakenCamera, &camera);
}

TEST_F(HealthTest, DirectedDamageNeedsTheTargetsScriptHolder) {
  HealthTestScript script;
  CPlayer player;
  // Three different coordinates let the checks show that the message's point is the sender's
  // position. The direction is the unturned player's facing, +Y.
  player.SetPosition(RQ::Vector3(1.0f, 2.0f, 3.0f));
  HealthTestTarget without(nullptr);
  EXPECT_FALSE(player.SendDirectedDamage(&without, 9.0f));
  EXPECT_FALSE(player.SendDirectedDamage(nullptr, 9.0f));
  HealthTestTarget target(&script.object);
  EXPECT_TRUE(player.SendDirectedDamage(&target, 9.0f));
  ASSERT_EQ(script.inbox.damage.size(), 1u);
  const CDamageMessage& m = script.inbox.damage[0];
  EXPECT_EQ(m.kind, kDamageDirected);
  EXPECT_EQ(m.amount, 9.0f);
  EXPECT_EQ(m.GetSource(), static_cast<CGameObject*>(&player));
  EXPECT_EQ(m.point.x, 1.0f);
  EXPECT_EQ(m.point.z, 3.0f);
  EXPECT_EQ(m.direction.y, 1.0f);
}

// A bullet of a test type, its flight along a forward axis.
struct HealthTestShot {
  // The launch receives the address of the type, so its damage is set first, and the type is
  // declared before the bullet so that it outlives it.
  explicit HealthTestShot(CGameObject* owner, float forwardY, float damage = 40.0f) {
    type.damage = damage;
    bullet.Launch(1, 0, &type, RQ::Vector3(), RQ::Vector3(0.0f, forwardY, 0.0f), 1.0f, 0, 0.0f,
                  owner, true);
    RQ::Matrix4 world;
    world.Identity();
    // Element 5 is the y part of the forward axis, so -1 turns the bullet's forward to -Y and 1
    // leaves the identity.
    world.m[5] = forwardY;
    bullet.SetWorldMatrix(world);
  }
  ProjectileBulletType type;
  CProjectileBullet bullet;
};

TEST_F(HealthTest, ProjectileHitsHalveFromBehindPassOwnShotsAndLatchDeath) {
  HealthTestScript script;
  HealthTestPlayer player;
  player.m_scriptHolder = &script.object;
  player.m_health = 100.0f;  // faces +Y (identity)
  CGameObject shooter;

  struct HealthHitCase {
    const char* name;
    float flightY;
    float expectedAmount;
  };
  // A flight along -Y meets the player's face and keeps the full 40; a flight along +Y goes the
  // same way the player looks, so it comes from behind and counts 20.
  const HealthHitCase cases[] = {{"from the front", -1.0f, 40.0f}, {"from behind", 1.0f, 20.0f}};
  for (const HealthHitCase& c : cases) {
    SCOPED_TRACE(c.name);
    script.inbox.damage.clear();
    services.voices.clear();
    HealthTestShot shot(&shooter, c.flightY);
    ContactList hit;
    hit.firstObject = static_cast<CGameObject*>(&player);
    // The contact is filled in by hand and passed straight to the bullet, so no cast is needed to
    // produce a hit.
    shot.bullet.OnContact(hit);
    ASSERT_EQ(script.inbox.damage.size(), 1u);
    EXPECT_EQ(script.inbox.damage[0].kind, kDamageBulletHit);
    EXPECT_EQ(script.inbox.damage[0].amount, c.expectedAmount);
    EXPECT_EQ(script.inbox.damage[0].GetSource(), &shooter);
    EXPECT_EQ(services.voices, std::vector<int32_t>{0});
    EXPECT_EQ(services.voiceSet, 0x336ca05cu);
  }

  // The player's own shot goes on past it and hurts nobody.
  script.inbox.damage.clear();
  services.voices.clear();
  {
    HealthTestShot own(&player, -1.0f);
    ContactList hit;
    hit.firstObject = static_cast<CGameObject*>(&player);
    own.bullet.OnContact(hit);
    EXPECT_TRUE(own.bullet.KeepGoing());
    EXPECT_TRUE(script.inbox.damage.empty());
    EXPECT_TRUE(services.voices.empty());
  }

  // A hit that finds the health at 0 latches death once; later hits are skipped.
  player.m_health = 0.0f;
  // The first pass calls Die, sets the latch, fires voice event 1 instead of 0 and still delivers
  // its damage. The second adds nothing, so the totals below stay at one.
  for (int k = 0; k < 2; ++k) {
    HealthTestShot shot(&shooter, -1.0f);
    ContactList hit;
    hit.firstObject = static_cast<CGameObject*>(&player);
    shot.bullet.OnContact(hit);
  }
  EXPECT_EQ(player.deaths, 1);
  EXPECT_EQ(player.m_deathLatched, 1);
  EXPECT_EQ(services.voices, std::vector<int32_t>{1});
  EXPECT_EQ(script.inbox.damage.size(), 1u);

  // In multiplayer the network handles hits.
  services.multiplayer = true;
  HealthTestPlayer online;
  online.m_scriptHolder = &script.object;
  HealthTestShot shot(&shooter, -1.0f);
  ContactList hit;
  hit.firstObject = static_cast<CGameObject*>(&online);
  shot.bullet.OnContact(hit);
  // The one message is left over from the loop above, as the inbox is shared and was not cleared;
  // a delivered hit would make it two.
  EXPECT_EQ(script.inbox.damage.size(), 1u);
}

TEST_F(HealthTest, TheReactionMarksOnlyOthersPositiveHitsWhileAlive) {
  CPlayer player;
  CGameObject other;
  CDamageMessage fromOther;
  fromOther.InitFromSource(&other, 5.0f);
  CDamageMessage own;
  own.InitFromSource(&player, 5.0f);
  CDamageMessage zero;
  zero.InitFromSource(&other, 0.0f);
  player.ReactToDamage(own, false);
  player.ReactToDamage(zero, true);
  EXPECT_EQ(player.m_wasHit, 0);
  // The same message is refused with the latch set and accepted once it is cleared, so only the
  // latch can explain the difference.
  player.m_deathLatched = 1;
  player.ReactToDamage(fromOther, false);
  EXPECT_EQ(player.m_wasHit, 0);
  player.m_deathLatched = 0;
  player.ReactToDamage(fromOther, false);
  EXPECT_EQ(player.m_wasHit, 1);
}

TEST_F(HealthTest, MedkitsStayInRangeAndHealOnlyBelowFullOffLine) {
  CPlayer player;
  // Ten are cut to the limit of 3, and taking 5 from 3 stops at 0 rather than going negative.
  player.AddMedkits(10);
  EXPECT_EQ(player.m_medkitCount, 3);
  player.RemoveMedkits(5);
  EXPECT_EQ(player.m_medkitCount, 0);
  player.m_health = 30.0f;
  player.UseMedkit();  // none carried
  EXPECT_EQ(player.GetHealth(), 30.0f);

  player.AddMedkits(2);
  player.UseMedkit();
  // 30 plus half of the maximum 100.
  EXPECT_EQ(player.GetHealth(), 80.0f);
  EXPECT_EQ(player.m_medkitCount, 1);
  EXPECT_EQ(services.texts, std::vector<uint32_t>{0x01744bb4u});
  EXPECT_EQ(services.aliases, std::vector<uint32_t>{0x09C18245u});
  player.UseMedkit();
  // 80 plus 50 would be 130; the heal is capped at 100 and the medkit is still spent.
  EXPECT_EQ(player.GetHealth(), 100.0f);
  EXPECT_EQ(player.m_medkitCount, 0);
  player.AddMedkits(1);
  player.UseMedkit();  // at full health: kept
  EXPECT_EQ(player.m_medkitCount, 1);
  // One text for each medkit spent; the refused uses sent none.
  EXPECT_EQ(services.texts.size(), 2u);

  services.multiplayer = true;
  GetPlayerTuning().maxHealthMultiplayer = 100.0f;
  // A medkit is carried and the health is well below the maximum, so only the multiplayer mode can
  // refuse the use.
  player.m_health = 10.0f;
  player.UseMedkit();
  EXPECT_EQ(player.m_medkitCount, 1);
  EXPECT_EQ(player.GetHealth(), 10.0f);
}

TEST_F(HealthTest, HitDirectionsFallIntoEightSectors) {
  struct HealthOctantCase {
    float x, y;
    int32_t octant;
  };
  // Octants count up by one for each eighth of a turn from +Y towards +X: 4 at +Y, 5 at the
  // diagonal, 6 at +X, 7, then 0 at -Y. A direction within 22.5 degrees of an axis belongs to it,
  // so (0.3, 0.95), about 17.5 degrees off +Y, gives 4. The last three rows go by the sign of y
  // instead: the zero vector and (0.924, 0.38), close to a sector border, give 4, and the negated
  // border vector gives 0.
  const HealthOctantCase cases[] = {
      {0.0f, 1.0f, 4},     {0.0f, -1.0f, 0},   {1.0f, 0.0f, 6},    {-1.0f, 0.0f, 2},
      {0.7f, 0.7f, 5},     {0.7f, -0.7f, 7},   {-0.7f, 0.7f, 3},   {-0.7f, -0.7f, 1},
      {0.3f, 0.95f, 4},    {-0.3f, -0.95f, 0}, {0.93f, -0.3f, 6},  {-0.93f, 0.3f, 2},
      {0.0f, 0.0f, 4},     {0.924f, 0.38f, 4}, {-0.924f, -0.38f, 0},
  };
  for (const HealthOctantCase& c : cases) {
    EXPECT_EQ(CPlayer::DirectionToOctant(RQ::Vector3(c.x, c.y, 0.0f)), c.octant)
        << c.x << ", " << c.y;
  }
}

}  // namespace
