// The cover-point decisions on real soldiers of the AI scene in a squad, holding cover rigs
// linked into chains: the available moves by a rig's flags and the target's side; the
// decision's branches as one table (clip, threat flags, cover step, draws, time since seen) read
// back as the queue and the cover state; each move kind under each mode, with the 0x800 rule;
// the shift along a chain and where it stops; the reposition; the peek cycle and its check; and
// the grenade byte.

#include "ai/cover_point.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_fire_control.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_perception.h"
#include "ai_scene.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "test_squads.h"

namespace cover_point_test {
namespace {

using aiscene::Scene;
using Lines = std::vector<std::string>;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kSquadId = 0xC0DEu;
constexpr uint32_t kCoverKind = 0x4CC9A9C1u;
constexpr uint32_t kCoverState = 0xC0E1u;
// The shift test clears the 0x2 bit to make a rig that the chain walk refuses, so rigs that should
// be usable need it.
constexpr uint32_t kUsable = 0x2u | kCoverRigHeldFlag;

// Spells a state action the way the trace prints it, so that whole queues can be compared as text.
// The fixed part takes 29 characters, which leaves 34 for the tail; snprintf cuts off anything
// longer without a sign.
std::string State(uint32_t pose, const char* tail = "") {
  char line[64];
  std::snprintf(line, sizeof line, "STAT 0x%08x in 0x%08x%s", pose, kCoverState, tail);
  return line;
}

// The tests share one pattern: make rigs with chosen flags, put a soldier in one with InCover,
// call a cover function directly, then compare the action queue as text together with the cover
// state and timers.
class CoverPointScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    // The squad is made and its id handed to the scene before any soldier exists. The test without
    // a squad likewise zeroes the id before it makes its soldier.
    squads = std::make_unique<TestSquads>();
    ASSERT_NE(squads->Make(kSquadId), nullptr);
    scene.squadId = kSquadId;
  }
  void TearDown() override {
    // The scene goes first, so the squads outlive the soldiers that belong to them.
    scene.TearDown();
    squads.reset();
  }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  // A cover rig facing +y (the soldier's own heading, which is its threat heading without an
  // enemy squad or player).
  CRuntimeRig* Cover(float x, uint32_t flags, float y = 0.0f) {
    CRuntimeRig* rig = scene.Rig(kCoverKind, kCoverState, {x, y, 0});
    // Replaces the whole flag word, so a test states each bit its rig is to have, including the
    // usable ones.
    rig->flags = flags;
    return rig;
  }
  // Sets just the two facing pointers and keeps each rig's outer link. Calls can therefore build a
  // longer chain, and linking the second rig back to the first closes a ring.
  static void Link(CRuntimeRig* side0, CRuntimeRig* side1) {
    side0->right = side1;
    side1->left = side0;
  }
  // The soldier at the origin holding the rig, its target the enemy 10 ahead.
  CSoldier* InCover(CRuntimeRig* rig, bool visible = true) {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    // Kept in the fixture so that Queue can print it by name and the test can release it. The next
    // call overwrites the pointer, so each row must release its enemy first.
    enemy = scene.Soldier(2, {0, 10, 0}, kPi);
    AI(soldier).GetRigUser()->EnterRig(rig, 1);
    AI(soldier).GetRigUser()->SetRig(rig);
    Scene::Aim(soldier, enemy, visible);
    return soldier;
  }
  // Turns the action stack into one line per level, front first, with the enemy's pointer printed
  // as a name so that the text does not depend on addresses.
  Lines Queue(CSoldier* soldier) {
    return aitrace::Levels(*AI(soldier).GetActionStack(), {{enemy, "enemy"}});
  }
  Scene scene;
  std::unique_ptr<TestSquads> squads;
  CSoldier* enemy = nullptr;
};

