// The resupply area on a generated level, fed as the level's triggers feed it (TriggerMessage
// and StopMessage naming the player's script object): the entry sound, healing while anybody
// listed is hurt, refills after half the interval, the fairness order, a death inside, a full
// list, a player listed twice, the team filter, words that name no live player, and a leaver
// forgotten before his avatar goes back to its pool.

#include "logic/resupply_area.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loading/datagen_files.h"
#include "logic/ctf_mode.h"
#include "logic/game_mode_services.h"
#include "logic/node_services_fake.h"
#include "object/base/object_pool.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "platform/print.h"
#include "player/avatar.h"
#include "weapons/weapon.h"

namespace resupply_area_test {
namespace {

constexpr float kSecond = 59.94f;
// A name with the area's type hash (tools/datagen preimage 4a72a63f).
constexpr const char* kAreaClass = "RESUPPLYGKAKACAGEEEAAAAA";
constexpr uint32_t kAreaGroup = 120;

// "open": every team, 30 health a second, a refill every 4 seconds; "axis": team 2 only;
// "noclip": no interval (heals, never refills).
const char* const kAreaLevel = R"({"classes": [
  {"name": "RESUPPLYGKAKACAGEEEAAAAA", "properties": [{"name": "Group", "type": 6},
    {"name": "#64d20921", "type": 3}, {"name": "#7a20c702", "type": 3},
    {"name": "#8f9e9e0b", "type": 3}]}],
 "instances": [
  {"name": "open", "class": "RESUPPLYGKAKACAGEEEAAAAA",
   "values": {"Group": [120], "#7a20c702": 30, "#8f9e9e0b": 4}},
  {"name": "axis", "class": "RESUPPLYGKAKACAGEEEAAAAA",
   "values": {"Group": [121], "#64d20921": 2, "#7a20c702": 30, "#8f9e9e0b": 4}},
  {"name": "noclip", "class": "RESUPPLYGKAKACAGEEEAAAAA",
   "values": {"Group": [122], "#7a20c702": 30}}]})";

// A networked player's stand-in that may carry weapons in its slots, as a local player does.
class Player final : public CAvatar {
 public:
  explicit Player(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return health; }
  float GetMaxHealth() const override { return 100.0f; }
  bool AddHealth(float delta) override {
    health += delta;
    heals.push_back(delta);
    return true;
  }
  CWeapon* GetCurrentWeapon() const override { return current; }
  CWeapon* GetSlotWeapon1() const override { return slots[0]; }
  CWeapon* GetSlotWeapon2() const override { return slots[1]; }
  CWeapon* GetSlotWeapon3() const override { return slots[2]; }
  float health = 100.0f;
  std::vector<float> heals;
  CWeapon* slots[3] = {nullptr, nullptr, nullptr};
  CWeapon* current = nullptr;

 private:
  int32_t team_;
};

class Rules final : public GameModeServices {
 public:
  void QueueIntoScene(CGameObject* object) override { queued.push_back(object); }
  void PlaySoundEvent(uint32_t alias) override { sounds.push_back(alias); }
  std::vector<CGameObject*> queued;
  std::vector<uint32_t> sounds;
};

// Clip 10 of 100 rounds (a reserve of 90 at most); grenades: clip 1 of 4.
WeaponDefinition Rifle() {
  WeaponDefinition d;
  d.typeId = 0x601;
  d.clipSize = 10;
  d.maxRounds = 100;
  d.weaponClassId = 3;
  d.pelletsPerShot = 1;
  return d;
}
WeaponDefinition Grenades() {
  WeaponDefinition d = Rifle();
  d.typeId = 0x602;
  d.clipSize = 1;
  d.maxRounds = 4;
  return d;
}

class ResupplyAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&rules_);
    ASSERT_TRUE(ScriptSystem_Init(false));
    weapons_.Create("ResupplyWeapons", sizeof(CWeapon), 8, 0.0f);
    block_ = datagen::GenerateBlock("flexprop", kAreaLevel);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  }
  void TearDown() override {
    World_Clear();
    for (auto& [player, record] : records_) {
      if (ScriptObject_IsLive(record)) ScriptObject_Destroy(record);
    }
    records_.clear();
    players_.clear();
    weapons_.Destroy();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  static CResupplyArea* Area(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    return static_cast<CResupplyArea*>(CStateMachineEntity::FromComponent(object->m_pHolder->Get(0)));
  }
  Player* Join(int32_t team, float health = 100.0f) {
    players_.emplace_back(new Player(team));
    Player* p = players_.back().get();
    p->health = health;
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, p, nullptr), 0);
    records_.push_back({p, record});
    return p;
  }
  ScriptObject* RecordOf(const Player* p) const {
    for (const auto& [player, record] : records_) {
      if (player == p) return record;
    }
    return nullptr;
  }
  // The trigger of area `index`'s group tells of an entry or an exit.
  void Tell(uint32_t message, const Player* p, uint32_t group = kAreaGroup) {
    Message_SendToObject(message, group, nullptr, 0, reinterpret_cast<uintptr_t>(RecordOf(p)), 0);
  }
  CWeapon* Weapon(const WeaponDefinition& definition, int16_t reserve, int16_t clip) {
    definitions_.push_back(definition);
    WeaponCreateInfo info;
    info.typeId = definition.typeId;
    info.definition = &definitions_.back();
    info.ammunition = 0;
    CWeapon* weapon = nullptr;
    weapons_.CreateObject(&weapon, info);
    EXPECT_NE(weapon, nullptr);
    if (weapon != nullptr) {
      weapon->SetReserve(reserve);
      weapon->SetClip(clip);
    }
    return weapon;
  }
  std::vector<CGameObject*> Order(int32_t index = 0) const {
    std::vector<CGameObject*> out;
    CResupplyArea* area = Area(index);
    for (int32_t i = 0; i < area->RecordCount(); ++i) out.push_back(area->RecordPlayer(i));
    return out;
  }

  Rules rules_;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<Player>> players_;
  std::vector<std::pair<Player*, ScriptObject*>> records_;
  std::deque<WeaponDefinition> definitions_;
  ObjectPool weapons_;
};

TEST_F(ResupplyAreaTest, TheAreaReadsItsPropertiesAndJoinsTheScene) {
  CResupplyArea* open = Area(0);
  EXPECT_FLOAT_EQ(open->HealAmount(), 30.0f * 0.016683351f);
  EXPECT_FLOAT_EQ(open->AmmoRate(), 1.0f / (kSecond * 4.0f));
  EXPECT_EQ(Area(1)->TeamFilter(), 2u);
  EXPECT_FLOAT_EQ(Area(2)->AmmoRate(), 0.0f);
  ASSERT_EQ(rules_.queued.size(), 3u);
  EXPECT_EQ(rules_.queued[0], &open->ScenePart());
  EXPECT_STREQ(open->GetMachine().GetCurrentState()->m_name, "Ready");
}

TEST_F(ResupplyAreaTest, OnlyAPlayerWhoNeedsSomethingHearsTheEntrySound) {
  Player* whole = Join(1);
  Player* hurt = Join(1, 40.0f);
  Player* shortOfRounds = Join(1);
  shortOfRounds->slots[1] = Weapon(Rifle(), 50, 10);
  Player* shortOfGrenades = Join(1);
  shortOfGrenades->slots[2] = Weapon(Grenades(), 2, 1);
  Player* full = Join(1);
  full->slots[0] = Weapon(Rifle(), 90, 10);
  full->slots[2] = Weapon(Grenades(), 3, 1);
  for (const Player* p : {whole, hurt, shortOfRounds, shortOfGrenades, full}) {
    Tell(kTriggerMessage, p);
  }
  EXPECT_EQ(rules_.sounds, std::vector<uint32_t>(3, kResupplyEntrySound));
  EXPECT_EQ(Area(0)->RecordCount(), 5);
  // The axis-only area lists nobody of team 1 and plays nothing.
  Tell(kTriggerMessage, hurt, 121);
  EXPECT_EQ(Area(1)->RecordCount(), 0);
  EXPECT_EQ(rules_.sounds.size(), 3u);
}

