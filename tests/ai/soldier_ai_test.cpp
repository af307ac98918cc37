// The soldier's full AI on real soldiers of a real scene (the player tests' hit world: real
// rig user, damage record, receiver), with an archetype look-up of the test's, the program's
// random generator at a known state and the AI's maker installed: the backlogs of the two
// updates by combat level, the archetype by difficulty with the jittered difficulty value,
// the list choice, wounds and their attention, the reset of actions, the dispatch by class,
// the critical soldier's healing and bleeding, and the death and voice actions.

#include "ai/soldier_ai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ai/ai_actions.h"
#include "ai/soldier_state_machine.h"
#include "ai/tactics.h"
#include "engine/random.h"
#include "object/base/deferred_release.h"
#include "platform/print.h"
#include "player/hit_world.h"
#include "player/soldier_spawner.h"
#include "system/memory_manager.h"

namespace soldier_ai_test {
namespace {

// Lookup knows this key and the next one. A test that wants a soldier without a record passes
// another key, such as 0x999.
constexpr uint32_t kArchetype = 0xA1u;
constexpr uint32_t kCriticalArchetype = 0xA2u;
// The updates take dt in frames, and this many make one second. A delay of 0.5 seconds is thus
// about 29.97 units of dt.
constexpr float kSecond = 59.94f;

// The three entries of health and difficulty are all different, so a test can tell which one was
// picked. With the services' default difficulty of 1, a plain soldier starts at 70 health with a
// value near 0.5.
AIArchetype MakeArchetype(uint32_t id, uint8_t critical) {
  AIArchetype a;
  a.id = id;
  a.health[0] = 50;
  a.health[1] = 70;
  a.health[2] = 90;
  a.difficulty[0] = 0.2f;
  a.difficulty[1] = 0.5f;
  a.difficulty[2] = 0.8f;
  a.mayBecomeCritical = critical;
  // The list test creates lists 0x100 and 0x200 in that order, so this id matches the second one
  // and can't be confused with the fallback to the first.
  a.tacticsListId = 0x200u;
  a.grenadeIntervalMin = 3.0f;
  a.grenadeIntervalMax = 4.0f;
  return a;
}
const AIArchetype kPlain = MakeArchetype(kArchetype, 0);
// Equal health of 100 at each difficulty makes the numbers of the critical test easy to follow: a
// hit of 80 leaves 20, and the tenth that divides healing from bleeding is 10.
const AIArchetype kCritical = [] {
  AIArchetype a = MakeArchetype(kCriticalArchetype, 1);
  a.health[0] = a.health[1] = a.health[2] = 100;
  return a;
}();

// Null for an unknown key is a valid answer: the soldier then uses Archetype_Default(). The
// records returned have static storage, so the AI may keep the pointer.
const AIArchetype* Lookup(uint32_t key, uint32_t) {
  if (key == kArchetype) return &kPlain;
  if (key == kCriticalArchetype) return &kCritical;
  return nullptr;
}

// Difficulty can be changed between two InitAI calls of one test, since the AI reads it when it is
// initialised.
class Services final : public hitworld::RecordingServices {
 public:
  int32_t GetDifficulty() const override { return difficulty; }
  int32_t difficulty = 1;
};

// An action that keeps running and notes each dt it is given.
class Recorder final : public CAIAction {
 public:
  // The vector is borrowed. Only Update writes to it, so a soldier must not be updated with a
  // recorder still on its stack once the vector has gone out of scope. The state lets a test pose
  // as an action that a wound does not remove.
  explicit Recorder(std::vector<float>* runs, uint32_t state = 0) : m_runs(runs), m_state(state) {}
  uint32_t GetTypeCode() const override { return 0x52454344u; }
  uint32_t GetStateHash() const override { return m_state; }
  bool Update(float dt, CSoldierAI*) override {
    m_runs->push_back(dt);
    // True tells the stack that the action is still running, so it stays until something resets
    // the stack. The count of actions then shows whether a reset took place.
    return true;
  }

