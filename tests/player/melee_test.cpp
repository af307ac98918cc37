// The melee strike on Bullet (see hit_world.h): the wall ray from the eye, the sphere in front
// of the camera, who is struck and who is spared by team, the statistics, the swish and hit
// sounds, the soldier's item drop by the random draw, the kill count, and a player target's
// hit reaction.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/random.h"
#include "hit_world.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier_ai_interface.h"

namespace {

using hitworld::World;

constexpr uint32_t kSwish = 0x92B56597u;
constexpr uint32_t kThud = 0x834C2AB6u;
constexpr float kStrike = 35.0f;
constexpr float kEyeHeight = 1.4f;

class MeleeServices : public hitworld::RecordingServices {
 public:
  uint32_t PlaySoundAlias(CPlayer*, uint32_t alias, float, const uint8_t (&)[4]) override {
    sounds.push_back(alias);
    return 1;
  }
  void ShakeCamera(CGameObject* camera, const CameraShakeSettings& settings,
                   const RQ::Matrix4*) override {
    shaken = camera;
    shake = settings;
  }
  std::vector<uint32_t> sounds;
  CGameObject* shaken = nullptr;
  CameraShakeSettings shake;
};

// Applies what its soldier's script holder is handed to the soldier's AI, as the soldier's
// script does, and keeps each message.
class DamageScript final : public CEventReceiver {
 public:
  explicit DamageScript(CSoldierAIInterface* ai) : ai_(ai) {}
  void HandleEvent(const CMessage& message) override {
    if (message.GetTypeId() != CDamageMessage::kTypeId) return;
    const auto* damage = reinterpret_cast<const CDamageMessage*>(message.GetAssociatedObject());
    messages.push_back(*damage);
    if (ai_ != nullptr) ai_->TakeDamage(damage->amount);
  }
  std::vector<CDamageMessage> messages;

 private:
  CSoldierAIInterface* ai_;
};

struct ScriptHolder {
  explicit ScriptHolder(CEventReceiver* receiver) : holder("Test") {
    holder.Append(receiver);
    object.m_pHolder = &holder;
    object.m_kind = kScriptKindComponent;
  }
  CComponentHolder holder;
  ScriptObject object;
};

// A soldier of the factory with a damage script, on a side.
struct Soldier {
  Soldier(World& world, float y, int32_t team) {
    soldier = world.MakeSoldier(hitworld::kHelmetRecord, hitworld::Placement(0.0f, y, 0.0f, 3.14159f));
    if (soldier == nullptr) return;
    soldier->AI().SetTeam(team);
    script = std::make_unique<DamageScript>(&soldier->AI());
    holder = std::make_unique<ScriptHolder>(script.get());
    soldier->SetScriptHolder(&holder->object);
  }
  CSoldier* soldier = nullptr;
  std::unique_ptr<DamageScript> script;
  std::unique_ptr<ScriptHolder> holder;
};

// The level's player with a weapon whose melee amount is kStrike, on a team.
class Striker : public CPlayer {
 public:
  Striker() : weapon(Info()) {}
  static WeaponCreateInfo Info() {
    static WeaponDefinition definition;
    definition.valueY = kStrike;
    WeaponCreateInfo info;
    info.typeId = 0x77u;
    info.definition = &definition;
    return info;
  }
  CWeapon* GetCurrentWeapon() const override { return armed ? const_cast<CWeapon*>(&weapon) : nullptr; }
  int32_t GetTeam() const override { return team; }
  void SetBodyActionCode(int32_t code) override { actions.push_back(code); }
  CWeapon weapon;
  bool armed = true;
  int32_t team = 1;
  std::vector<int32_t> actions;
};

// A player target with its own states stand-in: the messages come off its health.
class TargetPlayer : public Striker {
 public:
  TargetPlayer() : script(this), holder(&script) { m_scriptHolder = &holder.object; }
  ~TargetPlayer() override { m_scriptHolder = nullptr; }
  class Script final : public CEventReceiver {
   public:
    explicit Script(TargetPlayer* owner) : owner_(owner) {}
    void HandleEvent(const CMessage& message) override {
      if (message.GetTypeId() != CDamageMessage::kTypeId) return;
      const auto* d = reinterpret_cast<const CDamageMessage*>(message.GetAssociatedObject());
      points.push_back(d->point);
      owner_->m_health -= d->amount;
    }
    std::vector<RQ::Vector3> points;

