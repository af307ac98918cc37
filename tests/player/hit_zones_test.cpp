/*
 * Checks the hit zone lookups against expected values written out by hand: shape name to zone,
 * zone to body group, zone to statistics number, and the clock that decides whether enough time
 * has passed since a counted hit. The group and statistics tables are indexed by zone number, so
 * renumbering a zone shows up in several tests at once. Inputs outside the valid range are tested
 * beside the valid ones, because the lookups answer them with a defined result. The tests share
 * only the constant name table and can run in any order.
 */
#include "player/hit_zones.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct HitZonesNameCase {
  const char* name;
  HitZoneIndex zone;
};

// Written out again here, not copied from the code's table, so that a moved row shows.
const HitZonesNameCase kHitZonesNames[] = {
    {"headBackShape", 0},   {"headFrontShape", 1},   {"neckShape", 2},
    {"wristLeftShape", 3},  {"loarmLeftShape", 4},   {"uparmLeftShape", 5},
    {"wristRightShape", 6}, {"loarmRightShape", 7},  {"uparmRightShape", 8},
    {"chestFrontShape", 9}, {"chestBackShape", 10},  {"middleBackShape", 11},
    {"middleFrontShape", 12}, {"crotchShape", 12},   {"footLeftShape", 13},
    {"calfLeftShape", 14},  {"thighLeftShape", 15},  {"footRightShape", 16},
    {"calfRightShape", 17}, {"thighRightShape", 18}, {"hipBackShape", 19},
    {"hipFrontShape", 20},
};

TEST(HitZones, EachOfTheTwentyTwoNamesGivesItsZone) {
  std::set<HitZoneIndex> zones;
  for (const HitZonesNameCase& c : kHitZonesNames) {
    EXPECT_EQ(GetHitZoneForShape(c.name), c.zone) << c.name;
    // The set folds duplicates, so 22 rows leave 21 zones.
    zones.insert(c.zone);
  }
  // Every zone 0 to 20 is reached, and crotch and middle front share 12.
  EXPECT_EQ(zones.size(), 21u);
  EXPECT_EQ(GetHitZoneForShape("crotchShape"), GetHitZoneForShape("middleFrontShape"));

  // The table the code walks is the same 22 rows in the same order.
  const HitZoneShapeName* names = HitZoneShapeNames();
  // Compares row by row, so two swapped rows fail here although lookup by name would still
  // succeed. Both tables are indexed up to the code's count, so a name added there needs its row
  // above.
  for (int32_t i = 0; i < kHitZoneShapeNameCount; ++i) {
    EXPECT_STREQ(names[i].name, kHitZonesNames[i].name);
    EXPECT_EQ(names[i].zone, kHitZonesNames[i].zone);
  }
}

TEST(HitZones, OtherNamesAndOtherCaseGiveNone) {
  const char* const others[] = {"HeadBackShape", "headbackshape", "NECKSHAPE", "neckShape ",
                                "neck",          "",              "headBackShapeX", "hipFront"};
  for (const char* name : others) EXPECT_EQ(GetHitZoneForShape(name), kHitZoneShapeNone) << name;
  EXPECT_EQ(GetHitZoneForShape(nullptr), kHitZoneShapeNone);
  // 21 is one past the last zone, so a failed lookup can't pass for a real zone, and the group
  // lookup refuses it.
  EXPECT_EQ(kHitZoneShapeNone, 21);
}

TEST(HitZones, GroupsCoverEveryZoneOnce) {
  const HitZoneGroup expected[kHitZoneCount] = {
      HitZoneGroup::kHead,     HitZoneGroup::kHead,     HitZoneGroup::kTorso,
      HitZoneGroup::kLeftArm,  HitZoneGroup::kLeftArm,  HitZoneGroup::kLeftArm,
      HitZoneGroup::kRightArm, HitZoneGroup::kRightArm, HitZoneGroup::kRightArm,
      HitZoneGroup::kTorso,    HitZoneGroup::kTorso,    HitZoneGroup::kTorso,
      HitZoneGroup::kTorso,    HitZoneGroup::kLeftLeg,  HitZoneGroup::kLeftLeg,
      HitZoneGroup::kLeftLeg,  HitZoneGroup::kRightLeg, HitZoneGroup::kRightLeg,
      HitZoneGroup::kRightLeg, HitZoneGroup::kHips,     HitZoneGroup::kHips};
  for (HitZoneIndex zone = 0; zone < kHitZoneCount; ++zone) {
    HitZoneGroup group = HitZoneGroup::kHips;
    ASSERT_TRUE(GetHitZoneGroup(zone, &group)) << zone;
    EXPECT_EQ(group, expected[zone]) << zone;
  }
  for (HitZoneIndex outside : {-1, 21, 22, 1000}) {
    // Starts from a value the call must leave alone: a refused zone returns false and doesn't
    // write the output.
    HitZoneGroup group = HitZoneGroup::kLeftLeg;
    EXPECT_FALSE(GetHitZoneGroup(outside, &group)) << outside;
    EXPECT_EQ(group, HitZoneGroup::kLeftLeg);
  }
}

TEST(HitZones, StatisticsCountEachGroupByItsNumberAndEverythingElseAsSix) {
  // Torso zones (2 and 9 to 12) count as 6, the same number as a zone out of range, so 6 alone
  // doesn't tell a torso hit from none.
  const int32_t expected[kHitZoneCount] = {0, 0, 6, 1, 1, 1, 2, 2, 2, 6, 6,
                                           6, 6, 3, 3, 3, 4, 4, 4, 5, 5};
  for (HitZoneIndex zone = 0; zone < kHitZoneCount; ++zone) {
    EXPECT_EQ(HitZoneStatGroup(zone), expected[zone]) << zone;
  }
  for (HitZoneIndex outside : {-1, 21, 25}) {
    EXPECT_EQ(HitZoneStatGroup(outside), 6) << outside;
  }
}

TEST(HitZones, ACountedHitsClockKnowsNeverAndAnEarlierLevelsTime) {
  struct Row {
    const char* name;
    bool counted;
    double last;
    double now;
    bool passed;
  };
  // The interval must be exceeded: 5.25 - 5.0 is exactly 0.25 and has not passed. A current time
  // before the last hit, 0.1 after 80.0, counts as passed.
  const Row rows[] = {
      {"never", false, 0.0, 0.0, true},          {"at once", true, 5.0, 5.0, false},
      {"a quarter second on", true, 5.0, 5.25, false},
      {"past the quarter second", true, 5.0, 5.2501, true},
      {"a later level's start", true, 80.0, 0.1, true},
  };
  for (const Row& row : rows) {
    CountedHitClock clock;
    if (row.counted) clock.Mark(row.last);
    EXPECT_EQ(clock.HasPassed(row.now, 0.25), row.passed) << row.name;
    EXPECT_EQ(clock.Counted(), row.counted) << row.name;
  }
  CountedHitClock clock;
  clock.Mark(3.0);
  clock.Clear();
  EXPECT_FALSE(clock.Counted());
  EXPECT_TRUE(clock.HasPassed(3.0, 0.25));
}

}  // namespace