 private:
  std::vector<float>* m_runs;
  uint32_t m_state;
};

// A message of another class under the damage message's type id.
class Impostor final : public CMessage {
 public:
  // The class derives straight from CMessage and has none of the damage fields. A receiver that
  // cast on the type id alone would read past the object.
  uint32_t GetTypeId() const override { return CDamageMessage::kTypeId; }
};

class Other final : public CMessage {
 public:
  uint32_t GetTypeId() const override { return 0x12345678u; }
};

// These are globals because the observer and the speaker are installed as lambdas without
// captures, which cannot reach the fixture. SetUp therefore clears them for each test.
std::vector<std::pair<CGameObject*, float>> gAttention;
int32_t gSpoken = 0;

class Watcher final : public CObserverLink {
 public:
  // Codes are collected as bits, so an earlier notice is not lost when a later one comes. Tests
  // ask for a single bit, or for zero when nothing may have been said.
  void OnNotify(CObservable*, int32_t code) override { codes |= code; }
  int32_t codes = 0;
};

class SoldierAITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    // Fatal failures in world_.SetUp() return only from that call, so they are looked for here
    // before anything builds on the world.
    ASSERT_FALSE(HasFatalFailure());
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    Archetype_InstallLookup(&Lookup);
    AIAttention_SetObserver([](CGameObject* o, float a) { gAttention.emplace_back(o, a); });
    // Each call returns a new non-zero number, and the same counter tells a test how often a voice
    // was spoken.
    AIActions_SetVoiceSpeaker([](uint32_t, CGameObject*, uint32_t) { return ++gSpoken; });
    gAttention.clear();
    gSpoken = 0;
    // A fixed state makes the jitter of the difficulty and the drawn throw interval the same in
    // each run. Without it, the check that a jittered value differs from its centre would depend
    // on chance.
    RandomSetState(0x2468ACEu);
  }
  void TearDown() override {
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    DeferredRelease::FlushAll();
    // Read after FlushAll, since a released soldier and its AI may live on in the deferred queue
    // until then. An AI left over here has outlived its soldier.
    EXPECT_EQ(SoldierAI_LiveCount(), 0) << "each AI went with its soldier";
    world_.TearDown();
    AIActions_SetVoiceSpeaker(nullptr);
    AIAttention_SetObserver(nullptr);
    Archetype_InstallLookup(nullptr);
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
  }

  // All soldiers stand at the same place, as no test here depends on distance. The soldier is
  // listed in made_ before its AI is initialised, so TearDown releases it even if the test stops
  // early.
  CSoldier* Soldier(int32_t team = 2, uint32_t archetype = kArchetype) {
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
    if (soldier == nullptr) return nullptr;
    made_.push_back(soldier);
    soldier->SetTeam(team);
    soldier->InitAI(0x5Au, archetype);
    return soldier;
  }
  static CSoldierAI& AI(CSoldier* soldier) { return *soldier->AI().GetSoldierAI(); }
  // Only delivers the message. The health drops at once, but the wounded bit and an ordinary death
  // come with the next update. The team is given apart from the source, so callers with a source
  // must pass its team themselves.
  static void Hit(CSoldier* soldier, float amount, CGameObject* source = nullptr,
                  int32_t team = 1) {
    CDamageMessage message;
    message.SetSource(source, soldier, amount);
    message.kind = kDamageBulletHit;
    message.team = static_cast<uint32_t>(team);
    message.amount = amount;
    soldier->GetEventReceiver()->HandleEvent(message);
  }

  Services services_;
  hitworld::World world_;
  std::vector<CSoldier*> made_;
};