TEST_F(ResupplyAreaTest, HealingRunsWhileAnybodyListedIsHurtAndStopsForAllAtOnce) {
  Player* a = Join(1, 99.0f);
  Player* b = Join(2);
  // The level's own player is served alike.
  node_fake::LocalPlayer local;
  ScriptObject* localRecord = nullptr;
  ASSERT_EQ(ScriptObject_Create("", &localRecord, &local, nullptr), 0);
  Tell(kTriggerMessage, a);
  Tell(kTriggerMessage, b);
  Message_SendToObject(kTriggerMessage, kAreaGroup, nullptr, 0,
                       reinterpret_cast<uintptr_t>(localRecord), 0);
  const float heal = Area(0)->HealAmount();
  // Once an update, whatever its ticks; everybody listed, the whole one too.
  Area(0)->Update(0.5f);
  Area(0)->Update(30.0f);
  EXPECT_EQ(a->heals, std::vector<float>(2, heal));
  EXPECT_EQ(b->heals, std::vector<float>(2, heal));
  EXPECT_EQ(local.healthChanges, std::vector<float>(2, heal));
  Message_SendToObject(kStopMessage, kAreaGroup, nullptr, 0,
                       reinterpret_cast<uintptr_t>(localRecord), 0);
  ScriptObject_Destroy(localRecord);
  a->health = 100.0f;
  Area(0)->Update(2.0f);
  EXPECT_EQ(a->heals.size(), 2u);
  EXPECT_EQ(b->heals.size(), 2u);
  // After he leaves, a hurt one outside heals nobody inside.
  a->health = 50.0f;
  Tell(kStopMessage, a);
  Area(0)->Update(2.0f);
  EXPECT_EQ(b->heals.size(), 2u);
  EXPECT_EQ(Order(), std::vector<CGameObject*>({b}));
}

TEST_F(ResupplyAreaTest, WeaponsAreRefilledOnceHalfTheIntervalHasPassed) {
  Player* p = Join(1);
  CWeapon* rifle = Weapon(Rifle(), 20, 10);
  CWeapon* pistol = Weapon(Rifle(), 85, 10);
  CWeapon* grenades = Weapon(Grenades(), 0, 1);
  p->slots[0] = rifle;
  p->slots[1] = pistol;
  p->slots[2] = grenades;
  p->current = rifle;
  Tell(kTriggerMessage, p);
  // Interval 4 s: just under 2 s nothing, then one clip each for the rifle and the grenades.
  Area(0)->Update(2.0f * kSecond - 1.0f);
  EXPECT_EQ(rifle->Reserve(), 20);
  EXPECT_EQ(grenades->Reserve(), 0);
  Area(0)->Update(2.0f);
  EXPECT_EQ(rifle->Reserve(), 30);
  EXPECT_EQ(grenades->Reserve(), 1);
  EXPECT_EQ(pistol->Reserve(), 85);
  // The clocks started again: the next refill after another half interval.
  Area(0)->Update(kSecond);
  EXPECT_EQ(rifle->Reserve(), 30);
  // A long frame: 1.5 intervals round up to 2 clips.
  Area(0)->Update(6.0f * kSecond);
  EXPECT_EQ(rifle->Reserve(), 50);
  EXPECT_EQ(grenades->Reserve(), 3);
  // Rifle full: the second slot's weapon gets what it misses (5), less than a clip.
  rifle->SetReserve(90);
  Area(0)->Update(2.0f * kSecond + 1.0f);
  EXPECT_EQ(rifle->Reserve(), 90);
  EXPECT_EQ(pistol->Reserve(), 90);
  // An area without interval never refills but still heals.
  Player* q = Join(1, 10.0f);
  q->slots[0] = Weapon(Rifle(), 0, 0);
  Tell(kTriggerMessage, q, 122);
  Area(2)->Update(100.0f * kSecond);
  EXPECT_EQ(q->slots[0]->Reserve(), 0);
  EXPECT_EQ(q->heals.size(), 1u);
}

