// The fixed tables of the statistics: weapon categories, event kinds and the appearances of
// each side.

#include <gtest/gtest.h>

#include "engine/name_hash.h"
#include "server/data/appearance_tables.h"
#include "server/data/weapon_stat_categories.h"

namespace {

// Both ends of the match are pinned. Name hashing is case-sensitive, so "Melee" gives category 0
// while "melee" falls to 4, the same answer as for 0 and 0xFFFFFFFF. No listed weapon here expects
// 4.
TEST(WeaponStatCategories, WeaponsCountUnderTheirCategoryAndOthersUnderFour) {
  const struct {
    uint32_t hash;
    int32_t category;
  } cases[] = {
      {Crc32String("Melee"), 0}, {0xF7D9AA29u, 1}, {0x55F0F69Eu, 1}, {0x31053DC7u, 2},
      {0xD8F8C567u, 3},          {0x1AA20FE4u, 5}, {0x04FCDE02u, 6}, {0xCAE6F38Cu, 7},
      {0x3D07D75Cu, 8},          {0xD0F068B4u, 9}, {0x19EFCB83u, 10}, {0xC662E91Eu, 11},
      {0x7468B3BEu, 12},         {0xFF16FBCEu, 13}, {0x0E90A355u, 14}, {0x496337DEu, 15},
      {Crc32String("melee"), 4}, {0, 4},           {0xFFFFFFFFu, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(GetWeaponStatCategory(c.hash), c.category) << c.hash;
}

// The neighbours 4, 22 and 24 must give kNoStatKind, so a range test around 3, 21 or 23 would
// fail, and -3 covers a negative code.
TEST(WeaponStatCategories, ThreeEventCodesHaveAStatisticKind) {
  EXPECT_EQ(GetEventStatKind(3), 1);
  EXPECT_EQ(GetEventStatKind(21), 9);
  EXPECT_EQ(GetEventStatKind(23), 15);
  for (int32_t code : {0, 1, 4, 22, 24, -3}) EXPECT_EQ(GetEventStatKind(code), kNoStatKind);
}

TEST(AppearanceTables, EachSideAllowsItsOwnTwelveAppearances) {
  const struct {
    uint32_t hash;
    bool side1, side2, side3;
  } cases[] = {
      {0x4AE41C43u, true, true, false},   // the first entry of both sides
      {0x50B61AB4u, true, false, false},  {0x7F73FD6Bu, true, false, false},
      {0xF55EACACu, false, true, false},  {0x10B6A631u, false, true, false},
      {0xF235BA45u, false, false, true},  {0xCB7CD213u, false, false, true},
      {0x12345678u, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAppearanceAllowed(c.hash, 1), c.side1) << c.hash;
    EXPECT_EQ(IsAppearanceAllowed(c.hash, 2), c.side2) << c.hash;
    EXPECT_EQ(IsAppearanceAllowed(c.hash, 3), c.side3) << c.hash;
    // Sides are numbered from 1. Both 0 and 4 must refuse even 0x4AE41C43, which two sides allow.
    EXPECT_FALSE(IsAppearanceAllowed(c.hash, 0));
    EXPECT_FALSE(IsAppearanceAllowed(c.hash, 4));
  }
}

// The index runs on from one side to the next instead of restarting: 0xCB7CD213, allowed for side
// 3 alone, sits at 17. A hash known only to the other column gives -1, as 0x4AE41C43 does in the
// second and 0x50B61AB4 in the first.
TEST(AppearanceTables, ColumnPlacesCountSidesThenEntries) {
  EXPECT_EQ(SecondColumnIndex(0x50B61AB4u), 0);
  EXPECT_EQ(SecondColumnIndex(0xC066B44Eu), 6);
  EXPECT_EQ(SecondColumnIndex(0xCB7CD213u), 17);
  EXPECT_EQ(SecondColumnIndex(0x4AE41C43u), -1);
  EXPECT_EQ(FirstColumnIndex(0x4AE41C43u), 0) << "its first place of two";
  EXPECT_EQ(FirstColumnIndex(0xF55EACACu), 7);
  EXPECT_EQ(FirstColumnIndex(0xD6ED5043u), 17);
  EXPECT_EQ(FirstColumnIndex(0x50B61AB4u), -1);
}

}  // namespace
