/*
 * Checks the fixed table of lobby map codes from both sides: which numbers are accepted as codes,
 * and which maps are listed under each mode digit.
 */
#include "server/base/lobby_maps.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(LobbyMaps, ValidCodesAreExactlyTheLobbyMaps) {
  const std::set<int32_t> valid = {115, 211, 216, 124, 222, 324, 131, 132, 336, 245, 341, 153, 352,
                                   181, 182, 183, 184, 185, 281, 282, 283, 285, 286, 381, 382, 383,
                                   384, 386};
  for (int32_t code = -10; code < 1000; ++code) {
    EXPECT_EQ(IsValidMapCode(code), valid.count(code) == 1) << code;
  }
  EXPECT_FALSE(IsValidMapCode(1182));
  EXPECT_TRUE(IsValidMapCode(kDefaultMapCode));
}

TEST(LobbyMaps, EveryMapIsListedUnderItsOwnModeDigit) {
  int total = 0;
  for (int digit = 0; digit < kMapModeDigits; ++digit) {
    LobbyMapTable table = MapsOfModeDigit(digit);
    total += table.count;
    for (int i = 0; i < table.count; ++i) EXPECT_EQ(MapModeDigit(table.maps[i].code), digit);
  }
  // Digits 1, 2, 3, 4, 5 and 8 hold 3 + 3 + 3 + 2 + 2 + 15 maps, the size of the set of valid
  // codes above, so a map dropped from its list shows up here.
  EXPECT_EQ(total, 28);
  EXPECT_EQ(MapsOfModeDigit(0).count, 0);
  EXPECT_EQ(MapsOfModeDigit(6).count, 0);
  EXPECT_EQ(MapsOfModeDigit(7).count, 0);
  EXPECT_EQ(MapsOfModeDigit(10).count, 0);
  EXPECT_STREQ(MapsOfModeDigit(4).maps[1].textId, "$O_Map_301");
}

}  // namespace