TEST_F(ResupplyAreaTest, WhoWasServedMovesBehindTheOthers) {
  Player* a = Join(1);
  Player* b = Join(1);
  Player* c = Join(1);
  CWeapon* rifle = Weapon(Rifle(), 0, 10);
  b->slots[0] = rifle;
  for (const Player* p : {a, b, c}) Tell(kTriggerMessage, p);
  Area(0)->Update(2.0f * kSecond + 1.0f);
  EXPECT_EQ(Order(), std::vector<CGameObject*>({a, c, b}));
  // Two served in one update keep their order behind the one who was not.
  c->health = 50.0f;
  Area(0)->Update(1.0f);
  EXPECT_EQ(Order(), std::vector<CGameObject*>({a, c, b}));
  a->health = 100.0f;
  c->health = 100.0f;
  CWeapon* other = Weapon(Rifle(), 0, 10);
  a->slots[0] = other;
  Area(0)->Update(2.0f * kSecond + 1.0f);
  EXPECT_EQ(Order(), std::vector<CGameObject*>({c, a, b}));
}

TEST_F(ResupplyAreaTest, TheDeadLeaveTheListAtTheNextUpdate) {
  Player* a = Join(1, 50.0f);
  Player* b = Join(1, 50.0f);
  Tell(kTriggerMessage, a);
  Tell(kTriggerMessage, b);
  a->health = 0.0f;
  Area(0)->Update(1.0f);
  EXPECT_EQ(Order(), std::vector<CGameObject*>({b}));
  EXPECT_TRUE(a->heals.empty());
  EXPECT_EQ(b->heals.size(), 1u);
}

TEST_F(ResupplyAreaTest, ThirtyTwoAreListedTwiceMeansTwiceAndWordsNamingNobodyAreIgnored) {
  Player* twice = Join(1, 50.0f);
  Tell(kTriggerMessage, twice);
  Tell(kTriggerMessage, twice);
  Area(0)->Update(1.0f);
  EXPECT_EQ(twice->heals.size(), 2u);
  Tell(kStopMessage, twice);
  EXPECT_EQ(Area(0)->RecordCount(), 1);
  Tell(kStopMessage, twice);
  EXPECT_EQ(Area(0)->RecordCount(), 0);
  // A leave of somebody not listed changes nothing.
  Tell(kStopMessage, twice);
  // 34 arrivals: the list takes 32, and the area says so once.
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 34; ++i) Tell(kTriggerMessage, Join(1));
  const std::string out = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_EQ(Area(0)->RecordCount(), kResupplyListCapacity);
  const std::string line = "CResupplyArea 'open' - more than 32 players inside";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
  // A dispatcher's 0, a counter's number, a destroyed record: nobody.
  Area(0)->RemovePlayer(nullptr);
  for (uintptr_t word : {uintptr_t{0}, uintptr_t{5}, uintptr_t{0x1000}}) {
    Message_SendToObject(kStopMessage, kAreaGroup, nullptr, 0, word, 0);
  }
  EXPECT_EQ(Area(0)->RecordCount(), kResupplyListCapacity);
}

TEST_F(ResupplyAreaTest, ALeaverIsForgottenBeforeHisAvatarGoesBackToThePool) {
  Player* leaver = Join(2, 50.0f);
  Player* stays = Join(2, 50.0f);
  Tell(kTriggerMessage, leaver);
  Tell(kTriggerMessage, stays);
  Tell(kTriggerMessage, leaver, 121);
  GameModes_ForgetPlayer(leaver);
  EXPECT_EQ(Order(0), std::vector<CGameObject*>({stays}));
  EXPECT_EQ(Area(1)->RecordCount(), 0);
  // The pool gives his avatar to the next joiner, hurt, without deleting it: had an area kept
  // the record, it would heal the newcomer in the leaver's place.
  leaver->health = 20.0f;
  Area(0)->Update(1.0f);
  Area(1)->Update(1.0f);
  EXPECT_TRUE(leaver->heals.empty());
  EXPECT_EQ(stays->heals.size(), 1u);
}

}  // namespace
}  // namespace resupply_area_test
