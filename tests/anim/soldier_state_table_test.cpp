// The soldier's locomotion state table: its rows in order, their clips by slot and stances,
// the derived speeds and strides, and what a missing clip does.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_state_table.h"
#include "engine/name_hash.h"

namespace {

namespace kc = Kesta::Character;

// What the fake measurer knows: the missing clips and the length and duration of each clip.
std::set<uint32_t> g_stateTableMissing;
// Counts requests, including those answered with no clip.
int g_stateTableCalls = 0;

// Stands in for measuring a clip. It ignores the skeleton, which is why the tests can pass null,
// and a null result means that the clip does not exist.
std::unique_ptr<kc::AnimState> StateTableFactory(uint32_t nameHash, kc::SkeletonInstance*, uint32_t kind,
                                                 uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance) {
  ++g_stateTableCalls;
  if (g_stateTableMissing.count(nameHash) != 0) return nullptr;
  auto state = std::make_unique<kc::AnimState>(nameHash, kind, gait, side, angleClass, stance);
  state->AddAnimation(nameHash, 0);
  // Run 5.0 a second with a stride of 4; walk 1.6 with 1.6.
  state->m_duration = gait == kc::kGaitRun ? 0.8f : 1.0f;
  // The table halves these lengths for its half strides: 4.0 becomes 2.0 and 1.6 becomes 0.8.
  state->m_pathLength = gait == kc::kGaitRun ? 4.0f : 1.6f;
  return state;
}

class SoldierStateTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stateTableMissing.clear();
    g_stateTableCalls = 0;
  }
  kc::LocomotionTuning table;  // not the shared one
};

TEST_F(SoldierStateTableTest, RowsInOrderWithTheirKeysAndStances) {
  const auto& rows = kc::SoldierStateRows();
  ASSERT_EQ(rows.size(), 56u);
  struct Named {
    int row;
    const char* name;
  };
  // Rows are numbered from 1 here and in the tables below, hence the minus one at each lookup.
  const Named named[] = {{1, "RUN"},
                         {2, "RUN_PHASE_ADJUST"},
                         {3, "RUN_TURN_LEFT_90"},
                         {4, "RUN_TURN_RIGHT_90"},
                         {13, "RUN_TRANS_FROM_STAND_ALERT"},
                         {18, "RUN_TRANS_TO_STAND_ALERT"},
                         {33, "WALK"},
                         {34, "WALK_PHASE_ADJUST"},
                         {35, "WALK_TRANS_FROM_RUN"},
                         {36, "WALK_TRANS_TO_RUN"},
                         {37, "WALK_TRANS_FROM_STAND_ALERT"},
                         {42, "WALK_TRANS_TO_STAND_ALERT"}};
  for (const Named& n : named) EXPECT_EQ(rows[n.row - 1].nameHash, Crc32String(n.name)) << n.name;
  // A set drops duplicates, so a size of 56 proves that no two rows share a name hash.
  std::set<uint32_t> distinct;
  for (const auto& r : rows) distinct.insert(r.nameHash);
  EXPECT_EQ(distinct.size(), 56u);
  // The first 32 rows are the run and the remaining 24 are the walk.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].gait, i < 32 ? kc::kGaitRun : kc::kGaitWalk) << i;
  // Every group of four runs through the keys (0,0), (1,0), (0,1), (1,1).
  const int groups[] = {5, 9, 14, 19, 24, 29, 38, 43, 48, 53};
  for (int first : groups)
    for (int k = 0; k < 4; ++k) {
      const auto& r = rows[first - 1 + k];
      // The low bit of k is the side and the next bit the angle class, so k = 2 gives side 0 and
      // angle class 1.
      EXPECT_EQ(r.side, uint32_t(k & 1)) << first;
      EXPECT_EQ(r.angleClass, uint32_t(k >> 1)) << first;
    }
  struct Stances {
    int row;
    uint32_t kind, stance;
    int32_t start, end;
  };
  // Samples from both gaits. A stance of -1 means that the row has none on that end: row 1 has no
  // start stance and ends in 5, as the next test reads through the accessors.
  const Stances stances[] = {
      {1, kc::kSegmentMove, 2, -1, 5},          {4, kc::kSegmentTurn, 2, -1, 5},
      {5, kc::kSegmentLinearStart, 2, 5, 5},    {12, kc::kSegmentLinearEnd, 2, 0, 0},
      {13, kc::kSegmentEntry, 1, 0, 0},         {23, kc::kSegmentEntry, 0, 1, 0},
      {28, kc::kSegmentExit, 0, 0, 1},          {32, kc::kSegmentLinearEnd, 0, 0, 1},
      {35, kc::kSegmentEntry, 2, 0, -1},        {36, kc::kSegmentExit, 2, -1, 0},
      {47, kc::kSegmentEntry, 0, 1, 0},         {56, kc::kSegmentLinearEnd, 0, 0, 1},
  };
  for (const Stances& s : stances) {
    const auto& r = rows[s.row - 1];
    EXPECT_EQ(r.kind, s.kind) << s.row;
    EXPECT_EQ(r.stance, s.stance) << s.row;
    EXPECT_EQ(r.startStance, s.start) << s.row;
    EXPECT_EQ(r.endStance, s.end) << s.row;
  }
  // These two indices count from 0, unlike the tables above: they are rows 5 and 8.
  EXPECT_EQ(rows[4].extras.size(), 1u);
  EXPECT_EQ(rows[7].extras.at(0).entryHash, 0xCFAEC309u);
}

