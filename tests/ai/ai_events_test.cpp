// The battle-chatter flags through the frame's dispatch, with a scripted random source, a
// recording voice call and a first player placed by the test: each flag's raise, speaker,
// roll, voice event and whether it is cleared or kept; the distance boundaries of the
// nearest speaker; the loss window and the player-hit cooldown over time; the call-out and
// its answer on both sides; a level without axis soldiers; the dispatch order.

#include "ai/ai_events.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/level_ai.h"
#include "ai/soldier_lists.h"
#include "engine/random.h"
#include "object/scene/game_object.h"
#include "player/character/soldier.h"
#include "system/memory_manager.h"

namespace ai_events_test {
namespace {

class ChatterSoldier : public CGameObject {
 public:
  ChatterSoldier(float x, float y, int32_t team) {
    SetPosition(RQ::Vector3(x, y, 0.0f));
    ai.SetTeam(team);
  }
  CSoldierLeastAI* GetAI() override { return &ai; }
  CSoldierLeastAI ai;
};

struct Said {
  uint32_t voiceEvent;
  CGameObject* speaker;
  bool operator==(const Said& o) const { return voiceEvent == o.voiceEvent && speaker == o.speaker; }
};

class ScriptedChatter : public AIEventServices {
 public:
  int32_t RandomPercent() override {
    EXPECT_FALSE(percents.empty()) << "an unexpected roll";
    if (percents.empty()) return 99;
    const int32_t roll = percents.front();
    percents.pop_front();
    return roll;
  }
  float RandomUnit() override {
    EXPECT_FALSE(units.empty()) << "an unexpected draw";
    if (units.empty()) return 0.99f;
    const float draw = units.front();
    units.pop_front();
    return draw;
  }
  bool FirstPlayerPosition(RQ::Vector3* position) override {
    if (!hasPlayer) return false;
    *position = player;
    return true;
  }
  int32_t Say(uint32_t voiceEvent, CGameObject* soldier) override {
    said.push_back({voiceEvent, soldier});
    return answer;
  }

  std::deque<int32_t> percents;
  std::deque<float> units;
  bool hasPlayer = false;
  RQ::Vector3 player;
  int32_t answer = 1;
  std::vector<Said> said;
};

class ChatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();  // the soldier lists come from the AI pool
    AIEvents_SetServices(&chatter);
    AIEvents_Reset();
  }
  void TearDown() override {
    AISystem_ReleaseSoldierLists();
    AIEvents_Reset();
    AIEvents_SetServices(nullptr);
  }
  ChatterSoldier* Soldier(float x, float y, int32_t team) {
    soldiers.push_back(std::make_unique<ChatterSoldier>(x, y, team));
    SoldierLists_Add(soldiers.back().get(), team);
    return soldiers.back().get();
  }

  ScriptedChatter chatter;
  std::vector<std::unique_ptr<ChatterSoldier>> soldiers;
};