TEST_F(SoldierAITest, EachSoldierHoldsTheFullAIOfTheMakerInitialisedFromItsArchetype) {
  CSoldier* soldier = Soldier(1);
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  EXPECT_EQ(ai.GetOwner(), soldier);
  EXPECT_EQ(ai.GetTeam(), 1) << "the side the spawner gave";
  EXPECT_EQ(ai.GetArchetype(), &kPlain);
  EXPECT_EQ(ai.GetPath()->WriteList(), CAIPath::kListA);
  EXPECT_EQ(ai.GetFireControl()->Owner(), &ai);
  EXPECT_GE(ai.GetFireControl()->nextThrowInterval, 3.0f);
  // The interval is drawn from the archetype's 3 to 4, with the upper end left out.
  EXPECT_LT(ai.GetFireControl()->nextThrowInterval, 4.0f);
  ASSERT_NE(ai.StateMachine(), nullptr);
  EXPECT_EQ(ai.StateMachine()->GetSoldierAI(), &ai);
  EXPECT_EQ(ai.GetRigUser()->GetOwner() != nullptr, true) << "the rig user knows its AI";
  EXPECT_EQ(ai.GetSquadMember(), nullptr);
  EXPECT_EQ(ai.GetTacticsList(), nullptr) << "no lists were read";
  EXPECT_EQ(ai.GetPosture(), 2);
  // A soldier without a record gets the default.
  CSoldier* plain = Soldier(2, 0x999u);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(AI(plain).GetArchetype(), &Archetype_Default());
  EXPECT_FLOAT_EQ(AI(plain).Health(), 100.0f);
}

// The spawner's word (2 under a route point flagged 0x200, 3 for a bot) is the order mode the
// tactics read: as a damage state it made the first soldiers critical and every bot dead.
TEST_F(SoldierAITest, TheSpawnersWordIsTheOrderModeAndLeavesTheSoldierHealthy) {
  const SoldierSpawnerHooks hooks = SoldierSpawner_SoldierHooks();
  // The hook is called through this pointer in the loop, so a null one must end the test here.
  ASSERT_NE(hooks.setOrderMode, nullptr);
  for (const uint32_t mode : {kRoutePointOrderMode, CSoldierAIInterface::kOrderModeBot}) {
    SCOPED_TRACE(mode);
    CSoldier* soldier = Soldier(2);
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    // Taken before the hook runs, so the last expectation shows that the mode changed no health.
    const float health = ai.Health();
    hooks.setOrderMode(soldier, mode);
    EXPECT_EQ(ai.orderMode, mode);
    EXPECT_EQ(soldier->AI().OrderMode(), mode);
    EXPECT_EQ(ai.DamageState(), AIDamageRecord::kHealthy);
    EXPECT_FALSE(ai.IsDead());
    EXPECT_FLOAT_EQ(ai.Health(), health);
  }
}

// Difficulty 5 lies outside the three entries: the health falls back to the first one, 50, while
// the difficulty value keeps what it had and is only jittered again.
TEST_F(SoldierAITest, TheDifficultyPicksTheHealthAndTheJitteredValueOrKeepsTheValue) {
  struct Row {
    int32_t difficulty;
    float health;
    float value;  // negative: the value before is kept
  };
  const Row rows[] = {{0, 50.0f, 0.2f}, {1, 70.0f, 0.5f}, {2, 90.0f, 0.8f}, {5, 50.0f, -1.0f}};
  for (const Row& row : rows) {
    // Set back to 1 for each row, so that the soldier is first initialised with a value near 0.5.
    // The row's difficulty then applies to the second InitAI on the same soldier.
    services_.difficulty = 1;
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    const float before = AI(soldier).Difficulty();
    services_.difficulty = row.difficulty;
    soldier->InitAI(0x5Au, kArchetype);
    CSoldierAI& ai = AI(soldier);
    EXPECT_FLOAT_EQ(ai.Health(), row.health) << row.difficulty;
    EXPECT_FLOAT_EQ(ai.GetDamageRecord()->maxHealth, row.health) << row.difficulty;
    // For difficulty 0 the centre is 0.2, so the value must lie between 0.15 and 0.25. For
    // difficulty 5 the centre is the value read before the second InitAI. The extra 1e-6 allows
    // for float rounding at the ends.
    const float centre = row.value >= 0.0f ? row.value : before;
    EXPECT_GE(ai.Difficulty(), centre - 0.05f - 1e-6f) << row.difficulty;
    EXPECT_LT(ai.Difficulty(), centre + 0.05f + 1e-6f) << row.difficulty;
    EXPECT_NE(ai.Difficulty(), centre) << "jittered";
    EXPECT_EQ(ai.GetDamageRecord()->flags & AIDamageRecord::kMayBecomeCritical, 0u);
  }
  CSoldier* critical = Soldier(2, kCriticalArchetype);
  ASSERT_NE(critical, nullptr);
  EXPECT_NE(AI(critical).GetDamageRecord()->flags & AIDamageRecord::kMayBecomeCritical, 0u);
  EXPECT_TRUE(AI(critical).CanBecomeCritical());
}

