/*
 * Holds the lobby's map codes in one array per mode digit and looks them up through a table
 * indexed by that digit. MapsOfModeDigit hands out one array with its length, and IsValidMapCode
 * searches them all; the command line uses it to check "-mapList:".
 */
#include "server/base/lobby_maps.h"

#include <iterator>

namespace {

// The text id leaves out the mode: 115 here and 185 in the mode 8 list both show "$O_Map_105".
const LobbyMapChoice kMode1Maps[] = {{115, "$O_Map_105"}, {211, "$O_Map_201"}, {216, "$O_Map_206"}};
const LobbyMapChoice kMode2Maps[] = {{124, "$O_Map_104"}, {222, "$O_Map_202"}, {324, "$O_Map_304"}};
const LobbyMapChoice kMode3Maps[] = {{131, "$O_Map_101"}, {132, "$O_Map_102"}, {336, "$O_Map_306"}};
const LobbyMapChoice kMode4Maps[] = {{245, "$O_Map_205"}, {341, "$O_Map_301"}};
const LobbyMapChoice kMode5Maps[] = {{153, "$O_Map_103"}, {352, "$O_Map_302"}};
const LobbyMapChoice kMode8Maps[] = {
    {181, "$O_Map_101"}, {182, "$O_Map_102"}, {183, "$O_Map_103"}, {184, "$O_Map_104"},
    {185, "$O_Map_105"}, {281, "$O_Map_201"}, {282, "$O_Map_202"}, {283, "$O_Map_203"},
    {285, "$O_Map_205"}, {286, "$O_Map_206"}, {381, "$O_Map_301"}, {382, "$O_Map_302"},
    {383, "$O_Map_303"}, {384, "$O_Map_304"}, {386, "$O_Map_306"}};

// Takes the count from the array's type, so adding a map to a list needs no second edit.
template <std::size_t N>
constexpr LobbyMapTable TableOf(const LobbyMapChoice (&maps)[N]) {
  return {maps, static_cast<int>(N)};
}

// The position is the mode digit, so the empty rows for 0, 6, 7 and 9 must stay in place.
const LobbyMapTable kTables[kMapModeDigits] = {
    {nullptr, 0},       TableOf(kMode1Maps), TableOf(kMode2Maps), TableOf(kMode3Maps),
    TableOf(kMode4Maps), TableOf(kMode5Maps), {nullptr, 0},       {nullptr, 0},
    TableOf(kMode8Maps), {nullptr, 0}};

}  // namespace

LobbyMapTable MapsOfModeDigit(int digit) {
  if (digit < 0 || digit >= kMapModeDigits) return {nullptr, 0};
  return kTables[digit];
}

bool IsValidMapCode(int32_t code) {
  // Row 9 is empty, so ending at 8 skips no map.
  for (int digit = 0; digit <= 8; ++digit) {
    LobbyMapTable table = kTables[digit];
    for (int i = 0; i < table.count; ++i) {
      if (table.maps[i].code == code) return true;
    }
  }
  return false;
}