TEST_F(ChatterTest, EachFlagIsSpokenByItsSideOrKept) {
  enum Speaker { kNone, kAllied, kAxis };
  struct Row {
    const char* name;
    std::function<void()> raise;
    uint32_t mask;
    bool axisSoldiers;
    std::deque<int32_t> rolls;
    int32_t answer;
    Speaker speaker;
    uint32_t voiceEvent;
    bool cleared;
  };
  const Row rows[] = {
      {"allied spotted, roll 29", [] { AIEventFlags_Set(AIEVT_ALLIED_ESPT); }, AIEVT_ALLIED_ESPT,
       true, {29}, 1, kAllied, kVoiceESPT, true},
      {"allied spotted, roll 30 drops it", [] { AIEventFlags_Set(AIEVT_ALLIED_ESPT); },
       AIEVT_ALLIED_ESPT, true, {30}, 1, kNone, 0, true},
      {"axis spotted, roll 49", [] { AIEventFlags_Set(AIEVT_AXIS_ESPT); }, AIEVT_AXIS_ESPT, true,
       {49}, 1, kAxis, kVoiceESPT, true},
      {"axis spotted, roll 50 drops it", [] { AIEventFlags_Set(AIEVT_AXIS_ESPT); },
       AIEVT_AXIS_ESPT, true, {50}, 1, kNone, 0, true},
      {"axis spotted without axis soldiers: no roll", [] { AIEventFlags_Set(AIEVT_AXIS_ESPT); },
       AIEVT_AXIS_ESPT, false, {}, 1, kNone, 0, false},
      {"rally", [] { AIEventFlags_Set(AIEVT_ALLIED_RALY); }, AIEVT_ALLIED_RALY, true, {}, 1,
       kAllied, kVoiceRALY, true},
      {"player hit", [] { AIEvents_OnPlayerDamaged(1, 0); }, AIEVT_ALLIED_PTDM, true, {}, 1,
       kAllied, kVoicePTDM, true},
      {"player hit from side 1", [] { AIEvents_OnPlayerDamaged(1, 1); }, AIEVT_ALLIED_DAMB, true,
       {}, 1, kAllied, kVoiceDAMB, true},
      {"player hit by a grenade", [] { AIEvents_OnPlayerDamaged(kAIPlayerDamageGrenade, 1); },
       AIEVT_ALLIED_PGRD, true, {}, 1, kAllied, kVoicePGRD, true},
      {"grenade warning", AIEvents_RaiseGDST, AIEVT_ALLIED_GDST, true, {}, 1, kAllied, kVoiceGDST,
       true},
      {"enemy killed", AIEvents_RaiseEKLD, AIEVT_ALLIED_EKLD, true, {}, 1, kAllied, kVoiceEKLD,
       true},
      {"mounted gun manned", [] { AIEventFlags_Set(AIEVT_ALLIED_MMGS); }, AIEVT_ALLIED_MMGS, true,
       {}, 1, kAllied, kVoiceMMGS, true},
      {"a refused voice event keeps the flag", AIEvents_RaiseEKLD, AIEVT_ALLIED_EKLD, true, {}, -1,
       kAllied, kVoiceEKLD, false},
      {"a voice event answering 0 keeps the flag", AIEvents_RaiseGDST, AIEVT_ALLIED_GDST, true, {},
       0, kAllied, kVoiceGDST, false},
      {"the nearest speaker's flag waits without a first player", AIEvents_Raise2SWN,
       AIEVT_NEAREST_2SWN, true, {}, 1, kNone, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AIEvents_Reset();
    SoldierLists_Clear();
    soldiers.clear();
    chatter.said.clear();
    ChatterSoldier* allied = Soldier(10, 0, 1);
    Soldier(20, 0, 1);
    ChatterSoldier* axis = row.axisSoldiers ? Soldier(30, 0, 2) : nullptr;
    if (row.axisSoldiers) Soldier(40, 0, 2);
    chatter.percents = row.rolls;
    chatter.answer = row.answer;
    row.raise();
    ASSERT_TRUE(AIEventFlags_Test(row.mask));
    EXPECT_EQ(AIEvents_State().flags, row.mask) << "one flag raised";

    // An even state draws the first of two speakers.
    RandomSetState(0x12345678u);
    AISystem_DispatchEvents(0.0f);
    EXPECT_TRUE(chatter.percents.empty()) << "every roll taken";
    if (row.speaker == kNone) {
      EXPECT_TRUE(chatter.said.empty());
    } else {
      CGameObject* speaker = row.speaker == kAllied ? allied : axis;
      ASSERT_EQ(chatter.said.size(), 1u);
      EXPECT_EQ(chatter.said[0], (Said{row.voiceEvent, speaker}));
    }
    EXPECT_EQ(AIEventFlags_Test(row.mask), !row.cleared);
  }
}

TEST_F(ChatterTest, TheNearestSpeakerWarnsBeyondFiftyUnitsAndSpeaksWithin999) {
  struct Case {
    const char* name;
    float soldierX;
    bool warned;
    bool speaker;
  };
  const Case cases[] = {
      {"49 units", 49.0f, false, true},
      {"51 units", 51.0f, true, true},
      {"998 units", 998.0f, true, true},
      {"999 units is outside", 999.0f, true, false},
  };
  chatter.hasPlayer = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AIEvents_Reset();
    SoldierLists_Clear();
    soldiers.clear();
    chatter.said.clear();
    ChatterSoldier* near = Soldier(c.soldierX, 0.0f, 1);
    AISystem_DispatchEvents(0.0f);
    EXPECT_EQ(AIEvents_State().speaker, c.speaker ? near : nullptr);
    if (c.warned && c.speaker) {
      ASSERT_EQ(chatter.said.size(), 1u);
      EXPECT_EQ(chatter.said[0], (Said{kVoiceWRNW, near}));
      EXPECT_FALSE(AIEventFlags_Test(AIEVT_NEAREST_WRNW)) << "spoken";
    } else {
      EXPECT_TRUE(chatter.said.empty());
      EXPECT_EQ(AIEventFlags_Test(AIEVT_NEAREST_WRNW), c.warned) << "waits for a speaker";
    }
  }

  // The nearest of several is found, and one within 50 units ends the search at once.
  AIEvents_Reset();
  SoldierLists_Clear();
  soldiers.clear();
  chatter.said.clear();
  Soldier(300.0f, 0.0f, 1);
  ChatterSoldier* closer = Soldier(100.0f, 0.0f, 1);
  ChatterSoldier* within = Soldier(0.0f, 40.0f, 1);
  Soldier(0.0f, 1.0f, 1);  // nearer still, but never visited
  AIEvents_FindNearestSpeaker();
  EXPECT_EQ(AIEvents_State().speaker, within);
  EXPECT_FALSE(AIEventFlags_Test(AIEVT_NEAREST_WRNW));
  (void)closer;

  // Without a first player the search finds no speaker and leaves the warning as it was.
  chatter.hasPlayer = false;
  AIEventFlags_Set(AIEVT_NEAREST_WRNW);
  AIEvents_FindNearestSpeaker();
  EXPECT_EQ(AIEvents_State().speaker, nullptr);
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_NEAREST_WRNW));
}