// The handler is driven by hand through the calls that reading a level's lists would make: a
// summary announcing two entries, then a begin and an end for each. No tactics are added in
// between, so both lists are empty.
TEST_F(SoldierAITest, TheArchetypesListIsChosenByIdElseTheFirst) {
  ASSERT_TRUE(TacticsList_RegisterType());
  CTacticsListHandler& handler = *TacticsList_GetHandler();
  const uint32_t type = 0;
  const RQ::TypeSummaryCount two{2, -1};
  ASSERT_TRUE(handler.OnTypeSummary(&type, &two));
  for (uint32_t id : {0x100u, 0x200u}) {
    handler.OnEntryBegin(&type, id);
    handler.OnEntryEnd(&type, id);
  }
  CSoldier* matched = Soldier(2, kArchetype);
  CSoldier* unmatched = Soldier(2, 0x999u);
  ASSERT_NE(matched, nullptr);
  ASSERT_NE(unmatched, nullptr);
  // The archetype asks for 0x200, which was entered second and so has index 1. The soldier with
  // the unknown key has the default archetype, whose id matches neither list, and gets index 0.
  EXPECT_EQ(AI(matched).GetTacticsList(), handler.List(1));
  EXPECT_EQ(AI(unmatched).GetTacticsList(), handler.List(0));
  // With its list's tactics declining, a full update leaves the result null.
  AI(matched).Update(1.0f);
  EXPECT_EQ(AI(matched).GetTacticsResult(), nullptr);
  // The AIs point into the handler's lists, so the soldiers go here, before the lists are cleared.
  // TearDown then finds made_ empty.
  for (CSoldier* soldier : made_) world_.Release(soldier);
  made_.clear();
  DeferredRelease::FlushAll();
  TacticsList_Clear();  // after the level's soldiers
  TacticsList_UnregisterType();
}

// At levels 1 and 2 the reduced update saves up its dt. With steps of 4, the backlog of 32 after
// the eighth update is not enough, and the ninth runs the stack once with 36. Level 0 runs at each
// update, level 3 not at all. The full backlog grows regardless of the runs: 10 updates give 40,
// 18 give 72.
TEST_F(SoldierAITest, BacklogsLetTheReducedUpdateRunTheStackByCombatLevel) {
  struct Row {
    int32_t level;
    int32_t updates;
    std::vector<float> runs;  // the dt of each run of the stack, in order
    float fullBacklog;
  };
  const Row rows[] = {
      {0, 10, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 40.0f},
      {1, 10, {36}, 40.0f},  // the backlog is 32 after the eighth
      {2, 18, {36, 36}, 72.0f},
      {3, 10, {}, 40.0f},
  };
  for (const Row& row : rows) {
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    std::vector<float> runs;
    // The recorder is handed over to the stack; nothing here deletes it.
    ai.GetActionStack()->PushChain(new Recorder(&runs));
    ai.SetCombatLevel(row.level);
    for (int i = 0; i < row.updates; ++i) soldier->UpdateOverBudget(4.0f);
    EXPECT_EQ(runs, row.runs) << "level " << row.level;
    EXPECT_FLOAT_EQ(ai.FullBacklog(), row.fullBacklog) << "level " << row.level;
    // The full update takes both backlogs, and runs nothing at level 3.
    runs.clear();
    // Read before the full update, which sets it to zero. At level 1, ten steps of 4 less the run
    // of 36 leave 4, so the full update must run the stack once with 1 + 4 = 5.
    const float pending = ai.ActionBacklog();
    soldier->UpdateBudgeted(1.0f);
    EXPECT_EQ(ai.FullBacklog(), 0.0f);
    EXPECT_EQ(ai.ActionBacklog(), 0.0f);
    if (row.level == 3) {
      EXPECT_TRUE(runs.empty());
    } else {
      EXPECT_EQ(runs, std::vector<float>{1.0f + pending}) << "level " << row.level;
    }
  }
}

