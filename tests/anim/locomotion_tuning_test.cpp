// The shared locomotion state table: keyed look-ups, the turn chosen by angle and room,
// speeds by class, gaits, strides, stances and names; and the animations of a state by slot.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "anim/locomotion/locomotion_tuning.h"
#include "engine/random.h"

namespace {

namespace kc = Kesta::Character;

// Checks the shared tuning table by adding states with chosen keys and comparing the pointers that
// the look-ups return. The fixture clears the table before and after each of its tests, because
// they all work on the one object behind LocomotionTuning::Get. Add hands a state over to the
// table and returns a plain pointer to it, which is good until the next Clear. The tests for names
// and for a single AnimState need no table and stand outside the fixture.
constexpr float kTuningTestDeg = 3.14159265f / 180.0f;

class LocomotionTuningTest : public ::testing::Test {
 protected:
  // Entries left by an earlier user of the shared table would be found ahead of the test's own,
  // since the first match wins. Clearing again afterwards keeps these entries from reaching other
  // tests.
  void SetUp() override { table().Clear(); }
  void TearDown() override { table().Clear(); }
  static kc::LocomotionTuning& table() { return *kc::LocomotionTuning::Get(); }
  // The name also serves as the id of the state's one animation, in slot 0, so FindByAnimation can
  // be asked for the same number.
  static kc::AnimState* Add(uint32_t name, uint32_t kind, uint32_t gait, uint32_t side = 0, uint32_t angleClass = 0,
                            uint32_t stance = 0, float turnDegrees = 0, float before = 0.5f, float after = 0.5f) {
    auto state = std::make_unique<kc::AnimState>(name, kind, gait, side, angleClass, stance);
    state->m_turn = turnDegrees * kTuningTestDeg;
    state->lengthBefore = before;
    state->lengthAfter = after;
    state->AddAnimation(name, 0);
    // Taken before the move, because the unique_ptr is empty once the table owns the state.
    kc::AnimState* raw = state.get();
    EXPECT_TRUE(table().AddEntry(std::move(state)));
    return raw;
  }
};

// Each look-up is tried with its exact keys and, for most kinds, again with one key changed, which
// must give null and not a near match. The second turn has the same keys as the first and must not
// take its place.
TEST_F(LocomotionTuningTest, KeyedLookupsMatchEveryKeyAndPreferTheFirstAdded) {
  kc::AnimState* turn = Add(1, kc::kSegmentTurn, kc::kGaitRun, 1, 0);
  Add(2, kc::kSegmentTurn, kc::kGaitRun, 1, 0);  // the same keys again
  kc::AnimState* start = Add(3, kc::kSegmentLinearStart, kc::kGaitWalk, 0, 1, 2);
  kc::AnimState* end = Add(4, kc::kSegmentLinearEnd, kc::kGaitWalk, 0, 1, 1);
  kc::AnimState* move = Add(5, kc::kSegmentMove, kc::kGaitWalk);
  kc::AnimState* adjust = Add(6, kc::kSegmentMovePhaseAdjust, kc::kGaitRun);
  kc::AnimState* entry = Add(7, kc::kSegmentEntry, kc::kGaitWalk, 0, 0, 2);
  kc::AnimState* exit = Add(8, kc::kSegmentExit, kc::kGaitRun, 0, 0, 1);
  EXPECT_EQ(table().FindTurn(kc::kGaitRun, 1, 0), turn);
  EXPECT_EQ(table().FindTurn(kc::kGaitRun, 0, 0), nullptr);
  EXPECT_EQ(table().FindTurn(kc::kGaitWalk, 1, 0), nullptr);
  EXPECT_EQ(table().FindLinearStart(kc::kGaitWalk, 0, 1, 2), start);
  EXPECT_EQ(table().FindLinearStart(kc::kGaitWalk, 0, 1, 1), nullptr);
  EXPECT_EQ(table().FindLinearEnd(kc::kGaitWalk, 0, 1, 1), end);
  EXPECT_EQ(table().FindLinearEnd(kc::kGaitWalk, 0, 0, 1), nullptr);
  EXPECT_EQ(table().FindMove(kc::kGaitWalk), move);
  EXPECT_EQ(table().FindMove(kc::kGaitRun), nullptr);
  EXPECT_EQ(table().FindMovePhaseAdjust(kc::kGaitRun), adjust);
  EXPECT_EQ(table().FindEntry(kc::kGaitWalk, 2), entry);
  EXPECT_EQ(table().FindEntry(kc::kGaitWalk, 1), nullptr);
  EXPECT_EQ(table().FindExit(kc::kGaitRun, 1), exit);
  EXPECT_EQ(table().FindByAnimation(4), end);
  EXPECT_EQ(table().FindByAnimation(99), nullptr);
  // The pointers above are dead from here on, so what follows checks counts and null results and
  // does not use them.
  table().Clear();
  EXPECT_EQ(table().Count(), 0);
  EXPECT_EQ(table().m_built, 0u);
  EXPECT_EQ(table().FindMove(kc::kGaitWalk), nullptr);
  table().Clear();  // on an empty table
  EXPECT_EQ(table().Count(), 0);
}

// A full table refuses a new state and stays as it was: the count does not move, and the run cycle
// that was turned away cannot be found.
TEST_F(LocomotionTuningTest, TheSixtyFifthEntryIsRefused) {
  for (int i = 0; i < kc::LocomotionTuning::kMaxEntries; ++i) Add(100 + i, kc::kSegmentMove, kc::kGaitWalk);
  EXPECT_FALSE(table().AddEntry(std::make_unique<kc::AnimState>(7, kc::kSegmentMove, kc::kGaitRun, 0, 0, 0)));
  EXPECT_EQ(table().Count(), kc::LocomotionTuning::kMaxEntries);
  EXPECT_EQ(table().FindMove(kc::kGaitRun), nullptr);
}

TEST_F(LocomotionTuningTest, TurnByAngleWeighsTheAngleAndTheRoomAroundTheCorner) {
  // An empty table gives null, not a default turn.
  EXPECT_EQ(table().FindTurnByAngle(0.5f, 1, 1), nullptr);
  kc::AnimState* right90 = Add(1, kc::kSegmentTurn, kc::kGaitRun, 1, 0, 2, -90);
  kc::AnimState* left90 = Add(2, kc::kSegmentTurn, kc::kGaitRun, 0, 0, 2, 90);
  // A start needs no path before the corner and an end none after it. That is why they can win
  // where the room is short, even when a full turn has a closer angle.
  kc::AnimState* startLeft = Add(3, kc::kSegmentLinearStart, kc::kGaitRun, 0, 0, 2, 80, 0.0f, 0.5f);
  kc::AnimState* endLeft = Add(4, kc::kSegmentLinearEnd, kc::kGaitRun, 0, 0, 2, 100, 0.5f, 0.0f);
  Add(5, kc::kSegmentMove, kc::kGaitRun, 0, 0, 2, 85);  // not a turning kind
  Add(6, kc::kSegmentTurn, kc::kGaitRun, 0, 0, 2, 90);  // ties with the earlier one
  struct TuningTurnCase {
    float turnDegrees, roomBefore, roomAfter;
    kc::AnimState* expected;
  };
  // At 85 degrees the left turn and the start are both 5 off, and with room on both sides the turn
  // wins. With 0.05 before the corner the start takes over. With nothing after it the end wins,
  // although its 100 degrees are 15 off. The Move state matches 85 exactly and is passed over for
  // its kind.
  const TuningTurnCase cases[] = {
      {-80, 1, 1, right90}, {85, 1, 1, left90}, {85, 0.05f, 1, startLeft}, {85, 1, 0.0f, endLeft},
      {90, 0.1f, 0.1f, left90},  // exactly 0.1 of room counts as room
      {200, 1, 1, right90},      // 70 from the right turn across the back, 110 from the left
  };
  for (const auto& c : cases) {
    // The rooms are passed as squared distances, so the table gives them as plain lengths and they
    // are squared here.
    EXPECT_EQ(table().FindTurnByAngle(c.turnDegrees * kTuningTestDeg, c.roomBefore * c.roomBefore,
                                      c.roomAfter * c.roomAfter),
              c.expected)
        << c.turnDegrees << " " << c.roomBefore << " " << c.roomAfter;
  }
}

TEST_F(LocomotionTuningTest, SpeedsGaitsStridesAndFractions) {
  table().m_walkSpeed = 1.6f;
  table().m_runSpeed = 4.0f;
  table().m_walkHalfStride = 0.7f;
  table().m_runHalfStride = 1.3f;
  struct TuningSpeedCase {
    int32_t speedClass;
    float speed;
  };
  // The first five classes are 1.5, 1.2 and 1 times the run speed, then 1 and 0.5 times the walk
  // speed. A class outside that range, below or above, gives 0.
  const TuningSpeedCase speeds[] = {{0, 6.0f}, {1, 4.8f}, {2, 4.0f}, {3, 1.6f}, {4, 0.8f}, {5, 0.0f}, {-1, 0.0f}};
  for (const auto& c : speeds) EXPECT_FLOAT_EQ(table().GetSpeed(c.speedClass), c.speed) << c.speedClass;
  // The border is the mean of the two speeds, (1.6 + 4.0) / 2 = 2.8. A speed right on it counts as
  // a run, in the gait and in the band alike.
  EXPECT_FLOAT_EQ(table().GetGaitThreshold(), 2.8f);
  EXPECT_FLOAT_EQ(table().GetMinSpeed(), 0.8f);
  EXPECT_FLOAT_EQ(table().GetMaxSpeed(), 6.0f);
  EXPECT_EQ(table().GaitOfSpeed(2.8f), kc::kGaitRun);
  EXPECT_EQ(table().GaitOfSpeed(2.79f), kc::kGaitWalk);
  EXPECT_EQ(table().SpeedBand(2.8f), 2u);
  EXPECT_EQ(table().SpeedBand(2.79f), 1u);
  EXPECT_FLOAT_EQ(table().GetHalfStride(kc::kGaitRun), 1.3f);
  EXPECT_FLOAT_EQ(table().GetHalfStride(kc::kGaitWalk), 0.7f);
  EXPECT_EQ(table().GetHalfStride(4), 0.0f);
  // Two steps of 0.7 against a length of 2.8 give 1.4 / 2.8 = 0.5. Gait 9 is unknown and gives 2 /
  // 4.0 = 0.5, as if its half stride were 1, although GetHalfStride returns 0 for such a gait. A
  // length of 0 gives 0 and not a division by zero.
  EXPECT_FLOAT_EQ(table().StepFraction({2.8f, kc::kGaitWalk, 2}), 0.5f);
  EXPECT_FLOAT_EQ(table().StepFraction({4.0f, 9, 2}), 0.5f);
  EXPECT_EQ(table().StepFraction({0.0f, kc::kGaitWalk, 2}), 0.0f);
}

TEST(LocomotionTuningNames, EveryCodeHasItsWordAndOthersNone) {
  // The position of a word is its kind's code, Turn at 1 to Exit at 7, so the order matters. The
  // loop also asks for a code on either side of that range.
  const std::string kinds[] = {"", "Turn", "LinearStart", "LinearEnd", "Move", "MovePhaseAdjust", "Entry", "Exit", ""};
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(kc::LocomotionSegmentKindName(k), kinds[k]);
  EXPECT_STREQ(kc::GaitName(2), "Run");
  EXPECT_STREQ(kc::GaitName(3), "Walk");
  EXPECT_STREQ(kc::GaitName(1), "");
  EXPECT_STREQ(kc::SideName(0), "Left");
  EXPECT_STREQ(kc::SideName(1), "Right");
  EXPECT_STREQ(kc::SideName(2), "");
  EXPECT_STREQ(kc::AngleClassName(0), "90");
  EXPECT_STREQ(kc::AngleClassName(1), "180");
  EXPECT_STREQ(kc::AngleClassName(2), "");
  EXPECT_STREQ(kc::StanceName(0), "STAND-AIM");
  EXPECT_STREQ(kc::StanceName(1), "STAND-ALERT");
  EXPECT_STREQ(kc::StanceName(2), "RUN");
  EXPECT_STREQ(kc::StanceName(3), "");
}

// Follows one state as animations are added, since the answers depend on what is there so far: 0
// with none at all, then the first in the list, then the first in slot 0 as soon as that slot has
// one.
TEST(LocomotionAnimState, SlotsDefaultsPicksAndStances) {
  kc::AnimState state(10, kc::kSegmentMove, kc::kGaitWalk, 0, 0, 2);
  EXPECT_EQ(state.m_duration, -1.0f);
  EXPECT_EQ(state.DefaultAnimation(), 0u);
  EXPECT_EQ(state.PickAnimation(0, false), 0u);
  state.AddAnimation(20, 1);
  EXPECT_EQ(state.DefaultAnimation(), 20u);  // nothing in slot 0 yet: the first of the list
  state.AddAnimation(10, 0);
  EXPECT_EQ(state.DefaultAnimation(), 10u);
  EXPECT_EQ(state.PickAnimation(3, false), 20u);  // an empty slot: the first of the list
  EXPECT_EQ(state.PickAnimation(1, false), 20u);  // alone in its slot
  state.AddAnimation(11, 0);
  state.AddAnimation(12, 0);
  // Asking for the first gives 10, the earliest added to slot 0, even though 20 stands before it
  // in the whole list.
  EXPECT_EQ(state.PickAnimation(0, true), 10u);
  // Drawn from [0, 1): never the slot's first, both others in time.
  const uint32_t saved = RandomGetState();
  // The generator is shared by the program, so its state is saved and put back, and other code
  // draws the same numbers as before. The fixed seed makes the 200 picks the same in each run.
  RandomSetState(12345);
  bool seen11 = false, seen12 = false;
  for (int i = 0; i < 200; ++i) {
    const uint32_t pick = state.PickAnimation(0, false);
    EXPECT_NE(pick, 10u);
    seen11 |= pick == 11;
    seen12 |= pick == 12;
  }
  RandomSetState(saved);
  EXPECT_TRUE(seen11);
  EXPECT_TRUE(seen12);

  // A marker value: while no stance is set, the getters return false and must leave it alone.
  // Stance 0 is a real value, so the return value alone tells it from an unset one.
  uint32_t value = 99;
  EXPECT_FALSE(kc::GetStartStance(state, value));
  EXPECT_FALSE(kc::GetEndStance(state, value));
  EXPECT_EQ(value, 99u);
  kc::SetStartStance(state, 5);
  kc::SetEndStance(state, 0);
  ASSERT_TRUE(kc::GetStartStance(state, value));
  EXPECT_EQ(value, 5u);
  ASSERT_TRUE(kc::GetEndStance(state, value));
  EXPECT_EQ(value, 0u);
  state.lengthBefore = 0.3f;
  state.lengthAfter = 0.7f;
  EXPECT_EQ(kc::GetTransitionLength(state, true), 0.3f);
  EXPECT_EQ(kc::GetTransitionLength(state, false), 0.7f);
}

}  // namespace