TEST_F(ChatterTest, ThreeAxisLossesRaiseTheRallyUnlessTheWindowWraps) {
  const float tick = 1.0f / kAISecondsPerTick;  // one second in ticks
  Soldier(10, 0, 1);
  chatter.answer = -1;  // the rally waits, so the flag can be seen
  for (int i = 0; i < 3; ++i) AIEvents_OnSoldierDied(2);
  EXPECT_EQ(AIEvents_State().axisLossCount, 3);
  // A tick that wraps the 20-second window raises nothing and keeps the count.
  AIEvents_Tick(21.0f * tick);
  EXPECT_FALSE(AIEventFlags_Test(AIEVT_ALLIED_RALY));
  EXPECT_EQ(AIEvents_State().axisLossCount, 3);
  EXPECT_EQ(AIEvents_State().lossTimer, 0.0f);
  // The next frame's tick raises it and starts counting again.
  AIEvents_Tick(tick);
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_RALY));
  EXPECT_EQ(AIEvents_State().axisLossCount, 0);
  // While it is pending, losses are not counted and the window does not run.
  AIEvents_OnSoldierDied(2);
  AIEvents_Tick(tick);
  EXPECT_EQ(AIEvents_State().axisLossCount, 0);
  EXPECT_EQ(AIEvents_State().lossTimer, 0.0f);
  // Two losses are not enough.
  AIEvents_Reset();
  AIEvents_OnSoldierDied(2);
  AIEvents_OnSoldierDied(2);
  AIEvents_Tick(tick);
  EXPECT_FALSE(AIEventFlags_Test(AIEVT_ALLIED_RALY));
}

TEST_F(ChatterTest, PlayerHitsFiveSecondsApartAndTheCooldownFrozenWhilePending) {
  const float tick = 1.0f / kAISecondsPerTick;
  chatter.answer = -1;  // nothing is spoken: the flags stay
  AIEvents_OnPlayerDamaged(0, 0);
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_PTDM));
  EXPECT_FLOAT_EQ(AIEvents_State().playerHitCooldown, kAIPlayerHitCooldownSeconds);
  // While the request is pending its cooldown does not run, and no second request comes.
  AIEvents_Tick(10.0f * tick);
  EXPECT_FLOAT_EQ(AIEvents_State().playerHitCooldown, kAIPlayerHitCooldownSeconds);
  AIEventFlags_Clear(AIEVT_ALLIED_PTDM);
  // Spoken: the cooldown runs; a hit 4 s later is not reported, one after 5 s is.
  AIEvents_Tick(4.0f * tick);
  AIEvents_OnPlayerDamaged(0, 1);
  EXPECT_EQ(AIEvents_State().flags, 0u);
  AIEvents_Tick(1.01f * tick);
  EXPECT_EQ(AIEvents_State().playerHitCooldown, 0.0f) << "never below 0";
  AIEvents_OnPlayerDamaged(0, 1);
  EXPECT_EQ(AIEvents_State().flags, AIEVT_ALLIED_DAMB);
  // A pending grenade-hit request also holds back the next report.
  AIEvents_Reset();
  AIEvents_OnPlayerDamaged(kAIPlayerDamageGrenade, 0);
  AIEvents_Tick(10.0f * tick);
  EXPECT_EQ(AIEvents_State().playerHitCooldown, 0.0f) << "it runs while only this one waits";
  AIEvents_OnPlayerDamaged(0, 0);
  EXPECT_EQ(AIEvents_State().flags, AIEVT_ALLIED_PGRD);
}