// The victim is of team 2. Teams 1 and 3 are its enemies and draw attention; neutral team 0 draws
// none, yet its hit still wounds and empties the stack. In the last row the action in front has
// the kept state, so it survives while the attention is still given.
TEST_F(SoldierAITest, AWoundGivesEnemiesAttentionAndResetsActionsUnlessTheStateIsKept) {
  struct Row {
    int32_t sourceTeam;
    uint32_t frontState;
    bool attention;
    bool actionsKept;
  };
  const Row rows[] = {
      {1, 0, true, false},
      {3, 0, true, false},
      {0, 0, false, false},
      {1, CSoldierAI::kKeptOnWoundState, true, true},
  };
  for (const Row& row : rows) {
    CSoldier* victim = Soldier(2);
    CSoldier* shooter = Soldier(row.sourceTeam);
    ASSERT_NE(victim, nullptr);
    ASSERT_NE(shooter, nullptr);
    std::vector<float> runs;
    AI(victim).GetActionStack()->PushChain(new Recorder(&runs, row.frontState));
    gAttention.clear();
    Hit(victim, 5.0f, shooter, row.sourceTeam);
    victim->UpdateBudgeted(1.0f);
    EXPECT_TRUE(AI(victim).IsWounded()) << row.sourceTeam;
    // Fatal, because the lines below read the first entry.
    ASSERT_EQ(gAttention.size(), row.attention ? 1u : 0u) << row.sourceTeam;
    if (row.attention) {
      EXPECT_EQ(gAttention[0].first, shooter);
      EXPECT_EQ(gAttention[0].second, CSoldierAI::kWoundAttention);
    }
    EXPECT_EQ(AI(victim).GetActionStack()->Count(), row.actionsKept ? 1 : 0) << row.sourceTeam;
    // No hit since: the bit clears at the next update.
    victim->UpdateBudgeted(1.0f);
    EXPECT_FALSE(AI(victim).IsWounded());
  }
  // A friend's hit does not count at all.
  CSoldier* victim = Soldier(2);
  CSoldier* friendly = Soldier(2);
  ASSERT_NE(victim, nullptr);
  ASSERT_NE(friendly, nullptr);
  Hit(victim, 5.0f, friendly, 2);
  victim->UpdateBudgeted(1.0f);
  EXPECT_FALSE(AI(victim).IsWounded());
  // Still the full 70 of difficulty 1, so the friend's 5 was not taken off.
  EXPECT_FLOAT_EQ(AI(victim).Health(), 70.0f);
}

