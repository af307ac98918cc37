// The game functions that read a player through its arms and weapon objects, on the player
// tests' first-person world (generated weapon and arms records, the real factory, graphs and
// script system) and the session's real interpreter: the control blends and mounted-gun aim of
// the parent player, the speed and the speed factors it sets, upgrades by name hash, the
// weapon's last round, the scripted death's messages, the rally mode of the first player, and
// the arms' and weapon's graphs running their scripts through the installed hooks.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/lua_bindings/lua_bindings.h"
#include "engine/name_hash.h"
#include "object/data/object_registries.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/character_hooks.h"
#include "player/fp_world.h"
#include "player/player_tuning.h"
#include "system/memory_manager.h"
#include "weapons/weapon_types.h"

namespace lua_player_parts_test {
namespace {

// A message a script component heard, with both of its words.
struct Word2 {
  int32_t id;
  uintptr_t a;
  uintptr_t b;
  bool operator==(const Word2& o) const { return id == o.id && a == o.a && b == o.b; }
};

class WordRecorder final : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override {
    const auto* words = dynamic_cast<const CComponentMessage*>(&message);
    heard.push_back({static_cast<int32_t>(message.GetTypeId()), message.GetAssociatedObject(),
                     words != nullptr ? words->Word(0) : 0});
  }
  std::vector<Word2> heard;
};

// The scripted death's class: its one component records what it hears.
constexpr const char* kDeathClass = "LuaTestDeath";
std::vector<WordRecorder*> gDeaths;

bool DeathFactory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return false;
  if (operation == kFactoryCreate) {
    auto* recorder = new WordRecorder();
    if (!holder->Append(recorder)) {
      delete recorder;
      return false;
    }
    gDeaths.push_back(recorder);
    return true;
  }
  if (operation == kFactoryRelease) {
    auto* recorder = dynamic_cast<WordRecorder*>(holder->Get(0));
    for (auto it = gDeaths.begin(); it != gDeaths.end(); ++it) {
      if (*it == recorder) {
        gDeaths.erase(it);
        break;
      }
    }
    delete recorder;
  }
  return true;
}

// The character's own script object: no object of the level, a holder that records.
struct OwnScript {
  OwnScript() : holder("Own") {
    holder.Append(&recorder);
    record.m_pHolder = &holder;
    record.m_kind = kScriptKindComponent;
  }
  WordRecorder recorder;
  CComponentHolder holder;
  ScriptObject record;
};

float Ask(CCharacter* context, const std::string& call) {
  std::string text = call;
  AnimExpressionRecord record;
  record.name.text = text.data();
  record.name.length = static_cast<uint32_t>(text.size());
  return EvaluateScriptExpression(context, record, "parts");
}

class LuaPlayerPartsBindings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MemoryManager_Startup();
    static ObjectFactory death;
    ObjectFactory_Register(&death, Crc32String(kDeathClass), DeathFactory, 1);
  }
  void SetUp() override {
    ResetPlayerTuning();
    world_.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    RegisterLuaBindings();
    ASSERT_TRUE(LuaBindings_IsOpen());
    arms_ = world_.MakeArms();
    weapon_ = world_.MakeWeapon(fpworld::kGun);
    ASSERT_NE(arms_, nullptr);
    ASSERT_NE(weapon_, nullptr);
    SceneRoot::FlushSceneOps();
    ASSERT_EQ(arms_->Parent(), &world_.player()) << "the arms hang under their player";
    world_.player().m_arms = arms_;
    world_.player().m_currentWeapon = weapon_;
  }
  void TearDown() override {
    CloseLuaBindings();
    CharacterHooks_SetScriptHooks(nullptr);
    if (arms_ != nullptr) arms_->SetScriptHolder(nullptr);
    world_.Release(weapon_);
    world_.Release(arms_);
    world_.TearDown();
    ResetPlayerTuning();
  }

  fpworld::World world_;
  CPlayerArms* arms_ = nullptr;
  CPlayerWeapon* weapon_ = nullptr;
};