TEST_F(ChatterTest, TheAnswerNeedsTheCallOutAndClearsBothOnEachSide) {
  struct Side {
    int32_t team;
    uint32_t call;
    uint32_t answer;
  };
  for (const Side& side : {Side{1, AIEVT_ALLIED_MCIN, AIEVT_ALLIED_MCRS},
                           Side{2, AIEVT_AXIS_MCIN, AIEVT_AXIS_MCRS}}) {
    SCOPED_TRACE(side.team);
    AIEvents_Reset();
    SoldierLists_Clear();
    soldiers.clear();
    chatter.said.clear();
    ChatterSoldier* speaker = Soldier(10, 0, side.team);
    // An answer without a call-out raises nothing.
    AIEvents_RaiseAnswer(side.team);
    EXPECT_EQ(AIEvents_State().flags, 0u);
    // Four times in five the soldier keeps quiet (a draw above 0.2).
    chatter.units = {0.21f};
    AIEvents_MaybeCallOut(speaker);
    EXPECT_TRUE(chatter.said.empty());
    // A refused call-out raises nothing.
    chatter.units = {0.2f};
    chatter.answer = -1;
    AIEvents_MaybeCallOut(speaker);
    EXPECT_EQ(chatter.said, (std::vector<Said>{{kVoiceMCIN, speaker}}));
    EXPECT_EQ(AIEvents_State().flags, 0u);
    chatter.said.clear();
    chatter.answer = 1;
    chatter.units = {0.0f};
    AIEvents_MaybeCallOut(speaker);
    EXPECT_EQ(AIEvents_State().flags, side.call);
    // The call-out alone is never spoken.
    chatter.said.clear();
    AISystem_DispatchEvents(0.0f);
    EXPECT_TRUE(chatter.said.empty());
    EXPECT_EQ(AIEvents_State().flags, side.call);
    AIEvents_RaiseAnswer(side.team);
    AISystem_DispatchEvents(0.0f);
    EXPECT_EQ(chatter.said, (std::vector<Said>{{kVoiceMCRS, speaker}}));
    EXPECT_EQ(AIEvents_State().flags, 0u);
  }
}

TEST_F(ChatterTest, WithoutAxisSoldiersTheAxisFlagsWaitAndTheAlliedOnesFlow) {
  ChatterSoldier* allied = Soldier(10, 0, 1);
  AIEventFlags_Set(AIEVT_AXIS_ESPT | AIEVT_AXIS_MCIN | AIEVT_AXIS_MCRS | AIEVT_ALLIED_EKLD);
  for (int frame = 0; frame < 3; ++frame) AISystem_DispatchEvents(1.0f);
  EXPECT_EQ(chatter.said, (std::vector<Said>{{kVoiceEKLD, allied}}));
  EXPECT_EQ(AIEvents_State().flags, AIEVT_AXIS_ESPT | AIEVT_AXIS_MCIN | AIEVT_AXIS_MCRS);

  // A dying allied soldier's side speaks at once (no flag); a dead speaker does not.
  chatter.said.clear();
  AIEvents_OnSoldierDied(1);
  EXPECT_EQ(chatter.said, (std::vector<Said>{{kVoiceAKLD, allied}}));
  chatter.said.clear();
  allied->ai.TakeDamage(1000.0f);
  AIEvents_OnSoldierDied(1);
  AIEvents_OnSoldierDied(3);
  EXPECT_TRUE(chatter.said.empty());
}

TEST_F(ChatterTest, TheDispatchTakesTheFlagsInItsFixedOrder) {
  ChatterSoldier* allied = Soldier(100, 0, 1);
  ChatterSoldier* axis = Soldier(200, 0, 2);
  chatter.hasPlayer = true;  // 100 units from the allied soldier: the warning goes up too
  chatter.percents = {0, 0};
  AIEventFlags_Set(AIEVT_ALLIED_ESPT | AIEVT_AXIS_ESPT | AIEVT_ALLIED_RALY | AIEVT_ALLIED_PTDM |
                   AIEVT_ALLIED_MCIN | AIEVT_ALLIED_MCRS | AIEVT_ALLIED_GDST | AIEVT_ALLIED_MMGS |
                   AIEVT_ALLIED_DAMB | AIEVT_ALLIED_EKLD | AIEVT_NEAREST_2SWN | AIEVT_ALLIED_PGRD |
                   AIEVT_AXIS_MCIN | AIEVT_AXIS_MCRS);
  AISystem_DispatchEvents(0.0f);
  const std::vector<Said> expected = {
      {kVoiceMMGS, allied}, {kVoice2SWN, allied}, {kVoiceESPT, allied}, {kVoiceESPT, axis},
      {kVoiceRALY, allied}, {kVoicePTDM, allied}, {kVoiceDAMB, allied}, {kVoicePGRD, allied},
      {kVoiceGDST, allied}, {kVoiceEKLD, allied}, {kVoiceWRNW, allied}, {kVoiceMCRS, allied},
      {kVoiceMCRS, axis}};
  EXPECT_EQ(chatter.said, expected);
  EXPECT_EQ(AIEvents_State().flags, 0u);
}

}  // namespace
}  // namespace ai_events_test