// Two notions of death are kept apart here. A damage state of 3 in the record overrides a wanted
// reload or grenade, and the actions go. The AI's own dead bit, set by OnKilled, keeps them even
// with neither pending, so actions queued for a dead soldier are not thrown away.
TEST_F(SoldierAITest, ResetActionsKeepsThemForAReloadOrAGrenadeUnlessTheRecordIsDead) {
  struct Row {
    uint8_t reload, grenade;
    uint32_t state;
    bool dead;
    bool kept;
  };
  const Row rows[] = {
      {0, 0, 0, false, false}, {1, 0, 0, false, true}, {0, 1, 1, false, true},
      {1, 0, 3, false, false}, {0, 1, 3, false, false}, {0, 0, 0, true, true},
  };
  for (const Row& row : rows) {
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    std::vector<float> runs;
    ai.GetActionStack()->PushChain(new Recorder(&runs));
    ai.reloadWanted = row.reload;
    ai.grenadeByte = row.grenade;
    ai.SetDamageState(row.state);
    // Comes after SetDamageState, so that the row's state cannot undo what the kill sets.
    if (row.dead) ai.OnKilled(true);
    ai.ResetActions();
    EXPECT_EQ(ai.GetActionStack()->Count(), row.kept ? 1 : 0)
        << int(row.reload) << int(row.grenade) << row.state << row.dead;
  }
}

TEST_F(SoldierAITest, TheDispatchReadsAMessageOnlyAsTheClassItsTypeIdNames) {
  CSoldier* soldier = Soldier(2);
  ASSERT_NE(soldier, nullptr);
  CEventReceiver& receiver = *soldier->GetEventReceiver();
  Hit(soldier, 10.0f);
  EXPECT_FLOAT_EQ(AI(soldier).Health(), 60.0f);
  // The value is added to the health: 60 - 5 = 55.
  receiver.HandleEvent(CFloatMessage(-5.0f));
  EXPECT_FLOAT_EQ(AI(soldier).Health(), 55.0f);
  EXPECT_FLOAT_EQ(AI(soldier).GetDamageRecord()->lastFloat.value, -5.0f);
  receiver.HandleEvent(Impostor());
  receiver.HandleEvent(Other());
  EXPECT_FLOAT_EQ(AI(soldier).Health(), 55.0f) << "a foreign class is ignored";
  // Only the damage message counts as a hit. The float message changed the health without
  // counting, and the two foreign messages did neither.
  EXPECT_EQ(AI(soldier).DeathHits(), 1u);
}

// The rate is 2 health a second both ways. A hit of 80 leaves 20, above the tenth of 100, and
// heals to 22 at either level. A hit of 92 leaves 8, which bleeds to 6 at level 0 but stays at 8
// at level 2.
TEST_F(SoldierAITest, ACriticalSoldierHealsAboveATenthAndBleedsBelowItButNotAboveLevelOne) {
  struct Row {
    float damage;
    int32_t level;
    float after;  // health after one second of full updates
  };
  const Row rows[] = {{80.0f, 0, 22.0f}, {92.0f, 0, 6.0f}, {92.0f, 2, 8.0f}, {80.0f, 2, 22.0f}};
  for (const Row& row : rows) {
    CSoldier* soldier = Soldier(2, kCriticalArchetype);
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    Hit(soldier, row.damage);
    // The hit alone makes the soldier critical, before any update. The rest of the row means
    // nothing otherwise, hence the fatal check.
    ASSERT_EQ(ai.DamageState(), AIDamageRecord::kCritical) << row.damage;
    ai.SetCombatLevel(row.level);
    soldier->UpdateBudgeted(kSecond);
    EXPECT_NEAR(ai.Health(), row.after, 1e-3f) << row.damage << " at level " << row.level;
  }
}

