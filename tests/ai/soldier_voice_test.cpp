// The soldier voice events and the soldier lists: the voice sets' groups (their names hashed
// here), the distance in whole metres to the scene's first player, the request the vocal
// hook receives, the call through the sound events' own hook into the NPC vocals of a test
// back end; the lists' watch on a destroyed or deleted soldier and the draw over every index.

#include "ai/soldier_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "ai/soldier_lists.h"
#include "audio/audio_system.h"
#include "audio/npc_vocals.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "support/audio_test_back_end.h"
#include "system/memory_manager.h"

namespace soldier_voice_test {
namespace {

struct Heard {
  VoiceRequest request;
  CGameObject* speaker;
};
std::vector<Heard> gHeard;
std::vector<float> gUpdates;
int32_t gAnswer = 77;
int32_t RecordVocal(const VoiceRequest& request, CGameObject* speaker) {
  gHeard.push_back({request, speaker});
  return gAnswer;
}
void RecordUpdate(float ticks) { gUpdates.push_back(ticks); }

class SoldierVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    gHeard.clear();
    gUpdates.clear();
    gAnswer = 77;
    SoldierVoice_InstallHooks({RecordVocal, RecordUpdate});
  }
  void TearDown() override {
    SceneRoot::ResetScene();
    SoldierVoice_InstallHooks({});
    SoldierLists_Release();
  }
  // The scene's first player, standing at the position.
  void FirstPlayerAt(const RQ::Vector3& position) {
    player_.SetPosition(position);
    ASSERT_TRUE(QueueAddPlayer(&player_));
    SceneRoot::FlushSceneOps();
    ASSERT_EQ(SceneRoot::GetPlayerObject(0), &player_);
  }

  CGameObject player_;
};