TEST_F(LuaPlayerPartsBindings, TheArmsReadTheirParentPlayersControlsAimAndWeapon) {
  CPlayer& player = world_.player();
  player.m_headYawMin = -1.0f;
  player.m_headYawMax = 1.0f;
  player.m_headYaw = 0.5f;
  player.m_headPitchMin = 0.0f;
  player.m_headPitchMax = 2.0f;
  player.m_headPitch = 1.5f;
  player.m_strafeInput = -0.6f;
  player.m_hitReaction = -0.5f;
  player.m_pitchRateInput = 0.25f;  // the linear curve ends at 1: (1 - 0.25) / 2, then 2v - 1 halved
  player.m_yawRate = -1.0f;
  player.m_gunAimX = 0.3f;
  player.m_gunAimY = -0.2f;
  weapon_->Weapon()->SetClip(1);
  arms_->GetAnimGraph()->m_corePose = 6;
  struct Row {
    const char* call;
    float value;
  };
  const Row rows[] = {
      {"GetPlayerHeadTurn()", -0.5f},   {"GetPlayerHeadLook()", 0.5f},
      {"GetPlayerStrafe()", 0.2f},      {"GetPlayerHitReactionBlend()", 0.25f},
      {"GetPlayerLookSpeed()", -0.125f}, {"GetPlayerTurnSpeed()", 0.5f},
      {"GetPlayerMMGControllerX()", 0.3f}, {"GetPlayerMMGControllerZ()", -0.2f},
      {"GetFireAnimation()", 1.0f},     {"NPCGetCorePose()", 6.0f},
      {"GetMPAvatarSpeed()", 0.0f},     {"GetWeaponType()", 0.0f},
      {"GetHealthPercentage()", 0.0f},  {"GetRigHasFullVisibility('left')", 0.0f},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(Ask(arms_, row.call), row.value, 1e-6f) << row.call;
  }
  // A strafe within a tenth is the middle; the fire animation wants the very last round.
  player.m_strafeInput = 0.1f;
  EXPECT_EQ(Ask(arms_, "GetPlayerStrafe()"), 0.5f);
  weapon_->Weapon()->SetClip(2);
  EXPECT_EQ(Ask(arms_, "GetFireAnimation()"), 0.0f);
}

TEST_F(LuaPlayerPartsBindings, LookAndTurnSpeedWithoutAPositiveCurveEndAreZero) {
  CPlayer& player = world_.player();
  player.m_pitchRateInput = 0.25f;
  player.m_yawRate = -1.0f;
  const float flat[10] = {0, 0, 0.25f, 0, 0.5f, 0, 0.75f, 0, 1, 0};
  const float below[10] = {0, 0, 0.25f, -1, 0.5f, -1, 0.75f, -1, 1, -1};
  GetPlayerTuning().lookPitchCurve = TuningCurve(flat);
  GetPlayerTuning().lookYawCurve = TuningCurve(below);
  EXPECT_EQ(Ask(arms_, "GetPlayerLookSpeed()"), 0.0f);
  EXPECT_EQ(Ask(arms_, "GetPlayerTurnSpeed()"), 0.0f);
  // A curve ending at 2: (2 + 1) / 4 = 0.75 clamped within 0 .. 1, then (1.5 - 1) / 2.
  const float steep[10] = {0, 0, 0.25f, 0.5f, 0.5f, 1, 0.75f, 1.5f, 1, 2};
  GetPlayerTuning().lookYawCurve = TuningCurve(steep);
  EXPECT_NEAR(Ask(arms_, "GetPlayerTurnSpeed()"), 0.25f, 1e-6f);
  player.m_yawRate = -10.0f;
  EXPECT_EQ(Ask(arms_, "GetPlayerTurnSpeed()"), 0.5f) << "clamped at the top";
}