   private:
    TargetPlayer* owner_;
  };
  Script script;
  ScriptHolder holder;
};

class MeleeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services);
    world.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    striker = std::make_unique<Striker>();
    striker->SetWorldMatrix(hitworld::Placement(0.0f, 0.0f, 0.0f, 0.0f));
    striker->m_health = 100.0f;
    // The camera at the eye, looking along +y.
    camera.SetWorldMatrix(hitworld::Placement(0.0f, 0.0f, kEyeHeight, 0.0f));
    ASSERT_TRUE(QueueAddCamera(&camera));
    striker->m_cameraIndex = SceneRoot::CameraCount() - 1;
    ASSERT_EQ(striker->GetCamera(), &camera);
  }
  void TearDown() override {
    for (Soldier* s : made) {
      if (s->soldier != nullptr) {
        s->soldier->SetScriptHolder(nullptr);
        world.Release(s->soldier);
      }
      delete s;
    }
    striker.reset();
    world.TearDown();
    SetPlayerServices(nullptr);
  }
  Soldier& AddSoldier(float y, int32_t team) {
    made.push_back(new Soldier(world, y, team));
    EXPECT_NE(made.back()->soldier, nullptr);
    return *made.back();
  }
  int32_t LocalStat(int32_t stat) const {
    int32_t n = 0;
    for (const auto& s : services.localStats) n += s.stat == stat ? s.amount : 0;
    return n;
  }

  MeleeServices services;
  World world;
  CGameObject camera;
  std::unique_ptr<Striker> striker;
  std::vector<Soldier*> made;
};

TEST_F(MeleeTest, TheAmountIsTheHeldWeaponsMeleeValueAndNothingWithoutAWeapon) {
  EXPECT_FLOAT_EQ(striker->GetMeleeWeaponDamage(), kStrike);
  striker->armed = false;
  EXPECT_FLOAT_EQ(striker->GetMeleeWeaponDamage(), 0.0f);
}

TEST_F(MeleeTest, AnEnemySoldierInReachIsStruckOnceWithTheHitSoundAndAShake) {
  Soldier& enemy = AddSoldier(1.1f, 2);
  striker->MeleeStrike();
  ASSERT_EQ(enemy.script->messages.size(), 1u);
  const CDamageMessage& m = enemy.script->messages[0];
  EXPECT_EQ(m.kind, static_cast<uint32_t>(kDamageDirected));
  EXPECT_FLOAT_EQ(m.amount, kStrike);
  EXPECT_EQ(m.source.get(), striker.get());
  EXPECT_FLOAT_EQ(m.direction.y, 1.0f);
  EXPECT_FLOAT_EQ(enemy.soldier->AI().GetStatus().health, 100.0f - kStrike);
  EXPECT_EQ(services.sounds, (std::vector<uint32_t>{kThud}));
  EXPECT_EQ(services.shaken, &camera);
  EXPECT_FLOAT_EQ(services.shake.values[0], 5.0f);
  EXPECT_FLOAT_EQ(services.shake.values[1], 8.0f);
  EXPECT_FLOAT_EQ(services.shake.values[2], 20.0f);
  EXPECT_EQ(LocalStat(0), 1);  // the swing
  EXPECT_EQ(LocalStat(2), 1);  // a living soldier found
  EXPECT_EQ(LocalStat(3), 0);  // no kill
}

TEST_F(MeleeTest, WallsInFrontStopTheStrikeAtEitherDistance) {
  // 0.5 m is nearer than the sphere's centre: a ray from there would start past the wall.
  for (float wallAt : {0.5f, 1.1f}) {
    SCOPED_TRACE(wallAt);
    Soldier& enemy = AddSoldier(1.3f, 2);
    PhysicsKit::Collidable* wall = World::Wall(wallAt, 1, nullptr);
    ASSERT_NE(wall, nullptr);
    services.sounds.clear();
    striker->MeleeStrike();
    EXPECT_TRUE(enemy.script->messages.empty());
    EXPECT_EQ(services.sounds, (std::vector<uint32_t>{kSwish}));
    PhysicsKit::RemoveBody(wall);
    enemy.soldier->SetScriptHolder(nullptr);
    world.Release(enemy.soldier);
    enemy.soldier = nullptr;
  }
}

TEST_F(MeleeTest, SidesDecideWhoIsStruck) {
  struct Case {
    int32_t playerTeam;
    int32_t soldierTeam;
    bool struck;
  };
  const Case cases[] = {{1, 1, false}, {1, 2, true}, {2, 2, false}, {2, 1, true}, {1, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.playerTeam << " vs " << c.soldierTeam);
    striker->team = c.playerTeam;
    Soldier& s = AddSoldier(1.1f, c.soldierTeam);
    services.sounds.clear();
    services.localStats.clear();
    striker->MeleeStrike();
    EXPECT_EQ(s.script->messages.size(), c.struck ? 1u : 0u);
    // A living soldier counts whether struck or spared; a spared one leaves the swish.
    EXPECT_EQ(LocalStat(2), 1);
    EXPECT_EQ(services.sounds, (std::vector<uint32_t>{c.struck ? kThud : kSwish}));
    s.soldier->SetScriptHolder(nullptr);
    world.Release(s.soldier);
    s.soldier = nullptr;
  }
}