TEST_F(SoldierVoiceTest, TheNineVoiceSetsBelongToTheAxisOrTheAlliedGroup) {
  struct Case {
    const char* name;
    int32_t group;
  };
  const Case cases[] = {
      {"GE_OFC", 2}, {"GE_NEM", 2}, {"RU_PAR", 2}, {"RU_OFC", 2}, {"US_SGT", 8},
      {"US_OFC", 8}, {"UK_ROD", 8}, {"UK_SGT", 8}, {"UK_OFC", 8},
      // Not in the table: another set, a name of another case, no name.
      {"RU_PARF", -1}, {"ge_ofc", -1}, {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(SoldierVoice_GroupOf(Crc32String(c.name)), c.group) << c.name;
}

TEST_F(SoldierVoiceTest, DistancesAreWholeMetresClampedToTheirRange) {
  struct Case {
    float distance;
    uint32_t metres;
  };
  const Case cases[] = {
      {3.9f, 3},
      {0.99f, 0},
      {0.0f, 0},
      {-2.5f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {4294967040.0f, 4294967040u},  // the largest float below 2^32
      {4294967296.0f, 0xFFFFFFFFu},
      {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(SoldierVoice_WholeMetres(c.distance), c.metres) << c.distance;
}

TEST_F(SoldierVoiceTest, TheHookHearsTheRequestWithTheGroupAndTheDistanceToTheFirstPlayer) {
  CGameObject soldier;
  // No first player: the distance is 0.
  soldier.SetPosition(RQ::Vector3(10.0f, 0.0f, 0.0f));
  EXPECT_EQ(SoldierVoiceEvent_Fire(6, &soldier, Crc32String("US_OFC")), 77);
  ASSERT_EQ(gHeard.size(), 1u);
  EXPECT_EQ(gHeard[0].request.distance, 0u);

  // 3.9 m from the first player: 3.
  FirstPlayerAt(RQ::Vector3(1.0f, 1.0f, 1.0f));
  soldier.SetPosition(RQ::Vector3(1.0f + 2.34f, 1.0f + 3.12f, 1.0f));
  gAnswer = -1;
  EXPECT_EQ(SoldierVoiceEvent_Fire(6, &soldier, Crc32String("GE_OFC")), -1) << "the hook's answer";
  ASSERT_EQ(gHeard.size(), 2u);
  const VoiceRequest& r = gHeard[1].request;
  EXPECT_EQ(r.tag, kVoiceRequestTag);
  EXPECT_EQ(r.tag, 8u);
  EXPECT_EQ(r.eventId, 6u);
  EXPECT_EQ(r.group, kVoiceGroupAxis);
  EXPECT_EQ(r.angle, 0u);
  EXPECT_EQ(r.distance, 3u);
  EXPECT_EQ(r.reserved, 0u);
  EXPECT_EQ(gHeard[1].speaker, &soldier);

  // Refused before the hook: no soldier, a voice set without a group, a game object that is
  // no soldier (it has no voice set); and no hook at all.
  gHeard.clear();
  EXPECT_EQ(SoldierVoiceEvent_Fire(6, nullptr, Crc32String("US_OFC")), -1);
  EXPECT_EQ(SoldierVoiceEvent_Fire(6, &soldier, Crc32String("RU_PARF")), -1);
  EXPECT_EQ(SoldierVoiceEvent_Say(6, &soldier), -1);
  EXPECT_EQ(SoldierVoiceEvent_Say(6, nullptr), -1);
  EXPECT_TRUE(gHeard.empty());
  SoldierVoice_InstallHooks({});
  EXPECT_EQ(SoldierVoiceEvent_Fire(6, &soldier, Crc32String("US_OFC")), -1);
  SoldierVoice_UpdateVocals(2.0f);
  SoldierVoice_InstallHooks({RecordVocal, RecordUpdate});
  SoldierVoice_UpdateVocals(2.0f);
  EXPECT_EQ(gUpdates, (std::vector<float>{2.0f}));
}

TEST_F(SoldierVoiceTest, TheSoundEventsHookVoicesTheRequestAsTheSpeakersVocal) {
  audiotest::RecordingBackEnd backEnd;
  backEnd.Give(Crc32String("US_OFC_ESPT"), {RQBankSoundEntry()});
  backEnd.Give(Crc32String("GE_OFC_DETH"), {RQBankSoundEntry()});
  audiotest::ScopedBackEnd installed(backEnd);
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  RQAudio_SetZone(0);
  SoldierVoice_InstallHooks({PlayNPCVocal, NPCVocalMan_UpdateAll});
  NPCVocalMan& man = NPCVocalMan_Get();
  for (int32_t timer = 0; timer < 4; ++timer) man.SetCooldownTimer(timer, 0.0f);

  FirstPlayerAt(RQ::Vector3(0.0f, 0.0f, 0.0f));
  CGameObject soldier;
  soldier.SetPosition(RQ::Vector3(0.0f, 3.9f, 0.0f));
  const int32_t handle = SoldierVoiceEvent_Fire(6, &soldier, Crc32String("US_OFC"));
  ASSERT_GT(handle, 0);
  EXPECT_EQ(backEnd.LookedUpAliases(), (std::vector<uint32_t>{Crc32String("US_OFC_ESPT")}));
  EXPECT_EQ(backEnd.starts.back().entries.at(0).distance, 3.0f) << "whole metres";
  EXPECT_EQ(man.CategoryOf(&soldier), kVocalGeneral);
  // The cooldown it left runs down through the AI's update hook.
  const float cooldown = man.CooldownTimer(kVocalTimerGeneral);
  ASSERT_GT(cooldown, 0.0f);
  SoldierVoice_UpdateVocals(10.0f);
  EXPECT_FLOAT_EQ(man.CooldownTimer(kVocalTimerGeneral), cooldown - 10.0f);

  // A general vocal past the descriptor's 25 m is refused: the vocal's -12 comes back; one
  // that is looked up and found nowhere too. A death cry goes on at any distance.
  man.Reset();
  man.SetCooldownTimer(kVocalTimerGeneral, 0.0f);
  soldier.SetPosition(RQ::Vector3(0.0f, 26.0f, 0.0f));
  backEnd.lookups.clear();
  EXPECT_EQ(SoldierVoiceEvent_Fire(6, &soldier, Crc32String("US_OFC")), -12);
  EXPECT_TRUE(backEnd.lookups.empty());
  soldier.SetPosition(RQ::Vector3(0.0f, 5.0f, 0.0f));
  EXPECT_EQ(SoldierVoiceEvent_Fire(7, &soldier, Crc32String("US_OFC")), -12);
  EXPECT_EQ(backEnd.LookedUpAliases(), (std::vector<uint32_t>{Crc32String("US_OFC_RLOD")}));
  soldier.SetPosition(RQ::Vector3(0.0f, 300.0f, 0.0f));
  EXPECT_GT(SoldierVoiceEvent_Fire(1, &soldier, Crc32String("GE_OFC")), 0);
  EXPECT_EQ(man.CategoryOf(&soldier), kVocalDeath);
  // Nothing started: -1.
  man.Reset();
  backEnd.startNothing = true;
  EXPECT_EQ(SoldierVoiceEvent_Fire(1, &soldier, Crc32String("GE_OFC")), -1);
  man.Reset();
  SceneRoot::ResetScene();
  RQAudio_DeleteSystem();
}

TEST_F(SoldierVoiceTest, ADestroyedOrDeletedSoldierLeavesItsListAndItsWatch) {
  auto* destroyed = new CGameObject();
  auto* deleted = new CGameObject();
  CGameObject stays;
  ASSERT_TRUE(SoldierLists_Add(destroyed, 2));
  ASSERT_TRUE(SoldierLists_Add(deleted, 1));
  ASSERT_TRUE(SoldierLists_Add(&stays, 1));
  // Listed again after a team change: still one watch.
  ASSERT_TRUE(SoldierLists_Add(&stays, 2));
  EXPECT_EQ(SoldierLists_WatchCount(), 3);

  // A cull destroys the soldier without its removal.
  destroyed->Destroy(0);
  EXPECT_EQ(AxisSoldierList().Count(), 1);
  EXPECT_EQ(AxisSoldierList()[0], &stays);
  EXPECT_EQ(SoldierLists_WatchCount(), 2);
  delete destroyed;

  // A soldier deleted outright.
  delete deleted;
  EXPECT_EQ(AlliedSoldierList().Count(), 1);
  EXPECT_EQ(AlliedSoldierList()[0], &stays);
  EXPECT_EQ(SoldierLists_WatchCount(), 1);
  // The picks only ever see the living.
  for (uint32_t state : {0u, 1u, 2u, 3u}) {
    RandomSetState(state);
    EXPECT_EQ(PickRandomSoldier(1), &stays);
    EXPECT_EQ(PickRandomSoldier(2), &stays);
  }

  // A removal drops the watch from both lists; so does a clear.
  SoldierLists_Remove(&stays, 1);
  EXPECT_EQ(AxisSoldierList().Count(), 0);
  EXPECT_EQ(SoldierLists_WatchCount(), 0);
  ASSERT_TRUE(SoldierLists_Add(&stays, 1));
  SoldierLists_Clear();
  EXPECT_EQ(SoldierLists_WatchCount(), 0);
  // A soldier no list holds any more is free to go without a watch left on it.
  auto* later = new CGameObject();
  ASSERT_TRUE(SoldierLists_Add(later, 2));
  SoldierLists_Clear();
  delete later;
  EXPECT_EQ(AxisSoldierList().Count(), 0);
}

TEST_F(SoldierVoiceTest, EverySoldierOfAListMayBeDrawnTheLastToo) {
  std::vector<std::unique_ptr<CGameObject>> soldiers;
  for (int i = 0; i < 4; ++i) {
    soldiers.push_back(std::make_unique<CGameObject>());
    SoldierLists_Add(soldiers.back().get(), 2);
  }
  // The draw is the old state modulo the count.
  for (uint32_t state : {0u, 1u, 2u, 3u, 7u, 0x7FFFFFFEu}) {
    RandomSetState(state);
    EXPECT_EQ(PickRandomSoldier(2), soldiers[state % 4].get()) << state;
  }
  std::set<CGameObject*> drawn;
  RandomSetState(0x12345678u);
  for (int i = 0; i < 64; ++i) drawn.insert(PickRandomSoldier(2));
  EXPECT_EQ(drawn.size(), 4u);

  // A list of one gives its soldier without a draw.
  SoldierLists_Clear();
  SoldierLists_Add(soldiers[3].get(), 1);
  RandomSetState(5);
  EXPECT_EQ(PickRandomSoldier(1), soldiers[3].get());
  EXPECT_EQ(RandomGetState(), 5u);
  EXPECT_EQ(PickRandomSoldier(2), nullptr);
  EXPECT_EQ(PickRandomSoldier(0), nullptr);
  SoldierLists_Clear();
}

}  // namespace
}  // namespace soldier_voice_test