TEST_F(LuaPlayerPartsBindings, ThePlayersSpeedSetsTheArmsAndWeaponsFactor) {
  CPlayer& player = world_.player();
  struct Row {
    float intensity;
    float factor;
  };
  const Row rows[] = {{0.6f, 0.8f}, {0.0f, 1.0f}, {0.005f, 1.0f}, {0.01f, 0.505f}, {2.0f, 1.5f}};
  for (const Row& row : rows) {
    player.m_moveIntensity = row.intensity;
    arms_->GetAnimGraph()->m_speed = -7.0f;
    weapon_->GetAnimGraph()->m_speed = -7.0f;
    EXPECT_EQ(Ask(arms_, "GetPlayerSpeed()"), row.intensity);
    EXPECT_FLOAT_EQ(arms_->GetAnimGraph()->m_speed, row.factor) << row.intensity;
    EXPECT_FLOAT_EQ(weapon_->GetAnimGraph()->m_speed, row.factor) << row.intensity;
  }
  // Without a parent player nothing is set.
  player.m_moveIntensity = 0.6f;
  arms_->GetAnimGraph()->m_speed = -7.0f;
  CCharacter plain;
  EXPECT_EQ(Ask(&plain, "GetPlayerSpeed()"), 0.0f);
  EXPECT_EQ(arms_->GetAnimGraph()->m_speed, -7.0f);
}

TEST_F(LuaPlayerPartsBindings, AnUpgradeIsLookedUpByItsNameHashOnTheRelevantWeapon) {
  WeaponModifier scope;
  scope.id = Crc32String("Scope");
  WeaponModifier grip;
  grip.id = Crc32String("grip");
  grip.priority = 2;
  ASSERT_TRUE(weapon_->Weapon()->InsertModifier(&scope));
  ASSERT_TRUE(weapon_->Weapon()->InsertModifier(&grip));
  // The arms: their player's current weapon. The weapon object: its own.
  for (CCharacter* context : {static_cast<CCharacter*>(arms_), static_cast<CCharacter*>(weapon_)}) {
    EXPECT_EQ(Ask(context, "GetPlayerWeaponHasUpgrade('Scope')"), 1.0f);
    EXPECT_EQ(Ask(context, "GetPlayerWeaponHasUpgrade('grip')"), 1.0f);
    EXPECT_EQ(Ask(context, "GetPlayerWeaponHasUpgrade('scope')"), 0.0f) << "the hash keeps the case";
    EXPECT_EQ(Ask(context, "GetPlayerWeaponHasUpgrade('Bayonet')"), 0.0f);
  }
  // The player's current weapon comes first: another one without the upgrade answers 0 for
  // the arms, while the weapon object still finds its own.
  CPlayerWeapon* other = world_.MakeWeapon(fpworld::kPlain);
  ASSERT_NE(other, nullptr);
  world_.player().m_currentWeapon = other;
  EXPECT_EQ(Ask(arms_, "GetPlayerWeaponHasUpgrade('Scope')"), 0.0f);
  EXPECT_EQ(Ask(weapon_, "GetPlayerWeaponHasUpgrade('Scope')"), 1.0f);
  world_.player().m_currentWeapon = nullptr;
  EXPECT_EQ(Ask(arms_, "GetPlayerWeaponHasUpgrade('Scope')"), 0.0f) << "no weapon at all";
  world_.player().m_currentWeapon = weapon_;
  world_.Release(other);
  CCharacter plain;
  EXPECT_EQ(Ask(&plain, "GetPlayerWeaponHasUpgrade('Scope')"), 0.0f);
}

