/*
 * Two fixed lookups turn a weapon hash or an event code into a small statistics index, and answer
 * unlisted input with a default instead of failing.
 */
#include "server/data/weapon_stat_categories.h"

#include "engine/key_value_table.h"

namespace {

// Weapon name hash to category.
constexpr KeyValue<int32_t> kWeaponCategories[] = {
    {0x0E2654A5u /* "Melee" */, 0},
    {0xF7D9AA29u, 1},  {0x186991D7u, 1},  {0x564454F4u, 1},  {0x55F0F69Eu, 1},
    {0x31053DC7u, 2},  {0x8D5FCA14u, 3},  {0xD8F8C567u, 3},  {0x1AA20FE4u, 5},
    {0x33E47806u, 5},  {0x9B42A47Bu, 6},  {0x04FCDE02u, 6},  {0xD8E437F9u, 7},
    {0xCAE6F38Cu, 7},  {0xF45E50D5u, 8},  {0x3D07D75Cu, 8},  {0xD0F068B4u, 9},
    {0x496D946Cu, 9},  {0x30A9BC61u, 10}, {0x19EFCB83u, 10}, {0x884F2C3Du, 11},
    {0xC662E91Eu, 11}, {0x5D2EC45Cu, 12}, {0x7468B3BEu, 12}, {0xFF16FBCEu, 13},
    {0x668B0716u, 13}, {0x0E90A355u, 14}, {0xBBBD860Cu, 14}, {0xFC4E1287u, 15},
    {0x496337DEu, 15},
};

}  // namespace

int32_t GetWeaponStatCategory(uint32_t weaponHash) {
  // The table has no row with category 4, so a result of 4 means that the hash is not listed;
  // 0xF7D9AA29 gives 1.
  return LookupKey(kWeaponCategories, weaponHash, kDefaultWeaponStatCategory);
}

// Codes are matched one by one: 21 gives kind 9, while 22 gives kNoStatKind.
int32_t GetEventStatKind(int32_t eventCode) {
  switch (eventCode) {
    case 3:
      return 1;
    case 21:
      return 9;
    case 23:
      return 15;
    default:
      return kNoStatKind;
  }
}
