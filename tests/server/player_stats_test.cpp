// Statistics records: keeping the best value and adding a finished mission's record.

#include "server/data/player_stats.h"

#include <gtest/gtest.h>

namespace {

// A detail of -1 asks for the kind's total. For kind 0 the calls give detail 3 the larger of 5 and
// 2, while the 50 at detail 16 raises the total alone, to 50.
TEST(PlayerStatRecord, KeepMaximumKeepsTheLargerTotalAndDetail) {
  PlayerStatRecord record;
  record.KeepMaximum(0, 3, 5);
  record.KeepMaximum(0, 3, 2);
  record.KeepMaximum(4, 0, 9);  // a kind without details
  record.KeepMaximum(0, 16, 50);  // beyond the kind's details: the total only
  record.KeepMaximum(18, 0, 1);   // no such kind
  EXPECT_EQ(record.Get(0, 3), 5);
  EXPECT_EQ(record.Get(0, -1), 50);
  EXPECT_EQ(record.Get(4, -1), 9);
  EXPECT_EQ(record.Get(4, 0), 0);
}

TEST(PlayerStatRecord, AddingARecordSumsAllButKind14AndCountsTheGameTime) {
  PlayerStatRecord total;
  total.Add(0, 2, 4);
  total.Add(14, -1, 10);
  total.Add(17, -1, 100);
  PlayerStatRecord mission;
  mission.Add(0, 2, 3);
  mission.Add(6, 5, 7);
  mission.Add(14, -1, 6);
  mission.Add(17, -1, 1);

  PlayerStatRecord best = total;
  // The time is in ticks, 59.94 to the second: 10.9 seconds add 10 to kind 17.
  best.AddRecord(mission, 59.94f * 10.9f);
  EXPECT_EQ(best.Get(0, 2), 7);
  EXPECT_EQ(best.Get(0, -1), 7);
  EXPECT_EQ(best.Get(6, 5), 7);
  EXPECT_EQ(best.Get(14, -1), 10) << "kind 14 keeps the larger total";
  EXPECT_EQ(best.Get(17, -1), 100 + 1 + 10) << "whole seconds, cut toward zero";

  // Lifts the mission's kind 14 from 6 to 26, past the 10 in the total.
  mission.Add(14, -1, 20);
  PlayerStatRecord beaten = total;
  beaten.AddRecord(mission, -5.0f);
  EXPECT_EQ(beaten.Get(14, -1), 26);
  EXPECT_EQ(beaten.Get(17, -1), 101) << "a time below zero counts none";
  // The added record is empty, so an unchanged 101 depends on the time alone.
  beaten.AddRecord(PlayerStatRecord{}, 1e30f);
  EXPECT_EQ(beaten.Get(17, -1), 101) << "nor does one no counter holds";
}

}  // namespace