TEST_F(LuaPlayerPartsBindings, AScriptedDeathTellsTheOwnScriptAndTheNewOneOfEachOther) {
  OwnScript own;
  arms_->SetScriptHolder(&own.record);
  const int32_t liveBefore = ScriptObject_LiveCount();
  EXPECT_EQ(Ask(arms_, "(function() StartScriptDeath('LuaTestDeath') return 1 end)()"), 1.0f);
  ASSERT_EQ(gDeaths.size(), 1u);
  EXPECT_EQ(ScriptObject_LiveCount(), liveBefore + 1);
  const uintptr_t ownRef = reinterpret_cast<uintptr_t>(&own.record);
  ASSERT_EQ(own.recorder.heard.size(), 1u);
  EXPECT_EQ(own.recorder.heard[0].id, 48);
  EXPECT_EQ(own.recorder.heard[0].a, 0u);
  ASSERT_NE(own.recorder.heard[0].b, 0u) << "the new object's reference";
  auto* death = reinterpret_cast<ScriptObject*>(own.recorder.heard[0].b);
  ASSERT_EQ(death->m_pHolder->Get(0), gDeaths[0]);
  EXPECT_EQ(gDeaths[0]->heard, (std::vector<Word2>{{1, 0, 0}, {80, ownRef, ownRef}}));
  // A class that cannot be made, and a character without its own script object: nothing.
  EXPECT_EQ(Ask(arms_, "(function() StartScriptDeath('NoSuchClass') return 1 end)()"), 1.0f);
  EXPECT_EQ(own.recorder.heard.size(), 1u);
  arms_->SetScriptHolder(nullptr);
  EXPECT_EQ(Ask(arms_, "(function() StartScriptDeath('LuaTestDeath') return 1 end)()"), 1.0f);
  EXPECT_EQ(gDeaths.size(), 1u);
  EXPECT_EQ(ScriptObject_LiveCount(), liveBefore + 1);
  ScriptObject_Destroy(death);
}

TEST_F(LuaPlayerPartsBindings, RallyModeIsTheFirstPlayersSquadCommandModeTwo) {
  EXPECT_EQ(Ask(arms_, "GetRallyModeActive()"), 0.0f) << "no player in the table";
  ASSERT_TRUE(QueueAddPlayer(&world_.player()));
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(SceneRoot::GetPlayerByIndex(0), &world_.player());
  for (const auto& [mode, active] : std::vector<std::pair<int32_t, float>>{{2, 1.0f}, {1, 0.0f}, {0, 0.0f}, {3, 0.0f}}) {
    world_.services.squadMode = mode;
    EXPECT_EQ(Ask(nullptr, "GetRallyModeActive()"), active) << mode;
  }
}

TEST_F(LuaPlayerPartsBindings, TheArmsAndWeaponGraphsRunTheirScriptsThroughTheHooks) {
  world_.player().m_strafeInput = 0.6f;  // a blend of 0.8
  static const char kChunk[] = "SetStateChoice(GetPlayerStrafe() * 10 + NPCGetCorePose())";
  arms_->GetAnimGraph()->m_corePose = 1;
  weapon_->GetAnimGraph()->m_corePose = 3;
  std::string text = "NPCGetCorePose() + 0.5";
  AnimExpressionRecord record;
  record.name.text = text.data();
  record.name.length = static_cast<uint32_t>(text.size());
  AnimGraphOwner* armsOwner = arms_->GetAnimGraph()->m_owner;
  AnimGraphOwner* weaponOwner = weapon_->GetAnimGraph()->m_owner;
  CharacterHooks_SetScriptHooks(&LuaBindings_CharacterScriptHooks());
  // The arms have a parent player; the weapon object reads only itself.
  EXPECT_EQ(armsOwner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "arms"), 9);
  EXPECT_EQ(weaponOwner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "weapon"), 3);
  EXPECT_EQ(armsOwner->EvaluateParameter(record, "arms"), 1.5f);
  EXPECT_EQ(weaponOwner->EvaluateParameter(record, "weapon"), 3.5f);
}

}  // namespace
}  // namespace lua_player_parts_test