// The delay of 0.5 seconds is about 29.97 units of dt. The first update of 20 and five of 1 make
// 25, so the action still waits; the last one brings the sum to 35 and lets it act.
TEST_F(SoldierAITest, TheDeathActionWaitsLeavesItsRigAndDestroysTheSoldierLater) {
  CSoldier* soldier = Soldier(2);
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  CRuntimeRig* rig = new CRuntimeRig();
  ASSERT_NE(rig, nullptr);
  // The soldier both occupies the rig and has it as its current one, so the test can check that
  // the death action undoes both sides.
  ai.GetRigUser()->EnterRig(rig, 0);
  ai.GetRigUser()->SetRig(rig);
  Watcher watcher;
  watcher.SetSubject(soldier);
  auto* death = new CAIDeathAction();
  death->SetDelay(0.5f);
  ASSERT_TRUE(ai.GetActionStack()->PushChain(death));
  ASSERT_NE(QueueVoiceAction(&ai, 9), nullptr);
  soldier->UpdateBudgeted(20.0f);
  EXPECT_EQ(gSpoken, 1) << "the voice speaks at its one update";
  for (int i = 0; i < 5; ++i) soldier->UpdateBudgeted(1.0f);
  EXPECT_EQ(gSpoken, 1) << "and only once";
  EXPECT_EQ(watcher.codes & kNotifyDestroyed, 0) << "still waiting";
  EXPECT_EQ(rig->GetOccupant(), ai.GetRigUser());
  soldier->UpdateBudgeted(10.0f);
  EXPECT_EQ(ai.GetActionStack()->Count(), 0);
  EXPECT_EQ(rig->GetOccupant(), nullptr);
  EXPECT_EQ(ai.GetRigUser()->GetRig(), nullptr);
  EXPECT_NE(watcher.codes & kNotifyDestroyed, 0) << "scheduled, not deleted in the update";
  // The watcher is a local, so it lets go of the soldier before it goes out of scope. The soldier
  // itself is released later, in TearDown.
  watcher.SetSubject(nullptr);
  // The rig belongs to the test. It is deleted only after the checks above have shown that the rig
  // user no longer refers to it.
  delete rig;
}

// At level 3 the update does not turn the hit into a wound. The destruction comes from setting the
// level while the dead bit is set, not from either of them alone.
TEST_F(SoldierAITest, LevelThreeFreezesTheAIAndWithTheDeadBitDestroysTheSoldier) {
  CSoldier* soldier = Soldier(2);
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  Watcher watcher;
  watcher.SetSubject(soldier);
  ai.SetCombatLevel(3);
  Hit(soldier, 10.0f);
  soldier->UpdateBudgeted(1.0f);
  EXPECT_FALSE(ai.IsWounded()) << "frozen";
  EXPECT_EQ(watcher.codes, 0);
  ai.OnKilled(true);
  // The level is already 3. The call is repeated because it is the setter that looks at the dead
  // bit.
  ai.SetCombatLevel(3);
  EXPECT_TRUE(ai.IsDead());
  EXPECT_NE(watcher.codes & kNotifyDestroyed, 0);
  watcher.SetSubject(nullptr);
}

// Kind 7 kills on the message itself, whatever its amount: none is set here and no update is run.
// The second pass sends the same message to the dead soldier and must add no hit, line or cry.
TEST_F(SoldierAITest, ALethalHitKillsOnceSaysSoOnceAndDestroysTheSoldierLater) {
  CSoldier* soldier = Soldier(2);
  ASSERT_NE(soldier, nullptr);
  Watcher watcher;
  watcher.SetSubject(soldier);
  // The channel is switched on before the capture starts, as the death line is checked in the
  // captured output.
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; ++i) {
    CDamageMessage lethal;
    lethal.SetSource(nullptr, soldier, 0.0f);
    lethal.kind = kDamageKind7;
    lethal.team = 1;
    soldier->GetEventReceiver()->HandleEvent(lethal);
  }
  // Ends the capture before the expectations, so that their failure messages reach the real
  // output.
  const std::string out = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_TRUE(AI(soldier).IsDead());
  EXPECT_EQ(AI(soldier).Health(), 0.0f);
  const std::string line = "of team 2 died: archetype 0x000000a1, 1 hits\n";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  // The first and the last occurrence are the same only when the line was printed exactly once.
  EXPECT_EQ(out.find(line), out.rfind(line)) << "one line a death: " << out;
  EXPECT_NE(watcher.codes & kNotifyDestroyed, 0) << "scheduled for later";
  // The two notices are separate: the soldier is announced as destroyed when its release is
  // scheduled, and as deleted only when it really goes.
  EXPECT_EQ(watcher.codes & kNotifyDeleted, 0);
  // The death notice reaches the soldier, which cries out once (voice event 1).
  const auto cries = std::count(services_.voices.begin(), services_.voices.end(),
                                hitworld::RecordingServices::Voice{1, soldier, 0});
  EXPECT_EQ(cries, 1);
  watcher.SetSubject(nullptr);
}