TEST_F(SoldierStateTableTest, BuildsOnceWithSpeedsStridesAndClipsBySlot) {
  // The null skeleton goes straight to the factory, which does not look at it.
  EXPECT_TRUE(kc::BuildSoldierStateTable(&table, nullptr, StateTableFactory));
  ASSERT_TRUE(table.m_built);
  EXPECT_EQ(table.Count(), 56);
  EXPECT_FLOAT_EQ(table.m_runSpeed, 5.0f);
  EXPECT_FLOAT_EQ(table.m_runHalfStride, 2.0f);
  EXPECT_FLOAT_EQ(table.m_walkSpeed, 1.6f);
  EXPECT_FLOAT_EQ(table.m_walkHalfStride, 0.8f);
  const kc::AnimState* run = table.Entry(0);
  // The factory adds one clip to the state, so the other seven are added by the build from the
  // row's extras.
  ASSERT_EQ(run->m_animations.size(), 8u);
  EXPECT_EQ(run->m_animations[1].entryHash, Crc32String("RUN_VAR1"));
  EXPECT_EQ(run->m_animations[7].slot, 4u);
  EXPECT_EQ(run->m_animations[7].entryHash, Crc32String("RUN_AIM_RIGHT"));
  // Asked twenty times because a single pick would say little about a choice among several
  // variants.
  for (int i = 0; i < 20; ++i) EXPECT_NE(run->PickAnimation(0, false), Crc32String("RUN")) << "a variant, never RUN";
  // Nine is not the expected answer, so an accessor that reported success without writing the
  // stance would be caught.
  uint32_t stance = 9;
  ASSERT_TRUE(kc::GetEndStance(*run, stance));
  EXPECT_EQ(stance, 5u);
  EXPECT_FALSE(kc::GetStartStance(*run, stance));
  // Remembered so that the second build can be shown to make no further calls.
  const int calls = g_stateTableCalls;
  EXPECT_TRUE(kc::BuildSoldierStateTable(&table, nullptr, StateTableFactory));
  EXPECT_EQ(g_stateTableCalls, calls) << "a built table is not measured again";
}

TEST_F(SoldierStateTableTest, MissingClipsAreLeftOutAndAMissingGaitKeepsItUnbuilt) {
  // Neither gait's main clip is the missing one, so the build completes with one row fewer: 56 - 1
  // = 55.
  g_stateTableMissing = {0x46C8A281u};
  EXPECT_TRUE(kc::BuildSoldierStateTable(&table, nullptr, StateTableFactory));
  EXPECT_TRUE(table.m_built);
  EXPECT_EQ(table.Count(), 55);

  for (const char* gait : {"RUN", "WALK"}) {
    SCOPED_TRACE(gait);
    kc::LocomotionTuning partial;
    g_stateTableMissing = {Crc32String(gait)};
    // The return value is true although the table stays unbuilt, so a caller has to look at
    // m_built to know whether the table can be used.
    EXPECT_TRUE(kc::BuildSoldierStateTable(&partial, nullptr, StateTableFactory));
    EXPECT_FALSE(partial.m_built);
    // Holds when WALK is the missing clip too: the run speed is not filled in until both gaits
    // have been measured.
    EXPECT_EQ(partial.m_runSpeed, 0.0f);
    // Tried afresh once the clip is there: no rows twice.
    g_stateTableMissing.clear();
    // The same table is built again. Rows left over from the first try would push the count past
    // 56.
    EXPECT_TRUE(kc::BuildSoldierStateTable(&partial, nullptr, StateTableFactory));
    EXPECT_TRUE(partial.m_built);
    EXPECT_EQ(partial.Count(), 56);
  }
}

}  // namespace