// The same flags are asked twice: the mask weighs the rig against the target's side, while
// HasCoverMoves looks at the rig alone and must say yes exactly when the mask is not zero.
TEST_F(CoverPointScene, TheMovesOfARigByItsFlagsAndTheTargetsSide) {
  struct Row {
    const char* name;
    uint32_t flags;
    float targetX;  // 0: no target
    uint32_t mask;
  } rows[] = {
      {"right low and over: over alone", 0x100 | 0x800, 5.0f, 0x800},
      {"over drops right high before the side choice", 0x800 | 0x400 | 0x4000, 5.0f, 0xC00},
      {"left high only", 0x10000, 5.0f, 0x10000},
      {"both sides, target to +x", 0x100 | 0x4000, 5.0f, 0x4000},
      {"both sides, target to -x", 0x100 | 0x4000, -5.0f, 0x100},
      {"no move bits", 0x2, 5.0f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    CSoldier* target = scene.Soldier(2, {row.targetX, 10, 0}, kPi);
    Scene::Aim(soldier, target);
    CRuntimeRig* rig = Cover(0.0f, row.flags);
    // Second row traced: with the target at x = 5 a plain side choice would favour 0x4000, as the
    // fourth row shows. The result 0xC00 keeps 0x800 and 0x400 instead, so the over move has
    // removed 0x4000 before any side is chosen.
    EXPECT_EQ(CoverPoint_AvailableMoves(&AI(soldier), &rig, AI(soldier).Perception().Tracker().GetTarget()),
              row.mask);
    EXPECT_EQ(HasCoverMoves(rig), row.mask != 0);
    scene.Release(target);
    scene.Release(soldier);
  }
  // Without a target the generator's parity chooses.
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  CRuntimeRig* both = Cover(0.0f, 0x100 | 0x4000);
  // The state is set anew before each call, so the parity behind each choice is known: 2 leads to
  // 0x100 and 3 to 0x4000.
  RandomSetState(2);
  EXPECT_EQ(CoverPoint_AvailableMoves(&AI(soldier), &both, nullptr), 0x100u) << "even: side 0xD00";
  RandomSetState(3);
  EXPECT_EQ(CoverPoint_AvailableMoves(&AI(soldier), &both, nullptr), 0x4000u);
}

// Each rig has a single move flag, so the mode alone decides what is queued, and the expected pose
// can be read from that kind's row.
TEST_F(CoverPointScene, EachKindPlaysItsStatesUnderEachMode) {
  struct Kind {
    uint32_t flag;
    // In each row hold equals aim: mode 3 plays the aiming pose as a timed loop and has no pose of
    // its own.
    uint32_t peek, aim, follow, grenade1, grenade2, hold;
  } kinds[] = {
      {0x400, 0x6B2B9DAA, 0x0CC0E920, 0xE387E6D8, 0xE913B27B, 0x7E13227F, 0x0CC0E920},
      {0x10000, 0xFADFBA3A, 0xC2DEBFEC, 0x62C5C7C6, 0x7B0F22B6, 0xF0488A24, 0xC2DEBFEC},
      {0x100, 0x278F141C, 0xC72C315D, 0x89D37491, 0xC76C5322, 0xC26738F3, 0xC72C315D},
      {0x4000, 0xD891080A, 0xECA15EB5, 0x6DAF6A60, 0x6996B407, 0x14FA3135, 0xECA15EB5},
      {0x800, 0xA5B0D99B, 0x559953C0, 0xB1887CDB, 0x494009B9, 0xDB6C5DE4, 0x559953C0},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.flag);
    CRuntimeRig* rig = Cover(0.0f, kUsable | kind.flag);
    CSoldier* soldier = InCover(rig);
    CSoldierAI& ai = AI(soldier);
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(mode);
      // One soldier runs all four modes, so the queue is emptied and timer 1 set again each time;
      // otherwise a mode would be judged by what the last one left.
      ai.GetActionStack()->Clear();
      // Above the two-second limit below which an over move hides the side moves.
      ai.GetTimerBlock()->Set(1, 3.0f);
      scene.random.Queue({0.5f});  // d = 2.0 s
      CoverPoint_PerformMove(&ai, mode, rig, ai.Perception().Tracker().GetTarget());
      const Lines q = Queue(soldier);
      switch (mode) {
        case 0:
          EXPECT_EQ(q, (Lines{State(kind.peek), "CVTA"}));
          EXPECT_EQ(ai.coverState[1], CoverStep::kPeeked);
          break;
        case 1: {
          // A soldier may engage its enemy: the aim, then the burst with the follow state.
          EXPECT_EQ(q, (Lines{State(kind.aim, " at enemy"),
                              "STAF 4 rounds + " + State(kind.follow, " at enemy loop")}));
          EXPECT_EQ(ai.coverState[1], CoverStep::kFired);
          break;
        }
        case 2:
          // The single round is tied to the second grenade pose, so it belongs to that level and
          // not to one of its own.
          EXPECT_EQ(q, (Lines{"WEAA", State(kind.grenade1), State(kind.grenade2) + " + STAF 1 rounds"}));
          EXPECT_EQ(ai.coverState[1], CoverStep::kGrenadeThrown);
          break;
        default: {
          const std::string hold = State(kind.hold, " at enemy loop for 29.97");
          // Four timed holds, each followed by a visibility check, give eight levels. The peek
          // cycle test shows how a check can end the sequence early.
          EXPECT_EQ(q, (Lines{hold, "CVTA", hold, "CVTA", hold, "CVTA", hold, "CVTA"}));
          EXPECT_EQ(ai.coverState[1], CoverStep::kHeldAim);
        }
      }
      // The first slot says that the soldier is in the cover cycle and is the same for each mode;
      // the second says which step it took last.
      EXPECT_EQ(ai.coverState[0], kCoverCyclePosture);
    }
    // Queued actions still name the enemy as their target, so the stack is emptied before the
    // enemy is released.
    ai.GetActionStack()->Clear();
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(CoverPointScene, OverCoverBelowTwoSecondsOfTimerOneHidesTheSideMoves) {
  // The limit is exclusive: 1.9 is below it, while exactly 2.0 already allows the side move.
  for (const float timer1 : {1.9f, 2.0f}) {
    SCOPED_TRACE(timer1);
    CRuntimeRig* rig = Cover(0.0f, kUsable | 0x800 | 0x400);
    CSoldier* soldier = InCover(rig);
    CSoldierAI& ai = AI(soldier);
    ai.GetTimerBlock()->Set(1, timer1);
    // A value other than zero makes the reset visible. Timer 2 goes to 0 when the side moves are
    // hidden and keeps its 7.0 otherwise.
    ai.GetTimerBlock()->Set(2, 7.0f);
    CoverPoint_PerformMove(&ai, 0, rig, nullptr);
    // The rig offers both moves, and the pose tells which was taken: the first is the peek of the
    // 0x800 kind, the second that of the 0x400 kind.
    EXPECT_EQ(Queue(soldier).front(), State(timer1 < 2.0f ? 0xA5B0D99Bu : 0x6B2B9DAAu));
    EXPECT_EQ(ai.GetTimerBlock()->Get(2), timer1 < 2.0f ? 0.0f : 7.0f);
    ai.GetActionStack()->Clear();
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

// Each row starts from a new soldier and enemy and differs in the inputs that select a branch.
// Several branches play the same settling pose, so the step afterwards is needed to tell them
// apart.
TEST_F(CoverPointScene, TheDecisionByClipThreatStepDrawsAndSight) {
  const uint32_t kNone = 0;
  struct Row {
    const char* name;
    int16_t clip;
    uint32_t threat;
    uint32_t step;  // 0: not in the cover cycle
    std::vector<float> draws;
    // Zero also means that the target starts visible. Any other value starts it hidden and is then
    // added to the tracker's time.
    float seenAgo;
    bool inCover;
    bool handled;
    Lines queue;
    uint32_t stepAfter;
  } rows[] = {
      {"five rounds of thirty reload first", 5, 0x8, CoverStep::kFired, {}, 0, false, true,
       {State(0x7F406805), "WEAA"}, CoverStep::kReloading},
      {"a mounted gun's threat settles at 0.69", 30, 0x8, kNone, {0.69f}, 0, false, true,
       {State(0x93EDDA06)}, CoverStep::kSettled},
      {"settled below one second of timer 3", 30, 0, CoverStep::kSettled, {}, 0, false, true,
       {State(0x93EDDA06)}, CoverStep::kSettled},
      {"in cover: the fallback settles", 30, 0, kNone, {}, 0, true, true, {State(0x93EDDA06)},
       CoverStep::kSettled},
      {"a heavy weapon's threat: the fallback settles", 30, 0x4, kNone, {}, 0, false, true,
       {State(0x93EDDA06)}, CoverStep::kSettled},
      {"after a throw: the byte cleared, a fire", 30, 0, CoverStep::kGrenadeThrown, {0.5f}, 0,
       false, true, {State(0x0CC0E920, " at enemy"), "STAF 4 rounds + " + State(0xE387E6D8, " at enemy loop")}, CoverStep::kFired},
      {"seen now: a fire", 30, 0, kNone, {0.5f}, 0, false, true,
       {State(0x0CC0E920, " at enemy"), "STAF 4 rounds + " + State(0xE387E6D8, " at enemy loop")}, CoverStep::kFired},
      {"unseen 3 s, a draw of 0.7: a peek", 30, 0, kNone, {0.7f}, 3.0f, false, true,
       {State(0x6B2B9DAA), "CVTA"}, CoverStep::kPeeked},
      {"unseen 6 s, a draw of 0.71: the target is dropped", 30, 0, kNone, {0.71f}, 6.0f, false,
       false, {}, kNone},
      {"unseen 1.0 s: settles", 30, 0, kNone, {0.9f}, 1.0f, false, true, {State(0x93EDDA06)},
       CoverStep::kEntered},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A single move kind, so a fire or a peek has one possible pose and the rows test the decision
    // alone.
    CRuntimeRig* rig = Cover(0.0f, kUsable | 0x400);
    CSoldier* soldier = InCover(rig, row.seenAgo == 0.0f);
    CSoldierAI& ai = AI(soldier);
    soldier->GetWeapon(0)->SetClip(row.clip);
    ai.Perception().OrThreatFlags(row.threat);
    // Advances the tracker by hand, so 3 or 6 seconds unseen need no running game.
    ai.Perception().Tracker().Tick(row.seenAgo);
    ai.coverState[0] = row.step != kNone ? kCoverCyclePosture : 0;
    ai.coverState[1] = row.step;
    ai.grenadeByte = row.step == CoverStep::kGrenadeThrown ? 1 : 0;
    ai.GetTimerBlock()->Set(1, 3.0f);
    // Below one second in all rows, yet it settles only where the decision reaches that rule: the
    // row that sees its target from outside the cycle fires with the same timer.
    ai.GetTimerBlock()->Set(3, 0.5f);
    ai.SetInCover(row.inCover);
    // No grenade: its throw is never allowed, so that the fire and peek paths show.
    soldier->DestroyWeapon(1);
    // Draws a previous row did not use would shift the ones meant for this row.
    scene.random.Clear();
    std::vector<float> draws = row.draws;
    for (float d : draws) scene.random.Queue({d});
    // Two middling draws follow the row's own, for branches that need a further number once the
    // choice is made.
    scene.random.Queue({0.5f, 0.5f});
    EXPECT_EQ(CoverPoint_Decide(&ai), row.handled);
    EXPECT_EQ(Queue(soldier), row.queue);
    // The row that drops its target queues nothing and is not handled, so there is no step to
    // compare.
    if (!row.queue.empty()) {
      EXPECT_EQ(ai.coverState[0], kCoverCyclePosture);
      EXPECT_EQ(ai.coverState[1], row.stepAfter);
    }
    // Holds for each row: the decision clears the byte left by an earlier throw, and none of these
    // branches throws again.
    EXPECT_EQ(ai.grenadeByte, 0);
    // The in-cover mark is used up by the decision, including in the row that sets it to reach the
    // fallback.
    EXPECT_FALSE(ai.IsInCover());
    ai.GetActionStack()->Clear();
    ai.reloadWanted = 0;
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

// The return value, the number of queued steps and the cover state are checked separately because
// they do not follow one another. A blocked first rig gives false with no step yet still marks
// kShifted; the ring gives false with one step queued and no mark.
TEST_F(CoverPointScene, AShiftWalksTheChainUntilARigThatWillNotDo) {
  struct Row {
    const char* name;
    int blocker;  // what the second rig of the chain is: 0 fine, 1 occupied, 2 unmarked,
                  // 3 far, 4 facing away, 5 the start (a ring)
    std::vector<float> draws;  // the side (only with neighbours on both sides), the steps
    // A draw of 0.0 asks for two steps and 0.99 for three. The chain has just two rigs beyond the
    // start, so both rows end with two shifts.
    bool moved;
    int shifts;
    bool stepShifted;
  } rows[] = {
      {"two steps", 0, {0.0f}, true, 2, true},
      {"three steps stop at the chain's end", 0, {0.99f}, true, 2, true},
      {"an occupied first rig", 1, {0.0f}, false, 0, true},
      {"an unmarked first rig", 2, {0.0f}, false, 0, true},
      {"a first rig too far off", 3, {0.0f}, false, 0, true},
      {"a first rig facing away", 4, {0.0f}, false, 0, true},
      {"a ring back to the start", 5, {0.0f, 0.99f}, false, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRuntimeRig* start = Cover(0.0f, kUsable | 0x400);
    CRuntimeRig* first = Cover(row.blocker == 3 ? 8.5f : 1.0f, kUsable | 0x400);
    CRuntimeRig* second = Cover(row.blocker == 3 ? 9.5f : 2.0f, kUsable | 0x400);
    Link(start, first);
    if (row.blocker == 5) {
      // The start now has the first rig on both sides. That makes the side a choice, which is why
      // this row alone supplies two draws.
      Link(first, start);
    } else {
      Link(first, second);
    }
    CSoldier* other = nullptr;
    if (row.blocker == 1) {
      // A soldier of the same team, so it is the occupation that blocks the rig and not an enemy's
      // presence.
      other = scene.Soldier(1, {5, 5, 0});
      AI(other).GetRigUser()->EnterRig(first, 1);
    }
    if (row.blocker == 2) first->flags &= ~0x2u;
    // Same place, turned half round, so that only the facing can be the reason for stopping.
    if (row.blocker == 4) first->SetTransform(hitworld::Placement(1, 0, 0, kPi));
    CSoldier* soldier = InCover(start);
    CSoldierAI& ai = AI(soldier);
    // Starts from zero, so a kShifted found afterwards can only come from the call.
    ai.coverState[0] = 0;
    ai.coverState[1] = 0;
    scene.random.Clear();
    for (float d : row.draws) scene.random.Queue({d});
    EXPECT_EQ(CoverPoint_ShiftAlongCover(&ai), row.moved);
    EXPECT_EQ(static_cast<int>(Queue(soldier).size()), row.shifts);
    for (const std::string& line : Queue(soldier)) {
      EXPECT_EQ(line, State(0x3DE4C559u));
    }
    EXPECT_EQ(ai.coverState[1], row.stepShifted ? CoverStep::kShifted : 0u);
    ai.GetActionStack()->Clear();
    if (other != nullptr) {
      // The other soldier has to give up the rig before it is released, or the rig would stay
      // entered.
      AI(other).GetRigUser()->LeaveRigChain(first);
      scene.Release(other);
    }
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(CoverPointScene, WithoutASquadNeitherShiftNorRepositionNorChainWalk) {
  // Must come before InCover, because the soldier is made with the scene's squad id. The two rigs
  // are linked and usable, so the missing squad is what refuses.
  scene.squadId = 0;
  CRuntimeRig* start = Cover(0.0f, kUsable | 0x400);
  CRuntimeRig* first = Cover(1.0f, kUsable | 0x400);
  Link(start, first);
  CSoldier* soldier = InCover(start);
  EXPECT_FALSE(CoverPoint_ShiftAlongCover(&AI(soldier)));
  EXPECT_FALSE(CoverPoint_Reposition(&AI(soldier), nullptr));
  EXPECT_EQ(FindCoverAlongChain(&AI(soldier), 0, first, false), nullptr);
  EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
}

// With both neighbours present, the step goes to the one on the threat's side: a threat at x = 6
// is 4.5 from the rig at 1.5 and 7.5 from the one at -1.5, measured along x, so side 1 is taken.
TEST_F(CoverPointScene, RepositionTakesTheSideAwayFromTheThreat) {
  struct Row {
    const char* name;
    bool side0, side1;
    float threatX;  // 0: none (the point ahead of the order position)
    bool acts;
    uint32_t pose;
  } rows[] = {
      {"only side 1", false, true, 0.0f, true, 0x3DE4C559u},
      {"only side 0", true, false, 0.0f, true, 0x87FC4AD1u},
      // The side whose rig lies nearer the threat's point.
      {"both, threat toward side 1", true, true, 6.0f, true, 0x3DE4C559u},
      {"both, threat toward side 0", true, true, -6.0f, true, 0x87FC4AD1u},
      {"neither", false, false, 0.0f, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRuntimeRig* start = Cover(0.0f, kUsable | 0x400);
    if (row.side0) Link(Cover(-1.5f, kUsable | 0x400), start);
    if (row.side1) Link(start, Cover(1.5f, kUsable | 0x400));
    CSoldier* soldier = InCover(start);
    // Separate from the enemy that InCover puts straight ahead at x = 0, which is equally far from
    // both sides and could not decide between them.
    CSoldier* threat = row.threatX != 0.0f ? scene.Soldier(2, {row.threatX, 3, 0}) : nullptr;
    CSoldierAI& ai = AI(soldier);
    ai.GetTimerBlock()->Set(0, 5.0f);
    ai.GetTimerBlock()->Set(1, 5.0f);
    EXPECT_EQ(CoverPoint_Reposition(&ai, threat != nullptr ? threat->GetAITrackable() : nullptr), row.acts);
    // Timer 0 is cleared even when there is nowhere to go, while the check of timer 1 is made only
    // for rows that act.
    EXPECT_EQ(ai.GetTimerBlock()->Get(0), 0.0f);
    if (row.acts) {
      EXPECT_EQ(Queue(soldier), (Lines{State(row.pose)}));
      EXPECT_EQ(ai.GetTimerBlock()->Get(1), 0.0f);
    }
    ai.GetActionStack()->Clear();
    if (threat != nullptr) scene.Release(threat);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(CoverPointScene, ThePeekCycleStopsAtTheFirstCheckThatSeesTheTarget) {
  CRuntimeRig* rig = Cover(0.0f, kUsable | 0x400);
  // The target starts hidden, so the first check has no reason to end the cycle.
  CSoldier* soldier = InCover(rig, false);
  CSoldierAI& ai = AI(soldier);
  scene.random.Queue({0.5f});
  QueuePeekCycle(2, &ai, ai.Perception().Tracker().GetTarget(), rig);
  const std::string timed = State(0x0CC0E920u, " at enemy loop for 29.97");
  EXPECT_EQ(Queue(soldier), (Lines{timed, "CVTA", timed, "CVTA", timed, "CVTA", timed, "CVTA"}));
  EXPECT_EQ(ai.coverState[1], CoverStep::kHeldAim);
  CAIActionStack& stack = *ai.GetActionStack();
  // The first stance is over; its check finds the target still hidden and cuts nothing.
  stack.PopFront();
  ASSERT_EQ(stack.GetFrontTypeCode(), AIActionCode::kCoverVisibility);
  // The check is run by hand. It returns false here and also when it cuts the queue, so the level
  // count is what shows the difference.
  EXPECT_FALSE(stack.Level(0)->Update(1.0f, &ai));
  EXPECT_EQ(stack.Count(), 7);
  // The second check sees it: only the running check is left.
  stack.PopFront();
  stack.PopFront();
  Scene::Aim(soldier, enemy, true);
  ASSERT_EQ(stack.GetFrontTypeCode(), AIActionCode::kCoverVisibility);
  EXPECT_FALSE(stack.Level(0)->Update(1.0f, &ai));
  EXPECT_EQ(stack.Count(), 1);
}

TEST_F(CoverPointScene, TheGrenadeByteRisesOnlyWithAThrowQueued) {
  CRuntimeRig* rig = Cover(0.0f, kUsable | 0x400);
  CSoldier* soldier = InCover(rig);
  CSoldierAI& ai = AI(soldier);
  CAITrackedObject* t = ai.Perception().Tracker().GetTarget();
  ai.GetFireControl()->sinceThrow = 100.0f;
  // Confirms that the fire control would allow a throw, so the refusal that follows comes from the
  // missing grenade.
  ASSERT_TRUE(ai.GetFireControl()->TestCondition(AIFireCondition::kGrenadeAllowed));
  soldier->DestroyWeapon(1);
  EXPECT_FALSE(CoverPoint_TryGrenade(&ai, t)) << "no grenade";
  EXPECT_EQ(ai.grenadeByte, 0);
  ASSERT_TRUE(Scene::Arm(soldier, 1, aiscene::kGrenade));
  // Set again so that the second attempt starts with the same long wait as the first.
  ai.GetFireControl()->sinceThrow = 100.0f;
  EXPECT_TRUE(CoverPoint_TryGrenade(&ai, t));
  EXPECT_EQ(ai.grenadeByte, 1);
  EXPECT_EQ(ai.coverState[1], CoverStep::kGrenadeThrown);
}

}  // namespace
}  // namespace cover_point_test