TEST_F(SoldierAITest, AnOrdinaryHitThatLeavesNoHealthKillsAtTheNextUpdateOnceEvenWithActionsQueued) {
  // Both updates run the hit reaction themselves (this soldier has no tactics list), and a
  // queued action must not hold the death back.
  ASSERT_TRUE(TacticsList_RegisterType());
  // Covers both updates, each with an empty stack and with a running action on it.
  const struct {
    bool reduced;
    bool queued;
  } rows[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& row : rows) {
    CSoldier* soldier = Soldier(2);
    ASSERT_NE(soldier, nullptr);
    std::vector<float> runs;
    PRINT_setchannel(kPrintChannelGeneral, true);
    testing::internal::CaptureStdout();
    Hit(soldier, 1000.0f);
    // The 1000 exceeds the 70 the soldier has, and the health stops at zero instead of going
    // negative.
    EXPECT_EQ(AI(soldier).Health(), 0.0f);
    // Queued after the hit, which resets the stack.
    if (row.queued) AI(soldier).GetActionStack()->PushChain(new Recorder(&runs));
    // Read between the hit and the first update, the only moment that can show the message alone
    // did not kill.
    const bool deadOnTheMessage = AI(soldier).IsDead();
    bool deadAfterOne = false;
    for (int frame = 0; frame < 3; ++frame) {
      if (row.reduced) {
        soldier->UpdateOverBudget(1.0f);
      } else {
        soldier->UpdateBudgeted(1.0f);
      }
      // The death must show after the first frame. The other two frames only give a second death
      // line the chance to appear.
      if (frame == 0) deadAfterOne = AI(soldier).IsDead();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    PRINT_setchannel(kPrintChannelGeneral, false);
    SCOPED_TRACE(testing::Message() << "reduced " << row.reduced << ", queued " << row.queued);
    EXPECT_FALSE(deadOnTheMessage) << "an ordinary kind does not kill on the message";
    EXPECT_TRUE(deadAfterOne) << "the death waits for nothing";
    const std::string line = "of team 2 died: archetype 0x000000a1, 1 hits\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "one line a death: " << out;
    // The soldiers of each row go before the next row starts, and all of them before the lists are
    // cleared after the loop.
    for (CSoldier* made : made_) world_.Release(made);
    made_.clear();
    DeferredRelease::FlushAll();
  }
  TacticsList_Clear();
  TacticsList_UnregisterType();
}

// Team 0 is nobody's enemy, and that wins over team 3, which is hostile to all: 3 against 0 is
// false. Team 3 is even an enemy of itself, while 2 against 2 is not. Any other two differing
// numbers are enemies, as 255 and 1 show.
TEST(SoldierAITeams, EnemiesAreNeitherNeutralAndEitherHostileToAllOrDifferent) {
  const struct {
    int32_t a, b;
    bool enemies;
  } rows[] = {{1, 2, true}, {2, 2, false}, {0, 1, false}, {3, 0, false}, {3, 3, true},
              {1, 3, true}, {255, 1, true}};
  for (const auto& row : rows) {
    EXPECT_EQ(CSoldierAI::AreEnemyTeams(row.a, row.b), row.enemies) << row.a << "," << row.b;
  }
}

}  // namespace
}  // namespace soldier_ai_test