TEST_F(MeleeTest, ADeadSoldierTakesDirectedDamageAsAnyObjectAndIsNotCounted) {
  Soldier& dead = AddSoldier(1.1f, 2);
  dead.soldier->AI().GetStatus().health = 0.0f;
  striker->MeleeStrike();
  ASSERT_EQ(dead.script->messages.size(), 1u);
  EXPECT_EQ(dead.script->messages[0].kind, static_cast<uint32_t>(kDamageDirected));
  EXPECT_EQ(LocalStat(2), 0);
  EXPECT_EQ(LocalStat(3), 0);
  // Not a hit of a living opponent: the swish plays, no shake.
  EXPECT_EQ(services.sounds, (std::vector<uint32_t>{kSwish}));
  EXPECT_EQ(services.shaken, nullptr);
}

TEST_F(MeleeTest, NothingInReachAndTheOwnBodyOnlyPlayTheSwish) {
  striker->MeleeStrike();
  EXPECT_EQ(services.sounds, (std::vector<uint32_t>{kSwish}));
  // The player's own body in front of its eye is no hit.
  ASSERT_TRUE(striker->m_body.Create(hitworld::kHelmetRecord));
  CAvatarBody* own = striker->m_body.Body();
  ASSERT_NE(own, nullptr);
  World::Place(*own, hitworld::Placement(0.0f, 1.1f, 0.0f, 0.0f));
  striker->m_hasBody = 1;
  services.sounds.clear();
  striker->MeleeStrike();
  EXPECT_EQ(services.sounds, (std::vector<uint32_t>{kSwish}));
  // Another player's body is a hit, even when nothing else is struck.
  striker->m_hasBody = 0;
  services.sounds.clear();
  striker->MeleeStrike();
  EXPECT_TRUE(services.sounds.empty());
  striker->m_body.Release();
}

TEST_F(MeleeTest, TheItemDropFollowsTheDrawAndAKillIsCounted) {
  // RandomRange (0, 100) below 60 drops; the draw after seeding decides.
  struct Case {
    int32_t draw;
    bool drops;
  };
  for (const Case c : {Case{59, true}, Case{60, false}}) {
    SCOPED_TRACE(c.draw);
    Soldier& s = AddSoldier(1.1f, 2);
    // A seed whose first draw is c.draw.
    uint32_t seed = 1;
    for (;; ++seed) {
      RandomSeed(seed);
      if (RandomRange(0, 100) == c.draw) break;
    }
    RandomSeed(seed);
    s.soldier->AI().GetStatus().health = kStrike;  // this strike kills
    services.localStats.clear();
    striker->MeleeStrike();
    EXPECT_EQ(s.soldier->DropModelLost(), c.drops);
    EXPECT_EQ(LocalStat(3), 1);
    s.soldier->SetScriptHolder(nullptr);
    world.Release(s.soldier);
    s.soldier = nullptr;
  }
}

TEST_F(MeleeTest, PlayersOfBothTeamsAndTeamThree) {
  struct Case {
    int32_t strikerTeam;
    int32_t targetTeam;
    bool struck;
  };
  const Case cases[] = {{1, 1, false}, {1, 2, true}, {2, 1, true}, {3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strikerTeam << " vs " << c.targetTeam);
    TargetPlayer target;
    target.team = c.targetTeam;
    target.m_health = 100.0f;
    target.SetWorldMatrix(hitworld::Placement(0.0f, 1.1f, 0.0f, 0.0f));
    PhysicsKit::Collidable* hull = World::Wall(1.1f, 18, &target);
    ASSERT_NE(hull, nullptr);
    striker->team = c.strikerTeam;
    services.sounds.clear();
    striker->MeleeStrike();
    PhysicsKit::RemoveBody(hull);
    if (c.struck) {
      EXPECT_FLOAT_EQ(target.m_health, 100.0f - kStrike);
      ASSERT_EQ(target.script.points.size(), 1u);
      // The point is the attacker's, set over the target's.
      EXPECT_FLOAT_EQ(target.script.points[0].y, 0.0f);
      EXPECT_EQ(target.actions, (std::vector<int32_t>{6}));
    } else {
      EXPECT_FLOAT_EQ(target.m_health, 100.0f);
      EXPECT_TRUE(target.actions.empty());
    }
  }
}

TEST_F(MeleeTest, AKilledPlayerCountsAKillAndPlaysNoHitReaction) {
  TargetPlayer target;
  target.team = 2;
  target.m_health = kStrike;
  target.SetWorldMatrix(hitworld::Placement(0.0f, 1.1f, 0.0f, 0.0f));
  striker->MeleeHitPlayer(&target, kStrike);
  EXPECT_FLOAT_EQ(target.m_health, 0.0f);
  EXPECT_TRUE(target.actions.empty());
  EXPECT_EQ(LocalStat(3), 1);
  // In multiplayer the count is the player's own.
  striker->m_isMultiplayer = 1;
  target.m_health = kStrike;
  striker->MeleeHitPlayer(&target, kStrike);
  ASSERT_EQ(services.stats.size(), 1u);
  EXPECT_EQ(services.stats[0].stat, 3);
}

}  // namespace
